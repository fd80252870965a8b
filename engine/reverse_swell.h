// The reverse swell: a rush of bright noise that rises with the cube of its
// progress over the last beats before the gap and stops dead there, like a
// reversed cymbal sucked into the drop.
#pragma once

#include "engine/mix_bus.h"
#include "engine/noise_source.h"
#include "engine/one_pole.h"
#include "engine/timeline.h"
#include "params/settings.h"

struct ReverseSwell {
    OnePole left;
    OnePole right;
    float level = 0.0f;  // 0 while silent
};

// audio thread, once per slice
inline void prepareReverseSwell(ReverseSwell& swell, const SliceTimeline& slice, const EngineSettings& settings) {
    swell.level = 0.0f;
    if (!slice.inBuild || !(settings.swell > 0.0f) || !(settings.swelllen > 0.0)) return;
    const double start = -settings.gap - settings.swelllen;
    if (!(slice.relative >= start && slice.relative < -settings.gap)) return;
    const float u = static_cast<float>((slice.relative - start) / settings.swelllen);
    swell.level = settings.swell * 0.35f * u * u * u;
}

// audio thread, per sample: draws two noise values (left, right) only while
// sounding, whatever the gate.
template <class Noise, class Bus>
inline void renderReverseSwell(ReverseSwell& swell, Noise& noise, Bus& bus, float gate) {
    if (!(swell.level > 0.0f)) return;
    const float noiseLeft = nextNoise(noise);
    const float noiseRight = nextNoise(noise);
    // A quarter-step one-pole tracks the low end; what is left is the hiss.
    swell.left.state += 0.25f * (noiseLeft - swell.left.state);
    swell.right.state += 0.25f * (noiseRight - swell.right.state);
    bus.candyLeft += swell.level * (noiseLeft - swell.left.state) * gate;
    bus.candyRight += swell.level * (noiseRight - swell.right.state) * gate;
}

// audio thread, per slice: `n` samples with the filters in a local copy.
// It must equal renderReverseSwell, the plain per-sample form above, run sample by
// sample: the same bus bits and the same state after (tests/unit/test_build_generators.cpp).
template <class Noise>
inline void renderReverseSwellRun(ReverseSwell& swell, Noise& noise, const MixBusRun& bus, const float* gates,
                                  int32_t n) {
    if (!(swell.level > 0.0f)) return;
    ReverseSwell s = swell;
    for (int32_t k = 0; k < n; ++k) {
        MixBusRef b = sampleOf(bus, k);
        renderReverseSwell(s, noise, b, gates[k]);
    }
    swell = s;
}
