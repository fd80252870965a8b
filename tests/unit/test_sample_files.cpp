// Samples chosen as files: the path hand-off between two threads, and a slot
// that then chooses from its file's own folder, shown and rescanned.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "crestline/crestline.h"
#include "engine/engine.h"
#include "hand_driven_plugin.h"
#include "samples/sample_files.h"
#include "samples/sample_loader.h"
#include "wav_fixture.h"

namespace {

// "/<k>/<k>...": a text whose every part names the same k, so a torn read shows.
std::string numbered(int k) {
    std::string text;
    for (int i = 0; i < 1 + k % 40; ++i) text += "/" + std::to_string(k);
    return text;
}

// One thread posts 20000 texts while another takes them: every text taken is
// whole, none is older than one taken before, and the last one arrives.
TEST(PathHandoff, LatestWinsWholeAcrossTwoThreads) {
    auto mailbox = std::make_unique<PathMailbox>();
    constexpr int kPosts = 20000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int k = 1; k <= kPosts; ++k) {
            const std::string text = numbered(k);
            ASSERT_TRUE(postPath(*mailbox, text.data(), text.size()));
        }
        done.store(true, std::memory_order_release);
    });
    int last = 0;
    int takes = 0;
    for (;;) {
        const bool finished = done.load(std::memory_order_acquire);
        if (const PathText* text = takePath(*mailbox)) {
            const std::string got(text->bytes, text->size);
            const int k = std::stoi(got.substr(1));
            ASSERT_EQ(got, numbered(k));
            ASSERT_GT(k, last);
            last = k;
            ++takes;
        } else if (finished) {
            break;
        }
    }
    writer.join();
    EXPECT_EQ(last, kPosts);
    EXPECT_GT(takes, 0);
    const std::string tooLong(kMaxSamplePathBytes, 'a');
    EXPECT_FALSE(postPath(*mailbox, tooLong.data(), tooLong.size()));
    EXPECT_EQ(takePath(*mailbox), nullptr);
}

void writeTone(const std::string& path) {
    std::vector<int16_t> frames(2 * 4410, 3000);
    wavfix::writeFile(path, wavfix::wav16(2, 44100, frames));
}

std::string shown(Crestline& plugin, int32_t parameter) {
    char text[64] = {};
    EXPECT_TRUE(writeSelectionText(plugin, parameter, plugin.normalizedValue(parameter), text));
    return text;
}

// A lane given a file chooses from that file's folder, shown with the whole
// file names (no category folder to strip); a rescan finds a new file there
// and keeps the selection on the chosen one; a state without a path for it
// gives the lane back to the library.
TEST(ChosenFiles, ASlotChoosesFromItsFilesFolder) {
    const std::string kit = wavfix::scratchFolder("chosen_files_kit");
    writeTone(kit + "/b kick.wav");
    writeTone(kit + "/d snare.wav");
    auto plugin = handDrivenPlugin();
    LoaderState state;
    forgetCurrentPaths(state);
    const int32_t slot = 4;  // Perc 1
    const int32_t parameter = kSelectionSlots[slot].selectionParam;
    plugin->setParameterPlain(kSelectionSlots[slot].levelParam, 1.0f);  // a lane in use

    ASSERT_TRUE(chooseSampleFile(*plugin, state, slot, kit + "/d snare.wav"));
    EXPECT_EQ(plugin->normalizedValue(parameter), 1.0f);
    EXPECT_EQ(shown(*plugin, parameter), "d snare");
    EXPECT_NE(plugin->engine->sampleSlots[kSelectionSlots[slot].engineSlot].load(), nullptr);
    EXPECT_FALSE(chooseSampleFile(*plugin, state, slot, kit + "/none.wav"));
    EXPECT_EQ(shown(*plugin, parameter), "d snare");

    writeTone(kit + "/a clap.wav");
    plugin->setParameterPlain(kParamRescan, 1.0f);
    servicePass(*plugin, state);
    EXPECT_EQ(plugin->normalizedValue(parameter), 1.0f);  // 2 of a clap, b kick, d snare
    EXPECT_EQ(shown(*plugin, parameter), "d snare");
    plugin->setParameterNormalized(parameter, 0.0f);
    EXPECT_EQ(shown(*plugin, parameter), "a clap");
    servicePass(*plugin, state);
    {
        std::lock_guard<std::mutex> lock(plugin->selectionMutex);
        EXPECT_EQ(plugin->selectionNames[slot], "a clap");
        EXPECT_EQ(plugin->heldPaths[slot], kit + "/a clap.wav");
    }

    plugin->restorePending.store(true);  // a state naming nothing for the lane
    servicePass(*plugin, state);
    EXPECT_EQ(shown(*plugin, parameter), "(no WAV: add Crestline_Samples)");
}

}  // namespace
