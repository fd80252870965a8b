// Exponentials, logarithms and trigonometry computed with the four basic
// double-precision operations only, so that x86_64, armhf and arm64 produce
// the same bits: the platforms' maths libraries round differently (one fuses
// multiply-adds, the others do not), and a render must not depend on that.
// Accurate to well below a float ulp; used wherever a result reaches audio.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace pm {

namespace detail {

constexpr double kLn2 = 0.69314718055994530942;
constexpr double kLog2e = 1.44269504088896340736;
constexpr double kTwoPiHi = 6.28318530717958623200;      // nearest double to 2 pi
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

// Where std::floor is one instruction (arm64; x86-64 from SSE4.1 on) the
// floors below take it; elsewhere it is a library call (32-bit ARM before
// v8) or a longer inline sequence (the x86-64 baseline).
#if defined(__aarch64__) || defined(__SSE4_1__)
constexpr bool kFloorIsInstruction = true;
#else
constexpr bool kFloorIsInstruction = false;
#endif

// The whole part of y = x + 0.5 for a y inside +-2^31 that is not -0 (the
// sum of 0.5 and any double is never -0): std::floor's value, or from a
// 32-bit truncation that lies one above the floor just where y is negative
// with a fraction. Both wholes are exact in double.
inline double floorOfSum(double y) {
    if constexpr (kFloorIsInstruction) return std::floor(y);
    const double whole = static_cast<double>(static_cast<int32_t>(y));
    return whole > y ? whole - 1.0 : whole;
}

}  // namespace detail

// std::floor's value for every double. Where std::floor is not one
// instruction: inside +-2^31 a 32-bit truncation corrected by one, the sign
// kept so that -0 stays -0; larger, infinite and not a number go to
// std::floor.
inline double exactFloor(double x) {
    if (detail::kFloorIsInstruction || !(x > -0x1p31 && x < 0x1p31)) return std::floor(x);
    const double whole = static_cast<double>(static_cast<int32_t>(x));
    return std::copysign(whole > x ? whole - 1.0 : whole, x);
}

namespace detail {

// Reduces x to [-pi, pi].
inline double reduceAngle(double x) {
    const double k = exactFloor(x / kTwoPiHi + 0.5);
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
    const double scale = std::bit_cast<double>(bits);
    return x * scale;
}

// std::frexp for a positive normal x by its bits; zero, subnormals and the
// rest go to the library.
inline double splitExponent(double x, int* e) {
    const uint64_t bits = std::bit_cast<uint64_t>(x);
    const int field = static_cast<int>((bits >> 52) & 0x7FF);
    if (field == 0 || field == 0x7FF || (bits >> 63) != 0) return std::frexp(x, e);
    *e = field - 1022;
    return std::bit_cast<double>((bits & 0x800FFFFFFFFFFFFFull) | (static_cast<uint64_t>(1022) << 52));
}

}  // namespace detail

inline double exp2(double x) {
    if (std::isnan(x)) return x;
    if (x > 1100.0) return std::numeric_limits<double>::infinity();
    if (x < -1100.0) return 0.0;
    const double k = detail::floorOfSum(x + 0.5);  // inside +-1100.5
    return detail::scaleByPowerOfTwo(detail::exp2Reduced(x - k), static_cast<int>(k));
}

inline double exp(double x) {
    if (std::isnan(x)) return x;
    if (x > 800.0) return std::numeric_limits<double>::infinity();
    if (x < -800.0) return 0.0;
    // Split so that the reduction stays exact: x = k ln2 + r.
    const double k = detail::floorOfSum(x * detail::kLog2e + 0.5);  // inside +-1155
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

namespace detail {

// 2^(i/32) for i = 0..31, correctly rounded.
inline constexpr double kExp2Steps[32] = {
    0x1.0000000000000p+0, 0x1.059b0d3158574p+0, 0x1.0b5586cf9890fp+0, 0x1.11301d0125b51p+0, 0x1.172b83c7d517bp+0,
    0x1.1d4873168b9aap+0, 0x1.2387a6e756238p+0, 0x1.29e9df51fdee1p+0, 0x1.306fe0a31b715p+0, 0x1.371a7373aa9cbp+0,
    0x1.3dea64c123422p+0, 0x1.44e086061892dp+0, 0x1.4bfdad5362a27p+0, 0x1.5342b569d4f82p+0, 0x1.5ab07dd485429p+0,
    0x1.6247eb03a5585p+0, 0x1.6a09e667f3bcdp+0, 0x1.71f75e8ec5f74p+0, 0x1.7a11473eb0187p+0, 0x1.82589994cce13p+0,
    0x1.8ace5422aa0dbp+0, 0x1.93737b0cdc5e5p+0, 0x1.9c49182a3f090p+0, 0x1.a5503b23e255dp+0, 0x1.ae89f995ad3adp+0,
    0x1.b7f76f2fb5e47p+0, 0x1.c199bdd85529cp+0, 0x1.cb720dcef9069p+0, 0x1.d5818dcfba487p+0, 0x1.dfc97337b9b5fp+0,
    0x1.ea4afa2a490dap+0, 0x1.f50765b6e4540p+0,
};

// The centres 1 + (i + 0.5)/128 of the mantissa's 128 intervals, as
// rounded reciprocals, and minus log2 of each of those reciprocals.
inline constexpr double kLog2Reciprocals[128] = {
    0x1.fe01fe01fe020p-1, 0x1.fa11caa01fa12p-1, 0x1.f6310aca0dbb5p-1, 0x1.f25f644230ab5p-1, 0x1.ee9c7f8458e02p-1,
    0x1.eae807aba01ebp-1, 0x1.e741aa59750e4p-1, 0x1.e3a9179dc1a73p-1, 0x1.e01e01e01e01ep-1, 0x1.dca01dca01dcap-1,
    0x1.d92f2231e7f8ap-1, 0x1.d5cac807572b2p-1, 0x1.d272ca3fc5b1ap-1, 0x1.cf26e5c44bfc6p-1, 0x1.cbe6d9601cbe7p-1,
    0x1.c8b265afb8a42p-1, 0x1.c5894d10d4986p-1, 0x1.c26b5392ea01cp-1, 0x1.bf583ee868d8bp-1, 0x1.bc4fd65883e7bp-1,
    0x1.b951e2b18ff23p-1, 0x1.b65e2e3beee05p-1, 0x1.b37484ad806cep-1, 0x1.b094b31d922a4p-1, 0x1.adbe87f94905ep-1,
    0x1.aaf1d2f87ebfdp-1, 0x1.a82e65130e159p-1, 0x1.a574107688a4ap-1, 0x1.a2c2a87c51ca0p-1, 0x1.a01a01a01a01ap-1,
    0x1.9d79f176b682dp-1, 0x1.9ae24ea5510dap-1, 0x1.9852f0d8ec0ffp-1, 0x1.95cbb0be377aep-1, 0x1.934c67f9b2ce6p-1,
    0x1.90d4f120190d5p-1, 0x1.8e6527af1373fp-1, 0x1.8bfce8062ff3ap-1, 0x1.899c0f601899cp-1, 0x1.87427bcc092b9p-1,
    0x1.84f00c2780614p-1, 0x1.82a4a0182a4a0p-1, 0x1.8060180601806p-1, 0x1.7e225515a4f1dp-1, 0x1.7beb3922e017cp-1,
    0x1.79baa6bb6398bp-1, 0x1.77908119ac60dp-1, 0x1.756cac201756dp-1, 0x1.734f0c541fe8dp-1, 0x1.713786d9c7c09p-1,
    0x1.6f26016f26017p-1, 0x1.6d1a62681c861p-1, 0x1.6b1490aa31a3dp-1, 0x1.691473a88d0c0p-1, 0x1.6719f3601671ap-1,
    0x1.6524f853b4aa3p-1, 0x1.63356b88ac0dep-1, 0x1.614b36831ae94p-1, 0x1.5f66434292dfcp-1, 0x1.5d867c3ece2a5p-1,
    0x1.5babcc647fa91p-1, 0x1.59d61f123ccaap-1, 0x1.5805601580560p-1, 0x1.56397ba7c52e2p-1, 0x1.54725e6bb82fep-1,
    0x1.52aff56a8054bp-1, 0x1.50f22e111c4c5p-1, 0x1.4f38f62dd4c9bp-1, 0x1.4d843bedc2c4cp-1, 0x1.4bd3edda68fe1p-1,
    0x1.4a27fad76014ap-1, 0x1.4880522014880p-1, 0x1.46dce34596066p-1, 0x1.453d9e2c776cap-1, 0x1.43a2730abee4dp-1,
    0x1.420b5265e5951p-1, 0x1.40782d10e6566p-1, 0x1.3ee8f42a5af07p-1, 0x1.3d5d991aa75c6p-1, 0x1.3bd60d9232955p-1,
    0x1.3a524387ac822p-1, 0x1.38d22d366088ep-1, 0x1.3755bd1c945eep-1, 0x1.35dce5f9f2af8p-1, 0x1.34679ace01346p-1,
    0x1.32f5ced6a1dfap-1, 0x1.3187758e9ebb6p-1, 0x1.301c82ac40260p-1, 0x1.2eb4ea1fed14bp-1, 0x1.2d50a012d50a0p-1,
    0x1.2bef98e5a3711p-1, 0x1.2a91c92f3c105p-1, 0x1.293725bb804a5p-1, 0x1.27dfa38a1ce4dp-1, 0x1.268b37cd60127p-1,
    0x1.2539d7e9177b2p-1, 0x1.23eb79717605bp-1, 0x1.22a0122a0122ap-1, 0x1.21579804855e6p-1, 0x1.2012012012012p-1,
    0x1.1ecf43c7fb84cp-1, 0x1.1d8f5672e4abdp-1, 0x1.1c522fc1ce059p-1, 0x1.1b17c67f2bae3p-1, 0x1.19e0119e0119ep-1,
    0x1.18ab083902bdbp-1, 0x1.1778a191bd684p-1, 0x1.1648d50fc3201p-1, 0x1.151b9a3fdd5c9p-1, 0x1.13f0e8d344724p-1,
    0x1.12c8b89edc0acp-1, 0x1.11a3019a74826p-1, 0x1.107fbbe011080p-1, 0x1.0f5edfab325a2p-1, 0x1.0e40655826011p-1,
    0x1.0d24456359e3ap-1, 0x1.0c0a7868b4171p-1, 0x1.0af2f722eecb5p-1, 0x1.09ddba6af8360p-1, 0x1.08cabb37565e2p-1,
    0x1.07b9f29b8eae2p-1, 0x1.06ab59c7912fbp-1, 0x1.059eea0727586p-1, 0x1.04949cc1664c5p-1, 0x1.038c6b78247fcp-1,
    0x1.02864fc7729e9p-1, 0x1.0182436517a37p-1, 0x1.0080402010080p-1,
};
inline constexpr double kLog2OfCentres[128] = {
    0x1.709c46d7aac60p-8, 0x1.1363117a97b03p-6, 0x1.c9363ba850f9cp-6, 0x1.3ed3094685a27p-5, 0x1.985bfc3495193p-5,
    0x1.f13898332539dp-5, 0x1.24b5b7e135a41p-4, 0x1.507b836033bbap-4, 0x1.7beee96b8a281p-4, 0x1.a7111df348494p-4,
    0x1.d1e34e35b82d7p-4, 0x1.fc66a0f0b00a5p-4, 0x1.134e1b4890631p-3, 0x1.284294b07a640p-3, 0x1.3d1146d9a8a63p-3,
    0x1.51bab907a5c8ap-3, 0x1.663f6fac91315p-3, 0x1.7a9fec7d05de0p-3, 0x1.8edcae8352b6bp-3, 0x1.a2f632320b86cp-3,
    0x1.b6ecf175f95ecp-3, 0x1.cac163c770dcap-3, 0x1.de73fe3b1480ep-3, 0x1.f205339208f27p-3, 0x1.02baba24d0664p-2,
    0x1.0c62975542a8dp-2, 0x1.15fa676bb08fep-2, 0x1.1f825f6d88e13p-2, 0x1.28fab35b32684p-2, 0x1.32639636b2836p-2,
    0x1.3bbd3a0a1dcfbp-2, 0x1.4507cfedd4fc5p-2, 0x1.4e43880e8fb6bp-2, 0x1.577091b3378c9p-2, 0x1.608f1b42948aep-2,
    0x1.699f5248cd4b8p-2, 0x1.72a1637cbc183p-2, 0x1.7b957ac51aac4p-2, 0x1.847bc33d8618ep-2, 0x1.8d54673b5c371p-2,
    0x1.961f90527409bp-2, 0x1.9edd6759b25e0p-2, 0x1.a78e146f7bef4p-2, 0x1.b031befe06435p-2, 0x1.b8c88dbf88679p-2,
    0x1.c152a6c24cae7p-2, 0x1.c9d02f6ca47b5p-2, 0x1.d2414c80bf27cp-2, 0x1.daa6222064fb8p-2, 0x1.e2fed3d097297p-2,
    0x1.eb4b847d15bcep-2, 0x1.f38c567bcc541p-2, 0x1.fbc16b902680ap-2, 0x1.01f57277264e0p-1, 0x1.0604719f24eb2p-1,
    0x1.0a0dc34f8e1fcp-1, 0x1.0e117754d7c11p-1, 0x1.120f9d39e1806p-1, 0x1.160844495e006p-1, 0x1.19fb7b8f32422p-1,
    0x1.1de951d9cbba7p-1, 0x1.21d1d5bb6d59bp-1, 0x1.25b5158b73d05p-1, 0x1.29931f6791560p-1, 0x1.2d6c013501380p-1,
    0x1.313fc8a1b36f2p-1, 0x1.350e8325707dap-1, 0x1.38d83e02f5d08p-1, 0x1.3c9d06490ae11p-1, 0x1.405ce8d38f4bcp-1,
    0x1.4417f24c82165p-1, 0x1.47ce2f2d02588p-1, 0x1.4b7fabbe49796p-1, 0x1.4f2c741a9f33ep-1, 0x1.52d4942e4790ap-1,
    0x1.567817b86b02dp-1, 0x1.5a170a4bf8d5cp-1, 0x1.5db177508413cp-1, 0x1.61476a031b108p-1, 0x1.64d8ed7719beep-1,
    0x1.68660c96f6f88p-1, 0x1.6beed2250cdadp-1, 0x1.6f7348bc5c617p-1, 0x1.72f37ad14c5b0p-1, 0x1.766f72b263defp-1,
    0x1.79e73a8900620p-1, 0x1.7d5adc5a078a4p-1, 0x1.80ca620694df9p-1, 0x1.8435d54ca3774p-1, 0x1.879d3fc7b3b71p-1,
    0x1.8b00aaf16d4a9p-1, 0x1.8e6020223d661p-1, 0x1.91bba891f1708p-1, 0x1.95134d584e2e4p-1, 0x1.9867176da382dp-1,
    0x1.9bb70fab5ce4dp-1, 0x1.9f033ecc8e957p-1, 0x1.a24bad6e7fb77p-1, 0x1.a590641131564p-1, 0x1.a8d16b17e2745p-1,
    0x1.ac0ecac99133cp-1, 0x1.af488b51792d4p-1, 0x1.b27eb4bf8f08ap-1, 0x1.b5b14f08f9665p-1, 0x1.b8e0620887309p-1,
    0x1.bc0bf57f23605p-1, 0x1.bf341114464a7p-1, 0x1.c258bc5664829p-1, 0x1.c579febb5b657p-1, 0x1.c897dfa0db58ep-1,
    0x1.cbb2664ccfcf5p-1, 0x1.cec999edc5204p-1, 0x1.d1dd819b4c3f0p-1, 0x1.d4ee24565c62ap-1, 0x1.d7fb8909b2a6cp-1,
    0x1.db05b68a2fb64p-1, 0x1.de0cb397338a3p-1, 0x1.e11086daf7497p-1, 0x1.e41136eae553dp-1, 0x1.e70eca47ef86fp-1,
    0x1.ea09475ee3c39p-1, 0x1.ed00b488bec24p-1, 0x1.eff5180afd3e5p-1, 0x1.f2e67817eb846p-1, 0x1.f5d4dacef36bep-1,
    0x1.f8c0463ce8c68p-1, 0x1.fba8c05c544e0p-1, 0x1.fe8e4f15bd1a1p-1,
};

constexpr double kRoundingShift = 6755399441055744.0;  // 1.5 x 2^52: added and taken off again, it rounds to an integer
constexpr double kTwoOverPi = 0.63661977236758134308;
constexpr double kHalfPiHigh = 1.5707963267341256141662597656;  // pi / 2 to 33 bits, so q times it is exact
constexpr double kHalfPiLow = 6.0771005065061922e-11;           // pi / 2 minus kHalfPiHigh

// 2^q for an integer q inside the normal range.
inline double powerOfTwo(int32_t q) {
    const uint64_t bits = static_cast<uint64_t>(q + 1023) << 52;
    return std::bit_cast<double>(bits);
}

// The quick evaluations behind the single-precision forms: polynomials
// after a table step, multiplications and additions only, each within a
// few double ulps of the true value on the range its caller allows.

// 2^a for |a| <= 125: a = n / 32 + r, 2^r = e^(r ln 2) by its Taylor series.
inline double exp2Quick(double a) {
    const double j = (a * 32.0 + kRoundingShift) - kRoundingShift;
    const double t = (a - j * 0.03125) * kLn2;
    const int32_t n = static_cast<int32_t>(j);
    const double p =
        1.0 + t * (1.0 + t * (0.5 + t * (1.0 / 6.0 + t * (1.0 / 24.0 + t * (1.0 / 120.0 + t * (1.0 / 720.0))))));
    return p * kExp2Steps[n & 31] * powerOfTwo(n >> 5);
}

// e^x for |x| <= 88: x = (n / 32) ln 2 + r, ln 2 split as in exp above.
inline double expQuick(double x) {
    const double j = (x * (32.0 * kLog2e) + kRoundingShift) - kRoundingShift;
    const double r = (x - j * (0.693145751953125 / 32.0)) - j * (1.42860682030941723212e-6 / 32.0);
    const int32_t n = static_cast<int32_t>(j);
    const double p =
        1.0 + r * (1.0 + r * (0.5 + r * (1.0 / 6.0 + r * (1.0 / 24.0 + r * (1.0 / 120.0 + r * (1.0 / 720.0))))));
    return p * kExp2Steps[n & 31] * powerOfTwo(n >> 5);
}

// log2 x for a positive normal x: the exponent, the log of the mantissa's
// interval centre, and ln(1 + r) for what is left (|r| < 1/256).
inline double log2Quick(double x) {
    const uint64_t bits = std::bit_cast<uint64_t>(x);
    const int32_t e = static_cast<int32_t>(bits >> 52) - 1023;
    const int32_t i = static_cast<int32_t>((bits >> 45) & 127);
    const uint64_t mantissaBits = (bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull;
    const double m = std::bit_cast<double>(mantissaBits);
    const double r = m * kLog2Reciprocals[i] - 1.0;
    const double ln =
        r * (1.0 + r * (-0.5 + r * (1.0 / 3.0 + r * (-0.25 + r * (0.2 + r * (-1.0 / 6.0 + r * (1.0 / 7.0)))))));
    return static_cast<double>(e) + (kLog2OfCentres[i] + ln * kLog2e);
}

struct SineCosine {
    double sine;
    double cosine;
};

// sin and cos of x for |x| <= 8: a quarter turn q taken off, Taylor series
// on what is left (|r| <= pi / 4).
inline SineCosine sineCosineQuick(double x) {
    const double q = (x * kTwoOverPi + kRoundingShift) - kRoundingShift;
    const double r = (x - q * kHalfPiHigh) - q * kHalfPiLow;
    const double r2 = r * r;
    const double s =
        r +
        r * r2 *
            (-1.0 / 6.0 +
             r2 * (1.0 / 120.0 +
                   r2 * (-1.0 / 5040.0 + r2 * (1.0 / 362880.0 + r2 * (-1.0 / 39916800.0 +
                                                                      r2 * (1.0 / 6227020800.0 +
                                                                            r2 * (-1.0 / 1307674368000.0 +
                                                                                  r2 * (1.0 / 355687428096000.0))))))));
    const double c =
        1.0 + r2 * (-0.5 + r2 * (1.0 / 24.0 +
                                 r2 * (-1.0 / 720.0 +
                                       r2 * (1.0 / 40320.0 +
                                             r2 * (-1.0 / 3628800.0 +
                                                   r2 * (1.0 / 479001600.0 + r2 * (-1.0 / 87178291200.0 +
                                                                                   r2 * (1.0 / 20922789888000.0))))))));
    switch (static_cast<int32_t>(q) & 3) {
        case 0:
            return {s, c};
        case 1:
            return {c, -s};
        case 2:
            return {-s, -c};
        default:
            return {-c, s};
    }
}

// Whether every value within `bound` of `value` rounds to one float, which
// is then in `out`. The quick evaluations lie well within their bounds of
// the reference evaluations, so where this holds the reference result
// rounds to that same float; elsewhere the callers take the reference.
inline bool roundsAlike(double value, double bound, float& out) {
    const float low = static_cast<float>(value - bound);
    const float high = static_cast<float>(value + bound);
    out = low;
    return low == high;
}

}  // namespace detail

// Single-precision forms: the double result rounded once to float, exactly
// as the double forms above give it. The quick evaluations only save time.
inline float exp2(float x) {
    const double a = x;
    if (a >= -125.0 && a <= 125.0) {
        const double v = detail::exp2Quick(a);
        float out;
        if (detail::roundsAlike(v, v * 1e-14, out)) return out;
    }
    return static_cast<float>(exp2(a));
}

inline float exp(float x) {
    const double a = x;
    if (a >= -85.0 && a <= 85.0) {
        const double v = detail::expQuick(a);
        float out;
        if (detail::roundsAlike(v, v * 1e-14, out)) return out;
    }
    return static_cast<float>(exp(a));
}

inline float log2(float x) { return static_cast<float>(log2(static_cast<double>(x))); }

inline float cos(float x) {
    const double a = x;
    if (a >= -8.0 && a <= 8.0) {
        const double v = detail::sineCosineQuick(a).cosine;
        float out;
        if (detail::roundsAlike(v, 1e-13 + std::fabs(v) * 1e-14, out)) return out;
    }
    return static_cast<float>(cos(a));
}

inline float sin(float x) {
    const double a = x;
    if (a >= -8.0 && a <= 8.0) {
        const double v = detail::sineCosineQuick(a).sine;
        float out;
        if (detail::roundsAlike(v, 1e-13 + std::fabs(v) * 1e-14, out)) return out;
    }
    return static_cast<float>(sin(a));
}

inline float tan(float x) {
    const double a = x;
    if (a >= -8.0 && a <= 8.0) {
        const detail::SineCosine sc = detail::sineCosineQuick(a);
        const double v = sc.sine / sc.cosine;
        const double magnitude = std::fabs(v);
        // Errors in the sine and cosine grow by the cosine's inverse, here
        // at most 8 (a wider bound only sends more cases to the series).
        const double bound = 8e-13 * (1.0 + magnitude) + magnitude * 1e-14;
        float out;
        if (std::fabs(sc.cosine) >= 0.125 && detail::roundsAlike(v, bound, out)) return out;
    }
    return static_cast<float>(tan(a));
}

// x^y = 2^(y log2 x): the logarithm's error grows by |y|, the product's
// rounding by |y log2 x|.
inline float pow(float x, float y) {
    const double xd = x;
    const double yd = y;
    if (yd == 0.0 || xd == 1.0) return 1.0f;
    if (xd >= 0x1p-126 && xd <= 0x1.fffffep127 && std::fabs(yd) <= 1e6) {
        const double l = detail::log2Quick(xd);
        const double a = yd * l;
        if (a >= -125.0 && a <= 125.0) {
            const double v = detail::exp2Quick(a);
            const double spread = std::fabs(yd) * (3e-15 + 1.3e-15 * std::fabs(l)) + 7e-16 * std::fabs(a) + 1e-14;
            float out;
            if (detail::roundsAlike(v, v * spread, out)) return out;
        }
    }
    return static_cast<float>(pow(xd, yd));
}

// Mixed or integer arguments follow the standard library's promotion to double.
template <class A, class B, class = std::enable_if_t<!(std::is_same_v<A, float> && std::is_same_v<B, float>)>>
inline double pow(A x, B y) {
    return pow(static_cast<double>(x), static_cast<double>(y));
}
template <class A, class = std::enable_if_t<std::is_integral_v<A>>>
inline double exp2(A x) {
    return exp2(static_cast<double>(x));
}

}  // namespace pm
