// The output stage as a listener hears it: what passes untouched, what the
// mix and candy controls leave, the clip and the volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "level_fixtures.h"
#include "plugin_host.h"

using testhost::PluginHost;

namespace {

struct Render {
    std::vector<float> left, right;
};

// Plays `beats` beats of a tone from `from` (or keeps the transport stopped)
// in 256-frame blocks and returns the output.
Render render(PluginHost& host, float amplitude, double from, double beats, bool playing = true) {
    host.resume(44100.0f, 256);
    if (playing) host.play(120.0, from);
    const size_t total = static_cast<size_t>(beats * 22050.0);
    Render out;
    out.left.resize(total);
    out.right.resize(total);
    for (size_t i = 0; i < total; ++i) {
        out.left[i] = amplitude * std::sin(0.031f * static_cast<float>(i));
        out.right[i] = amplitude * std::cos(0.017f * static_cast<float>(i));
    }
    for (size_t offset = 0; offset < total; offset += 256) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(256, total - offset));
        host.process(out.left.data() + offset, out.right.data() + offset, n);
    }
    return out;
}

Render input(float amplitude, double beats) {
    const size_t total = static_cast<size_t>(beats * 22050.0);
    Render in;
    for (size_t i = 0; i < total; ++i) {
        in.left.push_back(amplitude * std::sin(0.031f * static_cast<float>(i)));
        in.right.push_back(amplitude * std::cos(0.017f * static_cast<float>(i)));
    }
    return in;
}

TEST(OutputStage, NothingSoundingPassesTheInputBitForBit) {
    PluginHost host;
    const Render out = render(host, 0.79f, 0.0, 4.0, false);
    const Render in = input(0.79f, 4.0);
    EXPECT_EQ(out.left, in.left);
    EXPECT_EQ(out.right, in.right);
}

// A mastered song peaking at -0.3 dBFS, with Soft Clip on as it starts: every
// bit passes while the plug-in waits for its first build (and while the
// transport stands), and the build then changes it.
TEST(OutputStage, AMasterNearFullScalePassesBitForBitUntilSomethingIsAdded) {
    loudmix::Mix master = loudmix::makeLoudMix(128.0, 8);
    const float toMinus03 = 0.96605f / loudmix::kPeak;
    float peak = 0.0f;
    for (std::vector<float>* side : {&master.left, &master.right})
        for (float& v : *side) {
            v *= toMinus03;
            peak = std::max(peak, std::fabs(v));
        }
    ASSERT_GT(peak, 0.96f);
    const size_t beat = static_cast<size_t>(loudmix::kRate * 60.0 / 128.0);
    for (const bool playing : {true, false}) {
        PluginHost host;
        ASSERT_EQ(host.get(host.indexOf("softclip")), 1.0f);
        host.resume(static_cast<float>(loudmix::kRate), 256);
        if (playing) host.play(128.0, 0.0);
        loudmix::Mix out = master;
        for (size_t offset = 0; offset < out.left.size(); offset += 256) {
            const int32_t n = static_cast<int32_t>(std::min<size_t>(256, out.left.size() - offset));
            host.process(out.left.data() + offset, out.right.data() + offset, n);
        }
        // The first build of the default program starts on beat 24.
        const size_t waiting = playing ? 24 * beat - 256 : out.left.size();
        size_t changed = 0, first = 0;
        for (size_t i = 0; i < waiting; ++i)
            if (std::memcmp(&out.left[i], &master.left[i], sizeof(float)) != 0 ||
                std::memcmp(&out.right[i], &master.right[i], sizeof(float)) != 0)
                if (changed++ == 0) first = i;
        EXPECT_EQ(changed, 0u) << (playing ? "waiting" : "stopped") << ": the first changed frame is " << first;
        if (!playing) continue;
        changed = 0;
        for (size_t i = 24 * beat; i < out.left.size(); ++i) changed += out.left[i] != master.left[i];
        EXPECT_GT(changed, 8 * beat / 2) << "the build adds nothing";
    }
}

TEST(OutputStage, MixAndCandyAtZeroLeaveTheTrackAloneThroughADrop) {
    PluginHost host;
    host.set(host.indexOf("mix"), 0.0f);
    host.set(host.indexOf("candy"), 0.0f);
    const Render out = render(host, 0.7f, 20.0, 16.0);
    const Render in = input(0.7f, 16.0);
    EXPECT_EQ(out.left, in.left);
    EXPECT_EQ(out.right, in.right);
}

TEST(OutputStage, MixZeroStillAddsTheCandy) {
    PluginHost withTrack, silent;
    for (PluginHost* h : {&withTrack, &silent}) {
        h->set(h->indexOf("mix"), 0.0f);
        h->set(h->indexOf("softclip"), 0.0f);  // the clip would bend the sum
    }
    const Render a = render(withTrack, 0.3f, 22.0, 12.0);
    const Render b = render(silent, 0.0f, 22.0, 12.0);
    const Render in = input(0.3f, 12.0);
    double candyEnergy = 0.0;
    for (size_t i = 0; i < a.left.size(); ++i) {
        ASSERT_NEAR(a.left[i] - in.left[i], b.left[i], 2e-6f) << i;  // the track passes dry under the candy
        candyEnergy += static_cast<double>(b.left[i]) * b.left[i];
    }
    EXPECT_GT(candyEnergy, 1.0);
}

TEST(OutputStage, WidthZeroFoldsTheCandyToMono) {
    PluginHost host;
    host.set(host.indexOf("mix"), 0.0f);
    host.set(host.indexOf("width"), 0.0f);
    host.set(host.indexOf("verblvl"), 0.0f);
    host.set(host.indexOf("thunder"), 0.0f);
    host.set(host.indexOf("saw"), 1.0f);
    host.set(host.indexOf("zap"), 0.0f);  // zaps and arp feed the echo, which stays stereo
    host.set(host.indexOf("arp"), 0.0f);
    const Render out = render(host, 0.0f, 25.0, 6.0);  // inside the build, before the drop
    double side = 0.0, mid = 0.0;
    for (size_t i = 0; i < out.left.size(); ++i) {
        side += std::fabs(out.left[i] - out.right[i]);
        mid += std::fabs(out.left[i] + out.right[i]);
    }
    EXPECT_GT(mid, 10.0);
    EXPECT_LT(side, 1e-3 * mid);
}

TEST(OutputStage, SoftClipAndVolume) {
    struct Case {
        float input;
        bool softclip;
        float volume;
        float expected;
    };
    const Case cases[] = {
        {1.5f, true, 0.5f, 1.0f},  {0.8f, true, 0.5f, 0.8f},  {-1.5f, true, 0.5f, -1.0f},
        {1.5f, false, 0.5f, 1.5f}, {0.6f, true, 0.25f, 0.3f}, {0.6f, true, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        PluginHost host;
        host.set(host.indexOf("softclip"), c.softclip ? 1.0f : 0.0f);
        host.set(host.indexOf("volume"), c.volume);
        host.resume(44100.0f, 64);
        std::vector<float> l(64, c.input), r(64, c.input);
        host.process(l.data(), r.data(), 64);
        EXPECT_FLOAT_EQ(l[63], c.expected) << c.input << " clip " << c.softclip << " volume " << c.volume;
    }
}

}  // namespace
