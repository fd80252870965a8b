// Timing a producer can trust, through the host interface: the same stream
// renders the same samples whatever blocks the host cuts it into, a song
// that starts before bar 1 waits for its first drop, and one bad block of
// time information at the bar line does not lose the drop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "fixtures.h"
#include "plugin_host.h"

using testhost::PluginHost;

namespace {

// The same stereo input at every song frame, whatever the blocks.
void songInput(float* l, float* r, int64_t frame, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(frame + i);
        l[i] = 0.3f * std::sin(0.02f * t) + 0.1f * std::sin(0.37f * t);
        r[i] = 0.3f * std::sin(0.021f * t);
    }
}

uint32_t nextRandom(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// How a host cuts the stream: one block size (0: random sizes from 1 to
// 2048), and whether it rounds the position it reports to Ardour's tick.
struct Partition {
    const char* name;
    int32_t block;
    bool ticks = false;
};

constexpr double kTempo = 174.0;
constexpr double kFrom = 27.5;  // the 1-bar build from beat 28, its gap from 31.5, the drop at 32
constexpr double kTo = 34.0;

std::vector<float> renderStream(PluginHost& host, float rate, const Partition& p) {
    host.resume(rate, 4096);
    host.play(kTempo, kFrom);
    const double framesPerBeat = rate * 60.0 / kTempo;
    const int64_t total = static_cast<int64_t>((kTo - kFrom) * framesPerBeat);
    std::vector<float> out;
    out.reserve(static_cast<size_t>(2 * total));
    std::vector<float> l(4096), r(4096);
    uint32_t random = 0x2545F491u;
    for (int64_t done = 0; done < total;) {
        int32_t n = p.block > 0 ? p.block : static_cast<int32_t>(1 + nextRandom(random) % 2048);
        if (n > total - done) n = static_cast<int32_t>(total - done);
        const double beat = kFrom + static_cast<double>(done) / framesPerBeat;
        host.state.time.ppqPos = p.ticks ? std::round(beat * 1920.0) / 1920.0 : beat;
        songInput(l.data(), r.data(), done, n);
        float* channels[2] = {l.data(), r.data()};
        host.effect->processReplacing(host.effect, channels, channels, n);
        for (int32_t i = 0; i < n; ++i) {
            out.push_back(l[static_cast<size_t>(i)]);
            out.push_back(r[static_cast<size_t>(i)]);
        }
        done += n;
    }
    return out;
}

// The benchmarks' worst case with the kit loaded (every generator, effect,
// ramp, sample voice and lane at once), with a 1-bar build so that the
// render holds the build's start, its gap and the drop.
std::vector<float> renderWorstCase(float rate, const Partition& p) {
    PluginHost host;
    benchhost::applyWorstCase(host);
    benchhost::setText(host, kParamBuild, "1 Bar");
    EXPECT_TRUE(benchhost::waitForLoader(host)) << "the kit never loaded";
    return renderStream(host, rate, p);
}

size_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return i;
    return a.size() == b.size() ? std::string::npos : n;
}

TEST(TransportTiming, AnyBlockPartitionRendersTheSameBits) {
    const std::string kit = testhost::testRoot("transport_timing") + "/kit";
    ASSERT_TRUE(testhost::writeKit(kit));
    testhost::SampleFolders folders(kit + "/Crestline_Shouts", kit + "/Crestline_Samples");
    const Partition partitions[] = {
        {"1", 1},
        {"7", 7},
        {"16", 16},
        {"100", 100},
        {"441", 441},
        {"1000", 1000},
        {"4096", 4096},
        {"random sizes", 0},
        {"256 on Ardour's ticks", 256, true},
        {"random sizes on Ardour's ticks", 0, true},
    };
    for (const float rate : {44100.0f, 48000.0f}) {
        const std::vector<float> reference = renderWorstCase(rate, {"256", 256});
        for (const Partition& p : partitions) {
            const std::vector<float> out = renderWorstCase(rate, p);
            const size_t at = firstDifference(reference, out);
            EXPECT_EQ(at, std::string::npos) << rate << " Hz, blocks of " << p.name << ": first difference at frame "
                                             << at / 2 << " of " << reference.size() / 2;
        }
    }
}

}  // namespace
