// The last steps of every sample: stereo width of the generated sound, the
// blend of dry and processed track with the candy on top, the returns, a soft
// knee above 0.8 that never lets a peak past full scale, and the volume.
#pragma once

#include <cmath>

#include "engine/mix_bus.h"
#include "engine/oscillators.h"
#include "engine/simd4.h"

// The per-sample steps below are written for a float or for four of them
// (Float4, engine/simd4.h): the same operations in the same order either way.
// Halving is a multiplication by 0.5, which gives the division's bits.

// Width 0.5 leaves the candy as it is, 0 folds it to mono, 1 doubles the side.
template <class T>
inline void applyWidth(T& candyLeft, T& candyRight, float width) {
    const T mid = (candyLeft + candyRight) * 0.5f;
    const T side = (candyLeft - candyRight) * 0.5f * 2.0f * width;
    candyLeft = mid + side;
    candyRight = mid - side;
}
inline void applyWidth(MixBus& bus, float width) { applyWidth(bus.candyLeft, bus.candyRight, width); }

// One channel of the dry/processed blend plus the candy bus at the candy level.
template <class T>
inline T mixChannel(T dry, T processed, T candyBus, float mix, float candy) {
    return dry + mix * (processed - dry) + candy * candyBus;
}

// Echo, room and thunder returns; the reverbs follow the candy level.
template <class T>
inline T addReturns(T out, T echo, T room, T thunder, float candy, float verblvl) {
    return out + echo + candy * (verblvl * room + thunder);
}

// Untouched up to 0.8; above it the excess is squeezed into the last 0.2.
inline float softClip(float x) {
    const float magnitude = std::fabs(x);
    if (!(magnitude > 0.8f)) return x;
    const float shaped = std::fmin(0.8f + 0.2f * softSaturate((magnitude - 0.8f) * 5.0f), 1.0f);
    return x < 0.0f ? -shaped : shaped;
}

// Volume 0.5 is unity.
template <class T>
inline T applyVolume(T x, float volume) {
    return x * volume * 2.0f;
}
