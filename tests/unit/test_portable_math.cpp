// The portable maths against the platform's library: within a float ulp or
// two, with the same special cases.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "params/portable_math.h"

namespace {

// The error in units of the gap between b and its neighbouring float. The neighbour is sought
// towards 2b + 1, which for b = 3 is 7 and for b = -3 is -5, so both gaps are measured away from
// zero.
float ulpDistance(float a, float b) { return std::fabs(a - b) / std::fabs(std::nextafter(b, 2.0f * b + 1.0f) - b); }

TEST(PortableMath, AgreesWithTheLibraryWithinAnUlp) {
    // x runs from -27.4 to 27.4 in steps of 0.0137.
    for (int i = -2000; i <= 2000; ++i) {
        const float x = static_cast<float>(i) * 0.0137f;
        EXPECT_LE(ulpDistance(pm::exp2(x), std::exp2(x)), 1.0f) << x;
        EXPECT_LE(ulpDistance(pm::exp(x * 0.5f), std::exp(x * 0.5f)), 1.0f) << x;
        if (x > 0) {
            EXPECT_LE(ulpDistance(pm::log2(x), std::log2(x)), 1.0f) << x;
            EXPECT_LE(ulpDistance(pm::pow(x, 0.6f), std::pow(x, 0.6f)), 1.0f) << x;
            EXPECT_LE(ulpDistance(pm::pow(x, 1.4f), std::pow(x, 1.4f)), 1.0f) << x;
        }
        // An absolute bound, because near a zero of the cosine the result is tiny and its ulp
        // shrinks with it.
        EXPECT_NEAR(pm::cos(x), std::cos(x), 1e-7f) << x;
        const float angle = x * 0.04f;  // filter tunings stay below pi / 2
        if (std::fabs(angle) < 1.5f) {
            EXPECT_LE(ulpDistance(pm::tan(angle), std::tan(angle)), 2.0f) << angle;
        }
    }
}

TEST(PortableMath, ExactPointsAndSpecialCases) {
    EXPECT_EQ(pm::exp2(0.0f), 1.0f);
    EXPECT_EQ(pm::exp2(3.0f), 8.0f);
    EXPECT_EQ(pm::exp2(-1.0), 0.5);
    EXPECT_EQ(pm::pow(2.0f, 10.0f), 1024.0f);
    EXPECT_EQ(pm::pow(0.0f, 0.6f), 0.0f);
    EXPECT_EQ(pm::pow(0.0f, 0.0f), 1.0f);
    // A negative base has a real power for a whole exponent, but NaN for a fractional one.
    EXPECT_EQ(pm::pow(-2.0, 3.0), -8.0);
    EXPECT_TRUE(std::isnan(pm::pow(-2.0, 0.5)));
    EXPECT_EQ(pm::log2(1.0f), 0.0f);
    EXPECT_EQ(pm::log2(8.0), 3.0);
    // 2^5000 is beyond the largest double, about 2^1024, and e^-5000 is below the smallest.
    EXPECT_EQ(pm::exp2(5000.0), std::numeric_limits<double>::infinity());
    EXPECT_EQ(pm::exp(-5000.0), 0.0);
    EXPECT_TRUE(std::isnan(pm::cos(std::numeric_limits<float>::infinity())));
    EXPECT_TRUE(std::isnan(pm::exp2(std::numeric_limits<float>::quiet_NaN())));
}

}  // namespace
