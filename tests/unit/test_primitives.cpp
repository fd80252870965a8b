// Known values of the synthesis primitives and the seed hashes. Every value
// here must come out bit for bit the same on x86_64, armhf and arm64.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/coefficient_memo.h"
#include "engine/hashes.h"
#include "engine/noise_source.h"
#include "engine/oscillators.h"
#include "engine/state_variable_filter.h"

namespace {

TEST(FastSine, HitsTheQuarterPointsExactly) {
    EXPECT_EQ(fastSine(0.0f), 0.0f);
    EXPECT_EQ(fastSine(0.25f), -1.0f);
    EXPECT_EQ(fastSine(0.5f), 0.0f);
    EXPECT_EQ(fastSine(0.75f), 1.0f);
}

TEST(FastSine, FollowsMinusSineBetweenThem) {
    // y = -0.75, then y + 0.225 (y|y| - y) = -0.7078125.
    EXPECT_NEAR(fastSine(0.125f), -0.7078125f, 1e-6f);
    for (float phase = 0.0f; phase < 1.0f; phase += 1.0f / 64.0f)
        EXPECT_NEAR(fastSine(phase), -std::sin(2.0f * 3.1415927f * phase), 0.002f) << phase;
}

TEST(SoftSaturate, ReachesFullScaleAtThreeAndHoldsIt) {
    const struct {
        float in;
        float out;
    } cases[] = {{0.0f, 0.0f}, {3.0f, 1.0f}, {10.0f, 1.0f}, {-10.0f, -1.0f}, {-3.0f, -1.0f}};
    for (const auto& c : cases) EXPECT_EQ(softSaturate(c.in), c.out) << c.in;
    EXPECT_NEAR(softSaturate(1.0f), 28.0f / 36.0f, 1e-7f);
    EXPECT_EQ(softSaturate(INFINITY), 1.0f);
    EXPECT_EQ(softSaturate(NAN), 0.0f);
}

TEST(PolyBlepSaw, RoundsTheEdgeOnlyNearTheWrap) {
    PolyBlepSaw saw{0.5f};
    EXPECT_NEAR(runPolyBlepSaw(saw, 0.1f), 0.2f, 1e-6f);  // plain ramp mid-cycle
    saw.phase = 0.95f;
    // Wraps to 0.05: t = 0.5, ramp -0.9 minus (2t - t^2 - 1) = -0.65.
    EXPECT_NEAR(runPolyBlepSaw(saw, 0.1f), -0.65f, 1e-5f);
    EXPECT_NEAR(saw.phase, 0.05f, 1e-6f);
    saw.phase = 0.85f;
    // 0.95 is within one increment of the wrap: t = -0.5, 0.9 minus (t^2 + 2t + 1) = 0.65.
    EXPECT_NEAR(runPolyBlepSaw(saw, 0.1f), 0.65f, 1e-5f);
}

bool sameCoefficients(const StateVariableFilter& a, const StateVariableFilter& b) {
    return a.a1 == b.a1 && a.a2 == b.a2 && a.a3 == b.a3 && a.k == b.k;
}

TEST(StateVariableFilter, CutoffIsHeldBetweenTwelveHertzAndNearNyquist) {
    const float rate = 48000.0f;
    StateVariableFilter low, atFloor, high, atCeiling, nan;
    tuneStateVariable(low, 5.0f, 0.5f, rate);
    tuneStateVariable(atFloor, 12.0f, 0.5f, rate);
    tuneStateVariable(high, 30000.0f, 0.5f, rate);
    tuneStateVariable(atCeiling, 0.45f * rate, 0.5f, rate);
    tuneStateVariable(nan, NAN, 0.5f, rate);
    EXPECT_TRUE(sameCoefficients(low, atFloor));
    EXPECT_TRUE(sameCoefficients(high, atCeiling));
    EXPECT_TRUE(sameCoefficients(nan, atFloor));
    EXPECT_TRUE(std::isfinite(atCeiling.a1) && atCeiling.a1 > 0.0f);
}

TEST(StateVariableFilter, QuarterRateWithUnitDampingSplitsIntoThirds) {
    // g = tan(pi / 4) = 1, so a1 = a2 = a3 = 1/3.
    StateVariableFilter f;
    tuneStateVariable(f, 11025.0f, 1.0f, 44100.0f);
    EXPECT_NEAR(f.a1, 1.0f / 3.0f, 1e-6f);
    EXPECT_NEAR(f.a2, 1.0f / 3.0f, 1e-6f);
    EXPECT_NEAR(f.a3, 1.0f / 3.0f, 1e-6f);
    // First sample of a unit step from rest: band = low = 1/3, high = 1 - 1/3 - 1/3.
    const FilterOutput out = runStateVariable(f, 1.0f);
    EXPECT_NEAR(out.band, 1.0f / 3.0f, 1e-6f);
    EXPECT_NEAR(out.low, 1.0f / 3.0f, 1e-6f);
    EXPECT_NEAR(out.high, 1.0f / 3.0f, 1e-6f);
}

TEST(NoiseSource, FirstValuesAreFixed) {
    NoiseSource noise;
    EXPECT_EQ(noise.state, 0x1234567u);
    const float first = nextNoise(noise);
    EXPECT_EQ(noise.state, 0x587DA5A0u);
    // 1484629408 rounds to the float 1484629376, then scaled by 2^-31 exactly.
    EXPECT_EQ(first, 1484629376.0f / 2147483648.0f);
    nextNoise(noise);
    EXPECT_EQ(noise.state, 0x75F3AB44u);
    nextNoise(noise);
    EXPECT_EQ(noise.state, 0x13FE4A29u);
}

TEST(NoiseSource, StaysInsideTheUnitRange) {
    NoiseSource noise;
    for (int i = 0; i < 100000; ++i) {
        const float v = nextNoise(noise);
        ASSERT_GE(v, -1.0f);
        ASSERT_LT(v, 1.0f);
    }
}

TEST(Hashes, KnownValues) {
    EXPECT_EQ(lowbias32(0), 0u);
    EXPECT_EQ(mixHash(0), 0u);
    EXPECT_EQ(lowbias32(1), 0x688990C0u);
    EXPECT_EQ(mixHash(1), 0x85EFE535u);
    // Seed 0, n = 0: the switch key is 17, hashed without lowbias32's last step.
    EXPECT_EQ(switchHash(0, 0), 0x4CA52640u);
}

TEST(Hashes, SeedSeventySevenChoices) {
    const uint32_t sw = switchHash(77, 0);
    EXPECT_EQ(sw, 0xB1E8969Du);
    EXPECT_NEAR(static_cast<float>((sw & 0xFFFFu) ^ (sw >> 16)) / 65536.0f, 0.154129f, 1e-6f);
    EXPECT_EQ((sw >> 16) % 5, 4u);  // switch pattern 5

    const uint32_t glitch = glitchHash(77, 0);
    EXPECT_EQ(glitch, 0xBDE7F81Bu);
    EXPECT_NEAR(lowChance(glitch), 0.969162f, 1e-6f);
    EXPECT_EQ((glitch >> 16) % 3, 0u);  // glitch type 1

    const uint32_t arp = arpHash(77, 0);
    EXPECT_EQ(arp, 0x0A2DC151u);
    EXPECT_EQ(arp % 3, 2u);
}

TEST(Hashes, NegativeGridIndexWrapsLikeTheCounter) {
    // Indexes before the drop are negative; the key wraps modulo 2^32.
    EXPECT_EQ(gridKey(-1), 0u - kGoldenRatio32);
    EXPECT_EQ(arpHash(77, -1), 0xC53C333Bu);
}

// The memos compute again exactly when an input's bits change: -0 and +0 are
// two inputs, a repeated input is never computed twice while it is kept, and
// a memo of several entries gives the oldest entry's place to a new input.
TEST(CoefficientMemo, ComputesOnlyWhenTheInputBitsAreNew) {
    CoefficientMemo<float, 2> one;
    int32_t made = 0;
    auto ask = [&](float a, float b) {
        return recall(one, {inputBits(a), inputBits(b)}, [&] {
            ++made;
            return a * 2.0f + b;
        });
    };
    const struct {
        float a, b;
        int32_t madeAfter;
    } oneEntry[] = {{1.0f, 0.0f, 1},  {1.0f, 0.0f, 1}, {1.0f, -0.0f, 2}, {1.0f, -0.0f, 2},
                    {2.0f, -0.0f, 3}, {1.0f, 0.0f, 4}, {1.0f, 0.0f, 4}};
    for (const auto& c : oneEntry) {
        EXPECT_EQ(ask(c.a, c.b), c.a * 2.0f + c.b);
        EXPECT_EQ(made, c.madeAfter) << c.a << " " << c.b;
    }

    CoefficientMemo<float, 1, 4, uint32_t> four;
    std::vector<float> computed;
    auto askFour = [&](float x) {
        return recall(four, {inputBits(x)}, [&] {
            computed.push_back(x);
            return x + 0.5f;
        });
    };
    // Four kept; the fifth input takes the first one's place, which is then
    // new again and takes the second one's, and so on.
    const float asked[] = {0.0f, 0.25f, -0.0f, 0.75f, 0.25f, 0.0f, -0.0f, 1.0f, 0.25f, 0.0f, 0.75f, 0.25f};
    for (float x : asked) EXPECT_EQ(std::bit_cast<uint32_t>(askFour(x)), std::bit_cast<uint32_t>(x + 0.5f)) << x;
    const std::vector<float> expected = {0.0f, 0.25f, -0.0f, 0.75f, 1.0f, 0.0f, 0.25f};
    ASSERT_EQ(computed.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(std::bit_cast<uint32_t>(computed[i]), std::bit_cast<uint32_t>(expected[i])) << i;
}

}  // namespace
