// The trapezoidal (zero-delay-feedback) state-variable filter: one instance
// per channel, tuned once per slice or per event, run per sample.
#pragma once

#include <cmath>

#include "engine/simd4.h"
#include "params/portable_math.h"

struct StateVariableFilter {
    float a1 = 0.0f;
    float a2 = 0.0f;
    float a3 = 0.0f;
    float k = 1.0f;  // damping, 1/Q
    float ic1eq = 0.0f;
    float ic2eq = 0.0f;
};

struct FilterOutput {
    float band;
    float low;
    float high;
};

// Cutoffs below 12 Hz act as 12 Hz and above 0.45 x rate as 0.45 x rate, so
// the tangent never blows up near Nyquist.
inline void tuneStateVariable(StateVariableFilter& f, float cutoff, float damping, float sampleRate) {
    const float top = 0.45f * sampleRate;
    if (!(cutoff >= 12.0f)) cutoff = 12.0f;  // also NaN
    if (cutoff > top) cutoff = top;
    const float g = pm::tan(3.1415927f * cutoff / sampleRate);
    f.k = damping;
    f.a1 = 1.0f / (1.0f + g * (g + damping));
    f.a2 = g * f.a1;
    f.a3 = g * f.a2;
}

// Tunes `f` exactly as `tuned` was tuned (the same cutoff, damping and rate
// give the same coefficients): a second channel without a second tangent.
inline void copyTuning(StateVariableFilter& f, const StateVariableFilter& tuned) {
    f.a1 = tuned.a1;
    f.a2 = tuned.a2;
    f.a3 = tuned.a3;
    f.k = tuned.k;
}

inline FilterOutput runStateVariable(StateVariableFilter& f, float x) {
    const float d = x - f.ic2eq;
    const float band = f.a1 * f.ic1eq + f.a2 * d;
    const float low = f.ic2eq + f.a2 * f.ic1eq + f.a3 * d;
    f.ic1eq = 2.0f * band - f.ic1eq;
    f.ic2eq = 2.0f * low - f.ic2eq;
    return {band, low, x - f.k * band - low};
}

inline void clearStateVariable(StateVariableFilter& f) {
    f.ic1eq = 0.0f;
    f.ic2eq = 0.0f;
}

// A left and a right filter run side by side as one vector, left in lane 0
// and right in lane 1, for their low-pass outputs: each lane gets exactly
// runStateVariable's arithmetic on its own channel.
struct StateVariablePair {
    Float4 a1, a2, a3;
    Float4 ic1eq, ic2eq;
};

inline StateVariablePair pairOf(const StateVariableFilter& left, const StateVariableFilter& right) {
    return {pair4(left.a1, right.a1), pair4(left.a2, right.a2), pair4(left.a3, right.a3),
            pair4(left.ic1eq, right.ic1eq), pair4(left.ic2eq, right.ic2eq)};
}

// The pair's state back into the two filters (their tuning is unchanged).
inline void storePair(const StateVariablePair& f, StateVariableFilter& left, StateVariableFilter& right) {
    left.ic1eq = laneOf<0>(f.ic1eq);
    left.ic2eq = laneOf<0>(f.ic2eq);
    right.ic1eq = laneOf<1>(f.ic1eq);
    right.ic2eq = laneOf<1>(f.ic2eq);
}

inline Float4 runStateVariableLow(StateVariablePair& f, Float4 x) {
    const Float4 d = x - f.ic2eq;
    const Float4 band = f.a1 * f.ic1eq + f.a2 * d;
    const Float4 low = f.ic2eq + f.a2 * f.ic1eq + f.a3 * d;
    f.ic1eq = 2.0f * band - f.ic1eq;
    f.ic2eq = 2.0f * low - f.ic2eq;
    return low;
}
