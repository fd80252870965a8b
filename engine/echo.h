// The ping-pong echo: a tempo-synced delay whose repeats alternate between
// two rings (left and right), each pass through a lowpass, so the echo
// bounces across the stereo field and darkens as it fades. The delay glides
// to a new tempo or time instead of jumping, so it never clicks.
#pragma once

#include "engine/portable_math.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/coefficient_memo.h"
#include "engine/limits.h"
#include "engine/one_pole.h"
#include "engine/stereo_ring.h"
#include "engine/timeline.h"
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
    float washLevel = 0.0f;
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
}

// Silences the echo without touching its size (engine reset).
inline void clearEcho(Echo& echo) {
    std::fill(echo.ringA.begin(), echo.ringA.end(), 0.0f);
    std::fill(echo.ringB.begin(), echo.ringB.end(), 0.0f);
    echo.writeCounter = 0;
    echo.delay = -1.0;
    // The tone states feed the rings, so they are cleared too or a faint echo would survive.
    echo.toneA.state = 0.0f;
    echo.toneB.state = 0.0f;
}

// audio thread, once per slice: delay target, tone, throw window and wash level.
inline void prepareEcho(Echo& echo, const SliceTimeline& slice, const EngineSettings& settings,
                        double samplesPerBeat, float sampleRate) {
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

// Echo send at the start of a sample: the effected track `t` thrown into the
// echo over the last beats before the gap.
inline float echoThrowSend(const Echo& echo, const EngineSettings& settings, float trackLeft, float trackRight) {
    return echo.throwActive ? settings.mix * settings.throw_ * (trackLeft + trackRight) / 2.0f : 0.0f;
}

// Reverb send at the start of a sample: the dry track washed into the room
// reverb, growing over the build.
inline float washSend(const Echo& echo, const EngineSettings& settings, float dryLeft, float dryRight) {
    return echo.washLevel * settings.mix * (dryLeft + dryRight) / 2.0f;
}

// audio thread, per sample: glides the delay, taps both rings, writes the
// send into ring B and each ring's darkened repeat into the other.
inline EchoReturn runEcho(Echo& echo, float echoSend, const EngineSettings& settings) {
    echo.delay = echo.delay + 0.0005 * (echo.targetDelay - echo.delay);  // about 2000 samples
    if (echo.ringA.empty()) return {0.0f, 0.0f};
    const double readPosition = static_cast<double>(echo.writeCounter) - echo.delay;
    const float tapA = readRing(echo.ringA, echo.mask, readPosition);
    const float tapB = readRing(echo.ringB, echo.mask, readPosition);
    const float darkA = runOnePole(echo.toneA, echo.toneCoefficient, tapA);
    const float darkB = runOnePole(echo.toneB, echo.toneCoefficient, tapB);
    const uint64_t w = echo.writeCounter & echo.mask;
    echo.ringB[w] = echoSend * settings.candy + darkA * settings.echofb;
    echo.ringA[w] = darkB * settings.echofb;
    ++echo.writeCounter;
    const float near = 0.5f + 0.5f * settings.echowidth;
    const float far = 0.5f - 0.5f * settings.echowidth;
    return {tapB * near + tapA * far, tapA * near + tapB * far};
}
