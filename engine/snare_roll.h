// The snare roll: band-passed noise with a short tonal body, hit on a note
// grid counted from the drop that halves at 50 %, 75 % and 87.5 % of the
// build, each hit louder and higher than the last.
#pragma once

#include <algorithm>
#include <cmath>

#include "engine/block_ops.h"
#include "engine/limits.h"
#include "engine/mix_bus.h"
#include "engine/noise_source.h"
#include "engine/one_pole.h"
#include "engine/oscillators.h"
#include "engine/simd4.h"
#include "engine/state_variable_filter.h"
#include "engine/timeline.h"
#include "params/portable_math.h"
#include "params/settings.h"

struct SnareRoll {
    float noiseEnvelope = 0.0f;
    float noiseDecay = 0.0f;
    float toneEnvelope = 0.0f;
    float toneDecay = 0.0f;
    float tonePhase = 0.0f;
    float toneIncrement = 0.0f;
    StateVariableFilter bandPass;
    float level = 0.0f;  // the "roll" setting, refreshed every slice
};

// Q 0.9: a wide band, more snare than whistle.
constexpr float kSnareRollDamping = 1.1111112f;
// Sixty-fourth notes: the fastest the roll goes.
constexpr double kSnareRollFastestStep = 0.0625;

inline void resetSnareRoll(SnareRoll& roll) { roll.noiseEnvelope = 0.0f; }

// Note length of the roll at build progress `progress` (taken at the slice end).
inline double snareRollStep(double rollstart, double progress) {
    double step = rollstart;
    if (progress > 0.5) step *= 0.5;
    if (progress > 0.75) step *= 0.5;
    if (progress > 0.875) step *= 0.5;
    return std::max(step, kSnareRollFastestStep);
}

// Whether a roll hit falls in this slice: inside the build window, before the
// gap, on the roll's grid or at the very start of the build.
inline bool snareRollHitDue(const SliceTimeline& slice, const EngineSettings& settings) {
    if (!(settings.roll > 0.0f) || !(settings.build > 0.0)) return false;
    const double build = settings.build;
    const bool buildStarts = crossesBeat(slice.relative, slice.relativeEnd, -build);
    if (!(slice.inBuild || buildStarts)) return false;
    if (!(slice.relativeEnd < -settings.gap)) return false;
    if (buildStarts) return true;
    const double progress = slice.relativeEnd / build + 1.0;
    const double step = snareRollStep(settings.rollstart, progress);
    // The clamp puts the first hit exactly on the build start.
    const double start = std::max(slice.relative, -build - 1e-9);
    return pm::exactFloor((slice.relativeEnd - 1e-9) / step) > pm::exactFloor((start - 1e-9) / step);
}

// audio thread, once per slice (it checks the build window itself)
inline bool runSnareRollEvent(SnareRoll& roll, const SliceTimeline& slice, const EngineSettings& settings,
                              float sampleRate) {
    roll.level = settings.roll;
    if (!snareRollHitDue(slice, settings)) return false;
    const float progress = static_cast<float>(slice.relativeEnd / settings.build + 1.0);
    const float strength = slice.hypeFactor * (0.3f + 0.7f * progress);
    // A new hit restarts the envelopes; the tone phase runs on.
    roll.noiseEnvelope = strength;
    roll.toneEnvelope = strength;
    roll.noiseDecay = decayFactor(0.075f, sampleRate);
    roll.toneDecay = decayFactor(0.03f, sampleRate);
    roll.toneIncrement = 185.0f * pm::exp2(settings.rollpitch * progress / 12.0f) / sampleRate;
    tuneStateVariable(roll.bandPass, 1700.0f * pm::exp2(settings.rollpitch * progress / 24.0f), kSnareRollDamping,
                      sampleRate);
    return true;
}

// Whether a hit still rings (and draws a noise value) in this sample; each
// sample that rings decays the noise envelope by noiseDecay.
inline bool snareRollRings(float noiseEnvelope) { return noiseEnvelope > 0.0001f; }

// audio thread, per sample: draws one noise value while a hit rings.
template <class Noise, class Bus>
inline void renderSnareRoll(SnareRoll& roll, Noise& noise, Bus& bus, float gate) {
    if (!snareRollRings(roll.noiseEnvelope)) return;
    const float n = nextNoise(noise);
    advancePhase(roll.tonePhase, roll.toneIncrement);
    const float band = runStateVariable(roll.bandPass, n).band;
    const float hit =
        roll.level * 0.55f * (1.6f * band * roll.noiseEnvelope - 0.5f * roll.toneEnvelope * fastSine(roll.tonePhase));
    roll.noiseEnvelope *= roll.noiseDecay;
    roll.toneEnvelope *= roll.toneDecay;
    const float out = hit * gate;
    bus.candyLeft += out;
    bus.candyRight += out;
    bus.reverbSendLeft += 0.15f * hit * gate;
    bus.reverbSendRight += 0.15f * hit * gate;
}

// audio thread, per slice: `n` samples in three passes: the envelopes, tone
// phase and band-pass sample by sample while the hit rings, the hit four
// samples at a time, then the buses one after another.
// It must equal renderSnareRoll, the plain per-sample form above, run sample by
// sample: the same bus bits and the same state after (tests/unit/test_generator_runs.cpp).
template <class Noise>
inline void renderSnareRollRun(SnareRoll& roll, Noise& noise, const MixBusRun& bus, const float* gates, int32_t n) {
    if (!snareRollRings(roll.noiseEnvelope)) return;
    const float gain = roll.level * 0.55f;
    for (int32_t first = 0; first < n && snareRollRings(roll.noiseEnvelope); first += kSliceFrames) {
        const int32_t count = n - first < kSliceFrames ? n - first : kSliceFrames;
        float phases[kSliceFrames], bands[kSliceFrames], noiseEnvelopes[kSliceFrames], toneEnvelopes[kSliceFrames];
        float noiseEnvelope = roll.noiseEnvelope;
        float toneEnvelope = roll.toneEnvelope;
        float phase = roll.tonePhase;
        StateVariableFilter bandPass = roll.bandPass;
        const float noiseDecay = roll.noiseDecay;
        const float toneDecay = roll.toneDecay;
        const float increment = roll.toneIncrement;
        int32_t ringing = 0;
        for (; ringing < count && snareRollRings(noiseEnvelope); ++ringing) {
            const float x = nextNoise(noise);
            advancePhase(phase, increment);
            bands[ringing] = runStateVariable(bandPass, x).band;
            phases[ringing] = phase;
            noiseEnvelopes[ringing] = noiseEnvelope;
            toneEnvelopes[ringing] = toneEnvelope;
            noiseEnvelope *= noiseDecay;
            toneEnvelope *= toneDecay;
        }
        roll.noiseEnvelope = noiseEnvelope;
        roll.toneEnvelope = toneEnvelope;
        roll.tonePhase = phase;
        roll.bandPass = bandPass;

        const float* gate = gates + first;
        float out[kSliceFrames], send[kSliceFrames];
        forEachFrameAsFours(ringing, [&](int32_t k, auto lanes) {
            const auto hit = gain * (1.6f * lanes.load(bands + k) * lanes.load(noiseEnvelopes + k) -
                                     0.5f * lanes.load(toneEnvelopes + k) * fastSine(lanes.load(phases + k)));
            lanes.store(out + k, hit * lanes.load(gate + k));
            lanes.store(send + k, 0.15f * hit * lanes.load(gate + k));
        });
        float* candyLeft = bus.candyLeft + first;
        float* candyRight = bus.candyRight + first;
        float* reverbLeft = bus.reverbSendLeft + first;
        float* reverbRight = bus.reverbSendRight + first;
        addFrames(candyLeft, out, ringing);
        addFrames(candyRight, out, ringing);
        addFrames(reverbLeft, send, ringing);
        addFrames(reverbRight, send, ringing);
    }
}
