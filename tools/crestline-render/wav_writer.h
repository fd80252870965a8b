// Streams planar float audio into a RIFF/WAVE file: 32-bit float, or 24- or
// 16-bit PCM rounded to nearest without dither, so a render stays the same
// bit for bit from one run to the next.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "options.h"

struct WavWriter {
    FILE* file = nullptr;
    void* encoder = nullptr;  // libsndfile's handle when the output is AIFF, FLAC, OGG or MP3
    SampleFormat format = SampleFormat::Float32;
    int channels = 2;
    uint32_t sampleRate = 48000;
    uint64_t frames = 0;
    uint64_t plannedFrames = 0;  // the length the header was first written with
    uint64_t clipped = 0;        // samples beyond full scale, cut to it in the integer formats
    bool failed = false;
    int errorNumber = 0;  // errno of the first failed write
    std::vector<uint8_t> bytes;
    std::vector<int32_t> integers;  // interleaved, for the encoder
    std::vector<float> floats;
};

int bytesPerSample(SampleFormat format);
// RIFF sizes are 32 bits wide.
bool wavHoldsFrames(uint64_t frames, int channels, SampleFormat format);

// Writes the header for plannedFrames at once, so that a render of the
// planned length streams to a pipe or device without seeking back.
bool beginWav(WavWriter& writer, FILE* file, SampleFormat format, int channels, uint32_t sampleRate,
              uint64_t plannedFrames);
// AIFF, FLAC, OGG Vorbis or MP3 through libsndfile, onto the same file; the
// integer formats are rounded here as the WAV writer rounds them. False with
// the reason when the tool has no libsndfile or it cannot write that format.
bool beginEncoded(WavWriter& writer, FILE* file, OutputContainer container, SampleFormat format, int channels,
                  uint32_t sampleRate, std::string& error);
// The sample format a container stores for the one asked: FLAC keeps whole
// numbers (f32 becomes s24), OGG and MP3 their own.
SampleFormat storedFormat(OutputContainer container, SampleFormat format);

bool writeWavFrames(WavWriter& writer, const float* const* channels, int32_t frames);
bool finishWav(WavWriter& writer);  // fills in the chunk sizes when the length differs from the plan

// One sample as the integer formats store it: full scale is 2^(bits-1).
int32_t quantizeSample(float value, int bits);
