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

// Where a read position falls: the two masked neighbours and the fraction
// between them.
struct RingTap {
    uint64_t i0;
    uint64_t i1;
    float frac;
};

// q may be negative: positions wrap like the counter does.
inline RingTap ringTap(uint64_t mask, double q) {
    const double base = std::floor(q);
    const float frac = static_cast<float>(q - base);
    const uint64_t i0 = static_cast<uint64_t>(static_cast<int64_t>(base)) & mask;
    return {i0, (i0 + 1) & mask, frac};
}

inline float readTap(const float* line, const RingTap& t) {
    const float a = line[t.i0];
    return a + (line[t.i1] - a) * t.frac;
}

// Linear interpolation between floor(q) and floor(q) + 1, both masked.
inline float readRing(const std::vector<float>& line, uint64_t mask, double q) {
    return readTap(line.data(), ringTap(mask, q));
}

struct StereoSample {
    float left;
    float right;
};

// Both lines of a ring at one position, the position worked out once.
inline StereoSample readStereo(const StereoRing& ring, uint64_t mask, double q) {
    const RingTap t = ringTap(mask, q);
    return {readTap(ring.left.data(), t), readTap(ring.right.data(), t)};
}
