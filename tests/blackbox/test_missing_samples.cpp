// A project opened where its samples are missing keeps their names: they are
// shown, saved again and found again by a rescan, until the user picks
// another sample.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "plugin_host.h"
#include "unit/wav_fixture.h"

using testhost::PluginHost;
using testhost::savedLabels;

namespace {

std::string root() { return testsupport::scratchPath("missing_samples"); }

void makeFolder(const std::string& path) {
    std::string partial;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!partial.empty()) mkdir(partial.c_str(), 0755);
        }
        if (i < path.size()) partial += path[i];
    }
}

void writeShout(const std::string& path, double frequency) {
    std::vector<int16_t> frames;
    for (int i = 0; i < 4410; ++i) {
        const int16_t v = static_cast<int16_t>(9000.0 * std::sin(frequency * i / 44100.0 * 6.283185307179586));
        frames.push_back(v);
        frames.push_back(v);
    }
    wavfix::writeFile(path, wavfix::wav16(2, 44100, frames));
}

// Waits (up to 5 s) until `done` holds, letting the loader run its passes.
template <class Done>
bool eventually(Done done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

TEST(MissingSamples, SavedNamesSurviveAProjectOpenedWithoutTheirFiles) {
    const std::string full = root() + "/full", partial = root() + "/partial";
    makeFolder(full);
    makeFolder(partial);
    for (const char* name : {"Go", "Hey", "Yeah"}) writeShout(full + "/" + name + ".wav", 300.0);
    for (const char* name : {"Go", "Hey"}) writeShout(partial + "/" + name + ".wav", 300.0);
    std::remove((partial + "/Yeah.wav").c_str());

    setenv("CL_SHOUT_PATH", full.c_str(), 1);
    std::vector<uint8_t> project;
    {
        PluginHost author;
        const int32_t shoutA = author.indexOf("shouta");
        author.set(shoutA, 1.0f);  // "Yeah", the last of three
        ASSERT_TRUE(eventually([&] { return savedLabels(author)[0] == "Yeah"; }));
        project = author.saveChunk();
    }

    setenv("CL_SHOUT_PATH", partial.c_str(), 1);
    PluginHost device;
    const int32_t shoutA = device.indexOf("shouta");
    ASSERT_TRUE(device.loadChunk(project));
    ASSERT_TRUE(eventually([&] { return device.display(shoutA) == "(missing) Yeah"; }));
    EXPECT_EQ(savedLabels(device)[0], "Yeah");  // saving the project again keeps the name

    // The files come back: a rescan finds the name and selects it.
    writeShout(partial + "/Yeah.wav", 300.0);
    device.set(device.indexOf("rescan"), 1.0f);
    ASSERT_TRUE(eventually([&] { return device.display(shoutA) == "Yeah"; }));
    EXPECT_EQ(savedLabels(device)[0], "Yeah");

    // Picking another sample replaces a missing name at once.
    std::remove((partial + "/Yeah.wav").c_str());
    PluginHost other;
    ASSERT_TRUE(other.loadChunk(project));
    ASSERT_TRUE(eventually([&] { return other.display(shoutA) == "(missing) Yeah"; }));
    other.set(shoutA, 0.0f);
    ASSERT_TRUE(eventually([&] { return savedLabels(other)[0] == "Go"; }));
    EXPECT_EQ(other.display(shoutA), "Go");
    unsetenv("CL_SHOUT_PATH");
}

}  // namespace
