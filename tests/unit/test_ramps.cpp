#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/hashes.h"
#include "engine/pitch_shifter.h"
#include "engine/ramps.h"
#include "engine/timeline.h"
#include "params/settings.h"

namespace {

// The values are the first index into settings.steps, and the Lane values below pick a block of 16
// steps inside it, so step s of a lane sits at 16 * lane + s.
enum Effect { kGate = 0, kRepeat = 1, kGlitch = 2 };
enum Lane { kVol = 0, kInt = 1, kPitch = 2 };

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

// Fills in the fields by hand, with relative counted in beats to the drop and negative before it.
// The build includes its first beat and excludes the drop, and the gap is the tail of the build:
// with build 4 and gap 1, relative -1.0 is in both. A gap of 0 leaves inGap false throughout.
SliceTimeline timelineAt(double relative, double build, double gap) {
    SliceTimeline t;
    t.running = true;
    t.relative = relative;
    t.inBuild = -build <= relative && relative < 0.0;
    t.inGap = t.inBuild && gap > 0.0 && relative >= -gap;
    return t;
}

// A build of 4 bars whose drop falls on beat 8, so beats -8 to 8 are inside
// the region; lanes flat at unity level, no intensity, no pitch change.
class RampTest : public ::testing::Test {
protected:
    static constexpr float kRate = 48000.0f;
    RampProcessor ramp;
    EngineSettings settings;
    // A power of two makes i / samplesPerBeat exact in a double, so slice and fragment edges fall
    // on whole samples. Some tests replace it before rendering.
    double samplesPerBeat = 4096.0;
    double dropBeat = 8.0;

    void SetUp() override {
        sizeRampProcessor(ramp, 65536, kRate);
        settings.build = 16.0;
        settings.gap = 0.0;
        settings.rampregion = kRampWholeBuild;
        settings.seed = 77;
        settings.gatemix = 1.0f;
        settings.repeatmix = 1.0f;
        settings.glitchmix = 1.0f;
        settings.gatesmooth = 0.0f;
        // Unity level is 0.8 rather than 1.0, and pitch rests at the centre, 0.5. Tests that
        // compare the output directly with the input depend on both. The effect switches stay off
        // here; each test turns on what it needs.
        for (int e = 0; e < 3; ++e) {
            setLane(e, kVol, 0.8f);
            setLane(e, kInt, 0.0f);
            setLane(e, kPitch, 0.5f);
        }
    }

    // Writing one value to all 16 steps makes interpolation between steps irrelevant, so the lane
    // reads the same anywhere in the region.
    void setLane(int effect, int lane, float value) {
        for (int s = 0; s < 16; ++s) settings.steps[effect][16 * lane + s] = value;
    }

    // Renders input(i) on the left and half of it on the right, sample i at
    // beat start + i / samplesPerBeat, in slices of 32 as the engine does.
    template <class Input>
    Stereo render(double start, int frames, Input input) {
        Stereo out;
        out.left.resize(frames);
        out.right.resize(frames);
        // Lane values are settled once per slice from the position of its first sample, and the
        // samples then get their own positions. A length that is no multiple of 32 ends in a short
        // slice: 260 frames make eight full slices and one of 4.
        for (int offset = 0; offset < frames; offset += 32) {
            const double position = start + offset / samplesPerBeat;
            prepareRampSlice(ramp, timelineAt(position - dropBeat, settings.build, settings.gap), settings,
                             samplesPerBeat, kRate);
            for (int i = offset; i < std::min(offset + 32, frames); ++i) {
                float l = input(i);
                float r = 0.5f * input(i);
                // The position is worked out from the start for each sample instead of being
                // accumulated, so no rounding error builds up over long renders.
                processRampSample(ramp, l, r, start + i / samplesPerBeat);
                out.left[i] = l;
                out.right[i] = r;
            }
        }
        return out;
    }
};

// None of the fragment lengths tested is a multiple of the period, so a loop can be told from
// input passing through; even at 1024 samples the two are about 24 samples out of step.
float sine(int i) { return std::sin(0.0062815f * static_cast<float>(i)); }  // a period of 1000.3 samples

}  // namespace

// The first four fields are inputs, the rest expected results. For an inactive case the test stops
// after checking the flag, so its last three values are not compared.
struct RegionCase {
    int32_t region;
    double build;
    double gap;
    double relative;
    bool active;
    double regionStart;
    int32_t step;
    float fraction;
};

TEST(RampValues, RegionAndStepPositions) {
    EngineSettings s;
    s.gateon = 1;
    // Lane j = 3 * e + k rises by 0.05 a step from an offset of 0.01 * j. The straight slope makes
    // interpolated values easy to predict, and the offsets make a swapped lane miss by at least
    // 0.01, far beyond the tolerance.
    for (int e = 0; e < 3; ++e)
        for (int k = 0; k < 3; ++k)
            for (int n = 0; n < 16; ++n) s.steps[e][16 * k + n] = 0.05f * n + 0.01f * (3 * e + k);

    // The 16 steps span the region with 15 intervals. Halfway is 7.5, so step 7 with fraction 0.5;
    // just before the end is step 14 with fraction 1, which keeps step + 1 inside the lane.
    const RegionCase cases[] = {
        // "Last 2 Beats", 1 Bar build, gap "1/4": region from 3 beats to 1 beat before the drop.
        {kRampLastTwoBeats, 4.0, 1.0, -3.0001, false, -3.0, 0, 0.0f},
        {kRampLastTwoBeats, 4.0, 1.0, -3.0, true, -3.0, 0, 0.0f},
        {kRampLastTwoBeats, 4.0, 1.0, -2.0, true, -3.0, 7, 0.5f},
        {kRampLastTwoBeats, 4.0, 1.0, -1.0 - 1e-9, true, -3.0, 14, 1.0f},
        {kRampLastTwoBeats, 4.0, 1.0, -1.0, false, -3.0, 0, 0.0f},  // the gap
        // "Whole Build", 1/2 Bar build, gap "1/2" limited to 1 beat: a region of 1 beat.
        {kRampWholeBuild, 2.0, 1.0, -2.0, true, -2.0, 0, 0.0f},
        {kRampWholeBuild, 2.0, 1.0, -1.5, true, -2.0, 7, 0.5f},
        {kRampWholeBuild, 2.0, 1.0, -1.0, false, -2.0, 0, 0.0f},
        {kRampLastBar, 16.0, 0.0, -4.0, true, -4.0, 0, 0.0f},
        {kRampLastBar, 16.0, 0.0, -4.0 - 1e-6, false, -4.0, 0, 0.0f},
        {kRampLastTwoBars, 4.0, 0.5, -4.0, true, -4.0, 0, 0.0f},  // 3.5 beats before the gap
        {kRampLastTwoBars, 4.0, 0.5, -4.0 + 3.5 / 15.0 * 2.25, true, -4.0, 2, 0.25f},
    };
    for (const RegionCase& c : cases) {
        s.rampregion = c.region;
        s.build = c.build;
        s.gap = c.gap;
        const RampValues v = rampValues(timelineAt(c.relative, c.build, c.gap), s);
        SCOPED_TRACE(testing::Message() << "region " << c.region << " relative " << c.relative);
        ASSERT_EQ(v.rampActive, c.active);
        if (!c.active) continue;
        EXPECT_DOUBLE_EQ(v.regionStart, c.regionStart);
        // The region ends where the gap begins: with gap 1 and start -3 the length is -1 + 3 = 2
        // beats.
        EXPECT_DOUBLE_EQ(v.regionLength, -c.gap - c.regionStart);
        EXPECT_EQ(v.step, c.step);
        EXPECT_NEAR(v.fraction, c.fraction, 1e-5f);
        const float along = 0.05f * (c.step + c.fraction);
        // The order has to match 3 * e + k, because index j is also the offset the lane was filled
        // with. At step 7.5, entry 4 should read 0.375 + 0.04 = 0.415.
        const float got[9] = {v.gateVol,     v.gateInt,   v.gatePitch, v.repeatVol,  v.repeatInt,
                              v.repeatPitch, v.glitchVol, v.glitchInt, v.glitchPitch};
        for (int j = 0; j < 9; ++j) EXPECT_NEAR(got[j], along + 0.01f * j, 1e-5f) << "lane " << j;
    }
}

TEST(RampValues, IdleWithoutASwitchOrOutsideTheBuild) {
    EngineSettings s;
    s.build = 8.0;
    EXPECT_FALSE(rampValues(timelineAt(-1.0, 8.0, 0.0), s).rampActive);  // all three off
    // One switch out of three is enough to make the region active.
    s.glitchon = 1;
    EXPECT_TRUE(rampValues(timelineAt(-1.0, 8.0, 0.0), s).rampActive);
    EXPECT_FALSE(rampValues(timelineAt(-9.0, 8.0, 0.0), s).rampActive);
    EXPECT_FALSE(rampValues(timelineAt(kNoDrop, 8.0, 0.0), s).rampActive);
}

TEST_F(RampTest, RepeatFragmentLengths) {
    settings.repeaton = 1;
    struct Case {
        float intensity;
        double samplesPerBeat;
        double length;
    };
    const Case cases[] = {
        {1.0f, 4096.0, 128.0},     // 1/32 beat
        {1.0f, 1024.0, 64.0},      // 1/32 beat would be 32 samples: held at 64
        {0.3f, 4096.0, 1024.0},    // 1.2 rounds to 1: a quarter beat
        {0.125f, 4096.0, 1024.0},  // 0.5 rounds away from zero
        {0.05f, 4096.0, 2048.0},   // half a beat
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Int " << c.intensity << " at " << c.samplesPerBeat);
        resetRampProcessor(ramp);
        samplesPerBeat = c.samplesPerBeat;
        setLane(kRepeat, kInt, c.intensity);
        const int length = static_cast<int>(c.length);
        const Stereo out = render(0.0, 3 * length, sine);
        EXPECT_DOUBLE_EQ(ramp.slice.repeatLength, c.length);
        // The first fragment plays through while it is captured, then loops
        // with 64-sample fades at its ends; the first repeat takes over from
        // the track in a crossfade over the same 64 samples.
        for (int j = 0; j < length; ++j) EXPECT_NEAR(out.left[j], sine(j), 1e-6f);
        for (int j = 64; j <= length - 64; ++j) {
            EXPECT_NEAR(out.left[length + j], sine(j), 1e-6f) << j;
            EXPECT_NEAR(out.left[2 * length + j], sine(j), 1e-6f) << j;
            EXPECT_NEAR(out.right[2 * length + j], 0.5f * sine(j), 1e-6f) << j;
        }
        EXPECT_NEAR(out.left[length], sine(length), 1e-6f);
        EXPECT_NEAR(out.left[length + 32], 0.5f * (0.5f * sine(32)) + 0.5f * sine(length + 32), 1e-6f);
    }
}

TEST_F(RampTest, RepeatIdleAtLowIntensityAndRecapturesInEachRegion) {
    settings.repeaton = 1;
    // At 0.02 the repeat stays idle, although the switch is on and the position is inside the
    // region; 0.05 in the test above already loops half a beat.
    setLane(kRepeat, kInt, 0.02f);
    Stereo out = render(0.0, 512, sine);
    for (int i = 0; i < 512; ++i) ASSERT_NEAR(out.left[i], sine(i), 1e-6f);
    EXPECT_FALSE(ramp.repeat.capturing);

    setLane(kRepeat, kInt, 1.0f);
    render(0.0, 512, sine);
    EXPECT_TRUE(ramp.repeat.capturing);
    // Relative 0 is already outside the build, so these two slices end the capture. There is no
    // reset here on purpose: leaving the region has to do it.
    render(dropBeat, 64, sine);  // after the drop: out of the region
    EXPECT_FALSE(ramp.repeat.capturing);
}

TEST_F(RampTest, RepeatLevelNeverExceedsTheLaneWhenTheFragmentShrinks) {
    // Int rises from half-beat fragments to 1/32 beat over one step, so the
    // read offset is often beyond the new, shorter fragment.
    settings.repeaton = 1;
    // The lane climbs between steps 7 and 8, so the fragment length shrinks while a longer
    // fragment is still being read.
    for (int s = 0; s < 16; ++s) settings.steps[kRepeat][16 * kInt + s] = s < 8 ? 0.03f : 1.0f;
    // Capture starts at eight phases of the first fragment.
    const double regionStart = dropBeat - settings.build;
    // One step interval is 16 / 15 beats, so 8.5 intervals are about 9.07 beats or 37137 samples,
    // which runs past the climb.
    const int frames = static_cast<int>(8.5 * 16.0 / 15.0 * samplesPerBeat);
    for (int phase = 0; phase < 2048; phase += 256) {
        resetRampProcessor(ramp);
        const Stereo out = render(regionStart + phase / samplesPerBeat, frames, sine);
        float peak = 0.0f;
        for (float x : out.left) peak = std::max(peak, std::fabs(x));
        // The sine peaks at 1 and the lane is at unity, so a higher peak would mean overlapping
        // reads whose gains add up to more than 1.
        EXPECT_LE(peak, 1.0f + 1e-5f) << phase;
    }
}

TEST_F(RampTest, RepeatHeldLongerThanTheRingStaysSmooth) {
    // Fragments of 125 samples in a ring of 8192, so the write point crosses
    // the read point when it comes round.
    sizeRampProcessor(ramp, 8192, kRate);
    samplesPerBeat = 4000.0;
    settings.repeaton = 1;
    setLane(kRepeat, kInt, 1.0f);
    // Six times round the ring is 49152 samples or about 12.3 beats, so a render from beat -5 ends
    // near 7.3, still before the drop at 8.
    const int frames = 6 * 8192;
    const Stereo out = render(-5.0, frames, sine);
    float jump = 0.0f;
    // The sine itself moves by at most 0.0063 a sample and a 64-sample fade averages 1/64, or
    // 0.016. The limit of 0.05 leaves room for both, while a hard cut between distant parts of the
    // wave can jump much further.
    for (int i = 2 * 125; i < frames; ++i) jump = std::max(jump, std::fabs(out.left[i] - out.left[i - 1]));
    EXPECT_LT(jump, 0.05f);
    // Still repeating at the end: a loop of 125 samples.
    int periodic = 0;
    // Counts samples equal to the one 125 earlier. Unrepeated input would be an eighth of a period
    // away and hardly ever match this closely.
    for (int i = frames - 512; i < frames; ++i) periodic += std::fabs(out.left[i] - out.left[i - 125]) < 1e-6f;
    EXPECT_GT(periodic, 300);
}

TEST_F(RampTest, GateDivisions) {
    settings.gateon = 1;
    struct Case {
        float intensity;
        bool steps;
        double division;
    };
    // The cases fit a division of 2^-n beats with n = round(4 * Int): Int 0.3 gives 1.2, so n = 1
    // and half a beat, twice the repeat fragment at the same Int. Where steps is false the
    // division is not compared.
    const Case cases[] = {
        {0.5f, true, 0.25}, {1.0f, true, 0.0625}, {0.125f, true, 0.5}, {0.3f, true, 0.5}, {0.02f, false, 1.0},
    };
    for (const Case& c : cases) {
        setLane(kGate, kInt, c.intensity);
        prepareRampSlice(ramp, timelineAt(-4.0, settings.build, settings.gap), settings, samplesPerBeat, kRate);
        EXPECT_EQ(ramp.slice.gateSteps, c.steps) << c.intensity;
        if (c.steps) {
            EXPECT_DOUBLE_EQ(ramp.slice.gateDivision, c.division) << c.intensity;
        }
    }

    // Int 0.5: open for the first eighth of a beat of every quarter beat.
    setLane(kGate, kInt, 0.5f);
    // A constant input of 1 makes the output the gate's gain itself. A quarter beat is 1024
    // samples, open for the first 512; the checks skip 200 samples after each edge so the gain has
    // time to settle.
    const Stereo out = render(0.0, 4 * 1024, [](int) { return 1.0f; });
    for (int i = 0; i < 4 * 1024; ++i) {
        const int within = i % 1024;
        if (within >= 200 && within < 512) {
            ASSERT_GT(out.left[i], 0.999f) << i;
        } else if (within >= 712) {
            ASSERT_LT(out.left[i], 0.001f) << i;
        }
    }
}

TEST_F(RampTest, GlitchCrushLevelsAndHold) {
    // Seed 77 leaves the quarter beat from beat 0 unglitched, so only the crusher acts.
    settings.glitchon = 1;
    struct Case {
        float intensity;
        float levels;
        int period;
    };
    const Case cases[] = {
        {1.0f, 16.0f, 13},
        {0.5f, std::exp2(9.5f), 4},
        {0.2f, std::exp2(12.8f), 1},
    };
    const auto input = [](int i) { return -1.0f + static_cast<float>(i) / 160.0f; };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Int " << c.intensity);
        resetRampProcessor(ramp);
        setLane(kGlitch, kInt, c.intensity);
        const Stereo out = render(0.0, 260, input);
        EXPECT_EQ(ramp.glitch.type, kGlitchNone);
        EXPECT_FLOAT_EQ(ramp.slice.crushLevels, c.levels);
        EXPECT_EQ(ramp.slice.crushHold + 1, c.period);
        // A new value at the start and on every period-th sample after it,
        // held in between.
        for (int i = 1; i < 260; ++i) {
            const float held = out.left[i];
            if (i % c.period == 0) {
                EXPECT_NEAR(held, std::round(input(i) * c.levels) / c.levels, 1e-6f) << i;
                EXPECT_GT(std::fabs(held - out.left[i - 1]), 1e-3f) << i;
            } else {
                EXPECT_NEAR(held, out.left[i - 1], 1e-6f) << i;
            }
        }
        if (c.levels == 16.0f) {
            for (float x : out.left) EXPECT_NEAR(x * 16.0f, std::round(x * 16.0f), 1e-5f);
        }
    }
}

TEST(PitchShifter, Sizes) {
    struct Case {
        float rate;
        uint64_t length;
        float window;
    };
    // The window is 28 ms, so 48000 * 0.028 = 1344 samples, and the ring length is a power of two
    // so that length - 1 works as an index mask. A NaN rate gets the sizes of 44.1 kHz, and a rate
    // of 0 those of 8 kHz.
    const Case cases[] = {
        {44100.0f, 8192, 1234.8f},
        {48000.0f, 8192, 1344.0f},
        {96000.0f, 16384, 2688.0f},
        {8000.0f, 1024, 224.0f},
        {std::numeric_limits<float>::quiet_NaN(), 8192, 1234.8f},
        {0.0f, 1024, 224.0f},
    };
    for (const Case& c : cases) {
        PitchShifter shifter;
        sizePitchShifter(shifter, c.rate);
        // The ring and the copy of its first sample past the end.
        EXPECT_EQ(shifter.ring.left.size(), c.length + 1) << c.rate;
        EXPECT_EQ(shifter.ring.right.size(), c.length + 1) << c.rate;
        EXPECT_EQ(shifter.ring.mask, c.length - 1) << c.rate;
        EXPECT_NEAR(shifter.window, c.window, 0.01f) << c.rate;
    }
}

TEST(PitchShifter, NearUnityPassesButKeepsHistory) {
    PitchShifter shifter;
    sizePitchShifter(shifter, 48000.0f);
    const auto input = [](int i) { return 0.001f * static_cast<float>(i); };
    const int frames = 3000;
    for (int i = 0; i < frames; ++i) {
        float l = input(i);
        float r = -input(i);
        // A ratio this close to 1 returns the input bit for bit, yet the sample is still written
        // to the ring. Without that, a shift starting later would read silence first.
        runPitchShifter(shifter, 1.001f, l, r);
        ASSERT_EQ(l, input(i));
        ASSERT_EQ(r, -input(i));
    }
    EXPECT_EQ(shifter.phase, 0.0f);
    EXPECT_EQ(shifter.writeCounter, static_cast<uint64_t>(frames));

    // A fifth up: the phase steps back by 0.5 and wraps to W - 0.5; the taps
    // read W + 2.5 and W/2 + 2 samples behind, blended by weight 1/W.
    float l = input(frames);
    float r = -input(frames);
    runPitchShifter(shifter, 1.5f, l, r);
    const float w = shifter.window;
    // The weight is a triangle over the window, 0 at its ends and 1 in the middle, and the second
    // tap gets the remainder, so the gains sum to 1.
    const float weight = 1.0f - std::fabs(2.0f * (w - 0.5f) / w - 1.0f);
    // With W = 1344 the taps land at 1654.5 and 2326.5. The input is a straight line, so reading
    // between samples gives 0.001 times the position, and the blend comes to about 2.326.
    const double tap1 = frames - (w - 0.5 + 2.0);
    const double tap2 = frames - (w / 2.0 - 0.5 + 2.0);
    const float expected =
        static_cast<float>(0.001 * tap1) * weight + static_cast<float>(0.001 * tap2) * (1.0f - weight);
    EXPECT_NEAR(l, expected, 1e-5f);
    EXPECT_NEAR(r, -expected, 1e-5f);
    EXPECT_GT(l, 2.0f);  // history, not the silence of an empty line
}

TEST(PitchShifter, OctaveUpStaysBoundedAndFinite) {
    PitchShifter shifter;
    sizePitchShifter(shifter, 44100.0f);
    for (int i = 0; i < 20000; ++i) {
        float l = std::sin(0.01f * i);
        float r = l;
        // The phase moves by 1 - ratio a sample, so it runs down by 1 in the first half and up by
        // 0.5 in the second, wrapping at both ends of the window.
        runPitchShifter(shifter, i < 10000 ? 2.0f : 0.5f, l, r);
        ASSERT_LE(std::fabs(l), 1.0001f) << i;
        ASSERT_GE(shifter.phase, 0.0f);
        ASSERT_LT(shifter.phase, shifter.window);
    }
}

TEST_F(RampTest, GlitchTypesFollowTheSeedOnTheQuarterBeatGrid) {
    // Seed 77, Int 1: the chance is 0.75; h from glitchHash for n = -1 to 15.
    struct Case {
        int64_t n;
        uint32_t h;
        int32_t type;
    };
    const Case cases[] = {
        {-1, 0x160804E7u, kGlitchReverse}, {0, 0xBDE7F81Bu, kGlitchNone},    {1, 0x86374E96u, kGlitchReverse},
        {2, 0x3D205202u, kGlitchReverse},  {3, 0xB22A7863u, kGlitchLoop},    {4, 0xDCD8AE5Au, kGlitchLoop},
        {5, 0xA8647EE2u, kGlitchLoop},     {6, 0x3DC1F019u, kGlitchNone},    {7, 0x37C25379u, kGlitchReverse},
        {8, 0x69280F9Cu, kGlitchLoop},     {9, 0x704114EDu, kGlitchReverse}, {10, 0x4BEA678Au, kGlitchReverse},
        {11, 0xA9B56E89u, kGlitchMute},    {12, 0xC3569438u, kGlitchMute},   {13, 0x2A55DD0Bu, kGlitchNone},
        {14, 0xA7B76F3Fu, kGlitchMute},    {15, 0x32E16E2Du, kGlitchMute},
    };
    EXPECT_NEAR(lowChance(0xBDE7F81Bu), 0.969162f, 1e-6f);

    settings.glitchon = 1;
    setLane(kGlitch, kInt, 1.0f);
    // From a reset straight into quarter beat -1 (a pre-roll build).
    for (const Case& c : cases) {
        EXPECT_EQ(glitchHash(77, c.n), c.h) << c.n;
        render(0.25 * c.n, 1, sine);
        EXPECT_EQ(ramp.glitch.segment, c.n);
        EXPECT_EQ(ramp.glitch.type, c.type) << c.n;
    }

    // A mute silences the quarter beat between the 64-sample fades at its
    // edges (a crushed value held 13 samples at most past the fade in).
    resetRampProcessor(ramp);
    const Stereo muted = render(11 * 0.25, 1024, sine);
    for (int i = 64 + 13; i < 1024 - 64; ++i) EXPECT_EQ(muted.left[i], 0.0f) << i;
    for (int i = 0; i < 64; ++i) EXPECT_LE(std::fabs(muted.left[i]), 1.0f - static_cast<float>(i) / 64.0f + 0.07f) << i;
}

TEST_F(RampTest, SameSeedAndBeatsRenderTheSameSound) {
    settings.gateon = 1;
    settings.repeaton = 1;
    settings.glitchon = 1;
    for (int s = 0; s < 16; ++s) {
        settings.steps[kGate][16 * kInt + s] = s / 15.0f;
        // Integer division makes plateaus of four steps at 0, 1/3, 2/3 and 1, so the fragment
        // length changes during the render.
        settings.steps[kRepeat][16 * kInt + s] = s < 4 ? 0.0f : (s / 4) / 3.0f;
        settings.steps[kRepeat][16 * kPitch + s] = s / 15.0f;
        settings.steps[kGlitch][16 * kInt + s] = s / 15.0f;
        // Since 37 is odd, s * 37 % 16 visits each of the 16 values once in scattered order (0, 5,
        // 10, 15, 4), which makes the glitch pitch leap about.
        settings.steps[kGlitch][16 * kPitch + s] = (s * 37 % 16) / 15.0f;
    }
    const int frames = 16 * 4096;
    const Stereo first = render(-8.0, frames, sine);
    // The comparison is exact, so the reset has to restore everything that can influence a sample.
    resetRampProcessor(ramp);
    const Stereo again = render(-8.0, frames, sine);
    ASSERT_EQ(first.left, again.left);
    ASSERT_EQ(first.right, again.right);

    resetRampProcessor(ramp);
    settings.seed = 78;
    const Stereo other = render(-8.0, frames, sine);
    EXPECT_NE(first.left, other.left);
}

TEST_F(RampTest, HostilePositionsAndRatesStayFinite) {
    settings.gateon = 1;
    settings.repeaton = 1;
    settings.glitchon = 1;
    for (int e = 0; e < 3; ++e) setLane(e, kInt, 1.0f);
    setLane(kGate, kPitch, 1.0f);
    setLane(kGlitch, kPitch, 0.0f);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 9.3e18 lies just outside the range of int64_t, about 9.22e18, where an unchecked conversion
    // from double is undefined behaviour.
    const double positions[] = {nan, inf, -inf, 1e300, -1e300, 9.3e18, -9.3e18};
    const double beatLengths[] = {nan, 0.0, -5.0, inf, 1e300, 4096.0};
    const float rates[] = {std::numeric_limits<float>::quiet_NaN(), 0.0f, -1.0f, std::numeric_limits<float>::infinity(),
                           48000.0f};
    int n = 0;
    for (double position : positions) {
        for (double beat : beatLengths) {
            for (float rate : rates) {
                // The timeline stays valid and inside the region, so the effects do run. There is
                // no reset between combinations, so a NaN stored by one would surface in the next.
                prepareRampSlice(ramp, timelineAt(-1.0, settings.build, settings.gap), settings, beat, rate);
                for (int i = 0; i < 40; ++i, ++n) {
                    float l = sine(n);
                    float r = -sine(n);
                    processRampSample(ramp, l, r, position);
                    ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << position << " " << beat << " " << rate;
                }
            }
        }
    }
}

TEST_F(RampTest, ResetReturnsToSilence) {
    settings.gateon = 1;
    settings.repeaton = 1;
    settings.glitchon = 1;
    for (int e = 0; e < 3; ++e) setLane(e, kInt, 1.0f);
    setLane(kGate, kPitch, 0.9f);
    setLane(kGlitch, kPitch, 0.1f);
    // Runs all three effects with both pitch lanes off centre, so there is state for the reset to
    // clear.
    render(0.0, 5000, sine);
    resetRampProcessor(ramp);

    EXPECT_EQ(ramp.ring.left.size(), 65536u);
    EXPECT_EQ(ramp.writeCounter, 0u);
    EXPECT_FALSE(ramp.repeat.capturing);
    EXPECT_EQ(ramp.glitch.segment, kNoGlitchSegment);
    EXPECT_EQ(ramp.gateGain, 1.0f);
    for (const PitchShifter* shifter : {&ramp.glitchShifter, &ramp.gateShifter}) {
        EXPECT_EQ(shifter->writeCounter, 0u);
        EXPECT_EQ(shifter->phase, 0.0f);
        // What a tap can reach before the writer has been there again is +0.
        const size_t length = shifter->ring.mask + 1;
        // With the write counter back at 0, a tap reading behind it wraps to the end of the ring.
        // So the last pitchShifterReach samples are the ones that have to be zero.
        for (size_t i = length - pitchShifterReach(*shifter); i < length; ++i) {
            ASSERT_EQ(shifter->ring.left[i], 0.0f);
            ASSERT_EQ(shifter->ring.right[i], 0.0f);
        }
    }
    // The ramp ring is forgotten rather than cleared: it reads as silence.
    EXPECT_TRUE(ramp.ring.stale);
    // The old samples are still in the ring; the limit tells freshSample which of them were
    // written since the reset, and here there are none.
    const uint64_t fresh = freshLimit(ramp.ring.stale, ramp.writeCounter);
    for (uint64_t i = 0; i < ramp.ring.left.size(); ++i) {
        ASSERT_EQ(freshSample(ramp.ring.left.data(), i, fresh), 0.0f);
        ASSERT_EQ(freshSample(ramp.ring.right.data(), i, fresh), 0.0f);
    }

    // Outside the region the processor passes the input and resets the gate.
    ramp.gateGain = 0.0f;
    // The gain was just forced to 0, so a gate still applied after the drop would silence the
    // output instead of passing it.
    const Stereo out = render(dropBeat + 1.0, 64, sine);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(out.left[i], sine(i));
    EXPECT_EQ(ramp.gateGain, 1.0f);
}
