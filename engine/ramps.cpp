#include "engine/ramps.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "engine/block_ops.h"
#include "engine/hashes.h"
#include "engine/limits.h"
#include "engine/timeline.h"
#include "params/portable_math.h"
#include "params/scales.h"
#include "params/settings.h"

namespace {

constexpr float kIntThreshold = 0.02f;  // an Int lane at or below this leaves its effect idle
constexpr double kRepeatFade = 64.0;    // repeat fragment edges fade over 64 samples
constexpr double kRepeatMinimum = 64.0;
constexpr double kGlitchFade = 64.0;  // as the switch segments: no edge cuts in under a millisecond
constexpr double kGlitchLoopMinimum = 32.0;

// Fragment lengths in beats, picked by the nearest integer to Int x 4.
constexpr double kRepeatBeats[5] = {0.5, 0.25, 0.125, 0.0625, 0.03125};
constexpr double kGateBeats[5] = {1.0, 0.5, 0.25, 0.125, 0.0625};

float unit(float x) { return x >= 0.0f ? std::min(x, 1.0f) : 0.0f; }  // not-a-number reads as 0

int32_t quarterChoice(float amount) { return static_cast<int32_t>(std::lround(unit(amount) * 4.0f)); }

float pitchRatio(float pitch) { return pm::exp2(scaled(kStepPitchOctaves, pitch)); }

float recallPitchRatio(PitchRatioMemo& memo, float pitch) {
    return recall(memo, {inputBits(pitch)}, [&] { return pitchRatio(pitch); });
}

// 1/x when x is a power of two, whose product then has exactly the bits of
// the quotient by x; 0 for any other x.
double exactReciprocal(double x) {
    if (!(x >= 0x1p-1000 && x <= 0x1p1000)) return 0.0;
    int exponent = 0;
    if (std::frexp(x, &exponent) != 0.5) return 0.0;
    return std::ldexp(1.0, 1 - exponent);
}

double clampLength(double x, double lo, double hi) {
    if (!(x >= lo)) return lo;
    return x > hi ? hi : x;
}

float safeSampleRate(float sampleRate) {
    if (std::isnan(sampleRate)) return static_cast<float>(kFallbackSampleRate);
    return std::clamp(sampleRate, static_cast<float>(kMinSampleRate), static_cast<float>(kMaxSampleRate));
}

// Conversions between whole numbers in 64-bit integers and doubles, as the
// sample loops make them. 32-bit ARM has no instruction for a 64-bit integer
// and calls a library helper for each; a value that fits in 32 bits takes
// the 32-bit instruction there, which gives the same value.
#if defined(__arm__) && !defined(__aarch64__)
constexpr bool kLongConversionsCall = true;
#else
constexpr bool kLongConversionsCall = false;
#endif

inline int64_t truncatedToLong(double x) {  // x inside the int64_t range
    if (kLongConversionsCall && x > -0x1p31 && x < 0x1p31) return static_cast<int32_t>(x);
    return static_cast<int64_t>(x);
}

inline uint64_t truncatedToUnsigned(double x) {  // x from 0 to below 2^64
    if (kLongConversionsCall && x < 0x1p32) return static_cast<uint32_t>(x);
    return static_cast<uint64_t>(x);
}

inline double longAsDouble(int64_t x) {
    if (kLongConversionsCall && x >= INT32_MIN && x <= INT32_MAX) return static_cast<double>(static_cast<int32_t>(x));
    return static_cast<double>(x);
}

inline double unsignedAsDouble(uint64_t x) {
    if (kLongConversionsCall && x <= UINT32_MAX) return static_cast<double>(static_cast<uint32_t>(x));
    return static_cast<double>(x);
}

// std::floor's value without the library call the sample loops would pay:
// from 2^52 up every double is whole already (or infinite, or not a number);
// below, truncation corrected by one, the sign kept for -0.
inline double floorExact(double x) {
    if (!(std::fabs(x) < 4503599627370496.0)) return x;
    const double whole = longAsDouble(truncatedToLong(x));
    return std::copysign(whole > x ? whole - 1.0 : whole, x);
}

// std::fmod(x, y) for y above 0; a non-negative x below 2y, the usual case,
// is wrapped by one exact subtraction.
inline double wrapOnce(double x, double y) {
    if (x >= 0.0 && x < y) return x;
    if (x >= y && x < 2.0 * y) return x - y;
    return std::fmod(x, y);
}

// floor(x) as a grid index, defined for every double: held inside +-4e18,
// and 0 for not a number.
inline int64_t clampedFloorIndex(double x) {
    constexpr double kLimit = 4.0e18;
    if (std::isnan(x)) return 0;
    return static_cast<int64_t>(floorExact(std::clamp(x, -kLimit, kLimit)));
}

float lane(const float (&steps)[48], int32_t k, int32_t step, float fraction) {
    const float a = steps[16 * k + step];
    const float b = steps[16 * k + step + 1];
    return unit(a + fraction * (b - a));
}

// std::round's value (halves away from zero, the sign of zero kept) without
// the library call, which the crusher would pay every few samples.
float roundHalfAway(float x) {
    if (!(std::fabs(x) < 8388608.0f)) return x;  // already whole, or not a number
    const float whole = static_cast<float>(static_cast<int32_t>(x));
    const float rest = x - whole;  // exact below 2^23
    const float rounded = std::fabs(rest) >= 0.5f ? whole + (x < 0.0f ? -1.0f : 1.0f) : whole;
    return std::copysign(rounded, x);
}

// The ramp ring's storage, for the loops.
struct RampRingView {
    float* left;
    float* right;
    uint64_t mask;
    bool stale;  // see forgetRing
};

RampRingView ringView(RampProcessor& ramp) {
    return {ramp.ring.left.data(), ramp.ring.right.data(), ramp.ring.mask, ramp.ring.stale};
}

// The ring's freshness at the sample written at counter `w`, after its write:
// freshLimit's, or for a ring without a forgotten past, every index.
template <bool Stale>
inline auto freshAfter(uint64_t w) {
    if constexpr (Stale) {
        return freshLimit(true, w + 1);
    } else {
        return EveryIndexFresh{};
    }
}

template <class Fresh>
[[gnu::always_inline]] inline StereoSample readRampRing(const RampRingView& ring, double q, Fresh fresh) {
    const RingTap t = ringTap(ring.mask, q);
    return {readFreshTap(ring.left, t, fresh), readFreshTap(ring.right, t, fresh)};
}

// The same for a q that cannot be negative, whose floor is its truncation.
template <class Fresh>
[[gnu::always_inline]] inline StereoSample readRampRingAbove(const RampRingView& ring, double q, Fresh fresh) {
    if (!(q >= 0.0 && q < 0x1p62)) return readRampRing(ring, q, fresh);
    const int64_t whole = truncatedToLong(q);
    const uint64_t i0 = static_cast<uint64_t>(whole) & ring.mask;
    const RingTap t{i0, (i0 + 1) & ring.mask, static_cast<float>(q - longAsDouble(whole))};
    return {readFreshTap(ring.left, t, fresh), readFreshTap(ring.right, t, fresh)};
}

// The same at a whole position, whose fraction is +0.
template <class Fresh>
[[gnu::always_inline]] inline StereoSample readRampRingWhole(const RampRingView& ring, uint64_t position, Fresh fresh) {
    const uint64_t i0 = position & ring.mask;
    const RingTap t{i0, (i0 + 1) & ring.mask, 0.0f};
    return {readFreshTap(ring.left, t, fresh), readFreshTap(ring.right, t, fresh)};
}

// A beat repeat: the first L samples of the region are captured, then looped
// with 64-sample fades at the loop point. A long hold re-takes the latest L
// samples at a loop point before the ring can overwrite the fragment.
struct RepeatRun {
    double length;
    uint64_t lengthCeil;  // whole samples of the fragment
    uint64_t passGuard;   // two of the longest fragments
    double speed;
    float gain;
    float mix;
    double fadeSpan;  // the read offsets a fade spans
};

RepeatRun repeatRun(const RampSliceCoefficients& c) {
    // The fades last 64 samples of output at any pitch: a fragment read
    // faster than it was taken crosses its fades in as many samples.
    return {c.repeatLength,
            static_cast<uint64_t>(std::ceil(c.repeatLength)),
            static_cast<uint64_t>(2.0 * c.repeatLongest + 2.0),
            c.repeatSpeed,
            c.repeatGain,
            c.repeatMix,
            c.repeatSpeed > 1.0 ? kRepeatFade * c.repeatSpeed : kRepeatFade};
}

template <bool Stale>
[[gnu::always_inline]] inline void runRepeat(RampRepeat& rep, const RepeatRun& c, const RampRingView& ring, uint64_t w,
                                             float& left, float& right) {
    if (!rep.repeating) {
        rep.length = c.length;
        rep.repeating = rep.counter >= rep.length;
    }
    const double length = rep.length;
    float wetLeft = left;
    float wetRight = right;
    if (rep.repeating) {
        const uint64_t mask = ring.mask;
        const uint64_t ringLength = mask + 1;
        const uint64_t newest = w - c.lengthCeil;
        if (w - rep.captureStart >= ringLength) {
            // Resumed after a pause longer than the ring: the old fragment is gone.
            rep.captureStart = newest;
            if (rep.offset >= length) rep.offset = wrapOnce(rep.offset, length);
        }
        const double offset = rep.offset;
        const double q = unsignedAsDouble(rep.captureStart & mask) + offset;
        // Both ends at least a fade away divide to 1 or more: the clamp's 1.
        const double span = c.fadeSpan;
        const float fade =
            offset >= span && length - offset >= span
                ? 1.0f
                : static_cast<float>(std::clamp(std::min((length - offset) / span, offset / span), 0.0, 1.0));
        const StereoSample wet = readRampRingAbove(ring, q, freshAfter<Stale>(w));
        // The first repeat takes over from the track in a crossfade of the
        // same 64 samples, instead of replacing it by a fragment fading in.
        const float entry = rep.entry;
        rep.entry = std::min(entry + static_cast<float>(1.0 / kRepeatFade), 1.0f);
        wetLeft = wet.left * fade * entry + left * (1.0f - entry);
        wetRight = wet.right * fade * entry + right * (1.0f - entry);
        rep.offset = offset + c.speed;
        if (rep.offset >= length) {
            rep.offset -= length;
            rep.length = c.length;  // at the loop point, where the fade is closed
            if (rep.offset >= rep.length) rep.offset = wrapOnce(rep.offset, rep.length);
            if (w - rep.captureStart + c.passGuard >= ringLength) rep.captureStart = newest;
        }
    }
    rep.counter += 1.0;
    left = left + c.mix * (wetLeft * c.gain - left);
    right = right + c.mix * (wetRight * c.gain - right);
}

// A random glitch per quarter beat of the host grid, then a crusher that
// holds each value for a few samples and quantises it. This is the part
// before the glitch's pitch shifter: it leaves the crushed value.
struct GlitchRun {
    double segment;
    float chance;
    int32_t seed;
    float levels;
    int32_t hold;
};

GlitchRun glitchRun(const RampSliceCoefficients& c) {
    return {c.glitchSegment, c.glitchChance, c.seed, c.crushLevels, c.crushHold};
}

// The 64-sample fades at both edges of a glitch segment that ends at sample
// `s`, at sample `k`. Both ends at least a fade away divide to 1 or more: the clamp's 1.
inline float glitchEdgeFade(double s, double k) {
    if (k >= kGlitchFade && s - k >= kGlitchFade) return 1.0f;
    return static_cast<float>(std::clamp(std::min((s - k) / kGlitchFade, k / kGlitchFade), 0.0, 1.0));
}

inline int64_t quarterBeat(double beatPosition) { return clampedFloorIndex(beatPosition * 4.0 + 1e-9); }

template <bool Stale>
[[gnu::always_inline]] inline void runGlitchCrush(RampGlitch& g, const GlitchRun& c, const RampRingView& ring,
                                                  uint64_t w, int64_t m, double beat, float left, float right,
                                                  float& heldLeft, float& heldRight) {
    if (m != g.segment) {
        g.segment = m;
        g.counter = 0.0;
        g.length = c.segment;
        // A segment taken up after its line (the region or the glitch
        // starting within a quarter beat) still fades out by the next one.
        const double toLine = (longAsDouble(m) + 1.0 - beat * 4.0) * c.segment;
        g.end = toLine > 0.0 && toLine < c.segment ? toLine : c.segment;
        g.capture = w;
        const uint32_t h = glitchHash(c.seed, m);
        g.type = lowChance(h) < c.chance ? static_cast<int32_t>((h >> 16) % 3u) + 1 : kGlitchNone;
    }

    const double s = g.length;
    const double k = g.counter;
    g.counter = k + 1.0;
    if (g.hold < c.hold) {
        // The crushed value holds: the glitch's sound at this sample is not taken.
        ++g.hold;
        heldLeft = g.heldLeft;
        heldRight = g.heldRight;
        return;
    }

    float dryLeft = left;
    float dryRight = right;
    if (g.type == kGlitchReverse || g.type == kGlitchLoop) {
        const uint64_t captured = g.capture & ring.mask;
        // Reversed, the position is a whole number, exact in double below 2^52.
        const StereoSample wet =
            g.type == kGlitchReverse && k < 0x1p52
                ? readRampRingWhole(ring, captured - 1 - truncatedToUnsigned(k), freshAfter<Stale>(w))
                : readRampRing(ring,
                               g.type == kGlitchReverse ? unsignedAsDouble(captured) - 1.0 - k
                                                        : unsignedAsDouble(captured) - s +
                                                              wrapOnce(k, std::max(0.5 * s, kGlitchLoopMinimum)),
                               freshAfter<Stale>(w));
        float h = glitchEdgeFade(g.end, k);
        if (g.type == kGlitchLoop) {
            // The loop point fades as the segment's edges do.
            const double loop = std::max(0.5 * s, kGlitchLoopMinimum);
            const double r = wrapOnce(k, loop);
            if (r < kGlitchFade || loop - r < kGlitchFade)
                h = std::min(h, static_cast<float>(std::clamp(std::min(r, loop - r) / kGlitchFade, 0.0, 1.0)));
        }
        dryLeft = dryLeft * (1.0f - h) + wet.left * h;
        dryRight = dryRight * (1.0f - h) + wet.right * h;
    } else if (g.type == kGlitchMute) {
        // Muted within the same fades at the edges.
        const float h = glitchEdgeFade(g.end, k);
        dryLeft = dryLeft * (1.0f - h);
        dryRight = dryRight * (1.0f - h);
    }
    g.hold = 0;
    g.heldLeft = roundHalfAway(dryLeft * c.levels) / c.levels;
    g.heldRight = roundHalfAway(dryRight * c.levels) / c.levels;
    heldLeft = g.heldLeft;
    heldRight = g.heldRight;
}

// A volume gate open for the first half of each division, smoothed so its
// edges never click. Its one-pole runs in the ring stages' loop, where its
// chain of three steps a sample hides behind their work.
struct GateRun {
    float smoothing;
    bool steps;
    double division;
    double inverse;
    bool held;  // one target for the whole slice
    float heldTarget;
};

inline double gateCycles(const GateRun& c, double beatPosition) {
    return c.inverse != 0.0 ? beatPosition * c.inverse : beatPosition / c.division;
}

inline float gateTarget(double x) {
    const double f = x - floorExact(x);
    return f >= 0.5 ? 0.0f : 1.0f;  // a position that is not a number leaves the gate open
}

// The target is closed just where floor(2x) is odd. Positions that never fall
// from sample to sample, with the same floor(2x) at both ends of the slice,
// hold one target throughout (2x is exact; a position that is not a number
// never compares equal).
GateRun gateRun(const RampSliceCoefficients& c, const double* beat, bool ascending, int32_t n) {
    GateRun run{c.gateSmoothing, c.gateSteps, c.gateDivision, c.gateInverse, !c.gateSteps, 1.0f};
    if (c.gateSteps && ascending && n > 0) {
        const double first = gateCycles(run, beat[0]);
        const double last = gateCycles(run, beat[n - 1]);
        if (floorExact(2.0 * first) == floorExact(2.0 * last)) {
            run.held = true;
            run.heldTarget = gateTarget(first);
        }
    }
    return run;
}

inline float stepGate(float gain, const GateRun& c, double beatPosition) {
    const float target = c.held ? c.heldTarget : gateTarget(gateCycles(c, beatPosition));
    return gain + (target - gain) * c.smoothing;
}

// The cache lines of both channels over `count` frames from `from`.
inline void fetchAhead(const RampRingView& ring, uint64_t from, int32_t count, bool forWriting) {
    for (int32_t at = 0; at < count + 16; at += 16) {
        const uint64_t i = (from + static_cast<uint64_t>(at)) & ring.mask;
        if (forWriting) {
            __builtin_prefetch(ring.left + i, 1);
            __builtin_prefetch(ring.right + i, 1);
        } else {
            __builtin_prefetch(ring.left + i);
            __builtin_prefetch(ring.right + i);
        }
    }
}

// The ring write and the stages that read the ramp ring, one sample after
// another, with their state in locals: the ring holds exactly the samples up
// to the one being read, as each read expects.
// What the ring stages' loop leaves for the stages after it.
struct RampScratch {
    float heldLeft[kSliceFrames];
    float heldRight[kSliceFrames];
    float gains[kSliceFrames];
    float glitchPhases[kSliceFrames];
    float gatePhases[kSliceFrames];
};

// A pitch shifter's phase stepping for the ring stages' loop.
struct PhaseRun {
    bool shifts;
    float step;
    PhaseWindow window;
};

PhaseRun phaseRun(const PitchShifter& shifter, float ratio) {
    return {!pitchShifterBypassed(ratio), 1.0f - ratio, phaseWindow(shifter.window)};
}

template <bool Repeat, bool Glitch, bool Gate, bool Stale>
void runRingStages(RampProcessor& ramp, float* left, float* right, const double* beat, bool ascending, RampScratch& out,
                   int32_t n) {
    const RampRingView ring = ringView(ramp);
    const uint64_t w0 = ramp.writeCounter;
    RampRepeat rep = ramp.repeat;
    RampGlitch g = ramp.glitch;
    const RepeatRun repeat = repeatRun(ramp.slice);
    const GlitchRun glitch = glitchRun(ramp.slice);
    const GateRun gate = Gate ? gateRun(ramp.slice, beat, ascending, n) : GateRun{};
    float gain = ramp.gateGain;
    const PhaseRun glitchPhase = phaseRun(ramp.glitchShifter, ramp.slice.glitchRatio);
    const PhaseRun gatePhase = phaseRun(ramp.gateShifter, ramp.slice.gateRatio);
    float glitchPhaseNow = ramp.glitchShifter.phase;
    float gatePhaseNow = ramp.gateShifter.phase;
    if (Repeat && !rep.capturing) {
        rep.capturing = true;
        rep.captureStart = w0;
        rep.counter = 0.0;
        rep.offset = 0.0;
        rep.repeating = false;
        rep.entry = 0.0f;
    }
    // Positions that never fall from sample to sample share the first one's
    // quarter beat when the last one has it too.
    int64_t quarter = 0;
    bool oneQuarter = false;
    if (Glitch) {
        quarter = quarterBeat(beat[0]);
        oneQuarter = ascending && quarterBeat(beat[n - 1]) == quarter;
    }
    for (int32_t i = 0; i < n; ++i) {
        const uint64_t w = w0 + static_cast<uint64_t>(i);
        float l = left[i];
        float r = right[i];
        ring.left[w & ring.mask] = l;
        ring.right[w & ring.mask] = r;
        if constexpr (Repeat) {
            runRepeat<Stale>(rep, repeat, ring, w, l, r);
            left[i] = l;
            right[i] = r;
        }
        if constexpr (Glitch) {
            const int64_t m = oneQuarter ? quarter : quarterBeat(beat[i]);
            runGlitchCrush<Stale>(g, glitch, ring, w, m, beat[i], l, r, out.heldLeft[i], out.heldRight[i]);
            if (glitchPhase.shifts) {
                glitchPhaseNow = stepPitchShifterPhase(glitchPhaseNow, glitchPhase.step, glitchPhase.window);
                out.glitchPhases[i] = glitchPhaseNow;
            }
        }
        if constexpr (Gate) {
            gain = stepGate(gain, gate, beat[i]);
            out.gains[i] = gain;
            if (gatePhase.shifts) {
                gatePhaseNow = stepPitchShifterPhase(gatePhaseNow, gatePhase.step, gatePhase.window);
                out.gatePhases[i] = gatePhaseNow;
            }
        }
    }
    const uint64_t end = w0 + static_cast<uint64_t>(n);
    ramp.writeCounter = end;
    noteRingWritten(ramp.ring.stale, ramp.ring.mask, end);
    if (Repeat) ramp.repeat = rep;
    if (Glitch) {
        ramp.glitch = g;
        ramp.glitchShifter.phase = glitchPhaseNow;
    }
    if (Gate) {
        ramp.gateGain = gain;
        ramp.gateShifter.phase = gatePhaseNow;
    }

    // What the next slices write and read, fetched ahead: the ring spans
    // seconds, and the part a slice touches has seldom stayed in the cache.
    fetchAhead(ring, end + static_cast<uint64_t>(kSliceFrames), kSliceFrames, true);
    if (Repeat && rep.counter + 2.0 * kSliceFrames >= repeat.length) {
        fetchAhead(ring, rep.captureStart + static_cast<uint64_t>(rep.offset), 2 * kSliceFrames + 2, false);
    }
    if (Glitch && g.counter < 0x1p52) {
        const uint64_t k = static_cast<uint64_t>(g.counter);
        if (g.type == kGlitchReverse) {
            fetchAhead(ring, g.capture - k - 2 * kSliceFrames - 2, 2 * kSliceFrames + 2, false);
        }
        if (g.type == kGlitchLoop) {
            const double q = -g.length + wrapOnce(g.counter, std::max(0.5 * g.length, kGlitchLoopMinimum));
            if (q > -0x1p52 && q < 0x1p52) {
                fetchAhead(ring, g.capture + static_cast<uint64_t>(static_cast<int64_t>(q)), 2 * kSliceFrames + 2,
                           false);
            }
        }
    }
}

// The crushed glitch through its pitch shifter, blended into the signal.
void mixGlitch(RampProcessor& ramp, float* left, float* right, const RampScratch& scratch, int32_t n) {
    const RampSliceCoefficients& c = ramp.slice;
    float shiftedLeft[kSliceFrames], shiftedRight[kSliceFrames];
    runPitchShifterPhased(ramp.glitchShifter, c.glitchRatio, scratch.glitchPhases, scratch.heldLeft, scratch.heldRight,
                          shiftedLeft, shiftedRight, n);
    const float mix = c.glitchMix;
    const float gain = c.glitchGain;
    forEachFrameAsFours(n, [&](int32_t i, auto lanes) {
        const auto l = lanes.load(left + i);
        lanes.store(left + i, l + mix * (lanes.load(shiftedLeft + i) * gain - l));
        const auto r = lanes.load(right + i);
        lanes.store(right + i, r + mix * (lanes.load(shiftedRight + i) * gain - r));
    });
}

// The gate's pitch shifter and its level, by the gains the ring stages made.
void runGate(RampProcessor& ramp, float* left, float* right, const RampScratch& scratch, int32_t n) {
    const RampSliceCoefficients& c = ramp.slice;
    const float* gains = scratch.gains;
    runPitchShifterPhased(ramp.gateShifter, c.gateRatio, scratch.gatePhases, left, right, left, right, n);
    const float level = c.gateGain;
    const float mix = c.gateMix;
    forEachFrameAsFours(n, [&](int32_t i, auto lanes) {
        const auto scale = level * (1.0f - mix * (1.0f - lanes.load(gains + i)));
        lanes.store(left + i, lanes.load(left + i) * scale);
        lanes.store(right + i, lanes.load(right + i) * scale);
    });
}

// Up to a slice of samples in place, sample i at beat[i] (read only by the
// glitch and a stepping gate), the positions never falling when `ascending`.
template <bool Repeat, bool Glitch>
void runRingStagesGated(bool gate, RampProcessor& ramp, float* left, float* right, const double* beat, bool ascending,
                        RampScratch& scratch, int32_t n) {
    // Only the repeat and the glitch read the ring back.
    auto run = [&](auto stale) {
        if (gate) {
            runRingStages<Repeat, Glitch, true, stale()>(ramp, left, right, beat, ascending, scratch, n);
        } else {
            runRingStages<Repeat, Glitch, false, stale()>(ramp, left, right, beat, ascending, scratch, n);
        }
    };
    if constexpr (Repeat || Glitch) {
        if (ramp.ring.stale) {
            run(std::true_type{});
            return;
        }
    }
    run(std::false_type{});
}

// Outside a ramp region the ring only records, in one or two stretches.
void recordRampRing(RampProcessor& ramp, const float* left, const float* right, int32_t n) {
    recordStretch(ramp.ring, ramp.writeCounter, left, right, n);
    const uint64_t end = ramp.writeCounter + static_cast<uint64_t>(n);
    ramp.writeCounter = end;
    noteRingWritten(ramp.ring.stale, ramp.ring.mask, end);
    fetchAhead(ringView(ramp), end + static_cast<uint64_t>(kSliceFrames), kSliceFrames, true);
}

void runRampStages(RampProcessor& ramp, float* left, float* right, const double* beat, bool ascending, int32_t n) {
    RampScratch scratch;
    const RampSliceCoefficients& feeds = ramp.slice;
    if (!ramp.values.rampActive) {
        if (!ramp.ring.left.empty()) recordRampRing(ramp, left, right, n);
        ramp.gateGain = 1.0f;
        if (feeds.glitchFeeds) recordPitchShifter(ramp.glitchShifter, left, right, n);
        if (feeds.gateFeeds) recordPitchShifter(ramp.gateShifter, left, right, n);
        return;
    }
    const RampSliceCoefficients& c = ramp.slice;
    const bool gate = c.gateRuns;
    if (c.repeatRuns) {
        if (c.glitchRuns) {
            runRingStagesGated<true, true>(gate, ramp, left, right, beat, ascending, scratch, n);
        } else {
            runRingStagesGated<true, false>(gate, ramp, left, right, beat, ascending, scratch, n);
        }
    } else if (c.glitchRuns) {
        runRingStagesGated<false, true>(gate, ramp, left, right, beat, ascending, scratch, n);
    } else {
        runRingStagesGated<false, false>(gate, ramp, left, right, beat, ascending, scratch, n);
    }
    if (c.glitchRuns) {
        mixGlitch(ramp, left, right, scratch, n);
    } else if (c.glitchFeeds) {
        recordPitchShifter(ramp.glitchShifter, left, right, n);
    }
    if (gate) runGate(ramp, left, right, scratch, n);
}

void runRampSlice(RampProcessor& ramp, float* left, float* right, const double* beat, bool ascending, int32_t n) {
    runRampStages(ramp, left, right, beat, ascending, n);
    runSplice(ramp.splice, left, right, n, ramp.sampleRate);
}

// Which stages a slice runs, and which of their pitch shifters play the
// plain signal: a change of any of them changes what the ramp plays.
uint32_t rampStages(const RampProcessor& ramp) {
    const RampSliceCoefficients& c = ramp.slice;
    if (!ramp.values.rampActive) return 0;
    return 1u | (c.repeatRuns ? 2u : 0u) | (c.glitchRuns ? 4u : 0u) | (c.gateRuns ? 8u : 0u) |
           (c.glitchRuns && pitchShifterBypassed(c.glitchRatio) ? 16u : 0u) |
           (c.gateRuns && pitchShifterBypassed(c.gateRatio) ? 32u : 0u);
}

}  // namespace

RampValues rampValues(const SliceTimeline& slice, const EngineSettings& settings) {
    RampValues v;
    if (!slice.inBuild || slice.inGap) return v;
    if (!settings.gateon && !settings.repeaton && !settings.glitchon) return v;

    double longest = 1e9;
    switch (settings.rampregion) {
        case kRampLastTwoBars:
            longest = 8.0;
            break;
        case kRampLastBar:
            longest = 4.0;
            break;
        case kRampLastTwoBeats:
            longest = 2.0;
            break;
        default:
            break;
    }
    const double length = clampLength(settings.build - settings.gap, 0.25, longest);
    v.regionLength = length;
    v.regionStart = -settings.gap - length;
    if (!(slice.relative >= v.regionStart)) return v;

    const double q = std::clamp((slice.relative - v.regionStart) / length, 0.0, 1.0) * 15.0;
    const int32_t step = std::min(static_cast<int32_t>(q), 14);
    const float fraction = static_cast<float>(q - step);
    v.step = step;
    v.fraction = fraction;
    v.gateVol = lane(settings.steps[0], 0, step, fraction);
    v.gateInt = lane(settings.steps[0], 1, step, fraction);
    v.gatePitch = lane(settings.steps[0], 2, step, fraction);
    v.repeatVol = lane(settings.steps[1], 0, step, fraction);
    v.repeatInt = lane(settings.steps[1], 1, step, fraction);
    v.repeatPitch = lane(settings.steps[1], 2, step, fraction);
    v.glitchVol = lane(settings.steps[2], 0, step, fraction);
    v.glitchInt = lane(settings.steps[2], 1, step, fraction);
    v.glitchPitch = lane(settings.steps[2], 2, step, fraction);
    v.rampActive = true;
    return v;
}

void sizeRampProcessor(RampProcessor& ramp, uint64_t ringLength, float sampleRate) {
    sizeRing(ramp.ring, nextPowerOfTwo(ringLength));
    ramp.writeCounter = 0;
    sizePitchShifter(ramp.glitchShifter, sampleRate);
    sizePitchShifter(ramp.gateShifter, sampleRate);
    resetRampProcessor(ramp);
}

void resetRampProcessor(RampProcessor& ramp) {
    forgetRing(ramp.ring.stale, ramp.writeCounter);
    ramp.writeCounter = 0;
    ramp.values = RampValues{};
    ramp.slice = RampSliceCoefficients{};
    ramp.repeat = RampRepeat{};
    ramp.glitch = RampGlitch{};
    ramp.gateGain = 1.0f;
    resetPitchShifter(ramp.glitchShifter);
    resetPitchShifter(ramp.gateShifter);
    clearSplice(ramp.splice);
    ramp.stages = 0;
}

void prepareRampSlice(RampProcessor& ramp, const SliceTimeline& slice, const EngineSettings& settings,
                      double samplesPerBeat, float sampleRate) {
    // On the track the ramp goes on into the gap as it stood at its end while
    // the gap gain closes: let go at once, a closed gate or a quiet repeat
    // would bring the track back at full level for the 2 ms of that fade.
    // On either bus: over the mix, a gated or glitched track would jump
    // back to its full level for the fade just as well.
    const bool intoGap = slice.inBuild && slice.inGap && !slice.resetInputEffects;
    if (!(intoGap && ramp.values.rampActive)) ramp.values = rampValues(slice, settings);
    const RampValues& v = ramp.values;
    RampSliceCoefficients& c = ramp.slice;
    ramp.sampleRate = sampleRate;
    c.repeatRuns = false;
    c.glitchRuns = false;
    c.gateRuns = false;
    c.gateFeeds = settings.gateon;
    c.glitchFeeds = settings.glitchon;
    // A switch of stages at this slice's start glides out.
    const auto noteStages = [&ramp] {
        const uint32_t stages = rampStages(ramp);
        if (stages != ramp.stages) markSplice(ramp.splice);
        // A glitch that starts again takes a fresh crushed value at once,
        // not the one its last run held.
        if ((stages & 4u) != 0 && (ramp.stages & 4u) == 0) ramp.glitch.hold = ramp.slice.crushHold;
        ramp.stages = stages;
    };
    if (!v.rampActive) {
        ramp.repeat.capturing = false;  // every new region captures afresh
        noteStages();
        return;
    }

    // Fragments stay well inside the ring whatever the tempo.
    const double limit = std::max(static_cast<double>(ramp.ring.mask + 1) / 4.0, kRepeatMinimum);

    if (settings.repeaton) {
        if (v.repeatInt > kIntThreshold) {
            c.repeatRuns = true;
            const double beats = kRepeatBeats[quarterChoice(v.repeatInt)];
            c.repeatLength = clampLength(beats * samplesPerBeat, kRepeatMinimum, limit);
            c.repeatLongest = clampLength(kRepeatBeats[0] * samplesPerBeat, kRepeatMinimum, limit);
            c.repeatSpeed = recallPitchRatio(ramp.pitchRatios, v.repeatPitch);
            c.repeatGain = v.repeatVol * kVolStepGain;
            c.repeatMix = unit(settings.repeatmix);
        } else {
            ramp.repeat.capturing = false;
        }
    }

    if (settings.glitchon && v.glitchInt > kIntThreshold) {
        c.glitchRuns = true;
        c.glitchChance = 0.75f * v.glitchInt;
        c.glitchSegment = clampLength(0.25 * samplesPerBeat, 1.0, limit);
        const float glitchInt = v.glitchInt;
        c.crushLevels =
            recall(ramp.crushLevelsMemo, {inputBits(glitchInt)}, [&] { return pm::exp2(15.0f - 11.0f * glitchInt); });
        c.crushHold = static_cast<int32_t>(v.glitchInt * v.glitchInt * 12.0f);
        c.glitchRatio = recallPitchRatio(ramp.pitchRatios, v.glitchPitch);
        c.glitchGain = v.glitchVol * kVolStepGain;
        c.glitchMix = unit(settings.glitchmix);
        c.seed = settings.seed;
    }

    if (settings.gateon) {
        c.gateRuns = true;
        c.gateSteps = v.gateInt > kIntThreshold;
        c.gateDivision = kGateBeats[quarterChoice(v.gateInt)];
        c.gateInverse = exactReciprocal(c.gateDivision);
        const float rate = safeSampleRate(sampleRate);
        c.gateSmoothing = recall(ramp.gateSmoothingMemo, {inputBits(settings.gatesmooth), inputBits(rate)}, [&] {
            return 1.0f - pm::exp(-1.0f / ((unit(settings.gatesmooth) * 0.012f + 0.0004f) * rate));
        });
        c.gateRatio = recallPitchRatio(ramp.pitchRatios, v.gatePitch);
        c.gateGain = v.gateVol * kVolStepGain;
        c.gateMix = unit(settings.gatemix);
    }
    noteStages();
}

void processRampRun(RampProcessor& ramp, float* left, float* right, double position, double samplesPerBeat,
                    int32_t first, int32_t n) {
    const RampSliceCoefficients& c = ramp.slice;
    const bool positioned = ramp.values.rampActive && (c.glitchRuns || (c.gateRuns && c.gateSteps));
    const bool ascending = samplesPerBeat > 0.0;
    for (int32_t done = 0; done < n; done += kSliceFrames) {
        const int32_t m = std::min(n - done, kSliceFrames);
        double beat[kSliceFrames];
        if (positioned) {
            // Four at a time; the lanes past m are never read.
            for (int32_t g = 0; g < m; g += 4) {
                for (int32_t j = 0; j < 4; ++j) {
                    beat[g + j] = position + static_cast<double>(first + done + g + j) / samplesPerBeat;
                }
            }
        }
        runRampSlice(ramp, left + done, right + done, beat, ascending, m);
    }
}

void processRampSample(RampProcessor& ramp, float& left, float& right, double beatPosition) {
    runRampSlice(ramp, &left, &right, &beatPosition, true, 1);
}
