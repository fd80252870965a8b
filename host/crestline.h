// The concrete plug-in: owns the engine, the sample library, the selection
// texts and the loader thread, and turns host blocks into engine blocks.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/limits.h"
#include "host/plugin.h"
#include "params/catalogue.h"
#include "samples/sample_buffer.h"
#include "samples/sample_library.h"

struct Engine;

constexpr int32_t kSelectionSlotCount = 13;

class Crestline final : public mpc::Plugin {
public:
    Crestline();
    ~Crestline() override;

    void prepare(int32_t maxBlockSize, double sampleRate) override;
    void reset() override;
    void process(const mpc::ProcessContext& context) override;
    void getState(std::vector<uint8_t>& out) override;
    void setState(const uint8_t* data, size_t size) override;
    bool getParameterDisplay(uint32_t index, char* text, float plain) override;
    bool parameterFromText(uint32_t index, const char* text, float& plain) override;
    void refreshPlainValues();
    bool takeStagedLines();     // audio thread
    void releaseRetiredLines();  // host or loader thread

    Engine* engine = nullptr;
    // A host that sets another rate while the audio thread plays gets the
    // new delay lines sized here on its own thread (in a spare engine record)
    // and taken by the audio thread at its next block; the lines they
    // replace come back in the same record and are freed off the audio
    // thread. `linesRate` (host thread) is the rate the engine runs at once
    // the staged lines are taken.
    std::atomic<Engine*> stagedLines{nullptr};
    std::atomic<Engine*> retiredLines{nullptr};
    double linesRate = 0.0;
    float plainValues[kParameterCount] = {};
    // The normalized values plainValues were made from, and the store count
    // they were read at (audio thread only).
    uint32_t plainSourceBits[kParameterCount] = {};
    uint32_t plainStoresSeen = 0;
    bool plainMade = false;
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
    std::thread loaderThread;

    // The single-output fallback's right channel. Held by the instance rather
    // than per thread: a VST host never runs one instance's callback on two
    // threads at once, and this keeps the first block on a new audio thread
    // free of the lazy thread-local allocation a loaded library would incur.
    float monoScratch[kMaxMonoFrames] = {};
};

// The loader thread's body (samples/sample_loader.cpp).
void loaderMain(Crestline* plugin);  // loader thread

// Text of a sample-selection parameter (samples/selection_display.cpp); false
// leaves the default value text.
bool writeSelectionText(Crestline& plugin, int32_t parameterIndex, float value, char* text);  // host thread
