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

    // A press of "Fire": what the control does when it goes on, from a MIDI
    // note, a controller or a format's trigger (audio thread). In Manual mode
    // it arms the drop, even with "Fire" still on from a press that armed
    // nothing; the loader lets go of it after the drop.
    void pressFire();

    // Live MIDI (audio thread, crestline/live_midi.cpp). The engine runs the
    // block in pieces cut where an event acts: a press of "Fire" from the
    // note or controller chosen, on the channel chosen, and a program change,
    // which fades the output out, switches the program where it is silent
    // and fades back in, all while the timeline follows the host.
    struct EngineRun {
        float* left = nullptr;
        float* right = nullptr;  // the same as left: a single output
        int32_t frames = 0;
        bool running = false;
        double tempo = 120.0;
        double position = 0.0;  // the host's beat at the block's first frame
    };
    void renderLive(const EngineRun& run, const mpc::MidiMessage* midi, int32_t count);
    void renderUntil(const EngineRun& run, int32_t& done, int32_t to);
    void runEngine(const EngineRun& run, int32_t from, int32_t to);
    void fadePiece(const EngineRun& run, int32_t from, int32_t to);
    void switchProgramNow(int32_t program);
    enum FadePhase : int32_t { kFadeNone, kFadeOut, kFadeIn };
    struct ProgramFade {
        FadePhase phase = kFadeNone;
        int32_t level = 0;     // the gain is level / length
        int32_t length = 1;    // frames of each half
        int32_t program = -1;  // the program the fade out goes to
        int32_t next = -1;     // one chosen during the fade in, taken after it
    };
    ProgramFade programFade;
    // The last value of every controller on the MIDI channel, for the
    // crossing of 64 that fires.
    uint8_t controllerValues[128] = {};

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
