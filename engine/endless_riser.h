// The endless riser: six sine voices an octave apart under a raised-cosine
// window over six octaves (32 Hz to 2 kHz), all gliding up for ever, so the
// pitch keeps climbing without ever arriving (a Shepard tone).
#pragma once

#include "engine/portable_math.h"
#include <cmath>
#include <cstdint>

#include "engine/mix_bus.h"
#include "engine/oscillators.h"
#include "engine/timeline.h"
#include "params/settings.h"

constexpr int32_t kEndlessRiserVoices = 6;

struct EndlessRiser {
    double octaves = 0.0;  // pitch position; never reset, so it carries into the next build
    float phases[kEndlessRiserVoices] = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    float increments[kEndlessRiserVoices] = {};
    float amplitudes[kEndlessRiserVoices] = {};
    float level = 0.0f;  // 0 while silent
};

// audio thread, once per slice
inline void prepareEndlessRiser(EndlessRiser& riser, const SliceTimeline& slice, const EngineSettings& settings,
                                float sampleRate) {
    riser.level = 0.0f;
    if (!slice.inBuild || !(settings.shep > 0.0f)) return;
    // 0.04 to 0.54 octaves per beat.
    riser.octaves += (0.04 + 0.5 * static_cast<double>(settings.shepspeed)) * slice.duration;
    for (int32_t i = 0; i < kEndlessRiserVoices; ++i) {
        const double o = std::fmod(riser.octaves + static_cast<double>(i), 6.0);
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

// audio thread, per slice: `n` samples with the voices in a local copy.
inline void renderEndlessRiserRun(EndlessRiser& riser, const MixBusRun& bus, const float* gates, int32_t n) {
    if (!(riser.level > 0.0f)) return;
    EndlessRiser r = riser;
    for (int32_t k = 0; k < n; ++k) {
        MixBusRef b = sampleOf(bus, k);
        renderEndlessRiser(r, b, gates[k]);
    }
    riser = r;
}
