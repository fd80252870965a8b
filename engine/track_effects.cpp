#include "engine/track_effects.h"

#include "engine/hashes.h"
#include "engine/one_pole.h"

namespace {

// Beat-grid index of a position; a position no grid can count (not a number,
// or beyond the 64-bit range) counts as segment 0.
int64_t floorIndexOrZero(double x) {
    const double f = pm::exactFloor(x);
    if (!(f > -9.0e18 && f < 9.0e18)) return 0;
    return static_cast<int64_t>(f);
}

bool switchWindowHolds(int32_t where, double relative) {
    switch (where) {
        case kSwitchLastBar:
            return relative >= -4.0;
        case kSwitchLastTwoBars:
            return relative >= -8.0;
        case kSwitchWholeBuild:
            return true;
        default:
            return false;
    }
}

void enterMode(TrackEffects& fx, int32_t mode, uint64_t writeCounter) {
    switch (mode) {
        case kInputStutter:
            fx.stutterCapture = writeCounter;
            fx.stutterCounter = 0.0;
            fx.stutterOffset = 0.0;
            break;
        case kInputTapeStop:
            fx.tapeOffset = 0.0;
            fx.tapeCapture = writeCounter;
            break;
        case kInputSwitches:
            fx.segment = -1;
            break;
        default:
            break;
    }
    fx.mode = mode;
}

// A new segment of the absolute beat grid draws its pattern from the seed:
// the more hype and switch amount, the more segments switch.
void prepareSwitches(TrackEffects& fx, const SliceTimeline& slice, const EngineSettings& settings,
                     double samplesPerBeat, uint64_t writeCounter) {
    const int64_t segment = floorIndexOrZero(slice.position / settings.switchrate + 1e-9);
    // The next segment is taken up at the first slice that starts on or past
    // its grid line, up to a slice late: the fade out counts towards the line
    // itself, so a segment is never cut before its fade has closed.
    const double toLine = (static_cast<double>(segment) + 1.0) * settings.switchrate - slice.position;
    if (segment == fx.segment) {
        fx.segmentEnd = fx.segmentCounter + toLine * slice.beatFrames;
        return;
    }
    fx.segment = segment;
    fx.segmentEnd = toLine * slice.beatFrames;
    fx.segmentCounter = 0.0;
    fx.segmentLength = settings.switchrate * samplesPerBeat;
    fx.segmentCapture = writeCounter;
    const uint32_t h = switchHash(settings.seed, segment);
    const float u = static_cast<float>((h & 0xFFFFu) ^ (h >> 16)) / 65536.0f;
    fx.pattern = u < (0.5f + 0.5f * slice.hypeFactor) * settings.switch_ ? static_cast<int32_t>((h >> 16) % 5u) + 1 : 0;
}

// Half a beat at most is captured; the repeats then halve twice over the
// stutter while their pitch climbs.
void prepareStutter(TrackEffects& fx, const SliceTimeline& slice, const EngineSettings& settings,
                    double samplesPerBeat) {
    const double stutlen = settings.stutlen;
    fx.stutterCaptureLength = samplesPerBeat * std::clamp(stutlen * 0.25, 0.0625, 0.5);
    // Held at its end through the gap, which fades the stutter out.
    const double p = std::min((slice.relative - (-settings.gap - stutlen)) / stutlen, 1.0);
    const double d = p < 0.5 ? 1.0 : (p < 0.75 ? 2.0 : 4.0);
    fx.stutterRepeatNext = std::max(fx.stutterCaptureLength / d, 256.0);
    fx.stutterRate = pm::exp2(slice.hypeFactor * settings.stutpitch * static_cast<float>(p) / 12.0f);
    fx.stutterAmount = settings.stutter;
}

// Speed and gain at the slice start, and their steps per sample towards
// their values at the slice end, so the tape winds down without a stair.
void prepareTapeStop(TrackEffects& fx, const SliceTimeline& slice, const EngineSettings& settings) {
    const double start = -settings.gap - settings.tape;
    const float f = 1.0f - track_detail::clampUnit((slice.relative - start) / settings.tape);
    const float fEnd = 1.0f - track_detail::clampUnit((slice.relativeEnd - start) / settings.tape);
    fx.tapeSpeed = pm::pow(f, 1.4f);
    fx.tapeGain = std::sqrt(f);
    const double frames = slice.duration * slice.beatFrames;
    if (frames >= 1.0 && fEnd != f) {
        const float perSample = static_cast<float>(1.0 / frames);
        fx.tapeSpeedStep = (pm::pow(fEnd, 1.4f) - fx.tapeSpeed) * perSample;
        fx.tapeGainStep = (std::sqrt(fEnd) - fx.tapeGain) * perSample;
    } else {
        fx.tapeSpeedStep = 0.0f;
        fx.tapeGainStep = 0.0f;
    }
}

// `lastLeft`, `lastRight`: the dry track's last sample, which primes a
// filter switched in as a steady track would have left it.
void prepareSweep(TrackEffects& fx, const SliceTimeline& slice, const EngineSettings& settings, float sampleRate,
                  float lastLeft, float lastRight) {
    const int32_t kind = settings.sweep;
    const bool wasActive = fx.sweepActive;
    fx.sweepActive = settings.sweepamt > 0.0f && kind >= kSweepHighPassRise && kind <= kSweepBandPass && slice.inBuild;
    if (fx.sweepActive != wasActive || (fx.sweepActive && kind != fx.sweepKind)) markSplice(fx.splice);
    if (!fx.sweepActive) {
        clearStateVariable(fx.sweepLeft);
        clearStateVariable(fx.sweepRight);
        return;
    }
    if (!wasActive) {
        fx.sweepLeft.ic2eq = lastLeft;
        fx.sweepRight.ic2eq = lastRight;
    }
    const float depth = slice.hypeFactor * settings.sweepamt;
    const float q = sweepQ(kind, settings.sweepres);
    const float damping = 1.0f / std::max(q, 0.3f);
    fx.sweepKind = kind;
    fx.sweepGain = kind == kSweepBandPass ? 1.0f : 1.0f / std::sqrt(q / 0.7f);
    const float span = recall(fx.spanMemo, {inputBits(kind), inputBits(depth)}, [&] { return sweepSpan(kind, depth); });
    fx.sweepCutoff = sweepCutoffFrom(kind, span, slice.buildProgress);
    tuneStateVariable(fx.sweepLeft, fx.sweepCutoff, damping, sampleRate);
    copyTuning(fx.sweepRight, fx.sweepLeft);
}

}  // namespace

void resetTrackEffects(TrackEffects& fx) {
    forgetInputEffect(fx);
    fx.stutterCounter = 0.0;
    fx.stutterOffset = 0.0;
    fx.tapeOffset = 0.0;
    fx.duck = fx.gapGain = fx.candyGate = 1.0f;
    fx.duckTarget = fx.gapTarget = fx.candyGateTarget = 1.0f;
    clearSplice(fx.splice);
}

void forgetInputEffect(TrackEffects& fx) {
    if (fx.mode != kInputNone) markSplice(fx.splice);
    fx.mode = kInputNone;
    fx.segment = -1;
}

int32_t chooseInputMode(const SliceTimeline& slice, const EngineSettings& settings) {
    const bool switches = settings.switch_ > 0.0f;
    if (!slice.inBuild)
        return slice.dropPhase && slice.sinceDrop < 4.0 && switches && settings.switchwhere == kSwitchAfterDrop
                   ? kInputSwitches
                   : kInputNone;
    if (slice.inGap) return kInputNone;
    const double gap = settings.gap;
    if (settings.tape > 0.0 && slice.relative >= -gap - settings.tape) return kInputTapeStop;
    if (settings.stutlen > 0.0 && slice.relative >= -gap - settings.stutlen && settings.stutter > 0.0f)
        return kInputStutter;
    if (switches && switchWindowHolds(settings.switchwhere, slice.relative)) return kInputSwitches;
    return kInputNone;
}

float sweepQ(int32_t kind, float resonance) { return resonance * (kind == kSweepBandPass ? 4.0f : 1.4f) + 0.7f; }

// "HP Rise" opens from 25 Hz to 200 x 30^depth Hz, "LP Close" closes from
// 20 kHz to 20000 x 0.01^depth Hz, "BP Sweep" climbs from 150 Hz to
// 150 + 4000 x depth Hz.
float sweepSpan(int32_t kind, float depth) {
    switch (kind) {
        case kSweepHighPassRise:
            return 8.0f * pm::pow(30.0f, depth);
        case kSweepLowPassClose:
            return pm::pow(0.01f, depth);
        case kSweepBandPass:
            return std::max(depth * 4000.0f / 150.0f + 1.0f, 1.01f);
        default:
            return 1.0f;
    }
}

float sweepCutoffFrom(int32_t kind, float span, float progress) {
    switch (kind) {
        case kSweepHighPassRise:
            return 25.0f * pm::pow(span, progress);
        case kSweepLowPassClose:
            return 20000.0f * pm::pow(span, progress);
        case kSweepBandPass:
            return 150.0f * pm::pow(span, progress);
        default:
            return 20000.0f;
    }
}

float sweepCutoffHz(int32_t kind, float depth, float progress) {
    return sweepCutoffFrom(kind, sweepSpan(kind, depth), progress);
}

void prepareTrackEffects(TrackEffects& fx, const SliceTimeline& slice, const EngineSettings& settings,
                         double samplesPerBeat, float sampleRate, uint64_t writeCounter, float lastLeft,
                         float lastRight) {
    if (slice.resetInputEffects) forgetInputEffect(fx);
    int32_t mode = chooseInputMode(slice, settings);
    // Into the gap the effect goes on as it was while the gap gain closes:
    // falling back to the plain track at once would bring it back at full
    // level for the 2 ms of that fade, over a tape stop that has wound down or
    // a switch that has muted. After the drop the gap gain opens from silence.
    if (slice.inBuild && slice.inGap) mode = fx.mode;
    if (mode != fx.mode) {
        // Out of an effect the track jumps from what it played to what plays now.
        if (fx.mode != kInputNone) markSplice(fx.splice);
        enterMode(fx, mode, writeCounter);
    }
    switch (fx.mode) {
        case kInputSwitches:
            prepareSwitches(fx, slice, settings, samplesPerBeat, writeCounter);
            break;
        case kInputStutter:
            prepareStutter(fx, slice, settings, samplesPerBeat);
            break;
        case kInputTapeStop:
            prepareTapeStop(fx, slice, settings);
            break;
        default:
            break;
    }
    prepareSweep(fx, slice, settings, sampleRate, lastLeft, lastRight);

    const bool gap = slice.inBuild && slice.inGap;
    const float t = slice.buildProgress;
    fx.duckTarget = slice.inBuild ? 1.0f - slice.hypeFactor * settings.duck * pm::pow(t, 1.5f) : 1.0f;
    fx.gapTarget = gap ? 0.0f : 1.0f;
    fx.candyGateTarget = slice.inBuild && !gap ? 1.0f : 0.0f;
    fx.smoothing =
        recall(fx.smoothingMemo, {inputBits(sampleRate)}, [&] { return onePoleTimeConstant(0.002f, sampleRate); });
}
