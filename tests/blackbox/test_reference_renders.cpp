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
using testhost::waitForSelections;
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
    {"Mainstage Build", 0x75d9e8c806639c0bull},
    {"Laser Warehouse", 0xcec47b0c36e8da65ull},
    {"Chip Sparkle Drop", 0xa92659135ae07c1bull},
    {"Brostep Switches", 0x2122af9f3b952adcull},
    {"Electro House Classic", 0xb165fe3c4897cc70ull},
    {"Hyper Glitch Fill", 0x15c1f5780ffc5babull},
    {"Future Bass Wash", 0x8bce90417324b9f6ull},
    {"Echo Throw Gap", 0x6a6ed8e514c4b917ull},
    {"Sub Quake", 0x1f225975cf6bb5cdull},
    {"Manual Fire (1 Bar)", 0x0d0b2dc81bdb5477ull},
    {"Thunder Drop (Kit)", 0x84b127e89d4cd126ull},
    {"Gate Ramp Build", 0x0319c224b19830b2ull},
    {"Glitch Storm", 0x0cec30b770df9b83ull},
    {"Endless Lift", 0x373a38bce737dc62ull},
    {"Metal Slam Drop", 0xfa64032892bc07edull},
    {"Chip Rush", 0x32cb08df169e04c2ull},
    {"Full Kit Drop", 0x6efe48ef51245718ull},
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
