// Laser zaps: short square-wave chirps that sweep down from 3.2 kHz, fired on
// a rhythmic grid at the end of the build or in the bar after the drop, and
// panned alternately left and right.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "engine/limits.h"
#include "engine/mix_bus.h"
#include "engine/oscillators.h"
#include "engine/simd4.h"
#include "engine/timeline.h"
#include "params/portable_math.h"
#include "params/settings.h"

enum ZapWhere : int32_t {
    kZapLastBar = 0,
    kZapLastTwoBeats = 1,
    kZapWholeBuild = 2,
    kZapAfterDrop = 3,
};

struct ZapSlot {
    float level = 0.0f;
    float decay = 0.0f;
    float phase = 0.0f;
    float frequency = 0.0f;  // Hz
    float sweep = 0.0f;      // per-sample frequency factor
    float pan = 0.0f;
};

struct LaserZaps {
    ZapSlot slots[kZapSlotCount];
    int32_t next = 0;  // the slot the next zap takes
};

inline void silenceZaps(LaserZaps& zaps) {
    for (ZapSlot& slot : zaps.slots) slot.level = 0.0f;
}

// A zap replaces whatever its slot was playing. Its frequency falls to 150 Hz
// after tau seconds, and its level decays a little slower than that.
inline void startZap(LaserZaps& zaps, float level, float zapsweep, float sampleRate) {  // audio thread
    const int32_t i = zaps.next;
    ZapSlot& slot = zaps.slots[i];
    const float tau = zapsweep * 0.25f + 0.03f;
    slot.level = level;
    slot.decay = pm::exp(-1.0f / (tau * 1.2f * sampleRate));
    slot.phase = 0.0f;
    slot.frequency = 3200.0f;
    slot.sweep = pm::pow(0.046875f, 1.0f / (tau * sampleRate));
    slot.pan = ((i + 1) % 2 == 0) ? 0.7f : -0.7f;  // slots 0 and 2 lean left
    zaps.next = (i + 1) % kZapSlotCount;
}

// The Zap Where window is tested at the slice start, so a grid line inside a
// slice that starts before the window is skipped.
inline bool zapWindowHolds(int32_t where, double relative) {
    switch (where) {
        case kZapLastBar:
            return relative >= -4.0;
        case kZapLastTwoBeats:
            return relative >= -2.0;
        case kZapWholeBuild:
            return true;
        default:
            return false;
    }
}

// Build-window events; the level rises with the hype.
inline void runZapBuildEvents(LaserZaps& zaps, const SliceTimeline& slice, const EngineSettings& settings,
                              float sampleRate) {  // audio thread
    if (!slice.inBuild || !(slice.relativeEnd < -settings.gap) || !(settings.zap > 0.0f)) return;
    if (!(settings.zaprate > 0.0) || !zapWindowHolds(settings.zapwhere, slice.relative)) return;
    if (crossesGrid(slice.relative, slice.relativeEnd, settings.zaprate))
        startZap(zaps, slice.hypeFactor * settings.zap, settings.zapsweep, sampleRate);
}

// "After Drop": the grid counts from the drop, so the first zap lands on it.
inline void runZapAfterDropEvents(LaserZaps& zaps, const SliceTimeline& slice, const EngineSettings& settings,
                                  float sampleRate) {  // audio thread
    if (settings.zapwhere != kZapAfterDrop || !(settings.zap > 0.0f) || !(settings.zaprate > 0.0)) return;
    if (!slice.dropPhase || !(slice.sinceDrop < 4.0)) return;
    if (crossesGrid(slice.sinceDrop, slice.sinceDropEnd, settings.zaprate))
        startZap(zaps, settings.zap, settings.zapsweep, sampleRate);
}

// One sample of one slot, while it sounds.
template <class Bus>
inline void renderZapSlot(ZapSlot& slot, float sampleRate, Bus& bus) {  // audio thread
    if (!(slot.level >= 0.0001f)) return;
    advancePhase(slot.phase, slot.frequency / sampleRate);
    const float square = slot.level * (slot.phase < 0.5f ? 0.16f : -0.16f);
    bus.candyLeft += 0.7f * (1.0f - slot.pan) * square;
    bus.candyRight += 0.7f * (1.0f + slot.pan) * square;
    bus.echoSend += 0.25f * square;
    slot.level *= slot.decay;
    if (slot.frequency > 120.0f) slot.frequency *= slot.sweep;
}

template <class Bus>
inline void renderZaps(LaserZaps& zaps, float sampleRate, Bus& bus) {  // audio thread
    for (ZapSlot& slot : zaps.slots) renderZapSlot(slot, sampleRate, bus);
}

// audio thread, per slice: the four slots side by side as lanes over `n`
// samples; a lane whose zap has faded stands still, as renderZapSlot
// leaves it. Per sample the slots still add in slot order.
// It must equal renderZaps, the plain per-sample form above, run sample by
// sample: the same bus bits and the same state after (tests/unit/test_generator_runs.cpp).
inline void renderZapsRun(LaserZaps& zaps, float sampleRate, const MixBusRun& bus, int32_t n) {
    static_assert(kZapSlotCount == 4, "the slots run as four lanes");
    bool any = false;
    for (const ZapSlot& slot : zaps.slots) any = any || slot.level >= 0.0001f;
    if (!any) return;
    float level[4], decay[4], phase[4], frequency[4], sweep[4], leftGain[4], rightGain[4];
    for (int32_t j = 0; j < 4; ++j) {
        const ZapSlot& slot = zaps.slots[j];
        level[j] = slot.level;
        decay[j] = slot.decay;
        phase[j] = slot.phase;
        frequency[j] = slot.frequency;
        sweep[j] = slot.sweep;
        leftGain[j] = 0.7f * (1.0f - slot.pan);
        rightGain[j] = 0.7f * (1.0f + slot.pan);
    }
    // Levels, phases and frequencies are never negative nor NaN, so their
    // bits order them as the float comparisons would.
    auto order = [](float x) { return std::bit_cast<int32_t>(x); };
    const int32_t quietest = order(0.0001f);
    const int32_t one = order(1.0f);
    const int32_t half = order(0.5f);
    const int32_t lowest = order(120.0f);
    for (int32_t first = 0; first < n; first += kSliceFrames) {
        const int32_t count = n - first < kSliceFrames ? n - first : kSliceFrames;
        // A slot that is silent adds -0, which leaves every sum as it was.
        float left[kSliceFrames][4], right[kSliceFrames][4], echo[kSliceFrames][4];
        // While every slot sounds the choices on `on` fall away. The run
        // goes that way first and is made again with them if a slot turns
        // out to be silent somewhere in it.
        auto step = [&](auto masked) {
            int32_t allOn = -1;
            for (int32_t k = 0; k < count; ++k) {
                for (int32_t j = 0; j < 4; ++j) {
                    const int32_t on = laneMask(order(level[j]) >= quietest);
                    allOn &= on;
                    const float stepped = phase[j] + frequency[j] / sampleRate;
                    const float p = laneSelect(laneMask(order(stepped) >= one), stepped - 1.0f, stepped);
                    const float square = level[j] * laneSelect(laneMask(order(p) < half), 0.16f, -0.16f);
                    const int32_t sweeping = laneMask(order(frequency[j]) > lowest);
                    if constexpr (masked()) {
                        left[k][j] = laneSelect(on, leftGain[j] * square, -0.0f);
                        right[k][j] = laneSelect(on, rightGain[j] * square, -0.0f);
                        echo[k][j] = laneSelect(on, 0.25f * square, -0.0f);
                        phase[j] = laneSelect(on, p, phase[j]);
                        level[j] = laneSelect(on, level[j] * decay[j], level[j]);
                        frequency[j] = laneSelect(on & sweeping, frequency[j] * sweep[j], frequency[j]);
                    } else {
                        left[k][j] = leftGain[j] * square;
                        right[k][j] = rightGain[j] * square;
                        echo[k][j] = 0.25f * square;
                        phase[j] = p;
                        level[j] = level[j] * decay[j];
                        frequency[j] = laneSelect(sweeping, frequency[j] * sweep[j], frequency[j]);
                    }
                }
            }
            return allOn != 0;
        };
#if SIMD4_VECTOR_DIVISION
        float levelBefore[4], phaseBefore[4], frequencyBefore[4];
        for (int32_t j = 0; j < 4; ++j) {
            levelBefore[j] = level[j];
            phaseBefore[j] = phase[j];
            frequencyBefore[j] = frequency[j];
        }
        if (!step(std::false_type{})) {
            for (int32_t j = 0; j < 4; ++j) {
                level[j] = levelBefore[j];
                phase[j] = phaseBefore[j];
                frequency[j] = frequencyBefore[j];
            }
            step(std::true_type{});
        }
#elif defined(SIMD4_NEON)
        // NEON vectors, as the masked step, with the four divisions scalar:
        // a silent slot stands still and adds -0.
        (void)step;
        const float above120 = std::bit_cast<float>(lowest + 1);  // "more than 120" for bits in order
        Float4 lv = load4(level), ph = load4(phase), fq = load4(frequency);
        const Float4 dc = load4(decay), sw = load4(sweep), lg = load4(leftGain), rg = load4(rightGain);
        for (int32_t k = 0; k < count; ++k) {
            float hz[4], increment[4];
            store4(hz, fq);
            for (int32_t j = 0; j < 4; ++j) increment[j] = hz[j] / sampleRate;
            const Float4 stepped = ph + load4(increment);
            const Float4 p = selectAtLeast(stepped, 1.0f, stepped - 1.0f, stepped);
            const Float4 square = lv * selectAtLeast(p, 0.5f, splat4(-0.16f), splat4(0.16f));
            store4(left[k], selectAtLeast(lv, 0.0001f, lg * square, splat4(-0.0f)));
            store4(right[k], selectAtLeast(lv, 0.0001f, rg * square, splat4(-0.0f)));
            store4(echo[k], selectAtLeast(lv, 0.0001f, 0.25f * square, splat4(-0.0f)));
            fq = selectAtLeast(lv, 0.0001f, selectAtLeast(fq, above120, fq * sw, fq), fq);
            ph = selectAtLeast(lv, 0.0001f, p, ph);
            lv = selectAtLeast(lv, 0.0001f, lv * dc, lv);
        }
        store4(level, lv);
        store4(phase, ph);
        store4(frequency, fq);
#else
        // Scalar, as the masked step: a silent slot stands still and adds -0.
        (void)step;
        for (int32_t k = 0; k < count; ++k) {
            for (int32_t j = 0; j < 4; ++j) {
                if (!(level[j] >= 0.0001f)) {
                    left[k][j] = right[k][j] = echo[k][j] = -0.0f;
                    continue;
                }
                const float stepped = phase[j] + frequency[j] / sampleRate;
                const float p = stepped >= 1.0f ? stepped - 1.0f : stepped;
                const float square = level[j] * (p < 0.5f ? 0.16f : -0.16f);
                left[k][j] = leftGain[j] * square;
                right[k][j] = rightGain[j] * square;
                echo[k][j] = 0.25f * square;
                phase[j] = p;
                level[j] = level[j] * decay[j];
                if (frequency[j] > 120.0f) frequency[j] = frequency[j] * sweep[j];
            }
        }
#endif
        float* const candyLeft = bus.candyLeft + first;
        float* const candyRight = bus.candyRight + first;
        float* const echoSend = bus.echoSend + first;
        // Per sample the slots add in slot order: four samples' slots are
        // transposed to one vector per slot and added as vectors.
        auto addSlots = [count](float* to, const float(&from)[kSliceFrames][4]) {
            int32_t k = 0;
            for (; k + 4 <= count; k += 4) {
                Float4 s0 = load4(from[k]), s1 = load4(from[k + 1]), s2 = load4(from[k + 2]), s3 = load4(from[k + 3]);
                transpose4(s0, s1, s2, s3);
                store4(to + k, load4(to + k) + s0 + s1 + s2 + s3);
            }
            for (; k < count; ++k) to[k] = to[k] + from[k][0] + from[k][1] + from[k][2] + from[k][3];
        };
        addSlots(candyLeft, left);
        addSlots(candyRight, right);
        addSlots(echoSend, echo);
    }
    for (int32_t j = 0; j < 4; ++j) {
        ZapSlot& slot = zaps.slots[j];
        slot.level = level[j];
        slot.phase = phase[j];
        slot.frequency = frequency[j];
    }
}
