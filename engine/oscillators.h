// Band-limited saw, a cheap parabolic sine and a rational soft saturator:
// the per-sample stand-ins for library sine, tanh and a naive sawtooth.
#pragma once

#include <cmath>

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
inline float fastSine(float phase) {
    const float x = 2.0f * phase - 1.0f;
    const float y = 4.0f * x - 4.0f * x * std::fabs(x);
    return y + 0.225f * (y * std::fabs(y) - y);
}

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
