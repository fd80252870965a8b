#include "core/plugin.h"

#include <locale.h>

#include <algorithm>
#include <bit>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/fp_guard.h"

namespace mpc {

namespace {

// Texts to and from the host are always in the C locale, whatever the host's
// own locale says, so "12.5" parses and "0.50" prints the same everywhere.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

bool validIndex(int32_t index, size_t count) { return index >= 0 && static_cast<size_t>(index) < count; }

void appendU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void appendF32(std::vector<uint8_t>& out, float f) {
    const uint32_t v = std::bit_cast<uint32_t>(f);
    appendU32(out, v);
}

uint32_t readU32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

float readF32(const uint8_t* p) {
    const uint32_t v = readU32(p);
    return std::bit_cast<float>(v);
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

char lowerLetter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The same n bytes, ASCII letters in either case.
bool sameLetters(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (lowerLetter(a[i]) != lowerLetter(b[i])) return false;
    return true;
}

uint8_t midiLength(uint8_t status) {
    if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3;
    if (status == 0xF2) return 3;
    if (status == 0xF1 || status == 0xF3) return 2;
    return 1;
}

bool continuation(unsigned char c, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return c >= low && c <= high;
}

// The length of the well-formed UTF-8 character at s (RFC 3629: no overlong
// forms, no surrogates, nothing past U+10FFFF), or 0 when none begins there.
// A terminating zero is no continuation byte, so nothing past it is read.
size_t characterLength(const unsigned char* s) {
    const unsigned char c = s[0];
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return continuation(s[1]) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned char low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
        return continuation(s[1], low, high) && continuation(s[2]) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned char low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
        return continuation(s[1], low, high) && continuation(s[2]) && continuation(s[3]) ? 4 : 0;
    }
    return 0;
}

}  // namespace

// Every text a host receives passes here. A file name may hold newlines,
// tabs or bytes of another encoding, and hosts draw whatever they get: a
// control character (C0, DEL, C1) becomes a space, a byte that begins no
// well-formed character a '?', and a character that does not fit whole is
// left out. Byte for byte the same length otherwise, so cut texts stay cut.
void copyText(char* dst, const char* src, size_t n) {
    size_t out = 0;
    if (src) {
        const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
        while (*s != 0 && out < n) {
            const size_t length = characterLength(s);
            if (length == 0) {
                dst[out++] = '?';
                ++s;
            } else if ((length == 1 && (*s < 0x20 || *s == 0x7F)) || (length == 2 && s[0] == 0xC2 && s[1] < 0xA0)) {
                dst[out++] = ' ';
                s += length;
            } else {
                if (length > n - out) break;
                std::memcpy(dst + out, s, length);
                out += length;
                s += length;
            }
        }
    }
    dst[out] = '\0';
}

void logMessage(const char* format, ...) {
    std::fputs("[plugin] ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

CLocaleScope::CLocaleScope() {
    if (const locale_t c = cLocale()) previous = uselocale(c);
}

CLocaleScope::~CLocaleScope() {
    if (previous) uselocale(previous);
}

Plugin::Plugin() = default;

Plugin::~Plugin() = default;

void Plugin::prepare(int32_t, double) {}
void Plugin::reset() {}
void Plugin::parameterChanged(int32_t, float) {}
void Plugin::getState(std::vector<uint8_t>&) {}
void Plugin::setState(const uint8_t*, size_t) {}
bool Plugin::getParameterDisplay(uint32_t, char*, float) { return false; }
bool Plugin::parameterFromText(uint32_t, const char*, float&) { return false; }

int32_t Plugin::tailFrames() { return tailSize; }

int32_t Plugin::addParameter(const ParameterInfo& info) {
    parameters.push_back(info);
    parameterValues.push_back(std::make_unique<std::atomic<float>>(clampUnit(info.toNormalized(info.defaultValue))));
    return parameterCount() - 1;
}

void Plugin::addProgram(std::string name, std::vector<float> values) {
    programs.push_back(Program{std::move(name), std::move(values)});
}

float Plugin::normalizedValue(int32_t index) const {
    if (!validIndex(index, parameterValues.size())) return 0.0f;
    return parameterValues[static_cast<size_t>(index)]->load(std::memory_order_relaxed);
}

float Plugin::plainValue(int32_t index) const {
    if (!validIndex(index, parameters.size())) return 0.0f;
    return parameters[static_cast<size_t>(index)].toPlain(normalizedValue(index));
}

void Plugin::storeCell(int32_t index, float normalized) {
    const float stored = clampUnit(normalized);
    parameterValues[static_cast<size_t>(index)]->store(stored, std::memory_order_relaxed);
    parameterStores.fetch_add(1, std::memory_order_release);
    parameterChanged(index, parameters[static_cast<size_t>(index)].toPlain(stored));
}

void Plugin::setParameterNormalized(int32_t index, float value) {
    if (!validIndex(index, parameters.size())) return;
    if (std::isnan(value)) return;  // a NaN from the host never reaches a cell
    storeCell(index, value);
}

void Plugin::setParameterPlain(int32_t index, float plain) {
    if (!validIndex(index, parameters.size())) return;
    if (std::isnan(plain)) return;
    storeCell(index, parameters[static_cast<size_t>(index)].toNormalized(plain));
}

bool Plugin::setParameterFromText(int32_t index, const char* text) {
    if (!validIndex(index, parameters.size()) || !text) return false;
    CLocaleScope locale;
    const ParameterInfo& info = parameters[static_cast<size_t>(index)];
    float shown = 0.0f;
    if (parameterFromText(static_cast<uint32_t>(index), text, shown)) {
        if (std::isnan(shown)) return false;
        setParameterPlain(index, shown);
        return true;
    }
    if (info.kind == ParameterKind::Choice) {
        // The exact text first, then the same letters in any case.
        const size_t length = std::strlen(text);
        for (int pass = 0; pass < 2; ++pass)
            for (size_t i = 0; i < info.choices.size(); ++i) {
                const std::string& choice = info.choices[i];
                if (choice.size() != length) continue;
                const bool same = pass == 0 ? std::memcmp(choice.data(), text, length) == 0
                                            : sameLetters(choice.data(), text, length);
                if (!same) continue;
                setParameterPlain(index, static_cast<float>(i));
                return true;
            }
        return false;
    }
    if (info.kind == ParameterKind::Toggle) {
        // The two texts a toggle shows, in any case, around white space.
        const char* begin = text;
        while (isBlank(*begin)) ++begin;
        size_t length = std::strlen(begin);
        while (length > 0 && isBlank(begin[length - 1])) --length;
        for (const auto& [word, value] : {std::pair<const char*, float>{"On", 1.0f}, {"Off", 0.0f}})
            if (length == std::strlen(word) && sameLetters(begin, word, length)) {
                setParameterPlain(index, value);
                return true;
            }
    }
    char* end = nullptr;
    const double parsed = std::strtod(text, &end);
    if (end == text) return false;
    const float plain = static_cast<float>(parsed);
    if (std::isnan(plain)) return false;
    setParameterPlain(index, plain);
    return true;
}

std::string Plugin::parameterText(int32_t index) {
    if (!validIndex(index, parameters.size())) return std::string();
    CLocaleScope locale;
    const float plain = plainValue(index);
    char text[kDisplayTextSize] = {};
    if (getParameterDisplay(static_cast<uint32_t>(index), text, plain)) {
        text[kDisplayTextSize - 1] = '\0';
        return text;
    }
    return parameters[static_cast<size_t>(index)].formatValue(plain);
}

void Plugin::selectProgram(int32_t index) {  // host thread
    if (!validIndex(index, programs.size())) return;
    std::lock_guard<std::mutex> lock(hostMutex);
    storeProgramValues(index);
    stateChanged.store(true);
}

size_t Plugin::buildChunk(const uint8_t** data) {  // host thread, any of them
    std::lock_guard<std::mutex> lock(hostMutex);
    const std::thread::id asker = std::this_thread::get_id();
    ChunkAnswer* answer = nullptr;
    for (ChunkAnswer& a : chunkAnswers)
        if (a.asker == asker) answer = &a;
    if (!answer && chunkAnswers.size() < kChunkAnswerThreads) {
        chunkAnswers.push_back(ChunkAnswer{asker, 0, {}});
        answer = &chunkAnswers.back();
    }
    if (!answer) {
        answer = &chunkAnswers.front();
        for (ChunkAnswer& a : chunkAnswers)
            if (a.lastAsked < answer->lastAsked) answer = &a;
        answer->asker = asker;
    }
    answer->lastAsked = ++chunkRequests;
    std::vector<uint8_t>& chunkBuffer = answer->bytes;
    chunkBuffer.clear();
    for (const char c : {'M', 'P', 'C', 'P'}) chunkBuffer.push_back(static_cast<uint8_t>(c));
    appendU32(chunkBuffer, 2);
    appendU32(chunkBuffer, static_cast<uint32_t>(parameters.size()));
    for (size_t i = 0; i < parameters.size(); ++i) {
        const std::string& id = parameters[i].id;
        const size_t n = std::min<size_t>(id.size(), 255);
        chunkBuffer.push_back(static_cast<uint8_t>(n));
        chunkBuffer.insert(chunkBuffer.end(), id.begin(), id.begin() + static_cast<std::ptrdiff_t>(n));
        const float normalized = normalizedValue(static_cast<int32_t>(i));
        appendF32(chunkBuffer, parameters[i].toPlain(normalized));
        appendF32(chunkBuffer, normalized);
    }
    std::vector<uint8_t> extra;
    getState(extra);
    appendU32(chunkBuffer, static_cast<uint32_t>(extra.size()));
    chunkBuffer.insert(chunkBuffer.end(), extra.begin(), extra.end());
    *data = chunkBuffer.data();
    return chunkBuffer.size();
}

bool Plugin::loadChunk(const uint8_t* data, size_t size) {  // host thread, any of them
    std::lock_guard<std::mutex> lock(hostMutex);
    if (!data || size < 12 || std::memcmp(data, "MPCP", 4) != 0) return false;
    const uint32_t version = readU32(data + 4);
    const uint32_t count = readU32(data + 8);
    const size_t valueBytes = version >= 2 ? 8 : 4;
    // The whole list is checked before anything is applied: a chunk that is
    // refused leaves every parameter as it was.
    size_t position = 12;
    for (uint32_t entry = 0; entry < count; ++entry) {
        if (position >= size) return false;
        const size_t n = data[position];
        if (size - position < 1 + n + valueBytes) return false;
        position += 1 + n + valueBytes;
    }
    // After the entries: nothing at all (a chunk of an older build, which
    // saved no extra state), or the extra state's length and at least that
    // many bytes. A chunk cut anywhere else is damaged, and refused.
    const size_t rest = size - position;
    if (rest != 0 && (rest < 4 || rest - 4 < readU32(data + position))) return false;
    // A parameter the chunk does not name came after the build that saved
    // it: it starts from its default, as it did in that build's song.
    std::vector<bool> named(parameters.size(), false);
    position = 12;
    for (uint32_t entry = 0; entry < count; ++entry) {
        const size_t n = data[position];
        const uint8_t* id = data + position + 1;
        const float p = readF32(data + position + 1 + n);
        position += 1 + n + 4;
        bool hasNormalized = false;
        float q = 0.0f;
        if (version >= 2) {
            q = readF32(data + position);
            position += 4;
            hasNormalized = true;
        }
        for (size_t i = 0; i < parameters.size(); ++i) {
            const std::string& pid = parameters[i].id;
            if (pid.size() != n || std::memcmp(pid.data(), id, n) != 0) continue;
            named[i] = true;
            if (!std::isfinite(p)) break;  // a damaged value is skipped, the control kept as it was
            const ParameterInfo& info = parameters[i];
            const bool useNormalized = hasNormalized && q >= 0.0f && q <= 1.0f &&
                                       std::fabs(info.toPlain(q) - p) <= (std::fabs(p) + 1.0f) * 0.0001f;
            storeCell(static_cast<int32_t>(i), useNormalized ? q : info.toNormalized(p));
            break;
        }
    }
    for (size_t i = 0; i < parameters.size(); ++i)
        if (!named[i]) storeCell(static_cast<int32_t>(i), parameters[i].toNormalized(parameters[i].defaultValue));
    if (size - position >= 4) {
        const uint32_t extraLength = readU32(data + position);
        position += 4;
        if (extraLength != 0) setState(data + position, extraLength);
    }
    stateChanged.store(true);
    return true;
}

void Plugin::prepareNow() {
    const int32_t block = maxBlockSize.load(std::memory_order_relaxed);
    prepare(block > 0 ? block : kDefaultBlockSize, sampleRate.load(std::memory_order_relaxed));
    prepared = true;
}

void Plugin::open() {  // host thread
    std::lock_guard<std::mutex> lock(hostMutex);
    prepareNow();
}

void Plugin::setSampleRate(double rate) {  // host thread
    std::lock_guard<std::mutex> lock(hostMutex);
    sampleRate.store(rate, std::memory_order_relaxed);
    prepared = false;
    prepareNow();
}

void Plugin::setBlockSize(int32_t frames) {  // host thread
    std::lock_guard<std::mutex> lock(hostMutex);
    maxBlockSize.store(frames, std::memory_order_relaxed);
    prepared = false;
    prepareNow();
}

// The engine is reset by the audio thread at the start of its next block: a
// host that resumes from another thread while blocks run never has the
// engine cleared under a block.
void Plugin::resume() {  // host thread
    std::lock_guard<std::mutex> lock(hostMutex);
    if (!prepared) prepareNow();
    stateChanged.store(true);
    // A block taking the queue right now empties it itself.
    int32_t queued = midiInCount.load(std::memory_order_relaxed);
    while (queued != kMidiQueueTaken && queued != 0 &&
           !midiInCount.compare_exchange_weak(queued, 0, std::memory_order_relaxed)) {
    }
}

// Most hosts queue on the audio thread just before the block; a host that
// queues from another thread while a block runs gets its events in that
// block or the next, each once, or, while the block copies the queue out (a
// few microseconds), refused like a full queue. Never a wait.
bool Plugin::queueMidi(int32_t deltaFrames, const uint8_t bytes[3]) {
    if (midiInWriting.exchange(true, std::memory_order_acquire)) return false;  // another thread queues
    bool queued = false;
    int32_t count = midiInCount.load(std::memory_order_acquire);
    while (count < kMidiQueueSize) {
        MidiMessage& m = midiIn[count];
        m.deltaFrames = deltaFrames < 0 ? 0 : deltaFrames;
        for (int b = 0; b < 3; ++b) m.data[b] = bytes[b];
        m.length = midiLength(m.data[0]);
        // Fails only where a block took the queue or a resume emptied it
        // meanwhile: the message goes in again at the count found.
        if (midiInCount.compare_exchange_strong(count, count + 1, std::memory_order_release,
                                                std::memory_order_acquire)) {
            queued = true;
            break;
        }
    }
    midiInWriting.store(false, std::memory_order_release);
    return queued;
}

bool Plugin::storeProgramValues(int32_t index) {  // audio thread, or the host's under hostMutex
    if (!validIndex(index, programs.size())) return false;
    currentProgram.store(index);
    const Program& program = programs[static_cast<size_t>(index)];
    const size_t n = std::min(parameters.size(), program.values.size());
    for (size_t i = 0; i < n; ++i) {
        const float plain = program.values[i];
        if (std::isnan(plain)) continue;
        storeCell(static_cast<int32_t>(i), parameters[i].toNormalized(plain));
    }
    return true;
}

// Nothing here is sized: prepare ran on the host's thread when the rate or
// block size was set, and a longer block than announced only raises the
// recorded size.
void Plugin::runBlock(float** inputs, float** outputs, int32_t frames, const Transport& time) {
    if (frames <= 0) return;
    FlushToZeroGuard flushToZero;
    if (stateChanged.exchange(false)) reset();
    if (frames > maxBlockSize.load(std::memory_order_relaxed)) maxBlockSize.store(frames, std::memory_order_relaxed);

    // The queue taken whole, then a stable insertion sort by offset and the
    // offsets clamped into the block. An empty queue is left as it is: what
    // a writer queues from now on goes to the next block.
    int32_t midiCount = 0;
    if (midiInCount.load(std::memory_order_relaxed) != 0) {
        midiCount = midiInCount.exchange(kMidiQueueTaken, std::memory_order_acquire);
        if (midiCount < 0 || midiCount > kMidiQueueSize) midiCount = 0;
        std::memcpy(blockMidi, midiIn, sizeof(MidiMessage) * static_cast<size_t>(midiCount));
        midiInCount.store(0, std::memory_order_release);
    }
    for (int32_t i = 1; i < midiCount; ++i) {
        const MidiMessage m = blockMidi[i];
        int32_t j = i;
        while (j > 0 && blockMidi[j - 1].deltaFrames > m.deltaFrames) {
            blockMidi[j] = blockMidi[j - 1];
            --j;
        }
        blockMidi[j] = m;
    }
    for (int32_t i = 0; i < midiCount; ++i)
        if (blockMidi[i].deltaFrames >= frames) blockMidi[i].deltaFrames = frames - 1;

    ProcessContext context;
    context.inputs = inputs;
    context.outputs = outputs;
    context.numInputs = numInputs;
    context.numOutputs = numOutputs;
    context.frames = frames;
    context.midi = blockMidi;
    context.midiCount = midiCount;
    context.sampleRate = sampleRate.load(std::memory_order_relaxed);
    context.time = time;

    if (outputs) {
        for (int32_t c = 0; c < numOutputs; ++c) {
            float* out = outputs[c];
            if (!out) continue;
            bool isInput = false;
            if (inputs)
                for (int32_t i = 0; i < numInputs; ++i)
                    if (inputs[i] == out) isInput = true;
            if (!isInput) std::memset(out, 0, sizeof(float) * static_cast<size_t>(frames));
        }
    }

    midiOutCount = 0;
    context.bypassed = bypassed.load(std::memory_order_relaxed);
    if (bypassesItself || (bypassMix == 1.0f && !context.bypassed))
        process(context);
    else
        processFading(context);
}

// The block in pieces that fit the kept input: each piece's input is kept,
// the plug-in processes it as ever (a later piece with the transport moved on
// by the frames before it), and the output goes toward the input in a
// straight line, or is the input once the fade has arrived there. A mix of 1
// leaves the plug-in's output as it made it.
void Plugin::processFading(ProcessContext& context) {  // audio thread
    const double rate = context.sampleRate;
    const float step = rate >= 1000.0 && rate <= 1.0e7 ? static_cast<float>(1.0 / (kBypassFadeSeconds * rate))
                                                       : static_cast<float>(1.0 / (kBypassFadeSeconds * 44100.0));
    const int32_t channels = context.outputs ? std::min(context.numOutputs, kBypassChannels) : 0;
    const Transport time = context.time;
    const int32_t frames = context.frames;
    float* pieceIn[kBypassChannels + 1] = {};
    float* pieceOut[kBypassChannels + 1] = {};
    float** inputs = context.inputs;
    float** outputs = context.outputs;
    for (int32_t offset = 0; offset < frames; offset += kBypassFrames) {
        const int32_t n = std::min(frames - offset, kBypassFrames);
        const bool bypass = bypassed.load(std::memory_order_relaxed);
        // What each output starts from: its own input, else the first.
        for (int32_t c = 0; c < channels; ++c) {
            const float* in = nullptr;
            if (inputs && c < context.numInputs) in = inputs[c];
            if (!in && inputs && context.numInputs >= 1) in = inputs[0];
            if (in)
                std::memcpy(bypassDry[c], in + offset, sizeof(float) * static_cast<size_t>(n));
            else
                std::memset(bypassDry[c], 0, sizeof(float) * static_cast<size_t>(n));
        }
        ProcessContext piece = context;
        piece.frames = n;
        if (offset > 0) {
            const int32_t ins = std::min(context.numInputs, kBypassChannels + 1);
            const int32_t outs = std::min(context.numOutputs, kBypassChannels + 1);
            for (int32_t c = 0; inputs && c < ins; ++c) pieceIn[c] = inputs[c] ? inputs[c] + offset : nullptr;
            for (int32_t c = 0; outputs && c < outs; ++c) pieceOut[c] = outputs[c] ? outputs[c] + offset : nullptr;
            piece.inputs = inputs ? pieceIn : nullptr;
            piece.outputs = outputs ? pieceOut : nullptr;
            piece.numInputs = ins;
            piece.numOutputs = outs;
            piece.midiCount = 0;
            const double seconds = static_cast<double>(offset) / (rate > 0.0 ? rate : 44100.0);
            if (time.ppqValid) piece.time.ppqPos = time.ppqPos + seconds * time.tempo / 60.0;
            piece.time.samplePos = time.samplePos + static_cast<double>(offset);
        }
        process(piece);
        const float target = bypass ? 0.0f : 1.0f;
        float mix = bypassMix;
        for (int32_t c = 0; c < channels; ++c) {
            float* out = outputs[c] ? outputs[c] + offset : nullptr;
            if (!out) continue;
            const float* dry = bypassDry[c];
            mix = bypassMix;
            for (int32_t i = 0; i < n; ++i) {
                mix = mix < target ? std::min(mix + step, target) : std::max(mix - step, target);
                if (mix == 0.0f)
                    out[i] = dry[i];
                else if (mix != 1.0f)
                    out[i] = dry[i] + mix * (out[i] - dry[i]);
            }
        }
        if (channels > 0) bypassMix = mix;
    }
}

}  // namespace mpc
