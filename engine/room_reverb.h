// The room reverb: a small bright room from four damped feedback combs and
// two allpass diffusers per channel, the right channel's lines slightly
// longer so the two sides never ring in step.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/mix_bus.h"

// A feedback comb with a one-pole damping filter in its loop.
struct CombLine {
    std::vector<float> ring;
    uint32_t index = 0;
    float store = 0.0f;
};

struct AllpassLine {
    std::vector<float> ring;
    uint32_t index = 0;
};

constexpr int32_t kReverbCombs = 4;
constexpr int32_t kReverbAllpasses = 2;

struct RoomReverb {
    CombLine combs[2][kReverbCombs];          // [left, right]
    AllpassLine allpasses[2][kReverbAllpasses];
    float feedback = 0.72f;
};

struct ReverbReturn {
    float left;
    float right;
};

// Line lengths at 44.1 kHz; the right channel adds 23 samples to each.
constexpr int32_t kRoomCombTunings[kReverbCombs] = {1116, 1188, 1277, 1356};
constexpr int32_t kRoomAllpassTunings[kReverbAllpasses] = {556, 441};
constexpr int32_t kRoomStereoSpread = 23;

// A tuning scaled from 44.1 kHz to `sampleRate` (single precision,
// truncated), never shorter than 8 samples. Rates beyond the engine's bounds
// are held to a finite length.
inline uint32_t reverbLineLength(int32_t tuning, float sampleRate) {
    const float scale = sampleRate / 44100.0f;
    float frames = static_cast<float>(tuning) * scale;
    if (!(frames >= 8.0f)) frames = 8.0f;  // also NaN
    if (frames > 1.0e6f) frames = 1.0e6f;
    return static_cast<uint32_t>(frames);
}

inline void sizeReverbLine(std::vector<float>& ring, uint32_t length) { ring.assign(length, 0.0f); }

inline void sizeRoomReverb(RoomReverb& reverb, float sampleRate) {  // host or audio thread, from setSampleRate
    for (int32_t ch = 0; ch < 2; ++ch) {
        const int32_t spread = ch * kRoomStereoSpread;
        for (int32_t i = 0; i < kReverbCombs; ++i) {
            sizeReverbLine(reverb.combs[ch][i].ring, reverbLineLength(kRoomCombTunings[i] + spread, sampleRate));
            reverb.combs[ch][i].index = 0;
            reverb.combs[ch][i].store = 0.0f;
        }
        for (int32_t i = 0; i < kReverbAllpasses; ++i) {
            sizeReverbLine(reverb.allpasses[ch][i].ring, reverbLineLength(kRoomAllpassTunings[i] + spread, sampleRate));
            reverb.allpasses[ch][i].index = 0;
        }
    }
}

inline void clearComb(CombLine& comb) {
    std::fill(comb.ring.begin(), comb.ring.end(), 0.0f);
    comb.index = 0;
    comb.store = 0.0f;  // the damping store feeds the loop: left alone it would ring on
}

inline void clearAllpass(AllpassLine& allpass) {
    std::fill(allpass.ring.begin(), allpass.ring.end(), 0.0f);
    allpass.index = 0;
}

inline void clearRoomReverb(RoomReverb& reverb) {  // engine reset
    for (auto& channel : reverb.combs)
        for (CombLine& comb : channel) clearComb(comb);
    for (auto& channel : reverb.allpasses)
        for (AllpassLine& allpass : channel) clearAllpass(allpass);
}

// Larger rooms ring longer: 0.72 to 0.98.
inline void prepareRoomReverb(RoomReverb& reverb, float verbsize) {  // audio thread, once per slice
    reverb.feedback = 0.72f + 0.26f * verbsize;
}

// One comb step; `keep` is the damping store's share of its old value.
inline float runComb(CombLine& comb, float input, float feedback, float fresh, float keep) {
    const float y = comb.ring[comb.index];
    comb.store = fresh * y + keep * comb.store;
    comb.ring[comb.index] = comb.store * feedback + input;
    if (++comb.index >= comb.ring.size()) comb.index = 0;
    return y;
}

inline float runAllpass(AllpassLine& allpass, float input) {
    float& cell = allpass.ring[allpass.index];
    const float out = cell - input;
    cell = input + 0.5f * cell;
    if (++allpass.index >= allpass.ring.size()) allpass.index = 0;
    return out;
}

// audio thread, per sample: fed by the reverb sends and a little of the
// candy (after width).
inline ReverbReturn runRoomReverb(RoomReverb& reverb, const MixBus& bus) {
    if (reverb.combs[0][0].ring.empty()) return {0.0f, 0.0f};
    const float inputs[2] = {0.2f * (bus.reverbSendLeft + 0.05f * bus.candyLeft),
                             0.2f * (bus.reverbSendRight + 0.05f * bus.candyRight)};
    float outputs[2];
    for (int32_t ch = 0; ch < 2; ++ch) {
        float sum = 0.0f;
        for (CombLine& comb : reverb.combs[ch]) sum += runComb(comb, inputs[ch], reverb.feedback, 0.75f, 0.25f);
        for (AllpassLine& allpass : reverb.allpasses[ch]) sum = runAllpass(allpass, sum);
        outputs[ch] = sum;
    }
    return {outputs[0], outputs[1]};
}
