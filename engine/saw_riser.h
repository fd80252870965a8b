// The saw riser: five detuned band-limited saws on the key's note from C3,
// gliding up along the riser curve, spread across the stereo field and
// darkened by a lowpass that opens as the build rises.
#pragma once

#include "engine/portable_math.h"
#include <cmath>
#include <cstdint>

#include "engine/coefficient_memo.h"
#include "engine/mix_bus.h"
#include "engine/one_pole.h"
#include "engine/oscillators.h"
#include "engine/timeline.h"
#include "params/settings.h"

constexpr int32_t kSawRiserVoices = 5;

struct SawRiser {
    // Spread start phases so the five voices never begin as one loud edge.
    PolyBlepSaw voices[kSawRiserVoices] = {{0.0f}, {0.21f}, {0.47f}, {0.63f}, {0.88f}};
    float increments[kSawRiserVoices] = {};
    OnePole left;
    OnePole right;
    float toneCoefficient = 0.0f;
    float level = 0.0f;  // 0 while silent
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
    riser.toneCoefficient = onePoleCutoff(800.0f + 9000.0f * c, sampleRate);
    riser.level = c * slice.hypeFactor * settings.saw * 0.07f;
    if (!(riser.level > 0.0f)) {
        riser.level = 0.0f;
        return;
    }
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

// audio thread, per slice: `n` samples, the five saws side by side in two
// groups of four lanes (the last three lanes idle); a sample whose gate is
// shut is skipped whole, as in renderSawRiser.
inline void renderSawRiserRun(SawRiser& riser, const MixBusRun& bus, const float* gates, int32_t n) {
    if (!(riser.level > 0.0f)) return;
    SawLanes low, high;
    for (int32_t j = 0; j < 4; ++j) {
        low.phase[j] = riser.voices[j].phase;
        low.increment[j] = riser.increments[j];
        high.phase[j] = j == 0 ? riser.voices[4].phase : 0.0f;
        high.increment[j] = j == 0 ? riser.increments[4] : 0.25f;
    }
    for (int32_t j = 0; j < 4; ++j) {
        low.oneLess[j] = 1.0f - low.increment[j];
        high.oneLess[j] = 1.0f - high.increment[j];
    }
    float stateLeft = riser.left.state;
    float stateRight = riser.right.state;
    const float coefficient = riser.toneCoefficient;
    const float level = riser.level;
    for (int32_t first = 0; first < n; first += kSliceFrames) {
        const int32_t count = n - first < kSliceFrames ? n - first : kSliceFrames;
        float saws[kSliceFrames][8];
        for (int32_t k = 0; k < count; ++k) {
            if (!(gates[first + k] > 0.0f)) continue;
            float a[4], b[4];
            stepSawLanes(low, a);
            stepSawLanes(high, b);
            for (int32_t j = 0; j < 4; ++j) {
                saws[k][j] = a[j];
                saws[k][4 + j] = b[j];
            }
        }
        for (int32_t k = 0; k < count; ++k) {
            const float gate = gates[first + k];
            if (!(gate > 0.0f)) continue;
            const float* s = saws[k];
            const float sumLeft = 0.5f * s[0] + 0.85f * s[1] + 0.15f * s[2] + 0.85f * s[3] + 0.15f * s[4];
            const float sumRight = 0.5f * s[0] + 0.15f * s[1] + 0.85f * s[2] + 0.15f * s[3] + 0.85f * s[4];
            stateLeft = stateLeft + coefficient * (sumLeft - stateLeft);
            stateRight = stateRight + coefficient * (sumRight - stateRight);
            bus.candyLeft[first + k] += level * stateLeft * gate;
            bus.candyRight[first + k] += level * stateRight * gate;
        }
    }
    for (int32_t j = 0; j < 4; ++j) riser.voices[j].phase = low.phase[j];
    riser.voices[4].phase = high.phase[0];
    riser.left.state = stateLeft;
    riser.right.state = stateRight;
}
