// The engine's units as one list, in render order. Each unit's entry says,
// in free functions found by overload on the unit's record:
// - how it is sized for a sample rate (`sizeUnit`, only units with a rate;
//   `holdsLines` where what it sizes is an allocated line, which another
//   rate's engine hands over instead of sizing it on the audio thread);
// - how it is reset after a program or state change (`resetUnit`);
// - its values for a slice (`prepareUnit`);
// - how it runs: the units that add into the slice's buses run from the list
//   (`runUnit`); the track chain and the returns have fixed places in the
//   mix, written out in renderSliceFrames;
// - whether it draws noise (`noiseTap`: the per-sample test and envelope of
//   its draws, stepped exactly as the unit steps them);
// - when it rests in a stopped block fed +0 (`unitRests`, see
//   engine/resting_block.h).
// The list's order is the order of the noise draws at each sample (and so of
// the bits): a new unit goes where its sound is added, and is its file, its
// parameters and one entry here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>

#include "engine/engine.h"
#include "engine/mix_bus.h"
#include "engine/noise_source.h"

// What sizing needs: the rate itself and the length of every 4.2-second ring.
struct UnitRate {
    double rate;
    float sampleRate;
    uint64_t ringLength;
};

// What a slice's values are made from.
struct UnitSlice {
    const SliceTimeline& slice;
    const EngineSettings& settings;
    double samplesPerBeat;
    float sampleRate;
    int32_t frames;
    // The dry track's last sample, which primes a filter sweep switched in.
    uint64_t captureCounter;
    float lastLeft;
    float lastRight;
    const LaneSettings (&laneSettings)[kLaneCount];
    const SampleBuffer* const* slots;
    // Glides run in beats of the held tempo, as everything the units time.
    double beats() const { return static_cast<double>(frames) / samplesPerBeat; }
};

// What a unit adding into the buses runs on.
struct UnitRun {
    const EngineSettings& settings;
    const MixBusRun& bus;
    const float* gates;
    int32_t frames;
    float sampleRate;
};

// What the resting test reads besides the unit.
struct UnitRest {
    const EngineSettings& settings;
    uint64_t echoZeroFrames;
};

// A unit's noise draws at one sample: `draw(gate, take)` calls take() once
// per value the unit draws there; `sounds()` is false when it draws none in
// the whole slice.
struct PairWhileLevel {  // two values (left, right) at every sample while the level is up
    bool on;
    bool sounds() const { return on; }
    template <class Take>
    void draw(float, Take take) const {
        if (on) {
            take();
            take();
        }
    }
};

// ---- Track effects: input effects, switches, sweep, duck and gap.
inline void resetUnit(TrackEffects& fx) { resetTrackEffects(fx); }
inline void prepareUnit(TrackEffects& fx, const UnitSlice& c) {
    prepareTrackEffects(fx, c.slice, c.settings, c.samplesPerBeat, c.sampleRate, c.captureCounter, c.lastLeft,
                        c.lastRight);
}
inline bool unitRests(const TrackEffects& fx, const UnitRest&) {
    using track_detail::sameBits;
    const float c = fx.smoothing;
    // The duck, gap and candy-gate glides have arrived: a step leaves each one's bits as they are.
    return fx.mode == kInputNone && !fx.sweepActive && sameBits(fx.duck + (fx.duckTarget - fx.duck) * c, fx.duck) &&
           sameBits(fx.gapGain + (fx.gapTarget - fx.gapGain) * c, fx.gapGain) &&
           sameBits(fx.candyGate + (fx.candyGateTarget - fx.candyGate) * c, fx.candyGate) && !fx.splice.pending &&
           !(fx.splice.weight > 0.0f);
}

// ---- Gate, repeat and glitch ramps (on the track or on the mix).
inline void sizeUnit(RampProcessor& ramp, const UnitRate& r) { sizeRampProcessor(ramp, r.ringLength, r.sampleRate); }
constexpr bool holdsLines(const RampProcessor&) { return true; }
inline void resetUnit(RampProcessor& ramp) { resetRampProcessor(ramp); }
inline void prepareUnit(RampProcessor& ramp, const UnitSlice& c) {
    prepareRampSlice(ramp, c.slice, c.settings, c.samplesPerBeat, c.sampleRate);
}
inline bool unitRests(const RampProcessor& ramp, const UnitRest&) {
    // A jump still gliding out (or about to) adds to the output.
    return !ramp.values.rampActive && !ramp.splice.pending && !(ramp.splice.weight > 0.0f);
}

// ---- Build generators. Their levels come from the build window at each
// slice: a stopped timeline leaves them silent, and nothing of theirs needs
// clearing on a reset.
inline void resetUnit(NoiseRiser&) {}
inline void prepareUnit(NoiseRiser& riser, const UnitSlice& c) {
    prepareNoiseRiser(riser, c.slice, c.settings, c.sampleRate);
}
struct NoiseRiserTap {  // two values while sounding and the gate is open
    const NoiseRiser& riser;
    bool sounds() const { return riser.level > 0.0f; }
    template <class Take>
    void draw(float gate, Take take) const {
        if (noiseRiserDraws(riser, gate)) {
            take();
            take();
        }
    }
};
inline NoiseRiserTap noiseTap(const NoiseRiser& riser) { return {riser}; }
template <class Noise>
inline void runUnit(NoiseRiser& riser, const UnitRun& r, Noise& noise) {
    renderNoiseRiserRun(riser, noise, r.bus, r.gates, r.frames);
}
inline bool unitRests(const NoiseRiser&, const UnitRest&) { return true; }

inline void resetUnit(SawRiser&) {}
inline void prepareUnit(SawRiser& riser, const UnitSlice& c) {
    prepareSawRiser(riser, c.slice, c.settings, c.sampleRate);
}
inline void runUnit(SawRiser& riser, const UnitRun& r) { renderSawRiserRun(riser, r.bus, r.gates, r.frames); }
inline bool unitRests(const SawRiser&, const UnitRest&) { return true; }

// The snare roll fires its hits as events; a hit rings on after the build.
inline void resetUnit(SnareRoll& roll) { resetSnareRoll(roll); }
inline void prepareUnit(SnareRoll&, const UnitSlice&) {}
struct SnareRollTap {  // one value while a hit rings
    float envelope;
    float decay;
    bool sounds() const { return snareRollRings(envelope); }
    template <class Take>
    void draw(float, Take take) {
        if (snareRollRings(envelope)) {
            take();
            envelope *= decay;
        }
    }
};
inline SnareRollTap noiseTap(const SnareRoll& roll) { return {roll.noiseEnvelope, roll.noiseDecay}; }
template <class Noise>
inline void runUnit(SnareRoll& roll, const UnitRun& r, Noise& noise) {
    renderSnareRollRun(roll, noise, r.bus, r.gates, r.frames);
}
inline bool unitRests(const SnareRoll& roll, const UnitRest&) { return !snareRollRings(roll.noiseEnvelope); }

inline void resetUnit(ReverseSwell&) {}
inline void prepareUnit(ReverseSwell& swell, const UnitSlice& c) { prepareReverseSwell(swell, c.slice, c.settings); }
inline PairWhileLevel noiseTap(const ReverseSwell& swell) { return {swell.level > 0.0f}; }
template <class Noise>
inline void runUnit(ReverseSwell& swell, const UnitRun& r, Noise& noise) {
    renderReverseSwellRun(swell, noise, r.bus, r.gates, r.frames);
}
inline bool unitRests(const ReverseSwell&, const UnitRest&) { return true; }

// ---- Drop hits, laser zaps and chip arp: started by the slice's events.
inline void resetUnit(Impact& impact) { silenceImpact(impact); }
inline void prepareUnit(Impact& impact, const UnitSlice& c) { prepareImpact(impact, c.frames, c.sampleRate); }
struct ImpactTap {  // one value while sounding
    float level;
    float decay;
    bool sounds() const { return impactSounds(level); }
    template <class Take>
    void draw(float, Take take) {
        if (impactSounds(level)) {
            take();
            level *= decay;
        }
    }
};
inline ImpactTap noiseTap(const Impact& impact) { return {impact.level, impact.levelDecay}; }
template <class Noise>
inline void runUnit(Impact& impact, const UnitRun& r, Noise& noise) {
    renderImpactRun(impact, r.settings, noise, r.bus, r.frames);
}
inline bool unitRests(const Impact& impact, const UnitRest&) { return !impactSounds(impact.level); }

inline void resetUnit(SubDrop& sub) { silenceSubDrop(sub); }
inline void prepareUnit(SubDrop& sub, const UnitSlice& c) { prepareSubDrop(sub, c.settings, c.beats(), c.sampleRate); }
inline void runUnit(SubDrop& sub, const UnitRun& r) { renderSubDropRun(sub, r.bus, r.frames); }
inline bool unitRests(const SubDrop& sub, const UnitRest&) { return !(sub.active || sub.level > 0.0f); }

inline void resetUnit(Downlifter& down) { silenceDownlifter(down); }
inline void prepareUnit(Downlifter& down, const UnitSlice& c) {
    prepareDownlifter(down, c.settings, c.beats(), c.sampleRate);
}
inline PairWhileLevel noiseTap(const Downlifter& down) { return {down.level > 0.0f}; }
template <class Noise>
inline void runUnit(Downlifter& down, const UnitRun& r, Noise& noise) {
    renderDownlifterRun(down, noise, r.bus, r.frames);
}
inline bool unitRests(const Downlifter& down, const UnitRest&) { return !(down.active || down.level > 0.0f); }

inline void resetUnit(LaserZaps& zaps) { silenceZaps(zaps); }
inline void prepareUnit(LaserZaps&, const UnitSlice&) {}
inline void runUnit(LaserZaps& zaps, const UnitRun& r) { renderZapsRun(zaps, r.sampleRate, r.bus, r.frames); }
inline bool unitRests(const LaserZaps& zaps, const UnitRest&) {
    for (const ZapSlot& slot : zaps.slots)
        if (slot.level >= 0.0001f) return false;
    return true;
}

inline void resetUnit(ChipArp& arp) { silenceArp(arp); }
inline void prepareUnit(ChipArp&, const UnitSlice&) {}
inline void runUnit(ChipArp& arp, const UnitRun& r) { renderArpRun(arp, r.settings, r.bus, r.frames); }
inline bool unitRests(const ChipArp& arp, const UnitRest&) { return !(arp.level > 0.0001f); }

// ---- Shouts and one-shot sample voices, then the sample lanes.
inline void resetUnit(SampleVoices& voices) { resetSampleVoices(voices); }
inline void prepareUnit(SampleVoices& voices, const UnitSlice& c) {
    prepareFxSample(voices, c.slice, c.settings, c.sampleRate);
}
inline void runUnit(SampleVoices& voices, const UnitRun& r) {
    renderSampleVoicesRun(voices, r.settings, r.gates, r.bus, r.frames);
}
inline bool unitRests(const SampleVoices& v, const UnitRest&) {
    for (const ShoutVoice& shout : v.shouts)
        if (shout.buffer != nullptr) return false;
    return v.fx.buffer == nullptr && v.impact.buffer == nullptr && v.leadIn.buffer == nullptr;
}

// The lanes take the rate in place: nothing of theirs is allocated by it.
inline void sizeUnit(LaneBank& lanes, const UnitRate& r) { setLaneSampleRate(lanes, r.sampleRate); }
inline void resetUnit(LaneBank& lanes) { resetLanes(lanes); }
inline void prepareUnit(LaneBank& lanes, const UnitSlice& c) {
    scheduleLanes(lanes, makeSnapshot(c.slice, c.settings, c.samplesPerBeat), c.laneSettings, c.slots);
}
inline void runUnit(LaneBank& lanes, const UnitRun& r) {
    if (!lanes.idleSlice) renderLanesRun(lanes, r.bus, r.frames);
}
inline bool unitRests(const LaneBank& lanes, const UnitRest&) { return lanesSilent(lanes); }

inline void resetUnit(EndlessRiser&) {}
inline void prepareUnit(EndlessRiser& riser, const UnitSlice& c) {
    prepareEndlessRiser(riser, c.slice, c.settings, c.sampleRate);
}
inline void runUnit(EndlessRiser& riser, const UnitRun& r) { renderEndlessRiserRun(riser, r.bus, r.gates, r.frames); }
inline bool unitRests(const EndlessRiser&, const UnitRest&) { return true; }

// ---- Echo and reverbs, fed by the buses. Each takes its silent path by a
// flag it sets itself; at rest no line of theirs is forgotten.
inline void sizeUnit(Echo& echo, const UnitRate& r) { sizeEcho(echo, r.rate); }
constexpr bool holdsLines(const Echo&) { return true; }
inline void resetUnit(Echo& echo) { clearEcho(echo); }
inline void prepareUnit(Echo& echo, const UnitSlice& c) {
    prepareEcho(echo, c.slice, c.settings, c.samplesPerBeat, c.sampleRate);
}
// Silent, or quiet (see quietEchoWrites), with its delay no longer gliding.
inline bool unitRests(const Echo& echo, const UnitRest& r) {
    float writeA, writeB;
    return echo.throwLevel == 0.0f && !echo.stale && !echo.ringA.empty() && echo_detail::glideSettled(echo) &&
           (echo.silent || quietEchoWrites(echo, r.settings, r.echoZeroFrames, writeA, writeB));
}

inline void sizeUnit(RoomReverb& room, const UnitRate& r) { sizeRoomReverb(room, r.sampleRate); }
constexpr bool holdsLines(const RoomReverb&) { return true; }
inline void resetUnit(RoomReverb& room) { clearRoomReverb(room); }
inline void prepareUnit(RoomReverb& room, const UnitSlice& c) { prepareRoomReverb(room, c.settings.verbsize); }
inline bool unitRests(const RoomReverb& room, const UnitRest&) {
    return room.silent && !room.stale && !room.combs[0][0].ring.empty() && finiteFactor(room.feedback);
}

inline void sizeUnit(ThunderReverb& thunder, const UnitRate& r) { sizeThunderReverb(thunder, r.sampleRate); }
constexpr bool holdsLines(const ThunderReverb&) { return true; }
inline void resetUnit(ThunderReverb& thunder) { clearThunderReverb(thunder); }
inline void prepareUnit(ThunderReverb& thunder, const UnitSlice& c) {
    prepareThunderReverb(thunder, c.settings.thundersize, c.sampleRate);
}
inline bool unitRests(const ThunderReverb& thunder, const UnitRest&) {
    return thunder.silent && !thunder.stale && !thunder.preDelay.empty() && !thunder.combs[0][0].ring.empty() &&
           finiteFactor(thunder.feedback) && finiteFactor(thunder.smoothCoefficient);
}

// ---- The list, in render order.
inline constexpr std::tuple kUnits{
    &Engine::track,        &Engine::ramp,          &Engine::noiseRiser, &Engine::sawRiser,     &Engine::snareRoll,
    &Engine::reverseSwell, &Engine::impact,        &Engine::subDrop,    &Engine::downlifter,   &Engine::zaps,
    &Engine::arp,          &Engine::voices,        &Engine::lanes,      &Engine::endlessRiser, &Engine::echo,
    &Engine::roomReverb,   &Engine::thunderReverb,
};
inline constexpr std::size_t kUnitCount = std::tuple_size_v<decltype(kUnits)>;

template <std::size_t I>
using UnitAt = std::remove_reference_t<decltype(std::declval<Engine&>().*std::get<I>(kUnits))>;

template <class Unit>
constexpr bool unitIsSized = requires(Unit& u, const UnitRate& r) {
    sizeUnit(u, r);
};
template <class Unit>
constexpr bool unitHoldsLines = requires(const Unit& u) {
    {holdsLines(u)};
};
template <class Unit>
constexpr bool unitDrawsNoise = requires(const Unit& u) {
    noiseTap(u);
};
template <class Unit>
constexpr bool unitAddsToBuses = requires(Unit& u, const UnitRun& r, DrawnNoise& n) {
    runUnit(u, r, n);
}
|| requires(Unit& u, const UnitRun& r) { runUnit(u, r); };

// Calls f(unit, index) for every unit in the list's order.
template <class EngineRecord, class F>
inline void forEachUnit(EngineRecord& e, F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (f(e.*std::get<I>(kUnits), std::integral_constant<std::size_t, I>{}), ...);
    }
    (std::make_index_sequence<kUnitCount>{});
}

// Whether every unit rests, asked in the list's order (the first that does not ends the test).
inline bool allUnitsRest(const Engine& e, const UnitRest& rest) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) { return (unitRests(e.*std::get<I>(kUnits), rest) && ...); }
    (std::make_index_sequence<kUnitCount>{});
}

// The number of noise-drawing units before unit I: its share of the slice's noise.
template <std::size_t I>
constexpr std::size_t noiseShareOf() {
    return [&]<std::size_t... J>(std::index_sequence<J...>) {
        return (std::size_t{0} + ... + (unitDrawsNoise<UnitAt<J>> ? 1 : 0));
    }
    (std::make_index_sequence<I>{});
}
inline constexpr std::size_t kNoiseUnitCount = noiseShareOf<kUnitCount>();
