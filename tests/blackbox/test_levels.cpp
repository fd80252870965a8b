// Levels as a producer measures them: the factory programs over a loud,
// mastered mix (a full-scale counter on what enters the output stage, with
// Soft Clip off so nothing hides it), and the offset a real impact sample
// leaves after the drop (a DC meter over each bar of what the plug-in adds).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "level_fixtures.h"
#include "plugin_host.h"

using testhost::PluginHost;
using testhost::SampleFolders;

namespace {

constexpr int32_t kPrograms = 17;
constexpr float kFullScale = 0.99997f;  // the s16 ceiling, as the render summary counts it
constexpr float kRate = static_cast<float>(loudmix::kRate);

std::string testRoot() { return testhost::testRoot("levels"); }

struct Take {
    std::vector<float> left, right;
    std::string impactSample;  // what "Impact 1" shows once the kit is loaded
};

// Beats `from` to `to` of `song` (bar 1 beat 1 on its first frame) through
// program `program` as set up by `setUp`, in blocks of `block`; a manual
// program is fired a bar after the start.
template <class SetUp>
Take play(int32_t program, const loudmix::Mix& song, double tempo, double from, double to, int32_t block, SetUp setUp) {
    PluginHost host;
    host.dispatch(effSetProgram, 0, program);
    setUp(host);
    EXPECT_TRUE(testhost::waitForSelections(host)) << "program " << program << ": the kit never loaded";
    host.resume(kRate, block);
    const bool manual = host.display(host.indexOf("trigger")) == "Manual";
    if (manual) host.set(host.indexOf("fire"), 1.0f);
    host.play(tempo, from);
    const double beat = loudmix::kRate * 60.0 / tempo;
    const size_t first = static_cast<size_t>(from * beat), last = static_cast<size_t>(to * beat);
    Take take{std::vector<float>(song.left.begin() + first, song.left.begin() + last),
              std::vector<float>(song.right.begin() + first, song.right.begin() + last),
              host.display(host.indexOf("sl6smp"))};
    for (size_t offset = 0; offset < take.left.size(); offset += static_cast<size_t>(block)) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(block, take.left.size() - offset));
        host.process(take.left.data() + offset, take.right.data() + offset, n);
    }
    return take;
}

size_t atFullScale(const Take& t, const Take* trackAlone = nullptr) {
    size_t n = 0;
    for (size_t i = 0; i < t.left.size(); ++i) {
        const bool trackLeft = trackAlone != nullptr && std::fabs(trackAlone->left[i]) >= kFullScale;
        const bool trackRight = trackAlone != nullptr && std::fabs(trackAlone->right[i]) >= kFullScale;
        n += (std::fabs(t.left[i]) >= kFullScale && !trackLeft) + (std::fabs(t.right[i]) >= kFullScale && !trackRight);
    }
    return n;
}

float peakOf(const Take& t) {
    float peak = 0.0f;
    for (size_t i = 0; i < t.left.size(); ++i) peak = std::max({peak, std::fabs(t.left[i]), std::fabs(t.right[i])});
    return peak;
}

void softClipOff(PluginHost& host) { host.set(host.indexOf("softclip"), 0.0f); }

// Every factory program at its own levels over the loud mix, from bar 5
// through the first drop (bar 9) and the two bars after it: Soft Clip off,
// no sample reaches full scale. At 174 BPM the track effects alone (a
// resonant sweep over the mix's kick and bass) can lift the master itself a
// little over; there what the program adds puts no other sample there.
TEST(Levels, NoFactoryProgramClipsALoudMaster) {
    const std::string kit = testRoot() + "/kit";
    ASSERT_TRUE(testhost::writeKit(kit));
    SampleFolders folders(kit + "/Crestline_Shouts", kit + "/Crestline_Samples");
    for (const double tempo : {128.0, 174.0}) {
        const loudmix::Mix song = loudmix::makeLoudMix(tempo, 12);
        for (int32_t program = 0; program < kPrograms; ++program) {
            const Take out = play(program, song, tempo, 16.0, 44.0, 256, softClipOff);
            EXPECT_GT(peakOf(out), 0.89f) << "program " << program << " @" << tempo << ": the master is not loud";
            if (tempo == 128.0) {
                EXPECT_EQ(atFullScale(out), 0u) << "program " << program << " @128, peak " << peakOf(out);
                continue;
            }
            const Take track = play(program, song, tempo, 16.0, 44.0, 256, [](PluginHost& host) {
                softClipOff(host);
                host.set(host.indexOf("candy"), 0.0f);
            });
            EXPECT_EQ(atFullScale(out, &track), 0u) << "program " << program << " @174, peak " << peakOf(out);
        }
    }
}

// "Full Kit Drop" with an explosion whose own mean is -0.009 as both impact
// lanes' sample, over silence, so the output is what the plug-in adds: over
// every bar from the build to three bars after the drop its mean stays under
// 0.01, at the program's level and at the loudest Candy Level (there it was
// -0.06 after the drop, the sub and the thunder building on the blast's
// one-sided pressure wave).
TEST(Levels, ARealImpactSampleLeavesNoOffsetAfterTheDrop) {
    const std::string kit = testRoot() + "/blast kit";
    ASSERT_TRUE(testhost::writeKit(kit));
    std::filesystem::remove(kit + "/Crestline_Samples/Impacts/Boom.wav");
    const samplekit::Sound blast = loudmix::explosion("Crestline_Samples/Impacts/Blast.wav");
    const std::vector<uint8_t> bytes = samplekit::encodeWav(blast);
    std::FILE* file = std::fopen((kit + "/" + blast.relativePath).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    SampleFolders folders(kit + "/Crestline_Shouts", kit + "/Crestline_Samples");

    const double tempo = 128.0;
    const loudmix::Mix silence{std::vector<float>(static_cast<size_t>(48 * loudmix::kRate * 60.0 / tempo)),
                               std::vector<float>(static_cast<size_t>(48 * loudmix::kRate * 60.0 / tempo))};
    for (const float candy : {-1.0f, 1.0f}) {
        const Take out = play(16, silence, tempo, 20.0, 48.0, 256, [&](PluginHost& host) {
            if (candy >= 0.0f) host.set(host.indexOf("candy"), candy);
        });
        EXPECT_EQ(out.impactSample, "Blast");
        const size_t bar = static_cast<size_t>(4 * loudmix::kRate * 60.0 / tempo);
        EXPECT_GT(peakOf(out), 0.02f) << "nothing was added";
        for (size_t b = 0; b + bar <= out.left.size(); b += bar) {
            double left = 0.0, right = 0.0;
            for (size_t i = b; i < b + bar; ++i) {
                left += out.left[i];
                right += out.right[i];
            }
            EXPECT_LT(std::fabs(left / static_cast<double>(bar)), 0.01) << "bar " << 6 + b / bar << " candy " << candy;
            EXPECT_LT(std::fabs(right / static_cast<double>(bar)), 0.01) << "bar " << 6 + b / bar << " candy " << candy;
        }
    }
}

}  // namespace
