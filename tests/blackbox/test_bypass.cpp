// Bypass as a host uses it: switched on and off in the build and in the drop,
// over a DC input so that any step the switch makes shows on a click meter.
// What the plug-in adds fades out, the input then passes bit for bit, and
// once it fades back in the output is what it would have been had it never
// been bypassed (the timeline went on following the host meanwhile).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "plugin_host.h"
#include "rt_trap.h"

using testhost::PluginHost;

namespace {

constexpr float kRate = 44100.0f;
constexpr double kTempo = 128.0;
constexpr int32_t kBlock = 256;
constexpr float kDc = 0.25f;
constexpr int32_t kFadeFrames = 221;  // 5 ms at 44.1 kHz, and the sample it lands on

struct Take {
    std::vector<float> left, right;
};

int64_t frameAt(double beat) { return static_cast<int64_t>((beat - 16.0) * kRate * 60.0 / kTempo) / kBlock * kBlock; }

// Beats 16 to 40 of the default program (the drop on beat 32), bypass switched
// at the blocks that hold the given beats, alternately on and off.
Take render(const std::vector<double>& switches, long* trapped = nullptr) {
    PluginHost host;
    host.resume(kRate, kBlock);
    host.play(kTempo, 16.0);
    const int64_t frames = frameAt(40.0);
    Take t{std::vector<float>(static_cast<size_t>(frames), kDc), std::vector<float>(static_cast<size_t>(frames), kDc)};
    size_t next = 0;
    for (int64_t at = 0; at < frames; at += kBlock) {
        const bool trap = trapped && rttrap::available();
        if (trap) rttrap::arm();
        if (next < switches.size() && frameAt(switches[next]) == at) {
            host.dispatch(effSetBypass, 0, next % 2 == 0 ? 1 : 0);
            ++next;
        }
        host.process(t.left.data() + at, t.right.data() + at, kBlock);
        if (trap) {
            const rttrap::Counts c = rttrap::disarm();
            *trapped += c.allocations + c.frees + c.locks + c.sleeps;
        }
    }
    return t;
}

float largestStep(const std::vector<float>& v, int64_t from, int64_t to) {
    float step = 0.0f;
    for (int64_t i = std::max<int64_t>(from, 1); i < to; ++i)
        step = std::max(step, std::fabs(v[static_cast<size_t>(i)] - v[static_cast<size_t>(i - 1)]));
    return step;
}

}  // namespace

TEST(Bypass, TheHostIsToldItCanBypass) {
    PluginHost host;
    char bypass[] = "bypass";
    EXPECT_EQ(host.dispatch(effCanDo, 0, 0, bypass), 1);
    EXPECT_EQ(host.dispatch(effSetBypass, 0, 1), 1);
    EXPECT_EQ(host.dispatch(effSetBypass, 0, 0), 1);
}

// On in the build (beat 28 of a build from 24 to 32) and off two beats later,
// on again in the drop
// (beat 33) and off at beat 36.
TEST(Bypass, OnAndOffInTheBuildAndTheDropWithoutAClick) {
    const std::vector<double> switches = {28.0, 30.0, 33.0, 36.0};
    const Take plain = render({});
    long trapped = 0;
    const Take bypassed = render(switches, &trapped);
    EXPECT_EQ(trapped, 0) << "allocations, frees, locks or sleeps in the callback while switching";

    for (size_t s = 0; s < switches.size(); ++s) {
        SCOPED_TRACE(testing::Message() << "switched " << (s % 2 == 0 ? "on" : "off") << " at beat " << switches[s]);
        const int64_t at = frameAt(switches[s]);
        const int64_t end = at + kFadeFrames + 64;
        for (const auto& [made, own] :
             {std::pair{&bypassed.left, &plain.left}, std::pair{&bypassed.right, &plain.right}}) {
            // The signal's own steps there (the plug-in's output; the DC input has none).
            const float allowed = largestStep(*own, at - 1, end) + 0.01f;
            EXPECT_LE(largestStep(*made, at - 1, end), allowed);
        }
        const int64_t until =
            s + 1 < switches.size() ? frameAt(switches[s + 1]) : static_cast<int64_t>(plain.left.size());
        for (int64_t i = at + kFadeFrames; i < until; ++i) {
            const size_t k = static_cast<size_t>(i);
            if (s % 2 == 0) {
                ASSERT_EQ(bypassed.left[k], kDc) << "frame " << i;  // the input, bit for bit
                ASSERT_EQ(bypassed.right[k], kDc) << "frame " << i;
            } else {
                ASSERT_EQ(bypassed.left[k], plain.left[k]) << "frame " << i;  // as if never bypassed
                ASSERT_EQ(bypassed.right[k], plain.right[k]) << "frame " << i;
            }
        }
    }
    // What the plug-in adds was sounding where it was switched (not a silent stretch).
    for (const double beat : switches) {
        float added = 0.0f;
        for (int64_t i = frameAt(beat); i < frameAt(beat) + kFadeFrames; ++i)
            added = std::max(added, std::fabs(plain.left[static_cast<size_t>(i)] - kDc));
        EXPECT_GT(added, 0.01f) << "beat " << beat;
    }
}
