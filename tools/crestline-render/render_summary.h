// The render as a sequence of phases read from the plug-in's status text,
// with the level of the output in each, and the summary printed at the end:
// every drop with the peak and RMS of the build before it, of its gap and of
// the drop itself, and where the output reached full scale.
//
// Positions are frames of the output file. They are shown as bar.beat of the
// output (bar 1 beat 1 at the song's downbeat) and, where the transport was
// stopped on the way, as the host's beat as well.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "status_line.h"

// A sample at or beyond this reached full scale: the s16 ceiling, 32767/32768.
constexpr float kFullScale = 0.99997f;

struct Level {
    float peak = 0.0f;
    double sumSquares = 0.0;
    uint64_t samples = 0;    // 0: no block lay wholly inside the phase
    uint64_t fullScale = 0;  // samples at full scale, counted in every block of the phase
    int64_t firstFullScale = -1;
};

struct PhaseSegment {
    Phase phase = Phase::Other;
    std::string status;      // the status text when the phase was first seen
    int64_t startFrame = 0;  // the frame of the output where the phase begins
    int64_t endFrame = 0;
    double hostBeat = 0.0;  // the transport's beat at startFrame
    Level level;
};

struct RenderLog {
    std::vector<PhaseSegment> segments;
    Level output;
    uint64_t nonFinite = 0;  // samples the plug-in gave as NaN or infinity, written as 0
    std::string lastStatus;
    double samplesPerBeat = 22500.0;
    double downbeatFrames = 0.0;  // the frame of the output where bar 1 beat 1 falls
    bool transportMoved = false;  // stopped or started on the way: host beats differ from the output's
    int64_t longestFlatTop = 0;   // the longest run of frames at full scale in one channel
    float candyLevel = -1.0f;     // "Candy Level" as the render ran (0 to 1); -1 when unknown
    std::vector<int64_t> runs;    // per channel, the run still going at the end of the last block
    int64_t inputFrames = 0;      // where the input ended and the tail began
    int64_t totalFrames = 0;      // the whole render, tail included
    bool tailRangOut = false;     // the tail ended in quiet rather than at its cap
    bool wholeTail = false;       // an output that cannot be rewound: the tail ran to its cap
    float tailEndPeak = 0.0f;     // the loudest sample of the tail's last second
};

// One block, with the phase shown before and after it. When the phase
// changed, eventFrame and eventHostBeat say where in the block it did. A
// block in which the phase changed counts towards no phase's level, since it
// holds a little of both (the loud end of a build would otherwise show in
// its gap).
void logBlock(RenderLog& log, Phase before, Phase after, const std::string& status, int64_t startFrame, int32_t frames,
              int64_t eventFrame, double eventHostBeat, const float* const* channels, int channelCount);
void finishLog(RenderLog& log, int64_t totalFrames);

// Beats of the output counted from its downbeat, and "bar 9.1" for a frame.
double outputBeat(const RenderLog& log, double frame);
std::string outputBar(const RenderLog& log, double frame);
// "bar 9.1" of the output, with " [host bar 8.1]" when the two differ.
std::string eventPosition(const RenderLog& log, int64_t frame, double hostBeat);

std::string decibels(float peak);
std::string decibels(const Level& level);  // the RMS

void printSummary(FILE* out, const RenderLog& log, double sampleRate);
