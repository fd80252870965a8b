// The build's treatment of the host's own track: brostep switches that chop,
// reverse, repeat or mute beat fragments, a stutter that repeats a captured
// fragment ever faster and higher, a tape stop that slows the track to a halt,
// a resonant filter sweep, a duck that pulls the track down as the build
// rises, and the gap that silences it just before the drop. The same stage
// keeps the candy gate, open only inside the build before the gap.
//
// Everything reads the track back from the engine's capture ring, which always
// holds the last 4.2 seconds; the engine owns the ring and its write counter.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/block_ops.h"
#include "engine/coefficient_memo.h"
#include "engine/scoped_local.h"
#include "engine/splice.h"
#include "engine/state_variable_filter.h"
#include "engine/stereo_ring.h"
#include "engine/timeline.h"
#include "params/settings.h"

enum InputEffectMode : int32_t {
    kInputNone = 0,
    kInputSwitches = 1,
    kInputStutter = 2,
    kInputTapeStop = 3,
};

enum SwitchWhere : int32_t {
    kSwitchOff = 0,
    kSwitchLastBar = 1,
    kSwitchLastTwoBars = 2,
    kSwitchWholeBuild = 3,
    kSwitchAfterDrop = 4,
};

enum SweepKind : int32_t {
    kSweepOff = 0,
    kSweepHighPassRise = 1,
    kSweepLowPassClose = 2,
    kSweepBandPass = 3,
};

struct TrackEffects {
    int32_t mode = kInputNone;

    // Switches: one pattern per segment of the absolute beat grid.
    int64_t segment = -1;         // -1: none yet
    double segmentCounter = 0.0;  // samples into the segment
    double segmentLength = 0.0;   // samples
    double segmentEnd = 0.0;      // the counter value at the segment's grid line: its fade out ends there
    uint64_t segmentCapture = 0;  // write counter at the segment start
    int32_t pattern = 0;          // 0 passes the track, 1..5 switch it

    // Stutter.
    uint64_t stutterCapture = 0;
    double stutterCounter = 0.0;
    double stutterOffset = 0.0;
    double stutterCaptureLength = 0.0;  // samples captured before repeating
    double stutterRepeat = 0.0;         // repeat length in samples, the one in play
    double stutterRepeatNext = 0.0;     // the slice's repeat length: it takes over at the next loop point
    float stutterRate = 1.0f;           // read speed: the repeats rise in pitch
    float stutterAmount = 0.0f;

    // Tape stop.
    uint64_t tapeCapture = 0;
    double tapeOffset = 0.0;
    float tapeSpeed = 1.0f;
    float tapeGain = 1.0f;
    float tapeSpeedStep = 0.0f;  // per sample, towards the slice end's speed and gain
    float tapeGainStep = 0.0f;

    // Filter sweep, both channels tuned alike.
    bool sweepActive = false;
    int32_t sweepKind = kSweepOff;
    float sweepCutoff = 0.0f;  // Hz, for the current slice
    float sweepGain = 1.0f;
    StateVariableFilter sweepLeft;
    StateVariableFilter sweepRight;
    CoefficientMemo<float, 2> spanMemo;  // sweepSpan, by kind and depth

    // A switch of input effect, or the sweep switched in or out, glided out.
    Splice splice;

    // Duck, track gap gain and candy gate, each a 2 ms one-pole towards its
    // target so neither the gap nor the gate ever clicks.
    float duck = 1.0f;
    float gapGain = 1.0f;
    float candyGate = 1.0f;
    float duckTarget = 1.0f;
    float gapTarget = 1.0f;
    float candyGateTarget = 1.0f;
    float smoothing = 0.0f;
    CoefficientMemo<float, 1> smoothingMemo;  // by rate
};

struct TrackPair {
    float left;
    float right;
};

// The processed track (after duck and gap) and the candy gate of this sample.
struct ProcessedTrack {
    float left;
    float right;
    float candyGate;
};

void resetTrackEffects(TrackEffects& fx);  // audio or host thread

// A transport stop or jump: back to the plain track, and the next switch
// segment is drawn afresh.
void forgetInputEffect(TrackEffects& fx);  // audio thread

// The input-effect mode for this slice, by precedence: tape stop over stutter
// over switches; none in the gap.
int32_t chooseInputMode(const SliceTimeline& slice, const EngineSettings& settings);

// Sweep coefficient maths, `progress` being the linear build progress.
float sweepQ(int32_t kind, float resonance);
float sweepCutoffHz(int32_t kind, float depth, float progress);
// The same in two steps: the part fixed by the settings, then the progress.
float sweepSpan(int32_t kind, float depth);
float sweepCutoffFrom(int32_t kind, float span, float progress);

// Once per slice, before the sample loop: mode and its values, sweep tuning,
// gain targets. `writeCounter` is the capture ring's counter at the slice start.
// `lastLeft`, `lastRight`: the dry track's sample before the slice.
void prepareTrackEffects(TrackEffects& fx, const SliceTimeline& slice, const EngineSettings& settings,
                         double samplesPerBeat, float sampleRate, uint64_t writeCounter, float lastLeft = 0.0f,
                         float lastRight = 0.0f);  // audio thread

namespace track_detail {

// Masking the capture position first keeps the read position small, so the
// fraction keeps its precision however long the host has been playing.
// 32-bit ARM converts a 64-bit integer in a library call; an index of a ring
// below 2^32 samples takes the 32-bit instruction there, the same value.
inline double ringBase(uint64_t capture, uint64_t mask) {
#if defined(__arm__) && !defined(__aarch64__)
    if (mask <= UINT32_MAX) return static_cast<double>(static_cast<uint32_t>(capture & mask));
#endif
    return static_cast<double>(capture & mask);
}

inline float clampUnit(double x) { return static_cast<float>(std::clamp(x, 0.0, 1.0)); }

inline bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The ring's counter starts at 0 with the engine and again at each reset (a
// program or state change, which forgets what the ring held): until the
// writer has filled the ring once, everything before counter 0 reads as
// silence. A segment that plays back from before its own start (backwards,
// again, an octave down) and reaches that far would step from silence to the
// track, or from the track to silence, at the first sample recorded; the wet
// fades there over the same 64 samples as at the segment edges. `q` is then
// the counter position itself, as the capture is below the ring's length.
inline bool nearFirstRecorded(const StereoRing& ring, uint64_t capture) { return capture <= ring.mask; }

inline float recordedEdge(double q) { return clampUnit(q / 64.0); }

// `fresh`: the capture ring's freshLimit for this sample (or EveryIndexFresh).
template <class Fresh>
inline TrackPair runSwitches(TrackEffects& fx, const StereoRing& ring, Fresh fresh, float dryLeft, float dryRight) {
    const double w = fx.segmentCounter;
    fx.segmentCounter = w + 1.0;
    if (fx.pattern == 0) return {dryLeft, dryRight};
    const double s = fx.segmentLength;
    const double end = fx.segmentEnd;
    const double c = ringBase(fx.segmentCapture, ring.mask);
    double q = 0.0;
    double loopFade = 1.0;
    switch (fx.pattern) {
        case 2:
            q = c - 1.0 - w;
            break;  // the segment before, backwards
        case 3:
            q = c - s + w;
            break;  // the segment before, again
        case 4:
            q = c - s + 0.5 * w;
            break;  // the segment before, an octave down
        case 5: {
            const double loop = std::max(0.25 * s, 64.0);
            const double r = std::fmod(w, loop);
            q = c + r;
            loopFade = std::min(r, loop - r) / 64.0;
            break;  // this segment's first quarter, looped
        }
        default:
            break;
    }
    float wetLeft = 0.0f;
    float wetRight = 0.0f;
    if (fx.pattern != 1) {
        const StereoSample wet = readFreshStereo(ring, ring.mask, q, fresh);
        const float edge = fx.pattern <= 4 && nearFirstRecorded(ring, fx.segmentCapture) ? recordedEdge(q) : 1.0f;
        wetLeft = wet.left * edge;
        wetRight = wet.right * edge;
    }
    // 64-sample fades at both segment edges, and at the loop points of the
    // looped quarter; the fade out ends on the grid line, however late in its
    // slice the next segment is taken up.
    const float f = clampUnit(std::min(std::min(w, end - w) / 64.0, loopFade));
    return {wetLeft * f + dryLeft * (1.0f - f), wetRight * f + dryRight * (1.0f - f)};
}

// `w`: the capture ring's write counter at this sample (already written).
template <class Fresh>
inline TrackPair runStutter(TrackEffects& fx, const StereoRing& ring, uint64_t w, Fresh fresh, float dryLeft,
                            float dryRight) {
    const double k = fx.stutterCounter;
    fx.stutterCounter = k + 1.0;
    if (k < fx.stutterCaptureLength) {  // still capturing
        fx.stutterRepeat = fx.stutterRepeatNext;
        return {dryLeft, dryRight};
    }
    const double o = fx.stutterOffset;
    const double r = fx.stutterRepeat;
    const double q = ringBase(fx.stutterCapture, ring.mask) + o;
    const StereoSample wet = readFreshStereo(ring, ring.mask, q, fresh);
    const float wetLeft = wet.left;
    const float wetRight = wet.right;
    // 96-sample fades at the repeat edges; a new repeat length takes over at
    // a loop point, where the fade is closed.
    // min(o, r - o) / 96 is min(o / 96, (r - o) / 96): dividing by 96 keeps the order.
    const float fade = clampUnit(std::min(o, r - o) / 96.0);
    // The first repeat takes the track over in a crossfade of the same 96
    // samples, instead of pulling the dry track away at once.
    const float entry = clampUnit((k - fx.stutterCaptureLength) * (1.0 / 96.0));
    double next = o + static_cast<double>(fx.stutterRate);
    if (next >= r) {
        next -= r;
        fx.stutterRepeat = fx.stutterRepeatNext;
        if (next >= fx.stutterRepeat) next = std::fmod(next, fx.stutterRepeat);
        // A stutter that outlasts the ring takes its fragment again from the
        // newest audio, at a loop point (where the fade is closed), before the
        // writer can reach the one it plays. Between two loop points the
        // reader covers at most one fragment, as it never slows below 1.
        const double longest = std::max(fx.stutterCaptureLength, r);
        const uint64_t fragment = static_cast<uint64_t>(std::ceil(longest));
        if (w - fx.stutterCapture + 2 * fragment + 2 >= ring.mask + 1) fx.stutterCapture = w - fragment;
    }
    fx.stutterOffset = next;
    const float amount = fx.stutterAmount * entry;
    return {dryLeft + amount * (wetLeft * fade - dryLeft), dryRight + amount * (wetRight * fade - dryRight)};
}

template <class Fresh>
inline TrackPair runTapeStop(TrackEffects& fx, const StereoRing& ring, Fresh fresh) {
    const double q = ringBase(fx.tapeCapture, ring.mask) + fx.tapeOffset;
    fx.tapeOffset += static_cast<double>(fx.tapeSpeed);
    const StereoSample wet = readFreshStereo(ring, ring.mask, q, fresh);
    const float gain = fx.tapeGain;
    // Speed and gain glide sample by sample through the slice.
    fx.tapeSpeed = std::max(fx.tapeSpeed + fx.tapeSpeedStep, 0.0f);
    fx.tapeGain = std::max(gain + fx.tapeGainStep, 0.0f);
    return {gain * wet.left, gain * wet.right};
}

// runSwitches over `n` samples for one pattern (fixed for the slice), with
// the capture write of each sample just before its read; `post` then works
// on each sample's pair in place (a copy of it, whose state the loop keeps
// in registers, is copied back at the end); `freshAt(i)` the ring's
// freshness at sample i, just after its write.
template <int32_t Pattern, class FreshAt, class Post>
inline void runSwitchesRun(TrackEffects& fx, StereoRing& ring, uint64_t writeCounter, const float* dryLeft,
                           const float* dryRight, float* outLeft, float* outRight, int32_t n, FreshAt freshAt,
                           Post& postState) {
    Post post = postState;
    const uint64_t mask = ring.mask;
    float* ringLeft = ring.left.data();
    float* ringRight = ring.right.data();
    const double s = fx.segmentLength;
    const double end = fx.segmentEnd;
    const double c = ringBase(fx.segmentCapture, mask);
    const double loop = std::max(0.25 * s, 64.0);
    // The segment may reach back before the first sample recorded (recordedEdge).
    const bool nearStart = nearFirstRecorded(ring, fx.segmentCapture);
    ScopedLocal localCounter(fx.segmentCounter);
    double& counter = localCounter.value;
    // The looped pattern's fmod(w, loop), kept by steps: w goes up by exactly
    // 1 while it is a whole number below 2^31, and then w = k loop + r gives
    // w + 1 = k loop + (r + 1), whose remainder is r + 1 (exact, as it is
    // fmod's value) just where r + 1 stays below the loop; the rounded sum
    // compares with the loop as the exact one does. Elsewhere, fmod again.
    double looped = 0.0;
    bool steps = false;
    if constexpr (Pattern == 5) {
        steps = counter >= 0.0 && counter < 0x1p31 && static_cast<double>(static_cast<int32_t>(counter)) == counter;
        looped = std::fmod(counter, loop);
    }
    for (int32_t i = 0; i < n; ++i) {
        const uint64_t at = (writeCounter + static_cast<uint64_t>(i)) & mask;
        ringLeft[at] = dryLeft[i];
        ringRight[at] = dryRight[i];
        const double w = counter;
        counter = w + 1.0;
        float left = dryLeft[i];
        float right = dryRight[i];
        if constexpr (Pattern != 0) {
            double q = 0.0;
            if constexpr (Pattern == 2) q = c - 1.0 - w;
            if constexpr (Pattern == 3) q = c - s + w;
            if constexpr (Pattern == 4) q = c - s + 0.5 * w;
            double loopFade = 1.0;
            if constexpr (Pattern == 5) {
                q = c + looped;
                loopFade = std::min(looped, loop - looped) / 64.0;
                const double up = looped + 1.0;
                looped = steps && up < loop ? up : std::fmod(counter, loop);
            }
            float wetLeft = 0.0f;
            float wetRight = 0.0f;
            if constexpr (Pattern != 1) {
                const StereoSample wet = readFreshStereo(ring, mask, q, freshAt(i));
                wetLeft = wet.left;
                wetRight = wet.right;
                if constexpr (Pattern <= 4) {
                    if (nearStart) {
                        const float edge = recordedEdge(q);
                        wetLeft *= edge;
                        wetRight *= edge;
                    }
                }
            }
            const float f = clampUnit(std::min(std::min(w, end - w) / 64.0, loopFade));
            left = wetLeft * f + dryLeft[i] * (1.0f - f);
            right = wetRight * f + dryRight[i] * (1.0f - f);
        }
        post(left, right);
        outLeft[i] = left;
        outRight[i] = right;
    }
    postState = post;
}

inline float sweepOutput(int32_t kind, float gain, const FilterOutput& out) {
    switch (kind) {
        case kSweepHighPassRise:
            return gain * out.high;
        case kSweepLowPassClose:
            return gain * out.low;
        default:
            return gain * 1.4f * out.band;
    }
}

// What runTrackInputRun does to each sample after the input effect: the
// filter sweep of one kind, the filters held by value so that a loop may keep
// them in registers, or nothing.
template <int32_t Kind>
struct Sweep {
    StateVariableFilter left;
    StateVariableFilter right;
    float gain;
    [[gnu::always_inline]] void operator()(float& l, float& r) {
        l = sweepOutput(Kind, gain, runStateVariable(left, l));
        r = sweepOutput(Kind, gain, runStateVariable(right, r));
    }
};

struct NoSweep {
    void operator()(float&, float&) const {}
};

}  // namespace track_detail

// Per sample, first half of the track chain: writes the dry pair into the
// capture ring at `writeCounter` (the engine advances the counter at the end
// of the sample), runs the input effect and the filter sweep. The result is
// the track before duck and gap, which also feeds the echo throw.
inline TrackPair runTrackInput(TrackEffects& fx, StereoRing& capture, uint64_t writeCounter, float dryLeft,
                               float dryRight) {  // audio thread
    TrackPair out{dryLeft, dryRight};
    if (!capture.left.empty()) {
        const uint64_t i = writeCounter & capture.mask;
        capture.left[i] = dryLeft;
        capture.right[i] = dryRight;
        const uint64_t fresh = freshLimit(capture.stale, writeCounter + 1);
        switch (fx.mode) {
            case kInputSwitches:
                out = track_detail::runSwitches(fx, capture, fresh, dryLeft, dryRight);
                break;
            case kInputStutter:
                out = track_detail::runStutter(fx, capture, writeCounter, fresh, dryLeft, dryRight);
                break;
            case kInputTapeStop:
                out = track_detail::runTapeStop(fx, capture, fresh);
                break;
            default:
                break;
        }
    }
    if (fx.sweepActive) {
        out.left = track_detail::sweepOutput(fx.sweepKind, fx.sweepGain, runStateVariable(fx.sweepLeft, out.left));
        out.right = track_detail::sweepOutput(fx.sweepKind, fx.sweepGain, runStateVariable(fx.sweepRight, out.right));
    }
    return out;
}

// The same for `n` consecutive samples from `writeCounter` on, the mode,
// the switch pattern and the sweep kind chosen once (the capture write of
// each sample still comes just before its read), the filters' state in
// locals.
// It must equal runTrackInput, the plain per-sample form above, run sample by
// sample: the same bus bits and the same state after (tests/unit/test_track_effects.cpp).
inline void runTrackInputRun(TrackEffects& fx, StereoRing& capture, uint64_t writeCounter, const float* dryLeft,
                             const float* dryRight, float* outLeft, float* outRight, int32_t n) {  // audio thread
    // Where the effect reads the ring the sweep runs in the same loop, so
    // that the filters' chains overlap the reads; `post` is the sweep (or
    // nothing) on each sample's pair.
    auto inputPass = [&](auto& postState) {
        auto copyDry = [&] {
            std::copy(dryLeft, dryLeft + n, outLeft);
            std::copy(dryRight, dryRight + n, outRight);
            auto post = postState;
            for (int32_t i = 0; i < n; ++i) post(outLeft[i], outRight[i]);
            postState = post;
        };
        if (capture.left.empty()) {
            copyDry();
            return;
        }
        const uint64_t mask = capture.mask;
        float* ringLeft = capture.left.data();
        float* ringRight = capture.right.data();
        auto record = [&](int32_t i) {
            const uint64_t at = (writeCounter + static_cast<uint64_t>(i)) & mask;
            ringLeft[at] = dryLeft[i];
            ringRight[at] = dryRight[i];
        };
        // The capture ring's freshness at sample i, just after its write: a
        // ring without a forgotten past reads every index without comparing.
        auto staleAt = [&](int32_t i) { return freshLimit(true, writeCounter + static_cast<uint64_t>(i) + 1); };
        auto allAt = [](int32_t) { return EveryIndexFresh{}; };
        auto perSample = [&](auto effect) {
            auto post = postState;
            for (int32_t i = 0; i < n; ++i) {
                record(i);
                TrackPair t = effect(i);
                post(t.left, t.right);
                outLeft[i] = t.left;
                outRight[i] = t.right;
            }
            postState = post;
        };
        auto byFreshness = [&](auto fresh) {
            switch (fx.mode) {
                case kInputSwitches: {
                    auto run = [&](auto pattern) {
                        track_detail::runSwitchesRun<pattern()>(fx, capture, writeCounter, dryLeft, dryRight, outLeft,
                                                                outRight, n, fresh, postState);
                    };
                    switch (fx.pattern) {
                        case 0:
                            run(std::integral_constant<int32_t, 0>{});
                            break;
                        case 1:
                            run(std::integral_constant<int32_t, 1>{});
                            break;
                        case 2:
                            run(std::integral_constant<int32_t, 2>{});
                            break;
                        case 3:
                            run(std::integral_constant<int32_t, 3>{});
                            break;
                        case 4:
                            run(std::integral_constant<int32_t, 4>{});
                            break;
                        case 5:
                            run(std::integral_constant<int32_t, 5>{});
                            break;
                        default:
                            perSample([&](int32_t i) {
                                return track_detail::runSwitches(fx, capture, fresh(i), dryLeft[i], dryRight[i]);
                            });
                            break;
                    }
                    break;
                }
                case kInputStutter:
                    perSample([&](int32_t i) {
                        return track_detail::runStutter(fx, capture, writeCounter + static_cast<uint64_t>(i), fresh(i),
                                                        dryLeft[i], dryRight[i]);
                    });
                    break;
                case kInputTapeStop:
                    perSample([&](int32_t i) { return track_detail::runTapeStop(fx, capture, fresh(i)); });
                    break;
                default: {
                    // Nothing reads the ring here: it is written in one or two stretches.
                    recordStretch(capture, writeCounter, dryLeft, dryRight, n);
                    copyDry();
                    break;
                }
            }
        };
        if (capture.stale) {
            byFreshness(staleAt);
        } else {
            byFreshness(allAt);
        }
    };
    if (!fx.sweepActive) {
        track_detail::NoSweep none;
        inputPass(none);
        return;
    }
    // One loop per kind, so that no sample asks which output it takes.
    auto sweep = [&](auto kind) {
        track_detail::Sweep<kind()> post{fx.sweepLeft, fx.sweepRight, fx.sweepGain};
        inputPass(post);
        fx.sweepLeft = post.left;
        fx.sweepRight = post.right;
    };
    switch (fx.sweepKind) {
        case kSweepHighPassRise:
            sweep(std::integral_constant<int32_t, kSweepHighPassRise>{});
            break;
        case kSweepLowPassClose:
            sweep(std::integral_constant<int32_t, kSweepLowPassClose>{});
            break;
        default:
            sweep(std::integral_constant<int32_t, kSweepBandPass>{});
            break;
    }
}

// Per sample, last step of the track chain (after the ramp effects when they
// run on the track): glides the duck, gap and gate gains and returns the
// processed track with this sample's candy gate.
inline ProcessedTrack finishTrack(TrackEffects& fx, float left, float right) {  // audio thread
    const float c = fx.smoothing;
    fx.duck += (fx.duckTarget - fx.duck) * c;
    fx.gapGain += (fx.gapTarget - fx.gapGain) * c;
    fx.candyGate += (fx.candyGateTarget - fx.candyGate) * c;
    return {left * fx.duck * fx.gapGain, right * fx.duck * fx.gapGain, fx.candyGate};
}

// The same for `n` consecutive samples, the gains in locals.
// The arrays are distinct, so the settled gains' products go four at a time.
// It must equal finishTrack, the plain per-sample form above, run sample by
// sample: the same bus bits and the same state after (tests/unit/test_track_effects.cpp).
inline void finishTrackRun(TrackEffects& fx, const float* __restrict left, const float* __restrict right,
                           float* __restrict processedLeft, float* __restrict processedRight,
                           float* __restrict candyGates, int32_t n) {  // audio thread
    const float c = fx.smoothing;
    const float duckTarget = fx.duckTarget;
    const float gapTarget = fx.gapTarget;
    const float gateTarget = fx.candyGateTarget;
    ScopedLocal localDuck(fx.duck);
    ScopedLocal localGap(fx.gapGain);
    ScopedLocal localGate(fx.candyGate);
    float& duck = localDuck.value;
    float& gapGain = localGap.value;
    float& candyGate = localGate.value;
    // Gains that have arrived (a step leaves each one's bits as they are)
    // hold for the whole run: the same step on the same values.
    using track_detail::sameBits;
    const bool settled = sameBits(duck + (duckTarget - duck) * c, duck) &&
                         sameBits(gapGain + (gapTarget - gapGain) * c, gapGain) &&
                         sameBits(candyGate + (gateTarget - candyGate) * c, candyGate);
    if (settled) {
        forEachFrameByFours(n, [&](int32_t i) {
            processedLeft[i] = left[i] * duck * gapGain;
            processedRight[i] = right[i] * duck * gapGain;
            candyGates[i] = candyGate;
        });
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        duck += (duckTarget - duck) * c;
        gapGain += (gapTarget - gapGain) * c;
        candyGate += (gateTarget - candyGate) * c;
        processedLeft[i] = left[i] * duck * gapGain;
        processedRight[i] = right[i] * duck * gapGain;
        candyGates[i] = candyGate;
    }
}
