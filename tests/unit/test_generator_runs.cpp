// The whole-slice forms of the generators against their one-sample forms:
// the same bus bits and the same state after a run, gates shut here and
// there, zaps and hits dying out inside a slice, odd run lengths.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/chip_arp.h"
#include "engine/endless_riser.h"
#include "engine/impact.h"
#include "engine/laser_zaps.h"
#include "engine/mix_bus.h"
#include "engine/noise_source.h"
#include "engine/saw_riser.h"
#include "engine/snare_roll.h"
#include "engine/sub_drop.h"
#include "params/settings.h"

namespace {

// A start state is copied twice and both copies are taken through the same runs, one sample at a
// time and a run at a time, over buses with equal starting contents. After a run the buses and
// both states must agree bit for bit before the next run begins, and the states carry over, so a
// small drift in a phase or an envelope reaches the runs after it. Gates and run lengths depend on
// the run number alone, which lets both forms ask for them separately and get the same. Units that
// take noise carry their read position inside the compared state.
constexpr int32_t kRuns = 40;

// Some runs keep every gate open; others shut a few samples.
std::vector<float> gatesFor(int32_t run) {
    // Gates start fully open, which is the whole pattern for runs 0, 3, 6 and so on; the other two
    // remainders of run by 3 change them below.
    std::vector<float> gates(kSliceFrames, 1.0f);
    for (int32_t k = 0; k < kSliceFrames; ++k) {
        // In run 1 this shuts samples 2, 7, 12 and so on (7 x 2 + 1 = 15), in run 4 samples 3, 8,
        // 13, so the shut samples shift from run to run.
        if (run % 3 == 1 && (k * 7 + run) % 5 == 0) gates[k] = 0.0f;
        // A rising gate, 0.25, 0.27, 0.29 and on, catches a run form that treats the gate as open
        // or shut, or reads it once for the whole slice.
        if (run % 3 == 2) gates[k] = 0.25f + 0.02f * static_cast<float>(k);
    }
    return gates;
}

// The added 1 keeps the odd lengths within 1 to kSliceFrames, so no run is empty and none reads
// past the gates or the buses.
int32_t lengthFor(int32_t run) { return run % 4 == 3 ? 1 + (run * 5) % kSliceFrames : kSliceFrames; }

// A slice of buses, filled with something other than zero.
struct Buses {
    SliceBus slice;
    Buses() {
        // The factor of 40 below gives the six arrays different offsets, so a renderer that writes
        // to the wrong bus or overwrites where it should add shows up in the comparison.
        float* arrays[] = {slice.candyLeft,      slice.candyRight,      slice.echoSend,
                           slice.reverbSendLeft, slice.reverbSendRight, slice.thunderSend};
        for (int32_t a = 0; a < 6; ++a)
            for (int32_t k = 0; k < kSliceFrames; ++k) arrays[a][k] = 0.001f * static_cast<float>(a * 40 + k) - 0.05f;
    }
    // The whole slice is compared, not just the first n samples, so a short run that writes past
    // its length fails. Comparing bytes also tells -0 from +0.
    bool operator==(const Buses& other) const { return std::memcmp(&slice, &other.slice, sizeof slice) == 0; }
};

// The same state, bit for bit: byte for byte, or member by member for the
// records with padding between members (which no copy need carry over).
template <class T>
bool sameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
// The general case. Overload resolution prefers the plain functions for SubDrop and ChipArp below;
// a new state with padding needs an overload of its own, and that overload must list the fields
// that carry over.
template <class State>
bool sameState(const State& a, const State& b) {
    return sameBits(a, b);
}
// The flag is compared as a value and the numbers by their bits. A field added to SubDrop goes
// unchecked until it is listed here.
bool sameState(const SubDrop& a, const SubDrop& b) {
    return a.active == b.active && sameBits(a.elapsed, b.elapsed) && sameBits(a.length, b.length) &&
           sameBits(a.base, b.base) && sameBits(a.glide, b.glide) && sameBits(a.phase, b.phase) &&
           sameBits(a.increment, b.increment) && sameBits(a.level, b.level);
}
bool sameState(const ChipArp& a, const ChipArp& b) {
    return sameBits(a.level, b.level) && sameBits(a.decay, b.decay) && sameBits(a.phase, b.phase) &&
           sameBits(a.increment, b.increment) && sameBits(a.pan, b.pan) && a.step == b.step;
}

// `perSample(state, bus, k)` renders one sample; `run(state, buses, n)` a whole run.
template <class State, class PerSample, class Run>
void expectRunsMatch(const char* name, State state, PerSample perSample, Run run) {
    // Both copies live outside the loop, so run r starts from whatever state run r - 1 left
    // behind.
    State bySample = state;
    State byRun = state;
    for (int32_t r = 0; r < kRuns; ++r) {
        const int32_t n = lengthFor(r);
        // Fresh buses for each run keep their contents from piling up over the 40 runs, while the
        // states go on.
        Buses expected, actual;
        for (int32_t k = 0; k < n; ++k) {
            MixBusRef b = sampleOf(expected.slice.run(), k);
            perSample(bySample, b, k, r);
        }
        run(byRun, actual.slice.run(), n, r);
        // ASSERT stops at the first run that differs, since later runs would start from states
        // already apart and say nothing new.
        ASSERT_TRUE(expected == actual) << name << ", run " << r;
        ASSERT_TRUE(sameState(bySample, byRun)) << name << ", run " << r;
    }
}

TEST(GeneratorRuns, SawRiserMatchesItsSamples) {
    SawRiser saw;
    saw.level = 0.05f;
    saw.toneCoefficient = 0.3f;
    // Steps that differ from voice to voice make the saws drift apart, so a run form that mixes up
    // its voices cannot match.
    for (int32_t i = 0; i < kSawRiserVoices; ++i) saw.increments[i] = 0.011f + 0.0023f * static_cast<float>(i);
    expectRunsMatch(
        "saw", saw, [](SawRiser& s, MixBusRef& b, int32_t k, int32_t r) { renderSawRiser(s, b, gatesFor(r)[k]); },
        [](SawRiser& s, const MixBusRun& b, int32_t n, int32_t r) { renderSawRiserRun(s, b, gatesFor(r).data(), n); });
}

TEST(GeneratorRuns, EndlessRiserMatchesItsSamples) {
    EndlessRiser riser;
    riser.level = 0.1f;
    for (int32_t i = 0; i < kEndlessRiserVoices; ++i) {
        // Steps double from voice to voice, 0.0013, 0.0026, 0.0052, which sets the voices an
        // octave apart.
        riser.increments[i] = 0.0013f * static_cast<float>(1 << i);
        riser.amplitudes[i] = 0.1f + 0.15f * static_cast<float>(i);
    }
    expectRunsMatch(
        "endless", riser,
        [](EndlessRiser& e, MixBusRef& b, int32_t k, int32_t r) { renderEndlessRiser(e, b, gatesFor(r)[k]); },
        [](EndlessRiser& e, const MixBusRun& b, int32_t n, int32_t r) {
            renderEndlessRiserRun(e, b, gatesFor(r).data(), n);
        });
}

TEST(GeneratorRuns, ZapsMatchTheirSamplesAsSlotsFade) {
    LaserZaps zaps;
    for (int32_t i = 0; i < kZapSlotCount; ++i) {
        ZapSlot& slot = zaps.slots[i];
        slot.level = i == 2 ? 0.0f : 0.002f * static_cast<float>(i + 1);  // one silent, the others fade inside the runs
        slot.decay = 0.97f;
        slot.frequency = 600.0f;
        slot.sweep = 0.9f;
        // Alternating sides make the left and right sums differ, so swapped channels are noticed.
        slot.pan = i % 2 == 0 ? -0.7f : 0.7f;
    }
    expectRunsMatch(
        "zaps", zaps, [](LaserZaps& z, MixBusRef& b, int32_t, int32_t) { renderZaps(z, 44100.0f, b); },
        [](LaserZaps& z, const MixBusRun& b, int32_t n, int32_t) { renderZapsRun(z, 44100.0f, b, n); });
}

TEST(GeneratorRuns, ImpactRollSubAndArpMatchTheirSamples) {
    EngineSettings settings;
    settings.impact = 0.8f;
    settings.thunder = 0.4f;
    settings.arp = 0.6f;
    settings.arpecho = 0.3f;
    // Short decays, so that the impact and the arp fall silent inside a run.
    Impact impact;
    impact.level = 0.01f;
    impact.levelDecay = 0.9f;
    impact.noiseLevel = 1.0f;
    impact.noiseDecay = 0.95f;
    impact.increment = 0.01f;
    impact.noiseCoefficient = 0.4f;
    SnareRoll roll;
    roll.level = 0.7f;
    roll.noiseEnvelope = 0.02f;
    roll.noiseDecay = 0.93f;
    roll.toneEnvelope = 0.5f;
    roll.toneDecay = 0.9f;
    roll.toneIncrement = 0.004f;
    tuneStateVariable(roll.bandPass, 1700.0f, kSnareRollDamping, 44100.0f);
    SubDrop sub;
    sub.level = 0.3f;
    sub.increment = 0.0013f;
    ChipArp arp;
    arp.level = 0.02f;
    arp.decay = 0.93f;
    arp.increment = 0.021f;
    arp.pan = 0.35f;

    // The noise each unit takes, drawn ahead as the engine does.
    std::vector<float> drawn(kSliceFrames * kRuns);
    NoiseSource source;
    for (float& x : drawn) x = nextNoise(source);
    // The position sits beside the units so that copying the state copies it too: both forms walk
    // the same values independently, and the comparison of states also proves that they took
    // equally many.
    struct WithNoise {
        Impact impact;
        SnareRoll roll;
        int32_t at;
    };
    expectRunsMatch(
        "impact", WithNoise{impact, roll, 0},
        [&](WithNoise& w, MixBusRef& b, int32_t, int32_t) {
            DrawnNoise noise{drawn.data() + w.at};
            renderImpact(w.impact, settings, noise, b);
            // The unit moves the noise pointer itself; turning it back into an index lets the next
            // call go on from there, even when the unit took nothing.
            w.at = static_cast<int32_t>(noise.next - drawn.data());
        },
        [&](WithNoise& w, const MixBusRun& b, int32_t n, int32_t) {
            DrawnNoise noise{drawn.data() + w.at};
            renderImpactRun(w.impact, settings, noise, b, n);
            w.at = static_cast<int32_t>(noise.next - drawn.data());
        });
    // The position starts again at 0, so the roll takes the same values from the beginning as the
    // impact did.
    expectRunsMatch(
        "roll", WithNoise{impact, roll, 0},
        [&](WithNoise& w, MixBusRef& b, int32_t k, int32_t r) {
            DrawnNoise noise{drawn.data() + w.at};
            renderSnareRoll(w.roll, noise, b, gatesFor(r)[k]);
            w.at = static_cast<int32_t>(noise.next - drawn.data());
        },
        [&](WithNoise& w, const MixBusRun& b, int32_t n, int32_t r) {
            DrawnNoise noise{drawn.data() + w.at};
            renderSnareRollRun(w.roll, noise, b, gatesFor(r).data(), n);
            w.at = static_cast<int32_t>(noise.next - drawn.data());
        });
    expectRunsMatch(
        "sub", sub, [](SubDrop& s, MixBusRef& b, int32_t, int32_t) { renderSubDrop(s, b); },
        [](SubDrop& s, const MixBusRun& b, int32_t n, int32_t) { renderSubDropRun(s, b, n); });
    expectRunsMatch(
        "arp", arp, [&](ChipArp& a, MixBusRef& b, int32_t, int32_t) { renderArp(a, settings, b); },
        [&](ChipArp& a, const MixBusRun& b, int32_t n, int32_t) { renderArpRun(a, settings, b, n); });
}

}  // namespace
