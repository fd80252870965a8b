// A picture of the render that any browser opens: the waveform envelope
// over bars, with the build, gap and drop phases shaded where the plug-in's
// status text showed them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "render_summary.h"

// The render's length is known only once its tail has rung out: the
// envelope is gathered in short buckets and drawn into columns at the end.
struct PlotEnvelope {
    int64_t totalFrames = 0;
    int64_t bucketFrames = 1;
    std::vector<float> bucketMinimum, bucketMaximum;  // per bucket, over all channels
    std::vector<double> bucketSquares;
    std::vector<uint64_t> bucketSamples;
    std::vector<float> minimum;  // per column, filled by finishPlot
    std::vector<float> maximum;
    std::vector<double> sumSquares;
    std::vector<uint64_t> samples;
};

struct PlotInfo {
    std::string title;
    double samplesPerBeat = 22500.0;
    double downbeatFrames = 0.0;  // the frame where bar 1 beat 1 falls
};

constexpr int kPlotColumns = 1120;

// Text made safe inside SVG or HTML: & < > " as entities.
std::string escapeXml(const std::string& text);

// expectedFrames sets the bucket length (at least 16 buckets a column).
void beginPlot(PlotEnvelope& plot, int64_t expectedFrames);
void addToPlot(PlotEnvelope& plot, int64_t startFrame, const float* const* channels, int channelCount, int32_t frames);
void finishPlot(PlotEnvelope& plot, int64_t totalFrames);
bool writeSvgPlot(FILE* out, const PlotEnvelope& plot, const RenderLog& log, const PlotInfo& info);
