// The synthesised drop impact: a kick whose pitch falls from 188 Hz towards
// 38 Hz under a lowpassed noise burst, with a long tail into both reverbs.
#pragma once

#include <cmath>
#include <cstdint>

#include "engine/block_ops.h"
#include "engine/coefficient_memo.h"
#include "engine/limits.h"
#include "engine/mix_bus.h"
#include "engine/noise_source.h"
#include "engine/one_pole.h"
#include "engine/oscillators.h"
#include "engine/simd4.h"
#include "params/portable_math.h"
#include "params/scales.h"
#include "params/settings.h"

// Below this the impact counts as finished (about 9.2 time constants).
constexpr float kImpactSilence = 0.0001f;

struct Impact {
    float level = 0.0f;  // level envelope
    float levelDecay = 0.0f;
    float noiseLevel = 0.0f;  // noise envelope
    float noiseDecay = 0.0f;
    float pitch = 0.0f;      // pitch envelope, 1 at the hit
    float phase = 0.0f;      // kick phase, never reset
    float increment = 0.0f;  // kick phase increment for the current slice
    OnePole noiseLowpass;
    float noiseCoefficient = 0.0f;
    CoefficientMemo<float, 2> glideMemo;  // the pitch's fall per slice, by length and rate
};

inline void silenceImpact(Impact& impact) {
    impact.level = 0.0f;
    impact.noiseLevel = 0.0f;
    impact.pitch = 0.0f;
}

// Called by the drop hits. With "Sample" as the source the impact sample
// stands alone and nothing is synthesised.
inline void startImpact(Impact& impact, const EngineSettings& settings, float sampleRate) {  // audio thread
    if (!(settings.impact > 0.0f) || settings.impsource == 1) return;
    impact.level = 1.0f;
    impact.levelDecay = decayFactor(scaled(kImpactDecaySeconds, settings.impdecay), sampleRate);
    impact.noiseLevel = 1.0f;
    impact.noiseDecay = decayFactor(0.12f, sampleRate);
    impact.pitch = 1.0f;
    impact.noiseCoefficient = onePoleCutoff(scaled(kImpactToneHz, settings.imptone), sampleRate);
}

// The kick glides in steps of one slice with a 35 ms time constant.
inline void prepareImpact(Impact& impact, int32_t frames, float sampleRate) {  // audio thread
    if (!(impact.level > kImpactSilence)) return;
    impact.increment = (38.0f + 150.0f * impact.pitch) / sampleRate;
    impact.pitch = impact.pitch * recall(impact.glideMemo, {inputBits(frames), inputBits(sampleRate)},
                                         [&] { return pm::exp(-static_cast<float>(frames) / (0.035f * sampleRate)); });
}

// Whether the impact sounds (and draws a noise value) in a sample; each
// sample that sounds decays its level by levelDecay.
inline bool impactSounds(float level) { return level > kImpactSilence; }

// Draws one noise value while sounding.
template <class Noise, class Bus>
inline void renderImpact(Impact& impact, const EngineSettings& settings, Noise& noise, Bus& bus) {  // audio thread
    if (!impactSounds(impact.level)) return;
    advancePhase(impact.phase, impact.increment);
    const float filtered = runOnePole(impact.noiseLowpass, impact.noiseCoefficient, nextNoise(noise));
    const float kick = 0.5f * softSaturate(-1.8f * fastSine(impact.phase));
    const float out = settings.impact * (kick * impact.level + impact.noiseLevel * filtered * 0.5f);
    impact.level *= impact.levelDecay;
    impact.noiseLevel *= impact.noiseDecay;
    bus.candyLeft += out;
    bus.candyRight += out;
    bus.reverbSendLeft += 0.45f * out;
    bus.reverbSendRight += 0.45f * out;
    bus.thunderSend += settings.thunder * out;
}

// audio thread, per slice: `n` samples in three passes: the envelopes, phase
// and noise filter sample by sample while the impact sounds, the kick and
// mix four samples at a time, then the buses one after another.
// It must equal renderImpact, the plain per-sample form above, run sample by
// sample: the same bus bits and the same state after (tests/unit/test_generator_runs.cpp).
template <class Noise>
inline void renderImpactRun(Impact& impact, const EngineSettings& settings, Noise& noise, const MixBusRun& bus,
                            int32_t n) {
    if (!impactSounds(impact.level)) return;
    const float amount = settings.impact;
    const float thunder = settings.thunder;
    for (int32_t first = 0; first < n && impactSounds(impact.level); first += kSliceFrames) {
        const int32_t count = n - first < kSliceFrames ? n - first : kSliceFrames;
        float phases[kSliceFrames], levels[kSliceFrames], noiseLevels[kSliceFrames], filtered[kSliceFrames];
        float level = impact.level;
        float noiseLevel = impact.noiseLevel;
        float phase = impact.phase;
        float low = impact.noiseLowpass.state;
        const float increment = impact.increment;
        const float levelDecay = impact.levelDecay;
        const float noiseDecay = impact.noiseDecay;
        const float coefficient = impact.noiseCoefficient;
        int32_t sounding = 0;
        for (; sounding < count && impactSounds(level); ++sounding) {
            advancePhase(phase, increment);
            low = low + coefficient * (nextNoise(noise) - low);
            phases[sounding] = phase;
            levels[sounding] = level;
            noiseLevels[sounding] = noiseLevel;
            filtered[sounding] = low;
            level *= levelDecay;
            noiseLevel *= noiseDecay;
        }
        impact.level = level;
        impact.noiseLevel = noiseLevel;
        impact.phase = phase;
        impact.noiseLowpass.state = low;

        float out[kSliceFrames];
        auto mix = [&](int32_t k) {
            const float kick = 0.5f * softSaturateLane(-1.8f * fastSine(phases[k]));
            out[k] = amount * (kick * levels[k] + noiseLevels[k] * filtered[k] * 0.5f);
        };
        forEachFrameByFours(sounding, mix);

        float* candyLeft = bus.candyLeft + first;
        float* candyRight = bus.candyRight + first;
        float* reverbLeft = bus.reverbSendLeft + first;
        float* reverbRight = bus.reverbSendRight + first;
        float* thunderSend = bus.thunderSend + first;
        addFrames(candyLeft, out, sounding);
        addFrames(candyRight, out, sounding);
        addFramesTimes(reverbLeft, out, 0.45f, sounding);
        addFramesTimes(reverbRight, out, 0.45f, sounding);
        addFramesTimes(thunderSend, out, thunder, sounding);
    }
}
