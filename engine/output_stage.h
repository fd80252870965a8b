// The last steps of every sample: stereo width of the generated sound, the
// blend of dry and processed track with the candy on top, the returns, a soft
// knee above 0.8 (and above the song's own level) that never lets a peak past
// full scale, and the volume.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/mix_bus.h"
#include "engine/oscillators.h"
#include "engine/simd4.h"
#include "params/scales.h"

// The per-sample steps below are written for a float or for four of them
// (Float4, engine/simd4.h): the same operations in the same order either way.
// Halving is a multiplication by 0.5, which gives the division's bits.

// Width 0.5 leaves the candy as it is, 0 folds it to mono, 1 doubles the side.
template <class T>
inline void applyWidth(T& candyLeft, T& candyRight, float width) {
    const T mid = (candyLeft + candyRight) * 0.5f;
    const T side = (candyLeft - candyRight) * 0.5f * kUnityAtHalfGain * width;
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

// The knee over the song itself: untouched up to 0.8 and up to the song's
// own magnitude at this sample (`dry`, the host's input), so that a mastered
// song peaking near full scale passes as it came while nothing is added, and
// what is added on top of it is squeezed into the headroom the song leaves.
// Never past full scale; with the song at 0.8 or below it is softClip.
inline float softClip(float x, float dry) {
    const float magnitude = std::fabs(x);
    if (!(magnitude > 0.8f)) return x;
    const float knee = std::fmin(std::fabs(dry), 1.0f);
    if (!(knee > 0.8f)) return softClip(x);
    if (!(magnitude > knee)) return x;
    const float room = 1.0f - knee;
    const float shaped = room > 0.0f ? std::fmin(knee + room * softSaturate((magnitude - knee) / room), 1.0f) : 1.0f;
    return x < 0.0f ? -shaped : shaped;
}

// Volume 0.5 is unity.
template <class T>
inline T applyVolume(T x, float volume) {
    return x * volume * kUnityAtHalfGain;
}

// An output-stage level that glides to a new value in a straight line over a
// few milliseconds instead of stepping there within one sample (an automation
// jump, a pad on "FX Mix"). It lands on the target's own bits and holds them,
// so a level that does not change is the setting itself, sample for sample.
struct GainGlide {
    float value = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int32_t left = 0;  // samples still to glide; 0 = holding the target
};

constexpr float kGainGlideSeconds = 0.005f;

inline bool sameGainBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Starts where it stands: on the target itself.
inline void settleGain(GainGlide& g, float target) {
    g.value = g.target = target;
    g.step = 0.0f;
    g.left = 0;
}

// Once per slice with the setting; a new target starts a glide from the value
// reached. A value that is not finite is taken at once.
inline void aimGain(GainGlide& g, float target, float sampleRate) {
    if (sameGainBits(target, g.target)) return;
    if (!std::isfinite(target) || !std::isfinite(g.value)) {
        settleGain(g, target);
        return;
    }
    const float samples = std::fmax(std::round(kGainGlideSeconds * sampleRate), 1.0f);
    g.target = target;
    g.left = static_cast<int32_t>(samples);
    g.step = (target - g.value) / samples;
}

inline bool gainHolds(const GainGlide& g) { return g.left == 0; }

// The gain of each of the next `n` samples.
inline void runGain(GainGlide& g, float* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        if (g.left > 0) {
            g.value += g.step;
            if (--g.left == 0) g.value = g.target;
        }
        out[i] = g.value;
    }
}

// The four levels of the output stage.
struct OutputGains {
    GainGlide volume;
    GainGlide mix;
    GainGlide candy;
    GainGlide verblvl;
};
