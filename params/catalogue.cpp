// The parameter catalogue: the fixed block as one table, the shape
// selectors, step values and sample lanes as loops.
#include "params/catalogue.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/parameter.h"
#include "core/plugin.h"
#include "params/descriptor.h"
#include "params/display_format.h"
#include "params/scales.h"

namespace {

using mpc::ParameterInfo;
using mpc::ParameterKind;

// The display forms more than one parameter shares.
constexpr DisplayFormat kUnityAtHalfPercent = percentFormat(100.0 * kUnityAtHalfGain);
// Levels that are gains (100 % plays at unity), typed as percent or dB.
constexpr DisplayFormat kVolumeGain = gainFormat(100.0 * kUnityAtHalfGain);
// Full travel reads 100 % here, with no unity-at-half factor as in the volume's display: a level
// of 0.8 shows as 80 %.
constexpr DisplayFormat kGainPercent = gainFormat(100.0);
constexpr DisplayFormat kWholeNumber = wholeFormat("%d", "");
// The plus sign is fixed text, so this suits only ranges that start at 0 or above. A negative
// value would come out as "+-3 st"; a range that goes below zero takes kSemitoneText, whose "%+d"
// writes the sign of the value itself.
constexpr DisplayFormat kRiseText = wholeFormat("+%d st", "st");
constexpr DisplayFormat kSemitoneText = wholeFormat("%+d st", "st");
constexpr DisplayFormat kSpreadText = wholeFormat("+/-%d st", "st");
constexpr DisplayFormat kOctaveText = wholeFormat("%d oct", "oct");
constexpr DisplayFormat kTempoText = wholeFormat("%d BPM", "BPM");
// The last argument is the value the word replaces. Both parameters that use this form run from -1
// to 127, so -1 lies just below the valid MIDI numbers and reads "Off", while 0 stays an ordinary
// note or controller number.
constexpr DisplayFormat kMidiNumberText = wholeOrWordFormat("%d", "Off", -1.0f);
// Here 0 is the value the word replaces, so the shown channels count from 1 to 16 as musicians
// number them.
constexpr DisplayFormat kMidiChannelText = wholeOrWordFormat("%d", "Omni", 0.0f);
// The noise band's top at the drop, in kHz.
constexpr DisplayFormat kNoiseToneText =
    scaledFormat(kNoiseRiserTopRatio, kNoiseRiserStartHz / 1000.0, "%.1f kHz", "kHz");
constexpr DisplayFormat kCurveText = scaledFormat(kRiserCurve, 1.0, "%.1fx", "x");
// The second argument turns the scale's result into the unit shown. The scale already yields
// seconds, so it is 1, where a Pitch step's octaves need 12 to read as semitones.
constexpr DisplayFormat kDecayText = scaledFormat(kImpactDecaySeconds, 1.0, "%.2f s", "s");
constexpr DisplayFormat kPercent = percentFormat(100.0);
constexpr DisplayFormat kVolStepPercent = gainFormat(100.0 * kVolStepGain);
// A Pitch step in semitones, twelve to the octave.
constexpr DisplayFormat kStepPitchText = scaledFormat(kStepPitchOctaves, 12.0, "%+.1f st", "st");
constexpr DisplayFormat kLaneLowpassText = cutoffFormat(kLaneLowpassHz, kLaneLowpassOpen);

// Kind column of the fixed table. An Output is a Float the plug-in writes
// itself to show its state; the host may not automate it.
enum Kind { Float, Integer, Toggle, Choice, Output };

// Key's twelve note names fill this completely. A longer list in the table does not compile until
// this number is raised.
constexpr int32_t kMaxLabels = 12;

// One row of the fixed block. A row has no index field: its position in kFixedParameters is the
// parameter's index, so inserting, removing or swapping rows renumbers the ones after them.
struct FixedParameter {
    // Also stands in as the short name when the name is longer than kShortNameLength.
    const char* id;
    const char* name;
    // Picks the builder in addFixedParameters, and with it which of the columns below are used.
    Kind kind;
    // Only an Integer row hands its range on to its builder. The other builders set their own
    // range, and fixedTableConsistent keeps these two columns equal to it.
    float minValue;
    float maxValue;
    float defaultValue;  // a Choice's default is its label index
    // The unit, passed on for Integer rows alone; the rest leave it empty.
    const char* label;
    DisplayFormat display;  // {}: a Float from 0 to 1 shows percent, the rest the model's own text
    // Entries a row does not fill are null, and the first null ends the list. A row that uses all
    // kMaxLabels entries has no null at its end.
    const char* choices[kMaxLabels];
};

// clang-format off
constexpr FixedParameter kFixedParameters[] = {
    // index   id             name                   kind     min  max   dflt  label display              choices
    /*   0 */ {"volume",      "Volume",              Float,   0,   1,    0.5,  "",   kVolumeGain,         {}},
    /*   1 */ {"mix",         "FX Mix",              Float,   0,   1,    1,    "",   {},                  {}},
    /*   2 */ {"candy",       "Candy Level",         Float,   0,   1,    0.15, "",   kGainPercent,        {}},
    /*   3 */ {"hype",        "Hype",                Float,   0,   1,    0.7,  "",   {},                  {}},
    /*   4 */ {"trigger",     "Trigger",             Choice,  0,   2,    0,    "",   {},                  {"Phrase", "Manual", "Free"}},
    /*   5 */ {"phrase",      "Phrase",              Choice,  0,   3,    1,    "",   {},                  {"4 Bars", "8 Bars", "16 Bars", "32 Bars"}},
    /*   6 */ {"build",       "Build",               Choice,  0,   4,    2,    "",   {},                  {"1/2 Bar", "1 Bar", "2 Bars", "4 Bars", "8 Bars"}},
    /*   7 */ {"fire",        "Fire",                Toggle,  0,   1,    0,    "",   {},                  {}},
    /*   8 */ {"key",         "Key",                 Choice,  0,   11,   9,    "",   {},                  {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"}},
    /*   9 */ {"scale",       "Scale",               Choice,  0,   1,    1,    "",   {},                  {"Major", "Minor"}},
    /*  10 */ {"seed",        "Seed",                Integer, 0,   9999, 77,   "",   kWholeNumber,        {}},
    /*  11 */ {"softclip",    "Soft Clip",           Toggle,  0,   1,    1,    "",   {},                  {}},
    /*  12 */ {"progress",    "Progress",            Output,  0,   1,    0,    "",   progressFormat(),    {}},
    /*  13 */ {"status",      "Status",              Output,  0,   1,    0,    "",   statusFormat(),      {}},
    /*  14 */ {"noise",       "Noise Riser",         Float,   0,   1,    0.7,  "",   {},                  {}},
    /*  15 */ {"noisetone",   "Noise Tone",          Float,   0,   1,    0.6,  "",   kNoiseToneText,      {}},
    /*  16 */ {"curve",       "Riser Curve",         Float,   0,   1,    0.5,  "",   kCurveText,          {}},
    /*  17 */ {"saw",         "Saw Riser",           Float,   0,   1,    0.4,  "",   {},                  {}},
    /*  18 */ {"sawrange",    "Saw Range",           Integer, 0,   48,   24,   "st", kRiseText,           {}},
    /*  19 */ {"sawdetune",   "Saw Detune",          Float,   0,   1,    0.45, "",   {},                  {}},
    /*  20 */ {"roll",        "Snare Roll",          Float,   0,   1,    0.6,  "",   {},                  {}},
    /*  21 */ {"rollstart",   "Roll Start",          Choice,  0,   2,    0,    "",   {},                  {"1/4", "1/8", "1/16"}},
    /*  22 */ {"rollpitch",   "Roll Pitch",          Integer, 0,   24,   12,   "st", kRiseText,           {}},
    /*  23 */ {"swell",       "Reverse Swell",       Float,   0,   1,    0.5,  "",   {},                  {}},
    /*  24 */ {"swelllen",    "Swell Length",        Choice,  0,   3,    1,    "",   {},                  {"1/2 Beat", "1 Beat", "2 Beats", "1 Bar"}},
    /*  25 */ {"impact",      "Impact",              Float,   0,   1,    0.8,  "",   {},                  {}},
    /*  26 */ {"impdecay",    "Impact Decay",        Float,   0,   1,    0.5,  "",   kDecayText,          {}},
    /*  27 */ {"imptone",     "Impact Tone",         Float,   0,   1,    0.5,  "",   {},                  {}},
    /*  28 */ {"sub",         "Sub Drop",            Float,   0,   1,    0.7,  "",   {},                  {}},
    /*  29 */ {"subglide",    "Sub Glide",           Integer, 0,   36,   24,   "st", kRiseText,           {}},
    /*  30 */ {"sublen",      "Sub Length",          Choice,  0,   3,    2,    "",   {},                  {"1 Beat", "2 Beats", "4 Beats", "8 Beats"}},
    /*  31 */ {"suboct",      "Sub Octave",          Choice,  0,   2,    1,    "",   {},                  {"Oct 1", "Oct 2", "Oct 3"}},
    /*  32 */ {"down",        "Downlifter",          Float,   0,   1,    0.5,  "",   {},                  {}},
    /*  33 */ {"downlen",     "Down Length",         Choice,  0,   2,    0,    "",   {},                  {"1 Bar", "2 Bars", "4 Bars"}},
    /*  34 */ {"shouta",      "Shout A",             Float,   0,   1,    0,    "",   selectionFormat(),   {}},
    /*  35 */ {"shoutalvl",   "Shout A Level",       Float,   0,   1,    0.8,  "",   kGainPercent,        {}},
    /*  36 */ {"shoutapitch", "Shout A Pitch",       Integer, -12, 12,   0,    "st", kSemitoneText,       {}},
    /*  37 */ {"shoutawhen",  "Shout A When",        Choice,  0,   4,    1,    "",   {},                  {"Off", "In Gap", "Last Beat", "Last Bar Beats", "Build Start"}},
    /*  38 */ {"shoutb",      "Shout B",             Float,   0,   1,    0,    "",   selectionFormat(),   {}},
    /*  39 */ {"shoutblvl",   "Shout B Level",       Float,   0,   1,    0.8,  "",   kGainPercent,        {}},
    /*  40 */ {"shoutbpitch", "Shout B Pitch",       Integer, -12, 12,   0,    "st", kSemitoneText,       {}},
    /*  41 */ {"shoutbwhen",  "Shout B When",        Choice,  0,   3,    1,    "",   {},                  {"Off", "On Drop", "Drop + Beat 3", "Bar 2"}},
    /*  42 */ {"shoutchop",   "Shout Chop",          Choice,  0,   3,    0,    "",   {},                  {"Off", "2x", "3x", "4x"}},
    /*  43 */ {"shoutecho",   "Shout Echo",          Float,   0,   1,    0.6,  "",   {},                  {}},
    /*  44 */ {"rescan",      "Rescan",              Toggle,  0,   1,    0,    "",   {},                  {}},
    /*  45 */ {"echotime",    "Echo Time",           Choice,  0,   5,    2,    "",   {},                  {"1/16", "1/8", "1/8 Dot", "1/4", "1/4 Dot", "1/2"}},
    /*  46 */ {"echofb",      "Echo Feedback",       Float,   0,   1,    0.55, "",   {},                  {}},
    /*  47 */ {"echotone",    "Echo Tone",           Float,   0,   1,    0.6,  "",   {},                  {}},
    /*  48 */ {"echowidth",   "Echo Width",          Float,   0,   1,    0.8,  "",   {},                  {}},
    /*  49 */ {"verbsize",    "Verb Size",           Float,   0,   1,    0.7,  "",   {},                  {}},
    /*  50 */ {"verblvl",     "Verb Level",          Float,   0,   1,    0.5,  "",   kGainPercent,        {}},
    /*  51 */ {"zap",         "Laser Zaps",          Float,   0,   1,    0.35, "",   {},                  {}},
    /*  52 */ {"zaprate",     "Zap Rate",            Choice,  0,   3,    1,    "",   {},                  {"1/4", "1/8", "1/16", "1/8T"}},
    /*  53 */ {"zapwhere",    "Zap Where",           Choice,  0,   3,    0,    "",   {},                  {"Last Bar", "Last 2 Beats", "Whole Build", "After Drop"}},
    /*  54 */ {"zapsweep",    "Zap Sweep",           Float,   0,   1,    0.6,  "",   {},                  {}},
    /*  55 */ {"arp",         "Chip Arp",            Float,   0,   1,    0.45, "",   {},                  {}},
    /*  56 */ {"arpchord",    "Arp Chord",           Choice,  0,   5,    1,    "",   {},                  {"Triad", "Seventh", "Sus2", "Sus4", "Power", "Ninth"}},
    /*  57 */ {"arprate",     "Arp Rate",            Choice,  0,   2,    0,    "",   {},                  {"1/16", "1/16T", "1/32"}},
    /*  58 */ {"arpoct",      "Arp Octaves",         Integer, 1,   3,    2,    "",   kOctaveText,         {}},
    /*  59 */ {"arppat",      "Arp Pattern",         Choice,  0,   3,    0,    "",   {},                  {"Up", "Down", "Up Down", "Random"}},
    /*  60 */ {"arpwhere",    "Arp Where",           Choice,  0,   3,    1,    "",   {},                  {"Last Beat", "Last Bar", "Whole Build", "After Drop"}},
    /*  61 */ {"arpecho",     "Arp Echo",            Float,   0,   1,    0.3,  "",   {},                  {}},
    /*  62 */ {"sweep",       "Sweep",               Choice,  0,   3,    1,    "",   {},                  {"Off", "HP Rise", "LP Close", "BP Sweep"}},
    /*  63 */ {"sweepamt",    "Sweep Amount",        Float,   0,   1,    0.6,  "",   {},                  {}},
    /*  64 */ {"sweepres",    "Sweep Res",           Float,   0,   1,    0.4,  "",   {},                  {}},
    /*  65 */ {"duck",        "Build Duck",          Float,   0,   1,    0.3,  "",   {},                  {}},
    /*  66 */ {"wash",        "Wash",                Float,   0,   1,    0.3,  "",   {},                  {}},
    /*  67 */ {"throw",       "Echo Throw",          Float,   0,   1,    0.5,  "",   {},                  {}},
    /*  68 */ {"throwlen",    "Throw Length",        Choice,  0,   3,    2,    "",   {},                  {"1/8 Beat", "1/4 Beat", "1/2 Beat", "1 Beat"}},
    /*  69 */ {"stutter",     "Stutter",             Float,   0,   1,    0.8,  "",   {},                  {}},
    /*  70 */ {"stutlen",     "Stutter Length",      Choice,  0,   4,    2,    "",   {},                  {"Off", "1/2 Beat", "1 Beat", "2 Beats", "1 Bar"}},
    /*  71 */ {"stutpitch",   "Stutter Pitch",       Integer, 0,   24,   7,    "st", kRiseText,           {}},
    /*  72 */ {"switch",      "Switches",            Float,   0,   1,    0.5,  "",   {},                  {}},
    /*  73 */ {"switchwhere", "Switch Where",        Choice,  0,   4,    1,    "",   {},                  {"Off", "Last Bar", "Last 2 Bars", "Whole Build", "After Drop"}},
    /*  74 */ {"switchrate",  "Switch Rate",         Choice,  0,   2,    1,    "",   {},                  {"1/8", "1/16", "1/32"}},
    /*  75 */ {"tape",        "Tape Stop",           Choice,  0,   3,    0,    "",   {},                  {"Off", "1/2 Beat", "1 Beat", "2 Beats"}},
    /*  76 */ {"gap",         "Drop Gap",            Choice,  0,   5,    3,    "",   {},                  {"Off", "1/16", "1/8", "1/4", "1/2", "1 Bar"}},
    /*  77 */ {"fxsample",    "FX Sample",           Float,   0,   1,    0,    "",   selectionFormat(),   {}},
    /*  78 */ {"fxlevel",     "FX Sample Level",     Float,   0,   1,    0.6,  "",   kGainPercent,        {}},
    /*  79 */ {"fxmode",      "FX Sample Mode",      Choice,  0,   3,    0,    "",   {},                  {"Off", "End at Drop", "Fit to Build", "Loop"}},
    /*  80 */ {"fxpitch",     "FX Sample Pitch",     Integer, -24, 24,   0,    "st", kSemitoneText,       {}},
    /*  81 */ {"fxrise",      "FX Sample Rise",      Integer, 0,   24,   0,    "st", kRiseText,           {}},
    /*  82 */ {"fxecho",      "FX Sample Echo",      Float,   0,   1,    0.15, "",   {},                  {}},
    /*  83 */ {"impsource",   "Impact Source",       Choice,  0,   2,    0,    "",   {},                  {"Synth", "Sample", "Both"}},
    /*  84 */ {"impsample",   "Impact Sample",       Float,   0,   1,    0,    "",   selectionFormat(),   {}},
    /*  85 */ {"implevel",    "Impact Sample Level", Float,   0,   1,    0.8,  "",   kGainPercent,        {}},
    /*  86 */ {"imppitch",    "Impact Sample Pitch", Integer, -24, 12,   0,    "st", kSemitoneText,       {}},
    /*  87 */ {"thunder",     "Thunder",             Float,   0,   1,    0.25, "",   {},                  {}},
    /*  88 */ {"thundersize", "Thunder Size",        Float,   0,   1,    0.7,  "",   {},                  {}},
    /*  89 */ {"impecho",     "Impact Echo",         Float,   0,   1,    0,    "",   {},                  {}},
    /*  90 */ {"revin",       "Reverse Lead-in",     Choice,  0,   4,    0,    "",   {},                  {"Off", "1/2 Beat", "1 Beat", "2 Beats", "1 Bar"}},
    /*  91 */ {"shep",        "Endless Riser",       Float,   0,   1,    0,    "",   {},                  {}},
    /*  92 */ {"shepspeed",   "Endless Speed",       Float,   0,   1,    0.5,  "",   {},                  {}},
    /*  93 */ {"width",       "Width",               Float,   0,   1,    0.5,  "",   kUnityAtHalfPercent, {}},
    /*  94 */ {"rampregion",  "Ramp Region",         Choice,  0,   3,    0,    "",   {},                  {"Whole Build", "Last 2 Bars", "Last Bar", "Last 2 Beats"}},
    /*  95 */ {"rampbus",     "Ramp Bus",            Choice,  0,   1,    0,    "",   {},                  {"Track", "Track + Candy"}},
    /*  96 */ {"gateon",      "Gate On",             Toggle,  0,   1,    0,    "",   {},                  {}},
    /*  97 */ {"gatemix",     "Gate Mix",            Float,   0,   1,    1,    "",   {},                  {}},
    /*  98 */ {"gatesmooth",  "Gate Smooth",         Float,   0,   1,    0.3,  "",   {},                  {}},
    /*  99 */ {"repeaton",    "Repeat On",           Toggle,  0,   1,    0,    "",   {},                  {}},
    /* 100 */ {"repeatmix",   "Repeat Mix",          Float,   0,   1,    1,    "",   {},                  {}},
    /* 101 */ {"glitchon",    "Glitch On",           Toggle,  0,   1,    0,    "",   {},                  {}},
    /* 102 */ {"glitchmix",   "Glitch Mix",          Float,   0,   1,    1,    "",   {},                  {}},
};
// clang-format on

// The fixed block's groups, by their first index.
struct Group {
    // Index of the group's first parameter; the group runs up to the next entry's first index.
    int32_t first;
    const char* name;
};
// Must stay in ascending order and begin at 0, because fixedGroup keeps the last entry that
// matches. When rows are added to the fixed table, the later first indices here have to move with
// them, and no assertion checks that.
constexpr Group kFixedGroups[] = {
    {0, "Global"},
    {14, "Risers, roll and swell"},
    {25, "Drop hits"},
    {34, "Shouts"},
    {45, "Echo and reverb"},
    {51, "Zaps and arp"},
    {62, "Track effects"},
    {77, "FX sample"},
    {83, "Impact sample, thunder"},
    {91, "Endless riser and width"},
    {94, "Ramps"},
};

// Walks the whole list and lets a later match replace an earlier one. For index 30 the entries at
// 0, 14 and 25 match and the one at 34 does not, so the result is "Drop hits".
const char* fixedGroup(int32_t index) {
    const char* name = kFixedGroups[0].name;
    for (const Group& g : kFixedGroups)
        if (index >= g.first) name = g.name;
    // An index past the last group's start gets the last group, and one below 0 gets the first.
    return name;
}

// Counts labels up to the first null. The bound is tested before the entry is read, since Key's
// full row would otherwise be read past its end. A row without labels gives 0.
constexpr int32_t labelCount(const FixedParameter& p) {
    int32_t n = 0;
    while (n < kMaxLabels && p.choices[n] != nullptr) ++n;
    return n;
}

// The range columns must agree with what the builders derive: Float, Toggle
// and Output span 0..1, a Choice spans its labels, only a Choice has labels,
// and every default lies inside its range.
constexpr bool fixedTableConsistent() {
    // Runs at compile time through the static_assert below, so a row that breaks a rule stops the
    // build instead of reaching a host.
    for (const FixedParameter& p : kFixedParameters) {
        const int32_t n = labelCount(p);
        if (p.kind == Choice) {
            // A Choice's value is its label index. Trigger has three labels, so its range must be
            // 0 to 2; a range that was not widened along with a new label fails here. One label
            // alone would leave nothing to choose.
            if (n < 2 || p.minValue != 0.0f || p.maxValue != static_cast<float>(n - 1)) return false;
        } else if (n != 0) {
            // Labels on another kind would be dropped without notice, because only addChoice
            // receives them.
            return false;
        }
        // addFloat, addToggle and addOutput write 0 and 1 themselves, so any other range typed in
        // the table would be lost on the way. Integer rows are exempt, as theirs is passed
        // through.
        if ((p.kind == Float || p.kind == Toggle || p.kind == Output) && (p.minValue != 0.0f || p.maxValue != 1.0f))
            return false;
        // Both ends are allowed: FX Mix starts at its maximum and Trigger at its minimum.
        if (p.defaultValue < p.minValue || p.defaultValue > p.maxValue) return false;
    }
    return true;
}
// Catches a missing or surplus row, but not two rows in the wrong order; the index comments in the
// table help with that.
static_assert(sizeof kFixedParameters / sizeof kFixedParameters[0] == kFixedParameterCount);
// Separate from the count above so that the failing assertion tells which kind of mistake was
// made.
static_assert(fixedTableConsistent());

// The short labels of the fixed block, in index order: at most 7 characters,
// what a host with a narrow display shows (VST 2.x's shortLabel).
constexpr const char* kFixedShortLabels[] = {
    "Volume",  "FXMix",   "Candy",   "Hype",    "Trigger", "Phrase",  "Build",   "Fire",    "Key",     "Scale",
    "Seed",    "SoftClp", "Progrss", "Status",  "Noise",   "NoisTn",  "RsCurve", "Saw",     "SawRng",  "SawDtn",
    "Roll",    "RollSt",  "RollPt",  "Swell",   "SwellLn", "Impact",  "ImpDcy",  "ImpTone", "Sub",     "SubGld",
    "SubLen",  "SubOct",  "Down",    "DownLen", "ShoutA",  "ShALvl",  "ShAPt",   "ShAWhen", "ShoutB",  "ShBLvl",
    "ShBPt",   "ShBWhen", "ShChop",  "ShEcho",  "Rescan",  "EchoTm",  "EchoFb",  "EchoTn",  "EchoWd",  "VrbSize",
    "VrbLvl",  "Zaps",    "ZapRate", "ZapWhr",  "ZapSwp",  "Arp",     "ArpChrd", "ArpRate", "ArpOct",  "ArpPat",
    "ArpWhr",  "ArpEcho", "Sweep",   "SwpAmt",  "SwpRes",  "Duck",    "Wash",    "Throw",   "ThrwLen", "Stutter",
    "StutLen", "StutPt",  "Switch",  "SwWhere", "SwRate",  "Tape",    "Gap",     "FXSmp",   "FXLvl",   "FXMode",
    "FXPitch", "FXRise",  "FXEcho",  "ImpSrc",  "ImpSmp",  "ImpLvl",  "ImpPt",   "Thunder", "ThnSize", "ImpEcho",
    "RevIn",   "Endless", "EndSpd",  "Width",   "RampRgn", "RampBus", "GateOn",  "GateMix", "GateSmt", "RptOn",
    "RptMix",  "GlitOn",  "GlitMix",
};
// Checks the number of labels only. Their order has to follow kFixedParameters by hand, because
// shortLabelOf picks them by index, and so does the limit of 7 characters.
static_assert(sizeof kFixedShortLabels / sizeof kFixedShortLabels[0] == kFixedParameterCount);

using Descriptors = std::vector<ParameterDescriptor>;

// Hosts that show a short name get the name where it fits, else the id.
constexpr size_t kShortNameLength = 15;

// Appends one descriptor; a Float from 0 to 1 without a display of its own
// shows percent.
ParameterDescriptor& add(Descriptors& out, ParameterInfo info, const char* group, DisplayFormat display) {
    // The range is tested along with the kind because percent fits just a 0 to 1 value. Choices
    // and Toggles arrive with an empty display too and keep the default form.
    if (display.form == DisplayForm::Default && info.kind == ParameterKind::Float && info.minValue == 0.0f &&
        info.maxValue == 1.0f)
        display = kPercent;
    ParameterDescriptor d;
    // "FX Sample Level" has exactly 15 characters and is kept; "Impact Sample Level" has 19, so
    // its id "implevel" is used. This has to come before the move below, which may leave info's
    // strings empty.
    d.shortName = info.name.size() <= kShortNameLength ? info.name : info.id;
    d.info = std::move(info);
    // The callers pass string literals or entries of static tables, which live as long as the
    // program. A name built in a local buffer would not do here.
    d.group = group;
    d.display = display;
    // These two forms carry a scale, and the descriptor hands the same one on, so the shown figure
    // and the engine value share one definition. For other forms engine keeps its default unless a
    // caller sets it afterwards, as makeDescriptors does for Impact Tone.
    if (display.form == DisplayForm::Scaled || display.form == DisplayForm::Cutoff) d.engine = display.scale;
    out.push_back(std::move(d));
    // The reference points into the vector and stays valid only until the vector reallocates, so
    // use it before adding more.
    return out.back();
}

// The fields every builder fills; automatable unless said otherwise.
ParameterInfo record(ParameterKind kind, const char* id, const char* name, float minValue, float maxValue,
                     float defaultValue, int32_t decimals) {
    // Nothing is checked here: a range or default that does not fit passes straight through. The
    // fixed table is covered by its assertions; the generated families rely on the values their
    // callers give.
    ParameterInfo info;
    info.kind = kind;
    info.id = id;
    info.name = name;
    info.minValue = minValue;
    info.maxValue = maxValue;
    info.defaultValue = defaultValue;
    info.decimals = decimals;
    info.automatable = true;
    return info;
}

// The range is fixed at 0 to 1, so a default given in seconds, hertz or semitones would be wrong.
// Such units belong to the display, which converts the plain value for reading.
void addFloat(Descriptors& out, const char* group, const char* id, const char* name, float defaultValue,
              DisplayFormat display = {}) {
    add(out, record(ParameterKind::Float, id, name, 0.0f, 1.0f, defaultValue, 2), group, display);
}

// Takes the count separately so that a table row can pass just the part of its array that is
// filled.
void addChoice(Descriptors& out, const char* group, const char* id, const char* name, const char* const* labels,
               int32_t count, int32_t defaultIndex) {
    // The highest value is the last label's index: twelve shape labels give a range of 0 to 11.
    ParameterInfo info = record(ParameterKind::Choice, id, name, 0.0f, static_cast<float>(count - 1),
                                static_cast<float>(defaultIndex), 2);
    // Takes exactly count entries, so the null entries at the end of a table row stay out of the
    // list.
    info.choices.assign(labels, labels + count);
    add(out, std::move(info), group, {});
}

// Reads the count from the array type, so a label list and its length cannot disagree. Use it only
// for arrays filled to the end: with a table row N would be kMaxLabels, nulls included.
template <int32_t N>
void addChoice(Descriptors& out, const char* group, const char* id, const char* name, const char* const (&labels)[N],
               int32_t defaultIndex) {
    addChoice(out, group, id, name, labels, N, defaultIndex);
}

// The one builder that takes a range, which may start below zero, as for pitches or the -1 that
// means Off. Decimals are 0 because the value is whole.
void addInteger(Descriptors& out, const char* group, const char* id, const char* name, float minValue, float maxValue,
                float defaultValue, const char* label, DisplayFormat display) {
    ParameterInfo info = record(ParameterKind::Integer, id, name, minValue, maxValue, defaultValue, 0);
    info.label = label;
    add(out, std::move(info), group, display);
}

void addToggle(Descriptors& out, const char* group, const char* id, const char* name, float defaultValue) {
    add(out, record(ParameterKind::Toggle, id, name, 0.0f, 1.0f, defaultValue, 2), group, {});
}

// A Float the plug-in writes itself to show its state; the host may not automate it.
void addOutput(Descriptors& out, const char* group, const char* id, const char* name, DisplayFormat display) {
    ParameterInfo info = record(ParameterKind::Float, id, name, 0.0f, 1.0f, 0.0f, 2);
    // Undoes what record sets by default. It is the one thing that separates an output from an
    // ordinary Float in the finished record.
    info.automatable = false;
    add(out, std::move(info), group, display);
}

// Has to run first, on an empty list: row i then lands at index i, which is what fixedGroup, the
// short labels and the kParam constants count on.
void addFixedParameters(Descriptors& out) {
    for (int32_t i = 0; i < kFixedParameterCount; ++i) {
        const FixedParameter& p = kFixedParameters[i];
        const char* group = fixedGroup(i);
        switch (p.kind) {
            case Float:
                // The row's range is left out on purpose of the call; the table check has already
                // made sure it is 0 to 1.
                addFloat(out, group, p.id, p.name, p.defaultValue, p.display);
                break;
            case Integer:
                addInteger(out, group, p.id, p.name, p.minValue, p.maxValue, p.defaultValue, p.label, p.display);
                break;
            case Toggle:
                addToggle(out, group, p.id, p.name, p.defaultValue);
                break;
            case Choice:
                // The table keeps defaults as floats, so the label index is rounded back to an
                // integer. labelCount cuts off the unused entries: Scale passes 2 labels, not 12.
                addChoice(out, group, p.id, p.name, p.choices, labelCount(p), mpc::roundToInt(p.defaultValue));
                break;
            case Output:
                addOutput(out, group, p.id, p.name, p.display);
                break;
        }
    }
}

// The order must match the StepEffect values, since stepDefault casts the same loop index to that
// type. These names also serve as the group names of the step values.
constexpr const char* kStepEffectNames[kStepEffectCount] = {"Gate", "Repeat", "Glitch"};
// In the order of the StepLane values, and the same order as kStepDisplays and the lane letters in
// shortLabelOf.
constexpr const char* kStepLaneNames[kStepLaneCount] = {"Vol", "Int", "Pitch"};
// A selector stores the position in this list, so put new shapes at the end: one inserted earlier
// would change what the stored numbers after it stand for. "Custom" comes first because the
// selectors default to 0.
constexpr const char* kShapeLabels[kShapeLabelCount] = {"Custom",   "Ramp Up",  "Ramp Down", "Exp Up",
                                                        "Exp Down", "S-Curve",  "Max",       "Middle",
                                                        "Saw x4",   "Steps x4", "Triangle",  "Random"};

// A Vol step at 0.8 plays at full level; a Pitch step at 0.5 is unshifted.
constexpr float kVolStepDefault = 0.8f;
constexpr float kPitchStepDefault = 0.5f;
// Indexed by lane, so the entries follow Vol, Int, Pitch.
constexpr DisplayFormat kStepDisplays[kStepLaneCount] = {kVolStepPercent, kPercent, kStepPitchText};

// Includes the terminating zero. The longest texts built here, such as "Impact 1 Reverse In", are
// well under half of it; snprintf would cut a longer one short rather than overrun the buffer.
constexpr size_t kTextSize = 48;

// Lane runs fastest, then effect, and shortLabelOf undoes this with a division and a remainder by
// kStepLaneCount. The loops and that arithmetic have to change together.
void addShapeSelectors(Descriptors& out) {
    char id[kTextSize];
    char name[kTextSize];
    for (int32_t e = 0; e < kStepEffectCount; ++e) {
        for (int32_t s = 0; s < kStepLaneCount; ++s) {
            // Effect and lane are one digit each with nothing between them. Effect 1 and lane 2
            // give "shape12", named "Repeat Pitch Shape".
            std::snprintf(id, sizeof id, "shape%d%d", e, s);
            std::snprintf(name, sizeof name, "%s %s Shape", kStepEffectNames[e], kStepLaneNames[s]);
            addChoice(out, "Step shapes", id, name, kShapeLabels, 0);
        }
    }
}

// Chooses the starting value of one step, with n counted from 0. Vol and Pitch start flat, while
// Int climbs across the lane.
float stepDefault(int32_t effect, int32_t lane, int32_t n) {
    switch (static_cast<StepLane>(lane)) {
        case StepLane::Vol:
            return kVolStepDefault;
        case StepLane::Int:
            // Glitch climbs on the cube, so it stays low for longer: at n = 5 it starts at about
            // 0.04, where Gate and Repeat start at 0.33. Both curves reach 1 at n = 15.
            return static_cast<StepEffect>(effect) == StepEffect::Glitch ? stepCube(n) : stepRise(n);
        case StepLane::Pitch:
        // Sharing the default branch means that a lane value outside the enumeration still returns
        // a number inside the range.
        default:
            return kPitchStepDefault;
    }
}

// Step runs fastest, then lane, then effect. The index arithmetic in shortLabelOf takes the same
// nesting apart, so reordering the loops would mislabel the steps.
void addStepValues(Descriptors& out) {
    char id[kTextSize];
    char name[kTextSize];
    for (int32_t e = 0; e < kStepEffectCount; ++e) {
        for (int32_t s = 0; s < kStepLaneCount; ++s) {
            for (int32_t n = 0; n < kStepsPerLane; ++n) {
                // The id counts steps from 0 and the name from 1: effect 0, lane 1, n = 11 gives
                // "lane01_11" and "Gate Int 12". The underscore keeps the step apart from the two
                // digits before it.
                std::snprintf(id, sizeof id, "lane%d%d_%d", e, s, n);
                std::snprintf(name, sizeof name, "%s %s %d", kStepEffectNames[e], kStepLaneNames[s], n + 1);
                addFloat(out, kStepEffectNames[e], id, name, stepDefault(e, s, n), kStepDisplays[s]);
            }
        }
    }
}

// Indexed by lane number, in step with kLaneKinds and with the prefixes in shortLabelOf. Each name
// is also its lane's group.
constexpr const char* kLaneNames[kLaneCount] = {"Perc 1",  "Perc 2",   "Riser 1",  "Riser 2", "Candy 1",
                                                "Candy 2", "Impact 1", "Impact 2", "Cymbal"};
// Position of "Cymbal" in kLaneNames; it has to move if the lanes are reordered.
constexpr int32_t kCymbalLane = 8;

// For this and the lists below, the parameter's value is the label's position, so new labels go at
// the end and the default indices in addSampleLanes refer to this order.
constexpr const char* kModeLabels[] = {"One-Shot", "Loop"};
constexpr const char* kLoopLengthLabels[] = {"Auto", "1 Beat", "2 Beats", "1 Bar", "2 Bars", "4 Bars"};
constexpr const char* kRollStartLabels[] = {"1/4", "1/8", "1/16"};
constexpr const char* kPercWhereLabels[] = {"Whole Build", "Last 2 Bars", "Last Bar", "Last 2 Beats"};
// The triplet and 1/32 stand after the plain rates, so the index does not rise steadily with
// speed.
constexpr const char* kCandyRateLabels[] = {"1/4", "1/8", "1/16", "1/8T", "1/32"};
constexpr const char* kCandyWhereLabels[] = {"Last Bar", "Last 2 Beats", "Whole Build", "After Drop"};
constexpr const char* kReverseInLabels[] = {"Off", "1/2 Beat", "1 Beat", "2 Beats", "1 Bar"};
constexpr const char* kOffsetLabels[] = {"On Drop", "+1/32", "+1/16", "+1/8"};

// One lane's parameters: ids and names formatted per lane ("sl6thunder",
// "Impact 1 Thunder"), the lane's name as their group.
struct LaneAdder {
    // The list being filled, held by reference; it must outlive the adder.
    Descriptors& out;
    int32_t lane;
    // Both buffers are overwritten by the next call, so a record has to keep a copy of the text,
    // never the pointer.
    char id[kTextSize];
    char name[kTextSize];

    // Has to run before each add, because the builders read id and name straight from the buffers.
    // The suffix should also have an entry in shortLabelOf's kSuffixes, or the short label falls
    // back to the name or a cut id.
    void text(const char* suffix, const char* word) {
        // The lane must stay a single digit: shortLabelOf drops exactly three characters, "sl" and
        // the digit, to get the suffix back.
        std::snprintf(id, sizeof id, "sl%d%s", lane, suffix);
        std::snprintf(name, sizeof name, "%s %s", kLaneNames[lane], word);
    }
    void level(const char* suffix, const char* word, float value, DisplayFormat display = {}) {
        text(suffix, word);
        addFloat(out, kLaneNames[lane], id, name, value, display);
    }
    // The range varies with the use: -24 to 24 for Pitch, 0 to 24 for Rise, 0 to 12 for Spread.
    void semitones(const char* suffix, const char* word, float minValue, float maxValue, float value,
                   DisplayFormat display) {
        text(suffix, word);
        addInteger(out, kLaneNames[lane], id, name, minValue, maxValue, value, "st", display);
    }
    template <int32_t N>
    void choice(const char* suffix, const char* word, const char* const (&labels)[N], int32_t defaultIndex) {
        text(suffix, word);
        addChoice(out, kLaneNames[lane], id, name, labels, defaultIndex);
    }
};

// Gives each lane seven shared parameters, then those of its kind: four for Perc, Riser and Candy,
// six for Impact. The order of the calls sets the indices, and since kinds differ in size,
// laneParam has to agree with any parameter added or removed here.
void addSampleLanes(Descriptors& out) {
    for (int32_t lane = 0; lane < kLaneCount; ++lane) {
        const LaneKind kind = kLaneKinds[lane];
        const bool impactKind = kind == LaneKind::Impact;
        const bool cymbal = lane == kCymbalLane;
        // Hides the free function add inside the loop. The adder's methods still reach that one,
        // through addFloat, addInteger and addChoice.
        LaneAdder add{out, lane, {}, {}};

        add.level("smp", "Sample", 0.0f, selectionFormat());
        add.level("lvl", "Level", 0.0f, kGainPercent);  // every lane starts silent
        add.choice("mode", "Mode", kModeLabels, 0);
        add.choice("len", "Loop Len", kLoopLengthLabels, 0);
        add.semitones("pitch", "Pitch", -24.0f, 24.0f, 0.0f, kSemitoneText);
        // Impact lanes send a little less to the echo by default than the others.
        add.level("echo", "Echo", impactKind ? 0.1f : 0.15f);
        add.level("verb", "Verb", kind == LaneKind::Riser ? 0.35f : 0.15f);

        // Parameters of a kind follow the seven shared ones, so the first of them sits at offset 7
        // within its lane.
        switch (kind) {
            case LaneKind::Perc:
                // The last arguments are label indices: 1 is "1/8" here, and the 2 for Where below
                // is "Last Bar".
                add.choice("start", "Roll Start", kRollStartLabels, 1);
                add.level("dens", "Density", 0.75f);
                add.semitones("rise", "Rise", 0.0f, 24.0f, 7.0f, kRiseText);
                add.choice("where", "Where", kPercWhereLabels, 2);
                break;
            case LaneKind::Riser:
                add.level("dens", "Density", 0.3f);
                add.level("swell", "Swell", 0.5f);
                add.semitones("rise", "Rise", 0.0f, 24.0f, 0.0f, kRiseText);
                add.level("bright", "Bright", 0.0f);
                break;
            case LaneKind::Candy:
                // Starts at "1/8" and, in the line below, at "Last Bar", the same starting labels
                // as Zap Rate and Zap Where in the fixed block.
                add.choice("rate", "Rate", kCandyRateLabels, 1);
                add.choice("where", "Where", kCandyWhereLabels, 0);
                add.level("chance", "Chance", 0.7f);
                // The text shows the value as plus or minus, so the range holds just the distance
                // and starts at 0.
                add.semitones("spread", "Spread", 0.0f, 12.0f, 5.0f, kSpreadText);
                break;
            case LaneKind::Impact:
                // Starts at the top of its travel. Its display carries a scale, which add passes
                // on to the descriptor's engine member.
                add.level("lp", "Lowpass", 1.0f, kLaneLowpassText);
                // The cymbal shares the Impact parameters, but starts without sub and, further
                // down, with half the thunder.
                add.level("sub", "Sub", cymbal ? 0.0f : 0.3f);
                add.level("drive", "Drive", 0.1f);
                add.choice("rev", "Reverse In", kReverseInLabels, 0);
                add.choice("off", "Offset", kOffsetLabels, 0);
                add.level("thunder", "Thunder", cymbal ? 0.2f : 0.4f);
                break;
        }
    }
}

// The short labels of the generated families and the appended controls:
// "GtV12" (Gate Vol step 12), "RpIShp" (Repeat Int shape), "P1Pitch" (Perc 1
// Pitch), each at most 7 characters.
std::string shortLabelOf(int32_t index, const std::string& id, const std::string& name) {
    // Two letters for the effect, one for the lane. With "Shp" that makes 6 characters, and with a
    // two-digit step number 5.
    static constexpr const char* kEffects[kStepEffectCount] = {"Gt", "Rp", "Gl"};
    static constexpr const char* kLanes[kStepLaneCount] = {"V", "I", "P"};
    static constexpr const char* kLanePrefixes[kLaneCount] = {"P1", "P2", "R1", "R2", "C1", "C2", "I1", "I2", "Cy"};
    // The short forms have at most 5 characters, which together with a two-character lane prefix
    // just fits the limit of 7. Suffixes are shared between kinds, so "dens" serves both Perc and
    // Riser.
    static constexpr const char* kSuffixes[][2] = {
        {"smp", "Smp"},     {"lvl", "Lvl"},      {"mode", "Mode"},    {"len", "Len"},     {"pitch", "Pitch"},
        {"echo", "Echo"},   {"verb", "Verb"},    {"start", "Start"},  {"dens", "Dens"},   {"rise", "Rise"},
        {"where", "Where"}, {"swell", "Swell"},  {"bright", "Brite"}, {"rate", "Rate"},   {"chance", "Chnce"},
        {"spread", "Sprd"}, {"lp", "LP"},        {"sub", "Sub"},      {"drive", "Drive"}, {"rev", "RevIn"},
        {"off", "Offs"},    {"thunder", "Thndr"}};
    // The tests run in index order, and each one relies on the earlier blocks having returned
    // already: the shape branch need not check that index is at least kFirstShapeParam.
    if (index < kFixedParameterCount) return kFixedShortLabels[index];
    if (index < kFirstStepParam) {
        // Position within the shape block. With three lanes to an effect, k = 5 gives effect 1 and
        // lane 2, so the label is "RpPShp".
        const int32_t k = index - kFirstShapeParam;
        return std::string(kEffects[k / kStepLaneCount]) + kLanes[k % kStepLaneCount] + "Shp";
    }
    if (index < kFirstLaneParam) {
        // Position within the step block. For k = 11 both divisions give 0 and the remainder is
        // 11, so the label is "GtV12", counted from 1 like the name.
        const int32_t k = index - kFirstStepParam;
        return std::string(kEffects[k / (kStepLaneCount * kStepsPerLane)]) +
               kLanes[(k / kStepsPerLane) % kStepLaneCount] + std::to_string(k % kStepsPerLane + 1);
    }
    // These three need labels of their own because their names are longer than 7 characters and
    // the cut id would read badly: "firenote" would become "firenot".
    if (index == kParamFireNote) return "FireNt";
    if (index == kParamFireCc) return "FireCC";
    if (index == kParamMidiChannel) return "MIDICh";
    if (index < kParamTempo) {
        // Starts at the last lane and steps down until a lane's first index is no longer above the
        // one sought. The search works with lanes of different sizes, where a plain division would
        // not, and it stops at lane 0 at the latest.
        int32_t lane = kLaneCount - 1;
        while (lane > 0 && index < laneParam(lane, 0)) --lane;
        // "sl6thunder" becomes "thunder". substr throws if the id has fewer than three characters,
        // which the ids made by LaneAdder always exceed.
        const std::string suffix = id.substr(3);
        // Compares whole suffixes, so "rev" and "rate" cannot be confused by a shared beginning.
        // Without a match the function goes on to the fallback below.
        for (const auto& [from, to] : kSuffixes)
            if (suffix == from) return std::string(kLanePrefixes[lane]) + to;
    }
    // Tempo gets its label here, as its name fits. A lane suffix missing from the table also ends
    // up here and gets its name or the first 7 characters of its id.
    return name.size() <= 7 ? name : id.substr(0, 7);
}

// Builds the whole catalogue. A parameter's index is its place in this list, so the order of the
// calls must follow the index constants, and the LV2 control ports follow it in turn. The later
// controls are appended after the lanes, which leaves the earlier indices as they are.
Descriptors makeDescriptors() {
    Descriptors out;
    // Room for the full catalogue up front, so the descriptors are not moved as the list grows.
    out.reserve(kParameterCount);
    addFixedParameters(out);
    // Set by hand, since add takes a scale only from a display that has one. It must come after
    // addFixedParameters, when the entry exists.
    out[kParamImpTone].engine = kImpactToneHz;  // shown in percent
    addShapeSelectors(out);
    addStepValues(out);
    addSampleLanes(out);
    // 30 to 300 BPM, the span the units are timed in; 120 is the beat the
    // plug-in kept before it could be set.
    addInteger(out, "Tempo", "tempo", "Tempo", 30.0f, 300.0f, 120.0f, "", kTempoText);
    // Fire from a pad, a key or a controller: -1 is Off. 36 is the note the
    // first pad of most pad controllers sends.
    addInteger(out, "MIDI", "firenote", "Fire Note", -1.0f, 127.0f, 36.0f, "", kMidiNumberText);
    // Starts at Off, unlike the note, so no controller fires the plug-in until one is chosen.
    addInteger(out, "MIDI", "firecc", "Fire CC", -1.0f, 127.0f, -1.0f, "", kMidiNumberText);
    addInteger(out, "MIDI", "midichan", "MIDI Channel", 0.0f, 16.0f, 0.0f, "", kMidiChannelText);
    // A second pass over the finished list, because a short label depends on the index, which the
    // builders do not know.
    for (size_t i = 0; i < out.size(); ++i) {
        out[i].info.shortLabel = shortLabelOf(static_cast<int32_t>(i), out[i].info.id, out[i].info.name);
        // Gives the model the same grouping as the descriptor, so the two cannot drift apart.
        out[i].info.category = out[i].group;
    }
    return out;
}

}  // namespace

// The cast comes before the division; with integers n / 15 would be 0 for every n below 15. The
// result stays within 0 to 1 only for n from 0 to 15.
float stepRise(int32_t n) { return static_cast<float>(n) / 15.0f; }

// The cube of stepRise, with the same end points: n = 0 gives 0, n = 15 gives 1, and n = 5 gives a
// third cubed, about 0.037.
float stepCube(int32_t n) {
    const float x = stepRise(n);
    const float square = x * x;
    return x * square;
}

// The list is built on the first call and then shared; C++ guarantees that this happens once, even
// if several threads call at the same time. That first call allocates and formats text, so it is
// better made during set-up than while audio runs. The reference stays valid until the program
// ends.
const std::vector<ParameterDescriptor>& parameterDescriptors() {
    static const Descriptors descriptors = makeDescriptors();
    return descriptors;
}

// Adds the parameters in catalogue order, on which the index constants depend, so nothing else
// should be added to the plug-in before this. The model receives just the info part; group,
// display and engine stay with the descriptors.
void buildParameters(mpc::Plugin& plugin) {
    for (const ParameterDescriptor& d : parameterDescriptors()) plugin.addParameter(d.info);
}
