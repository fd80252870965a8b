// A spectrogram of a WAV file as an SVG that any browser shows: log-frequency
// rows from 30 Hz to 20 kHz over the render's bars, the image itself a small
// 16-colour PNG inside the SVG.
#pragma once

#include <string>

struct SpectrogramOptions {
    std::string title;
    double tempo = 128.0;  // for the bar ticks; beat 0 is the file's first frame
};

bool writeSpectrogram(const std::string& wavPath, const std::string& svgPath, const SpectrogramOptions& options,
                      std::string& error);
