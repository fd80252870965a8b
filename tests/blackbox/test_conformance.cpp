// The plug-in driven the way plug-in validators drive one: every factory
// program at every common sample rate and block size, with every buffer
// layout a host may hand over and a transport that stops, plays through a
// drop, loops back over it and jumps far away. Whatever happens, every sample
// that reaches the host is finite, at or below full scale (soft clip is on
// and the volume at unity in every factory program) and never a denormal.
//
// The cross product is covered sparsely but completely for the triples that
// matter, in little audio: one instance walks the programs; each program
// plays the whole transport script at one rate (a different one for each
// program in turn) and seven blocks around the drop, one of each size, at
// every other rate. Block size and buffer layout turn with the block count
// (7 and 8 are coprime, so every 56 blocks hold every pair of them). The
// layouts include outputs that alias the other channel's input.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fixtures.h"
#include "plugin_host.h"
#include "rt_trap.h"

using testhost::PluginHost;
using testhost::SampleFolders;
using testhost::savedLabels;
using testhost::waitFor;

namespace {

constexpr int32_t kPrograms = 17;
constexpr int32_t kRates[] = {22050, 44100, 48000, 96000, 192000};
constexpr int32_t kBlockSizes[] = {1, 7, 32, 128, 511, 4096, 8192};
constexpr int32_t kMaxBlock = 8192;
constexpr double kBlockCycleFrames = 1 + 7 + 32 + 128 + 511 + 4096 + 8192;
constexpr double kTempo = 300.0;  // the engine's fastest: the most beats for the frames spent
constexpr double kDrop = 32.0;    // every factory program drops on the bar line of beat 32

enum class Layout { InPlace, Separate, OneInput, OneOutput, NullBuffers, Crossed, LeftOnRightInput, RightOnLeftInput };
constexpr int32_t kLayoutCount = 8;
const char* const kLayoutNames[] = {"in place",     "separate",         "one input",           "one output",
                                    "null buffers", "crossed in place", "left on right input", "right on left input"};

enum class Transport { Stopped, Playing, Looping, Jumping };
const char* const kTransportNames[] = {"stopped", "playing", "looping", "jumping"};

std::string testRoot() { return testhost::testRoot("conformance"); }

// Points the plug-in's scans at two folders while alive; the previous values
// come back at the end. Only set while no instance is alive.

// The synthesised kit, written once per run; its root, or empty on failure.
std::string kitFolder() {
    static const std::string folder = [] {
        const std::string kit = testRoot() + "/kit";
        return testhost::writeKit(kit) ? kit : std::string();
    }();
    return folder;
}

// A folder with nothing in it, so that the scans never wander off into
// whatever lies around the build folder.
std::string emptyFolder() {
    const std::string folder = testRoot() + "/empty";
    std::filesystem::create_directories(folder);
    return folder;
}

// The 13 sample labels the saved state carries, in slot order.

// Waits until the loader has loaded every sample the current program plays:
// the four dedicated slots always, a lane once its level is above zero.
bool waitForSamples(PluginHost& host, const std::vector<int32_t>& laneLevels) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const std::vector<std::string> labels = savedLabels(host);
        bool all = labels.size() == 13;
        for (size_t s = 0; all && s < 4; ++s) all = !labels[s].empty();
        for (size_t lane = 0; all && lane < laneLevels.size(); ++lane)
            if (host.get(laneLevels[lane]) > 0.0f) all = !labels[4 + lane].empty();
        if (all) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
}

// A track that is neither silent nor tame: a 110 Hz square, a slow sine
// swell and white noise from a fixed generator, peaking near -6 dBFS.
struct TrackSource {
    uint32_t noise = 0x13579BDFu;
    uint64_t frame = 0;
    int32_t rate = 44100;
    void fill(float* left, float* right, int32_t n) {
        const uint64_t period = static_cast<uint64_t>(rate / 110);
        for (int32_t i = 0; i < n; ++i, ++frame) {
            noise = noise * 1664525u + 1013904223u;
            const float white = static_cast<float>(static_cast<int32_t>(noise >> 8) - (1 << 23)) / 8388608.0f;
            const float square = (frame / (period / 2)) % 2 == 0 ? 0.25f : -0.25f;
            const float swell = 0.15f * std::sin(static_cast<float>(frame % 88200) * 7.1245e-5f);
            left[i] = square + swell + 0.1f * white;
            right[i] = -square + swell - 0.07f * white;
        }
    }
};

struct Figures {
    int64_t blocks = 0;
    int64_t frames = 0;
    int64_t checkedSamples = 0;
    float peak = 0.0f;
    std::set<std::tuple<int32_t, int32_t, int32_t>> programRateBlock;
    std::set<std::pair<int32_t, int32_t>> layoutBlock;
    std::set<std::pair<int32_t, int32_t>> layoutTransport;
};

// One block through one buffer layout, with the transport already set up.
// Outputs that are not inputs start as NaN, so a frame the plug-in forgets
// to write shows up as a fault.
class BlockRunner {
public:
    explicit BlockRunner(PluginHost& h) : host(h), inL(kMaxBlock), inR(kMaxBlock), outL(kMaxBlock), outR(kMaxBlock) {}

    void run(int32_t frames, Layout layout, int64_t blockIndex, const std::string& where) {
        source.fill(inL.data(), inR.data(), frames);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        std::fill(outL.begin(), outL.begin() + frames, nan);
        std::fill(outR.begin(), outR.begin() + frames, nan);
        float* in[2] = {inL.data(), inR.data()};
        float* out[2] = {outL.data(), outR.data()};
        switch (layout) {
            case Layout::InPlace:
                host.process(in, in, frames);
                check(inL.data(), frames, where, "left");
                check(inR.data(), frames, where, "right");
                break;
            case Layout::Separate:
                host.process(in, out, frames);
                check(outL.data(), frames, where, "left");
                check(outR.data(), frames, where, "right");
                break;
            case Layout::OneInput: {
                float* mono[2] = {inL.data(), nullptr};
                host.process(mono, out, frames);
                check(outL.data(), frames, where, "left");
                check(outR.data(), frames, where, "right");
                break;
            }
            case Layout::OneOutput: {
                float* single[2] = {outL.data(), outL.data()};
                host.process(in, single, frames);
                check(outL.data(), frames, where, "the single output");
                break;
            }
            case Layout::Crossed: {  // outputs = {input 1, input 0}
                float* crossed[2] = {inR.data(), inL.data()};
                host.process(in, crossed, frames);
                check(inR.data(), frames, where, "left (crossed)");
                check(inL.data(), frames, where, "right (crossed)");
                break;
            }
            case Layout::LeftOnRightInput: {
                float* outputs[2] = {inR.data(), outR.data()};
                host.process(in, outputs, frames);
                check(inR.data(), frames, where, "left (on the right input)");
                check(outR.data(), frames, where, "right");
                break;
            }
            case Layout::RightOnLeftInput: {
                float* outputs[2] = {outL.data(), inL.data()};
                host.process(in, outputs, frames);
                check(outL.data(), frames, where, "left");
                check(inL.data(), frames, where, "right (on the left input)");
                break;
            }
            case Layout::NullBuffers:
                switch (blockIndex / kLayoutCount % 5) {
                    case 0:  // no input array at all: silence in
                        host.process(nullptr, out, frames);
                        check(outL.data(), frames, where, "left (no inputs)");
                        check(outR.data(), frames, where, "right (no inputs)");
                        break;
                    case 1: {  // both input pointers null
                        float* none[2] = {nullptr, nullptr};
                        host.process(none, out, frames);
                        check(outL.data(), frames, where, "left (null inputs)");
                        check(outR.data(), frames, where, "right (null inputs)");
                        break;
                    }
                    case 2: {  // the right output missing: the left carries the mix
                        float* leftOnly[2] = {outL.data(), nullptr};
                        host.process(in, leftOnly, frames);
                        check(outL.data(), frames, where, "left (null right output)");
                        break;
                    }
                    case 3: {  // both output pointers null
                        float* none[2] = {nullptr, nullptr};
                        host.process(in, none, frames);
                        break;
                    }
                    default:  // no output array at all
                        host.process(in, nullptr, frames);
                        break;
                }
                break;
        }
        ++figures.blocks;
        figures.frames += frames;
    }

    void check(const float* x, int32_t n, const std::string& where, const char* channel) {
        for (int32_t i = 0; i < n; ++i) {
            const float v = x[i];
            const float a = std::fabs(v);
            ++figures.checkedSamples;
            if (a > figures.peak) figures.peak = a;
            const bool finite = std::isfinite(v);
            const bool bounded = a <= 1.0f;
            const bool normal = v == 0.0f || a >= std::numeric_limits<float>::min();
            if (finite && bounded && normal) continue;
            if (++faults == 1) {
                char text[160];
                std::snprintf(text, sizeof text, "%s, %s frame %d of %d: %.9g (%s)", where.c_str(), channel, i, n,
                              static_cast<double>(v),
                              !finite    ? "not finite"
                              : !bounded ? "above full scale"
                                         : "denormal");
                firstFault = text;
            }
        }
    }

    PluginHost& host;
    TrackSource source;
    std::vector<float> inL, inR, outL, outR;
    Figures figures;
    int64_t faults = 0;
    std::string firstFault;
};

// The host's side of the transport for one block.
void setTransport(PluginHost& host, Transport transport, double position, double loopStart, double loopEnd) {
    VstTimeInfo& t = host.state.time;
    t.tempo = kTempo;
    t.ppqPos = position;
    t.barStartPos = std::floor(position / 4.0) * 4.0;
    t.flags = kVstTempoValid | kVstPpqPosValid | kVstTimeSigValid | kVstBarsValid;
    if (transport != Transport::Stopped) t.flags |= kVstTransportPlaying;
    if (transport == Transport::Looping) {
        t.flags |= kVstTransportCycleActive | kVstCyclePosValid;
        t.cycleStartPos = loopStart;
        t.cycleEndPos = loopEnd;
    }
}

// One phase of the transport script, in beats.
struct Phase {
    Transport transport;
    double from, to;  // playing and jumping: positions; stopped: the beats of time that pass
    double loopStart = 0.0, loopEnd = 0.0;
};

TEST(Conformance, EveryProgramRateBlockSizeLayoutAndTransport) {
    const std::string kit = kitFolder();
    ASSERT_FALSE(kit.empty());
    SampleFolders folders(kit + "/Crestline_Shouts", kit + "/Crestline_Samples");
    const auto started = std::chrono::steady_clock::now();
    PluginHost host;
    ASSERT_NE(host.effect, nullptr);
    std::vector<int32_t> laneLevels;
    for (int lane = 0; lane < 9; ++lane) laneLevels.push_back(host.indexOf("sl" + std::to_string(lane) + "lvl"));
    const int32_t fire = host.indexOf("fire");
    const int32_t trigger = host.indexOf("trigger");
    const int32_t status = host.indexOf("status");

    BlockRunner runner(host);
    int64_t blockIndex = 0;
    for (int32_t program = 0; program < kPrograms; ++program) {
        host.dispatch(effMainsChanged, 0, 0);
        host.dispatch(effSetProgram, 0, program);
        ASSERT_TRUE(waitForSamples(host, laneLevels)) << "program " << program << ": samples never loaded";
        const bool manual = host.display(trigger) == "Manual";

        for (int32_t r = 0; r < 5; ++r) {
            const int32_t rate = kRates[r];
            const double framesPerBeat = rate * 60.0 / kTempo;
            runner.source.rate = rate;
            host.dispatch(effMainsChanged, 0, 0);
            host.dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
            host.dispatch(effSetBlockSize, 0, kBlockSizes[(program + r) % 7]);
            host.dispatch(effMainsChanged, 0, 1);
            host.set(fire, 0.0f);

            auto runBlock = [&](Transport transport, double position, double loopStart, double loopEnd,
                                bool inPlace = false) {
                const int32_t size = kBlockSizes[blockIndex % 7];
                const Layout layout = inPlace ? Layout::InPlace : static_cast<Layout>(blockIndex % kLayoutCount);
                setTransport(host, transport, position, loopStart, loopEnd);
                char where[128];
                std::snprintf(where, sizeof where, "program %d at %d Hz, %d frames, %s, %s at beat %.3f", program, rate,
                              size, kLayoutNames[static_cast<int>(layout)],
                              kTransportNames[static_cast<int>(transport)], position);
                runner.run(size, layout, blockIndex, where);
                runner.figures.programRateBlock.insert({program, rate, size});
                runner.figures.layoutBlock.insert({static_cast<int32_t>(layout), size});
                runner.figures.layoutTransport.insert({static_cast<int32_t>(layout), static_cast<int32_t>(transport)});
                ++blockIndex;
                return size;
            };

            if (r != program % 5) {
                // Seven blocks, one of each size, centred on the drop: the
                // first with the transport stopped, a jump back by a quarter
                // beat half-way.
                double position = kDrop - 0.5 * kBlockCycleFrames / framesPerBeat;
                for (int32_t k = 0; k < 7; ++k) {
                    const Transport transport = k == 0   ? Transport::Stopped
                                                : k == 4 ? Transport::Jumping
                                                         : Transport::Playing;
                    if (transport == Transport::Jumping) position -= 0.25;
                    const int32_t size = runBlock(transport, position, 0.0, 0.0);
                    if (transport != Transport::Stopped) position += size / framesPerBeat;
                }
                continue;
            }

            // The whole script at one rate per program.
            const Phase script[] = {
                {Transport::Stopped, kDrop - 0.5, 0.05},
                {Transport::Playing, kDrop - 0.5, kDrop + 0.6},
                {Transport::Looping, kDrop - 0.1, kDrop + 0.2, kDrop - 0.1, kDrop + 0.1},
                {Transport::Jumping, 1.0e6 + kDrop - 0.1, 1.0e6 + kDrop + 0.1},
                {Transport::Jumping, 5.5, 5.55},
                {Transport::Stopped, 5.55, 0.05},
            };
            bool dropSeen = false;
            for (const Phase& phase : script) {
                if (phase.transport == Transport::Looping) {
                    // A host that changes its buffer size between two stretches of playback.
                    host.dispatch(effMainsChanged, 0, 0);
                    host.dispatch(effSetBlockSize, 0, kBlockSizes[(program + r + 3) % 7]);
                    host.dispatch(effMainsChanged, 0, 1);
                }
                if (phase.transport == Transport::Playing && manual) {
                    // Fire just before the bar line of beat 28 arms the drop
                    // at 32 after the one-bar build; the jump to the end of
                    // the build keeps it armed. The block must reach the engine.
                    host.set(fire, 1.0f);
                    runBlock(Transport::Playing, 27.98, 0.0, 0.0, true);
                }
                const bool stopped = phase.transport == Transport::Stopped;
                const double beats = stopped ? phase.to : phase.to - phase.from;
                const int64_t frames = static_cast<int64_t>(beats * framesPerBeat);
                double position = phase.from;
                for (int64_t done = 0; done < frames;) {
                    if (phase.transport == Transport::Looping && position >= phase.loopEnd)
                        position -= phase.loopEnd - phase.loopStart;
                    const int32_t size = runBlock(phase.transport, position, phase.loopStart, phase.loopEnd);
                    if (phase.transport == Transport::Playing || phase.transport == Transport::Looping)
                        dropSeen = dropSeen || host.display(status) == "DROP !!!";
                    done += size;
                    if (!stopped) position += size / framesPerBeat;
                }
            }
            EXPECT_TRUE(dropSeen) << "program " << program << " at " << rate << " Hz never dropped";
        }
    }
    host.close();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    const Figures& f = runner.figures;
    EXPECT_EQ(runner.faults, 0) << runner.faults << " bad samples; the first: " << runner.firstFault;
    EXPECT_EQ(f.programRateBlock.size(), size_t{kPrograms * 5 * 7}) << "a program, rate and block size never met";
    EXPECT_EQ(f.layoutBlock.size(), size_t{kLayoutCount * 7});
    EXPECT_EQ(f.layoutTransport.size(), size_t{kLayoutCount * 4});
    std::printf(
        "[ figures  ] conformance: %zu program x rate x block-size combinations, %zu layout x block-size "
        "and %zu layout x transport pairs; %" PRId64 " blocks, %" PRId64 " frames, %" PRId64
        " samples checked, peak %.4f, %.1f s\n",
        f.programRateBlock.size(), f.layoutBlock.size(), f.layoutTransport.size(), f.blocks, f.frames, f.checkedSamples,
        static_cast<double>(f.peak), seconds);
}

// A desktop host that treats the rate and block size as things it may send
// at any time: it re-sends both while playing, changes the block size
// mid-stream, changes the rate without suspending, and changes it again
// with a suspend and resume around it while its transport keeps running.
// Every program, every layout; no block allocates, frees or locks, every
// sample stays finite and bounded, and the programs still drop after the
// values that change nothing.
TEST(Conformance, RateAndBlockSizeResentAndChangedWhilePlaying) {
    const std::string kit = kitFolder();
    ASSERT_FALSE(kit.empty());
    SampleFolders folders(kit + "/Crestline_Shouts", kit + "/Crestline_Samples");
    PluginHost host;
    ASSERT_NE(host.effect, nullptr);
    const int32_t status = host.indexOf("status");
    const int32_t trigger = host.indexOf("trigger");
    const int32_t fire = host.indexOf("fire");
    std::vector<int32_t> laneLevels;
    for (int lane = 0; lane < 9; ++lane) laneLevels.push_back(host.indexOf("sl" + std::to_string(lane) + "lvl"));

    enum class Step { ResendBoth, OtherBlockSize, OtherRate, OtherRateSuspended };
    BlockRunner runner(host);
    int64_t blockIndex = 0;
    long touched = 0;
    long trapped = 0;
    for (int32_t program = 0; program < kPrograms; ++program) {
        host.dispatch(effMainsChanged, 0, 0);
        host.dispatch(effSetProgram, 0, program);
        ASSERT_TRUE(waitForSamples(host, laneLevels)) << "program " << program << ": samples never loaded";
        int32_t rate = kRates[program % 5];
        int32_t block = kBlockSizes[program % 7];
        host.dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
        host.dispatch(effSetBlockSize, 0, block);
        host.dispatch(effMainsChanged, 0, 1);
        host.set(fire, 0.0f);
        const bool manual = host.display(trigger) == "Manual";
        double position = manual ? 27.98 : kDrop - 1.0;
        if (manual) host.set(fire, 1.0f);  // arms the drop at beat 32 after a one-bar build
        bool dropSeen = false;
        int32_t stepsDone = 0;
        // One beat before the drop to one and a half after it, a host step
        // every half beat.
        double nextStep = kDrop - 0.5;
        while (position < kDrop + 1.5) {
            if (position >= nextStep && stepsDone < 4) {
                const Step step = static_cast<Step>((program + stepsDone) % 4);
                ++stepsDone;
                nextStep += 0.5;
                switch (step) {
                    case Step::ResendBoth:
                        host.dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
                        host.dispatch(effSetBlockSize, 0, block);
                        break;
                    case Step::OtherBlockSize:
                        block = kBlockSizes[(program + stepsDone + 3) % 7];
                        host.dispatch(effSetBlockSize, 0, block);
                        break;
                    case Step::OtherRate:
                        rate = kRates[(program + stepsDone + 2) % 5];
                        host.dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
                        break;
                    case Step::OtherRateSuspended:
                        rate = kRates[(program + stepsDone + 1) % 5];
                        host.dispatch(effMainsChanged, 0, 0);
                        host.dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
                        host.dispatch(effSetBlockSize, 0, block);
                        host.dispatch(effMainsChanged, 0, 1);
                        break;
                }
                runner.source.rate = rate;
            }
            // Blocks up to the announced size, turning through the layouts
            // (at most a twentieth of a second, so that every host step lands
            // on its half beat).
            const int32_t size = std::min({block, kBlockSizes[blockIndex % 7], rate / 20});
            const Layout layout = static_cast<Layout>(blockIndex % kLayoutCount);
            setTransport(host, Transport::Playing, position, 0.0, 0.0);
            host.state.time.sampleRate = rate;
            char where[128];
            std::snprintf(where, sizeof where, "program %d at %d Hz, %d frames, %s, beat %.3f, after %d host steps",
                          program, rate, size, kLayoutNames[static_cast<int>(layout)], position, stepsDone);
            const std::string place = where;  // made before the trap is armed
            if (rttrap::available()) rttrap::arm();
            runner.run(size, layout, blockIndex, place);
            if (rttrap::available()) {
                const rttrap::Counts c = rttrap::disarm();
                touched += c.allocations + c.frees + c.locks;
                ++trapped;
                if (c.allocations + c.frees + c.locks != 0) ADD_FAILURE() << where << ": allocation, free or lock";
            }
            ++blockIndex;
            position += size * kTempo / (60.0 * rate);
            dropSeen = dropSeen || host.display(status) == "DROP !!!";
        }
        EXPECT_EQ(stepsDone, 4) << "program " << program;
        EXPECT_TRUE(dropSeen) << "program " << program << " never dropped";
    }
    host.close();
    EXPECT_EQ(runner.faults, 0) << runner.faults << " bad samples; the first: " << runner.firstFault;
    EXPECT_EQ(touched, 0);
    std::printf("[ figures  ] rate changes while playing: %" PRId64 " blocks, %" PRId64
                " frames, %ld trapped, "
                "peak %.4f\n",
                runner.figures.blocks, runner.figures.frames, trapped, static_cast<double>(runner.figures.peak));
}

// Samples a host should never send but may: not-a-number, infinities, huge
// and denormal values, in place and through separate buffers. They enter as
// silence or are bounded like any loud track; nothing of them survives in
// the echo, the reverbs or any filter.
TEST(Conformance, HostileInputSamples) {
    const float kHostile[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::max(),
                              -3.0e38f,
                              1.0e30f,
                              std::numeric_limits<float>::denorm_min(),
                              -1.0e-40f,
                              -0.0f,
                              8.0f};
    SampleFolders folders(emptyFolder(), emptyFolder());
    for (int32_t program : {0, 3, 7, 10, 12, 16}) {
        PluginHost host;
        host.dispatch(effSetProgram, 0, program);
        host.resume(48000.0f, 512);
        host.play(kTempo, 30.0);
        BlockRunner runner(host);
        runner.source.rate = 48000;
        const int32_t frames = 512;
        const int64_t blocks = static_cast<int64_t>(4.0 * 48000.0 * 60.0 / kTempo) / frames;
        for (int64_t b = 0; b < blocks; ++b) {
            float* in[2] = {runner.inL.data(), runner.inR.data()};
            float* out[2] = {runner.outL.data(), runner.outR.data()};
            const bool inPlace = b % 2 == 0;
            runner.source.fill(runner.inL.data(), runner.inR.data(), frames);
            if (b % 3 == 0)
                for (size_t k = 0; k < std::size(kHostile); ++k) {
                    runner.inL[(b * 37 + k * 41) % frames] = kHostile[k];
                    runner.inR[(b * 53 + k * 29) % frames] = kHostile[(k + b) % std::size(kHostile)];
                }
            host.process(in, inPlace ? in : out, frames);
            char where[96];
            std::snprintf(where, sizeof where, "program %d, block %" PRId64 " (%s)", program, b,
                          inPlace ? "in place" : "separate");
            runner.check(inPlace ? runner.inL.data() : runner.outL.data(), frames, where, "left");
            runner.check(inPlace ? runner.inR.data() : runner.outR.data(), frames, where, "right");
        }
        EXPECT_EQ(runner.faults, 0) << runner.faults << " bad samples; the first: " << runner.firstFault;
    }
}

// A single sample just below the float range reached the glitch ramp's
// crusher, which scales it up by its quantisation levels into infinity; the
// held infinity then turned into NaN in the pitch shifter's crossfade and
// stayed in its ring.
TEST(Conformance, HugeFiniteSampleThroughTheGlitchRamp) {
    SampleFolders folders(emptyFolder(), emptyFolder());
    PluginHost host;
    host.dispatch(effSetProgram, 0, 12);  // "Glitch Storm"
    host.resume(48000.0f, 512);
    host.play(kTempo, 30.0);
    BlockRunner runner(host);
    runner.source.rate = 48000;
    for (int32_t b = 0; b < 40; ++b) {
        runner.source.fill(runner.inL.data(), runner.inR.data(), 512);
        if (b == 5) runner.inL[100] = 1.0e38f;
        host.process(runner.inL.data(), runner.inR.data(), 512);
        runner.check(runner.inL.data(), 512, "block " + std::to_string(b), "left");
        runner.check(runner.inR.data(), 512, "block " + std::to_string(b), "right");
    }
    EXPECT_EQ(runner.faults, 0) << runner.faults << " bad samples; the first: " << runner.firstFault;
}

// Transport and setup values a broken or unusual host may report: the
// engine runs at a bounded rate and tempo and treats an unusable position as
// a stopped transport; the output stays finite and bounded.
TEST(Conformance, HostileRatesTemposAndPositions) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const double dnan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        float rate;
        intptr_t blockSize;
        double tempo;
        double position;
        int32_t flags;
    };
    const int32_t playing = kVstTransportPlaying | kVstTempoValid | kVstPpqPosValid;
    const Case cases[] = {
        {"rate 0", 0.0f, 512, 128.0, 30.0, playing},
        {"negative rate", -44100.0f, 512, 128.0, 30.0, playing},
        {"rate NaN", nan, 512, 128.0, 30.0, playing},
        {"rate 1e9", 1.0e9f, 512, 128.0, 30.0, playing},
        {"rate 1", 1.0f, 512, 128.0, 30.0, playing},
        {"block size 0", 44100.0f, 0, 128.0, 30.0, playing},
        {"negative block size", 44100.0f, -5, 128.0, 30.0, playing},
        {"tempo 0", 44100.0f, 512, 0.0, 30.0, playing},
        {"negative tempo", 44100.0f, 512, -120.0, 30.0, playing},
        {"tempo NaN", 44100.0f, 512, dnan, 30.0, playing},
        {"tempo infinite", 44100.0f, 512, inf, 30.0, playing},
        {"tempo 1e6", 44100.0f, 512, 1.0e6, 30.0, playing},
        {"position NaN", 44100.0f, 512, 128.0, dnan, playing},
        {"position infinite", 44100.0f, 512, 128.0, -inf, playing},
        {"position -1e300", 44100.0f, 512, 128.0, -1.0e300, playing},
        {"position 1e15", 44100.0f, 512, 128.0, 1.0e15, playing},
        {"negative position", 44100.0f, 512, 128.0, -37.3, playing},
        {"tempo without position", 44100.0f, 512, 128.0, 30.0, kVstTransportPlaying | kVstTempoValid},
        {"no flags", 44100.0f, 512, 128.0, 30.0, 0},
    };
    SampleFolders folders(emptyFolder(), emptyFolder());
    for (const Case& c : cases) {
        PluginHost host;
        host.dispatch(effSetSampleRate, 0, 0, nullptr, c.rate);
        host.dispatch(effSetBlockSize, 0, c.blockSize);
        host.dispatch(effMainsChanged, 0, 1);
        BlockRunner runner(host);
        for (int32_t b = 0; b < 7; ++b) {
            VstTimeInfo& t = host.state.time;
            t.flags = c.flags;
            t.tempo = c.tempo;
            t.ppqPos = c.position + (std::isfinite(c.position) ? b * 0.1 : 0.0);
            t.sampleRate = c.rate;
            runner.run(kBlockSizes[b % 7], static_cast<Layout>(b % 2), b, c.name);
        }
        EXPECT_EQ(runner.faults, 0) << c.name << ": " << runner.faults
                                    << " bad samples; the first: " << runner.firstFault;
    }
}

}  // namespace
