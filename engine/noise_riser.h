// The noise riser: white noise through a resonant band that opens from 150 Hz
// towards the drop and grows louder along the riser curve. The right channel
// sits 7 % higher so the band is wide rather than centred.
#pragma once

#include <cmath>

#include "engine/coefficient_memo.h"
#include "engine/mix_bus.h"
#include "engine/noise_source.h"
#include "engine/state_variable_filter.h"
#include "engine/timeline.h"
#include "params/portable_math.h"
#include "params/scales.h"
#include "params/settings.h"

struct NoiseRiser {
    StateVariableFilter left;
    StateVariableFilter right;
    float level = 0.0f;                 // 0 while silent
    CoefficientMemo<float, 1> topMemo;  // noiseRiserTop, by noisetone
};

// Q 1.8: a peak that sings without whistling.
constexpr float kNoiseRiserDamping = 0.5555556f;

// The band climbs from 150 Hz at the build start to 1500 x 10^tone Hz at the
// drop: 150 Hz times the top ratio raised to the curved progress.
inline float noiseRiserTop(float noisetone) { return scaled(kNoiseRiserTopRatio, noisetone); }
inline float noiseRiserCutoffFrom(float top, float curvedProgress) {
    return kNoiseRiserStartHz * pm::pow(top, curvedProgress);
}
inline float noiseRiserCutoff(float curvedProgress, float noisetone) {
    return noiseRiserCutoffFrom(noiseRiserTop(noisetone), curvedProgress);
}

// audio thread, once per slice
inline void prepareNoiseRiser(NoiseRiser& riser, const SliceTimeline& slice, const EngineSettings& settings,
                              float sampleRate) {
    riser.level = slice.curvedProgress * slice.hypeFactor * settings.noise * 0.45f;
    if (!(riser.level > 0.0f)) {
        riser.level = 0.0f;
        return;
    }
    const float top =
        recall(riser.topMemo, {inputBits(settings.noisetone)}, [&] { return noiseRiserTop(settings.noisetone); });
    const float cutoff = noiseRiserCutoffFrom(top, slice.curvedProgress);
    tuneStateVariable(riser.left, cutoff, kNoiseRiserDamping, sampleRate);
    tuneStateVariable(riser.right, 1.07f * cutoff, kNoiseRiserDamping, sampleRate);
}

// Whether the riser sounds (and draws its two noise values) in a sample.
inline bool noiseRiserDraws(const NoiseRiser& riser, float gate) { return riser.level > 0.0f && gate > 0.0f; }

// audio thread, per sample: draws two noise values (left, right) only while sounding.
template <class Noise, class Bus>
inline void renderNoiseRiser(NoiseRiser& riser, Noise& noise, Bus& bus, float gate) {
    if (!noiseRiserDraws(riser, gate)) return;
    const float noiseLeft = nextNoise(noise);
    const float noiseRight = nextNoise(noise);
    const FilterOutput l = runStateVariable(riser.left, noiseLeft);
    const FilterOutput r = runStateVariable(riser.right, noiseRight);
    bus.candyLeft += riser.level * (0.6f * l.band + 0.8f * l.low) * gate;
    bus.candyRight += riser.level * (0.6f * r.band + 0.8f * r.low) * gate;
}

// audio thread, per slice: `n` samples with the filters in a local copy.
// It must equal renderNoiseRiser, the plain per-sample form above, run sample by
// sample: the same bus bits and the same state after (tests/unit/test_build_generators.cpp).
template <class Noise>
inline void renderNoiseRiserRun(NoiseRiser& riser, Noise& noise, const MixBusRun& bus, const float* gates, int32_t n) {
    if (!(riser.level > 0.0f)) return;
    NoiseRiser r = riser;
    for (int32_t k = 0; k < n; ++k) {
        MixBusRef b = sampleOf(bus, k);
        renderNoiseRiser(r, noise, b, gates[k]);
    }
    riser = r;
}
