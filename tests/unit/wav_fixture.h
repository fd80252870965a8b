// Byte-level WAV images for tests, honest or hostile, and a scratch folder
// to write them in.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace wavfix {

using Bytes = std::vector<uint8_t>;

// Shifting out the low byte first gives the little-endian order RIFF uses, whatever the host's own
// order: 0x1234 becomes 34 12.
inline void putU16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

inline void putU32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// `more` must be a different vector from `b`, because a vector's range insert may not take
// iterators into itself.
inline void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// A chunk whose header declares `declared` bytes whatever the payload holds;
// no pad byte is added.
inline Bytes rawChunk(const char* id, uint32_t declared, const Bytes& payload) {
    // Exactly four characters are copied, so a short id has to carry its trailing space, as "fmt "
    // does.
    Bytes b(id, id + 4);
    putU32(b, declared);
    append(b, payload);
    return b;
}

// An honest chunk with its pad byte when the size is odd.
inline Bytes chunk(const char* id, const Bytes& payload) {
    Bytes b = rawChunk(id, static_cast<uint32_t>(payload.size()), payload);
    // The pad goes in after the size is written, so the header still declares the odd length: a
    // 3-byte payload declares 3 and takes 8 + 3 + 1 = 12 bytes.
    if (payload.size() & 1u) b.push_back(0);
    return b;
}

inline Bytes fmtPayload(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    Bytes b;
    putU16(b, tag);
    putU16(b, channels);
    putU32(b, rate);
    // Bytes per second, then bytes per frame: 2 channels at 44100 Hz and 16 bits give 176400 and
    // 4. The division drops any bits beyond whole bytes.
    putU32(b, rate * channels * (bits / 8u));
    putU16(b, static_cast<uint16_t>(channels * (bits / 8u)));
    putU16(b, bits);
    return b;
}

// WAVE_FORMAT_EXTENSIBLE: cbSize 22, valid bits, channel mask, sub-format GUID.
inline Bytes extensiblePayload(uint16_t subFormat, uint16_t channels, uint32_t rate, uint16_t bits) {
    Bytes b = fmtPayload(0xFFFE, channels, rate, bits);
    putU16(b, 22);
    putU16(b, bits);
    putU32(b, 0);
    // The real format tag forms the first two of the 16 GUID bytes, bringing the payload to 16 +
    // 24 = 40 bytes.
    putU16(b, subFormat);
    const uint8_t guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    b.insert(b.end(), guidTail, guidTail + 14);
    return b;
}

inline Bytes riff(std::initializer_list<Bytes> chunks) {
    Bytes body{'W', 'A', 'V', 'E'};
    for (const Bytes& c : chunks) append(body, c);
    Bytes b{'R', 'I', 'F', 'F'};
    // The size counts "WAVE" and the bytes really present, pads included, but not the 8 bytes
    // before the body. It therefore stays true even when a chunk from rawChunk misstates its own
    // length.
    putU32(b, static_cast<uint32_t>(body.size()));
    append(b, body);
    return b;
}

inline Bytes pcm16(const std::vector<int16_t>& interleaved) {
    Bytes b;
    for (int16_t v : interleaved) putU16(b, static_cast<uint16_t>(v));
    return b;
}

inline Bytes float32(const std::vector<float>& interleaved) {
    Bytes b;
    for (float f : interleaved) {
        uint32_t u;
        // Copying the bit pattern keeps NaNs, infinities and signed zeros exact; 1.0f is stored as
        // 00 00 80 3F.
        std::memcpy(&u, &f, sizeof u);
        putU32(b, u);
    }
    return b;
}

inline Bytes float64(const std::vector<double>& interleaved) {
    Bytes b;
    for (double d : interleaved) {
        uint64_t u;
        std::memcpy(&u, &d, sizeof u);
        // The low half goes first, so the eight bytes together are little-endian.
        putU32(b, static_cast<uint32_t>(u));
        putU32(b, static_cast<uint32_t>(u >> 32));
    }
    return b;
}

inline Bytes wav16(uint16_t channels, uint32_t rate, const std::vector<int16_t>& interleaved) {
    return riff({chunk("fmt ", fmtPayload(1, channels, rate, 16)), chunk("data", pcm16(interleaved))});
}

inline Bytes wavFloat(uint16_t channels, uint32_t rate, const std::vector<float>& interleaved) {
    return riff({chunk("fmt ", fmtPayload(3, channels, rate, 32)), chunk("data", float32(interleaved))});
}

inline Bytes wavDouble(uint16_t channels, uint32_t rate, const std::vector<double>& interleaved) {
    // Tag 3 is IEEE float here as in wavFloat; only the 64 bits tell a reader the samples are
    // doubles.
    return riff({chunk("fmt ", fmtPayload(3, channels, rate, 64)), chunk("data", float64(interleaved))});
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Binary mode stops Windows from expanding 0x0A bytes to CR LF, and truncation leaves no tail
    // from a longer earlier file.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // Stream-buffer iterators keep whitespace bytes, and a file that can't be opened yields an
    // empty vector.
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A fresh, empty folder for one test, in the process's scratch folder.
inline std::string scratchFolder(const std::string& name) { return testsupport::freshFolder("samplesio/" + name); }

}  // namespace wavfix
