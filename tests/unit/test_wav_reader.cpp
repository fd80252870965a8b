// 64-bit file offsets here too, for the sparse 2 GB file on armhf.
#define _FILE_OFFSET_BITS 64

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "samples/wav_reader.h"
#include "support/level_fixtures.h"
#include "wav_fixture.h"

using wavfix::Bytes;
using wavfix::chunk;
using wavfix::fmtPayload;
using wavfix::rawChunk;
using wavfix::riff;

namespace {

// Reads the same image from memory and from a file; both must agree.
void expectSameDecode(const std::string& folder, const std::string& name, const Bytes& bytes, bool& ok,
                      DecodedWav& decoded) {
    // The in-memory result goes back to the caller through ok and decoded. The written file stays
    // on disk under name, and the truncation test relies on that by loading it again afterwards.
    ok = parseWav(bytes, decoded);
    const std::string path = folder + "/" + name + ".wav";
    wavfix::writeFile(path, bytes);
    // Starts from a fresh record, and rate and channels are compared for refused input too, so
    // both paths must leave the same record behind when they fail.
    DecodedWav fromFile;
    EXPECT_EQ(readWavFile(path, fromFile), ok) << name;
    EXPECT_EQ(fromFile.sampleRate, decoded.sampleRate) << name;
    EXPECT_EQ(fromFile.channels, decoded.channels) << name;
}

// A whole chunk with its header, ready for riff(). The two-channel cases below expect its 44100 Hz
// rate, so changing it breaks them.
const Bytes kStereoFmt = chunk("fmt ", fmtPayload(1, 2, 44100, 16));
// Four stereo frames: left 1, 3, 5, 7 and right 2, 4, 6, 8.
const Bytes kFourFrames = wavfix::pcm16({1, 2, 3, 4, 5, 6, 7, 8});

// One encoding to decode. fmt and data are bare payloads that the loop wraps into chunks, and
// expected is compared for exact equality, so each value must be what the conversion yields to the
// last bit.
struct ConversionCase {
    const char* name;
    Bytes fmt;
    Bytes data;
    std::vector<float> expected;
};

TEST(WavReader, ConvertsEverySampleFormat) {
    const std::string folder = wavfix::scratchFolder("wav_conversion");
    // A power of two, so float holds it exactly and the division in the pcm32 row adds no
    // rounding.
    const float twoPow31 = 2147483648.0f;
    // Samples are little-endian and divided by half their range. 8-bit is unsigned around 128: 0
    // gives (0 - 128) / 128 = -1 and 255 gives 127 / 128. In pcm24 the bytes 00 00 80 are
    // -8388608, hence -1, and 00 00 40 is 4194304 / 8388608 = 0.5. Float input is not clamped: 1.5
    // stays 1.5, and 1e300, too large for a float, must come out as infinity.
    const ConversionCase cases[] = {
        {"pcm8", fmtPayload(1, 1, 8000, 8), {0, 128, 255}, {-1.0f, 0.0f, 127.0f / 128.0f}},
        {"pcm16",
         fmtPayload(1, 1, 8000, 16),
         {0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF},
         {-1.0f, 32767.0f / 32768.0f, -1.0f / 32768.0f}},
        {"pcm24",
         fmtPayload(1, 1, 8000, 24),
         {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF},
         {-1.0f, 8388607.0f / 8388608.0f, -1.0f / 8388608.0f}},
        {"pcm32",
         fmtPayload(1, 1, 8000, 32),
         {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x40, 0x01, 0x00, 0x00, 0x00},
         {-1.0f, 0.5f, 1.0f / twoPow31}},
        {"float", fmtPayload(3, 1, 8000, 32), wavfix::float32({1.5f, -2.25f, 1e-3f}), {1.5f, -2.25f, 1e-3f}},
        {"double",
         fmtPayload(3, 1, 8000, 64),
         wavfix::float64({1.5, -2.25, 0.1, 1e300, -1e300}),
         {1.5f, -2.25f, static_cast<float>(0.1), std::numeric_limits<float>::infinity(),
          -std::numeric_limits<float>::infinity()}},
        {"extensible double", wavfix::extensiblePayload(3, 1, 8000, 64), wavfix::float64({-0.5}), {-0.5f}},
        {"extensible float",
         wavfix::extensiblePayload(3, 1, 8000, 32),
         wavfix::float32({3.0f, -0.125f}),
         {3.0f, -0.125f}},
        {"extensible pcm24",
         wavfix::extensiblePayload(1, 1, 8000, 24),
         {0x00, 0x00, 0x40, 0x00, 0x00, 0xC0},
         {0.5f, -0.5f}},
    };
    for (const ConversionCase& c : cases) {
        bool ok = false;
        DecodedWav decoded;
        expectSameDecode(folder, c.name, riff({chunk("fmt ", c.fmt), chunk("data", c.data)}), ok, decoded);
        // Stops the test here, because the comparison below indexes channel 0, which a refused
        // file may not have.
        ASSERT_TRUE(ok) << c.name;
        ASSERT_EQ(decoded.channels.size(), 1u) << c.name;
        EXPECT_EQ(decoded.channels[0], c.expected) << c.name;
        EXPECT_EQ(decoded.sampleRate, 8000.0) << c.name;
    }
}

// One complete file image and the outcome of walking it. Unlike ConversionCase, file already
// includes the RIFF header and the chunk headers.
struct WalkCase {
    const char* name;
    Bytes file;
    bool accepted;
    size_t channels;  // also checked for refused files with a valid format
    // Samples per channel. An accepted row always has some; the empty data chunk keeps its two
    // channels with 0 frames and is still refused.
    size_t frames;
};

TEST(WavReader, WalksChunksAndRefusesWhatItCannotPlay) {
    const std::string folder = wavfix::scratchFolder("wav_walk");
    const Bytes data = chunk("data", kFourFrames);
    // 16 bytes of whole frames plus 3 more make 19. At 4 bytes a frame that is 4 frames with 3
    // bytes left over, which must be dropped.
    Bytes partialFrame = kFourFrames;
    partialFrame.insert(partialFrame.end(), {9, 9, 9});
    const Bytes extensible = wavfix::extensiblePayload(1, 2, 44100, 16);
    // The 12-byte RIFF header, the chunk id and three of the four length bytes: one byte short of
    // a complete first chunk header.
    Bytes nineteen = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0};
    // Frame counts follow from the bytes really present, not from the declared length: a data
    // chunk declaring 4000 bytes but holding 16 gives 16 / 4 = 4 frames. Sixteen channels of 16
    // bits need 32 bytes a frame, so 32 bytes give one, and the same 16 data bytes read as mono
    // doubles give two. If the first fmt won in the override row, the data would decode as 8-bit
    // mono at 8000 Hz.
    const WalkCase cases[] = {
        {"empty data chunk", riff({kStereoFmt, chunk("data", {})}), false, 2, 0},
        {"odd chunk between fmt and data", riff({kStereoFmt, chunk("junk", Bytes(7, 0xAB)), data}), true, 2, 4},
        {"later fmt overrides", riff({chunk("fmt ", fmtPayload(1, 1, 8000, 8)), kStereoFmt, data}), true, 2, 4},
        {"data declares more than the file holds", riff({kStereoFmt, rawChunk("data", 4000, kFourFrames)}), true,
         2, 4},
        {"data declares 4 GB", riff({kStereoFmt, rawChunk("data", 0xFFFFFFFFu, kFourFrames)}), true, 2, 4},
        {"trailing partial frame", riff({kStereoFmt, chunk("data", partialFrame)}), true, 2, 4},
        {"short fmt stepped over", riff({rawChunk("fmt ", 14, Bytes(14, 1)), kStereoFmt, data}), true, 2, 4},
        {"sixteen channels", riff({chunk("fmt ", fmtPayload(1, 16, 8000, 16)), chunk("data", Bytes(32, 0))}),
         true, 16, 1},
        {"fmt after data", riff({data, kStereoFmt}), false, 0, 0},
        {"no fmt", riff({data}), false, 0, 0},
        {"only a short fmt", riff({rawChunk("fmt ", 14, Bytes(14, 1)), data}), false, 0, 0},
        {"extensible without room for its sub-format",
         riff({chunk("fmt ", Bytes(extensible.begin(), extensible.begin() + 18)), data}),
         false, 0, 0},
        {"zero channels", riff({chunk("fmt ", fmtPayload(1, 0, 44100, 16)), data}), false, 0, 0},
        {"seventeen channels", riff({chunk("fmt ", fmtPayload(1, 17, 44100, 16)), data}), false, 0, 0},
        {"zero rate", riff({chunk("fmt ", fmtPayload(1, 2, 0, 16)), data}), false, 0, 0},
        {"12-bit pcm", riff({chunk("fmt ", fmtPayload(1, 2, 44100, 12)), data}), false, 0, 0},
        {"64-bit float", riff({chunk("fmt ", fmtPayload(3, 1, 8000, 64)), data}), true, 1, 2},
        {"64-bit pcm", riff({chunk("fmt ", fmtPayload(1, 1, 8000, 64)), data}), false, 0, 0},
        {"16-bit float", riff({chunk("fmt ", fmtPayload(3, 2, 44100, 16)), data}), false, 0, 0},
        {"adpcm", riff({chunk("fmt ", fmtPayload(2, 2, 44100, 16)), data}), false, 0, 0},
        {"chunk declares 4 GB", riff({kStereoFmt, rawChunk("junk", 0xFFFFFFFFu, Bytes(8, 0)), data}), false, 0, 0},
        {"next header one byte short", riff({kStereoFmt, rawChunk("junk", 2, {0, 0, 'd', 'a', 't', 'a', 0})}),
         false, 0, 0},
        {"ends inside the fmt chunk", riff({rawChunk("fmt ", 16, Bytes(10, 0))}), false, 0, 0},
        {"not RIFF", [&] { Bytes b = riff({kStereoFmt, data}); b[3] = 'X'; return b; }(), false, 0, 0},
        {"not WAVE", [&] { Bytes b = riff({kStereoFmt, data}); b[8] = 'A'; return b; }(), false, 0, 0},
        {"nineteen bytes", nineteen, false, 0, 0},
        {"empty file", {}, false, 0, 0},
    };
    // Pins the layout the fixtures build: 12 bytes of RIFF header, 24 of fmt chunk and 8 of data
    // header. The empty data chunk has to stay the first row for this to hold.
    EXPECT_EQ(cases[0].file.size(), 44u);
    for (const WalkCase& c : cases) {
        bool ok = false;
        DecodedWav decoded;
        expectSameDecode(folder, c.name, c.file, ok, decoded);
        EXPECT_EQ(ok, c.accepted) << c.name;
        // The checks further down index channels 0 and 1, so a wrong count must end the test here.
        ASSERT_EQ(decoded.channels.size(), c.channels) << c.name;
        for (const std::vector<float>& ch : decoded.channels) EXPECT_EQ(ch.size(), c.frames) << c.name;
        // The remaining checks concern decoded audio. For a refused file the rate was already
        // compared between the two paths by expectSameDecode.
        if (!ok) continue;
        // Ties the rate to the channel count: accepted stereo rows use kStereoFmt, and the
        // accepted mono and sixteen-channel rows use 8000 Hz. A new row has to keep to this, and a
        // stereo one must also carry kFourFrames.
        EXPECT_EQ(decoded.sampleRate, c.channels == 2 ? 44100.0 : 8000.0) << c.name;
        if (c.channels == 2)
            for (size_t i = 0; i < 4; ++i) {
                // Undoes the interleaving: frame 0 holds 1 and 2, frame 3 holds 7 and 8, each over
                // 32768.
                EXPECT_EQ(decoded.channels[0][i], static_cast<float>(2 * i + 1) / 32768.0f) << c.name;
                EXPECT_EQ(decoded.channels[1][i], static_cast<float>(2 * i + 2) / 32768.0f) << c.name;
            }
    }
}

TEST(WavReader, StartsFromAClearRecordAndReportsUnreadableFiles) {
    // Filled with leftovers on purpose. A parse that fails after four bytes must still clear the
    // channels and put the rate back to 44100, or a caller reusing a record could mistake old
    // audio for new.
    DecodedWav decoded;
    decoded.sampleRate = 1.0;
    decoded.channels.assign(3, std::vector<float>(5, 1.0f));
    EXPECT_FALSE(parseWav(Bytes{'R', 'I', 'F', 'F'}, decoded));
    EXPECT_TRUE(decoded.channels.empty());
    EXPECT_EQ(decoded.sampleRate, 44100.0);

    const std::string folder = wavfix::scratchFolder("wav_unreadable");
    EXPECT_FALSE(readWavFile(folder + "/missing.wav", decoded));
    // Linux lets a folder be opened for reading and fails only at the read, so a successful open
    // is not enough to accept a path.
    EXPECT_FALSE(readWavFile(folder, decoded));  // a folder
    EXPECT_EQ(loadSample(folder + "/missing.wav", 6.0), nullptr);
    EXPECT_EQ(loadSample(folder, 6.0), nullptr);
}

// A pipe has no size to walk by: readWavFile takes it whole, while the
// loader refuses it at once instead of waiting for a writer.
TEST(WavReader, ReadsAPipeWholeAndLoadSampleRefusesIt) {
    const std::string folder = wavfix::scratchFolder("wav_pipe");
    const std::string fifo = folder + "/pipe.wav";
    // mkfifo fails if the path already exists, so the pipe needs a folder that does not hold one
    // yet.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Has to run before the writer thread starts: with nobody at the other end, a blocking open
    // would hang the test here.
    EXPECT_EQ(loadSample(fifo, 6.0), nullptr);

    // 40000 samples are 80000 bytes, more than the 65536 a Linux pipe holds by default, so the
    // data cannot pass in one piece and the reader has to keep reading. The products run past the
    // 16-bit range and wrap, which gives varied values.
    std::vector<int16_t> frames(40000);
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<int16_t>(i * 13);
    const Bytes bytes = wavfix::wav16(2, 22050, frames);
    // Runs on its own thread because opening a pipe for writing blocks until a reader opens it. It
    // uses fifo and bytes by reference, so it must be joined while both still exist.
    std::thread writer([&] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        size_t done = 0;
        // A pipe may take only part of a write, so the loop carries on from done until all is sent
        // or a write fails.
        while (done < bytes.size()) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        // Closing the only writing end is what gives the reader its end of file; until then a read
        // for the whole pipe would keep waiting.
        close(fd);
    });
    DecodedWav fromPipe;
    DecodedWav fromMemory;
    // Kept in a variable and asserted only after the join. A failing ASSERT returns at once, and
    // destroying a thread that is still joinable ends the whole process.
    const bool ok = readWavFile(fifo, fromPipe);
    writer.join();
    ASSERT_TRUE(ok);
    ASSERT_TRUE(parseWav(bytes, fromMemory));
    EXPECT_EQ(fromPipe.channels, fromMemory.channels);
    EXPECT_EQ(fromPipe.sampleRate, 22050.0);
}

// Every cut and many corruptions of a file with odd and padded chunks: the
// file and memory paths agree, nothing reads out of bounds (run under
// AddressSanitizer), and whatever loads is finite and within the peak.
TEST(WavReader, SurvivesTruncatedAndCorruptedFiles) {
    const std::string folder = wavfix::scratchFolder("wav_fuzz");
    std::vector<int16_t> frames;
    // 40 stereo frames: left climbs from -14000 to 13300 while right falls from 9000 to -2700, so
    // swapped or shifted samples would show.
    for (int i = 0; i < 40; ++i) {
        frames.push_back(static_cast<int16_t>(i * 700 - 14000));
        frames.push_back(static_cast<int16_t>(9000 - i * 300));
    }
    const Bytes base = riff(
        {kStereoFmt, chunk("LIST", Bytes(13, 'x')), chunk("fact", {4, 0, 0, 0}), chunk("data", wavfix::pcm16(frames))});
    // Each call overwrites the same case.wav. expectSameDecode writes it and loadSample then reads
    // it back, so that order matters; name only labels failures.
    auto check = [&](const Bytes& bytes, const std::string& name) {
        bool ok = false;
        DecodedWav decoded;
        expectSameDecode(folder, "case", bytes, ok, decoded);
        const auto buffer = loadSample(folder + "/case.wav", 30.0);
        // Refusing a damaged file is a valid outcome. Only a buffer that was returned has to meet
        // the limits below.
        if (buffer == nullptr) return;
        EXPECT_EQ(buffer->left.size(), buffer->right.size()) << name;
        for (size_t i = 0; i < buffer->left.size(); ++i) {
            // Written as a true comparison because a NaN compares false and so fails as well. The
            // 0.0001 above the 0.89 peak leaves room for rounding.
            EXPECT_TRUE(std::fabs(buffer->left[i]) <= 0.8901f) << name;
            EXPECT_TRUE(std::fabs(buffer->right[i]) <= 0.8901f) << name;
        }
    };
    // Runs from 0, the empty file, up to and including the full size, the uncut one.
    for (size_t cut = 0; cut <= base.size(); ++cut)
        check(Bytes(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(cut)), "cut " + std::to_string(cut));

    // A fixed seed makes each run try the same corruptions, so a failing round number can be
    // reproduced.
    uint32_t state = 12345u;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        // Drops the low bits, which repeat with short periods in a generator of this kind.
        return state >> 8;
    };
    for (int round = 0; round < 400; ++round) {
        Bytes bytes = base;
        const int flips = 1 + static_cast<int>(next() % 4);
        // With the LIST chunk padded to an even length, the samples begin at offset 78. The first
        // 96 bytes therefore cover every header and the first 18 bytes of audio, where damage can
        // change how the file is walked.
        for (int f = 0; f < flips; ++f) bytes[next() % 96] = static_cast<uint8_t>(next());
        check(bytes, "round " + std::to_string(round));
    }
}

// Writes the image as a file and loads it. The file is left in the folder, so a test can load it
// again by name with another limit.
std::unique_ptr<SampleBuffer> loadBytes(const std::string& folder, const std::string& name, const Bytes& bytes,
                                        double maxSeconds) {
    const std::string path = folder + "/" + name + ".wav";
    wavfix::writeFile(path, bytes);
    return loadSample(path, maxSeconds);
}

// The loudest magnitude over both sides. A NaN never compares as larger and is passed over, so
// callers have to check for finite values separately.
float peakOf(const SampleBuffer& b) {
    float peak = 0.0f;
    for (size_t i = 0; i < b.frames(); ++i) peak = std::max({peak, std::fabs(b.left[i]), std::fabs(b.right[i])});
    return peak;
}

// Fifteen frames are one too few. With sixteen the fade covers the entire sample, so each value
// shows both the gain and the fade.
TEST(LoadSample, NeedsSixteenFramesAndFadesTheWholeOfAShortOne) {
    const std::string folder = wavfix::scratchFolder("load_short");
    EXPECT_EQ(loadBytes(folder, "fifteen", wavfix::wav16(1, 8000, std::vector<int16_t>(15, 16384)), 6.0), nullptr);

    // Alternating signs: no offset for the loader to take out.
    std::vector<int16_t> sixteen(16, 16384);
    for (size_t i = 1; i < sixteen.size(); i += 2) sixteen[i] = -16384;
    const auto buffer = loadBytes(folder, "sixteen", wavfix::wav16(1, 8000, sixteen), 6.0);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->frames(), 16u);
    EXPECT_EQ(buffer->sampleRate, 8000.0);
    // k counts back from the last frame and the fade factor is k / 16. Frame 15 is k = 0 and
    // silent; frame 0 is k = 15 and reaches 0.89 * 15 / 16 = 0.834. The gain is set before the
    // fade, so not even the first frame reaches 0.89.
    for (size_t k = 0; k < 16; ++k) {
        const float sign = (15 - k) % 2 == 0 ? 1.0f : -1.0f;
        EXPECT_NEAR(buffer->left[15 - k], sign * 0.89f * static_cast<float>(k) / 16.0f, 1e-6f) << k;
        EXPECT_EQ(buffer->right[15 - k], buffer->left[15 - k]);
    }
    EXPECT_EQ(buffer->left[15], 0.0f);
}

TEST(LoadSample, NormalisesTheKeptFramesToTheSamePeak) {
    const std::string folder = wavfix::scratchFolder("load_peak");
    std::vector<int16_t> halfPeak(1000, 1000);
    // The loudest value is negative, so the peak has to be taken by magnitude.
    halfPeak[10] = -16384;  // -0.5 is the loudest value
    std::vector<float> loudFloat(1000, 0.25f);
    loudFloat[20] = 4.0f;
    // Alternating signs, the loud pair balanced: no offset to take out.
    std::vector<float> hostileFloat(1000, 0.125f);
    for (size_t i = 1; i < hostileFloat.size(); i += 2) hostileFloat[i] = -0.125f;
    // The two non-finite values replace one negative and one positive sample, so once they are
    // silenced the rest still sums to zero.
    hostileFloat[3] = std::numeric_limits<float>::infinity();
    hostileFloat[4] = std::numeric_limits<float>::quiet_NaN();
    hostileFloat[5] = 0.5f;
    hostileFloat[6] = -0.5f;
    std::vector<float> enormous(1000, 1e30f);
    // Scaling about 3.4e38 down to 0.89 needs a gain near 2.6e-39, below the smallest normal
    // float, so this case tries the gain at the edge of the float range.
    enormous[7] = std::numeric_limits<float>::max();

    struct PeakCase {
        const char* name;
        Bytes file;
        float peak;
    };
    // The all-zero row has no peak to divide by: it must still give a buffer, and a silent one.
    const PeakCase cases[] = {
        {"pcm peak 0.5", wavfix::wav16(1, 8000, halfPeak), 0.89f},
        {"float above full scale", wavfix::wavFloat(1, 8000, loudFloat), 0.89f},
        {"non-finite floats become silence", wavfix::wavFloat(1, 8000, hostileFloat), 0.89f},
        {"float near its largest value", wavfix::wavFloat(1, 8000, enormous), 0.89f},
        {"all zero", wavfix::wav16(1, 8000, std::vector<int16_t>(1000, 0)), 0.0f},
    };
    for (const PeakCase& c : cases) {
        const auto buffer = loadBytes(folder, c.name, c.file, 6.0);
        ASSERT_NE(buffer, nullptr) << c.name;
        EXPECT_NEAR(peakOf(*buffer), c.peak, 1e-6f) << c.name;
        // Needed beside the peak check, because peakOf does not notice a NaN.
        for (size_t i = 0; i < buffer->frames(); ++i) ASSERT_TRUE(std::isfinite(buffer->left[i])) << c.name;
    }
    const auto hostile = loadBytes(folder, "hostile", wavfix::wavFloat(1, 8000, hostileFloat), 6.0);
    EXPECT_EQ(hostile->left[3], 0.0f);
    EXPECT_EQ(hostile->left[4], 0.0f);
    // The peak is the 0.5 pair, so 0.125 becomes a quarter of 0.89. Had the infinity counted
    // towards the peak, this sample would be lost.
    EXPECT_NEAR(hostile->left[0], 0.89f / 4.0f, 1e-6f);

    // The peak is taken over what is kept: a loud second half cut away by
    // the limit does not make the first half quieter.
    std::vector<int16_t> quietThenLoud(16000);
    // Two seconds at 8000 Hz, of which the 1 second limit keeps the first 8000 frames. There 8192
    // is the peak and reaches 0.89; measured over the whole file, it would reach only about 0.22.
    for (size_t i = 0; i < quietThenLoud.size(); ++i)
        quietThenLoud[i] = static_cast<int16_t>((i < 8000 ? 8192 : 32767) * (i % 2 == 0 ? 1 : -1));
    const auto cut = loadBytes(folder, "quiet then loud", wavfix::wav16(1, 8000, quietThenLoud), 1.0);
    ASSERT_NE(cut, nullptr);
    ASSERT_EQ(cut->frames(), 8000u);
    EXPECT_NEAR(cut->left[100], 0.89f, 1e-6f);
}

// A sample's own offset is taken out as it loads, the correction coming in
// over the first 64 frames so the first value stays the file's own.
TEST(LoadSample, TakesASamplesOwnOffsetOut) {
    const std::string folder = wavfix::scratchFolder("load_offset");
    // 0.1 throughout under a burst of +-0.4: a second of offset.
    std::vector<int16_t> offset(44100, 3277);
    // The burst alternates over an even number of samples, so it adds nothing to the mean, which
    // stays 3277.
    for (size_t i = 20000; i < 21000; ++i) offset[i] = static_cast<int16_t>(3277 + (i % 2 == 0 ? 13107 : -13107));
    const auto buffer = loadBytes(folder, "offset", wavfix::wav16(1, 44100, offset), 6.0);
    ASSERT_NE(buffer, nullptr);
    // The peak is measured after the offset is gone: 0.4 gives a gain of 2.225. With the offset
    // still in, the peak would be 0.5 and the gain 1.78.
    const float gain = 0.89f / (13107.0f / 32768.0f);
    EXPECT_NEAR(buffer->left[0], 3277.0f / 32768.0f * gain, 1e-6f);
    // The correction grows as i / 64: at frame 32 half the offset is left, and from frame 64 on
    // none.
    EXPECT_NEAR(buffer->left[32], 0.5f * 3277.0f / 32768.0f * gain, 1e-6f);
    EXPECT_EQ(buffer->left[64], 0.0f);
    EXPECT_EQ(buffer->left[30000], 0.0f);
    EXPECT_NEAR(peakOf(*buffer), 0.89f, 1e-6f);
    // The mean is not quite zero because the ramp leaves part of the offset in the first 64
    // frames: about 0.2225 * 32.5 / 44100 = 1.6e-4, inside the 5e-4 allowed.
    double mean = 0.0;
    for (const float v : buffer->left) mean += v / static_cast<double>(buffer->frames());
    EXPECT_LT(std::fabs(mean), 5e-4);  // it was 0.22

    // A blast whose mean is -0.009 of its 0.9 peak loads with none.
    const samplekit::Sound blast = loudmix::explosion("blast.wav");
    wavfix::writeFile(folder + "/blast.wav", samplekit::encodeWav(blast));
    const auto loaded = loadSample(folder + "/blast.wav", 6.0);
    ASSERT_NE(loaded, nullptr);
    // Each side is checked by itself, since opposite offsets would cancel in a sum over both.
    for (const std::vector<float>* side : {&loaded->left, &loaded->right}) {
        double sum = 0.0;
        for (const float v : *side) sum += v;
        EXPECT_LT(std::fabs(sum / static_cast<double>(side->size())), 1e-5);
    }
}

TEST(LoadSample, KeepsTheFirstTwoChannelsForTheGivenDuration) {
    const std::string folder = wavfix::scratchFolder("load_channels");
    std::vector<int16_t> mono(80000);
    // A saw from -9975 to 9975, whole periods in what is kept: no offset.
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = static_cast<int16_t>(static_cast<int>(i % 400) * 50 - 9975);
    const auto tenSeconds = loadBytes(folder, "mono", wavfix::wav16(1, 8000, mono), 6.0);
    ASSERT_NE(tenSeconds, nullptr);
    EXPECT_EQ(tenSeconds->frames(), 48000u);
    EXPECT_EQ(tenSeconds->right, tenSeconds->left);
    EXPECT_NEAR(tenSeconds->left[1], (-9975.0f + 50.0f) / 9975.0f * 0.89f, 1e-6f);

    // Channels 0 and 1 peak at 1000 and 2000, the other four at 30000. One gain for both kept
    // sides, set by the 2000, gives 0.445 and -0.89; if the dropped channels counted, left would
    // be about 0.03. The sign changes every frame, so no channel has an offset.
    std::vector<int16_t> six;
    for (int f = 0; f < 100; ++f)
        for (int c = 0; c < 6; ++c)
            six.push_back(static_cast<int16_t>((c == 0 ? 1000 : c == 1 ? -2000 : 30000) * (f % 2 == 0 ? 1 : -1)));
    const auto sixChannels = loadBytes(folder, "six", wavfix::wav16(6, 48000, six), 12.0);
    ASSERT_NE(sixChannels, nullptr);
    EXPECT_EQ(sixChannels->sampleRate, 48000.0);
    EXPECT_NEAR(sixChannels->left[0], 0.445f, 1e-6f);
    EXPECT_NEAR(sixChannels->right[0], -0.89f, 1e-6f);

    struct LimitCase {
        double maxSeconds;
        size_t frames;  // 0: no buffer
    };
    // The sixteen-frame minimum does not apply to what the limit keeps: 8 frames of a long file
    // still load. 0.0001 s is 0.8 frames, which truncates to none and is refused. Infinity keeps
    // the whole file, and since converting infinity or NaN to an integer is undefined in C++, such
    // limits must be handled before any conversion.
    const LimitCase limits[] = {
        {0.0011, 8},  // 8.8 frames, truncated
        {30.0, 80000}, {std::numeric_limits<double>::infinity(), 80000}, {0.0001, 0}, {0.0, 0},
        {-6.0, 0},     {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const LimitCase& l : limits) {
        const auto buffer = loadSample(folder + "/mono.wav", l.maxSeconds);
        if (l.frames == 0) {
            EXPECT_EQ(buffer, nullptr) << l.maxSeconds;
            continue;
        }
        ASSERT_NE(buffer, nullptr) << l.maxSeconds;
        EXPECT_EQ(buffer->frames(), l.frames) << l.maxSeconds;
        // The fade must end on the last kept frame, not on the last frame of the file.
        EXPECT_EQ(buffer->left.back(), 0.0f);
    }
}

// Linux counts in rchar the bytes the process has asked for through read calls, including those
// served from cache. Returns -1 where the file or the entry is missing.
long long bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = -1;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

// A file whose data chunk runs to 2 GB, held sparse on disk: the first 30
// seconds load, and only about their size is read.
TEST(LoadSample, ReadsOnlyTheKeptFramesOfAHugeFile) {
    const std::string folder = wavfix::scratchFolder("load_huge");
    const uint32_t dataBytes = 2000000000u;
    // One second more than the limit keeps, so all the audio that should load is real data and the
    // hole starts only after it.
    const size_t written = 44100 * 31;
    std::vector<int16_t> frames;
    frames.reserve(written * 2);
    for (size_t i = 0; i < written; ++i) {
        frames.push_back(static_cast<int16_t>(static_cast<int>(i % 1575) - 787));
        frames.push_back(static_cast<int16_t>(787 - static_cast<int>(i % 1575)));
    }
    Bytes file = riff({kStereoFmt, rawChunk("data", dataBytes, wavfix::pcm16(frames))});
    const std::string path = folder + "/huge.wav";
    wavfix::writeFile(path, file);
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Growing the file with ftruncate adds a hole that reads as zeros and takes hardly any disk
    // space. The result is stored so that the descriptor is closed before a possible skip.
    const bool sparse = ftruncate(fd, static_cast<off_t>(44 + static_cast<uint64_t>(dataBytes))) == 0;
    close(fd);
    if (!sparse) GTEST_SKIP() << "the scratch folder cannot hold a sparse 2 GB file";
    file.clear();
    file.shrink_to_fit();

    // The two readings sit directly around the load so that little else is counted. The file is
    // removed before the first assertion, because a failing one would leave it behind.
    const long long before = bytesReadSoFar();
    const auto buffer = loadSample(path, 30.0);
    const long long after = bytesReadSoFar();
    std::remove(path.c_str());

    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->frames(), 44100u * 30u);
    // A saw from -787 to 787, 840 whole periods in the kept 30 s (so no
    // offset to take out): the gain brings 787 to 0.89.
    auto expectedLeft = [](size_t i) { return static_cast<float>(static_cast<int>(i % 1575) - 787) * 0.89f / 787.0f; };
    // Samples the start, a later period, the last second and the frame 65 from the end, which must
    // still be at full gain ahead of the fade-out.
    for (size_t i : {size_t{0}, size_t{1999}, size_t{44100 * 29 + 1500}, size_t{44100 * 30 - 65}}) {
        EXPECT_NEAR(buffer->left[i], expectedLeft(i), 1e-5f) << i;
        EXPECT_NEAR(buffer->right[i], -expectedLeft(i), 1e-5f) << i;
    }
    // Skipped when either counter could not be read. The kept 30 seconds are 44100 * 30 * 4 =
    // 5292000 bytes, so the 8 MiB limit leaves room for headers and buffering but not for much
    // beyond the kept part.
    if (before >= 0 && after >= before) {
        EXPECT_LT(after - before, 8 << 20);
    }
}

bool haveSox() { return access("/usr/bin/sox", X_OK) == 0; }

// The command goes through the shell, so callers must quote paths themselves. Error output is
// discarded, and only exit status 0 counts as success.
bool runSox(const std::string& args) { return std::system(("/usr/bin/sox " + args + " 2>/dev/null").c_str()) == 0; }

// sox writes each format the way real software does (fact chunks, extensible
// headers for more than two channels or more than 16 bits). Values are
// multiples of 256 so that every format down to 8 bits holds them exactly.
TEST(WavReader, DecodesFilesWrittenBySox) {
    if (!haveSox()) GTEST_SKIP() << "/usr/bin/sox is not installed";
    const std::string folder = wavfix::scratchFolder("wav_sox");
    const int channelCounts[] = {2, 6};
    // Collected over all runs and checked at the end, so the test cannot pass without having met
    // an extensible header.
    bool sawExtensible = false;
    for (int channels : channelCounts) {
        std::vector<int16_t> source;
        std::vector<std::vector<float>> expected(static_cast<size_t>(channels));
        for (int f = 0; f < 300; ++f)
            for (int c = 0; c < channels; ++c) {
                // The remainder is 0 to 254, so v runs from -32768 to 32256 in steps of 256: it
                // fits 16 bits and is a whole step in 8 bits.
                const int v = (((f * 7 + c * 31) % 255) - 128) * 256;
                source.push_back(static_cast<int16_t>(v));
                expected[static_cast<size_t>(c)].push_back(static_cast<float>(v) / 32768.0f);
            }
        const std::string src = folder + "/source" + std::to_string(channels) + ".wav";
        wavfix::writeFile(src, wavfix::wav16(static_cast<uint16_t>(channels), 22050, source));

        struct SoxCase {
            const char* name;
            const char* args;
            bool mono;
        };
        const SoxCase cases[] = {
            {"u8", "-b 8 -e unsigned-integer", false},     {"s16", "-b 16 -e signed-integer", false},
            {"s24", "-b 24 -e signed-integer", false},     {"s32", "-b 32 -e signed-integer", false},
            {"f32", "-b 32 -e floating-point", false},     {"f64", "-b 64 -e floating-point", false},
            {"mono s24", "-b 24 -e signed-integer", true},
        };
        for (const SoxCase& c : cases) {
            const std::string name = std::to_string(channels) + "ch " + c.name;
            const std::string out = folder + "/" + std::to_string(channels) + "_" + std::to_string(&c - cases) + ".wav";
            // -D turns off dithering, whose noise would break the exact comparisons. sox takes
            // effects after the output file, so remix 1, which keeps only the first channel, comes
            // last.
            ASSERT_TRUE(runSox("-D \"" + src + "\" " + c.args + " \"" + out + "\"" + (c.mono ? " remix 1" : "")))
                << name;
            const Bytes bytes = wavfix::readFile(out);
            ASSERT_GE(bytes.size(), 22u);
            // With fmt as the first chunk, its format tag sits at offset 20, after 12 bytes of
            // RIFF header and 8 of chunk header. FE FF is 0xFFFE in little-endian order, the
            // extensible tag.
            if (bytes[20] == 0xFE && bytes[21] == 0xFF) sawExtensible = true;

            DecodedWav decoded;
            ASSERT_TRUE(readWavFile(out, decoded)) << name;
            EXPECT_EQ(decoded.sampleRate, 22050.0) << name;
            if (c.mono) {
                ASSERT_EQ(decoded.channels.size(), 1u) << name;
                EXPECT_EQ(decoded.channels[0], expected[0]) << name;
            } else {
                EXPECT_EQ(decoded.channels, expected) << name;
            }
            const auto buffer = loadSample(out, 6.0);
            const auto reference = loadSample(src, 6.0);
            ASSERT_NE(buffer, nullptr) << name;
            // In the multichannel cases both files decode to the same floats, so the loader works
            // on equal input and the results must match bit for bit.
            EXPECT_EQ(buffer->left, reference->left) << name;
            EXPECT_EQ(buffer->right, c.mono ? reference->left : reference->right) << name;
        }
    }
    EXPECT_TRUE(sawExtensible) << "no sox output used WAVE_FORMAT_EXTENSIBLE";
}

// A 64-bit float file with values no shorter format holds: the reader
// decodes what sox reads from it, to the nearest float.
TEST(WavReader, DecodesDoublesAsSoxReadsThem) {
    if (!haveSox()) GTEST_SKIP() << "/usr/bin/sox is not installed";
    const std::string folder = wavfix::scratchFolder("wav_sox_double");
    std::vector<double> interleaved;
    for (int f = 0; f < 500; ++f) {
        interleaved.push_back(0.7 * std::sin(0.0123456789 * f));
        interleaved.push_back(-0.3 * std::cos(0.0987654321 * f) + 1e-9 * f);
    }
    const std::string path = folder + "/double.wav";
    wavfix::writeFile(path, wavfix::wavDouble(2, 48000, interleaved));
    const std::string raw = folder + "/double.f64";
    ASSERT_TRUE(runSox("-D \"" + path + "\" -t f64 \"" + raw + "\""));
    const Bytes bytes = wavfix::readFile(raw);
    // The raw output has no header, just 8 bytes a value, so 1000 values make 8000 bytes. This
    // also keeps the copies below inside the buffer.
    ASSERT_EQ(bytes.size(), interleaved.size() * 8);

    DecodedWav decoded;
    ASSERT_TRUE(readWavFile(path, decoded));
    ASSERT_EQ(decoded.channels.size(), 2u);
    ASSERT_EQ(decoded.channels[0].size(), 500u);
    EXPECT_EQ(decoded.sampleRate, 48000.0);
    for (size_t i = 0; i < interleaved.size(); ++i) {
        double sox;
        std::memcpy(&sox, bytes.data() + 8 * i, 8);
        // sox holds samples as 32-bit integers: within 2^-31 of the file, and
        // the float within half a unit of its last place of that.
        const double tolerance = std::ldexp(1.0, -31) + std::fabs(sox) * std::ldexp(1.0, -24);
        EXPECT_NEAR(static_cast<double>(decoded.channels[i % 2][i / 2]), sox, tolerance) << i;
        // Stricter than the check against sox: the reader must round the stored double straight to
        // the nearest float. Values alternate by channel, so i = 5 is frame 2 of channel 1.
        EXPECT_EQ(decoded.channels[i % 2][i / 2], static_cast<float>(interleaved[i])) << i;
    }
    EXPECT_NE(loadSample(path, 6.0), nullptr);
}

}  // namespace
