// Exponentials, logarithms and trigonometry computed with the four basic
// double-precision operations only, so that x86_64, armhf and arm64 produce
// the same bits: the platforms' maths libraries round differently (one fuses
// multiply-adds, the others do not), and a render must not depend on that.
// Accurate to well below a float ulp; used wherever a result reaches audio.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace pm {

namespace detail {

constexpr double kLn2 = 0.69314718055994530942;
constexpr double kLog2e = 1.44269504088896340736;
constexpr double kTwoPiHi = 6.28318530717958623200;    // nearest double to 2 pi
constexpr double kTwoPiLo = 2.44929359829470635445e-16;  // 2 pi minus kTwoPiHi

// 2^x for |x| <= 0.5 by a Taylor series of e^(x ln 2), truncated far below double precision.
inline double exp2Reduced(double x) {
    const double t = x * kLn2;
    double sum = 1.0;
    double term = 1.0;
    for (int n = 1; n <= 13; ++n) {
        term = term * t / static_cast<double>(n);
        sum = sum + term;
    }
    return sum;
}

// log2 of m in [sqrt(1/2), sqrt(2)) through atanh: 2 atanh(s) / ln 2 with s = (m - 1) / (m + 1).
inline double log2Reduced(double m) {
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    double power = s;
    double sum = 0.0;
    for (int k = 0; k < 12; ++k) {
        sum = sum + power / static_cast<double>(2 * k + 1);
        power = power * s2;
    }
    return 2.0 * sum * kLog2e;
}

// Reduces x to [-pi, pi].
inline double reduceAngle(double x) {
    const double k = std::floor(x / kTwoPiHi + 0.5);
    return (x - k * kTwoPiHi) - k * kTwoPiLo;
}

inline double sinReduced(double r) {
    const double r2 = r * r;
    double term = r;
    double sum = r;
    for (int n = 1; n <= 14; ++n) {
        term = -term * r2 / static_cast<double>((2 * n) * (2 * n + 1));
        sum = sum + term;
    }
    return sum;
}

inline double cosReduced(double r) {
    const double r2 = r * r;
    double term = 1.0;
    double sum = 1.0;
    for (int n = 1; n <= 14; ++n) {
        term = -term * r2 / static_cast<double>((2 * n - 1) * (2 * n));
        sum = sum + term;
    }
    return sum;
}

// x * 2^k. Inside the normal range (every use here: x lies near 1) this is
// a single exact multiplication, the same bits as std::ldexp without the call;
// anything else is left to the library.
inline double scaleByPowerOfTwo(double x, int k) {
    if (k < -1000 || k > 1000) return std::ldexp(x, k);
    const uint64_t bits = static_cast<uint64_t>(k + 1023) << 52;
    double scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return x * scale;
}

// std::frexp for a positive normal x by its bits; zero, subnormals and the
// rest go to the library.
inline double splitExponent(double x, int* e) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int field = static_cast<int>((bits >> 52) & 0x7FF);
    if (field == 0 || field == 0x7FF || (bits >> 63) != 0) return std::frexp(x, e);
    *e = field - 1022;
    bits = (bits & 0x800FFFFFFFFFFFFFull) | (static_cast<uint64_t>(1022) << 52);
    double m;
    std::memcpy(&m, &bits, sizeof m);
    return m;
}

}  // namespace detail

inline double exp2(double x) {
    if (std::isnan(x)) return x;
    if (x > 1100.0) return std::numeric_limits<double>::infinity();
    if (x < -1100.0) return 0.0;
    const double k = std::floor(x + 0.5);
    return detail::scaleByPowerOfTwo(detail::exp2Reduced(x - k), static_cast<int>(k));
}

inline double exp(double x) {
    if (std::isnan(x)) return x;
    if (x > 800.0) return std::numeric_limits<double>::infinity();
    if (x < -800.0) return 0.0;
    // Split so that the reduction stays exact: x = k ln2 + r.
    const double k = std::floor(x * detail::kLog2e + 0.5);
    const double r = (x - k * 0.693145751953125) - k * 1.42860682030941723212e-6;
    return detail::scaleByPowerOfTwo(detail::exp2Reduced(r * detail::kLog2e), static_cast<int>(k));
}

inline double log2(double x) {
    if (std::isnan(x) || x < 0.0) return std::numeric_limits<double>::quiet_NaN();
    if (x == 0.0) return -std::numeric_limits<double>::infinity();
    if (std::isinf(x)) return x;
    int e = 0;
    double m = detail::splitExponent(x, &e);  // m in [0.5, 1)
    if (m < 0.70710678118654752440) {
        m = m * 2.0;
        e = e - 1;
    }
    return static_cast<double>(e) + detail::log2Reduced(m);
}

inline double pow(double x, double y) {
    if (y == 0.0 || x == 1.0) return 1.0;
    if (std::isnan(x) || std::isnan(y)) return std::numeric_limits<double>::quiet_NaN();
    if (x == 0.0) return y > 0.0 ? 0.0 : std::numeric_limits<double>::infinity();
    if (x < 0.0) {
        if (std::floor(y) != y) return std::numeric_limits<double>::quiet_NaN();
        const double magnitude = exp2(y * log2(-x));
        return std::fmod(std::fabs(y), 2.0) == 1.0 ? -magnitude : magnitude;
    }
    return exp2(y * log2(x));
}

inline double cos(double x) {
    if (!std::isfinite(x)) return std::numeric_limits<double>::quiet_NaN();
    return detail::cosReduced(detail::reduceAngle(x));
}

inline double sin(double x) {
    if (!std::isfinite(x)) return std::numeric_limits<double>::quiet_NaN();
    return detail::sinReduced(detail::reduceAngle(x));
}

inline double tan(double x) {
    if (!std::isfinite(x)) return std::numeric_limits<double>::quiet_NaN();
    const double r = detail::reduceAngle(x);
    return detail::sinReduced(r) / detail::cosReduced(r);
}

// Single-precision forms: the double result rounded once to float.
inline float exp2(float x) { return static_cast<float>(exp2(static_cast<double>(x))); }
inline float exp(float x) { return static_cast<float>(exp(static_cast<double>(x))); }
inline float log2(float x) { return static_cast<float>(log2(static_cast<double>(x))); }
inline float cos(float x) { return static_cast<float>(cos(static_cast<double>(x))); }
inline float sin(float x) { return static_cast<float>(sin(static_cast<double>(x))); }
inline float tan(float x) { return static_cast<float>(tan(static_cast<double>(x))); }
inline float pow(float x, float y) { return static_cast<float>(pow(static_cast<double>(x), static_cast<double>(y))); }

// Mixed or integer arguments follow the standard library's promotion to double.
template <class A, class B,
          class = std::enable_if_t<!(std::is_same_v<A, float> && std::is_same_v<B, float>)>>
inline double pow(A x, B y) {
    return pow(static_cast<double>(x), static_cast<double>(y));
}
template <class A, class = std::enable_if_t<std::is_integral_v<A>>>
inline double exp2(A x) {
    return exp2(static_cast<double>(x));
}

}  // namespace pm
