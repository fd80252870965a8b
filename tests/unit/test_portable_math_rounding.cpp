// The single-precision maths takes a quick evaluation only where it rounds
// to the very float the double-precision evaluation gives; renders depend on
// those bits. Every 8191st float of each range is checked here (the whole
// ranges were checked once, float by float, when the quick paths came in).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>

#include "params/portable_math.h"

namespace {

uint32_t bitsOf(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

float floatOf(uint32_t bits) {
    float x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

struct RoundingCase {
    const char* name;
    float low;
    float high;
    std::function<float(float)> single;
    std::function<double(double)> twice;
};

TEST(PortableMathRounding, SingleFormsRoundTheDoubleResult) {
    const RoundingCase cases[] = {
        {"exp2", -130.0f, 130.0f, [](float x) { return pm::exp2(x); }, [](double x) { return pm::exp2(x); }},
        {"exp", -90.0f, 90.0f, [](float x) { return pm::exp(x); }, [](double x) { return pm::exp(x); }},
        {"cos", -10.0f, 10.0f, [](float x) { return pm::cos(x); }, [](double x) { return pm::cos(x); }},
        {"sin", -10.0f, 10.0f, [](float x) { return pm::sin(x); }, [](double x) { return pm::sin(x); }},
        {"tan", -10.0f, 10.0f, [](float x) { return pm::tan(x); }, [](double x) { return pm::tan(x); }},
        {"x^1.5", 0.0f, 2.0f, [](float x) { return pm::pow(x, 1.5f); }, [](double x) { return pm::pow(x, 1.5); }},
        {"x^0.6", 0.0f, 2.0f, [](float x) { return pm::pow(x, 0.6f); },
         [](double x) { return pm::pow(x, static_cast<double>(0.6f)); }},
        {"0.025^y", -3.0f, 3.0f, [](float y) { return pm::pow(0.025f, y); },
         [](double y) { return pm::pow(static_cast<double>(0.025f), y); }},
        {"30^y", -3.0f, 3.0f, [](float y) { return pm::pow(30.0f, y); }, [](double y) { return pm::pow(30.0, y); }},
    };
    for (const RoundingCase& c : cases) {
        int64_t checked = 0;
        int64_t wrong = 0;
        for (uint64_t u = 0; u <= 0xFFFFFFFFull; u += 8191) {
            const float x = floatOf(static_cast<uint32_t>(u));
            if (!(x >= c.low && x <= c.high)) continue;
            ++checked;
            const float expected = static_cast<float>(c.twice(static_cast<double>(x)));
            if (bitsOf(c.single(x)) != bitsOf(expected) && ++wrong <= 3)
                ADD_FAILURE() << c.name << "(" << x << ") differs from the double result " << expected;
        }
        EXPECT_GT(checked, 100000) << c.name;
        EXPECT_EQ(wrong, 0) << c.name;
    }
}

TEST(PortableMathRounding, PowersOfEveryKindOfBase) {
    // Bases and exponents across the whole float range, special values included.
    uint32_t state = 0x2545F491u;
    int64_t wrong = 0;
    for (int i = 0; i < 200000; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const float x = floatOf(state);
        const float y = floatOf((state * 2654435761u) >> (i % 3 == 0 ? 0 : 2));
        const float expected = static_cast<float>(pm::pow(static_cast<double>(x), static_cast<double>(y)));
        if (bitsOf(pm::pow(x, y)) != bitsOf(expected) && ++wrong <= 3)
            ADD_FAILURE() << "pow(" << x << ", " << y << ") differs from the double result " << expected;
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
