// Bypass as a host uses it: switched on and off in the build and in the drop,
// over a DC input so that any step the switch makes shows on a click meter,
// and whatever the output holds besides the input is what the plug-in adds.
// What the plug-in adds fades out and nothing new enters the echo and
// reverbs; their tails ring out over the input, which then passes bit for
// bit. Switched off, it fades back in, and with the timeline having followed
// the host meanwhile everything but those tails is what it would have been
// had it never been bypassed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "plugin_host.h"
#include "rt_trap.h"

using testhost::PluginHost;

namespace {

constexpr float kRate = 44100.0f;
constexpr double kTempo = 128.0;
constexpr int32_t kBlock = 256;
constexpr float kDc = 0.25f;
constexpr int32_t kFadeFrames = 221 + 32;  // 5 ms at 44.1 kHz, begun at the next 32-frame slice
constexpr float kQuiet = 3.16227766e-5f;   // -90 dBFS

struct Take {
    std::vector<float> left, right;
    intptr_t toldTail = 0;  // effGetTailSize at the first switch
};

int64_t frameAt(double beat) { return static_cast<int64_t>((beat - 16.0) * kRate * 60.0 / kTempo) / kBlock * kBlock; }

// From beat 16 of the default program (the drop on beat 32) to `end`, bypass
// switched at the blocks that hold the given beats, alternately on and off;
// `candy` the "Candy Level" (the default 0.15 when negative).
Take render(const std::vector<double>& switches, double end, float candy = -1.0f, long* trapped = nullptr) {
    PluginHost host;
    if (candy >= 0.0f) host.set(host.indexOf("candy"), candy);
    host.resume(kRate, kBlock);
    host.play(kTempo, 16.0);
    const int64_t frames = frameAt(end);
    Take t{std::vector<float>(static_cast<size_t>(frames), kDc), std::vector<float>(static_cast<size_t>(frames), kDc)};
    size_t next = 0;
    for (int64_t at = 0; at < frames; at += kBlock) {
        const bool trap = trapped && rttrap::available();
        if (trap) rttrap::arm();
        if (next < switches.size() && frameAt(switches[next]) == at) {
            if (next == 0) t.toldTail = host.dispatch(effGetTailSize);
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

// The largest |output - input| over [from, to).
float added(const Take& t, int64_t from, int64_t to) {
    float most = 0.0f;
    for (int64_t i = from; i < to; ++i) {
        const size_t k = static_cast<size_t>(i);
        most = std::max({most, std::fabs(t.left[k] - kDc), std::fabs(t.right[k] - kDc)});
    }
    return most;
}

// The first frame from which the output is the input, bit for bit, to the end.
int64_t inputFrom(const Take& t) {
    int64_t i = static_cast<int64_t>(t.left.size());
    while (i > 0 && t.left[static_cast<size_t>(i - 1)] == kDc && t.right[static_cast<size_t>(i - 1)] == kDc) --i;
    return i;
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
// on again in the drop (beat 33) and off at beat 36: no step beyond the
// signal's own at any switch, no allocation or lock, and while bypassed
// the tails ring on. With "Candy Level" at 0 nothing is sent to the echo and
// reverbs nor comes back from them, so the plug-in adds only its effects on
// the track: bypassed, the output is then the input from the fade's end on,
// and switched back it is the never-bypassed output, bit for bit.
TEST(Bypass, OnAndOffInTheBuildAndTheDropWithoutAClick) {
    const std::vector<double> switches = {28.0, 30.0, 33.0, 36.0};
    for (const float candy : {-1.0f, 0.0f}) {
        SCOPED_TRACE(candy < 0.0f ? "the default program" : "Candy Level 0");
        const Take plain = render({}, 40.0, candy);
        long trapped = 0;
        const Take bypassed = render(switches, 40.0, candy, &trapped);
        EXPECT_EQ(trapped, 0) << "allocations, frees, locks or sleeps in the callback while switching";

        for (size_t s = 0; s < switches.size(); ++s) {
            const bool on = s % 2 == 0;
            SCOPED_TRACE(testing::Message() << "switched " << (on ? "on" : "off") << " at beat " << switches[s]);
            const int64_t at = frameAt(switches[s]);
            const int64_t end = at + kFadeFrames + 64;
            // The signal's own steps there: the plug-in's output either way
            // (the DC input has none).
            for (const auto& [made, own, other] : {std::tuple{&bypassed.left, &plain.left, &bypassed.left},
                                                   std::tuple{&bypassed.right, &plain.right, &bypassed.right}}) {
                const float allowed = std::max(largestStep(*own, at - 1, end), largestStep(*other, end, end + 64));
                EXPECT_LE(largestStep(*made, at - 1, end), allowed + 0.01f);
            }
            const int64_t until = s + 1 < switches.size() ? frameAt(switches[s + 1]) : frameAt(40.0);
            if (candy != 0.0f) {
                // Bypassed, the tails ring over the input; played again,
                // what the echo and reverbs missed is all that differs.
                if (on) {
                    EXPECT_GT(added(bypassed, at + kFadeFrames, until), 1e-3f);
                }
                continue;
            }
            for (int64_t i = at + kFadeFrames; i < until; ++i) {
                const size_t k = static_cast<size_t>(i);
                if (on) {
                    ASSERT_EQ(bypassed.left[k], kDc) << "frame " << i;  // the input, bit for bit
                    ASSERT_EQ(bypassed.right[k], kDc) << "frame " << i;
                } else {
                    ASSERT_EQ(bypassed.left[k], plain.left[k]) << "frame " << i;  // as if never bypassed
                    ASSERT_EQ(bypassed.right[k], plain.right[k]) << "frame " << i;
                }
            }
        }
        // What the plug-in adds was sounding where it was switched (not a
        // silent stretch); without candy, its effects on the track sound in
        // the build, none in the drop.
        for (const double beat : switches) {
            if (candy != 0.0f || beat < 32.0) {
                EXPECT_GT(added(plain, frameAt(beat), frameAt(beat) + kFadeFrames), 0.01f) << "beat " << beat;
            }
        }
    }
}

// Bypassed and left so, a beat into the drop or in the build (the drop then
// comes while bypassed, and none of it may reach the echo and reverbs): the
// echo, room and thunder returns ring out over the input, falling all the
// way with no step beyond their own, and below -90 dBFS within the tail the
// host was told (a host that stops processing after it cuts nothing it could
// hear); once they have died away the output is the input, bit for bit.
TEST(Bypass, TheTailsRingOutThenTheInputPasses) {
    for (const double on : {33.0, 28.0}) {
        SCOPED_TRACE(testing::Message() << "bypassed at beat " << on);
        const Take t = render({on}, on + 30.0 * kTempo / 60.0);
        const int64_t at = frameAt(on), faded = at + kFadeFrames;
        const int64_t frames = static_cast<int64_t>(t.left.size());
        const int64_t passes = inputFrom(t);
        ASSERT_LT(passes, frames - static_cast<int64_t>(kRate))
            << "the input passes bit for bit once the tails are silent";

        EXPECT_GT(added(t, faded, faded + static_cast<int64_t>(0.5 * kRate)), 1e-3f) << "the tails ring";
        // A second at a time (a few of the echo's repeats), the loudest of
        // what rings never rises again.
        const int64_t window = static_cast<int64_t>(kRate);
        float before = added(t, faded, faded + window);
        for (int64_t from = faded + window; from + window <= frames; from += window) {
            const float now = added(t, from, from + window);
            EXPECT_LE(now, before) << "at " << static_cast<double>(from - at) / kRate << " s after the switch";
            before = now;
        }
        // No step on the way down beyond the tails' own: their steps fall
        // with them, and where the input takes over they are below -120 dBFS.
        auto steps = [&](int64_t from, int64_t to) {
            return std::max(largestStep(t.left, from, to), largestStep(t.right, from, to));
        };
        EXPECT_LE(steps(faded, frames), steps(faded, faded + window));
        const float handOver = steps(passes - 64, passes + 64);
        EXPECT_LT(handOver, 2e-6f);

        int64_t lastLoud = faded;
        for (int64_t i = faded; i < frames; ++i) {
            const size_t k = static_cast<size_t>(i);
            if (std::fabs(t.left[k] - kDc) >= kQuiet || std::fabs(t.right[k] - kDc) >= kQuiet) lastLoud = i;
        }
        std::printf(
            "bypassed at beat %.0f: the tails ring %.2f s above -90 dBFS (the tail told %.2f s), the input "
            "passes after %.2f s with a step of %.2g\n",
            on, static_cast<double>(lastLoud + 1 - at) / kRate, static_cast<double>(t.toldTail) / kRate,
            static_cast<double>(passes - at) / kRate, static_cast<double>(handOver));
        EXPECT_LE(lastLoud + 1 - at, t.toldTail);
    }
}
