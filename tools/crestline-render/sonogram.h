// A spectrogram of a render, an 8-bit BMP inside an SVG that every browser
// shows: time left to right, 30 Hz to 20 kHz on a logarithmic scale bottom
// to top, level from -96 dBFS (dark) to 0 dBFS (bright).
#pragma once

#include <string>
#include <vector>

constexpr int kSpectrogramWidth = 1120;
constexpr int kSpectrogramHeight = 200;

// Where the bars fall, to draw them as the plot does.
struct SpectrogramAxes {
    double samplesPerBeat = 22500.0;
    double downbeatFrames = 0.0;
};

// The channels mixed to one, drawn in an SVG laid out as the plot: as wide,
// the same left margin and 1120 columns over the render, so that shown at
// the plot's width each bar line lies under the plot's; frequency marks on
// the left and bar numbers below.
bool writeSpectrogramSvg(const std::string& path, const std::vector<std::vector<float>>& channels, double sampleRate,
                         const SpectrogramAxes& axes);

// The SVG's size in its own units.
constexpr double kSpectrogramSvgWidth = 1216.0;
constexpr double kSpectrogramSvgHeight = 268.0;
