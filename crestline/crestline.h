// The concrete plug-in: owns the engine, the sample library, the selection
// texts and the loader thread, and turns host blocks into engine blocks.
#pragma once

#include <atomic>
#include <thread>

#include "core/plugin.h"
#include "engine/limits.h"
#include "params/catalogue.h"
#include "samples/sample_side.h"

// What hosts show and store the plug-in by; a saved project finds the
// plug-in again by its unique id.
inline constexpr const char* kEffectName = "Crestline";
inline constexpr const char* kVendorName = "KESTRAVEN";
inline constexpr int32_t kUniqueId = 0x51375257;
inline constexpr int32_t kVendorVersion = 1200;

// The sample side is a plain record the loader thread is handed; the
// parameter model is the one polymorphic base.
class Crestline final : public mpc::Plugin, public SampleSide {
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
    int32_t tailFrames() override;
    void refreshPlainValues();
    bool takeStagedLines();  // audio thread

    // A host that sets another rate while the audio thread plays gets the
    // new delay lines sized here on its own thread (in a spare engine record)
    // and taken by the audio thread at its next block; the lines they
    // replace come back in the same record through the sample side's
    // retiredLines and are freed off the audio thread. `linesRate` (host
    // thread) is the rate the engine runs at once the staged lines are taken.
    std::atomic<Engine*> stagedLines{nullptr};
    double linesRate = 0.0;
    // Until the first block, the host's thread takes new lines in itself and
    // frees the ones sized at creation at once, rather than holding both until
    // a block comes. kNoBlockYet -> kHostSizing -> kNoBlockYet while it does;
    // the first block moves kNoBlockYet to kBlocksRun for good, and a block
    // that finds kHostSizing plays its input dry.
    enum LinesOwner : int32_t { kNoBlockYet, kHostSizing, kBlocksRun };
    std::atomic<int32_t> linesOwner{kNoBlockYet};
    bool blocksMayRun();  // audio thread

    float plainValues[kParameterCount] = {};
    // The normalized values plainValues were made from, and the store count
    // they were read at (audio thread only).
    uint32_t plainSourceBits[kParameterCount] = {};
    uint32_t plainStoresSeen = 0;
    bool plainMade = false;
    // The beat (audio thread only): the host's tempo once it has sent one
    // since its transport started, else the "Tempo" control. A single block
    // without time information keeps the host's tempo (a lost block); a
    // start without one gives the control back.
    double hostTempo = 0.0;
    bool hostTempoSeen = false;
    bool hostWasPlaying = false;
    bool lostBlockBefore = false;
    double blockTempo(const mpc::Transport& time);
    std::thread loaderThread;

    // The single-output fallback's right channel. Held by the instance rather
    // than per thread: a VST host never runs one instance's callback on two
    // threads at once, and this keeps the first block on a new audio thread
    // free of the lazy thread-local allocation a loaded library would incur.
    float monoScratch[kMaxMonoFrames] = {};
};
