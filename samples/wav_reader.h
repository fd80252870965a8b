// RIFF/WAVE decoding: integer PCM of 8, 16, 24 or 32 bits or 32- or 64-bit float,
// 1 to 16 channels, plain or extensible format, into float channels; and the
// conversion of a file into a peak-normalised stereo SampleBuffer.
// Loader thread only (and offline tools).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sample_buffer.h"

struct DecodedWav {
    double sampleRate = 44100.0;
    std::vector<std::vector<float>> channels;  // all of the same length
};

// Decodes a whole file. False when it cannot be opened or read, or when
// parseWav would refuse its bytes; `out` then holds what parseWav leaves.
bool readWavFile(const std::string& path, DecodedWav& out);

// Decodes a file image held in memory. True only for an accepted format with
// at least one whole frame.
bool parseWav(const std::vector<uint8_t>& bytes, DecodedWav& out);
bool parseWav(const uint8_t* bytes, size_t size, DecodedWav& out);

// The first maxSeconds of a file as a stereo buffer at the file's own rate:
// mono is doubled, channels past the second are dropped, the result is
// normalised to a peak of 0.89 and faded over its last 64 frames. Reads only
// the header chunks and the frames it keeps. None for a file that cannot be
// decoded, has fewer than 16 frames, or would keep no frame at all; none
// too for one whose kept frames would take more than `maxBytes` (both
// channels, as floats), which sets `tooLarge` and reads no frame.
std::unique_ptr<SampleBuffer> loadSample(const std::string& path, double maxSeconds, uint64_t maxBytes = UINT64_MAX,
                                         bool* tooLarge = nullptr);
