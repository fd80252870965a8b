// The tail a host is told (effGetTailSize) against the one it hears: a loud
// mix is played into a drop, the host stops there and feeds silence, and the
// output is watched until it has stayed below -90 dBFS. The answer must cover
// that ring-out and overstate it by no more than a quarter, so a host that
// renders or stops processing on it neither cuts the drop's echo and reverbs
// nor wastes much time on silence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "fixtures.h"
#include "level_fixtures.h"
#include "plugin_host.h"

using testhost::PluginHost;

namespace {

constexpr float kRate = static_cast<float>(loudmix::kRate);
constexpr float kQuiet = 3.16227766e-5f;  // -90 dBFS

// Frames after the input's end until the output last rose above -90 dBFS:
// the mix from bar 5 into the drop on bar 9, cut `afterDrop` beats past it
// (the drop's hits, fed by a full-scale track).
int64_t measuredRingOut(PluginHost& host, double tempo, double afterDrop) {
    const loudmix::Mix song = loudmix::makeLoudMix(tempo, 10);
    host.resume(kRate, 256);
    if (host.display(host.indexOf("trigger")) == "Manual") host.set(host.indexOf("fire"), 1.0f);
    const double beat = loudmix::kRate * 60.0 / tempo;
    const size_t first = static_cast<size_t>(16.0 * beat), last = static_cast<size_t>((32.0 + afterDrop) * beat);
    std::vector<float> left(song.left.begin() + first, song.left.begin() + last);
    std::vector<float> right(song.right.begin() + first, song.right.begin() + last);
    host.play(tempo, 16.0);
    for (size_t offset = 0; offset < left.size(); offset += 256) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(256, left.size() - offset));
        host.process(left.data() + offset, right.data() + offset, n);
    }
    host.stop();
    // Once the output has been quiet for five seconds nothing rises again
    // (the longest echo repeat is 4 s, at 30 BPM).
    const int64_t limit = static_cast<int64_t>(90.0 * kRate), quietEnough = static_cast<int64_t>(5.0 * kRate);
    int64_t lastLoud = -1;
    std::vector<float> l(256), r(256);
    for (int64_t at = 0; at < limit && at - lastLoud < quietEnough; at += 256) {
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        host.process(l.data(), r.data(), 256);
        for (int32_t i = 0; i < 256; ++i)
            if (std::fabs(l[static_cast<size_t>(i)]) >= kQuiet || std::fabs(r[static_cast<size_t>(i)]) >= kQuiet)
                lastLoud = at + i;
    }
    return lastLoud + 1;
}

}  // namespace

// The factory program every instance starts with, the echo program, the
// worst case, and single settings that make one unit ring longest: the
// thunder's and the room's size, a long echo, the impact's decay, a slower
// song (the echo follows the tempo the last block ran at); and a small room,
// which rings on only as long as the impact it follows.
TEST(Tail, CoversTheRingOutOfADropAndAtMostAQuarterMore) {
    benchhost::useDemoKit();
    struct Case {
        const char* name;
        int32_t program;  // -1: the worst case
        std::vector<std::pair<const char*, const char*>> typed;
        double tempo = 128.0;
    };
    const std::vector<Case> cases = {
        {"Mainstage Build", 0, {}},
        {"Echo Throw Gap", 7, {}},
        {"worst case", -1, {}},
        {"Mainstage Build at 90 BPM", 0, {}, 90.0},
        {"Thunder Size 1", 0, {{"thundersize", "100%"}}},
        {"Verb Size 1, no thunder", 0, {{"verbsize", "100%"}, {"thunder", "0%"}}},
        {"Verb Size 0.01, no thunder", 0, {{"verbsize", "1%"}, {"thunder", "0%"}}},
        {"Verb Size 0.3, Impact Decay 1, no thunder",
         0,
         {{"verbsize", "30%"}, {"impdecay", "3.00 s"}, {"thunder", "0%"}}},
        {"a 1/2 echo at 0.8, no thunder", 0, {{"echotime", "1/2"}, {"echofb", "80%"}, {"thunder", "0%"}}},
        {"Impact Decay 1", 0, {{"impdecay", "3.00 s"}}},
        {"Impact Decay 0", 0, {{"impdecay", "0.30 s"}}},
    };
    for (const Case& c : cases) {
        for (const double afterDrop : {0.25, 1.0}) {
            SCOPED_TRACE(std::string(c.name) + ", cut " + std::to_string(afterDrop) + " beats after the drop");
            PluginHost host;
            if (c.program >= 0)
                host.dispatch(effSetProgram, 0, c.program);
            else
                benchhost::applyWorstCase(host);
            for (auto [id, text] : c.typed) ASSERT_TRUE(host.type(host.indexOf(id), text)) << id << " " << text;
            ASSERT_TRUE(benchhost::waitForLoader(host));
            const int64_t heard = measuredRingOut(host, c.tempo, afterDrop);
            const intptr_t told = host.dispatch(effGetTailSize);
            std::printf("%-32s cut %.2f beats after the drop: rings %.2f s, told %.2f s (%.0f %%)\n", c.name, afterDrop,
                        static_cast<double>(heard) / kRate, static_cast<double>(told) / kRate,
                        100.0 * static_cast<double>(told) / static_cast<double>(heard));
            EXPECT_GE(told, heard);
            EXPECT_LE(static_cast<double>(told), 1.25 * static_cast<double>(heard));
        }
    }
}

// Silence in, nothing sounding: still a finite answer, and never 0 (a VST
// 2.x host reads 0 as "unknown" and guesses).
TEST(Tail, NothingThatRingsIsNoTailButNotUnknown) {
    PluginHost host;
    for (const char* id : {"candy", "mix"}) host.set(host.indexOf(id), 0.0f);
    EXPECT_EQ(host.dispatch(effGetTailSize), 1);
}
