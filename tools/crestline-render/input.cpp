/*
 * Opens a song file as float channels and brings it to the rate of the render. readInput judges
 * the container by its first bytes, tries the plug-in's WAV reader first for a WAV, and falls back
 * on libsndfile where the build has it; failures become messages for the user. It fills the
 * InputAudio only once its checks have passed, so a failed read leaves it as it was. resampleInput
 * then converts the filled InputAudio in place, with soxr if built in, or else with the windowed
 * sinc from kernelTable and kernelAt.
 */
#include "input.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "samples/wav_reader.h"

#if CRESTLINE_RENDER_SNDFILE
#include <sndfile.h>
#endif
#if CRESTLINE_RENDER_SOXR
#include <soxr.h>
#endif

namespace {

constexpr int kZeroCrossings = 32;
constexpr int kTableSteps = 512;  // kernel points per zero crossing, linearly interpolated

constexpr double kPi = 3.141592653589793;

// The sinc over [0, kZeroCrossings] under a Blackman window.
std::vector<float> kernelTable() {
    // One entry past the last computed point is left at zero, so that interpolation can read index
    // + 1: 32 * 512 + 2 = 16386 entries.
    std::vector<float> table(kZeroCrossings * kTableSteps + 2, 0.0f);
    for (int i = 0; i <= kZeroCrossings * kTableSteps; ++i) {
        double x = static_cast<double>(i) / kTableSteps;
        double sinc = i == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
        double w = 0.5 + 0.5 * x / kZeroCrossings;  // window position from the centre (0.5) to the edge (1)
        // At the centre w = 0.5 gives 0.42 + 0.5 + 0.08 = 1, and at the edge w = 1 gives 0.42 -
        // 0.5 + 0.08 = 0, so the kernel ends without a step.
        double window = 0.42 - 0.5 * std::cos(2.0 * kPi * w) + 0.08 * std::cos(4.0 * kPi * w);
        table[i] = static_cast<float>(sinc * window);
    }
    return table;
}

// The kernel is symmetric, so one half is stored and the sign dropped. A distance of 0.3 crossings
// is position 153.6: entry 153 plus 0.6 of the way to 154. From 32 crossings on it is zero, which
// also keeps the index inside the table.
float kernelAt(const std::vector<float>& table, double crossings) {
    double position = std::fabs(crossings) * kTableSteps;
    if (position >= kZeroCrossings * kTableSteps) return 0.0f;
    size_t index = static_cast<size_t>(position);
    float fraction = static_cast<float>(position - static_cast<double>(index));
    return table[index] + fraction * (table[index + 1] - table[index]);
}

// RIFF numbers are little-endian, so the lowest byte comes first: 44 AC 00 00 is 44100. The upper
// bytes are widened before the shift, as a byte of 128 or more shifted by 24 would not fit an int.
uint32_t u32At(const unsigned char* p) {
    return p[0] | p[1] << 8 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A file cut short (an interrupted copy or download) still reads, as far as
// it goes: compares the data chunk's size in the header with the bytes there.
std::string truncationNote(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return "";
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    unsigned char head[12];
    std::string note;
    if (size > 12 && std::fread(head, 1, 12, file) == 12 && std::memcmp(head, "RIFF", 4) == 0 &&
        std::memcmp(head + 8, "WAVE", 4) == 0) {
        long at = 12;
        double bytesPerSecond = 0.0;
        unsigned char chunk[24];
        while (at + 8 <= size) {
            std::fseek(file, at, SEEK_SET);
            if (std::fread(chunk, 1, 8, file) != 8) break;
            const uint32_t length = u32At(chunk + 4);
            if (std::memcmp(chunk, "fmt ", 4) == 0 && length >= 16 && std::fread(chunk + 8, 1, 16, file) == 16) {
                // Byte 8 of the fmt body, stored from chunk + 8, holds the average bytes per
                // second. A data chunk met before it leaves the rate at 0, and then no note is
                // made.
                bytesPerSecond = static_cast<double>(u32At(chunk + 16));
            } else if (std::memcmp(chunk, "data", 4) == 0) {
                // For 16-bit stereo at 44100 Hz, 176400 bytes a second, a header giving 1764000
                // bytes over 882000 held reads as 10 s promised and 5 s there.
                const double held = static_cast<double>(size - at - 8);
                if (bytesPerSecond > 0.0 && static_cast<double>(length) > held) {
                    char text[256];
                    std::snprintf(text, sizeof text,
                                  "%s is cut short: its header promises %.2f s of audio, the file holds %.2f s; "
                                  "rendering the %.2f s it holds",
                                  path.c_str(), length / bytesPerSecond, held / bytesPerSecond, held / bytesPerSecond);
                    note = text;
                }
                break;
            }
            // RIFF pads chunks to an even length without counting the pad: a length of 5 moves on
            // by 8 + 5 + 1 = 14.
            at += 8 + static_cast<long>(length) + static_cast<long>(length & 1);
        }
    }
    std::fclose(file);
    return note;
}

// The size the data chunk of a RIFF/WAVE file gives, or -1 without one.
long long wavDataBytes(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return -1;
    long long found = -1;
    unsigned char chunk[8];
    // Chunks start after the 12-byte RIFF header. Seeking past the end succeeds, so a file with no
    // data chunk ends the loop at the next short read and gives -1, which readInput does not take
    // for an empty file.
    if (std::fseek(file, 12, SEEK_SET) == 0)
        while (std::fread(chunk, 1, 8, file) == 8) {
            const uint32_t length = u32At(chunk + 4);
            if (std::memcmp(chunk, "data", 4) == 0) {
                found = length;
                break;
            }
            if (std::fseek(file, static_cast<long>(length) + static_cast<long>(length & 1), SEEK_CUR) != 0) break;
        }
    std::fclose(file);
    return found;
}

// What the first bytes say a file is, whatever its name.
enum class Container { Wav, Aiff, Flac, Ogg, Mp3, Unknown };

Container sniffContainer(const unsigned char* head, size_t size) {
    auto is = [&](size_t at, const char* tag) { return size >= at + 4 && std::memcmp(head + at, tag, 4) == 0; };
    if ((is(0, "RIFF") || is(0, "RF64")) && is(8, "WAVE")) return Container::Wav;
    if (is(0, "FORM") && (is(8, "AIFF") || is(8, "AIFC"))) return Container::Aiff;
    if (is(0, "fLaC")) return Container::Flac;
    if (is(0, "OggS")) return Container::Ogg;
    if (size >= 3 && std::memcmp(head, "ID3", 3) == 0) return Container::Mp3;
    // An MP3 without an ID3 tag starts with a frame sync of eleven set bits: FF, then the top
    // three bits of the next byte, as in FF FB. This test is the loosest and comes after the named
    // tags.
    if (size >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0) return Container::Mp3;
    return Container::Unknown;
}

const char* containerName(Container container) {
    switch (container) {
        case Container::Wav:
            return "WAV";
        case Container::Aiff:
            return "AIFF";
        case Container::Flac:
            return "FLAC";
        case Container::Ogg:
            return "OGG";
        case Container::Mp3:
            return "MP3";
        case Container::Unknown:
            break;
    }
    return "unknown";
}

// "a FLAC file", "an MP3 file", as the names are spoken.
std::string aFile(Container container) {
    const bool vowel = container == Container::Aiff || container == Container::Ogg || container == Container::Mp3;
    return std::string(vowel ? "an " : "a ") + containerName(container) + " file";
}

// Three hours at 48 kHz: far beyond a song, and a bound on what a header
// that lies about its length can make the tool allocate.
constexpr size_t kMaxInputFrames = size_t{1} << 29;

#if CRESTLINE_RENDER_SNDFILE
// Any format Debian's libsndfile reads; the first two channels are kept.
bool readWithSndfile(const std::string& path, DecodedWav& decoded, int& fileChannels, std::string& formatName,
                     std::string& reason) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        // No handle exists after a failed open, so the error is asked of the null one. Final stops
        // and newlines go because the text is set inside a longer message.
        reason = sf_strerror(nullptr);
        while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n')) reason.pop_back();
        return false;
    }
    const int channels = info.channels;
    if (channels < 1 || info.samplerate < 1) {
        sf_close(file);
        reason = "no channels or no sample rate";
        return false;
    }
    SF_FORMAT_INFO format{};
    format.format = info.format & SF_FORMAT_TYPEMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &format, sizeof format) == 0 && format.name) formatName = format.name;
    decoded.sampleRate = static_cast<double>(info.samplerate);
    decoded.channels.assign(static_cast<size_t>(std::min(channels, 2)), {});
    fileChannels = channels;
    // Holds 4096 whole frames with the channels interleaved, so sample c of frame i lies at i *
    // channels + c; channels beyond the second are read but not copied.
    std::vector<float> block(static_cast<size_t>(4096) * static_cast<size_t>(channels));
    for (;;) {
        const sf_count_t got = sf_readf_float(file, block.data(), 4096);
        if (got <= 0) break;
        // Counted from frames decoded, not from the header, and tested before the block is added:
        // 2^29 frames are about 3.1 hours at 48 kHz.
        if (decoded.channels[0].size() + static_cast<size_t>(got) > kMaxInputFrames) {
            sf_close(file);
            reason = "longer than three hours";
            return false;
        }
        for (size_t c = 0; c < decoded.channels.size(); ++c)
            for (sf_count_t i = 0; i < got; ++i)
                decoded.channels[c].push_back(block[static_cast<size_t>(i) * static_cast<size_t>(channels) + c]);
    }
    // The loop ends the same way at the end of the file and on a decoding error; this tells the
    // two apart, and an error rejects even the part already decoded.
    const int failure = sf_error(file);
    if (failure != SF_ERR_NO_ERROR) reason = sf_error_number(failure);
    sf_close(file);
    return failure == SF_ERR_NO_ERROR;
}
#endif

}  // namespace

bool inputFormatsRead(std::string& names) {
#if CRESTLINE_RENDER_SNDFILE
    names = "WAV, AIFF, FLAC, OGG and MP3 (libsndfile)";
    return true;
#else
    names = "WAV";
    return false;
#endif
}

const char* resamplerName() {
#if CRESTLINE_RENDER_SOXR
    return "libsoxr (very high quality)";
#else
    return "its own windowed sinc";
#endif
}

bool readInput(const std::string& path, InputAudio& input, std::string& error) {
    struct stat info {};
    // Opening a folder for reading can succeed and only the read fails, so it is caught here with
    // a clearer message.
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        error = "cannot read " + path + ": it is a folder";
        return false;
    }
    FILE* probe = std::fopen(path.c_str(), "rb");
    if (!probe) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    unsigned char head[12] = {};
    const size_t headSize = std::fread(head, 1, sizeof head, probe);
    std::fclose(probe);
    if (headSize == 0) {
        error = path + " is empty (0 bytes): there is no audio in it";
        return false;
    }
    const Container container = sniffContainer(head, headSize);
    DecodedWav decoded;
    int fileChannels = 0;
    std::string formatName = containerName(container);
    bool read = false;
    std::string reason;
    if (container == Container::Wav) {
        // The plug-in's own reader, so that a WAV plays exactly as it would
        // from a sample folder.
        if (wavDataBytes(path) == 0) {
            error = path + " is a WAV file without audio: its data chunk holds no frames";
            return false;
        }
        read = readWavFile(path, decoded) && !decoded.channels.empty() && !decoded.channels[0].empty();
        if (read) fileChannels = static_cast<int>(decoded.channels.size());
    }
#if CRESTLINE_RENDER_SNDFILE
    if (!read) {
        decoded = DecodedWav{};
        read = readWithSndfile(path, decoded, fileChannels, formatName, reason);
        if (read && (decoded.channels.empty() || decoded.channels[0].empty())) {
            error = path + " is " + aFile(container) + " without audio: it holds no frames";
            if (container == Container::Unknown) error = path + " holds no audio frames";
            return false;
        }
    }
    if (!read) {
        if (container == Container::Wav)
            error = path + " is a WAV file neither the plug-in's reader nor libsndfile reads (" + reason + ")";
        else if (container == Container::Unknown)
            error = path + " is not an audio file crestline-render reads (WAV, AIFF, FLAC, OGG, MP3): " + reason;
        else
            error = path + " looks like " + aFile(container) + ", but libsndfile cannot read it: " + reason;
        return false;
    }
#else
    if (!read) {
        if (container == Container::Wav || container == Container::Unknown)
            error = path +
                    " is not a WAV file the plug-in reads (RIFF/WAVE with 8-, 16-, 24- or 32-bit PCM or 32-bit "
                    "float samples)";
        else
            error = path + " is " + aFile(container) +
                    ", and this build of crestline-render reads WAV only (it was built without libsndfile): "
                    "convert it with `sox " +
                    path + " song.wav`";
        return false;
    }
#endif
    // Written as a negation so that NaN fails as well; the rate is later a divisor.
    if (!(decoded.sampleRate >= 1.0) || !std::isfinite(decoded.sampleRate)) {
        error = path + " gives no usable sample rate";
        return false;
    }
    if (container == Container::Wav) input.declaredNote = truncationNote(path);
    input.fileChannels = fileChannels;
    input.formatName = container == Container::Unknown ? formatName : containerName(container);
    input.sampleRate = decoded.sampleRate;
    if (decoded.channels.size() > 2) decoded.channels.resize(2);
    input.channels = std::move(decoded.channels);
    return true;
}

void resampleInput(InputAudio& input, double sampleRate) {
    if (input.channels.empty() || sampleRate == input.sampleRate) return;
#if CRESTLINE_RENDER_SOXR
    // soxr's very high quality, one thread, so every run gives the same bits.
    const int64_t wanted = std::max<int64_t>(
        1, std::llround(static_cast<double>(input.channels[0].size()) * sampleRate / input.sampleRate));
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    bool resampled = true;
    // Kept apart until each channel has succeeded, so that after a soxr error the sinc below
    // starts from the untouched input.
    std::vector<std::vector<float>> channels;
    for (const std::vector<float>& channel : input.channels) {
        std::vector<float> out(static_cast<size_t>(wanted), 0.0f);
        size_t done = 0;
        if (soxr_oneshot(input.sampleRate, sampleRate, 1, channel.data(), channel.size(), nullptr, out.data(),
                         out.size(), &done, &io, &quality, &runtime) != nullptr) {
            resampled = false;
            break;
        }
        channels.push_back(std::move(out));
    }
    if (resampled) {
        input.channels = std::move(channels);
        input.sampleRate = sampleRate;
        return;
    }
#endif
    const std::vector<float> table = kernelTable();
    const double step = input.sampleRate / sampleRate;  // input frames per output frame
    // Going down, the filter narrows to the new Nyquist limit: 96000 to 48000 Hz gives 0.5, and
    // the reach grows to 32 / 0.5 = 64 input frames. Going up it stays at 1.
    const double cutoff = std::min(1.0, sampleRate / input.sampleRate);
    const double reach = kZeroCrossings / cutoff;  // input frames either side
    const int64_t inFrames = static_cast<int64_t>(input.channels[0].size());
    const int64_t outFrames = std::max<int64_t>(1, std::llround(static_cast<double>(inFrames) / step));
    for (std::vector<float>& channel : input.channels) {
        std::vector<float> out(static_cast<size_t>(outFrames));
        for (int64_t n = 0; n < outFrames; ++n) {
            // At 44100 to 48000 Hz the step is 0.91875, so output frame 100 is centred at input
            // position 91.875.
            double centre = static_cast<double>(n) * step;
            // Near the ends the window is clamped to frames that exist, which treats the input
            // outside as silence.
            int64_t first = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(centre - reach)));
            int64_t last = std::min<int64_t>(inFrames - 1, static_cast<int64_t>(std::floor(centre + reach)));
            double sum = 0.0;
            for (int64_t k = first; k <= last; ++k)
                sum += static_cast<double>(channel[k]) * kernelAt(table, (centre - static_cast<double>(k)) * cutoff);
            // Stretching the kernel by 1 / cutoff raises its sum by the same factor; multiplying
            // by cutoff keeps the level.
            out[n] = static_cast<float>(sum * cutoff);
        }
        channel = std::move(out);
    }
    input.sampleRate = sampleRate;
}
