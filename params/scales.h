// The curves that turn a parameter's plain 0..1 value into the number its
// sound is made of: each written once, here, and read by the engine, by the
// display text, by the typed-text inverse and by the descriptions made from
// the catalogue alike.
#pragma once

#include <cmath>
#include <cstdint>

#include "params/portable_math.h"

struct Scale {
    enum class Curve : int32_t {
        Linear,    // (v - b) * a
        Power,     // a * b^v
        TwoToThe,  // a * 2^(b * v)
    };
    Curve curve = Curve::Linear;
    float a = 1.0f;
    float b = 0.0f;
};

constexpr Scale linearScale(float perUnit, float zeroAt) { return {Scale::Curve::Linear, perUnit, zeroAt}; }
constexpr Scale powerScale(float a, float base) { return {Scale::Curve::Power, a, base}; }
constexpr Scale twoToTheScale(float a, float b) { return {Scale::Curve::TwoToThe, a, b}; }

// In single precision through the portable maths, so every target and every
// reader gets the engine's bits.
inline float scaled(const Scale& s, float v) {  // any thread
    switch (s.curve) {
        case Scale::Curve::Power:
            return s.a * pm::pow(s.b, v);
        case Scale::Curve::TwoToThe:
            return s.a * pm::exp2(s.b * v);
        case Scale::Curve::Linear:
        default:
            return (v - s.b) * s.a;
    }
}

// The plain value a scaled number comes from (host thread); an exponential
// curve holds it to 0..1, where its number is defined.
inline double unscaled(const Scale& s, double x) {
    auto held = [](double v) { return v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v; };
    switch (s.curve) {
        case Scale::Curve::Power:
            if (!(x / s.a > 0.0)) return 0.0;
            return held(std::log(x / s.a) / std::log(static_cast<double>(s.b)));
        case Scale::Curve::TwoToThe:
            if (!(x / s.a > 0.0)) return 0.0;
            return held(std::log2(x / s.a) / s.b);
        case Scale::Curve::Linear:
        default:
            return x / s.a + s.b;
    }
}

// "Riser Curve": the exponent of the risers' progress, 0.5 (early) to 4 (late).
inline constexpr Scale kRiserCurve = twoToTheScale(0.5f, 3.0f);
// "Impact Decay": the impact's time constant in seconds, 0.3 s to 3 s.
inline constexpr Scale kImpactDecaySeconds = powerScale(0.3f, 10.0f);
// "Impact Tone": the cutoff of the noise on top of the kick, 400 Hz to 12 kHz.
inline constexpr Scale kImpactToneHz = powerScale(400.0f, 30.0f);
// "Noise Tone": how far the noise riser's band climbs above where it starts,
// ten to a hundred times.
inline constexpr Scale kNoiseRiserTopRatio = powerScale(10.0f, 10.0f);
inline constexpr float kNoiseRiserStartHz = 150.0f;
// A lane's "Lowpass", 120 Hz to 20 kHz, and where it stops filtering at all.
inline constexpr Scale kLaneLowpassHz = powerScale(120.0f, 166.66667f);
inline constexpr float kLaneLowpassOpen = 0.99f;
// A Pitch step in octaves: 0.5 plays at pitch, the ends an octave down and up.
inline constexpr Scale kStepPitchOctaves = linearScale(2.0f, 0.5f);
// A Vol step's gain per unit: a step of 0.8 plays at unity.
inline constexpr float kVolStepGain = 1.25f;
// "Volume" and "Width": 0.5 leaves the sound as it is, 1 doubles it.
inline constexpr float kUnityAtHalfGain = 2.0f;
