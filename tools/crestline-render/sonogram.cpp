/*
 * Draws audio as a spectrogram and writes it as an SVG with the picture embedded. The channels are
 * mixed to mono, a windowed FFT is taken for each pixel column, and the levels become palette
 * indices in an 8-bit BMP, which goes into the SVG as base64. Frequency marks and bar lines are
 * then drawn over it. The rows and the marks must use the same logarithmic scale, from kLowHz to
 * the lower of kHighHz and half the sample rate, or the labels would point at the wrong rows.
 */
#include "sonogram.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

namespace {

// Must be a power of two, since fft halves and doubles its lengths down to single bins.
constexpr int kFftSize = 4096;
constexpr double kPi = 3.141592653589793;
constexpr double kLowHz = 30.0;
constexpr double kHighHz = 20000.0;
// Levels at or below this take palette index 0, and 0 dB takes 255.
constexpr double kFloorDb = -96.0;

// Transforms in place: the elements are first put in bit-reversed order, then joined in passes of
// length 2, 4, 8 up to n. The result is not scaled, so the caller divides by the window's sum.
void fft(std::vector<std::complex<double>>& data) {
    const size_t n = data.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        // Adds one to j from its top bit down, which keeps j the bit reversal of i: for n = 8 it
        // runs 4, 2, 6, 1 and so on.
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        // Swapping only when i < j handles a pair once; a second swap would undo the first.
        if (i < j) std::swap(data[i], data[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1) {
        const double angle = -2.0 * kPi / static_cast<double>(length);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t start = 0; start < n; start += length) {
            std::complex<double> w(1.0, 0.0);
            for (size_t k = 0; k < length / 2; ++k) {
                const std::complex<double> even = data[start + k];
                const std::complex<double> odd = data[start + k + length / 2] * w;
                data[start + k] = even + odd;
                data[start + k + length / 2] = even - odd;
                w *= step;
            }
        }
    }
}

// Black through indigo, magenta and orange to pale yellow.
void paletteColour(int index, uint8_t& r, uint8_t& g, uint8_t& b) {
    const double t = index / 255.0;
    const double stops[][4] = {
        {0.0, 10, 8, 24}, {0.3, 60, 20, 110}, {0.55, 190, 40, 120}, {0.8, 250, 130, 40}, {1.0, 255, 245, 180}};
    for (int s = 1; s < 5; ++s)
        if (t <= stops[s][0]) {
            // Blends linearly between the two stops around t. Index 128 gives t of about 0.502, f
            // of about 0.808 and the colour 165, 36, 118.
            const double f = (t - stops[s - 1][0]) / (stops[s][0] - stops[s - 1][0]);
            r = static_cast<uint8_t>(std::lround(stops[s - 1][1] + f * (stops[s][1] - stops[s - 1][1])));
            g = static_cast<uint8_t>(std::lround(stops[s - 1][2] + f * (stops[s][2] - stops[s - 1][2])));
            b = static_cast<uint8_t>(std::lround(stops[s - 1][3] + f * (stops[s][3] - stops[s - 1][3])));
            return;
        }
    r = 255, g = 245, b = 180;
}

// Points at a vector it does not own, which must outlive it. put can be const because the pointer
// itself does not change.
struct Bytes {
    std::vector<uint8_t>* out;
    void put(uint8_t byte) const { out->push_back(byte); }
};

// Low byte first, the order BMP uses for its header fields.
void putU16(const Bytes& out, uint32_t v) {
    out.put(static_cast<uint8_t>(v & 255));
    out.put(static_cast<uint8_t>((v >> 8) & 255));
}

void putU32(const Bytes& out, uint32_t v) {
    putU16(out, v & 0xFFFF);
    putU16(out, v >> 16);
}

std::string base64(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t a = bytes[i], b = i + 1 < bytes.size() ? bytes[i + 1] : 0u,
                       c = i + 2 < bytes.size() ? bytes[i + 2] : 0u;
        // A short last group is filled with zero bits and its unused digits become '='. The single
        // byte 77 gives "TQ==".
        const uint32_t triple = a << 16 | b << 8 | c;
        text += kDigits[(triple >> 18) & 63];
        text += kDigits[(triple >> 12) & 63];
        text += i + 1 < bytes.size() ? kDigits[(triple >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? kDigits[triple & 63] : '=';
    }
    return text;
}

// The picture as an 8-bit BMP, palette and rows.
std::vector<uint8_t> spectrogramBmp(const std::vector<std::vector<float>>& channels, double sampleRate) {
    // The first channel sets the length, so the others must hold at least as many frames. With no
    // channels the picture is silent.
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    std::vector<float> mono(frames, 0.0f);
    // The mean of the channels: equal signals of opposite sign cancel and show as silence.
    for (const std::vector<float>& channel : channels)
        for (size_t i = 0; i < frames; ++i) mono[i] += channel[i] / static_cast<float>(channels.size());

    std::vector<double> window(kFftSize);
    double windowSum = 0.0;
    for (int i = 0; i < kFftSize; ++i) {
        window[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * i / kFftSize);
        windowSum += window[i];
    }
    // Each pixel row reads the bins between its own frequency and the next one.
    const double nyquist = sampleRate / 2.0;
    const double high = std::min(kHighHz, nyquist);
    std::vector<int> firstBin(kSpectrogramHeight + 1);
    for (int row = 0; row <= kSpectrogramHeight; ++row) {
        // Rows are evenly spaced in log frequency, with one extra edge to bound the top row. At
        // 48000 Hz row 0 starts at 30 / 48000 * 4096 = 2.56, so bin 3. The clamp leaves out bin 0,
        // the constant offset.
        const double hz = kLowHz * std::pow(high / kLowHz, static_cast<double>(row) / kSpectrogramHeight);
        firstBin[row] = std::clamp(static_cast<int>(std::lround(hz / sampleRate * kFftSize)), 1, kFftSize / 2);
    }
    std::vector<uint8_t> pixels(static_cast<size_t>(kSpectrogramWidth) * kSpectrogramHeight, 0);
    std::vector<std::complex<double>> data(kFftSize);
    std::vector<double> power(kFftSize / 2 + 1);
    for (int column = 0; column < kSpectrogramWidth; ++column) {
        const double centre = (column + 0.5) * static_cast<double>(frames) / kSpectrogramWidth;
        // The window is centred on the middle of the column, so near either end it reaches past
        // the audio, where samples read as zero.
        const long start = static_cast<long>(centre) - kFftSize / 2;
        for (int i = 0; i < kFftSize; ++i) {
            const long at = start + i;
            const double sample = at >= 0 && static_cast<size_t>(at) < frames ? mono[static_cast<size_t>(at)] : 0.0;
            data[i] = std::complex<double>(sample * window[i], 0.0);
        }
        fft(data);
        // Scaled so that a sine of peak 1.0 centred on a bin has power 1.0, or 0 dB: the window
        // halves the sum and the negative frequency holds the other half.
        for (int k = 0; k <= kFftSize / 2; ++k) power[k] = std::norm(data[k]) * 4.0 / (windowSum * windowSum);
        for (int row = 0; row < kSpectrogramHeight; ++row) {
            double strongest = 0.0;
            // Low rows can be narrower than a bin and share a first bin, so at least one is read.
            // Taking the strongest keeps a lone tone visible in the wide rows at the top.
            for (int k = firstBin[row]; k <= std::max(firstBin[row], firstBin[row + 1] - 1); ++k)
                strongest = std::max(strongest, power[k]);
            const double db = strongest > 0.0 ? 10.0 * std::log10(strongest) : kFloorDb;
            // -96 dB maps to 0 and 0 dB to 1; -48 dB gives 0.5, stored as 128.
            const double level = std::clamp((db - kFloorDb) / -kFloorDb, 0.0, 1.0);
            pixels[static_cast<size_t>(row) * kSpectrogramWidth + column] =
                static_cast<uint8_t>(std::lround(level * 255.0));
        }
    }

    std::vector<uint8_t> bmp;
    Bytes out{&bmp};
    // BMP rows are padded to a multiple of four bytes: a width of 1118 would take 1120.
    const uint32_t rowBytes = (kSpectrogramWidth + 3) & ~3u;
    // File header, info header and 256 palette entries of four bytes, 1078 in all, come before the
    // pixels.
    const uint32_t offset = 14 + 40 + 256 * 4;
    const uint32_t imageBytes = rowBytes * kSpectrogramHeight;
    out.put('B');
    out.put('M');
    putU32(out, offset + imageBytes);
    putU32(out, 0);
    putU32(out, offset);
    putU32(out, 40);
    putU32(out, kSpectrogramWidth);
    putU32(out, kSpectrogramHeight);  // positive: the first row stored is the bottom one, the lowest frequency
    putU16(out, 1);
    putU16(out, 8);
    putU32(out, 0);
    putU32(out, imageBytes);
    putU32(out, 2835);
    putU32(out, 2835);
    putU32(out, 256);
    putU32(out, 0);
    for (int i = 0; i < 256; ++i) {
        uint8_t r, g, b;
        paletteColour(i, r, g, b);
        // BMP palette entries are stored blue, green, red and a reserved zero.
        out.put(b);
        out.put(g);
        out.put(r);
        out.put(0);
    }
    for (int row = 0; row < kSpectrogramHeight; ++row) {
        const uint8_t* line = &pixels[static_cast<size_t>(row) * kSpectrogramWidth];
        bmp.insert(bmp.end(), line, line + kSpectrogramWidth);
        for (uint32_t pad = kSpectrogramWidth; pad < rowBytes; ++pad) out.put(0);
    }
    return bmp;
}

}  // namespace

bool writeSpectrogramSvg(const std::string& path, const std::vector<std::vector<float>>& channels, double sampleRate,
                         const SpectrogramAxes& axes) {
    // The plot's geometry (svg_plot.cpp): the picture over its 1120 columns.
    constexpr double kLeft = 64.0, kTop = 8.0, kImageWidth = kSpectrogramWidth, kImageHeight = 200.0;
    const std::vector<uint8_t> bmp = spectrogramBmp(channels, sampleRate);
    const double frames = channels.empty() ? 0.0 : static_cast<double>(channels[0].size());
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    std::fprintf(
        out,
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
        "font-family=\"Helvetica, Arial, sans-serif\">\n<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n",
        kSpectrogramSvgWidth, kSpectrogramSvgHeight, kSpectrogramSvgWidth, kSpectrogramSvgHeight);
    std::fprintf(out,
                 "<image x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" preserveAspectRatio=\"none\" "
                 "href=\"data:image/bmp;base64,%s\"/>\n",
                 kLeft, kTop, kImageWidth, kImageHeight, base64(bmp).c_str());
    // Frequency marks on the scale the rows are drawn on.
    const double high = std::min(kHighHz, sampleRate / 2.0);
    for (const auto& [hz, label] :
         {std::pair<double, const char*>{100.0, "100 Hz"}, {1000.0, "1 kHz"}, {10000.0, "10 kHz"}}) {
        if (hz >= high) continue;
        // The inverse of the row spacing, with y growing downwards: with a top of 20000 Hz, 1 kHz
        // lands at about 100.1.
        const double y = kTop + kImageHeight * (1.0 - std::log(hz / kLowHz) / std::log(high / kLowHz));
        std::fprintf(out,
                     "<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"#334155\" stroke-width=\"2\"/>"
                     "<text x=\"%.0f\" y=\"%.1f\" font-size=\"15\" fill=\"#334155\" text-anchor=\"end\">%s</text>\n",
                     kLeft - 8, y, kLeft, y, kLeft - 10, y + 5, label);
    }
    // Bar lines where the plot draws them, numbered as it numbers them.
    const double framesPerBar = 4.0 * axes.samplesPerBeat;
    // A bar length of zero would divide by zero below and never advance the loop.
    if (frames > 0.0 && framesPerBar > 0.0) {
        const double bars = frames / framesPerBar;
        // Doubles until at most 32 labels' worth of bars remain: 100 bars are labelled every 4, as
        // 1, 5, 9.
        int labelEvery = 1;
        while (bars / labelEvery > 32) labelEvery *= 2;
        // The first bar line at or after frame 0, which is negative when whole bars precede the
        // downbeat: a downbeat at 200000 with 90000 frames a bar gives -2, at frame 20000. The
        // small term keeps a line at frame 0 from being lost to rounding.
        const long long firstBar = static_cast<long long>(std::ceil(-axes.downbeatFrames / framesPerBar - 1e-9));
        const double halfColumn = 0.5 * frames / kSpectrogramWidth;
        for (long long bar = firstBar; axes.downbeatFrames + bar * framesPerBar <= frames + halfColumn; ++bar) {
            const double frame = axes.downbeatFrames + bar * framesPerBar;
            const double x = kLeft + kImageWidth * std::clamp(frame / frames, 0.0, 1.0);
            const bool labelled = bar % labelEvery == 0;
            if (bars <= 128 || labelled)
                std::fprintf(out,
                             "<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"#ffffff\" "
                             "stroke-opacity=\"0.35\" stroke-width=\"%s\"/>\n",
                             x, kTop, x, kTop + kImageHeight + (labelled ? 8.0 : 0.0), labelled ? "1" : "0.5");
            if (labelled)
                std::fprintf(out,
                             "<text x=\"%.1f\" y=\"%.0f\" font-size=\"15\" fill=\"#334155\" "
                             "text-anchor=\"middle\">%lld</text>\n",
                             x, kTop + kImageHeight + 24, bar + 1);
        }
    }
    std::fprintf(out,
                 "<text x=\"%.0f\" y=\"%.0f\" font-size=\"15\" fill=\"#334155\" text-anchor=\"middle\">bar</text>\n"
                 "</svg>\n",
                 kLeft + kImageWidth / 2, kTop + kImageHeight + 48);
    // Read before fclose, after which the stream may not be used. fclose flushes what is still
    // buffered, so its own result counts as well.
    const bool failed = std::ferror(out) != 0;
    return std::fclose(out) == 0 && !failed;
}
