// The four-lane operations against the scalar forms they stand for, bit for
// bit, on whichever target this is built for (NEON on 32-bit ARM, GCC's
// vector types on 64-bit ARM and x86_64): every lane of every operation over
// a table of edge values (signed zeros, the smallest normal, subnormals,
// the largest finite, infinities and NaNs with payloads), under flush-to-zero
// as the audio callback runs them. Arithmetic that meets a NaN must give a
// NaN (its payload is the unit's own: 32-bit NEON always returns the default
// one); every operation that only moves bits must carry it unchanged.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/fp_guard.h"
#include "engine/simd4.h"

namespace {

using Limits = std::numeric_limits<float>;

uint32_t bitsOf(float x) { return std::bit_cast<uint32_t>(x); }
float fromBits(uint32_t b) { return std::bit_cast<float>(b); }

// Kept in a vector so that no value is known to the compiler, which would
// otherwise fold the scalar forms as if flush-to-zero were off.
std::vector<float> edgeValues() {
    return {0.0f,
            -0.0f,
            1.0f,
            -1.0f,
            0.1f,
            -1.5f,
            3.0f,
            1.0f / 3.0f,
            16777216.0f,
            -7.5e-20f,
            1e20f,
            Limits::min(),
            -Limits::min(),
            Limits::min() * 1.5f,
            Limits::denorm_min(),
            -Limits::denorm_min(),
            fromBits(0x00400000u),  // the largest power of two below the normals
            fromBits(0x807FFFFFu),  // the largest subnormal, negative
            Limits::max(),
            -Limits::max(),
            Limits::infinity(),
            -Limits::infinity(),
            Limits::quiet_NaN(),
            fromBits(0xFFC00000u),   // a negative quiet NaN
            fromBits(0x7FC12345u)};  // a quiet NaN with a payload
}

// Bit for bit, or both not a number.
bool sameArithmetic(float vector, float scalar) {
    return bitsOf(vector) == bitsOf(scalar) || (vector != vector && scalar != scalar);
}

std::string hex(float x) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", bitsOf(x));
    return text;
}

// Every ordered pair of edge values, four pairs a group, so each pair meets
// each lane position across the table's four rotations.
struct Pairs {
    std::vector<float> a, b;
};

Pairs allPairs(const std::vector<float>& v) {
    Pairs p;
    for (size_t rotation = 0; rotation < 4; ++rotation) {
        for (float x : v)
            for (float y : v) {
                p.a.push_back(x);
                p.b.push_back(y);
            }
        for (size_t pad = 0; pad < 1 + rotation; ++pad) {  // shifts the next rotation by one lane
            p.a.push_back(1.0f);
            p.b.push_back(1.0f);
        }
    }
    while (p.a.size() % 4 != 0) {
        p.a.push_back(1.0f);
        p.b.push_back(1.0f);
    }
    return p;
}

struct BinaryCase {
    const char* name;
    Float4 (*vector)(Float4, Float4);
    Float4 (*vectorScalar)(Float4, float);
    Float4 (*scalarVector)(float, Float4);
    float (*scalar)(float, float);
};

const BinaryCase kBinary[] = {
    {"+", [](Float4 x, Float4 y) { return x + y; }, [](Float4 x, float y) { return x + y; },
     [](float x, Float4 y) { return x + y; }, [](float x, float y) { return x + y; }},
    {"-", [](Float4 x, Float4 y) { return x - y; }, [](Float4 x, float y) { return x - y; },
     [](float x, Float4 y) { return x - y; }, [](float x, float y) { return x - y; }},
    {"*", [](Float4 x, Float4 y) { return x * y; }, [](Float4 x, float y) { return x * y; },
     [](float x, Float4 y) { return x * y; }, [](float x, float y) { return x * y; }},
};

void expectArithmeticMatches(const char* mode) {
    const Pairs p = allPairs(edgeValues());
    for (const BinaryCase& c : kBinary) {
        for (size_t i = 0; i < p.a.size(); i += 4) {
            float lanes[4];
            store4(lanes, c.vector(load4(&p.a[i]), load4(&p.b[i])));
            for (size_t k = 0; k < 4; ++k) {
                const float expected = c.scalar(p.a[i + k], p.b[i + k]);
                EXPECT_TRUE(sameArithmetic(lanes[k], expected))
                    << mode << ": " << hex(p.a[i + k]) << " " << c.name << " " << hex(p.b[i + k]) << " gives "
                    << hex(lanes[k]) << " in lane " << k << ", scalar " << hex(expected);
            }
            // A scalar on either side stands for four copies of itself.
            store4(lanes, c.vectorScalar(load4(&p.a[i]), p.b[i]));
            for (size_t k = 0; k < 4; ++k)
                EXPECT_TRUE(sameArithmetic(lanes[k], c.scalar(p.a[i + k], p.b[i])))
                    << mode << ": " << hex(p.a[i + k]) << " " << c.name << " scalar " << hex(p.b[i]);
            store4(lanes, c.scalarVector(p.a[i], load4(&p.b[i])));
            for (size_t k = 0; k < 4; ++k)
                EXPECT_TRUE(sameArithmetic(lanes[k], c.scalar(p.a[i], p.b[i + k])))
                    << mode << ": scalar " << hex(p.a[i]) << " " << c.name << " " << hex(p.b[i + k]);
        }
    }
}

TEST(Simd4, AddSubtractMultiplyAsScalarsUnderFlushToZero) {
    FlushToZeroGuard ftz;
    expectArithmeticMatches("flush-to-zero");
}

#if !defined(SIMD4_NEON)
// Vector units that honour the float mode give the scalar bits with
// subnormals kept as well (32-bit NEON always flushes them).
TEST(Simd4, AddSubtractMultiplyAsScalarsWithSubnormals) { expectArithmeticMatches("subnormals kept"); }
#endif

// Negation and magnitude only touch the sign bit: NaNs and subnormals pass
// unchanged but for it, flush-to-zero or not.
TEST(Simd4, NegationAndMagnitudeTouchOnlyTheSign) {
    std::vector<float> v = edgeValues();
    while (v.size() % 4 != 0) v.push_back(2.0f);
    for (int guarded = 0; guarded < 2; ++guarded) {
        std::optional<FlushToZeroGuard> ftz;
        if (guarded) ftz.emplace();
        for (size_t i = 0; i < v.size(); i += 4) {
            float negated[4], magnitude[4];
            store4(negated, -load4(&v[i]));
            store4(magnitude, absOf(load4(&v[i])));
            for (size_t k = 0; k < 4; ++k) {
                const float x = v[i + k];
                EXPECT_EQ(bitsOf(negated[k]), bitsOf(-x)) << hex(x) << (guarded ? " under flush-to-zero" : "");
                EXPECT_EQ(bitsOf(negated[k]), bitsOf(x) ^ 0x80000000u) << hex(x);
                EXPECT_EQ(bitsOf(magnitude[k]), bitsOf(std::fabs(x))) << hex(x) << (guarded ? " under ftz" : "");
                EXPECT_EQ(bitsOf(magnitude[k]), bitsOf(x) & 0x7FFFFFFFu) << hex(x);
                EXPECT_EQ(bitsOf(absOf(x)), bitsOf(std::fabs(x))) << hex(x);
            }
        }
    }
}

// The choice by a lane's bits as signed integers, against the scalar form,
// for every edge value as the lane and as the threshold. The chosen and the
// other values are NaNs with payloads, which must arrive untouched.
TEST(Simd4, SelectAtLeastChoosesAsTheScalarFormAndMovesBitsUntouched) {
    FlushToZeroGuard ftz;
    std::vector<float> v = edgeValues();
    while (v.size() % 4 != 0) v.push_back(2.0f);
    const float chosenLanes[4] = {fromBits(0x7FC00001u), fromBits(0xFFC00002u), Limits::denorm_min(), -0.0f};
    const float otherLanes[4] = {fromBits(0x7F900003u), fromBits(0x00000005u), -0.0f, 1.0f};  // a signalling NaN first
    for (float threshold : edgeValues()) {
        for (size_t i = 0; i < v.size(); i += 4) {
            float lanes[4];
            store4(lanes, selectAtLeast(load4(&v[i]), threshold, load4(chosenLanes), load4(otherLanes)));
            for (size_t k = 0; k < 4; ++k)
                EXPECT_EQ(bitsOf(lanes[k]), bitsOf(selectAtLeast(v[i + k], threshold, chosenLanes[k], otherLanes[k])))
                    << hex(v[i + k]) << " against " << hex(threshold) << " in lane " << k;
        }
    }
    // For lanes and threshold not negative, the bits' order is the values' order.
    for (float x : {0.0f, 0.5f, 1.0f, 2.0f, Limits::denorm_min(), Limits::infinity()}) {
        float lanes[4];
        store4(lanes, selectAtLeast(splat4(x), 1.0f, splat4(7.0f), splat4(9.0f)));
        EXPECT_EQ(lanes[0], x >= 1.0f ? 7.0f : 9.0f) << x;
    }
}

// Loads, stores, broadcasts, single lanes, pairs, gathers and the transpose
// only move bits: every edge value, NaN payloads and subnormals included,
// arrives where the scalar code would have put it, under flush-to-zero.
TEST(Simd4, MovesCarryEveryBitToItsLane) {
    FlushToZeroGuard ftz;
    std::vector<float> v = edgeValues();
    while (v.size() % 4 != 0) v.push_back(fromBits(0x7FA00000u + static_cast<uint32_t>(v.size())));
    const size_t n = v.size();
    for (size_t i = 0; i < n; i += 4) {
        float lanes[4];
        const Float4 loaded = load4(&v[i]);
        store4(lanes, loaded);
        for (size_t k = 0; k < 4; ++k) EXPECT_EQ(bitsOf(lanes[k]), bitsOf(v[i + k])) << "load and store " << i + k;
        EXPECT_EQ(bitsOf(laneOf<0>(loaded)), bitsOf(v[i + 0]));
        EXPECT_EQ(bitsOf(laneOf<1>(loaded)), bitsOf(v[i + 1]));
        EXPECT_EQ(bitsOf(laneOf<2>(loaded)), bitsOf(v[i + 2]));
        EXPECT_EQ(bitsOf(laneOf<3>(loaded)), bitsOf(v[i + 3]));
    }
    for (size_t i = 0; i < n; ++i) {
        const float x = v[i], y = v[n - 1 - i];
        float lanes[4];
        store4(lanes, splat4(x));
        for (size_t k = 0; k < 4; ++k) EXPECT_EQ(bitsOf(lanes[k]), bitsOf(x)) << "splat " << hex(x);
        store4(lanes, pair4(x, y));
        const float expected[4] = {x, y, x, x};
        for (size_t k = 0; k < 4; ++k) EXPECT_EQ(bitsOf(lanes[k]), bitsOf(expected[k])) << "pair lane " << k;
    }

    // Gathers: ascending, descending, repeated and scattered indices.
    const int32_t indexTable[][4] = {{0, 1, 2, 3}, {3, 2, 1, 0}, {5, 5, 5, 5}, {0, 23, 7, 12}, {22, 11, 4, 17}};
    for (const auto& at : indexTable) {
        float lanes[4];
        store4(lanes, gather4(v.data(), at));
        for (size_t k = 0; k < 4; ++k) EXPECT_EQ(bitsOf(lanes[k]), bitsOf(v[static_cast<size_t>(at[k])]));

        int32_t unitIndices[4];
        int64_t wideIndices[4];
        for (size_t k = 0; k < 4; ++k) {
            unitIndices[k] = at[k] * kPairIndexUnit;
            wideIndices[k] = at[k];
        }
        auto expectPairs = [&](const char* what, const Float4& first, const Float4& second) {
            float firsts[4], seconds[4];
            store4(firsts, first);
            store4(seconds, second);
            for (size_t k = 0; k < 4; ++k) {
                const size_t i = static_cast<size_t>(at[k]);
                EXPECT_EQ(bitsOf(firsts[k]), bitsOf(v[i])) << what << " at " << i;
                EXPECT_EQ(bitsOf(seconds[k]), bitsOf(v[i + 1])) << what << " at " << i;
            }
        };
        Float4 first, second;
        gatherPairs4(v.data(), unitIndices, first, second);
        expectPairs("pair", first, second);
        gatherPairs4(v.data(), wideIndices, first, second);
        expectPairs("pair by 64-bit index", first, second);
    }

    // The transpose of sixteen different values, rows then columns.
    for (size_t offset = 0; offset + 16 <= n; offset += 4) {
        const float* m = &v[offset];
        Float4 a = load4(m), b = load4(m + 4), c = load4(m + 8), d = load4(m + 12);
        transpose4(a, b, c, d);
        float t[16];
        store4(t, a);
        store4(t + 4, b);
        store4(t + 8, c);
        store4(t + 12, d);
        for (size_t row = 0; row < 4; ++row)
            for (size_t column = 0; column < 4; ++column)
                EXPECT_EQ(bitsOf(t[4 * row + column]), bitsOf(m[4 * column + row])) << row << ", " << column;
    }
}

// What four doubles keep after their whole parts, against the scalar form:
// signed zeros, halves either side of zero, the ends of the 32-bit range, and
// fractions that round on the way to float or fall below its normals.
TEST(Simd4, FractionsAsTheScalarForm) {
    FlushToZeroGuard ftz;
    const std::vector<double> x = {
        0.0,         -0.0,          0.5,           -0.5,           1.75,           -1.75,          -3.0,   123456.789,
        -98765.4321, 2147483647.75, -2147483648.0, -2147483647.25, 1.0 + 1e-12,    1e-40,          -1e-40, 1e-300,
        0.1,         1.0 / 3.0,     2.0 - 1e-16,   -0.999999999,   4096.000000001, 65535.99999999, 7.0,    -2.5e-45};
    for (size_t i = 0; i + 4 <= x.size(); ++i) {
        float lanes[4];
        store4(lanes, fractions4(x[i], x[i + 1], x[i + 2], x[i + 3]));
        for (size_t k = 0; k < 4; ++k) {
            const double v = x[i + k];
            const float expected = static_cast<float>(v - static_cast<double>(static_cast<int32_t>(v)));
            EXPECT_EQ(bitsOf(lanes[k]), bitsOf(expected)) << v << " in lane " << k;
        }
    }
}

}  // namespace
