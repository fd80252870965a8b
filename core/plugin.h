// The format-neutral plug-in model: parameters, programs, the state chunk,
// the host's rate and block size, and one audio block with its time and
// events, written once over nine virtual operations that a concrete plug-in
// overrides. Each plug-in format is an adapter above the product that turns
// its host's calls into these; the model knows no format.
#pragma once

#include <locale.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/parameter.h"

namespace mpc {

constexpr int32_t kMidiQueueSize = 1024;
constexpr int32_t kDefaultBlockSize = 128;  // until the host sets one
constexpr size_t kDisplayTextSize = 96;     // getParameterDisplay writes at most this many bytes
constexpr size_t kHostTextLength = 31;      // characters of a name, label or display text a host receives
// Threads whose chunk answers are kept; beyond this many askers, the answer
// asked for longest ago is reused.
constexpr size_t kChunkAnswerThreads = 64;
// The bypass's fade between the plug-in's output and its input, and the
// frames of input it keeps beside a block while it fades or passes through
// (a longer block goes in pieces of this many).
constexpr double kBypassFadeSeconds = 0.005;
constexpr int32_t kBypassFrames = 2048;
constexpr int32_t kBypassChannels = 2;

struct MidiMessage {
    int32_t deltaFrames = 0;
    uint8_t data[3] = {0, 0, 0};
    uint8_t length = 0;
};
static_assert(sizeof(MidiMessage) == 8);

// What the host says about its transport at a block's first frame, in the
// terms every format can give: each adapter fills it from its own host's
// record or messages. A field whose flag is false keeps its default;
// samplePos, the host's frame count, has no flag of its own.
struct Transport {
    bool known = false;  // the host answered at all
    bool playing = false;
    bool recording = false;
    bool cycleActive = false;
    bool tempoValid = false;
    bool ppqValid = false;
    double tempo = 120.0;
    double ppqPos = 0.0;
    double barStartPos = 0.0;
    double cycleStartPos = 0.0;
    double cycleEndPos = 0.0;
    double samplePos = 0.0;
    int32_t timeSigNumerator = 4;
    int32_t timeSigDenominator = 4;
};

struct ProcessContext {
    float** inputs = nullptr;
    float** outputs = nullptr;
    int32_t numInputs = 0;
    int32_t numOutputs = 0;
    int32_t frames = 0;
    const MidiMessage* midi = nullptr;
    int32_t midiCount = 0;
    double sampleRate = 44100.0;
    Transport time;
    bool bypassed = false;  // the host's bypass switch, for a plug-in that bypasses itself
};

class Plugin {
public:
    Plugin();
    virtual ~Plugin();  // slots 0 and 1: complete and deleting destructor

    // Slot 2, on the host's thread: at creation and whenever the host sets a
    // sample rate or block size (the same value again included), even while
    // the audio thread runs a block. It sizes off the audio thread whatever
    // the new values need and leaves the block that runs undisturbed; the
    // audio callback never prepares.
    virtual void prepare(int32_t maxBlockSize, double sampleRate);
    virtual void reset();                                                       // slot 3
    virtual void process(const ProcessContext& context) = 0;                    // slot 4
    virtual void parameterChanged(int32_t index, float plainValue);             // slot 5
    virtual void getState(std::vector<uint8_t>& out);                           // slot 6
    virtual void setState(const uint8_t* data, size_t size);                    // slot 7
    virtual bool getParameterDisplay(uint32_t index, char* text, float plain);  // slot 8
    // Slot 9: a typed text read in the units and scale the display shows
    // ("50%", "1.5 kHz", a sample's label); false leaves the plain-unit rule,
    // a NaN refuses the text.
    virtual bool parameterFromText(uint32_t index, const char* text, float& plain);
    // Slot 10, on the host's thread: the frames the output can go on sounding
    // once the input stops, for the settings as they stand (tailSize here).
    virtual int32_t tailFrames();

    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Parameter model.
    int32_t addParameter(const ParameterInfo& info);
    void addProgram(std::string name, std::vector<float> values);
    int32_t parameterCount() const { return static_cast<int32_t>(parameters.size()); }
    float normalizedValue(int32_t index) const;  // relaxed load; 0 out of range
    float plainValue(int32_t index) const;
    void setParameterNormalized(int32_t index, float value);  // host set: clamp, store, notify
    void setParameterPlain(int32_t index, float plain);
    bool setParameterFromText(int32_t index, const char* text);
    std::string parameterText(int32_t index);
    void selectProgram(int32_t index);

    // Chunk.
    size_t buildChunk(const uint8_t** data);
    bool loadChunk(const uint8_t* data, size_t size);

    // The host's thread: sizes and the engine's start, each under hostMutex.
    // open runs prepare once for the defaults, so that a host that never
    // sets a rate or block size gets its first block without anything sized
    // on the audio thread; a resume asks the audio thread to start its next
    // block clean and empties the MIDI queue.
    void open();
    void setSampleRate(double rate);
    void setBlockSize(int32_t frames);
    void resume();
    // Queues one incoming MIDI message (whichever thread the host sends it
    // on); false once the queue is full, while a block takes the queue, or
    // while another thread queues.
    bool queueMidi(int32_t deltaFrames, const uint8_t bytes[3]);

    // A program's values stored into the cells at once, without a lock and
    // without asking for a reset: for the audio thread, which resets the
    // engine itself where the switch falls (selectProgram wraps it in its
    // lock and its reset request). Nothing is allocated. False for an index
    // outside the list.
    bool storeProgramValues(int32_t index);

    // One audio block (audio thread): flush-to-zero for its length, the reset
    // a state change asked for, the MIDI queue in order, the outputs that are
    // not inputs cleared, then process. Exceptions are the adapter's to stop.
    void runBlock(float** inputs, float** outputs, int32_t frames, const Transport& time);

    // Bypass (any thread; the audio thread follows at its next block): what
    // the plug-in adds fades out over 5 ms and the input then passes bit for
    // bit; switched off, it fades back in. The plug-in keeps processing
    // meanwhile, so its timeline follows the host and the next drop lands
    // where it should. A plug-in that bypasses itself (below) fades as it
    // sees fit instead, its tails ringing out first.
    void setBypass(bool on) { bypassed.store(on, std::memory_order_relaxed); }
    bool isBypassed() const { return bypassed.load(std::memory_order_relaxed); }
    // Set by a plug-in that bypasses itself: every block goes to process with
    // the switch in ProcessContext::bypassed, and the fade above is its own.
    bool bypassesItself = false;

    // The product's identity, set by the derived class before the descriptor is made.
    const char* effectName = "";
    const char* vendorName = "";
    int32_t uniqueId = 0;
    int32_t vendorVersion = 0;
    bool isSynth = false;
    int32_t numInputs = 2;
    int32_t numOutputs = 2;
    bool receivesMidi = false;
    bool sendsMidi = false;
    int32_t initialDelay = 0;
    int32_t tailSize = 0;
    std::vector<ParameterInfo> parameters;
    std::vector<std::unique_ptr<std::atomic<float>>> parameterValues;
    // Counts the stores into parameterValues: a block that finds it unchanged
    // can keep the plain values it made last time without reading a cell.
    std::atomic<uint32_t> parameterStores{0};
    std::vector<Program> programs;
    std::atomic<int32_t> currentProgram{0};
    // Set by the dispatcher and read by the audio callback, which raises
    // maxBlockSize when a block is longer.
    std::atomic<double> sampleRate{44100.0};
    std::atomic<int32_t> maxBlockSize{kDefaultBlockSize};
    bool prepared = false;  // under hostMutex
    // Host to audio thread: start the next block clean (a program or chunk
    // loaded, or a resume). The reset itself always runs on the audio thread.
    std::atomic<bool> stateChanged{false};
    // Hosts call the dispatcher from more than one thread (a GUI thread, an
    // autosave thread, a thread of their own for rate changes). Rate, block
    // size, resume, programs and chunks take this lock, one call at a time;
    // the audio thread never takes it.
    std::mutex hostMutex;
    // Each thread that asks for the chunk gets its own answer, which stays
    // valid until the same thread asks again: another thread's request never
    // frees bytes a host is still copying. Under hostMutex.
    struct ChunkAnswer {
        std::thread::id asker;
        uint64_t lastAsked = 0;
        std::vector<uint8_t> bytes;
    };
    std::vector<ChunkAnswer> chunkAnswers;
    uint64_t chunkRequests = 0;
    // The incoming queue: written by queueMidi (one thread at a time, held
    // by midiInWriting), taken whole by a block at its start and emptied by
    // a resume. While a block copies it out, midiInCount holds
    // kMidiQueueTaken, which a writer reads as full; a writer only ever
    // writes past the count it read, so no entry a block copies is written
    // meanwhile, and none is handed to two blocks.
    MidiMessage midiIn[kMidiQueueSize];
    std::atomic<int32_t> midiInCount{0};
    std::atomic<bool> midiInWriting{false};
    static constexpr int32_t kMidiQueueTaken = 0x7FFFFFFF;
    // The block's own copy, sorted by offset (audio thread only).
    MidiMessage blockMidi[kMidiQueueSize];
    // What process sends, for the adapter to hand its host after the block.
    MidiMessage midiOut[kMidiQueueSize];
    int32_t midiOutCount = 0;

    // Runs prepare for the current rate and block size (host thread, under hostMutex).
    void prepareNow();

private:
    void processFading(ProcessContext& context);  // audio thread
    std::atomic<bool> bypassed{false};
    float bypassMix = 1.0f;  // audio thread: 1 the plug-in's output, 0 the input
    float bypassDry[kBypassChannels][kBypassFrames] = {};
    void storeCell(int32_t index, float normalized);
};

// Texts to and from a host are in the C locale, whatever the host's own
// locale says, so "12.5" parses and "0.50" prints the same everywhere.
struct CLocaleScope {
    locale_t previous = static_cast<locale_t>(nullptr);
    CLocaleScope();
    ~CLocaleScope();
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;
};

// Writes "[plugin] ", the message and a newline to standard error.
void logMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Copies at most n bytes of a text for a host and always terminates: dst must
// hold n + 1 bytes. What arrives is well-formed UTF-8 without control
// characters, whatever src holds.
void copyText(char* dst, const char* src, size_t n);

}  // namespace mpc
