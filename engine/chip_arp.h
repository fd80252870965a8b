// The chip arp: a 25 % pulse wave playing the key's chord up, down, up and
// down or at random, one plucked note per grid step, panned left and right on
// alternate steps. Every run starts at step 0, so a seed always plays the
// same notes at the same place of every build.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/block_ops.h"
#include "engine/hashes.h"
#include "engine/limits.h"
#include "engine/mix_bus.h"
#include "engine/oscillators.h"
#include "engine/simd4.h"
#include "engine/timeline.h"
#include "params/portable_math.h"
#include "params/settings.h"

enum ArpWhere : int32_t {
    kArpLastBeat = 0,
    kArpLastBar = 1,
    kArpWholeBuild = 2,
    kArpAfterDrop = 3,
};

enum ArpPattern : int32_t {
    kArpUp = 0,
    kArpDown = 1,
    kArpUpDown = 2,
    kArpRandom = 3,
};

constexpr int32_t kArpChordCount = 6;
constexpr int32_t kArpMaxNotes = 16;

struct ChipArp {
    float level = 0.0f;
    float decay = 0.0f;
    float phase = 0.0f;  // never reset: a new note carries on from the last
    float increment = 0.0f;
    float pan = 0.0f;
    int64_t step = 0;
};

// The drop and the start of every run count the steps from 0 again.
inline void restartArpSteps(ChipArp& arp) { arp.step = 0; }

inline void silenceArp(ChipArp& arp) {
    arp.level = 0.0f;
    arp.step = 0;
}

// Chord tones in semitones above the key: [scale][arpchord], 0 major, 1 minor;
// Triad, Seventh, Sus2, Sus4, Power, Ninth.
struct ArpChord {
    int32_t count;
    int32_t tones[4];
};

constexpr ArpChord kArpChords[2][kArpChordCount] = {
    {{3, {0, 4, 7}}, {4, {0, 4, 7, 11}}, {3, {0, 2, 7}}, {3, {0, 5, 7}}, {3, {0, 7, 12}}, {4, {0, 4, 7, 14}}},
    {{3, {0, 3, 7}}, {4, {0, 3, 7, 10}}, {3, {0, 2, 7}}, {3, {0, 5, 7}}, {3, {0, 7, 12}}, {4, {0, 3, 7, 14}}},
};

// The chord octave by octave, tones in table order. Returns the note count
// (0 when arpoct is below 1).
inline int32_t buildArpNotes(int32_t chord, int32_t scale, int32_t octaves, int32_t (&notes)[kArpMaxNotes]) {
    if (chord < 0) chord = 0;
    if (chord >= kArpChordCount) chord = kArpChordCount - 1;
    const ArpChord& c = kArpChords[scale == 1 ? 1 : 0][chord];
    int32_t count = 0;
    for (int32_t o = 0; o < octaves && count < kArpMaxNotes; ++o)
        for (int32_t t = 0; t < c.count && count < kArpMaxNotes; ++t) notes[count++] = c.tones[t] + 12 * o;
    return count;
}

// Which of `count` notes step s plays.
inline int32_t arpNoteIndex(int32_t pattern, int64_t step, int32_t count, int32_t seed) {
    const int64_t n = count;
    switch (pattern) {
        case kArpDown:
            return static_cast<int32_t>(n - 1 - step % n);
        case kArpUpDown: {
            const int64_t period = n > 1 ? 2 * n - 2 : 1;
            const int64_t g = step % period;
            return static_cast<int32_t>(g < n ? g : period - g);
        }
        case kArpRandom:
            return static_cast<int32_t>(arpHash(seed, step) % static_cast<uint32_t>(count));
        default:
            return static_cast<int32_t>(step % n);
    }
}

// Plays step s: a new note replaces the previous one, decaying with a time
// constant of 35 % of a step. Key 0 plays from C5.
inline void playArpStep(ChipArp& arp, int64_t step, const EngineSettings& settings, float sampleRate,
                        double samplesPerBeat) {  // audio thread
    int32_t notes[kArpMaxNotes];
    const int32_t count = buildArpNotes(settings.arpchord, settings.scale, settings.arpoct, notes);
    if (count <= 0) return;
    const int32_t tone = notes[arpNoteIndex(settings.arppat, step, count, settings.seed)];
    const float frequency = 440.0f * pm::exp2(static_cast<float>(tone + settings.key + 72 - 69) / 12.0f);
    arp.level = 1.0f;
    arp.increment = frequency / sampleRate;
    arp.decay = pm::exp(-1.0f / static_cast<float>(0.35 * settings.arprate * samplesPerBeat));
    arp.pan = (step & 1) != 0 ? 0.35f : -0.35f;
}

inline bool arpWindowHolds(int32_t where, double relative, double gap) {
    switch (where) {
        case kArpLastBeat:
            return relative >= -gap - 1.0;
        case kArpLastBar:
            return relative >= -4.0;
        case kArpWholeBuild:
            return true;
        default:
            return false;
    }
}

// Build-window events. Until the Arp Where window opens the step counter is
// held at 0, so each run starts from the first note; "After Drop" holds it
// at 0 throughout the build.
inline void runArpBuildEvents(ChipArp& arp, const SliceTimeline& slice, const EngineSettings& settings,
                              float sampleRate, double samplesPerBeat) {  // audio thread
    if (!slice.inBuild || !(slice.relativeEnd < -settings.gap)) return;
    if (!arpWindowHolds(settings.arpwhere, slice.relative, settings.gap)) {
        restartArpSteps(arp);
        return;
    }
    if (!(settings.arp > 0.0f) || !(settings.arprate > 0.0)) return;
    if (crossesGrid(slice.relative, slice.relativeEnd, settings.arprate)) {
        playArpStep(arp, arp.step, settings, sampleRate, samplesPerBeat);
        ++arp.step;
    }
}

// "After Drop": the counter went to 0 at the drop, and the grid counts from
// it, so step 0 lands on the drop.
inline void runArpAfterDropEvents(ChipArp& arp, const SliceTimeline& slice, const EngineSettings& settings,
                                  float sampleRate, double samplesPerBeat) {  // audio thread
    if (settings.arpwhere != kArpAfterDrop || !(settings.arp > 0.0f) || !(settings.arprate > 0.0)) return;
    if (!slice.dropPhase || !(slice.sinceDrop < 4.0)) return;
    if (crossesGrid(slice.sinceDrop, slice.sinceDropEnd, settings.arprate)) {
        playArpStep(arp, arp.step, settings, sampleRate, samplesPerBeat);
        ++arp.step;
    }
}

template <class Bus>
inline void renderArp(ChipArp& arp, const EngineSettings& settings, Bus& bus) {  // audio thread
    if (!(arp.level > 0.0001f)) return;
    advancePhase(arp.phase, arp.increment);
    const float pulse = settings.arp * arp.level * (arp.phase < 0.25f ? 0.13f : -0.13f);
    bus.candyLeft += pulse * (1.0f - arp.pan);
    bus.candyRight += pulse * (1.0f + arp.pan);
    bus.echoSend += pulse * settings.arpecho;
    arp.level *= arp.decay;
}

// audio thread, per slice: `n` samples, the phase and level sample by sample
// while the note sounds, then the pulse and the buses four samples at a time.
// It must equal renderArp, the plain per-sample form above, run sample by
// sample: the same bus bits and the same state after (tests/unit/test_generator_runs.cpp).
inline void renderArpRun(ChipArp& arp, const EngineSettings& settings, const MixBusRun& bus, int32_t n) {
    if (!(arp.level > 0.0001f)) return;
    const float amount = settings.arp;
    const float echo = settings.arpecho;
    const float leftGain = 1.0f - arp.pan;
    const float rightGain = 1.0f + arp.pan;
    for (int32_t first = 0; first < n && arp.level > 0.0001f; first += kSliceFrames) {
        const int32_t count = n - first < kSliceFrames ? n - first : kSliceFrames;
        float phases[kSliceFrames], levels[kSliceFrames];
        float phase = arp.phase;
        float level = arp.level;
        int32_t sounding = 0;
        for (; sounding < count && level > 0.0001f; ++sounding) {
            advancePhase(phase, arp.increment);
            phases[sounding] = phase;
            levels[sounding] = level;
            level *= arp.decay;
        }
        arp.phase = phase;
        arp.level = level;
        // Phases are never negative, so their bits order them.
        float pulse[kSliceFrames];
        forEachFrameByFours(sounding, [&](int32_t k) {
            const int32_t bits = std::bit_cast<int32_t>(phases[k]);
            pulse[k] = amount * levels[k] * laneSelect(laneMask(bits < 0x3E800000), 0.13f, -0.13f);
        });
        float* const candyLeft = bus.candyLeft + first;
        float* const candyRight = bus.candyRight + first;
        float* const echoSend = bus.echoSend + first;
        addFramesTimes(candyLeft, pulse, leftGain, sounding);
        addFramesTimes(candyRight, pulse, rightGain, sounding);
        addFramesTimes(echoSend, pulse, echo, sounding);
    }
}
