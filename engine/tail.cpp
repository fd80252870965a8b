#include "engine/tail.h"

#include <algorithm>
#include <cmath>

#include "params/scales.h"

// The ring-out is followed on envelopes, not audio: every source the drop
// starts is a level over time on the candy bus (the impact's exponential,
// the held sub, downlifter and samples), and the echo, room and thunder are
// each a peak that follows their input and falls at their own loop's rate
// (the echo's feedback per delay, the longest comb's feedback per pass).
// The output envelope is the sum of what reaches it, and the tail ends where
// that sum last reaches -90 dBFS. Each send and return gain below is the
// unit's own mixing coefficient times how far its loop builds up a held
// input, measured on the rendered plug-in and rounded up.
namespace {

constexpr double kQuiet = 3.16227766e-5;  // -90 dBFS
constexpr double kStep = 0.005;           // seconds per envelope step
constexpr double kLongest = 600.0;        // no setting rings longer; a guard, not a figure

constexpr double kImpactPeak = 0.45;     // the kick's 0.5 x softSaturate(1.8) and its noise
constexpr double kHeldSourcePeak = 0.5;  // sub and downlifter
// A reverb's return for a held input of 1 at its send: the repeats pile up
// as the feedback nears 1, measured on the drop's kick and noise as about
// 8.4 / (1 - feedback)^(1/4) for the room, but never less than 20: a small
// room follows a slowly falling input (a long impact decay) at about that
// whatever its size, where its own ring is long gone. The thunder, fed whole
// into all eight combs through its pre-delay, returns 24 over its range of
// sizes.
constexpr double kRoomGain = 8.4;
constexpr double kRoomFollowingGain = 20.0;
constexpr double kThunderGain = 24.0;
constexpr double kRoomCombSeconds = 1379.0 / 44100.0;     // the longest room comb
constexpr double kThunderCombSeconds = 3398.0 / 44100.0;  // the longest thunder comb

double ratioOf(double semitones) { return std::exp2(semitones / 12.0); }

// A level held for `seconds`.
double held(double level, double seconds, double t) { return t < seconds ? level : 0.0; }

// The envelope's fall per step of a loop that keeps `feedback` of its level
// every `loopSeconds`.
double fallPerStep(double feedback, double loopSeconds) {
    if (!(feedback > 0.0) || !(loopSeconds > 0.0)) return 0.0;
    return std::pow(feedback, kStep / loopSeconds);
}

}  // namespace

double ringOutSeconds(const EngineSettings& s, const LaneSettings (&lanes)[kLaneCount],
                      const TailInputs& in) {  // host thread
    const double beat = in.beatSeconds > 0.0 ? in.beatSeconds : 0.5;
    auto playing = [&](int32_t slot, double pitch) { return in.sampleSeconds[slot] / ratioOf(pitch); };

    const bool synthImpact = s.impact > 0.0f && s.impsource != 1;
    const bool sampleImpact = s.impsource != 0;
    const double impactTau = scaled(kImpactDecaySeconds, s.impdecay);
    const double impactSample = sampleImpact ? s.implevel : 0.0;
    const double impactSampleLength = playing(kSlotImpact, s.imppitch);
    const double shoutALength = playing(kSlotShoutA, s.shoutapitch);
    const double shoutBLength = playing(kSlotShoutB, s.shoutbpitch);
    const double fxLength = playing(kSlotFx, s.fxpitch + s.fxrise);

    const double echoDelay = s.echotime * beat;
    const double echoFall = fallPerStep(s.echofb, echoDelay);
    const double roomFeedback = 0.72 + 0.26 * s.verbsize;
    const double roomFall = fallPerStep(roomFeedback, kRoomCombSeconds);
    const double roomGain = std::max(kRoomGain / std::sqrt(std::sqrt(1.0 - roomFeedback)), kRoomFollowingGain);
    const double thunderFall = fallPerStep(0.86 + 0.125 * s.thundersize, kThunderCombSeconds);
    const double output = s.volume * kUnityAtHalfGain;

    // Sources end where the last held one does; after that every envelope
    // only falls, so the first quiet step ends the tail.
    double sourcesEnd = 0.0;
    if (synthImpact) sourcesEnd = impactTau * std::log(s.impact * kImpactPeak / kQuiet);
    sourcesEnd = std::max(
        {sourcesEnd, s.sublen * beat, s.downlen * beat, impactSampleLength, shoutALength, shoutBLength, fxLength});
    for (int32_t k = 0; k < kLaneCount; ++k)
        if (lanes[k].level > 0.0f) sourcesEnd = std::max(sourcesEnd, playing(kSlotFirstLane + k, lanes[k].pitch));

    double echo = 0.0, room = 0.0, thunder = 0.0, last = 0.0;
    for (double t = 0.0; t < kLongest; t += kStep) {
        const double impact = synthImpact ? s.impact * kImpactPeak * std::exp(-t / impactTau) : 0.0;
        const double sample = held(impactSample, impactSampleLength, t);
        const double shouts = held(s.shoutalvl, shoutALength, t) + held(s.shoutblvl, shoutBLength, t);
        const double fx = held(s.fxlevel, fxLength, t);
        const double down = held(s.down * kHeldSourcePeak, s.downlen * beat, t);
        double candy = impact + sample + shouts + fx + down + held(s.sub * kHeldSourcePeak, s.sublen * beat, t);
        double echoSend = s.shoutecho * shouts + s.fxecho * fx + s.impecho * sample;
        double roomSend = 0.45 * impact + 0.2 * sample + 0.2 * down;
        double thunderSend = s.thunder * (impact + sample);
        for (int32_t k = 0; k < kLaneCount; ++k) {
            const double lane = held(lanes[k].level, playing(kSlotFirstLane + k, lanes[k].pitch), t);
            candy += lane;
            echoSend += lanes[k].echo * lane;
            roomSend += lanes[k].verb * lane;
            thunderSend += lanes[k].thunderAmount * 0.5 * lane;
        }
        if (t == 0.0) {
            // The throw and the wash take the full-scale track until the drop;
            // the throw stops a gap before it.
            echoSend += s.throw_ * s.mix * (echoDelay > 0.0 ? std::pow(s.echofb, s.gap * beat / echoDelay) : 0.0);
            roomSend += 0.5 * s.wash * s.mix;
        }
        echo = std::max(echo * echoFall, s.candy * echoSend);
        room = std::max(room * roomFall, roomGain * 0.2 * (roomSend + 0.05 * candy));
        thunder = std::max(thunder * thunderFall, kThunderGain * 0.16 * thunderSend);
        const double out = output * (s.candy * candy + echo + s.candy * (s.verblvl * room + thunder));
        if (out >= kQuiet)
            last = t + kStep;
        else if (t > sourcesEnd)
            break;
    }
    return last;
}
