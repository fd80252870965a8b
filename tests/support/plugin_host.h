// A small VST 2.x host for black-box tests: loads crestline.so with dlopen
// and speaks only the binary interface, as a real host does.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "scratch.h"
#include "vst2/vst2.h"

namespace testhost {

using EntryProc = AEffect* (*)(audioMasterCallback);

// The folder is isolated before dlopen, so code the library runs while loading already sees it.
// RTLD_NOW makes an unresolved symbol fail here, with dlerror's text, and not at some later call.
// A throw leaves the static unset, so the next call tries again.
inline void* pluginLibrary() {
    static void* library = [] {
        testsupport::isolatePluginFolder();
        void* handle = dlopen(CRESTLINE_SO_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!handle) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
        return handle;
    }();
    return library;
}

inline EntryProc pluginEntry() { return reinterpret_cast<EntryProc>(dlsym(pluginLibrary(), "VSTPluginMain")); }

class PluginHost;

// The transport and the answers the host gives; one record per host.
struct HostState {
    intptr_t versionAnswer = 2400;
    bool provideTime = true;
    // audioMasterGetTime hands out this record's address, so what play(), stop() and advance()
    // write is what the plug-in reads at its next request.
    VstTimeInfo time{};
    int32_t versionQueries = 0;
    int32_t timeRequests = 0;
    intptr_t lastTimeRequestMask = 0;
    int32_t outgoingEventCalls = 0;
};

// One slot for the whole process: two hosts must not be under construction at the same time on
// different threads, or a version query could reach the wrong record.
inline HostState*& pendingState() {
    static HostState* state = nullptr;  // the host being constructed (effect is null during the version query)
    return state;
}

// Finds the record through effect->user once the constructor has set it, so several hosts keep
// separate counts and transports. A call with neither a user pointer nor a pending host gets 0, as
// does an opcode not listed here.
inline intptr_t VST_CALL hostCallback(AEffect* effect, int32_t opcode, int32_t, intptr_t value, void*, float) {
    HostState* state = effect && effect->user ? static_cast<HostState*>(effect->user) : pendingState();
    if (!state) return 0;
    switch (opcode) {
        case audioMasterVersion:
            ++state->versionQueries;
            return state->versionAnswer;
        case audioMasterGetTime:
            ++state->timeRequests;
            state->lastTimeRequestMask = value;
            return state->provideTime ? reinterpret_cast<intptr_t>(&state->time) : 0;
        case audioMasterProcessEvents:
            ++state->outgoingEventCalls;
            return 1;
        default:
            return 0;
    }
}

class PluginHost {
public:
    explicit PluginHost(bool withCallback = true, intptr_t versionAnswer = 2400) {
        state.versionAnswer = versionAnswer;
        state.time.sampleRate = 44100.0;
        state.time.tempo = 120.0;
        state.time.timeSigNumerator = 4;
        state.time.timeSigDenominator = 4;
        // The record is filled in and published before the entry point runs, because the plug-in
        // can ask for the version from inside it.
        pendingState() = &state;
        effect = pluginEntry()(withCallback ? hostCallback : nullptr);
        pendingState() = nullptr;
        if (effect) {
            // Set before effOpen is sent: the pending slot is already empty, so a callback made
            // while opening finds its record only through this pointer. It points into this
            // object, which is why copying is deleted.
            effect->user = &state;
            dispatch(effOpen);
        }
    }
    ~PluginHost() { close(); }
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // May be called early; the destructor then finds a null effect and sends no second effClose.
    // No other method may be called afterwards, as they all go through the effect.
    void close() {
        if (effect) dispatch(effClose);
        effect = nullptr;
    }

    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f) {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }

    std::string text(int32_t opcode, int32_t index) {
        char buffer[256];
        // The filler is not zero, so text the plug-in leaves unterminated shows up as trailing
        // junk in a comparison; the last byte is then zeroed to keep the string inside the buffer.
        std::memset(buffer, 0x7F, sizeof buffer);
        dispatch(opcode, index, 0, buffer);
        buffer[255] = '\0';
        return buffer;
    }
    std::string name(int32_t index) { return text(effGetParamName, index); }
    std::string display(int32_t index) { return text(effGetParamDisplay, index); }
    std::string label(int32_t index) { return text(effGetParamLabel, index); }
    float get(int32_t index) { return effect->getParameter(effect, index); }
    void set(int32_t index, float value) { effect->setParameter(effect, index, value); }
    bool type(int32_t index, const char* typed) {
        return dispatch(effString2Parameter, index, 0, const_cast<char*>(typed)) == 1;
    }

    // Copies the bytes out, so the result stays valid whatever the plug-in later does with the
    // memory it pointed to.
    std::vector<uint8_t> saveChunk() {
        void* data = nullptr;
        const intptr_t size = dispatch(effGetChunk, 0, 0, &data);
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        return std::vector<uint8_t>(bytes, bytes + size);
    }
    bool loadChunk(const std::vector<uint8_t>& bytes) {
        return dispatch(effSetChunk, 0, static_cast<intptr_t>(bytes.size()), const_cast<uint8_t*>(bytes.data())) == 1;
    }

    // Parameter ids in index order, as the chunk carries them.
    std::vector<std::string> parameterIds() {
        const std::vector<uint8_t> chunk = saveChunk();
        std::vector<std::string> ids;
        uint32_t count = 0;
        std::memcpy(&count, chunk.data() + 8, 4);
        size_t p = 12;
        for (uint32_t i = 0; i < count; ++i) {
            const size_t n = chunk[p];
            ids.emplace_back(reinterpret_cast<const char*>(chunk.data() + p + 1), n);
            // Steps over the length byte, the id and two four-byte values: "volume" at offset 12
            // takes 1 + 6 + 8 bytes, so the next entry starts at 27.
            p += 1 + n + 8;
        }
        return ids;
    }
    // Saves a whole chunk on each call, so look an index up once and keep it when it is needed in
    // a loop.
    int32_t indexOf(const std::string& id) {
        const std::vector<std::string> ids = parameterIds();
        for (size_t i = 0; i < ids.size(); ++i)
            if (ids[i] == id) return static_cast<int32_t>(i);
        throw std::runtime_error("no parameter " + id);
    }

    // Rate and block size go in before the plug-in is switched on. The transport gets the same
    // rate, since advance() turns frames into beats with it.
    void resume(float sampleRate = 44100.0f, intptr_t blockSize = 512) {
        state.time.sampleRate = sampleRate;
        dispatch(effSetSampleRate, 0, 0, nullptr, sampleRate);
        dispatch(effSetBlockSize, 0, blockSize);
        dispatch(effMainsChanged, 0, 1);
    }

    // A playing transport at `tempo`, positioned at `ppq` beats.
    void play(double tempo, double ppq) {
        state.time.tempo = tempo;
        state.time.ppqPos = ppq;
        state.time.flags = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid | kVstTimeSigValid;
    }
    // Clears the playing bit alone: position and tempo stay valid and stand still, because
    // advance() then does nothing.
    void stop() { state.time.flags &= ~kVstTransportPlaying; }

    // One in-place stereo block; a playing transport then advances.
    void process(float* left, float* right, int32_t frames) {
        float* channels[2] = {left, right};
        effect->processReplacing(effect, channels, channels, frames);
        advance(frames);
    }
    void process(float** inputs, float** outputs, int32_t frames) {
        effect->processReplacing(effect, inputs, outputs, frames);
        advance(frames);
    }

    // Runs after the block, so a time request made during processing sees the block's first frame.
    // At 120 BPM and 44100 Hz, 22050 frames move the position by 22050 * 120 / (60 * 44100) = 1
    // beat.
    void advance(int32_t frames) {
        if (state.time.flags & kVstTransportPlaying) {
            state.time.ppqPos += frames * state.time.tempo / (60.0 * state.time.sampleRate);
            state.time.samplePos += frames;
        }
    }

    AEffect* effect = nullptr;
    HostState state;
};

// The 13 sample labels of the state the plug-in saves now: past the parameter
// entries (id length, id, plain and normalized value), the extra state's
// length and "CLN3", one length byte and the text per label; fewer where the
// chunk ends early.
inline std::vector<std::string> savedLabels(PluginHost& host) {
    const std::vector<uint8_t> chunk = host.saveChunk();
    std::vector<std::string> labels;
    if (chunk.size() < 12) return labels;
    uint32_t count = 0;
    std::memcpy(&count, chunk.data() + 8, 4);
    size_t p = 12;
    // Stops at the chunk's end as well as at the count, so a truncated chunk gives fewer labels
    // and no read past the last byte.
    for (uint32_t i = 0; i < count && p < chunk.size(); ++i) p += 1 + chunk[p] + 8;
    p += 8;  // the extra state's length and "CLN3"
    while (p < chunk.size() && labels.size() < 13) {
        const size_t n = chunk[p++];
        // A label whose stated length runs past the end is dropped and ends the list. A length of
        // 0 is a valid, empty label and keeps its place among the 13.
        if (p + n > chunk.size()) break;
        labels.emplace_back(reinterpret_cast<const char*>(chunk.data() + p), n);
        p += n;
    }
    return labels;
}

}  // namespace testhost
