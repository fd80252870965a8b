#include "engine/resting_block.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/output_stage.h"
#include "engine/units.h"

namespace {

// `n` copies of `value` (+0 with one string store).
void fillLine(float* line, uint64_t n, float value) {
    if (std::bit_cast<uint32_t>(value) == 0)
        std::memset(line, 0, n * sizeof(float));
    else
        std::fill_n(line, n, value);
}

// `n` frames of one value per line into a pair of ring lines (`mask` + 1
// long) from the counter `written` on, as the slices would have written
// them one after another: where they pass the whole ring, only the last
// ring length stays.
void fillLines(float* left, float* right, uint64_t mask, uint64_t written, uint64_t n, float leftValue,
               float rightValue) {
    const uint64_t length = mask + 1;
    const uint64_t count = std::min(n, length);
    const uint64_t at = (written + n - count) & mask;
    const uint64_t first = std::min(count, length - at);
    fillLine(left + at, first, leftValue);
    fillLine(right + at, first, rightValue);
    fillLine(left, count - first, leftValue);
    fillLine(right, count - first, rightValue);
}

void fillRing(StereoRing& ring, uint64_t written, uint64_t n, float left, float right) {
    fillLines(ring.left.data(), ring.right.data(), ring.mask, written, n, left, right);
}

// Whether a stopped slice fed +0 would leave every unit as it stands and
// only move counters, cursors and rings on. After a slice of the stopped
// timeline (phrase trigger, host stopped) the per-slice values are made from
// the settings alone: no event fires, no riser, swell, sweep, ramp or input
// effect runs, the gain targets are the plain track's. What persists must be
// at rest: the output levels hold their settings, and every unit in the list
// says it rests (engine/units.h): nothing sounds or draws noise (the noise
// source stands still), no voice holds a buffer, every glide has arrived,
// the echo and both reverbs take their silent paths. The capture and ramp
// rings are only written then (never read), the echo and reverbs only step
// their counters and cursors on.
bool restsStopped(const Engine& e) {
    if (e.slice.running) return false;
    const OutputGains& g = e.outputGains;
    if (!e.outputGainsPlaced || !gainHolds(g.volume) || !gainHolds(g.mix) || !gainHolds(g.candy) ||
        !gainHolds(g.verblvl) || !bypassSettled(e.bypass))
        return false;
    return allUnitsRest(e, UnitRest{e.settings, e.echoZeroFrames});
}

// After a stopped block rendered in full: whether the echo wrote only zeros
// of either sign from its counter `from` on (Engine::echoZeroFrames).
void noteEchoZeros(Engine& e, uint64_t from) {
    const Echo& echo = e.echo;
    if (echo.silent) {
        e.echoZeroFrames = echo.mask + 1;
        return;
    }
    if (echo.ringA.empty()) return;
    const uint64_t to = echo.writeCounter;
    const uint64_t written = std::min<uint64_t>(to - from, echo.mask + 1);
    uint32_t bits = 0;
    for (uint64_t w = to - written; w != to; ++w)
        bits |= std::bit_cast<uint32_t>(echo.ringA[w & echo.mask]) | std::bit_cast<uint32_t>(echo.ringB[w & echo.mask]);
    e.echoZeroFrames = (bits << 1) == 0 ? e.echoZeroFrames + (to - from) : 0;
}

// A block fed +0 at rest, as its slices would have run it: the capture ring
// records the +0 track and the ramp ring what the ramp is fed (the track, or
// the mix, which is +0 on both sides for any finite levels, worked out here
// as the slices work it), the echo (never a forgotten one here) and the
// reverbs step on, and the timeline takes the block's last slice (a stopped
// step leaves nothing of the steps before it). Every unit's per-slice values
// are what they are already; the output is the +0 the buffers hold.
void runRestingBlock(Engine& e, int32_t frames) {
    const uint64_t n = static_cast<uint64_t>(frames);
    if (!e.captureRing.left.empty()) fillRing(e.captureRing, e.captureCounter, n, 0.0f, 0.0f);
    e.captureCounter += n;
    noteRingWritten(e.captureRing.stale, e.captureRing.mask, e.captureCounter);

    RampProcessor& ramp = e.ramp;
    if (!ramp.ring.left.empty()) {
        float left = 0.0f;
        float right = 0.0f;
        if (e.settings.rampbus != 0) {
            const EngineSettings& st = e.settings;
            float candyLeft = 0.0f;
            float candyRight = 0.0f;
            applyWidth(candyLeft, candyRight, st.width);
            const float processed = 0.0f * e.track.duck * e.track.gapGain;
            left = mixChannel(0.0f, processed, candyLeft, st.mix, st.candy);
            right = mixChannel(0.0f, processed, candyRight, st.mix, st.candy);
        }
        fillRing(ramp.ring, ramp.writeCounter, n, left, right);
        ramp.writeCounter += n;
        if (ramp.slice.glitchFeeds) recordPitchShifterSteady(ramp.glitchShifter, left, right, n);
        if (ramp.slice.gateFeeds) recordPitchShifterSteady(ramp.gateShifter, left, right, n);
        noteRingWritten(ramp.ring.stale, ramp.ring.mask, ramp.writeCounter);
    }

    Echo& echo = e.echo;
    float writeA, writeB;
    if (!echo.silent && quietEchoWrites(echo, e.settings, e.echoZeroFrames, writeA, writeB))
        fillLines(echo.ringA.data(), echo.ringB.data(), echo.mask, echo.writeCounter, n, writeA, writeB);
    echo.writeCounter += n;
    noteBypassReturns(e.bypass, true, n, echo, e.sampleRate);  // the returns are +0 at rest
    skipReverbPair(e.roomReverb.combs, e.roomReverb.allpasses, frames);
    ThunderReverb& thunder = e.thunderReverb;
    skipReverbPair(thunder.combs, thunder.allpasses, frames);
    const uint32_t preDelay = static_cast<uint32_t>(thunder.preDelay.size());
    thunder.preDelayIndex = (thunder.preDelayIndex + static_cast<uint32_t>(n % preDelay)) % preDelay;

    // The stream's slices move on over the block; the last one to begin in
    // it is the one the timeline takes.
    SliceStream& stream = e.stream;
    const int32_t rest = kSliceFrames - stream.sliceFramesDone;
    if (frames <= rest) {
        stream.sliceFramesDone += frames;
        stream.framesSinceAnchor += static_cast<double>(frames);
        return;
    }
    const int32_t last = rest + (frames - rest - 1) / kSliceFrames * kSliceFrames;
    stream.framesSinceAnchor += static_cast<double>(last);
    e.timeline.controlsLateFrames = 0;
    stepTimeline(e.timeline, e.slice, e.settings, carriedPosition(stream), false, kSliceFrames, e.hostSamplesPerBeat);
    stream.framesSinceAnchor += static_cast<double>(frames - last);
    stream.sliceFramesDone = frames - last;
}

}  // namespace

void processStoppedBlock(Engine& e, float* left, float* right, int32_t frames) {
    // A rest is looked for afresh after any block whose slices ran the
    // timeline (a playing block leaves its last slice running).
    if (e.slice.running) {
        e.restState = false;
        e.resting = false;
        e.echoZeroFrames = 0;
    }
    const SampleBuffer* const* slots = e.blockSlots;
    // A block fed +0 from a rest found as the last block left it: the same
    // settings (any change clears restState), the same two beat lengths and
    // the same slots, and the bypass switch where the level already is. At
    // rest, with +0 given by such a block before, it is not rendered slice
    // by slice.
    const bool fedZerosAtRest =
        frames > 0 && e.restState &&
        std::bit_cast<uint64_t>(e.samplesPerBeat) == std::bit_cast<uint64_t>(e.restSamplesPerBeat) &&
        std::bit_cast<uint64_t>(e.hostSamplesPerBeat) == std::bit_cast<uint64_t>(e.restHostSamplesPerBeat) &&
        std::memcmp(e.restSlots, slots, sizeof e.restSlots) == 0 && allPositiveZero(left, frames) &&
        allPositiveZero(right, frames) && bypassSettled(e.bypass);
    if (fedZerosAtRest && e.resting && e.restingSkips) {
        runRestingBlock(e, frames);
        return;
    }
    const uint64_t echoFrom = e.echo.writeCounter;
    renderStream(e, left, right, frames, false);
    noteEchoZeros(e, echoFrom);
    e.restState = frames > 0 && !e.settingsPending && restsStopped(e);
    // A block at rest fed +0 gives one value in every sample, the same in
    // every such block: it was +0 here.
    e.resting = e.restState && fedZerosAtRest && allPositiveZero(left, frames) && allPositiveZero(right, frames);
    if (e.restState) {
        e.restSamplesPerBeat = e.samplesPerBeat;
        e.restHostSamplesPerBeat = e.hostSamplesPerBeat;
        std::memcpy(e.restSlots, slots, sizeof e.restSlots);
    }
}
