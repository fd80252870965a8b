// The build generators driven by a hand-stepped timeline: levels against
// progress, the roll's hit grid, the swell's window, the endless riser's
// pitch clock, and the fixed order in which they draw from the noise source.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/endless_riser.h"
#include "engine/mix_bus.h"
#include "engine/noise_riser.h"
#include "engine/noise_source.h"
#include "engine/reverse_swell.h"
#include "engine/saw_riser.h"
#include "engine/snare_roll.h"
#include "engine/timeline.h"
#include "params/settings.h"

namespace {

constexpr float kRate = 44100.0f;
// One beat at this tempo lasts 22050 frames, so a slice covers about 0.00145 beats. Tests that
// look for the start of something allow an error of up to one such slice.
constexpr double kSliceBeats = 32.0 / 22050.0;  // 32 frames at 120 BPM, 44.1 kHz

// One slice of a running build whose drop lies at relative beat 0, filled the
// way the timeline step fills it.
SliceTimeline sliceAt(double relative, double duration, const EngineSettings& settings, float curveExponent) {
    SliceTimeline slice;
    slice.running = true;
    slice.scheduleMode = 1;
    // The drop is placed at absolute beat 64, so position and relative name the same instant on
    // two scales.
    slice.position = 64.0 + relative;
    slice.duration = duration;
    slice.relative = relative;
    slice.relativeEnd = relative + duration;
    // The build is half open: with a build of 8, a slice starting at -8 belongs to it and one
    // starting at 0 does not. Only the slice's start decides, so the last slice of the build may
    // reach past the drop.
    slice.inBuild = relative >= -settings.build && relative < 0.0;
    slice.inGap = slice.inBuild && settings.gap > 0.0 && relative >= -settings.gap;
    // Set when the slice starts before the build and reaches its first beat. A slice that starts
    // exactly on that beat has inBuild set instead, so the two flags are never true together.
    slice.buildStartsInSlice = relative < -settings.build && -settings.build <= slice.relativeEnd;
    if (slice.inBuild) {
        // Progress is measured at the slice's start: beat -4 in a build of 8 gives 0.5, and an
        // exponent of 2 bends that to 0.25. Outside the build both fields keep their initial
        // values.
        slice.buildProgress = static_cast<float>(relative / settings.build + 1.0);
        slice.curvedProgress = std::pow(slice.buildProgress, curveExponent);
    }
    slice.hypeFactor = 0.3f + 0.7f * settings.hype;
    return slice;
}

// Every generator gets an amount above zero, so silence in a test comes from the timeline, the
// gate or a field the test itself changed. The gap is off, which lets the build run right up to
// the drop; tests that need a gap set one on their copy.
EngineSettings buildSettings() {
    EngineSettings s;
    s.build = 8.0;
    s.gap = 0.0;
    s.hype = 0.5f;
    s.noise = 0.8f;
    s.noisetone = 0.5f;
    s.saw = 0.6f;
    s.sawrange = 12.0f;
    s.sawdetune = 0.5f;
    s.key = 9;
    s.shep = 0.7f;
    s.shepspeed = 0.5f;
    s.swell = 0.9f;
    s.swelllen = 2.0;
    s.roll = 0.75f;
    s.rollstart = 0.25;
    s.rollpitch = 12.0f;
    return s;
}

// The three riser levels are taken as the prepare calls leave them. The roll's value has its
// growth with progress divided out, so hits from different beats can be compared directly.
struct Levels {
    float noise;
    float saw;
    float endless;
    float roll;  // envelope of a hit at the slice end
};

// New generators are made on each call, so nothing carries over from one beat to another. The
// risers answer for the slice at the given beat, the roll for the first hit found from there on.
Levels levelsAt(double relative, const EngineSettings& settings, float curveExponent) {
    const SliceTimeline slice = sliceAt(relative, kSliceBeats, settings, curveExponent);
    NoiseRiser noise;
    SawRiser saw;
    EndlessRiser endless;
    SnareRoll roll;
    prepareNoiseRiser(noise, slice, settings, kRate);
    prepareSawRiser(saw, slice, settings, kRate);
    prepareEndlessRiser(endless, slice, settings, kRate);
    // The roll hits only on its grid: step on to the next hit.
    double r = relative;
    SliceTimeline rollSlice = slice;
    // The event is tried on the current slice before stepping, so when the loop ends on a hit,
    // rollSlice is still the slice that caused it. With a roll start of 0.25 beats the next hit is
    // at most about 172 slices away; the limit of 1000, some 1.45 beats, keeps a roll that never
    // hits from hanging the test.
    for (int i = 0; i < 1000 && !runSnareRollEvent(roll, rollSlice, settings, kRate); ++i) {
        r += kSliceBeats;
        rollSlice = sliceAt(r, kSliceBeats, settings, curveExponent);
    }
    // Progress is taken at the slice's end here, unlike buildProgress, because a hit's strength
    // belongs to that end. Half way through, the divisor is 0.3 + 0.7 x 0.5 = 0.65, and what
    // remains should be the hype factor alone.
    const float rollProgress = static_cast<float>(rollSlice.relativeEnd / settings.build + 1.0);
    return {noise.level, saw.level, endless.level, roll.noiseEnvelope / (0.3f + 0.7f * rollProgress)};
}

TEST(BuildGenerators, RisersFollowTheCurveEndlessAndRollTheLinearProgress) {
    const EngineSettings s = buildSettings();
    const float hype = 0.3f + 0.7f * s.hype;
    // Exponents on both sides of 1 are used, so the curve is seen both running ahead of linear
    // progress and lagging behind it.
    for (const float exponent : {0.5f, std::sqrt(2.0f), 2.0f, 4.0f}) {
        SCOPED_TRACE(exponent);
        const Levels mid = levelsAt(-4.0, s, exponent);   // half way
        const Levels late = levelsAt(-1.0, s, exponent);  // 7/8 of the way
        // With exponent 2 this is 0.25 x 0.65 x 0.8 x 0.45 = 0.0585: curve, hype factor, setting
        // and fixed gain.
        EXPECT_NEAR(mid.noise, std::pow(0.5f, exponent) * hype * s.noise * 0.45f, 1e-6f);
        EXPECT_NEAR(mid.saw, std::pow(0.5f, exponent) * hype * s.saw * 0.07f, 1e-6f);
        // The ratio cancels hype, setting and gain, leaving only the curve: 1.75 squared, or
        // 3.0625, for exponent 2.
        EXPECT_NEAR(late.noise / mid.noise, std::pow(0.875f / 0.5f, exponent), 1e-4f);
        EXPECT_NEAR(late.saw / mid.saw, std::pow(0.875f / 0.5f, exponent), 1e-4f);
        // Linear in progress whatever the curve.
        EXPECT_NEAR(mid.endless, (0.35f + 0.65f * 0.5f) * s.shep * 0.11f, 1e-6f);
        // The endless riser starts at 35 % of its level and has no hype factor: at 7/8 of the way
        // it is 0.91875 x 0.7 x 0.11, about 0.0707, for each exponent.
        EXPECT_NEAR(late.endless, (0.35f + 0.65f * 0.875f) * s.shep * 0.11f, 1e-6f);
        // Equal values at both beats show that the hit strength grows as 0.3 + 0.7 x progress,
        // whatever the exponent.
        EXPECT_NEAR(mid.roll, hype, 1e-5f);
        EXPECT_NEAR(late.roll, hype, 1e-5f);
    }
}

TEST(BuildGenerators, SilentOutsideTheBuild) {
    const EngineSettings s = buildSettings();
    // Two beats lie before the build of 8 and one after the drop. Beat 0 is the edge case: the
    // drop itself already counts as outside.
    for (const double relative : {-20.0, -9.0, 0.0, 3.0}) {
        const SliceTimeline slice = sliceAt(relative, kSliceBeats, s, 2.0f);
        NoiseRiser noise;
        SawRiser saw;
        EndlessRiser endless;
        ReverseSwell swell;
        SnareRoll roll;
        prepareNoiseRiser(noise, slice, s, kRate);
        prepareSawRiser(saw, slice, s, kRate);
        prepareEndlessRiser(endless, slice, s, kRate);
        prepareReverseSwell(swell, slice, s);
        EXPECT_EQ(noise.level, 0.0f) << relative;
        EXPECT_EQ(saw.level, 0.0f) << relative;
        EXPECT_EQ(endless.level, 0.0f) << relative;
        EXPECT_EQ(swell.level, 0.0f) << relative;
        EXPECT_FALSE(runSnareRollEvent(roll, slice, s, kRate)) << relative;
    }
}

TEST(NoiseRiser, BandOpensFrom150HzToTheToneCeiling) {
    EXPECT_FLOAT_EQ(noiseRiserCutoff(0.0f, 0.7f), 150.0f);
    EXPECT_NEAR(noiseRiserCutoff(1.0f, 0.0f), 1500.0f, 0.01f);
    EXPECT_NEAR(noiseRiserCutoff(1.0f, 1.0f), 15000.0f, 0.1f);

    // Tone 1 at the drop: 15 kHz fits under 0.45 x 44.1 kHz, the right side sits 7 % higher.
    EngineSettings s = buildSettings();
    s.noisetone = 1.0f;
    SliceTimeline slice = sliceAt(-kSliceBeats, kSliceBeats, s, 1.0f);
    // The last slice before the drop has a progress of only about 0.9998. Setting exactly 1 gives
    // the riser the same cutoff as the reference filters below, which the exact comparisons need.
    slice.curvedProgress = 1.0f;
    NoiseRiser riser;
    prepareNoiseRiser(riser, slice, s, kRate);
    StateVariableFilter left, right;
    tuneStateVariable(left, noiseRiserCutoff(1.0f, 1.0f), kNoiseRiserDamping, kRate);
    // The right cutoff is 16050 Hz, still under the limit of 19845 Hz, so the two sides stay
    // different. If both were held at the limit, the last check would fail.
    tuneStateVariable(right, 1.07f * noiseRiserCutoff(1.0f, 1.0f), kNoiseRiserDamping, kRate);
    EXPECT_EQ(riser.left.a1, left.a1);
    EXPECT_EQ(riser.right.a1, right.a1);
    EXPECT_NE(riser.left.a1, riser.right.a1);
}

TEST(SawRiser, GlidesFromTheKeyAndHoldsItWithoutRange) {
    EXPECT_NEAR(sawRiserFrequency(9, 0.0f), 220.0f, 1e-3f);     // A3
    EXPECT_NEAR(sawRiserFrequency(0, 0.0f), 130.8128f, 1e-3f);  // C3
    EXPECT_NEAR(sawRiserFrequency(9, 12.0f), 440.0f, 1e-3f);

    EngineSettings s = buildSettings();
    // Without detune the first oscillator runs at the centre frequency and can be compared with
    // sawRiserFrequency directly.
    s.sawdetune = 0.0f;
    // A range of 0 must hold the key's pitch while level and tone still rise; 24 glides over two
    // octaves.
    for (const float range : {0.0f, 24.0f}) {
        s.sawrange = range;
        SawRiser early, late;
        prepareSawRiser(early, sliceAt(-6.0, kSliceBeats, s, 1.0f), s, kRate);
        prepareSawRiser(late, sliceAt(-0.5, kSliceBeats, s, 1.0f), s, kRate);
        // Increments are cycles per frame, so multiplying by the rate gives Hz. Beat -6 of 8 is a
        // progress of 0.25: with a range of 24 that is 6 semitones above 220 Hz, about 311 Hz.
        // Beat -0.5 gives 22.5 semitones, about 807 Hz.
        EXPECT_NEAR(early.increments[0] * kRate, sawRiserFrequency(9, 0.25f * range), 1e-2f) << range;
        EXPECT_NEAR(late.increments[0] * kRate, sawRiserFrequency(9, 0.9375f * range), 1e-2f) << range;
        EXPECT_GT(late.level, early.level);
        // The lowpass opens with the build.
        EXPECT_GT(late.toneCoefficient, early.toneCoefficient);
    }
}

// Relative beats of the roll's hits over a build, slice by slice.
std::vector<double> rollHits(const EngineSettings& s, double sliceBeats, double startOffset) {
    std::vector<double> hits;
    // One roll lives through all slices, because it is the sequence of hits over a build that is
    // under test.
    SnareRoll roll;
    float lastStrength = 0.0f;
    float lastIncrement = 0.0f;
    for (int i = 0;; ++i) {
        // The walk runs from half a beat before the build to half a beat past the drop, so stray
        // hits on either side would show up in the list. Each start is computed from i rather than
        // summed, which keeps rounding errors from piling up.
        const double relative = -s.build - 0.5 + startOffset + i * sliceBeats;
        if (relative > 0.5) break;
        // The strong curve of 4 is deliberate input: a roll that read curvedProgress would halve
        // its step much later than the expected hits allow.
        const SliceTimeline slice = sliceAt(relative, sliceBeats, s, 4.0f);
        if (!runSnareRollEvent(roll, slice, s, kRate)) continue;
        // Report the grid line crossed: the sixty-fourth note inside the slice.
        const double line = std::ceil((slice.relative - 1e-9) / 0.0625) * 0.0625;
        // Taking 1e-9 off before rounding up keeps a slice that starts on a line, or a rounding
        // error past it, on that line: a start of -1.75 stays -1.75 instead of moving to -1.6875.
        // The line must then lie no later than the slice's end.
        EXPECT_LE(line, slice.relativeEnd + 1e-12);
        hits.push_back(line);
        // Each hit louder and higher than the last.
        EXPECT_GT(roll.noiseEnvelope, lastStrength);
        EXPECT_GT(roll.toneIncrement, lastIncrement);
        lastStrength = roll.noiseEnvelope;
        lastIncrement = roll.toneIncrement;
    }
    return hits;
}

TEST(SnareRoll, HalfBarBuildFromSixteenthsHitsOnTheGrid) {
    EngineSettings s = buildSettings();
    s.build = 2.0;       // "1/2 Bar"
    s.rollstart = 0.25;  // "1/16"
    const std::vector<double> sixteenthsThenFaster = {
        -2.0, -1.75,   -1.5,   -1.25,                                     // 1/16 over the first beat
        -1.0, -0.875,  -0.75,  -0.625,                                    // 1/32 from 50 %
        -0.5, -0.4375, -0.375, -0.3125, -0.25, -0.1875, -0.125, -0.0625,  // 1/64 from 75 %, held there
    };
    const struct {
        double gap;
        double sliceBeats;
        double startOffset;
        size_t hitCount;
    } cases[] = {
        {0.0, kSliceBeats, 0.0, 16},          // gap "Off": up to the last sixty-fourth before the drop
        {0.0, 1.0 / 128.0, 0.5, 16},          // slices that start exactly on the grid, the first on the build start
        {0.0, 1.0 / 128.0, 1.0 / 512.0, 16},  // the build starts inside a slice
        {0.25, kSliceBeats, 0.0, 12},         // gap "1/16": nothing from the gap on
        {1.0, kSliceBeats, 0.0, 4},           // gap limited to half the build: the first beat only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "gap " << c.gap << " slice " << c.sliceBeats << " offset " << c.startOffset);
        s.gap = c.gap;
        // A gap only cuts hits off the end, so the expected list is always a prefix. A gap of 0.25
        // drops the four hits from -0.25 on and leaves 12.
        const std::vector<double> expected(sixteenthsThenFaster.begin(),
                                           sixteenthsThenFaster.begin() + static_cast<long>(c.hitCount));
        // Exact equality works because the grid lines are multiples of 1/16 beat, which a double
        // holds without rounding.
        EXPECT_EQ(rollHits(s, c.sliceBeats, c.startOffset), expected);
    }
}

TEST(SnareRoll, StepHalvesThreeTimesButNeverBelowSixtyFourths) {
    const struct {
        double start;
        double progress;
        double step;
    } cases[] = {
        {1.0, 0.2, 1.0},     {1.0, 0.6, 0.5},     {1.0, 0.8, 0.25},    {1.0, 0.9, 0.125},   {0.25, 0.5, 0.25},
        {0.25, 0.51, 0.125}, {0.25, 0.8, 0.0625}, {0.25, 0.9, 0.0625}, {0.5, 0.99, 0.0625},
    };
    // The step halves only once progress is past the half: 0.5 keeps 0.25, 0.51 gives 0.125. From
    // 1.0 three halvings end at 0.125, while from 0.25 the third would give 0.03125 and is held at
    // 0.0625.
    for (const auto& c : cases) EXPECT_EQ(snareRollStep(c.start, c.progress), c.step) << c.start << " " << c.progress;
}

TEST(SnareRoll, ResetSilencesTheTail) {
    EngineSettings s = buildSettings();
    SnareRoll roll;
    // A real hit on the build's first beat comes first; without it the roll would be silent anyway
    // and the reset would prove nothing.
    ASSERT_TRUE(runSnareRollEvent(roll, sliceAt(-8.0, kSliceBeats, s, 1.0f), s, kRate));
    resetSnareRoll(roll);
    NoiseSource noise;
    const uint32_t before = noise.state;
    MixBus bus;
    renderSnareRoll(roll, noise, bus, 1.0f);
    // An unchanged noise state shows that the render call drew nothing, not merely that its output
    // came to zero. The gate is open, so it cannot be the cause.
    EXPECT_EQ(noise.state, before);
    EXPECT_EQ(bus.candyLeft, 0.0f);
}

// Start beats and last sounding slice of the reverse swell over one build.
struct SwellSpan {
    double first;
    double last;
    double lastEnd;
};

SwellSpan swellSpan(const EngineSettings& s) {
    // The value 1.0 means "not found": the swell is expected at negative beats only. If no slice
    // sounds, it stays in place and the caller's bounds fail.
    SwellSpan span{1.0, 1.0, 1.0};
    float previous = 0.0f;
    for (int i = 0;; ++i) {
        const double relative = -s.build - 1.0 + i * kSliceBeats;
        if (relative > 1.0) break;
        const SliceTimeline slice = sliceAt(relative, kSliceBeats, s, 1.0f);
        // A new swell for each slice means its level can depend on nothing but that slice's place
        // in the timeline.
        ReverseSwell swell;
        prepareReverseSwell(swell, slice, s);
        if (swell.level > 0.0f) {
            if (span.first > 0.0) span.first = relative;
            span.last = relative;
            span.lastEnd = slice.relativeEnd;
            EXPECT_GT(swell.level, previous);  // rising all the way
            // The full level, 0.9 x 0.35 = 0.315, belongs to the end of the window, which no slice
            // start inside it reaches.
            EXPECT_LT(swell.level, s.swell * 0.35f);
        }
        previous = swell.level;
    }
    return span;
}

TEST(ReverseSwell, EndsAtTheGapOrAtTheDropWithoutOne) {
    EngineSettings s = buildSettings();
    s.swelllen = 2.0;
    for (const double gap : {0.0, 0.5, 1.0}) {
        SCOPED_TRACE(gap);
        s.gap = gap;
        const SwellSpan span = swellSpan(s);
        // With a gap of 0.5 the window runs from beat -2.5 to -0.5. The first sounding slice must
        // start at or after -2.5, but less than one slice later.
        EXPECT_GE(span.first, -gap - s.swelllen);
        EXPECT_LT(span.first, -gap - s.swelllen + kSliceBeats);
        // The last sounding slice starts before the gap (or the drop) and reaches it.
        EXPECT_LT(span.last, -gap);
        EXPECT_GE(span.lastEnd, -gap);
    }
}

TEST(EndlessRiser, AccumulatorStandsStillAtZeroShep) {
    EngineSettings s = buildSettings();
    EndlessRiser riser;
    riser.octaves = 2.5;
    s.shep = 0.0f;
    prepareEndlessRiser(riser, sliceAt(-4.0, kSliceBeats, s, 1.0f), s, kRate);
    EXPECT_EQ(riser.octaves, 2.5);
    EXPECT_EQ(riser.level, 0.0f);

    // With the amount above zero again, only the position outside the build can hold the
    // accumulator still.
    s.shep = 0.5f;
    s.shepspeed = 1.0f;
    prepareEndlessRiser(riser, sliceAt(-20.0, kSliceBeats, s, 1.0f), s, kRate);  // outside the build
    EXPECT_EQ(riser.octaves, 2.5);
    // A hundred slices of 0.01 beats add up to one beat inside the build, so the expected advance
    // is the rate per beat itself.
    for (int i = 0; i < 100; ++i) prepareEndlessRiser(riser, sliceAt(-4.0 + i * 0.01, 0.01, s, 1.0f), s, kRate);
    EXPECT_NEAR(riser.octaves, 2.5 + 0.54 * 1.0, 1e-9);  // 0.54 octaves per beat at full speed
}

TEST(EndlessRiser, VoicesSpanSixOctavesUnderARaisedCosine) {
    EngineSettings s = buildSettings();
    EndlessRiser riser;
    // A thousand turns of six octaves must leave the voices where an accumulator of 0 would put
    // them.
    riser.octaves = 6000.0;  // long running, at a whole turn of the six octaves
    // The slice has no length, so preparing it does not move the accumulator away from the whole
    // turn.
    prepareEndlessRiser(riser, sliceAt(-4.0, 0.0, s, 1.0f), s, kRate);
    for (int i = 0; i < kEndlessRiserVoices; ++i) {
        const float octave = static_cast<float>(i);
        // Voice i sits i octaves above 32 Hz: voice 3 at 32 x 8 = 256 Hz. Its amplitude follows
        // its octave, 0.25 for voice 1 and 0.75 for voice 2.
        EXPECT_NEAR(riser.increments[i] * kRate, 32.0f * std::exp2(octave), 1e-2f) << i;
        EXPECT_NEAR(riser.amplitudes[i], 0.5f - 0.5f * std::cos(2.0f * 3.1415927f * octave / 6.0f), 1e-5f) << i;
    }
    EXPECT_NEAR(riser.amplitudes[0], 0.0f, 1e-5f);  // enters unheard at 32 Hz
    EXPECT_NEAR(riser.amplitudes[3], 1.0f, 1e-5f);  // loudest at 256 Hz
}

// How many noise values a render call took.
int drawsSince(uint32_t start, uint32_t now) {
    // The count is found by replaying: a probe seeded with the old state draws until it matches
    // the new one. Up to 7 draws are recognised; anything else returns -1, which matches no
    // expected count.
    NoiseSource probe{start};
    for (int n = 0; n < 8; ++n) {
        if (probe.state == now) return n;
        nextNoise(probe);
    }
    return -1;
}

TEST(BuildGenerators, EachDrawsOnlyItsOwnNoiseAndNothingWhileSilent) {
    EngineSettings s = buildSettings();
    const SliceTimeline slice = sliceAt(-1.0, kSliceBeats, s, 1.0f);
    NoiseRiser noiseRiser;
    ReverseSwell swell;
    SnareRoll roll;
    prepareNoiseRiser(noiseRiser, slice, s, kRate);
    prepareReverseSwell(swell, slice, s);
    // The state of a sounding hit is filled in by hand, so the roll does not depend on a grid line
    // falling into the slice.
    roll.noiseEnvelope = 0.5f;
    roll.noiseDecay = decayFactor(0.075f, kRate);
    roll.toneDecay = decayFactor(0.03f, kRate);
    roll.level = s.roll;
    // Both must be sounding, or a count of 0 with the gate closed could come from a silent
    // generator instead of the gate.
    ASSERT_GT(noiseRiser.level, 0.0f);
    ASSERT_GT(swell.level, 0.0f);

    // One source serves all cases in turn, as the generators share it. The roll and the swell draw
    // even when the gate is closed; the noise riser then leaves the source alone.
    NoiseSource noise;
    MixBus bus;
    const struct {
        const char* what;
        float gate;
        int draws;
    } cases[] = {{"noise riser", 1.0f, 2}, {"noise riser", 0.0f, 0},   {"snare roll", 1.0f, 1},
                 {"snare roll", 0.0f, 1},  {"reverse swell", 1.0f, 2}, {"reverse swell", 0.0f, 2}};
    for (const auto& c : cases) {
        const uint32_t before = noise.state;
        // Copying into a string makes the comparisons below compare text, not pointers.
        const std::string what = c.what;
        if (what == "noise riser") renderNoiseRiser(noiseRiser, noise, bus, c.gate);
        if (what == "snare roll") renderSnareRoll(roll, noise, bus, c.gate);
        if (what == "reverse swell") renderReverseSwell(swell, noise, bus, c.gate);
        EXPECT_EQ(drawsSince(before, noise.state), c.draws) << c.what << " gate " << c.gate;
    }

    // Silent generators draw nothing.
    NoiseRiser quietRiser;
    ReverseSwell quietSwell;
    SnareRoll quietRoll;
    // These generators were never prepared or hit, and the gate is open, so only their initial
    // silent state can stop the draws.
    const uint32_t before = noise.state;
    renderNoiseRiser(quietRiser, noise, bus, 1.0f);
    renderReverseSwell(quietSwell, noise, bus, 1.0f);
    renderSnareRoll(quietRoll, noise, bus, 1.0f);
    EXPECT_EQ(noise.state, before);
}

TEST(BuildGenerators, GateClosedAddsNothingToTheCandy) {
    EngineSettings s = buildSettings();
    const SliceTimeline slice = sliceAt(-1.0, kSliceBeats, s, 1.0f);
    NoiseRiser noiseRiser;
    SawRiser saw;
    EndlessRiser endless;
    ReverseSwell swell;
    SnareRoll roll;
    prepareNoiseRiser(noiseRiser, slice, s, kRate);
    prepareSawRiser(saw, slice, s, kRate);
    prepareEndlessRiser(endless, slice, s, kRate);
    prepareReverseSwell(swell, slice, s);
    // The roll needs a hit to sound, so it gets the slice on the build's first beat, which is a
    // grid line, while the others are prepared one beat before the drop.
    runSnareRollEvent(roll, sliceAt(-8.0, kSliceBeats, s, 1.0f), s, kRate);
    NoiseSource noise;
    // The closed gate comes first, and the same generators carry on into the open pass. That pass
    // shows they were able to sound, so the zeros before it come from the gate.
    for (const float gate : {0.0f, 1.0f}) {
        // Each pass has its own bus, shared by the five render calls for all 64 frames, so a
        // contribution from any one of them is seen.
        MixBus bus;
        for (int i = 0; i < 64; ++i) {
            renderNoiseRiser(noiseRiser, noise, bus, gate);
            renderSawRiser(saw, bus, gate);
            renderSnareRoll(roll, noise, bus, gate);
            renderReverseSwell(swell, noise, bus, gate);
            renderEndlessRiser(endless, bus, gate);
        }
        if (gate == 0.0f) {
            EXPECT_EQ(bus.candyLeft, 0.0f);
            EXPECT_EQ(bus.candyRight, 0.0f);
            EXPECT_EQ(bus.reverbSendLeft, 0.0f);
        } else {
            EXPECT_NE(bus.candyLeft, 0.0f);
            EXPECT_NE(bus.candyLeft, bus.candyRight);  // noise, saw spread and swell are stereo
            EXPECT_NE(bus.reverbSendLeft, 0.0f);       // the roll feeds the room
        }
    }
}

}  // namespace
