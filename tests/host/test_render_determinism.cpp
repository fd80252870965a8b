// Renders are repeatable: same seed, same input, same transport, same bits;
// and every program runs a build and a drop without touching the allocator.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "plugin_host.h"
#include "rt_trap.h"

using testhost::PluginHost;

namespace {

// Plays one program through a fresh host in 512-frame blocks and returns left and right samples
// interleaved. A negative seed leaves the program's own. At 126 BPM a beat is 21000 frames, so 16
// beats make 336000 frames, rounded up to 657 whole blocks.
std::vector<float> renderProgram(int32_t program, int32_t seed, double beats, bool trap = false) {
    PluginHost host;
    host.dispatch(effSetProgram, 0, program);
    if (seed >= 0) EXPECT_TRUE(host.type(host.indexOf("seed"), std::to_string(seed).c_str()));
    host.resume(44100.0f, 512);
    host.play(126.0, 20.0);
    const size_t frames = static_cast<size_t>(beats * 44100.0 * 60.0 / 126.0);
    std::vector<float> out;
    std::vector<float> l(512), r(512);
    size_t done = 0;
    bool first = true;
    while (done < frames) {
        for (size_t i = 0; i < 512; ++i) {
            const float t = static_cast<float>(done + i);
            // The phase comes from the running frame count, so the input is continuous across
            // blocks and identical in repeated runs.
            l[i] = 0.3f * std::sin(0.02f * t) + 0.1f * std::sin(0.37f * t);
            r[i] = 0.3f * std::sin(0.021f * t);
        }
        // The first block runs untrapped. After that the trap covers the process call alone,
        // because the checks and push_back below may allocate themselves.
        if (trap && !first) rttrap::arm();
        host.process(l.data(), r.data(), 512);
        if (trap && !first) {
            const rttrap::Counts c = rttrap::disarm();
            EXPECT_EQ(c.allocations + c.frees + c.locks, 0) << "program " << program << " at frame " << done;
        }
        first = false;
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
    // Exact equality, with no tolerance: a single sample differing in its last bit fails.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

TEST(RealTime, EveryProgramBuildsAndDropsWithoutAllocating) {
    if (!rttrap::available()) GTEST_SKIP() << "allocator owned by a sanitizer";
    // Seed -1 skips typing a seed, so programs 0 to 16 run with what they bring.
    for (int32_t program = 0; program < 17; ++program) renderProgram(program, -1, 16.0, true);
}

}  // namespace
