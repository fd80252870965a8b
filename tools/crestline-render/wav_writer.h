// Streams planar float audio into a RIFF/WAVE file: 32-bit float, or 24- or
// 16-bit PCM rounded to nearest without dither, so a render stays the same
// bit for bit from one run to the next.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "options.h"

struct WavWriter {
    FILE* file = nullptr;
    SampleFormat format = SampleFormat::Float32;
    int channels = 2;
    uint32_t sampleRate = 48000;
    uint64_t frames = 0;
    uint64_t plannedFrames = 0;  // the length the header was first written with
    uint64_t clipped = 0;        // samples beyond full scale, cut to it in the integer formats
    bool failed = false;
    int errorNumber = 0;  // errno of the first failed write
    std::vector<uint8_t> bytes;
};

int bytesPerSample(SampleFormat format);
// RIFF sizes are 32 bits wide.
bool wavHoldsFrames(uint64_t frames, int channels, SampleFormat format);

// Writes the header for plannedFrames at once, so that a render of the
// planned length streams to a pipe or device without seeking back.
bool beginWav(WavWriter& writer, FILE* file, SampleFormat format, int channels, uint32_t sampleRate,
              uint64_t plannedFrames);
bool writeWavFrames(WavWriter& writer, const float* const* channels, int32_t frames);
bool finishWav(WavWriter& writer);  // fills in the chunk sizes when the length differs from the plan

// One sample as the integer formats store it: full scale is 2^(bits-1).
int32_t quantizeSample(float value, int bits);
