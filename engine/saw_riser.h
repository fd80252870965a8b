// The saw riser: five detuned band-limited saws on the key's note from C3,
// gliding up along the riser curve, spread across the stereo field and
// darkened by a lowpass that opens as the build rises.
#pragma once

#include <cmath>
#include <cstdint>

#include "engine/block_ops.h"
#include "engine/coefficient_memo.h"
#include "engine/mix_bus.h"
#include "engine/one_pole.h"
#include "engine/oscillators.h"
#include "engine/simd4.h"
#include "engine/timeline.h"
#include "params/portable_math.h"
#include "params/settings.h"

constexpr int32_t kSawRiserVoices = 5;

struct SawRiser {
    // Spread start phases so the five voices never begin as one loud edge.
    PolyBlepSaw voices[kSawRiserVoices] = {{0.0f}, {0.21f}, {0.47f}, {0.63f}, {0.88f}};
    float increments[kSawRiserVoices] = {};
    OnePole left;
    OnePole right;
    float toneCoefficient = 0.0f;
    float level = 0.0f;                  // 0 while silent
    CoefficientMemo<float, 1> noteMemo;  // sawRiserNote, by key
    struct Ratios {
        float values[kSawRiserVoices];
    };
    CoefficientMemo<Ratios, 1> ratiosMemo;  // the voices' detune ratios, by sawdetune
};

// The key's note in the octave from C3, raised by `glide` semitones.
inline float sawRiserNote(int32_t key) { return 440.0f * pm::exp2(static_cast<float>(key + 48 - 69) / 12.0f); }
inline float sawRiserFrequencyFrom(float note, float glide) { return note * pm::exp2(glide / 12.0f); }
inline float sawRiserFrequency(int32_t key, float glide) { return sawRiserFrequencyFrom(sawRiserNote(key), glide); }

// audio thread, once per slice
inline void prepareSawRiser(SawRiser& riser, const SliceTimeline& slice, const EngineSettings& settings,
                            float sampleRate) {
    const float c = slice.curvedProgress;
    riser.level = c * slice.hypeFactor * settings.saw * 0.07f;
    if (!(riser.level > 0.0f)) {
        riser.level = 0.0f;  // silent: the tone filter is not run, its coefficient waits
        return;
    }
    riser.toneCoefficient = onePoleCutoff(800.0f + 9000.0f * c, sampleRate);
    const float note = recall(riser.noteMemo, {inputBits(settings.key)}, [&] { return sawRiserNote(settings.key); });
    const float base = sawRiserFrequencyFrom(note, c * settings.sawrange);
    const SawRiser::Ratios& ratios = recall(riser.ratiosMemo, {inputBits(settings.sawdetune)}, [&] {
        const float detune = settings.sawdetune * 0.35f + 0.05f;  // semitones
        return SawRiser::Ratios{{1.0f, pm::exp2(-detune / 12.0f), pm::exp2(detune / 12.0f), pm::exp2(-detune / 24.0f),
                                 pm::exp2(detune / 24.0f)}};
    });
    for (int32_t i = 0; i < kSawRiserVoices; ++i) riser.increments[i] = base * ratios.values[i] / sampleRate;
}

// audio thread, per sample
template <class Bus>
inline void renderSawRiser(SawRiser& riser, Bus& bus, float gate) {
    if (!(riser.level > 0.0f) || !(gate > 0.0f)) return;
    float s[kSawRiserVoices];
    for (int32_t i = 0; i < kSawRiserVoices; ++i) s[i] = runPolyBlepSaw(riser.voices[i], riser.increments[i]);
    const float sumLeft = 0.5f * s[0] + 0.85f * s[1] + 0.15f * s[2] + 0.85f * s[3] + 0.15f * s[4];
    const float sumRight = 0.5f * s[0] + 0.15f * s[1] + 0.85f * s[2] + 0.15f * s[3] + 0.85f * s[4];
    const float lowLeft = runOnePole(riser.left, riser.toneCoefficient, sumLeft);
    const float lowRight = runOnePole(riser.right, riser.toneCoefficient, sumRight);
    bus.candyLeft += riser.level * lowLeft * gate;
    bus.candyRight += riser.level * lowRight * gate;
}

// audio thread, per slice: `n` samples, four of the five saws side by side
// as lanes and the fifth on its own; a sample whose gate is
// shut is skipped whole, as in renderSawRiser. With every gate open the mix
// and the buses run four samples at a time around the tone filters.
// It must equal renderSawRiser, the plain per-sample form above, run sample by
// sample: the same bus bits and the same state after (tests/unit/test_generator_runs.cpp).
inline void renderSawRiserRun(SawRiser& riser, const MixBusRun& bus, const float* gates, int32_t n) {
    if (!(riser.level > 0.0f)) return;
    SawLanes low;
    for (int32_t j = 0; j < 4; ++j) {
        low.phase[j] = riser.voices[j].phase;
        low.increment[j] = riser.increments[j];
    }
    prepareSawLanes(low);
    PolyBlepSaw last = riser.voices[4];
    const float lastIncrement = riser.increments[4];
    float stateLeft = riser.left.state;
    float stateRight = riser.right.state;
    const float coefficient = riser.toneCoefficient;
    const float level = riser.level;
    for (int32_t first = 0; first < n; first += kSliceFrames) {
        const int32_t count = n - first < kSliceFrames ? n - first : kSliceFrames;
        const float* gate = gates + first;
        float* const candyLeft = bus.candyLeft + first;
        float* const candyRight = bus.candyRight + first;
        bool open = true;
        for (int32_t k = 0; k < count; ++k) open = open && gate[k] > 0.0f;
        float saws[kSawRiserVoices][kSliceFrames];
        for (int32_t k = 0; k < count; ++k) {
            if (!(gate[k] > 0.0f)) {
                for (int32_t j = 0; j < kSawRiserVoices; ++j) saws[j][k] = 0.0f;
                continue;
            }
            float a[4];
            stepSawLanes(low, a);
            for (int32_t j = 0; j < 4; ++j) saws[j][k] = a[j];
            saws[4][k] = runPolyBlepSaw(last, lastIncrement);
        }
        float sumLeft[kSliceFrames], sumRight[kSliceFrames];
        forEachFrameAsFours(count, [&](int32_t k, auto lanes) {
            const auto s0 = lanes.load(saws[0] + k), s1 = lanes.load(saws[1] + k), s2 = lanes.load(saws[2] + k);
            const auto s3 = lanes.load(saws[3] + k), s4 = lanes.load(saws[4] + k);
            lanes.store(sumLeft + k, 0.5f * s0 + 0.85f * s1 + 0.15f * s2 + 0.85f * s3 + 0.15f * s4);
            lanes.store(sumRight + k, 0.5f * s0 + 0.15f * s1 + 0.85f * s2 + 0.15f * s3 + 0.85f * s4);
        });
        if (open) {
            float lowLeft[kSliceFrames], lowRight[kSliceFrames];
            for (int32_t k = 0; k < count; ++k) {
                stateLeft = stateLeft + coefficient * (sumLeft[k] - stateLeft);
                stateRight = stateRight + coefficient * (sumRight[k] - stateRight);
                lowLeft[k] = stateLeft;
                lowRight[k] = stateRight;
            }
            float outLeft[kSliceFrames], outRight[kSliceFrames];
            forEachFrameAsFours(count, [&](int32_t k, auto lanes) {
                lanes.store(outLeft + k, level * lanes.load(lowLeft + k) * lanes.load(gate + k));
                lanes.store(outRight + k, level * lanes.load(lowRight + k) * lanes.load(gate + k));
            });
            addFrames(candyLeft, outLeft, count);
            addFrames(candyRight, outRight, count);
        } else {
            for (int32_t k = 0; k < count; ++k) {
                if (!(gate[k] > 0.0f)) continue;
                stateLeft = stateLeft + coefficient * (sumLeft[k] - stateLeft);
                stateRight = stateRight + coefficient * (sumRight[k] - stateRight);
                candyLeft[k] += level * stateLeft * gate[k];
                candyRight[k] += level * stateRight * gate[k];
            }
        }
    }
    for (int32_t j = 0; j < 4; ++j) riser.voices[j].phase = low.phase[j];
    riser.voices[4] = last;
    riser.left.state = stateLeft;
    riser.right.state = stateRight;
}
