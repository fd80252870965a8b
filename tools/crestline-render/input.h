// The song to play: at most two of its channels, brought to the render's
// sample rate.
#pragma once

#include <string>
#include <vector>

struct InputAudio {
    std::vector<std::vector<float>> channels;  // one or two, all of the same length
    double sampleRate = 48000.0;
    int fileChannels = 0;      // as many as the file holds
    std::string formatName;    // "WAV", "FLAC", ...
    std::string declaredNote;  // set when the header promises more audio than the file holds
};

// A WAV is read with the plug-in's own reader; with libsndfile built in, any
// other format it reads too. On failure a one-line reason in error: the file
// cannot be opened, is empty, is a format this build does not read (named by
// its first bytes), or holds no audio frames.
bool readInput(const std::string& path, InputAudio& input, std::string& error);

// The formats readInput takes, for --help and --version; true with libsndfile.
bool inputFormatsRead(std::string& names);
const char* resamplerName();

// Resampling through libsoxr (very high quality) where it is built in, else
// a band-limited windowed sinc: 32 zero crossings each side, the cutoff at
// the lower of the two Nyquist frequencies.
void resampleInput(InputAudio& input, double sampleRate);
