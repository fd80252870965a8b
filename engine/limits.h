// Every fixed size of the engine in one place; arrays are sized from here.
#pragma once

#include <cstdint>

constexpr int32_t kSliceFrames = 32;  // per-slice coefficients, per-sample loop
static_assert(kSliceFrames % 4 == 0,
              "the passes that run four frames at a time split a whole slice into groups of four");
constexpr int32_t kSampleSlotCount = 17;  // buffers published by the loader
constexpr int32_t kMaxMonoFrames = 8192;  // single-output hosts: frames run through the engine
constexpr double kRingSeconds = 4.2;      // capture, echo and ramp rings
constexpr double kThunderPreDelaySeconds = 0.05;
constexpr float kPitchShifterSeconds = 0.1f;
constexpr float kPitchShifterWindowSeconds = 0.028f;
constexpr int32_t kShoutVoiceCount = 4;
constexpr int32_t kZapSlotCount = 4;
constexpr int32_t kLaneVoicesPerLane = 4;
constexpr int32_t kReverseLaneVoiceCount = 3;

// Delay storage is sized for rates inside this range; a host rate outside it
// (zero, negative, NaN, absurdly high) runs the engine at the nearest bound,
// or at 44.1 kHz when it is not a number, so memory stays bounded.
constexpr double kMinSampleRate = 8000.0;
constexpr double kMaxSampleRate = 384000.0;
constexpr double kFallbackSampleRate = 44100.0;

// What sizes and times the units: the tempo held to this range (a tempo that
// is not a number counts as the fastest).
constexpr double kSlowestUnitTempo = 30.0;
constexpr double kFastestUnitTempo = 300.0;
// The host's position moves at its own tempo, which the timeline follows
// inside this wider range, so that no block looks like a jump; a tempo that
// is not a positive number moves it at the units' tempo.
constexpr double kSlowestHostTempo = 1.0;
constexpr double kFastestHostTempo = 100000.0;

// Slot numbers of the published sample buffers.
enum SampleSlot : int32_t {
    kSlotShoutA = 0,
    kSlotShoutB = 1,
    kSlotFx = 2,
    kSlotImpact = 3,
    kSlotImpactReversed = 4,
    kSlotFirstLane = 5,           // lanes 0..8 at 5..13
    kSlotFirstLaneReversed = 14,  // lanes 6, 7, 8 reversed at 14..16
};
