/*
 * Gathers a render's peaks and energy in short buckets, folds them into 1120 columns and writes
 * those as an SVG with shaded phases, bar lines and a legend. All state lives in the caller's
 * PlotEnvelope. beginPlot picks the bucket length from the expected frames, addToPlot folds in
 * each block, and finishPlot maps the buckets onto columns for the true length. writeSvgPlot reads
 * the columns but not the buckets, so finishPlot has to follow the last addToPlot or the newest
 * audio is missing from the picture.
 */
#include "svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kWidth = 1216.0;  // room on the right for the last bar's number
constexpr double kHeight = 430.0;
constexpr double kLeft = 64.0;
constexpr double kTop = 56.0;
// One SVG unit per column, so column i starts at kLeft + i with no scaling. A change of
// kPlotColumns needs kWidth changed with it: 64 + 1120 leaves 32 units on the right.
constexpr double kPlotWidth = kPlotColumns;
constexpr double kPlotHeight = 300.0;

struct PhaseStyle {
    Phase phase;
    const char* colour;
    const char* opacity;
    const char* label;
};

// The row order is also the legend's order. Phases without a row (Other, Waiting) get no shading,
// because styleOf answers null for them.
const PhaseStyle kPhaseStyles[] = {
    {Phase::Building, "#f59e0b", "0.28", "build"},
    {Phase::Gap, "#475569", "0.35", "gap"},
    {Phase::Drop, "#ef4444", "0.30", "drop"},
    {Phase::Armed, "#eab308", "0.15", "armed"},
    {Phase::Stopped, "#9ca3af", "0.22", "transport stopped"},
};

const PhaseStyle* styleOf(Phase phase) {
    for (const PhaseStyle& style : kPhaseStyles)
        if (style.phase == phase) return &style;
    return nullptr;
}

// Clamped to the plot, so a frame past the end lands on the right edge: frame 24000 of 48000 gives
// 64 + 560 = 624. A render of no frames maps everything to the left edge instead of dividing by
// zero.
double xOfFrame(const PlotEnvelope& plot, double frame) {
    if (plot.totalFrames <= 0) return kLeft;
    return kLeft + kPlotWidth * std::clamp(frame / static_cast<double>(plot.totalFrames), 0.0, 1.0);
}

// Full scale fills the plot; louder samples are clipped by the frame.
double yOfValue(double value) { return kTop + kPlotHeight * 0.5 * (1.0 - std::clamp(value, -1.05, 1.05)); }

// A closed outline: the upper edge left to right, the lower edge back.
std::string envelopePath(const std::vector<double>& upper, const std::vector<double>& lower) {
    std::string path;
    char point[48];
    for (size_t i = 0; i < upper.size(); ++i) {
        // The half unit puts each point in the middle of its column. Coordinates stay below 1184,
        // so the fixed buffer has ample room.
        std::snprintf(point, sizeof point, "%s%.1f %.1f", i == 0 ? "M" : " L", kLeft + i + 0.5, yOfValue(upper[i]));
        path += point;
    }
    // The index is unsigned: testing before the decrement visits size - 1 down to 0 and stops
    // without wrapping, and an empty edge adds nothing.
    for (size_t i = lower.size(); i-- > 0;) {
        std::snprintf(point, sizeof point, " L%.1f %.1f", kLeft + i + 0.5, yOfValue(lower[i]));
        path += point;
    }
    return path + " Z";
}

}  // namespace

// Works byte by byte, so UTF-8 sequences pass through unchanged. Apostrophes are not escaped, so
// an attribute holding this text must use double quotes.
std::string escapeXml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

void beginPlot(PlotEnvelope& plot, int64_t expectedFrames) {
    plot.totalFrames = expectedFrames;
    // 16 buckets for each of 1120 columns is 17920: 1,792,000 expected frames give buckets of 100
    // frames. Shorter renders than 17920 frames get one-frame buckets, as a length of 0 would
    // break the divisions in addToPlot.
    plot.bucketFrames = std::max<int64_t>(1, expectedFrames / (16 * kPlotColumns));
    plot.bucketMinimum.clear();
    plot.bucketMaximum.clear();
    plot.bucketSquares.clear();
    plot.bucketSamples.clear();
    // With the buckets just emptied this only sizes and zeroes the columns, so the plot can be
    // drawn as silence before any audio arrives.
    finishPlot(plot, expectedFrames);
}

void addToPlot(PlotEnvelope& plot, int64_t startFrame, const float* const* channels, int channelCount, int32_t frames) {
    if (startFrame < 0 || frames <= 0) return;
    // One more than the bucket of the block's last frame: with buckets of 100, frames 250 to 349
    // end in bucket 3 and need 4. The buckets grow on demand, so a render may outrun its expected
    // length.
    const size_t needed = static_cast<size_t>((startFrame + frames - 1) / plot.bucketFrames + 1);
    if (plot.bucketMinimum.size() < needed) {
        // Starting from zero keeps the minimum at or below 0 and the maximum at or above it, so
        // the outline always encloses the centre line and frames never added look silent.
        plot.bucketMinimum.resize(needed, 0.0f);
        plot.bucketMaximum.resize(needed, 0.0f);
        plot.bucketSquares.resize(needed, 0.0);
        plot.bucketSamples.resize(needed, 0);
    }
    for (int32_t i = 0; i < frames; ++i) {
        const size_t bucket = static_cast<size_t>((startFrame + i) / plot.bucketFrames);
        for (int c = 0; c < channelCount; ++c) {
            float value = channels[c][i];
            plot.bucketMinimum[bucket] = std::min(plot.bucketMinimum[bucket], value);
            plot.bucketMaximum[bucket] = std::max(plot.bucketMaximum[bucket], value);
            // Squares and counts run over all channels together, so the rms drawn later is that of
            // every sample in the column, not of one channel.
            plot.bucketSquares[bucket] += static_cast<double>(value) * value;
            ++plot.bucketSamples[bucket];
        }
    }
}

// Rebuilds the columns from nothing and leaves the buckets alone, so it can be called again with
// another length.
void finishPlot(PlotEnvelope& plot, int64_t totalFrames) {
    plot.totalFrames = totalFrames;
    plot.minimum.assign(kPlotColumns, 0.0f);
    plot.maximum.assign(kPlotColumns, 0.0f);
    plot.sumSquares.assign(kPlotColumns, 0.0);
    plot.samples.assign(kPlotColumns, 0);
    if (totalFrames <= 0) return;
    for (size_t bucket = 0; bucket < plot.bucketMinimum.size(); ++bucket) {
        // A whole bucket goes to the column that holds its first frame. With buckets of 100 and
        // 2,240,000 frames, a column spans 2000 frames, so bucket 25 (frame 2500) falls in column
        // 1. Multiplying before dividing keeps the integer result exact.
        const int64_t column = static_cast<int64_t>(bucket) * plot.bucketFrames * kPlotColumns / totalFrames;
        // Buckets that start at or after totalFrames belong to no column and are left out.
        if (column < 0 || column >= kPlotColumns) continue;
        plot.minimum[column] = std::min(plot.minimum[column], plot.bucketMinimum[bucket]);
        plot.maximum[column] = std::max(plot.maximum[column], plot.bucketMaximum[bucket]);
        plot.sumSquares[column] += plot.bucketSquares[bucket];
        plot.samples[column] += plot.bucketSamples[bucket];
    }
}

// Needs the columns sized by beginPlot or finishPlot. SVG paints in document order, so the order
// of the writes decides what covers what. Single writes go unchecked because the stream's error
// flag sticks and is read once at the end.
bool writeSvgPlot(FILE* out, const PlotEnvelope& plot, const RenderLog& log, const PlotInfo& info) {
    std::fprintf(out,
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
                 "font-family=\"Helvetica, Arial, sans-serif\">\n",
                 kWidth, kHeight, kWidth, kHeight);
    std::fprintf(out, "<title>%s</title>\n", escapeXml(info.title).c_str());
    std::fprintf(out, "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n");
    std::fprintf(out, "<text x=\"%.0f\" y=\"26\" font-size=\"16\" fill=\"#111827\">%s</text>\n", kLeft,
                 escapeXml(info.title).c_str());
    std::fprintf(out,
                 "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"#f8fafc\" stroke=\"#cbd5e1\"/>\n",
                 kLeft, kTop, kPlotWidth, kPlotHeight);

    // Phases first, so the waveform is drawn over them.
    for (const PhaseSegment& segment : log.segments) {
        const PhaseStyle* style = styleOf(segment.phase);
        if (!style) continue;
        double x0 = xOfFrame(plot, static_cast<double>(segment.startFrame));
        double x1 = xOfFrame(plot, static_cast<double>(segment.endFrame));
        // At least half a unit wide, so that a very short phase still shows. The nested title
        // makes the status text a tooltip in browsers.
        std::fprintf(out,
                     "<rect x=\"%.1f\" y=\"%.0f\" width=\"%.1f\" height=\"%.0f\" fill=\"%s\" fill-opacity=\"%s\">"
                     "<title>%s</title></rect>\n",
                     x0, kTop, std::max(x1 - x0, 0.5), kPlotHeight, style->colour, style->opacity,
                     escapeXml(segment.status).c_str());
        if (segment.phase == Phase::Drop)
            std::fprintf(
                out,
                "<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"#b91c1c\" stroke-width=\"1.5\"/>"
                "<text x=\"%.1f\" y=\"%.0f\" font-size=\"11\" fill=\"#b91c1c\">DROP</text>\n",
                x0, kTop, x0, kTop + kPlotHeight, x0 + 3, kTop + 13);
    }

    // Bar lines from the downbeat, labelled at a spacing that leaves room for
    // the numbers; a song's pickup before bar 1 counts back from bar 0.
    const double framesPerBar = 4.0 * info.samplesPerBeat;
    const double bars = plot.totalFrames / framesPerBar;
    // Doubles until at most 32 labels remain: 100 bars give 4, so the numbers read 1, 5, 9 and so
    // on.
    int labelEvery = 1;
    while (bars / labelEvery > 32) labelEvery *= 2;
    // The first bar line at or after frame 0. With 90000 frames a bar and a downbeat at 135000 it
    // is ceil(-1.5) = -1, drawn at frame 45000 and labelled 0. The small term keeps rounding from
    // losing a line that falls on frame 0.
    const long long firstBar = static_cast<long long>(std::ceil(-info.downbeatFrames / framesPerBar - 1e-9));
    // Half a column of slack lets the closing bar line appear when rounding puts it just past the
    // end; xOfFrame then pulls it back to the edge.
    const double halfColumn = 0.5 * static_cast<double>(plot.totalFrames) / kPlotColumns;
    for (long long bar = firstBar; info.downbeatFrames + bar * framesPerBar <= plot.totalFrames + halfColumn; ++bar) {
        double x = xOfFrame(plot, info.downbeatFrames + bar * framesPerBar);
        // The remainder of a negative multiple is also 0, so bars before the downbeat are labelled
        // at the same spacing.
        bool labelled = bar % labelEvery == 0;
        if (bars <= 128 || labelled)
            std::fprintf(out,
                         "<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"%s\" stroke-width=\"%s\"/>\n",
                         x, kTop, x, kTop + kPlotHeight, bar == 0 && info.downbeatFrames != 0.0 ? "#15803d" : "#94a3b8",
                         bar == 0 && info.downbeatFrames != 0.0 ? "1.5"
                         : labelled                             ? "0.8"
                                                                : "0.3");
        if (labelled)
            std::fprintf(
                out,
                "<text x=\"%.1f\" y=\"%.0f\" font-size=\"11\" fill=\"#334155\" text-anchor=\"middle\">%lld</text>\n", x,
                kTop + kPlotHeight + 16, bar + 1);
    }
    // Set 13 units below the DROP label, so both can be read when a drop starts on the downbeat.
    if (info.downbeatFrames != 0.0)
        std::fprintf(out, "<text x=\"%.1f\" y=\"%.0f\" font-size=\"11\" fill=\"#15803d\">downbeat</text>\n",
                     xOfFrame(plot, info.downbeatFrames) + 3, kTop + 26);
    std::fprintf(out,
                 "<text x=\"%.0f\" y=\"%.0f\" font-size=\"12\" fill=\"#334155\" text-anchor=\"middle\">bar</text>\n",
                 kLeft + kPlotWidth / 2, kTop + kPlotHeight + 34);
    const char* const levels[] = {"+1", "0", "-1"};
    for (int i = 0; i < 3; ++i) {
        double y = yOfValue(1.0 - i);
        std::fprintf(out,
                     "<text x=\"%.0f\" y=\"%.1f\" font-size=\"11\" fill=\"#334155\" text-anchor=\"end\">%s</text>\n",
                     kLeft - 6, y + 4, levels[i]);
    }
    std::fprintf(out,
                 "<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"#94a3b8\" stroke-width=\"0.5\"/>\n",
                 kLeft, yOfValue(0.0), kLeft + kPlotWidth, yOfValue(0.0));

    std::vector<double> upper(kPlotColumns), lower(kPlotColumns), rmsUpper(kPlotColumns), rmsLower(kPlotColumns);
    for (int i = 0; i < kPlotColumns; ++i) {
        upper[i] = plot.maximum[i];
        lower[i] = plot.minimum[i];
        // A column that received no bucket has no samples and would divide by zero.
        double rms = plot.samples[i] ? std::sqrt(plot.sumSquares[i] / static_cast<double>(plot.samples[i])) : 0.0;
        // The rms is held to the peak on each side that has one, so the dark body stays inside the
        // envelope: peaks of 0.2 and -0.9 with an rms of 0.4 draw 0.2 and -0.4.
        rmsUpper[i] = std::min(rms, upper[i] > 0.0 ? upper[i] : rms);
        rmsLower[i] = -std::min(rms, lower[i] < 0.0 ? -lower[i] : rms);
    }
    // yOfValue lets values reach 1.05, which is 7.5 units outside the frame; this clip cuts them
    // there, so overloads run flat into the border.
    std::fprintf(out,
                 "<clipPath id=\"frame\"><rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\"/></clipPath>\n",
                 kLeft, kTop, kPlotWidth, kPlotHeight);
    std::fprintf(out, "<g clip-path=\"url(#frame)\">\n");
    std::fprintf(out, "<path d=\"%s\" fill=\"#1e3a8a\" fill-opacity=\"0.55\"/>\n", envelopePath(upper, lower).c_str());
    std::fprintf(out, "<path d=\"%s\" fill=\"#1e3a8a\" fill-opacity=\"0.9\"/>\n",
                 envelopePath(rmsUpper, rmsLower).c_str());
    std::fprintf(out, "</g>\n");

    // Legend.
    double x = kLeft;
    const double legendY = kTop + kPlotHeight + 54;
    for (const PhaseStyle& style : kPhaseStyles) {
        std::fprintf(out,
                     "<rect x=\"%.0f\" y=\"%.0f\" width=\"14\" height=\"14\" fill=\"%s\" fill-opacity=\"%s\" "
                     "stroke=\"#64748b\" stroke-width=\"0.5\"/>"
                     "<text x=\"%.0f\" y=\"%.0f\" font-size=\"12\" fill=\"#334155\">%s</text>\n",
                     x, legendY - 11, style.colour, style.opacity, x + 20, legendY, style.label);
        // The text's real width is unknown here, so 7 units a character stand for it: "build"
        // moves the next entry by 28 + 35 = 63.
        x += 28 + 7.0 * static_cast<double>(std::strlen(style.label));
    }
    std::fprintf(out,
                 "<text x=\"%.0f\" y=\"%.0f\" font-size=\"12\" fill=\"#334155\" text-anchor=\"end\">output peak %s, "
                 "rms %s</text>\n",
                 kLeft + kPlotWidth, legendY, decibels(log.output.peak).c_str(), decibels(log.output).c_str());
    std::fprintf(out, "</svg>\n");
    return !std::ferror(out);
}
