// Renders are repeatable: same seed, same input, same transport, same bits;
// every program runs a build and a drop without touching the allocator; and
// a program change mid-build starts over exactly as a fresh prepare does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bench/bench_host.h"
#include "plugin_host.h"
#include "rt_trap.h"

using testhost::PluginHost;

namespace {

void fillInput(float* l, float* r, size_t done, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(done + i);
        l[i] = 0.3f * std::sin(0.02f * t) + 0.1f * std::sin(0.37f * t);
        r[i] = 0.3f * std::sin(0.021f * t);
    }
}

std::vector<float> renderProgram(int32_t program, int32_t seed, double beats, bool trap = false) {
    PluginHost host;
    host.dispatch(effSetProgram, 0, program);
    if (seed >= 0) {
        EXPECT_TRUE(host.type(host.indexOf("seed"), std::to_string(seed).c_str()));
    }
    host.resume(44100.0f, 512);
    host.play(126.0, 20.0);
    const size_t frames = static_cast<size_t>(beats * 44100.0 * 60.0 / 126.0);
    std::vector<float> out;
    std::vector<float> l(512), r(512);
    size_t done = 0;
    while (done < frames) {
        fillInput(l.data(), r.data(), done, 512);
        if (trap) rttrap::arm();  // the first block too: nothing is sized on the audio thread
        host.process(l.data(), r.data(), 512);
        if (trap) {
            const rttrap::Counts c = rttrap::disarm();
            EXPECT_EQ(c.allocations + c.frees + c.locks, 0) << "program " << program << " at frame " << done;
        }
        for (size_t i = 0; i < 512; ++i) {
            EXPECT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i]));
            out.push_back(l[i]);
            out.push_back(r[i]);
        }
        done += 512;
    }
    return out;
}

TEST(Determinism, SameSeedSameBitsOtherSeedOtherSwitches) {
    const int32_t brostep = 3;  // switches over the whole build
    const std::vector<float> a = renderProgram(brostep, 77, 16.0);
    const std::vector<float> b = renderProgram(brostep, 77, 16.0);
    const std::vector<float> c = renderProgram(brostep, 78, 16.0);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

TEST(RealTime, EveryProgramBuildsAndDropsWithoutAllocating) {
    if (!rttrap::available()) GTEST_SKIP() << "allocator owned by a sanitizer";
    for (int32_t program = 0; program < 17; ++program) renderProgram(program, -1, 16.0, true);
}

// The benchmarks' worst case (every effect that reads a delay line back,
// without samples here) over the build before the drop at beat 128 and into
// the next, with the program chosen again at beats 110 and 122 while every
// delay line rings. With `prepareAgain` the
// host also sets another rate and the first one again at each change, so the
// plug-in sizes every line afresh as on its first block.
std::vector<float> renderProgramChanges(bool prepareAgain) {
    PluginHost host;
    benchhost::applyWorstCase(host);
    host.resume(48000.0f, 256);
    host.play(128.0, 100.0);
    const double framesPerBeat = 48000.0 * 60.0 / 128.0;
    const size_t changes[] = {static_cast<size_t>(10.0 * framesPerBeat), static_cast<size_t>(22.0 * framesPerBeat)};
    const size_t frames = static_cast<size_t>(40.0 * framesPerBeat);
    std::vector<float> out;
    std::vector<float> l(256), r(256);
    size_t changed = 0;
    for (size_t done = 0; done < frames; done += 256) {
        fillInput(l.data(), r.data(), done, 256);
        const bool change = changed < 2 && done >= changes[changed];
        if (change) {
            host.dispatch(effSetProgram, 0, 0);
            benchhost::applyWorstCase(host);
            if (prepareAgain) {  // another rate and back: lines sized afresh, taken by the next block
                host.dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
                host.dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
            }
            ++changed;
        }
        // The block that starts over may not allocate either, nor the one that takes new lines.
        const bool trap = change && rttrap::available();
        if (trap) rttrap::arm();
        host.process(l.data(), r.data(), 256);
        if (trap) {
            const rttrap::Counts c = rttrap::disarm();
            EXPECT_EQ(c.allocations + c.frees + c.locks, 0);
        }
        if (changed > 0) {
            out.insert(out.end(), l.begin(), l.end());
            out.insert(out.end(), r.begin(), r.end());
        }
    }
    return out;
}

TEST(Determinism, ProgramChangeSoundsAsAFreshPrepare) {
    const std::vector<float> changed = renderProgramChanges(false);
    const std::vector<float> prepared = renderProgramChanges(true);
    ASSERT_EQ(changed.size(), prepared.size());
    size_t differing = 0;
    for (size_t i = 0; i < changed.size(); ++i)
        if (std::memcmp(&changed[i], &prepared[i], sizeof(float)) != 0) ++differing;
    EXPECT_EQ(differing, 0u);
}

}  // namespace
