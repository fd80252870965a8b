// The song to play: a WAV file read with the plug-in's own reader, at most
// two of its channels, brought to the render's sample rate.
#pragma once

#include <string>
#include <vector>

struct InputAudio {
    std::vector<std::vector<float>> channels;  // one or two, all of the same length
    double sampleRate = 48000.0;
    int fileChannels = 0;      // as many as the file holds
    std::string declaredNote;  // set when the header promises more audio than the file holds
};

// On failure a one-line reason in error: the file cannot be opened, is not a
// WAV the reader takes, or holds no audio.
bool readInput(const std::string& path, InputAudio& input, std::string& error);

// Band-limited resampling with a windowed sinc: 32 zero crossings each side,
// the cutoff at the lower of the two Nyquist frequencies.
void resampleInput(InputAudio& input, double sampleRate);
