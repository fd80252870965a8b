// The engine's one white-noise source (xorshift32). Every noise user draws
// from it in a fixed order per sample, so a render is the same on every run.
#pragma once

#include <cstdint>

struct NoiseSource {
    uint32_t state = 0x1234567u;
};

inline float nextNoise(NoiseSource& noise) {
    uint32_t s = noise.state;
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    noise.state = s;
    return static_cast<float>(static_cast<int32_t>(s)) * (1.0f / 2147483648.0f);
}

// Values drawn from the source ahead of a slice for one unit, in the order
// that unit takes them: units that render a whole slice at once still get
// the very values the per-sample order would have given them.
struct DrawnNoise {
    const float* next;
};

inline float nextNoise(DrawnNoise& noise) { return *noise.next++; }
