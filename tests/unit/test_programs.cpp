/*
 * Checks the built-in programs against the parameter catalogue: their names, order, exact values
 * and what selecting one does to a plugin. The fixture fills a bare plugin's parameters and then
 * its programs, and the helpers turn ids and names into entries of those two tables. A program's
 * values line up by index with the parameters, so a change means a value that differs from the
 * default at the same index. The early tests compare whole programs with the defaults, the middle
 * ones spot-check single values and step lanes, and the last one selects programs and reads the
 * plugin's live values back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "core/plugin.h"
#include "params/catalogue.h"

namespace {

using mpc::ParameterKind;

// The empty process is enough here: the tests read tables and select programs but render no audio.
class ProgramPlugin : public mpc::Plugin {
public:
    void process(const mpc::ProcessContext&) override {}
};

// GoogleTest makes a new fixture for each test, so a program selected in one test can't leak into
// another.
class Programs : public ::testing::Test {
protected:
    void SetUp() override {
        // Both tables must be filled before a helper runs, because values[i] is read against
        // parameters[i].
        buildParameters(plugin);
        buildPrograms(plugin);
    }

    // An unknown id records a failure without stopping the test and falls back to index 0.
    // Mismatches reported after "no parameter" may therefore concern the first parameter rather
    // than the one asked for.
    int32_t indexOf(const std::string& id) const {
        for (size_t i = 0; i < plugin.parameters.size(); ++i)
            if (plugin.parameters[i].id == id) return static_cast<int32_t>(i);
        ADD_FAILURE() << "no parameter " << id;
        return 0;
    }
    // Returns a reference into plugin.programs, valid only while that vector is left alone. The
    // first match wins, and an unknown name records a failure and yields the first program, so the
    // list must not be empty.
    const mpc::Program& program(const std::string& name) const {
        for (const mpc::Program& p : plugin.programs)
            if (p.name == name) return p;
        ADD_FAILURE() << "no program " << name;
        return plugin.programs.front();
    }
    float value(const std::string& programName, const std::string& id) const {
        return program(programName).values.at(static_cast<size_t>(indexOf(id)));
    }
    // The comparison is exact, so a value a program lists but that equals the default doesn't
    // count as changed. Indexing is unchecked: p.values must be at least as long as
    // plugin.parameters.
    std::set<std::string> changedIds(const mpc::Program& p) const {
        std::set<std::string> ids;
        for (size_t i = 0; i < plugin.parameters.size(); ++i)
            if (p.values[i] != plugin.parameters[i].defaultValue) ids.insert(plugin.parameters[i].id);
        return ids;
    }

    ProgramPlugin plugin;
};

// Each program in order, with the number of values it moves away from the
// defaults (a change lost to a misspelt id shows up here) and its Candy
// Level, which stages what it adds: 1 + for each program that sets its own.
TEST_F(Programs, SeventeenInOrderEachChangingItsListedValues) {
    struct Case {
        const char* name;
        size_t changed;
        float candy;
    };
    // The sums keep the groups of changes apart: the leading 1 is the program's own Candy Level,
    // and a 16 is a full step lane. Glitch Storm has 1 + 22 + 12 + 16 + 16 = 67, where the 12 is a
    // 16-step staircase with four steps equal to their defaults. Manual Fire has no leading 1
    // because it keeps the default level of 0.15.
    const Case cases[kProgramCount] = {
        {"Mainstage Build", 0, 0.15f},
        {"Laser Warehouse", 1 + 10, 0.14f},
        {"Chip Sparkle Drop", 1 + 12, 0.16f},
        {"Brostep Switches", 1 + 11, 0.13f},
        {"Electro House Classic", 1 + 8, 0.16f},
        {"Hyper Glitch Fill", 1 + 14, 0.14f},
        {"Future Bass Wash", 1 + 16, 0.17f},
        {"Echo Throw Gap", 1 + 8, 0.16f},
        {"Sub Quake", 1 + 11, 0.09f},
        {"Manual Fire (1 Bar)", 3, 0.15f},
        {"Thunder Drop (Kit)", 1 + 26, 0.06f},
        {"Gate Ramp Build", 1 + 10 + 16, 0.12f},
        {"Glitch Storm", 1 + 22 + 12 + 16 + 16, 0.10f},
        {"Endless Lift", 1 + 18, 0.11f},
        {"Metal Slam Drop", 1 + 20 + 16, 0.05f},
        {"Chip Rush", 1 + 22 + 16, 0.12f},
        {"Full Kit Drop", 1 + 32, 0.11f},
    };
    // Stops the test here on a mismatch, since the loop indexes plugin.programs up to
    // kProgramCount.
    ASSERT_EQ(plugin.programs.size(), static_cast<size_t>(kProgramCount));
    for (int32_t i = 0; i < kProgramCount; ++i) {
        const mpc::Program& p = plugin.programs[static_cast<size_t>(i)];
        EXPECT_EQ(p.name, cases[i].name);
        // Has to be an ASSERT placed before changedIds, which reads the values without a bounds
        // check.
        ASSERT_EQ(p.values.size(), static_cast<size_t>(kParameterCount)) << p.name;
        EXPECT_EQ(changedIds(p).size(), cases[i].changed) << p.name;
        EXPECT_EQ(value(p.name, "candy"), cases[i].candy) << p.name;
    }
}

TEST_F(Programs, EveryValueIsAPlainValueOfItsParameter) {
    for (const mpc::Program& p : plugin.programs) {
        for (size_t i = 0; i < plugin.parameters.size(); ++i) {
            const mpc::ParameterInfo& info = plugin.parameters[i];
            const float v = p.values[i];
            SCOPED_TRACE(p.name + " " + info.id);
            // A NaN fails both bounds, as each comparison with it is false.
            EXPECT_GE(v, info.minValue);
            EXPECT_LE(v, info.maxValue);
            // Kinds other than Float hold whole numbers, so a fractional value such as 1.5 fails.
            if (info.kind != ParameterKind::Float) {
                EXPECT_EQ(v, std::round(v));
            }
            // A program value survives the trip through the host's normalized cell.
            if (info.kind != ParameterKind::Float) {
                EXPECT_EQ(info.toPlain(info.toNormalized(v)), v);
            }
        }
    }
}

TEST_F(Programs, MainstageBuildIsTheDefaults) {
    const mpc::Program& p = plugin.programs.front();
    EXPECT_EQ(p.name, "Mainstage Build");
    for (size_t i = 0; i < plugin.parameters.size(); ++i)
        EXPECT_EQ(p.values[i], plugin.parameters[i].defaultValue) << plugin.parameters[i].id;
}

TEST_F(Programs, ManualFireChangesOnlyTriggerBuildAndZapWhere) {
    const mpc::Program& p = program("Manual Fire (1 Bar)");
    // Comparing the whole set catches an extra change as well as a missing one.
    EXPECT_EQ(changedIds(p), (std::set<std::string>{"trigger", "build", "zapwhere"}));
    EXPECT_EQ(value(p.name, "trigger"), 1.0f);   // "Manual"
    EXPECT_EQ(value(p.name, "build"), 1.0f);     // "1 Bar"
    EXPECT_EQ(value(p.name, "zapwhere"), 3.0f);  // "After Drop"
}

// "Candy Level" is each program's own: it stages what the program adds (the
// level tests hold each one to it).
TEST_F(Programs, NoProgramTouchesTheGlobalsSelectionsOrShapes) {
    std::vector<std::string> untouched = {"volume",    "mix",      "hype",   "key",    "scale",
                                          "seed",      "softclip", "shouta", "shoutb", "fxsample",
                                          "impsample", "progress", "status", "rescan", "fire"};
    // Shape parameters form one unbroken run from kFirstShapeParam, so their ids are taken from
    // the catalogue instead of being spelt out.
    for (int32_t j = 0; j < kShapeCount; ++j) untouched.push_back(plugin.parameters[kFirstShapeParam + j].id);
    for (const mpc::Program& p : plugin.programs) {
        const std::set<std::string> changed = changedIds(p);
        for (const std::string& id : untouched) EXPECT_EQ(changed.count(id), 0u) << p.name << " " << id;
    }
}

TEST_F(Programs, ScalarChangesLandOnTheirParameters) {
    struct Case {
        const char* program;
        const char* id;
        float value;
    };
    // A count of changes can't tell whether a value landed on the right parameter; these samples
    // can. Values are plain, not normalized, and must match exactly, so thirds are written as
    // float divisions.
    const Case cases[] = {
        {"Laser Warehouse", "zapwhere", 2},
        {"Laser Warehouse", "switch", 0.45f},
        {"Chip Sparkle Drop", "arpoct", 3},
        {"Brostep Switches", "tape", 1},
        {"Electro House Classic", "stutlen", 0},
        {"Hyper Glitch Fill", "switchrate", 2},
        {"Future Bass Wash", "sawrange", 36},
        {"Echo Throw Gap", "gap", 5},
        {"Sub Quake", "sub", 1},
        {"Thunder Drop (Kit)", "sl3smp", 1.0f / 3.0f},
        {"Thunder Drop (Kit)", "sl6rev", 2},
        {"Gate Ramp Build", "sl6echo", 0.4f},
        {"Glitch Storm", "sl5spread", 7},
        {"Endless Lift", "sl2smp", 2.0f / 3.0f},
        {"Metal Slam Drop", "sl0start", 0},
        {"Metal Slam Drop", "sl0rise", 12},
        {"Chip Rush", "sl4mode", 1},
        {"Full Kit Drop", "sl7off", 2},
    };
    for (const Case& c : cases) EXPECT_EQ(value(c.program, c.id), c.value) << c.program << " " << c.id;
    // "sl0start" 0 is a listed change that is not the default of 1.
    EXPECT_EQ(plugin.parameters[static_cast<size_t>(indexOf("sl0start"))].defaultValue, 1.0f);
}

TEST_F(Programs, StepRuns) {
    // Collects one lane of a program in step order, with stepParam giving the parameter index of
    // each step.
    auto lane = [&](const char* programName, StepEffect e, StepLane s) {
        std::vector<float> steps;
        const mpc::Program& p = program(programName);
        for (int32_t n = 0; n < kStepsPerLane; ++n) steps.push_back(p.values[static_cast<size_t>(stepParam(e, s, n))]);
        return steps;
    };
    std::vector<float> rise, cube, staircase, scatter;
    const int32_t scatter1023[kStepsPerLane] = {258, 727, 87,  794, 724, 36,  485, 566,
                                                776, 527, 189, 552, 258, 392, 879, 390};
    for (int32_t n = 0; n < kStepsPerLane; ++n) {
        // A straight line from 0 at step 0 to 1 at step 15.
        rise.push_back(static_cast<float>(n) / 15.0f);
        // The expected cube is read from the default of the Glitch Int lane, so this run follows
        // the catalogue if that default changes.
        cube.push_back(
            plugin.parameters[static_cast<size_t>(stepParam(StepEffect::Glitch, StepLane::Int, n))].defaultValue);
        const float third = 1.0f / 3.0f, twoThirds = 2.0f / 3.0f;
        // Four steps on each level: 0 to 3 at 0, 4 to 7 at 1/3, 8 to 11 at 2/3, 12 to 15 at 1.
        staircase.push_back(n < 4 ? 0.0f : n < 8 ? third : n < 12 ? twoThirds : 1.0f);
        scatter.push_back(static_cast<float>(scatter1023[n]) / 1023.0f);
    }

    EXPECT_EQ(lane("Gate Ramp Build", StepEffect::Gate, StepLane::Pitch), rise);
    EXPECT_EQ(lane("Glitch Storm", StepEffect::Repeat, StepLane::Int), staircase);
    EXPECT_EQ(lane("Glitch Storm", StepEffect::Repeat, StepLane::Pitch), rise);
    EXPECT_EQ(lane("Glitch Storm", StepEffect::Glitch, StepLane::Pitch), scatter);
    EXPECT_EQ(lane("Metal Slam Drop", StepEffect::Repeat, StepLane::Pitch), rise);
    EXPECT_EQ(lane("Chip Rush", StepEffect::Repeat, StepLane::Pitch), cube);
    // These three are looked up by id and written as numbers, so they rest neither on stepParam
    // nor on the Glitch default. Step 3 is 3/15 = 0.2, which cubed is about 0.008.
    EXPECT_EQ(value("Chip Rush", "lane12_0"), 0.0f);
    EXPECT_EQ(value("Chip Rush", "lane12_15"), 1.0f);
    EXPECT_EQ(value("Chip Rush", "lane12_3"), 0.2f * (0.2f * 0.2f));

    // The staircase's steps 0, 5, 10 and 15 are where the straight default already sits.
    const mpc::Program& storm = program("Glitch Storm");
    // A line of n/15 meets the staircase at 0, 5/15 = 1/3, 10/15 = 2/3 and 1, which is why only 12
    // of its 16 steps count as changed.
    for (int32_t n : {0, 5, 10, 15}) {
        const size_t index = static_cast<size_t>(stepParam(StepEffect::Repeat, StepLane::Int, n));
        EXPECT_EQ(storm.values[index], plugin.parameters[index].defaultValue) << n;
    }
    // Lanes a program does not name stay at their defaults.
    EXPECT_EQ(lane("Glitch Storm", StepEffect::Gate, StepLane::Int),
              lane("Mainstage Build", StepEffect::Gate, StepLane::Int));
    EXPECT_EQ(lane("Chip Rush", StepEffect::Repeat, StepLane::Int),
              lane("Mainstage Build", StepEffect::Repeat, StepLane::Int));
}

TEST_F(Programs, SelectingAProgramWritesItsValuesAndLeavesTheRestAtDefaults) {
    // A position in the program list; the ASSERT on the name makes a reordered list stop here
    // instead of testing another program.
    const int32_t manualFire = 9;
    ASSERT_EQ(plugin.programs[manualFire].name, "Manual Fire (1 Bar)");
    std::vector<float> before(plugin.parameters.size());
    // Taken before any selection, so it records the state of a freshly built plugin, in normalized
    // form.
    for (size_t i = 0; i < before.size(); ++i) before[i] = plugin.normalizedValue(static_cast<int32_t>(i));

    plugin.selectProgram(manualFire);
    EXPECT_EQ(plugin.currentProgram, manualFire);
    EXPECT_EQ(plugin.plainValue(kParamTrigger), 1.0f);
    EXPECT_EQ(plugin.plainValue(kParamBuild), 1.0f);
    EXPECT_EQ(plugin.plainValue(kParamZapWhere), 3.0f);
    for (size_t i = 0; i < before.size(); ++i) {
        const int32_t index = static_cast<int32_t>(i);
        if (index == kParamTrigger || index == kParamBuild || index == kParamZapWhere) continue;
        EXPECT_EQ(plugin.normalizedValue(index), before[i]) << plugin.parameters[i].id;
    }

    // Program 0 holds only defaults, so selecting it must write back the three parameters that
    // Manual Fire moved. Matching the first snapshot also shows that a new plugin starts out with
    // the values of program 0.
    plugin.selectProgram(0);
    EXPECT_EQ(plugin.currentProgram, 0);
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(plugin.normalizedValue(static_cast<int32_t>(i)), before[i]) << plugin.parameters[i].id;
}

}  // namespace
