// Stepped performance effects over the end of the build: a beat repeat, a random glitch of
// reversed, looped or muted quarter beats through a crusher, and a rhythmic volume gate.
#pragma once

#include <cstdint>

#include "engine/coefficient_memo.h"
#include "engine/pitch_shifter.h"
#include "engine/splice.h"
#include "engine/stereo_ring.h"

struct EngineSettings;
struct SliceTimeline;

enum RampRegion : int32_t {
    kRampWholeBuild = 0,
    kRampLastTwoBars = 1,
    kRampLastBar = 2,
    kRampLastTwoBeats = 3,
};

enum RampBus : int32_t {
    kRampBusTrack = 0,
    kRampBusTrackAndCandy = 1,
};

enum GlitchType : int32_t {
    kGlitchNone = 0,
    kGlitchReverse = 1,
    kGlitchLoop = 2,
    kGlitchMute = 3,
};

// The lane values of one slice, drawn along the region.
struct RampValues {
    bool rampActive = false;
    double regionStart = 0.0;   // beats from the drop where step 1 sits: -gap - regionLength
    double regionLength = 0.0;  // beats from step 1 to the gap, where step 16 sits
    int32_t step = 0;           // 0..14, the lane step before the slice start
    float fraction = 0.0f;      // 0..1 towards the next step
    float gateVol = 0.0f;
    float gateInt = 0.0f;
    float gatePitch = 0.5f;
    float repeatVol = 0.0f;
    float repeatInt = 0.0f;
    float repeatPitch = 0.5f;
    float glitchVol = 0.0f;
    float glitchInt = 0.0f;
    float glitchPitch = 0.5f;
};

// What the per-sample stages read, prepared once per slice.
struct RampSliceCoefficients {
    bool repeatRuns = false;      // on, in the region and Int above 0.02
    double repeatLength = 64.0;   // fragment length L in samples
    double repeatLongest = 64.0;  // L at the longest fragment, for the ring guard
    double repeatSpeed = 1.0;     // read-offset step per sample: the repeat's pitch
    float repeatGain = 1.0f;      // Vol x 1.25, so 0.8 is unity
    float repeatMix = 0.0f;

    bool glitchRuns = false;
    float glitchChance = 0.0f;   // a quarter beat glitches when its hash falls below this
    double glitchSegment = 1.0;  // a quarter beat in samples
    float crushLevels = 1.0f;    // 2^(15 - 11 Int)
    int32_t crushHold = 0;       // extra samples each crushed value is held
    float glitchRatio = 1.0f;
    float glitchGain = 1.0f;
    float glitchMix = 0.0f;

    bool gateRuns = false;
    bool gateSteps = false;      // Int above 0.02: the gate chops
    double gateDivision = 1.0;   // beats per open-and-closed cycle
    double gateInverse = 1.0;    // 1 / gateDivision where that is exact (a power of two), else 0
    float gateSmoothing = 1.0f;  // one-pole coefficient per sample
    float gateRatio = 1.0f;
    float gateGain = 1.0f;  // Vol x 1.25
    float gateMix = 0.0f;

    // A stage that is on but not running keeps its pitch shifter's line
    // filled with what it would be fed.
    bool gateFeeds = false;
    bool glitchFeeds = false;

    int32_t seed = 0;
};

struct RampRepeat {
    bool capturing = false;
    uint64_t captureStart = 0;  // ramp write counter at the fragment's first sample
    double counter = 0.0;       // samples since capture began
    double offset = 0.0;        // read offset into the fragment
    double length = 0.0;        // fragment length in play: a new one takes over at a loop point
    bool repeating = false;     // the fragment is captured and plays
    float entry = 0.0f;         // the crossfade from the track into the first repeat, 0 to 1
};

constexpr int64_t kNoGlitchSegment = INT64_MIN;

struct RampGlitch {
    int64_t segment = kNoGlitchSegment;  // quarter-beat index of the current segment
    double counter = 0.0;
    double length = 0.0;   // S in samples
    double end = 0.0;      // the counter at the next quarter-beat line, where the fade out ends
    uint64_t capture = 0;  // ramp write counter at the segment start
    int32_t type = kGlitchNone;
    int32_t hold = 0;
    float heldLeft = 0.0f;
    float heldRight = 0.0f;
};

// Pitch ratios already worked out, by the bits of the lane value they came
// from: a flat lane keeps its ratio from slice to slice, and lanes that agree
// share one.
using PitchRatioMemo = CoefficientMemo<float, 1, 4, uint32_t>;

struct RampProcessor {
    StereoRing ring;  // the capture ring's size and mask
    uint64_t writeCounter = 0;
    RampValues values;
    RampSliceCoefficients slice;
    RampRepeat repeat;
    RampGlitch glitch;
    float gateGain = 1.0f;
    PitchShifter glitchShifter;
    PitchShifter gateShifter;
    // Any stage switched in or out, or a pitch shifter taking over from the
    // plain signal or handing back to it, glided out.
    Splice splice;
    uint32_t stages = 0;  // which stages ran in the last slice (bits), to see a switch
    float sampleRate = 44100.0f;
    CoefficientMemo<float, 2> gateSmoothingMemo;  // by gatesmooth and rate
    CoefficientMemo<float, 1> crushLevelsMemo;    // by the glitch's Int
    PitchRatioMemo pitchRatios;
};

// Lane values for the slice from the timeline and the step lanes. Pure.
RampValues rampValues(const SliceTimeline& slice, const EngineSettings& settings);

// Sizes the ramp ring to `ringLength` frames (the capture ring's length, a
// power of two) and both pitch shifters for the rate, then resets. The only
// place that allocates.
void sizeRampProcessor(RampProcessor& ramp, uint64_t ringLength,
                       float sampleRate);  // host or audio thread, off the render path

// Back to silence without changing any size.
void resetRampProcessor(RampProcessor& ramp);

// Once per slice, before its samples: lane values and every coefficient.
void prepareRampSlice(RampProcessor& ramp, const SliceTimeline& slice, const EngineSettings& settings,
                      double samplesPerBeat, float sampleRate);  // audio thread

// One stereo sample in place, at the sample's beat position. Runs for every
// sample, active or not, so the ring always holds the latest audio.
void processRampSample(RampProcessor& ramp, float& left, float& right, double beatPosition);  // audio thread

// The same for `n` consecutive samples in place from frame `first` of a
// slice that starts at beat `position`: sample i at beat position + (first +
// i) / samplesPerBeat, so a slice rendered in pieces hears the beats it would
// whole. Outside the ramp region only the ring is written, without the
// per-sample stages.
void processRampRun(RampProcessor& ramp, float* left, float* right, double position, double samplesPerBeat,
                    int32_t first, int32_t n);  // audio thread
