// The loops over a block of frames that the generators, effects and buses
// share. Each runs the same arithmetic per frame as a plain loop would; they
// only group the frames by four, so that the compiler (or Float4) turns each
// group into vector operations.
#pragma once

#include <bit>
#include <cstdint>

#include "engine/simd4.h"

// Calls f(i) for i from 0 to n - 1, four at a time where it can, so that the
// compiler may turn each group of four into vector operations; element by
// element the arithmetic is the same.
template <class F>
inline void forEachFrameByFours(int32_t n, F f) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
        for (int32_t j = 0; j < 4; ++j) f(i + j);
    for (; i < n; ++i) f(i);
}

// A pass written once for both widths: f(i, lanes) with `lanes` one of the
// two access types below, four frames at a time while four remain, then one
// by one. The body's arithmetic, on Float4 or on float, is the same per frame.
struct FourLanes {
    static Float4 load(const float* p) { return load4(p); }
    static void store(float* p, Float4 a) { store4(p, a); }
};
struct OneLane {
    static float load(const float* p) { return *p; }
    static void store(float* p, float a) { *p = a; }
};

template <class F>
inline void forEachFrameAsFours(int32_t n, F f) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) f(i, FourLanes{});
    for (; i < n; ++i) f(i, OneLane{});
}

// to[k] += from[k] for k below n: a generator adding its output into a bus.
inline void addFrames(float* to, const float* from, int32_t n) {
    forEachFrameAsFours(n,
                        [&](int32_t k, auto lanes) { lanes.store(to + k, lanes.load(to + k) + lanes.load(from + k)); });
}

// to[k] += from[k] * gain (a product's two factors give the same bits either way round).
inline void addFramesTimes(float* to, const float* from, float gain, int32_t n) {
    forEachFrameAsFours(
        n, [&](int32_t k, auto lanes) { lanes.store(to + k, lanes.load(to + k) + lanes.load(from + k) * gain); });
}

// True when every sample of `x` is +0 (not -0, not anything else).
inline bool allPositiveZero(const float* x, int32_t n) {
    uint32_t any[4] = {0, 0, 0, 0};
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
        for (int32_t lane = 0; lane < 4; ++lane) any[lane] |= std::bit_cast<uint32_t>(x[i + lane]);
    for (; i < n; ++i) any[0] |= std::bit_cast<uint32_t>(x[i]);
    return (any[0] | any[1] | any[2] | any[3]) == 0;
}

// Both sides scaled by `gain`.
inline void scaleSides(float* __restrict left, float* __restrict right, int32_t n, float gain) {
    forEachFrameByFours(n, [=](int32_t i) {
        left[i] *= gain;
        right[i] *= gain;
    });
}
