// A power-of-two stereo delay ring indexed by a 64-bit write counter.
// Storage is sized off the audio thread; reads interpolate linearly between
// the two masked neighbours of a double-precision position.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

struct StereoRing {
    std::vector<float> left;
    std::vector<float> right;
    uint64_t mask = 0;
};

// Smallest power of two not below n (at least 1).
inline uint64_t nextPowerOfTwo(uint64_t n) {
    uint64_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// Sizes the ring to `length` frames (a power of two) and clears it.
inline void sizeRing(StereoRing& ring, uint64_t length) {
    ring.left.assign(length, 0.0f);
    ring.right.assign(length, 0.0f);
    ring.mask = length - 1;
}

inline void clearRing(StereoRing& ring) {
    std::fill(ring.left.begin(), ring.left.end(), 0.0f);
    std::fill(ring.right.begin(), ring.right.end(), 0.0f);
}

// Linear interpolation between floor(q) and floor(q) + 1, both masked.
// q may be negative: positions wrap like the counter does.
inline float readRing(const std::vector<float>& line, uint64_t mask, double q) {
    const double base = std::floor(q);
    const float frac = static_cast<float>(q - base);
    const uint64_t i0 = static_cast<uint64_t>(static_cast<int64_t>(base)) & mask;
    const uint64_t i1 = (i0 + 1) & mask;
    const float a = line[i0];
    return a + (line[i1] - a) * frac;
}
