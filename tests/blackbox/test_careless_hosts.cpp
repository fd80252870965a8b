// Hosts that are not the one the plug-in grew up with: a desktop host that
// re-sends or changes its sample rate and block size while it plays, an
// offline editor with one output and huge blocks, hosts that alias buffers
// across channels or hand over damaged chunks, and generic editors that show
// the display text beside the unit label and type shown texts back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "plugin_host.h"
#include "rt_trap.h"

using testhost::PluginHost;

namespace {

constexpr double kTempo = 128.0;
constexpr double kStart = 30.0;  // two beats before the factory programs' drop at beat 32
constexpr double kDrop = 32.0;

void fillInput(float* l, float* r, size_t done, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(done + i);
        l[i] = 0.3f * std::sin(0.02f * t) + 0.1f * std::sin(0.37f * t);
        r[i] = 0.3f * std::sin(0.021f * t);
    }
}

// Counts what the audio thread did inside the callback, block by block.
struct TrapTally {
    long touched = 0;  // allocations, frees and locks together
    long blocks = 0;
    void arm() {
        if (rttrap::available()) rttrap::arm();
    }
    void disarm() {
        if (!rttrap::available()) return;
        const rttrap::Counts c = rttrap::disarm();
        touched += c.allocations + c.frees + c.locks;
        ++blocks;
    }
};

// What a host does between two blocks while its transport plays.
enum class Action {
    None,
    SameRate,              // the rate the plug-in runs at, sent again
    SameBlockSize,         // the block size again
    OtherBlockSize,        // a new maximum block size, the blocks stay as they are
    SameRateAndBlockSize,  // both again, as some hosts do on every transport start
    OtherRate,             // a real change, without suspending
    OtherRateSuspended,    // the same change with suspend and resume around it
};

struct Render {
    std::vector<float> out;  // interleaved
    float peakAfterDrop = 0.0f;
    TrapTally trap;
};

// Program 0 from beat 30 over the drop at 32 to beat 36 at 48 kHz in
// 256-frame blocks; `action` happens once, half a beat after the drop, while
// the drop sounds; the transport then goes on at `rateAfter`. The trap is
// armed on every block.
Render renderWithAction(Action action, float rateAfter = 48000.0f) {
    PluginHost host;
    host.dispatch(effSetProgram, 0, 0);
    host.resume(48000.0f, 256);
    host.play(kTempo, kStart);
    Render r;
    std::vector<float> l(256), rr(256);
    size_t done = 0;
    bool acted = false;
    while (host.state.time.ppqPos < 36.0) {
        if (!acted && host.state.time.ppqPos >= kDrop + 0.5) {
            acted = true;
            switch (action) {
                case Action::None:
                    break;
                case Action::SameRate:
                    host.dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
                    break;
                case Action::SameBlockSize:
                    host.dispatch(effSetBlockSize, 0, 256);
                    break;
                case Action::OtherBlockSize:
                    host.dispatch(effSetBlockSize, 0, 1024);
                    break;
                case Action::SameRateAndBlockSize:
                    host.dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
                    host.dispatch(effSetBlockSize, 0, 256);
                    break;
                case Action::OtherRate:
                    host.dispatch(effSetSampleRate, 0, 0, nullptr, rateAfter);
                    host.state.time.sampleRate = rateAfter;
                    break;
                case Action::OtherRateSuspended:
                    host.dispatch(effMainsChanged, 0, 0);
                    host.dispatch(effSetSampleRate, 0, 0, nullptr, rateAfter);
                    host.dispatch(effSetBlockSize, 0, 512);
                    host.dispatch(effMainsChanged, 0, 1);
                    host.state.time.sampleRate = rateAfter;
                    break;
            }
        }
        fillInput(l.data(), rr.data(), done, 256);
        const double position = host.state.time.ppqPos;
        r.trap.arm();
        host.process(l.data(), rr.data(), 256);
        r.trap.disarm();
        for (size_t i = 0; i < 256; ++i) {
            r.out.push_back(l[i]);
            r.out.push_back(rr[i]);
            if (position > kDrop + 0.6)
                r.peakAfterDrop = std::max({r.peakAfterDrop, std::fabs(l[i]), std::fabs(rr[i])});
        }
        done += 256;
    }
    return r;
}

size_t differingSamples(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) ++n;
    return n;
}

// The same rate again or any block size sizes nothing in the engine: the
// drop sounds on, every sample as if the host had said nothing, and no block
// allocates, frees or locks.
TEST(CarelessHost, ValuesResentWhilePlayingChangeNothing) {
    const Render plain = renderWithAction(Action::None);
    EXPECT_GT(plain.peakAfterDrop, 0.1f) << "the drop should sound after beat 32.6";
    EXPECT_EQ(plain.trap.touched, 0);
    const struct {
        Action action;
        const char* name;
    } cases[] = {
        {Action::SameRate, "the same rate again"},
        {Action::SameBlockSize, "the same block size again"},
        {Action::OtherBlockSize, "another block size"},
        {Action::SameRateAndBlockSize, "rate and block size again"},
    };
    for (const auto& c : cases) {
        const Render r = renderWithAction(c.action);
        EXPECT_EQ(differingSamples(plain.out, r.out), 0u) << c.name;
        EXPECT_NEAR(r.peakAfterDrop, plain.peakAfterDrop, 1e-6f) << c.name;
        EXPECT_EQ(r.trap.touched, 0) << c.name << ": allocations, frees or locks inside the audio callback";
        if (rttrap::available()) {
            EXPECT_GT(r.trap.blocks, 100) << c.name;
        }
    }
}

// A real change of rate while playing, with or without suspending first: the
// new delay lines are sized on the host's thread, the audio thread only takes
// them, and what follows sounds as a host that had started at the new rate
// there: the same bits as a fresh instance at that rate and position.
TEST(CarelessHost, RateChangedWhilePlayingIsSizedOffTheAudioThread) {
    for (const Action action : {Action::OtherRate, Action::OtherRateSuspended}) {
        for (const float rate : {96000.0f, 22050.0f}) {
            const char* name = action == Action::OtherRate ? "without suspend" : "with suspend";
            const Render r = renderWithAction(action, rate);
            EXPECT_EQ(r.trap.touched, 0) << name << " at " << rate << " Hz";
            for (float v : r.out) ASSERT_TRUE(std::isfinite(v)) << name << " at " << rate << " Hz";

            // The rest of the render, from the block of the change on, from
            // an instance that started there at the new rate.
            PluginHost fresh;
            fresh.dispatch(effSetProgram, 0, 0);
            fresh.resume(rate, 256);
            // Find where the change happened: the first block at or past 32.5.
            PluginHost clock;
            clock.play(kTempo, kStart);
            clock.state.time.sampleRate = 48000.0;
            size_t blocks = 0;
            while (clock.state.time.ppqPos < kDrop + 0.5) {
                clock.advance(256);
                ++blocks;
            }
            fresh.play(kTempo, clock.state.time.ppqPos);
            fresh.state.time.sampleRate = rate;
            std::vector<float> tail;
            std::vector<float> l(256), rr(256);
            size_t done = blocks * 256;
            while (fresh.state.time.ppqPos < 36.0) {
                fillInput(l.data(), rr.data(), done, 256);
                fresh.process(l.data(), rr.data(), 256);
                for (size_t i = 0; i < 256; ++i) {
                    tail.push_back(l[i]);
                    tail.push_back(rr[i]);
                }
                done += 256;
            }
            const std::vector<float> ours(r.out.begin() + static_cast<std::ptrdiff_t>(blocks * 512), r.out.end());
            const size_t n = std::min(ours.size(), tail.size());
            ASSERT_GT(n, 1000u);
            EXPECT_EQ(differingSamples(std::vector<float>(ours.begin(), ours.begin() + static_cast<std::ptrdiff_t>(n)),
                                       std::vector<float>(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(n))),
                      0u)
                << name << " at " << rate << " Hz";
        }
    }
}

// A host thread that keeps changing the rate and block size while the audio
// thread plays on, without any suspend: every block stays allocation-free
// and finite (and, under the thread sanitizer, free of data races).
TEST(CarelessHost, RatesChangedFromAnotherThreadWhileTheAudioThreadPlays) {
    PluginHost host;
    host.dispatch(effSetProgram, 0, 0);
    host.resume(44100.0f, 256);
    host.play(kTempo, kStart);
    std::atomic<bool> stop{false};
    std::atomic<long> touched{0};
    std::atomic<long> nonFinite{0};
    std::atomic<long> blocks{0};
    std::thread audio([&] {
        std::vector<float> l(256), r(256);
        size_t done = 0;
        while (!stop.load()) {
            fillInput(l.data(), r.data(), done, 256);
            float* ch[2] = {l.data(), r.data()};
            if (rttrap::available()) rttrap::arm();
            host.effect->processReplacing(host.effect, ch, ch, 256);
            if (rttrap::available()) {
                const rttrap::Counts c = rttrap::disarm();
                touched += c.allocations + c.frees + c.locks;
            }
            for (size_t i = 0; i < 256; ++i)
                if (!std::isfinite(l[i]) || !std::isfinite(r[i])) ++nonFinite;
            done += 256;
            ++blocks;
        }
    });
    const float rates[] = {48000.0f, 48000.0f, 96000.0f, 44100.0f, 22050.0f, 192000.0f, 44100.0f};
    for (int round = 0; round < 6; ++round)
        for (const float rate : rates) {
            host.dispatch(effSetSampleRate, 0, 0, nullptr, rate);
            host.dispatch(effSetBlockSize, 0, 64 << (round % 4));
            const long seen = blocks.load();
            while (blocks.load() < seen + 3) std::this_thread::yield();
        }
    stop.store(true);
    audio.join();
    EXPECT_EQ(touched.load(), 0);
    EXPECT_EQ(nonFinite.load(), 0);
    EXPECT_GT(blocks.load(), 100);
}

}  // namespace

namespace {

// A project file cut short, or a chunk a host damaged on the way: refused,
// and refused whole. Nothing of it lands, not even the entries before the
// damage. ("progress" and "status" are left out: the loader thread moves
// them by itself.)
TEST(CarelessHost, RefusedChunkChangesNothing) {
    PluginHost source;
    for (int32_t i = 0; i < source.effect->numParams; ++i)
        if (i != 12 && i != 13) source.set(i, static_cast<float>((i * 37) % 101) / 100.0f);
    const std::vector<uint8_t> full = source.saveChunk();

    // The end of entry `k` (a version-2 entry is its id and two floats).
    auto entriesEnd = [&](uint32_t k) {
        size_t p = 12;
        for (uint32_t e = 0; e < k; ++e) p += 1 + full[p] + 8;
        return p;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> cutIn200(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(entriesEnd(200)));
    std::vector<uint8_t> cutInsideAnId(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(entriesEnd(300) + 3));
    std::vector<uint8_t> lastValueCut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(entriesEnd(365) - 2));
    const Case cases[] = {
        {"ends after 200 of 365 entries", cutIn200},
        {"ends inside the id of entry 301", cutInsideAnId},
        {"the last normalized value cut short", lastValueCut},
    };
    for (const Case& c : cases) {
        PluginHost host;
        host.resume(44100.0f, 256);
        std::vector<float> values;
        for (int32_t i = 0; i < host.effect->numParams; ++i) values.push_back(host.get(i));
        EXPECT_FALSE(host.loadChunk(c.bytes)) << c.name;
        int32_t changed = 0;
        for (int32_t i = 0; i < host.effect->numParams; ++i)
            if (i != 12 && i != 13 && host.get(i) != values[static_cast<size_t>(i)]) ++changed;
        EXPECT_EQ(changed, 0) << c.name << ": parameters changed by a refused chunk";
        EXPECT_TRUE(host.loadChunk(full)) << c.name << ": the whole chunk still loads";
    }
}

}  // namespace

namespace {

// An offline editor with one output and blocks of 32768 frames: every frame
// runs through the engine, and a drop at frame 20000 sounds there. The same
// render as a host with the left input on both inputs and two outputs
// mixed down, to within the rounding of the block positions.
TEST(CarelessHost, SingleOutputProcessesEveryFrameOfALongBlock) {
    constexpr int32_t kFrames = 32768;
    constexpr double kFramesPerBeat = 48000.0 * 60.0 / kTempo;
    const double start = kDrop - 20000.0 / kFramesPerBeat;
    auto render = [&](bool single) {
        PluginHost host;
        host.dispatch(effSetProgram, 0, 0);
        host.resume(48000.0f, kFrames);
        host.play(kTempo, start);
        host.state.time.sampleRate = 48000.0;
        std::vector<float> in(kFrames), spare(kFrames), out(kFrames), outR(kFrames), mixed;
        for (int block = 0; block < 2; ++block) {
            fillInput(in.data(), spare.data(), static_cast<size_t>(block) * kFrames, kFrames);
            if (single) {
                float* inputs[2] = {in.data(), spare.data()};
                float* outputs[2] = {out.data(), out.data()};
                host.process(inputs, outputs, kFrames);
                mixed.insert(mixed.end(), out.begin(), out.end());
            } else {
                float* inputs[2] = {in.data(), in.data()};
                float* outputs[2] = {out.data(), outR.data()};
                host.process(inputs, outputs, kFrames);
                for (int32_t i = 0; i < kFrames; ++i) mixed.push_back((out[i] + outR[i]) * 0.5f);
            }
        }
        return mixed;
    };
    const std::vector<float> single = render(true);
    const std::vector<float> stereo = render(false);
    ASSERT_EQ(single.size(), stereo.size());
    float worst = 0.0f;
    for (size_t i = 0; i < single.size(); ++i) worst = std::max(worst, std::fabs(single[i] - stereo[i]));
    EXPECT_LT(worst, 1e-4f) << "the single output strays from the stereo mix-down";

    // The drop itself: louder after frame 20000 than the track alone gets.
    float before = 0.0f, after = 0.0f;
    for (size_t i = 8192; i < 19000; ++i) before = std::max(before, std::fabs(single[i]));
    for (size_t i = 20100; i < 32768; ++i) after = std::max(after, std::fabs(single[i]));
    EXPECT_GT(after, 0.1f);
    EXPECT_GT(after, 1.5f * before) << "no drop in frames 20000 to 32767";
}

// Buffer layouts where outputs alias inputs of the other channel, or both
// inputs are one buffer: every one gives the bits separate buffers give.
TEST(CarelessHost, AliasedBuffersSoundAsSeparateOnes) {
    enum Layout { Crossed, LeftOutputOnRightInput, RightOutputOnLeftInput, OneInputLeftInPlace, OneInputRightInPlace };
    const char* const names[] = {"outputs = {input 1, input 0}", "left output = input 1", "right output = input 0",
                                 "inputs = {A, A}, outputs = {A, B}", "inputs = {A, A}, outputs = {B, A}"};
    constexpr int32_t kBlock = 512;
    auto render = [&](int layout, bool reference) {
        PluginHost host;
        host.dispatch(effSetProgram, 0, 0);
        host.resume(48000.0f, kBlock);
        host.play(kTempo, kStart);
        host.state.time.sampleRate = 48000.0;
        std::vector<float> result;
        std::vector<float> a(kBlock), b(kBlock), x(kBlock), y(kBlock);
        size_t done = 0;
        const bool oneInput = layout == OneInputLeftInPlace || layout == OneInputRightInPlace;
        while (host.state.time.ppqPos < 34.0) {
            fillInput(a.data(), b.data(), done, kBlock);
            if (oneInput) b = a;
            float* outL = nullptr;
            float* outR = nullptr;
            if (reference) {
                float* inputs[2] = {a.data(), b.data()};
                float* outputs[2] = {x.data(), y.data()};
                host.process(inputs, outputs, kBlock);
                outL = x.data();
                outR = y.data();
            } else {
                float* inputs[2] = {a.data(), oneInput ? a.data() : b.data()};
                switch (layout) {
                    case Crossed:
                        outL = b.data();
                        outR = a.data();
                        break;
                    case LeftOutputOnRightInput:
                        outL = b.data();
                        outR = y.data();
                        break;
                    case RightOutputOnLeftInput:
                        outL = x.data();
                        outR = a.data();
                        break;
                    case OneInputLeftInPlace:
                        outL = a.data();
                        outR = y.data();
                        break;
                    default:
                        outL = x.data();
                        outR = a.data();
                        break;
                }
                float* outputs[2] = {outL, outR};
                host.process(inputs, outputs, kBlock);
            }
            result.insert(result.end(), outL, outL + kBlock);
            result.insert(result.end(), outR, outR + kBlock);
            done += kBlock;
        }
        return result;
    };
    for (int layout = Crossed; layout <= OneInputRightInPlace; ++layout) {
        const std::vector<float> expected = render(layout, true);
        const std::vector<float> got = render(layout, false);
        EXPECT_EQ(differingSamples(expected, got), 0u) << names[layout];
    }
}

}  // namespace

namespace {

// Every status line a host receives (31 characters) is whole: the longest
// phrase and build give the largest bar counts the timeline makes, and each
// text still ends in its words.
TEST(CarelessHost, StatusLinesReachTheHostWhole) {
    PluginHost host;
    ASSERT_TRUE(host.type(host.indexOf("phrase"), "32 Bars"));
    ASSERT_TRUE(host.type(host.indexOf("build"), "8 Bars"));
    const int32_t status = host.indexOf("status");
    host.resume(48000.0f, 2048);
    host.play(300.0, 0.0);
    std::vector<float> l(2048), r(2048);
    auto whole = [](const std::string& text, const char* before, const char* after) {
        const std::string b = before, a = after;
        if (text.size() <= b.size() + a.size() || text.compare(0, b.size(), b) != 0) return false;
        if (text.compare(text.size() - a.size(), a.size(), a) != 0) return false;
        const std::string number = text.substr(b.size(), text.size() - b.size() - a.size());
        char* end = nullptr;
        std::strtod(number.c_str(), &end);
        return end == number.c_str() + number.size();
    };
    std::vector<std::string> seen;
    while (host.state.time.ppqPos < 140.0) {
        host.process(l.data(), r.data(), 2048);
        const std::string text = host.display(status);
        EXPECT_LE(text.size(), 31u);
        const bool known = text == "STOPPED  -  press play" || text == "GAP  -  hold your breath" ||
                           text == "DROP !!!" || whole(text, "WAITING  -  drop in ", " bars") ||
                           whole(text, "BUILDING  -  ", " bars to drop");
        EXPECT_TRUE(known) << "at beat " << host.state.time.ppqPos << ": \"" << text << "\"";
        if (seen.empty() || seen.back().substr(0, 5) != text.substr(0, 5)) seen.push_back(text);
    }
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[0], "WAITING  -  drop in 31.9 bars");
    EXPECT_EQ(seen[1], "BUILDING  -  7.9 bars to drop");
}

}  // namespace

namespace {

// The synthesised sample kit, written once per run; its root, or empty.
std::string kitFolder() {
    static const std::string folder = [] {
        const std::string kit = testhost::testRoot("careless-hosts") + "/kit";
        return testhost::writeKit(kit) ? kit : std::string();
    }();
    return folder;
}

bool waitForScan(PluginHost& host) {
    const int32_t shout = host.indexOf("shouta");
    return testhost::waitFor([&] { return host.display(shout) != "scanning..."; });
}

// Every text a parameter shows, typed back as a host's text field sends it
// (the 31 characters the host received), sets the value it shows: all 365
// parameters at nine values each, the selection parameters over a scanned
// kit. The status line shows the engine, not a value, and is left out.
TEST(CarelessHost, EveryShownTextTypedBackShowsItselfAgain) {
    const std::string kit = kitFolder();
    ASSERT_FALSE(kit.empty());
    testhost::SampleFolders folders(kit + "/Crestline_Shouts", kit + "/Crestline_Samples");
    PluginHost host;
    ASSERT_TRUE(waitForScan(host));
    const int32_t status = host.indexOf("status");
    const int32_t firstLane = host.indexOf("sl0smp");
    host.set(firstLane, 1.0f);
    const std::string lastPerc = host.display(firstLane);
    host.set(firstLane, 0.0f);
    ASSERT_NE(lastPerc, host.display(firstLane)) << "the kit should give the lanes more than one sample";
    ASSERT_NE(lastPerc.rfind("(no WAVs", 0), 0u);
    const float values[] = {0.0f, 0.013f, 0.1f, 0.25f, 0.37f, 0.5f, 0.77f, 0.995f, 1.0f};
    const std::vector<std::string> ids = host.parameterIds();
    int32_t checked = 0;
    for (int32_t i = 0; i < host.effect->numParams; ++i) {
        if (i == status) continue;
        // A shape preset is applied by the loader thread on its own clock: it
        // writes the lane's steps and puts the selector back to its rest.
        const bool preset = ids[static_cast<size_t>(i)].rfind("shape", 0) == 0;
        for (const float v : values) {
            host.set(i, v);
            const std::string shown = host.display(i);
            host.set(i, v < 0.5f ? 0.9f : 0.1f);  // somewhere else, so that the typed text has to move it
            EXPECT_TRUE(host.type(i, shown.c_str()))
                << "parameter " << i << " (" << host.name(i) << "): \"" << shown << "\" refused";
            const std::string now = host.display(i);
            if (!(preset && host.get(i) == 0.0f)) {
                EXPECT_EQ(now, shown) << "parameter " << i << " (" << host.name(i) << ") typed \"" << shown << "\"";
            }
            // Nothing the loader still has to do may land on a later parameter.
            if (preset) {
                EXPECT_TRUE(testhost::waitFor([&] { return host.get(i) == 0.0f; }));
            }
            ++checked;
        }
    }
    EXPECT_EQ(checked, 364 * 9);
}

// The texts of the report, case by case: a number, bare or with the
// display's unit, reads in the display's scale; gains also take dB; choices
// and toggles take any case; a text that fits nothing is refused.
TEST(CarelessHost, TypedTextsInTheDisplaysUnits) {
    PluginHost host;
    struct Case {
        const char* id;
        const char* typed;
        const char* shown;  // the display afterwards
        float normalized;   // < 0: not checked
    };
    const Case cases[] = {
        {"volume", "50%", "50%", 0.25f},
        {"volume", "75", "75%", 0.375f},  // a bare number as the display shows it
        {"volume", "100", "100%", 0.5f},
        {"volume", "-6 dB", "50%", 0.2505936f},
        {"volume", "+3dB", "141%", 0.7062688f},
        {"volume", "0 dB", "100%", 0.5f},
        {"candy", "-6 dB", "50%", 0.5011872f},
        {"shoutalvl", "-12 dB", "25%", 0.2511886f},
        {"shoutblvl", "-3 dB", "71%", 0.7079458f},
        {"verblvl", "-20 dB", "10%", 0.1f},
        {"fxlevel", "-6dB", "50%", 0.5011872f},
        {"implevel", "0 dB", "100%", 1.0f},
        {"sl3lvl", "-6 dB", "50%", 0.5011872f},
        {"lane00_0", "0 dB", "100%", 0.8f},  // a gate-volume step: 100 % is unity
        {"hype", "40", "40%", 0.4f},
        {"noisetone", "3000 Hz", "3.0 kHz", -1.0f},
        {"noisetone", "3000", "3.0 kHz", -1.0f},  // bare: a frequency in hertz
        {"impdecay", "1.5", "1.50 s", -1.0f},
        {"sl6lp", "549", "549 Hz", -1.0f},
        {"sawrange", "12", "+12 st", 0.25f},
        {"lane02_3", "-7.5", "-7.5 st", -1.0f},
        {"curve", "2", "2.0x", -1.0f},
        {"progress", "50", "50%", 16.0f / 33.0f},
        {"volume", "100 %", "100%", 0.5f},
        {"noisetone", "1.5 kHz", "1.5 kHz", 0.0f},
        {"noisetone", "4.7 kHz", "4.7 kHz", -1.0f},
        {"noisetone", "4700 Hz", "4.7 kHz", -1.0f},
        {"impdecay", "1.00 s", "1.00 s", -1.0f},
        {"impdecay", "300 ms", "0.30 s", 0.0f},
        {"curve", "2.0x", "2.0x", -1.0f},
        {"lane00_0", "80%", "80%", 0.64f},  // a gate-volume step
        {"lane02_3", "-7.5 st", "-7.5 st", -1.0f},
        {"sawrange", "12.5 st", "+13 st", 12.5f / 48.0f},
        {"sawrange", "+24 st", "+24 st", 0.5f},
        {"sl4spread", "+/-5 st", "+/-5 st", -1.0f},
        {"sl6lp", "549 Hz", "549 Hz", -1.0f},
        {"sl6lp", "1.0 kHz", "1.0 kHz", -1.0f},
        {"sl6lp", "open", "Open", 1.0f},
        {"progress", "50%", "50%", 16.0f / 33.0f},
        {"progress", "DROP", "DROP", 1.0f},
        {"trigger", "manual", "Manual", 0.5f},
        {"trigger", "FREE", "Free", 1.0f},
        {"softclip", "Off", "Off", 0.0f},
        {"softclip", "on", "On", 1.0f},
        {"firenote", "off", "Off", 0.0f},
        {"firenote", "60", "60", 61.0f / 128.0f},
        {"firecc", "Off", "Off", 0.0f},
        {"firecc", "0", "0", 1.0f / 128.0f},
        {"midichan", "omni", "Omni", 0.0f},
        {"midichan", "10", "10", 10.0f / 16.0f},
    };
    for (const Case& c : cases) {
        const int32_t index = host.indexOf(c.id);
        EXPECT_TRUE(host.type(index, c.typed)) << c.id << " \"" << c.typed << "\"";
        EXPECT_EQ(host.display(index), c.shown) << c.id << " \"" << c.typed << "\"";
        if (c.normalized >= 0.0f) {
            EXPECT_NEAR(host.get(index), c.normalized, 1e-6f) << c.id << " \"" << c.typed << "\"";
        }
    }
    // Texts that name nothing still fail and change nothing.
    const int32_t trigger = host.indexOf("trigger");
    const float before = host.get(trigger);
    EXPECT_FALSE(host.type(trigger, "Manually"));
    EXPECT_FALSE(host.type(host.indexOf("softclip"), "maybe"));
    EXPECT_EQ(host.get(trigger), before);
    const struct {
        const char* id;
        const char* typed;
    } refused[] = {
        {"volume", "loud"}, {"volume", "50 st"},  {"volume", "75abc"},   {"volume", ""},        {"hype", "-6 dB"},
        {"width", "-6 dB"}, {"noisetone", "3 s"}, {"impdecay", "2 kHz"}, {"sawrange", "-6 dB"}, {"sl6lp", "1 s"},
        {"curve", "nan"},   {"mix", "inf"},       {"lane02_3", "+3 dB"}, {"seed", "many"},      {"firenote", "C1"},
    };
    for (const auto& r : refused) {
        const int32_t index = host.indexOf(r.id);
        const float held = host.get(index);
        EXPECT_FALSE(host.type(index, r.typed)) << r.id << " \"" << r.typed << "\"";
        EXPECT_EQ(host.get(index), held) << r.id << " \"" << r.typed << "\"";
    }
}

// A host printing the display text and the label side by side reads each
// unit once, for every parameter at every value.
TEST(CarelessHost, DisplayAndLabelCarryTheUnitOnce) {
    PluginHost host;
    for (int32_t i = 0; i < host.effect->numParams; ++i)
        for (const float v : {0.0f, 0.3f, 0.5f, 1.0f}) {
            host.set(i, v);
            const std::string shown = host.display(i);
            const std::string label = host.label(i);
            if (label.empty()) continue;
            const bool twice =
                shown.size() > label.size() && shown.compare(shown.size() - label.size(), label.size(), label) == 0;
            EXPECT_FALSE(twice) << "parameter " << i << ": \"" << shown << "  " << label << "\"";
        }
}

}  // namespace
