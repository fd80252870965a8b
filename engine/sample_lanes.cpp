#include "engine/sample_lanes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "engine/block_ops.h"
#include "engine/hashes.h"
#include "engine/one_pole.h"
#include "engine/oscillators.h"
#include "params/portable_math.h"
#include "params/scales.h"

namespace {

constexpr int32_t kMinLaneFrames = 64;  // anything shorter is a click, not a sample
constexpr float kAttackSeconds = 0.002f;
constexpr float kCutSeconds = 0.015f;
constexpr float kLoopReleaseSeconds = 0.08f;

// Label tables of the lane choices, in label order.
constexpr double kPercWhereBeats[] = {0.0, 8.0, 4.0, 2.0};  // "Whole Build" runs over the build
constexpr double kRollStartBeats[] = {1.0, 0.5, 0.25};
constexpr double kRollThresholds[] = {0.5, 0.75, 0.875, 0.9375};
constexpr double kCandyGridBeats[] = {1.0, 0.5, 0.25, 1.0 / 3.0, 0.125};
constexpr double kReverseBeats[] = {0.0, 0.5, 1.0, 2.0, 4.0};
constexpr double kOffsetBeats[] = {0.0, 0.125, 0.25, 0.5};
constexpr int32_t kCandyAfterDrop = 3;

double semitoneRatio(double semitones) { return pm::exp2(semitones / 12.0); }

bool usableRate(double rate) { return std::isfinite(rate) && rate > 0.0; }

// A whole number from a plain value, halves away from zero, held in [lo, hi].
int32_t roundedWithin(double value, int32_t lo, int32_t hi) {
    if (!(value > lo)) return lo;  // also NaN
    if (value >= hi) return hi;
    return static_cast<int32_t>(std::lround(value));
}

template <size_t N>
double tableValue(const double (&table)[N], float labelIndex) {
    return table[roundedWithin(labelIndex, 0, static_cast<int32_t>(N) - 1)];
}

// An already floored position as a grid index for the hashes, held inside
// +-1e15 (not a number counts as the lowest); the slice positions are far
// inside this range.
int64_t clampedIndex(double floored) {
    if (!(floored > -1e15)) return static_cast<int64_t>(-1e15);
    if (floored > 1e15) return static_cast<int64_t>(1e15);
    return static_cast<int64_t>(floored);
}

int32_t truncatedFrames(double frames) {
    if (!(frames > 0.0)) return 0;
    if (frames > 2e9) return 2000000000;
    return static_cast<int32_t>(frames);
}

// The grid cell a beat lies in. A slice that ends exactly on a line can come
// out a hair below it while the next starts on it; the same 1e-9 beat as the
// timeline's grids puts such a line in exactly one slice.
double gridCell(double beat, double step) { return std::floor((beat - 1e-9) / step); }

// What a lane plays this slice, from its published buffer and settings.
struct LaneSource {
    const SampleBuffer* buffer = nullptr;  // null when the lane is not playable
    double frames = 0.0;
    double pitchedRate = 0.0;  // m: the rate at the lane's pitch
    double sampleBeats = 0.0;  // the sample's length in beats at its own speed
    double loopRate = 0.0;     // stretches the whole sample over the loop length
};

LaneSource laneSource(LaneBank& bank, int32_t lane, const SampleBuffer* buffer, const LaneSettings& s, float sampleRate,
                      double samplesPerBeat) {
    LaneSource src;
    if (buffer == nullptr || frameCount(*buffer) < static_cast<size_t>(kMinLaneFrames) || !(s.level > 0.0f)) return src;
    const double frames = static_cast<double>(frameCount(*buffer));
    const double rate = buffer->sampleRate;
    const LaneTiming& timing = recall(bank.timingMemo[lane],
                                      {inputBits(frames), inputBits(rate), inputBits(s.pitch), inputBits(s.loopLength),
                                       inputBits(sampleRate), inputBits(samplesPerBeat)},
                                      [&] {
                                          const double sr = static_cast<double>(sampleRate);
                                          LaneTiming t;
                                          const double m = rate / sr * semitoneRatio(s.pitch);
                                          const double sampleBeats = frames / rate * sr / samplesPerBeat;
                                          const double loopRate =
                                              frames / (loopBeats(s.loopLength, sampleBeats) * samplesPerBeat);
                                          t.usable = usableRate(m) && usableRate(loopRate);
                                          t.frames = frames;
                                          t.pitchedRate = m;
                                          t.sampleBeats = sampleBeats;
                                          t.loopRate = loopRate;
                                          return t;
                                      });
    if (!timing.usable) return src;
    src.buffer = buffer;
    src.frames = timing.frames;
    src.pitchedRate = timing.pitchedRate;
    src.sampleBeats = timing.sampleBeats;
    src.loopRate = timing.loopRate;
    return src;
}

bool busy(const LaneVoice& v) { return v.buffer != nullptr; }
bool held(const LaneVoice& v) { return v.buffer != nullptr && v.fadeStep == 0.0f; }

void cutVoice(LaneVoice& v, float sampleRate) {
    if (held(v)) v.fadeStep = 1.0f / (kCutSeconds * sampleRate);
}

bool anyHeld(const LaneBank& bank, int32_t lane) {
    for (const LaneVoice& v : bank.voices[lane])
        if (held(v)) return true;
    return false;
}

// The first idle voice, else the one started longest ago.
LaneVoice& chooseVoice(LaneBank& bank, int32_t lane) {
    LaneVoice* voices = bank.voices[lane];
    for (int32_t i = 0; i < kLaneVoicesPerLane; ++i)
        if (!busy(voices[i])) return voices[i];
    int32_t oldest = 0;
    for (int32_t i = 1; i < kLaneVoicesPerLane; ++i)
        if (voices[i].serial < voices[oldest].serial) oldest = i;
    return voices[oldest];
}

bool startVoice(LaneBank& bank, LaneVoice& v, const SampleBuffer* buffer, double rate, float level) {
    if (!usableRate(rate)) return false;
    v.buffer = buffer;
    v.position = 0.0;
    v.rate = rate;
    v.baseRate = rate;
    v.level = level;
    v.fadeGain = 1.0f;
    v.fadeStep = 0.0f;
    v.fadeInGain = 0.0f;
    v.fadeInStep = 1.0f / (kAttackSeconds * bank.sampleRate);  // a 2 ms attack so no start clicks
    v.pan = 0.0f;
    v.loop = false;
    v.startDelay = 0;
    v.remaining = -1;
    bank.voiceSerial = static_cast<int32_t>(static_cast<uint32_t>(bank.voiceSerial) + 1u);
    v.serial = bank.voiceSerial;
    return true;
}

// A roll from the region's start up to the gap that doubles its speed as it
// passes each threshold; the line on the gap itself stays silent.
void schedulePerc(LaneBank& bank, const TimelineSnapshot& tl, int32_t lane, const LaneSettings& s,
                  const LaneSource& src) {
    if (!tl.inBuild) return;
    const double gap = tl.gap;
    const double longest = std::max(tl.build - gap, 0.25);
    const double where = tableValue(kPercWhereBeats, s.special[3]);
    const double length = where > 0.0 ? std::min(where, longest) : longest;
    const double regionStart = -gap - length;
    if (!(tl.relativeEnd > regionStart && tl.relative < -gap)) return;

    const double p = std::max((tl.relativeEnd - regionStart) / length, 0.0);
    double step = tableValue(kRollStartBeats, s.special[0]);
    const int32_t halvings = roundedWithin(static_cast<double>(s.special[1]) * 4.0, 0, 4);
    for (int32_t i = 0; i < halvings; ++i)
        if (p > kRollThresholds[i]) step *= 0.5;
    const double grid = std::max(step, 1.0 / 32.0);

    // The region's start is the grid's first line.
    const double firstLine = gridCell(tl.relative - regionStart, grid) + 1.0;
    if (!(gridCell(tl.relativeEnd - regionStart, grid) >= firstLine && firstLine < length / grid)) return;

    const double rate = (s.loop ? src.loopRate : src.pitchedRate) * semitoneRatio(p * s.special[2]);
    const float level = (0.35f + 0.65f * static_cast<float>(p)) * s.level;
    LaneVoice& v = chooseVoice(bank, lane);
    if (!startVoice(bank, v, src.buffer, rate, level)) return;
    if (s.loop)
        for (LaneVoice& other : bank.voices[lane])
            if (&other != &v) cutVoice(other, bank.sampleRate);
}

// A stack of up to four detuned, panned copies, started so that a one-shot
// ends at the gap; the whole stack rises in pitch over the build.
void scheduleRiser(LaneBank& bank, const TimelineSnapshot& tl, int32_t lane, const LaneSettings& s,
                   const LaneSource& src) {
    const double build = tl.build;
    if (!tl.inBuild && !crossesBeat(tl.relative, tl.relativeEnd, -build)) return;

    double start = -build;
    double position = 0.0;
    if (!s.loop) {
        const double ends = -tl.gap - src.frames / src.pitchedRate / tl.samplesPerBeat;
        if (ends < -build)
            position = src.pitchedRate * tl.samplesPerBeat * (-build - ends);  // late: skip the opening
        else
            start = ends;
    }
    if (crossesBeat(tl.relative, tl.relativeEnd, start)) {
        const float density = s.special[0];
        const int32_t last = roundedWithin(static_cast<double>(density) * 3.0, 0, kLaneVoicesPerLane - 1);
        const double baseRate = s.loop ? src.loopRate : src.pitchedRate;
        const float level = s.level / std::sqrt(static_cast<float>(last + 1));
        for (int32_t j = 0; j <= last; ++j) {
            const float h = last == 0 ? 0.0f : (static_cast<float>(j) / static_cast<float>(last) - 0.5f) * 2.0f;
            const double cents = static_cast<double>((30.0f * density + 6.0f) * h);
            LaneVoice& v = bank.voices[lane][j];
            if (!startVoice(bank, v, src.buffer, baseRate * pm::exp2(cents / 1200.0), level)) continue;
            v.pan = h * 0.7f * density;
            v.loop = s.loop != 0;
            // 9 ms apart, so the stack thickens instead of flamming.
            v.startDelay = static_cast<int32_t>(static_cast<float>(j) * 0.009f * bank.sampleRate);
            v.position = position;
        }
    }
    // The rise is made afresh every slice and read only by busy voices.
    bool playing = false;
    for (const LaneVoice& v : bank.voices[lane]) playing = playing || busy(v);
    if (!playing) return;
    const double rise = semitoneRatio(static_cast<double>(s.special[2]) * tl.buildProgress);
    for (LaneVoice& v : bank.voices[lane])
        if (busy(v)) v.rate = v.baseRate * rise;
}

// Random pitched hits on a grid (or a gated loop), repeatable by seed, lane
// and grid index.
void scheduleCandy(LaneBank& bank, const TimelineSnapshot& tl, int32_t lane, const LaneSettings& s,
                   const LaneSource& src) {
    CandyLane& candy = bank.candy[lane - kFirstCandyLane];
    const double grid = tableValue(kCandyGridBeats, s.special[0]);
    const int32_t where = roundedWithin(s.special[1], 0, kCandyAfterDrop);

    bool inside;
    double a;
    double b;
    if (where == kCandyAfterDrop) {
        inside = tl.dropPhase && tl.sinceDrop >= 0.0 && tl.sinceDrop < 4.0;
        a = tl.sinceDrop;
        b = tl.sinceDropEnd;
    } else {
        const double span = where == 0 ? 4.0 : where == 1 ? 2.0 : tl.build;
        inside = tl.inBuild && tl.relative >= -tl.gap - span && tl.relativeEnd < -tl.gap;
        a = tl.relative;
        b = tl.relativeEnd;
    }
    if (!inside) {
        candy.gate = true;
        return;
    }

    const double cell = gridCell(b, grid);
    const bool crossed = cell > gridCell(a, grid);
    // A loop that has ended restarts at once rather than waiting for the grid.
    if (!crossed && !(s.loop && !anyHeld(bank, lane))) return;

    const uint32_t h = laneHash(lane, tl.seed, clampedIndex(cell));
    const float u = lowChance(h);
    const float chance = s.special[2];
    if (s.loop) {
        candy.gate = u < chance;
        if (!anyHeld(bank, lane)) {
            LaneVoice& v = chooseVoice(bank, lane);
            if (startVoice(bank, v, src.buffer, src.loopRate, s.level)) v.loop = true;
        }
        return;
    }
    if (!(chance > u)) return;

    int32_t w = 0;
    const int32_t spread = roundedWithin(s.special[3], 0, 24);
    if (spread >= 1) w = static_cast<int32_t>((h >> 16) % static_cast<uint32_t>(2 * spread + 1)) - spread;
    const float offset = snapToScale(static_cast<float>(w), tl.scale);
    const float level = (0.7f + 0.3f * static_cast<float>((h >> 8) & 0xFFu) / 255.0f) * s.level;
    LaneVoice& v = chooseVoice(bank, lane);
    if (startVoice(bank, v, src.buffer, src.pitchedRate * semitoneRatio(offset), level))
        v.pan = (h & 0x10u) != 0 ? 0.35f : -0.35f;
}

void scheduleImpact(LaneBank& bank, const TimelineSnapshot& tl, int32_t lane, const LaneSettings& s,
                    const SampleBuffer* const* slots) {
    const int32_t k = lane - kFirstImpactLane;
    ImpactLane& impact = bank.impact[k];
    const LaneSource src = laneSource(bank, lane, slots[kSlotFirstLane + lane], s, bank.sampleRate, tl.samplesPerBeat);
    if (src.buffer == nullptr) {
        impact.pendingHit = kNoPendingHit;
        return;
    }

    // The reversed copy, started so that its last frame (the sample's first) lands on the drop.
    const double leadIn = tableValue(kReverseBeats, s.special[3]);
    const SampleBuffer* reversed = slots[kSlotFirstLaneReversed + k];
    LaneVoice& rv = bank.reverseVoices[k];
    // A sample shorter than the lead-in starts later, from its beginning.
    // The start lies at or after -leadIn: a slice that ends before it
    // (every slice but the last stretch of a build) cannot reach it, and
    // skips the rate's power of two.
    if (leadIn > 0.0 && reversed != nullptr && frameCount(*reversed) > 0 && !busy(rv) &&
        -leadIn <= tl.relativeEnd - 1e-9) {
        const double g = semitoneRatio(s.pitch) * reversed->sampleRate / static_cast<double>(bank.sampleRate);
        const double frames = static_cast<double>(frameCount(*reversed));
        if (crossesBeat(tl.relative, tl.relativeEnd, -std::min(leadIn, frames / g / tl.beatFrames))) {
            const double position = std::max(frames - g * tl.beatFrames * leadIn, 0.0);
            if (startVoice(bank, rv, reversed, g, 0.8f * s.level)) {
                rv.position = position;
                rv.fadeInStep = static_cast<float>(1.0 / std::max((frames - position) / g * 0.7, 64.0));
            }
        }
    }

    if (tl.dropNow) impact.pendingHit = tl.position - tl.relative + tableValue(kOffsetBeats, s.offset);
    if (impact.pendingHit > kNoPendingHit && impact.pendingHit < tl.position + tl.duration) {
        impact.pendingHit = kNoPendingHit;
        const double beats = loopBeats(s.loopLength, src.sampleBeats);
        const double rate = s.loop ? src.frames / (beats * tl.samplesPerBeat) : src.pitchedRate;
        LaneVoice& v = chooseVoice(bank, lane);
        if (startVoice(bank, v, src.buffer, rate, s.level) && s.loop) {
            v.loop = true;
            // A loop plays at least a bar, then lets go.
            v.remaining = truncatedFrames(std::max(beats, 4.0) * tl.samplesPerBeat);
        }
    }
}

void prepareLaneTone(LaneBank& bank, const TimelineSnapshot& tl, const LaneSettings (&lanes)[kLaneCount]) {
    const float sr = bank.sampleRate;
    const float progress = tl.buildProgress;
    // The slice that holds the build's start counts as progress 0, so a stack
    // starting there opens from silence like the rest of the swell.
    const bool swelling = tl.inBuild || crossesBeat(tl.relative, tl.relativeEnd, -tl.build);
    for (int32_t r = 0; r < 2; ++r) {
        // The swell and the bright tuning are made afresh every slice and read
        // only while a voice plays: a lane with none skips them.
        bool playing = false;
        for (const LaneVoice& v : bank.voices[kFirstRiserLane + r]) playing = playing || busy(v);
        if (!playing) continue;
        const LaneSettings& s = lanes[kFirstRiserLane + r];
        RiserLane& riser = bank.riser[r];
        riser.swellGain = swelling ? pm::pow(std::max(progress, 0.0f), 0.15f + 3.85f * s.special[1]) : 1.0f;
        const float bright = s.special[3];
        riser.brightEnabled = bright > 0.01f;
        if (riser.brightEnabled) {
            // Dark at the build start, open to 20 kHz as it completes.
            const float darkest =
                recall(riser.darkestMemo, {inputBits(bright)}, [&] { return pm::pow(0.015f, bright); });
            const float cutoff = 20000.0f * pm::pow(darkest, 1.0f - progress);
            tuneStateVariable(riser.brightLeft, cutoff, 1.1111112f, sr);
            copyTuning(riser.brightRight, riser.brightLeft);
        }
    }
    for (int32_t k = 0; k < kReverseLaneVoiceCount; ++k) {
        ImpactLane& impact = bank.impact[k];
        // Read only while the lane plays or its sub rings.
        bool playing = busy(bank.reverseVoices[k]) || impact.sub.envelope > 1e-4f;
        for (const LaneVoice& v : bank.voices[kFirstImpactLane + k]) playing = playing || busy(v);
        if (!playing) continue;
        const float lowpass = lanes[kFirstImpactLane + k].special[0];
        impact.lowpassEnabled = lowpass < kLaneLowpassOpen;
        if (impact.lowpassEnabled) {
            const StateVariableFilter& tuned = recall(impact.lowpassMemo, {inputBits(lowpass), inputBits(sr)}, [&] {
                StateVariableFilter f;
                tuneStateVariable(f, scaled(kLaneLowpassHz, lowpass), 1.25f, sr);
                return f;
            });
            copyTuning(impact.lowpassLeft, tuned);
            copyTuning(impact.lowpassRight, tuned);
        }
    }
    bank.c110 = recall(bank.c110Memo, {inputBits(sr)}, [&] { return onePoleCutoff(110.0f, sr); });
    bank.c25 = recall(bank.c25Memo, {inputBits(sr)}, [&] { return onePoleCutoff(25.0f, sr); });
}

// One sample of the sub, its state in scalars of the caller's for a run:
// kept in its record, every update went through memory (the compiler cannot
// tell the record from the lane's sums), and a copy of the record is packed
// into one vector register whose every update then waits on shuffles.
// `follow` is 0.7 x c110 and `gain` 2.5 x the sub's amount.
[[gnu::always_inline]] inline void runSubOctave(float& low1, float& low2, float& envelope, float& smooth1,
                                                float& smooth2, float& sign, bool& wasPositive, float c110, float c25,
                                                float follow, float gain, float& left, float& right) {
    const float x = (left + right) * 0.5f;
    low1 += c110 * (x - low1);
    low2 += c110 * (low1 - low2);
    const bool positive = low2 > 0.0f;
    if (positive && !wasPositive) sign = -sign;
    wasPositive = positive;
    envelope += c25 * (std::fabs(low2) - envelope);
    smooth1 += follow * (envelope * sign * 2.2f - smooth1);
    smooth2 += follow * (smooth1 - smooth2);
    left += gain * smooth2;
    right += gain * smooth2;
}

}  // namespace

void setLaneSampleRate(LaneBank& bank, float sampleRate) {
    bank.sampleRate = sampleRate;
    bank.c110 = onePoleCutoff(110.0f, sampleRate);
    bank.c25 = onePoleCutoff(25.0f, sampleRate);
}

void scheduleLanes(LaneBank& bank, const TimelineSnapshot& tl, const LaneSettings (&lanes)[kLaneCount],
                   const SampleBuffer* const* slots) {
    bank.samplesPerBeat = tl.samplesPerBeat;
    // A hit still due after the drop belongs to that place of the song: a
    // stop or a jump forgets it rather than fire it somewhere else.
    if (!tl.running || tl.transportMoved)
        for (ImpactLane& impact : bank.impact) impact.pendingHit = kNoPendingHit;
    // With no lane that could play and nothing sounding, a slice only drops
    // the pending hits; the rest is made again before anything reads it.
    bool playable = false;
    for (int32_t lane = 0; lane < kLaneCount; ++lane)
        playable = playable || (slots[kSlotFirstLane + lane] != nullptr && lanes[lane].level > 0.0f);
    // An idle slice starts nothing and nothing rings on: after one, the lanes
    // stay silent until one of them can play.
    bank.idleSlice = !playable && (bank.idleSlice || lanesSilent(bank));
    if (bank.idleSlice) {
        if (tl.running)
            for (ImpactLane& impact : bank.impact) impact.pendingHit = kNoPendingHit;
        return;
    }
    for (int32_t lane = 0; lane < kLaneCount; ++lane) bank.settings[lane] = lanes[lane];
    if (!tl.running) {
        for (auto& laneVoices : bank.voices)
            for (LaneVoice& v : laneVoices) cutVoice(v, bank.sampleRate);
        return;
    }

    const bool gapBegun = tl.gap > 0.0 && tl.relative >= -tl.gap;
    for (int32_t lane = 0; lane < kFirstImpactLane; ++lane) {
        const LaneSettings& s = lanes[lane];
        const LaneKind kind = kLaneKinds[lane];
        if (anyHeld(bank, lane)) {  // a cut changes only held voices
            const bool afterDrop =
                kind == LaneKind::Candy && roundedWithin(s.special[1], 0, kCandyAfterDrop) == kCandyAfterDrop;
            if (!afterDrop && (!tl.inBuild || gapBegun))
                for (LaneVoice& v : bank.voices[lane]) cutVoice(v, bank.sampleRate);
        }

        const LaneSource src =
            laneSource(bank, lane, slots[kSlotFirstLane + lane], s, bank.sampleRate, tl.samplesPerBeat);
        if (src.buffer == nullptr) continue;
        switch (kind) {
            case LaneKind::Perc:
                schedulePerc(bank, tl, lane, s, src);
                break;
            case LaneKind::Riser:
                scheduleRiser(bank, tl, lane, s, src);
                break;
            case LaneKind::Candy:
                scheduleCandy(bank, tl, lane, s, src);
                break;
            case LaneKind::Impact:
                break;
        }
    }
    for (int32_t lane = kFirstImpactLane; lane < kLaneCount; ++lane) scheduleImpact(bank, tl, lane, lanes[lane], slots);
    prepareLaneTone(bank, tl, lanes);
}

namespace {

// One sample of a busy voice; false when it was silent (still waiting, or it
// ran off the end and went idle).
inline bool stepLaneVoice(LaneVoice& v, const VoiceSource& src, float sampleRate, float& outLeft, float& outRight) {
    outLeft = 0.0f;
    outRight = 0.0f;
    if (v.startDelay > 0) {
        --v.startDelay;
        return false;
    }
    if (!(v.position >= 0.0 && v.position + 1.0 < src.frames)) {
        if (src.count < 3 || !v.loop) {
            v.buffer = nullptr;
            return false;
        }
        double wrapped = std::fmod(v.position, src.frames - 1.0);
        if (!(wrapped >= 0.0)) wrapped = 0.0;
        v.position = wrapped;
    }
    if (v.fadeInStep > 0.0f) {
        v.fadeInGain += v.fadeInStep;
        if (v.fadeInGain >= 1.0f) {
            v.fadeInGain = 1.0f;
            v.fadeInStep = 0.0f;
        }
    }
    const float a = v.level * v.fadeGain * v.fadeInGain;
    // The position lies in [0, frames - 1) here: a signed conversion gives
    // the same index without the unsigned fix-ups.
    const int64_t whole = static_cast<int64_t>(v.position);
    const size_t i = static_cast<size_t>(whole);
    const float f = static_cast<float>(v.position - static_cast<double>(whole));
    const float* l = src.left;
    const float* r = src.right;
    float left = a * (l[i] + (l[i + 1] - l[i]) * f);
    float right = a * (r[i] + (r[i + 1] - r[i]) * f);
    if (v.pan != 0.0f) {
        left *= 1.0f - std::max(v.pan, 0.0f);
        right *= 1.0f + std::min(v.pan, 0.0f);
    }
    v.position += v.rate;
    if (v.remaining > 0) {
        --v.remaining;
        if (v.remaining == 0 && v.fadeStep == 0.0f) v.fadeStep = 1.0f / (kLoopReleaseSeconds * sampleRate);
    }
    if (v.fadeStep > 0.0f) {
        v.fadeGain -= v.fadeStep;
        if (v.fadeGain <= 0.0f) v.buffer = nullptr;
    }
    outLeft = left;
    outRight = right;
    return true;
}

// The stretch of samples from here on that surely stays inside the buffer,
// at most `most`: three steps of margin dwarf the rounding of a slice's
// additions (under 1e-5 frames for buffers below 2^30 frames and rates of
// 1e-3 up).
int32_t sureFrames(const LaneVoice& v, const VoiceSource& src, int32_t most) {
    if (!(v.position >= 0.0 && v.rate >= 1e-3 && src.frames < 1073741824.0)) return 0;
    // Mostly the whole run fits with a step to spare: a product tells so
    // without waiting on a division.
    if (v.position + (static_cast<double>(most) + 4.0) * v.rate <= src.frames - 1.0) return most;
    const double room = (src.frames - 1.0 - v.position) / v.rate - 3.0;
    if (!(room >= 1.0)) return 0;
    return room >= static_cast<double>(most) ? most : static_cast<int32_t>(room);
}

// True when a voice plays at a gain fixed for the slice: neither fading in
// or out nor counting down to its release.
bool steadyGain(const LaneVoice& v) { return !(v.fadeInStep > 0.0f) && !(v.remaining > 0) && !(v.fadeStep > 0.0f); }

// The gains of the next `c` samples of a voice that is not waiting and not
// steady, into `gain`, with its fades and countdown stepped as the per-sample
// step would; the count it plays before going idle (c when it does not).
int32_t voiceGains(LaneVoice& v, float sampleRate, float* gain, int32_t c) {
    const float level = v.level;
    float fadeGain = v.fadeGain;
    float fadeStep = v.fadeStep;
    float fadeInGain = v.fadeInGain;
    float fadeInStep = v.fadeInStep;
    int32_t remaining = v.remaining;
    int32_t played = c;
    for (int32_t j = 0; j < c; ++j) {
        if (fadeInStep > 0.0f) {
            fadeInGain += fadeInStep;
            if (fadeInGain >= 1.0f) {
                fadeInGain = 1.0f;
                fadeInStep = 0.0f;
            }
        }
        gain[j] = level * fadeGain * fadeInGain;
        if (remaining > 0) {
            --remaining;
            if (remaining == 0 && fadeStep == 0.0f) fadeStep = 1.0f / (kLoopReleaseSeconds * sampleRate);
        }
        if (fadeStep > 0.0f) {
            fadeGain -= fadeStep;
            if (fadeGain <= 0.0f) {
                v.buffer = nullptr;
                played = j + 1;
                break;
            }
        }
    }
    v.fadeGain = fadeGain;
    v.fadeStep = fadeStep;
    v.fadeInGain = fadeInGain;
    v.fadeInStep = fadeInStep;
    v.remaining = remaining;
    return played;
}

// `c` samples read from a voice's buffer from its position on, scaled by the
// gain (one for the stretch, or one per sample) and the balance, added into
// its lane's sums; the position after them. The position steps one addition
// after another as per sample; the read and the blend carry nothing from
// one sample to the next and run four at a time. Without a balance the
// sides are scaled by 1, which leaves them as they are.
template <bool kGainPerSample>
double blendStretch(const LaneVoice& v, const VoiceSource& src, const float* __restrict gain, float* __restrict left,
                    float* __restrict right, bool* __restrict sounded, int32_t c) {
    const float a = gain[0];
    const float panLeft = 1.0f - std::max(v.pan, 0.0f);
    const float panRight = 1.0f + std::min(v.pan, 0.0f);
    const float* __restrict l = src.left;
    const float* __restrict r = src.right;
    const double rate = v.rate;
    double position = v.position;
    {
        // What the voice reads a slice after the next one, fetched ahead so
        // that many voices' streams never wait on the memory (the stretch's
        // last position estimated in one step: a hint needs no exact bits).
        const size_t first = static_cast<size_t>(static_cast<int32_t>(position));
        const size_t last = static_cast<size_t>(static_cast<int32_t>(position + static_cast<double>(c - 1) * rate));
        const size_t span = last - first + 2;
        const size_t from = last + span;
        for (size_t i = from; i < from + span && i < src.count; i += 16) {
            __builtin_prefetch(l + i);
            __builtin_prefetch(r + i);
        }
    }
    // The blend four samples at a time, the two neighbours of each sample
    // read as one pair (each lane gets the scalar form's operations). Inside
    // the buffer the position is below 2^30: a 32-bit whole part is the
    // same, and so is four times it, the index in bytes where the pair read
    // wants one. The passes are written out, group and tail, rather than
    // through forEachFrameByFours: in a lambda GCC drops the restrict on the
    // buffers and a lane-heavy block costs 13 % more instructions on arm64.
    int32_t j = 0;
    for (; j + 4 <= c; j += 4) {
        Float4 f;
#if defined(__aarch64__)
        // On 64-bit ARM the whole parts are made as 64-bit numbers (the
        // same numbers here), which spares the narrowing and widening
        // between the two conversions.
        typedef double Doubles __attribute__((vector_size(32)));
        typedef int64_t Wholes __attribute__((vector_size(32)));
        const double p0 = position;
        const double p1 = p0 + rate;
        const double p2 = p1 + rate;
        const double p3 = p2 + rate;
        position = p3 + rate;
        const Doubles p = {p0, p1, p2, p3};
        const Wholes whole = __builtin_convertvector(p, Wholes);
        f.v = __builtin_convertvector(p - __builtin_convertvector(whole, Doubles), Float4::Lanes);
        const Wholes bytes = whole * kPairIndexUnit;
        int32_t at[4];
        for (int32_t q = 0; q < 4; ++q) at[q] = static_cast<int32_t>(bytes[q]);
#elif defined(__x86_64__) && defined(SIMD4_VECTOR)
        // On x86_64 the indices come straight from the four positions as
        // 64-bit numbers (the same numbers here), which the loads scale
        // themselves: taken out of the vector of whole parts, each cost a
        // shuffle, a move, a shift and a widening.
        const double p0 = position;
        const double p1 = p0 + rate;
        const double p2 = p1 + rate;
        const double p3 = p2 + rate;
        position = p3 + rate;
        f = fractions4(p0, p1, p2, p3);
        const int64_t at[4] = {static_cast<int64_t>(p0), static_cast<int64_t>(p1), static_cast<int64_t>(p2),
                               static_cast<int64_t>(p3)};
#else
        int32_t at[4];
        double at4[4];
        for (int32_t q = 0; q < 4; ++q) {
            at4[q] = position;
            position += rate;
        }
        float fraction[4];
        // Written out on 32-bit ARM, where GCC otherwise keeps the loop.
#if defined(SIMD4_NEON)
#pragma GCC unroll 4
#endif
        for (int32_t q = 0; q < 4; ++q) {
            const int32_t whole = static_cast<int32_t>(at4[q]);
            at[q] = whole * kPairIndexUnit;
            fraction[q] = static_cast<float>(at4[q] - static_cast<double>(whole));
        }
        f = load4(fraction);
#endif
        const Float4 g = kGainPerSample ? load4(gain + j) : splat4(a);
        Float4 l0, l1, r0, r1;
        gatherPairs4(l, at, l0, l1);
        store4(left + j, load4(left + j) + g * (l0 + (l1 - l0) * f) * panLeft);
        gatherPairs4(r, at, r0, r1);
        store4(right + j, load4(right + j) + g * (r0 + (r1 - r0) * f) * panRight);
        std::memset(sounded + j, true, 4);  // one store: a bool is one byte
    }
    for (; j < c; ++j) {
        const int32_t i = static_cast<int32_t>(position);
        const float f = static_cast<float>(position - static_cast<double>(i));
        position += rate;
        const float g = kGainPerSample ? gain[j] : a;
        left[j] += g * (l[i] + (l[i + 1] - l[i]) * f) * panLeft;
        right[j] += g * (r[i] + (r[i + 1] - r[i]) * f) * panRight;
        sounded[j] = true;
    }
    return position;
}

// Up to `c` samples of a voice that is not waiting and surely stays inside
// its buffer; the count it played.
int32_t playStretch(LaneVoice& v, const VoiceSource& src, float sampleRate, float* left, float* right, bool* sounded,
                    int32_t c) {
    float gain[kSliceFrames];
    if (steadyGain(v)) {
        gain[0] = v.level * v.fadeGain * v.fadeInGain;
        v.position = blendStretch<false>(v, src, gain, left, right, sounded, c);
        return c;
    }
    const int32_t played = voiceGains(v, sampleRate, gain, c);
    v.position = blendStretch<true>(v, src, gain, left, right, sounded, played);
    return played;
}

// A voice from sample `k` to `n`, added into its lane's sums; sounded[k]
// marks the samples it played. It works on the record itself: the stretches
// keep what they step in locals, and a copy of the whole record in and out
// costs more (two library copies per voice and slice on 32-bit ARM).
// Once idle it adds nothing: a lane's sum starts at +0 and can never become
// -0, so leaving out an idle voice's +0 leaves the sum bit for bit as it
// was. The same holds for the samples it waits.
void addLaneVoiceRun(LaneVoice& v, float sampleRate, float* left, float* right, bool* sounded, int32_t k, int32_t n) {
    if (v.buffer == nullptr) return;
    const VoiceSource src = voiceSource(*v.buffer);
    while (k < n && v.buffer != nullptr) {
        if (v.startDelay > 0) {
            const int32_t wait = std::min(v.startDelay, n - k);
            v.startDelay -= wait;
            k += wait;
            continue;
        }
        const int32_t sure = sureFrames(v, src, n - k);
        if (sure > 0) {
            k += playStretch(v, src, sampleRate, left + k, right + k, sounded + k, sure);
            continue;
        }
        // Near the end of the buffer: the full step wraps or ends it.
        float l;
        float r;
        const bool played = stepLaneVoice(v, src, sampleRate, l, r);
        left[k] += l;
        right[k] += r;
        sounded[k] = sounded[k] || played;
        ++k;
    }
}

}  // namespace

LaneOutput renderLaneVoice(LaneVoice& v, float sampleRate) {
    if (v.buffer == nullptr) return {0.0f, 0.0f, false};
    LaneOutput out;
    out.sounded = stepLaneVoice(v, voiceSource(*v.buffer), sampleRate, out.left, out.right);
    return out;
}

bool lanesSilent(const LaneBank& bank) {
    for (const auto& laneVoices : bank.voices)
        for (const LaneVoice& v : laneVoices)
            if (v.buffer != nullptr) return false;
    for (const LaneVoice& v : bank.reverseVoices)
        if (v.buffer != nullptr) return false;
    for (const ImpactLane& impact : bank.impact)
        if (impact.sub.envelope > 1e-4f) return false;
    return true;
}

namespace {

// A lane's sides into the buses for every sample of a stretch, four at a time.
void addEverySample(float* __restrict candyLeft, float* __restrict candyRight, float* __restrict echoSend,
                    float* __restrict reverbLeft, float* __restrict reverbRight, const float* __restrict left,
                    const float* __restrict right, int32_t m, float echo, float verb) {
    int32_t i = 0;
    for (; i + 4 <= m; i += 4)
        for (int32_t q = 0; q < 4; ++q) {
            candyLeft[i + q] += left[i + q];
            candyRight[i + q] += right[i + q];
            echoSend[i + q] += (left[i + q] + right[i + q]) * 0.5f * echo;
            reverbLeft[i + q] += left[i + q] * verb * 0.6f;
            reverbRight[i + q] += right[i + q] * verb * 0.6f;
        }
    for (; i < m; ++i) {
        candyLeft[i] += left[i];
        candyRight[i] += right[i];
        echoSend[i] += (left[i] + right[i]) * 0.5f * echo;
        reverbLeft[i] += left[i] * verb * 0.6f;
        reverbRight[i] += right[i] * verb * 0.6f;
    }
}

// The same for the samples marked in `on` only.
void addMarkedSamples(float* __restrict candyLeft, float* __restrict candyRight, float* __restrict echoSend,
                      float* __restrict reverbLeft, float* __restrict reverbRight, const float* __restrict left,
                      const float* __restrict right, const bool* __restrict on, int32_t m, float echo, float verb) {
    for (int32_t i = 0; i < m; ++i) {
        if (!on[i]) continue;
        candyLeft[i] += left[i];
        candyRight[i] += right[i];
        echoSend[i] += (left[i] + right[i]) * 0.5f * echo;
        reverbLeft[i] += left[i] * verb * 0.6f;
        reverbRight[i] += right[i] * verb * 0.6f;
    }
}

// The impact lanes' thunder send, for the samples marked in `on`.
void addThunder(float* __restrict thunderSend, const float* __restrict left, const float* __restrict right,
                const bool* __restrict on, bool every, int32_t m, float thunder) {
    if (every) {
        int32_t i = 0;
        for (; i + 4 <= m; i += 4)
            for (int32_t q = 0; q < 4; ++q) thunderSend[i + q] += (left[i + q] + right[i + q]) * 0.5f * thunder;
        for (; i < m; ++i) thunderSend[i] += (left[i] + right[i]) * 0.5f * thunder;
        return;
    }
    for (int32_t i = 0; i < m; ++i)
        if (on[i]) thunderSend[i] += (left[i] + right[i]) * 0.5f * thunder;
}

// The impact's drive on both sides.
void driveSides(float* __restrict left, float* __restrict right, int32_t m, float drive) {
    const float pre = 1.0f + 6.0f * drive;
    const float post = 1.0f / (1.0f + 1.5f * drive);
#if SIMD4_VECTOR_DIVISION
    // The clamps on the bits and the samples by fours, so that the pass
    // runs as vectors.
    int32_t i = 0;
    for (; i + 4 <= m; i += 4)
        for (int32_t q = 0; q < 4; ++q) {
            left[i + q] = softSaturateLane(left[i + q] * pre) * post;
            right[i + q] = softSaturateLane(right[i + q] * pre) * post;
        }
    for (; i < m; ++i) {
        left[i] = softSaturateLane(left[i] * pre) * post;
        right[i] = softSaturateLane(right[i] * pre) * post;
    }
#else
    for (int32_t i = 0; i < m; ++i) {
        left[i] = softSaturate(left[i] * pre) * post;
        right[i] = softSaturate(right[i] * pre) * post;
    }
#endif
}

// The impact lane's slow mean taken out of the samples marked in `on`, by a
// one-pole at about 5 Hz (-0.15 dB at 28 Hz): a blast's one-sided pressure
// wave, the sub's unequal halves at the hit and the drive bending both leave
// one, and the thunder's feedback would hold it for seconds, a push of the
// whole mix to one side after the drop.
void settleSides(float* __restrict left, float* __restrict right, const bool* __restrict on, int32_t m, float follow,
                 float& settledLeft, float& settledRight) {
    float meanLeft = settledLeft;
    float meanRight = settledRight;
    for (int32_t i = 0; i < m; ++i) {
        if (!on[i]) continue;
        const float l = left[i] - meanLeft;
        const float r = right[i] - meanRight;
        meanLeft += follow * l;
        meanRight += follow * r;
        left[i] = l;
        right[i] = r;
    }
    // A lane that has fallen quiet starts its next hit afresh.
    const bool quiet = m > 0 && !on[m - 1];
    settledLeft = quiet ? 0.0f : meanLeft;
    settledRight = quiet ? 0.0f : meanRight;
}

// True when the first `m` samples of a slice are all marked and the rest not
// (as the rest always are): counted over the whole slice without a branch, so
// that it runs many samples at once.
bool everyOne(const bool (&on)[kSliceFrames], int32_t m) {
    unsigned char bytes[kSliceFrames];  // a bool is stored as 0 or 1
    std::memcpy(bytes, on, sizeof bytes);
    uint32_t marked = 0;
    for (int32_t i = 0; i < kSliceFrames; ++i) marked += bytes[i];
    return marked == static_cast<uint32_t>(m);
}

// A lane's sums and marks cleared whole. In pieces of 32 bytes they stay a
// few wide stores: cleared at once, the sums become a string store whose
// start-up costs more than the clearing.
void clearLaneSums(float (&left)[kSliceFrames], float (&right)[kSliceFrames], bool (&sounded)[kSliceFrames]) {
    constexpr int32_t kPiece = 8;
    for (int32_t i = 0; i < kSliceFrames; i += kPiece) {
        std::memset(left + i, 0, kPiece * sizeof(float));
        std::memset(right + i, 0, kPiece * sizeof(float));
    }
    std::memset(sounded, 0, sizeof sounded);
}

// Whether a lane has a voice left or, an impact lane, a reverse voice or a
// sub still ringing: what its next sample could sound.
bool laneRingsOn(const LaneBank& bank, int32_t lane) {
    for (const LaneVoice& v : bank.voices[lane])
        if (v.buffer != nullptr) return true;
    if (kLaneKinds[lane] != LaneKind::Impact) return false;
    const int32_t k = lane - kFirstImpactLane;
    return bank.reverseVoices[k].buffer != nullptr || bank.impact[k].sub.envelope > 1e-4f;
}

}  // namespace

// Each lane runs in passes over the slice: its voices into the lane's sums,
// its chain in place on them (the recurrences sample by sample, the rest
// four at a time), then into the buses. A sample the lane did not sound is
// left out of the chain and the buses, as it always was.
void renderLanesRun(LaneBank& bank, const MixBusRun& bus, int32_t n) {
    const float sr = bank.sampleRate;
    for (int32_t done = 0; done < n; done += kSliceFrames) {
        const int32_t m = std::min(n - done, kSliceFrames);
        for (int32_t lane = 0; lane < kLaneCount; ++lane) {
            const LaneKind kind = kLaneKinds[lane];
            const bool impactKind = kind == LaneKind::Impact;
            const int32_t k = lane - kFirstImpactLane;
            if (!laneRingsOn(bank, lane)) continue;

            float laneLeft[kSliceFrames];
            float laneRight[kSliceFrames];
            bool sounded[kSliceFrames];
            clearLaneSums(laneLeft, laneRight, sounded);
            for (LaneVoice& v : bank.voices[lane]) addLaneVoiceRun(v, sr, laneLeft, laneRight, sounded, 0, m);
            if (impactKind) addLaneVoiceRun(bank.reverseVoices[k], sr, laneLeft, laneRight, sounded, 0, m);

            const LaneSettings& s = bank.settings[lane];
            // The samples that go on to the buses.
            const bool(*on)[kSliceFrames] = &sounded;
            bool ringing[kSliceFrames] = {};
            switch (kind) {
                case LaneKind::Perc:
                    break;
                case LaneKind::Candy: {
                    if (!s.loop) break;
                    CandyLane& candy = bank.candy[lane - kFirstCandyLane];
                    const float target = candy.gate ? 1.0f : 0.0f;
                    float gate = candy.smoothedGate;
                    for (int32_t i = 0; i < m; ++i) {
                        if (!sounded[i]) continue;
                        gate += (target - gate) * 0.01f;
                        laneLeft[i] *= gate;
                        laneRight[i] *= gate;
                    }
                    candy.smoothedGate = gate;
                    break;
                }
                case LaneKind::Riser: {
                    RiserLane& riser = bank.riser[lane - kFirstRiserLane];
                    if (riser.brightEnabled) {
                        StateVariablePair bright = pairOf(riser.brightLeft, riser.brightRight);
                        for (int32_t i = 0; i < m; ++i) {
                            if (!sounded[i]) continue;
                            const Float4 low = runStateVariableLow(bright, pair4(laneLeft[i], laneRight[i]));
                            laneLeft[i] = laneOf<0>(low);
                            laneRight[i] = laneOf<1>(low);
                        }
                        storePair(bright, riser.brightLeft, riser.brightRight);
                    }
                    // An unsounded sample's product is never read.
                    scaleSides(laneLeft, laneRight, m, riser.swellGain);
                    break;
                }
                case LaneKind::Impact: {
                    ImpactLane& impact = bank.impact[k];
                    const bool lowpass = impact.lowpassEnabled;
                    StateVariablePair low = pairOf(impact.lowpassLeft, impact.lowpassRight);
                    // The sub's state in locals for the run (see
                    // runSubOctave); 32-bit ARM keeps it in its record,
                    // where beside the filter pair's vectors the locals spill.
#if defined(SIMD4_NEON)
                    using SubFloat = float&;
                    using SubBool = bool&;
#else
                    using SubFloat = float;
                    using SubBool = bool;
#endif
                    SubOctave& state = impact.sub;
                    SubFloat low1 = state.low1;
                    SubFloat low2 = state.low2;
                    SubFloat envelope = state.envelope;
                    SubFloat smooth1 = state.smooth1;
                    SubFloat smooth2 = state.smooth2;
                    SubFloat sign = state.sign;
                    SubBool wasPositive = state.wasPositive;
                    const float subAmount = s.special[1];
                    const float c110 = bank.c110;
                    const float c25 = bank.c25;
                    const float follow = 0.7f * c110;
                    const float subGain = 2.5f * subAmount;
                    for (int32_t i = 0; i < m; ++i) {
                        // The sub rings on briefly after the voices end.
                        ringing[i] = sounded[i] || envelope > 1e-4f;
                        if (!ringing[i]) continue;
                        float left = laneLeft[i];
                        float right = laneRight[i];
                        if (lowpass) {
                            const Float4 y = runStateVariableLow(low, pair4(left, right));
                            left = laneOf<0>(y);
                            right = laneOf<1>(y);
                        }
                        if (subAmount > 0.001f)
                            runSubOctave(low1, low2, envelope, smooth1, smooth2, sign, wasPositive, c110, c25, follow,
                                         subGain, left, right);
                        laneLeft[i] = left;
                        laneRight[i] = right;
                    }
#if !defined(SIMD4_NEON)
                    state.low1 = low1;
                    state.low2 = low2;
                    state.envelope = envelope;
                    state.smooth1 = smooth1;
                    state.smooth2 = smooth2;
                    state.sign = sign;
                    state.wasPositive = wasPositive;
#endif
                    storePair(low, impact.lowpassLeft, impact.lowpassRight);
                    on = &ringing;
                    const float drive = s.special[2];
                    if (drive > 0.001f) driveSides(laneLeft, laneRight, m, drive);
                    // A fifth of the envelope's 25 Hz coefficient: about 5 Hz.
                    settleSides(laneLeft, laneRight, ringing, m, 0.2f * c25, impact.settledLeft, impact.settledRight);
                    // Its last ringing sample may close the slice (every one does
                    // in blocks of one): with nothing left to ring, the next hit
                    // starts afresh all the same.
                    if (!laneRingsOn(bank, lane)) impact.settledLeft = impact.settledRight = 0.0f;
                    break;
                }
            }
            const bool every = everyOne(*on, m);
            if (impactKind) addThunder(bus.thunderSend + done, laneLeft, laneRight, *on, every, m, s.thunderAmount);
            if (every)
                addEverySample(bus.candyLeft + done, bus.candyRight + done, bus.echoSend + done,
                               bus.reverbSendLeft + done, bus.reverbSendRight + done, laneLeft, laneRight, m, s.echo,
                               s.verb);
            else
                addMarkedSamples(bus.candyLeft + done, bus.candyRight + done, bus.echoSend + done,
                                 bus.reverbSendLeft + done, bus.reverbSendRight + done, laneLeft, laneRight, *on, m,
                                 s.echo, s.verb);
        }
    }
}

void renderLanes(LaneBank& bank, MixBus& bus) { renderLanesRun(bank, runOf(bus), 1); }

double loopBeats(int32_t loopLength, double sampleBeats) {
    constexpr double kFixedBeats[] = {1.0, 2.0, 4.0, 8.0, 16.0};
    if (loopLength >= 1) return kFixedBeats[std::min(loopLength, 5) - 1];
    double x = sampleBeats;
    if (!(x >= 0.001)) x = 0.001;  // also NaN
    if (x > 1e6) x = 1e6;
    const double lx = pm::log2(x);
    constexpr double kAutoBeats[] = {0.5, 1.0, 2.0, 4.0, 8.0, 16.0, 32.0};  // 2^-1 .. 2^5
    int32_t best = 0;
    for (int32_t k = 1; k < 7; ++k)
        if (std::fabs(lx - (k - 1)) < std::fabs(lx - (best - 1))) best = k;
    return kAutoBeats[best];
}

float snapToScale(float semitones, int32_t scale) {
    constexpr int32_t kMajor[] = {0, 2, 4, 5, 7, 9, 11};
    constexpr int32_t kMinor[] = {0, 2, 3, 5, 7, 8, 10};
    const int32_t* intervals = scale == 1 ? kMinor : kMajor;
    float best = -24.0f;
    float bestDistance = std::fabs(semitones - best);
    for (int32_t octave = -2; octave <= 2; ++octave)
        for (int32_t k = 0; k < 7; ++k) {
            const float candidate = static_cast<float>(intervals[k] + 12 * octave);
            const float distance = std::fabs(semitones - candidate);
            if (distance < bestDistance) {
                best = candidate;
                bestDistance = distance;
            }
        }
    return best;
}

void resetLanes(LaneBank& bank) {
    for (auto& laneVoices : bank.voices)
        for (LaneVoice& v : laneVoices) v = LaneVoice{};
    for (LaneVoice& v : bank.reverseVoices) v = LaneVoice{};
    for (ImpactLane& impact : bank.impact) {
        impact.pendingHit = kNoPendingHit;
        clearStateVariable(impact.lowpassLeft);
        clearStateVariable(impact.lowpassRight);
        impact.sub = SubOctave{};
        impact.settledLeft = impact.settledRight = 0.0f;
    }
    for (RiserLane& riser : bank.riser) {
        clearStateVariable(riser.brightLeft);
        clearStateVariable(riser.brightRight);
    }
    for (CandyLane& candy : bank.candy) candy = CandyLane{};
}

namespace {

// A voice whose sample has left its slot fades out with the cut, still
// reading the old buffer (the loader keeps it while any voice holds it); one
// still waiting to start has not sounded and simply goes.
void releaseIfReplaced(LaneVoice& v, const SampleBuffer* slot, float sampleRate) {
    if (v.buffer == nullptr || v.buffer == slot) return;
    if (v.startDelay > 0) {
        v.buffer = nullptr;
        return;
    }
    const float step = 1.0f / (kCutSeconds * sampleRate);
    if (!(v.fadeStep >= step)) v.fadeStep = step;
}

}  // namespace

void fadeOutReplacedLaneSamples(LaneBank& bank, const SampleBuffer* const* slots) {
    for (int32_t lane = 0; lane < kLaneCount; ++lane)
        for (LaneVoice& v : bank.voices[lane]) releaseIfReplaced(v, slots[kSlotFirstLane + lane], bank.sampleRate);
    for (int32_t k = 0; k < kReverseLaneVoiceCount; ++k)
        releaseIfReplaced(bank.reverseVoices[k], slots[kSlotFirstLaneReversed + k], bank.sampleRate);
}

int32_t heldLaneBuffers(const LaneBank& bank, const SampleBuffer** out) {
    int32_t n = 0;
    for (const auto& lane : bank.voices)
        for (const LaneVoice& v : lane) out[n++] = v.buffer;
    for (const LaneVoice& v : bank.reverseVoices) out[n++] = v.buffer;
    return n;
}
