// The endless riser: six sine voices an octave apart under a raised-cosine
// window over six octaves (32 Hz to 2 kHz), all gliding up for ever, so the
// pitch keeps climbing without ever arriving (a Shepard tone).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/mix_bus.h"
#include "engine/oscillators.h"
#include "engine/simd4.h"
#include "engine/timeline.h"
#include "params/portable_math.h"
#include "params/settings.h"

constexpr int32_t kEndlessRiserVoices = 6;

struct EndlessRiser {
    double octaves = 0.0;  // pitch position; never reset, so it carries into the next build
    float phases[kEndlessRiserVoices] = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    float increments[kEndlessRiserVoices] = {};
    float amplitudes[kEndlessRiserVoices] = {};
    float level = 0.0f;  // 0 while silent
};

// std::fmod(x, 6.0) without the library call. For 0 <= x < 2^52 the
// remainder x - 6k is a multiple of x's ulp below 12 in size, so each step
// here is exact and the result is the exact remainder, as fmod's is.
inline double octavesInSix(double x) {
    if (!(x >= 0.0 && x < 4503599627370496.0)) return std::fmod(x, 6.0);
    const double k = pm::exactFloor(x / 6.0);
    double r = x - 6.0 * k;
    if (r < 0.0) r += 6.0;
    if (r >= 6.0) r -= 6.0;
    return r;
}

// audio thread, once per slice
inline void prepareEndlessRiser(EndlessRiser& riser, const SliceTimeline& slice, const EngineSettings& settings,
                                float sampleRate) {
    riser.level = 0.0f;
    if (!slice.inBuild || !(settings.shep > 0.0f)) return;
    // 0.04 to 0.54 octaves per beat.
    riser.octaves += (0.04 + 0.5 * static_cast<double>(settings.shepspeed)) * slice.duration;
    for (int32_t i = 0; i < kEndlessRiserVoices; ++i) {
        const double o = octavesInSix(riser.octaves + static_cast<double>(i));
        riser.increments[i] = 32.0f * pm::exp2(static_cast<float>(o)) / sampleRate;
        riser.amplitudes[i] = 0.5f - 0.5f * pm::cos(2.0f * 3.1415927f * static_cast<float>(o) / 6.0f);
    }
    riser.level = (0.35f + 0.65f * slice.buildProgress) * settings.shep * 0.11f;
}

// audio thread, per sample
template <class Bus>
inline void renderEndlessRiser(EndlessRiser& riser, Bus& bus, float gate) {
    if (!(riser.level > 0.0f)) return;
    float sum = 0.0f;
    for (int32_t i = 0; i < kEndlessRiserVoices; ++i) {
        advancePhase(riser.phases[i], riser.increments[i]);
        const float phase = riser.phases[i];
        const float octave = phase >= 0.5f ? 2.0f * phase - 1.0f : 2.0f * phase;
        // fastSine is minus the sine; the voice is a fundamental with a quarter-strength octave.
        sum += riser.amplitudes[i] * -(fastSine(phase) + 0.25f * fastSine(octave));
    }
    const float out = riser.level * sum * gate;
    bus.candyLeft += out;
    bus.candyRight += out;
}

// Four voices side by side as one vector: per lane renderEndlessRiser's
// arithmetic for a voice, the choices made on the bits (phases stay in
// [0, 1), increments are positive and finite).
inline void stepEndlessLanes(Float4& phase, Float4 increment, Float4 amplitude, float* terms) {
    const Float4 stepped = phase + increment;
    const Float4 p = selectAtLeast(stepped, 1.0f, stepped - 1.0f, stepped);
    phase = p;
    const Float4 octave = selectAtLeast(p, 0.5f, 2.0f * p - 1.0f, 2.0f * p);
    store4(terms, amplitude * -(fastSine(p) + 0.25f * fastSine(octave)));
}

// audio thread, per slice: `n` samples, the six voices side by side in two
// groups of four lanes (the last two lanes idle); per sample the voices
// still add in voice order.
// It must equal renderEndlessRiser, the plain per-sample form above, run sample by
// sample: the same bus bits and the same state after (tests/unit/test_generator_runs.cpp).
inline void renderEndlessRiserRun(EndlessRiser& riser, const MixBusRun& bus, const float* gates, int32_t n) {
    if (!(riser.level > 0.0f)) return;
    float lowPhase[4], lowIncrement[4], lowAmplitude[4];
    float highPhase[4], highIncrement[4], highAmplitude[4];
    for (int32_t j = 0; j < 4; ++j) {
        lowPhase[j] = riser.phases[j];
        lowIncrement[j] = riser.increments[j];
        lowAmplitude[j] = riser.amplitudes[j];
        const bool voice = 4 + j < kEndlessRiserVoices;
        highPhase[j] = voice ? riser.phases[4 + j] : 0.0f;
        highIncrement[j] = voice ? riser.increments[4 + j] : 0.25f;
        highAmplitude[j] = voice ? riser.amplitudes[4 + j] : 0.0f;
    }
    const float level = riser.level;
    Float4 lowPhases = load4(lowPhase), highPhases = load4(highPhase);
    const Float4 lowIncrements = load4(lowIncrement), highIncrements = load4(highIncrement);
    const Float4 lowAmplitudes = load4(lowAmplitude), highAmplitudes = load4(highAmplitude);
    for (int32_t first = 0; first < n; first += kSliceFrames) {
        const int32_t count = n - first < kSliceFrames ? n - first : kSliceFrames;
        float terms[kSliceFrames][8];
        for (int32_t k = 0; k < count; ++k) {
            stepEndlessLanes(lowPhases, lowIncrements, lowAmplitudes, terms[k]);
            stepEndlessLanes(highPhases, highIncrements, highAmplitudes, terms[k] + 4);
        }
        // Per sample the voices add in voice order: four samples' terms are
        // transposed to one vector per voice and added as vectors.
        int32_t k = 0;
        for (; k + 4 <= count; k += 4) {
            Float4 v0 = load4(terms[k]), v1 = load4(terms[k + 1]), v2 = load4(terms[k + 2]), v3 = load4(terms[k + 3]);
            Float4 v4 = load4(terms[k] + 4), v5 = load4(terms[k + 1] + 4), v6 = load4(terms[k + 2] + 4),
                   v7 = load4(terms[k + 3] + 4);
            transpose4(v0, v1, v2, v3);
            transpose4(v4, v5, v6, v7);
            static_assert(kEndlessRiserVoices == 6, "voices 6 and 7 are idle lanes");
            const Float4 sum = splat4(0.0f) + v0 + v1 + v2 + v3 + v4 + v5;
            const Float4 out = level * sum * load4(gates + first + k);
            store4(bus.candyLeft + first + k, load4(bus.candyLeft + first + k) + out);
            store4(bus.candyRight + first + k, load4(bus.candyRight + first + k) + out);
        }
        for (; k < count; ++k) {
            float sum = 0.0f;
            for (int32_t i = 0; i < kEndlessRiserVoices; ++i) sum += terms[k][i];
            const float out = level * sum * gates[first + k];
            bus.candyLeft[first + k] += out;
            bus.candyRight[first + k] += out;
        }
    }
    store4(lowPhase, lowPhases);
    store4(highPhase, highPhases);
    for (int32_t j = 0; j < 4; ++j) {
        riser.phases[j] = lowPhase[j];
        if (4 + j < kEndlessRiserVoices) riser.phases[4 + j] = highPhase[j];
    }
}
