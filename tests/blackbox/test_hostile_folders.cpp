// Sample folders as users and accidents leave them: truncated, corrupt and
// empty WAVs, chunks that claim gigabytes, unreadable files and folders,
// pipes and symbolic link loops, trees deeper than the scan goes, names with
// spaces, control characters and bytes that are not UTF-8, ten thousand
// files, and a sparse file whose header promises an absurd sample rate. The
// plug-in lists what it should, loads what it can, keeps playing, never
// hangs, keeps its memory bounded and logs nothing but its one line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "plugin_host.h"
#include "unit/wav_fixture.h"

using testhost::PluginHost;
using testhost::SampleFolders;
using testhost::StderrCapture;
using testhost::waitFor;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
const char kScanning[] = "scanning...";

std::string testRoot() { return testhost::testRoot("hostile_folders"); }

// Standard error into a file while alive.

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> goodWav(int frames = 2205) {
    std::vector<int16_t> samples;
    for (int i = 0; i < frames; ++i) {
        samples.push_back(static_cast<int16_t>((i * 37) % 16000 - 8000));
        samples.push_back(static_cast<int16_t>((i * 53) % 12000 - 6000));
    }
    return wavfix::wav16(2, 44100, samples);
}

std::vector<uint8_t> header(uint32_t riffSize) {
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
    wavfix::putU32(b, riffSize);
    b.insert(b.end(), {'W', 'A', 'V', 'E'});
    return b;
}

// Every kind of damage, in one folder that serves as both catalogues.
void writeHostileTree(const std::string& root) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(root);
    writeBytes(root + "/good.wav", goodWav());
    writeBytes(root + "/with  two spaces .wav", goodWav());
    writeBytes(root + "/bytes \xff\xfe\x80 not utf8.wav", goodWav());
    writeBytes(root + "/UPPER.WAV", goodWav());
    writeBytes(root + "/" + std::string(200, 'n') + ".wav", goodWav());
    writeBytes(root + "/%s%n%x format.wav", goodWav());
    writeBytes(root + "/-dash.wav", goodWav());
    writeBytes(root + "/new\nline.wav", goodWav());
    writeBytes(root +
                   "/tab\tand\x01"
                   "control.wav",
               goodWav());
    writeBytes(root + "/.hidden.wav", goodWav());
    writeBytes(root + "/x.wav5", goodWav());
    writeBytes(root + "/.wav", goodWav());

    writeBytes(root + "/zero.wav", {});
    writeBytes(root + "/riff only.wav", {'R', 'I', 'F', 'F'});
    std::vector<uint8_t> truncated = goodWav(20000);
    truncated.resize(300);
    writeBytes(root + "/truncated.wav", truncated);
    std::vector<uint8_t> corrupt(5000);
    uint32_t x = 77;
    for (uint8_t& byte : corrupt) byte = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    writeBytes(root + "/corrupt.wav", corrupt);
    std::vector<uint8_t> corruptRiff = header(4000);
    corruptRiff.insert(corruptRiff.end(), corrupt.begin(), corrupt.begin() + 4000);
    writeBytes(root + "/corrupt riff.wav", corruptRiff);

    // A data chunk that declares 4 GB and holds 2000 bytes.
    std::vector<uint8_t> fourGig = header(0xFFFFFFFFu);
    wavfix::append(fourGig, wavfix::chunk("fmt ", wavfix::fmtPayload(1, 2, 44100, 16)));
    std::vector<uint8_t> someData(2000, 0x11);
    wavfix::append(fourGig, wavfix::rawChunk("data", 0xFFFFFFFFu, someData));
    writeBytes(root + "/four gigabytes.wav", fourGig);
    // A chunk before the data that claims to run far past the end.
    std::vector<uint8_t> longChunk = header(100);
    wavfix::append(longChunk, wavfix::chunk("fmt ", wavfix::fmtPayload(1, 1, 44100, 16)));
    wavfix::append(longChunk, wavfix::rawChunk("LIST", 0xFFFFFFF0u, someData));
    writeBytes(root + "/chunk past the end.wav", longChunk);
    // A format chunk that claims 4 GB itself; 16 channels of 8 bits at 1 Hz.
    std::vector<uint8_t> fmtHuge = header(100);
    wavfix::append(fmtHuge, wavfix::rawChunk("fmt ", 0xFFFFFFFEu, wavfix::fmtPayload(1, 16, 1, 8)));
    writeBytes(root + "/format of four gigabytes.wav", fmtHuge);
    std::vector<uint8_t> oddRate = header(100);
    wavfix::append(oddRate, wavfix::chunk("fmt ", wavfix::fmtPayload(1, 16, 1, 8)));
    wavfix::append(oddRate, wavfix::chunk("data", std::vector<uint8_t>(16 * 40, 0x90)));
    writeBytes(root + "/sixteen channels at one hertz.wav", oddRate);

    writeBytes(root + "/unreadable.wav", goodWav());
    chmod((root + "/unreadable.wav").c_str(), 0);
    writeBytes(root + "/Locked/inside.wav", goodWav());
    chmod((root + "/Locked").c_str(), 0);
    mkfifo((root + "/pipe.wav").c_str(), 0644);
    mkfifo((root + "/Perc/pipe.wav").c_str(), 0644);
    fs::create_symlink("self.wav", root + "/self.wav", ec);
    fs::create_symlink(root + "/nowhere/gone.wav", root + "/dangling.wav", ec);
    fs::create_directory_symlink(".", root + "/loop", ec);
    fs::create_directory_symlink("..", root + "/Perc/up", ec);
    writeBytes(root + "/Perc/kick.wav", goodWav());
    writeBytes(root + "/Perc/zero.wav", {});
    writeBytes(root + "/Impacts/truncated.wav", truncated);
    writeBytes(root + "/Impacts/boom.wav", goodWav(8000));
    writeBytes(root + "/Loops.wav/inside.wav", goodWav());
    writeBytes(root + "/deep/a/found.wav", goodWav());
    writeBytes(root + "/deep/a/b/too deep.wav", goodWav());
    writeBytes(root + "/deep/a/b/c/d/e/f/g/h/i/j/far too deep.wav", goodWav());
}

struct Selections {
    explicit Selections(PluginHost& host) {
        for (const char* id : {"shouta", "shoutb", "fxsample", "impsample"}) selection.push_back(host.indexOf(id));
        for (int lane = 0; lane < 9; ++lane) {
            selection.push_back(host.indexOf("sl" + std::to_string(lane) + "smp"));
            level.push_back(host.indexOf("sl" + std::to_string(lane) + "lvl"));
        }
        shape = host.indexOf("shape22");
    }
    std::vector<int32_t> selection, level;
    int32_t shape = 0;
};

// Two whole loader passes: a shape preset goes back to "Custom" at the end
// of the pass that applies it. False when the loader stopped answering.
bool waitPasses(PluginHost& host, int32_t shape) {
    for (int i = 0; i < 2; ++i) {
        host.set(shape, 1.0f / 11.0f);
        if (!waitFor([&] { return host.get(shape) == 0.0f; })) return false;
    }
    return true;
}

// An entry the loader has tried and could not decode is shown as
// "(unreadable) <label>", cut to the host's 31 bytes: the same entry.
const char kUnreadable[] = "(unreadable) ";

bool sameEntry(const std::string& plain, const std::string& text) {
    if (text.rfind(kUnreadable, 0) != 0) return plain == text;
    std::string label = text.substr(sizeof kUnreadable - 1);
    if (!label.empty() && label.back() == '~') {
        label.pop_back();
        return plain.rfind(label, 0) == 0;
    }
    return plain == label;
}

// The entries a selection chooses from, in order, seen through its texts.
std::vector<std::string> entries(PluginHost& host, int32_t selection) {
    std::vector<std::string> shown;
    for (int k = 0; k <= 2000; ++k) {
        host.set(selection, static_cast<float>(k) / 2000.0f);
        const std::string text = host.display(selection);
        if (!shown.empty() && (sameEntry(shown.back(), text) || sameEntry(text, shown.back()))) {
            if (shown.back().rfind(kUnreadable, 0) == 0) shown.back() = text;  // the plain label, once seen
            continue;
        }
        shown.push_back(text);
    }
    for (std::string& text : shown)
        if (text.rfind(kUnreadable, 0) == 0) text.erase(0, sizeof kUnreadable - 1);
    return shown;
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

TEST(HostileFolders, ListsWhatItShouldAndSurvivesLoadingEveryEntry) {
    const std::string root = testRoot() + "/tree";
    std::error_code ec;
    std::filesystem::permissions(root + "/Locked", std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root, ec);
    writeHostileTree(root);

    SampleFolders env(root, root);
    StderrCapture capture(testRoot() + "/stderr.txt");
    auto host = std::make_unique<PluginHost>();
    const Selections s(*host);
    ASSERT_TRUE(waitFor([&] { return host->display(s.selection[0]) != kScanning; }));

    const std::vector<std::string> shouts = entries(*host, s.selection[0]);
    // A name that is no UTF-8 is shown as UTF-8: each stray byte a '?'.
    for (const char* expected :
         {"good", "UPPER", "with  two spaces ", "bytes ??? not utf8", "-dash", "%s%n%x format", "Loops.wav / inside",
          "deep / a / found", "zero", "pipe", "four gigabytes", "loop / good", "loop / loop / good"})
        EXPECT_TRUE(contains(shouts, expected)) << "missing: " << expected;
    for (const char* unexpected : {".hidden", "x", "", "deep / a / b / too deep", "loop / loop / loop / good"})
        EXPECT_FALSE(contains(shouts, unexpected)) << "listed: " << unexpected;
    EXPECT_LT(shouts.size(), 200u) << "the link loop was followed too far";

    // Audio runs while every selection walks over every entry.
    host->resume(44100.0f, 256);
    host->play(174.0, 24.0);
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0}, badSamples{0};
    std::thread audio([&] {
        std::vector<float> l(256), r(256);
        while (!stop.load(std::memory_order_relaxed)) {
            for (size_t i = 0; i < l.size(); ++i) l[i] = r[i] = 0.2f * static_cast<float>(i % 50) / 50.0f - 0.1f;
            if (host->state.time.ppqPos > 40.0) host->state.time.ppqPos -= 16.0;
            host->process(l.data(), r.data(), 256);
            for (size_t i = 0; i < l.size(); ++i)
                if (!std::isfinite(l[i]) || !std::isfinite(r[i])) badSamples.fetch_add(1);
            blocks.fetch_add(1);
        }
    });
    for (int32_t lvl : s.level) host->set(lvl, 0.8f);
    const size_t n = shouts.size();
    bool answering = true;
    for (size_t j = 0; j < n && answering; ++j) {
        for (size_t k = 0; k < s.selection.size(); ++k)
            host->set(s.selection[k], static_cast<float>((j + k) % n) / static_cast<float>(n - 1));
        answering = waitPasses(*host, s.shape);
    }
    stop.store(true);
    audio.join();
    EXPECT_TRUE(answering) << "the loader stopped answering";
    EXPECT_EQ(badSamples.load(), 0);
    EXPECT_GT(blocks.load(), 10);

    const auto closing = Clock::now();
    host.reset();
    EXPECT_LT(Clock::now() - closing, milliseconds(5000)) << "closing hung";
    capture.finish();
    char line[96];
    std::snprintf(line, sizeof line, "[plugin] Crestline: %zu shout WAVs, %zu sample WAVs found\n", n, n);
    EXPECT_EQ(capture.text(), line) << "nothing else is logged";
    std::printf("[ figures  ] hostile folders: %zu entries listed and each loaded into all 13 slots under audio\n", n);
    std::filesystem::permissions(root + "/Locked", std::filesystem::perms::owner_all, ec);
}

TEST(HostileFolders, TenThousandFilesAreCappedAtTheFirst512) {
    const std::string root = testRoot() + "/many";
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    std::filesystem::create_directories(root);
    constexpr int kFiles = 10000;
    for (int i = 0; i < kFiles; ++i) {
        char name[48];
        // Created out of order, so the listing order is not the sorted one.
        std::snprintf(name, sizeof name, "/take %05d.wav", (i * 7919) % kFiles);
        std::ofstream(root + name).put('x');
    }
    SampleFolders env(root, root);
    StderrCapture capture(testRoot() + "/stderr_many.txt");
    const auto started = Clock::now();
    auto host = std::make_unique<PluginHost>();
    const int32_t shoutA = host->indexOf("shouta");
    ASSERT_TRUE(waitFor([&] { return host->display(shoutA) != kScanning; }, milliseconds(60000)));
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // Every file is a single byte: listed, and shown as unreadable once tried.
    host->set(shoutA, 0.0f);
    EXPECT_TRUE(waitFor([&] { return host->display(shoutA) == "(unreadable) take 00000"; }, milliseconds(5000)))
        << host->display(shoutA);
    host->set(shoutA, 1.0f);
    EXPECT_TRUE(waitFor([&] { return host->display(shoutA) == "(unreadable) take 00511"; }, milliseconds(5000)))
        << host->display(shoutA);
    host.reset();
    capture.finish();
    EXPECT_EQ(capture.text(), "[plugin] Crestline: 512 shout WAVs, 512 sample WAVs found\n");
    std::printf("[ figures  ] hostile folders: %d files scanned twice in %.2f s\n", kFiles, seconds);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer owns the allocator and shadows every byte; the resident size
// is all there is to watch, with room for the shadow.
constexpr long kShadowFactor = 4;
long memoryKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}
#else
// Bytes the C library's allocator has handed out and not taken back.
constexpr long kShadowFactor = 1;
long memoryKilobytes() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
}
#endif

// A 64 MB file that takes a few kilobytes of disk: 8-bit mono whose header
// claims 4294967295 Hz, so that the duration limit of every slot lets the
// whole file through. Decoded to two float channels it would take 512 MB
// per slot; the loader must keep only what a playable rate can fill.
TEST(HostileFolders, SparseFileWithAnAbsurdRateKeepsMemoryBounded) {
    const std::string root = testRoot() + "/sparse";
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    std::filesystem::create_directories(root + "/empty");
    std::vector<uint8_t> b = header(0xFFFFFFFFu);
    wavfix::append(b, wavfix::chunk("fmt ", wavfix::fmtPayload(1, 1, 0xFFFFFFFFu, 8)));
    wavfix::append(b, wavfix::rawChunk("data", 0xFFFFFFF0u, {}));
    writeBytes(root + "/bomb.wav", b);
    ASSERT_EQ(truncate((root + "/bomb.wav").c_str(), 64 << 20), 0);

    SampleFolders env(root, root + "/empty");
    const long before = memoryKilobytes();
    std::atomic<long> peak{before};
    std::atomic<bool> stop{false};
    std::thread watch([&] {
        while (!stop.load()) {
            peak.store(std::max(peak.load(), memoryKilobytes()));
            std::this_thread::sleep_for(milliseconds(1));
        }
    });
    {
        PluginHost host;
        const int32_t shape = host.indexOf("shape22");
        ASSERT_TRUE(waitFor([&] { return host.display(host.indexOf("shouta")) == "bomb"; }));
        EXPECT_TRUE(waitPasses(host, shape));
        EXPECT_TRUE(waitPasses(host, shape));
    }
    stop.store(true);
    watch.join();
    const long growth = peak.load() - before;
    // Both shout slots hold at most 6 s of the fastest rate the engine runs.
    EXPECT_LT(growth, kShadowFactor * 96 * 1024) << "memory grew by " << growth << " kB";
    std::printf("[ figures  ] hostile folders: a sparse 64 MB file at an absurd rate peaked at +%ld kB\n", growth);
}

}  // namespace
