// File offsets are 64-bit on every target, armhf included, so a file past
// 2 GB is walked like any other. This must precede every system header.
#define _FILE_OFFSET_BITS 64

#include "samples/wav_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>

#include "engine/limits.h"

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");

namespace {

constexpr size_t kReadBlockBytes = 16384;
constexpr uint32_t kMaxChannels = 16;
constexpr uint64_t kMinSampleFrames = 16;
constexpr size_t kFadeFrames = 64;
constexpr float kNormalisedPeak = 0.89f;
constexpr float kSilentPeak = 1e-6f;

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;

// The bytes of a file, either an image already in memory or an open file read
// through a small window, so that walking many tiny chunks costs no system
// call each and a huge data chunk is never read further than needed.
struct ByteSource {
    const uint8_t* memory = nullptr;
    int fd = -1;
    uint64_t size = 0;
    bool failed = false;  // read error, or the file shrank while it was read
    std::vector<uint8_t> window;
    uint64_t windowStart = 0;
    size_t windowLength = 0;
};

// A sample's own offset (its mean: the one-sided pressure wave of a blast, a
// converter's bias) taken out once, here, so that nothing the lanes build on
// a sample (the sub an octave down, the drive, the thunder's long feedback)
// turns it into a swing of the whole mix after the drop. The correction comes
// in over the first frames, as the end fades out, so a sample still starts
// where its file does.
void removeOffset(std::vector<float>& side) {
    if (side.empty()) return;
    double sum = 0.0;
    for (const float v : side) sum += static_cast<double>(v);
    const double offset = sum / static_cast<double>(side.size());
    constexpr double kLargest = std::numeric_limits<float>::max();
    for (size_t k = 0; k < side.size(); ++k) {
        const double share = k < kFadeFrames ? static_cast<double>(k) / static_cast<double>(kFadeFrames) : 1.0;
        // A float file near the largest float on both sides stays finite.
        const double value = static_cast<double>(side[k]) - offset * share;
        side[k] = static_cast<float>(std::clamp(value, -kLargest, kLargest));
    }
}

// A pointer to the n bytes at offset, valid until the next call, or nullptr
// when they are not all there. n is at most kReadBlockBytes.
const uint8_t* viewBytes(ByteSource& src, uint64_t offset, size_t n) {
    if (src.failed || offset > src.size || src.size - offset < n) return nullptr;
    if (src.memory != nullptr) return src.memory + offset;
    if (offset >= src.windowStart && offset - src.windowStart + n <= src.windowLength)
        return src.window.data() + (offset - src.windowStart);

    src.window.resize(kReadBlockBytes);
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadBlockBytes, src.size - offset));
    size_t filled = 0;
    while (filled < want) {
        const ssize_t r = pread(src.fd, src.window.data() + filled, want - filled, static_cast<off_t>(offset + filled));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        filled += static_cast<size_t>(r);
    }
    src.windowStart = offset;
    src.windowLength = filled;
    if (filled < n) {
        src.failed = true;
        src.windowLength = 0;
        return nullptr;
    }
    return src.window.data();
}

uint16_t readU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t readU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

struct WavLayout {
    uint16_t formatTag = 0;  // 0 until a usable "fmt " chunk is seen
    uint32_t channelCount = 0;
    uint32_t sampleRate = 0;
    uint32_t bitsPerSample = 0;
    uint64_t dataOffset = 0;
    uint64_t dataBytes = 0;  // the data chunk as far as the file holds it
};

// Walks the chunks up to the data chunk. Every position and size is 64-bit,
// so no chunk size a file can declare wraps the arithmetic.
bool walkChunks(ByteSource& src, WavLayout& layout) {
    if (src.size < 12) return false;
    const uint8_t* head = viewBytes(src, 0, 12);
    if (head == nullptr || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return false;
    if (src.size < 20) return false;

    uint64_t pos = 12;
    for (;;) {
        const uint8_t* header = viewBytes(src, pos, 8);
        if (header == nullptr) return false;
        char id[4];
        std::memcpy(id, header, 4);
        const uint32_t size = readU32(header + 4);
        const uint64_t dataStart = pos + 8;
        const uint64_t avail = src.size - dataStart;

        if (std::memcmp(id, "fmt ", 4) == 0 && size >= 16 && avail >= 16) {
            const bool extensible = size >= 26 && avail >= 26;
            const uint8_t* fmt = viewBytes(src, dataStart, extensible ? 26 : 16);
            if (fmt == nullptr) return false;
            layout.formatTag = readU16(fmt);
            layout.channelCount = readU16(fmt + 2);
            layout.sampleRate = readU32(fmt + 4);
            layout.bitsPerSample = readU16(fmt + 14);
            // The sub-format's first two bytes are the plain format tag.
            if (extensible && layout.formatTag == kFormatExtensible) layout.formatTag = readU16(fmt + 24);
        } else if (std::memcmp(id, "data", 4) == 0) {
            layout.dataOffset = dataStart;
            layout.dataBytes = std::min<uint64_t>(size, avail);
            return true;
        }

        const uint64_t next = dataStart + size + (size & 1u);  // odd chunks carry a pad byte
        if (next > src.size || src.size - next < 8) return false;
        pos = next;
    }
}

bool formatAccepted(const WavLayout& layout) {
    if (layout.channelCount < 1 || layout.channelCount > kMaxChannels || layout.sampleRate == 0) return false;
    if (layout.formatTag == kFormatFloat) return layout.bitsPerSample == 32 || layout.bitsPerSample == 64;
    if (layout.formatTag == kFormatPcm)
        return layout.bitsPerSample == 8 || layout.bitsPerSample == 16 || layout.bitsPerSample == 24 ||
               layout.bitsPerSample == 32;
    return false;
}

uint32_t frameBytes(const WavLayout& layout) { return layout.channelCount * (layout.bitsPerSample / 8); }

uint64_t frameCount(const WavLayout& layout) { return layout.dataBytes / frameBytes(layout); }

float sampleValue(const uint8_t* p, const WavLayout& layout) {
    switch (layout.bitsPerSample) {
        case 8:
            return static_cast<float>(static_cast<int>(p[0]) - 128) / 128.0f;
        case 16:
            return static_cast<float>(static_cast<int16_t>(readU16(p))) / 32768.0f;
        case 24: {
            uint32_t v =
                static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
            if (v & 0x800000u) v |= 0xFF000000u;
            return static_cast<float>(static_cast<int32_t>(v)) / 8388608.0f;
        }
        case 64: {  // float only
            const uint64_t bits = static_cast<uint64_t>(readU32(p)) | (static_cast<uint64_t>(readU32(p + 4)) << 32);
            const double d = std::bit_cast<double>(bits);
            // Beyond float's range it is an infinity (cleaned up with the rest).
            constexpr double kLargest = static_cast<double>(std::numeric_limits<float>::max());
            if (d > kLargest) return std::numeric_limits<float>::infinity();
            if (d < -kLargest) return -std::numeric_limits<float>::infinity();
            return static_cast<float>(d);
        }
        default: {
            const uint32_t bits = readU32(p);
            if (layout.formatTag == kFormatFloat) {
                return std::bit_cast<float>(bits);
            }
            return static_cast<float>(static_cast<int32_t>(bits)) * (1.0f / 2147483648.0f);
        }
    }
}

// Converts the first `frames` frames of the data chunk; channel c goes to
// dest[c] for c below destCount, the others are stepped over.
bool decodeFrames(ByteSource& src, const WavLayout& layout, uint64_t frames, float* const* dest, uint32_t destCount) {
    const uint32_t bytesPerFrame = frameBytes(layout);
    const uint32_t bytesPerSample = layout.bitsPerSample / 8;
    const uint64_t framesPerBlock = kReadBlockBytes / bytesPerFrame;
    uint64_t done = 0;
    while (done < frames) {
        const uint64_t n = std::min(framesPerBlock, frames - done);
        const uint8_t* p =
            viewBytes(src, layout.dataOffset + done * bytesPerFrame, static_cast<size_t>(n * bytesPerFrame));
        if (p == nullptr) return false;
        for (uint64_t f = 0; f < n; ++f) {
            for (uint32_t c = 0; c < layout.channelCount; ++c, p += bytesPerSample)
                if (c < destCount) dest[c][done + f] = sampleValue(p, layout);
        }
        done += n;
    }
    return true;
}

bool decodeAll(ByteSource& src, DecodedWav& out) {
    out.channels.clear();
    out.sampleRate = 44100.0;
    WavLayout layout;
    if (!walkChunks(src, layout) || !formatAccepted(layout)) return false;

    out.sampleRate = static_cast<double>(layout.sampleRate);
    const uint64_t frames = frameCount(layout);
    if (frames > std::vector<float>().max_size()) return false;
    out.channels.resize(layout.channelCount);
    if (frames == 0) return false;
    float* dest[kMaxChannels];
    for (uint32_t c = 0; c < layout.channelCount; ++c) {
        out.channels[c].assign(static_cast<size_t>(frames), 0.0f);
        dest[c] = out.channels[c].data();
    }
    if (!decodeFrames(src, layout, frames, dest, layout.channelCount)) {
        out.channels.clear();
        return false;
    }
    return true;
}

// Closes the file on every way out.
struct FileHandle {
    int fd = -1;
    ~FileHandle() {
        if (fd >= 0) close(fd);
    }
};

bool readStream(int fd, std::vector<uint8_t>& bytes) {
    uint8_t block[kReadBlockBytes];
    for (;;) {
        const ssize_t r = read(fd, block, sizeof block);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) return true;
        bytes.insert(bytes.end(), block, block + r);
    }
}

}  // namespace

bool parseWav(const uint8_t* bytes, size_t size, DecodedWav& out) {
    try {
        ByteSource src;
        src.memory = bytes;
        src.size = bytes != nullptr ? size : 0;
        return decodeAll(src, out);
    } catch (const std::exception&) {
        out.channels.clear();
        return false;
    }
}

bool parseWav(const std::vector<uint8_t>& bytes, DecodedWav& out) { return parseWav(bytes.data(), bytes.size(), out); }

// loader thread, tools
bool readWavFile(const std::string& path, DecodedWav& out) {
    try {
        FileHandle file;
        file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (file.fd < 0) return false;
        struct stat st;
        if (fstat(file.fd, &st) != 0) return false;
        if (S_ISREG(st.st_mode)) {
            ByteSource src;
            src.fd = file.fd;
            src.size = static_cast<uint64_t>(st.st_size);
            const bool ok = decodeAll(src, out);
            if (src.failed) {
                out.channels.clear();
                return false;
            }
            return ok;
        }
        // A pipe or device has no size to walk by: take it whole.
        std::vector<uint8_t> bytes;
        if (!readStream(file.fd, bytes)) return false;
        return parseWav(bytes, out);
    } catch (const std::exception&) {
        out.channels.clear();
        return false;
    }
}

// loader thread
std::unique_ptr<SampleBuffer> loadSample(const std::string& path, double maxSeconds, uint64_t maxBytes,
                                         bool* tooLarge) {
    if (tooLarge) *tooLarge = false;
    try {
        // Non-blocking so that a pipe named like a sample cannot stall the
        // loader; only regular files are read.
        FileHandle file;
        file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (file.fd < 0) return nullptr;
        struct stat st;
        if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;

        ByteSource src;
        src.fd = file.fd;
        src.size = static_cast<uint64_t>(st.st_size);
        WavLayout layout;
        if (!walkChunks(src, layout) || !formatAccepted(layout)) return nullptr;
        const uint64_t frames = frameCount(layout);
        if (frames < kMinSampleFrames) return nullptr;

        // Truncated to whole frames; NaN and negative durations keep nothing.
        // A header may claim any rate up to 4.3 GHz; counted at no more than
        // the fastest rate the engine runs, a file of a few kilobytes on disk
        // (a sparse one) can never make the loader hold gigabytes.
        const double rate = std::min(static_cast<double>(layout.sampleRate), kMaxSampleRate);
        const double wanted = maxSeconds * rate;
        uint64_t keep = 0;
        if (wanted >= static_cast<double>(frames))
            keep = frames;
        else if (wanted >= 1.0)
            keep = static_cast<uint64_t>(wanted);
        if (keep == 0 || keep > std::vector<float>().max_size()) return nullptr;
        if (keep > maxBytes / (2 * sizeof(float))) {
            if (tooLarge) *tooLarge = true;
            return nullptr;
        }

        auto buffer = std::make_unique<SampleBuffer>();
        const size_t n = static_cast<size_t>(keep);
        buffer->left.assign(n, 0.0f);
        buffer->right.assign(n, 0.0f);
        buffer->sampleRate = static_cast<double>(layout.sampleRate);
        float* dest[2] = {buffer->left.data(), buffer->right.data()};
        if (!decodeFrames(src, layout, keep, dest, 2)) return nullptr;
        if (layout.channelCount == 1) buffer->right = buffer->left;

        // A float file may hold inf or NaN; the audio thread gets silence there.
        float peak = kSilentPeak;
        for (std::vector<float>* side : {&buffer->left, &buffer->right}) {
            for (float& v : *side)
                if (!std::isfinite(v)) v = 0.0f;
            removeOffset(*side);
            for (const float v : *side) peak = std::max(peak, std::fabs(v));
        }
        // In double so that a float file's enormous peak still gives a
        // precise gain rather than a denormal one.
        const double gain = static_cast<double>(kNormalisedPeak) / static_cast<double>(peak);
        for (std::vector<float>* side : {&buffer->left, &buffer->right})
            for (float& v : *side) v = static_cast<float>(static_cast<double>(v) * gain);

        // A short linear fade so that the end never clicks; the last value is 0.
        const size_t fade = std::min(n, kFadeFrames);
        for (size_t k = 0; k < fade; ++k) {
            const float g = static_cast<float>(k) / static_cast<float>(fade);
            buffer->left[n - 1 - k] *= g;
            buffer->right[n - 1 - k] *= g;
        }
        return buffer;
    } catch (const std::exception&) {
        return nullptr;
    }
}
