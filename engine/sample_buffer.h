// A decoded, immutable stereo sample at its own sample rate. Built and freed
// on the loader thread only; the audio thread reads it through a published
// pointer.
#pragma once

#include <cstddef>
#include <vector>

struct SampleBuffer {
    std::vector<float> left;
    std::vector<float> right;  // same length as left
    double sampleRate = 44100.0;

    size_t frames() const { return left.size(); }
};
