// The fixed, ordered catalogue of the plug-in's parameters and its factory
// programs. A parameter's position is its identity: host index, program
// slot and plain-value slot all use it.
#pragma once

#include <cstdint>

namespace mpc {
class Plugin;
}

constexpr int32_t kParameterCount = 361;
constexpr int32_t kProgramCount = 17;

// Indices the rest of the plug-in refers to by name.
enum ParameterIndex : int32_t {
    kParamVolume = 0,
    kParamTrigger = 4,
    kParamFire = 7,
    kParamSeed = 10,
    kParamProgress = 12,
    kParamStatus = 13,
    kParamShoutA = 34,
    kParamShoutB = 38,
    kParamRescan = 44,
    kParamFxSample = 77,
    kParamImpSample = 84,
    kParamWidth = 93,
    kFixedParameterCount = 103,
    kFirstShapeParam = 103,  // nine shape selectors "shape00".."shape22"
    kFirstStepParam = 112,   // 144 step values "lane00_0".."lane22_15"
    kFirstLaneParam = 256,   // 105 sample-lane parameters "sl0smp".."sl8thunder"
};

constexpr int32_t kLaneCount = 9;
// Offset of each sample lane's first parameter from kFirstLaneParam.
constexpr int32_t kLaneStarts[kLaneCount] = {0, 11, 22, 33, 44, 55, 66, 79, 92};

enum class LaneKind : int32_t { Perc = 0, Riser = 1, Candy = 2, Impact = 3 };
constexpr LaneKind kLaneKinds[kLaneCount] = {LaneKind::Perc,   LaneKind::Perc,   LaneKind::Riser,
                                             LaneKind::Riser,  LaneKind::Candy,  LaneKind::Candy,
                                             LaneKind::Impact, LaneKind::Impact, LaneKind::Impact};

// Appends all 361 parameters in index order (host thread, once, from the constructor).
void buildParameters(mpc::Plugin& plugin);

// Appends the 17 factory programs (host thread, once, after buildParameters).
void buildPrograms(mpc::Plugin& plugin);
