// The build-and-drop clock: per slice it turns the host's transport into a
// schedule (where the next drop lies, build, gap, drop phase, progress) and
// publishes a status for the display. Every generator fires its events by
// the two crossing rules below.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>

#include "params/portable_math.h"

struct EngineSettings;

enum DropStatus : int32_t {
    kStatusStopped = 0,
    kStatusWaiting = 1,
    kStatusArmed = 2,
    kStatusBuilding = 3,
    kStatusGap = 4,
    kStatusDrop = 5,
};

constexpr double kNoDrop = -1e9;

// Values of one render slice, computed at its start and read by every Part.
struct SliceTimeline {
    double position = 0.0;
    double duration = 0.0;
    double beatFrames = 22050.0;  // frames per beat at the host's own tempo: how far the position moves
    bool running = false;
    int32_t scheduleMode = 0;  // 0 not running, 1 running unarmed, 2 manual armed
    double relative = kNoDrop;
    double relativeEnd = kNoDrop;
    bool inBuild = false;
    bool inGap = false;
    bool dropNow = false;
    bool dropPhase = false;
    double sinceDrop = -1.0;
    double sinceDropEnd = -1.0;
    float buildProgress = 0.0f;
    float curvedProgress = 0.0f;
    float hypeFactor = 0.3f;
    bool buildStartsInSlice = false;  // relative < -build <= relativeEnd
    bool resetInputEffects = false;   // transport stopped or jumped in this slice
};

// Handed once per slice to the sample-lane players.
struct TimelineSnapshot {
    bool running = false;
    bool inBuild = false;
    bool inGap = false;
    bool dropNow = false;
    bool dropPhase = false;
    double relative = kNoDrop;
    double relativeEnd = kNoDrop;
    double sinceDrop = -1.0;
    double sinceDropEnd = -1.0;
    double build = 0.0;
    double gap = 0.0;
    double samplesPerBeat = 22050.0;
    double position = 0.0;
    double duration = 0.0;
    float buildProgress = 0.0f;
    int32_t key = 0;
    int32_t scale = 0;
    int32_t seed = 0;
    double beatFrames = 22050.0;  // frames per beat at the host's own tempo
    bool transportMoved = false;  // the transport stopped or jumped in this slice
};

// State that persists across slices.
struct Timeline {
    double clockPosition = 0.0;
    double expectedPosition = 0.0;
    bool wasRunning = false;
    bool armed = false;
    double armedDropPosition = 0.0;
    bool previousFire = false;
    bool dropPhase = false;
    double dropPosition = 0.0;
    // Where the build of the last running slice was heading (valid while
    // `headingForDrop`), and what a stop right after it holds: a transport
    // that comes back from one lost block, where it would have been, lands
    // that drop late or goes on with its drop phase.
    bool headingForDrop = false;
    double headingDropPosition = 0.0;
    bool held = false;
    bool heldDrop = false;
    double heldDropPosition = 0.0;
    bool heldDropPhase = false;
    // Frames the slice being stepped starts after the block start where the
    // settings it runs on changed (set by the engine per slice; 0: none).
    int32_t controlsLateFrames = 0;
    std::atomic<int32_t> status{kStatusStopped};  // relaxed: read by display and loader
    std::atomic<int32_t> progressStep{0};         // relaxed
    std::atomic<float> barsToDrop{0.0f};          // relaxed
    std::atomic<bool> fireReleaseRequest{false};  // engine to loader: let go of "Fire"
};

// An event at relative beat v fires in the slice where start < v <= end. Both
// edges are shifted by the grid's 1e-9 so that a beat that falls exactly on a
// slice edge, where the end of one slice can come out a hair short of the start
// of the next, fires once, in the slice that starts on it.
inline bool crossesBeat(double start, double end, double v) { return start - 1e-9 < v && v <= end - 1e-9; }

// A grid every g beats, counted from the drop, fires where a grid line is crossed.
inline bool crossesGrid(double start, double end, double g) {
    return pm::exactFloor((end - 1e-9) / g) > pm::exactFloor((start - 1e-9) / g);
}

// Returns the timeline to its stopped state (engine reset).
void resetTimeline(Timeline& timeline);  // audio or host thread

// The transport has been lost for longer than a block: a stop, whatever it held.
inline void releaseHeldDrop(Timeline& timeline) { timeline.held = false; }  // audio thread

// Runs the timeline step for one slice of `frames` frames. `samplesPerBeat`
// is the beat length at the host's own tempo, the one its position moves at.
void stepTimeline(Timeline& timeline, SliceTimeline& slice, const EngineSettings& settings, double hostPosition,
                  bool hostPlaying, int32_t frames,
                  double samplesPerBeat);  // audio thread

TimelineSnapshot makeSnapshot(const SliceTimeline& slice, const EngineSettings& settings, double samplesPerBeat);
