// The build-and-drop clock stepped by hand, one 32-frame slice at a time.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/timeline.h"
#include "params/settings.h"

namespace {

constexpr double kSpb = 22050.0;  // 120 BPM at 44.1 kHz
constexpr double kSlice = 32.0 / kSpb;

EngineSettings phraseSettings(int32_t trigger = 0, double phrase = 32, double build = 8, double gap = 0) {
    EngineSettings s;
    s.trigger = trigger;
    s.phrase = phrase;
    s.build = build;
    s.gap = gap;
    s.hype = 0.7f;
    s.curve = std::sqrt(2.0f);
    return s;
}

struct Rig {
    Timeline tl;
    SliceTimeline s;
    EngineSettings settings;
    explicit Rig(EngineSettings e) : settings(e) { resetTimeline(tl); }

    const SliceTimeline& step(double position, bool playing = true) {
        stepTimeline(tl, s, settings, position, playing, 32, kSpb);
        return s;
    }
    // Steps contiguous slices from `from` while the slice start is below `to`;
    // returns how many slices fired the drop.
    int run(double from, double to, bool playing = true) {
        int drops = 0;
        for (double p = from; p < to; p += kSlice) drops += step(p, playing).dropNow ? 1 : 0;
        return drops;
    }
    int32_t status() const { return tl.status.load(); }
    int32_t progress() const { return tl.progressStep.load(); }
};

TEST(Timeline, PhraseModePositions) {
    struct Case {
        double position;
        double relative;
        int32_t status;
        int32_t progress;
        bool inBuild;
    };
    const Case cases[] = {
        {0.0, -32.0, kStatusWaiting, 0, false},
        {24.0, -8.0, kStatusBuilding, 1, true},
        {28.0, -4.0, kStatusBuilding, 17, true},
        {31.9, -0.1, kStatusBuilding, 32, true},
        {32.0, -32.0, kStatusWaiting, 0, false},
        {32.0 - 1e-10, -32.0 - 1e-10, kStatusWaiting, 0, false},  // the boundary tolerance
        // Before bar 1 (a pickup, a pre-roll) the first drop is the one after bar 1.
        {-0.01, -32.01, kStatusWaiting, 0, false},
        {-3.0, -35.0, kStatusWaiting, 0, false},
        {-40.0, -72.0, kStatusWaiting, 0, false},
    };
    for (const Case& c : cases) {
        Rig rig(phraseSettings());
        const SliceTimeline& s = rig.step(c.position);
        EXPECT_NEAR(s.relative, c.relative, 1e-9) << c.position;
        EXPECT_EQ(rig.status(), c.status) << c.position;
        EXPECT_EQ(rig.progress(), c.progress) << c.position;
        EXPECT_EQ(s.inBuild, c.inBuild) << c.position;
        EXPECT_NEAR(rig.tl.barsToDrop.load(), -c.relative / 4.0, 1e-4) << c.position;
    }
}

TEST(Timeline, DropFallsInTheSliceContainingTheBarLine) {
    Rig rig(phraseSettings());
    rig.run(24.0, 32.0 - kSlice);
    EXPECT_FALSE(rig.s.dropNow);
    const SliceTimeline& s = rig.step(32.0 - kSlice / 2);
    EXPECT_TRUE(s.dropNow);
    EXPECT_TRUE(s.dropPhase);
    EXPECT_LT(s.sinceDrop, 0.0);
    EXPECT_GT(s.sinceDropEnd, 0.0);
    EXPECT_EQ(rig.status(), kStatusDrop);
    EXPECT_EQ(rig.progress(), 33);

    rig.run(32.0 + kSlice / 2, 36.0);
    EXPECT_EQ(rig.status(), kStatusDrop);
    rig.run(36.0 + kSlice / 2, 37.0);
    EXPECT_EQ(rig.status(), kStatusWaiting);
    EXPECT_TRUE(rig.s.dropPhase);
    rig.run(37.0 + kSlice / 2, 40.1);
    EXPECT_FALSE(rig.s.dropPhase);                   // eight beats after the drop
    EXPECT_FALSE(rig.tl.fireReleaseRequest.load());  // only Manual asks for a release
}

TEST(Timeline, ADropOnASliceBoundaryIsNeverLost) {
    // 48 kHz at 128 BPM: beat 32 is frame 720000, a multiple of 32.
    EngineSettings settings = phraseSettings();
    Timeline tl;
    SliceTimeline s;
    resetTimeline(tl);
    const double spb = 48000.0 * 60.0 / 128.0;
    int drops = 0;
    for (int64_t frame = 700000; frame < 760000; frame += 32) {
        stepTimeline(tl, s, settings, static_cast<double>(frame) / spb, true, 32, spb);
        if (s.dropNow) {
            ++drops;
            EXPECT_NEAR(tl.dropPosition, 32.0, 1e-9);
        }
    }
    EXPECT_EQ(drops, 1);
}

TEST(Timeline, BeatEventsOnSliceEdgesFireOnce) {
    struct Case {
        double rate;
        double tempo;
        double build;
    };
    for (const Case c : {Case{48000, 120, 8}, Case{48000, 100, 8}, Case{44100, 120, 8}, Case{48000, 128, 32}}) {
        EngineSettings settings = phraseSettings(0, 32, c.build, 0);
        Timeline tl;
        SliceTimeline s;
        resetTimeline(tl);
        const double spb = c.rate * 60.0 / c.tempo;
        int before[16] = {}, after[4] = {}, buildStarts = 0;
        for (int64_t frame = 0; frame < static_cast<int64_t>(spb * 100); frame += 32) {
            stepTimeline(tl, s, settings, static_cast<double>(frame) / spb, true, 32, spb);
            for (int v = 1; v <= 15; ++v) before[v] += crossesBeat(s.relative, s.relativeEnd, -v) ? 1 : 0;
            if (s.dropPhase)
                for (int v = 1; v <= 3; ++v) after[v] += crossesBeat(s.sinceDrop, s.sinceDropEnd, v) ? 1 : 0;
            buildStarts += s.buildStartsInSlice ? 1 : 0;
        }
        for (int v = 1; v <= 15; ++v) EXPECT_EQ(before[v], 3) << "beat -" << v << " at " << c.tempo << " BPM";
        for (int v = 1; v <= 3; ++v) EXPECT_EQ(after[v], 3) << "beat +" << v << " at " << c.tempo << " BPM";
        EXPECT_EQ(buildStarts, c.build == 32 ? 4 : 3)
            << "build " << c.build;  // also when the build is the whole phrase
    }
}

TEST(Timeline, StoppedPhraseModeAndPlayingAgain) {
    Rig rig(phraseSettings());
    const SliceTimeline& s = rig.step(25.0, false);
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.relative, kNoDrop);
    EXPECT_TRUE(s.resetInputEffects);
    EXPECT_EQ(rig.status(), kStatusStopped);
    EXPECT_EQ(rig.progress(), 0);
    rig.step(25.0);
    EXPECT_EQ(rig.status(), kStatusBuilding);
}

TEST(Timeline, GapLimitedToOneBeatShowsForTheLastBeatOnly) {
    Rig rig(phraseSettings(0, 32, 2, 1));  // a 1 Bar gap held at half of a 1/2 Bar build
    rig.step(30.0);
    EXPECT_EQ(rig.status(), kStatusBuilding);
    rig.step(30.99);
    EXPECT_EQ(rig.status(), kStatusBuilding);
    rig.step(31.0);
    EXPECT_EQ(rig.status(), kStatusGap);
    EXPECT_TRUE(rig.s.inGap);
}

TEST(Timeline, ManualArmingAtTheNextBarLine) {
    struct Case {
        double press;
        double drop;
    };
    for (const Case c : {Case{5.3, 12.0}, Case{8.0, 12.0}, Case{0.0, 4.0}, Case{12.01, 20.0}}) {
        Rig rig(phraseSettings(1, 32, 4, 0));
        rig.step(c.press - 1.0);
        EXPECT_EQ(rig.status(), kStatusWaiting);
        rig.settings.fire = 1;
        rig.step(c.press);
        EXPECT_TRUE(rig.tl.armed) << c.press;
        EXPECT_DOUBLE_EQ(rig.tl.armedDropPosition, c.drop) << c.press;
        EXPECT_EQ(rig.s.scheduleMode, 2);
    }
}

TEST(Timeline, ManualFireHeldThroughTheDropDoesNotRearm) {
    Rig rig(phraseSettings(1, 32, 4, 0));
    rig.settings.fire = 1;
    rig.step(5.3);
    EXPECT_EQ(rig.status(), kStatusArmed);
    EXPECT_EQ(rig.run(5.3 + kSlice, 12.5), 1);
    EXPECT_FALSE(rig.tl.armed);
    rig.run(rig.tl.expectedPosition, 21.0);  // fire still held: the drop phase ends, a release is asked for
    EXPECT_TRUE(rig.tl.fireReleaseRequest.load());
    EXPECT_FALSE(rig.tl.armed);
    EXPECT_EQ(rig.status(), kStatusWaiting);

    rig.settings.fire = 0;
    rig.step(21.0);
    rig.settings.fire = 1;
    rig.step(21.0 + kSlice);
    EXPECT_TRUE(rig.tl.armed);
    EXPECT_DOUBLE_EQ(rig.tl.armedDropPosition, 28.0);
}

TEST(Timeline, JumpsEndTheDropPhaseButNotAnArming) {
    Rig rig(phraseSettings());
    rig.run(31.0, 33.0);
    ASSERT_TRUE(rig.s.dropPhase);
    const SliceTimeline& forward = rig.step(rig.tl.expectedPosition + 0.5);
    EXPECT_FALSE(forward.resetInputEffects);
    EXPECT_TRUE(forward.dropPhase);
    const SliceTimeline& back = rig.step(rig.tl.expectedPosition - 4.0);  // a loop back by a bar
    EXPECT_TRUE(back.resetInputEffects);
    EXPECT_FALSE(back.dropPhase);

    Rig manual(phraseSettings(1, 32, 4, 0));
    manual.settings.fire = 1;
    manual.step(1.0);
    manual.step(6.0);  // a locate that stays short of the armed drop at beat 8
    EXPECT_TRUE(manual.s.resetInputEffects);
    EXPECT_TRUE(manual.tl.armed);
}

TEST(Timeline, FreeModeKeepsCountingWhenTheTransportStops) {
    Rig rig(phraseSettings(2));
    rig.run(10.0, 12.0);
    const float barsWhilePlaying = rig.tl.barsToDrop.load();
    rig.run(100.0, 101.0, false);  // the host position is ignored while stopped
    EXPECT_TRUE(rig.s.running);
    EXPECT_NE(rig.status(), kStatusStopped);
    EXPECT_NEAR(rig.s.position, 13.0, kSlice);
    EXPECT_NEAR(rig.tl.barsToDrop.load(), barsWhilePlaying - 0.25f, 0.01f);
}

TEST(Timeline, CrossingRules) {
    EXPECT_TRUE(crossesBeat(-2.1, -1.9, -2.0));
    EXPECT_FALSE(crossesBeat(-2.1, -2.0, -2.0));  // a beat on the edge belongs to the slice that starts on it
    EXPECT_TRUE(crossesBeat(-2.0, -1.9, -2.0));
    EXPECT_TRUE(crossesBeat(-2.0 - 1e-15, -1.9, -2.0));
    EXPECT_TRUE(crossesGrid(-0.51, -0.49, 0.5));
    EXPECT_FALSE(crossesGrid(-0.49, -0.26, 0.5));
    EXPECT_TRUE(crossesGrid(-1e-10, 0.01, 0.5));  // a grid line just behind the start still counts once
}

}  // namespace

namespace {

// A "Fire" button as the loader answers the engine's request: let go.
void answerFireRelease(Rig& rig) {
    if (rig.tl.fireReleaseRequest.exchange(false)) rig.settings.fire = 0;
}

}  // namespace

// An armed drop the position has passed can never fall: it is let go with
// "Fire", and the next press arms a fresh drop ahead of the position.
TEST(Timeline, AnArmingLeftBehindIsClearedAndFireArmsAgain) {
    struct Case {
        const char* name;
        bool viaPhrase;  // time spent in "Phrase" past the drop, instead of a locate
        double to;       // where the transport goes on
        double rearmedDrop;
    };
    const Case cases[] = {
        {"locate past the drop", false, 40.3, 48.0},
        {"locate far past it", false, 1000.1, 1008.0},
        {"locate onto the drop itself", false, 12.0, 20.0},
        {"Phrase and back after the drop", true, 14.0, 20.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(phraseSettings(1, 32, 4, 0));
        rig.settings.fire = 1;
        rig.run(5.3, 5.3 + 2 * kSlice);  // armed: the drop at beat 12
        ASSERT_TRUE(rig.tl.armed);
        ASSERT_DOUBLE_EQ(rig.tl.armedDropPosition, 12.0);
        ASSERT_EQ(rig.status(), kStatusArmed);
        rig.tl.fireReleaseRequest.store(false);
        if (c.viaPhrase) {
            rig.settings.trigger = 0;
            rig.run(rig.tl.expectedPosition, c.to);
            rig.settings.trigger = 1;
            rig.step(rig.tl.expectedPosition);
        } else {
            rig.step(c.to);
        }
        EXPECT_FALSE(rig.tl.armed);
        EXPECT_NE(rig.status(), kStatusArmed);
        EXPECT_GE(rig.tl.barsToDrop.load(), 0.0f);  // never a count of bars below zero
        answerFireRelease(rig);
        EXPECT_EQ(rig.settings.fire, 0);
        rig.step(rig.tl.expectedPosition);
        rig.settings.fire = 1;  // the next press
        rig.step(rig.tl.expectedPosition);
        EXPECT_TRUE(rig.tl.armed);
        EXPECT_DOUBLE_EQ(rig.tl.armedDropPosition, c.rearmedDrop);
        EXPECT_EQ(rig.status(), kStatusArmed);
        EXPECT_GT(rig.tl.barsToDrop.load(), 0.0f);
    }
}

// However the drop phase ends (its eight beats run out, or the transport
// jumps out of it), a latched "Fire" is let go, so the next drop takes one
// press. A jump while no drop plays asks for nothing.
TEST(Timeline, FireIsReleasedWheneverTheDropPhaseEnds) {
    struct Case {
        const char* name;
        double jumpAfterDrop;  // beats after the drop; < 0: no jump
        double jumpBy;
        bool released;
    };
    const Case cases[] = {
        {"eight beats run out", -1.0, 0.0, true},
        {"loop back a bar", 2.0, -4.0, true},
        {"locate ahead", 1.0, 16.0, true},
        {"locate back before the drop", 0.1, -6.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(phraseSettings(1, 32, 4, 0));
        rig.settings.fire = 1;  // pressed and held: a latched button
        EXPECT_EQ(rig.run(5.3, 12.0 + (c.jumpAfterDrop < 0.0 ? 0.5 : c.jumpAfterDrop)), 1);
        ASSERT_TRUE(rig.s.dropPhase);
        EXPECT_FALSE(rig.tl.fireReleaseRequest.load());
        if (c.jumpAfterDrop >= 0.0) {
            rig.step(rig.tl.expectedPosition + c.jumpBy);
            EXPECT_TRUE(rig.s.resetInputEffects);
        } else {
            rig.run(rig.tl.expectedPosition, 20.2);
        }
        EXPECT_FALSE(rig.s.dropPhase);
        EXPECT_EQ(rig.tl.fireReleaseRequest.load(), c.released);
        answerFireRelease(rig);
        // One press arms the next drop.
        rig.step(rig.tl.expectedPosition);
        rig.settings.fire = 1;
        rig.step(rig.tl.expectedPosition);
        EXPECT_TRUE(rig.tl.armed);
    }

    // A jump with no drop phase under way asks for no release.
    Rig rig(phraseSettings(1, 32, 4, 0));
    rig.run(1.0, 2.0);
    rig.step(9.0);
    EXPECT_TRUE(rig.s.resetInputEffects);
    EXPECT_FALSE(rig.tl.fireReleaseRequest.load());
}
