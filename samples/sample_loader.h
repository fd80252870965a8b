// The loader thread: it follows the 13 sample selections, decodes the chosen
// files and hands the finished buffers to the audio thread through the
// engine's slots, freeing a displaced buffer only once the audio thread has
// moved past it. Every 15 ms it also does the plug-in's housekeeping: the
// "rescan" and "fire" buttons, "progress" and "status", the step-lane shape
// presets and the re-selection of saved samples after a state load.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/limits.h"
#include "engine/sample_buffer.h"
#include "params/catalogue.h"
#include "samples/sample_library.h"
#include "samples/sample_scan.h"
#include "samples/sample_side.h"

struct Engine;

// Memory bounds of the samples, in bytes of both channels as floats: one
// slot's buffer (30 s of stereo at 96 kHz is 23,040,000 bytes) and every
// published buffer together, reversed copies included. A file past them is
// not read.
constexpr uint64_t kMaxSlotSampleBytes = uint64_t{24} << 20;
constexpr uint64_t kMaxSampleBytes = uint64_t{160} << 20;

// One user-selectable sample: which parameter chooses it, from which list,
// how much of the file is kept and where it is published.
struct SelectionSlot {
    const char* playsAs;
    int32_t selectionParam;
    int32_t levelParam;  // -1: always followed
    int32_t listIndex;
    double maxSeconds;
    int32_t engineSlot;
    int32_t reverseSlot;  // -1: no reversed copy
};

// In the order of the labels in the saved state.
inline constexpr SelectionSlot kSelectionSlots[kSelectionSlotCount] = {
    {"Shout A", kParamShoutA, -1, kListShouts, 6.0, kSlotShoutA, -1},
    {"Shout B", kParamShoutB, -1, kListShouts, 6.0, kSlotShoutB, -1},
    {"FX Sample", kParamFxSample, -1, kListSamples, 30.0, kSlotFx, -1},
    {"Impact Sample", kParamImpSample, -1, kListSamples, 12.0, kSlotImpact, kSlotImpactReversed},
    {"Perc 1", laneParam(0, kLaneSample), laneParam(0, kLaneLevel), kListPerc, 30.0, kSlotFirstLane + 0, -1},
    {"Perc 2", laneParam(1, kLaneSample), laneParam(1, kLaneLevel), kListPerc, 30.0, kSlotFirstLane + 1, -1},
    {"Riser 1", laneParam(2, kLaneSample), laneParam(2, kLaneLevel), kListRiser, 30.0, kSlotFirstLane + 2, -1},
    {"Riser 2", laneParam(3, kLaneSample), laneParam(3, kLaneLevel), kListRiser, 30.0, kSlotFirstLane + 3, -1},
    {"Candy 1", laneParam(4, kLaneSample), laneParam(4, kLaneLevel), kListCandy, 30.0, kSlotFirstLane + 4, -1},
    {"Candy 2", laneParam(5, kLaneSample), laneParam(5, kLaneLevel), kListCandy, 30.0, kSlotFirstLane + 5, -1},
    {"Impact 1", laneParam(6, kLaneSample), laneParam(6, kLaneLevel), kListImpact, 12.0, kSlotFirstLane + 6,
     kSlotFirstLaneReversed + 0},
    {"Impact 2", laneParam(7, kLaneSample), laneParam(7, kLaneLevel), kListImpact, 12.0, kSlotFirstLane + 7,
     kSlotFirstLaneReversed + 1},
    {"Cymbal", laneParam(8, kLaneSample), laneParam(8, kLaneLevel), kListCymbal, 12.0, kSlotFirstLane + 8,
     kSlotFirstLaneReversed + 2},
};

// The library list a selection parameter chooses from, or -1 for any other
// parameter.
int32_t selectionListOf(int32_t parameterIndex);

// The entry a selection value points at in a list of n > 0 entries: the
// value spread over the list, rounded half away from zero and held inside it.
size_t selectionIndex(float value, size_t n);

// The value of step k (0..15) of a step-lane shape preset (1 "Ramp Up" ..
// 11 "Random"; 12 and above give 0.5). Only "Random" uses the seed.
float shapeStepValue(int32_t shape, int32_t k, uint32_t seed);
// The seed of a "Random" preset for step lane j at a given preset count.
uint32_t shapeSeed(uint32_t presetCounter, int32_t j);

// A new buffer with the frames of `buffer` in reverse order, for the
// reverse lead-in voices.
std::unique_ptr<SampleBuffer> reversedCopy(const SampleBuffer& buffer);

// A buffer taken out of its slot that a running block may still be reading.
struct RetiredBuffer {
    std::unique_ptr<SampleBuffer> buffer;
    int32_t processCountAtSwap = 0;  // the engine's block count just after the swap
};

// Marks a slot that has not been resolved since the thread started or the
// last rescan; scanned paths always hold a slash, so it never equals one.
extern const std::string kUnresolvedPath;
// Marks a lane slot that a state load has named a sample for: it is resolved
// at once, whatever its level, so a saved lane comes back loaded.
extern const std::string kRestoredPath;

// What lives only on the loader thread.
struct LoaderState {
    std::string currentPaths[kSelectionSlotCount];  // the path each slot last acted on
    float statusTick = 0.0f;
    int32_t lastProgressStep = -1;
    int32_t lastStatus = -1;
    int32_t statusRepeats = 0;
    uint32_t presetCounter = 1;
    std::vector<RetiredBuffer> retired;
    std::string missingNames[kSelectionSlotCount];  // saved labels not in the catalogue
    float missingValues[kSelectionSlotCount] = {};  // the selection value they were restored with
    // The file as it was when the slot's sample was read from it (found is
    // false when the slot holds nothing read from its current path).
    FileStamp loadedStamps[kSelectionSlotCount];
    // Set by a rescan: the slot's file is looked at again when next resolved,
    // and read again only if it changed.
    bool recheck[kSelectionSlotCount] = {};
    // The file each slot was last said to hold (to the audio thread and the
    // state save); "" for none.
    std::string announcedPaths[kSelectionSlotCount];
};

void forgetCurrentPaths(LoaderState& state);

// The entry of `list` a label names: the labels equal to it, or, for a label
// cut to the saved length, those that begin with it. Among several, the one
// with `path` (when given), else the one at `savedIndex`, else the first.
// SIZE_MAX when none matches.
size_t findLabel(const SampleList& list, const std::string& label, size_t savedIndex,
                 const std::string* path = nullptr);

// Stores `fresh` (possibly null) as the slot's retained buffer and publishes
// it. The displaced buffer is freed at once when the audio thread is not
// inside a block; otherwise it waits in `retired` for freeRetired.
void publishSample(Engine& engine, int32_t engineSlot, std::unique_ptr<SampleBuffer>& retained,
                   std::unique_ptr<SampleBuffer> fresh, std::vector<RetiredBuffer>& retired);  // loader thread

// Frees every retired buffer the audio thread has moved past: it was seen
// outside a block, or a later block has started (and so has already let go
// of every pointer that is no longer in a slot).
void freeRetired(Engine& engine, std::vector<RetiredBuffer>& retired);  // loader thread

// The selection slot a parameter chooses, or -1.
int32_t selectionSlotOf(int32_t parameterIndex);
// The list slot `s` chooses from: its chosen file's folder, else the
// library's list for its role. The caller holds libraryMutex.
const SampleList& slotList(const SampleSide& plugin, int32_t s);
// The list whose texts slot `s` is shown with (a chosen folder's labels are
// shown whole, as the Samples catalogue's). The caller holds libraryMutex.
int32_t shownListOf(const SampleSide& plugin, int32_t s);

// Slot `s` takes the file at `path`: a regular, readable *.wav file this
// plug-in decodes, or nothing changes (false). The slot then chooses from the
// file's own folder, its selection points at the file and the sample is
// published.
bool chooseSampleFile(SampleSide& plugin, LoaderState& state, int32_t s, const std::string& path);  // loader thread

// One pass of the service loop.
void servicePass(SampleSide& plugin, LoaderState& state);  // loader thread

// The text of a selection value in a published list: the label the value
// points at, as it fits what a host is shown (`listIndex` says how labels are
// shown and which message an empty list gives).
std::string selectionLabelText(const SampleList& list, int32_t listIndex, float value);

// The most of a selection text a host is shown (the dispatcher's 31 bytes).
constexpr size_t kSelectionTextBytes = 31;
// A text cut to kSelectionTextBytes: a longer one keeps what fits before a
// closing "~", never half of a UTF-8 character.
std::string fitSelectionText(std::string text);
