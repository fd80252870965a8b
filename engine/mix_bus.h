// The six per-sample accumulators that every voice adds into, and the same
// buses over a run of samples for units that render a whole slice at once.
#pragma once

#include <cstdint>

#include "engine/limits.h"

struct MixBus {
    float candyLeft = 0.0f;
    float candyRight = 0.0f;
    float echoSend = 0.0f;
    float reverbSendLeft = 0.0f;
    float reverbSendRight = 0.0f;
    float thunderSend = 0.0f;
};

// The buses of consecutive samples, one array each.
struct MixBusRun {
    float* candyLeft;
    float* candyRight;
    float* echoSend;
    float* reverbSendLeft;
    float* reverbSendRight;
    float* thunderSend;
};

// A run of one sample over a MixBus.
inline MixBusRun runOf(MixBus& bus) {
    return {&bus.candyLeft,      &bus.candyRight,      &bus.echoSend,
            &bus.reverbSendLeft, &bus.reverbSendRight, &bus.thunderSend};
}

// The buses of a whole render slice.
struct SliceBus {
    float candyLeft[kSliceFrames];
    float candyRight[kSliceFrames];
    float echoSend[kSliceFrames];
    float reverbSendLeft[kSliceFrames];
    float reverbSendRight[kSliceFrames];
    float thunderSend[kSliceFrames];

    MixBusRun run() { return {candyLeft, candyRight, echoSend, reverbSendLeft, reverbSendRight, thunderSend}; }
};

// Sample k of a run, added into as a unit adds into a MixBus.
struct MixBusRef {
    float& candyLeft;
    float& candyRight;
    float& echoSend;
    float& reverbSendLeft;
    float& reverbSendRight;
    float& thunderSend;
};

inline MixBusRef sampleOf(const MixBusRun& run, int32_t k) {
    return {run.candyLeft[k],      run.candyRight[k],      run.echoSend[k],
            run.reverbSendLeft[k], run.reverbSendRight[k], run.thunderSend[k]};
}
