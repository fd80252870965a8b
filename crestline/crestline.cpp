#include "crestline/crestline.h"

#include <cstring>

#include "engine/engine.h"

Crestline::Crestline() {
    effectName = kEffectName;
    vendorName = kVendorName;
    uniqueId = kUniqueId;
    vendorVersion = kVendorVersion;
    cells = this;
    engine = Engine::create();
    try {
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
    Engine::destroy(engine);
}

void Crestline::prepare(int32_t, double rate) { engine->setSampleRate(rate); }

void Crestline::reset() { engine->reset(); }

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
        uint32_t bits;
        std::memcpy(&bits, &normalized, sizeof bits);
        if (plainMade && bits == plainSourceBits[i]) continue;
        plainSourceBits[i] = bits;
        plainValues[i] = parameters[static_cast<size_t>(i)].toPlain(normalized);
    }
    plainStoresSeen = stores;
    plainMade = true;
}

void Crestline::process(const mpc::ProcessContext& context) {
    refreshPlainValues();

    const int32_t frames = context.frames;
    float* left = context.outputs && context.numOutputs >= 1 ? context.outputs[0] : nullptr;
    if (!left) return;
    float* right = context.numOutputs >= 2 ? context.outputs[1] : left;
    if (!right) right = left;

    const bool haveInputs = context.inputs != nullptr;
    const float* inLeft = haveInputs && context.numInputs >= 1 ? context.inputs[0] : nullptr;
    const size_t bytes = sizeof(float) * static_cast<size_t>(frames);
    if (left != inLeft) {
        if (inLeft)
            std::memmove(left, inLeft, bytes);
        else
            std::memset(left, 0, bytes);
    }

    const bool running = context.playing && context.ppqValid;
    const double tempo = context.tempoValid ? context.tempo : 120.0;
    const double position = context.ppqPos;

    if (right != left) {
        const float* inRight = nullptr;
        if (haveInputs && context.numInputs >= 2 && context.inputs[1])
            inRight = context.inputs[1];
        else if (haveInputs && context.numInputs >= 1)
            inRight = context.inputs[0];
        if (right != inRight) {
            if (inRight)
                std::memmove(right, inRight, bytes);
            else
                std::memset(right, 0, bytes);
        }
        engine->processBlock(left, right, frames, plainValues, running, tempo, position);
    } else {
        const int32_t n = frames < kMaxMonoFrames ? frames : kMaxMonoFrames;
        std::memcpy(monoScratch, left, sizeof(float) * static_cast<size_t>(n));
        engine->processBlock(left, monoScratch, n, plainValues, running, tempo, position);
        for (int32_t i = 0; i < n; ++i) left[i] = (left[i] + monoScratch[i]) * 0.5f;
    }
}

void Crestline::getState(std::vector<uint8_t>& out) {
    std::lock_guard<std::mutex> lock(selectionMutex);
    out.assign({'C', 'L', 'N', '3'});
    for (const std::string& name : selectionNames) {
        const size_t n = name.size() < 250 ? name.size() : 250;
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
