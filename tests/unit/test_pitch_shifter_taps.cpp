#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/pitch_shifter.h"
#include "engine/stereo_ring.h"

namespace {

// The shifter one sample at a time in its plainest form: positions in
// double through ringTap, as the slice form must reproduce bit for bit.
void plainShifterSample(PitchShifter& s, float ratio, float& left, float& right) {
    const uint64_t mask = s.ring.mask;
    const uint64_t c = s.writeCounter;
    s.ring.left[c & mask] = left;
    s.ring.right[c & mask] = right;
    s.writeCounter = c + 1;
    if (std::fabs(ratio - 1.0f) < kPitchShifterBypass) return;
    const float w = s.window;
    float phase = s.phase + (1.0f - ratio);
    if (phase >= w) phase -= w;
    if (phase < 0.0f) phase += w;
    if (!(phase >= 0.0f && phase < w)) phase = 0.0f;
    s.phase = phase;
    float other = phase + 0.5f * w;
    if (other >= w) other -= w;
    const double here = static_cast<double>(c & mask);
    const StereoSample tap1 = readStereo(s.ring, mask, here - (static_cast<double>(phase) + 2.0));
    const StereoSample tap2 = readStereo(s.ring, mask, here - (static_cast<double>(other) + 2.0));
    const float weight = 1.0f - std::fabs(2.0f * phase / w - 1.0f);
    left = tap1.left * weight + tap2.left * (1.0f - weight);
    right = tap1.right * weight + tap2.right * (1.0f - weight);
}

uint32_t bits(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

struct Lcg {
    uint32_t state;
    uint32_t next() { return (state = state * 1664525u + 1013904223u) >> 8; }
    float unit() { return static_cast<float>(next() & 0xFFFFFF) / 16777215.0f; }
};

}  // namespace

// Slices of every length against the plain form, at ratios far from and
// near 1, one that is not a number, phases a hair above zero (where the slice
// form leaves its float shortcut), and the lowest and highest rates.
TEST(PitchShifterTaps, SlicesMatchThePlainFormBitForBit) {
    struct Case {
        float rate;
        int kind;
    };
    const Case cases[] = {{48000.0f, 0}, {44100.0f, 1}, {8000.0f, 2},  {384000.0f, 0},
                          {96000.0f, 3}, {48000.0f, 2}, {48000.0f, 4}, {22050.0f, 4}};
    for (const Case& c : cases) {
        PitchShifter slice;
        PitchShifter plain;
        sizePitchShifter(slice, c.rate);
        sizePitchShifter(plain, c.rate);
        Lcg rng{static_cast<uint32_t>(c.kind * 7919 + 13)};
        for (int block = 0; block < 400; ++block) {
            float ratio = 0.5f + 1.5f * rng.unit();
            if (c.kind == 1) ratio = 1.0f + (rng.unit() - 0.5f) * 0.01f;
            if (c.kind == 2) {
                const float step = std::ldexp(1.0f, -static_cast<int>(6 + rng.next() % 14));
                ratio = (block / 50) % 2 ? 1.0f + step : 1.0f - step;
            }
            if (c.kind == 3 && block % 37 == 0) ratio = std::nanf("");
            if (c.kind == 4) {
                // The next phase lands a hair above zero.
                ratio = 1.0f - (0.003f + 0.01f * rng.unit());
                const float nearZero = slice.window - (1.0f - ratio) + 1e-4f * rng.unit();
                slice.phase = plain.phase = nearZero < slice.window ? nearZero : 0.0f;
            }
            // A reset now and then, once the writer has wrapped: only the top
            // of the ring is cleared, and the copy of its first sample past
            // the end must still match it.
            if (block % 150 == 149) {
                resetPitchShifter(slice);
                resetPitchShifter(plain);
            }
            const int n = 1 + static_cast<int>(rng.next() % kSliceFrames);
            float left[kSliceFrames], right[kSliceFrames];
            float plainLeft[kSliceFrames], plainRight[kSliceFrames];
            for (int i = 0; i < n; ++i) {
                left[i] = plainLeft[i] = rng.unit() - 0.5f;
                right[i] = plainRight[i] = i % 9 == 0 ? -0.0f : rng.unit() - 0.5f;
            }
            runPitchShifterRun(slice, ratio, left, right, left, right, n);
            for (int i = 0; i < n; ++i) plainShifterSample(plain, ratio, plainLeft[i], plainRight[i]);
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(bits(left[i]), bits(plainLeft[i])) << c.rate << " block " << block << " sample " << i;
                ASSERT_EQ(bits(right[i]), bits(plainRight[i])) << c.rate << " block " << block << " sample " << i;
            }
            ASSERT_EQ(bits(slice.phase), bits(plain.phase)) << c.rate << " block " << block;
        }
    }
}
