// The room reverb: a small bright room from four damped feedback combs and
// two allpass diffusers per channel, the right channel's lines slightly
// longer so the two sides never ring in step.
//
// Per channel and sample, with x the channel's send and n each line's length:
//   comb k:     y[k]  = c[k][t - n]                   (the sample leaving the line)
//               s[k]  = keep * y[k] + fresh * s[k]    (one-pole damping; keep 0.75, fresh 0.25)
//               c[k][t] = s[k] * feedback + x         (feedback 0.72 + 0.26 * size)
//   allpass j:  out   = a[j][t - n] - in              (in: the four combs' sum, then the first out)
//               a[j][t] = in + 0.5 * a[j][t - n]
// The channel's output is the second allpass's out. The thunder reverb runs
// the same recurrences with its own lengths, damping and feedback.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "engine/block_ops.h"
#include "engine/limits.h"
#include "engine/mix_bus.h"
#include "engine/simd4.h"

// A feedback comb with a one-pole damping filter in its loop.
struct CombLine {
    std::vector<float> ring;
    uint32_t index = 0;
    float store = 0.0f;
    bool stale = false;  // forgotten at a reset: see forgetLine
};

struct AllpassLine {
    std::vector<float> ring;
    uint32_t index = 0;
    bool stale = false;
};

constexpr int32_t kReverbCombs = 4;
constexpr int32_t kReverbAllpasses = 2;

struct RoomReverb {
    CombLine combs[2][kReverbCombs];  // [left, right]
    AllpassLine allpasses[2][kReverbAllpasses];
    float feedback = 0.72f;
    bool silent = true;        // every line and store +0 since the last clear, and only +0 fed in
    bool stale = false;        // some line forgotten and not yet passed through
    uint32_t quietFrames = 0;  // frames in a row fed +0 that wrote only +0 and left every store +0
};

struct ReverbReturn {
    float left;
    float right;
};

// Line lengths at 44.1 kHz; the right channel adds 23 samples to each.
constexpr int32_t kRoomCombTunings[kReverbCombs] = {1116, 1188, 1277, 1356};
constexpr int32_t kRoomAllpassTunings[kReverbAllpasses] = {556, 441};
constexpr int32_t kRoomStereoSpread = 23;

// A tuning scaled from 44.1 kHz to `sampleRate` (single precision,
// truncated), never shorter than 8 samples. Rates beyond the engine's bounds
// are held to a finite length.
inline uint32_t reverbLineLength(int32_t tuning, float sampleRate) {
    const float scale = sampleRate / 44100.0f;
    float frames = static_cast<float>(tuning) * scale;
    if (!(frames >= 8.0f)) frames = 8.0f;  // also NaN
    if (frames > 1.0e6f) frames = 1.0e6f;
    return static_cast<uint32_t>(frames);
}

inline void sizeReverbLine(std::vector<float>& ring, uint32_t length) { ring.assign(length, 0.0f); }

// A reset forgets a line instead of clearing it (so that no block clears a
// reverb's megabytes at once): the cursor starts again at 0, and while the
// line is stale every slot from the cursor on may still hold the last
// session's audio, every slot before it this session's. Each slot is read
// just before it is written, so freshenLine clears the slots a stretch is
// about to read; once the cursor has passed the end the line is fresh.
inline void forgetLine(uint32_t& index, bool& stale, const std::vector<float>& ring) {
    index = 0;
    stale = !ring.empty();
}

// audio thread, before the `n` samples from the cursor on
inline void freshenLine(std::vector<float>& ring, uint32_t index, bool& stale, int32_t n) {
    if (!stale) return;
    const uint32_t length = static_cast<uint32_t>(ring.size());
    const uint32_t end =
        static_cast<uint32_t>(std::min<uint64_t>(length, static_cast<uint64_t>(index) + static_cast<uint64_t>(n)));
    std::fill(ring.data() + index, ring.data() + end, 0.0f);
    if (end == length) stale = false;
}

// Both for every line of a reverb's pair; whether any line is still stale.
inline bool freshenPair(CombLine (&combs)[2][kReverbCombs], AllpassLine (&allpasses)[2][kReverbAllpasses], int32_t n) {
    bool stale = false;
    for (int32_t ch = 0; ch < 2; ++ch) {
        for (CombLine& comb : combs[ch]) {
            freshenLine(comb.ring, comb.index, comb.stale, n);
            stale = stale || comb.stale;
        }
        for (AllpassLine& allpass : allpasses[ch]) {
            freshenLine(allpass.ring, allpass.index, allpass.stale, n);
            stale = stale || allpass.stale;
        }
    }
    return stale;
}

// A reset of a pair: a silent one's lines hold +0 already and only the
// cursors go back; a sounding one's lines are forgotten, and the combs'
// damping stores (which feed the loops) cleared.
inline void resetPair(CombLine (&combs)[2][kReverbCombs], AllpassLine (&allpasses)[2][kReverbAllpasses], bool silent) {
    for (int32_t ch = 0; ch < 2; ++ch) {
        for (CombLine& comb : combs[ch]) {
            if (silent) {
                comb.index = 0;
            } else {
                forgetLine(comb.index, comb.stale, comb.ring);
                comb.store = 0.0f;
            }
        }
        for (AllpassLine& allpass : allpasses[ch]) {
            if (silent)
                allpass.index = 0;
            else
                forgetLine(allpass.index, allpass.stale, allpass.ring);
        }
    }
}

inline void sizeRoomReverb(RoomReverb& reverb, float sampleRate) {  // host or audio thread, from setSampleRate
    for (int32_t ch = 0; ch < 2; ++ch) {
        const int32_t spread = ch * kRoomStereoSpread;
        for (int32_t i = 0; i < kReverbCombs; ++i) {
            sizeReverbLine(reverb.combs[ch][i].ring, reverbLineLength(kRoomCombTunings[i] + spread, sampleRate));
            reverb.combs[ch][i].index = 0;
            reverb.combs[ch][i].store = 0.0f;
            reverb.combs[ch][i].stale = false;
        }
        for (int32_t i = 0; i < kReverbAllpasses; ++i) {
            sizeReverbLine(reverb.allpasses[ch][i].ring, reverbLineLength(kRoomAllpassTunings[i] + spread, sampleRate));
            reverb.allpasses[ch][i].index = 0;
            reverb.allpasses[ch][i].stale = false;
        }
    }
    reverb.silent = true;
    reverb.stale = false;
    reverb.quietFrames = 0;
}

inline void clearRoomReverb(RoomReverb& reverb) {  // engine reset
    resetPair(reverb.combs, reverb.allpasses, reverb.silent);
    reverb.stale = reverb.stale || !reverb.silent;
    reverb.silent = true;
    reverb.quietFrames = 0;
}

// Larger rooms ring longer: 0.72 to 0.98.
inline void prepareRoomReverb(RoomReverb& reverb, float verbsize) {  // audio thread, once per slice
    reverb.feedback = 0.72f + 0.26f * verbsize;
}

namespace reverb_detail {

// One-pole smoothers that follow a reverb pair's two outputs, run beside
// the combs' damping so their latencies overlap.
struct ReverbSmoothers {
    float coefficient = 0.0f;
    float state[2] = {0.0f, 0.0f};
    float* smoothed[2] = {nullptr, nullptr};  // the smoothed outputs, frame for frame
};

// Four samples of one channel's lines from sample j on, in a stretch in
// which no line wraps: the four comb outputs (the lines' cells before this
// stretch refills them) summed and run through the two allpasses, each
// comb's damping store stepped on that output, and the comb refilled with
// its store fed back plus the input. The four combs' cells are loaded as one
// vector per comb (four samples) for the sum and the allpasses, then
// transposed to one vector per sample (four combs), so that the damping
// recurrences, one per comb and serial in time, run as the four lanes of one
// vector (`z`, comb k in lane k), sample after sample; the fed-back stores
// are transposed back and the input added per comb. Every value sees the
// operations and operands of one pass per sample (every line is longer than
// a slice, so the passes touch each line at distinct places only).
[[gnu::always_inline]] inline void runChannelGroup(float* __restrict p0, float* __restrict p1, float* __restrict p2,
                                                   float* __restrict p3, float* __restrict q0, float* __restrict q1,
                                                   const float* __restrict input, float* __restrict output, int32_t j,
                                                   Float4& z, float feedback, float fresh, float keep) {
    Float4 c0 = load4(p0 + j);
    Float4 c1 = load4(p1 + j);
    Float4 c2 = load4(p2 + j);
    Float4 c3 = load4(p3 + j);
    Float4 sum = splat4(0.0f);
    sum = sum + c0;
    sum = sum + c1;
    sum = sum + c2;
    sum = sum + c3;
    const Float4 cell0 = load4(q0 + j);
    const Float4 out0 = cell0 - sum;
    store4(q0 + j, sum + 0.5f * cell0);
    const Float4 cell1 = load4(q1 + j);
    store4(output + j, cell1 - out0);
    store4(q1 + j, out0 + 0.5f * cell1);
    transpose4(c0, c1, c2, c3);
    z = fresh * c0 + keep * z;
    c0 = z * feedback;
    z = fresh * c1 + keep * z;
    c1 = z * feedback;
    z = fresh * c2 + keep * z;
    c2 = z * feedback;
    z = fresh * c3 + keep * z;
    c3 = z * feedback;
    transpose4(c0, c1, c2, c3);
    const Float4 x = load4(input + j);
    store4(p0 + j, c0 + x);
    store4(p1 + j, c1 + x);
    store4(p2 + j, c2 + x);
    store4(p3 + j, c3 + x);
}

// Sample j of one channel, the same operations one at a time.
[[gnu::always_inline]] inline void runChannelSample(float* __restrict p0, float* __restrict p1, float* __restrict p2,
                                                    float* __restrict p3, float* __restrict q0, float* __restrict q1,
                                                    const float* __restrict input, float* __restrict output, int32_t j,
                                                    float (&stores)[kReverbCombs], float feedback, float fresh,
                                                    float keep) {
    float sum = 0.0f;
    sum += p0[j];
    sum += p1[j];
    sum += p2[j];
    sum += p3[j];
    const float cell0 = q0[j];
    const float out0 = cell0 - sum;
    q0[j] = sum + 0.5f * cell0;
    const float cell1 = q1[j];
    output[j] = cell1 - out0;
    q1[j] = out0 + 0.5f * cell1;
    const float x = input[j];
    float* const lines[kReverbCombs] = {p0, p1, p2, p3};
    for (int32_t k = 0; k < kReverbCombs; ++k) {
        stores[k] = fresh * lines[k][j] + keep * stores[k];
        lines[k][j] = stores[k] * feedback + x;
    }
}

// One channel of a pair over one stretch in which no line wraps, four
// samples at a time, then one by one. Written out rather than through
// forEachFrameAsFours: in a lambda GCC 12.2 drops the restrict on the lines and
// the default program costs 5 % more instructions on arm64.
inline void runChannelStretch(float* __restrict p0, float* __restrict p1, float* __restrict p2, float* __restrict p3,
                              float* __restrict q0, float* __restrict q1, const float* __restrict input,
                              float* __restrict output, float (&stores)[kReverbCombs], float feedback, float fresh,
                              float keep, int32_t run) {
    int32_t j = 0;
    if (run >= 4) {
        Float4 z = load4(stores);
        for (; j + 4 <= run; j += 4)
            runChannelGroup(p0, p1, p2, p3, q0, q1, input, output, j, z, feedback, fresh, keep);
        store4(stores, z);
    }
    for (; j < run; ++j) runChannelSample(p0, p1, p2, p3, q0, q1, input, output, j, stores, feedback, fresh, keep);
}

// Whether a pair's two channels (and the thunder reverb's smoothers) go
// through each group of four samples side by side rather than one channel's
// stretch after the other's. Their recurrences are independent, so side by
// side their latencies overlap where one after the other an out-of-order
// core waits out each chain in turn: x86_64 runs the default program's
// reverbs about a quarter faster so. The ARM builds keep one channel after
// the other: 32-bit NEON runs out of registers for both channels (34
// instructions per frame more in the default program) and arm64 executes
// a few more instructions side by side.
#if defined(__x86_64__)
constexpr bool kReverbChannelsSideBySide = true;
#else
constexpr bool kReverbChannelsSideBySide = false;
#endif

// Whether a pair asks for the lines' next stretches once it has run a
// slice, for x86_64's caches; on ARM each request is an instruction more.
#if defined(__x86_64__)
constexpr bool kReverbPrefetch = true;
#else
constexpr bool kReverbPrefetch = false;
#endif

// One stretch of both channels in which no line wraps, and with `kSmooth`
// the two smoothers following the outputs. Kept out of line, where the
// lines stay restrict-qualified and the passes run four samples at a time.
// Lines, outputs and smoothed outputs never overlap; the two inputs may be
// one array.
template <bool kSmooth>
__attribute__((noinline)) void runPairStretch(
    float* __restrict l0, float* __restrict l1, float* __restrict l2, float* __restrict l3, float* __restrict lq0,
    float* __restrict lq1, float* __restrict r0, float* __restrict r1, float* __restrict r2, float* __restrict r3,
    float* __restrict rq0, float* __restrict rq1, const float* __restrict inputLeft, const float* __restrict inputRight,
    float* __restrict outputLeft, float* __restrict outputRight, float* __restrict smoothedLeft,
    float* __restrict smoothedRight, float (&stores)[2][kReverbCombs], float (&smooth)[2], float smoothCoefficient,
    float feedback, float fresh, float keep, int32_t run) {
    const float c = smoothCoefficient;
    float sl = smooth[0];
    float sr = smooth[1];
    if constexpr (kReverbChannelsSideBySide) {
        int32_t j = 0;
        if (run >= 4) {
            Float4 zl = load4(stores[0]);
            Float4 zr = load4(stores[1]);
            for (; j + 4 <= run; j += 4) {
                runChannelGroup(l0, l1, l2, l3, lq0, lq1, inputLeft, outputLeft, j, zl, feedback, fresh, keep);
                runChannelGroup(r0, r1, r2, r3, rq0, rq1, inputRight, outputRight, j, zr, feedback, fresh, keep);
                if constexpr (kSmooth) {
                    for (int32_t m = j; m < j + 4; ++m) {
                        sl = sl + c * (outputLeft[m] - sl);
                        smoothedLeft[m] = sl;
                        sr = sr + c * (outputRight[m] - sr);
                        smoothedRight[m] = sr;
                    }
                }
            }
            store4(stores[0], zl);
            store4(stores[1], zr);
        }
        for (; j < run; ++j) {
            runChannelSample(l0, l1, l2, l3, lq0, lq1, inputLeft, outputLeft, j, stores[0], feedback, fresh, keep);
            runChannelSample(r0, r1, r2, r3, rq0, rq1, inputRight, outputRight, j, stores[1], feedback, fresh, keep);
            if constexpr (kSmooth) {
                sl = sl + c * (outputLeft[j] - sl);
                smoothedLeft[j] = sl;
                sr = sr + c * (outputRight[j] - sr);
                smoothedRight[j] = sr;
            }
        }
    } else {
        runChannelStretch(l0, l1, l2, l3, lq0, lq1, inputLeft, outputLeft, stores[0], feedback, fresh, keep, run);
        runChannelStretch(r0, r1, r2, r3, rq0, rq1, inputRight, outputRight, stores[1], feedback, fresh, keep, run);
        if constexpr (kSmooth) {
            for (int32_t j = 0; j < run; ++j) {
                sl = sl + c * (outputLeft[j] - sl);
                smoothedLeft[j] = sl;
                sr = sr + c * (outputRight[j] - sr);
                smoothedRight[j] = sr;
            }
        }
    }
    if constexpr (kSmooth) {
        smooth[0] = sl;
        smooth[1] = sr;
    }
}

constexpr int32_t kReverbLines = kReverbCombs + kReverbAllpasses;

// Steps a line's read/write place on by `frames` (never more than its length).
inline uint32_t advanceLine(uint32_t at, uint32_t frames, uint32_t length) {
    at += frames;
    return at >= length ? at - length : at;
}

}  // namespace reverb_detail

// Runs `n` samples (one slice at most) of both channels of a reverb: per
// channel four damped combs in parallel on its input, their sum through two
// allpasses in series. `keep` is the damping store's share of its old value.
// The loop runs in stretches up to the next wrap of any line of either
// channel, so no inner loop tests an index. With `kSmooth` the two outputs
// are also smoothed into `smoothers`. Inputs and outputs are distinct arrays
// (the two inputs may be one array).
template <bool kSmooth>
inline void runReverbPair(CombLine (&combs)[2][kReverbCombs], AllpassLine (&allpasses)[2][kReverbAllpasses],
                          float feedback, float fresh, float keep, const float* inputLeft, const float* inputRight,
                          float* outputLeft, float* outputRight, int32_t n,
                          reverb_detail::ReverbSmoothers* smoothers) {  // audio thread
    float stores[2][kReverbCombs];
    for (int32_t ch = 0; ch < 2; ++ch)
        for (int32_t i = 0; i < kReverbCombs; ++i) stores[ch][i] = combs[ch][i].store;
    float smooth[2] = {0.0f, 0.0f};
    float coefficient = 0.0f;
    float* smoothed[2] = {nullptr, nullptr};
    if constexpr (kSmooth) {
        smooth[0] = smoothers->state[0];
        smooth[1] = smoothers->state[1];
        coefficient = smoothers->coefficient;
        smoothed[0] = smoothers->smoothed[0];
        smoothed[1] = smoothers->smoothed[1];
    }
    auto length = [](const std::vector<float>& ring) { return static_cast<uint32_t>(ring.size()); };
    auto here = [](std::vector<float>& ring, uint32_t index) { return ring.data() + index; };
    int32_t done = 0;
    if (n > kSliceFrames) n = kSliceFrames;
    while (done < n) {
        uint32_t run = static_cast<uint32_t>(n - done);
        for (int32_t ch = 0; ch < 2; ++ch) {
            for (const CombLine& comb : combs[ch]) run = std::min(run, length(comb.ring) - comb.index);
            for (const AllpassLine& allpass : allpasses[ch]) run = std::min(run, length(allpass.ring) - allpass.index);
        }
        CombLine(&lc)[kReverbCombs] = combs[0];
        CombLine(&rc)[kReverbCombs] = combs[1];
        AllpassLine(&la)[kReverbAllpasses] = allpasses[0];
        AllpassLine(&ra)[kReverbAllpasses] = allpasses[1];
        const size_t d = static_cast<size_t>(done);
        reverb_detail::runPairStretch<kSmooth>(
            here(lc[0].ring, lc[0].index), here(lc[1].ring, lc[1].index), here(lc[2].ring, lc[2].index),
            here(lc[3].ring, lc[3].index), here(la[0].ring, la[0].index), here(la[1].ring, la[1].index),
            here(rc[0].ring, rc[0].index), here(rc[1].ring, rc[1].index), here(rc[2].ring, rc[2].index),
            here(rc[3].ring, rc[3].index), here(ra[0].ring, ra[0].index), here(ra[1].ring, ra[1].index), inputLeft + d,
            inputRight + d, outputLeft + d, outputRight + d, kSmooth ? smoothed[0] + d : nullptr,
            kSmooth ? smoothed[1] + d : nullptr, stores, smooth, coefficient, feedback, fresh, keep,
            static_cast<int32_t>(run));
        for (int32_t ch = 0; ch < 2; ++ch) {
            for (CombLine& comb : combs[ch])
                comb.index = reverb_detail::advanceLine(comb.index, run, length(comb.ring));
            for (AllpassLine& allpass : allpasses[ch])
                allpass.index = reverb_detail::advanceLine(allpass.index, run, length(allpass.ring));
        }
        done += static_cast<int32_t>(run);
    }
    if constexpr (reverb_detail::kReverbPrefetch) {
        // The next slice's stretch of every line, both of its cache lines.
        auto fetch = [&](std::vector<float>& ring, uint32_t index) {
            __builtin_prefetch(ring.data() + index, 1);
            if (index + 16 < length(ring)) __builtin_prefetch(ring.data() + index + 16, 1);
        };
        for (int32_t ch = 0; ch < 2; ++ch) {
            for (CombLine& comb : combs[ch]) fetch(comb.ring, comb.index);
            for (AllpassLine& allpass : allpasses[ch]) fetch(allpass.ring, allpass.index);
        }
    }
    for (int32_t ch = 0; ch < 2; ++ch)
        for (int32_t i = 0; i < kReverbCombs; ++i) combs[ch][i].store = stores[ch][i];
    if constexpr (kSmooth) {
        smoothers->state[0] = smooth[0];
        smoothers->state[1] = smooth[1];
    }
}

// Steps every line of both channels on by `n` frames without touching them:
// a reverb whose lines and stores all hold +0 and which is fed +0 keeps
// them so and answers +0.
inline void skipReverbPair(CombLine (&combs)[2][kReverbCombs], AllpassLine (&allpasses)[2][kReverbAllpasses],
                           int32_t n) {  // audio thread
    const uint32_t frames = static_cast<uint32_t>(n);
    auto advance = [frames](uint32_t& at, size_t size) {
        const uint32_t length = static_cast<uint32_t>(size);
        at += frames;
        while (at >= length) at -= length;
    };
    for (int32_t ch = 0; ch < 2; ++ch) {
        for (CombLine& comb : combs[ch]) advance(comb.index, comb.ring.size());
        for (AllpassLine& allpass : allpasses[ch]) advance(allpass.index, allpass.ring.size());
    }
}

// True when the `n` slots last written before `index` (wrapping) all hold +0.
inline bool lastWrittenPositiveZero(const std::vector<float>& ring, uint32_t index, int32_t n) {
    const uint32_t length = static_cast<uint32_t>(ring.size());
    const uint32_t count = std::min(length, static_cast<uint32_t>(n));
    if (count <= index) return allPositiveZero(ring.data() + index - count, static_cast<int32_t>(count));
    return allPositiveZero(ring.data(), static_cast<int32_t>(index)) &&
           allPositiveZero(ring.data() + length - (count - index), static_cast<int32_t>(count - index));
}

// Whether every damping store of the pair is +0.
inline bool storesAtZero(const CombLine (&combs)[2][kReverbCombs]) {
    for (int32_t ch = 0; ch < 2; ++ch)
        for (const CombLine& comb : combs[ch])
            if (!allPositiveZero(&comb.store, 1)) return false;
    return true;
}

// After a run of `n` frames: whether every line of the pair wrote only +0 in it.
inline bool pairWroteOnlyZeros(const CombLine (&combs)[2][kReverbCombs],
                               const AllpassLine (&allpasses)[2][kReverbAllpasses], int32_t n) {
    for (int32_t ch = 0; ch < 2; ++ch) {
        for (const CombLine& comb : combs[ch])
            if (!lastWrittenPositiveZero(comb.ring, comb.index, n)) return false;
        for (const AllpassLine& allpass : allpasses[ch])
            if (!lastWrittenPositiveZero(allpass.ring, allpass.index, n)) return false;
    }
    return true;
}

inline uint32_t longestLine(const CombLine (&combs)[2][kReverbCombs],
                            const AllpassLine (&allpasses)[2][kReverbAllpasses]) {
    size_t longest = 0;
    for (int32_t ch = 0; ch < 2; ++ch) {
        for (const CombLine& comb : combs[ch]) longest = std::max(longest, comb.ring.size());
        for (const AllpassLine& allpass : allpasses[ch]) longest = std::max(longest, allpass.ring.size());
    }
    return static_cast<uint32_t>(longest);
}

// A sounding reverb falls silent again, exactly: once it has been fed +0,
// written only +0 and kept its stores at +0 for as long as its longest line,
// every slot of every line has been rewritten with +0 since, and from then
// on it answers +0 without running, as after a clear. `quiet` is whether this
// run was fed +0 and wrote only +0; `longest` the longest line the run
// passes through.
inline bool fallsSilent(uint32_t& quietFrames, bool quiet, int32_t n, uint32_t longest) {
    if (!quiet) {
        quietFrames = 0;
        return false;
    }
    quietFrames += static_cast<uint32_t>(n);
    if (quietFrames < longest) return false;
    quietFrames = 0;
    return true;
}

// True when `x` is finite: a zero times it stays a zero.
inline bool finiteFactor(float x) { return x - x == 0.0f; }

// The room's input for one channel: its reverb send and a little of the
// candy (after width).
template <class T>
inline T roomReverbInput(T reverbSend, T candy) {
    return 0.2f * (reverbSend + 0.05f * candy);
}

// audio thread, per slice: `n` samples of both channels from their inputs
// (arrays distinct from the outputs). Until something other than +0 comes
// in, every line holds +0 and the reverb answers +0 without running.
// It must equal the plain sample-by-sample model of the same arithmetic in
// tests/unit/test_effect_runs.cpp, bit for bit, over any run lengths and wraps.
inline void runRoomReverbSlice(RoomReverb& reverb, const float* inputLeft, const float* inputRight, float* outputLeft,
                               float* outputRight, int32_t n) {
    if (n <= 0) return;
    if (reverb.combs[0][0].ring.empty()) {
        std::fill(outputLeft, outputLeft + n, 0.0f);
        std::fill(outputRight, outputRight + n, 0.0f);
        return;
    }
    if (reverb.stale) reverb.stale = freshenPair(reverb.combs, reverb.allpasses, n);
    if (reverb.silent && finiteFactor(reverb.feedback) && allPositiveZero(inputLeft, n) &&
        allPositiveZero(inputRight, n)) {
        skipReverbPair(reverb.combs, reverb.allpasses, n);
        std::fill(outputLeft, outputLeft + n, 0.0f);
        std::fill(outputRight, outputRight + n, 0.0f);
        return;
    }
    reverb.silent = false;
    for (int32_t done = 0; done < n;) {
        const int32_t chunk = std::min(n - done, kSliceFrames);
        runReverbPair<false>(reverb.combs, reverb.allpasses, reverb.feedback, 0.75f, 0.25f, inputLeft + done,
                             inputRight + done, outputLeft + done, outputRight + done, chunk, nullptr);
        // The stores first: while the tail rings they already say no.
        const bool quiet = !reverb.stale && storesAtZero(reverb.combs) && allPositiveZero(inputLeft + done, chunk) &&
                           allPositiveZero(inputRight + done, chunk) &&
                           pairWroteOnlyZeros(reverb.combs, reverb.allpasses, chunk);
        if (quiet)
            reverb.silent = fallsSilent(reverb.quietFrames, true, chunk, longestLine(reverb.combs, reverb.allpasses));
        else
            reverb.quietFrames = 0;
        done += chunk;
    }
}

// audio thread, one sample, fed by the mix bus.
inline ReverbReturn runRoomReverb(RoomReverb& reverb, const MixBus& bus) {
    const float inputLeft = roomReverbInput(bus.reverbSendLeft, bus.candyLeft);
    const float inputRight = roomReverbInput(bus.reverbSendRight, bus.candyRight);
    ReverbReturn out;
    runRoomReverbSlice(reverb, &inputLeft, &inputRight, &out.left, &out.right, 1);
    return out;
}
