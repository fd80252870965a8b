// The transport the host runs for the plug-in: a steady tempo in 4/4, a
// position that moves only while playing, and the cues from the command line
// (Fire presses, stops and starts) placed on frames of the render.
#pragma once

#include <cstdint>
#include <vector>

#include "options.h"
#include "vst2/vst2.h"

struct Transport {
    double sampleRate = 48000.0;
    double tempo = 128.0;
    double samplesPerBeat = 22500.0;
    bool playing = true;
    bool changed = true;   // reported once with the next block's time information
    int64_t position = 0;  // in frames; holds still while stopped, as a host's song position does
};

Transport makeTransport(double sampleRate, double tempo, bool playing);
double transportBeat(const Transport& transport);
void setPlaying(Transport& transport, bool playing);
void fillTimeInfo(Transport& transport, VstTimeInfo& info);  // for the block about to run
void advanceTransport(Transport& transport, int32_t frames);

enum class CueKind { FireRelease, FirePress, Stop, Play, MidiFire };

struct Cue {
    int64_t frame = 0;
    CueKind kind = CueKind::FirePress;
    double beat = 0.0;  // as given on the command line
};

int64_t frameOfBeat(double beat, double samplesPerBeat);  // the frame at or before the beat

// All cues in the order they happen; at the same frame a release comes before
// a press, so back-to-back presses are each a fresh press. MIDI cues are not
// among them: they go to the block that holds their frame (buildMidiCues).
// Cue beats count from the output's downbeat, which lies downbeatFrames into it.
std::vector<Cue> buildCues(const RenderOptions& options, double samplesPerBeat, double downbeatFrames = 0.0);

// The --midi-fire notes, in order, on the same frames as --fire presses.
std::vector<Cue> buildMidiCues(const RenderOptions& options, double samplesPerBeat, double downbeatFrames = 0.0);

// The render starts stopped only when its first transport move is a start.
bool startsPlaying(const RenderOptions& options);
