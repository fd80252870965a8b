// The downlifter: stereo band-passed noise falling from 8 kHz to 200 Hz over
// one to four bars after the drop, fading as it falls.
#pragma once

#include <cmath>

#include "engine/mix_bus.h"
#include "engine/noise_source.h"
#include "engine/state_variable_filter.h"
#include "params/portable_math.h"
#include "params/settings.h"

struct Downlifter {
    bool active = false;
    double elapsed = 0.0;  // beats since the drop
    double length = 0.0;   // beats
    StateVariableFilter left;
    StateVariableFilter right;
    float level = 0.0f;  // for the current slice
};

inline void silenceDownlifter(Downlifter& down) {
    down.active = false;
    down.level = 0.0f;
}

// Called by the drop hits.
inline void startDownlifter(Downlifter& down, const EngineSettings& settings) {  // audio thread
    if (!(settings.down > 0.0f)) return;
    down.active = true;
    down.elapsed = 0.0;
    down.length = settings.downlen;
    clearStateVariable(down.left);
    clearStateVariable(down.right);
}

// Q 2 band-passes, the right one a little higher so the fall is wide.
inline void prepareDownlifter(Downlifter& down, const EngineSettings& settings, double duration,
                              float sampleRate) {  // audio thread
    if (!down.active) return;
    const double p = down.elapsed / down.length;
    if (!(p < 1.0)) {  // also a zero length
        silenceDownlifter(down);
        return;
    }
    const float pf = static_cast<float>(p);
    const float cutoff = 8000.0f * pm::pow(0.025f, pf);
    tuneStateVariable(down.left, cutoff, 0.5f, sampleRate);
    tuneStateVariable(down.right, 1.1f * cutoff, 0.5f, sampleRate);
    const float rest = 1.0f - pf;
    down.level = rest * rest * settings.down * 0.3f;
    down.elapsed += duration;
}

// Draws two noise values while sounding, left first.
template <class Noise, class Bus>
inline void renderDownlifter(Downlifter& down, Noise& noise, Bus& bus) {  // audio thread
    if (!(down.level > 0.0f)) return;
    const float bandLeft = runStateVariable(down.left, nextNoise(noise)).band;
    const float bandRight = runStateVariable(down.right, nextNoise(noise)).band;
    bus.candyLeft += down.level * bandLeft;
    bus.candyRight += down.level * bandRight;
    const float send = 0.2f * down.level * bandRight;
    bus.reverbSendLeft += send;
    bus.reverbSendRight += send;
}

// audio thread, per slice: `n` samples with the filters in a local copy.
// It must equal renderDownlifter, the plain per-sample form above, run sample by
// sample: the same bus bits and the same state after (tests/unit/test_drop_hits.cpp).
template <class Noise>
inline void renderDownlifterRun(Downlifter& down, Noise& noise, const MixBusRun& bus, int32_t n) {
    if (!(down.level > 0.0f)) return;
    Downlifter d = down;
    for (int32_t k = 0; k < n; ++k) {
        MixBusRef b = sampleOf(bus, k);
        renderDownlifter(d, noise, b);
    }
    down = d;
}
