// The three threads at once: blocks run on an audio thread while the host
// thread writes random parameters, types texts, switches programs and loads
// chunks, and the loader swaps samples as the selections move over a kit.
// After its first block the audio thread never allocates, frees, locks or
// sleeps. And the whole life of an instance, two hundred times over, some
// closed in the middle of their first scan: no hang, no leak, bounded time.
// Run under ThreadSanitizer and AddressSanitizer as well.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "plugin_host.h"
#include "random.h"
#include "rt_trap.h"
#include "tools/make-sample-kit/sample_kit.h"
#include "unit/wav_fixture.h"

using testhost::Kits;
using testhost::PluginHost;
using testhost::SampleFolders;
using testhost::waitFor;
using testsupport::Random;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
constexpr int32_t kParameterCount = 365;
const char kScanning[] = "scanning...";
constexpr int32_t kShoutA = 34;  // "shouta"

std::string testRoot() { return testhost::testRoot("concurrency"); }

// The kit, and the kit with a thousand more files whose scan takes a while.
const Kits& kits() {
    static const Kits built = testhost::writeKits(testRoot(), 1000);
    return built;
}

// What one audio thread saw.
struct AudioReport {
    long blocks = 0;
    long allocations = 0;
    long frees = 0;
    long locks = 0;
    long sleeps = 0;
    long badSamples = 0;
    float peak = 0.0f;
    std::string firstBad;
};

// Blocks of changing size at 48 kHz and 174 BPM, looping from beat 40 back
// to 20 so that builds and drops keep coming; every block after the first is
// trapped.
void audioLoop(PluginHost& host, std::atomic<bool>& stop, AudioReport& report, std::atomic<long>& blocks) {
    const int32_t sizes[] = {256, 64, 512, 7, 128, 1, 333};
    std::vector<float> left(512), right(512);
    uint32_t noise = 1;
    const bool trap = rttrap::available();
    for (long b = 0; !stop.load(std::memory_order_relaxed); ++b) {
        const int32_t frames = sizes[b % 7];
        for (int32_t i = 0; i < frames; ++i) {
            noise = noise * 1664525u + 1013904223u;
            left[static_cast<size_t>(i)] =
                static_cast<float>(static_cast<int32_t>(noise >> 9) - (1 << 22)) / 16777216.0f;
            right[static_cast<size_t>(i)] = -left[static_cast<size_t>(i)];
        }
        if (host.state.time.ppqPos > 40.0) host.state.time.ppqPos -= 20.0;
        const bool armed = trap && b > 0;
        if (armed) rttrap::arm();
        host.process(left.data(), right.data(), frames);
        if (armed) {
            const rttrap::Counts c = rttrap::disarm();
            report.allocations += c.allocations;
            report.frees += c.frees;
            report.locks += c.locks;
            report.sleeps += c.sleeps;
        }
        for (int32_t i = 0; i < frames; ++i) {
            const float l = left[static_cast<size_t>(i)];
            const float r = right[static_cast<size_t>(i)];
            report.peak = std::max(report.peak, std::max(std::fabs(l), std::fabs(r)));
            // Random automation may turn soft clip off and the volume up, so
            // only finiteness is promised here.
            if (std::isfinite(l) && std::isfinite(r)) continue;
            if (report.badSamples++ == 0)
                report.firstBad = "block " + std::to_string(b) + " frame " + std::to_string(i) + ": " +
                                  std::to_string(l) + ", " + std::to_string(r);
        }
        ++report.blocks;
        blocks.store(report.blocks, std::memory_order_relaxed);
    }
}

const char* const kTypedTexts[] = {
    "12.5",
    "-3",
    "0",
    "1e30",
    "-1e30",
    "nan",
    "inf",
    "-inf",
    "0x1p-3",
    "  42  ",
    "12.5 st",
    "st",
    "",
    "Manual",
    "Phrase",
    "Free",
    "manual",
    "On",
    "1/16",
    "Ramp Up",
    "Random",
    "Custom",
    "4 Bars",
    "\xff\xfe\x80",
    "99999999999999999999999",
    "-0",
    "1,5",
    ".5",
    "5.",
    "+7",
    "1e-45",
    "0.49999",
    "Whole Build",
    "LP Close",
};

TEST(Concurrency, AudioRunsCleanUnderAutomationProgramsChunksAndSampleSwaps) {
    const Kits& k = kits();
    SampleFolders env(k.small + "/Crestline_Shouts", k.small + "/Crestline_Samples");
    PluginHost host;
    const testhost::ParameterIndex index(host);
    const auto [selections, levels] = testhost::SampleSelections(index);
    const int32_t rescan = index("rescan");
    ASSERT_TRUE(waitFor([&] { return host.display(selections[0]) != kScanning; }));

    // Chunks to throw at it: states saved along the way, and damaged copies.
    std::vector<std::vector<uint8_t>> chunks = {host.saveChunk()};
    host.resume(48000.0f, 512);
    host.play(174.0, 20.0);

    std::atomic<bool> stop{false};
    AudioReport audio;
    std::atomic<long> audioBlocks{0};
    std::thread audioThread([&] { audioLoop(host, stop, audio, audioBlocks); });

    Random random{0xA5A5A5A5u};
    long writes = 0, typed = 0, typedAccepted = 0, programSwitches = 0, chunkLoads = 0, chunkAccepted = 0,
         selectionMoves = 0, rescans = 0, texts = 0;
    // At least 1.5 s and 300 blocks: a sanitizer slows the audio thread far
    // more than the host thread.
    const auto minimum = Clock::now() + milliseconds(1500);
    const auto limit = Clock::now() + milliseconds(60000);
    while ((Clock::now() < minimum || audioBlocks.load(std::memory_order_relaxed) < 300) && Clock::now() < limit) {
        switch (random.below(10)) {
            case 0:
            case 1:
            case 2:  // automation: a burst of writes anywhere, in and out of range
                for (int n = 0; n < 20; ++n, ++writes) {
                    const int32_t i = static_cast<int32_t>(random.below(kParameterCount + 4)) - 2;
                    const uint32_t kind = random.below(16);
                    const float v = kind == 0   ? std::numeric_limits<float>::quiet_NaN()
                                    : kind == 1 ? 1.7f
                                    : kind == 2 ? -3.0f
                                                : random.unit();
                    if (i != rescan) host.set(i, v);
                }
                break;
            case 3:  // typed values
                for (int n = 0; n < 5; ++n, ++typed) {
                    const int32_t i = static_cast<int32_t>(random.below(kParameterCount));
                    if (i == rescan) continue;
                    typedAccepted += host.type(i, kTypedTexts[random.below(std::size(kTypedTexts))]) ? 1 : 0;
                }
                break;
            case 4:  // program switches, some to programs that do not exist
                if (random.below(3) != 0) break;
                host.dispatch(effSetProgram, 0, static_cast<intptr_t>(random.below(19)) - 1);
                ++programSwitches;
                break;
            case 5: {  // chunk loads: a saved state, or a damaged one
                if (random.below(3) != 0) break;
                std::vector<uint8_t> chunk = chunks[random.below(static_cast<uint32_t>(chunks.size()))];
                if (random.below(3) == 0)
                    for (uint32_t n = 1 + random.below(8); n > 0; --n)
                        chunk[random.below(static_cast<uint32_t>(chunk.size()))] =
                            static_cast<uint8_t>(random.below(256));
                if (random.below(4) == 0) chunk.resize(random.below(static_cast<uint32_t>(chunk.size())));
                chunkAccepted += host.loadChunk(chunk) ? 1 : 0;
                ++chunkLoads;
                break;
            }
            case 6:
            case 7:  // selections over the kit, lanes raised and lowered: the loader swaps buffers
                for (int n = 0; n < 3; ++n, ++selectionMoves) {
                    host.set(selections[random.below(static_cast<uint32_t>(selections.size()))], random.unit());
                    host.set(levels[random.below(static_cast<uint32_t>(levels.size()))],
                             random.below(3) == 0 ? 0.0f : 0.4f + 0.5f * random.unit());
                }
                break;
            case 8:  // what a host's editor and project save read meanwhile
                for (int n = 0; n < 8; ++n, ++texts)
                    (void)host.display(static_cast<int32_t>(random.below(kParameterCount)));
                if (chunks.size() < 12) chunks.push_back(host.saveChunk());
                break;
            default:
                if (random.below(20) == 0) {
                    host.set(rescan, 1.0f);
                    ++rescans;
                }
                break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop.store(true);
    audioThread.join();

    EXPECT_GE(audio.blocks, 300);
    EXPECT_EQ(audio.badSamples, 0) << "the first: " << audio.firstBad;
    if (rttrap::available()) {
        EXPECT_EQ(audio.allocations, 0);
        EXPECT_EQ(audio.frees, 0);
        EXPECT_EQ(audio.locks, 0);
        EXPECT_EQ(audio.sleeps, 0);
    }
    // The instance still works as a plain one afterwards.
    for (int32_t i = 0; i < kParameterCount; ++i) {
        const float v = host.get(i);
        EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << "parameter " << i << " holds " << v;
    }
    EXPECT_TRUE(host.loadChunk(host.saveChunk()));
    std::printf(
        "[ figures  ] concurrency: %ld audio blocks (%s, peak %.2f); %ld parameter writes, %ld typed texts (%ld "
        "taken), "
        "%ld program switches, %ld chunk loads (%ld accepted), %ld selection moves, %ld rescans, %ld texts "
        "read\n",
        audio.blocks, rttrap::available() ? "trapped" : "traps off under a sanitizer", static_cast<double>(audio.peak),
        writes, typed, typedAccepted, programSwitches, chunkLoads, chunkAccepted, selectionMoves, rescans, texts);
}

// The user keeps working on the sample folder while the song plays: files
// are rewritten, added and removed, and "rescan" is pressed again and again,
// with the FX loop, the shouts and every lane sounding. Replaced samples fade
// out on the audio thread while the loader frees what no voice holds any
// more; the audio thread still never allocates, frees, locks or sleeps.
TEST(Concurrency, RescansOfAChangingFolderWhileEverythingSounds) {
    const std::string root = testRoot() + "/live";
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    std::vector<std::string> written;
    std::string error;
    ASSERT_TRUE(samplekit::writeSampleKit(root, written, error)) << error;
    std::vector<std::string> wavs;
    for (const std::string& path : written)
        if (path.size() > 4 && path.compare(path.size() - 4, 4, ".wav") == 0) wavs.push_back(path);
    ASSERT_FALSE(wavs.empty());
    SampleFolders env(root + "/Crestline_Shouts", root + "/Crestline_Samples");
    PluginHost host;
    const testhost::ParameterIndex index(host);
    const int32_t rescan = index("rescan");
    ASSERT_TRUE(waitFor([&] { return host.display(kShoutA) != kScanning; }));
    ASSERT_TRUE(host.type(index("fxmode"), "Loop"));
    ASSERT_TRUE(host.type(index("shoutawhen"), "Last Bar Beats"));
    const auto [selections, levels] = testhost::SampleSelections(index);
    for (int32_t level : levels) host.set(level, 0.8f);
    for (const char* id : {"sl2mode", "sl3mode", "sl4mode", "sl5mode"}) ASSERT_TRUE(host.type(index(id), "Loop"));
    host.resume(48000.0f, 512);
    host.play(174.0, 20.0);

    std::atomic<bool> stop{false};
    AudioReport audio;
    std::atomic<long> audioBlocks{0};
    std::thread audioThread([&] { audioLoop(host, stop, audio, audioBlocks); });

    Random random{0x5EED5EEDu};
    long rewrites = 0, added = 0, removed = 0, rescans = 0, moves = 0;
    std::vector<std::string> extra;
    const auto minimum = Clock::now() + milliseconds(1500);
    const auto limit = Clock::now() + milliseconds(60000);
    while ((Clock::now() < minimum || audioBlocks.load(std::memory_order_relaxed) < 300 || rescans < 20) &&
           Clock::now() < limit) {
        switch (random.below(6)) {
            case 0: {  // a file edited in place: another length, another sound
                const std::string& path = wavs[random.below(static_cast<uint32_t>(wavs.size()))];
                std::vector<int16_t> frames(2 * (2000 + random.below(20000)));
                for (size_t i = 0; i < frames.size(); ++i)
                    frames[i] = static_cast<int16_t>(static_cast<int32_t>(random.below(20000)) - 10000);
                wavfix::writeFile(path, wavfix::wav16(2, 44100, frames));
                ++rewrites;
                break;
            }
            case 1: {  // a new file, often sorting before the chosen ones
                const char* const folders[] = {"/Crestline_Samples/Perc/", "/Crestline_Samples/Risers/",
                                               "/Crestline_Samples/", "/Crestline_Shouts/"};
                const std::string path = root + folders[random.below(4)] + "000 new " + std::to_string(added) + ".wav";
                std::vector<int16_t> frames(2 * 3000, static_cast<int16_t>(4000 + added));
                wavfix::writeFile(path, wavfix::wav16(2, 44100, frames));
                extra.push_back(path);
                ++added;
                break;
            }
            case 2:  // one of them gone again
                if (extra.empty()) break;
                std::filesystem::remove(extra.back(), ec);
                extra.pop_back();
                ++removed;
                break;
            case 3:
            case 4:
                host.set(rescan, 1.0f);
                ++rescans;
                break;
            default:
                host.set(selections[random.below(static_cast<uint32_t>(selections.size()))], random.unit());
                (void)host.display(selections[random.below(static_cast<uint32_t>(selections.size()))]);
                ++moves;
                break;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_TRUE(waitFor([&] { return host.get(rescan) == 0.0f; }));
    stop.store(true);
    audioThread.join();

    EXPECT_GE(audio.blocks, 300);
    EXPECT_EQ(audio.badSamples, 0) << "the first: " << audio.firstBad;
    EXPECT_GT(audio.peak, 0.0f);
    if (rttrap::available()) {
        EXPECT_EQ(audio.allocations, 0);
        EXPECT_EQ(audio.frees, 0);
        EXPECT_EQ(audio.locks, 0);
        EXPECT_EQ(audio.sleeps, 0);
    }
    EXPECT_TRUE(host.loadChunk(host.saveChunk()));
    std::printf(
        "[ figures  ] live folder: %ld audio blocks (%s, peak %.2f); %ld rescans, %ld files rewritten, %ld added, "
        "%ld removed, %ld selection moves\n",
        audio.blocks, rttrap::available() ? "trapped" : "traps off under a sanitizer", static_cast<double>(audio.peak),
        rescans, rewrites, added, removed, moves);
}

// Bytes the C library's allocator has handed out and not taken back: exact,
// unlike the resident size, which an emulator's code cache and the
// allocator's own caching blur.
long heapInUseKilobytes() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
}

TEST(Concurrency, TwoHundredLivesSomeClosedDuringTheirFirstScan) {
    const Kits& k = kits();
    constexpr int kLives = 200;
    long closedWhileScanning = 0;
    long heapAfterWarmUp = 0;
    double longestClose = 0.0;
    const auto started = Clock::now();
    for (int life = 0; life < kLives; ++life) {
        if (life == 20) heapAfterWarmUp = heapInUseKilobytes();
        const bool early = life % 4 == 3;  // opened and closed at once, in the middle of a longer first scan
        const std::string& root = early ? k.large : k.small;
        SampleFolders env(root + "/Crestline_Shouts", root + "/Crestline_Samples");
        auto host = std::make_unique<PluginHost>();
        ASSERT_NE(host->effect, nullptr) << "life " << life;
        if (early) {
            if (host->display(kShoutA) == kScanning) ++closedWhileScanning;
            const auto closing = Clock::now();
            host.reset();
            longestClose = std::max(longestClose, std::chrono::duration<double>(Clock::now() - closing).count());
            continue;
        }
        if (life % 8 == 1) host->dispatch(effSetProgram, 0, life % 17);
        host->resume(22050.0f, 64);
        host->play(140.0, 30.0 + life % 4);
        std::vector<float> left(64, 0.1f), right(64, -0.1f);
        for (int b = 0; b < 3; ++b) host->process(left.data(), right.data(), 64);
        if (life % 8 == 0) {
            // A life long enough for its first samples to arrive and change.
            ASSERT_TRUE(waitFor([&] { return host->display(kShoutA) != kScanning; })) << "life " << life;
            host->set(kShoutA, 0.5f);
            for (int b = 0; b < 3; ++b) host->process(left.data(), right.data(), 64);
        }
        const auto closing = Clock::now();
        host.reset();
        longestClose = std::max(longestClose, std::chrono::duration<double>(Clock::now() - closing).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const long growth = heapInUseKilobytes() - heapAfterWarmUp;
    EXPECT_GT(closedWhileScanning, 0) << "no instance was closed during its first scan";
    EXPECT_LT(longestClose, 5.0) << "a close hung";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The last 180 lives may not keep memory: a leaked engine per life would
    // show as hundreds of megabytes, the samples each life loads as tens.
    // (Under a sanitizer the allocator is not the C library's; LeakSanitizer
    // watches instead.)
    EXPECT_LT(growth, 2 * 1024) << "the heap grew by " << growth << " kB";
#endif
    std::printf(
        "[ figures  ] lifecycle: %d open/process/close cycles, %ld closed during their first scan, longest "
        "close %.3f s, heap growth after 20 cycles %ld kB, %.1f s\n",
        kLives, closedWhileScanning, longestClose, growth, seconds);
}

}  // namespace
