#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/hashes.h"
#include "engine/stereo_ring.h"
#include "engine/track_effects.h"

namespace {

constexpr float kRate = 44100.0f;
constexpr double kSamplesPerBeat = 22050.0;  // 120 BPM
constexpr int32_t kFrames = 32;
constexpr uint64_t kRingFrames = 262144;  // 4.2 s at 44.1 kHz, rounded up to a power of two

// A build of `build` beats ending in a drop at beat `drop`, stepped by hand
// in 32-frame slices from a host position a little off the beat grid.
struct HandTimeline {
    double drop = 16.0;
    double build = 8.0;
    double gap = 0.0;
    float hypeFactor = 1.0f;
    double position = 0.01;

    SliceTimeline at(double p) const {
        SliceTimeline s;
        s.position = p;
        s.duration = kFrames / kSamplesPerBeat;
        s.running = true;
        s.relative = p - drop;
        s.relativeEnd = s.relative + s.duration;
        s.inBuild = -build <= s.relative && s.relative < 0.0;
        s.hypeFactor = hypeFactor;
        s.dropPhase = s.relativeEnd >= 0.0 && s.relative < 8.0;
        if (s.dropPhase) {
            s.sinceDrop = s.relative;
            s.sinceDropEnd = s.relativeEnd;
        }
        if (s.inBuild) {
            s.inGap = gap > 0.0 && s.relative >= -gap;
            s.buildProgress = static_cast<float>(s.relative / build + 1.0);
        }
        return s;
    }

    SliceTimeline step() {
        const SliceTimeline s = at(position);
        position += s.duration;
        return s;
    }
};

EngineSettings trackSettings() {
    EngineSettings s;
    s.seed = 77;
    s.switch_ = 1.0f;
    s.switchwhere = kSwitchWholeBuild;
    s.switchrate = 0.25;
    return s;
}

// A ramp that names every sample by its counter value; exact in float, so a
// read from the ring tells where it came from.
float ramp(double counter) { return static_cast<float>(counter / 65536.0); }

uint32_t bits(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// The engine's side of the track chain: capture ring, its write counter, and
// the per-slice and per-sample calls in the engine's order.
struct TrackChain {
    TrackEffects fx;
    StereoRing ring;
    uint64_t counter = 100000;
    HandTimeline timeline;
    EngineSettings settings = trackSettings();

    TrackChain() {
        sizeRing(ring, kRingFrames);
        // Earlier track history, so the switches have a segment before.
        for (uint64_t c = counter - 30000; c < counter; ++c) {
            ring.left[c & ring.mask] = ramp(static_cast<double>(c));
            ring.right[c & ring.mask] = -ramp(static_cast<double>(c));
        }
    }

    // One slice of the ramp input; returns (input counter, processed left) per sample.
    std::vector<std::pair<uint64_t, float>> slice(float* candyGate = nullptr) {
        const SliceTimeline s = timeline.step();
        prepareTrackEffects(fx, s, settings, kSamplesPerBeat, kRate, counter);
        std::vector<std::pair<uint64_t, float>> out;
        for (int32_t i = 0; i < kFrames; ++i) {
            const float dry = ramp(static_cast<double>(counter));
            const TrackPair t = runTrackInput(fx, ring, counter, dry, -dry);
            const ProcessedTrack p = finishTrack(fx, t.left, t.right);
            if (candyGate) *candyGate = p.candyGate;
            out.push_back({counter, p.left});
            ++counter;
        }
        return out;
    }
};

SliceTimeline buildSliceAt(double position) {
    HandTimeline t;
    t.drop = std::floor(position) + 4.0;
    return t.at(position);
}

}  // namespace

// Seed 77 draws pattern 5 (the segment's first quarter, looped) for segment
// 0; a "1/16" segment at 120 BPM is 5512.5 samples long; the index follows
// the sixteenth notes of the host's grid.
TEST(TrackSwitches, SegmentPatternAndLengthFromSeedAndGrid) {
    TrackEffects fx;
    EngineSettings s = trackSettings();
    prepareTrackEffects(fx, buildSliceAt(0.01), s, kSamplesPerBeat, kRate, 1000);
    EXPECT_EQ(fx.mode, kInputSwitches);
    EXPECT_EQ(fx.segment, 0);
    EXPECT_EQ(fx.pattern, 5);
    EXPECT_DOUBLE_EQ(fx.segmentLength, 5512.5);
    EXPECT_EQ(fx.segmentCapture, 1000u);

    HandTimeline t;
    t.position = 8.01;
    std::vector<int64_t> segments;
    while (t.position < 10.01) {
        prepareTrackEffects(fx, t.step(), s, kSamplesPerBeat, kRate, 1000);
        if (segments.empty() || segments.back() != fx.segment) segments.push_back(fx.segment);
    }
    EXPECT_EQ(segments, (std::vector<int64_t>{32, 33, 34, 35, 36, 37, 38, 39, 40}));
}

// The chance of a switch is (0.5 + 0.5 x hype factor) x switch: every
// segment switches at switch 1 and hype 1; a different seed gives different
// patterns.
TEST(TrackSwitches, ChanceFollowsSwitchAndHype) {
    struct Case {
        float switchAmount;
        float hypeFactor;
        double chance;
    };
    for (const Case& c : {Case{1.0f, 1.0f, 1.0}, Case{1.0f, 0.3f, 0.65}, Case{0.5f, 1.0f, 0.5}}) {
        SCOPED_TRACE(c.chance);
        EngineSettings s = trackSettings();
        s.switch_ = c.switchAmount;
        TrackEffects fx;
        int32_t switched = 0;
        const int32_t segments = 4000;
        for (int32_t n = 0; n < segments; ++n) {
            SliceTimeline slice = buildSliceAt(n * 0.25 + 0.01);
            slice.hypeFactor = c.hypeFactor;
            prepareTrackEffects(fx, slice, s, kSamplesPerBeat, kRate, 0);
            ASSERT_EQ(fx.segment, n);
            if (fx.pattern != 0) ++switched;
        }
        if (c.chance == 1.0)
            EXPECT_EQ(switched, segments);
        else
            EXPECT_NEAR(static_cast<double>(switched) / segments, c.chance, 0.03);
    }

    auto patterns = [](int32_t seed) {
        EngineSettings s = trackSettings();
        s.seed = seed;
        TrackEffects fx;
        std::vector<int32_t> out;
        for (int32_t n = 0; n < 64; ++n) {
            prepareTrackEffects(fx, buildSliceAt(n * 0.25 + 0.01), s, kSamplesPerBeat, kRate, 0);
            out.push_back(fx.pattern);
        }
        return out;
    };
    EXPECT_EQ(patterns(77), patterns(77));
    EXPECT_NE(patterns(77), patterns(78));
}

// What each pattern plays, between the 64-sample fades at the segment edges;
// c is the segment start, w the sample within it, S the segment length.
TEST(TrackSwitches, PatternsReadTheCaptureRing) {
    struct Case {
        int32_t pattern;
        double (*source)(double c, double w, double s);  // counter of the sample heard; <0: silence
    };
    const Case cases[] = {
        {0, [](double c, double w, double) { return c + w; }},
        {1, [](double, double, double) { return -1.0; }},
        {2, [](double c, double w, double) { return c - 1.0 - w; }},
        {3, [](double c, double w, double s) { return c - s + w; }},
        {4, [](double c, double w, double s) { return c - s + 0.5 * w; }},
        {5, [](double c, double w, double s) { return c + std::fmod(w, 0.25 * s); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pattern);
        TrackChain chain;
        chain.timeline.position = 8.01;
        chain.slice();
        // Pin the pattern for a fresh segment; the segment length stays that of "1/16".
        chain.fx.pattern = k.pattern;
        chain.fx.segmentCounter = 0.0;
        chain.fx.segmentEnd = chain.fx.segmentLength;
        chain.fx.segmentCapture = chain.counter;
        const double c = static_cast<double>(chain.counter);
        const double s = chain.fx.segmentLength;
        // Sample by sample without a new slice, so the segment stays.
        for (int32_t w = 0; w < 5400; ++w) {
            const float dry = ramp(static_cast<double>(chain.counter));
            const TrackPair t = runTrackInput(chain.fx, chain.ring, chain.counter, dry, -dry);
            ++chain.counter;
            if (w == 0) {
                ASSERT_EQ(t.left, dry);  // every pattern fades in from the track
            }
            if (w < 64 || w > s - 64) continue;
            // The looped quarter crossfades with the track at its loop points too.
            const double loop = 0.25 * s;
            if (k.pattern == 5 && (std::fmod(w, loop) < 64.0 || loop - std::fmod(w, loop) < 64.0)) continue;
            const double q = k.source(c, w, s);
            const float expected = q < 0.0 ? 0.0f : ramp(q);
            ASSERT_NEAR(t.left, expected, 1e-6) << "w " << w;
            ASSERT_NEAR(t.right, -expected, 1e-6) << "w " << w;
        }
    }
}

// A "1 Bar" stutter with no gap: half a beat is captured, repeated in half
// beats for the first two beats, quarter beats in the third, eighths in the
// last, while its pitch climbs to 2^(X x stutpitch / 12) at the drop.
TEST(TrackStutter, RepeatLengthAndPitchOverAOneBarStutter) {
    EngineSettings s = trackSettings();
    s.stutter = 1.0f;
    s.stutlen = 4.0;
    s.stutpitch = 12.0f;
    struct Row {
        double relative;
        double repeat;  // samples
        float rate;
    };
    const Row rows[] = {
        {-4.0, 11025.0, 1.0f},
        {-3.0, 11025.0, std::exp2(0.25f)},
        {-2.01, 11025.0, std::exp2(0.4975f)},
        {-1.99, 5512.5, std::exp2(0.5025f)},
        {-1.0, 2756.25, std::exp2(0.75f)},
        {-0.0001, 2756.25, std::exp2(0.999975f)},
    };
    TrackEffects fx;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.relative);
        HandTimeline t;
        const SliceTimeline slice = t.at(t.drop + r.relative);
        prepareTrackEffects(fx, slice, s, kSamplesPerBeat, kRate, 0);
        EXPECT_EQ(fx.mode, kInputStutter);
        EXPECT_DOUBLE_EQ(fx.stutterCaptureLength, 11025.0);
        EXPECT_DOUBLE_EQ(fx.stutterRepeatNext, r.repeat);
        EXPECT_NEAR(fx.stutterRate, r.rate, 1e-5f);
    }
}

// The stutter lets the track through while it captures, then plays the
// captured fragment over and over.
TEST(TrackStutter, RepeatsTheCapturedFragment) {
    TrackChain chain;
    chain.settings.stutter = 1.0f;
    chain.settings.stutlen = 4.0;
    chain.settings.stutpitch = 0.0f;
    chain.timeline.position = chain.timeline.drop - 4.0 + 0.001;
    const uint64_t start = chain.counter;
    const double m = 11025.0;
    for (int32_t n = 0; n < 1100; ++n) {
        for (const auto& [counter, left] : chain.slice()) {
            const double k = static_cast<double>(counter - start);
            if (k < m) {
                ASSERT_NEAR(left, ramp(static_cast<double>(counter)), 1e-6) << k;
            } else {
                const double o = std::fmod(k - m, m);
                if (o < 96.0 || o > m - 96.0) continue;
                ASSERT_NEAR(left, ramp(static_cast<double>(start) + o), 1e-6) << k;
            }
        }
    }
    EXPECT_GT(chain.counter - start, 3 * m);
}

// When the repeat length halves while the read offset lies beyond the new
// length, the offset wraps back on the next samples and the output stays
// within the track's range (the fade holds at 0 meanwhile).
TEST(TrackStutter, ShrinkingRepeatWrapsTheReadOffsetWithoutABurst) {
    TrackChain chain;
    chain.settings.stutter = 1.0f;
    chain.settings.stutlen = 4.0;
    chain.settings.stutpitch = 0.0f;
    // Entering 0.9 beats before the halving: 19845 samples, of which the
    // first 11025 are captured, leaves the offset at 8820 of 11025.
    chain.timeline.position = chain.timeline.drop - 2.0 - 0.9;
    float peak = 0.0f;
    float peakInput = 0.0f;
    double offsetAtHalving = -1.0;
    while (chain.timeline.position < chain.timeline.drop - 1.9) {
        const double repeat = chain.fx.stutterRepeat;
        const double offset = chain.fx.stutterOffset;
        for (const auto& [counter, left] : chain.slice()) {
            peak = std::max(peak, std::fabs(left));
            peakInput = std::max(peakInput, ramp(static_cast<double>(counter)));
        }
        if (repeat == 11025.0 && chain.fx.stutterRepeat == 5512.5) offsetAtHalving = offset;
    }
    ASSERT_GT(offsetAtHalving, 5512.5);
    EXPECT_LT(chain.fx.stutterOffset, 5512.5);
    EXPECT_LE(peak, peakInput);
}

// A "1 Bar" stutter at slow tempos lasts longer than the capture ring: the
// fragment it plays is taken again from the newest audio at a loop point, so
// it never reads a place the writer has already passed over.
TEST(TrackStutter, AStutterLongerThanTheRingNeverReadsOverwrittenAudio) {
    struct Case {
        float rate;
        double tempo;
        uint64_t ring;
    };
    const Case cases[] = {{44100.0f, 30.0, 262144},
                          {48000.0f, 40.0, 262144},
                          {48000.0f, 30.0, 262144},
                          {96000.0f, 30.0, 524288},
                          {44100.0f, 60.0, 262144}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.tempo << " BPM");
        const double spb = c.rate * 60.0 / c.tempo;
        EngineSettings settings = trackSettings();
        settings.switch_ = 0.0f;
        settings.stutter = 1.0f;
        settings.stutlen = 4.0;
        settings.stutpitch = 12.0f;
        TrackEffects fx;
        StereoRing ring;
        sizeRing(ring, c.ring);
        uint64_t counter = 0;
        const double drop = 12.0;
        int64_t repeats = 0;
        size_t checked = 0;
        for (double position = drop - 4.5; position < drop - 1e-9;) {
            SliceTimeline slice;
            slice.position = position;
            slice.duration = kFrames / spb;
            slice.beatFrames = spb;
            slice.running = true;
            slice.relative = position - drop;
            slice.relativeEnd = slice.relative + slice.duration;
            slice.inBuild = slice.relative >= -8.0;
            slice.hypeFactor = 1.0f;
            slice.buildProgress = static_cast<float>(slice.relative / 8.0 + 1.0);
            prepareTrackEffects(fx, slice, settings, spb, c.rate, counter);
            for (int32_t i = 0; i < kFrames; ++i, ++counter) {
                const float dry = ramp(static_cast<double>(counter));
                const bool repeating = fx.mode == kInputStutter && fx.stutterCounter >= fx.stutterCaptureLength;
                const double read = static_cast<double>(fx.stutterCapture) + fx.stutterOffset;
                const double before = fx.stutterOffset;
                runTrackInput(fx, ring, counter, dry, -dry);
                if (!repeating) continue;
                ++checked;
                // Both frames of the read are written, and neither has been written over since.
                const uint64_t first = static_cast<uint64_t>(std::floor(read));
                ASSERT_LE(first + 1, counter) << "reads ahead of the writer";
                ASSERT_LT(counter - first, c.ring) << "reads audio the writer has passed over";
                if (fx.stutterOffset < before) ++repeats;
            }
            position += kFrames / spb;
        }
        EXPECT_GT(checked, 0u);
        EXPECT_GT(repeats, 10);
    }
}

// Tape stop wins over stutter, stutter over switches, and the gap over all:
// a "1 Beat" tape stop after a "2 Beats" stutter takes over one beat before
// the gap, capturing where the track is.
TEST(TrackModes, TapeStopTakesOverFromStutter) {
    EngineSettings s = trackSettings();
    s.stutter = 1.0f;
    s.stutlen = 2.0;
    s.tape = 1.0;
    struct Row {
        double gap;
        double relative;
        int32_t mode;
    };
    const Row rows[] = {
        {0.0, -8.5, kInputNone},  // before the build
        {0.0, -3.0, kInputSwitches}, {0.0, -2.0, kInputStutter},   {0.0, -1.01, kInputStutter},
        {0.0, -1.0, kInputTapeStop}, {0.0, -0.01, kInputTapeStop}, {0.5, -2.6, kInputSwitches},
        {0.5, -2.5, kInputStutter},  {0.5, -1.5, kInputTapeStop},  {0.5, -0.5, kInputNone},  // the gap
        {0.0, 1.0, kInputNone},                                                              // after the drop
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "gap " << r.gap << " at " << r.relative);
        EngineSettings rs = s;
        rs.gap = r.gap;
        HandTimeline t;
        t.gap = r.gap;
        EXPECT_EQ(chooseInputMode(t.at(t.drop + r.relative), rs), r.mode);
    }

    TrackEffects fx;
    HandTimeline t;
    prepareTrackEffects(fx, t.at(t.drop - 1.5), s, kSamplesPerBeat, kRate, 5000);
    EXPECT_EQ(fx.mode, kInputStutter);
    EXPECT_EQ(fx.stutterCapture, 5000u);
    prepareTrackEffects(fx, t.at(t.drop - 1.0), s, kSamplesPerBeat, kRate, 27050);
    EXPECT_EQ(fx.mode, kInputTapeStop);
    EXPECT_EQ(fx.tapeCapture, 27050u);
    EXPECT_EQ(fx.tapeOffset, 0.0);
    EXPECT_FLOAT_EQ(fx.tapeSpeed, 1.0f);
    prepareTrackEffects(fx, t.at(t.drop - 0.5), s, kSamplesPerBeat, kRate, 38075);
    EXPECT_FLOAT_EQ(fx.tapeSpeed, std::pow(0.5f, 1.4f));
    EXPECT_FLOAT_EQ(fx.tapeGain, std::sqrt(0.5f));
    EXPECT_EQ(fx.tapeCapture, 27050u);
}

// A transport stop or jump forgets the mode and the switch segment, so the
// next slice enters its mode afresh.
TEST(TrackModes, ForgettingTheInputEffectReentersTheMode) {
    EngineSettings s = trackSettings();
    s.stutter = 1.0f;
    s.stutlen = 2.0;
    TrackEffects fx;
    HandTimeline t;
    prepareTrackEffects(fx, t.at(t.drop - 1.5), s, kSamplesPerBeat, kRate, 100);
    fx.stutterOffset = 50.0;
    SliceTimeline jumped = t.at(t.drop - 1.4);
    jumped.resetInputEffects = true;
    prepareTrackEffects(fx, jumped, s, kSamplesPerBeat, kRate, 900);
    EXPECT_EQ(fx.stutterCapture, 900u);
    EXPECT_EQ(fx.stutterOffset, 0.0);

    prepareTrackEffects(fx, t.at(t.drop - 3.0), s, kSamplesPerBeat, kRate, 1000);
    ASSERT_EQ(fx.mode, kInputSwitches);
    forgetInputEffect(fx);
    EXPECT_EQ(fx.mode, kInputNone);
    EXPECT_EQ(fx.segment, -1);
}

TEST(TrackSweep, CutoffRangesOverTheBuild) {
    struct Case {
        int32_t kind;
        float depth;
        float start;  // Hz at the build start
        float end;    // Hz at the drop
    };
    const Case cases[] = {
        {kSweepHighPassRise, 1.0f, 25.0f, 6000.0f},   {kSweepHighPassRise, 0.0f, 25.0f, 200.0f},
        {kSweepLowPassClose, 1.0f, 20000.0f, 200.0f}, {kSweepLowPassClose, 0.5f, 20000.0f, 2000.0f},
        {kSweepBandPass, 1.0f, 150.0f, 4150.0f},      {kSweepBandPass, 0.0f, 150.0f, 151.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " depth " << c.depth);
        EXPECT_NEAR(sweepCutoffHz(c.kind, c.depth, 0.0f), c.start, c.start * 1e-5f);
        EXPECT_NEAR(sweepCutoffHz(c.kind, c.depth, 1.0f), c.end, c.end * 1e-4f);
    }
}

// "LP Close" with amount 1 and hype 1 closes the track down to 200 Hz at the
// drop: a 5 kHz tone is all but gone in the build's last slices.
TEST(TrackSweep, LowPassCloseReaches200HzAtTheDrop) {
    EngineSettings s = trackSettings();
    s.switch_ = 0.0f;
    s.sweep = kSweepLowPassClose;
    s.sweepamt = 1.0f;
    s.sweepres = 0.0f;
    TrackEffects fx;
    StereoRing ring;
    sizeRing(ring, kRingFrames);
    HandTimeline t;
    t.position = t.drop - t.build;
    uint64_t counter = 0;
    float peakAtStart = 0.0f;
    float peakAtEnd = 0.0f;
    float lastCutoff = 0.0f;
    while (t.position < t.drop - kFrames / kSamplesPerBeat) {
        const SliceTimeline slice = t.step();
        prepareTrackEffects(fx, slice, s, kSamplesPerBeat, kRate, counter);
        ASSERT_TRUE(fx.sweepActive);
        lastCutoff = fx.sweepCutoff;
        for (int32_t i = 0; i < kFrames; ++i) {
            const double cycle = static_cast<double>((counter * 5000) % 44100) / 44100.0;
            const float x = static_cast<float>(std::sin(2.0 * 3.141592653589793 * cycle));
            const float y = std::fabs(runTrackInput(fx, ring, counter, x, x).left);
            if (slice.relative > -7.95 && slice.relative < -7.9) peakAtStart = std::max(peakAtStart, y);
            if (slice.relative > -0.05) peakAtEnd = std::max(peakAtEnd, y);
            ++counter;
        }
    }
    EXPECT_NEAR(lastCutoff, 200.0f, 1.0f);
    EXPECT_GT(peakAtStart, 0.9f);
    EXPECT_LT(peakAtEnd, 0.01f);

    // Outside the build the sweep is off and forgets its state.
    prepareTrackEffects(fx, t.at(t.drop + 0.5), s, kSamplesPerBeat, kRate, counter);
    EXPECT_FALSE(fx.sweepActive);
    EXPECT_EQ(fx.sweepLeft.ic1eq, 0.0f);
    EXPECT_EQ(fx.sweepLeft.ic2eq, 0.0f);
}

// The gap silences the track and closes the candy gate within a few
// milliseconds; after the drop the track is back while the gate stays shut.
TEST(TrackGap, GapSilencesTrackAndCandyWithinAFewMilliseconds) {
    TrackChain chain;
    chain.settings.switch_ = 0.0f;
    chain.settings.gap = 1.0;
    chain.timeline.gap = 1.0;
    chain.timeline.position = chain.timeline.drop - 1.2;
    const double tenMs = 0.02;  // beats at 120 BPM: five time constants of the 2 ms glide
    float gate = 0.0f;
    while (chain.timeline.position < chain.timeline.drop + 0.5) {
        const double position = chain.timeline.position;
        const double relative = position - chain.timeline.drop;
        const auto out = chain.slice(&gate);
        const float level = std::fabs(out.back().second) / ramp(static_cast<double>(out.back().first));
        if (relative < -1.0 - 0.001) {
            EXPECT_NEAR(level, 1.0f, 1e-5f) << relative;
            EXPECT_NEAR(gate, 1.0f, 1e-5f) << relative;
        } else if (relative > -1.0 + tenMs && relative < -0.001) {
            EXPECT_LT(level, 0.01f) << relative;
            EXPECT_LT(gate, 0.01f) << relative;
        } else if (relative > tenMs) {
            EXPECT_NEAR(level, 1.0f, 0.01f) << relative;
            EXPECT_LT(gate, 0.01f) << relative;
        }
    }
}

// The duck pulls the track down as the build rises: 1 - X x duck x t^1.5.
TEST(TrackDuck, DuckFollowsTheBuildProgress) {
    EngineSettings s = trackSettings();
    s.switch_ = 0.0f;
    s.duck = 0.8f;
    TrackEffects fx;
    HandTimeline t;
    t.hypeFactor = 0.65f;
    prepareTrackEffects(fx, t.at(t.drop - 2.0), s, kSamplesPerBeat, kRate, 0);  // t = 0.75
    EXPECT_NEAR(fx.duckTarget, 1.0f - 0.65f * 0.8f * std::pow(0.75f, 1.5f), 1e-6f);
    prepareTrackEffects(fx, t.at(t.drop + 1.0), s, kSamplesPerBeat, kRate, 0);
    EXPECT_EQ(fx.duckTarget, 1.0f);
}

// The slice form of the input effects against the per-sample form, bit for
// bit: every switch pattern over segment lengths with a fraction, from
// segment counters whole and not, small and beyond the 32-bit range (where
// the looped pattern keeps its remainder by steps, and where it cannot), and
// the stutter and tape stop, on a ring with and without a forgotten past,
// without the filter sweep and through each of its kinds.
TEST(TrackInputRun, SliceFormMatchesThePerSampleForm) {
    struct Start {
        double counter;
        double length;
    };
    const Start starts[] = {{0.0, 5512.5},       {100.0, 5512.5},     {1377.0, 5512.5}, {1000.0, 256.3},  {0.5, 5512.5},
                            {2147483000.0, 4e3}, {0x1p31, 4e3},       {0x1p40, 300.75}, {0x1p53, 5512.5}, {3.0, 1e-3},
                            {7.0, 0x1p-30},      {9.0, std::nan("")}, {5.0, INFINITY},  {10.0, 259.0}};
    for (int32_t run = 0; run < 8 * (kInputTapeStop - kInputSwitches + 1); ++run) {
        const bool stale = run % 2 == 1;
        const int32_t sweep = run / 2 % 4;
        const int32_t mode = kInputSwitches + run / 8;
        for (int32_t pattern = 0; pattern <= 5; ++pattern) {
            if (mode != kInputSwitches && pattern > 0) continue;
            for (const Start& st : starts) {
                SCOPED_TRACE(testing::Message()
                             << "mode " << mode << (stale ? " stale" : "") << " sweep " << sweep << " pattern "
                             << pattern << " from " << st.counter << " length " << st.length);
                TrackEffects fx;
                fx.mode = mode;
                fx.pattern = pattern;
                fx.segmentCounter = st.counter;
                fx.segmentLength = st.length;
                fx.segmentEnd = st.counter + 3000.0;
                fx.segmentCapture = 70000;
                fx.stutterCapture = 70000;
                fx.stutterCaptureLength = 700.0;
                fx.stutterRepeat = 333.25;
                fx.stutterRate = 1.37f;
                fx.stutterAmount = 0.8f;
                fx.tapeCapture = 70000;
                fx.tapeSpeed = 0.61f;
                fx.tapeGain = 0.9f;
                fx.sweepActive = sweep != kSweepOff;
                fx.sweepKind = sweep;
                fx.sweepGain = 0.85f;
                tuneStateVariable(fx.sweepLeft, 700.0f + 900.0f * static_cast<float>(sweep), 0.7f, kRate);
                copyTuning(fx.sweepRight, fx.sweepLeft);
                StereoRing ring;
                sizeRing(ring, 1 << 16);
                for (uint64_t c = 0; c <= ring.mask; ++c) {
                    ring.left[c] = ramp(static_cast<double>(c)) - 0.5f;
                    ring.right[c] = 0.25f - ramp(static_cast<double>(c * 3 & ring.mask));
                }
                ring.stale = stale;
                TrackEffects one = fx;
                StereoRing oneRing = ring;
                uint64_t counter = 70000;
                for (int32_t slice = 0; slice < 24; ++slice) {
                    const int32_t n = 1 + (slice * 37) % 128;
                    float dryLeft[128], dryRight[128], outLeft[128], outRight[128];
                    for (int32_t i = 0; i < n; ++i) {
                        dryLeft[i] = std::sin(0.01f * static_cast<float>(counter + i));
                        dryRight[i] = i % 7 == 0 ? -0.0f : std::cos(0.013f * static_cast<float>(counter + i));
                    }
                    runTrackInputRun(fx, ring, counter, dryLeft, dryRight, outLeft, outRight, n);
                    for (int32_t i = 0; i < n; ++i) {
                        const TrackPair t = runTrackInput(one, oneRing, counter + i, dryLeft[i], dryRight[i]);
                        ASSERT_EQ(bits(outLeft[i]), bits(t.left)) << "slice " << slice << " sample " << i;
                        ASSERT_EQ(bits(outRight[i]), bits(t.right)) << "slice " << slice << " sample " << i;
                    }
                    counter += static_cast<uint64_t>(n);
                }
                EXPECT_EQ(fx.segmentCounter, one.segmentCounter);
                EXPECT_EQ(bits(fx.sweepLeft.ic1eq), bits(one.sweepLeft.ic1eq));
                EXPECT_EQ(bits(fx.sweepRight.ic2eq), bits(one.sweepRight.ic2eq));
            }
        }
    }
}

// The run form of the duck, gap and candy gate glides against the
// per-sample form, bit for bit: each gain gliding or arrived, in every mix.
TEST(TrackFinishRun, RunFormMatchesThePerSampleForm) {
    for (int32_t moving = 0; moving < 8; ++moving) {
        SCOPED_TRACE(moving);
        TrackEffects fx;
        fx.smoothing = 0.0015f;
        fx.duck = 0.7f;
        fx.gapGain = 1.0f;
        fx.candyGate = 0.0f;
        fx.duckTarget = moving & 1 ? 0.4f : fx.duck;
        fx.gapTarget = moving & 2 ? 0.0f : fx.gapGain;
        fx.candyGateTarget = moving & 4 ? 1.0f : fx.candyGate;
        TrackEffects one = fx;
        for (int32_t slice = 0; slice < 40; ++slice) {
            const int32_t n = 1 + (slice * 29) % 128;
            float left[128], right[128], outLeft[128], outRight[128], gates[128];
            for (int32_t i = 0; i < n; ++i) {
                left[i] = std::sin(0.02f * static_cast<float>(slice * 128 + i));
                right[i] = i % 5 == 0 ? -0.0f : 0.5f;
            }
            finishTrackRun(fx, left, right, outLeft, outRight, gates, n);
            for (int32_t i = 0; i < n; ++i) {
                const ProcessedTrack p = finishTrack(one, left[i], right[i]);
                ASSERT_EQ(bits(outLeft[i]), bits(p.left)) << "slice " << slice << " sample " << i;
                ASSERT_EQ(bits(outRight[i]), bits(p.right)) << "slice " << slice << " sample " << i;
                ASSERT_EQ(bits(gates[i]), bits(p.candyGate)) << "slice " << slice << " sample " << i;
            }
        }
        EXPECT_EQ(bits(fx.duck), bits(one.duck));
        EXPECT_EQ(bits(fx.gapGain), bits(one.gapGain));
        EXPECT_EQ(bits(fx.candyGate), bits(one.candyGate));
    }
}
