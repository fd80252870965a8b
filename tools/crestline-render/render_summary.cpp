#include "render_summary.h"

#include <cmath>

namespace {

void addToLevel(Level& level, const float* const* channels, int channelCount, int32_t frames) {
    for (int c = 0; c < channelCount; ++c) {
        const float* samples = channels[c];
        double squares = 0.0;
        float peak = level.peak;
        for (int32_t i = 0; i < frames; ++i) {
            float magnitude = std::fabs(samples[i]);
            if (magnitude > peak) peak = magnitude;
            squares += static_cast<double>(samples[i]) * samples[i];
        }
        level.peak = peak;
        level.sumSquares += squares;
        level.samples += static_cast<uint64_t>(frames);
    }
}

// Beats as the summary prints them, so that a bar and beat never disagree
// with the number beside it (55.997 is shown as 56.00, bar 15.1).
double shownBeat(double beat) { return std::round(beat * 100.0) / 100.0; }

std::string beatRange(const PhaseSegment& segment, const PhaseSegment* next) {
    char text[64];
    if (next)
        std::snprintf(text, sizeof text, "beats %.2f-%.2f", shownBeat(segment.startBeat), shownBeat(next->startBeat));
    else
        std::snprintf(text, sizeof text, "from beat %.2f", shownBeat(segment.startBeat));
    return text;
}

void printPhase(FILE* out, const char* label, const PhaseSegment* segment, const PhaseSegment* next) {
    if (!segment) {
        std::fprintf(out, "  %-7s none\n", label);
        return;
    }
    if (segment->level.samples == 0) {
        std::fprintf(out, "  %-7s %-19s  %s\n", label, beatRange(*segment, next).c_str(),
                     next ? "too short to measure at this block size" : "where the render ends");
        return;
    }
    std::fprintf(out, "  %-7s %-19s  peak %10s  rms %10s\n", label, beatRange(*segment, next).c_str(),
                 decibels(segment->level.peak).c_str(), decibels(segment->level).c_str());
}

}  // namespace

void logBlock(RenderLog& log, Phase before, Phase after, const std::string& status, int64_t startFrame,
              int32_t frames, double startBeat, double endBeat, const float* const* channels, int channelCount) {
    if (log.segments.empty() || log.segments.back().phase != after) {
        if (!log.segments.empty()) log.segments.back().endFrame = startFrame;
        PhaseSegment segment;
        segment.phase = after;
        segment.status = status;
        segment.startFrame = startFrame;
        segment.endFrame = startFrame + frames;
        segment.startBeat = 0.5 * (startBeat + endBeat);
        log.segments.push_back(segment);
    }
    PhaseSegment& current = log.segments.back();
    current.endFrame = startFrame + frames;
    if (before == after) addToLevel(current.level, channels, channelCount, frames);
    addToLevel(log.output, channels, channelCount, frames);
    log.lastStatus = status;
}

void finishLog(RenderLog& log, int64_t totalFrames) {
    if (!log.segments.empty()) log.segments.back().endFrame = totalFrames;
}

std::string decibels(float peak) {
    char text[32];
    if (!(peak > 0.0f)) return "-inf dBFS";
    std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(static_cast<double>(peak)));
    return text;
}

std::string decibels(const Level& level) {
    if (level.samples == 0) return decibels(0.0f);
    return decibels(static_cast<float>(std::sqrt(level.sumSquares / static_cast<double>(level.samples))));
}

void printSummary(FILE* out, const RenderLog& log) {
    const std::vector<PhaseSegment>& segments = log.segments;
    int drops = 0;
    bool anyBuild = false;
    for (size_t i = 0; i < segments.size(); ++i) {
        const PhaseSegment* next = i + 1 < segments.size() ? &segments[i + 1] : nullptr;
        if (segments[i].phase == Phase::Building) anyBuild = true;
        if (segments[i].phase != Phase::Drop) continue;
        const PhaseSegment* gap = i >= 1 && segments[i - 1].phase == Phase::Gap ? &segments[i - 1] : nullptr;
        size_t before = gap ? 2 : 1;
        const PhaseSegment* build =
            i >= before && segments[i - before].phase == Phase::Building ? &segments[i - before] : nullptr;
        // The drop lies inside the first block that shows it.
        double dropBeat = shownBeat(segments[i].startBeat);
        std::fprintf(out, "drop %d at beat %.2f (%s)\n", ++drops, dropBeat, barAndBeat(dropBeat).c_str());
        printPhase(out, "before", build, build ? (gap ? gap : &segments[i]) : nullptr);
        printPhase(out, "gap", gap, gap ? &segments[i] : nullptr);
        printPhase(out, "after", &segments[i], next);
    }
    size_t last = segments.size();
    if (last >= 1 && segments[last - 1].phase == Phase::Gap) --last;
    if (last >= 1 && segments[last - 1].phase == Phase::Building)
        std::fprintf(out, "build from beat %.2f (%s) still under way when the render ended\n",
                     shownBeat(segments[last - 1].startBeat), barAndBeat(shownBeat(segments[last - 1].startBeat)).c_str());
    if (drops == 0 && !anyBuild)
        std::fprintf(out, "no build or drop in this render (the plug-in shows \"%s\")\n", log.lastStatus.c_str());
    std::fprintf(out, "output peak %s, rms %s\n", decibels(log.output.peak).c_str(), decibels(log.output).c_str());
}
