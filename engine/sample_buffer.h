// A decoded, immutable stereo sample at its own sample rate. Built and freed
// on the loader thread only; the audio thread reads it through a published
// pointer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

struct SampleBuffer {
    std::vector<float> left;
    std::vector<float> right;  // same length as left
    double sampleRate = 44100.0;

    size_t frames() const { return left.size(); }
};

// Frames both channels hold, so a voice never reads past either end.
inline size_t frameCount(const SampleBuffer& buffer) { return std::min(buffer.left.size(), buffer.right.size()); }

// What a voice reads of its buffer, fixed while it holds it: taken once per
// run rather than from the buffer's vectors every sample.
struct VoiceSource {
    size_t count;
    double frames;
    const float* left;
    const float* right;
};

inline VoiceSource voiceSource(const SampleBuffer& buffer) {
    const size_t count = frameCount(buffer);
    return {count, static_cast<double>(count), buffer.left.data(), buffer.right.data()};
}
