// The last steps of every sample: stereo width of the generated sound, the
// blend of dry and processed track with the candy on top, the returns, a soft
// knee above 0.8 that never lets a peak past full scale, and the volume.
#pragma once

#include <cmath>

#include "engine/mix_bus.h"
#include "engine/oscillators.h"

// Width 0.5 leaves the candy as it is, 0 folds it to mono, 1 doubles the side.
inline void applyWidth(MixBus& bus, float width) {
    const float mid = (bus.candyLeft + bus.candyRight) / 2.0f;
    const float side = (bus.candyLeft - bus.candyRight) / 2.0f * 2.0f * width;
    bus.candyLeft = mid + side;
    bus.candyRight = mid - side;
}

// One channel of the dry/processed blend plus the candy bus at the candy level.
inline float mixChannel(float dry, float processed, float candyBus, float mix, float candy) {
    return dry + mix * (processed - dry) + candy * candyBus;
}

// Echo, room and thunder returns; the reverbs follow the candy level.
inline float addReturns(float out, float echo, float room, float thunder, float candy, float verblvl) {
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
inline float applyVolume(float x, float volume) { return x * volume * 2.0f; }
