// The engine record: all real-time audio state of the plug-in in one fixed
// record, its frame (create, sample-rate sizing, reset, block entry) and the
// render slice. Fields are grouped by the unit that owns them.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/bypass.h"
#include "engine/chip_arp.h"
#include "engine/downlifter.h"
#include "engine/echo.h"
#include "engine/endless_riser.h"
#include "engine/impact.h"
#include "engine/laser_zaps.h"
#include "engine/limits.h"
#include "engine/noise_riser.h"
#include "engine/noise_source.h"
#include "engine/output_stage.h"
#include "engine/ramps.h"
#include "engine/reverse_swell.h"
#include "engine/room_reverb.h"
#include "engine/sample_buffer.h"
#include "engine/sample_lanes.h"
#include "engine/sample_voices.h"
#include "engine/saw_riser.h"
#include "engine/slice_stream.h"
#include "engine/snare_roll.h"
#include "engine/stereo_ring.h"
#include "engine/sub_drop.h"
#include "engine/thunder_reverb.h"
#include "engine/timeline.h"
#include "engine/track_effects.h"
#include "params/settings.h"

// Every voice that can hold a published buffer: the shouts and one-shots,
// and the lane voices.
constexpr int32_t kHeldBufferCount = kSampleVoiceCount + kLaneBankVoiceCount;

struct Engine {
    // Frame.
    std::atomic<const SampleBuffer*> sampleSlots[kSampleSlotCount] = {};
    LaneBank lanes;  // the nine sample lanes
    std::atomic<int32_t> processCount{0};
    std::atomic<bool> busy{false};
    // What every sample voice held when the last block ended (stored before
    // busy is cleared): a buffer taken out of its slot is freed only once no
    // voice holds it, so a voice may fade out of a replaced buffer.
    std::atomic<const SampleBuffer*> heldBuffers[kHeldBufferCount] = {};
    // For the tail the host is told (relaxed, read on the host's thread): the
    // seconds each published sample lasts, written with the slot by the
    // loader, and the beat the last block ran at.
    std::atomic<float> sampleSeconds[kSampleSlotCount] = {};
    std::atomic<float> beatSeconds{0.5f};
    EngineSettings settings;
    LaneSettings laneSettings[9];
    float settingsSource[kParameterCount] = {};  // the plain values the settings are made from
    bool settingsMade = false;
    // New plain values wait for the next slice start: a slice begun in the
    // block before finishes with the settings it started with.
    bool settingsPending = false;
    int32_t settingsWaitFrames = 0;  // frames rendered since they changed

    // Timeline.
    Timeline timeline;
    SliceTimeline slice;
    SliceStream stream;          // the slice grid and the position carried over the blocks
    int32_t lostTimeBlocks = 0;  // blocks in a row without a playing transport, counted to 2

    // Shared sources.
    NoiseSource noise;

    // Build generators.
    NoiseRiser noiseRiser;
    SawRiser sawRiser;
    EndlessRiser endlessRiser;
    ReverseSwell reverseSwell;
    SnareRoll snareRoll;

    // Drop hits, laser zaps and chip arp.
    Impact impact;
    SubDrop subDrop;
    Downlifter downlifter;
    LaserZaps zaps;
    ChipArp arp;

    // Shouts and one-shot sample voices.
    SampleVoices voices;
    const SampleBuffer* blockSlots[kSampleSlotCount] = {};  // the slots as loaded at this block's start

    // Track effects and the gate, repeat and glitch ramps.
    TrackEffects track;
    RampProcessor ramp;

    // Output-stage levels, gliding to a new setting.
    OutputGains outputGains;
    bool outputGainsPlaced =
        false;  // false until the first slice (and after a rate change): they start on the settings
    // The host's bypass (set by the caller before each block); a reset or a
    // new rate keeps it, so a program loaded while bypassed stays bypassed.
    Bypass bypass;

    // Echo and reverbs.
    Echo echo;
    RoomReverb roomReverb;
    ThunderReverb thunderReverb;

    // Track chain storage.
    StereoRing captureRing;  // the last 4.2 seconds of the dry track
    uint64_t ringMask = 0;   // shared by every 4.2-second ring
    uint64_t captureCounter = 0;

    float sampleRate = 44100.0f;
    double samplesPerBeat = 22050.0;      // at the tempo held to 30..300: sizes and times the units
    double hostSamplesPerBeat = 22050.0;  // at the host's own tempo: how far its position moves

    // A stopped engine at rest (engine/resting_block.h): a block fed +0
    // then only moves the counters, cursors and rings on and gives +0, so it
    // is not rendered slice by slice. `restState`: the last block left every
    // unit at rest, with the settings, tempo and slots recorded here.
    // `resting`: besides, a block fed +0 ran from that state and gave +0.
    bool restState = false;
    bool resting = false;
    bool restingSkips = true;  // false renders every block in full (tests compare the two)
    // Frames in a row, over stopped blocks, in which the echo wrote nothing
    // but +0 or -0 into its rings (a silent echo counts as all of them).
    uint64_t echoZeroFrames = 0;
    double restSamplesPerBeat = 0.0;
    double restHostSamplesPerBeat = 0.0;
    const SampleBuffer* restSlots[kSampleSlotCount] = {};

    static Engine* create();          // host thread
    void setSampleRate(double rate);  // audio or host thread, never while a block runs
    void adoptLines(Engine& sized);   // audio thread: takes the lines `sized` holds
    void reset();                     // audio or host thread
    // `continuesBlock`: these frames go on from the last call within one
    // host block that the plug-in cut (where a MIDI event acts), so they
    // count as no block of their own without a transport.
    void processBlock(float* left, float* right, int32_t frames, const float* plainValues, bool running, double tempo,
                      double ppqPos, bool continuesBlock = false);  // audio thread
    static void destroy(Engine* engine);                            // host thread
};

// The sample rate the engine actually runs at for a host value (bounded, finite).
double effectiveSampleRate(double hostRate);

// Frames per beat at a host tempo, limited to 30..300 BPM (NaN counts as 300).
double samplesPerBeatAt(double tempo, float sampleRate);

// Samples per beat at the host's own tempo, held to what any song can mean:
// the slices advance the position at this one.
double hostSamplesPerBeatAt(double tempo, float sampleRate);

// The beat a host sample position lies on when the host counts samples but no
// beats: beat 0 at its sample 0, at the tempo the engine will run at, so each
// block starts where the last one ended.
double beatAtSample(double samplePosition, double tempo, float sampleRate);

// Renders `frames` frames in place on the stream's slices: the rest of the
// slice begun last, then slices of 32 frames from the carried position, the
// last one perhaps cut by the block end.
void renderStream(Engine& engine, float* left, float* right, int32_t frames, bool running);  // audio thread

// Begins a slice of 32 frames at beat `position`: the timeline step, the
// slice's events and every unit's values for it.
void beginSlice(Engine& engine, bool running, double position);  // audio thread

// Renders `frames` frames of the slice begun last in place, from its frame `first` on.
void renderSliceFrames(Engine& engine, float* left, float* right, int32_t first, int32_t frames);  // audio thread
