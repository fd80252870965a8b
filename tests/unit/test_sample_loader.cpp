/*
 * Checks the sample loader by calling its steps directly and reading what they leave behind. Most
 * tests set parameters, lists or engine atomics on a plugin, run servicePass a known number of
 * times, then compare parameters, engine slots and the LoaderState. That state remembers paths and
 * ticks between passes, so a test keeps one for its whole run. The publish tests work on a bare
 * Engine and play the audio thread themselves by storing to busy, processCount and heldBuffers.
 * The remaining tests call the label and shape functions with tables of inputs and expected
 * values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "crestline/crestline.h"
#include "engine/engine.h"
#include "hand_driven_plugin.h"
#include "samples/sample_loader.h"
#include "wav_fixture.h"

namespace {

// Each test starts from here, so that no slot counts as already loaded: forgetCurrentPaths leaves
// kUnresolvedPath in the paths, which later checks use to tell a slot that was never followed from
// one that was.
LoaderState freshState() {
    LoaderState state;
    forgetCurrentPaths(state);
    return state;
}

// Replaces a whole list under libraryMutex, the lock that guards the library. The index is not
// checked, so it must be one of the kList constants.
void setList(Crestline& plugin, int32_t list, SampleList entries) {
    std::lock_guard<std::mutex> lock(plugin.libraryMutex);
    plugin.library.lists[list] = std::move(entries);
}

// The returned string is a copy made while selectionMutex is still held, so the caller can compare
// it without the lock.
std::string nameOf(Crestline& plugin, int32_t slot) {
    std::lock_guard<std::mutex> lock(plugin.selectionMutex);
    return plugin.selectionNames[slot];
}

// A stereo file of `frames` frames whose left channel rises 1, 2, 3, ...
std::string writeRamp(const std::string& folder, const std::string& name, int frames) {
    // Samples alternate left, right. The right channel is the negative of the left, so a channel
    // mix-up would show in the data.
    std::vector<int16_t> interleaved;
    for (int i = 0; i < frames; ++i) {
        // Values climb in steps of 100 and must fit 16 bits: frame 327 would hold 32700, and one
        // more frame would overflow. The longest ramp used here is 50 frames, peaking at 5000.
        interleaved.push_back(static_cast<int16_t>(100 * (i + 1)));
        interleaved.push_back(static_cast<int16_t>(-100 * (i + 1)));
    }
    const std::string path = folder + "/" + name + ".wav";
    wavfix::writeFile(path, wavfix::wav16(2, 44100, interleaved));
    return path;
}

// One constant fills both channels, so reading a single sample is enough to tell which buffer a
// pointer leads to.
std::unique_ptr<SampleBuffer> bufferOf(float value, size_t frames = 8) {
    auto buffer = std::make_unique<SampleBuffer>();
    buffer->left.assign(frames, value);
    buffer->right.assign(frames, value);
    return buffer;
}

// One row of the shape table: the value expected at step k, counted from 0 to 15.
struct ShapeCase {
    int32_t shape;
    int32_t k;
    float expected;
};

TEST(ShapePresets, StepValuesOfEveryShape) {
    // The rows for shape 11 are draws that depend on this seed, so the seed is pinned first. If it
    // changes, those three rows change with it.
    const uint32_t seed = shapeSeed(2, 0);
    EXPECT_EQ(seed, 0x263C4EB9u);  // ((2 * 7919) + 0) * 40503 + 7
    // With x = k / 15, shape 1 at step 5 gives 5/15 = 1/3, and shape 3 gives the cube of that,
    // 1/27. Shape 4 falls instead: at step 10 it is (1 - 10/15) cubed, again 1/27. Shape 5 at step
    // 5 matches 3x² - 2x³ = 9/27 - 2/27 = 7/27. Shape 11 yields whole numbers over 1023.
    const ShapeCase cases[] = {
        {1, 0, 0.0f},
        {1, 5, 1.0f / 3.0f},
        {1, 15, 1.0f},
        {2, 0, 1.0f},
        {2, 15, 0.0f},
        {3, 5, 1.0f / 27.0f},
        {4, 10, 1.0f / 27.0f},
        {5, 5, 7.0f / 27.0f},
        {5, 15, 1.0f},
        {6, 9, 1.0f},
        {7, 3, 0.5f},
        {8, 6, 2.0f / 3.0f},
        {8, 7, 1.0f},
        {9, 6, 1.0f / 3.0f},
        {9, 15, 1.0f},
        {10, 0, 0.0f},
        {10, 5, 2.0f / 3.0f},
        {10, 10, 2.0f / 3.0f},
        {10, 15, 0.0f},
        {11, 0, 251.0f / 1023.0f},
        {11, 3, 375.0f / 1023.0f},
        {11, 15, 982.0f / 1023.0f},
        {12, 4, 0.5f},
        {40, 4, 0.5f},
    };
    for (const ShapeCase& c : cases)
        EXPECT_NEAR(shapeStepValue(c.shape, c.k, seed), c.expected, 1e-6f) << "shape " << c.shape << " step " << c.k;
}

// A preset parameter acts as a request: one pass writes the lane's 16 steps and puts the parameter
// back to 0, so the same choice can be made again later.
TEST(ShapePresets, PassWritesTheStepsAndReturnsToCustom) {
    auto plugin = handDrivenPlugin();
    LoaderState state = freshState();
    const int32_t rampLane = 3;    // "shape10"
    const int32_t randomLane = 7;  // "shape21"
    plugin->setParameterPlain(kFirstShapeParam + rampLane, 1.0f);
    plugin->setParameterPlain(kFirstShapeParam + randomLane, 11.0f);
    // Both requests are served in this single pass and share one counter. Adding or removing a
    // preset before the random lane would change its seed, and with it the drawn numbers expected
    // below.
    servicePass(*plugin, state);

    EXPECT_EQ(plugin->plainValue(kFirstShapeParam + rampLane), 0.0f);
    EXPECT_EQ(plugin->plainValue(kFirstShapeParam + randomLane), 0.0f);
    for (int32_t k = 0; k < kStepsPerLane; ++k)
        EXPECT_FLOAT_EQ(plugin->normalizedValue(stepLaneParam(rampLane) + k), static_cast<float>(k) / 15.0f) << k;
    // The second preset of the pass draws with counter 3: seed ((3 * 7919) + 7) * 40503 + 7.
    const int drawn[kStepsPerLane] = {625, 669, 679, 400, 408, 402, 371, 37, 577, 725, 224, 840, 162, 895, 655, 406};
    std::vector<float> first;
    for (int32_t k = 0; k < kStepsPerLane; ++k) {
        first.push_back(plugin->normalizedValue(stepLaneParam(randomLane) + k));
        EXPECT_FLOAT_EQ(first.back(), static_cast<float>(drawn[k]) / 1023.0f) << k;
    }

    // Pressing "Random" again draws another pattern.
    plugin->setParameterPlain(kFirstShapeParam + randomLane, 11.0f);
    // The earlier pass put the parameter back to 0, so it had to be set again for this pass to
    // draw. The counter has moved on, which gives a new seed and a different pattern.
    servicePass(*plugin, state);
    std::vector<float> second;
    for (int32_t k = 0; k < kStepsPerLane; ++k)
        second.push_back(plugin->normalizedValue(stepLaneParam(randomLane) + k));
    EXPECT_NE(first, second);
}

// Follows who owns a buffer: retained owns the published one, the engine slot only points at it,
// and retired owns replaced buffers that cannot be freed yet.
TEST(Publish, FreesAtOnceWhenNoBlockRuns) {
    Engine* engine = Engine::create();
    std::unique_ptr<SampleBuffer> retained;
    std::vector<RetiredBuffer> retired;
    publishSample(*engine, kSlotFx, retained, bufferOf(1.0f), retired);
    // A voice that ended the last block on it keeps it, block or no block.
    engine->heldBuffers[0].store(retained.get());
    // No block is running, yet the old buffer is parked in retired instead of being freed, because
    // heldBuffers still names it.
    publishSample(*engine, kSlotFx, retained, bufferOf(3.0f), retired);
    ASSERT_EQ(retired.size(), 1u);
    engine->heldBuffers[0].store(nullptr);
    // With the hold cleared and no block running, nothing can be reading the parked buffer, so a
    // single call frees it.
    freeRetired(*engine, retired);
    EXPECT_TRUE(retired.empty());
    publishSample(*engine, kSlotFx, retained, bufferOf(2.0f), retired);
    EXPECT_TRUE(retired.empty());
    EXPECT_EQ(engine->sampleSlots[kSlotFx].load(), retained.get());
    EXPECT_EQ(retained->left[0], 2.0f);
    // Publishing null empties the slot and gives up the old buffer by the same rules as a
    // replacement.
    publishSample(*engine, kSlotFx, retained, nullptr, retired);
    EXPECT_EQ(engine->sampleSlots[kSlotFx].load(), nullptr);
    EXPECT_TRUE(retired.empty());
    Engine::destroy(engine);
}

// A block that never ends (a stalled host) must never see its buffer freed,
// however long the loader waits; the next block, or the end of this one,
// lets it go - unless a voice still holds it at a block's end (fading out of
// it), which keeps it however the blocks move on, until the voice lets go.
TEST(Publish, KeepsTheOldBufferUntilTheAudioThreadMovesOn) {
    struct Case {
        const char* name;
        bool nextBlockStarts;  // else the stalled block ends
        bool voiceHoldsIt;     // at the end of the stalled block
    };
    // Four cases: two ways for the audio thread to move on, each with and without a voice holding
    // the old buffer.
    for (const Case c :
         {Case{"next block", true, false}, Case{"block ends", false, false},
          Case{"next block, a voice fading", true, true}, Case{"block ends, a voice fading", false, true}}) {
        Engine* engine = Engine::create();
        std::unique_ptr<SampleBuffer> retained;
        std::vector<RetiredBuffer> retired;
        publishSample(*engine, kSlotShoutA, retained, bufferOf(1.0f), retired);

        // Together these two stores imitate the start of a block: busy is raised and the count
        // moves on. The pointer loaded next stands for what that block would go on reading.
        engine->busy.store(true);
        engine->processCount.fetch_add(1);
        const SampleBuffer* seen = engine->sampleSlots[kSlotShoutA].load();
        publishSample(*engine, kSlotShoutA, retained, bufferOf(2.0f), retired);
        // An assertion that stops the test, since the next check indexes retired[0].
        ASSERT_EQ(retired.size(), 1u) << c.name;
        EXPECT_EQ(retired[0].buffer.get(), seen) << c.name;
        // Neither busy nor processCount changes during these calls, so the number of passes alone
        // must not free the buffer.
        for (int pass = 0; pass < 1000; ++pass) freeRetired(*engine, retired);
        ASSERT_EQ(retired.size(), 1u) << c.name;
        EXPECT_EQ(seen->left[0], 1.0f) << c.name;

        // The hold has to be in place before the next freeRetired, which sees that the block has
        // moved on and would otherwise free the buffer.
        if (c.voiceHoldsIt) engine->heldBuffers[kShoutVoiceCount].store(seen);
        // Either sign is enough by itself: a higher count while busy stays true, or busy dropping
        // while the count stays the same.
        if (c.nextBlockStarts)
            engine->processCount.fetch_add(1);
        else
            engine->busy.store(false);
        freeRetired(*engine, retired);
        if (c.voiceHoldsIt) {
            // The block has moved on by now, so the hold alone keeps the buffer alive through
            // these calls.
            for (int pass = 0; pass < 1000; ++pass) freeRetired(*engine, retired);
            ASSERT_EQ(retired.size(), 1u) << c.name;
            EXPECT_EQ(seen->left[0], 1.0f) << c.name;
            engine->heldBuffers[kShoutVoiceCount].store(nullptr);  // the fade is over
            engine->processCount.fetch_add(1);
            freeRetired(*engine, retired);
        }
        EXPECT_TRUE(retired.empty()) << c.name;
        EXPECT_EQ(engine->sampleSlots[kSlotShoutA].load(), retained.get()) << c.name;
        // The slot still points at the buffer in retained. The engine goes first, and retained
        // frees that buffer when the loop body ends.
        Engine::destroy(engine);
    }
}

TEST(Publish, ReversedCopyRunsBackwards) {
    SampleBuffer buffer;
    buffer.left = {1, 2, 3};
    buffer.right = {4, 5, 6};
    buffer.sampleRate = 22050.0;
    // Both channels are turned round separately and stay on their own side, and the sample rate
    // carries over unchanged.
    const std::unique_ptr<SampleBuffer> reversed = reversedCopy(buffer);
    EXPECT_EQ(reversed->left, (std::vector<float>{3, 2, 1}));
    EXPECT_EQ(reversed->right, (std::vector<float>{6, 5, 4}));
    EXPECT_EQ(reversed->sampleRate, 22050.0);
}

// A list of `entries` labels with the saved one at `position`, and the parameter value the restore
// should give.
struct RestoreCase {
    size_t entries;
    size_t position;
    float expected;
};

// Saved labels come back by position: label j of n gives j / (n - 1).
TEST(Restore, SelectsTheSavedLabelByItsPosition) {
    // Position 3 of 5 gives 3 / 4 = 0.75. A list of one would divide by zero, so it is expected to
    // give 0. The list of 512 checks that 100 / 511 still leads back to entry 100.
    for (const RestoreCase c : {RestoreCase{5, 3, 0.75f}, RestoreCase{1, 0, 0.0f}, RestoreCase{3, 2, 1.0f},
                                RestoreCase{512, 100, 100.0f / 511.0f}}) {
        auto plugin = handDrivenPlugin();
        LoaderState state = freshState();
        SampleList shouts;
        for (size_t j = 0; j < c.entries; ++j)
            shouts.push_back(
                {"/nowhere/" + std::to_string(j) + ".wav", j == c.position ? "Big / hey" : "s" + std::to_string(j)});
        setList(*plugin, kListShouts, shouts);
        plugin->setParameterNormalized(kParamShoutB, 0.3f);
        {
            // Index 0 belongs to shout A and index 1 to shout B. The second name matches no entry,
            // so B has to keep the 0.3 set above.
            std::lock_guard<std::mutex> lock(plugin->selectionMutex);
            plugin->restoredNames[0] = "Big / hey";
            plugin->restoredNames[1] = "not in the list";
        }
        // Raised only after the names are written, because a pass that sees the flag reads them.
        // The pass clears it, so one request restores once.
        plugin->restorePending.store(true);
        servicePass(*plugin, state);
        EXPECT_FALSE(plugin->restorePending.load());
        EXPECT_FLOAT_EQ(plugin->normalizedValue(kParamShoutA), c.expected) << c.entries;
        EXPECT_FLOAT_EQ(plugin->normalizedValue(kParamShoutB), 0.3f) << "an unknown label changes nothing";
        // The round trip: the restored value must select the same entry the label was found at.
        EXPECT_EQ(selectionIndex(plugin->normalizedValue(kParamShoutA), c.entries), c.position);
    }
}

// The restore runs before the slots are followed, so the saved file is the
// first one read; a saved lane comes back loaded even at level 0.
TEST(Restore, SavedSamplesAreTheFirstRead) {
    const std::string folder = wavfix::scratchFolder("loader_restore");
    auto plugin = handDrivenPlugin();
    LoaderState state = freshState();
    setList(*plugin, kListShouts, {{writeRamp(folder, "a", 32), "a"}, {writeRamp(folder, "b", 32), "b"}});
    setList(*plugin, kListImpact,
            {{writeRamp(folder, "hit", 32), "Impacts / hit"}, {folder + "/gone.wav", "Impacts / gone"}});
    // Both parameters start on the wrong entry: 0.0 selects "a" and 1.0 selects the missing file.
    // Only the restore can move them to "b" and "Impacts / hit".
    plugin->setParameterNormalized(kParamShoutA, 0.0f);
    plugin->setParameterNormalized(laneParam(6, kLaneSample), 1.0f);
    {
        std::lock_guard<std::mutex> lock(plugin->selectionMutex);
        // Names are indexed by selection slot, not by lane: slot 10 is lane 6, and slot 11,
        // checked below, is lane 7.
        plugin->restoredNames[0] = "b";
        plugin->restoredNames[10] = "Impacts / hit";
    }
    plugin->restorePending.store(true);
    servicePass(*plugin, state);

    EXPECT_EQ(state.currentPaths[0], folder + "/b.wav");
    EXPECT_EQ(nameOf(*plugin, 0), "b");
    // The level is still 0, so the restored name and not a raised level is what got this lane
    // loaded.
    EXPECT_EQ(plugin->plainValue(laneParam(6, kLaneLevel)), 0.0f);
    EXPECT_EQ(nameOf(*plugin, 10), "Impacts / hit");
    EXPECT_NE(plugin->engine->sampleSlots[kSlotFirstLane + 6].load(), nullptr);
    // Lanes the state named nothing for stay untouched.
    EXPECT_EQ(state.currentPaths[11], kUnresolvedPath);
    EXPECT_EQ(plugin->engine->sampleSlots[kSlotFirstLane + 7].load(), nullptr);
}

// A lane's file is not read until its level has been raised. From then on the lane follows its
// selection, even when the level returns to 0.
TEST(SelectionPass, LanesFollowTheirSelectionOnceRaised) {
    const std::string folder = wavfix::scratchFolder("loader_lanes");
    auto plugin = handDrivenPlugin();
    LoaderState state = freshState();
    Engine& engine = *plugin->engine;
    // The files differ in length, 40 and 50 frames, so the frame count shows which one was loaded.
    setList(*plugin, kListImpact,
            {{writeRamp(folder, "boom", 40), "Impacts / boom"},
             {writeRamp(folder, "crack", 50), "Impacts / crack"},
             {folder + "/missing.wav", "Impacts / missing"}});
    const int32_t lane = 6;  // Impact 1: slot 10, engine slot 11, reversed copy in 14
    const int32_t select = laneParam(lane, kLaneSample);
    const int32_t level = laneParam(lane, kLaneLevel);

    // With three entries, 0.5 * 2 = 1 selects "crack", but the level has not been raised yet.
    plugin->setParameterNormalized(select, 0.5f);
    servicePass(*plugin, state);
    EXPECT_EQ(state.currentPaths[10], kUnresolvedPath) << "a lane never raised loads nothing";
    EXPECT_EQ(engine.sampleSlots[11].load(), nullptr);

    plugin->setParameterNormalized(level, 0.5f);
    servicePass(*plugin, state);
    const SampleBuffer* crack = engine.sampleSlots[11].load();
    ASSERT_NE(crack, nullptr);
    EXPECT_EQ(crack->frames(), 50u);
    EXPECT_EQ(nameOf(*plugin, 10), "Impacts / crack");
    const SampleBuffer* reversed = engine.sampleSlots[14].load();
    ASSERT_NE(reversed, nullptr);
    // Comparing the two ends is enough on a ramp, where first and last samples differ.
    EXPECT_EQ(reversed->left.front(), crack->left.back());
    EXPECT_EQ(reversed->left.back(), crack->left.front());

    // 0.6 * 2 = 1.2 rounds to 1, so the path is unchanged and the slot must keep the very same
    // buffer.
    plugin->setParameterNormalized(select, 0.6f);  // still rounds to entry 1
    servicePass(*plugin, state);
    EXPECT_EQ(engine.sampleSlots[11].load(), crack) << "the same entry again loads nothing";

    plugin->setParameterNormalized(level, 0.0f);
    plugin->setParameterNormalized(select, 0.0f);
    // This pass replaces the buffers, so crack and reversed may be freed from here on and must not
    // be read again.
    servicePass(*plugin, state);
    ASSERT_NE(engine.sampleSlots[11].load(), nullptr);
    EXPECT_EQ(engine.sampleSlots[11].load()->frames(), 40u) << "a lowered lane still follows";
    EXPECT_EQ(nameOf(*plugin, 10), "Impacts / boom");

    // 1.0 selects entry 2, whose file was never written. Both the forward and the reversed slot
    // must be emptied, or the lane would go on offering the previous sound.
    plugin->setParameterNormalized(select, 1.0f);
    servicePass(*plugin, state);
    EXPECT_EQ(engine.sampleSlots[11].load(), nullptr) << "a file that fails gives an empty slot";
    EXPECT_EQ(engine.sampleSlots[14].load(), nullptr);
    EXPECT_EQ(nameOf(*plugin, 10), "Impacts / missing") << "and keeps its label";
    {
        // unreadablePaths is read under the same lock as the selection names.
        std::lock_guard<std::mutex> lock(plugin->selectionMutex);
        EXPECT_EQ(plugin->unreadablePaths[10], folder + "/missing.wav");
    }
    // The failed path is remembered like a loaded one, so the next pass sees no change of
    // selection and leaves the file alone.
    EXPECT_EQ(state.currentPaths[10], folder + "/missing.wav") << "and is not retried";
}

// With no entries there is nothing for the parameter to select, so the pass must cope without a
// path to read and leave the slot null.
TEST(SelectionPass, EmptyListPublishesNothing) {
    auto plugin = handDrivenPlugin();
    LoaderState state = freshState();
    setList(*plugin, kListShouts, {});
    servicePass(*plugin, state);
    EXPECT_EQ(state.currentPaths[0], "");
    EXPECT_EQ(plugin->engine->sampleSlots[kSlotShoutA].load(), nullptr);
    EXPECT_EQ(nameOf(*plugin, 0), "");
}

// The status parameter carries a tick, not the status itself: it grows by 0.0137 when the status
// changes or after 20 passes without a change.
TEST(Housekeeping, StatusMovesAtEveryChangeAndAtLeastEveryTwentyPasses) {
    auto plugin = handDrivenPlugin();
    LoaderState state = freshState();
    Timeline& timeline = plugin->engine->timeline;
    timeline.status.store(kStatusStopped);

    servicePass(*plugin, state);
    EXPECT_FLOAT_EQ(plugin->normalizedValue(kParamStatus), 0.0137f);
    // The first pass already moved the tick. These are quiet passes 1 to 19, and the one after the
    // loop is the twentieth.
    for (int pass = 2; pass <= 20; ++pass) {
        servicePass(*plugin, state);
        EXPECT_FLOAT_EQ(plugin->normalizedValue(kParamStatus), 0.0137f) << pass;
    }
    servicePass(*plugin, state);
    EXPECT_FLOAT_EQ(plugin->normalizedValue(kParamStatus), 0.0274f) << "the 20th quiet pass";

    timeline.status.store(kStatusBuilding);
    servicePass(*plugin, state);
    EXPECT_FLOAT_EQ(plugin->normalizedValue(kParamStatus), 0.0411f) << "a status change";

    // 0.995 + 0.0137 = 1.0087, which wraps to 0.0087 to stay within the 0 to 1 range. The status
    // is changed as well, so that the tick moves on this pass.
    state.statusTick = 0.995f;
    timeline.status.store(kStatusGap);
    servicePass(*plugin, state);
    EXPECT_NEAR(plugin->normalizedValue(kParamStatus), 0.0087f, 1e-6f) << "the tick wraps";
}

TEST(Housekeeping, ProgressAndFireFollowTheEngine) {
    auto plugin = handDrivenPlugin();
    LoaderState state = freshState();
    Timeline& timeline = plugin->engine->timeline;

    // Progress is published as step / 33, so step 33 is the full value 1.0.
    timeline.progressStep.store(17);
    plugin->setParameterPlain(kParamFire, 1.0f);
    servicePass(*plugin, state);
    EXPECT_FLOAT_EQ(plugin->normalizedValue(kParamProgress), 17.0f / 33.0f);
    EXPECT_EQ(plugin->plainValue(kParamFire), 1.0f) << "no release asked for";

    timeline.progressStep.store(33);
    // The pass lets go of Fire only when the engine asks. It then clears the request, so a later
    // press is not released by an old one.
    timeline.fireReleaseRequest.store(true);
    servicePass(*plugin, state);
    EXPECT_FLOAT_EQ(plugin->normalizedValue(kParamProgress), 1.0f);
    EXPECT_EQ(plugin->plainValue(kParamFire), 0.0f);
    EXPECT_FALSE(timeline.fireReleaseRequest.load());
}

// One row: the labels put in the list, the parameter value, and the text to show for them.
struct LabelCase {
    int32_t list;
    std::vector<std::string> labels;
    float value;
    std::string expected;
};

// Every text fits the 31 bytes a host is shown: a longer label keeps its
// first 30 and "~", and never half of a UTF-8 character.
TEST(SelectionText, LabelsMessagesAndLimits) {
    const std::string exactly31 = "abcdefghijklmnopqrstuvwxyz01234";
    const std::string long32 = exactly31 + "5";
    // 34 bytes in all: 29 letters, then a two-byte character in bytes 30 and 31. Keeping 30 bytes
    // would split it, so the cut moves back to 29 before "~" is added.
    const std::string accented = std::string(29, 'a') + "\xc3\xa9t\xc3\xa9";  // an "é" across byte 30
    // With three labels, 0.25 * 2 = 0.5 rounds up to "b" and 0.75 * 2 = 1.5 rounds up to "c". The
    // riser and perc lists drop the first folder of a label, while shouts and samples keep it. The
    // folder goes before the length is judged, so "Perc / " uses up none of the 31 bytes. The
    // longer of the two empty-list messages is exactly 31 bytes.
    const LabelCase cases[] = {
        {kListShouts, {}, 0.5f, "(no WAV: add Crestline_Shouts)"},
        {kListSamples, {}, 0.5f, "(no WAV: add Crestline_Samples)"},
        {kListCandy, {}, 0.5f, "(no WAV: add Crestline_Samples)"},
        {kListShouts, {"a", "b", "c"}, 0.0f, "a"},
        {kListShouts, {"a", "b", "c"}, 0.25f, "b"},
        {kListShouts, {"a", "b", "c"}, 0.5f, "b"},
        {kListShouts, {"a", "b", "c"}, 0.75f, "c"},
        {kListShouts, {"a", "b", "c"}, 1.0f, "c"},
        {kListShouts, {"Big / hey"}, 0.0f, "Big / hey"},
        {kListRiser, {"Risers / Big / up"}, 0.0f, "Big / up"},
        {kListPerc, {"loose", "Hits / boom"}, 0.0f, "loose"},
        {kListPerc, {"loose", "Hits / boom"}, 1.0f, "boom"},
        {kListSamples, {"Hits / boom"}, 1.0f, "Hits / boom"},
        {kListShouts, {exactly31}, 0.0f, exactly31},
        {kListShouts, {long32}, 0.0f, exactly31.substr(0, 30) + "~"},
        {kListPerc, {"Perc / " + long32}, 0.0f, exactly31.substr(0, 30) + "~"},
        {kListShouts, {accented}, 0.0f, std::string(29, 'a') + "~"},
    };
    for (const LabelCase& c : cases) {
        SampleList list;
        for (const std::string& label : c.labels) list.push_back({"/x/" + label + ".wav", label});
        const std::string text = selectionLabelText(list, c.list, c.value);
        EXPECT_EQ(text, c.expected) << c.list << " " << c.value;
        EXPECT_LE(text.size(), kSelectionTextBytes);
    }
}

// Saved labels are cut to 250 bytes: one of that length names every label it
// begins, and the saved place decides between several.
TEST(Restore, FindsLabelsCutToTheSavedLength) {
    // 240 bytes plus the ten digits make 250, so the two long labels differ only after the saved
    // length.
    const std::string stem(240, 's');
    const std::string longA = stem + "0123456789 first of two", longB = stem + "0123456789 second of two";
    const SampleList list = {
        {"/r/a.wav", "a"}, {"/r/la.wav", longA}, {"/r/lb.wav", longB}, {"/r/z.wav", "z"}, {"/q/z.wav", "z"}};
    const std::string cut = longA.substr(0, kSavedLabelBytes);
    ASSERT_EQ(cut, longB.substr(0, kSavedLabelBytes));
    // `saved` is the place the label had when saved, and `path` is null when no path is given. An
    // expected SIZE_MAX means not found.
    struct Case {
        std::string label;
        size_t saved;
        const std::string* path;
        size_t expected;
    };
    // A named variable because the table stores its address, which must stay valid while the cases
    // run.
    const std::string otherZ = "/q/z.wav";
    // "a" is found at 0 although its saved place is 3. The cut label at place 0 does not match
    // there, so the first match, 1, wins. At 249 bytes a label is too short to count as cut and
    // finds nothing. The full longB matches exactly at 2 in spite of place 1. Of the two "z"
    // entries the saved place picks one, but a given path overrides it.
    const Case cases[] = {
        {"a", 3, nullptr, 0},
        {cut, 2, nullptr, 2},
        {cut, 1, nullptr, 1},
        {cut, 0, nullptr, 1},
        {cut.substr(0, 249), 1, nullptr, SIZE_MAX},
        {longB, 1, nullptr, 2},
        {"z", 0, nullptr, 3},
        {"z", 4, nullptr, 4},
        {"z", 0, &otherZ, 4},
        {"gone", 0, nullptr, SIZE_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(findLabel(list, c.label, c.saved, c.path), c.expected) << c.label.size() << " at " << c.saved;
}

TEST(SelectionText, ScanningUntilTheLibraryIsReady) {
    auto plugin = handDrivenPlugin();
    setList(*plugin, kListShouts, {{"/x/a.wav", "a"}});
    // The list already has an entry, so this shows that the flag outranks the list's contents.
    plugin->libraryReady.store(false);
    char text[mpc::kDisplayTextSize];
    ASSERT_TRUE(writeSelectionText(*plugin, kParamShoutB, 0.0f, text));
    EXPECT_STREQ(text, "scanning...");
    plugin->libraryReady.store(true);
    ASSERT_TRUE(writeSelectionText(*plugin, kParamShoutB, 0.0f, text));
    EXPECT_STREQ(text, "a");
    // A level parameter selects nothing from a list, so the function returns false and the caller
    // must not rely on the text.
    EXPECT_FALSE(writeSelectionText(*plugin, kParamShoutALvl, 0.0f, text));
    EXPECT_EQ(selectionListOf(laneParam(8, kLaneSample)), kListCymbal);
    EXPECT_EQ(selectionListOf(kParamImpSample), kListSamples);
}

}  // namespace
