// Memory that stays bounded whatever the host or the sample folder does: an
// instance's delay lines at the rate it runs (the ones sized at creation gone
// as soon as no block can use them), and the samples held to a bound per slot
// and across all slots, a file past them shown as too large and not read.
// The figures it prints are those of docs/reliability.md.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plugin_host.h"

using testhost::PluginHost;
using testhost::savedLabels;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = false;  // the sanitizer's allocator keeps no glibc figures
#else
constexpr bool kOwnAllocator = true;
#endif

// Bytes the C library's allocator has handed out and not taken back.
double heapMegabytes() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::string scratch(const char* name) {
    const char* root = std::getenv("CRESTLINE_TEST_TMP");
    return std::string(root != nullptr && *root != '\0' ? root : "/tmp") + "/memory_bounds/" + name;
}

void block(PluginHost& host) {
    std::vector<float> l(512, 0.1f), r(512, 0.1f);
    host.process(l.data(), r.data(), 512);
}

bool waitFor(const std::function<bool()>& condition, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A 16-bit stereo WAV of `seconds` at `rate` that takes a few bytes of disk:
// the header, then a hole as long as its data chunk says.
void writeSparseWav(const std::string& path, uint32_t rate, double seconds) {
    const uint64_t frames = static_cast<uint64_t>(seconds * rate);
    const uint32_t dataBytes = static_cast<uint32_t>(frames * 4);
    std::vector<uint8_t> h;
    auto u32 = [&h](uint32_t v) {
        for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&h](uint16_t v) {
        h.push_back(static_cast<uint8_t>(v));
        h.push_back(static_cast<uint8_t>(v >> 8));
    };
    h.insert(h.end(), {'R', 'I', 'F', 'F'});
    u32(36 + dataBytes);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    u32(dataBytes);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(h.size()));
    }
    std::filesystem::resize_file(path, h.size() + dataBytes);
}

// CL_SHOUT_PATH and CL_SAMPLE_PATH at two folders for one test.
struct Folders {
    Folders(const std::string& shouts, const std::string& samples) {
        setenv("CL_SHOUT_PATH", shouts.c_str(), 1);
        setenv("CL_SAMPLE_PATH", samples.c_str(), 1);
    }
    ~Folders() {
        unsetenv("CL_SHOUT_PATH");
        unsetenv("CL_SAMPLE_PATH");
    }
};

const char* const kSelections[] = {"shouta", "shoutb", "fxsample", "impsample", "sl0smp", "sl1smp", "sl2smp",
                                   "sl3smp", "sl4smp", "sl5smp",   "sl6smp",    "sl7smp", "sl8smp"};

// Turns every lane up, so that all 13 selections load, and waits until each
// has been read or found too large (its label saved either way).
bool loadEverySlot(PluginHost& host, const std::string& label) {
    for (int lane = 0; lane < 9; ++lane) host.set(host.indexOf("sl" + std::to_string(lane) + "lvl"), 1.0f);
    return waitFor([&] { return savedLabels(host) == std::vector<std::string>(13, label); });
}

// One instance after its first block, at three rates; and 32 instances told
// their rate but given no block yet, which hold only the lines of that rate.
TEST(MemoryBounds, DelayLinesOfTheRateInUseOnly) {
    if (!kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator keeps no glibc figures";
    double perInstance48 = 0.0;
    for (const float rate : {48000.0f, 96000.0f, 384000.0f}) {
        const double heap = heapMegabytes(), resident = residentMegabytes();
        {
            PluginHost host;
            host.resume(rate, 512);
            block(host);
            std::this_thread::sleep_for(std::chrono::milliseconds(60));  // the replaced lines are freed off the block
            const double grown = heapMegabytes() - heap;
            std::printf(
                "[ figures  ] memory: one instance at %.0f kHz after its first block: heap +%.1f MB, "
                "resident +%.1f MB\n",
                rate / 1000.0f, grown, residentMegabytes() - resident);
            if (rate == 48000.0f) perInstance48 = grown;
        }
    }
    const double heap = heapMegabytes(), resident = residentMegabytes();
    {
        std::vector<std::unique_ptr<PluginHost>> hosts;
        for (int i = 0; i < 32; ++i) {
            hosts.push_back(std::make_unique<PluginHost>());
            hosts.back()->dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
            hosts.back()->dispatch(effSetBlockSize, 0, 512);
        }
        const double grown = heapMegabytes() - heap;
        std::printf(
            "[ figures  ] memory: 32 instances at 48 kHz between the rate and the first block: heap +%.1f MB "
            "(%.1f MB each), resident +%.1f MB\n",
            grown, grown / 32.0, residentMegabytes() - resident);
        // The lines sized at creation for 44.1 kHz are gone: no more than an
        // instance that has played.
        EXPECT_LT(grown / 32.0, perInstance48 * 1.1);
    }
}

// A file past the bound of its slot is not read and says so; one at the
// bound's edge (30 s of stereo at 96 kHz) plays. Huge files in every slot
// hold no more than the bound across slots.
TEST(MemoryBounds, SamplesHeldToTheirBounds) {
    const std::string root = scratch("samples");
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    for (const char* sub : {"/fast/shouts", "/fast/samples", "/edge/shouts", "/edge/samples"})
        std::filesystem::create_directories(root + sub);
    writeSparseWav(root + "/fast/samples/fast.wav", 384000, 30.0);
    writeSparseWav(root + "/fast/shouts/fast.wav", 384000, 30.0);
    writeSparseWav(root + "/edge/samples/edge.wav", 96000, 30.0);
    writeSparseWav(root + "/edge/shouts/edge.wav", 384000, 6.0);

    {
        Folders folders(root + "/fast/shouts", root + "/fast/samples");
        const double heap = kOwnAllocator ? heapMegabytes() : 0.0;
        PluginHost host;
        ASSERT_TRUE(loadEverySlot(host, "fast"));
        // 30 s (the FX sample and six lanes) or 12 s (the impacts) at 384 kHz
        // are past a slot's bound; 6 s (the shouts, 18.4 MB) are not.
        for (const char* id : kSelections) {
            const bool shout = std::strncmp(id, "shout", 5) == 0;
            EXPECT_EQ(host.display(host.indexOf(id)), shout ? "fast" : "(too large) fast") << id;
        }
        if (kOwnAllocator) {
            const double grown = heapMegabytes() - heap;
            std::printf("[ figures  ] memory: a 30 s file at 384 kHz in all 13 slots: 11 not read, heap +%.1f MB\n",
                        grown);
            EXPECT_LT(grown, 2 * 18.5 + 12.0);
        }
        // The saved label is still the file's.
        const std::vector<uint8_t> chunk = host.saveChunk();
        EXPECT_NE(std::search(chunk.begin(), chunk.end(), std::begin("fast"), std::end("fast") - 1), chunk.end());
    }
    {
        Folders folders(root + "/edge/shouts", root + "/edge/samples");
        const double heap = kOwnAllocator ? heapMegabytes() : 0.0;
        const double resident = residentMegabytes();
        PluginHost host;
        ASSERT_TRUE(loadEverySlot(host, "edge"));
        int tooLarge = 0;
        for (const char* id : kSelections) tooLarge += host.display(host.indexOf(id)) != "edge" ? 1 : 0;
        EXPECT_EQ(host.display(host.indexOf("fxsample")), "edge");  // 23,040,000 bytes, inside its slot's bound
        EXPECT_GT(tooLarge, 0);
        if (kOwnAllocator) {
            const double grown = heapMegabytes() - heap;
            std::printf(
                "[ figures  ] memory: files at their slot's bound in all 13 slots: %d too large, heap "
                "+%.1f MB, resident +%.1f MB\n",
                tooLarge, grown, residentMegabytes() - resident);
            EXPECT_LT(grown, 160.0 + 12.0);  // the samples' bound and the instance itself
        }
    }
}

}  // namespace
