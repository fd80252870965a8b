// The render as a sequence of phases read from the plug-in's status text,
// with the level of the output in each, and the summary printed at the end:
// every drop with the peak and RMS of the build before it, of its gap and of
// the drop itself.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "status_line.h"

struct Level {
    float peak = 0.0f;
    double sumSquares = 0.0;
    uint64_t samples = 0;  // 0: no block lay wholly inside the phase
};

struct PhaseSegment {
    Phase phase = Phase::Other;
    std::string status;  // the status text when the phase was first seen
    int64_t startFrame = 0;
    int64_t endFrame = 0;
    double startBeat = 0.0;  // transport beats: the middle of the first block that showed the phase
    Level level;
};

struct RenderLog {
    std::vector<PhaseSegment> segments;
    Level output;
    uint64_t nonFinite = 0;  // samples the plug-in gave as NaN or infinity, written as 0
    std::string lastStatus;
};

// One block, with the phase shown before it and after it. A block in which
// the phase changed counts towards no phase's level, since it holds a little
// of both (the loud end of a build would otherwise show in its gap).
void logBlock(RenderLog& log, Phase before, Phase after, const std::string& status, int64_t startFrame,
              int32_t frames, double startBeat, double endBeat, const float* const* channels, int channelCount);
void finishLog(RenderLog& log, int64_t totalFrames);

std::string decibels(float peak);
std::string decibels(const Level& level);  // the RMS

void printSummary(FILE* out, const RenderLog& log);
