/*
 * Loads a VST 2.x plug-in from a shared library and drives it as an offline host. Requests to the
 * plug-in go out through dispatch, and its questions come back through hostCallback, which finds
 * its PluginHost in activeHost. The expected order is loadPlugin, openPlugin, resumePlugin,
 * suspendPlugin and closePlugin. Parameter ids, the wait for samples and the search for the
 * closest program all work on the saved state chunk, read by saveState and taken apart by
 * parseChunk, so a change to the chunk's layout affects all three.
 */
#include "plugin_host.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Host opcodes beyond the few the plug-in interface header names.
constexpr int32_t kMasterGetSampleRate = 16;
constexpr int32_t kMasterGetBlockSize = 17;
constexpr int32_t kMasterGetCurrentProcessLevel = 23;
constexpr int32_t kMasterGetAutomationState = 24;
constexpr int32_t kMasterGetVendorString = 32;
constexpr int32_t kMasterGetProductString = 33;
constexpr int32_t kMasterGetVendorVersion = 34;
constexpr int32_t kMasterCanDo = 37;
constexpr int32_t kMasterGetLanguage = 38;
constexpr intptr_t kProcessLevelOffline = 4;
constexpr intptr_t kAutomationOff = 1;
constexpr intptr_t kLanguageEnglish = 1;
// The VST way of writing version 2.4.
constexpr intptr_t kHostVstVersion = 2400;

constexpr size_t kTextSize = 256;  // far more than any plug-in may write (31, 24 or 64 characters)

// The callback carries no user pointer of its own, and the first call comes
// before there is a descriptor: one host per process.
PluginHost* activeHost = nullptr;

// effect is not used, since the state comes from activeHost. With no active host, the time, sample
// rate and block size are answered with 0, while the fixed answers stay the same.
intptr_t VST_CALL hostCallback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    PluginHost* host = activeHost;
    switch (opcode) {
        case audioMasterVersion:
            return kHostVstVersion;
        case audioMasterGetTime:
            // Hands out the address of the host's own timeInfo, not a copy. The PluginHost must
            // therefore stay at the same address while the plug-in is loaded, and changes to
            // timeInfo are visible through the pointer already given out.
            return host ? reinterpret_cast<intptr_t>(&host->timeInfo) : 0;
        case kMasterGetSampleRate:
            return host ? static_cast<intptr_t>(host->sampleRate) : 0;
        case kMasterGetBlockSize:
            return host ? host->blockSize : 0;
        case kMasterGetCurrentProcessLevel:
            return kProcessLevelOffline;
        case kMasterGetAutomationState:
            return kAutomationOff;
        case kMasterGetVendorString:
            // The request passes no buffer size, so the text has to stay within the 64 characters
            // that VST 2.4 sets for vendor and product strings.
            if (ptr) std::strcpy(static_cast<char*>(ptr), "Crestline");
            return ptr ? 1 : 0;
        case kMasterGetProductString:
            if (ptr) std::strcpy(static_cast<char*>(ptr), "crestline-render");
            return ptr ? 1 : 0;
        case kMasterGetVendorVersion:
            return 1;
        case kMasterCanDo: {
            if (!ptr) return 0;
            const char* text = static_cast<const char*>(ptr);
            // In VST 2.x 1 means yes and 0 means "don't know", so other abilities are left open
            // rather than denied.
            if (std::strcmp(text, "sendVstTimeInfo") == 0 || std::strcmp(text, "offline") == 0) return 1;
            return 0;
        }
        case kMasterGetLanguage:
            return kLanguageEnglish;
        default:
            return 0;  // automation, idle, outgoing MIDI: nothing to do offline
    }
}

// Every opcode is sent through here. Without an effect the answer is 0, so after closePlugin the
// text requests give empty strings and the setters report failure instead of following a null
// pointer.
intptr_t dispatch(PluginHost& host, int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                  float opt = 0.0f) {
    if (!host.effect || !host.effect->dispatcher) return 0;
    return host.effect->dispatcher(host.effect, opcode, index, value, ptr, opt);
}

// The buffer starts zeroed, so a plug-in that writes nothing yields an empty string. The last byte
// is set again after the call in case the text filled the buffer without an end.
std::string textRequest(PluginHost& host, int32_t opcode, int32_t index) {
    char text[kTextSize] = {};
    dispatch(host, opcode, index, 0, text);
    text[kTextSize - 1] = '\0';
    return text;
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Builds a little-endian number byte by byte, so neither the alignment of p nor the machine's byte
// order matters. The casts come before the shifts because a byte of 128 or more shifted by 24
// would overflow an int.
uint32_t readU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Holds positions, not pointers, so an entry is meaningful only together with the chunk it was
// parsed from.
struct ChunkEntry {
    std::string id;
    size_t valueOffset = 0;
    size_t valueSize = 0;
};

// The plug-in's chunk: "MPCP", version, count, then per parameter its id
// and its plain (and, from version 2, normalized) value.
bool parseChunk(const std::vector<uint8_t>& chunk, std::vector<ChunkEntry>& entries) {
    entries.clear();
    // The header takes 12 bytes: the four letters, then two 4-byte numbers. The size test comes
    // first so that the comparison and both reads stay inside the chunk.
    if (chunk.size() < 12 || std::memcmp(chunk.data(), "MPCP", 4) != 0) return false;
    uint32_t version = readU32(chunk.data() + 4);
    uint32_t count = readU32(chunk.data() + 8);
    size_t valueSize = version >= 2 ? 8 : 4;
    size_t position = 12;
    for (uint32_t i = 0; i < count; ++i) {
        if (position >= chunk.size()) return false;
        size_t length = chunk[position];
        // Compares with the bytes that remain, which cannot wrap because position is below the
        // size by now. On a false return entries may hold the part read so far; the callers here
        // discard it.
        if (chunk.size() - position < 1 + length + valueSize) return false;
        ChunkEntry entry;
        entry.id.assign(reinterpret_cast<const char*>(chunk.data() + position + 1), length);
        // For the id "mix" in version 2, an entry at 12 has its length byte there, the id at 13 to
        // 15 and its values from 16, and the next entry starts at 12 + 1 + 3 + 8 = 24.
        entry.valueOffset = position + 1 + length;
        entry.valueSize = valueSize;
        entries.push_back(std::move(entry));
        position += 1 + length + valueSize;
    }
    return true;
}

// Depends on the exact display text, so it has to match what the plug-in shows while it scans.
bool anyParameterScanning(PluginHost& host) {
    int32_t count = parameterCount(host);
    for (int32_t i = 0; i < count; ++i)
        if (parameterDisplay(host, i) == "scanning...") return true;
    return false;
}

// The chunk with the values of the read-only outputs blanked: those move
// with the build and say nothing about whether the samples have settled.
std::vector<uint8_t> settleSignature(PluginHost& host, const std::vector<bool>& readOnly) {
    std::vector<uint8_t> chunk;
    // Both fallbacks still give something to compare: an empty vector if no state can be saved, or
    // the raw chunk with nothing blanked if it cannot be parsed.
    if (!saveState(host, chunk)) return chunk;
    std::vector<ChunkEntry> entries;
    if (!parseChunk(chunk, entries)) return chunk;
    // Treats entry i of the chunk as parameter i, and stops at the shorter of the two lists.
    for (size_t i = 0; i < entries.size() && i < readOnly.size(); ++i)
        if (readOnly[i]) std::memset(chunk.data() + entries[i].valueOffset, 0, entries[i].valueSize);
    return chunk;
}

}  // namespace

// Stops short of effOpen, which openPlugin sends. For a host that was empty before, a false return
// leaves neither an effect nor a library in it, so closePlugin has nothing left to do.
bool loadPlugin(PluginHost& host, const std::string& path, std::string& error) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        error = "no plug-in at " + path + " (build it with `make build`, or pass --plugin PATH)";
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        error = path + " is a folder, not a plug-in";
        return false;
    }
    // A path without a slash would make dlopen search the library path instead.
    std::string openPath = path.find('/') == std::string::npos ? "./" + path : path;
    // Clears any earlier error, so that the reason read below belongs to this dlopen.
    dlerror();
    // RTLD_NOW makes a missing symbol fail here, with a reason to report, instead of at the first
    // call to it during the render. RTLD_LOCAL keeps the plug-in's symbols from being used to
    // resolve those of libraries loaded later.
    void* library = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = dlerror();
        error = "cannot load the plug-in " + path + ": " + (reason ? reason : "unknown reason");
        return false;
    }
    using Entry = AEffect* (*)(audioMasterCallback);
    auto entry = reinterpret_cast<Entry>(dlsym(library, "VSTPluginMain"));
    if (!entry) {
        dlclose(library);
        error = path + " is not a VST 2.x plug-in: it exports no VSTPluginMain";
        return false;
    }
    host.library = library;
    host.path = path;
    // Has to be set before entry is called, because the plug-in may ask for the time or sample
    // rate from inside it.
    activeHost = &host;
    AEffect* effect = entry(hostCallback);
    if (!effect) {
        dlclose(library);
        host.library = nullptr;
        activeHost = nullptr;
        error = "the plug-in " + path + " did not start: VSTPluginMain returned no effect";
        return false;
    }
    if (effect->magic != kEffectMagic || !effect->dispatcher || !effect->processReplacing || !effect->setParameter ||
        !effect->getParameter) {
        // Not a descriptor we can drive. It may have started threads inside the
        // library, so the library stays mapped until the process ends.
        host.library = nullptr;
        activeHost = nullptr;
        error = "the plug-in " + path + " returned a descriptor without the VST 2.x magic or callbacks";
        return false;
    }
    if (effect->numOutputs < 1 || effect->numInputs < 0 || effect->numParams < 0) {
        // Stored only so that closePlugin can send effClose before it unloads the library; this
        // descriptor did pass the check for a working dispatcher.
        host.effect = effect;
        closePlugin(host);
        error = "the plug-in " + path + " has no audio outputs";
        return false;
    }
    host.effect = effect;
    return true;
}

// The rate and block size are stored in host first, so that a plug-in asking for them during
// effOpen gets the real values. Call this before resumePlugin, since VST 2.x expects both to be
// set while the plug-in is suspended.
void openPlugin(PluginHost& host, double sampleRate, int32_t blockSize) {
    host.sampleRate = sampleRate;
    host.blockSize = blockSize;
    dispatch(host, effOpen);
    dispatch(host, effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
    dispatch(host, effSetBlockSize, 0, blockSize);
}

// Switches the plug-in on and then starts processing; suspendPlugin undoes the two in reverse
// order. The resumed flag makes a second call to either do nothing, so the requests stay paired.
void resumePlugin(PluginHost& host) {
    if (host.resumed) return;
    dispatch(host, effMainsChanged, 0, 1);
    dispatch(host, effStartProcess);
    host.resumed = true;
}

void suspendPlugin(PluginHost& host) {
    if (!host.resumed) return;
    dispatch(host, effStopProcess);
    dispatch(host, effMainsChanged, 0, 0);
    host.resumed = false;
}

// The library goes last because the code that handles effClose lives in it. activeHost is cleared
// after that, so callbacks during the shutdown still find their host. A second call finds both
// pointers null and does no harm.
void closePlugin(PluginHost& host) {
    if (host.effect) {
        suspendPlugin(host);
        dispatch(host, effClose);
        host.effect = nullptr;  // freed by the plug-in on close
    }
    if (host.library) {
        dlclose(host.library);
        host.library = nullptr;
    }
    if (activeHost == &host) activeHost = nullptr;
}

int32_t parameterCount(const PluginHost& host) { return host.effect ? host.effect->numParams : 0; }

std::string parameterName(PluginHost& host, int32_t index) { return textRequest(host, effGetParamName, index); }

std::string parameterDisplay(PluginHost& host, int32_t index) { return textRequest(host, effGetParamDisplay, index); }

std::string parameterLabel(PluginHost& host, int32_t index) { return textRequest(host, effGetParamLabel, index); }

// waitForSamples takes a 0 here as the mark of a read-only output, and closestProgram leaves such
// parameters out of its count.
bool parameterAutomatable(PluginHost& host, int32_t index) { return dispatch(host, effCanBeAutomated, index) != 0; }

// Empty for every index until readParameterIds has succeeded.
std::string parameterId(const PluginHost& host, int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= host.parameterIds.size()) return {};
    return host.parameterIds[index];
}

// Tries exact ids, then exact display names, then either without regard to case, so an exact id
// wins over another parameter's display name. Returns -1 for no match and also for an ambiguous
// one: "MIX" fails if one parameter has the id "mix" and another is shown as "Mix".
int32_t findParameter(PluginHost& host, const std::string& name) {
    int32_t count = parameterCount(host);
    for (int32_t i = 0; i < count; ++i)
        if (parameterId(host, i) == name) return i;
    // The names are kept for the last pass, which saves asking the plug-in for each of them again.
    std::vector<std::string> names(count);
    for (int32_t i = 0; i < count; ++i) {
        names[i] = parameterName(host, i);
        if (names[i] == name) return i;
    }
    std::string wanted = lowerCase(name);
    int32_t found = -1;
    for (int32_t i = 0; i < count; ++i) {
        if (lowerCase(parameterId(host, i)) != wanted && lowerCase(names[i]) != wanted) continue;
        if (found >= 0 && found != i) return -1;  // ambiguous without the exact case
        found = i;
    }
    return found;
}

// The dispatcher takes a pointer to writable memory, so the text is copied into a buffer with its
// own terminator instead of passing the string's data.
bool setParameterText(PluginHost& host, int32_t index, const std::string& text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    return dispatch(host, effString2Parameter, index, 0, buffer.data()) != 0;
}

// An index out of range is ignored without a report; parameterValue answers 0 for one, which looks
// the same as a real 0.
void setParameterValue(PluginHost& host, int32_t index, float normalized) {
    if (host.effect && index >= 0 && index < host.effect->numParams)
        host.effect->setParameter(host.effect, index, normalized);
}

// The range stays 0 to 1 unless the plug-in both answers the request and flags integer limits. A
// choice with limits 0 and 2 gives 0 to 2.
void parameterPlainRange(PluginHost& host, int32_t index, double& lowest, double& highest) {
    VstParameterProperties props{};
    lowest = 0.0;
    highest = 1.0;
    if (dispatch(host, effGetParameterProperties, index, 0, &props) == 0) return;
    if (props.flags & kVstParameterUsesIntegerMinMax) {
        lowest = props.minInteger;
        highest = props.maxInteger;
    }
}

float parameterValue(PluginHost& host, int32_t index) {
    if (!host.effect || index < 0 || index >= host.effect->numParams) return 0.0f;
    return host.effect->getParameter(host.effect, index);
}

int32_t programCount(const PluginHost& host) { return host.effect ? host.effect->numPrograms : 0; }

int32_t currentProgram(PluginHost& host) { return static_cast<int32_t>(dispatch(host, effGetProgram)); }

std::string programName(PluginHost& host, int32_t index) {
    char text[kTextSize] = {};
    if (dispatch(host, effGetProgramNameIndexed, index, 0, text) == 0) return {};
    text[kTextSize - 1] = '\0';
    return text;
}

int32_t findProgram(PluginHost& host, const std::string& text) {
    int32_t count = programCount(host);
    // At most 9 digits count as a number, so the largest, 999999999, fits an int32_t and stoi
    // cannot throw.
    bool digits = !text.empty() && text.size() < 10;
    for (char c : text) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (digits) {
        int32_t index = std::stoi(text);
        // Digits are an index from 0 and are not tried as a name: with 8 programs "7" is the last
        // one and "8" gives -1.
        return index < count ? index : -1;
    }
    for (int32_t i = 0; i < count; ++i)
        if (programName(host, i) == text) return i;
    // Unlike findParameter, this takes the first match when several names differ only in case.
    std::string wanted = lowerCase(text);
    for (int32_t i = 0; i < count; ++i)
        if (lowerCase(programName(host, i)) == wanted) return i;
    return -1;
}

void selectProgram(PluginHost& host, int32_t index) { dispatch(host, effSetProgram, 0, index); }

bool loadState(PluginHost& host, std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return false;
    return dispatch(host, effSetChunk, 0, static_cast<intptr_t>(bytes.size()), bytes.data()) != 0;
}

// The plug-in owns the memory behind data, so the bytes are copied out at once. Index 0 asks for
// the whole bank, not just the current program. On failure bytes is left empty.
bool saveState(PluginHost& host, std::vector<uint8_t>& bytes) {
    void* data = nullptr;
    intptr_t size = dispatch(host, effGetChunk, 0, 0, &data);
    bytes.clear();
    if (size <= 0 || !data) return false;
    const uint8_t* begin = static_cast<const uint8_t*>(data);
    bytes.assign(begin, begin + size);
    return true;
}

// Selects every program in turn and counts the parameters whose stored bytes differ from the
// current settings. Returns -1, with differences at 0, if there are no programs or the state
// cannot be read.
int32_t closestProgram(PluginHost& host, const std::vector<bool>& ignore, int& differences) {
    std::vector<uint8_t> settings;
    std::vector<ChunkEntry> entries;
    differences = 0;
    if (programCount(host) < 1 || !saveState(host, settings) || !parseChunk(settings, entries)) return -1;
    const int32_t count = parameterCount(host);
    // Everything starts as skipped, so entries beyond the plug-in's parameter count are not
    // compared.
    std::vector<bool> skip(entries.size(), true);
    for (size_t i = 0; i < entries.size() && i < static_cast<size_t>(count); ++i)
        skip[i] = (i < ignore.size() && ignore[i]) || !parameterAutomatable(host, static_cast<int32_t>(i));
    int32_t best = -1;
    int fewest = 0;
    for (int32_t program = programCount(host) - 1; program >= 0; --program) {
        selectProgram(host, program);
        std::vector<uint8_t> chunk;
        std::vector<ChunkEntry> values;
        if (!saveState(host, chunk) || !parseChunk(chunk, values) || values.size() != entries.size()) continue;
        int differing = 0;
        for (size_t i = 0; i < entries.size(); ++i)
            if (!skip[i] && (values[i].id != entries[i].id ||
                             std::memcmp(chunk.data() + values[i].valueOffset, settings.data() + entries[i].valueOffset,
                                         entries[i].valueSize) != 0))
                ++differing;
        // Counting down and accepting equality gives a tie to the lowest index: if programs 3 and
        // 0 both differ in 2 places, 3 is taken first and 0 then replaces it.
        if (best < 0 || differing <= fewest) {
            best = program;
            fewest = differing;
        }
    }
    // The loop has overwritten the current settings, so the ones saved at the start are loaded
    // again. The program found is only reported, not left selected.
    loadState(host, settings);
    differences = fewest;
    return best;
}

void readParameterIds(PluginHost& host) {
    host.parameterIds.clear();
    std::vector<uint8_t> chunk;
    std::vector<ChunkEntry> entries;
    if (!saveState(host, chunk) || !parseChunk(chunk, entries)) return;
    // All ids or none: with a different count, entry i could not be taken for parameter i, and
    // findParameter would return wrong indexes.
    if (entries.size() != static_cast<size_t>(parameterCount(host))) return;
    for (ChunkEntry& entry : entries) host.parameterIds.push_back(std::move(entry.id));
}

// Waits in two stages under one deadline: first until no parameter shows that it is scanning, then
// until the state has stayed the same for 200 ms. Returns false once the deadline passes in either
// stage, and blocks the calling thread meanwhile.
bool waitForSamples(PluginHost& host, double timeoutSeconds) {
    using Clock = std::chrono::steady_clock;
    // The loader looks at its selections every 15 ms: a fifth of a second
    // without change is a dozen passes with nothing left to do.
    const auto quiet = std::chrono::milliseconds(200);
    const auto poll = std::chrono::milliseconds(5);
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    while (anyParameterScanning(host)) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(poll);
    }
    int32_t count = parameterCount(host);
    std::vector<bool> readOnly(count);
    // Asked once before the loop, so that each later signature blanks the same entries and two of
    // them can be compared byte for byte.
    for (int32_t i = 0; i < count; ++i) readOnly[i] = !parameterAutomatable(host, i);
    std::vector<uint8_t> signature = settleSignature(host, readOnly);
    auto quietSince = Clock::now();
    while (Clock::now() - quietSince < quiet) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(poll);
        std::vector<uint8_t> next = settleSignature(host, readOnly);
        if (next != signature) {
            signature = std::move(next);
            // Any change starts the quiet period again: one seen after 150 ms means at least 200
            // ms more.
            quietSince = Clock::now();
        }
    }
    return true;
}

// Like vendorName below, gives an empty string if the plug-in leaves the zeroed buffer alone.
std::string effectName(PluginHost& host) {
    char text[kTextSize] = {};
    dispatch(host, effGetEffectName, 0, 0, text);
    text[kTextSize - 1] = '\0';
    return text;
}

std::string vendorName(PluginHost& host) {
    char text[kTextSize] = {};
    dispatch(host, effGetVendorString, 0, 0, text);
    text[kTextSize - 1] = '\0';
    return text;
}
