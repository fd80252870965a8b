#include "engine/engine.h"

#include <cmath>
#include <new>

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
    reset();
}

void Engine::reset() {
    clearRing(captureRing);
    captureCounter = 0;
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

void renderSlice(Engine& engine, float* left, float* right, int32_t frames, bool running,
                 const SampleBuffer* shoutA, const SampleBuffer* shoutB, double position) {
    stepTimeline(engine.timeline, engine.slice, engine.settings, position, running, frames,
                 engine.samplesPerBeat);
    for (int32_t i = 0; i < frames; ++i) {
        const uint64_t w = engine.captureCounter & engine.ringMask;
        engine.captureRing.left[w] = left[i];
        engine.captureRing.right[w] = right[i];
        ++engine.captureCounter;
    }
}
