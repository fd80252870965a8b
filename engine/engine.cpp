#include "engine/engine.h"

#include <cmath>
#include <new>

#include "engine/mix_bus.h"
#include "engine/output_stage.h"

double effectiveSampleRate(double hostRate) {
    if (!std::isfinite(hostRate)) return kFallbackSampleRate;
    if (hostRate < kMinSampleRate) return kMinSampleRate;
    if (hostRate > kMaxSampleRate) return kMaxSampleRate;
    return hostRate;
}

Engine* Engine::create() {
    Engine* engine = new Engine();
    for (auto& slot : engine->sampleSlots) slot.store(nullptr);
    resetTimeline(engine->timeline);
    return engine;
}

void Engine::destroy(Engine* engine) { delete engine; }

void Engine::setSampleRate(double rate) {
    const double sr = effectiveSampleRate(rate);
    sampleRate = static_cast<float>(sr);
    const uint64_t ringLength = nextPowerOfTwo(static_cast<uint64_t>(sr * kRingSeconds));
    ringMask = ringLength - 1;
    sizeRing(captureRing, ringLength);
    sizeEcho(echo, sr);
    sizeRoomReverb(roomReverb, sampleRate);
    sizeThunderReverb(thunderReverb, sampleRate);
    reset();
}

void Engine::reset() {
    clearRing(captureRing);
    captureCounter = 0;
    clearEcho(echo);
    clearRoomReverb(roomReverb);
    clearThunderReverb(thunderReverb);
    resetSnareRoll(snareRoll);
    resetTimeline(timeline);
    slice = SliceTimeline{};
}

void Engine::processBlock(float* left, float* right, int32_t frames, const float* plainValues, bool running,
                          double tempo, double ppqPos) {
    busy.store(true);
    processCount.fetch_add(1);

    const SampleBuffer* slots[kSampleSlotCount];
    for (int32_t i = 0; i < kSampleSlotCount; ++i) slots[i] = sampleSlots[i].load();

    applySettings(settings, plainValues);
    copyLaneSettings(laneSettings, plainValues);

    double t = tempo;
    if (std::isnan(t)) t = 300.0;
    if (t < 30.0) t = 30.0;
    if (t > 300.0) t = 300.0;
    samplesPerBeat = static_cast<double>(sampleRate) * 60.0 / t;

    // A position the host cannot mean (NaN, infinite, beyond any song) reads as a stopped transport.
    const bool positionUsable = std::isfinite(ppqPos) && std::fabs(ppqPos) < 1e12;
    const bool playing = running && positionUsable;
    const double origin = positionUsable ? ppqPos : 0.0;

    for (int32_t offset = 0; offset < frames; offset += kSliceFrames) {
        const int32_t n = frames - offset < kSliceFrames ? frames - offset : kSliceFrames;
        renderSlice(*this, left + offset, right + offset, n, playing, slots[kSlotShoutA], slots[kSlotShoutB],
                    origin + static_cast<double>(offset) / samplesPerBeat);
    }

    busy.store(false);
}

namespace {

// Events of the slice, in the order the timeline defines.
void fireSliceEvents(Engine& e) {
    const SliceTimeline& s = e.slice;
    runSnareRollEvent(e.snareRoll, s, e.settings, e.sampleRate);
}

// Coefficients every generator and effect holds for the slice.
void prepareSlice(Engine& e) {
    const SliceTimeline& s = e.slice;
    const EngineSettings& st = e.settings;
    prepareNoiseRiser(e.noiseRiser, s, st, e.sampleRate);
    prepareSawRiser(e.sawRiser, s, st, e.sampleRate);
    prepareReverseSwell(e.reverseSwell, s, st);
    prepareEndlessRiser(e.endlessRiser, s, st, e.sampleRate);
    prepareEcho(e.echo, s, st, e.samplesPerBeat, e.sampleRate);
    prepareRoomReverb(e.roomReverb, st.verbsize);
    prepareThunderReverb(e.thunderReverb, st.thundersize, e.sampleRate);
}

// A non-finite input sample would live on in every feedback loop; it enters as silence.
inline float finiteOrSilence(float x) { return std::isfinite(x) ? x : 0.0f; }

}  // namespace

void renderSlice(Engine& e, float* left, float* right, int32_t frames, bool running, const SampleBuffer* shoutA,
                 const SampleBuffer* shoutB, double position) {
    stepTimeline(e.timeline, e.slice, e.settings, position, running, frames, e.samplesPerBeat);
    fireSliceEvents(e);
    prepareSlice(e);

    const EngineSettings& st = e.settings;
    const float gate = e.slice.inBuild && !e.slice.inGap ? 1.0f : 0.0f;
    for (int32_t i = 0; i < frames; ++i) {
        const float dryLeft = finiteOrSilence(left[i]);
        const float dryRight = finiteOrSilence(right[i]);

        const uint64_t w = e.captureCounter & e.ringMask;
        e.captureRing.left[w] = dryLeft;
        e.captureRing.right[w] = dryRight;
        const float trackLeft = dryLeft;
        const float trackRight = dryRight;
        const float processedLeft = trackLeft;
        const float processedRight = trackRight;

        MixBus bus;
        bus.echoSend = echoThrowSend(e.echo, st, trackLeft, trackRight);
        bus.reverbSendLeft = bus.reverbSendRight = washSend(e.echo, st, dryLeft, dryRight);

        renderNoiseRiser(e.noiseRiser, e.noise, bus, gate);
        renderSawRiser(e.sawRiser, bus, gate);
        renderSnareRoll(e.snareRoll, e.noise, bus, gate);
        renderReverseSwell(e.reverseSwell, e.noise, bus, gate);
        renderEndlessRiser(e.endlessRiser, bus, gate);

        applyWidth(bus, st.width);
        const EchoReturn echoOut = runEcho(e.echo, bus.echoSend, st);
        const ReverbReturn room = runRoomReverb(e.roomReverb, bus);
        const ReverbReturn thunder = runThunderReverb(e.thunderReverb, bus.thunderSend);

        float outLeft = mixChannel(dryLeft, processedLeft, bus.candyLeft, st.mix, st.candy);
        float outRight = mixChannel(dryRight, processedRight, bus.candyRight, st.mix, st.candy);
        outLeft = addReturns(outLeft, echoOut.left, room.left, thunder.left, st.candy, st.verblvl);
        outRight = addReturns(outRight, echoOut.right, room.right, thunder.right, st.candy, st.verblvl);
        if (st.softclip) {
            outLeft = softClip(outLeft);
            outRight = softClip(outRight);
        }
        left[i] = applyVolume(outLeft, st.volume);
        right[i] = applyVolume(outRight, st.volume);
        ++e.captureCounter;
    }
}
