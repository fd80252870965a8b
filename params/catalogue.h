// The fixed, ordered catalogue of the plug-in's parameters and its factory
// programs. A parameter's position is its identity: host index, program
// slot and plain-value slot all use it.
#pragma once

#include <cstdint>

namespace mpc {
class Plugin;
}

constexpr int32_t kParameterCount = 365;
constexpr int32_t kProgramCount = 17;

// Indices the rest of the plug-in refers to by name, one per fixed parameter,
// named after its id.
enum ParameterIndex : int32_t {
    kParamVolume = 0,
    kParamMix = 1,
    kParamCandy = 2,
    kParamHype = 3,
    kParamTrigger = 4,
    kParamPhrase = 5,
    kParamBuild = 6,
    kParamFire = 7,
    kParamKey = 8,
    kParamScale = 9,
    kParamSeed = 10,
    kParamSoftClip = 11,
    kParamProgress = 12,
    kParamStatus = 13,
    kParamNoise = 14,
    kParamNoiseTone = 15,
    kParamCurve = 16,
    kParamSaw = 17,
    kParamSawRange = 18,
    kParamSawDetune = 19,
    kParamRoll = 20,
    kParamRollStart = 21,
    kParamRollPitch = 22,
    kParamSwell = 23,
    kParamSwellLen = 24,
    kParamImpact = 25,
    kParamImpDecay = 26,
    kParamImpTone = 27,
    kParamSub = 28,
    kParamSubGlide = 29,
    kParamSubLen = 30,
    kParamSubOct = 31,
    kParamDown = 32,
    kParamDownLen = 33,
    kParamShoutA = 34,
    kParamShoutALvl = 35,
    kParamShoutAPitch = 36,
    kParamShoutAWhen = 37,
    kParamShoutB = 38,
    kParamShoutBLvl = 39,
    kParamShoutBPitch = 40,
    kParamShoutBWhen = 41,
    kParamShoutChop = 42,
    kParamShoutEcho = 43,
    kParamRescan = 44,
    kParamEchoTime = 45,
    kParamEchoFb = 46,
    kParamEchoTone = 47,
    kParamEchoWidth = 48,
    kParamVerbSize = 49,
    kParamVerbLvl = 50,
    kParamZap = 51,
    kParamZapRate = 52,
    kParamZapWhere = 53,
    kParamZapSweep = 54,
    kParamArp = 55,
    kParamArpChord = 56,
    kParamArpRate = 57,
    kParamArpOct = 58,
    kParamArpPat = 59,
    kParamArpWhere = 60,
    kParamArpEcho = 61,
    kParamSweep = 62,
    kParamSweepAmt = 63,
    kParamSweepRes = 64,
    kParamDuck = 65,
    kParamWash = 66,
    kParamThrow = 67,
    kParamThrowLen = 68,
    kParamStutter = 69,
    kParamStutLen = 70,
    kParamStutPitch = 71,
    kParamSwitch = 72,
    kParamSwitchWhere = 73,
    kParamSwitchRate = 74,
    kParamTape = 75,
    kParamGap = 76,
    kParamFxSample = 77,
    kParamFxLevel = 78,
    kParamFxMode = 79,
    kParamFxPitch = 80,
    kParamFxRise = 81,
    kParamFxEcho = 82,
    kParamImpSource = 83,
    kParamImpSample = 84,
    kParamImpLevel = 85,
    kParamImpPitch = 86,
    kParamThunder = 87,
    kParamThunderSize = 88,
    kParamImpEcho = 89,
    kParamRevIn = 90,
    kParamShep = 91,
    kParamShepSpeed = 92,
    kParamWidth = 93,
    kParamRampRegion = 94,
    kParamRampBus = 95,
    kParamGateOn = 96,
    kParamGateMix = 97,
    kParamGateSmooth = 98,
    kParamRepeatOn = 99,
    kParamRepeatMix = 100,
    kParamGlitchOn = 101,
    kParamGlitchMix = 102,
    kFixedParameterCount = 103,
    kFirstShapeParam = 103,  // nine shape selectors "shape00".."shape22"
    kFirstStepParam = 112,   // 144 step values "lane00_0".."lane22_15"
    kFirstLaneParam = 256,   // 105 sample-lane parameters "sl0smp".."sl8thunder"
};

// The three step effects, each with three lanes of 16 steps.
enum class StepEffect : int32_t { Gate = 0, Repeat = 1, Glitch = 2 };
enum class StepLane : int32_t { Vol = 0, Int = 1, Pitch = 2 };
constexpr int32_t kStepEffectCount = 3;
constexpr int32_t kStepLaneCount = 3;
constexpr int32_t kStepsPerLane = 16;
constexpr int32_t kShapeCount = kStepEffectCount * kStepLaneCount;  // one selector per step lane
constexpr int32_t kShapeLabelCount = 12;                            // "Custom" .. "Random"

// Selector of step lane (effect, lane); it rewrites step lane 3 * effect + lane.
constexpr int32_t shapeParam(int32_t effect, int32_t lane) { return kFirstShapeParam + kStepLaneCount * effect + lane; }
// First of the 16 steps of step lane j = 3 * effect + lane.
constexpr int32_t stepLaneParam(int32_t j) { return kFirstStepParam + kStepsPerLane * j; }
constexpr int32_t stepParam(int32_t effect, int32_t lane, int32_t step) {
    return stepLaneParam(kStepLaneCount * effect + lane) + step;
}
constexpr int32_t stepParam(StepEffect effect, StepLane lane, int32_t step) {
    return stepParam(static_cast<int32_t>(effect), static_cast<int32_t>(lane), step);
}

// Default of an Int step n (0..15): n / 15, a straight rise over the lane.
float stepRise(int32_t n);
// Default of a Glitch Int step: the rise cubed, each product in single precision.
float stepCube(int32_t n);

constexpr int32_t kLaneCount = 9;
// Offset of each sample lane's first parameter from kFirstLaneParam.
constexpr int32_t kLaneStarts[kLaneCount] = {0, 11, 22, 33, 44, 55, 66, 79, 92};

enum class LaneKind : int32_t { Perc = 0, Riser = 1, Candy = 2, Impact = 3 };
constexpr LaneKind kLaneKinds[kLaneCount] = {LaneKind::Perc,   LaneKind::Perc,   LaneKind::Riser,
                                             LaneKind::Riser,  LaneKind::Candy,  LaneKind::Candy,
                                             LaneKind::Impact, LaneKind::Impact, LaneKind::Impact};

// Position of a parameter inside its sample lane. Positions 7..10 are the
// four kind-specific values; Impact lanes (Impact 1, Impact 2, Cymbal) add
// the offset and thunder amount at 11 and 12.
enum LanePosition : int32_t {
    kLaneSample = 0,
    kLaneLevel = 1,
    kLaneMode = 2,
    kLaneLength = 3,
    kLanePitch = 4,
    kLaneEcho = 5,
    kLaneVerb = 6,
    kLaneSpecial = 7,
    kLaneOffset = 11,
    kLaneThunder = 12,
};
constexpr int32_t kLaneCommonCount = 7;
constexpr int32_t kLaneSpecialCount = 4;

constexpr int32_t laneParam(int32_t lane, int32_t position) { return kFirstLaneParam + kLaneStarts[lane] + position; }
constexpr int32_t laneParameterCount(int32_t lane) { return kLaneKinds[lane] == LaneKind::Impact ? 13 : 11; }

// Controls appended after the sample lanes, so that the indices, ids and
// saved songs of the older ones stay as they were.
// "Tempo": the beat the plug-in keeps while the host sends none.
constexpr int32_t kParamTempo = laneParam(kLaneCount - 1, kLaneThunder) + 1;
// MIDI that fires the drop: the note ("firenote", -1 Off), the controller
// ("firecc", -1 Off) and the channel they are read on ("midichan", 0 Omni).
constexpr int32_t kParamFireNote = kParamTempo + 1;
constexpr int32_t kParamFireCc = kParamTempo + 2;
constexpr int32_t kParamMidiChannel = kParamTempo + 3;
static_assert(kParamMidiChannel == kParameterCount - 1);

// Appends all 365 parameters in index order (host thread, once, from the constructor).
void buildParameters(mpc::Plugin& plugin);

// Appends the 17 factory programs (host thread, once, after buildParameters).
void buildPrograms(mpc::Plugin& plugin);
