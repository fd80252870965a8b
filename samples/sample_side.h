// What the sample side shares with the plug-in that owns it: the catalogue,
// the buffers the engine plays, the selection labels and the flags that hand
// work between the threads. The loader thread and the selection texts see the
// plug-in only through this record and the parameter cells of its base class.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/plugin.h"
#include "engine/limits.h"
#include "engine/sample_buffer.h"
#include "samples/sample_files.h"
#include "samples/sample_library.h"

struct Engine;

constexpr int32_t kSelectionSlotCount = 13;
// A sample label is saved as at most its first this many bytes.
constexpr size_t kSavedLabelBytes = 250;
static_assert(kFileSlotCount == kSelectionSlotCount);

struct SampleSide {
    mpc::Plugin* cells = nullptr;  // the parameter cells the loader reads and writes
    Engine* engine = nullptr;
    SampleLibrary library;
    std::mutex libraryMutex;
    std::mutex selectionMutex;
    std::atomic<bool> libraryReady{false};
    std::atomic<bool> quit{false};
    std::atomic<bool> restorePending{false};
    std::unique_ptr<SampleBuffer> retainedSamples[kSampleSlotCount];
    std::string selectionNames[kSelectionSlotCount];
    std::string restoredNames[kSelectionSlotCount];
    // Labels a loaded state asked for that the catalogue does not hold (the
    // project was opened where those files are missing). They stay selected,
    // shown and saved until they turn up in a rescan or the user picks another
    // sample, so opening and saving a project never loses them. Guarded by
    // selectionMutex.
    std::string missingNames[kSelectionSlotCount];
    // The file each selection last tried and could not decode (empty when its
    // sample loaded or it has none): shown as unreadable while the selection
    // still points at it, its label still saved. Guarded by selectionMutex.
    std::string unreadablePaths[kSelectionSlotCount];
    // Set beside an unreadable path when the file was not read because its
    // kept frames were past the memory bounds (shown as too large).
    bool unreadableTooLarge[kSelectionSlotCount] = {};
    // A slot whose sample a host chose as a file chooses from that file's own
    // folder (its list here) instead of the library's list for its role; an
    // empty folder name means the library's. Guarded by libraryMutex.
    std::string chosenFolders[kSelectionSlotCount];
    SampleList folderLists[kSelectionSlotCount];
    // The file each slot holds (empty for none), which a format that saves
    // paths keeps beside the labels, and the paths a loaded state asked for,
    // taken together with restoredNames. Guarded by selectionMutex.
    std::string heldPaths[kSelectionSlotCount];
    std::string restoredPaths[kSelectionSlotCount];
    // The lock-free hand-offs of chosen and held paths with the audio thread.
    std::unique_ptr<SampleFiles> files = std::make_unique<SampleFiles>();
    // Delay lines a new sample rate replaced, handed back by the audio thread
    // in a spare engine record; freed on the host's or the loader thread.
    std::atomic<Engine*> retiredLines{nullptr};
};

// Frees the delay lines in retiredLines, if any (host or loader thread).
void releaseRetiredLines(SampleSide& side);

// The loader thread's body (samples/sample_loader.cpp).
void loaderMain(SampleSide* plugin);  // loader thread

// Text of a sample-selection parameter (samples/selection_display.cpp); false
// leaves the default value text.
bool writeSelectionText(SampleSide& plugin, int32_t parameterIndex, float value, char* text);  // host thread
