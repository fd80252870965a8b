#include "engine/ramps.h"

#include "engine/portable_math.h"
#include <algorithm>
#include <cmath>

#include "engine/hashes.h"
#include "engine/limits.h"
#include "engine/timeline.h"
#include "params/settings.h"

namespace {

constexpr float kIntThreshold = 0.02f;  // an Int lane at or below this leaves its effect idle
constexpr float kUnityVol = 1.25f;      // a Vol step of 0.8 plays at unity
constexpr double kRepeatFade = 64.0;    // repeat fragment edges fade over 64 samples
constexpr double kRepeatMinimum = 64.0;
constexpr double kGlitchFade = 48.0;
constexpr double kGlitchLoopMinimum = 32.0;

// Fragment lengths in beats, picked by the nearest integer to Int x 4.
constexpr double kRepeatBeats[5] = {0.5, 0.25, 0.125, 0.0625, 0.03125};
constexpr double kGateBeats[5] = {1.0, 0.5, 0.25, 0.125, 0.0625};

float unit(float x) { return x >= 0.0f ? std::min(x, 1.0f) : 0.0f; }  // not-a-number reads as 0

int32_t quarterChoice(float amount) { return static_cast<int32_t>(std::lround(unit(amount) * 4.0f)); }

// A Pitch step of 0.5 plays at pitch; the ends are an octave down and up.
float pitchRatio(float pitch) { return pm::exp2((pitch - 0.5f) * 2.0f); }

double clampLength(double x, double lo, double hi) {
    if (!(x >= lo)) return lo;
    return x > hi ? hi : x;
}

float safeSampleRate(float sampleRate) {
    if (std::isnan(sampleRate)) return static_cast<float>(kFallbackSampleRate);
    return std::clamp(sampleRate, static_cast<float>(kMinSampleRate), static_cast<float>(kMaxSampleRate));
}

// floor(x) as a grid index, defined for every double.
int64_t gridIndex(double x) {
    constexpr double kLimit = 4.0e18;
    if (std::isnan(x)) return 0;
    return static_cast<int64_t>(std::floor(std::clamp(x, -kLimit, kLimit)));
}

float lane(const float (&steps)[48], int32_t k, int32_t step, float fraction) {
    const float a = steps[16 * k + step];
    const float b = steps[16 * k + step + 1];
    return unit(a + fraction * (b - a));
}

// A beat repeat: the first L samples of the region are captured, then looped
// with 64-sample fades at the loop point. A long hold re-takes the latest L
// samples at a loop point before the ring can overwrite the fragment.
void runRepeat(RampProcessor& ramp, const RampSliceCoefficients& c, uint64_t w, float& left, float& right) {
    RampRepeat& rep = ramp.repeat;
    if (!rep.capturing) {
        rep.capturing = true;
        rep.captureStart = w;
        rep.counter = 0.0;
        rep.offset = 0.0;
    }
    const double length = c.repeatLength;
    float wetLeft = left;
    float wetRight = right;
    if (rep.counter >= length) {
        const uint64_t mask = ramp.ring.mask;
        const uint64_t ringLength = mask + 1;
        const uint64_t newest = w - static_cast<uint64_t>(std::ceil(length));
        if (w - rep.captureStart >= ringLength) {
            // Resumed after a pause longer than the ring: the old fragment is gone.
            rep.captureStart = newest;
            if (rep.offset >= length) rep.offset = std::fmod(rep.offset, length);
        }
        const double offset = rep.offset;
        const double q = static_cast<double>(rep.captureStart & mask) + offset;
        const float fade =
            static_cast<float>(std::clamp(std::min((length - offset) / kRepeatFade, offset / kRepeatFade), 0.0, 1.0));
        const StereoSample wet = readStereo(ramp.ring, mask, q);
        wetLeft = wet.left * fade;
        wetRight = wet.right * fade;
        rep.offset = offset + c.repeatSpeed;
        if (rep.offset >= length) {
            rep.offset -= length;
            if (rep.offset >= length) rep.offset = std::fmod(rep.offset, length);
            // The next pass lasts at most two of the longest fragments.
            if (w - rep.captureStart + static_cast<uint64_t>(2.0 * c.repeatLongest + 2.0) >= ringLength) {
                rep.captureStart = newest;
            }
        }
    }
    rep.counter += 1.0;
    left = left + c.repeatMix * (wetLeft * c.repeatGain - left);
    right = right + c.repeatMix * (wetRight * c.repeatGain - right);
}

// A random glitch per quarter beat of the host grid, then a crusher that
// holds each value for a few samples and quantises it.
void runGlitch(RampProcessor& ramp, const RampSliceCoefficients& c, uint64_t w, double beatPosition, float& left,
               float& right) {
    RampGlitch& g = ramp.glitch;
    const int64_t m = gridIndex(beatPosition * 4.0 + 1e-9);
    if (m != g.segment) {
        g.segment = m;
        g.counter = 0.0;
        g.length = c.glitchSegment;
        g.capture = w;
        const uint32_t h = glitchHash(c.seed, m);
        g.type = lowChance(h) < c.glitchChance ? static_cast<int32_t>((h >> 16) % 3u) + 1 : kGlitchNone;
    }

    float dryLeft = left;
    float dryRight = right;
    const double s = g.length;
    const double k = g.counter;
    const uint64_t mask = ramp.ring.mask;
    const double capture = static_cast<double>(g.capture & mask);
    if (g.type == kGlitchReverse || g.type == kGlitchLoop) {
        const double q = g.type == kGlitchReverse
                             ? capture - 1.0 - k
                             : capture - s + std::fmod(k, std::max(0.5 * s, kGlitchLoopMinimum));
        const StereoSample wet = readStereo(ramp.ring, mask, q);
        const float wetLeft = wet.left;
        const float wetRight = wet.right;
        const float h = static_cast<float>(std::clamp(std::min((s - k) / kGlitchFade, k / kGlitchFade), 0.0, 1.0));
        dryLeft = dryLeft * (1.0f - h) + wetLeft * h;
        dryRight = dryRight * (1.0f - h) + wetRight * h;
    } else if (g.type == kGlitchMute) {
        dryLeft = 0.0f;
        dryRight = 0.0f;
    }
    g.counter = k + 1.0;

    if (g.hold < c.crushHold) {
        ++g.hold;
    } else {
        g.hold = 0;
        g.heldLeft = std::round(dryLeft * c.crushLevels) / c.crushLevels;
        g.heldRight = std::round(dryRight * c.crushLevels) / c.crushLevels;
    }
    float shiftedLeft = g.heldLeft;
    float shiftedRight = g.heldRight;
    runPitchShifter(ramp.glitchShifter, c.glitchRatio, shiftedLeft, shiftedRight);
    left = left + c.glitchMix * (shiftedLeft * c.glitchGain - left);
    right = right + c.glitchMix * (shiftedRight * c.glitchGain - right);
}

// A volume gate open for the first half of each division, smoothed so its
// edges never click.
void runGate(RampProcessor& ramp, const RampSliceCoefficients& c, double beatPosition, float& left, float& right) {
    float target = 1.0f;
    if (c.gateSteps) {
        const double x = beatPosition / c.gateDivision;
        const double f = x - std::floor(x);
        target = f >= 0.5 ? 0.0f : 1.0f;  // a position that is not a number leaves the gate open
    }
    ramp.gateGain = ramp.gateGain + (target - ramp.gateGain) * c.gateSmoothing;
    float shiftedLeft = left;
    float shiftedRight = right;
    runPitchShifter(ramp.gateShifter, c.gateRatio, shiftedLeft, shiftedRight);
    const float level = c.gateGain * (1.0f - c.gateMix * (1.0f - ramp.gateGain));
    left = shiftedLeft * level;
    right = shiftedRight * level;
}

}  // namespace

RampValues rampValues(const SliceTimeline& slice, const EngineSettings& settings) {
    RampValues v;
    if (!slice.inBuild || slice.inGap) return v;
    if (!settings.gateon && !settings.repeaton && !settings.glitchon) return v;

    double longest = 1e9;
    switch (settings.rampregion) {
        case kRampLastTwoBars: longest = 8.0; break;
        case kRampLastBar: longest = 4.0; break;
        case kRampLastTwoBeats: longest = 2.0; break;
        default: break;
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
    sizePitchShifter(ramp.glitchShifter, sampleRate);
    sizePitchShifter(ramp.gateShifter, sampleRate);
    resetRampProcessor(ramp);
}

void resetRampProcessor(RampProcessor& ramp) {
    clearRing(ramp.ring);
    ramp.writeCounter = 0;
    ramp.values = RampValues{};
    ramp.slice = RampSliceCoefficients{};
    ramp.repeat = RampRepeat{};
    ramp.glitch = RampGlitch{};
    ramp.gateGain = 1.0f;
    resetPitchShifter(ramp.glitchShifter);
    resetPitchShifter(ramp.gateShifter);
}

void prepareRampSlice(RampProcessor& ramp, const SliceTimeline& slice, const EngineSettings& settings,
                      double samplesPerBeat, float sampleRate) {
    ramp.values = rampValues(slice, settings);
    const RampValues& v = ramp.values;
    RampSliceCoefficients& c = ramp.slice;
    c.repeatRuns = false;
    c.glitchRuns = false;
    c.gateRuns = false;
    if (!v.rampActive) {
        ramp.repeat.capturing = false;  // every new region captures afresh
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
            c.repeatSpeed = pitchRatio(v.repeatPitch);
            c.repeatGain = v.repeatVol * kUnityVol;
            c.repeatMix = unit(settings.repeatmix);
        } else {
            ramp.repeat.capturing = false;
        }
    }

    if (settings.glitchon && v.glitchInt > kIntThreshold) {
        c.glitchRuns = true;
        c.glitchChance = 0.75f * v.glitchInt;
        c.glitchSegment = clampLength(0.25 * samplesPerBeat, 1.0, limit);
        c.crushLevels = pm::exp2(15.0f - 11.0f * v.glitchInt);
        c.crushHold = static_cast<int32_t>(v.glitchInt * v.glitchInt * 12.0f);
        c.glitchRatio = pitchRatio(v.glitchPitch);
        c.glitchGain = v.glitchVol * kUnityVol;
        c.glitchMix = unit(settings.glitchmix);
        c.seed = settings.seed;
    }

    if (settings.gateon) {
        c.gateRuns = true;
        c.gateSteps = v.gateInt > kIntThreshold;
        c.gateDivision = kGateBeats[quarterChoice(v.gateInt)];
        const float rate = safeSampleRate(sampleRate);
        c.gateSmoothing = recall(ramp.gateSmoothingMemo, {inputBits(settings.gatesmooth), inputBits(rate)}, [&] {
            return 1.0f - pm::exp(-1.0f / ((unit(settings.gatesmooth) * 0.012f + 0.0004f) * rate));
        });
        c.gateRatio = pitchRatio(v.gatePitch);
        c.gateGain = v.gateVol * kUnityVol;
        c.gateMix = unit(settings.gatemix);
    }
}

void processRampRun(RampProcessor& ramp, float* left, float* right, double position, double samplesPerBeat,
                    int32_t n) {
    if (n <= 0) return;
    if (!ramp.values.rampActive) {
        const uint64_t w = ramp.writeCounter;
        const uint64_t mask = ramp.ring.mask;
        float* ringLeft = ramp.ring.left.data();
        float* ringRight = ramp.ring.right.data();
        for (int32_t i = 0; i < n; ++i) {
            const uint64_t at = (w + static_cast<uint64_t>(i)) & mask;
            ringLeft[at] = left[i];
            ringRight[at] = right[i];
        }
        ramp.writeCounter = w + static_cast<uint64_t>(n);
        ramp.gateGain = 1.0f;
        return;
    }
    for (int32_t i = 0; i < n; ++i)
        processRampSample(ramp, left[i], right[i], position + static_cast<double>(i) / samplesPerBeat);
}

void processRampSample(RampProcessor& ramp, float& left, float& right, double beatPosition) {
    const uint64_t w = ramp.writeCounter;
    const uint64_t mask = ramp.ring.mask;
    ramp.ring.left[w & mask] = left;
    ramp.ring.right[w & mask] = right;
    ramp.writeCounter = w + 1;
    if (!ramp.values.rampActive) {
        ramp.gateGain = 1.0f;
        return;
    }
    const RampSliceCoefficients& c = ramp.slice;
    if (c.repeatRuns) runRepeat(ramp, c, w, left, right);
    if (c.glitchRuns) runGlitch(ramp, c, w, beatPosition, left, right);
    if (c.gateRuns) runGate(ramp, c, beatPosition, left, right);
}
