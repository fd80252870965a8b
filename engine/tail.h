// How long the output can go on sounding once the input stops, from the
// settings alone (host thread): what a host is told as the plug-in's tail.
#pragma once

#include "engine/limits.h"
#include "params/settings.h"

// What the tail is worked out from besides the settings: the seconds each
// published sample lasts at its own rate (0 where a slot is empty) and the
// beat at the tempo the engine last ran at.
struct TailInputs {
    double sampleSeconds[kSampleSlotCount] = {};
    double beatSeconds = 0.5;
};

// Seconds from a full-scale drop until the output stays below -90 dBFS.
double ringOutSeconds(const EngineSettings& settings, const LaneSettings (&lanes)[kLaneCount],
                      const TailInputs& inputs);  // host thread
