#include "engine/engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "engine/block_ops.h"
#include "engine/mix_bus.h"
#include "engine/oscillators.h"
#include "engine/output_stage.h"
#include "engine/resting_block.h"
#include "engine/simd4.h"
#include "engine/units.h"

double effectiveSampleRate(double hostRate) {
    if (!std::isfinite(hostRate)) return kFallbackSampleRate;
    if (hostRate < kMinSampleRate) return kMinSampleRate;
    if (hostRate > kMaxSampleRate) return kMaxSampleRate;
    return hostRate;
}

double samplesPerBeatAt(double tempo, float sampleRate) {
    double t = tempo;
    if (std::isnan(t)) t = kFastestUnitTempo;
    if (t < kSlowestUnitTempo) t = kSlowestUnitTempo;
    if (t > kFastestUnitTempo) t = kFastestUnitTempo;
    return static_cast<double>(sampleRate) * 60.0 / t;
}

double hostSamplesPerBeatAt(double tempo, float sampleRate) {
    if (!(std::isfinite(tempo) && tempo > 0.0)) return samplesPerBeatAt(tempo, sampleRate);
    return static_cast<double>(sampleRate) * 60.0 / std::clamp(tempo, kSlowestHostTempo, kFastestHostTempo);
}

double beatAtSample(double samplePosition, double tempo, float sampleRate) {
    return samplePosition / hostSamplesPerBeatAt(tempo, sampleRate);
}

Engine* Engine::create() {
    Engine* engine = new Engine();
    for (auto& slot : engine->sampleSlots) slot.store(nullptr);
    for (auto& held : engine->heldBuffers) held.store(nullptr);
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
    captureCounter = 0;
    const UnitRate unitRate{sr, sampleRate, ringLength};
    forEachUnit(*this, [&]<class Unit>(Unit& unit, auto) {
        if constexpr (unitIsSized<Unit>) sizeUnit(unit, unitRate);
    });
    outputGainsPlaced = false;
    reset();
}

// Another rate without sizing anything here: `sized` went through
// setSampleRate on the host's thread, and every line and rate-bound field it
// sized is swapped in (a move of pointers, no allocation); the replaced ones
// go back into `sized` for its owner to free off the audio thread. Then the
// engine starts clean at the new rate exactly as setSampleRate leaves it.
// Every unit the list sizes is either swapped (it holds lines) or takes the
// rate in place (it allocates nothing for it).
void Engine::adoptLines(Engine& sized) {
    std::swap(captureRing, sized.captureRing);
    std::swap(ringMask, sized.ringMask);
    std::swap(sampleRate, sized.sampleRate);
    const UnitRate unitRate{static_cast<double>(sampleRate), sampleRate, ringMask + 1};
    forEachUnit(*this, [&]<class Unit, class Index>(Unit& unit, Index) {
        if constexpr (unitHoldsLines<Unit>)
            std::swap(unit, sized.*std::get<Index::value>(kUnits));
        else if constexpr (unitIsSized<Unit>)
            sizeUnit(unit, unitRate);
    });
    captureCounter = 0;
    outputGainsPlaced = false;
    reset();
}

// On the audio thread after a program or state change: no delay line is
// cleared here (megabytes at high rates, more than a block's time); each one
// reads as silence wherever it has not been written since.
void Engine::reset() {
    forgetRing(captureRing.stale, captureCounter);
    captureCounter = 0;
    forEachUnit(*this, [](auto& unit, auto) { resetUnit(unit); });
    resetTimeline(timeline);
    slice = SliceTimeline{};
    stream = SliceStream{};
    lostTimeBlocks = 0;
    restState = false;
    resting = false;
    echoZeroFrames = 0;
}

namespace {

// Stored before busy is cleared and before the next block's count goes up,
// so a loader that sees either also sees these. Release stores: a loader that
// reads a holding without waiting for busy (a later block is running) still
// sees every read of the buffers let go come before it.
void publishHeldBuffers(Engine& e) {
    const SampleBuffer* held[kHeldBufferCount];
    int32_t n = heldSampleBuffers(e.voices, held);
    n += heldLaneBuffers(e.lanes, held + n);
    for (int32_t i = 0; i < n; ++i) e.heldBuffers[i].store(held[i], std::memory_order_release);
}

}  // namespace

void Engine::processBlock(float* left, float* right, int32_t frames, const float* plainValues, bool running,
                          double tempo, double ppqPos, bool continuesBlock) {
    // The increment is a read-modify-write between busy's store and the slot
    // loads: the loader's hand-off relies on that order.
    busy.store(true);
    processCount.fetch_add(1);

    const SampleBuffer** slots = blockSlots;
    for (int32_t i = 0; i < kSampleSlotCount; ++i) slots[i] = sampleSlots[i].load();
    fadeOutReplacedSampleVoices(voices, slots, sampleRate);
    fadeOutReplacedLaneSamples(lanes, slots);

    samplesPerBeat = samplesPerBeatAt(tempo, sampleRate);
    beatSeconds.store(static_cast<float>(samplesPerBeat / sampleRate), std::memory_order_relaxed);
    // The slices follow the host's position at the host's tempo: were they
    // to advance at the held one, every block at 400 BPM would look like a
    // jump and every block at 20 BPM would run over the next one's beats.
    hostSamplesPerBeat = hostSamplesPerBeatAt(tempo, sampleRate);

    // A position the host cannot mean (NaN, infinite, beyond any song) reads as a stopped transport.
    const bool positionUsable = std::isfinite(ppqPos) && std::fabs(ppqPos) < 1e12;
    const bool playing = running && positionUsable;
    // A start or a jump begins the slices again at this block's first frame.
    if (followHost(stream, playing, positionUsable, ppqPos, hostSamplesPerBeat)) settingsWaitFrames = 0;

    // The settings are a pure function of the plain values, which rarely
    // change between blocks: the same bits give the same settings, made at
    // the next slice start.
    if (!settingsMade || std::memcmp(settingsSource, plainValues, sizeof settingsSource) != 0) {
        std::memcpy(settingsSource, plainValues, sizeof settingsSource);
        if (!settingsPending) settingsWaitFrames = 0;
        settingsMade = true;
        settingsPending = true;
        restState = false;
        resting = false;
    }

    // One block without a playing transport (a host that drops its time
    // for a block) may still land the drop its build was heading for; a
    // second one in a row is a stop.
    if (!playing && lostTimeBlocks < 2 && !continuesBlock) ++lostTimeBlocks;
    if (lostTimeBlocks == 2) releaseHeldDrop(timeline);
    if (playing) lostTimeBlocks = 0;

    if (!playing) {
        processStoppedBlock(*this, left, right, frames);
    } else {
        renderStream(*this, left, right, frames, true);
    }

    publishHeldBuffers(*this);
    busy.store(false);
}

namespace {

// The drop lands: every hit starts at the slice start, so a drop is at most one slice early.
void fireDropHits(Engine& e, const SampleBuffer* shoutB) {
    if (e.settings.impsource != 0) startImpactSample(e.voices, e.settings, e.blockSlots[kSlotImpact], e.sampleRate);
    startImpact(e.impact, e.settings, e.sampleRate);
    startSubDrop(e.subDrop, e.settings);
    startDownlifter(e.downlifter, e.settings);
    startDropShout(e.voices, e.settings, shoutB, e.samplesPerBeat, e.sampleRate);
    restartArpSteps(e.arp);
}

// Events of the slice, in the order the timeline defines: the build window,
// the drop, then the first bar after it.
void fireSliceEvents(Engine& e, const SampleBuffer* shoutA, const SampleBuffer* shoutB) {
    const SliceTimeline& s = e.slice;
    const EngineSettings& st = e.settings;
    const double spb = e.samplesPerBeat;
    if (s.resetInputEffects) forgetInputEffect(e.track);
    runSnareRollEvent(e.snareRoll, s, st, e.sampleRate);
    scheduleShoutA(e.voices, s, st, shoutA, spb, e.sampleRate);
    runZapBuildEvents(e.zaps, s, st, e.sampleRate);
    runArpBuildEvents(e.arp, s, st, e.sampleRate, spb);
    scheduleFxSample(e.voices, s, st, e.blockSlots[kSlotFx], spb, e.sampleRate);
    scheduleLeadIn(e.voices, s, st, e.blockSlots[kSlotImpactReversed], e.hostSamplesPerBeat, e.sampleRate);
    if (s.dropNow) fireDropHits(e, shoutB);
    if (s.dropPhase) {
        runZapAfterDropEvents(e.zaps, s, st, e.sampleRate);
        runArpAfterDropEvents(e.arp, s, st, e.sampleRate, spb);
        scheduleShoutB(e.voices, s, st, shoutB, spb, e.sampleRate);
    }
}

// Coefficients every generator and effect holds for the slice.
void prepareSlice(Engine& e, int32_t frames) {
    const SliceTimeline& s = e.slice;
    const EngineSettings& st = e.settings;
    // The dry track's last sample, which primes a filter sweep switched in.
    float lastLeft = 0.0f;
    float lastRight = 0.0f;
    if (e.captureCounter > 0 && !e.captureRing.left.empty()) {
        const uint64_t last = (e.captureCounter - 1) & e.captureRing.mask;
        lastLeft = e.captureRing.left[last];
        lastRight = e.captureRing.right[last];
    }
    const UnitSlice unitSlice{.slice = s,
                              .settings = st,
                              .samplesPerBeat = e.samplesPerBeat,
                              .sampleRate = e.sampleRate,
                              .frames = frames,
                              .captureCounter = e.captureCounter,
                              .lastLeft = lastLeft,
                              .lastRight = lastRight,
                              .laneSettings = e.laneSettings,
                              .slots = e.blockSlots};
    forEachUnit(e, [&](auto& unit, auto) { prepareUnit(unit, unitSlice); });
}

// The slice's noise for the units that draw it, each unit's share in its own
// array in the order it takes it.
struct SliceNoise {
    float share[kNoiseUnitCount][2 * kSliceFrames];
};

// A unit's noise draws and where its share goes.
template <class Tap>
struct TapAndShare {
    Tap tap;
    float* at;
};

// Draws the slice's noise sample by sample in the order of a per-sample
// voice loop: at each sample, every unit that draws takes its values in the
// list's order. Whether a unit draws follows its own test, its envelope
// stepped here exactly as the unit steps it.
void drawSliceNoise(Engine& e, const float* gates, int32_t n, SliceNoise& out) {
    auto taps = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::tuple_cat([&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
            if constexpr (unitDrawsNoise<UnitAt<J>>)
                return std::tuple<TapAndShare<decltype(noiseTap(e.*std::get<J>(kUnits)))>>{
                    {noiseTap(e.*std::get<J>(kUnits)), out.share[noiseShareOf<J>()]}};
            else
                return std::tuple{};
        }(std::integral_constant<std::size_t, I>{})...);
    }
    (std::make_index_sequence<kUnitCount>{});
    if (!std::apply([](const auto&... tap) { return (tap.tap.sounds() || ...); }, taps)) return;
    NoiseSource noise = e.noise;
    for (int32_t k = 0; k < n; ++k) {
        const float gate = gates[k];
        std::apply([&](auto&... tap) { (tap.tap.draw(gate, [&] { *tap.at++ = nextNoise(noise); }), ...); }, taps);
    }
    e.noise = noise;
}

// A non-finite input sample would live on in every feedback loop; it enters as
// silence. Absurd levels (beyond 60 dB over full scale) are held there, so that
// no gain stage inside can overflow to infinity.
constexpr float kLoudestInput = 1000.0f;
inline float finiteOrSilence(float x) {
    // fabs(x) <= FLT_MAX is isfinite, in a form the compiler can run four at a time.
    if (!(std::fabs(x) <= std::numeric_limits<float>::max())) return 0.0f;
    return x > kLoudestInput ? kLoudestInput : (x < -kLoudestInput ? -kLoudestInput : x);
}

}  // namespace

void renderStream(Engine& e, float* left, float* right, int32_t frames, bool running) {
    SliceStream& stream = e.stream;
    for (int32_t done = 0; done < frames;) {
        if (stream.sliceFramesDone == kSliceFrames) {
            e.timeline.controlsLateFrames = e.settingsPending ? e.settingsWaitFrames + done : 0;
            beginSlice(e, running, carriedPosition(stream));
            stream.sliceFramesDone = 0;
        }
        const int32_t n = std::min(kSliceFrames - stream.sliceFramesDone, frames - done);
        renderSliceFrames(e, left + done, right + done, stream.sliceFramesDone, n);
        stream.sliceFramesDone += n;
        stream.framesSinceAnchor += static_cast<double>(n);
        done += n;
    }
    if (e.settingsPending) e.settingsWaitFrames += frames;
}

void beginSlice(Engine& e, bool running, double position) {
    if (e.settingsPending) {
        applySettings(e.settings, e.settingsSource);
        copyLaneSettings(e.laneSettings, e.settingsSource);
        e.settingsPending = false;
    }
    stepTimeline(e.timeline, e.slice, e.settings, position, running, kSliceFrames, e.hostSamplesPerBeat);
    fireSliceEvents(e, e.blockSlots[kSlotShoutA], e.blockSlots[kSlotShoutB]);
    prepareSlice(e, kSliceFrames);

    // The four output levels glide to a changed setting; while they hold,
    // each is the setting itself.
    const EngineSettings& st = e.settings;
    OutputGains& gains = e.outputGains;
    if (!e.outputGainsPlaced) {
        settleGain(gains.volume, st.volume);
        settleGain(gains.mix, st.mix);
        settleGain(gains.candy, st.candy);
        settleGain(gains.verblvl, st.verblvl);
        e.outputGainsPlaced = true;
    } else {
        aimGain(gains.volume, st.volume, e.sampleRate);
        aimGain(gains.mix, st.mix, e.sampleRate);
        aimGain(gains.candy, st.candy, e.sampleRate);
        aimGain(gains.verblvl, st.verblvl, e.sampleRate);
    }
    aimBypass(e.bypass, e.sampleRate);
}

void renderSliceFrames(Engine& e, float* left, float* right, int32_t first, int32_t frames) {
    if (frames > kSliceFrames - first) frames = kSliceFrames - first;  // the slice buffers below hold one slice
    if (frames <= 0) return;
    const EngineSettings& st = e.settings;
    const bool rampOnTrack = st.rampbus == 0;
    // The units run in stages over the whole slice, each in sample order and
    // each adding into the buses in the same order per sample as one loop
    // would: track and voices up to the one-shot samples, the lanes, the
    // endless riser and the returns, the reverbs, the output.
    SliceBus bus;
    // Bypassed or fading: the level of each frame and the input as it came.
    Bypass& bypass = e.bypass;
    const bool bypassing = !bypassIdle(bypass);
    float bypassLevel[kSliceFrames], inputLeft[kSliceFrames], inputRight[kSliceFrames];
    if (bypassing) {
        runGain(bypass.level, bypassLevel, frames);
        std::memcpy(inputLeft, left, sizeof(float) * static_cast<size_t>(frames));
        std::memcpy(inputRight, right, sizeof(float) * static_cast<size_t>(frames));
    }
    float dryLeft[kSliceFrames], dryRight[kSliceFrames];
    float trackLeft[kSliceFrames], trackRight[kSliceFrames];
    float processedLeft[kSliceFrames], processedRight[kSliceFrames];
    float gates[kSliceFrames];
    forEachFrameByFours(frames, [&](int32_t i) {
        dryLeft[i] = finiteOrSilence(left[i]);
        dryRight[i] = finiteOrSilence(right[i]);
    });
    runTrackInputRun(e.track, e.captureRing, e.captureCounter, dryLeft, dryRight, trackLeft, trackRight, frames);
    runSplice(e.track.splice, trackLeft, trackRight, frames, e.sampleRate);
    if (rampOnTrack) processRampRun(e.ramp, trackLeft, trackRight, e.slice.position, e.slice.beatFrames, first, frames);
    finishTrackRun(e.track, trackLeft, trackRight, processedLeft, processedRight, gates, frames);
    e.captureCounter += static_cast<uint64_t>(frames);
    noteRingWritten(e.captureRing.stale, e.captureRing.mask, e.captureCounter);

    // Whole slices of zeros: a fixed size GCC 12.2 clears with a few
    // vector stores where a frame count would call for a string store.
    for (int32_t i = 0; i < kSliceFrames; ++i) {
        bus.candyLeft[i] = 0.0f;
        bus.candyRight[i] = 0.0f;
        bus.thunderSend[i] = 0.0f;
    }
    // The echo throw and the wash, their gains worked out once for the slice.
    const bool throwGlides = e.echo.throwLevel != (e.echo.throwActive ? 1.0f : 0.0f);
    if (throwGlides) {
        runThrowSend(e.echo, st, trackLeft, trackRight, bus.echoSend, frames, e.sampleRate);
        for (int32_t i = frames; i < kSliceFrames; ++i) bus.echoSend[i] = 0.0f;
    } else if (e.echo.throwActive) {
        const float throwGain = echoThrowGain(st);
        forEachFrameAsFours(frames, [&](int32_t i, auto lanes) {
            lanes.store(bus.echoSend + i,
                        sendOfBothSides(throwGain, lanes.load(trackLeft + i), lanes.load(trackRight + i)));
        });
    } else {
        for (int32_t i = 0; i < kSliceFrames; ++i) bus.echoSend[i] = 0.0f;
    }
    const float wash = washGain(e.echo, st);
    forEachFrameAsFours(frames, [&](int32_t i, auto lanes) {
        const auto send = sendOfBothSides(wash, lanes.load(dryLeft + i), lanes.load(dryRight + i));
        lanes.store(bus.reverbSendLeft + i, send);
        lanes.store(bus.reverbSendRight + i, send);
    });

    SliceNoise noise;
    drawSliceNoise(e, gates, frames, noise);
    const MixBusRun run = bus.run();
    const UnitRun unitRun{st, run, gates, frames, e.sampleRate};
    forEachUnit(e, [&]<class Unit, class Index>(Unit& unit, Index) {
        if constexpr (unitDrawsNoise<Unit>) {
            DrawnNoise drawn{noise.share[noiseShareOf<Index::value>()]};
            runUnit(unit, unitRun, drawn);
        } else if constexpr (unitAddsToBuses<Unit>) {
            runUnit(unit, unitRun);
        }
    });

    if (bypassing) {
        for (int32_t i = 0; i < frames; ++i) {
            bus.echoSend[i] = bypassSend(bus.echoSend[i], bypassLevel[i]);
            bus.thunderSend[i] = bypassSend(bus.thunderSend[i], bypassLevel[i]);
        }
    }

    float mixedLeft[kSliceFrames], mixedRight[kSliceFrames];
    float echoLeft[kSliceFrames], echoRight[kSliceFrames];
    float roomInLeft[kSliceFrames], roomInRight[kSliceFrames];
    float roomLeft[kSliceFrames], roomRight[kSliceFrames];
    float thunderLeft[kSliceFrames], thunderRight[kSliceFrames];
    const float width = st.width;
    runEchoRun(e.echo, bus.echoSend, st, echoLeft, echoRight, frames);
    const float mix = st.mix;
    const float candy = st.candy;
    OutputGains& gains = e.outputGains;
    const bool gainsHold =
        gainHolds(gains.volume) && gainHolds(gains.mix) && gainHolds(gains.candy) && gainHolds(gains.verblvl);
    float volumeAt[kSliceFrames], mixAt[kSliceFrames], candyAt[kSliceFrames], verblvlAt[kSliceFrames];
    forEachFrameAsFours(frames, [&](int32_t i, auto lanes) {
        auto candyLeft = lanes.load(bus.candyLeft + i);
        auto candyRight = lanes.load(bus.candyRight + i);
        applyWidth(candyLeft, candyRight, width);
        lanes.store(roomInLeft + i, roomReverbInput(lanes.load(bus.reverbSendLeft + i), candyLeft));
        lanes.store(roomInRight + i, roomReverbInput(lanes.load(bus.reverbSendRight + i), candyRight));
        lanes.store(mixedLeft + i,
                    mixChannel(lanes.load(dryLeft + i), lanes.load(processedLeft + i), candyLeft, mix, candy));
        lanes.store(mixedRight + i,
                    mixChannel(lanes.load(dryRight + i), lanes.load(processedRight + i), candyRight, mix, candy));
    });
    if (!gainsHold) {
        // The blend again, at each sample's own levels.
        runGain(gains.volume, volumeAt, frames);
        runGain(gains.mix, mixAt, frames);
        runGain(gains.candy, candyAt, frames);
        runGain(gains.verblvl, verblvlAt, frames);
        for (int32_t i = 0; i < frames; ++i) {
            MixBus sample;
            sample.candyLeft = bus.candyLeft[i];
            sample.candyRight = bus.candyRight[i];
            applyWidth(sample, width);
            mixedLeft[i] = mixChannel(dryLeft[i], processedLeft[i], sample.candyLeft, mixAt[i], candyAt[i]);
            mixedRight[i] = mixChannel(dryRight[i], processedRight[i], sample.candyRight, mixAt[i], candyAt[i]);
        }
    }
    if (bypassing) {
        for (int32_t i = 0; i < frames; ++i) {
            roomInLeft[i] = bypassSend(roomInLeft[i], bypassLevel[i]);
            roomInRight[i] = bypassSend(roomInRight[i], bypassLevel[i]);
        }
    }
    if (!rampOnTrack)
        processRampRun(e.ramp, mixedLeft, mixedRight, e.slice.position, e.slice.beatFrames, first, frames);

    runRoomReverbSlice(e.roomReverb, roomInLeft, roomInRight, roomLeft, roomRight, frames);
    runThunderReverbSlice(e.thunderReverb, bus.thunderSend, thunderLeft, thunderRight, frames);

    const float verblvl = st.verblvl;
    const float volume = st.volume;
    // The returns of one frame, or of four.
    auto out = [&](int32_t i, auto lanes, const float* mixed, const float* echo, const float* room,
                   const float* thunder) {
        return addReturns(lanes.load(mixed + i), lanes.load(echo + i), lanes.load(room + i), lanes.load(thunder + i),
                          candy, verblvl);
    };
    if (!gainsHold) {
        for (int32_t i = 0; i < frames; ++i) {
            const float outLeft =
                addReturns(mixedLeft[i], echoLeft[i], roomLeft[i], thunderLeft[i], candyAt[i], verblvlAt[i]);
            const float outRight =
                addReturns(mixedRight[i], echoRight[i], roomRight[i], thunderRight[i], candyAt[i], verblvlAt[i]);
            left[i] = applyVolume(st.softclip ? softClip(outLeft, dryLeft[i]) : outLeft, volumeAt[i]);
            right[i] = applyVolume(st.softclip ? softClip(outRight, dryRight[i]) : outRight, volumeAt[i]);
        }
    } else if (st.softclip) {
        // The returns four at a time; the knee, a branch per sample, only
        // where some sample's magnitude may pass 0.8 (its bits above those
        // of 0.8, a NaN included): below it softClip returns x itself. The
        // knee stands over the song's own level, so a song alone passes.
        float summedLeft[kSliceFrames] = {}, summedRight[kSliceFrames] = {};
        int32_t above = 0;
        forEachFrameAsFours(frames, [&](int32_t i, auto lanes) {
            lanes.store(summedLeft + i, out(i, lanes, mixedLeft, echoLeft, roomLeft, thunderLeft));
            lanes.store(summedRight + i, out(i, lanes, mixedRight, echoRight, roomRight, thunderRight));
        });
        constexpr int32_t kKneeBits = 0x3F4CCCCD;  // 0.8f
        for (int32_t i = 0; i < frames; ++i) {
            const int32_t l = std::bit_cast<int32_t>(summedLeft[i]);
            const int32_t r = std::bit_cast<int32_t>(summedRight[i]);
            above |= laneMask((l & 0x7FFFFFFF) > kKneeBits) | laneMask((r & 0x7FFFFFFF) > kKneeBits);
        }
        if (above == 0) {
            forEachFrameAsFours(frames, [&](int32_t i, auto lanes) {
                lanes.store(left + i, applyVolume(lanes.load(summedLeft + i), volume));
                lanes.store(right + i, applyVolume(lanes.load(summedRight + i), volume));
            });
        } else {
            for (int32_t i = 0; i < frames; ++i) {
                left[i] = applyVolume(softClip(summedLeft[i], dryLeft[i]), volume);
                right[i] = applyVolume(softClip(summedRight[i], dryRight[i]), volume);
            }
        }
    } else {
        forEachFrameAsFours(frames, [&](int32_t i, auto lanes) {
            lanes.store(left + i, applyVolume(out(i, lanes, mixedLeft, echoLeft, roomLeft, thunderLeft), volume));
            lanes.store(right + i, applyVolume(out(i, lanes, mixedRight, echoRight, roomRight, thunderRight), volume));
        });
    }

    if (bypassing) {
        // What the plug-in played fades toward the input with the returns on
        // top, at the levels the output stage used for each frame.
        const bool passing = bypass.passing;
        bool silent = true;
        for (int32_t i = 0; i < frames; ++i) {
            const float c = gainsHold ? candy : candyAt[i];
            const float v = gainsHold ? verblvl : verblvlAt[i];
            const float g = gainsHold ? volume : volumeAt[i];
            const float returnsLeft = applyVolume(addReturns(0.0f, echoLeft[i], roomLeft[i], thunderLeft[i], c, v), g);
            const float returnsRight =
                applyVolume(addReturns(0.0f, echoRight[i], roomRight[i], thunderRight[i], c, v), g);
            silent = silent && std::fabs(returnsLeft) < kBypassSilence && std::fabs(returnsRight) < kBypassSilence;
            left[i] = bypassOutput(inputLeft[i], dryLeft[i], left[i], returnsLeft, bypassLevel[i], passing);
            right[i] = bypassOutput(inputRight[i], dryRight[i], right[i], returnsRight, bypassLevel[i], passing);
        }
        noteBypassReturns(bypass, silent, static_cast<uint64_t>(frames), e.echo, e.sampleRate);
    }
}
