// The render itself: the song goes through the plug-in block by block while
// the host runs the transport and plays the cues; every block's output goes
// to the WAV, the plot, the phase log and the status line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin_host.h"
#include "render_summary.h"
#include "status_line.h"
#include "svg_plot.h"
#include "transport.h"
#include "wav_writer.h"

struct RenderJob {
    const std::vector<std::vector<float>>* source = nullptr;  // one or two channels at the render rate
    int64_t frames = 0;
    double tempo = 128.0;
    int32_t blockSize = 256;
    bool startPlaying = true;
    double downbeatFrames = 0.0;  // the frame of the output where the transport's bar 1 beat 1 falls
    std::vector<Cue> cues;
    // --midi-fire: note ons of fireNote on channel midiChannel (0..15), each
    // sent with the block that holds its frame, at its offset inside it.
    std::vector<Cue> midiCues;
    uint8_t fireNote = 36;
    uint8_t midiChannel = 0;
    // At the input's end the transport stops, as a host's does at the song's
    // end, and the render goes on while the echo and reverbs ring: until the
    // output has stayed below -90 dBFS for quietFrames, at most maxTailFrames.
    // An output that cannot be rewound (a pipe, a device) had its length
    // written first, so its tail always runs the whole maxTailFrames.
    int64_t maxTailFrames = 0;
    int64_t quietFrames = 0;
    bool wholeTail = false;
    int32_t statusIndex = -1;  // parameters whose display texts the host reads back; -1 when absent
    int32_t progressIndex = -1;
    int32_t fireIndex = -1;
};

struct RenderSinks {
    WavWriter* wav = nullptr;
    PlotEnvelope* plot = nullptr;  // null without --plot
    RenderLog* log = nullptr;
    StatusLine* line = nullptr;
};

// Resumes the plug-in, renders, suspends it. Returns false only when the
// output could not be written (the WAV writer holds the reason);
// wallSeconds is the time spent in the loop.
bool runRender(PluginHost& host, const RenderJob& job, RenderSinks& sinks, double& wallSeconds);
