// The nine sample lanes: the user's own files as a percussion roll that
// speeds up into the gap, stacked detuned risers that swell over the build,
// random pitched candy hits on a grid, and impacts at the drop with a
// reversed lead-in, a sub an octave down, a low-pass and drive.
#pragma once

#include <cstdint>
#include <limits>

#include "engine/coefficient_memo.h"
#include "engine/limits.h"
#include "engine/mix_bus.h"
#include "engine/sample_buffer.h"
#include "engine/state_variable_filter.h"
#include "engine/timeline.h"
#include "params/catalogue.h"
#include "params/settings.h"

constexpr int32_t kFirstImpactLane = 6;
constexpr int32_t kFirstCandyLane = 4;
constexpr int32_t kFirstRiserLane = 2;

struct LaneVoice {
    const SampleBuffer* buffer = nullptr;  // null = idle
    double position = 0.0;                 // source frames
    double rate = 0.0;                     // source frames per output sample
    double baseRate = 0.0;                 // before the riser's pitch rise
    float level = 0.0f;
    float fadeGain = 1.0f;
    float fadeStep = 0.0f;  // 0 = not releasing
    float fadeInGain = 0.0f;
    float fadeInStep = 0.0f;
    float pan = 0.0f;  // -1 .. 1
    bool loop = false;
    int32_t startDelay = 0;  // output samples of silence first
    int32_t remaining = -1;  // output samples until an automatic release; -1 = unlimited
    int32_t serial = 0;
};

// The square an octave below an impact: flips sign once per cycle of the
// low-passed sample and follows its envelope.
struct SubOctave {
    float low1 = 0.0f;
    float low2 = 0.0f;
    float envelope = 0.0f;
    float smooth1 = 0.0f;
    float smooth2 = 0.0f;
    float sign = 1.0f;
    bool wasPositive = false;
};

struct CandyLane {
    bool gate = true;
    float smoothedGate = 1.0f;
};

struct RiserLane {
    float swellGain = 1.0f;
    bool brightEnabled = false;
    StateVariableFilter brightLeft;
    StateVariableFilter brightRight;
    CoefficientMemo<float, 1> darkestMemo;  // 0.015^bright, by bright
};

// No hit pending: below every beat a drop can fall on.
constexpr double kNoPendingHit = -std::numeric_limits<double>::infinity();

struct ImpactLane {
    double pendingHit = kNoPendingHit;  // beat of the next hit
    bool lowpassEnabled = false;
    StateVariableFilter lowpassLeft;
    StateVariableFilter lowpassRight;
    SubOctave sub;
    float settledLeft = 0.0f;  // the lane's own slow mean, which it leaves out
    float settledRight = 0.0f;
    CoefficientMemo<StateVariableFilter, 2> lowpassMemo;  // the tuning, by lowpass and rate
};

// What a lane's sample gives at its settings: made only when one of its
// inputs changes.
struct LaneTiming {
    bool usable = false;  // false: a rate came out unusable, the lane stays silent
    double frames = 0.0;
    double pitchedRate = 0.0;
    double sampleBeats = 0.0;
    double loopRate = 0.0;
};

struct LaneBank {
    LaneVoice voices[kLaneCount][kLaneVoicesPerLane];
    LaneVoice reverseVoices[kReverseLaneVoiceCount];  // one per impact lane
    int32_t voiceSerial = 0;
    LaneSettings settings[kLaneCount];  // this block's, for the per-sample loop
    CandyLane candy[2];
    RiserLane riser[2];
    ImpactLane impact[kReverseLaneVoiceCount];
    float sampleRate = 44100.0f;
    double samplesPerBeat = 22050.0;
    float c110 = 0.0f;                   // one-pole at 110 Hz: the sub's tracking filters
    float c25 = 0.0f;                    // one-pole at 25 Hz: the sub's envelope
    bool idleSlice = false;              // set by scheduleLanes: nothing plays or rings in this slice
    CoefficientMemo<float, 1> c110Memo;  // by rate
    CoefficientMemo<float, 1> c25Memo;   // by rate
    // Each lane's rates and lengths, by the sample's length and rate, the
    // pitch, the loop choice, the output rate and the tempo.
    CoefficientMemo<LaneTiming, 6> timingMemo[kLaneCount];
};

struct LaneOutput {
    float left;
    float right;
    bool sounded;
};

void setLaneSampleRate(LaneBank& bank, float sampleRate);  // audio or host thread, before resetLanes

// Once per slice, after the timeline step. `slots` are the 17 values loaded
// at the block entry.
void scheduleLanes(LaneBank& bank, const TimelineSnapshot& timeline, const LaneSettings (&lanes)[kLaneCount],
                   const SampleBuffer* const* slots);  // audio thread

// Once per output sample, after the one-shot sample voices.
void renderLanes(LaneBank& bank, MixBus& bus);  // audio thread

// The same for `n` consecutive samples, lane by lane: each lane's voices and
// chain run over the whole run, adding into the buses in lane order.
// It must equal renderLanes, the plain per-sample form above, run sample by
// sample: the same bus bits and the same state after (tests/unit/test_sample_lanes.cpp).
void renderLanesRun(LaneBank& bank, const MixBusRun& bus, int32_t n);  // audio thread

// True when no voice is busy and no sub is still ringing: renderLanes then
// adds nothing until the next scheduleLanes, so a slice may skip it.
bool lanesSilent(const LaneBank& bank);  // audio thread

LaneOutput renderLaneVoice(LaneVoice& voice, float sampleRate);  // audio thread

// The loop length in beats for a "Loop Len" choice; "Auto" picks the power of
// two nearest the sample's own length.
double loopBeats(int32_t loopLength, double sampleBeats);

// The nearest note of the major (scale 0) or natural minor (scale 1) scale to
// `semitones`, from -24 to +35; on a tie the lower.
float snapToScale(float semitones, int32_t scale);

void resetLanes(LaneBank& bank);  // audio or host thread

// Block entry: a voice whose buffer is no longer published in its lane's slot
// fades out over 15 ms, still reading it (the loader keeps a buffer while any
// voice holds it).
void fadeOutReplacedLaneSamples(LaneBank& bank, const SampleBuffer* const* slots);  // audio thread

constexpr int32_t kLaneBankVoiceCount = kLaneCount * kLaneVoicesPerLane + kReverseLaneVoiceCount;

// The buffers the 39 voices hold (null for idle ones) into `out`; the count.
int32_t heldLaneBuffers(const LaneBank& bank, const SampleBuffer** out);  // audio thread
