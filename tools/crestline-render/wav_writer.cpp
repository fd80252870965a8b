/*
 * Stores blocks of float channels as a WAV built by hand or, where libsndfile is compiled in,
 * through its encoders. beginWav or beginEncoded prepares the WavWriter, writeWavFrames appends
 * blocks, and finishWav completes the file. A non-null writer.encoder sends the later calls down
 * the libsndfile path. The failed flag is kept once set, so later blocks are refused and finishWav
 * reports the failure too. The FILE is not closed here and stays with the caller.
 */
#include "wav_writer.h"

#if CRESTLINE_RENDER_SNDFILE
#include <sndfile.h>
#endif

#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;

// Low byte first, as WAV requires, whatever the byte order of the machine.
void putU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void putTag(std::vector<uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

// Widened to 64 bits before multiplying, so that wavHoldsFrames can see sizes beyond the 32-bit
// fields.
uint64_t dataBytes(uint64_t frames, int channels, SampleFormat format) {
    return frames * static_cast<uint64_t>(channels) * static_cast<uint64_t>(bytesPerSample(format));
}

// Float data carries an 18-byte format chunk and a fact chunk, as the format
// asks of every non-PCM file.
size_t headerBytes(SampleFormat format) { return format == SampleFormat::Float32 ? 12 + 26 + 12 + 8 : 12 + 24 + 8; }

// Describes writer.frames frames, so the caller sets that count first: beginWav to the planned
// length, finishWav to the real one.
std::vector<uint8_t> header(const WavWriter& writer) {
    uint64_t data = dataBytes(writer.frames, writer.channels, writer.format);
    // RIFF chunks are padded to an even length. The pad byte counts in the RIFF size but not in
    // the data size: 3 mono frames of 24 bits are 9 bytes of data, giving a RIFF size of 44 - 8 +
    // 10 = 46.
    uint64_t padded = data + (data & 1);
    bool isFloat = writer.format == SampleFormat::Float32;
    int bytes = bytesPerSample(writer.format);
    std::vector<uint8_t> out;
    putTag(out, "RIFF");
    // The RIFF size leaves out its own tag and size field, hence the 8.
    putU32(out, static_cast<uint32_t>(headerBytes(writer.format) - 8 + padded));
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    putU32(out, isFloat ? 18 : 16);
    putU16(out, isFloat ? kFormatFloat : kFormatPcm);
    putU16(out, static_cast<uint16_t>(writer.channels));
    putU32(out, writer.sampleRate);
    putU32(out, writer.sampleRate * static_cast<uint32_t>(writer.channels * bytes));
    putU16(out, static_cast<uint16_t>(writer.channels * bytes));
    putU16(out, static_cast<uint16_t>(bytes * 8));
    if (isFloat) {
        // The length of the format extension, which is empty; these two bytes make the chunk 18
        // long instead of 16.
        putU16(out, 0);
        putTag(out, "fact");
        putU32(out, 4);
        putU32(out, static_cast<uint32_t>(writer.frames));
    }
    putTag(out, "data");
    putU32(out, static_cast<uint32_t>(data));
    return out;
}

}  // namespace

int bytesPerSample(SampleFormat format) {
    switch (format) {
        case SampleFormat::Int16:
            return 2;
        case SampleFormat::Int24:
            return 3;
        case SampleFormat::Float32:
            break;
    }
    return 4;
}

bool wavHoldsFrames(uint64_t frames, int channels, SampleFormat format) {
    // The frame limit keeps the product in dataBytes from wrapping round 64 bits and passing as a
    // small size, for any ordinary channel count.
    if (channels < 1 || frames > (uint64_t{1} << 40)) return false;
    // The extra byte leaves room for the padding of odd data.
    return headerBytes(format) + dataBytes(frames, channels, format) + 1 <= 0xFFFFFFFFull;
}

int32_t quantizeSample(float value, int bits) {
    // 32768 for 16 bits. The positive end has one step less, so 1.0 is stored as 32767 while -1.0
    // reaches -32768.
    const double fullScale = std::ldexp(1.0, bits - 1);
    // NaN fails both range checks below, and converting it to an integer is undefined. Infinities
    // are caught by those checks and become the end values.
    if (std::isnan(value)) return 0;
    double scaled = std::round(static_cast<double>(value) * fullScale);
    if (scaled < -fullScale) return static_cast<int32_t>(-fullScale);
    if (scaled > fullScale - 1.0) return static_cast<int32_t>(fullScale - 1.0);
    return static_cast<int32_t>(scaled);
}

bool beginWav(WavWriter& writer, FILE* file, SampleFormat format, int channels, uint32_t sampleRate,
              uint64_t plannedFrames) {
    writer.file = file;
    writer.format = format;
    writer.channels = channels;
    writer.sampleRate = sampleRate;
    writer.plannedFrames = plannedFrames;
    // Lent to header() so that the first header already carries the planned sizes; set back to 0
    // below, before frames are counted.
    writer.frames = plannedFrames;
    writer.clipped = 0;
    writer.failed = false;
    std::vector<uint8_t> bytes = header(writer);
    writer.frames = 0;
    writer.failed = std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size();
    if (writer.failed) writer.errorNumber = errno;
    return !writer.failed;
}

// The sample format really used: FLAC holds no floats and falls back to 24 bits, while the Ogg and
// MP3 encoders are fed floats whatever was asked.
SampleFormat storedFormat(OutputContainer container, SampleFormat format) {
    if (container == OutputContainer::Flac && format == SampleFormat::Float32) return SampleFormat::Int24;
    if (container == OutputContainer::Ogg || container == OutputContainer::Mp3) return SampleFormat::Float32;
    return format;
}

bool beginEncoded(WavWriter& writer, FILE* file, OutputContainer container, SampleFormat format, int channels,
                  uint32_t sampleRate, std::string& error) {
    writer.file = file;
    writer.format = storedFormat(container, format);
    writer.channels = channels;
    writer.sampleRate = sampleRate;
    writer.frames = writer.plannedFrames = 0;
    writer.clipped = 0;
    writer.failed = false;
#if CRESTLINE_RENDER_SNDFILE
    // AIFF is the default, so a container not named below would come out as AIFF.
    int major = SF_FORMAT_AIFF;
    int subtype = writer.format == SampleFormat::Int16   ? SF_FORMAT_PCM_16
                  : writer.format == SampleFormat::Int24 ? SF_FORMAT_PCM_24
                                                         : SF_FORMAT_FLOAT;
    if (container == OutputContainer::Flac) major = SF_FORMAT_FLAC;
    if (container == OutputContainer::Ogg) major = SF_FORMAT_OGG, subtype = SF_FORMAT_VORBIS;
    if (container == OutputContainer::Mp3) major = SF_FORMAT_MPEG, subtype = SF_FORMAT_MPEG_LAYER_III;
    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = channels;
    info.format = major | subtype;
    if (!sf_format_check(&info)) {
        error = std::string("this libsndfile cannot write ") + containerName(container) + " at " +
                std::to_string(sampleRate) + " Hz";
        return false;
    }
    // libsndfile writes to the descriptor beneath stdio, so bytes still in the FILE's buffer have
    // to go out first.
    std::fflush(file);
    // SF_FALSE keeps sf_close from closing the descriptor, which still belongs to the FILE.
    SNDFILE* encoder = sf_open_fd(fileno(file), SFM_WRITE, &info, SF_FALSE);
    if (!encoder) {
        error = sf_strerror(nullptr);
        return false;
    }
    writer.encoder = encoder;
    return true;
#else
    (void)container;
    error = "this build of crestline-render writes WAV only (it was built without libsndfile)";
    return false;
#endif
}

bool writeWavFrames(WavWriter& writer, const float* const* channels, int32_t frames) {
    // An empty block writes nothing and just reports whether the writer is still good.
    if (writer.failed || frames <= 0) return !writer.failed;
#if CRESTLINE_RENDER_SNDFILE
    if (writer.encoder) {
        SNDFILE* encoder = static_cast<SNDFILE*>(writer.encoder);
        const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(writer.channels);
        sf_count_t written = 0;
        if (writer.format == SampleFormat::Float32) {
            writer.floats.resize(count);
            for (int32_t i = 0; i < frames; ++i)
                for (int c = 0; c < writer.channels; ++c) {
                    const float value = channels[c][i];
                    // Infinities and NaN become silence before they reach the encoder. Loud values
                    // are neither limited nor counted as clipped here.
                    writer.floats[static_cast<size_t>(i) * writer.channels + c] = std::isfinite(value) ? value : 0.0f;
                }
            written = sf_writef_float(encoder, writer.floats.data(), frames);
        } else {
            // Rounded as in a WAV, then handed over in the top bits of a
            // 32-bit word, which libsndfile stores unchanged.
            const int bits = bytesPerSample(writer.format) * 8;
            writer.integers.resize(count);
            for (int32_t i = 0; i < frames; ++i)
                for (int c = 0; c < writer.channels; ++c) {
                    const float value = channels[c][i];
                    // Counts samples, not frames. A value of exactly 1.0 is not counted, though it
                    // is stored one step lower.
                    if (std::fabs(value) > 1.0f) ++writer.clipped;
                    // Shifted as unsigned so that negative samples keep their bit pattern: -1 at
                    // 24 bits becomes 0xFFFFFF00.
                    const uint32_t word = static_cast<uint32_t>(quantizeSample(value, bits)) << (32 - bits);
                    writer.integers[static_cast<size_t>(i) * writer.channels + c] = static_cast<int32_t>(word);
                }
            written = sf_writef_int(encoder, writer.integers.data(), frames);
        }
        writer.failed = written != frames;
        // libsndfile reports through its own codes and need not set errno, so a general I/O error
        // stands in.
        if (writer.failed) writer.errorNumber = EIO;
        writer.frames += static_cast<uint64_t>(frames);
        return !writer.failed;
    }
#endif
    const int bytes = bytesPerSample(writer.format);
    writer.bytes.resize(static_cast<size_t>(frames) * writer.channels * bytes);
    uint8_t* out = writer.bytes.data();
    for (int32_t i = 0; i < frames; ++i) {
        for (int c = 0; c < writer.channels; ++c) {
            float value = channels[c][i];
            if (writer.format == SampleFormat::Float32) {
                uint32_t word = 0;
                // Copies the float's bits unchanged, so values beyond full scale, infinities and
                // NaN all survive in a float WAV.
                std::memcpy(&word, &value, sizeof word);
                for (int b = 0; b < 4; ++b) *out++ = static_cast<uint8_t>(word >> (8 * b));
                continue;
            }
            if (std::fabs(value) > 1.0f) ++writer.clipped;
            uint32_t word = static_cast<uint32_t>(quantizeSample(value, bytes * 8));
            // Only the low bytes are kept; the one dropped at 24 bits merely repeats the sign. -2
            // is written as FE FF FF.
            for (int b = 0; b < bytes; ++b) *out++ = static_cast<uint8_t>(word >> (8 * b));
        }
    }
    writer.failed = std::fwrite(writer.bytes.data(), 1, writer.bytes.size(), writer.file) != writer.bytes.size();
    if (writer.failed) writer.errorNumber = errno;
    writer.frames += static_cast<uint64_t>(frames);
    return !writer.failed;
}

bool finishWav(WavWriter& writer) {
#if CRESTLINE_RENDER_SNDFILE
    if (writer.encoder) {
        SNDFILE* encoder = static_cast<SNDFILE*>(writer.encoder);
        // Cleared before closing, so the handle cannot be used again afterwards.
        writer.encoder = nullptr;
        const bool closed = sf_close(encoder) == 0;
        // An earlier write error keeps its number; only a failure that first shows on closing sets
        // one.
        if (!closed && !writer.failed) writer.errorNumber = EIO;
        writer.failed = writer.failed || !closed;
        return !writer.failed;
    }
#endif
    if (writer.failed) return false;
    uint64_t data = dataBytes(writer.frames, writer.channels, writer.format);
    // The pad byte that the RIFF size in the header already counts.
    if (data & 1) writer.failed = std::fputc(0, writer.file) == EOF;
    // A pipe or a device cannot seek: the header written first already holds
    // the sizes whenever the render ran the length it planned.
    if (writer.frames == writer.plannedFrames) {
        if (writer.failed) writer.errorNumber = errno;
        return !writer.failed;
    }
    // The format has not changed, so this header is as long as the first and overwrites it without
    // touching the samples.
    std::vector<uint8_t> bytes = header(writer);
    if (!writer.failed) writer.failed = std::fseek(writer.file, 0, SEEK_SET) != 0;
    if (!writer.failed) writer.failed = std::fwrite(bytes.data(), 1, bytes.size(), writer.file) != bytes.size();
    // Back to the end, so that the file position is again behind the data.
    if (!writer.failed) writer.failed = std::fseek(writer.file, 0, SEEK_END) != 0;
    if (writer.failed) writer.errorNumber = errno;
    return !writer.failed;
}
