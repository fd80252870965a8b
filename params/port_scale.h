// A control's value in the unit its display shows, as a host without the
// plug-in's own texts carries it: "Volume" at plain 0.5 is 100 (%), "Impact
// Decay" at 0.5 is 0.95 (s), a choice its index. One small record a
// parameter, with both directions; the way back is what a port's value
// becomes in the plug-in, so it takes any float.
#pragma once

#include <cstdint>

#include "params/descriptor.h"
#include "params/scales.h"

struct PortScale {
    enum class Map : int32_t {
        Plain,  // the plain value itself: choices, toggles, whole numbers, selections
        Times,  // plain x factor (a percent)
        Curve,  // scaled(scale, plain) x factor (seconds, kHz, Hz, semitones, x)
    };
    Map map = Map::Plain;
    Scale scale;
    float factor = 1.0f;
    float plainLow = 0.0f;  // the plain range the port covers
    float plainHigh = 1.0f;
    float portLow = 0.0f;  // and its ends in the port's unit
    float portHigh = 1.0f;
};

// Built once per parameter (host thread).
PortScale portScaleOf(const ParameterDescriptor& descriptor);

// The port's number for a plain value: the number the display shows, and of
// the floats next to it the one that comes back as the same plain bits, where
// one does (host thread).
float portFromPlain(const PortScale& scale, float plain);

// The plain value a port's number stands for: anything below the port's
// range is its low end, +inf and beyond its high end, and NaN, no number,
// stays NaN, which the plug-in model never stores (any thread; no
// allocation, the portable maths only, so every target gets the same bits).
float plainFromPort(const PortScale& scale, float port);

// Whether the display moves logarithmically over the port's range.
bool portIsLogarithmic(const PortScale& scale);

// The progress output in percent from the build's progress step out of 33,
// as the display counts it: 0 before the build, 100 when it is complete and
// at the drop.
float progressPercent(int32_t step);
