// The thunder reverb: a long, dark hall behind a 50 ms pre-delay, for the
// drop's impacts. Heavier damping in its combs and an 1800 Hz smoothing on
// the output turn the tail into a rumble rather than a shimmer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/block_ops.h"
#include "engine/coefficient_memo.h"
#include "engine/limits.h"
#include "engine/mix_bus.h"
#include "engine/one_pole.h"
#include "engine/room_reverb.h"

constexpr int32_t kThunderCombTunings[kReverbCombs] = {2311, 2687, 2953, 3361};
constexpr int32_t kThunderAllpassTunings[kReverbAllpasses] = {773, 557};
constexpr int32_t kThunderStereoSpread = 37;

struct ThunderReverb {
    std::vector<float> preDelay;
    uint32_t preDelayIndex = 0;
    bool preDelayStale = false;       // see forgetLine
    bool stale = false;               // some line forgotten and not yet passed through
    CombLine combs[2][kReverbCombs];  // [left, right]
    AllpassLine allpasses[2][kReverbAllpasses];
    OnePole smooth[2];
    float feedback = 0.86f;
    float smoothCoefficient = 0.0f;
    CoefficientMemo<float, 1> smoothMemo;  // by rate
    bool silent = true;                    // every line, store and smoother +0 since the last clear, and only +0 fed in
    uint32_t quietFrames = 0;              // frames in a row fed +0 that wrote only +0 and left stores and smoothers +0
};

// 50 ms, never fewer than 64 samples.
inline uint32_t thunderPreDelayLength(double sampleRate) {
    double frames = sampleRate * kThunderPreDelaySeconds;
    if (!(frames >= 64.0)) frames = 64.0;  // also NaN
    if (frames > kMaxSampleRate * kThunderPreDelaySeconds) frames = kMaxSampleRate * kThunderPreDelaySeconds;
    return static_cast<uint32_t>(frames);
}

inline void sizeThunderReverb(ThunderReverb& reverb, float sampleRate) {  // host or audio thread, from setSampleRate
    sizeReverbLine(reverb.preDelay, thunderPreDelayLength(sampleRate));
    reverb.preDelayIndex = 0;
    reverb.preDelayStale = false;
    for (int32_t ch = 0; ch < 2; ++ch) {
        const int32_t spread = ch * kThunderStereoSpread;
        for (int32_t i = 0; i < kReverbCombs; ++i) {
            sizeReverbLine(reverb.combs[ch][i].ring, reverbLineLength(kThunderCombTunings[i] + spread, sampleRate));
            reverb.combs[ch][i].index = 0;
            reverb.combs[ch][i].store = 0.0f;
            reverb.combs[ch][i].stale = false;
        }
        for (int32_t i = 0; i < kReverbAllpasses; ++i) {
            sizeReverbLine(reverb.allpasses[ch][i].ring,
                           reverbLineLength(kThunderAllpassTunings[i] + spread, sampleRate));
            reverb.allpasses[ch][i].index = 0;
            reverb.allpasses[ch][i].stale = false;
        }
        reverb.smooth[ch].state = 0.0f;
    }
    reverb.silent = true;
    reverb.stale = false;
    reverb.quietFrames = 0;
}

inline void clearThunderReverb(ThunderReverb& reverb) {  // engine reset
    if (reverb.silent)
        reverb.preDelayIndex = 0;
    else
        forgetLine(reverb.preDelayIndex, reverb.preDelayStale, reverb.preDelay);
    resetPair(reverb.combs, reverb.allpasses, reverb.silent);
    reverb.stale = reverb.stale || !reverb.silent;
    reverb.smooth[0].state = 0.0f;
    reverb.smooth[1].state = 0.0f;
    reverb.silent = true;
    reverb.quietFrames = 0;
}

// audio thread, once per slice: 0.86 to 0.985 feedback.
inline void prepareThunderReverb(ThunderReverb& reverb, float thundersize, float sampleRate) {
    reverb.feedback = 0.86f + 0.125f * thundersize;
    reverb.smoothCoefficient =
        recall(reverb.smoothMemo, {inputBits(sampleRate)}, [&] { return onePoleCutoff(1800.0f, sampleRate); });
}

// audio thread, per slice: `n` samples of the mono send into a stereo tail.
// Until something other than +0 comes in, every line holds +0 and the
// reverb answers +0 without running.
// It must equal the plain sample-by-sample model of the same arithmetic in
// tests/unit/test_effect_runs.cpp, bit for bit, over any run lengths and wraps.
inline void runThunderReverbSlice(ThunderReverb& reverb, const float* thunderSend, float* outputLeft,
                                  float* outputRight, int32_t n) {
    if (n <= 0) return;
    if (reverb.preDelay.empty() || reverb.combs[0][0].ring.empty()) {
        std::fill(outputLeft, outputLeft + n, 0.0f);
        std::fill(outputRight, outputRight + n, 0.0f);
        return;
    }
    if (reverb.stale) {
        freshenLine(reverb.preDelay, reverb.preDelayIndex, reverb.preDelayStale, n);
        reverb.stale = freshenPair(reverb.combs, reverb.allpasses, n) || reverb.preDelayStale;
    }
    float* line = reverb.preDelay.data();
    const uint32_t length = static_cast<uint32_t>(reverb.preDelay.size());
    uint32_t index = reverb.preDelayIndex;
    if (reverb.silent && finiteFactor(reverb.feedback) && finiteFactor(reverb.smoothCoefficient) &&
        allPositiveZero(thunderSend, n)) {
        skipReverbPair(reverb.combs, reverb.allpasses, n);
        index += static_cast<uint32_t>(n);
        while (index >= length) index -= length;
        reverb.preDelayIndex = index;
        std::fill(outputLeft, outputLeft + n, 0.0f);
        std::fill(outputRight, outputRight + n, 0.0f);
        return;
    }
    reverb.silent = false;
    float delayed[kSliceFrames];
    float raw[2][kSliceFrames];
    float smoothed[2][kSliceFrames];
    for (int32_t done = 0; done < n;) {
        const int32_t chunk = std::min(n - done, kSliceFrames);
        // The pre-delay in stretches up to its wrap: each slot is read, then refilled.
        for (int32_t i = 0; i < chunk;) {
            const int32_t run =
                static_cast<int32_t>(std::min<uint32_t>(static_cast<uint32_t>(chunk - i), length - index));
            for (int32_t j = 0; j < run; ++j) {
                delayed[i + j] = line[index + static_cast<uint32_t>(j)];
                line[index + static_cast<uint32_t>(j)] = 0.16f * thunderSend[done + i + j];
            }
            i += run;
            index += static_cast<uint32_t>(run);
            if (index >= length) index = 0;
        }
        reverb_detail::ReverbSmoothers smoothers;
        smoothers.coefficient = reverb.smoothCoefficient;
        smoothers.state[0] = reverb.smooth[0].state;
        smoothers.state[1] = reverb.smooth[1].state;
        smoothers.smoothed[0] = smoothed[0];
        smoothers.smoothed[1] = smoothed[1];
        runReverbPair<true>(reverb.combs, reverb.allpasses, reverb.feedback, 0.82f, 0.18f, delayed, delayed, raw[0],
                            raw[1], chunk, &smoothers);
        reverb.smooth[0].state = smoothers.state[0];
        reverb.smooth[1].state = smoothers.state[1];
        // Fed +0, the pre-delay writes +0 and is as long as the lines it counts with.
        const bool quiet = !reverb.stale && storesAtZero(reverb.combs) && allPositiveZero(&reverb.smooth[0].state, 1) &&
                           allPositiveZero(&reverb.smooth[1].state, 1) && allPositiveZero(thunderSend + done, chunk) &&
                           pairWroteOnlyZeros(reverb.combs, reverb.allpasses, chunk);
        if (quiet)
            reverb.silent = fallsSilent(reverb.quietFrames, true, chunk,
                                        std::max(longestLine(reverb.combs, reverb.allpasses), length));
        else
            reverb.quietFrames = 0;
        float* channels[2] = {outputLeft + done, outputRight + done};
        for (int32_t ch = 0; ch < 2; ++ch) {
            float* out = channels[ch];
            const float* r = raw[ch];
            const float* sm = smoothed[ch];
            int32_t i = 0;
            for (; i + 4 <= chunk; i += 4) store4(out + i, 0.8f * (0.3f * load4(r + i) + 0.5f * load4(sm + i)));
            for (; i < chunk; ++i) out[i] = 0.8f * (0.3f * r[i] + 0.5f * sm[i]);
        }
        done += chunk;
    }
    reverb.preDelayIndex = index;
}

// audio thread, one sample: a mono send, a stereo tail.
inline ReverbReturn runThunderReverb(ThunderReverb& reverb, float thunderSend) {
    ReverbReturn out;
    runThunderReverbSlice(reverb, &thunderSend, &out.left, &out.right, 1);
    return out;
}
