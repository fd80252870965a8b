// A small pitch shifter for the gate and glitch ramps: two taps sweep the last 28 ms and
// crossfade in a triangle, so each tap is silent at the moment it jumps back.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/limits.h"
#include "engine/stereo_ring.h"

struct PitchShifter {
    // The next power of two >= 0.1 s, and one sample more past its end that
    // repeats index 0, so that a tap's right neighbour is always the next
    // sample in memory.
    StereoRing ring;
    uint64_t writeCounter = 0;
    float window = 0.0f;  // W, the sweep of each tap in samples
    float phase = 0.0f;   // in [0, W)
};

// Ratios this close to 1 play the input as it is; the shifter still records
// it so a later ratio change has history to read.
constexpr float kPitchShifterBypass = 0.002f;

// Sizes both lines for `sampleRate` and clears them. The only place that
// allocates; called when the sample rate is set.
inline void sizePitchShifter(PitchShifter& shifter, float sampleRate) {  // host or audio thread, off the render path
    if (!(sampleRate >= static_cast<float>(kMinSampleRate))) {
        sampleRate =
            std::isnan(sampleRate) ? static_cast<float>(kFallbackSampleRate) : static_cast<float>(kMinSampleRate);
    }
    if (sampleRate > static_cast<float>(kMaxSampleRate)) sampleRate = static_cast<float>(kMaxSampleRate);
    const int32_t frames = static_cast<int32_t>(sampleRate * kPitchShifterSeconds);
    const uint64_t length = nextPowerOfTwo(static_cast<uint64_t>(frames));
    sizeRing(shifter.ring, length + 1);
    shifter.ring.mask = length - 1;
    shifter.window = sampleRate * kPitchShifterWindowSeconds;
    shifter.writeCounter = 0;
    shifter.phase = 0.0f;
}

// How far behind the newest sample a tap can read: the window, the two frames
// it trails by and the neighbour it interpolates with, and a little more.
inline uint64_t pitchShifterReach(const PitchShifter& shifter) {
    const uint64_t length = shifter.ring.mask + 1;
    return std::min<uint64_t>(length, static_cast<uint64_t>(shifter.window) + 8);
}

// After a reset the writer starts again at index 0 and the taps trail it by
// at most pitchShifterReach, so what they can find unwritten is the top of
// the ring, where positions below 0 land: only that part is cleared, and
// everything else is written again before a tap gets to it.
inline void resetPitchShifter(PitchShifter& shifter) {
    const uint64_t reach = pitchShifterReach(shifter);
    const auto end = static_cast<std::ptrdiff_t>(shifter.ring.mask + 1);
    for (std::vector<float>* line : {&shifter.ring.left, &shifter.ring.right}) {
        std::fill(line->begin() + end - static_cast<std::ptrdiff_t>(reach), line->begin() + end, 0.0f);
        (*line)[static_cast<size_t>(end)] = (*line)[0];
    }
    shifter.writeCounter = 0;
    shifter.phase = 0.0f;
}

namespace pitch_detail {

// c ? a : b by a mask, which GCC 12.2's vectoriser takes where a branch would stop it.
inline float select(bool c, float a, float b) {
    const uint32_t m = 0u - static_cast<uint32_t>(c);
    return std::bit_cast<float>((std::bit_cast<uint32_t>(a) & m) | (std::bit_cast<uint32_t>(b) & ~m));
}

struct Floor {
    int32_t index;  // floor(q)
    float frac;     // q - floor(q), rounded to float
};

// For q inside the 32-bit range and not -0: std::floor's index and the
// fraction readTap takes, the same bits as ringTap's.
inline Floor floorOf(double q) {
    const int32_t whole = static_cast<int32_t>(q);
    const double rest = q - static_cast<double>(whole);  // exact
    const uint64_t below = std::bit_cast<uint64_t>(rest) >> 63;
    const double frac = rest + std::bit_cast<double>(std::bit_cast<uint64_t>(1.0) & (0u - below));
    return {whole - static_cast<int32_t>(below), static_cast<float>(frac)};
}

// ceil(x) for x in [0, 2^23) by truncation, as a float and an index.
struct Ceiling {
    int32_t index;
    float value;
};

inline Ceiling ceilingOf(float x) {
    const int32_t whole = static_cast<int32_t>(x);
    const float down = static_cast<float>(whole);
    const uint32_t up = 0u - static_cast<uint32_t>(down < x);
    return {whole - static_cast<int32_t>(up), down + std::bit_cast<float>(std::bit_cast<uint32_t>(1.0f) & up)};
}

// A ring sample and the one after it.
struct TapPair {
    float here;
    float next;
};

// The pair `offset` bytes into a line.
inline TapPair loadPair(const char* line, uint32_t offset) {
    TapPair p;
    std::memcpy(&p, line + offset, sizeof p);
    return p;
}

#if defined(__arm__) && !defined(__aarch64__)
constexpr bool kGatherFirst = false;
#else
constexpr bool kGatherFirst = true;
#endif

// Where a tap's position stays exact in double: the masked counter below
// 2^16 and the window below 2^14 keep it under 2^17, whose double spacing
// is 2^-36, and a phase of 0 or from 2^-13 up has no bit below that.
constexpr uint64_t kFloatRing = 1u << 16;
constexpr float kFloatWindow = 16384.0f;
constexpr uint32_t kFineBits = 0x39000000u;  // 2^-13

}  // namespace pitch_detail

// Ratios this close to 1 leave the input as it is.
inline bool pitchShifterBypassed(float ratio) { return std::fabs(ratio - 1.0f) < kPitchShifterBypass; }

// The tap phase one sample on, in [0, W). It hangs on nothing but the ratio,
// so a caller may step it inside a loop of its own, where its chain of
// additions hides behind other work.
inline float stepPitchShifterPhase(float phase, float step, float w) {
    phase = phase + step;
    if (phase >= w) phase -= w;
    if (phase < 0.0f) phase += w;
    if (!(phase >= 0.0f && phase < w)) phase = 0.0f;  // a rounding step onto W, or a ratio that is not a number
    return phase;
}

// The window as the last test of stepPitchShifterPhase takes it by the bits:
// for a window above 0 (a positive float, or +inf), the phases from +0 up to
// below it are exactly the floats whose bits lie below its bits, and -0 is
// the one more value in [0, W). For any other window no phase passes.
struct PhaseWindow {
    float w;
    uint32_t bits;
    bool positive;
};

inline PhaseWindow phaseWindow(float w) { return {w, w > 0.0f ? std::bit_cast<uint32_t>(w) : 0u, w > 0.0f}; }

// stepPitchShifterPhase's value, its last test made on the bits, which
// 32-bit ARM compares without a float compare and a status transfer.
inline float stepPitchShifterPhase(float phase, float step, const PhaseWindow& window) {
    const float w = window.w;
    phase = phase + step;
    if (phase >= w) phase -= w;
    if (phase < 0.0f) phase += w;
    const uint32_t b = std::bit_cast<uint32_t>(phase);
    if (!(b < window.bits || (b == 0x80000000u && window.positive))) phase = 0.0f;
    return phase;
}

// Up to a slice of stereo samples through the shifter whose phases the
// caller stepped (stepped[i] after sample i, the last one stored in the
// shifter; not read at a bypassing ratio, and apart from `out`); `out` may be `in`. The taps trail the newest sample by
// at least two frames and by less than the ring minus a slice, so the slice is recorded first and then read: every tap
// sees exactly the history it would one sample at a time.
inline void runPitchShifterPhased(PitchShifter& shifter, float ratio, const float* stepped, const float* inLeft,
                                  const float* inRight, float* outLeft, float* outRight,
                                  int32_t n) {  // audio thread
    const uint64_t mask = shifter.ring.mask;
    const uint64_t c = shifter.writeCounter;
    float* ringLeft = shifter.ring.left.data();
    float* ringRight = shifter.ring.right.data();
    recordStretch(shifter.ring, c, inLeft, inRight, n);
    ringLeft[mask + 1] = ringLeft[0];
    ringRight[mask + 1] = ringRight[0];
    shifter.writeCounter = c + static_cast<uint64_t>(n);
    if (pitchShifterBypassed(ratio)) {
        if (outLeft != inLeft || outRight != inRight) {
            for (int32_t i = 0; i < n; ++i) {
                outLeft[i] = inLeft[i];
                outRight[i] = inRight[i];
            }
        }
        return;
    }

    const float w = shifter.window;
    const int32_t padded = (n + 3) & ~3;  // whole groups of four; the lanes past n read harmless history
    const float half = 0.5f * w;
    // The caller's phases as they are where they fill whole groups of four.
    float padding[kSliceFrames], others[kSliceFrames];
    const float* phases = stepped;
    if (padded != n) {
        for (int32_t i = 0; i < n; ++i) padding[i] = stepped[i];
        for (int32_t i = n; i < padded; ++i) padding[i] = 0.0f;
        phases = padding;
    }

    float weights[kSliceFrames];
    uint32_t fine = 0;  // a tap this close above zero keeps bits of its position below the ring's precision
    for (int32_t g = 0; g < padded; g += 4) {
        for (int32_t j = 0; j < 4; ++j) {
            const int32_t i = g + j;
            const float p = phases[i];
            const float ahead = p + half;
            const float other = pitch_detail::select(ahead >= w, ahead - w, ahead);
            others[i] = other;
            weights[i] = 1.0f - std::fabs(2.0f * p / w - 1.0f);
            fine |= static_cast<uint32_t>(std::bit_cast<uint32_t>(p) - 1u < pitch_detail::kFineBits - 1u);
            fine |= static_cast<uint32_t>(std::bit_cast<uint32_t>(other) - 1u < pitch_detail::kFineBits - 1u);
        }
    }

    const int32_t smallMask = static_cast<int32_t>(mask);
    const int32_t start = static_cast<int32_t>(c & mask);
    // One output sample from its taps' byte offsets and fractions, for 32-bit
    // ARM, whose float vectors do not keep IEEE arithmetic: one sample after
    // another. The right neighbour of index `mask` is the copy of index 0
    // past the end.
    const char* bytesLeft = reinterpret_cast<const char*>(ringLeft);
    const char* bytesRight = reinterpret_cast<const char*>(ringRight);
    auto mixOne = [&](int32_t i, uint32_t o1, uint32_t o2, float frac1, float frac2) __attribute__((always_inline)) {
        auto at = [](const char* line, uint32_t offset, uint32_t more) {
            return *reinterpret_cast<const float*>(line + offset + more);
        };
        const float weight = weights[i];
        const float a1 = at(bytesLeft, o1, 0), b1 = at(bytesLeft, o1, 4);
        const float c1 = at(bytesRight, o1, 0), d1 = at(bytesRight, o1, 4);
        const float a2 = at(bytesLeft, o2, 0), b2 = at(bytesLeft, o2, 4);
        const float c2 = at(bytesRight, o2, 0), d2 = at(bytesRight, o2, 4);
        const float l1 = a1 + (b1 - a1) * frac1;
        const float r1 = c1 + (d1 - c1) * frac1;
        const float l2 = a2 + (b2 - a2) * frac2;
        const float r2 = c2 + (d2 - c2) * frac2;
        outLeft[i] = l1 * weight + l2 * (1.0f - weight);
        outRight[i] = r1 * weight + r2 * (1.0f - weight);
    };
    // The taps' indices, as byte offsets into the lines.
    uint32_t offsets[2][kSliceFrames];
    uint32_t* offset1 = offsets[0];
    uint32_t* offset2 = offsets[1];
    float frac1[kSliceFrames], frac2[kSliceFrames];
    const bool floatTaps = fine == 0 && mask < pitch_detail::kFloatRing && w < pitch_detail::kFloatWindow;
    if (!pitch_detail::kGatherFirst && floatTaps) {
        // The float shortcut below, each tap read as soon as it is placed.
        for (int32_t i = 0; i < n; ++i) {
            const int32_t back = start + i - 2;
            const pitch_detail::Ceiling c1 = pitch_detail::ceilingOf(phases[i]);
            const pitch_detail::Ceiling c2 = pitch_detail::ceilingOf(others[i]);
            mixOne(i, static_cast<uint32_t>((back - c1.index) & smallMask) * 4u,
                   static_cast<uint32_t>((back - c2.index) & smallMask) * 4u, c1.value - phases[i],
                   c2.value - others[i]);
        }
        return;
    }
    if (floatTaps) {
        // A tap at here - (p + 2) sits exactly there in double, so its floor
        // is here - 2 - ceil(p) and its fraction ceil(p) - p, which float
        // arithmetic rounds once, as the double's conversion does.
        for (int32_t g = 0; g < padded; g += 4) {
            for (int32_t j = 0; j < 4; ++j) {
                const int32_t i = g + j;
                const int32_t back = start + i - 2;
                const pitch_detail::Ceiling c1 = pitch_detail::ceilingOf(phases[i]);
                const pitch_detail::Ceiling c2 = pitch_detail::ceilingOf(others[i]);
                frac1[i] = c1.value - phases[i];
                frac2[i] = c2.value - others[i];
                offset1[i] = static_cast<uint32_t>((back - c1.index) & smallMask) * 4u;
                offset2[i] = static_cast<uint32_t>((back - c2.index) & smallMask) * 4u;
            }
        }
    } else {
        // The positions in double as ringTap takes them. A tap position is
        // never -0, and its truncation leaves the exact fraction, negative
        // just where std::floor lies one below: the sign bit makes the floor.
        for (int32_t g = 0; g < padded; g += 4) {
            for (int32_t j = 0; j < 4; ++j) {
                const int32_t i = g + j;
                // Positions relative to the masked counter; the taps wrap negatives.
                const double here = static_cast<double>((start + i) & smallMask);
                const pitch_detail::Floor f1 = pitch_detail::floorOf(here - (static_cast<double>(phases[i]) + 2.0));
                const pitch_detail::Floor f2 = pitch_detail::floorOf(here - (static_cast<double>(others[i]) + 2.0));
                frac1[i] = f1.frac;
                frac2[i] = f2.frac;
                offset1[i] = static_cast<uint32_t>(f1.index & smallMask) * 4u;
                offset2[i] = static_cast<uint32_t>(f2.index & smallMask) * 4u;
            }
        }
    }

    if constexpr (pitch_detail::kGatherFirst) {
        // Each tap and its neighbour are one load of two floats; the taps are
        // gathered first and then mixed four at a time.
        using pitch_detail::TapPair;
        // One array, so that the gather stores through one pointer.
        TapPair taps[4][kSliceFrames];
        TapPair* left1 = taps[0];
        TapPair* right1 = taps[1];
        TapPair* left2 = taps[2];
        TapPair* right2 = taps[3];
        for (int32_t i = 0; i < padded; ++i) {
            left1[i] = pitch_detail::loadPair(bytesLeft, offset1[i]);
            right1[i] = pitch_detail::loadPair(bytesRight, offset1[i]);
            left2[i] = pitch_detail::loadPair(bytesLeft, offset2[i]);
            right2[i] = pitch_detail::loadPair(bytesRight, offset2[i]);
        }
        float mixedLeft[kSliceFrames], mixedRight[kSliceFrames];
        for (int32_t g = 0; g < padded; g += 4) {
            for (int32_t j = 0; j < 4; ++j) {
                const int32_t i = g + j;
                const float weight = weights[i];
                const float l1 = left1[i].here + (left1[i].next - left1[i].here) * frac1[i];
                const float r1 = right1[i].here + (right1[i].next - right1[i].here) * frac1[i];
                const float l2 = left2[i].here + (left2[i].next - left2[i].here) * frac2[i];
                const float r2 = right2[i].here + (right2[i].next - right2[i].here) * frac2[i];
                mixedLeft[i] = l1 * weight + l2 * (1.0f - weight);
                mixedRight[i] = r1 * weight + r2 * (1.0f - weight);
            }
        }
        std::copy(mixedLeft, mixedLeft + n, outLeft);
        std::copy(mixedRight, mixedRight + n, outRight);
    } else {
        for (int32_t i = 0; i < n; ++i) mixOne(i, offset1[i], offset2[i], frac1[i], frac2[i]);
    }
}

// Up to a slice of stereo samples recorded without being played: while its
// stage rests the line keeps the recent signal, so that taps switched in
// later read it and not what an earlier run left there.
inline void recordPitchShifter(PitchShifter& shifter, const float* inLeft, const float* inRight,
                               int32_t n) {  // audio thread
    if (shifter.ring.left.empty()) return;
    const uint64_t mask = shifter.ring.mask;
    recordStretch(shifter.ring, shifter.writeCounter, inLeft, inRight, n);
    shifter.ring.left[mask + 1] = shifter.ring.left[0];
    shifter.ring.right[mask + 1] = shifter.ring.right[0];
    shifter.writeCounter += static_cast<uint64_t>(n);
}

// `n` frames of one value per side recorded, as a run of them would be.
inline void recordPitchShifterSteady(PitchShifter& shifter, float left, float right, uint64_t n) {  // audio thread
    if (shifter.ring.left.empty()) return;
    const uint64_t mask = shifter.ring.mask;
    const uint64_t count = std::min(n, mask + 1);
    for (uint64_t w = shifter.writeCounter + n - count; w != shifter.writeCounter + n; ++w) {
        shifter.ring.left[w & mask] = left;
        shifter.ring.right[w & mask] = right;
    }
    shifter.ring.left[mask + 1] = shifter.ring.left[0];
    shifter.ring.right[mask + 1] = shifter.ring.right[0];
    shifter.writeCounter += n;
}

// Up to a slice of stereo samples through the shifter; `out` may be `in`.
inline void runPitchShifterSlice(PitchShifter& shifter, float ratio, const float* inLeft, const float* inRight,
                                 float* outLeft, float* outRight, int32_t n) {  // audio thread
    if (pitchShifterBypassed(ratio)) {
        runPitchShifterPhased(shifter, ratio, nullptr, inLeft, inRight, outLeft, outRight, n);
        return;
    }
    float phases[kSliceFrames];
    const float step = 1.0f - ratio;
    float phase = shifter.phase;
    const PhaseWindow window = phaseWindow(shifter.window);
    for (int32_t i = 0; i < n; ++i) {
        phase = stepPitchShifterPhase(phase, step, window);
        phases[i] = phase;
    }
    shifter.phase = phase;
    runPitchShifterPhased(shifter, ratio, phases, inLeft, inRight, outLeft, outRight, n);
}

// `n` consecutive stereo samples through the shifter; `out` may be `in`.
// It must equal runPitchShifter, the plain per-sample form below, run sample by
// sample: the same bus bits and the same state after (tests/unit/test_ramps.cpp).
inline void runPitchShifterRun(PitchShifter& shifter, float ratio, const float* inLeft, const float* inRight,
                               float* outLeft, float* outRight, int32_t n) {  // audio thread
    for (int32_t done = 0; done < n; done += kSliceFrames) {
        const int32_t m = n - done < kSliceFrames ? n - done : kSliceFrames;
        runPitchShifterSlice(shifter, ratio, inLeft + done, inRight + done, outLeft + done, outRight + done, m);
    }
}

// One stereo sample through the shifter, in place.
inline void runPitchShifter(PitchShifter& shifter, float ratio, float& left, float& right) {  // audio thread
    runPitchShifterSlice(shifter, ratio, &left, &right, &left, &right, 1);
}
