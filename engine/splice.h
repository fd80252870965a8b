// A jump glided out. When a stage switches what it plays at a slice start
// (another input effect, a filter switched in or out, a pitch shifter taking
// over from the plain track), the difference between its last sample before
// the switch and its first after it is added back and faded out in a straight
// line over a few milliseconds: the switch sounds as a quick crossfade, never
// as a click, and a steady signal comes out as it went in.
#pragma once

#include <cstdint>

struct Splice {
    float left = 0.0f;  // the jump still being glided out
    float right = 0.0f;
    float lastLeft = 0.0f;  // the stage's last output, glide included
    float lastRight = 0.0f;
    float weight = 0.0f;   // how much of the jump is still added, 1 down to 0
    float fall = 0.0f;     // the weight's fall per sample
    bool pending = false;  // the stage switched at the start of this slice
    bool placed = false;   // a slice has run since the clear: there is a last sample to glide from
};

constexpr float kSpliceSeconds = 0.003f;

// audio or host thread
inline void clearSplice(Splice& s) { s = Splice{}; }

// The stage switches at the start of the next slice it runs.
inline void markSplice(Splice& s) { s.pending = true; }

// After the stage has made `n` samples of a slice in place: a switch at its
// start takes its jump from the last sample before; a glide under way goes
// on. Costs a compare while nothing glides.
inline void runSplice(Splice& s, float* left, float* right, int32_t n, float sampleRate) {  // audio thread
    if (n <= 0) return;
    if (s.pending) {
        s.pending = false;
        if (s.placed) {
            s.left = s.lastLeft - left[0];
            s.right = s.lastRight - right[0];
            s.weight = 1.0f;
            s.fall = 1.0f / (kSpliceSeconds * sampleRate);
        }
    }
    if (s.weight > 0.0f) {
        float weight = s.weight;
        const float jumpLeft = s.left;
        const float jumpRight = s.right;
        const float fall = s.fall;
        for (int32_t i = 0; i < n; ++i) {
            left[i] += jumpLeft * weight;
            right[i] += jumpRight * weight;
            weight = weight > fall ? weight - fall : 0.0f;
        }
        s.weight = weight;
    }
    s.lastLeft = left[n - 1];
    s.lastRight = right[n - 1];
    s.placed = true;
}
