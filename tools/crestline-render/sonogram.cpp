/*
 * Turns a render into a picture of its frequencies over time. writeSpectrogram mixes the channels
 * to mono, takes one windowed FFT around the centre of each pixel column, and gives each pixel row
 * the strongest bin in its band as a palette index. The finished grid is then written as a BMP:
 * header, 256 colours from paletteColour, then the rows from the lowest frequency up. The whole
 * image is computed before the file is opened.
 */
#include "sonogram.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>

namespace {

constexpr int kFftSize = 4096;
constexpr double kPi = 3.141592653589793;
constexpr double kLowHz = 30.0;
constexpr double kHighHz = 20000.0;
constexpr double kFloorDb = -96.0;

// Radix-2 transform in place, unscaled; the size of data must be a power of two.
void fft(std::vector<std::complex<double>>& data) {
    const size_t n = data.size();
    // Bit-reversal order: j counts with its bits mirrored, for 8 points 0, 4, 2, 6, 1, 5, 3, 7.
    // Swapping only when i < j keeps a pair from being swapped back.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(data[i], data[j]);
    }
    // Joins pairs of half-length transforms into longer ones; w is the twiddle factor, turned by
    // one step per k.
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
    // Linear between the two stops around t. Index 128 is t = 0.502, 0.81 of the way from the
    // second stop to the third, which gives 165, 36, 118.
    const double t = index / 255.0;
    const double stops[][4] = {
        {0.0, 10, 8, 24}, {0.3, 60, 20, 110}, {0.55, 190, 40, 120}, {0.8, 250, 130, 40}, {1.0, 255, 245, 180}};
    for (int s = 1; s < 5; ++s)
        if (t <= stops[s][0]) {
            const double f = (t - stops[s - 1][0]) / (stops[s][0] - stops[s - 1][0]);
            r = static_cast<uint8_t>(std::lround(stops[s - 1][1] + f * (stops[s][1] - stops[s - 1][1])));
            g = static_cast<uint8_t>(std::lround(stops[s - 1][2] + f * (stops[s][2] - stops[s - 1][2])));
            b = static_cast<uint8_t>(std::lround(stops[s - 1][3] + f * (stops[s][3] - stops[s - 1][3])));
            return;
        }
    r = 255, g = 245, b = 180;
}

// Low byte first, as BMP wants, whatever the byte order of the machine.
void putU16(FILE* out, uint32_t v) {
    std::fputc(static_cast<int>(v & 255), out);
    std::fputc(static_cast<int>((v >> 8) & 255), out);
}

void putU32(FILE* out, uint32_t v) {
    putU16(out, v & 0xFFFF);
    putU16(out, v >> 16);
}

}  // namespace

bool writeSpectrogram(const std::string& path, const std::vector<std::vector<float>>& channels, double sampleRate) {
    // The first channel sets the length, so the others must be at least as long.
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    std::vector<float> mono(frames, 0.0f);
    for (const std::vector<float>& channel : channels)
        for (size_t i = 0; i < frames; ++i) mono[i] += channel[i] / static_cast<float>(channels.size());

    std::vector<double> window(kFftSize);
    double windowSum = 0.0;
    for (int i = 0; i < kFftSize; ++i) {
        // A Hann window, which fades both ends of the excerpt to keep a tone from smearing over
        // distant bins.
        window[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * i / kFftSize);
        windowSum += window[i];
    }
    // Each pixel row reads the bins between its own frequency and the next one.
    const double nyquist = sampleRate / 2.0;
    const double high = std::min(kHighHz, nyquist);
    // One entry more than there are rows, so that the top row also has an upper edge.
    std::vector<int> firstBin(kSpectrogramHeight + 1);
    for (int row = 0; row <= kSpectrogramHeight; ++row) {
        const double hz = kLowHz * std::pow(high / kLowHz, static_cast<double>(row) / kSpectrogramHeight);
        // Starting at bin 1 leaves the DC offset out of the picture.
        firstBin[row] = std::clamp(static_cast<int>(std::lround(hz / sampleRate * kFftSize)), 1, kFftSize / 2);
    }
    std::vector<uint8_t> pixels(static_cast<size_t>(kSpectrogramWidth) * kSpectrogramHeight, 0);
    std::vector<std::complex<double>> data(kFftSize);
    std::vector<double> power(kFftSize / 2 + 1);
    for (int column = 0; column < kSpectrogramWidth; ++column) {
        const double centre = (column + 0.5) * static_cast<double>(frames) / kSpectrogramWidth;
        // The window is centred on the column, so near the ends it reaches outside the render and
        // reads silence there. With 1120000 frames, column 0 is centred on frame 500 and starts at
        // -1548.
        const long start = static_cast<long>(centre) - kFftSize / 2;
        for (int i = 0; i < kFftSize; ++i) {
            const long at = start + i;
            const double sample = at >= 0 && static_cast<size_t>(at) < frames ? mono[static_cast<size_t>(at)] : 0.0;
            data[i] = std::complex<double>(sample * window[i], 0.0);
        }
        fft(data);
        // Scaled so that a full-scale sine centred on a bin comes out as 1.0, which is 0 dB: its
        // peak in the FFT is half the window's sum.
        for (int k = 0; k <= kFftSize / 2; ++k) power[k] = std::norm(data[k]) * 4.0 / (windowSum * windowSum);
        for (int row = 0; row < kSpectrogramHeight; ++row) {
            double strongest = 0.0;
            // Low rows are narrower than a bin, so the max makes them read at least one. At 48000
            // Hz rows 0 and 1 both start at bin 3, while the top row takes 1652 to 1706. The
            // strongest bin, not the mean, keeps a thin tone visible in a wide row.
            for (int k = firstBin[row]; k <= std::max(firstBin[row], firstBin[row + 1] - 1); ++k)
                strongest = std::max(strongest, power[k]);
            const double db = strongest > 0.0 ? 10.0 * std::log10(strongest) : kFloorDb;
            // -96 dB gives 0, -48 dB 0.5 (index 128), 0 dB and above 1.
            const double level = std::clamp((db - kFloorDb) / -kFloorDb, 0.0, 1.0);
            pixels[static_cast<size_t>(row) * kSpectrogramWidth + column] =
                static_cast<uint8_t>(std::lround(level * 255.0));
        }
    }

    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    // BMP rows are padded to a multiple of 4 bytes; a width of 1120 needs no padding.
    const uint32_t rowBytes = (kSpectrogramWidth + 3) & ~3u;
    const uint32_t offset = 14 + 40 + 256 * 4;
    const uint32_t imageBytes = rowBytes * kSpectrogramHeight;
    std::fputs("BM", out);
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
        // Palette entries are stored blue, green, red and a zero byte.
        std::fputc(b, out);
        std::fputc(g, out);
        std::fputc(r, out);
        std::fputc(0, out);
    }
    for (int row = 0; row < kSpectrogramHeight; ++row) {
        std::fwrite(&pixels[static_cast<size_t>(row) * kSpectrogramWidth], 1, kSpectrogramWidth, out);
        for (uint32_t pad = kSpectrogramWidth; pad < rowBytes; ++pad) std::fputc(0, out);
    }
    // Read before fclose, which ends the stream. fclose writes out what is still buffered, so its
    // own failure counts as well.
    const bool failed = std::ferror(out) != 0;
    return std::fclose(out) == 0 && !failed;
}
