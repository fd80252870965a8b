// A spectrogram of a render as an 8-bit BMP that every browser shows: time
// left to right, 30 Hz to 20 kHz on a logarithmic scale bottom to top,
// level from -96 dBFS (dark) to 0 dBFS (bright).
#pragma once

#include <string>
#include <vector>

constexpr int kSpectrogramWidth = 1120;
constexpr int kSpectrogramHeight = 200;

// Mixes the channels to one. False when the file cannot be written.
bool writeSpectrogram(const std::string& path, const std::vector<std::vector<float>>& channels, double sampleRate);
