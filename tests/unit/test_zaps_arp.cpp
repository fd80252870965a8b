#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/chip_arp.h"
#include "engine/laser_zaps.h"
#include "engine/mix_bus.h"

namespace {

constexpr float kRate = 44100.0f;
constexpr double kSamplesPerBeat = 22050.0;  // 120 BPM
constexpr int32_t kFrames = 32;

// A phrase-mode timeline stepped by hand in 32-frame slices: a drop at every
// multiple of the phrase, the drop phase for 8 beats after it. The host starts
// a little off the grid, so no slice edge lands exactly on a grid line.
struct HandTimeline {
    double phrase = 16.0;
    double build = 8.0;
    double gap = 0.0;
    float hypeFactor = 1.0f;
    double position = 0.01;
    bool dropPhase = false;
    double dropPosition = 0.0;

    SliceTimeline step() {
        SliceTimeline s;
        s.position = position;
        s.duration = kFrames / kSamplesPerBeat;
        s.running = true;
        s.scheduleMode = 1;
        s.relative = position - phrase * (std::floor(position / phrase + 1e-9) + 1.0);
        s.relativeEnd = s.relative + s.duration;
        s.inBuild = -build <= s.relative && s.relative < 0.0;
        s.hypeFactor = hypeFactor;
        s.dropNow = -build <= s.relative && s.relative < 0.0 && 0.0 <= s.relativeEnd;
        if (s.dropNow) {
            dropPhase = true;
            dropPosition = position - s.relative;
        }
        if (dropPhase) {
            s.sinceDrop = position - dropPosition;
            s.sinceDropEnd = s.sinceDrop + s.duration;
            if (s.sinceDrop > 8.0) dropPhase = false;
        }
        s.dropPhase = dropPhase;
        if (s.inBuild) {
            s.inGap = gap > 0.0 && s.relative >= -gap;
            s.buildProgress = static_cast<float>(s.relative / build + 1.0);
        }
        position += s.duration;
        return s;
    }
};

struct Event {
    double beat;  // the grid line crossed: relative beats before the drop, beats since it after
    int64_t step;
    float level;
};

double gridLine(double end, double g) { return g * std::floor((end - 1e-9) / g); }

// Runs the build and after-drop events as the timeline orders them: build
// window, the drop (which restarts the arp's steps), then after the drop.
struct EventRun {
    HandTimeline timeline;
    EngineSettings settings;
    LaserZaps zaps;
    ChipArp arp;
    std::vector<Event> zapEvents;
    std::vector<Event> arpEvents;

    void runUntil(double position) {
        while (timeline.position < position) {
            const SliceTimeline s = timeline.step();
            const int32_t zapSlot = zaps.next;
            const int64_t arpStep = arp.step;
            runZapBuildEvents(zaps, s, settings, kRate);
            runArpBuildEvents(arp, s, settings, kRate, kSamplesPerBeat);
            if (zaps.next != zapSlot)
                zapEvents.push_back({gridLine(s.relativeEnd, settings.zaprate), 0, zaps.slots[zapSlot].level});
            if (arp.step == arpStep + 1) arpEvents.push_back({gridLine(s.relativeEnd, settings.arprate), arpStep, 0});
            if (s.dropNow) restartArpSteps(arp);
            if (s.dropPhase) {
                const int32_t afterSlot = zaps.next;
                const int64_t afterStep = arp.step;
                runZapAfterDropEvents(zaps, s, settings, kRate);
                runArpAfterDropEvents(arp, s, settings, kRate, kSamplesPerBeat);
                if (zaps.next != afterSlot)
                    zapEvents.push_back({gridLine(s.sinceDropEnd, settings.zaprate), 0, zaps.slots[afterSlot].level});
                if (arp.step == afterStep + 1)
                    arpEvents.push_back({gridLine(s.sinceDropEnd, settings.arprate), afterStep, 0});
            }
        }
    }
};

EngineSettings eventSettings() {
    EngineSettings s;
    s.zap = 0.8f;
    s.zaprate = 0.5;
    s.zapsweep = 0.3f;
    s.arp = 0.7f;
    s.arpchord = 0;
    s.arprate = 0.25;
    s.arpoct = 2;
    s.arppat = kArpUp;
    s.arpwhere = kArpWholeBuild;
    s.zapwhere = kZapWholeBuild;
    s.key = 0;
    s.scale = 0;
    s.seed = 77;
    return s;
}

// Evenly spaced grid events: first and last beat, their count, steps counted from 0.
struct Expected {
    double first;
    double last;
    size_t count;
};

void expectGrid(const std::vector<Event>& events, const Expected& e, double rate) {
    ASSERT_EQ(events.size(), e.count);
    if (e.count == 0) return;
    EXPECT_NEAR(events.front().beat, e.first, 1e-9);
    EXPECT_NEAR(events.back().beat, e.last, 1e-9);
    for (size_t i = 1; i < events.size(); ++i) EXPECT_NEAR(events[i].beat - events[i - 1].beat, rate, 1e-9);
}

}  // namespace

// The Zap Where window is tested at the slice start: the grid line at the
// window's opening lies inside a slice that starts before it and is skipped,
// and the zaps stop before the slice that reaches the gap.
TEST(LaserZaps, EventBeatsFollowTheWindowAndTheGrid) {
    struct Case {
        const char* name;
        int32_t where;
        double gap;
        double rate;
        Expected expected;
    };
    const Case cases[] = {
        {"Last 2 Beats, gap 1/4, 1/8 zaps", kZapLastTwoBeats, 1.0, 0.5, {-1.5, -1.5, 1}},
        {"Last 2 Beats, no gap, 1/8 zaps", kZapLastTwoBeats, 0.0, 0.5, {-1.5, -0.5, 3}},
        {"Last Bar, gap 1/8, 1/16 zaps", kZapLastBar, 0.5, 0.25, {-3.75, -0.75, 13}},
        {"Whole Build (2 bars), 1/4 zaps", kZapWholeBuild, 0.0, 1.0, {-7.0, -1.0, 7}},
        {"Whole Build, 1/8T zaps", kZapWholeBuild, 0.0, 1.0 / 3.0, {-8.0 + 1.0 / 3.0, -1.0 / 3.0, 23}},
        // After the drop the first zap lands on the drop; the last on the
        // grid line that ends the bar, crossed by a slice starting inside it.
        {"After Drop, 1/4 zaps", kZapAfterDrop, 0.0, 1.0, {0.0, 4.0, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventRun run;
        run.settings = eventSettings();
        run.settings.zapwhere = c.where;
        run.settings.zaprate = c.rate;
        run.settings.gap = c.gap;
        run.timeline.gap = c.gap;
        run.timeline.hypeFactor = 0.65f;
        run.runUntil(23.9);
        expectGrid(run.zapEvents, c.expected, c.rate);
        // Zaps in the build rise with the hype; after the drop they do not.
        const float level = c.where == kZapAfterDrop ? run.settings.zap : 0.65f * run.settings.zap;
        for (const Event& e : run.zapEvents) EXPECT_FLOAT_EQ(e.level, level);
    }
}

// A zap's pitch falls from 3.2 kHz to 150 Hz in tau = zapsweep x 0.25 + 0.03
// seconds; the slots take turns leaning left and right.
TEST(LaserZaps, ZapSweepsTo150HzInTauAndSlotsAlternatePan) {
    LaserZaps zaps;
    const float zapsweep = 0.5f;
    const float tau = zapsweep * 0.25f + 0.03f;
    startZap(zaps, 1.0f, zapsweep, kRate);
    EXPECT_FLOAT_EQ(zaps.slots[0].frequency, 3200.0f);
    MixBus bus;
    const int32_t samples = static_cast<int32_t>(std::lround(tau * kRate));
    for (int32_t i = 0; i < samples; ++i) renderZaps(zaps, kRate, bus);
    EXPECT_NEAR(zaps.slots[0].frequency, 150.0f, 1.0f);

    for (int32_t i = 1; i < 5; ++i) startZap(zaps, 1.0f, zapsweep, kRate);
    EXPECT_EQ(zaps.next, 1);
    EXPECT_FLOAT_EQ(zaps.slots[0].pan, -0.7f);
    EXPECT_FLOAT_EQ(zaps.slots[1].pan, 0.7f);
    EXPECT_FLOAT_EQ(zaps.slots[2].pan, -0.7f);
    EXPECT_FLOAT_EQ(zaps.slots[3].pan, 0.7f);
}

TEST(ChipArp, NoteIndexByPattern) {
    struct Case {
        const char* name;
        int32_t pattern;
        int32_t count;
        std::vector<int32_t> indexes;  // for steps 0, 1, 2, ...
    };
    const Case cases[] = {
        {"Up over 3", kArpUp, 3, {0, 1, 2, 0, 1, 2, 0}},
        {"Down over 3", kArpDown, 3, {2, 1, 0, 2, 1, 0, 2}},
        {"Up Down over 3", kArpUpDown, 3, {0, 1, 2, 1, 0, 1, 2, 1, 0}},
        {"Up Down over 4", kArpUpDown, 4, {0, 1, 2, 3, 2, 1, 0, 1}},
        {"Up Down over 1", kArpUpDown, 1, {0, 0, 0, 0}},
        {"Random over 1", kArpRandom, 1, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t s = 0; s < c.indexes.size(); ++s)
            EXPECT_EQ(arpNoteIndex(c.pattern, static_cast<int64_t>(s), c.count, 77), c.indexes[s]) << "step " << s;
    }
    // Seed 77, step 0 over three notes: lowbias32 gives 0x0A2DC151, index 2.
    EXPECT_EQ(arpNoteIndex(kArpRandom, 0, 3, 77), 2);
}

TEST(ChipArp, NoteListGoesOctaveByOctave) {
    int32_t notes[kArpMaxNotes];
    ASSERT_EQ(buildArpNotes(1, 1, 2, notes), 8);  // minor seventh over two octaves
    const int32_t expected[] = {0, 3, 7, 10, 12, 15, 19, 22};
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(notes[i], expected[i]);
    EXPECT_EQ(buildArpNotes(0, 0, 0, notes), 0);
    EXPECT_EQ(buildArpNotes(5, 0, 1000, notes), kArpMaxNotes);
}

// Every arp run starts at step 0, one grid step after its window opens, and
// ends before the slice that reaches the gap.
TEST(ChipArp, EventBeatsFollowTheWindowAndTheGrid) {
    struct Case {
        const char* name;
        int32_t where;
        double gap;
        double rate;
        Expected expected;
    };
    const Case cases[] = {
        {"Last Beat, no gap, 1/16", kArpLastBeat, 0.0, 0.25, {-0.75, -0.25, 3}},
        {"Last Beat, gap 1/2, 1/16", kArpLastBeat, 2.0, 0.25, {-2.75, -2.25, 3}},
        {"Last Beat, no gap, 1/32", kArpLastBeat, 0.0, 0.125, {-0.875, -0.125, 7}},
        {"Last Bar, no gap, 1/16", kArpLastBar, 0.0, 0.25, {-3.75, -0.25, 15}},
        {"Whole Build, gap 1/4, 1/16T", kArpWholeBuild, 1.0, 1.0 / 6.0, {-8.0 + 1.0 / 6.0, -1.0 - 1.0 / 6.0, 41}},
        {"After Drop, 1/16", kArpAfterDrop, 0.0, 0.25, {0.0, 4.0, 17}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventRun run;
        run.settings = eventSettings();
        run.settings.arpwhere = c.where;
        run.settings.arprate = c.rate;
        run.settings.gap = c.gap;
        run.timeline.gap = c.gap;
        run.runUntil(23.9);
        expectGrid(run.arpEvents, c.expected, c.rate);
        for (size_t i = 0; i < run.arpEvents.size(); ++i) EXPECT_EQ(run.arpEvents[i].step, static_cast<int64_t>(i));
    }
}

// The same seed plays the same Random notes in every build: the drop and the
// closed window both bring the step counter back to 0.
TEST(ChipArp, RandomSequenceRepeatsInEveryBuild) {
    for (int32_t where : {kArpWholeBuild, kArpLastBar}) {
        SCOPED_TRACE(where);
        HandTimeline timeline;
        timeline.phrase = 16.0;
        timeline.build = 8.0;
        EngineSettings settings = eventSettings();
        settings.arppat = kArpRandom;
        settings.arpwhere = where;
        settings.arpoct = 3;
        ChipArp arp;
        std::vector<std::vector<float>> builds(3);
        while (timeline.position < 48.0) {
            const SliceTimeline s = timeline.step();
            const int64_t before = arp.step;
            runArpBuildEvents(arp, s, settings, kRate, kSamplesPerBeat);
            if (arp.step != before) builds[static_cast<size_t>(s.position / 16.0)].push_back(arp.increment);
            if (s.dropNow) restartArpSteps(arp);
        }
        ASSERT_FALSE(builds[0].empty());
        EXPECT_EQ(builds[1], builds[0]);
        EXPECT_EQ(builds[2], builds[0]);
        bool varied = false;
        for (float f : builds[0]) varied = varied || f != builds[0][0];
        EXPECT_TRUE(varied);
    }
}

// A host loop over the end of the build, with no drop in between: the slices
// before the Arp Where window bring the counter back to 0, so every pass of
// the loop plays the same run.
TEST(ChipArp, HostLoopReplaysTheRunFromStepZero) {
    EventRun run;
    run.settings = eventSettings();
    run.settings.arpwhere = kArpLastBeat;
    for (int32_t pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        run.arpEvents.clear();
        run.timeline.position = 14.01;
        run.runUntil(15.99);
        ASSERT_EQ(run.arpEvents.size(), 3u);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(run.arpEvents[i].step, static_cast<int64_t>(i));
    }
}

// A note's pitch and pan: key 0 plays from C5; odd steps lean right.
TEST(ChipArp, NotePitchAndPan) {
    EngineSettings s = eventSettings();
    s.key = 9;       // A
    s.arpchord = 4;  // Power: 0, 7, 12
    s.arpoct = 1;
    ChipArp arp;
    playArpStep(arp, 0, s, kRate, kSamplesPerBeat);
    EXPECT_NEAR(arp.increment * kRate, 880.0f, 0.01f);
    EXPECT_FLOAT_EQ(arp.pan, -0.35f);
    playArpStep(arp, 2, s, kRate, kSamplesPerBeat);
    EXPECT_NEAR(arp.increment * kRate, 1760.0f, 0.02f);
    playArpStep(arp, 1, s, kRate, kSamplesPerBeat);
    EXPECT_FLOAT_EQ(arp.pan, 0.35f);
    EXPECT_FLOAT_EQ(arp.level, 1.0f);
}
