/*
 * Turns the WAV file named on the command line into float channels for the render. readInput tests
 * the path, lets the plug-in's reader decode it, then has truncationNote walk the file's chunks
 * separately for a warning text. It keeps at most two channels in InputAudio. resampleInput is a
 * later, separate step that works on that struct in place, building one kernel table and using it
 * for both channels.
 */
#include "input.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "samples/wav_reader.h"

namespace {

constexpr int kZeroCrossings = 32;
constexpr int kTableSteps = 512;  // kernel points per zero crossing, linearly interpolated

constexpr double kPi = 3.141592653589793;

// The sinc over [0, kZeroCrossings] under a Blackman window.
std::vector<float> kernelTable() {
    // The last point written is index 16384, the window's edge; the spare zero after it keeps a
    // read of index + 1 inside the table.
    std::vector<float> table(kZeroCrossings * kTableSteps + 2, 0.0f);
    for (int i = 0; i <= kZeroCrossings * kTableSteps; ++i) {
        double x = static_cast<double>(i) / kTableSteps;
        double sinc = i == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
        double w = 0.5 + 0.5 * x / kZeroCrossings;  // window position from the centre (0.5) to the edge (1)
        // At the centre w is 0.5 and the window is 0.42 + 0.5 + 0.08 = 1; at the edge w is 1 and
        // it falls to 0.42 - 0.5 + 0.08 = 0, so the kernel ends without a step.
        double window = 0.42 - 0.5 * std::cos(2.0 * kPi * w) + 0.08 * std::cos(4.0 * kPi * w);
        table[i] = static_cast<float>(sinc * window);
    }
    return table;
}

// The table holds one half of a symmetric kernel, hence the absolute value; 1.25 crossings reads
// point 640.
float kernelAt(const std::vector<float>& table, double crossings) {
    double position = std::fabs(crossings) * kTableSteps;
    if (position >= kZeroCrossings * kTableSteps) return 0.0f;
    size_t index = static_cast<size_t>(position);
    float fraction = static_cast<float>(position - static_cast<double>(index));
    return table[index] + fraction * (table[index + 1] - table[index]);
}

// Little-endian whatever the host: the bytes 44 AC 00 00 give 44100.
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
                // Offset 16 is the byte rate, eight bytes into the fmt body; a data chunk met
                // before fmt leaves it 0 and gives no note.
                bytesPerSecond = static_cast<double>(u32At(chunk + 16));
            } else if (std::memcmp(chunk, "data", 4) == 0) {
                const double held = static_cast<double>(size - at - 8);
                // At 192000 bytes per second, a promised 1920000 bytes with 960000 present reads
                // as 10.00 s against 5.00 s.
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
            // RIFF pads chunks of odd length with one byte that the length leaves out.
            at += 8 + static_cast<long>(length) + static_cast<long>(length & 1);
        }
    }
    std::fclose(file);
    return note;
}

}  // namespace

bool readInput(const std::string& path, InputAudio& input, std::string& error) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        error = "cannot read " + path + ": it is a folder";
        return false;
    }
    // The reader returns a bare bool, so this open is what supplies the system's reason.
    FILE* probe = std::fopen(path.c_str(), "rb");
    if (!probe) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::fclose(probe);
    DecodedWav decoded;
    if (!readWavFile(path, decoded) || decoded.channels.empty() || decoded.channels[0].empty()) {
        error = path +
                " is not a WAV file the plug-in reads (RIFF/WAVE with 8-, 16-, 24- or 32-bit PCM or 32-bit "
                "float samples)";
        return false;
    }
    // Written as a negation so that NaN fails too.
    if (!(decoded.sampleRate >= 1.0) || !std::isfinite(decoded.sampleRate)) {
        error = path + " gives no usable sample rate";
        return false;
    }
    input.declaredNote = truncationNote(path);
    // Taken before the resize below, so that the progress line can report the file's real count.
    input.fileChannels = static_cast<int>(decoded.channels.size());
    input.sampleRate = decoded.sampleRate;
    if (decoded.channels.size() > 2) decoded.channels.resize(2);
    input.channels = std::move(decoded.channels);
    return true;
}

void resampleInput(InputAudio& input, double sampleRate) {
    if (input.channels.empty() || sampleRate == input.sampleRate) return;
    const std::vector<float> table = kernelTable();
    const double step = input.sampleRate / sampleRate;  // input frames per output frame
    // Going down from 96000 to 48000 Hz, step is 2, cutoff 0.5 and reach 64 input frames; going
    // up, cutoff stays 1 and reach 32.
    const double cutoff = std::min(1.0, sampleRate / input.sampleRate);
    const double reach = kZeroCrossings / cutoff;  // input frames either side
    const int64_t inFrames = static_cast<int64_t>(input.channels[0].size());
    const int64_t outFrames = std::max<int64_t>(1, std::llround(static_cast<double>(inFrames) / step));
    for (std::vector<float>& channel : input.channels) {
        std::vector<float> out(static_cast<size_t>(outFrames));
        for (int64_t n = 0; n < outFrames; ++n) {
            double centre = static_cast<double>(n) * step;
            // Clamping to the file treats what lies before and after it as silence.
            int64_t first = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(centre - reach)));
            int64_t last = std::min<int64_t>(inFrames - 1, static_cast<int64_t>(std::floor(centre + reach)));
            double sum = 0.0;
            for (int64_t k = first; k <= last; ++k)
                sum += static_cast<double>(channel[k]) * kernelAt(table, (centre - static_cast<double>(k)) * cutoff);
            // A kernel stretched by 1 / cutoff sums to about that much more, so this brings the
            // gain back to 1.
            out[n] = static_cast<float>(sum * cutoff);
        }
        channel = std::move(out);
    }
    input.sampleRate = sampleRate;
}
