// Band-limited saw, a cheap parabolic sine and a rational soft saturator:
// the per-sample stand-ins for library sine, tanh and a naive sawtooth.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/simd4.h"

struct PolyBlepSaw {
    float phase = 0.0f;  // [0, 1)
};

// One sample of a PolyBLEP sawtooth; increment = frequency / rate, below 0.5.
inline float runPolyBlepSaw(PolyBlepSaw& saw, float increment) {
    float phase = saw.phase + increment;
    if (phase >= 1.0f) phase -= 1.0f;
    saw.phase = phase;
    float s = 2.0f * phase - 1.0f;
    if (phase < increment) {
        const float t = phase / increment;
        s -= 2.0f * t - t * t - 1.0f;
    } else if (phase > 1.0f - increment) {
        const float t = (phase - 1.0f) / increment;
        s -= t * t + 2.0f * t + 1.0f;
    }
    return s;
}

// Parabolic approximation of sin(pi x (2 phase - 1)), that is -sin(2 pi phase).
// For a float or four (Float4).
template <class T>
inline T fastSineOf(T phase) {
    const T x = 2.0f * phase - 1.0f;
    const T y = 4.0f * x - 4.0f * x * absOf(x);
    return y + 0.225f * (y * absOf(y) - y);
}
inline float fastSine(float phase) { return fastSineOf(phase); }
inline Float4 fastSine(Float4 phase) { return fastSineOf(phase); }

// Advances a [0, 1) phase accumulator and wraps by subtracting 1.
inline void advancePhase(float& phase, float increment) {
    phase += increment;
    if (phase >= 1.0f) phase -= 1.0f;
}

// Rational saturator reaching exactly +-1 at +-3.
inline float softSaturate(float x) {
    if (x > 3.0f) x = 3.0f;
    if (x < -3.0f) x = -3.0f;
    if (!(x == x)) x = 0.0f;
    const float x2 = x * x;
    return x * (27.0f + x2) / (27.0f + 9.0f * x2);
}

// Choices inside loops meant to run as vectors. GCC 12.2 keeps a branch,
// and so scalar code, for a choice made by a float comparison (it might
// raise a floating-point exception), but not for one made on integer bits.
// laneOrder maps a float to an integer of the same order, so that comparing
// two of them decides as the float comparison does for every pair of
// non-NaN values except -0 against +0, which it tells apart.
inline int32_t laneOrder(float x) {
    const int32_t bits = std::bit_cast<int32_t>(x);
    return bits ^ ((bits >> 31) & 0x7FFFFFFF);
}

// All ones where `condition` holds, else zero.
inline int32_t laneMask(bool condition) { return -static_cast<int32_t>(condition); }

// `chosen` where the mask is all ones, `otherwise` where it is zero.
inline float laneSelect(int32_t mask, float chosen, float otherwise) {
    return std::bit_cast<float>((std::bit_cast<int32_t>(chosen) & mask) | (std::bit_cast<int32_t>(otherwise) & ~mask));
}

// Four PolyBLEP saws side by side, stepped as one vector: per lane the
// arithmetic of runPolyBlepSaw, the branches turned into lane choices.
// Phases stay in [0, 1) and increments are positive and finite, so the
// choices decide as the float comparisons do (a positive float orders as
// its bits).
struct SawLanes {
    float phase[4];
    float increment[4];
    int32_t incrementOrder[4];  // laneOrder(increment)
    int32_t oneLessOrder[4];    // laneOrder(1 - increment)
};

inline void prepareSawLanes(SawLanes& saws) {
    for (int32_t j = 0; j < 4; ++j) {
        saws.incrementOrder[j] = laneOrder(saws.increment[j]);
        saws.oneLessOrder[j] = laneOrder(1.0f - saws.increment[j]);
    }
}

inline void stepSawLanes(SawLanes& saws, float (&out)[4]) {
    constexpr int32_t kOneBits = 0x3F800000;
#if !SIMD4_VECTOR_DIVISION
    // Scalar: the edge correction (and its division) only near an edge.
    for (int32_t j = 0; j < 4; ++j) {
        const float stepped = saws.phase[j] + saws.increment[j];
        const int32_t steppedBits = std::bit_cast<int32_t>(stepped);
        const float p = steppedBits >= kOneBits ? stepped - 1.0f : stepped;
        saws.phase[j] = p;
        const int32_t order = std::bit_cast<int32_t>(p);
        const float naive = 2.0f * p - 1.0f;
        if (order < saws.incrementOrder[j]) {
            const float t = p / saws.increment[j];
            out[j] = naive - (2.0f * t - t * t - 1.0f);
        } else if (order > saws.oneLessOrder[j]) {
            const float t = (p - 1.0f) / saws.increment[j];
            out[j] = naive - (t * t + 2.0f * t + 1.0f);
        } else {
            out[j] = naive;
        }
    }
#else
    for (int32_t j = 0; j < 4; ++j) {
        const float stepped = saws.phase[j] + saws.increment[j];
        const int32_t steppedBits = std::bit_cast<int32_t>(stepped);
        const float p = laneSelect(laneMask(steppedBits >= kOneBits), stepped - 1.0f, stepped);
        saws.phase[j] = p;
        const int32_t order = std::bit_cast<int32_t>(p);  // p is never negative, so its bits are its order
        const int32_t rising = laneMask(order < saws.incrementOrder[j]);
        const int32_t falling = laneMask(order > saws.oneLessOrder[j]);
        const float t = laneSelect(rising, p, p - 1.0f) / saws.increment[j];
        const float rise = 2.0f * t - t * t - 1.0f;
        const float fall = t * t + 2.0f * t + 1.0f;
        const float naive = 2.0f * p - 1.0f;
        out[j] = laneSelect(rising | falling, naive - laneSelect(rising, rise, fall), naive);
    }
#endif
}

// fastSine and softSaturate for loops meant to run as vectors: the same
// arithmetic, the saturator's clamps made on the bits. A NaN still comes
// out as 0.
inline float softSaturateLane(float x) {
    const int32_t bits = std::bit_cast<int32_t>(x);
    const int32_t notANumber = laneMask((bits & 0x7FFFFFFF) > 0x7F800000);
    const int32_t order = laneOrder(x);
    float clamped = laneSelect(laneMask(order > laneOrder(3.0f)), 3.0f, x);
    clamped = laneSelect(laneMask(order < laneOrder(-3.0f)), -3.0f, clamped);
    const float y = laneSelect(notANumber, 0.0f, clamped);
    const float y2 = y * y;
    return y * (27.0f + y2) / (27.0f + 9.0f * y2);
}
