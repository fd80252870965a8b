#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "engine/downlifter.h"
#include "engine/impact.h"
#include "engine/mix_bus.h"
#include "engine/noise_source.h"
#include "engine/sub_drop.h"

namespace {

constexpr float kRate = 44100.0f;
constexpr double kSamplesPerBeat = 22050.0;  // 120 BPM
constexpr int32_t kFrames = 32;

EngineSettings dropSettings() {
    EngineSettings s;
    s.impact = 1.0f;
    s.impdecay = 0.3f;
    s.imptone = 0.5f;
    s.impsource = 0;
    s.thunder = 0.5f;
    s.sub = 1.0f;
    s.subglide = 12.0f;
    s.sublen = 1.0;
    s.suboct = 0;
    s.down = 1.0f;
    s.downlen = 4.0;
    return s;
}

struct DropHits {
    Impact impact;
    SubDrop sub;
    Downlifter down;
    NoiseSource noise;
};

// One slice of the drop hits, per-slice values first, then the sample loop in
// the engine's order; returns the buses of every sample.
std::vector<MixBus> renderSlice(DropHits& hits, const EngineSettings& s) {
    const double duration = kFrames / kSamplesPerBeat;
    prepareImpact(hits.impact, kFrames, kRate);
    prepareSubDrop(hits.sub, s, duration, kRate);
    prepareDownlifter(hits.down, s, duration, kRate);
    std::vector<MixBus> out(kFrames);
    for (MixBus& bus : out) {
        renderImpact(hits.impact, s, hits.noise, bus);
        renderSubDrop(hits.sub, bus);
        renderDownlifter(hits.down, hits.noise, bus);
    }
    return out;
}

enum Voice { kImpactVoice, kSubVoice, kDownVoice };

}  // namespace

// Each hit sounds from the first sample of the slice in which it is started;
// an idle voice adds nothing and draws no noise, so the draw order of the
// other noise users stays the same.
TEST(DropHits, EachHitSoundsFromTheFirstSampleOfItsSlice) {
    for (Voice voice : {kImpactVoice, kSubVoice, kDownVoice}) {
        SCOPED_TRACE(voice);
        EngineSettings s = dropSettings();
        DropHits hits;

        const uint32_t noiseBefore = hits.noise.state;
        for (const MixBus& bus : renderSlice(hits, s)) {
            EXPECT_EQ(bus.candyLeft, 0.0f);
            EXPECT_EQ(bus.candyRight, 0.0f);
            EXPECT_EQ(bus.reverbSendLeft, 0.0f);
        }
        EXPECT_EQ(hits.noise.state, noiseBefore);

        if (voice == kImpactVoice) startImpact(hits.impact, s, kRate);
        if (voice == kSubVoice) startSubDrop(hits.sub, s);
        if (voice == kDownVoice) startDownlifter(hits.down, s);
        const std::vector<MixBus> first = renderSlice(hits, s);
        EXPECT_NE(first[0].candyLeft, 0.0f);
        EXPECT_NE(first[0].candyRight, 0.0f);
        float peak = 0.0f;
        for (const MixBus& bus : first) peak = std::max(peak, std::fabs(bus.candyLeft));
        EXPECT_GT(peak, 1e-4f);
    }
}

// "Sample" leaves the impact to the impact sample: no kick, no noise burst and
// nothing into the thunder reverb. "Both" layers the synthesis on top.
TEST(DropHits, ImpactSourceDecidesWhetherTheImpactIsSynthesised) {
    struct Case {
        int32_t impsource;
        bool synthesised;
    };
    for (const Case& c : {Case{0, true}, Case{1, false}, Case{2, true}}) {
        SCOPED_TRACE(c.impsource);
        EngineSettings s = dropSettings();
        s.impsource = c.impsource;
        DropHits hits;
        startImpact(hits.impact, s, kRate);
        float candy = 0.0f;
        float thunder = 0.0f;
        for (int32_t slice = 0; slice < 100; ++slice) {
            for (const MixBus& bus : renderSlice(hits, s)) {
                candy += std::fabs(bus.candyLeft);
                thunder += std::fabs(bus.thunderSend);
                EXPECT_FLOAT_EQ(bus.thunderSend, s.thunder * bus.candyLeft);
                EXPECT_FLOAT_EQ(bus.reverbSendLeft, 0.45f * bus.candyLeft);
            }
        }
        EXPECT_EQ(candy > 0.0f, c.synthesised);
        EXPECT_EQ(thunder > 0.0f, c.synthesised);
    }
}

// A "1 Beat" sub at 120 BPM lasts half a second (to within one slice): it
// holds its level for 70 % and fades with a half cosine over the rest.
TEST(DropHits, OneBeatSubDropAt120BpmLastsHalfASecondAndFadesOverItsLastThirtyPercent) {
    EngineSettings s = dropSettings();
    s.sub = 0.8f;
    const float hold = 0.38f * s.sub;
    DropHits hits;
    startSubDrop(hits.sub, s);

    int64_t sample = 0;
    int64_t lastSounding = -1;
    struct Point {
        double seconds;
        float level;  // relative to the held level
    };
    const Point points[] = {{0.0, 1.0f},      {0.1, 1.0f},   {0.31, 1.0f},    {0.345, 1.0f},
                            {0.3675, 0.967f}, {0.425, 0.5f}, {0.4825, 0.033f}};
    size_t next = 0;
    for (int32_t slice = 0; slice < 800; ++slice) {
        const std::vector<MixBus> out = renderSlice(hits, s);
        const double start = static_cast<double>(sample) / kRate;
        const double end = static_cast<double>(sample + kFrames) / kRate;
        if (next < std::size(points) && points[next].seconds >= start && points[next].seconds < end) {
            EXPECT_NEAR(hits.sub.level / hold, points[next].level, 0.01) << points[next].seconds << " s";
            ++next;
        }
        for (const MixBus& bus : out) {
            if (bus.candyLeft != 0.0f) lastSounding = sample;
            ++sample;
        }
    }
    EXPECT_EQ(next, std::size(points));
    EXPECT_FALSE(hits.sub.active);
    EXPECT_NEAR(static_cast<double>(lastSounding), 0.5 * kRate, kFrames);
}

// The kick falls from 188 Hz towards 38 Hz with a 35 ms time constant.
TEST(DropHits, ImpactKickFallsFrom188HzWithA35MsTimeConstant) {
    EngineSettings s = dropSettings();
    Impact impact;
    startImpact(impact, s, kRate);
    prepareImpact(impact, kFrames, kRate);
    EXPECT_NEAR(impact.increment * kRate, 188.0f, 0.01f);
    // The increment of slice n comes from the pitch envelope after n slices.
    const int32_t n = 48;
    for (int32_t i = 0; i < n; ++i) prepareImpact(impact, kFrames, kRate);
    const float seconds = static_cast<float>(n * kFrames) / kRate;
    EXPECT_NEAR(impact.increment * kRate, 38.0f + 150.0f * std::exp(-seconds / 0.035f), 0.05f);
}

// The downlifter falls from 8 kHz to 200 Hz over its bars, then stops.
TEST(DropHits, DownlifterEndsWithItsBars) {
    EngineSettings s = dropSettings();
    s.downlen = 4.0;
    DropHits hits;
    startDownlifter(hits.down, s);
    const int32_t slicesInBar = static_cast<int32_t>(std::ceil(4.0 * kSamplesPerBeat / kFrames));
    for (int32_t i = 0; i < slicesInBar; ++i) renderSlice(hits, s);
    EXPECT_GT(hits.down.level, 0.0f);
    renderSlice(hits, s);
    EXPECT_FALSE(hits.down.active);
    EXPECT_EQ(hits.down.level, 0.0f);
}
