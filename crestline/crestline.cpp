#include "crestline/crestline.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "engine/engine.h"
#include "engine/tail.h"

Crestline::Crestline() {
    effectName = kEffectName;
    vendorName = kVendorName;
    uniqueId = kUniqueId;
    vendorVersion = kVendorVersion;
    receivesMidi = true;
    cells = this;
    bypassesItself = true;  // in the engine's output stage, where the echo and reverbs can ring out
    engine = Engine::create();
    try {
        // Sized for the default rate now, so that no block ever sizes.
        linesRate = effectiveSampleRate(sampleRate.load());
        engine->setSampleRate(linesRate);
        buildParameters(*this);
        if (parameterCount() != kParameterCount)
            mpc::logMessage("Crestline: parameter count mismatch %d vs %d", parameterCount(), kParameterCount);
        buildPrograms(*this);
        loaderThread = std::thread(loaderMain, this);
    } catch (...) {
        Engine::destroy(engine);
        engine = nullptr;
        throw;
    }
}

Crestline::~Crestline() {
    quit.store(true);
    if (loaderThread.joinable()) loaderThread.join();
    for (auto& slot : engine->sampleSlots) slot.store(nullptr);
    for (auto& buffer : retainedSamples) buffer.reset();
    Engine::destroy(stagedLines.exchange(nullptr));
    Engine::destroy(retiredLines.exchange(nullptr));
    Engine::destroy(engine);
}

// The block size sizes nothing, and the same rate again keeps what is sized
// and what sounds. Another rate is sized here, off the audio thread.
void Crestline::prepare(int32_t, double rate) {  // host thread
    releaseRetiredLines(*this);
    const double sr = effectiveSampleRate(rate);
    if (sr == linesRate) return;
    Engine* sized = Engine::create();
    sized->setSampleRate(sr);
    int32_t owner = kNoBlockYet;
    if (linesOwner.compare_exchange_strong(owner, kHostSizing, std::memory_order_acquire)) {
        // No block has run: the engine is this thread's to change, and the
        // lines it held go at once.
        engine->adoptLines(*sized);
        linesOwner.store(kNoBlockYet, std::memory_order_release);
        Engine::destroy(sized);
    } else {
        Engine::destroy(stagedLines.exchange(sized));  // staged lines no block took yet
    }
    linesRate = sr;
}

// The first block ends the host's right to change the engine in place.
bool Crestline::blocksMayRun() {
    if (linesOwner.load(std::memory_order_relaxed) == kBlocksRun) return true;
    int32_t owner = kNoBlockYet;
    return linesOwner.compare_exchange_strong(owner, kBlocksRun, std::memory_order_acquire) || owner == kBlocksRun;
}

// Takes lines sized for a new rate. The replaced ones are handed back through
// retiredLines, which holds one record: while the last one has not been
// freed yet, the new lines wait (false) and the block plays its input dry.
bool Crestline::takeStagedLines() {
    if (!stagedLines.load()) return true;
    if (retiredLines.load()) return false;
    Engine* sized = stagedLines.exchange(nullptr);
    if (!sized) return true;
    engine->adoptLines(*sized);
    retiredLines.store(sized);
    return true;
}

void Crestline::reset() {  // audio thread
    // While the host sizes the first lines in place, they start clean anyway.
    if (blocksMayRun()) engine->reset();
}

// The plain values follow the cells; a cell whose bits did not change keeps
// its plain value (the conversion is a pure function of those bits), and a
// block with no store since the last one reads no cell at all. A store that
// lands while the cells are read bumps the count again, so the next block
// reads them once more.
void Crestline::refreshPlainValues() {  // audio thread
    const uint32_t stores = parameterStores.load(std::memory_order_acquire);
    if (plainMade && stores == plainStoresSeen) return;
    const int32_t count = parameterCount() < kParameterCount ? parameterCount() : kParameterCount;
    for (int32_t i = 0; i < count; ++i) {
        const float normalized = normalizedValue(i);
        const uint32_t bits = std::bit_cast<uint32_t>(normalized);
        if (plainMade && bits == plainSourceBits[i]) continue;
        plainSourceBits[i] = bits;
        plainValues[i] = parameters[static_cast<size_t>(i)].toPlain(normalized);
    }
    plainStoresSeen = stores;
    plainMade = true;
}

namespace {

// The song position in beats. An editor that applies the effect to a
// selection plays at a tempo but keeps no song position, only a sample count
// from the start of the selection: the beat is counted from that. Without
// either there is no position (not a number): the engine carries its own
// on over the block.
double hostBeat(const mpc::Transport& time, double tempo, float engineRate) {  // audio thread
    if (time.ppqValid) return time.ppqPos;
    if (time.playing && time.tempoValid) return beatAtSample(time.samplePos, tempo, engineRate);
    return std::numeric_limits<double>::quiet_NaN();
}

void copyOrClear(float* out, const float* in, size_t bytes) {
    if (out == in) return;
    if (in)
        std::memmove(out, in, bytes);
    else
        std::memset(out, 0, bytes);
}

}  // namespace

double Crestline::blockTempo(const mpc::Transport& time) {  // audio thread
    if (time.tempoValid) {
        hostTempo = time.tempo;
        hostTempoSeen = true;
    } else if (time.playing && !hostWasPlaying && !lostBlockBefore) {
        hostTempoSeen = false;  // a start without a tempo: the control's beat
    }
    // A block without a playing transport between two playing ones is a lost
    // block, not a stop and a start.
    lostBlockBefore = hostWasPlaying && !time.playing;
    hostWasPlaying = time.playing;
    return hostTempoSeen ? hostTempo : static_cast<double>(plainValues[kParamTempo]);
}

void Crestline::process(const mpc::ProcessContext& context) {
    const bool linesReady = blocksMayRun() && takeStagedLines();
    refreshPlainValues();

    const int32_t frames = context.frames;
    float* left = context.outputs && context.numOutputs >= 1 ? context.outputs[0] : nullptr;
    if (!left) return;
    float* right = context.numOutputs >= 2 ? context.outputs[1] : left;
    if (!right) right = left;

    const bool haveInputs = context.inputs != nullptr;
    const float* inLeft = haveInputs && context.numInputs >= 1 ? context.inputs[0] : nullptr;
    const size_t bytes = sizeof(float) * static_cast<size_t>(frames);

    engine->bypass.requested = context.bypassed;
    const mpc::Transport& time = context.time;
    const double tempo = blockTempo(time);
    const bool running = time.playing && (time.ppqValid || time.tempoValid);
    double position = linesReady ? hostBeat(time, tempo, engine->sampleRate) : 0.0;

    if (right != left) {
        const float* inRight = nullptr;
        if (haveInputs && context.numInputs >= 2 && context.inputs[1])
            inRight = context.inputs[1];
        else if (haveInputs && context.numInputs >= 1)
            inRight = context.inputs[0];
        // Each output starts as its own input whatever the host aliases: the
        // left output may be the right input, and the right output the left.
        if (left == inRight && right == inLeft && inLeft != inRight) {
            for (int32_t i = 0; i < frames; ++i) std::swap(left[i], right[i]);
        } else if (left == inRight && left != inLeft) {
            copyOrClear(right, inRight, bytes);  // read out before the left input lands on it
            copyOrClear(left, inLeft, bytes);
        } else {
            copyOrClear(left, inLeft, bytes);
            copyOrClear(right, inRight, bytes);
        }
    } else {
        copyOrClear(left, inLeft, bytes);
    }
    if (!linesReady) return;
    const EngineRun run{
        .left = left, .right = right, .frames = frames, .running = running, .tempo = tempo, .position = position};
    renderLive(run, context.midi, context.midiCount);
}

// The engine over frames [from, to) of the block, in place, with the beat of
// `from` as a continuous block would reach it. A single output gets the
// engine's two channels mixed down, in pieces that fit the scratch channel.
void Crestline::runEngine(const EngineRun& run, int32_t from, int32_t to) {  // audio thread
    // Only the block's first piece is a new block to the engine; a later one
    // starts at the host's frames per beat, as the engine counts them, past it.
    const bool continues = from > 0;
    double position = run.position;
    if (continues) position += static_cast<double>(from) / hostSamplesPerBeatAt(run.tempo, engine->sampleRate);
    if (run.right != run.left) {
        if (to > from)
            engine->processBlock(run.left + from, run.right + from, to - from, plainValues, run.running, run.tempo,
                                 position, continues);
        return;
    }
    for (int32_t offset = from; offset < to; offset += kMaxMonoFrames) {
        const int32_t n = to - offset < kMaxMonoFrames ? to - offset : kMaxMonoFrames;
        float* piece = run.left + offset;
        std::memcpy(monoScratch, piece, sizeof(float) * static_cast<size_t>(n));
        engine->processBlock(piece, monoScratch, n, plainValues, run.running, run.tempo, position, continues);
        for (int32_t i = 0; i < n; ++i) piece[i] = (piece[i] + monoScratch[i]) * 0.5f;
        position += static_cast<double>(n) / engine->hostSamplesPerBeat;
    }
}

// A press arms whenever nothing is armed, even with "Fire" still on from a
// press that armed nothing (made with the transport stopped, or in a mode
// where "Fire" does nothing): a pad or a trigger has no way to let go of it,
// so the timeline is made to see it rise again.
void Crestline::pressFire() {  // audio thread
    if (!engine->timeline.armed) engine->timeline.previousFire = false;
    setParameterPlain(kParamFire, 1.0f);
}

// Worked out from the values as the host set them, never from the audio
// thread's copy: nothing here waits for a block or touches what one uses.
int32_t Crestline::tailFrames() {  // host thread
    float plain[kParameterCount] = {};
    const int32_t count = parameterCount() < kParameterCount ? parameterCount() : kParameterCount;
    for (int32_t i = 0; i < count; ++i) plain[i] = plainValue(i);
    EngineSettings settings;
    applySettings(settings, plain);
    LaneSettings lanes[kLaneCount];
    copyLaneSettings(lanes, plain);
    TailInputs inputs;
    for (int32_t i = 0; i < kSampleSlotCount; ++i)
        inputs.sampleSeconds[i] = engine->sampleSeconds[i].load(std::memory_order_relaxed);
    inputs.beatSeconds = engine->beatSeconds.load(std::memory_order_relaxed);
    const double frames = std::ceil(ringOutSeconds(settings, lanes, inputs) * effectiveSampleRate(sampleRate.load()));
    // 0 would tell a VST 2.x host "unknown"; 1 is its "no tail".
    if (!(frames >= 1.0)) return 1;
    return frames < 2147483647.0 ? static_cast<int32_t>(frames) : 2147483647;
}

void Crestline::getState(std::vector<uint8_t>& out) {
    std::lock_guard<std::mutex> lock(selectionMutex);
    out.assign({'C', 'L', 'N', '3'});
    for (const std::string& name : selectionNames) {
        const size_t n = name.size() < kSavedLabelBytes ? name.size() : kSavedLabelBytes;
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n));
    }
}

void Crestline::setState(const uint8_t* data, size_t size) {
    if (!data || size < 6) return;
    int32_t texts = 0;
    if (std::memcmp(data, "CLN3", 4) == 0)
        texts = 13;
    else if (std::memcmp(data, "CLN2", 4) == 0)
        texts = 4;
    else if (std::memcmp(data, "CLN1", 4) == 0)
        texts = 2;
    else
        return;
    std::string names[kSelectionSlotCount];
    size_t position = 4;
    for (int32_t i = 0; i < texts; ++i) {
        if (position >= size) return;
        const size_t n = data[position++];
        if (size - position < n) return;
        names[i].assign(reinterpret_cast<const char*>(data + position), n);
        position += n;
    }
    {
        std::lock_guard<std::mutex> lock(selectionMutex);
        for (int32_t i = 0; i < kSelectionSlotCount; ++i) restoredNames[i] = std::move(names[i]);
    }
    restorePending.store(true);
}
