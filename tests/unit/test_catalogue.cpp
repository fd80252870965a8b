/*
 * Builds the plug-in's parameter list once and compares it with tables written out by hand: which
 * id sits at which index, and each block's names, kinds, ranges, defaults and choice texts. The
 * fixture owns one bare plug-in that the tests only read, so they can run in any order. The index
 * helpers are checked against the same numbers as the list. The last two tests set the descriptor
 * table beside that list, then compare the curve the engine applies with the text the display
 * writes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>

#include "core/plugin.h"
#include "params/catalogue.h"
#include "params/descriptor.h"
#include "params/settings.h"

namespace {

using mpc::ParameterInfo;
using mpc::ParameterKind;

// An empty process() is enough to make an instance: no audio is rendered, only the lists that
// buildParameters() fills are looked at.
class CataloguePlugin : public mpc::Plugin {
public:
    void process(const mpc::ProcessContext&) override {}
};

class Catalogue : public ::testing::Test {
protected:
    // Runs once before the suite's first test, not before each one, so a test that changed the
    // plug-in would change what later tests see.
    static void SetUpTestSuite() {
        plugin = new CataloguePlugin;
        buildParameters(*plugin);
    }
    static void TearDownTestSuite() {
        delete plugin;
        plugin = nullptr;
    }

    // Uses at() on the vector, so an index out of range throws and fails the test. A negative one
    // becomes a huge size_t and throws too.
    static const ParameterInfo& at(int32_t index) { return plugin->parameters.at(static_cast<size_t>(index)); }
    // Searches by id. An unknown id records a failure and returns 0, so the test goes on with the
    // first parameter; messages after "no parameter" may then be about that one.
    static int32_t indexOf(const std::string& id) {
        for (size_t i = 0; i < plugin->parameters.size(); ++i)
            if (plugin->parameters[i].id == id) return static_cast<int32_t>(i);
        ADD_FAILURE() << "no parameter " << id;
        return 0;
    }
    static const ParameterInfo& byId(const std::string& id) { return at(indexOf(id)); }
    // Reads the plug-in's current value cell and not the default in the parameter's description,
    // so it also shows that the cell was initialised.
    static float normalizedDefault(const std::string& id) { return plugin->normalizedValue(indexOf(id)); }

    static CataloguePlugin* plugin;
};
CataloguePlugin* Catalogue::plugin = nullptr;

TEST_F(Catalogue, HasEveryBlockAtItsIndices) {
    // These two stop the test when the sizes are wrong, as the index checks below rely on them.
    ASSERT_EQ(plugin->parameterCount(), kParameterCount);
    ASSERT_EQ(plugin->parameterValues.size(), plugin->parameters.size());
    struct Boundary {
        int32_t index;
        const char* id;
        const char* name;
    };
    // Entries at or near the edges of each block, so a parameter inserted or lost shifts at least
    // one of them. The first six lanes have 11 parameters and the last three 13: lane 2 starts at
    // 256 + 2 * 11 = 278, lane 6 at 256 + 6 * 11 = 322, lane 7 at 322 + 13 = 335.
    const Boundary boundaries[] = {
        {0, "volume", "Volume"},
        {102, "glitchmix", "Glitch Mix"},
        {103, "shape00", "Gate Vol Shape"},
        {108, "shape12", "Repeat Pitch Shape"},
        {111, "shape22", "Glitch Pitch Shape"},
        {112, "lane00_0", "Gate Vol 1"},
        {192, "lane12_0", "Repeat Pitch 1"},
        {207, "lane12_15", "Repeat Pitch 16"},
        {255, "lane22_15", "Glitch Pitch 16"},
        {256, "sl0smp", "Perc 1 Sample"},
        {278, "sl2smp", "Riser 1 Sample"},
        {322, "sl6smp", "Impact 1 Sample"},
        {335, "sl7smp", "Impact 2 Sample"},
        {348, "sl8smp", "Cymbal Sample"},
        {360, "sl8thunder", "Cymbal Thunder"},
    };
    for (const Boundary& b : boundaries) {
        EXPECT_EQ(at(b.index).id, b.id) << "index " << b.index;
        EXPECT_EQ(at(b.index).name, b.name) << "index " << b.index;
    }
    // The helpers must give the indices found above: shape selectors run three to an effect from
    // 103, so effect 1, lane 2 is 103 + 3 + 2 = 108.
    EXPECT_EQ(shapeParam(1, 2), 108);
    // Counts the step lanes across the effects: 5 is effect 1, lane 2, and 112 + 5 * 16 = 192.
    EXPECT_EQ(stepLaneParam(5), 192);
    EXPECT_EQ(stepParam(StepEffect::Glitch, StepLane::Pitch, 15), 255);
    EXPECT_EQ(laneParam(8, kLaneThunder), 360);
}

// Invariants over the whole list that a transcription slip would break.
TEST_F(Catalogue, EveryEntryIsWellFormed) {
    std::set<std::string> ids;
    for (int32_t i = 0; i < plugin->parameterCount(); ++i) {
        const ParameterInfo& p = at(i);
        SCOPED_TRACE(p.id + " at " + std::to_string(i));
        // insert() reports false in second when the id is already in the set, so the later of two
        // equal ids is the one named.
        EXPECT_TRUE(ids.insert(p.id).second) << "duplicate id";
        ASSERT_FALSE(p.id.empty());
        for (char c : p.id) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << c;
        EXPECT_FALSE(p.name.empty());
        // With no skew and no logarithmic flag, the normalized value is the plain one's straight
        // share of its range, as the expected values in DefaultsAndRangesThatMatter assume.
        EXPECT_EQ(p.skew, 1.0f);
        EXPECT_FALSE(p.logarithmic);
        EXPECT_EQ(p.decimals, p.kind == ParameterKind::Integer ? 0 : 2);
        EXPECT_LE(p.minValue, p.defaultValue);
        EXPECT_LE(p.defaultValue, p.maxValue);
        // Strict, because a range of zero width would pass the two checks above.
        EXPECT_LT(p.minValue, p.maxValue);
        switch (p.kind) {
            case ParameterKind::Choice:
                ASSERT_GE(p.choices.size(), 2u);
                EXPECT_EQ(p.minValue, 0.0f);
                // A choice's plain value is its position in the list, so 12 keys run from 0 to 11.
                EXPECT_EQ(p.maxValue, static_cast<float>(p.choices.size() - 1));
                // Equal to its own rounding means a whole number: a default between two choices
                // would name neither.
                EXPECT_EQ(p.defaultValue, std::round(p.defaultValue));
                for (const std::string& c : p.choices) EXPECT_FALSE(c.empty());
                break;
            case ParameterKind::Integer:
                EXPECT_TRUE(p.choices.empty());
                EXPECT_EQ(p.defaultValue, std::round(p.defaultValue));
                EXPECT_EQ(p.minValue, std::round(p.minValue));
                EXPECT_EQ(p.maxValue, std::round(p.maxValue));
                break;
            case ParameterKind::Toggle:
            case ParameterKind::Float:
                // Toggles and floats share the range 0 to 1; other units come from the
                // descriptor's display and engine curve.
                EXPECT_TRUE(p.choices.empty());
                EXPECT_EQ(p.minValue, 0.0f);
                EXPECT_EQ(p.maxValue, 1.0f);
                break;
        }
        // The cell starts at the normalized default, and that maps back to the default.
        const float cell = plugin->normalizedValue(i);
        // Exact, as both sides come from the same conversion. The way back gets FLOAT_EQ, since
        // dividing by a range such as 9999 and multiplying again may be off by a rounding step.
        EXPECT_EQ(cell, p.toNormalized(p.defaultValue));
        EXPECT_FLOAT_EQ(p.toPlain(cell), p.defaultValue);
    }
}

TEST_F(Catalogue, OnlyTheTwoOutputsAreNotAutomatable) {
    // Checks both directions: the two outputs must be closed to automation and every other
    // parameter open to it.
    for (int32_t i = 0; i < plugin->parameterCount(); ++i)
        EXPECT_EQ(at(i).automatable, i != kParamProgress && i != kParamStatus) << at(i).id;
    EXPECT_EQ(at(kParamProgress).id, "progress");
    EXPECT_EQ(at(kParamStatus).id, "status");
    EXPECT_EQ(at(kParamProgress).kind, ParameterKind::Float);
    EXPECT_EQ(at(kParamStatus).kind, ParameterKind::Float);
}

TEST_F(Catalogue, SemitoneUnitExactlyOnPitchParameters) {
    // Ids outside the sample lanes; the loop below adds the lanes' own by kind, so a change in
    // kLaneKinds changes the expected set.
    std::set<std::string> semitones = {"sawrange",  "rollpitch", "subglide", "shoutapitch", "shoutbpitch",
                                       "stutpitch", "fxpitch",   "fxrise",   "imppitch"};
    for (int32_t lane = 0; lane < kLaneCount; ++lane) {
        const std::string sl = "sl" + std::to_string(lane);
        semitones.insert(sl + "pitch");
        if (kLaneKinds[lane] == LaneKind::Perc || kLaneKinds[lane] == LaneKind::Riser) semitones.insert(sl + "rise");
        if (kLaneKinds[lane] == LaneKind::Candy) semitones.insert(sl + "spread");
    }
    // Nine fixed ids, a pitch for each of the nine lanes, a rise for two perc and two riser lanes,
    // a spread for two candy lanes: 24. A repeated id or a changed lane kind breaks the sum.
    EXPECT_EQ(semitones.size(), 9u + 9u + 4u + 2u);
    for (int32_t i = 0; i < plugin->parameterCount(); ++i) {
        const ParameterInfo& p = at(i);
        const bool st = semitones.count(p.id) != 0;
        // The label must be "st" or empty, so a unit of another sort in this field fails as well.
        EXPECT_EQ(p.label, st ? "st" : "") << p.id;
        if (st) {
            EXPECT_EQ(p.kind, ParameterKind::Integer) << p.id;
        }
    }
}

TEST_F(Catalogue, DefaultsAndRangesThatMatter) {
    struct Case {
        const char* id;
        ParameterKind kind;
        float minValue, maxValue, defaultValue, normalized;
    };
    // The last column is worked out by hand as (default - min) / (max - min): imppitch gives (0 +
    // 24) / (12 + 24) = 2/3, and arpoct (2 - 1) / (3 - 1) = 0.5.
    const Case cases[] = {
        {"seed", ParameterKind::Integer, 0, 9999, 77, 77.0f / 9999.0f},
        {"key", ParameterKind::Choice, 0, 11, 9, 9.0f / 11.0f},
        {"scale", ParameterKind::Choice, 0, 1, 1, 1.0f},
        {"phrase", ParameterKind::Choice, 0, 3, 1, 1.0f / 3.0f},
        {"build", ParameterKind::Choice, 0, 4, 2, 0.5f},
        {"arpoct", ParameterKind::Integer, 1, 3, 2, 0.5f},
        {"shoutapitch", ParameterKind::Integer, -12, 12, 0, 0.5f},
        {"shoutbpitch", ParameterKind::Integer, -12, 12, 0, 0.5f},
        {"fxpitch", ParameterKind::Integer, -24, 24, 0, 0.5f},
        {"imppitch", ParameterKind::Integer, -24, 12, 0, 2.0f / 3.0f},
        {"softclip", ParameterKind::Toggle, 0, 1, 1, 1.0f},
        {"fire", ParameterKind::Toggle, 0, 1, 0, 0.0f},
        {"mix", ParameterKind::Float, 0, 1, 1, 1.0f},
        {"echofb", ParameterKind::Float, 0, 1, 0.55f, 0.55f},
        {"gap", ParameterKind::Choice, 0, 5, 3, 0.6f},
    };
    for (const Case& c : cases) {
        const ParameterInfo& p = byId(c.id);
        EXPECT_EQ(p.kind, c.kind) << c.id;
        EXPECT_EQ(p.minValue, c.minValue) << c.id;
        EXPECT_EQ(p.maxValue, c.maxValue) << c.id;
        EXPECT_EQ(p.defaultValue, c.defaultValue) << c.id;
        EXPECT_FLOAT_EQ(normalizedDefault(c.id), c.normalized) << c.id;
    }
    // formatValue() takes the plain value, not the normalized one: 9 counts up from C at 0 to A.
    EXPECT_EQ(byId("key").formatValue(9), "A");
    EXPECT_EQ(byId("scale").formatValue(1), "Minor");
    EXPECT_EQ(byId("phrase").formatValue(1), "8 Bars");
    EXPECT_EQ(byId("build").formatValue(2), "2 Bars");
    EXPECT_EQ(byId("arpoct").label, "");

    // Soft clip is the only switch that starts on.
    for (const ParameterInfo& p : plugin->parameters)
        if (p.kind == ParameterKind::Toggle) {
            EXPECT_EQ(p.defaultValue, p.id == "softclip" ? 1.0f : 0.0f) << p.id;
        }
}

TEST_F(Catalogue, ChoiceTextsKeepTheirOrder) {
    struct Case {
        const char* id;
        std::vector<std::string> labels;
    };
    // Order matters as much as wording, because the value is a position. The same suffix can have
    // another list: 0 is "Whole Build" for sl0where but "Last Bar" for sl4where.
    const Case cases[] = {
        {"trigger", {"Phrase", "Manual", "Free"}},
        {"key", {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"}},
        {"echotime", {"1/16", "1/8", "1/8 Dot", "1/4", "1/4 Dot", "1/2"}},
        {"zaprate", {"1/4", "1/8", "1/16", "1/8T"}},
        {"shoutawhen", {"Off", "In Gap", "Last Beat", "Last Bar Beats", "Build Start"}},
        {"rampbus", {"Track", "Track + Candy"}},
        {"sl0where", {"Whole Build", "Last 2 Bars", "Last Bar", "Last 2 Beats"}},
        {"sl4where", {"Last Bar", "Last 2 Beats", "Whole Build", "After Drop"}},
        {"sl4rate", {"1/4", "1/8", "1/16", "1/8T", "1/32"}},
        {"sl7len", {"Auto", "1 Beat", "2 Beats", "1 Bar", "2 Bars", "4 Bars"}},
        {"sl8off", {"On Drop", "+1/32", "+1/16", "+1/8"}},
        {"shape21",
         {"Custom", "Ramp Up", "Ramp Down", "Exp Up", "Exp Down", "S-Curve", "Max", "Middle", "Saw x4", "Steps x4",
          "Triangle", "Random"}},
    };
    // Compares whole vectors, so a missing, extra or swapped text fails.
    for (const Case& c : cases) EXPECT_EQ(byId(c.id).choices, c.labels) << c.id;
}

// The names the rest of the plug-in uses for the parameters that feed no
// engine setting (the others are checked through the settings).
TEST_F(Catalogue, NamedIndicesOfTheNonEngineParameters) {
    // If an entry is inserted ahead of one of these and its constant is not moved, the constant
    // reads a neighbour, and the id gives that away.
    const std::pair<int32_t, const char*> named[] = {
        {kParamShoutA, "shouta"},     {kParamShoutB, "shoutb"},       {kParamRescan, "rescan"},
        {kParamFxSample, "fxsample"}, {kParamImpSample, "impsample"}, {kParamProgress, "progress"},
        {kParamStatus, "status"},     {kParamFire, "fire"},           {kParamTrigger, "trigger"},
    };
    for (const auto& [index, id] : named) EXPECT_EQ(at(index).id, id);
}

TEST_F(Catalogue, ShapeSelectorsAndStepValuesFollowTheirFormats) {
    const char* effects[] = {"Gate", "Repeat", "Glitch"};
    const char* lanes[] = {"Vol", "Int", "Pitch"};
    // One buffer serves all the expected strings, so each has to be compared before the next is
    // written.
    char expected[64];
    for (int32_t e = 0; e < kStepEffectCount; ++e) {
        for (int32_t s = 0; s < kStepLaneCount; ++s) {
            const ParameterInfo& shape = at(shapeParam(e, s));
            std::snprintf(expected, sizeof expected, "shape%d%d", e, s);
            EXPECT_EQ(shape.id, expected);
            std::snprintf(expected, sizeof expected, "%s %s Shape", effects[e], lanes[s]);
            EXPECT_EQ(shape.name, expected);
            EXPECT_EQ(shape.kind, ParameterKind::Choice);
            EXPECT_EQ(shape.choices.size(), static_cast<size_t>(kShapeLabelCount));
            // Position 0 is "Custom" in the list checked for shape21.
            EXPECT_EQ(shape.defaultValue, 0.0f);
            for (int32_t n = 0; n < kStepsPerLane; ++n) {
                const int32_t index = stepParam(e, s, n);
                // 48 is three lanes of 16 steps: effect 1, lane 2, step 15 is 112 + 48 + 32 + 15 =
                // 207. A mismatch stops the test, as the checks below would describe the wrong
                // parameter.
                ASSERT_EQ(index, 112 + 48 * e + 16 * s + n);
                const ParameterInfo& step = at(index);
                std::snprintf(expected, sizeof expected, "lane%d%d_%d", e, s, n);
                EXPECT_EQ(step.id, expected);
                // Names count steps from 1 and ids from 0, so lane12_15 is "Repeat Pitch 16".
                std::snprintf(expected, sizeof expected, "%s %s %d", effects[e], lanes[s], n + 1);
                EXPECT_EQ(step.name, expected);
                EXPECT_EQ(step.kind, ParameterKind::Float);
            }
        }
    }
}

TEST_F(Catalogue, StepDefaultsRiseStraightOrAsACube) {
    for (int32_t n = 0; n < kStepsPerLane; ++n) {
        // Divides by 15 and not 16, so the first step is exactly 0 and the last exactly 1.
        const float x = static_cast<float>(n) / 15.0f;
        const float x2 = x * x;
        // Multiplied in this order on purpose: the comparison is exact, and another grouping of
        // the float products can round differently.
        const float cube = x * x2;
        for (int32_t e = 0; e < kStepEffectCount; ++e) {
            EXPECT_EQ(at(stepParam(e, 0, n)).defaultValue, 0.8f);
            // Only the glitch effect's middle lane follows the cube; gate and repeat rise
            // straight. At step 3 that is 0.008 against 0.2.
            EXPECT_EQ(at(stepParam(e, 1, n)).defaultValue, e == 2 ? cube : x) << e << " " << n;
            EXPECT_EQ(at(stepParam(e, 2, n)).defaultValue, 0.5f);
        }
    }
    const float fifth = 3.0f / 15.0f;
    // Shows that 3 / 15 rounds to the same float as 0.2, so the next two lines may write the cube
    // either way and still ask for equality.
    EXPECT_EQ(fifth, 0.2f);
    EXPECT_EQ(byId("lane21_3").defaultValue, fifth * (fifth * fifth));
    EXPECT_EQ(normalizedDefault("lane21_3"), 0.2f * (0.2f * 0.2f));
    EXPECT_EQ(normalizedDefault("lane11_5"), 1.0f / 3.0f);
    EXPECT_EQ(byId("lane01_0").defaultValue, 0.0f);
    EXPECT_EQ(byId("lane21_0").defaultValue, 0.0f);
    EXPECT_EQ(byId("lane01_15").defaultValue, 1.0f);
    EXPECT_EQ(byId("lane21_15").defaultValue, 1.0f);
}

TEST_F(Catalogue, SampleLanesFollowTheirFormatsAndKinds) {
    const char* laneNames[] = {"Perc 1",  "Perc 2",   "Riser 1",  "Riser 2", "Candy 1",
                               "Candy 2", "Impact 1", "Impact 2", "Cymbal"};
    struct Entry {
        const char* suffix;
        const char* word;
        ParameterKind kind;
    };
    const Entry common[] = {{"smp", "Sample", ParameterKind::Float},    {"lvl", "Level", ParameterKind::Float},
                            {"mode", "Mode", ParameterKind::Choice},    {"len", "Loop Len", ParameterKind::Choice},
                            {"pitch", "Pitch", ParameterKind::Integer}, {"echo", "Echo", ParameterKind::Float},
                            {"verb", "Verb", ParameterKind::Float}};
    // Indexed by the numeric value of LaneKind, so the rows must keep the enum's order. The last
    // row serves both impact lanes and the cymbal.
    const std::vector<Entry> byKind[] = {
        {{"start", "Roll Start", ParameterKind::Choice},
         {"dens", "Density", ParameterKind::Float},
         {"rise", "Rise", ParameterKind::Integer},
         {"where", "Where", ParameterKind::Choice}},
        {{"dens", "Density", ParameterKind::Float},
         {"swell", "Swell", ParameterKind::Float},
         {"rise", "Rise", ParameterKind::Integer},
         {"bright", "Bright", ParameterKind::Float}},
        {{"rate", "Rate", ParameterKind::Choice},
         {"where", "Where", ParameterKind::Choice},
         {"chance", "Chance", ParameterKind::Float},
         {"spread", "Spread", ParameterKind::Integer}},
        {{"lp", "Lowpass", ParameterKind::Float},
         {"sub", "Sub", ParameterKind::Float},
         {"drive", "Drive", ParameterKind::Float},
         {"rev", "Reverse In", ParameterKind::Choice},
         {"off", "Offset", ParameterKind::Choice},
         {"thunder", "Thunder", ParameterKind::Float}},
    };
    // Walks on through all nine lanes without being reset, so a gap or an overlap between lanes
    // shows at the next lane's start.
    int32_t index = kFirstLaneParam;
    for (int32_t lane = 0; lane < kLaneCount; ++lane) {
        ASSERT_EQ(index, laneParam(lane, 0));
        // A fresh copy per lane: the seven common entries come first, then the kind's own four or
        // six.
        std::vector<Entry> entries(std::begin(common), std::end(common));
        const std::vector<Entry>& special = byKind[static_cast<int32_t>(kLaneKinds[lane])];
        entries.insert(entries.end(), special.begin(), special.end());
        // Checked before the entries are walked, since a wrong count would shift every comparison
        // that follows.
        ASSERT_EQ(static_cast<int32_t>(entries.size()), laneParameterCount(lane));
        for (const Entry& entry : entries) {
            const ParameterInfo& p = at(index++);
            EXPECT_EQ(p.id, "sl" + std::to_string(lane) + entry.suffix);
            EXPECT_EQ(p.name, std::string(laneNames[lane]) + " " + entry.word);
            EXPECT_EQ(p.kind, entry.kind) << p.id;
        }
        EXPECT_EQ(at(laneParam(lane, kLaneLevel)).defaultValue, 0.0f) << "lane " << lane << " starts silent";
    }
    // Six lanes of 11 and three of 13 make 105 entries, so from 256 the walk ends at 361.
    EXPECT_EQ(index, kParamTempo);  // the controls appended after the lanes follow
}

TEST_F(Catalogue, SampleLaneDefaults) {
    // Plain values, so a choice is given by position: sl1where at 2 is "Last Bar" in the perc list
    // and sl4rate at 1 is "1/8". Rise and spread are in semitones.
    const std::pair<const char*, float> defaults[] = {
        {"sl0echo", 0.15f}, {"sl5echo", 0.15f}, {"sl6echo", 0.1f},    {"sl8echo", 0.1f},    {"sl2verb", 0.35f},
        {"sl3verb", 0.35f}, {"sl4verb", 0.15f}, {"sl8verb", 0.15f},   {"sl1start", 1},      {"sl1dens", 0.75f},
        {"sl1rise", 7},     {"sl1where", 2},    {"sl3dens", 0.3f},    {"sl3swell", 0.5f},   {"sl3rise", 0},
        {"sl3bright", 0},   {"sl4rate", 1},     {"sl4where", 0},      {"sl4chance", 0.7f},  {"sl4spread", 5},
        {"sl6lp", 1},       {"sl6sub", 0.3f},   {"sl7sub", 0.3f},     {"sl8sub", 0},        {"sl6drive", 0.1f},
        {"sl6rev", 0},      {"sl6off", 0},      {"sl6thunder", 0.4f}, {"sl7thunder", 0.4f}, {"sl8thunder", 0.2f},
    };
    for (const auto& [id, value] : defaults) EXPECT_EQ(byId(id).defaultValue, value) << id;
    EXPECT_EQ(byId("sl0pitch").minValue, -24.0f);
    EXPECT_EQ(byId("sl0pitch").maxValue, 24.0f);
    EXPECT_EQ(byId("sl4spread").maxValue, 12.0f);
    EXPECT_EQ(byId("sl6rev").name, "Impact 1 Reverse In");
    EXPECT_EQ(byId("sl8len").name, "Cymbal Loop Len");
}

}  // namespace

// Each descriptor names its group and a short name a host can show, and its
// display's unit is the one its text ends in, at both ends of the range.
TEST_F(Catalogue, DescriptorsCarryGroupShortNameAndTheUnitTheyShow) {
    const std::vector<ParameterDescriptor>& descriptors = parameterDescriptors();
    // The loop uses one index for both lists, so they must have the same length before it starts.
    ASSERT_EQ(descriptors.size(), static_cast<size_t>(kParameterCount));
    std::set<std::string> shortNames;  // lv2:shortName, one of its own each
    for (size_t i = 0; i < descriptors.size(); ++i) {
        const ParameterDescriptor& d = descriptors[i];
        EXPECT_EQ(d.info.id, plugin->parameters[i].id) << i;
        EXPECT_FALSE(d.group.empty()) << d.info.id;
        EXPECT_FALSE(d.shortName.empty()) << d.info.id;
        // "Impact Sample Level" has 19 characters and would not fit; the descriptor uses
        // "implevel" in its place.
        EXPECT_LE(d.shortName.size(), 15u) << d.info.id;
        EXPECT_TRUE(shortNames.insert(d.shortName).second) << d.info.id << ": " << d.shortName;
        const std::string unit = d.display.unit;
        // Default and Cutoff displays, and those with no unit, leave here, so the rule about the
        // text's ending is tested on the other forms only.
        if (d.display.form == DisplayForm::Default || d.display.form == DisplayForm::Cutoff || unit.empty()) continue;
        for (const float plain : {d.info.minValue, d.info.maxValue}) {
            char text[96] = {};
            ASSERT_TRUE(writeDisplayText(d.display, plain, text, sizeof text)) << d.info.id;
            const std::string shown = text;
            // A progress display can write one of these words where a number would stand, and then
            // there is no unit to find.
            if (d.display.form == DisplayForm::Progress && (shown == "-" || shown == "DROP")) continue;
            // Must stop the test: with a text shorter than its unit, the subtraction below would
            // wrap round and substr() would throw.
            ASSERT_GE(shown.size(), unit.size()) << d.info.id;
            EXPECT_EQ(shown.substr(shown.size() - unit.size()), unit) << d.info.id << ": " << shown;
        }
    }
    EXPECT_EQ(descriptors[kParamGateMix].group, "Ramps");
    EXPECT_EQ(descriptors[laneParam(8, kLaneThunder)].group, "Cymbal");
    EXPECT_EQ(descriptors[kParamImpLevel].shortName, "implevel");  // "Impact Sample Level" is too long
}

// The engine reads a value through the curve its descriptor names, and the
// display shows that curve's number, in single precision, at any value.
TEST_F(Catalogue, EngineAndDisplayReadTheSameCurve) {
    const std::vector<ParameterDescriptor>& descriptors = parameterDescriptors();
    float plain[kParameterCount] = {};
    // applySettings() reads the whole array, so every other parameter is held at its default while
    // the curve alone changes.
    for (int32_t i = 0; i < kParameterCount; ++i) plain[i] = at(i).defaultValue;
    for (const float v : {0.0f, 0.0969099998f, 0.37f, 1.0f}) {
        plain[kParamCurve] = v;
        EngineSettings settings;
        applySettings(settings, plain);
        // Guards the dereference on the next line, as an empty optional must not be read.
        ASSERT_TRUE(descriptors[kParamCurve].engine.has_value());
        // Exact equality: the engine's setting has to be the very float that scaled() returns, not
        // a second formula close to it.
        EXPECT_EQ(settings.curve, scaled(*descriptors[kParamCurve].engine, v)) << v;

        const ParameterDescriptor& decay = descriptors[kParamImpDecay];
        char text[96] = {};
        ASSERT_TRUE(writeDisplayText(decay.display, v, text, sizeof text));
        char expected[96] = {};
        // Formats the float that scaled() returns. A value worked out afresh in double could fall
        // on the other side of a rounding edge and differ in the second decimal.
        std::snprintf(expected, sizeof expected, "%.2f s", static_cast<double>(scaled(*decay.engine, v)));
        EXPECT_STREQ(text, expected) << v;
    }
    // Every scaled display has its engine curve; the percent-shown tone too.
    for (const ParameterDescriptor& d : descriptors) {
        // Covers Cutoff as well, a form the unit test above passes over.
        if (d.display.form == DisplayForm::Scaled || d.display.form == DisplayForm::Cutoff) {
            EXPECT_TRUE(d.engine.has_value()) << d.info.id;
        }
    }
    EXPECT_TRUE(descriptors[kParamImpTone].engine.has_value());
}
