// The room reverb: a small bright room from four damped feedback combs and
// two allpass diffusers per channel, the right channel's lines slightly
// longer so the two sides never ring in step.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/limits.h"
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

namespace reverb_detail {

// One stretch of a channel in which no line wraps, in three passes: the
// combs' damping stores (a recurrence per comb, the four side by side), the
// comb outputs summed and the combs' new inputs, then the two allpasses. The
// passes touch each line at distinct places only, so every sample sees the
// same operands as in one pass per sample; the last two run four samples at
// a time where the compiler can. Lines, input, output and stores never
// overlap.
inline void runStretch(float* __restrict p0, float* __restrict p1, float* __restrict p2, float* __restrict p3,
                       float* __restrict q0, float* __restrict q1, float (&stores)[kReverbCombs], float feedback,
                       float fresh, float keep, const float* __restrict input, float* __restrict output,
                       int32_t run) {
    float s0[kSliceFrames];
    float s1[kSliceFrames];
    float s2[kSliceFrames];
    float s3[kSliceFrames];
    float z0 = stores[0];
    float z1 = stores[1];
    float z2 = stores[2];
    float z3 = stores[3];
    for (int32_t j = 0; j < run; ++j) {
        z0 = fresh * p0[j] + keep * z0;
        s0[j] = z0;
        z1 = fresh * p1[j] + keep * z1;
        s1[j] = z1;
        z2 = fresh * p2[j] + keep * z2;
        s2[j] = z2;
        z3 = fresh * p3[j] + keep * z3;
        s3[j] = z3;
    }
    stores[0] = z0;
    stores[1] = z1;
    stores[2] = z2;
    stores[3] = z3;

    float sums[kSliceFrames];
    auto combs = [&](int32_t j) {
        float sum = 0.0f;
        sum += p0[j];
        sum += p1[j];
        sum += p2[j];
        sum += p3[j];
        sums[j] = sum;
        const float x = input[j];
        p0[j] = s0[j] * feedback + x;
        p1[j] = s1[j] * feedback + x;
        p2[j] = s2[j] * feedback + x;
        p3[j] = s3[j] * feedback + x;
    };
    auto allpasses = [&](int32_t j) {
        const float cell0 = q0[j];
        const float out0 = cell0 - sums[j];
        q0[j] = sums[j] + 0.5f * cell0;
        const float cell1 = q1[j];
        output[j] = cell1 - out0;
        q1[j] = out0 + 0.5f * cell1;
    };
    int32_t j = 0;
    for (; j + 4 <= run; j += 4)
        for (int32_t i = 0; i < 4; ++i) combs(j + i);
    for (; j < run; ++j) combs(j);
    j = 0;
    for (; j + 4 <= run; j += 4)
        for (int32_t i = 0; i < 4; ++i) allpasses(j + i);
    for (; j < run; ++j) allpasses(j);
}

}  // namespace reverb_detail

// Runs `n` samples of one channel of a reverb: four damped combs in
// parallel on `input`, their sum through two allpasses in series. `keep` is
// the damping store's share of its old value. The loop runs in stretches up
// to the next wrap of any line, so no inner loop tests an index. `input` and
// `output` are distinct arrays.
inline void runReverbChannel(CombLine (&combs)[kReverbCombs], AllpassLine (&allpasses)[kReverbAllpasses],
                             float feedback, float fresh, float keep, const float* input, float* output,
                             int32_t n) {  // audio thread
    float* lines[6] = {combs[0].ring.data(), combs[1].ring.data(), combs[2].ring.data(), combs[3].ring.data(),
                       allpasses[0].ring.data(), allpasses[1].ring.data()};
    const uint32_t lengths[6] = {static_cast<uint32_t>(combs[0].ring.size()),     static_cast<uint32_t>(combs[1].ring.size()),
                                 static_cast<uint32_t>(combs[2].ring.size()),     static_cast<uint32_t>(combs[3].ring.size()),
                                 static_cast<uint32_t>(allpasses[0].ring.size()), static_cast<uint32_t>(allpasses[1].ring.size())};
    uint32_t at[6] = {combs[0].index, combs[1].index, combs[2].index, combs[3].index, allpasses[0].index,
                      allpasses[1].index};
    float stores[kReverbCombs] = {combs[0].store, combs[1].store, combs[2].store, combs[3].store};
    int32_t done = 0;
    while (done < n) {
        uint32_t run = static_cast<uint32_t>(std::min(n - done, kSliceFrames));
        for (int32_t line = 0; line < 6; ++line) run = std::min(run, lengths[line] - at[line]);
        reverb_detail::runStretch(lines[0] + at[0], lines[1] + at[1], lines[2] + at[2], lines[3] + at[3],
                                  lines[4] + at[4], lines[5] + at[5], stores, feedback, fresh, keep, input + done,
                                  output + done, static_cast<int32_t>(run));
        for (int32_t line = 0; line < 6; ++line) {
            at[line] += run;
            if (at[line] >= lengths[line]) at[line] = 0;
        }
        done += static_cast<int32_t>(run);
    }
    for (int32_t i = 0; i < kReverbCombs; ++i) {
        combs[i].store = stores[i];
        combs[i].index = at[i];
    }
    for (int32_t i = 0; i < kReverbAllpasses; ++i) allpasses[i].index = at[kReverbCombs + i];
}

// The room's input for one channel: its reverb send and a little of the
// candy (after width).
inline float roomReverbInput(float reverbSend, float candy) { return 0.2f * (reverbSend + 0.05f * candy); }

// audio thread, per slice: `n` samples of both channels from their inputs
// (arrays distinct from the outputs).
inline void runRoomReverbSlice(RoomReverb& reverb, const float* inputLeft, const float* inputRight,
                               float* outputLeft, float* outputRight, int32_t n) {
    if (reverb.combs[0][0].ring.empty()) {
        std::fill(outputLeft, outputLeft + n, 0.0f);
        std::fill(outputRight, outputRight + n, 0.0f);
        return;
    }
    runReverbChannel(reverb.combs[0], reverb.allpasses[0], reverb.feedback, 0.75f, 0.25f, inputLeft, outputLeft, n);
    runReverbChannel(reverb.combs[1], reverb.allpasses[1], reverb.feedback, 0.75f, 0.25f, inputRight, outputRight,
                     n);
}

// audio thread, one sample, fed by the mix bus.
inline ReverbReturn runRoomReverb(RoomReverb& reverb, const MixBus& bus) {
    const float inputLeft = roomReverbInput(bus.reverbSendLeft, bus.candyLeft);
    const float inputRight = roomReverbInput(bus.reverbSendRight, bus.candyRight);
    ReverbReturn out;
    runRoomReverbSlice(reverb, &inputLeft, &inputRight, &out.left, &out.right, 1);
    return out;
}
