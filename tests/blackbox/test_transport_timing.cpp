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

// One run of the default program from `start` to `end` beats in blocks of
// 256 frames at 128 BPM and 48 kHz, with the input the host gave, the output
// and the status shown after each block. The added sounds play at 0.7, so a
// drop stands well above the ducked track and a lost one shows in the level.
struct TimedRun {
    std::vector<float> input, output;  // interleaved
    std::vector<std::string> status;   // per block
    std::vector<double> blockBeat;     // where each block starts
};

constexpr float kTimedRate = 48000.0f;
constexpr double kTimedTempo = 128.0;
constexpr double kTimedFramesPerBeat = 48000.0 * 60.0 / 128.0;  // 22500
constexpr int32_t kTimedBlock = 256;

// What the host reports for one block: its time information or none, the
// position (NaN: not a number) and the playing flag.
struct BlockTime {
    bool timeInfo = true;
    bool playing = true;
    bool nanPosition = false;
};

template <class TimeOf>
TimedRun runTimed(double start, double end, TimeOf timeOf) {
    PluginHost host;
    host.resume(kTimedRate, kTimedBlock);
    host.play(kTimedTempo, start);
    host.set(host.indexOf("candy"), 0.7f);
    const int32_t status = host.indexOf("status");
    TimedRun run;
    std::vector<float> l(kTimedBlock), r(kTimedBlock);
    const int64_t total = static_cast<int64_t>((end - start) * kTimedFramesPerBeat);
    for (int64_t done = 0, block = 0; done < total; done += kTimedBlock, ++block) {
        const double beat = start + static_cast<double>(done) / kTimedFramesPerBeat;
        const BlockTime t = timeOf(block, beat);
        host.state.provideTime = t.timeInfo;
        host.state.time.ppqPos = t.nanPosition ? std::numeric_limits<double>::quiet_NaN() : beat;
        host.state.time.flags = kVstPpqPosValid | kVstTempoValid | (t.playing ? kVstTransportPlaying : 0);
        for (int32_t i = 0; i < kTimedBlock; ++i) {
            const float x = 0.1414f * std::sin(0.031f * static_cast<float>(done + i));
            l[static_cast<size_t>(i)] = x;
            r[static_cast<size_t>(i)] = x;
            run.input.push_back(x);
            run.input.push_back(x);
        }
        float* channels[2] = {l.data(), r.data()};
        host.effect->processReplacing(host.effect, channels, channels, kTimedBlock);
        for (int32_t i = 0; i < kTimedBlock; ++i) {
            run.output.push_back(l[static_cast<size_t>(i)]);
            run.output.push_back(r[static_cast<size_t>(i)]);
        }
        run.status.push_back(host.display(status));
        run.blockBeat.push_back(beat);
    }
    return run;
}

// The first block whose status starts with `text`, or -1.
int64_t firstShowing(const TimedRun& run, const char* text) {
    for (size_t b = 0; b < run.status.size(); ++b)
        if (run.status[b].rfind(text, 0) == 0) return static_cast<int64_t>(b);
    return -1;
}

// A song with a pickup, or a host with pre-roll, starts before bar 1: the
// first drop is the one a song starting on bar 1 has (beat 32 of the
// default 8-bar phrase, after its 2-bar build from beat 24), and the track
// plays untouched until that build.
TEST(TransportTiming, AStartBeforeBarOneWaitsForTheFirstBuild) {
    for (const double start : {-32.0, -1.0, -0.01, 0.0, 0.5}) {
        SCOPED_TRACE(testing::Message() << "from beat " << start);
        const TimedRun run = runTimed(start, 33.0, [](int64_t, double) { return BlockTime{}; });
        const int64_t building = firstShowing(run, "BUILDING");
        const int64_t drop = firstShowing(run, "DROP");
        ASSERT_GE(building, 0);
        ASSERT_GT(drop, building);
        EXPECT_NEAR(run.blockBeat[static_cast<size_t>(building)], 24.0, 256.0 / kTimedFramesPerBeat + 1e-9);
        EXPECT_NEAR(run.blockBeat[static_cast<size_t>(drop)], 32.0, 256.0 / kTimedFramesPerBeat + 1e-9);
        EXPECT_EQ(firstShowing(run, "WAITING"), 0) << run.status[0];
        // Bit for bit the input up to the build.
        const size_t untouched = 2 * static_cast<size_t>((24.0 - start) * kTimedFramesPerBeat);
        size_t same = 0;
        while (same < untouched && std::memcmp(&run.input[same], &run.output[same], sizeof(float)) == 0) ++same;
        EXPECT_EQ(same, untouched) << "the output leaves the input at beat " << start + same / 2 / kTimedFramesPerBeat;
    }
}

double rmsOver(const std::vector<float>& x, size_t fromFrame, size_t frames) {
    double sum = 0.0;
    for (size_t i = 2 * fromFrame; i < 2 * (fromFrame + frames) && i < x.size(); ++i) sum += x[i] * x[i];
    return std::sqrt(sum / static_cast<double>(2 * frames));
}

// One block without usable time at, just before or just after the block
// that holds the bar line: the drop lands within a block of its bar line
// and its bar goes on. Two such blocks in a row are a stop, as a stopped
// transport is: no drop.
TEST(TransportTiming, OneBadTimeBlockAtTheBarLineKeepsTheDrop) {
    const double start = 28.0;
    const int64_t barLineBlock = static_cast<int64_t>((32.0 - start) * kTimedFramesPerBeat) / kTimedBlock;  // 351
    const size_t barLineFrame = static_cast<size_t>((32.0 - start) * kTimedFramesPerBeat);
    struct Fault {
        const char* name;
        BlockTime time;
    };
    const Fault faults[] = {
        {"no time information", {false, true, false}},
        {"a position that is not a number", {true, true, true}},
        {"the playing flag cleared", {true, false, false}},
    };
    const TimedRun clean = runTimed(start, 36.0, [](int64_t, double) { return BlockTime{}; });
    const double cleanLevel = rmsOver(clean.output, barLineFrame, 48000);
    ASSERT_EQ(firstShowing(clean, "DROP"), barLineBlock);
    struct Loss {
        const char* where;
        int64_t first;  // bad blocks from first to last, counted from the bar line's block
        int64_t last;
        int64_t dropBlock;  // where DROP shows first, counted the same way; none: a stop
    };
    constexpr int64_t kNone = 1000;
    const Loss losses[] = {
        {"the block before", -1, -1, 0},
        {"the bar line's block", 0, 0, 1},
        {"the block after", 1, 1, 0},
        {"two blocks to the bar line", -1, 0, kNone},
        {"two blocks from the bar line", 0, 1, kNone},
    };
    for (const Fault& f : faults)
        for (const Loss& loss : losses) {
            SCOPED_TRACE(testing::Message() << f.name << " in " << loss.where);
            const TimedRun run = runTimed(start, 36.0, [&](int64_t block, double) {
                const int64_t k = block - barLineBlock;
                return k >= loss.first && k <= loss.last ? f.time : BlockTime{};
            });
            for (int64_t k = loss.first; k <= loss.last; ++k)
                EXPECT_EQ(run.status[static_cast<size_t>(barLineBlock + k)], "STOPPED  -  press play");
            const int64_t drop = firstShowing(run, "DROP");
            const double level = rmsOver(run.output, barLineFrame, 48000);
            if (loss.dropBlock == kNone) {
                EXPECT_EQ(drop, -1) << run.status[static_cast<size_t>(drop < 0 ? 0 : drop)];
                EXPECT_LT(level, 0.5 * cleanLevel);
            } else {
                EXPECT_EQ(drop, barLineBlock + loss.dropBlock);
                // The drop's bar goes on after the lost block.
                EXPECT_EQ(run.status[static_cast<size_t>(barLineBlock + 4)], "DROP !!!");
                EXPECT_GT(level, 0.9 * cleanLevel) << "clean " << cleanLevel;
            }
        }
}
