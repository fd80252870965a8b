// One-pole smoothers and exponential decays.
#pragma once

#include <cmath>

#include "params/portable_math.h"

struct OnePole {
    float state = 0.0f;
};

// Coefficient for a one-pole lowpass at `cutoff` Hz.
inline float onePoleCutoff(float cutoff, float sampleRate) {
    return 1.0f - pm::exp(-2.0f * 3.1415927f * cutoff / sampleRate);
}

// Coefficient for a one-pole with time constant `tau` seconds.
inline float onePoleTimeConstant(float tau, float sampleRate) { return 1.0f - pm::exp(-1.0f / (tau * sampleRate)); }

// Per-sample factor of an exponential decay with time constant `tau` seconds.
inline float decayFactor(float tau, float sampleRate) { return pm::exp(-1.0f / (tau * sampleRate)); }

inline float runOnePole(OnePole& p, float coefficient, float x) {
    p.state = p.state + coefficient * (x - p.state);
    return p.state;
}
