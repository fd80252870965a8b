// A small pitch shifter for the gate and glitch ramps: two taps sweep the last 28 ms and
// crossfade in a triangle, so each tap is silent at the moment it jumps back.
#pragma once

#include <cmath>
#include <cstdint>

#include "engine/limits.h"
#include "engine/stereo_ring.h"

struct PitchShifter {
    StereoRing ring;            // next power of two >= 0.1 s
    uint64_t writeCounter = 0;
    float window = 0.0f;        // W, the sweep of each tap in samples
    float phase = 0.0f;         // in [0, W)
};

// Ratios this close to 1 play the input as it is; the shifter still records
// it so a later ratio change has history to read.
constexpr float kPitchShifterBypass = 0.002f;

// Sizes both lines for `sampleRate` and clears them. The only place that
// allocates; called when the sample rate is set.
inline void sizePitchShifter(PitchShifter& shifter, float sampleRate) {  // host or audio thread, off the render path
    if (!(sampleRate >= static_cast<float>(kMinSampleRate))) {
        sampleRate = std::isnan(sampleRate) ? static_cast<float>(kFallbackSampleRate)
                                            : static_cast<float>(kMinSampleRate);
    }
    if (sampleRate > static_cast<float>(kMaxSampleRate)) sampleRate = static_cast<float>(kMaxSampleRate);
    const int32_t frames = static_cast<int32_t>(sampleRate * kPitchShifterSeconds);
    sizeRing(shifter.ring, nextPowerOfTwo(static_cast<uint64_t>(frames)));
    shifter.window = sampleRate * kPitchShifterWindowSeconds;
    shifter.writeCounter = 0;
    shifter.phase = 0.0f;
}

inline void resetPitchShifter(PitchShifter& shifter) {
    clearRing(shifter.ring);
    shifter.writeCounter = 0;
    shifter.phase = 0.0f;
}

// One stereo sample through the shifter, in place.
inline void runPitchShifter(PitchShifter& shifter, float ratio, float& left, float& right) {  // audio thread
    const uint64_t mask = shifter.ring.mask;
    const uint64_t c = shifter.writeCounter;
    shifter.ring.left[c & mask] = left;
    shifter.ring.right[c & mask] = right;
    shifter.writeCounter = c + 1;
    if (std::fabs(ratio - 1.0f) < kPitchShifterBypass) return;

    const float w = shifter.window;
    float phase = shifter.phase + (1.0f - ratio);
    if (phase >= w) phase -= w;
    if (phase < 0.0f) phase += w;
    if (!(phase >= 0.0f && phase < w)) phase = 0.0f;  // a rounding step onto W, or a ratio that is not a number
    shifter.phase = phase;

    float other = phase + 0.5f * w;
    if (other >= w) other -= w;

    // Positions relative to the masked counter; readRing wraps negatives.
    const double here = static_cast<double>(c & mask);
    const double q1 = here - (static_cast<double>(phase) + 2.0);
    const double q2 = here - (static_cast<double>(other) + 2.0);
    const float weight = 1.0f - std::fabs(2.0f * phase / w - 1.0f);
    const StereoSample tap1 = readStereo(shifter.ring, mask, q1);
    const StereoSample tap2 = readStereo(shifter.ring, mask, q2);
    left = tap1.left * weight + tap2.left * (1.0f - weight);
    right = tap1.right * weight + tap2.right * (1.0f - weight);
}
