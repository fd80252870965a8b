// The sub drop: a saturated sine in the sub octaves that glides down from the
// key's note after the drop, holds for 70 % of its length and fades out with
// a half cosine. Its length follows the tempo.
#pragma once

#include <cmath>
#include <cstdint>

#include "engine/block_ops.h"
#include "engine/limits.h"
#include "engine/mix_bus.h"
#include "engine/oscillators.h"
#include "engine/simd4.h"
#include "params/portable_math.h"
#include "params/settings.h"

struct SubDrop {
    bool active = false;
    double elapsed = 0.0;  // beats since the drop
    double length = 0.0;   // beats
    float base = 0.0f;     // Hz
    float glide = 0.0f;    // semitones
    float phase = 0.0f;
    float increment = 0.0f;
    float level = 0.0f;  // for the current slice
};

inline void silenceSubDrop(SubDrop& sub) {
    sub.active = false;
    sub.level = 0.0f;
}

// Called by the drop hits. Key 0 with "Oct 1" starts from C1, 32.7 Hz.
inline void startSubDrop(SubDrop& sub, const EngineSettings& settings) {  // audio thread
    if (!(settings.sub > 0.0f)) return;
    sub.active = true;
    sub.elapsed = 0.0;
    sub.length = settings.sublen;
    const float note = static_cast<float>(settings.key + 12 * settings.suboct + 24 - 69);
    sub.base = 440.0f * pm::exp2(note / 12.0f);
    sub.glide = settings.subglide;
}

// The glide is fast at first (p^0.6); the sub ends once its beats are up.
inline void prepareSubDrop(SubDrop& sub, const EngineSettings& settings, double duration,
                           float sampleRate) {  // audio thread
    if (!sub.active) return;
    const double p = sub.elapsed / sub.length;
    if (!(p < 1.0)) {  // also a zero length
        silenceSubDrop(sub);
        return;
    }
    const float pf = static_cast<float>(p);
    sub.increment = sub.base * pm::exp2(-sub.glide * pm::pow(pf, 0.6f) / 12.0f) / sampleRate;
    const float fade = pf < 0.7f ? 1.0f : 0.5f + 0.5f * pm::cos(3.1415927f * (pf - 0.7f) / 0.3f);
    sub.level = settings.sub * 0.38f * fade;
    sub.elapsed += duration;
}

template <class Bus>
inline void renderSubDrop(SubDrop& sub, Bus& bus) {  // audio thread
    if (!(sub.level > 0.0f)) return;
    advancePhase(sub.phase, sub.increment);
    const float out = sub.level * softSaturate(-1.7f * fastSine(sub.phase));
    bus.candyLeft += out;
    bus.candyRight += out;
}

// audio thread, per slice: `n` samples, the phase sample by sample, then the
// saturated sine and the buses four samples at a time.
// It must equal renderSubDrop, the plain per-sample form above, run sample by
// sample: the same bus bits and the same state after (tests/unit/test_generator_runs.cpp).
inline void renderSubDropRun(SubDrop& sub, const MixBusRun& bus, int32_t n) {
    if (!(sub.level > 0.0f)) return;
    const float level = sub.level;
    const float increment = sub.increment;
    float phase = sub.phase;
    for (int32_t first = 0; first < n; first += kSliceFrames) {
        const int32_t count = n - first < kSliceFrames ? n - first : kSliceFrames;
        float phases[kSliceFrames];
        for (int32_t k = 0; k < count; ++k) {
            advancePhase(phase, increment);
            phases[k] = phase;
        }
        float out[kSliceFrames];
        forEachFrameByFours(count, [&](int32_t k) { out[k] = level * softSaturateLane(-1.7f * fastSine(phases[k])); });
        float* const candyLeft = bus.candyLeft + first;
        float* const candyRight = bus.candyRight + first;
        addFrames(candyLeft, out, count);
        addFrames(candyRight, out, count);
    }
    sub.phase = phase;
}
