/*
 * Turns a WAV file into an SVG picture of its spectrum over time. The channels are mixed to mono,
 * and for each column a windowed stretch around its centre goes through the FFT. The loudest bin
 * in each row's frequency band becomes one of 16 colour levels. Those levels are packed into a PNG
 * built by hand, which is embedded as base64 in the SVG, with frequency labels and bar numbers
 * drawn around it. The image rows and the labels use the same logarithmic scale and must change
 * together. The SVG is written under a temporary name and renamed at the end.
 */
#include "sonogram.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "samples/wav_reader.h"

namespace {

// The picture lines up with crestline-render's plot: same width, same left
// margin, same 1120 columns over the render.
constexpr int kColumns = 560;  // drawn at twice the width
// Rows of the image, each covering an equal frequency ratio and not an equal number of hertz; the
// SVG stretches them to kImageHeight.
constexpr int kRows = 128;
constexpr double kWidth = 1200.0;
constexpr double kLeft = 64.0;
constexpr double kTop = 40.0;
constexpr double kImageWidth = 1120.0;
constexpr double kImageHeight = 240.0;
constexpr double kHeight = kTop + kImageHeight + 40.0;
// Must be a power of two, as fft halves and doubles its way through the data.
constexpr int kFftSize = 4096;
constexpr double kLowestHz = 30.0;
constexpr double kHighestHz = 20000.0;
// The two limits span 90 dB, so each of the 16 levels covers 5.625 dB. Anything quieter or louder
// takes the first or last colour.
constexpr double kFloorDb = -96.0;
constexpr double kTopDb = -6.0;
// At most 16, because palettePng stores a level in 4 bits.
constexpr int kLevels = 16;

// Dark blue through purple and orange to pale yellow, quiet to loud.
constexpr uint8_t kPalette[kLevels][3] = {
    {8, 8, 24},     {18, 12, 52},   {36, 14, 84},   {58, 14, 104},   {82, 18, 112}, {106, 24, 112},
    {130, 32, 106}, {154, 42, 96},  {178, 54, 82},  {200, 70, 64},   {220, 90, 44}, {236, 114, 26},
    {246, 142, 14}, {250, 174, 30}, {250, 206, 80}, {252, 238, 160},
};

// An in-place radix-2 transform without scaling; the caller divides by the sum of the window. The
// size must be a power of two.
void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    // Puts the elements into bit-reversed order, with j counting upwards from the top bit. For a
    // size of 8, i = 1 pairs with j = 4 and i = 3 with j = 6. Swapping only when i < j keeps a
    // pair from being swapped back.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Each pass joins neighbouring transforms of half the length into one of length len, which is
    // why the reordering has to come first.
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * M_PI / static_cast<double>(len);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0, 0.0);
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k];
                const std::complex<double> v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// Inverting on the way in and out lets an earlier result be passed as crc to continue over more
// data.
uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // The subtraction gives a mask of all ones when the lowest bit is set and zero otherwise,
        // so the polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG numbers have their highest byte first: 0x01020304 is written as 1, 2, 3, 4.
void putBig32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// The length counts the data alone, while the checksum covers the four letters of the type as
// well, hence the joined body.
void putChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
    putBig32(png, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    putBig32(png, crc32(body.data(), body.size()));
}

// A 16-colour PNG whose image data is stored in uncompressed deflate blocks:
// no compression library, and every viewer reads it.
std::vector<uint8_t> palettePng(const std::vector<uint8_t>& levels, int width, int height) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    putBig32(header, static_cast<uint32_t>(width));
    putBig32(header, static_cast<uint32_t>(height));
    header.insert(header.end(), {4, 3, 0, 0, 0});  // 4 bits per pixel, palette
    putChunk(png, "IHDR", header);
    std::vector<uint8_t> palette;
    for (const auto& colour : kPalette) palette.insert(palette.end(), colour, colour + 3);
    putChunk(png, "PLTE", palette);

    std::vector<uint8_t> raw;
    // Two pixels share a byte, rounded up for an odd width: 560 pixels take 280 bytes.
    const int rowBytes = (width + 1) / 2;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // no filter
        for (int x = 0; x < rowBytes; ++x) {
            const int a = levels[static_cast<size_t>(y * width + 2 * x)];
            const int b = 2 * x + 1 < width ? levels[static_cast<size_t>(y * width + 2 * x + 1)] : 0;
            // The left pixel goes into the high half: levels 3 and 10 give 0x3A.
            raw.push_back(static_cast<uint8_t>((a << 4) | b));
        }
    }
    std::vector<uint8_t> zlib = {0x78, 0x01};
    // A stored block holds at most 65535 bytes, so longer data is split. The test for at == 0 lets
    // empty data still produce the one final block that the stream needs.
    for (size_t at = 0; at < raw.size() || at == 0;) {
        const size_t size = std::min<size_t>(raw.size() - at, 65535);
        const bool last = at + size >= raw.size();
        zlib.push_back(last ? 1 : 0);
        // The length goes low byte first, followed by its complement. The 35968 bytes of a 560 by
        // 128 image give 80 8C 7F 73 in hexadecimal.
        zlib.push_back(static_cast<uint8_t>(size & 0xFF));
        zlib.push_back(static_cast<uint8_t>(size >> 8));
        zlib.push_back(static_cast<uint8_t>(~size & 0xFF));
        zlib.push_back(static_cast<uint8_t>((~size >> 8) & 0xFF));
        zlib.insert(zlib.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + size));
        at += size;
        if (last) break;
    }
    // The Adler-32 checksum that ends a zlib stream. It runs over the raw rows, not the block
    // headers, and is written high byte first, unlike the block lengths.
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    putBig32(zlib, (b << 16) | a);
    putChunk(png, "IDAT", zlib);
    putChunk(png, "IEND", {});
    return png;
}

// Three bytes become four digits; bytes lacking at the end count as zero bits and their digits
// turn into "=". The single byte 0x4D gives "TQ==".
std::string base64(const std::vector<uint8_t>& data) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < data.size(); i += 3) {
        const uint32_t n = (static_cast<uint32_t>(data[i]) << 16) |
                           (i + 1 < data.size() ? static_cast<uint32_t>(data[i + 1]) << 8 : 0) |
                           (i + 2 < data.size() ? static_cast<uint32_t>(data[i + 2]) : 0);
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += i + 1 < data.size() ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < data.size() ? digits[n & 63] : '=';
    }
    return out;
}

// The upper edge of a row: row 0 starts at 20000 Hz, row 64 at about 775 Hz, and row 128 gives the
// bottom edge, 30 Hz.
double rowFrequency(double row) { return kLowestHz * std::pow(kHighestHz / kLowestHz, 1.0 - row / kRows); }

// The same scale seen from the other side: 20000 Hz lands at y 40 and 30 Hz at y 280, the edges of
// the image.
double yOfFrequency(double hz) {
    return kTop + kImageHeight * (1.0 - std::log(hz / kLowestHz) / std::log(kHighestHz / kLowestHz));
}

// Works through the text once, so the & of an entity just added is not escaped again.
std::string escapeXml(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

}  // namespace

bool writeSpectrogram(const std::string& wavPath, const std::string& svgPath, const SpectrogramOptions& options,
                      std::string& error) {
    DecodedWav wav;
    if (!readWavFile(wavPath, wav) || wav.channels.empty() || wav.channels[0].empty()) {
        error = "cannot read " + wavPath;
        return false;
    }
    const size_t frames = wav.channels[0].size();
    std::vector<double> mono(frames);
    // Only the first two channels are mixed, each with equal weight. The frame count comes from
    // channel 0, so the second must be at least as long.
    const size_t used = std::min<size_t>(wav.channels.size(), 2);
    for (size_t c = 0; c < used; ++c)
        for (size_t i = 0; i < frames; ++i) mono[i] += wav.channels[c][i] / static_cast<double>(used);

    std::vector<double> window(kFftSize);
    double windowSum = 0.0;
    for (int i = 0; i < kFftSize; ++i) {
        // A Hann window, which fades both ends of the stretch to soften the smear between bins.
        // Its sum is kept to scale the amplitudes later.
        window[static_cast<size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / kFftSize);
        windowSum += window[static_cast<size_t>(i)];
    }
    const double binHz = wav.sampleRate / kFftSize;

    std::vector<uint8_t> levels(static_cast<size_t>(kColumns * kRows));
    std::vector<std::complex<double>> buffer(kFftSize);
    std::vector<double> power(kFftSize / 2 + 1);
    for (int column = 0; column < kColumns; ++column) {
        // Each column looks at the middle of its share of the file: with 560000 frames the first
        // centre is 500 and the stretch starts at -1548. Positions outside the file are read as
        // silence.
        const double centre = (column + 0.5) * static_cast<double>(frames) / kColumns;
        const long start = static_cast<long>(centre) - kFftSize / 2;
        for (int i = 0; i < kFftSize; ++i) {
            const long at = start + i;
            const double x = at >= 0 && at < static_cast<long>(frames) ? mono[static_cast<size_t>(at)] : 0.0;
            buffer[static_cast<size_t>(i)] = {x * window[static_cast<size_t>(i)], 0.0};
        }
        fft(buffer);
        for (size_t k = 0; k < power.size(); ++k) {
            // The 2 makes up for the half of a real signal's spectrum that is not read, and the
            // division undoes the window, so a full-scale sine on a bin comes out as 1, or 0 dB.
            const double amplitude = 2.0 * std::abs(buffer[k]) / windowSum;
            power[k] = amplitude * amplitude;
        }
        for (int row = 0; row < kRows; ++row) {
            // The loudest bin inside the row's band, or the nearest bin where
            // the band is narrower than a bin.
            const double high = rowFrequency(row);
            const double low = rowFrequency(row + 1);
            // Starting at bin 1 keeps a constant offset in the recording out of the lowest rows.
            size_t first = static_cast<size_t>(std::max(1.0, std::ceil(low / binHz)));
            size_t last = static_cast<size_t>(std::floor(high / binHz));
            // With bins of 10 Hz, a band from 31 to 32.6 Hz gives first 4 and last 3; the bin
            // nearest its middle, 3, is then used for both.
            if (last < first) first = last = static_cast<size_t>(std::lround(0.5 * (low + high) / binHz));
            // A row above half the sample rate ends up with first beyond last, so the loop does
            // not run and the row stays darkest.
            last = std::min(last, power.size() - 1);
            double peak = 0.0;
            for (size_t k = first; k <= last; ++k) peak = std::max(peak, power[k]);
            // The tiny addend keeps the logarithm finite: complete silence becomes -200 dB.
            const double db = 10.0 * std::log10(peak + 1e-20);
            const double u = std::clamp((db - kFloorDb) / (kTopDb - kFloorDb), 0.0, 1.0);
            // A level of -51 dB gives u = 0.5 and colour 8. At u = 1 the product is 16, one past
            // the palette, hence the minimum.
            levels[static_cast<size_t>(row * kColumns + column)] =
                static_cast<uint8_t>(std::min(kLevels - 1, static_cast<int>(u * kLevels)));
        }
    }

    // Written beside the target first, so a failed run does not leave a half-written picture under
    // the final name.
    FILE* out = std::fopen((svgPath + ".part").c_str(), "wb");
    if (out == nullptr) {
        error = "cannot write " + svgPath;
        return false;
    }
    std::fprintf(out,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
                 "font-family=\"sans-serif\" font-size=\"12\">\n",
                 kWidth, kHeight, kWidth, kHeight);
    std::fprintf(out, "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n");
    std::fprintf(out, "<text x=\"%.0f\" y=\"24\" font-size=\"15\" font-weight=\"bold\">%s</text>\n", kLeft,
                 escapeXml(options.title.empty() ? wavPath : options.title).c_str());
    std::fprintf(out,
                 "<image x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" preserveAspectRatio=\"none\" "
                 "href=\"data:image/png;base64,%s\"/>\n",
                 kLeft, kTop, kImageWidth, kImageHeight, base64(palettePng(levels, kColumns, kRows)).c_str());
    // These must lie between kLowestHz and kHighestHz, or their marks would fall outside the
    // image.
    for (double hz : {50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0}) {
        const double y = yOfFrequency(hz);
        char label[16];
        if (hz >= 1000.0)
            std::snprintf(label, sizeof label, "%.0fk", hz / 1000.0);
        else
            std::snprintf(label, sizeof label, "%.0f", hz);
        std::fprintf(out, "<line x1=\"%.0f\" x2=\"%.0f\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#333\"/>\n", kLeft - 5, kLeft,
                     y, y);
        std::fprintf(out, "<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n", kLeft - 8, y + 4, label);
    }
    std::fprintf(out, "<text x=\"14\" y=\"%.0f\" transform=\"rotate(-90 14 %.0f)\" text-anchor=\"middle\">Hz</text>\n",
                 kTop + kImageHeight / 2, kTop + kImageHeight / 2);
    const double seconds = static_cast<double>(frames) / wav.sampleRate;
    // The clamp also keeps a tempo of 0 from dividing by zero. At 120 a beat lasts 0.5 seconds.
    const double beatSeconds = 60.0 / std::clamp(options.tempo, 30.0, 300.0);
    // Counts whole bars of four beats; 16 seconds at 120 give 8. The small addend keeps a quotient
    // that rounding left just under a whole number from losing a bar.
    const int bars = static_cast<int>(std::floor(seconds / (4.0 * beatSeconds) + 1e-9));
    for (int bar = 0; bar <= bars; ++bar) {
        const double x = kLeft + kImageWidth * std::min(1.0, bar * 4.0 * beatSeconds / seconds);
        std::fprintf(out, "<line x1=\"%.1f\" x2=\"%.1f\" y1=\"%.0f\" y2=\"%.0f\" stroke=\"#333\"/>\n", x, x,
                     kTop + kImageHeight, kTop + kImageHeight + 5);
        // The tick at the end of the last whole bar gets a number only if sound follows it: 16
        // seconds at 120 are numbered 1 to 8, while 17 seconds also show a 9.
        if (bar < bars || bar * 4.0 * beatSeconds < seconds - 1e-6)
            std::fprintf(out, "<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%d</text>\n", x,
                         kTop + kImageHeight + 18, bar + 1);
    }
    std::fprintf(out, "<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\">bar</text>\n", kLeft + kImageWidth,
                 kTop + kImageHeight + 34);
    std::fprintf(out, "<text x=\"%.0f\" y=\"%.0f\">%.0f dB (dark) to %.0f dB (bright), full scale 0 dB</text>\n", kLeft,
                 kTop + kImageHeight + 34, kFloorDb, kTopDb);
    std::fprintf(out, "</svg>\n");
    // Buffered text may reach the disk only on closing, so the result of fclose decides whether
    // the file counts as written.
    const bool written = std::fclose(out) == 0;
    // The rename comes after a successful close; if either fails, the temporary file is removed
    // and the caller gets an error.
    if (!written || std::rename((svgPath + ".part").c_str(), svgPath.c_str()) != 0) {
        std::remove((svgPath + ".part").c_str());
        error = "cannot write " + svgPath;
        return false;
    }
    return true;
}
