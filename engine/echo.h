// The ping-pong echo: a tempo-synced delay whose repeats alternate between
// two rings (left and right), each pass through a lowpass, so the echo
// bounces across the stereo field and darkens as it fades. The delay glides
// to a new tempo or time instead of jumping, so it never clicks.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "engine/block_ops.h"
#include "engine/coefficient_memo.h"
#include "engine/limits.h"
#include "engine/one_pole.h"
#include "engine/oscillators.h"
#include "engine/scoped_local.h"
#include "engine/simd4.h"
#include "engine/stereo_ring.h"
#include "engine/timeline.h"
#include "params/portable_math.h"
#include "params/settings.h"

struct Echo {
    std::vector<float> ringA;
    std::vector<float> ringB;  // the input enters here
    uint64_t mask = 0;
    uint64_t writeCounter = 0;
    double delay = -1.0;  // samples; negative after reset: the next slice jumps to the target
    double targetDelay = 0.0;
    OnePole toneA;
    OnePole toneB;
    float toneCoefficient = 0.0f;
    CoefficientMemo<float, 2> toneMemo;  // by echotone and rate
    bool throwActive = false;
    float throwLevel = 0.0f;  // the throw's send, gliding open and shut: 0 to 1
    float washLevel = 0.0f;
    bool silent = true;        // both rings +0 (since the last clear, or rewritten so since), only +0 sent in
    bool stale = false;        // forgotten rather than cleared: see forgetRing
    uint64_t quietFrames = 0;  // frames in a row sent +0 that wrote only +0 into both rings
};

struct EchoReturn {
    float left;
    float right;
};

// Ring length for 4.2 seconds at `sampleRate`, a power of two. The rate is
// the engine's (already bounded); anything else is held to the bounds so the
// size stays finite.
inline uint64_t echoRingLength(double sampleRate) {
    double frames = sampleRate * kRingSeconds;
    if (!(frames >= 1.0)) frames = 1.0;
    if (frames > kMaxSampleRate * kRingSeconds) frames = kMaxSampleRate * kRingSeconds;
    return nextPowerOfTwo(static_cast<uint64_t>(static_cast<int64_t>(frames)));
}

// Sizes and clears both rings; the only place the echo allocates.
inline void sizeEcho(Echo& echo, double sampleRate) {  // host or audio thread, from setSampleRate
    const uint64_t length = echoRingLength(sampleRate);
    echo.ringA.assign(length, 0.0f);
    echo.ringB.assign(length, 0.0f);
    echo.mask = length - 1;
    echo.writeCounter = 0;
    echo.delay = -1.0;
    echo.stale = false;
    echo.silent = std::bit_cast<uint32_t>(echo.toneA.state) == 0 && std::bit_cast<uint32_t>(echo.toneB.state) == 0;
    echo.quietFrames = 0;
}

// Silences the echo without touching its size (engine reset). The rings are
// forgotten, not cleared (see forgetRing): both are written at the counter,
// every sample, from 0 on.
inline void clearEcho(Echo& echo) {
    forgetRing(echo.stale, echo.writeCounter);
    echo.writeCounter = 0;
    echo.delay = -1.0;
    // The tone states feed the rings, so they are cleared too or a faint echo would survive.
    echo.toneA.state = 0.0f;
    echo.toneB.state = 0.0f;
    echo.throwLevel = 0.0f;
    echo.silent = true;
    echo.quietFrames = 0;
}

// audio thread, once per slice: delay target, tone, throw window and wash level.
inline void prepareEcho(Echo& echo, const SliceTimeline& slice, const EngineSettings& settings, double samplesPerBeat,
                        float sampleRate) {
    const double longest = static_cast<double>(echo.ringA.size()) - 5.0;
    double target = settings.echotime * samplesPerBeat;
    if (!(target <= longest)) target = longest;  // also NaN
    if (!(target >= 0.0)) target = 0.0;
    echo.targetDelay = target;
    if (echo.delay < 0.0) echo.delay = target;
    echo.toneCoefficient = recall(echo.toneMemo, {inputBits(settings.echotone), inputBits(sampleRate)}, [&] {
        return onePoleCutoff(600.0f * pm::pow(25.0f, settings.echotone), sampleRate);  // 600 Hz to 15 kHz
    });
    echo.throwActive = settings.throw_ > 0.0f && slice.inBuild && slice.relative >= -settings.gap - settings.throwlen &&
                       slice.relative < -settings.gap;
    echo.washLevel = slice.inBuild ? slice.buildProgress * settings.wash * 0.5f : 0.0f;
}

// A send of both sides of a signal at a gain: the gain times their mean, for
// one sample (float) or four (Float4).
template <class T>
inline T sendOfBothSides(float gain, T left, T right) {
    return gain * (left + right) * 0.5f;
}

// The slice's gains: the effected track thrown into the echo over the last
// beats before the gap, and the dry track washed into the room reverb,
// growing over the build.
inline float echoThrowGain(const EngineSettings& settings) { return settings.mix * settings.throw_; }
inline float washGain(const Echo& echo, const EngineSettings& settings) { return echo.washLevel * settings.mix; }

// The throw's send opens and shuts in a 3 ms line, so that each repeat of
// the echo starts and ends without a step.
constexpr float kThrowGlideSeconds = 0.003f;

// The throw's send over `n` samples of the effected track into `sends`, its
// level gliding to open or shut. audio thread
inline void runThrowSend(Echo& echo, const EngineSettings& settings, const float* trackLeft, const float* trackRight,
                         float* sends, int32_t n, float sampleRate) {
    const float gain = echoThrowGain(settings);
    const float target = echo.throwActive ? 1.0f : 0.0f;
    const float step = 1.0f / (kThrowGlideSeconds * sampleRate);
    float level = echo.throwLevel;
    for (int32_t i = 0; i < n; ++i) {
        level = level < target ? std::min(level + step, target) : std::max(level - step, target);
        sends[i] = sendOfBothSides(gain * level, trackLeft[i], trackRight[i]);
    }
    echo.throwLevel = level;
}

// The two sends of one sample.
inline float echoThrowSend(const Echo& echo, const EngineSettings& settings, float trackLeft, float trackRight) {
    return echo.throwActive ? sendOfBothSides(echoThrowGain(settings), trackLeft, trackRight) : 0.0f;
}
inline float washSend(const Echo& echo, const EngineSettings& settings, float dryLeft, float dryRight) {
    return sendOfBothSides(washGain(echo, settings), dryLeft, dryRight);
}

namespace echo_detail {

// A stretch of the echo at a delay that holds still: both taps of every
// sample, the two tone filters with the rings' new inputs in their shadow,
// and the return. The taps read one contiguous stretch of each ring and the
// writes fill another that the reads never reach (the delay is longer than
// the stretch, and the two stretches lie apart), so every sample sees the
// same operands as in one pass per sample. Four samples at a time the taps
// and returns run as vectors in the same loop as the tone filters' serial
// steps, whose latency they fill; the samples left over one by one. Out of
// line, so that its arrays stay as distinct as its parameters say.
[[gnu::noinline]] inline void runSteadyStretch(float* __restrict ringA, float* __restrict ringB,
                                               const float* __restrict readA, const float* __restrict readB, float frac,
                                               OnePole& toneA, OnePole& toneB, float tone,
                                               const float* __restrict sends, float candy, float feedback, float near,
                                               float far, float* __restrict outLeft, float* __restrict outRight,
                                               int32_t n) {
    ScopedLocal localA(toneA.state);
    ScopedLocal localB(toneB.state);
    float& stateA = localA.value;
    float& stateB = localB.value;
    auto steps = [&](const float* tapA, const float* tapB, int32_t k, int32_t count) {
        for (int32_t m = 0; m < count; ++m) {
            stateA = stateA + tone * (tapA[m] - stateA);
            stateB = stateB + tone * (tapB[m] - stateB);
            ringB[k + m] = sends[k + m] * candy + stateA * feedback;
            ringA[k + m] = stateB * feedback;
        }
    };
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const Float4 a0 = load4(readA + k);
        const Float4 tapA = a0 + (load4(readA + k + 1) - a0) * frac;
        const Float4 b0 = load4(readB + k);
        const Float4 tapB = b0 + (load4(readB + k + 1) - b0) * frac;
        float tapsA[4];
        float tapsB[4];
        store4(tapsA, tapA);
        store4(tapsB, tapB);
        steps(tapsA, tapsB, k, 4);
        store4(outLeft + k, tapB * near + tapA * far);
        store4(outRight + k, tapA * near + tapB * far);
    }
    for (; k < n; ++k) {
        const float a0 = readA[k];
        const float tapA = a0 + (readA[k + 1] - a0) * frac;
        const float b0 = readB[k];
        const float tapB = b0 + (readB[k + 1] - b0) * frac;
        steps(&tapA, &tapB, k, 1);
        outLeft[k] = tapB * near + tapA * far;
        outRight[k] = tapA * near + tapB * far;
    }
}

// The slice's three paths and their entry conditions follow, each always
// inlined into runSoundingEcho: compiled as one function they leave the
// inlining budget of the engine's other units as it was (as GCC 12.2
// weighs it).
//
// What every path of a slice reads besides the echo: the tone filters'
// coefficient, the send and feedback gains and the two return gains.
struct EchoSlice {
    float tone;
    float candy;
    float feedback;
    float near;
    float far;
};

[[gnu::always_inline]] inline EchoSlice echoSlice(const Echo& echo, const EngineSettings& settings) {
    return {echo.toneCoefficient, settings.candy, settings.echofb, 0.5f + 0.5f * settings.echowidth,
            0.5f - 0.5f * settings.echowidth};
}

// Whether the delay's glide has arrived: its next step would leave the
// delay's bits as they are.
[[gnu::always_inline]] inline bool glideSettled(const Echo& echo) {
    const double delay = echo.delay;
    return std::bit_cast<uint64_t>(delay + 0.0005 * (echo.targetDelay - delay)) == std::bit_cast<uint64_t>(delay);
}

// The return of rings of +0: what the silent path writes out.
[[gnu::always_inline]] inline float silentAnswer(const EchoSlice& s) { return 0.0f * s.near + 0.0f * s.far; }

// Whether a silent echo stays silent over this slice. Rings of +0 fed +0
// read +0 taps, keep their +0 and answer silentAnswer, as long as every
// factor is finite and no product turns negative. The tone states stay as
// they are under a step fed +0 taps (after a tail each has come to rest, +0
// or a value whose step flushes to nothing) and what they feed back writes
// +0.
[[gnu::always_inline]] inline bool staysSilent(const Echo& echo, const EchoSlice& s, const float* sends, int32_t n) {
    const float answer = silentAnswer(s);
    const float stateA = echo.toneA.state;
    const float stateB = echo.toneB.state;
    const float darkA = stateA + s.tone * (0.0f - stateA);
    const float darkB = stateB + s.tone * (0.0f - stateB);
    return s.tone - s.tone == 0.0f && answer - answer == 0.0f &&
           std::bit_cast<uint32_t>(darkA) == std::bit_cast<uint32_t>(stateA) &&
           std::bit_cast<uint32_t>(darkB) == std::bit_cast<uint32_t>(stateB) &&
           std::bit_cast<uint32_t>(0.0f * s.candy + darkA * s.feedback) == 0 &&
           std::bit_cast<uint32_t>(darkB * s.feedback) == 0 && allPositiveZero(sends, n);
}

// The silent path: the delay glides unless it has settled, the return is
// silentAnswer and the rings keep their +0 (written out only where their
// storage was forgotten).
[[gnu::always_inline]] inline void runSilentEcho(Echo& echo, const EchoSlice& s, float* outLeft, float* outRight,
                                                 int32_t n) {
    const float answer = silentAnswer(s);
    if (!glideSettled(echo)) {
        double delay = echo.delay;
        const double target = echo.targetDelay;
        for (int32_t k = 0; k < n; ++k) delay = delay + 0.0005 * (target - delay);
        echo.delay = delay;
    }
    // Four at a time, one side after the other: runs of vector stores.
    forEachFrameByFours(n, [&](int32_t k) { outLeft[k] = answer; });
    forEachFrameByFours(n, [&](int32_t k) { outRight[k] = answer; });
    float* ringA = echo.ringA.data();
    float* ringB = echo.ringB.data();
    const uint64_t mask = echo.mask;
    const uint64_t w = echo.writeCounter;
    if (echo.stale) {
        // What the rings hold here is +0; forgotten storage has to say so.
        for (int32_t k = 0; k < n; ++k) {
            ringA[(w + static_cast<uint64_t>(k)) & mask] = 0.0f;
            ringB[(w + static_cast<uint64_t>(k)) & mask] = 0.0f;
        }
    }
    echo.writeCounter = w + static_cast<uint64_t>(n);
    noteRingWritten(echo.stale, mask, echo.writeCounter);
}

// Where a steady stretch reads and writes: both taps from slot i0 on at the
// fraction `frac`, the writes from slot `at` on.
struct SteadyPlace {
    bool fits;
    uint64_t i0;
    uint64_t at;
    float frac;
};

// Whether a slice runs as one steady stretch. Once the glide has settled the
// slice's positions are the first one plus the frame number: while they
// stay in one binade below 2^52 each step of one frame is an even number of
// units in the last place, so it is exact and rounds as the per-sample sum
// would, the fraction never changes and the taps move one slot a frame. The
// stretch then fits when neither its taps nor its writes wrap, the two lie
// apart, and on forgotten storage the taps stay below the counter.
[[gnu::always_inline]] inline SteadyPlace steadyStretchPlace(const Echo& echo, int32_t n) {
    const double delay = echo.delay;
    const uint64_t mask = echo.mask;
    const uint64_t w = echo.writeCounter;
    if (glideSettled(echo) && n >= 1 && n <= kSliceFrames && delay >= static_cast<double>(kSliceFrames + 2)) {
        const double first = static_cast<double>(w) - delay;
        const double last = static_cast<double>(w + static_cast<uint64_t>(n - 1)) - delay;
        if (first >= 1.0 && last < 4503599627370496.0 &&
            (std::bit_cast<uint64_t>(first) >> 52) == (std::bit_cast<uint64_t>(last) >> 52)) {
            const RingTap t = ringTap(mask, first);
            const uint64_t i0 = t.i0;
            const uint64_t at = w & mask;
            const uint64_t count = static_cast<uint64_t>(n);
            // Forgotten storage reads as +0 from the counter on: the taps then
            // have to stay below it.
            const bool fresh = !echo.stale || i0 + count < w;
            if (fresh && i0 + count <= mask && at + count <= mask + 1 && (i0 + count < at || at + count <= i0))
                return {true, i0, at, t.frac};
        }
    }
    return {false, 0, 0, 0.0f};
}

// The steady path: one stretch at the place found, the counter moved on.
[[gnu::always_inline]] inline void runSteadyEcho(Echo& echo, const EchoSlice& s, const SteadyPlace& place,
                                                 const float* sends, float* outLeft, float* outRight, int32_t n) {
    float* ringA = echo.ringA.data();
    float* ringB = echo.ringB.data();
    const uint64_t w = echo.writeCounter;
    runSteadyStretch(ringA + place.at, ringB + place.at, ringA + place.i0, ringB + place.i0, place.frac, echo.toneA,
                     echo.toneB, s.tone, sends, s.candy, s.feedback, s.near, s.far, outLeft, outRight, n);
    echo.writeCounter = w + static_cast<uint64_t>(n);
    noteRingWritten(echo.stale, echo.mask, echo.writeCounter);
}

// The per-sample path, for every other slice: per sample it glides the
// delay, taps both rings at one shared position, writes the send into ring B
// and each ring's darkened repeat into the other; the state lives in locals
// for the loop.
[[gnu::always_inline]] inline void runEchoPerSample(Echo& echo, const EchoSlice& s, const float* sends, float* outLeft,
                                                    float* outRight, int32_t n) {
    ScopedLocal localDelay(echo.delay);
    double& delay = localDelay.value;
    const double target = echo.targetDelay;
    float* ringA = echo.ringA.data();
    float* ringB = echo.ringB.data();
    const uint64_t mask = echo.mask;
    ScopedLocal localCounter(echo.writeCounter);
    uint64_t& w = localCounter.value;
    const float tone = s.tone;
    const float candy = s.candy;
    const float feedback = s.feedback;
    const float near = s.near;
    const float far = s.far;
    ScopedLocal localToneA(echo.toneA);
    ScopedLocal localToneB(echo.toneB);
    OnePole& toneA = localToneA.value;
    OnePole& toneB = localToneB.value;
    // One loop for rings that hold only this session, one for forgotten ones.
    auto perSample = [&](auto stale) {
        for (int32_t k = 0; k < n; ++k) {
            delay = delay + 0.0005 * (target - delay);  // about 2000 samples
            // Both taps from one floor of the position.
            const RingTap t = ringTap(mask, static_cast<double>(w) - delay);
            float tapA, tapB;
            if constexpr (stale()) {
                tapA = readFreshTap(ringA, t, w);
                tapB = readFreshTap(ringB, t, w);
            } else {
                tapA = readTap(ringA, t);
                tapB = readTap(ringB, t);
            }
            const float darkA = runOnePole(toneA, tone, tapA);
            const float darkB = runOnePole(toneB, tone, tapB);
            const uint64_t at = w & mask;
            ringB[at] = sends[k] * candy + darkA * feedback;
            ringA[at] = darkB * feedback;
            ++w;
            outLeft[k] = tapB * near + tapA * far;
            outRight[k] = tapA * near + tapB * far;
        }
    };
    if (echo.stale)
        perSample(std::true_type{});
    else
        perSample(std::false_type{});
    noteRingWritten(echo.stale, mask, w);
}

}  // namespace echo_detail

// audio thread, per slice: `n` samples of echo sends into the echo's
// return, by one of three paths:
// - silent, while the echo is silent (both rings +0 since the last clear or
//   rewritten so, only +0 sent in) and staysSilent holds for the slice;
// - steady stretch, when the glide has settled and steadyStretchPlace finds
//   the slice's taps and writes in one piece each;
// - per sample, for every other slice.
// A silent echo that fails staysSilent is silent no longer. Before the rings
// are sized the delay glides and the return is 0.
inline void runSoundingEcho(Echo& echo, const float* sends, const EngineSettings& settings, float* outLeft,
                            float* outRight, int32_t n) {
    if (echo.ringA.empty()) {
        double delay = echo.delay;
        const double target = echo.targetDelay;
        for (int32_t k = 0; k < n; ++k) {
            delay = delay + 0.0005 * (target - delay);
            outLeft[k] = 0.0f;
            outRight[k] = 0.0f;
        }
        echo.delay = delay;
        return;
    }
    const echo_detail::EchoSlice s = echo_detail::echoSlice(echo, settings);
    if (echo.silent) {
        if (echo_detail::staysSilent(echo, s, sends, n)) {
            echo_detail::runSilentEcho(echo, s, outLeft, outRight, n);
            return;
        }
        echo.silent = false;
    }
    const echo_detail::SteadyPlace place = echo_detail::steadyStretchPlace(echo, n);
    if (place.fits) {
        echo_detail::runSteadyEcho(echo, s, place, sends, outLeft, outRight, n);
        return;
    }
    echo_detail::runEchoPerSample(echo, s, sends, outLeft, outRight, n);
}

// A sounding echo falls silent again, exactly: once it has been sent +0 and
// written only +0 into both rings for a whole ring's length, every slot has
// been rewritten with +0 since, and it takes the silent path as after a
// clear whenever its tone states are at rest there.
// It must equal the plain sample-by-sample model of the same arithmetic in
// tests/unit/test_effect_runs.cpp, bit for bit, over any run lengths and wraps.
inline void runEchoRun(Echo& echo, const float* sends, const EngineSettings& settings, float* outLeft, float* outRight,
                       int32_t n) {
    if (n <= 0) return;
    const bool wasSilent = echo.silent;
    const uint64_t from = echo.writeCounter;
    runSoundingEcho(echo, sends, settings, outLeft, outRight, n);
    if (wasSilent || echo.ringA.empty()) return;
    // What was written first: while the tail rings, its first slot already says no.
    bool quiet = true;
    const uint64_t mask = echo.mask;
    for (uint64_t w = from; quiet && w != echo.writeCounter; ++w)
        quiet = (std::bit_cast<uint32_t>(echo.ringA[w & mask]) | std::bit_cast<uint32_t>(echo.ringB[w & mask])) == 0;
    quiet = quiet && allPositiveZero(sends, n);
    if (!quiet) {
        echo.quietFrames = 0;
        return;
    }
    echo.quietFrames += static_cast<uint64_t>(n);
    if (echo.quietFrames > mask) {
        echo.silent = true;
        echo.quietFrames = 0;
    }
}

// audio thread, one sample.
inline EchoReturn runEcho(Echo& echo, float echoSend, const EngineSettings& settings) {
    EchoReturn out;
    runEchoRun(echo, &echoSend, settings, &out.left, &out.right, 1);
    return out;
}

// What a quiet echo writes into rings A and B at every sample, or false
// when it is not quiet. A tail can leave a tone state at a tiny value whose
// next step flushes to nothing: it stands still, and the feedback it writes
// flushes to a zero, -0 where the state is negative, so the echo never
// counts itself silent (it waits for +0). A tap over two zeros of either
// sign reads +0, so once both rings have held only zeros for a whole ring
// length (`zeroFrames` frames in a row of stopped blocks wrote nothing else),
// every tap reads +0, both states stand still and every sample writes the
// same two zeros and answers as a silent echo does. One of them is -0 here:
// with two +0 the echo turns silent by itself.
inline bool quietEchoWrites(const Echo& echo, const EngineSettings& settings, uint64_t zeroFrames, float& writeA,
                            float& writeB) {
    if (zeroFrames <= echo.mask) return false;
    const float tone = echo.toneCoefficient;
    const float stateA = echo.toneA.state;
    const float stateB = echo.toneB.state;
    const float darkA = stateA + tone * (0.0f - stateA);
    const float darkB = stateB + tone * (0.0f - stateB);
    if (std::bit_cast<uint32_t>(darkA) != std::bit_cast<uint32_t>(stateA) ||
        std::bit_cast<uint32_t>(darkB) != std::bit_cast<uint32_t>(stateB))
        return false;
    const float feedback = settings.echofb;
    writeB = 0.0f * settings.candy + darkA * feedback;
    writeA = darkB * feedback;
    const uint32_t a = std::bit_cast<uint32_t>(writeA);
    const uint32_t b = std::bit_cast<uint32_t>(writeB);
    return ((a | b) << 1) == 0 && (a | b) != 0;
}
