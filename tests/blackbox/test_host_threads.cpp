// Desktop hosts call the dispatcher from more than one thread: a GUI thread
// suspends, changes the rate and resumes while the audio thread keeps calling
// processReplacing; an autosave thread asks for the chunk while the GUI saves
// a preset. Every block stays allocation- and lock-free and finite, nothing
// crashes, and (under the thread sanitizer) nothing races.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "plugin_host.h"
#include "rt_trap.h"

using testhost::PluginHost;

namespace {

using Clock = std::chrono::steady_clock;

// An audio thread playing program 0 over the drop in 256-frame blocks until
// stopped, every block trapped.
struct AudioThread {
    PluginHost& host;
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::atomic<long> touched{0};    // allocations, frees and locks inside a block
    std::atomic<long> nonFinite{0};  // samples
    std::thread thread;

    explicit AudioThread(PluginHost& h) : host(h) {
        thread = std::thread([this] { run(); });
    }
    ~AudioThread() { finish(); }
    void finish() {
        stop.store(true);
        if (thread.joinable()) thread.join();
    }
    void run() {
        std::vector<float> l(256), r(256);
        size_t done = 0;
        while (!stop.load()) {
            for (size_t i = 0; i < 256; ++i) {
                const float t = static_cast<float>(done + i);
                l[i] = 0.3f * std::sin(0.02f * t);
                r[i] = 0.3f * std::sin(0.021f * t);
            }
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
    }
};

void startPlaying(PluginHost& host) {
    host.dispatch(effSetProgram, 0, 0);
    host.resume(44100.0f, 256);
    host.play(128.0, 30.0);  // the audio thread keeps asking for this position
}

enum class Cycle { SuspendRateResume, ResumeOnly };

struct ResumeCase {
    const char* what;
    Cycle cycle;
    int paceMs;  // 0: as fast as the host thread can
};

// Suspend, another rate and resume (or resume alone) from the host thread,
// for a second (and at least 20 times), while blocks run; each resume is carried out at the start of
// the audio thread's next block.
TEST(HostThreadStress, ResumeFromAnotherThreadWhileBlocksRun) {
    const ResumeCase cases[] = {
        {"suspend, 44.1/96 kHz, resume, unpaced", Cycle::SuspendRateResume, 0},
        {"suspend, 44.1/96 kHz, resume, every 10 ms", Cycle::SuspendRateResume, 10},
        {"resume alone, unpaced", Cycle::ResumeOnly, 0},
        {"resume alone, every 10 ms", Cycle::ResumeOnly, 10},
    };
    for (const ResumeCase& c : cases) {
        SCOPED_TRACE(c.what);
        PluginHost host;
        startPlaying(host);
        AudioThread audio(host);
        long cycles = 0;
        const auto end = Clock::now() + std::chrono::milliseconds(1000);
        while (Clock::now() < end || cycles < 20) {  // a sanitizer makes each new rate slow to size
            if (c.cycle == Cycle::SuspendRateResume) {
                host.dispatch(effMainsChanged, 0, 0);
                host.dispatch(effSetSampleRate, 0, 0, nullptr, cycles % 2 == 0 ? 96000.0f : 44100.0f);
            }
            host.dispatch(effMainsChanged, 0, 1);
            ++cycles;
            if (c.paceMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c.paceMs));
        }
        audio.finish();
        EXPECT_EQ(audio.touched.load(), 0);
        EXPECT_EQ(audio.nonFinite.load(), 0);
        EXPECT_GT(audio.blocks.load(), 20);
    }
}

// Two host threads setting rates and block sizes at once, while blocks run:
// one at a time on the host side.
TEST(HostThreadStress, RatesAndBlockSizesFromTwoHostThreadsAtOnce) {
    PluginHost host;
    startPlaying(host);
    AudioThread audio(host);
    auto changer = [&host](float a, float b, intptr_t block) {
        const auto end = Clock::now() + std::chrono::milliseconds(800);
        for (int i = 0; Clock::now() < end; ++i) {
            host.dispatch(effSetSampleRate, 0, 0, nullptr, i % 2 == 0 ? a : b);
            host.dispatch(effSetBlockSize, 0, block << (i % 3));
        }
    };
    std::thread first(changer, 48000.0f, 96000.0f, 64);
    std::thread second(changer, 22050.0f, 192000.0f, 128);
    first.join();
    second.join();
    audio.finish();
    EXPECT_EQ(audio.touched.load(), 0);
    EXPECT_EQ(audio.nonFinite.load(), 0);
    EXPECT_GT(audio.blocks.load(), 20);
}

// Until its first block an instance takes a new rate's lines in on the
// host's thread; a first block that comes from another thread meanwhile
// never sees them half taken.
TEST(HostThreadStress, FirstBlocksWhileTheHostSetsItsRate) {
    for (int life = 0; life < 12; ++life) {
        PluginHost host;
        host.dispatch(effSetProgram, 0, 0);
        host.play(128.0, 30.0);
        AudioThread audio(host);
        for (int i = 0; i < 6; ++i) host.dispatch(effSetSampleRate, 0, 0, nullptr, i % 2 == 0 ? 96000.0f : 48000.0f);
        host.dispatch(effMainsChanged, 0, 1);
        while (audio.blocks.load() < 20) std::this_thread::yield();
        audio.finish();
        EXPECT_EQ(audio.touched.load(), 0);
        EXPECT_EQ(audio.nonFinite.load(), 0);
    }
}

// The chunk as a host copies it: the header's count of entries, each entry
// whole, the extra state's length running exactly to the end.
bool wellFormedChunk(const std::vector<uint8_t>& c) {
    if (c.size() < 16 || std::memcmp(c.data(), "MPCP", 4) != 0) return false;
    uint32_t count = 0;
    std::memcpy(&count, c.data() + 8, 4);
    size_t p = 12;
    for (uint32_t i = 0; i < count; ++i) {
        if (p >= c.size()) return false;
        p += 1 + c[p] + 8;
    }
    if (p + 4 > c.size()) return false;
    uint32_t extra = 0;
    std::memcpy(&extra, c.data() + p, 4);
    return p + 4 + extra == c.size();
}

// An autosave thread and a GUI thread asking for the chunk at once, a third
// loading chunks and switching programs and reading program names, while the
// audio thread plays: every answer stays whole while its thread copies it.
TEST(HostThreadStress, ChunksAndProgramsFromSeveralHostThreadsAtOnce) {
    PluginHost host;
    startPlaying(host);
    const std::vector<uint8_t> saved = host.saveChunk();
    AudioThread audio(host);
    std::atomic<long> broken{0}, asked{0}, refused{0};
    const auto end = Clock::now() + std::chrono::milliseconds(1000);
    std::atomic<int> saving{2};
    auto saver = [&] {
        while (Clock::now() < end || asked.load() < 20) {  // a sanitizer makes the slow copy slower
            void* data = nullptr;
            const intptr_t size = host.dispatch(effGetChunk, 0, 0, &data);
            // Copied slowly, as a host writing a file would, while the other
            // saver asks again.
            std::vector<uint8_t> copy;
            const uint8_t* bytes = static_cast<const uint8_t*>(data);
            for (intptr_t i = 0; i < size; ++i) {
                copy.push_back(bytes[i]);
                if (i % 512 == 0) std::this_thread::yield();
            }
            if (!wellFormedChunk(copy)) ++broken;
            ++asked;
        }
        --saving;
    };
    auto loader = [&] {
        for (int i = 0; saving.load() > 0; ++i) {
            if (!host.loadChunk(saved)) ++refused;
            host.dispatch(effSetProgram, 0, i % 17);
            char name[25];
            host.dispatch(effGetProgramName, 0, 0, name);
            if (std::strlen(name) == 0) ++broken;
            host.dispatch(effGetProgramNameIndexed, i % 17, 0, name);
        }
    };
    std::thread autosave(saver), gui(saver), presets(loader);
    autosave.join();
    gui.join();
    presets.join();
    audio.finish();
    EXPECT_EQ(broken.load(), 0);
    EXPECT_EQ(refused.load(), 0);
    EXPECT_GE(asked.load(), 20);
    EXPECT_EQ(audio.touched.load(), 0);
    EXPECT_EQ(audio.nonFinite.load(), 0);
}

}  // namespace
