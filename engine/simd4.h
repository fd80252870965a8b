// Four floats as one value, for the passes that already run four samples
// (or four lines) at a time: load, store, broadcast, add, subtract and
// multiply (and a few bit operations below), nothing else. Each lane gets exactly the operation a scalar loop
// would give it, so the bits are the same on every target:
//  - 32-bit ARM with NEON: the NEON instructions. They flush subnormal
//    operands and results to zero, as the scalar unit does while the audio
//    callback runs with flush-to-zero set; on normal operands their add,
//    subtract and multiply round as the scalar ones do. (GCC 12.2 does not
//    vectorise float code for NEON by itself without unsafe maths.)
//  - 64-bit ARM and x86_64: GCC's vector types, which compile to the IEEE
//    vector instructions.
//  - elsewhere: four scalars.
// Division, square root and fused multiply-add stay scalar everywhere.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__ARM_NEON) && !defined(__aarch64__)
#include <arm_neon.h>
#define SIMD4_NEON 1
#elif defined(__GNUC__)
#define SIMD4_VECTOR 1
#endif
#if defined(SIMD4_VECTOR) && defined(__SSE2__)
#include <emmintrin.h>
#endif

// Whether the compiler (GCC 12.2) runs four-lane float loops with divisions as vectors
// (x86_64 and 64-bit ARM do). Where it does not (32-bit ARM), a lane loop
// written branch-free for vectors runs as scalar code that pays for every
// select and for divisions it could have skipped, so a few units take a
// branching scalar form there: the same operations on every value used.
#if defined(__arm__) && !defined(__aarch64__)
#define SIMD4_VECTOR_DIVISION 0
#else
#define SIMD4_VECTOR_DIVISION 1
#endif

struct Float4 {
#if defined(SIMD4_NEON)
    float32x4_t v;
#elif defined(SIMD4_VECTOR)
    typedef float Lanes __attribute__((vector_size(16)));
    Lanes v;
#else
    float v[4];
#endif
};

inline Float4 load4(const float* p) {
    Float4 r;
#if defined(SIMD4_NEON)
    r.v = vld1q_f32(p);
#else
    std::memcpy(&r.v, p, sizeof r.v);
#endif
    return r;
}

inline void store4(float* p, Float4 a) {
#if defined(SIMD4_NEON)
    vst1q_f32(p, a.v);
#else
    std::memcpy(p, &a.v, sizeof a.v);
#endif
}

inline Float4 splat4(float x) {
    Float4 r;
#if defined(SIMD4_NEON)
    r.v = vdupq_n_f32(x);
#elif defined(SIMD4_VECTOR)
    r.v = Float4::Lanes{x, x, x, x};
#else
    for (float& lane : r.v) lane = x;
#endif
    return r;
}

inline Float4 operator+(Float4 a, Float4 b) {
#if defined(SIMD4_NEON)
    a.v = vaddq_f32(a.v, b.v);
#elif defined(SIMD4_VECTOR)
    a.v = a.v + b.v;
#else
    for (int i = 0; i < 4; ++i) a.v[i] = a.v[i] + b.v[i];
#endif
    return a;
}

inline Float4 operator-(Float4 a, Float4 b) {
#if defined(SIMD4_NEON)
    a.v = vsubq_f32(a.v, b.v);
#elif defined(SIMD4_VECTOR)
    a.v = a.v - b.v;
#else
    for (int i = 0; i < 4; ++i) a.v[i] = a.v[i] - b.v[i];
#endif
    return a;
}

inline Float4 operator*(Float4 a, Float4 b) {
#if defined(SIMD4_NEON)
    a.v = vmulq_f32(a.v, b.v);
#elif defined(SIMD4_VECTOR)
    a.v = a.v * b.v;
#else
    for (int i = 0; i < 4; ++i) a.v[i] = a.v[i] * b.v[i];
#endif
    return a;
}

inline Float4 operator-(Float4 a) {  // the sign flipped, as scalar negation does
#if defined(SIMD4_NEON)
    a.v = vnegq_f32(a.v);
#elif defined(SIMD4_VECTOR)
    a.v = -a.v;
#else
    for (float& lane : a.v) lane = -lane;
#endif
    return a;
}

// Bit operations, exact by nature: the magnitude (the sign bit cleared) and a
// choice per lane by the order of a lane's bits.
inline Float4 absOf(Float4 a) {
#if defined(SIMD4_NEON)
    a.v = vabsq_f32(a.v);
#elif defined(SIMD4_VECTOR)
    typedef int32_t Ints __attribute__((vector_size(16)));
    a.v = (Float4::Lanes)((Ints)a.v & 0x7FFFFFFF);
#else
    for (float& lane : a.v) lane = std::fabs(lane);
#endif
    return a;
}
inline float absOf(float x) { return std::fabs(x); }

// `chosen` in the lanes whose bits, as signed integers, are at least those of
// `threshold` (for non-negative lanes and threshold: the lane is at least the
// threshold), `otherwise` in the rest.
inline Float4 selectAtLeast(Float4 x, float threshold, Float4 chosen, Float4 otherwise) {
    const int32_t t = std::bit_cast<int32_t>(threshold);
#if defined(SIMD4_NEON)
    const uint32x4_t mask = vcgeq_s32(vreinterpretq_s32_f32(x.v), vdupq_n_s32(t));
    chosen.v = vbslq_f32(mask, chosen.v, otherwise.v);
#elif defined(SIMD4_VECTOR)
    typedef int32_t Ints __attribute__((vector_size(16)));
    const Ints mask = (Ints)x.v >= t;
    chosen.v = (Float4::Lanes)(((Ints)chosen.v & mask) | ((Ints)otherwise.v & ~mask));
#else
    for (int i = 0; i < 4; ++i) {
        const int32_t b = std::bit_cast<int32_t>(x.v[i]);
        if (b < t) chosen.v[i] = otherwise.v[i];
    }
#endif
    return chosen;
}
inline float selectAtLeast(float x, float threshold, float chosen, float otherwise) {
    return std::bit_cast<int32_t>(x) >= std::bit_cast<int32_t>(threshold) ? chosen : otherwise;
}

// The four floats at p[at[0]], ..., p[at[3]]: a gather, one lane at a time.
inline Float4 gather4(const float* p, const int32_t* at) {
    Float4 r;
#if defined(SIMD4_NEON)
    r.v = vld1q_dup_f32(p + at[0]);
    r.v = vld1q_lane_f32(p + at[1], r.v, 1);
    r.v = vld1q_lane_f32(p + at[2], r.v, 2);
    r.v = vld1q_lane_f32(p + at[3], r.v, 3);
#elif defined(SIMD4_VECTOR)
    r.v = Float4::Lanes{p[at[0]], p[at[1]], p[at[2]], p[at[3]]};
#else
    for (int i = 0; i < 4; ++i) r.v[i] = p[at[i]];
#endif
    return r;
}

// The unit of gatherPairs4's indices: bytes on 64-bit ARM, whose 8-byte load
// adds a byte offset within the instruction (an index in floats would need
// an addition first), floats elsewhere (32-bit ARM adds either with one
// instruction, and a byte offset would cost a shift to make).
#if defined(__aarch64__)
constexpr int32_t kPairIndexUnit = sizeof(float);
#else
constexpr int32_t kPairIndexUnit = 1;
#endif

// The neighbours p[i] and p[i + 1] for four indices i = at[k] / kPairIndexUnit,
// each pair read as one 8-byte load: the first of each pair into `first`,
// the second into `second`. Bits only move.
inline void gatherPairs4(const float* p, const int32_t* at, Float4& first, Float4& second) {
#if defined(SIMD4_NEON)
    static_assert(kPairIndexUnit == 1);
    const float32x4_t a = vcombine_f32(vld1_f32(p + at[0]), vld1_f32(p + at[1]));
    const float32x4_t b = vcombine_f32(vld1_f32(p + at[2]), vld1_f32(p + at[3]));
    const float32x4x2_t split = vuzpq_f32(a, b);
    first.v = split.val[0];
    second.v = split.val[1];
#elif defined(SIMD4_VECTOR)
    const char* bytes = reinterpret_cast<const char*>(p);
    static_assert(kPairIndexUnit == sizeof(float) || kPairIndexUnit == 1);
    constexpr int32_t scale = static_cast<int32_t>(sizeof(float)) / kPairIndexUnit;
    typedef float Pair __attribute__((vector_size(8)));
    Pair q0, q1, q2, q3;  // four names, not an array: GCC 12.2 keeps an array on the stack
    std::memcpy(&q0, bytes + at[0] * scale, sizeof(Pair));
    std::memcpy(&q1, bytes + at[1] * scale, sizeof(Pair));
    std::memcpy(&q2, bytes + at[2] * scale, sizeof(Pair));
    std::memcpy(&q3, bytes + at[3] * scale, sizeof(Pair));
    const Float4::Lanes a = __builtin_shufflevector(q0, q1, 0, 1, 2, 3);
    const Float4::Lanes b = __builtin_shufflevector(q2, q3, 0, 1, 2, 3);
    first.v = __builtin_shufflevector(a, b, 0, 2, 4, 6);
    second.v = __builtin_shufflevector(a, b, 1, 3, 5, 7);
#else
    for (int i = 0; i < 4; ++i) {
        const float* pair = p + at[i] / kPairIndexUnit;
        first.v[i] = pair[0];
        second.v[i] = pair[1];
    }
#endif
}

// The same for four indices i = at[k] in floats as 64-bit numbers, where
// the load scales and adds them itself (x86_64: a whole part converted
// straight to a 64-bit register needs no widening or shift). Bits only move.
inline void gatherPairs4(const float* p, const int64_t* at, Float4& first, Float4& second) {
#if defined(SIMD4_NEON)
    const float32x4_t a = vcombine_f32(vld1_f32(p + at[0]), vld1_f32(p + at[1]));
    const float32x4_t b = vcombine_f32(vld1_f32(p + at[2]), vld1_f32(p + at[3]));
    const float32x4x2_t split = vuzpq_f32(a, b);
    first.v = split.val[0];
    second.v = split.val[1];
#elif defined(SIMD4_VECTOR)
    typedef float Pair __attribute__((vector_size(8)));
    Pair q0, q1, q2, q3;  // four names, not an array: GCC 12.2 keeps an array on the stack
    std::memcpy(&q0, p + at[0], sizeof(Pair));
    std::memcpy(&q1, p + at[1], sizeof(Pair));
    std::memcpy(&q2, p + at[2], sizeof(Pair));
    std::memcpy(&q3, p + at[3], sizeof(Pair));
    const Float4::Lanes a = __builtin_shufflevector(q0, q1, 0, 1, 2, 3);
    const Float4::Lanes b = __builtin_shufflevector(q2, q3, 0, 1, 2, 3);
    first.v = __builtin_shufflevector(a, b, 0, 2, 4, 6);
    second.v = __builtin_shufflevector(a, b, 1, 3, 5, 7);
#else
    for (int i = 0; i < 4; ++i) {
        first.v[i] = p[at[i]];
        second.v[i] = p[at[i] + 1];
    }
#endif
}

// What four doubles keep after their whole parts, as floats: each lane
// static_cast<float>(x - static_cast<double>(static_cast<int32_t>(x))) for an
// x whose whole part fits in 32 bits. On x86_64 the SSE2 conversions two at a
// time (truncating, exact, and rounding to nearest as the scalar ones do),
// the pairs made in registers: a four-double vector is made through the
// stack, whose two halves are then read back as one (a store that cannot
// be forwarded).
inline Float4 fractions4(double x0, double x1, double x2, double x3) {
    Float4 r;
#if defined(SIMD4_VECTOR) && defined(__SSE2__)
    const __m128d lo = _mm_unpacklo_pd(_mm_set_sd(x0), _mm_set_sd(x1));
    const __m128d hi = _mm_unpacklo_pd(_mm_set_sd(x2), _mm_set_sd(x3));
    const __m128d fracLo = _mm_sub_pd(lo, _mm_cvtepi32_pd(_mm_cvttpd_epi32(lo)));
    const __m128d fracHi = _mm_sub_pd(hi, _mm_cvtepi32_pd(_mm_cvttpd_epi32(hi)));
    r.v = (Float4::Lanes)_mm_movelh_ps(_mm_cvtpd_ps(fracLo), _mm_cvtpd_ps(fracHi));
#else
    const double x[4] = {x0, x1, x2, x3};
    float f[4];
    for (int i = 0; i < 4; ++i) f[i] = static_cast<float>(x[i] - static_cast<double>(static_cast<int32_t>(x[i])));
    r = load4(f);
#endif
    return r;
}

// Four values of four lines, transposed in place: on entry a holds line 0's
// values at times 0..3, b line 1's and so on; on return a holds the four
// lines' values at time 0, b at time 1 and so on. Bits only move.
inline void transpose4(Float4& a, Float4& b, Float4& c, Float4& d) {
#if defined(SIMD4_NEON)
    const float32x4x2_t ab = vtrnq_f32(a.v, b.v);  // a0 b0 a2 b2 | a1 b1 a3 b3
    const float32x4x2_t cd = vtrnq_f32(c.v, d.v);  // c0 d0 c2 d2 | c1 d1 c3 d3
    a.v = vcombine_f32(vget_low_f32(ab.val[0]), vget_low_f32(cd.val[0]));
    b.v = vcombine_f32(vget_low_f32(ab.val[1]), vget_low_f32(cd.val[1]));
    c.v = vcombine_f32(vget_high_f32(ab.val[0]), vget_high_f32(cd.val[0]));
    d.v = vcombine_f32(vget_high_f32(ab.val[1]), vget_high_f32(cd.val[1]));
#elif defined(SIMD4_VECTOR)
    const Float4::Lanes ab0 = __builtin_shufflevector(a.v, b.v, 0, 4, 1, 5);  // a0 b0 a1 b1
    const Float4::Lanes ab1 = __builtin_shufflevector(a.v, b.v, 2, 6, 3, 7);  // a2 b2 a3 b3
    const Float4::Lanes cd0 = __builtin_shufflevector(c.v, d.v, 0, 4, 1, 5);
    const Float4::Lanes cd1 = __builtin_shufflevector(c.v, d.v, 2, 6, 3, 7);
    a.v = __builtin_shufflevector(ab0, cd0, 0, 1, 4, 5);
    b.v = __builtin_shufflevector(ab0, cd0, 2, 3, 6, 7);
    c.v = __builtin_shufflevector(ab1, cd1, 0, 1, 4, 5);
    d.v = __builtin_shufflevector(ab1, cd1, 2, 3, 6, 7);
#else
    float* rows[4] = {a.v, b.v, c.v, d.v};
    for (int i = 0; i < 4; ++i)
        for (int k = i + 1; k < 4; ++k) std::swap(rows[i][k], rows[k][i]);
#endif
}

// Two floats in lanes 0 and 1, the other two copies of the first: for a
// left and a right channel run side by side (the spare lanes then repeat
// lane 0's arithmetic exactly). Bits only move.
inline Float4 pair4(float a, float b) {
    Float4 r;
#if defined(SIMD4_NEON)
    r.v = vsetq_lane_f32(b, vdupq_n_f32(a), 1);
#elif defined(SIMD4_VECTOR)
    r.v = Float4::Lanes{a, a, a, a};
    r.v[1] = b;
#else
    r.v[0] = a;
    r.v[1] = b;
    r.v[2] = a;
    r.v[3] = a;
#endif
    return r;
}

template <int kLane>
inline float laneOf(Float4 a) {
    static_assert(kLane >= 0 && kLane < 4);
#if defined(SIMD4_NEON)
    return vgetq_lane_f32(a.v, kLane);
#else
    return a.v[kLane];
#endif
}

// A scalar on either side stands for four copies of itself.
inline Float4 operator+(Float4 a, float b) { return a + splat4(b); }
inline Float4 operator+(float a, Float4 b) { return splat4(a) + b; }
inline Float4 operator-(Float4 a, float b) { return a - splat4(b); }
inline Float4 operator-(float a, Float4 b) { return splat4(a) - b; }
inline Float4 operator*(Float4 a, float b) { return a * splat4(b); }
inline Float4 operator*(float a, Float4 b) { return splat4(a) * b; }
