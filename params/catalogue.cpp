// The parameter catalogue: the fixed block as one table, the shape
// selectors, step values and sample lanes as loops.
#include "params/catalogue.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/parameter.h"
#include "core/plugin.h"

namespace {

using mpc::ParameterInfo;
using mpc::ParameterKind;

// Kind column of the fixed table. An Output is a Float the plug-in writes
// itself to show its state; the host may not automate it.
enum Kind { Float, Integer, Toggle, Choice, Output };

constexpr int32_t kMaxLabels = 12;

struct FixedParameter {
    const char* id;
    const char* name;
    Kind kind;
    float minValue;
    float maxValue;
    float defaultValue;  // a Choice's default is its label index
    const char* label;
    const char* choices[kMaxLabels];
};

// clang-format off
constexpr FixedParameter kFixedParameters[] = {
    // index   id             name                   kind     min  max   dflt  label choices
    /*   0 */ {"volume",      "Volume",              Float,   0,   1,    0.5,  "",   {}},
    /*   1 */ {"mix",         "FX Mix",              Float,   0,   1,    1,    "",   {}},
    /*   2 */ {"candy",       "Candy Level",         Float,   0,   1,    0.15, "",   {}},
    /*   3 */ {"hype",        "Hype",                Float,   0,   1,    0.7,  "",   {}},
    /*   4 */ {"trigger",     "Trigger",             Choice,  0,   2,    0,    "",   {"Phrase", "Manual", "Free"}},
    /*   5 */ {"phrase",      "Phrase",              Choice,  0,   3,    1,    "",   {"4 Bars", "8 Bars", "16 Bars", "32 Bars"}},
    /*   6 */ {"build",       "Build",               Choice,  0,   4,    2,    "",   {"1/2 Bar", "1 Bar", "2 Bars", "4 Bars", "8 Bars"}},
    /*   7 */ {"fire",        "Fire",                Toggle,  0,   1,    0,    "",   {}},
    /*   8 */ {"key",         "Key",                 Choice,  0,   11,   9,    "",   {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"}},
    /*   9 */ {"scale",       "Scale",               Choice,  0,   1,    1,    "",   {"Major", "Minor"}},
    /*  10 */ {"seed",        "Seed",                Integer, 0,   9999, 77,   "",   {}},
    /*  11 */ {"softclip",    "Soft Clip",           Toggle,  0,   1,    1,    "",   {}},
    /*  12 */ {"progress",    "Progress",            Output,  0,   1,    0,    "",   {}},
    /*  13 */ {"status",      "Status",              Output,  0,   1,    0,    "",   {}},
    /*  14 */ {"noise",       "Noise Riser",         Float,   0,   1,    0.7,  "",   {}},
    /*  15 */ {"noisetone",   "Noise Tone",          Float,   0,   1,    0.6,  "",   {}},
    /*  16 */ {"curve",       "Riser Curve",         Float,   0,   1,    0.5,  "",   {}},
    /*  17 */ {"saw",         "Saw Riser",           Float,   0,   1,    0.4,  "",   {}},
    /*  18 */ {"sawrange",    "Saw Range",           Integer, 0,   48,   24,   "st", {}},
    /*  19 */ {"sawdetune",   "Saw Detune",          Float,   0,   1,    0.45, "",   {}},
    /*  20 */ {"roll",        "Snare Roll",          Float,   0,   1,    0.6,  "",   {}},
    /*  21 */ {"rollstart",   "Roll Start",          Choice,  0,   2,    0,    "",   {"1/4", "1/8", "1/16"}},
    /*  22 */ {"rollpitch",   "Roll Pitch",          Integer, 0,   24,   12,   "st", {}},
    /*  23 */ {"swell",       "Reverse Swell",       Float,   0,   1,    0.5,  "",   {}},
    /*  24 */ {"swelllen",    "Swell Length",        Choice,  0,   3,    1,    "",   {"1/2 Beat", "1 Beat", "2 Beats", "1 Bar"}},
    /*  25 */ {"impact",      "Impact",              Float,   0,   1,    0.8,  "",   {}},
    /*  26 */ {"impdecay",    "Impact Decay",        Float,   0,   1,    0.5,  "",   {}},
    /*  27 */ {"imptone",     "Impact Tone",         Float,   0,   1,    0.5,  "",   {}},
    /*  28 */ {"sub",         "Sub Drop",            Float,   0,   1,    0.7,  "",   {}},
    /*  29 */ {"subglide",    "Sub Glide",           Integer, 0,   36,   24,   "st", {}},
    /*  30 */ {"sublen",      "Sub Length",          Choice,  0,   3,    2,    "",   {"1 Beat", "2 Beats", "4 Beats", "8 Beats"}},
    /*  31 */ {"suboct",      "Sub Octave",          Choice,  0,   2,    1,    "",   {"Oct 1", "Oct 2", "Oct 3"}},
    /*  32 */ {"down",        "Downlifter",          Float,   0,   1,    0.5,  "",   {}},
    /*  33 */ {"downlen",     "Down Length",         Choice,  0,   2,    0,    "",   {"1 Bar", "2 Bars", "4 Bars"}},
    /*  34 */ {"shouta",      "Shout A",             Float,   0,   1,    0,    "",   {}},
    /*  35 */ {"shoutalvl",   "Shout A Level",       Float,   0,   1,    0.8,  "",   {}},
    /*  36 */ {"shoutapitch", "Shout A Pitch",       Integer, -12, 12,   0,    "st", {}},
    /*  37 */ {"shoutawhen",  "Shout A When",        Choice,  0,   4,    1,    "",   {"Off", "In Gap", "Last Beat", "Last Bar Beats", "Build Start"}},
    /*  38 */ {"shoutb",      "Shout B",             Float,   0,   1,    0,    "",   {}},
    /*  39 */ {"shoutblvl",   "Shout B Level",       Float,   0,   1,    0.8,  "",   {}},
    /*  40 */ {"shoutbpitch", "Shout B Pitch",       Integer, -12, 12,   0,    "st", {}},
    /*  41 */ {"shoutbwhen",  "Shout B When",        Choice,  0,   3,    1,    "",   {"Off", "On Drop", "Drop + Beat 3", "Bar 2"}},
    /*  42 */ {"shoutchop",   "Shout Chop",          Choice,  0,   3,    0,    "",   {"Off", "2x", "3x", "4x"}},
    /*  43 */ {"shoutecho",   "Shout Echo",          Float,   0,   1,    0.6,  "",   {}},
    /*  44 */ {"rescan",      "Rescan",              Toggle,  0,   1,    0,    "",   {}},
    /*  45 */ {"echotime",    "Echo Time",           Choice,  0,   5,    2,    "",   {"1/16", "1/8", "1/8 Dot", "1/4", "1/4 Dot", "1/2"}},
    /*  46 */ {"echofb",      "Echo Feedback",       Float,   0,   1,    0.55, "",   {}},
    /*  47 */ {"echotone",    "Echo Tone",           Float,   0,   1,    0.6,  "",   {}},
    /*  48 */ {"echowidth",   "Echo Width",          Float,   0,   1,    0.8,  "",   {}},
    /*  49 */ {"verbsize",    "Verb Size",           Float,   0,   1,    0.7,  "",   {}},
    /*  50 */ {"verblvl",     "Verb Level",          Float,   0,   1,    0.5,  "",   {}},
    /*  51 */ {"zap",         "Laser Zaps",          Float,   0,   1,    0.35, "",   {}},
    /*  52 */ {"zaprate",     "Zap Rate",            Choice,  0,   3,    1,    "",   {"1/4", "1/8", "1/16", "1/8T"}},
    /*  53 */ {"zapwhere",    "Zap Where",           Choice,  0,   3,    0,    "",   {"Last Bar", "Last 2 Beats", "Whole Build", "After Drop"}},
    /*  54 */ {"zapsweep",    "Zap Sweep",           Float,   0,   1,    0.6,  "",   {}},
    /*  55 */ {"arp",         "Chip Arp",            Float,   0,   1,    0.45, "",   {}},
    /*  56 */ {"arpchord",    "Arp Chord",           Choice,  0,   5,    1,    "",   {"Triad", "Seventh", "Sus2", "Sus4", "Power", "Ninth"}},
    /*  57 */ {"arprate",     "Arp Rate",            Choice,  0,   2,    0,    "",   {"1/16", "1/16T", "1/32"}},
    /*  58 */ {"arpoct",      "Arp Octaves",         Integer, 1,   3,    2,    "",   {}},
    /*  59 */ {"arppat",      "Arp Pattern",         Choice,  0,   3,    0,    "",   {"Up", "Down", "Up Down", "Random"}},
    /*  60 */ {"arpwhere",    "Arp Where",           Choice,  0,   3,    1,    "",   {"Last Beat", "Last Bar", "Whole Build", "After Drop"}},
    /*  61 */ {"arpecho",     "Arp Echo",            Float,   0,   1,    0.3,  "",   {}},
    /*  62 */ {"sweep",       "Sweep",               Choice,  0,   3,    1,    "",   {"Off", "HP Rise", "LP Close", "BP Sweep"}},
    /*  63 */ {"sweepamt",    "Sweep Amount",        Float,   0,   1,    0.6,  "",   {}},
    /*  64 */ {"sweepres",    "Sweep Res",           Float,   0,   1,    0.4,  "",   {}},
    /*  65 */ {"duck",        "Build Duck",          Float,   0,   1,    0.3,  "",   {}},
    /*  66 */ {"wash",        "Wash",                Float,   0,   1,    0.3,  "",   {}},
    /*  67 */ {"throw",       "Echo Throw",          Float,   0,   1,    0.5,  "",   {}},
    /*  68 */ {"throwlen",    "Throw Length",        Choice,  0,   3,    2,    "",   {"1/8 Beat", "1/4 Beat", "1/2 Beat", "1 Beat"}},
    /*  69 */ {"stutter",     "Stutter",             Float,   0,   1,    0.8,  "",   {}},
    /*  70 */ {"stutlen",     "Stutter Length",      Choice,  0,   4,    2,    "",   {"Off", "1/2 Beat", "1 Beat", "2 Beats", "1 Bar"}},
    /*  71 */ {"stutpitch",   "Stutter Pitch",       Integer, 0,   24,   7,    "st", {}},
    /*  72 */ {"switch",      "Switches",            Float,   0,   1,    0.5,  "",   {}},
    /*  73 */ {"switchwhere", "Switch Where",        Choice,  0,   4,    1,    "",   {"Off", "Last Bar", "Last 2 Bars", "Whole Build", "After Drop"}},
    /*  74 */ {"switchrate",  "Switch Rate",         Choice,  0,   2,    1,    "",   {"1/8", "1/16", "1/32"}},
    /*  75 */ {"tape",        "Tape Stop",           Choice,  0,   3,    0,    "",   {"Off", "1/2 Beat", "1 Beat", "2 Beats"}},
    /*  76 */ {"gap",         "Drop Gap",            Choice,  0,   5,    3,    "",   {"Off", "1/16", "1/8", "1/4", "1/2", "1 Bar"}},
    /*  77 */ {"fxsample",    "FX Sample",           Float,   0,   1,    0,    "",   {}},
    /*  78 */ {"fxlevel",     "FX Sample Level",     Float,   0,   1,    0.6,  "",   {}},
    /*  79 */ {"fxmode",      "FX Sample Mode",      Choice,  0,   3,    0,    "",   {"Off", "End at Drop", "Fit to Build", "Loop"}},
    /*  80 */ {"fxpitch",     "FX Sample Pitch",     Integer, -24, 24,   0,    "st", {}},
    /*  81 */ {"fxrise",      "FX Sample Rise",      Integer, 0,   24,   0,    "st", {}},
    /*  82 */ {"fxecho",      "FX Sample Echo",      Float,   0,   1,    0.15, "",   {}},
    /*  83 */ {"impsource",   "Impact Source",       Choice,  0,   2,    0,    "",   {"Synth", "Sample", "Both"}},
    /*  84 */ {"impsample",   "Impact Sample",       Float,   0,   1,    0,    "",   {}},
    /*  85 */ {"implevel",    "Impact Sample Level", Float,   0,   1,    0.8,  "",   {}},
    /*  86 */ {"imppitch",    "Impact Sample Pitch", Integer, -24, 12,   0,    "st", {}},
    /*  87 */ {"thunder",     "Thunder",             Float,   0,   1,    0.25, "",   {}},
    /*  88 */ {"thundersize", "Thunder Size",        Float,   0,   1,    0.7,  "",   {}},
    /*  89 */ {"impecho",     "Impact Echo",         Float,   0,   1,    0,    "",   {}},
    /*  90 */ {"revin",       "Reverse Lead-in",     Choice,  0,   4,    0,    "",   {"Off", "1/2 Beat", "1 Beat", "2 Beats", "1 Bar"}},
    /*  91 */ {"shep",        "Endless Riser",       Float,   0,   1,    0,    "",   {}},
    /*  92 */ {"shepspeed",   "Endless Speed",       Float,   0,   1,    0.5,  "",   {}},
    /*  93 */ {"width",       "Width",               Float,   0,   1,    0.5,  "",   {}},
    /*  94 */ {"rampregion",  "Ramp Region",         Choice,  0,   3,    0,    "",   {"Whole Build", "Last 2 Bars", "Last Bar", "Last 2 Beats"}},
    /*  95 */ {"rampbus",     "Ramp Bus",            Choice,  0,   1,    0,    "",   {"Track", "Track + Candy"}},
    /*  96 */ {"gateon",      "Gate On",             Toggle,  0,   1,    0,    "",   {}},
    /*  97 */ {"gatemix",     "Gate Mix",            Float,   0,   1,    1,    "",   {}},
    /*  98 */ {"gatesmooth",  "Gate Smooth",         Float,   0,   1,    0.3,  "",   {}},
    /*  99 */ {"repeaton",    "Repeat On",           Toggle,  0,   1,    0,    "",   {}},
    /* 100 */ {"repeatmix",   "Repeat Mix",          Float,   0,   1,    1,    "",   {}},
    /* 101 */ {"glitchon",    "Glitch On",           Toggle,  0,   1,    0,    "",   {}},
    /* 102 */ {"glitchmix",   "Glitch Mix",          Float,   0,   1,    1,    "",   {}},
};
// clang-format on

constexpr int32_t labelCount(const FixedParameter& p) {
    int32_t n = 0;
    while (n < kMaxLabels && p.choices[n] != nullptr) ++n;
    return n;
}

// The range columns must agree with what the builders derive: Float, Toggle
// and Output span 0..1, a Choice spans its labels, only a Choice has labels,
// and every default lies inside its range.
constexpr bool fixedTableConsistent() {
    for (const FixedParameter& p : kFixedParameters) {
        const int32_t n = labelCount(p);
        if (p.kind == Choice) {
            if (n < 2 || p.minValue != 0.0f || p.maxValue != static_cast<float>(n - 1)) return false;
        } else if (n != 0) {
            return false;
        }
        if ((p.kind == Float || p.kind == Toggle || p.kind == Output) && (p.minValue != 0.0f || p.maxValue != 1.0f))
            return false;
        if (p.defaultValue < p.minValue || p.defaultValue > p.maxValue) return false;
    }
    return true;
}
static_assert(sizeof kFixedParameters / sizeof kFixedParameters[0] == kFixedParameterCount);
static_assert(fixedTableConsistent());

int32_t addFloat(mpc::Plugin& plugin, const char* id, const char* name, float defaultValue) {
    ParameterInfo info;
    info.kind = ParameterKind::Float;
    info.id = id;
    info.name = name;
    info.minValue = 0.0f;
    info.maxValue = 1.0f;
    info.defaultValue = defaultValue;
    info.decimals = 2;
    info.automatable = true;
    return plugin.addParameter(info);
}

int32_t addChoice(mpc::Plugin& plugin, const char* id, const char* name, const char* const* labels, int32_t count,
                  int32_t defaultIndex) {
    ParameterInfo info;
    info.kind = ParameterKind::Choice;
    info.id = id;
    info.name = name;
    info.minValue = 0.0f;
    info.maxValue = static_cast<float>(count - 1);
    info.defaultValue = static_cast<float>(defaultIndex);
    info.decimals = 2;
    info.automatable = true;
    info.choices.assign(labels, labels + count);
    return plugin.addParameter(info);
}

template <int32_t N>
int32_t addChoice(mpc::Plugin& plugin, const char* id, const char* name, const char* const (&labels)[N],
                  int32_t defaultIndex) {
    return addChoice(plugin, id, name, labels, N, defaultIndex);
}

int32_t addInteger(mpc::Plugin& plugin, const char* id, const char* name, float minValue, float maxValue,
                   float defaultValue, const char* label) {
    ParameterInfo info;
    info.kind = ParameterKind::Integer;
    info.id = id;
    info.name = name;
    info.label = label;
    info.minValue = minValue;
    info.maxValue = maxValue;
    info.defaultValue = defaultValue;
    info.decimals = 0;
    info.automatable = true;
    return plugin.addParameter(info);
}

int32_t addToggle(mpc::Plugin& plugin, const char* id, const char* name, float defaultValue) {
    ParameterInfo info;
    info.kind = ParameterKind::Toggle;
    info.id = id;
    info.name = name;
    info.minValue = 0.0f;
    info.maxValue = 1.0f;
    info.defaultValue = defaultValue;
    info.decimals = 2;
    info.automatable = true;
    return plugin.addParameter(info);
}

int32_t addOutput(mpc::Plugin& plugin, const char* id, const char* name) {
    ParameterInfo info;
    info.kind = ParameterKind::Float;
    info.id = id;
    info.name = name;
    info.minValue = 0.0f;
    info.maxValue = 1.0f;
    info.defaultValue = 0.0f;
    info.decimals = 2;
    info.automatable = false;
    return plugin.addParameter(info);
}

void addFixedParameters(mpc::Plugin& plugin) {
    for (const FixedParameter& p : kFixedParameters) {
        switch (p.kind) {
            case Float:
                addFloat(plugin, p.id, p.name, p.defaultValue);
                break;
            case Integer:
                addInteger(plugin, p.id, p.name, p.minValue, p.maxValue, p.defaultValue, p.label);
                break;
            case Toggle:
                addToggle(plugin, p.id, p.name, p.defaultValue);
                break;
            case Choice:
                addChoice(plugin, p.id, p.name, p.choices, labelCount(p), mpc::roundToInt(p.defaultValue));
                break;
            case Output:
                addOutput(plugin, p.id, p.name);
                break;
        }
    }
}

constexpr const char* kStepEffectNames[kStepEffectCount] = {"Gate", "Repeat", "Glitch"};
constexpr const char* kStepLaneNames[kStepLaneCount] = {"Vol", "Int", "Pitch"};
constexpr const char* kShapeLabels[kShapeLabelCount] = {"Custom",   "Ramp Up",  "Ramp Down", "Exp Up",
                                                        "Exp Down", "S-Curve",  "Max",       "Middle",
                                                        "Saw x4",   "Steps x4", "Triangle",  "Random"};

// A Vol step at 0.8 plays at full level; a Pitch step at 0.5 is unshifted.
constexpr float kVolStepDefault = 0.8f;
constexpr float kPitchStepDefault = 0.5f;

constexpr size_t kTextSize = 48;

void addShapeSelectors(mpc::Plugin& plugin) {
    char id[kTextSize];
    char name[kTextSize];
    for (int32_t e = 0; e < kStepEffectCount; ++e) {
        for (int32_t s = 0; s < kStepLaneCount; ++s) {
            std::snprintf(id, sizeof id, "shape%d%d", e, s);
            std::snprintf(name, sizeof name, "%s %s Shape", kStepEffectNames[e], kStepLaneNames[s]);
            addChoice(plugin, id, name, kShapeLabels, 0);
        }
    }
}

float stepDefault(int32_t effect, int32_t lane, int32_t n) {
    switch (static_cast<StepLane>(lane)) {
        case StepLane::Vol:
            return kVolStepDefault;
        case StepLane::Int:
            return static_cast<StepEffect>(effect) == StepEffect::Glitch ? stepCube(n) : stepRise(n);
        case StepLane::Pitch:
        default:
            return kPitchStepDefault;
    }
}

void addStepValues(mpc::Plugin& plugin) {
    char id[kTextSize];
    char name[kTextSize];
    for (int32_t e = 0; e < kStepEffectCount; ++e) {
        for (int32_t s = 0; s < kStepLaneCount; ++s) {
            for (int32_t n = 0; n < kStepsPerLane; ++n) {
                std::snprintf(id, sizeof id, "lane%d%d_%d", e, s, n);
                std::snprintf(name, sizeof name, "%s %s %d", kStepEffectNames[e], kStepLaneNames[s], n + 1);
                addFloat(plugin, id, name, stepDefault(e, s, n));
            }
        }
    }
}

constexpr const char* kLaneNames[kLaneCount] = {"Perc 1",  "Perc 2",   "Riser 1",  "Riser 2", "Candy 1",
                                                "Candy 2", "Impact 1", "Impact 2", "Cymbal"};
constexpr int32_t kCymbalLane = 8;

constexpr const char* kModeLabels[] = {"One-Shot", "Loop"};
constexpr const char* kLoopLengthLabels[] = {"Auto", "1 Beat", "2 Beats", "1 Bar", "2 Bars", "4 Bars"};
constexpr const char* kRollStartLabels[] = {"1/4", "1/8", "1/16"};
constexpr const char* kPercWhereLabels[] = {"Whole Build", "Last 2 Bars", "Last Bar", "Last 2 Beats"};
constexpr const char* kCandyRateLabels[] = {"1/4", "1/8", "1/16", "1/8T", "1/32"};
constexpr const char* kCandyWhereLabels[] = {"Last Bar", "Last 2 Beats", "Whole Build", "After Drop"};
constexpr const char* kReverseInLabels[] = {"Off", "1/2 Beat", "1 Beat", "2 Beats", "1 Bar"};
constexpr const char* kOffsetLabels[] = {"On Drop", "+1/32", "+1/16", "+1/8"};

// Formats one lane parameter's id and name ("sl6thunder", "Impact 1 Thunder").
struct LaneText {
    char id[kTextSize];
    char name[kTextSize];
    LaneText(int32_t lane, const char* suffix, const char* word) {
        std::snprintf(id, sizeof id, "sl%d%s", lane, suffix);
        std::snprintf(name, sizeof name, "%s %s", kLaneNames[lane], word);
    }
};

void addLaneFloat(mpc::Plugin& plugin, int32_t lane, const char* suffix, const char* word, float value) {
    const LaneText t(lane, suffix, word);
    addFloat(plugin, t.id, t.name, value);
}

void addLaneSemitones(mpc::Plugin& plugin, int32_t lane, const char* suffix, const char* word, float minValue,
                      float maxValue, float value) {
    const LaneText t(lane, suffix, word);
    addInteger(plugin, t.id, t.name, minValue, maxValue, value, "st");
}

template <int32_t N>
void addLaneChoice(mpc::Plugin& plugin, int32_t lane, const char* suffix, const char* word,
                   const char* const (&labels)[N], int32_t defaultIndex) {
    const LaneText t(lane, suffix, word);
    addChoice(plugin, t.id, t.name, labels, defaultIndex);
}

void addSampleLanes(mpc::Plugin& plugin) {
    for (int32_t lane = 0; lane < kLaneCount; ++lane) {
        const LaneKind kind = kLaneKinds[lane];
        const bool impactKind = kind == LaneKind::Impact;
        const bool cymbal = lane == kCymbalLane;

        addLaneFloat(plugin, lane, "smp", "Sample", 0.0f);
        addLaneFloat(plugin, lane, "lvl", "Level", 0.0f);  // every lane starts silent
        addLaneChoice(plugin, lane, "mode", "Mode", kModeLabels, 0);
        addLaneChoice(plugin, lane, "len", "Loop Len", kLoopLengthLabels, 0);
        addLaneSemitones(plugin, lane, "pitch", "Pitch", -24.0f, 24.0f, 0.0f);
        addLaneFloat(plugin, lane, "echo", "Echo", impactKind ? 0.1f : 0.15f);
        addLaneFloat(plugin, lane, "verb", "Verb", kind == LaneKind::Riser ? 0.35f : 0.15f);

        switch (kind) {
            case LaneKind::Perc:
                addLaneChoice(plugin, lane, "start", "Roll Start", kRollStartLabels, 1);
                addLaneFloat(plugin, lane, "dens", "Density", 0.75f);
                addLaneSemitones(plugin, lane, "rise", "Rise", 0.0f, 24.0f, 7.0f);
                addLaneChoice(plugin, lane, "where", "Where", kPercWhereLabels, 2);
                break;
            case LaneKind::Riser:
                addLaneFloat(plugin, lane, "dens", "Density", 0.3f);
                addLaneFloat(plugin, lane, "swell", "Swell", 0.5f);
                addLaneSemitones(plugin, lane, "rise", "Rise", 0.0f, 24.0f, 0.0f);
                addLaneFloat(plugin, lane, "bright", "Bright", 0.0f);
                break;
            case LaneKind::Candy:
                addLaneChoice(plugin, lane, "rate", "Rate", kCandyRateLabels, 1);
                addLaneChoice(plugin, lane, "where", "Where", kCandyWhereLabels, 0);
                addLaneFloat(plugin, lane, "chance", "Chance", 0.7f);
                addLaneSemitones(plugin, lane, "spread", "Spread", 0.0f, 12.0f, 5.0f);
                break;
            case LaneKind::Impact:
                addLaneFloat(plugin, lane, "lp", "Lowpass", 1.0f);
                addLaneFloat(plugin, lane, "sub", "Sub", cymbal ? 0.0f : 0.3f);
                addLaneFloat(plugin, lane, "drive", "Drive", 0.1f);
                addLaneChoice(plugin, lane, "rev", "Reverse In", kReverseInLabels, 0);
                addLaneChoice(plugin, lane, "off", "Offset", kOffsetLabels, 0);
                addLaneFloat(plugin, lane, "thunder", "Thunder", cymbal ? 0.2f : 0.4f);
                break;
        }
    }
}

}  // namespace

float stepRise(int32_t n) { return static_cast<float>(n) / 15.0f; }

float stepCube(int32_t n) {
    const float x = stepRise(n);
    const float square = x * x;
    return x * square;
}

void buildParameters(mpc::Plugin& plugin) {
    addFixedParameters(plugin);
    addShapeSelectors(plugin);
    addStepValues(plugin);
    addSampleLanes(plugin);
}
