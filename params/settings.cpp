// Plain parameter values into the engine's typed settings, once per host block.
#include "params/settings.h"

#include <cmath>

#include "core/parameter.h"
#include "params/catalogue.h"
#include "params/portable_math.h"
#include "params/scales.h"

namespace {

// Musical lengths in beats for each label index; one bar is four beats.
constexpr double kPhraseBeats[] = {16, 32, 64, 128};
constexpr double kBuildBeats[] = {2, 4, 8, 16, 32};
constexpr double kSwellBeats[] = {0.5, 1, 2, 4};
constexpr double kSubBeats[] = {1, 2, 4, 8};
constexpr double kDownBeats[] = {4, 8, 16};
constexpr double kEchoBeats[] = {0.25, 0.5, 0.75, 1, 1.5, 2};
// Entries follow label order, not size: index 3 is a third of a beat, an eighth-note triplet,
// placed after the quarter beat at index 2. Sorting the table would change what an existing
// parameter value plays.
constexpr double kZapBeats[] = {1, 0.5, 0.25, 1.0 / 3.0};
constexpr double kArpBeats[] = {0.25, 1.0 / 6.0, 0.125};
constexpr double kThrowBeats[] = {0.125, 0.25, 0.5, 1};
// Index 0 yields a length of 0 beats, so whatever reads this setting has to cope with zero; the
// same holds for the tape, gap and reverse-in tables.
constexpr double kStutterBeats[] = {0, 0.5, 1, 2, 4};
constexpr double kSwitchBeats[] = {0.5, 0.25, 0.125};
constexpr double kTapeBeats[] = {0, 0.5, 1, 2};
constexpr double kGapBeats[] = {0, 0.25, 0.5, 1, 2, 4};
constexpr double kReverseInBeats[] = {0, 0.5, 1, 2, 4};

// Echo feedback stops short of 1 so the repeats always die away.
constexpr float kMaxEchoFeedback = 0.92f;

// Rounds without limiting the range. Table lookups and the arp octave count are clamped
// afterwards; the other choices reach the settings exactly as rounded.
int32_t rounded(float plain) { return mpc::roundToInt(plain); }

bool isOn(float plain) { return plain >= 0.5f; }

// N is deduced from the table, so adding an entry widens the clamp by itself. The plain value is a
// label index, not a 0..1 position: 7 on the three-entry kDownBeats is held to index 2 and gives
// 16 beats.
template <int32_t N>
double lookup(const double (&table)[N], float plain) {
    int32_t i = rounded(plain);
    if (i < 0) i = 0;
    if (i > N - 1) i = N - 1;
    return table[i];
}

}  // namespace

// Expects v to hold plain values indexed by parameter number. Order matters in one chain: phrase
// limits build, and the limited build then limits gap.
void applySettings(EngineSettings& s, const float* v) {  // audio thread
    s.volume = v[kParamVolume];
    s.mix = v[kParamMix];
    s.candy = v[kParamCandy];
    s.hype = v[kParamHype];
    s.trigger = rounded(v[kParamTrigger]);
    s.phrase = lookup(kPhraseBeats, v[kParamPhrase]);
    s.build = lookup(kBuildBeats, v[kParamBuild]);
    // With these tables it acts in one case only: a build of 32 beats against a phrase of 16
    // becomes 16.
    if (s.phrase < s.build) s.build = s.phrase;  // the build never outlasts the phrase
    s.fire = isOn(v[kParamFire]);
    s.key = rounded(v[kParamKey]);
    s.scale = rounded(v[kParamScale]);
    s.seed = rounded(v[kParamSeed]);
    s.softclip = isOn(v[kParamSoftClip]);
    s.noise = v[kParamNoise];
    s.noisetone = v[kParamNoiseTone];
    // The curve is applied here, so the engine gets the exponent itself: 0 gives 0.5, 1/3 gives 1
    // and 1 gives 4. The impact decay and tone below are passed on unscaled.
    s.curve = scaled(kRiserCurve, v[kParamCurve]);
    s.saw = v[kParamSaw];
    s.sawrange = v[kParamSawRange];
    s.sawdetune = v[kParamSawDetune];
    s.roll = v[kParamRoll];
    // Any choice other than 0 or 1, negative ones included, falls to the shortest value.
    switch (rounded(v[kParamRollStart])) {
        case 0:
            s.rollstart = 1.0;
            break;
        case 1:
            s.rollstart = 0.5;
            break;
        default:
            s.rollstart = 0.25;
            break;
    }
    s.rollpitch = v[kParamRollPitch];
    s.swell = v[kParamSwell];
    s.swelllen = lookup(kSwellBeats, v[kParamSwellLen]);
    s.impact = v[kParamImpact];
    s.impdecay = v[kParamImpDecay];
    s.imptone = v[kParamImpTone];
    s.sub = v[kParamSub];
    s.subglide = v[kParamSubGlide];
    s.sublen = lookup(kSubBeats, v[kParamSubLen]);
    s.suboct = rounded(v[kParamSubOct]);
    s.down = v[kParamDown];
    s.downlen = lookup(kDownBeats, v[kParamDownLen]);
    s.shoutalvl = v[kParamShoutALvl];
    s.shoutapitch = v[kParamShoutAPitch];
    s.shoutawhen = rounded(v[kParamShoutAWhen]);
    s.shoutblvl = v[kParamShoutBLvl];
    s.shoutbpitch = v[kParamShoutBPitch];
    s.shoutbwhen = rounded(v[kParamShoutBWhen]);
    s.shoutchop = rounded(v[kParamShoutChop]);
    s.shoutecho = v[kParamShoutEcho];
    s.echotime = lookup(kEchoBeats, v[kParamEchoTime]);
    // Only the top is limited: 0.95 becomes 0.92, while lower values pass unchanged.
    s.echofb = v[kParamEchoFb] < kMaxEchoFeedback ? v[kParamEchoFb] : kMaxEchoFeedback;
    s.echotone = v[kParamEchoTone];
    s.echowidth = v[kParamEchoWidth];
    s.verbsize = v[kParamVerbSize];
    s.verblvl = v[kParamVerbLvl];
    s.zap = v[kParamZap];
    s.zaprate = lookup(kZapBeats, v[kParamZapRate]);
    s.zapwhere = rounded(v[kParamZapWhere]);
    s.zapsweep = v[kParamZapSweep];
    s.arp = v[kParamArp];
    s.arpchord = rounded(v[kParamArpChord]);
    s.arprate = lookup(kArpBeats, v[kParamArpRate]);
    s.arpoct = rounded(v[kParamArpOct]);
    // Held to 1..3 whatever the parameter says: 0 becomes 1 and 5 becomes 3.
    if (s.arpoct < 1) s.arpoct = 1;
    if (s.arpoct > 3) s.arpoct = 3;
    s.arppat = rounded(v[kParamArpPat]);
    s.arpwhere = rounded(v[kParamArpWhere]);
    s.arpecho = v[kParamArpEcho];
    s.sweep = rounded(v[kParamSweep]);
    s.sweepamt = v[kParamSweepAmt];
    s.sweepres = v[kParamSweepRes];
    s.duck = v[kParamDuck];
    s.wash = v[kParamWash];
    s.throw_ = v[kParamThrow];
    s.throwlen = lookup(kThrowBeats, v[kParamThrowLen]);
    s.stutter = v[kParamStutter];
    s.stutlen = lookup(kStutterBeats, v[kParamStutLen]);
    s.stutpitch = v[kParamStutPitch];
    s.switch_ = v[kParamSwitch];
    s.switchwhere = rounded(v[kParamSwitchWhere]);
    s.switchrate = lookup(kSwitchBeats, v[kParamSwitchRate]);
    s.tape = lookup(kTapeBeats, v[kParamTape]);
    s.gap = lookup(kGapBeats, v[kParamGap]);
    // Uses the build after the phrase has limited it. A 4-beat gap in a 4-beat build shrinks to 2;
    // from 8 beats of build upwards no table entry is cut.
    if (0.5 * s.build < s.gap) s.gap = 0.5 * s.build;  // the gap never swallows more than half the build
    s.fxlevel = v[kParamFxLevel];
    s.fxmode = rounded(v[kParamFxMode]);
    s.fxpitch = v[kParamFxPitch];
    s.fxrise = v[kParamFxRise];
    s.fxecho = v[kParamFxEcho];
    s.impsource = rounded(v[kParamImpSource]);
    s.implevel = v[kParamImpLevel];
    s.imppitch = v[kParamImpPitch];
    s.thunder = v[kParamThunder];
    s.thundersize = v[kParamThunderSize];
    s.impecho = v[kParamImpEcho];
    s.revin = lookup(kReverseInBeats, v[kParamRevIn]);
    s.shep = v[kParamShep];
    s.shepspeed = v[kParamShepSpeed];
    s.width = v[kParamWidth];
    s.rampregion = rounded(v[kParamRampRegion]);
    s.rampbus = rounded(v[kParamRampBus]);
    s.gateon = isOn(v[kParamGateOn]);
    s.repeaton = isOn(v[kParamRepeatOn]);
    s.glitchon = isOn(v[kParamGlitchOn]);
    s.gatemix = v[kParamGateMix];
    s.repeatmix = v[kParamRepeatMix];
    s.glitchmix = v[kParamGlitchMix];
    s.gatesmooth = v[kParamGateSmooth];
    // k runs straight through all lanes of an effect, starting from lane 0. This relies on their
    // step parameters being numbered consecutively, lane after lane, in the same order as s.steps.
    for (int32_t e = 0; e < kStepEffectCount; ++e)
        for (int32_t k = 0; k < kStepLaneCount * kStepsPerLane; ++k) s.steps[e][k] = v[stepParam(e, 0, k)];
}

void copyLaneSettings(LaneSettings (&lanes)[kLaneCount], const float* v) {  // audio thread
    for (int32_t lane = 0; lane < kLaneCount; ++lane) {
        // p points at the lane's first parameter, so the kLane offsets below must mean the same in
        // every lane's block.
        const float* p = v + laneParam(lane, 0);
        LaneSettings& l = lanes[lane];
        l.level = p[kLaneLevel];
        l.loop = isOn(p[kLaneMode]);
        l.loopLength = rounded(p[kLaneLength]);
        l.pitch = p[kLanePitch];
        l.echo = p[kLaneEcho];
        l.verb = p[kLaneVerb];
        for (int32_t i = 0; i < kLaneSpecialCount; ++i) l.special[i] = p[kLaneSpecial + i];
        // Other kinds get an explicit 0 for both fields, so no earlier value lingers, and their
        // parameters at these two offsets are not read.
        const bool impactKind = kLaneKinds[lane] == LaneKind::Impact;
        l.offset = impactKind ? p[kLaneOffset] : 0.0f;
        l.thunderAmount = impactKind ? p[kLaneThunder] : 0.0f;
    }
}
