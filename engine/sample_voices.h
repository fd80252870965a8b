// The user's own shouts and one-shot samples: shout A before the drop and
// shout B at it (with an optional stutter-like chop of the opening), an FX
// sample timed to the build, the impact sample at the drop and a reversed
// impact that swells into it.
#pragma once

#include <cstdint>

#include "engine/limits.h"
#include "engine/mix_bus.h"
#include "engine/sample_buffer.h"
#include "engine/timeline.h"
#include "params/settings.h"

struct ShoutVoice {
    const SampleBuffer* buffer = nullptr;  // shout A or B; null while idle
    double position = 0.0;                 // source frames
    double rate = 0.0;                     // source frames per output sample
    double chopLength = 64.0;              // source frames of the repeated opening
    int32_t chopRepeats = 0;
    float level = 0.0f;
    float fadeGain = 1.0f;
    float fadeStep = 0.0f;  // 0 = not fading
};

struct SampleVoice {
    const SampleBuffer* buffer = nullptr;
    double position = 0.0;
    double rate = 0.0;
    double baseRate = 0.0;  // before the FX pitch rise
    float level = 0.0f;
    float fadeGain = 1.0f;
    float fadeStep = 0.0f;
    float fadeInGain = 1.0f;
    float fadeInStep = 0.0f;
    bool loop = false;
};

struct SampleVoices {
    ShoutVoice shouts[kShoutVoiceCount];
    SampleVoice fx;
    SampleVoice impact;
    SampleVoice leadIn;  // the reversed impact
};

// Starts a shout in a free slot (or the quietest) and fades every other
// sounding shout out over 12 ms. `chop` is the "Shout Chop" choice.
void startShout(SampleVoices& voices, const SampleBuffer* buffer, float level, float pitch, int32_t chop,
                double samplesPerBeat, float sampleRate);  // audio thread

// Shout A by "Shout A When"; call in every slice of the build window (the
// function itself tests for it).
void scheduleShoutA(SampleVoices& voices, const SliceTimeline& slice, const EngineSettings& settings,
                    const SampleBuffer* shoutA, double samplesPerBeat, float sampleRate);  // audio thread

// Shout B as part of the drop hits ("On Drop" and "Drop + Beat 3").
void startDropShout(SampleVoices& voices, const EngineSettings& settings, const SampleBuffer* shoutB,
                    double samplesPerBeat, float sampleRate);  // audio thread

// Shout B's starts after the drop ("Drop + Beat 3", "Bar 2"); call every slice.
void scheduleShoutB(SampleVoices& voices, const SliceTimeline& slice, const EngineSettings& settings,
                    const SampleBuffer* shoutB, double samplesPerBeat, float sampleRate);  // audio thread

// The FX sample's start on the timeline; call every slice after the build-window events.
void scheduleFxSample(SampleVoices& voices, const SliceTimeline& slice, const EngineSettings& settings,
                      const SampleBuffer* fxBuffer, double samplesPerBeat, float sampleRate);  // audio thread

// The reversed impact's start, so that it reaches the impact's first frame at
// the drop; call every slice right after scheduleFxSample. `samplesPerBeat`:
// at the host's own tempo, which brings the drop.
void scheduleLeadIn(SampleVoices& voices, const SliceTimeline& slice, const EngineSettings& settings,
                    const SampleBuffer* reversedImpact, double samplesPerBeat, float sampleRate);  // audio thread

// The impact sample, restarted by the drop hits.
void startImpactSample(SampleVoices& voices, const EngineSettings& settings, const SampleBuffer* impactBuffer,
                       float sampleRate);  // audio thread

// Per slice: the FX sample's pitch rise over the build and its 12 ms cut at
// the gap or once the build is over.
void prepareFxSample(SampleVoices& voices, const SliceTimeline& slice, const EngineSettings& settings,
                     float sampleRate);  // audio thread

// One output sample of all seven voices, in order: shouts 0..3, FX, impact,
// lead-in. `candyGate` (open only inside the build before the gap) applies to
// the FX sample alone.
void renderSampleVoices(SampleVoices& voices, const EngineSettings& settings, float candyGate,
                        MixBus& bus);  // audio thread

// The same for `n` consecutive samples, voice after voice, each in a local
// copy; per sample the voices still add in the order above.
// It must equal renderSampleVoices, the plain per-sample form above, run sample by
// sample: the same bus bits and the same state after (tests/unit/test_sample_voices.cpp).
void renderSampleVoicesRun(SampleVoices& voices, const EngineSettings& settings, const float* candyGates,
                           const MixBusRun& bus, int32_t n);  // audio thread

// Block entry: a voice whose buffer is no longer published in its slot fades
// out over 12 ms, still reading that buffer (the loader keeps it until no
// voice holds it). `slots` are the 17 values loaded this block.
void fadeOutReplacedSampleVoices(SampleVoices& voices, const SampleBuffer* const* slots,
                                 float sampleRate);  // audio thread

constexpr int32_t kSampleVoiceCount = kShoutVoiceCount + 3;

// The buffers the seven voices hold (null for idle ones) into `out`; the count.
int32_t heldSampleBuffers(const SampleVoices& voices, const SampleBuffer** out);  // audio thread

void resetSampleVoices(SampleVoices& voices);  // audio or host thread
