// The exact stand-ins for library calls and float tests that the delay taps
// and pitch shifters take where those would cost: over the edges where a
// truncation, a 32-bit conversion or a comparison by the bits could part from
// the library or the float test (whole numbers, just below and above them,
// -0, the 32-bit limits, 2^23, 2^52, negatives, infinities, not a number)
// they give the same bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/pitch_shifter.h"
#include "engine/stereo_ring.h"
#include "params/portable_math.h"

namespace {

uint32_t floatBits(float x) {
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// Every edge value, its neighbours one ulp either side and its negation.
std::vector<double> edgePositions() {
    const double inf = std::numeric_limits<double>::infinity();
    const double seeds[] = {0.0,     0.25,        0.5,          1.0,        1.5,         2.0,    3.0,
                            1023.75, 65535.0,     65536.0,      1e-300,     4.9e-324,    0x1p23, 0x1p24,
                            0x1p31,  0x1p32,      0x1p52,       0x1p53,     0x1p62,      0x1p63, 0x1p64,
                            1e300,   2147483647., 2147483648.5, 123456.789, 0x1.fffffp30};
    std::vector<double> out;
    for (double s : seeds) {
        for (double x : {s, std::nextafter(s, 0.0), std::nextafter(s, inf)}) {
            out.push_back(x);
            out.push_back(-x);
        }
    }
    for (double x : {inf, -inf, std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()})
        out.push_back(x);
    return out;
}

void expectSameTap(const RingTap& got, const RingTap& want, double q, uint64_t mask) {
    EXPECT_EQ(got.i0, want.i0) << q << " mask " << mask;
    EXPECT_EQ(got.i1, want.i1) << q << " mask " << mask;
    EXPECT_EQ(floatBits(got.frac), floatBits(want.frac)) << q << " mask " << mask;
}

TEST(ExactFloors, RingTapMatchesTheLibraryFloorEverywhere) {
    const uint64_t masks[] = {0, 1, 1023, (1u << 18) - 1, 0xFFFFFFFFu, UINT64_MAX};
    for (double q : edgePositions()) {
        for (uint64_t mask : masks) {
            const RingTap want = ring_detail::tapByFloor(mask, q);
            // The dispatching form on this target, whichever way it goes.
            expectSameTap(ringTap(mask, q), want, q, mask);
            // The truncating form wherever it is taken.
            if (q > -0x1p31 && q < 0x1p31) expectSameTap(ring_detail::tapByTruncation(mask, q), want, q, mask);
        }
    }
}

TEST(ExactFloors, RingTapOfMinusZeroKeepsAPositiveFraction) {
    // floor(-0) is -0 and -0 - -0 is +0: the interpolation weight must be +0
    // too, or a tap between a -0 and a +0 sample could come out -0.
    const RingTap t = ring_detail::tapByTruncation(15, -0.0);
    EXPECT_EQ(t.i0, 0u);
    EXPECT_EQ(floatBits(t.frac), 0u);
    const RingTap below = ring_detail::tapByTruncation(15, -0.25);
    EXPECT_EQ(below.i0, 15u);
    EXPECT_EQ(below.i1, 0u);
    EXPECT_EQ(below.frac, 0.75f);
}

TEST(ExactFloors, RingTapMatchesOverADenseSweep) {
    // Fractions of every size around many whole numbers, both signs.
    for (int32_t k = -3000; k <= 3000; ++k) {
        const double whole = static_cast<double>(k) * 7919.0;
        for (double f : {0.0, 1e-9, 0x1p-40, 0.1, 0.5, 0.9999999, 1.0 - 0x1p-40}) {
            for (double q : {whole + f, whole - f}) {
                expectSameTap(ringTap(0xFFFF, q), ring_detail::tapByFloor(0xFFFF, q), q, 0xFFFF);
                expectSameTap(ring_detail::tapByTruncation(0xFFFF, q), ring_detail::tapByFloor(0xFFFF, q), q, 0xFFFF);
            }
        }
    }
}

uint64_t doubleBits(double x) {
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// pm::exactFloor against std::floor over every edge and a dense sweep of
// fractions around whole numbers of both signs (-0 must stay -0), and the
// maths' own whole part of y + 0.5 over the ranges its callers give it.
TEST(ExactFloors, MathsFloorMatchesTheLibraryFloor) {
    std::vector<double> xs = edgePositions();
    for (int32_t k = -3000; k <= 3000; ++k) {
        const double whole = static_cast<double>(k) * 7919.0;
        for (double f : {0.0, 1e-9, 0x1p-40, 0.1, 0.5, 0.9999999, 1.0 - 0x1p-40}) {
            xs.push_back(whole + f);
            xs.push_back(whole - f);
        }
    }
    for (double x : xs) EXPECT_EQ(doubleBits(pm::exactFloor(x)), doubleBits(std::floor(x))) << x;

    for (int32_t k = -1200; k <= 1200; ++k) {
        for (double f : {0.0, 1e-300, 0x1p-52, 0.25, 0.5, 0.75, 1.0 - 0x1p-52}) {
            for (double x : {static_cast<double>(k) + f, static_cast<double>(k) - f}) {
                const double y = x + 0.5;
                EXPECT_EQ(doubleBits(pm::detail::floorOfSum(y)), doubleBits(std::floor(y))) << x;
            }
        }
    }
}

}  // namespace

namespace {

// The pitch shifters' phase step with its last test on the bits against the
// plain float tests: phases and steps around 0, the window and its edges,
// -0, infinities and not a number, for windows of every kind (the usual
// ones, +inf, and the 0, negative and not-a-number ones no shifter has).
TEST(ExactFloors, PhaseStepByBitsMatchesTheFloatTests) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float windows[] = {1344.0f, 1234.8f, 224.0f, 0x1p-140f, 1.0f, inf, 0.0f, -0.0f, -5.0f, nan};
    for (float w : windows) {
        std::vector<float> phases = {0.0f, -0.0f,   1e-30f, -1e-30f, 0x1p-149f, -0x1p-149f, 0.5f,  -0.5f,
                                     1.0f, 700.25f, inf,    -inf,    nan,       -nan,       1e30f, -1e30f};
        for (float edge : {w, w / 2.0f, -w}) {
            phases.push_back(edge);
            phases.push_back(std::nextafter(edge, inf));
            phases.push_back(std::nextafter(edge, -inf));
        }
        std::vector<float> steps = phases;
        for (float x : {0.002f, -0.002f, 0.5f, -0.5f, 0.998f}) steps.push_back(x);
        const PhaseWindow window = phaseWindow(w);
        for (float phase : phases) {
            for (float step : steps) {
                ASSERT_EQ(floatBits(stepPitchShifterPhase(phase, step, window)),
                          floatBits(stepPitchShifterPhase(phase, step, w)))
                    << "phase " << phase << " step " << step << " window " << w;
            }
        }
    }
}

}  // namespace
