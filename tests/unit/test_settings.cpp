/*
 * Checks how a flat array of plain parameter values becomes engine settings, through applySettings
 * for the global ones and copyLaneSettings for the lanes. A case writes values by id into the
 * fixture's array, converts the array, and compares the resulting fields with literal numbers or
 * with what it wrote. The array shares its order with the plugin's parameter list, so an index
 * found by id is valid in both. Results live in fixture members that change only when a conversion
 * runs, so every change to the array needs a new conversion before it can be read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/plugin.h"
#include "params/catalogue.h"
#include "params/settings.h"

namespace {

// A concrete plugin that only holds the parameter list; process has to be overridden to make the
// class instantiable, and no case here runs audio.
class SettingsPlugin : public mpc::Plugin {
public:
    void process(const mpc::ProcessContext&) override {}
};

// Plain values start at the catalogue defaults; a case changes some by id
// and reads the settings back.
class Settings : public ::testing::Test {
protected:
    // googletest builds a new fixture for every case, so no value carries over from one to the
    // next. If the count assertion fails, SetUp returns before filling the array and googletest
    // skips the case body, which would otherwise index an empty vector.
    void SetUp() override {
        buildParameters(plugin);
        ASSERT_EQ(plugin.parameterCount(), kParameterCount);
        for (const mpc::ParameterInfo& p : plugin.parameters) plain.push_back(p.defaultValue);
    }

    // Linear search whose result indexes both the parameter list and the plain array. An unknown
    // id records a failure but still returns 0, so the case goes on with a valid index and the
    // message names the misspelt id.
    int32_t indexOf(const std::string& id) const {
        for (size_t i = 0; i < plugin.parameters.size(); ++i)
            if (plugin.parameters[i].id == id) return static_cast<int32_t>(i);
        ADD_FAILURE() << "no parameter " << id;
        return 0;
    }
    // Stores the value as given, with no clamping to the parameter's range; the out-of-range cases
    // below depend on that.
    void set(const std::string& id, float value) { plain[static_cast<size_t>(indexOf(id))] = value; }
    // Converts into the one shared settings member and returns a reference to it, so a reference
    // kept from an earlier call shows the values of the latest call.
    const EngineSettings& apply() {
        applySettings(settings, plain.data());
        return settings;
    }
    // Restores the plain values only; the settings keep their previous contents until the next
    // conversion.
    void reset() {
        for (size_t i = 0; i < plain.size(); ++i) plain[i] = plugin.parameters[i].defaultValue;
    }

    SettingsPlugin plugin;
    std::vector<float> plain;
    EngineSettings settings;
};

TEST_F(Settings, DefaultsGiveTheMainstageSound) {
    const EngineSettings& s = apply();
    EXPECT_EQ(s.phrase, 32.0);
    EXPECT_EQ(s.build, 8.0);
    EXPECT_EQ(s.gap, 1.0);
    EXPECT_EQ(s.echotime, 0.75);
    EXPECT_EQ(s.stutlen, 1.0);
    // Compared within a few units in the last place because the square root of 2 has no exact
    // float; the neighbouring values are exact literals.
    EXPECT_FLOAT_EQ(s.curve, std::sqrt(2.0f));
    EXPECT_EQ(s.echofb, 0.55f);
    EXPECT_EQ(s.arpoct, 2);
    EXPECT_EQ(s.key, 9);
    EXPECT_EQ(s.scale, 1);
    EXPECT_EQ(s.seed, 77);
    EXPECT_EQ(s.trigger, 0);
    EXPECT_EQ(s.softclip, 1);
    EXPECT_EQ(s.fire, 0);
    EXPECT_EQ(s.rollstart, 1.0);
    EXPECT_EQ(s.swelllen, 1.0);
    EXPECT_EQ(s.sublen, 4.0);
    EXPECT_EQ(s.downlen, 4.0);
    EXPECT_EQ(s.zaprate, 0.5);
    EXPECT_EQ(s.arprate, 0.25);
    EXPECT_EQ(s.throwlen, 0.5);
    EXPECT_EQ(s.switchrate, 0.25);
    EXPECT_EQ(s.tape, 0.0);
    EXPECT_EQ(s.revin, 0.0);
    EXPECT_EQ(s.sweep, 1);
    EXPECT_EQ(s.suboct, 1);
}

// Every copied setting reads its own parameter: each gets a distinct marker
// and must come back with exactly that marker.
TEST_F(Settings, CopiedSettingsReadTheirOwnParameter) {
    struct Case {
        const char* id;
        // A pointer to member lets one table drive the check: s.*field reads whichever setting the
        // row names.
        float EngineSettings::*field;
    };
    const Case cases[] = {
        {"volume", &EngineSettings::volume},
        {"mix", &EngineSettings::mix},
        {"candy", &EngineSettings::candy},
        {"hype", &EngineSettings::hype},
        {"noise", &EngineSettings::noise},
        {"noisetone", &EngineSettings::noisetone},
        {"saw", &EngineSettings::saw},
        {"sawrange", &EngineSettings::sawrange},
        {"sawdetune", &EngineSettings::sawdetune},
        {"roll", &EngineSettings::roll},
        {"rollpitch", &EngineSettings::rollpitch},
        {"swell", &EngineSettings::swell},
        {"impact", &EngineSettings::impact},
        {"impdecay", &EngineSettings::impdecay},
        {"imptone", &EngineSettings::imptone},
        {"sub", &EngineSettings::sub},
        {"subglide", &EngineSettings::subglide},
        {"down", &EngineSettings::down},
        {"shoutalvl", &EngineSettings::shoutalvl},
        {"shoutapitch", &EngineSettings::shoutapitch},
        {"shoutblvl", &EngineSettings::shoutblvl},
        {"shoutbpitch", &EngineSettings::shoutbpitch},
        {"shoutecho", &EngineSettings::shoutecho},
        {"echofb", &EngineSettings::echofb},
        {"echotone", &EngineSettings::echotone},
        {"echowidth", &EngineSettings::echowidth},
        {"verbsize", &EngineSettings::verbsize},
        {"verblvl", &EngineSettings::verblvl},
        {"zap", &EngineSettings::zap},
        {"zapsweep", &EngineSettings::zapsweep},
        {"arp", &EngineSettings::arp},
        {"arpecho", &EngineSettings::arpecho},
        {"sweepamt", &EngineSettings::sweepamt},
        {"sweepres", &EngineSettings::sweepres},
        {"duck", &EngineSettings::duck},
        {"wash", &EngineSettings::wash},
        {"throw", &EngineSettings::throw_},
        {"stutter", &EngineSettings::stutter},
        {"stutpitch", &EngineSettings::stutpitch},
        {"switch", &EngineSettings::switch_},
        {"fxlevel", &EngineSettings::fxlevel},
        {"fxpitch", &EngineSettings::fxpitch},
        {"fxrise", &EngineSettings::fxrise},
        {"fxecho", &EngineSettings::fxecho},
        {"implevel", &EngineSettings::implevel},
        {"imppitch", &EngineSettings::imppitch},
        {"thunder", &EngineSettings::thunder},
        {"thundersize", &EngineSettings::thundersize},
        {"impecho", &EngineSettings::impecho},
        {"shep", &EngineSettings::shep},
        {"shepspeed", &EngineSettings::shepspeed},
        {"width", &EngineSettings::width},
        {"gatemix", &EngineSettings::gatemix},
        {"repeatmix", &EngineSettings::repeatmix},
        {"glitchmix", &EngineSettings::glitchmix},
        {"gatesmooth", &EngineSettings::gatesmooth},
    };
    // Markers inside every range: semitone parameters take whole numbers.
    std::vector<float> markers;
    // All markers are written before the single conversion below, so a setting that read another
    // row's parameter would come back with that row's marker.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const mpc::ParameterInfo& p = plugin.parameters[static_cast<size_t>(indexOf(cases[i].id))];
        // The remainder keeps an integer marker between the minimum and one below the maximum, and
        // needs a range wider than zero. Other parameters get 0.01 for the first row up to 0.56
        // for the last; echofb, at index 23, gets 0.24 and so stays under its 0.92 cap.
        const float marker = p.kind == mpc::ParameterKind::Integer
                                 ? p.minValue + static_cast<float>(i % static_cast<size_t>(p.maxValue - p.minValue))
                                 : 0.01f * static_cast<float>(i + 1);
        markers.push_back(marker);
        set(cases[i].id, marker);
    }
    const EngineSettings& s = apply();
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(s.*cases[i].field, markers[i]) << cases[i].id;
}

// Halves round away from zero: 76.5 gives 77, 76.49 gives 76 and -0.5 gives -1. The last one rules
// out adding a half and flooring, which would give 0, and 76.5 rules out rounding halves to even.
// It also shows that key is not held at zero.
TEST_F(Settings, RoundedSettingsReadTheirOwnParameter) {
    struct Case {
        const char* id;
        int32_t EngineSettings::*field;
        float plainValue;
        int32_t expected;
    };
    const Case cases[] = {
        {"trigger", &EngineSettings::trigger, 2, 2},       {"key", &EngineSettings::key, 11, 11},
        {"scale", &EngineSettings::scale, 0, 0},           {"seed", &EngineSettings::seed, 9999, 9999},
        {"suboct", &EngineSettings::suboct, 2, 2},         {"shoutawhen", &EngineSettings::shoutawhen, 4, 4},
        {"shoutbwhen", &EngineSettings::shoutbwhen, 3, 3}, {"shoutchop", &EngineSettings::shoutchop, 3, 3},
        {"zapwhere", &EngineSettings::zapwhere, 2, 2},     {"arpchord", &EngineSettings::arpchord, 5, 5},
        {"arppat", &EngineSettings::arppat, 3, 3},         {"arpwhere", &EngineSettings::arpwhere, 2, 2},
        {"sweep", &EngineSettings::sweep, 3, 3},           {"switchwhere", &EngineSettings::switchwhere, 4, 4},
        {"fxmode", &EngineSettings::fxmode, 2, 2},         {"impsource", &EngineSettings::impsource, 1, 1},
        {"rampregion", &EngineSettings::rampregion, 3, 3}, {"rampbus", &EngineSettings::rampbus, 1, 1},
        {"arpoct", &EngineSettings::arpoct, 3, 3},         {"seed", &EngineSettings::seed, 76.5f, 77},
        {"seed", &EngineSettings::seed, 76.49f, 76},       {"key", &EngineSettings::key, -0.5f, -1},
    };
    for (const Case& c : cases) {
        // Only the row's own parameter departs from its default, so rows that repeat an id stay
        // independent.
        reset();
        set(c.id, c.plainValue);
        EXPECT_EQ(apply().*c.field, c.expected) << c.id << " at " << c.plainValue;
    }
}

// The threshold belongs to the on side: 0.5 gives 1 and 0.49 gives 0. Going on, off and on again
// shows that a conversion writes the flag both ways instead of only raising it.
TEST_F(Settings, SwitchesAreOnFromOneHalf) {
    struct Case {
        const char* id;
        uint8_t EngineSettings::*field;
    };
    const Case cases[] = {{"fire", &EngineSettings::fire},
                          {"softclip", &EngineSettings::softclip},
                          {"gateon", &EngineSettings::gateon},
                          {"repeaton", &EngineSettings::repeaton},
                          {"glitchon", &EngineSettings::glitchon}};
    for (const Case& c : cases) {
        set(c.id, 0.5f);
        EXPECT_EQ(apply().*c.field, 1) << c.id;
        set(c.id, 0.49f);
        EXPECT_EQ(apply().*c.field, 0) << c.id;
        set(c.id, 1.0f);
        EXPECT_EQ(apply().*c.field, 1) << c.id;
    }
}

// Every musical length at each label, and out-of-range indices held at the ends.
TEST_F(Settings, LengthTablesInBeats) {
    struct Case {
        const char* id;
        double EngineSettings::*field;
        // The position in this list is the label index that the parameter holds as its plain
        // value.
        std::vector<double> beats;
    };
    // The comparison is exact in double, so thirds and sixths must come out as the same double
    // quotient; a value that had passed through float would fail.
    const Case cases[] = {
        {"phrase", &EngineSettings::phrase, {16, 32, 64, 128}},
        {"build", &EngineSettings::build, {2, 4, 8, 16, 32}},
        {"swelllen", &EngineSettings::swelllen, {0.5, 1, 2, 4}},
        {"sublen", &EngineSettings::sublen, {1, 2, 4, 8}},
        {"downlen", &EngineSettings::downlen, {4, 8, 16}},
        {"echotime", &EngineSettings::echotime, {0.25, 0.5, 0.75, 1, 1.5, 2}},
        {"zaprate", &EngineSettings::zaprate, {1, 0.5, 0.25, 1.0 / 3.0}},
        {"arprate", &EngineSettings::arprate, {0.25, 1.0 / 6.0, 0.125}},
        {"throwlen", &EngineSettings::throwlen, {0.125, 0.25, 0.5, 1}},
        {"stutlen", &EngineSettings::stutlen, {0, 0.5, 1, 2, 4}},
        {"switchrate", &EngineSettings::switchrate, {0.5, 0.25, 0.125}},
        {"tape", &EngineSettings::tape, {0, 0.5, 1, 2}},
        {"gap", &EngineSettings::gap, {0, 0.25, 0.5, 1, 2, 4}},
        {"revin", &EngineSettings::revin, {0, 0.5, 1, 2, 4}},
        {"rollstart", &EngineSettings::rollstart, {1, 0.5, 0.25}},
    };
    for (const Case& c : cases) {
        // The reset comes first because the two values after it must survive into the row. The
        // phrase and build rows then overwrite their own one: build runs up to 32 beats inside a
        // 128-beat phrase, and a gap of 4 beats is well under half of 32.
        reset();
        set("phrase", 3);  // 32 bars, so that neither build nor gap is cut short
        set("build", 4);   // 8 bars
        const int32_t last = static_cast<int32_t>(c.beats.size()) - 1;
        for (int32_t i = 0; i <= last; ++i) {
            set(c.id, static_cast<float>(i));
            EXPECT_EQ(apply().*c.field, c.beats[static_cast<size_t>(i)]) << c.id << " label " << i;
        }
        set(c.id, -1.0f);
        // Below the range a length takes its first entry, except rollstart, which takes 0.25, its
        // last. Building a std::string makes this compare the text of the id and not two pointers.
        EXPECT_EQ(apply().*c.field, c.id == std::string("rollstart") ? 0.25 : c.beats.front()) << c.id;
        set(c.id, static_cast<float>(last + 3));
        // Three past the last label: downlen has labels 0 to 2, so it is given 5 and must still
        // yield 16 beats.
        EXPECT_EQ(apply().*c.field, c.beats.back()) << c.id;
    }
}

// The build is the smaller of its own length and the phrase, and the gap the smaller of its own
// length and half the build. Row {1, 1, 5}: the phrase is 32 beats, the build 4, and the 4-beat
// gap is cut to 2.
TEST_F(Settings, BuildFitsThePhraseAndTheGapHalfTheBuild) {
    struct Case {
        // Inputs are label indices, while the expected values are in beats.
        float phrase, build, gap;
        double expectedBuild, expectedGap;
    };
    const Case cases[] = {
        {0, 4, 3, 16, 1},  // 4-bar phrase, 8-bar build: the build is the whole phrase
        {0, 3, 5, 16, 4},  // a 1-bar gap fits a 4-bar build
        {1, 0, 5, 2, 1},   // a half-bar build holds at most a 1-beat gap
        {1, 0, 4, 2, 1},  {1, 0, 3, 2, 1},  {1, 0, 2, 2, 0.5},
        {1, 1, 5, 4, 2},  {3, 4, 5, 32, 4}, {0, 0, 0, 2, 0},  // "Off" stays off whatever the build
        {3, 4, 0, 32, 0},
    };
    // No reset is needed, since every row sets all three parameters that decide the two results.
    for (const Case& c : cases) {
        set("phrase", c.phrase);
        set("build", c.build);
        set("gap", c.gap);
        const EngineSettings& s = apply();
        EXPECT_EQ(s.build, c.expectedBuild) << c.phrase << " " << c.build << " " << c.gap;
        EXPECT_EQ(s.gap, c.expectedGap) << c.phrase << " " << c.build << " " << c.gap;
    }
}

// The three curve points lie on 0.5 * 8^x: 0.5 at 0, 4 at 1, and 0.5 * sqrt(8) = sqrt(2) in the
// middle. Feedback passes unchanged up to 0.92 and is held there above it.
TEST_F(Settings, CurveFeedbackAndArpOctaves) {
    set("curve", 0.0f);
    EXPECT_EQ(apply().curve, 0.5f);
    set("curve", 1.0f);
    EXPECT_EQ(apply().curve, 4.0f);
    set("curve", 0.5f);
    EXPECT_FLOAT_EQ(apply().curve, std::sqrt(2.0f));

    set("echofb", 1.0f);
    EXPECT_EQ(apply().echofb, 0.92f);
    set("echofb", 0.5f);
    EXPECT_EQ(apply().echofb, 0.5f);
    set("echofb", 0.92f);
    EXPECT_EQ(apply().echofb, 0.92f);

    // Octaves are held to 1 to 3 at both ends, so -4 and 0 both give 1 and 7 gives 3.
    const std::pair<float, int32_t> octaves[] = {{-4, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 3}, {7, 3}};
    for (const auto& [value, expected] : octaves) {
        set("arpoct", value);
        EXPECT_EQ(apply().arpoct, expected) << value;
    }
}

TEST_F(Settings, StepsCopyTheThreeEffectsLanesInOrder) {
    // Each step gets its own value, its position in the block over 1000, so a swapped effect, lane
    // or step shows up.
    for (int32_t i = 0; i < kStepEffectCount * kStepLaneCount * kStepsPerLane; ++i)
        plain[static_cast<size_t>(kFirstStepParam + i)] = static_cast<float>(i) / 1000.0f;
    const EngineSettings& s = apply();
    // The layout is written out in numbers: the block starts at 112 and each effect takes 48
    // values, three lanes of 16. Moving the parameters therefore fails here even if the constants
    // move with them.
    for (int32_t e = 0; e < kStepEffectCount; ++e)
        for (int32_t k = 0; k < 48; ++k)
            EXPECT_EQ(s.steps[e][k], plain[static_cast<size_t>(112 + 48 * e + k)]) << e << " " << k;
    // Ties the arithmetic to the catalogue's ids: effect 1, lane 1, step 5 is position 16 + 5 = 21
    // within the effect, or 112 + 48 + 21 = 181 in the plain array.
    EXPECT_EQ(s.steps[1][16 + 5], plain[static_cast<size_t>(indexOf("lane11_5"))]);
    EXPECT_EQ(s.steps[2][47], plain[static_cast<size_t>(indexOf("lane22_15"))]);
}

// Plain values from a broken host path must still give usable settings:
// lengths from their tables, bounded integers and finite beats.
TEST_F(Settings, NonFiniteValuesGiveDefinedSettings) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Every parameter is bad at once, so the limits that depend on another setting, such as build
    // on phrase, are also worked out from bad inputs.
    for (float bad : {nan, inf, -inf}) {
        std::fill(plain.begin(), plain.end(), bad);
        const EngineSettings& s = apply();
        for (double beats : {s.phrase, s.build, s.swelllen, s.sublen, s.downlen, s.echotime, s.zaprate, s.arprate,
                             s.throwlen, s.stutlen, s.switchrate, s.tape, s.gap, s.revin, s.rollstart})
            EXPECT_TRUE(std::isfinite(beats)) << bad;
        // A comparison with NaN is false, so these bounds also fail if either side is NaN.
        EXPECT_LE(s.build, s.phrase);
        EXPECT_LE(s.gap, 0.5 * s.build);
        EXPECT_GE(s.arpoct, 1);
        EXPECT_LE(s.arpoct, 3);
        EXPECT_FALSE(std::isnan(s.echofb));
        EXPECT_LE(s.echofb, 0.92f);
    }
    // The loop ended on negative infinity, so the array is filled with NaN again to pin its exact
    // results: the first phrase entry, seed 0 and the switch off, but feedback at its cap and not
    // at zero.
    std::fill(plain.begin(), plain.end(), nan);
    const EngineSettings& s = apply();
    EXPECT_EQ(s.phrase, 16.0);
    EXPECT_EQ(s.seed, 0);
    EXPECT_EQ(s.fire, 0);
    EXPECT_EQ(s.echofb, 0.92f);
}

// Adds the lane array to the same plain values. Lane conversion reads that array directly, so
// these cases never call apply.
class LaneCopy : public Settings {
protected:
    // Converts every lane, not just the requested one, so the other entries of lanes are equally
    // fresh afterwards. The index must lie from 0 to kLaneCount - 1.
    const LaneSettings& lane(int32_t l) {
        copyLaneSettings(lanes, plain.data());
        return lanes[l];
    }
    LaneSettings lanes[kLaneCount];
};

TEST_F(LaneCopy, DefaultsAreSilentOneShots) {
    copyLaneSettings(lanes, plain.data());
    for (int32_t l = 0; l < kLaneCount; ++l) {
        EXPECT_EQ(lanes[l].level, 0.0f);
        EXPECT_EQ(lanes[l].loop, 0);
        EXPECT_EQ(lanes[l].loopLength, 0);
        EXPECT_EQ(lanes[l].pitch, 0.0f);
    }
    EXPECT_EQ(lanes[2].verb, 0.35f);
    EXPECT_EQ(lanes[6].echo, 0.1f);
    EXPECT_EQ(lanes[6].thunderAmount, 0.4f);
    EXPECT_EQ(lanes[8].thunderAmount, 0.2f);
    // The special values keep label indices as floats, so this 1 is the second label and not a
    // length in beats.
    EXPECT_EQ(lanes[0].special[0], 1.0f);  // "1/8" roll start
    EXPECT_EQ(lanes[0].special[3], 2.0f);  // "Last Bar"
}

TEST_F(LaneCopy, CommonFieldsReadTheLanesOwnParameters) {
    for (int32_t l = 0; l < kLaneCount; ++l) {
        const std::string sl = "sl" + std::to_string(l);
        // Without this, lanes set in earlier rounds would still hold level 0.61 and the leak check
        // below would fail.
        reset();
        set(sl + "lvl", 0.61f);
        set(sl + "mode", 1);
        set(sl + "len", 4);
        set(sl + "pitch", -7);
        set(sl + "echo", 0.33f);
        set(sl + "verb", 0.44f);
        const LaneSettings& s = lane(l);
        EXPECT_EQ(s.level, 0.61f) << l;
        EXPECT_EQ(s.loop, 1) << l;
        EXPECT_EQ(s.loopLength, 4) << l;
        EXPECT_EQ(s.pitch, -7.0f) << l;
        EXPECT_EQ(s.echo, 0.33f) << l;
        EXPECT_EQ(s.verb, 0.44f) << l;
        // Relies on the default level being 0 in every lane: a level of 0.61 anywhere else can
        // only have come from lane l.
        for (int32_t other = 0; other < kLaneCount; ++other)
            if (other != l) {
                EXPECT_EQ(lanes[other].level, 0.0f) << l << " leaked into " << other;
            }
    }
}

TEST_F(LaneCopy, KindSpecificValuesInCatalogueOrder) {
    struct Case {
        int32_t lane;
        // Joined to "sl" and the lane number to form the id, as in "sl5chance"; the position in
        // this list is the expected position in special.
        const char* suffixes[4];
        float values[4];
    };
    const Case cases[] = {
        {1, {"start", "dens", "rise", "where"}, {2, 0.9f, 24, 3}},
        {3, {"dens", "swell", "rise", "bright"}, {0.2f, 0.8f, 12, 0.6f}},
        {5, {"rate", "where", "chance", "spread"}, {2, 3, 0.25f, 12}},
        {7, {"lp", "sub", "drive", "rev"}, {0.35f, 0.6f, 0.9f, 4}},
    };
    for (const Case& c : cases) {
        // Rows use different lanes, so values left from an earlier row cannot disturb a later one.
        for (int32_t i = 0; i < 4; ++i) set("sl" + std::to_string(c.lane) + c.suffixes[i], c.values[i]);
        const LaneSettings& s = lane(c.lane);
        for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(s.special[i], c.values[i]) << c.lane << " " << c.suffixes[i];
    }
    // A Candy rate stays a label index, not a length in beats.
    set("sl4rate", 2);
    EXPECT_EQ(lane(4).special[0], 2.0f);
}

TEST_F(LaneCopy, OffsetAndThunderOnlyOnImpactLanes) {
    // Positions 11 and 12 of a short lane belong to the next lane; they must not leak in.
    std::fill(plain.begin() + kFirstLaneParam, plain.end(), 1.0f);
    set("sl8off", 3);
    set("sl8thunder", 0.55f);
    set("sl6off", 1);
    copyLaneSettings(lanes, plain.data());
    // Everything from the first lane parameter on is 1 unless set above, so a value read from the
    // next lane would appear as 1 or another nonzero number in place of the required 0.
    for (int32_t l = 0; l < 6; ++l) {
        EXPECT_EQ(lanes[l].offset, 0.0f) << l;
        EXPECT_EQ(lanes[l].thunderAmount, 0.0f) << l;
    }
    EXPECT_EQ(lanes[6].offset, 1.0f);
    // Lane 7 has no set call of its own; its 1 comes from the fill, which shows that the offset is
    // really read for this lane.
    EXPECT_EQ(lanes[7].offset, 1.0f);
    EXPECT_EQ(lanes[8].offset, 3.0f);
    EXPECT_EQ(lanes[8].thunderAmount, 0.55f);
}

}  // namespace
