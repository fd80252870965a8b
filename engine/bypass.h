// The host's bypass, in the output stage. Switched on, what the plug-in
// adds to the track (the effects on it, the generated sound, the volume)
// fades out over 5 ms, and so do the sends into the echo and both reverbs,
// so nothing new enters them; their returns ring on over the input until
// they have died away, and the input then passes as it came, bit for bit.
// Switched off, the blend fades back in over 5 ms. The engine runs on all
// the while, so the timeline follows the host and the next drop lands where
// it would have; only the echo and reverbs miss what was not sent to them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/echo.h"
#include "engine/output_stage.h"

struct Bypass {
    bool requested = false;                // the host's switch as this block found it (audio thread)
    GainGlide level{1.0f, 1.0f, 0.0f, 0};  // of what the plug-in adds: 1 playing, 0 bypassed
    uint64_t quietFrames = 0;              // frames in a row, faded out, with the returns silent
    bool passing = false;                  // faded out and the returns died away: the input passes
};

// Returns below this (-120 dBFS) are silence: far under the last bit of a
// 16-bit file, so that stopping them there is no step anyone can hear.
constexpr float kBypassSilence = 9.5367432e-7f;  // 2^-20
// Longer than either reverb's longest way round (the thunder's pre-delay,
// longest comb and allpasses: 0.16 s): returns silent for this long past the
// echo's delay have nothing louder still travelling in any loop.
constexpr double kBypassLoopSeconds = 0.2;

// Not bypassed and not fading: the output stage runs as if there were no bypass.
inline bool bypassIdle(const Bypass& b) { return gainHolds(b.level) && b.level.value == 1.0f; }

// Whether the fade has arrived where the switch asks (a resting block moves no level).
inline bool bypassSettled(const Bypass& b) {
    return gainHolds(b.level) && b.level.target == (b.requested ? 0.0f : 1.0f);
}

// Once per slice: the level glides toward the switch; switched off, the
// input no longer passes and the silence is counted afresh next time.
inline void aimBypass(Bypass& b, float sampleRate) {
    aimGain(b.level, b.requested ? 0.0f : 1.0f, sampleRate);
    if (!b.requested) {
        b.passing = false;
        b.quietFrames = 0;
    }
}

// A send at the bypass level: +0 once faded out, so that silent echoes and
// reverbs take their silent paths.
inline float bypassSend(float send, float level) { return level == 0.0f ? 0.0f : send * level; }

// One output sample: `played` the plug-in's output as ever, `dry` the input
// as the engine takes it (finite), `returns` the echo and reverb returns at
// the output's volume.
inline float bypassOutput(float input, float dry, float played, float returns, float level, bool passing) {
    if (passing) return input;
    if (level == 1.0f) return played;
    return dry + level * (played - dry) + (1.0f - level) * returns;
}

// Frames the returns must stay silent for before the input passes.
inline uint64_t bypassHoldFrames(const Echo& echo, float sampleRate) {
    const double delay = std::max(echo.delay, echo.targetDelay);
    return static_cast<uint64_t>(std::ceil(std::max(delay, 0.0) + kBypassLoopSeconds * sampleRate));
}

// After `frames` frames, whose returns were all below kBypassSilence or
// not: silent for long enough with the fade out (bypassHoldFrames, for the
// echo as it is set now), the input passes from the next frame on.
inline void noteBypassReturns(Bypass& b, bool silent, uint64_t frames, const Echo& echo, float sampleRate) {
    if (!b.requested || !gainHolds(b.level) || b.level.value != 0.0f || !silent) {
        b.quietFrames = 0;
        return;
    }
    b.quietFrames += frames;
    if (b.quietFrames >= bypassHoldFrames(echo, sampleRate)) b.passing = true;
}
