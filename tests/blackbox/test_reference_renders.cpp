// Reference renders: every factory program plays a fixed groove through a
// build, a transport jump and the drop, with the synthesised sample kit
// loaded, and the output bits are hashed. The same hashes must come out on
// x86_64, armhf and arm64: the groove is made with integer arithmetic only,
// the kit with plain double arithmetic, and the engine uses its own portable
// maths wherever a result reaches audio.
//
// REGENERATE AFTER A DELIBERATE CHANGE OF SOUND. These constants pin the
// sound of every program. When a change to the DSP, the programs, the sample
// voices or lanes, the WAV reader or the kit is meant to change the sound,
// run this test natively, paste the table it prints into kReferenceHashes
// below, and check that the armhf and arm64 runs pass with the same table.
// When a change is not meant to change the sound, a failure here is a fault.
// When only one architecture fails, something on the audio path depends on
// that platform's maths library or float handling.
#include <gtest/gtest.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "fnv1a.h"
#include "plugin_host.h"

using testhost::PluginHost;
using testhost::SampleFolders;
using testhost::waitFor;
using testsupport::Fnv1a;

namespace {

constexpr int32_t kPrograms = 17;
constexpr float kRate = 22050.0f;  // the hashes cover the maths, not the rate; fewer frames under emulation
constexpr int32_t kBlockPattern[] = {512, 100, 32, 1000, 7};

struct Reference {
    const char* program;
    uint64_t hash;
};

// clang-format off
const Reference kReferenceHashes[kPrograms] = {
    {"Mainstage Build", 0xe7c3797dae2b66deull},
    {"Laser Warehouse", 0xe3f7f1fbeabfe821ull},
    {"Chip Sparkle Drop", 0x21faf412e94a2979ull},
    {"Brostep Switches", 0xcd48c9d3b381777cull},
    {"Electro House Classic", 0xaebe3c6b7aaffe27ull},
    {"Hyper Glitch Fill", 0x8bd86968da9d0d21ull},
    {"Future Bass Wash", 0x48600fab3f75350dull},
    {"Echo Throw Gap", 0x7b8076a04304266dull},
    {"Sub Quake", 0xd7b0224e0d1253f1ull},
    {"Manual Fire (1 Bar)", 0x25568a93720d8e78ull},
    {"Thunder Drop (Kit)", 0xe83f636764aded6eull},
    {"Gate Ramp Build", 0xdcccdc7eceea76efull},
    {"Glitch Storm", 0x8a8551913392bd06ull},
    {"Endless Lift", 0x8e8b677c1a8016d1ull},
    {"Metal Slam Drop", 0xd2cbeacc2d2c1381ull},
    {"Chip Rush", 0x1dab9addb2702dc2ull},
    {"Full Kit Drop", 0x77a7fd94fadb6659ull},
};
// clang-format on

std::string testRoot() { return testhost::testRoot("reference_renders"); }

// A four-on-the-floor groove from integer counters and an integer noise
// generator. Every value is an integer over 2^15, so the floats are exact and
// the same on every machine. Frame numbers count from the song's beat 0.
struct IntegerGroove {
    int64_t framesPerBeatNum;  // frames per beat = num / 1000
    uint32_t noise = 0x2545F491u;

    float kick(int64_t sinceBeat) const {
        if (sinceBeat >= 4000) return 0.0f;
        const int64_t period = 60 + sinceBeat / 40;  // a falling thump
        const int64_t level = 12000 - 3 * sinceBeat;
        const int64_t phase = sinceBeat % period;
        const int64_t tri = phase < period / 2 ? phase : period - phase;
        return static_cast<float>(level * (4 * tri - period) / period) / 32768.0f;
    }

    void render(int64_t frame, float& left, float& right) {
        noise = noise * 1664525u + 1013904223u;
        const int64_t beatFrames = framesPerBeatNum / 1000;
        const int64_t inBeat = (frame * 1000 % framesPerBeatNum) / 1000;
        const int64_t beat = frame * 1000 / framesPerBeatNum;
        const float k = kick(inBeat);
        const int32_t white = static_cast<int32_t>(noise >> 17) - 16384;  // -16384 .. 16383
        const bool offBeatHat = inBeat >= beatFrames / 2 && inBeat < beatFrames / 2 + 900;
        const float hat = offBeatHat ? static_cast<float>(white / 4) / 32768.0f : 0.0f;
        const int64_t bassPeriod = (beat / 4) % 2 == 0 ? 200 : 150;
        const int64_t saw = frame % bassPeriod;
        const float bass =
            inBeat >= beatFrames / 2 ? static_cast<float>((saw * 8192 / bassPeriod) - 4096) / 32768.0f : 0.0f;
        left = k + hat + bass;
        right = k - hat + bass;
    }
};

// Waits until every slot the current values select has its file loaded:
// the four dedicated slots always, a lane once its level is above zero. A
// slot counts once its saved label is the entry its parameter points at.
bool waitForSelections(PluginHost& host) {
    const char* selectionIds[] = {"shouta", "shoutb", "fxsample", "impsample"};
    std::vector<int32_t> selection, level;
    for (const char* id : selectionIds) {
        selection.push_back(host.indexOf(id));
        level.push_back(-1);
    }
    for (int lane = 0; lane < 9; ++lane) {
        selection.push_back(host.indexOf("sl" + std::to_string(lane) + "smp"));
        level.push_back(host.indexOf("sl" + std::to_string(lane) + "lvl"));
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const std::vector<uint8_t> chunk = host.saveChunk();
        uint32_t count = 0;
        std::memcpy(&count, chunk.data() + 8, 4);
        size_t p = 12;
        for (uint32_t i = 0; i < count; ++i) p += 1 + chunk[p] + 8;
        p += 8;
        bool all = true;
        for (size_t s = 0; s < selection.size() && p < chunk.size(); ++s) {
            const size_t n = chunk[p++];
            const std::string label(reinterpret_cast<const char*>(chunk.data() + p), n);
            p += n;
            if (level[s] >= 0 && host.get(level[s]) <= 0.0f) continue;
            const std::string shown = host.display(selection[s]);
            const bool matches =
                !label.empty() && (label == shown || (label.size() > shown.size() + 3 &&
                                                      label.compare(label.size() - shown.size() - 3, std::string::npos,
                                                                    " / " + shown) == 0));
            all = all && matches;
        }
        if (all) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
}

// One program from beat 29 to 34.5 with a jump back from 31 to 30.5; the
// manual program is fired just before the bar line of 28 so that its
// one-bar build drops on 32 as well. Even programs at 128 BPM, odd at 174.
uint64_t renderProgram(int32_t program, std::string& name) {
    PluginHost host;
    host.dispatch(effSetProgram, 0, program);
    char text[64] = {};
    host.dispatch(effGetProgramName, 0, 0, text);
    name = text;
    EXPECT_TRUE(waitForSelections(host)) << name << ": the kit's samples never loaded";

    const bool manual = host.display(host.indexOf("trigger")) == "Manual";
    const double tempo = program % 2 == 0 ? 128.0 : 174.0;
    host.resume(kRate, 512);
    if (manual) host.set(host.indexOf("fire"), 1.0f);
    const double framesPerBeat = kRate * 60.0 / tempo;
    const double start = manual ? 27.9 : 29.0;
    host.play(tempo, start);

    IntegerGroove groove{static_cast<int64_t>(framesPerBeat * 1000.0 + 0.5)};
    int64_t songFrame = static_cast<int64_t>(start * framesPerBeat);
    std::vector<float> left(1024), right(1024);
    Fnv1a hash;
    bool jumped = false;
    for (int32_t b = 0; host.state.time.ppqPos < 34.5; ++b) {
        if (!jumped && host.state.time.ppqPos >= 31.0) {
            host.state.time.ppqPos -= 0.5;
            songFrame -= static_cast<int64_t>(0.5 * framesPerBeat);
            jumped = true;
        }
        const int32_t frames = kBlockPattern[b % 5];
        for (int32_t i = 0; i < frames; ++i) groove.render(songFrame + i, left[i], right[i]);
        host.process(left.data(), right.data(), frames);
        songFrame += frames;
        for (int32_t i = 0; i < frames; ++i) {
            hash.add(left[i]);
            hash.add(right[i]);
        }
    }
    return hash.state;
}

TEST(ReferenceRenders, EveryProgramHashesTheSameOnEveryArchitecture) {
    const std::string kit = testRoot() + "/kit";
    ASSERT_TRUE(testhost::writeKit(kit));
    SampleFolders folders(kit + "/Crestline_Shouts", kit + "/Crestline_Samples");

    std::string table;
    int32_t differing = 0;
    for (int32_t program = 0; program < kPrograms; ++program) {
        std::string name;
        const uint64_t hash = renderProgram(program, name);
        EXPECT_EQ(name, kReferenceHashes[program].program);
        char line[96];
        std::snprintf(line, sizeof line, "    {\"%s\", 0x%016" PRIx64 "ull},\n", name.c_str(), hash);
        table += line;
        if (hash != kReferenceHashes[program].hash) {
            ++differing;
            ADD_FAILURE() << "program " << program << " \"" << name << "\" renders 0x" << std::hex << hash
                          << ", the reference is 0x" << kReferenceHashes[program].hash;
        }
    }
    if (differing > 0)
        std::printf(
            "%d of %d reference renders differ. If the sound changed on purpose, replace kReferenceHashes in "
            "%s with:\n%s",
            differing, kPrograms, __FILE__, table.c_str());
}

}  // namespace
