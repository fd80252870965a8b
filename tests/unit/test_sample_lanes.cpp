// The nine sample lanes on a hand-stepped timeline: 120 BPM at 44.1 kHz
// (22050 frames a beat), 32-frame slices, phrase 32 beats, drop at beat 32.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/hashes.h"
#include "engine/oscillators.h"
#include "engine/sample_lanes.h"
#include "engine/timeline.h"

namespace {

constexpr float kRate = 44100.0f;
constexpr double kSpb = 22050.0;
constexpr int32_t kFrames = 32;
constexpr double kSlice = kFrames / kSpb;
constexpr double kDropBeat = 32.0;

constexpr int32_t kPerc = 0;
constexpr int32_t kRiser = 2;
constexpr int32_t kCandy = 4;
constexpr int32_t kImpact = 6;

SampleBuffer sineBuffer(size_t frames, double hz, double rate = 44100.0) {
    SampleBuffer b;
    b.sampleRate = rate;
    for (size_t i = 0; i < frames; ++i) {
        const float v = static_cast<float>(std::sin(2.0 * 3.141592653589793 * hz * static_cast<double>(i) / rate));
        b.left.push_back(v);
        b.right.push_back(v);
    }
    return b;
}

SampleBuffer constantBuffer(size_t frames, float value = 0.5f) {
    SampleBuffer b;
    b.left.assign(frames, value);
    b.right.assign(frames, value);
    return b;
}

struct Start {
    int32_t lane;
    int32_t voice;  // 4 = the reverse voice
    double relative;
    double relativeEnd;
    double position;  // slice start, absolute beats
    double sinceDrop;
    LaneVoice state;  // just after the start
};

struct Rig {
    float rate = kRate;
    double spb = kSpb;
    Timeline tl;
    SliceTimeline slice;
    TimelineSnapshot snap;
    EngineSettings settings;
    LaneSettings lanes[kLaneCount];
    const SampleBuffer* slots[kSampleSlotCount] = {};
    LaneBank bank;
    std::vector<Start> starts;
    std::vector<MixBus> buses;

    Rig() {
        settings.trigger = 0;
        settings.phrase = 32.0;
        settings.build = 16.0;
        settings.gap = 1.0;
        settings.curve = 1.0f;
        settings.seed = 77;
        settings.scale = 0;
        resetTimeline(tl);
        setLaneSampleRate(bank, kRate);
        resetLanes(bank);
    }

    void play(int32_t lane, const SampleBuffer* buffer, float level = 1.0f) {
        slots[kSlotFirstLane + lane] = buffer;
        lanes[lane].level = level;
    }

    void step(double position, bool playing = true) {
        stepTimeline(tl, slice, settings, position, playing, kFrames, spb);
        snap = makeSnapshot(slice, settings, spb);
        const int32_t serial = bank.voiceSerial;
        scheduleLanes(bank, snap, lanes, slots);
        for (int32_t lane = 0; lane < kLaneCount; ++lane)
            for (int32_t v = 0; v < kLaneVoicesPerLane; ++v)
                if (bank.voices[lane][v].buffer != nullptr && bank.voices[lane][v].serial > serial)
                    record(lane, v, bank.voices[lane][v]);
        for (int32_t k = 0; k < kReverseLaneVoiceCount; ++k)
            if (bank.reverseVoices[k].buffer != nullptr && bank.reverseVoices[k].serial > serial)
                record(kImpact + k, 4, bank.reverseVoices[k]);
        for (int32_t i = 0; i < kFrames; ++i) {
            MixBus bus;
            renderLanes(bank, bus);
            buses.push_back(bus);
        }
    }

    void record(int32_t lane, int32_t voice, const LaneVoice& state) {
        starts.push_back({lane, voice, snap.relative, snap.relativeEnd, snap.position, snap.sinceDrop, state});
    }

    // Contiguous slices from about `from` to `to` (absolute beats), with the
    // slice edges off the beat lines.
    void run(double from, double to, bool playing = true) {
        const int64_t count = static_cast<int64_t>(std::ceil((to - from) / kSlice));
        for (int64_t k = 0; k < count; ++k) step(from + (static_cast<double>(k) + 0.37) * kSlice, playing);
    }

    // Host blocks of 512 frames from `fromBlock`, each cut into slices at
    // ppq + offset / spb as the block entry does.
    void runBlocks(int64_t fromBlock, int64_t toBlock) {
        for (int64_t b = fromBlock; b < toBlock; ++b) {
            const double ppq = static_cast<double>(b) * 512.0 / spb;
            for (int32_t offset = 0; offset < 512; offset += kFrames) step(ppq + offset / spb);
        }
    }

    std::vector<Start> startsOf(int32_t lane) const {
        std::vector<Start> out;
        for (const Start& s : starts)
            if (s.lane == lane) out.push_back(s);
        return out;
    }
};

bool inSlice(const Start& s, double beat) { return s.relative < beat && beat <= s.relativeEnd; }

double centsBetween(double rate, double reference) { return 1200.0 * std::log2(rate / reference); }

}  // namespace

TEST(SampleLanes, LoopBeats) {
    struct Case {
        int32_t loopLength;
        double sampleBeats;
        double beats;
    };
    const Case cases[] = {
        {1, 7.0, 1.0},  {2, 7.0, 2.0},    {3, 7.0, 4.0}, {4, 7.0, 8.0},          {5, 7.0, 16.0},
        {9, 7.0, 16.0}, {0, 3.0, 4.0},    {0, 2.9, 4.0}, {0, 0.1, 0.5},          {0, 0.0, 0.5},
        {0, 1e9, 32.0}, {-3, 47.0, 32.0}, {0, 1.4, 1.0}, {0, std::nan(""), 0.5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loopBeats(c.loopLength, c.sampleBeats), c.beats) << c.loopLength << " " << c.sampleBeats;
}

TEST(SampleLanes, SnapToScale) {
    struct Case {
        float semitones;
        int32_t scale;
        float snapped;
    };
    const Case cases[] = {
        {0, 0, 0},   {1, 0, 0},   {-1, 0, -1}, {3, 0, 2},   {6, 0, 5},     {3, 1, 3},
        {4, 1, 3},   {6, 1, 5},   {11, 1, 10}, {12, 0, 12}, {-13, 0, -13}, {-30, 0, -24},
        {50, 0, 35}, {50, 1, 34}, {-5, 1, -5}, {-6, 1, -7}, {2.6f, 0, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(snapToScale(c.semitones, c.scale), c.snapped) << c.semitones << " in scale " << c.scale;
}

// Build 16, gap 1, "Last Bar", "1/8": the region runs from 5 to 1 beat before
// the drop and the roll doubles at 1/2, 3/4 and 7/8 of it (and at 15/16 with
// density 1), never faster than 1/32, with nothing on the gap itself.
TEST(SampleLanes, PercRollHitBeats) {
    struct Case {
        float density;
        std::vector<double> beats;
    };
    const std::vector<double> common = {-5,     -4.5,  -4,     -3.5, -3,      -2.75,  -2.5,    -2.25, -2,
                                        -1.875, -1.75, -1.625, -1.5, -1.4375, -1.375, -1.3125, -1.25};
    std::vector<double> dense075 = common;
    for (double b : {-1.1875, -1.125, -1.0625}) dense075.push_back(b);
    std::vector<double> dense1 = common;
    for (double b : {-1.21875, -1.1875, -1.15625, -1.125, -1.09375, -1.0625, -1.03125}) dense1.push_back(b);
    std::vector<double> sparse = {-5, -4.5, -4, -3.5, -3, -2.5, -2, -1.5};  // density 0: no halving
    const Case cases[] = {{0.75f, dense075}, {1.0f, dense1}, {0.0f, sparse}};

    const SampleBuffer hit = constantBuffer(2000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.density);
        Rig rig;
        rig.play(kPerc, &hit);
        rig.lanes[kPerc].special[0] = 1;  // "1/8"
        rig.lanes[kPerc].special[1] = c.density;
        rig.lanes[kPerc].special[3] = 2;  // "Last Bar"
        rig.run(26.0, kDropBeat + 1.0);
        const std::vector<Start> hits = rig.startsOf(kPerc);
        ASSERT_EQ(hits.size(), c.beats.size());
        for (size_t i = 0; i < hits.size(); ++i)
            EXPECT_TRUE(inSlice(hits[i], c.beats[i])) << c.beats[i] << " vs slice at " << hits[i].relative;
        // Louder and (with rise 0) at the lane pitch as the roll goes on.
        EXPECT_LT(hits.front().state.level, hits.back().state.level);
        EXPECT_NEAR(hits.front().state.level, 0.35f, 1e-3f);
    }
}

// At 48 kHz and 120 BPM every half beat falls exactly on a slice edge, where
// the end of one slice and the start of the next may differ by a rounding
// step: each grid line must still sound exactly once.
TEST(SampleLanes, GridLinesOnSliceEdgesSoundOnce) {
    const SampleBuffer hit = constantBuffer(2000);
    Rig rig;
    rig.rate = 48000.0f;
    rig.spb = 24000.0;
    setLaneSampleRate(rig.bank, rig.rate);
    rig.play(kPerc, &hit);
    rig.lanes[kPerc].special[0] = 1;  // "1/8"
    rig.lanes[kPerc].special[1] = 0.0f;
    rig.lanes[kPerc].special[3] = 2;  // "Last Bar"
    rig.play(kCandy, &hit);
    rig.lanes[kCandy].special[0] = 1;  // "1/8"
    rig.lanes[kCandy].special[2] = 1.0f;
    rig.runBlocks(static_cast<int64_t>(26.0 * 24000 / 512), static_cast<int64_t>(kDropBeat * 24000 / 512));
    EXPECT_EQ(rig.startsOf(kPerc).size(), 8u);  // -5 .. -1.5
    // -5 .. -1.5: here a slice starts on the window's first line, so it sounds too.
    EXPECT_EQ(rig.startsOf(kCandy).size(), 8u);
}

TEST(SampleLanes, PercRollRisesInPitchAndLoopsCutThePreviousHit) {
    const SampleBuffer hit = constantBuffer(11025);  // half a beat
    Rig rig;
    rig.play(kPerc, &hit);
    rig.lanes[kPerc].special[0] = 0;  // "1/4"
    rig.lanes[kPerc].special[1] = 0.0f;
    rig.lanes[kPerc].special[2] = 12.0f;  // rise an octave over the region
    rig.lanes[kPerc].special[3] = 1;      // "Last 2 Bars"
    rig.lanes[kPerc].loop = 1;
    rig.lanes[kPerc].loopLength = 1;  // "1 Beat": each hit stretched to a beat
    for (int64_t k = 0; k < static_cast<int64_t>(17.0 / kSlice); ++k) {
        const size_t before = rig.starts.size();
        rig.step(16.0 + (static_cast<double>(k) + 0.37) * kSlice);
        if (rig.starts.size() == before) continue;
        const Start& s = rig.starts.back();
        // p at the slice end, so the pitch rises with the roll.
        const double p = (s.relativeEnd + 9.0) / 8.0;
        EXPECT_NEAR(s.state.rate, 0.5 * std::exp2(p), 1e-9);
        EXPECT_FALSE(s.state.loop);
        for (int32_t v = 0; v < kLaneVoicesPerLane; ++v)
            if (v != s.voice && rig.bank.voices[kPerc][v].buffer != nullptr) {
                EXPECT_GT(rig.bank.voices[kPerc][v].fadeStep, 0.0f);
            }
    }
    EXPECT_EQ(rig.startsOf(kPerc).size(), 8u);  // -9 .. -2, one a beat
}

// A one-shot riser starts so that it ends at the gap: late (part-way in) when
// it is longer than the build, at the build start in Loop mode.
TEST(SampleLanes, RiserStartPoints) {
    struct Case {
        const char* name;
        double sampleBeats;
        bool loop;
        double startBeat;
        double position;
    };
    const Case cases[] = {
        {"longer than the build", 20.0, false, -16.0, 5.0 * kSpb},
        {"shorter", 4.0, false, -5.0, 0.0},
        {"loop", 4.0, true, -16.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SampleBuffer riser = constantBuffer(static_cast<size_t>(c.sampleBeats * kSpb));
        Rig rig;
        rig.play(kRiser, &riser);
        rig.lanes[kRiser].loop = c.loop ? 1 : 0;
        rig.lanes[kRiser].special[1] = 0.0f;
        rig.run(14.0, kDropBeat - 1.0 - 4 * kSlice);
        const std::vector<Start> s = rig.startsOf(kRiser);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_TRUE(inSlice(s[0], c.startBeat)) << s[0].relative;
        EXPECT_DOUBLE_EQ(s[0].state.position, c.position);
        // A few slices before the gap a one-shot is within a few slices of its end.
        const LaneVoice& v = rig.bank.voices[kRiser][0];
        ASSERT_NE(v.buffer, nullptr);
        if (!c.loop) {
            EXPECT_LT(static_cast<double>(riser.frames()) - v.position, 5.0 * kFrames);
        }
    }
}

TEST(SampleLanes, RiserDensityOneStacksFourDetunedVoices) {
    const SampleBuffer riser = constantBuffer(static_cast<size_t>(4 * kSpb));
    Rig rig;
    rig.play(kRiser, &riser, 0.8f);
    rig.lanes[kRiser].special[0] = 1.0f;  // density
    rig.run(26.0, 27.1);
    const std::vector<Start> s = rig.startsOf(kRiser);
    ASSERT_EQ(s.size(), 4u);
    struct Want {
        int32_t delay;
        double cents;
        float pan;
    };
    const Want want[] = {{0, -36, -0.7f}, {396, -12, -0.7f / 3}, {793, 12, 0.7f / 3}, {1190, 36, 0.7f}};
    for (int32_t j = 0; j < 4; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(s[j].voice, j);
        EXPECT_EQ(s[j].state.startDelay, want[j].delay);  // 9 ms apart
        EXPECT_NEAR(centsBetween(s[j].state.rate, 1.0), want[j].cents, 1e-3);
        EXPECT_NEAR(s[j].state.pan, want[j].pan, 1e-6f);
        EXPECT_FLOAT_EQ(s[j].state.level, 0.4f);
    }
}

TEST(SampleLanes, RiserSwellOpensFromSilenceAndRisesInPitch) {
    const SampleBuffer riser = constantBuffer(static_cast<size_t>(32 * kSpb));  // "Auto" loops it at rate 1
    Rig rig;
    rig.play(kRiser, &riser);
    rig.lanes[kRiser].loop = 1;
    rig.lanes[kRiser].special[1] = 1.0f;   // swell: progress^4
    rig.lanes[kRiser].special[2] = 12.0f;  // rise an octave
    rig.run(15.9, 16.2);
    // The slice of the build start plays nothing yet; early in the build it is near silent.
    for (const MixBus& bus : rig.buses) EXPECT_LT(std::fabs(bus.candyLeft), 1e-6f);
    rig.run(16.2, 28.0);  // progress 0.75
    const float swell = std::pow(rig.snap.buildProgress, 4.0f);
    EXPECT_NEAR(rig.buses.back().candyLeft, 0.5f * swell, 1e-4f);
    EXPECT_NEAR(rig.bank.voices[kRiser][0].rate, std::exp2(rig.snap.buildProgress), 1e-6);
}

// One-shot candy on "1/8" in the last bar before a 1-beat gap: grid lines
// -4.5 .. -1.5 (the line at -5 lies in a slice that starts outside the window).
TEST(SampleLanes, CandyChanceAndRepeatability) {
    const SampleBuffer hit = constantBuffer(3000);
    auto candyRun = [&](float chance, int32_t seed, float spread) {
        Rig rig;
        rig.settings.seed = seed;
        rig.play(kCandy, &hit);
        rig.lanes[kCandy].special[0] = 1;  // "1/8"
        rig.lanes[kCandy].special[1] = 0;  // "Last Bar"
        rig.lanes[kCandy].special[2] = chance;
        rig.lanes[kCandy].special[3] = spread;
        rig.run(26.0, kDropBeat);
        return rig.startsOf(kCandy);
    };
    EXPECT_TRUE(candyRun(0.0f, 77, 5.0f).empty());
    const std::vector<Start> all = candyRun(1.0f, 77, 5.0f);
    ASSERT_EQ(all.size(), 7u);
    for (size_t i = 0; i < all.size(); ++i) EXPECT_TRUE(inSlice(all[i], -4.5 + 0.5 * static_cast<double>(i)));

    const std::vector<Start> again = candyRun(1.0f, 77, 5.0f);
    const std::vector<Start> other = candyRun(1.0f, 78, 5.0f);
    bool differs = false;
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(again[i].state.rate, all[i].state.rate);
        EXPECT_EQ(again[i].state.level, all[i].state.level);
        EXPECT_EQ(again[i].state.pan, all[i].state.pan);
        EXPECT_TRUE(all[i].state.pan == 0.35f || all[i].state.pan == -0.35f);
        EXPECT_GE(all[i].state.level, 0.7f);
        differs = differs || other[i].state.rate != all[i].state.rate || other[i].state.level != all[i].state.level;
        // Offsets are notes of the major scale within the spread.
        const float offset = static_cast<float>(std::round(12.0 * std::log2(all[i].state.rate)));
        EXPECT_EQ(snapToScale(offset, 0), offset);
        EXPECT_LE(std::fabs(offset), 5.0f);
    }
    EXPECT_TRUE(differs);

    // A chance in between plays a repeatable subset: exactly the cells whose hash passes.
    const std::vector<Start> some = candyRun(0.5f, 77, 0.0f);
    size_t expected = 0;
    for (int64_t n = -9; n <= -3; ++n) expected += lowChance(laneHash(kCandy, 77, n)) < 0.5f ? 1 : 0;
    EXPECT_EQ(some.size(), expected);
}

TEST(SampleLanes, CandySpreadOneSnapsToMinusOneOrZero) {
    const SampleBuffer hit = constantBuffer(3000);
    Rig rig;
    rig.play(kCandy, &hit);
    rig.lanes[kCandy].special[0] = 4;  // "1/32"
    rig.lanes[kCandy].special[1] = 2;  // "Whole Build"
    rig.lanes[kCandy].special[2] = 1.0f;
    rig.lanes[kCandy].special[3] = 1.0f;
    rig.run(16.0, kDropBeat);
    int32_t down = 0, level = 0;
    for (const Start& s : rig.startsOf(kCandy)) {
        const double offset = 12.0 * std::log2(s.state.rate);
        if (std::fabs(offset) < 1e-9)
            ++level;
        else if (std::fabs(offset + 1.0) < 1e-9)
            ++down;
        else
            ADD_FAILURE() << offset;
    }
    EXPECT_GT(down, 0);
    EXPECT_GT(level, down);  // w = 0 and w = +1 both land on 0
}

// A Candy loop starts at once inside its window and is gated by each cell's chance.
TEST(SampleLanes, CandyLoopIsGatedByChance) {
    const SampleBuffer loop = constantBuffer(22050);
    for (float chance : {0.0f, 1.0f}) {
        SCOPED_TRACE(chance);
        Rig rig;
        rig.play(kCandy, &loop);
        rig.lanes[kCandy].loop = 1;
        rig.lanes[kCandy].loopLength = 1;
        rig.lanes[kCandy].special[1] = 2;  // "Whole Build"
        rig.lanes[kCandy].special[2] = chance;
        rig.run(16.0, 20.0);
        ASSERT_EQ(rig.startsOf(kCandy).size(), 1u);
        EXPECT_TRUE(rig.startsOf(kCandy)[0].state.loop);
        EXPECT_NEAR(rig.buses.back().candyLeft, 0.5f * chance, 1e-4f);
    }
}

// The hit fires in the first slice whose end lies past the drop plus the offset.
TEST(SampleLanes, ImpactOffsets) {
    const double offsets[] = {0.0, 0.125, 0.25, 0.5};
    const SampleBuffer hit = constantBuffer(5000);
    for (int32_t o = 0; o < 4; ++o) {
        SCOPED_TRACE(o);
        Rig rig;
        rig.play(kImpact, &hit);
        rig.lanes[kImpact].offset = static_cast<float>(o);
        rig.run(31.0, kDropBeat + 1.0);
        const std::vector<Start> s = rig.startsOf(kImpact);
        ASSERT_EQ(s.size(), 1u);
        const double due = kDropBeat + offsets[o];
        EXPECT_LE(s[0].position, due);
        EXPECT_LT(due, s[0].position + kSlice);
    }
    // A pending hit is dropped when the lane's level goes to 0 before it is due.
    Rig rig;
    rig.play(kImpact, &hit);
    rig.lanes[kImpact].offset = 3;  // "+1/8"
    rig.run(31.0, kDropBeat + 0.1);
    rig.lanes[kImpact].level = 0.0f;
    rig.run(kDropBeat + 0.1, kDropBeat + 0.2);
    rig.lanes[kImpact].level = 1.0f;
    rig.run(kDropBeat + 0.2, kDropBeat + 2.0);
    EXPECT_TRUE(rig.startsOf(kImpact).empty());
}

// A hit still due after the drop belongs to that place of the song: a stop
// or a jump before it is due forgets it, so it never fires later somewhere
// else. A run from before bar 1 (a pre-roll) fires its hit at the first drop after it.
TEST(SampleLanes, NoLateImpactHitAfterAStopOrJump) {
    struct Case {
        const char* name;
        double from;  // where the run starts
        double drop;
        bool stop;      // stop the transport just after the drop, then play on from jumpTo
        double jumpTo;  // < -1e8: no jump (or, after a stop, on from where it stopped)
        int32_t hits;   // impact-lane starts in the whole run
    };
    const Case cases[] = {
        {"stop before the hit is due", 31.0, kDropBeat, true, -1e9, 0},
        {"stop, then play elsewhere", 31.0, kDropBeat, true, 40.0, 0},
        {"jump back before the hit is due", 31.0, kDropBeat, false, 20.0, 0},
        {"jump ahead before the hit is due", 31.0, kDropBeat, false, 50.0, 0},
        {"played through", 31.0, kDropBeat, false, -1e9, 1},
        {"a pre-roll of a beat", -1.0, kDropBeat, false, -1e9, 1},
        {"a pre-roll of eight bars", -33.0, kDropBeat, false, -1e9, 1},
    };
    const SampleBuffer hit = constantBuffer(5000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.play(kImpact, &hit);
        rig.lanes[kImpact].offset = 3;  // "+1/8": due half a beat after the drop
        rig.run(c.from, c.drop + 0.1);
        if (c.stop) {
            rig.run(c.drop + 0.1, c.drop + 0.2, false);
            const double on = c.jumpTo > -1e8 ? c.jumpTo : c.drop + 0.1;
            rig.run(on, on + 2.0);
        } else if (c.jumpTo > -1e8) {
            rig.run(c.jumpTo, c.jumpTo + 2.0);
        } else {
            rig.run(c.drop + 0.1, c.drop + 2.0);
        }
        const std::vector<Start> s = rig.startsOf(kImpact);
        EXPECT_EQ(static_cast<int32_t>(s.size()), c.hits);
        for (const Start& start : s) {
            EXPECT_LE(start.position, c.drop + 0.5);
            EXPECT_LT(c.drop + 0.5, start.position + kSlice);
        }
    }
}

// "1 Beat" loop: plays 4 beats, then fades out over 80 ms.
TEST(SampleLanes, ImpactLoopPlaysFourBeatsThenFades) {
    const SampleBuffer hit = constantBuffer(5512);
    Rig rig;
    rig.play(kImpact, &hit);
    rig.lanes[kImpact].loop = 1;
    rig.lanes[kImpact].loopLength = 1;
    rig.lanes[kImpact].special[0] = 1.0f;  // low-pass open
    rig.lanes[kImpact].special[2] = 0.0f;  // no drive
    rig.run(31.9, kDropBeat + 0.01);
    const std::vector<Start> s = rig.startsOf(kImpact);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_TRUE(s[0].state.loop);
    EXPECT_DOUBLE_EQ(s[0].state.rate, 5512.0 / kSpb);
    EXPECT_EQ(s[0].state.remaining, 4 * 22050);

    LaneVoice& v = rig.bank.voices[kImpact][s[0].voice];
    int64_t played = 4 * 22050 - v.remaining;
    while (v.remaining > 0) {
        ASSERT_EQ(v.fadeStep, 0.0f);
        MixBus bus;
        renderLanes(rig.bank, bus);
        ++played;
    }
    EXPECT_EQ(played, 4 * 22050);
    EXPECT_FLOAT_EQ(v.fadeStep, 1.0f / (0.08f * kRate));
    int32_t fade = 0;
    while (v.buffer != nullptr && fade < 10000) {
        MixBus bus;
        renderLanes(rig.bank, bus);
        ++fade;
    }
    EXPECT_NEAR(fade, 0.08 * kRate, 2.0);
}

// "Reverse In": the reversed copy is timed to end at the drop; a sample
// shorter than the lead-in starts that much later, at its first frame, and
// ends at the drop all the same.
TEST(SampleLanes, ReverseLeadIn) {
    struct Case {
        double sampleBeats;
        int32_t choice;
        double startBeat;
        double position;
    };
    const Case cases[] = {{2.0, 4, -2.0, 0.0},
                          {8.0, 4, -4.0, 4.0 * kSpb},
                          {2.0, 1, -0.5, 1.5 * kSpb},
                          {0.75, 3, -0.75, 0.0},
                          {1.0, 3, -1.0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sampleBeats << " beats, choice " << c.choice);
        const SampleBuffer forward = constantBuffer(static_cast<size_t>(c.sampleBeats * kSpb));
        const SampleBuffer reversed = constantBuffer(forward.frames());
        Rig rig;
        rig.play(kImpact, &forward);
        rig.slots[kSlotFirstLaneReversed] = &reversed;
        rig.lanes[kImpact].special[3] = static_cast<float>(c.choice);
        double ended = 1e9;
        for (int64_t k = 0; k < static_cast<int64_t>(8.0 / kSlice); ++k) {
            rig.step(26.0 + (static_cast<double>(k) + 0.37) * kSlice);
            if (ended > 1e8 && rig.starts.size() > 0 && rig.bank.reverseVoices[0].buffer == nullptr)
                ended = rig.snap.relativeEnd;
        }
        std::vector<Start> reverse;
        for (const Start& s : rig.startsOf(kImpact))
            if (s.voice == 4) reverse.push_back(s);
        ASSERT_EQ(reverse.size(), 1u);
        EXPECT_TRUE(inSlice(reverse[0], c.startBeat));
        EXPECT_DOUBLE_EQ(reverse[0].state.position, c.position);
        EXPECT_FLOAT_EQ(reverse[0].state.level, 0.8f);
        EXPECT_NEAR(ended, 0.0, 2 * kSlice);
    }
}

// Sub 1 on a 100 Hz sine adds a rounded 50 Hz square following the
// sample's envelope, which rings on briefly after the voice has ended.
TEST(SampleLanes, SubOctaveOfAHundredHertzSine) {
    const SampleBuffer sine = sineBuffer(44100, 100.0);
    auto impactRun = [&](float sub) {
        Rig rig;
        rig.play(kImpact, &sine);
        rig.lanes[kImpact].special[0] = 1.0f;  // no low-pass
        rig.lanes[kImpact].special[1] = sub;
        rig.lanes[kImpact].special[2] = 0.0f;  // no drive
        rig.run(31.9, kDropBeat + 3.0);
        return rig.buses;
    };
    const std::vector<MixBus> with = impactRun(1.0f);
    const std::vector<MixBus> without = impactRun(0.0f);
    ASSERT_EQ(with.size(), without.size());
    std::vector<float> sub;
    for (size_t i = 0; i < with.size(); ++i) sub.push_back(with[i].candyLeft - without[i].candyLeft);

    // Hit at the drop, about 0.1 beat into the run: measure half a second, 0.25 s in.
    const size_t hitAt = static_cast<size_t>(0.1 * kSpb);
    const size_t from = hitAt + 11025, to = from + 22050;
    int32_t crossings = 0;
    float peak = 0.0f;
    for (size_t i = from + 1; i < to; ++i) {
        crossings += (sub[i - 1] < 0.0f) != (sub[i] < 0.0f) ? 1 : 0;
        peak = std::max(peak, std::fabs(sub[i]));
    }
    EXPECT_NEAR(crossings, 50, 2);  // 25 cycles in half a second
    EXPECT_GT(peak, 0.5f);

    // The sample ends one second after the hit; the sub still sounds shortly after.
    const size_t end = hitAt + 44100;
    float tail = 0.0f;
    for (size_t i = end + 100; i < end + 2000; ++i) tail = std::max(tail, std::fabs(with[i].candyLeft));
    EXPECT_GT(tail, 0.01f);
    for (size_t i = end + 100; i < end + 2000; ++i) EXPECT_EQ(without[i].candyLeft, 0.0f);
}

TEST(SampleLanes, ImpactDriveAndSends) {
    // +-0.5 at every other frame: no slow mean for the lane to leave out.
    SampleBuffer hit = constantBuffer(5000, 0.5f);
    for (size_t i = 1; i < hit.frames(); i += 2) hit.left[i] = hit.right[i] = -0.5f;
    Rig rig;
    rig.play(kImpact, &hit);
    rig.lanes[kImpact].special[0] = 1.0f;
    rig.lanes[kImpact].special[1] = 0.0f;
    rig.lanes[kImpact].special[2] = 1.0f;  // drive
    rig.lanes[kImpact].echo = 0.5f;
    rig.lanes[kImpact].verb = 0.5f;
    rig.lanes[kImpact].thunderAmount = 0.25f;
    rig.run(31.9, kDropBeat + 0.1);
    const MixBus& bus = rig.buses.back();
    const float driven = softSaturate(0.5f * 7.0f) / 2.5f;
    EXPECT_NEAR(std::fabs(bus.candyLeft), driven, 1e-3f * driven);
    EXPECT_FLOAT_EQ(bus.candyRight, bus.candyLeft);
    EXPECT_FLOAT_EQ(bus.echoSend, bus.candyLeft * 0.5f);
    EXPECT_FLOAT_EQ(bus.reverbSendLeft, bus.candyLeft * 0.5f * 0.6f);
    EXPECT_FLOAT_EQ(bus.thunderSend, bus.candyLeft * 0.25f);
}

// A sample that is all offset (the worst a one-sided blast can be), with the
// sub and the drive on: over the bar after the hit, what the impact lane adds
// to the mix and sends to the thunder has no mean to speak of. Without the
// lane leaving its slow mean out it was about 0.4 of full scale.
TEST(SampleLanes, ImpactLaneLeavesNoOffset) {
    const SampleBuffer offset = constantBuffer(static_cast<size_t>(6 * kSpb), 0.5f);
    Rig rig;
    rig.play(kImpact, &offset);
    rig.lanes[kImpact].special[1] = 1.0f;  // sub
    rig.lanes[kImpact].special[2] = 1.0f;  // drive
    rig.lanes[kImpact].thunderAmount = 1.0f;
    rig.run(31.9, kDropBeat + 8.0);
    const size_t bar = static_cast<size_t>(4 * kSpb);
    for (const size_t from : {static_cast<size_t>(0.1 * kSpb), static_cast<size_t>(4.1 * kSpb)}) {
        double candy = 0.0, thunder = 0.0;
        float peak = 0.0f;
        for (size_t i = from; i < from + bar; ++i) {
            candy += rig.buses[i].candyLeft / static_cast<double>(bar);
            thunder += rig.buses[i].thunderSend / static_cast<double>(bar);
            peak = std::max(peak, std::fabs(rig.buses[i].candyLeft));
        }
        EXPECT_GT(peak, 0.1f);
        EXPECT_LT(std::fabs(candy), 0.01) << "from frame " << from;
        EXPECT_LT(std::fabs(thunder), 0.01) << "from frame " << from;
    }
}

// Two drops a phrase apart, each hitting a short one-sided sample with the
// sub on, in slices of 32 frames and of one frame (a host's blocks of one):
// the lane falls quiet between the hits, and the second sounds the same
// either way. Left over from the first hit, the lane's slow mean once came
// out of the second as a small offset whenever its last ringing frame closed
// a slice, as every frame does in blocks of one.
TEST(SampleLanes, ImpactLaneFallsQuietTheSameWhereverASliceEnds) {
    const SampleBuffer offset = constantBuffer(static_cast<size_t>(kSpb / 2), 0.5f);
    const double kStart = kDropBeat - 2176.0 / kSpb;  // both drops on a slice's first frame
    const int64_t frames = static_cast<int64_t>(34.0 * kSpb) / kFrames * kFrames;
    auto twoDrops = [&](int32_t n) {
        Rig rig;
        rig.play(kImpact, &offset);
        rig.lanes[kImpact].special[1] = 1.0f;  // sub
        std::vector<float> out;
        for (int64_t at = 0; at < frames; at += n) {
            stepTimeline(rig.tl, rig.slice, rig.settings, kStart + static_cast<double>(at) / kSpb, true, n, kSpb);
            rig.snap = makeSnapshot(rig.slice, rig.settings, kSpb);
            scheduleLanes(rig.bank, rig.snap, rig.lanes, rig.slots);
            SliceBus run{};
            renderLanesRun(rig.bank, run.run(), n);
            for (int32_t i = 0; i < n; ++i) out.push_back(run.candyLeft[i] + run.thunderSend[i]);
        }
        return out;
    };
    const std::vector<float> slices = twoDrops(kFrames), single = twoDrops(1);
    ASSERT_EQ(slices.size(), single.size());
    size_t sounded = 0;
    for (size_t i = 0; i < slices.size(); ++i) {
        sounded += slices[i] != 0.0f ? 1 : 0;
        ASSERT_EQ(slices[i], single[i]) << "frame " << i << ", beat " << kStart + static_cast<double>(i) / kSpb;
    }
    EXPECT_GT(sounded, static_cast<size_t>(kSpb / 2));  // both hits rang
}

// Stopping the transport fades every lane voice over 15 ms; a reverse
// lead-in plays on to its end.
TEST(SampleLanes, TransportStopFadesLaneVoicesIn15ms) {
    const SampleBuffer riser = constantBuffer(static_cast<size_t>(30 * kSpb));
    const SampleBuffer forward = constantBuffer(static_cast<size_t>(8 * kSpb));
    Rig rig;
    rig.play(kRiser, &riser);
    rig.lanes[kRiser].loop = 1;
    rig.lanes[kRiser].special[0] = 1.0f;
    rig.play(kImpact, &forward);
    rig.slots[kSlotFirstLaneReversed] = &forward;
    rig.lanes[kImpact].special[3] = 4;  // "1 Bar"
    rig.run(15.0, 29.0);
    for (const LaneVoice& v : rig.bank.voices[kRiser]) ASSERT_NE(v.buffer, nullptr);
    ASSERT_NE(rig.bank.reverseVoices[0].buffer, nullptr);

    const int32_t fadeSlices = static_cast<int32_t>(std::ceil(0.015 * kRate / kFrames));
    for (int32_t k = 0; k < fadeSlices - 1; ++k) rig.step(29.0, false);
    EXPECT_NE(rig.bank.voices[kRiser][0].buffer, nullptr);
    rig.step(29.0, false);
    for (const LaneVoice& v : rig.bank.voices[kRiser]) EXPECT_EQ(v.buffer, nullptr);
    EXPECT_NE(rig.bank.reverseVoices[0].buffer, nullptr);
}

// Too short, silent or missing samples start nothing; odd voices never read
// out of bounds or produce NaN.
TEST(SampleLanes, UnplayableLanesAndOddVoices) {
    const SampleBuffer shortHit = constantBuffer(63);
    const SampleBuffer hit = constantBuffer(64);
    struct Case {
        const SampleBuffer* buffer;
        float level;
        size_t starts;
    };
    for (const Case c : {Case{nullptr, 1.0f, 0}, Case{&shortHit, 1.0f, 0}, Case{&hit, 0.0f, 0}, Case{&hit, 1.0f, 1}}) {
        Rig rig;
        for (int32_t lane = 0; lane < kLaneCount; ++lane) rig.play(lane, c.buffer, c.level);
        rig.lanes[kCandy].special[2] = 1.0f;
        rig.lanes[kCandy + 1].special[2] = 1.0f;
        rig.run(26.0, kDropBeat + 1.0);
        for (int32_t lane = 0; lane < kLaneCount; ++lane) EXPECT_EQ(rig.startsOf(lane).empty(), c.starts == 0) << lane;
    }

    struct Odd {
        size_t frames;
        bool loop;
        double position;
        double rate;
    };
    const Odd odd[] = {{2, true, 0.0, 1.0},     {1, false, 0.0, 1.0}, {5, true, std::nan(""), 1.0},
                       {5, true, 1e300, 1e300}, {5, true, -3.0, 1.0}, {5, false, 4.5, 1.0},
                       {5, true, 0.0, 1e308},   {0, true, 0.0, 1.0}};
    for (const Odd& o : odd) {
        SCOPED_TRACE(testing::Message() << o.frames << " frames from " << o.position);
        const SampleBuffer b = constantBuffer(o.frames);
        LaneVoice v;
        v.buffer = &b;
        v.loop = o.loop;
        v.position = o.position;
        v.rate = o.rate;
        v.level = 1.0f;
        v.fadeInGain = 1.0f;
        for (int32_t i = 0; i < 16; ++i) {
            const LaneOutput out = renderLaneVoice(v, kRate);
            ASSERT_TRUE(std::isfinite(out.left) && std::isfinite(out.right));
        }
        EXPECT_EQ(v.buffer != nullptr, o.loop && o.frames >= 3);
    }
}

// A voice whose sample left its slot fades over the 15 ms cut (one still
// waiting to start just goes); reset clears everything.
TEST(SampleLanes, ReplacedSamplesFadeOutAndResetClearsAll) {
    const SampleBuffer a = constantBuffer(100), b = constantBuffer(100);
    LaneBank bank;
    setLaneSampleRate(bank, kRate);
    for (auto& lane : bank.voices)
        for (LaneVoice& v : lane) v.buffer = &a;
    for (LaneVoice& v : bank.reverseVoices) v.buffer = &a;
    bank.voices[3][1].startDelay = 5;
    const SampleBuffer* slots[kSampleSlotCount] = {};
    for (int32_t i = 0; i < kSampleSlotCount; ++i) slots[i] = &a;
    slots[kSlotFirstLane + 3] = &b;
    slots[kSlotFirstLaneReversed + 1] = nullptr;
    fadeOutReplacedLaneSamples(bank, slots);
    const float cut = 1.0f / (0.015f * kRate);
    for (int32_t lane = 0; lane < kLaneCount; ++lane) {
        EXPECT_EQ(bank.voices[lane][2].buffer, &a) << lane;
        EXPECT_EQ(bank.voices[lane][2].fadeStep, lane == 3 ? cut : 0.0f) << lane;
    }
    EXPECT_EQ(bank.voices[3][1].buffer, nullptr) << "had not started";
    EXPECT_EQ(bank.reverseVoices[0].fadeStep, 0.0f);
    EXPECT_EQ(bank.reverseVoices[1].buffer, &a);
    EXPECT_EQ(bank.reverseVoices[1].fadeStep, cut);
    const SampleBuffer* held[kLaneBankVoiceCount];
    ASSERT_EQ(heldLaneBuffers(bank, held), kLaneBankVoiceCount);
    EXPECT_EQ(held[3 * kLaneVoicesPerLane + 1], nullptr);
    EXPECT_EQ(held[kLaneCount * kLaneVoicesPerLane + 1], &a);

    bank.impact[0].pendingHit = 40.0;
    bank.impact[1].sub.sign = -1.0f;
    bank.impact[1].sub.envelope = 0.5f;
    bank.candy[0].gate = false;
    bank.candy[0].smoothedGate = 0.0f;
    resetLanes(bank);
    for (auto& lane : bank.voices)
        for (LaneVoice& v : lane) EXPECT_EQ(v.buffer, nullptr);
    EXPECT_EQ(bank.reverseVoices[0].buffer, nullptr);
    EXPECT_EQ(bank.impact[0].pendingHit, kNoPendingHit);
    EXPECT_EQ(bank.impact[1].sub.sign, 1.0f);
    EXPECT_EQ(bank.impact[1].sub.envelope, 0.0f);
    EXPECT_TRUE(bank.candy[0].gate);
    EXPECT_EQ(bank.candy[0].smoothedGate, 1.0f);
}
