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
    // Left by forgetRing: the storage still holds the last session's audio,
    // and until the writer has passed every index once, an index it has not
    // reached reads as silence (see freshLimit).
    bool stale = false;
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
    ring.stale = false;
}

// A clear that costs nothing however long the ring: the audio stays in the
// storage and reads treat every index the writer has not passed since as
// +0, which is what a cleared ring holds. For a ring whose writer restarts
// its counter at 0 with the clear and then writes every index in turn, so
// that the megabytes of a reset never land in one audio block.
// `written`: the writer's counter until now; a ring it has not written since
// its last clear holds nothing to forget. `stale` is the ring's flag (a
// StereoRing's, or that of a pair of lines kept elsewhere).
inline void forgetRing(bool& stale, uint64_t written) {
    if (written > 0) stale = true;
}

// Indices below the limit read back what the writer stored since the last
// clear; `written` is how many samples it has stored since (its counter).
// Without a forgotten past every index reads back.
inline uint64_t freshLimit(bool stale, uint64_t written) { return stale ? written : UINT64_MAX; }

// Once the writer has passed every index the ring holds nothing forgotten.
inline void noteRingWritten(bool& stale, uint64_t mask, uint64_t written) {
    if (written > mask) stale = false;
}

// `n` frames written at the counter `written` on, in one or two stretches.
inline void recordStretch(StereoRing& ring, uint64_t written, const float* left, const float* right, int32_t n) {
    const uint64_t at = written & ring.mask;
    const int32_t first = static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(n), ring.mask + 1 - at));
    std::copy(left, left + first, ring.left.data() + at);
    std::copy(right, right + first, ring.right.data() + at);
    std::copy(left + first, left + n, ring.left.data());
    std::copy(right + first, right + n, ring.right.data());
}

// One stored sample, or the +0 of a cleared ring where the index is not fresh.
inline float freshSample(const float* line, uint64_t i, uint64_t fresh) { return i < fresh ? line[i] : 0.0f; }

// The freshness of a ring without a forgotten past, where every index reads
// back (freshLimit's UINT64_MAX, which no masked index reaches), for reads
// that need not compare.
struct EveryIndexFresh {};

inline float freshSample(const float* line, uint64_t i, EveryIndexFresh) { return line[i]; }

// Where a read position falls: the two masked neighbours and the fraction
// between them.
struct RingTap {
    uint64_t i0;
    uint64_t i1;
    float frac;
};

namespace ring_detail {

// Where std::floor is one instruction (arm64; x86-64 from SSE4.1 on) the
// taps take it; elsewhere it is a library call (32-bit ARM before v8, the
// x86-64 baseline), and so is a 64-bit conversion on 32-bit ARM.
#if defined(__aarch64__) || defined(__SSE4_1__)
constexpr bool kFloorIsInstruction = true;
#else
constexpr bool kFloorIsInstruction = false;
#endif

inline RingTap tapByFloor(uint64_t mask, double q) {
    const double base = std::floor(q);
    const float frac = static_cast<float>(q - base);
    const uint64_t i0 = static_cast<uint64_t>(static_cast<int64_t>(base)) & mask;
    return {i0, (i0 + 1) & mask, frac};
}

// The same tap for q inside (-2^31, 2^31), from a 32-bit truncation: the
// truncation lies one above the floor just where it came out above q (a
// negative q with a fraction), and both wholes are exact in double. The sign
// makes the floor of -0 (and only of -0, as the truncation is 0 from -1 up)
// -0, so q - base is the same subtraction on the same operands.
inline RingTap tapByTruncation(uint64_t mask, double q) {
    const int32_t whole = static_cast<int32_t>(q);
    const double truncated = static_cast<double>(whole);
    const bool above = truncated > q;
    const double base = std::copysign(above ? truncated - 1.0 : truncated, q);
    const float frac = static_cast<float>(q - base);
    const uint64_t i0 = static_cast<uint64_t>(static_cast<int64_t>(whole - static_cast<int32_t>(above))) & mask;
    return {i0, (i0 + 1) & mask, frac};
}

}  // namespace ring_detail

// q may be negative: positions wrap like the counter does. Positions outside
// the 32-bit range, infinite or not a number take std::floor everywhere.
inline RingTap ringTap(uint64_t mask, double q) {
    if (ring_detail::kFloorIsInstruction || !(q > -0x1p31 && q < 0x1p31)) return ring_detail::tapByFloor(mask, q);
    return ring_detail::tapByTruncation(mask, q);
}

inline float readTap(const float* line, const RingTap& t) {
    const float a = line[t.i0];
    return a + (line[t.i1] - a) * t.frac;
}

// readTap on a ring that may hold a forgotten past; `fresh` a freshLimit or
// EveryIndexFresh.
template <class Fresh>
inline float readFreshTap(const float* line, const RingTap& t, Fresh fresh) {
    const float a = freshSample(line, t.i0, fresh);
    return a + (freshSample(line, t.i1, fresh) - a) * t.frac;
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

// The same on a ring that may hold a forgotten past.
template <class Fresh>
inline StereoSample readFreshStereo(const StereoRing& ring, uint64_t mask, double q, Fresh fresh) {
    const RingTap t = ringTap(mask, q);
    return {readFreshTap(ring.left.data(), t, fresh), readFreshTap(ring.right.data(), t, fresh)};
}
