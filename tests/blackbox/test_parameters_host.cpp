// The parameter list and the factory programs as a host sees them: counts,
// names, ids in chunk order, normalized defaults, units, automation and
// properties, program names and program selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "plugin_host.h"

using testhost::PluginHost;

namespace {

// Each test loads its own plug-in through PluginHost and asks it questions through the host's
// dispatcher, so nothing carries over between tests. An id list built here on its own terms is
// compared with the one the plug-in reports; once they agree, ids turn into indexes, and values,
// display texts and properties are read by index. Program and chunk tests first move parameters
// off their defaults and then check what a selection or a load puts back. The last test runs audio
// blocks and reads the clock's position from the status text.
constexpr int32_t kCount = 365;

// The position in this table is the parameter index, 0 to 102, so an id added, dropped or moved
// here shifts every later index the tests use, such as 103 for the first shape and 361 for
// "tempo".
const char* const kFixedIds[103] = {
    "volume",      "mix",         "candy",      "hype",      "trigger",     "phrase",     "build",      "fire",
    "key",         "scale",       "seed",       "softclip",  "progress",    "status",     "noise",      "noisetone",
    "curve",       "saw",         "sawrange",   "sawdetune", "roll",        "rollstart",  "rollpitch",  "swell",
    "swelllen",    "impact",      "impdecay",   "imptone",   "sub",         "subglide",   "sublen",     "suboct",
    "down",        "downlen",     "shouta",     "shoutalvl", "shoutapitch", "shoutawhen", "shoutb",     "shoutblvl",
    "shoutbpitch", "shoutbwhen",  "shoutchop",  "shoutecho", "rescan",      "echotime",   "echofb",     "echotone",
    "echowidth",   "verbsize",    "verblvl",    "zap",       "zaprate",     "zapwhere",   "zapsweep",   "arp",
    "arpchord",    "arprate",     "arpoct",     "arppat",    "arpwhere",    "arpecho",    "sweep",      "sweepamt",
    "sweepres",    "duck",        "wash",       "throw",     "throwlen",    "stutter",    "stutlen",    "stutpitch",
    "switch",      "switchwhere", "switchrate", "tape",      "gap",         "fxsample",   "fxlevel",    "fxmode",
    "fxpitch",     "fxrise",      "fxecho",     "impsource", "impsample",   "implevel",   "imppitch",   "thunder",
    "thundersize", "impecho",     "revin",      "shep",      "shepspeed",   "width",      "rampregion", "rampbus",
    "gateon",      "gatemix",     "gatesmooth", "repeaton",  "repeatmix",   "glitchon",   "glitchmix",
};

// The whole id list: the fixed block, then the three generated families.
std::vector<std::string> expectedIds() {
    // Order matters as much as content, because the result is compared element by element with
    // what the plug-in reports.
    std::vector<std::string> ids(std::begin(kFixedIds), std::end(kFixedIds));
    char id[48];
    for (int e = 0; e < 3; ++e)
        for (int s = 0; s < 3; ++s) {
            // These nine take indexes 103 to 111, with the second digit running fastest: "shape11"
            // is 103 + 1 * 3 + 1 = 107.
            std::snprintf(id, sizeof id, "shape%d%d", e, s);
            ids.push_back(id);
        }
    for (int e = 0; e < 3; ++e)
        for (int s = 0; s < 3; ++s)
            for (int n = 0; n < 16; ++n) {
                // The 144 steps start at index 112, at 112 + (e * 3 + s) * 16 + n. For "lane12_7"
                // that is 112 + 80 + 7 = 199. The id counts steps from 0 while the shown name
                // counts from 1, so this one reads "Repeat Pitch 8".
                std::snprintf(id, sizeof id, "lane%d%d_%d", e, s, n);
                ids.push_back(id);
            }
    const std::vector<const char*> common = {"smp", "lvl", "mode", "len", "pitch", "echo", "verb"};
    // Suffixes that follow the seven common ones, one row for each kind of lane. The first three
    // kinds come to 11 parameters a lane, the last to 13.
    const std::vector<const char*> perKind[] = {{"start", "dens", "rise", "where"},
                                                {"dens", "swell", "rise", "bright"},
                                                {"rate", "where", "chance", "spread"},
                                                {"lp", "sub", "drive", "rev", "off", "thunder"}};
    // Maps each of the nine lanes to a row of perKind. Six lanes of 11 and three of 13 make 105
    // parameters, at indexes 256 to 360; lane 6, the first of the last kind, starts at 256 + 66 =
    // 322.
    const int kinds[9] = {0, 0, 1, 1, 2, 2, 3, 3, 3};
    for (int lane = 0; lane < 9; ++lane) {
        std::vector<const char*> suffixes = common;
        suffixes.insert(suffixes.end(), perKind[kinds[lane]].begin(), perKind[kinds[lane]].end());
        for (const char* suffix : suffixes) ids.push_back("sl" + std::to_string(lane) + suffix);
    }
    for (const char* id : {"tempo", "firenote", "firecc", "midichan"}) ids.push_back(id);  // appended after the lanes
    // The total is 103 + 9 + 144 + 105 + 4 = 365, which has to equal kCount.
    return ids;
}

// Fetches one parameter's properties by value. It uses EXPECT rather than ASSERT because an ASSERT
// can only return from a void function; after a failed call the caller therefore goes on with the
// fill pattern.
VstParameterProperties properties(PluginHost& host, int32_t index) {
    VstParameterProperties p;
    // The non-zero fill exposes fields the plug-in leaves unwritten. A minInteger expected to be 0
    // would otherwise pass by luck on a zeroed struct.
    std::memset(&p, 0x5A, sizeof p);
    EXPECT_EQ(host.dispatch(effGetParameterProperties, index, 0, &p), 1) << index;
    return p;
}

}  // namespace

TEST(ParametersHost, CountsAndNamesAtEveryBlockBoundary) {
    PluginHost host;
    ASSERT_NE(host.effect, nullptr);
    EXPECT_EQ(host.effect->numParams, kCount);
    EXPECT_EQ(host.effect->numPrograms, 17);
    // Indexes on both sides of the joins between families, so a family that is one entry too long
    // or too short shows up at the next join: 102 and 103, 111 and 112, 255 and 256, 321 and 322,
    // 360 and 361.
    const std::pair<int32_t, const char*> names[] = {
        {0, "Volume"},
        {13, "Status"},
        {102, "Glitch Mix"},
        {103, "Gate Vol Shape"},
        {111, "Glitch Pitch Shape"},
        {112, "Gate Vol 1"},
        {127, "Gate Vol 16"},
        {128, "Gate Int 1"},
        {255, "Glitch Pitch 16"},
        {256, "Perc 1 Sample"},
        {266, "Perc 1 Where"},
        {267, "Perc 2 Sample"},
        {321, "Candy 2 Spread"},
        {322, "Impact 1 Sample"},
        {334, "Impact 1 Thunder"},
        {348, "Cymbal Sample"},
        {360, "Cymbal Thunder"},
        {361, "Tempo"},
        {362, "Fire Note"},
        {363, "Fire CC"},
        {364, "MIDI Channel"},
    };
    for (const auto& [index, name] : names) EXPECT_EQ(host.name(index), name) << index;
    EXPECT_EQ(host.name(kCount), std::string(256 - 1, '\x7F')) << "an index past the list writes nothing";
}

TEST(ParametersHost, IdsInChunkOrder) {
    PluginHost host;
    EXPECT_EQ(host.parameterIds(), expectedIds());
}

TEST(ParametersHost, NormalizedDefaults) {
    PluginHost host;
    struct Case {
        const char* id;
        float normalized;
    };
    // Step 3 of a 16-step lane sits at 3 / 15 = 0.2 of the way along. The lane21 default is a
    // cubic rise, so that step holds 0.2 cubed, about 0.008.
    const float fifth = 3.0f / 15.0f;
    // Whole-number parameters are normalized as (value - min) / (max - min). "imppitch" runs from
    // -24 to 12, so 0 semitones gives 24 / 36 = 2/3; "arpoct" runs from 1 to 3, so 2 gives 0.5; a
    // seed of 77 gives 77 / 9999.
    const Case cases[] = {
        {"volume", 0.5f},
        {"mix", 1.0f},
        {"seed", 77.0f / 9999.0f},
        {"key", 9.0f / 11.0f},
        {"scale", 1.0f},
        {"phrase", 1.0f / 3.0f},
        {"build", 0.5f},
        {"softclip", 1.0f},
        {"fire", 0.0f},
        {"imppitch", 2.0f / 3.0f},
        {"arpoct", 0.5f},
        {"shoutapitch", 0.5f},
        {"fxpitch", 0.5f},
        {"sawrange", 0.5f},
        {"stutpitch", 7.0f / 24.0f},
        {"gap", 0.6f},
        {"shape11", 0.0f},
        {"lane00_0", 0.8f},
        {"lane21_3", fifth * (fifth * fifth)},
        {"lane11_5", 1.0f / 3.0f},
        {"lane22_15", 0.5f},
        {"sl0lvl", 0.0f},
        {"sl0start", 0.5f},
        {"sl0where", 2.0f / 3.0f},
        {"sl2verb", 0.35f},
        {"sl6echo", 0.1f},
        {"sl8thunder", 0.2f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(host.get(host.indexOf(c.id)), c.normalized) << c.id;
    // EXPECT_FLOAT_EQ above tolerates a few units in the last place; this one asks for the exact
    // float.
    EXPECT_EQ(host.get(host.indexOf("lane11_5")), 1.0f / 3.0f);
}

TEST(ParametersHost, SemitoneLabelsAndAutomation) {
    PluginHost host;
    const std::vector<std::string> ids = host.parameterIds();
    // The loop below indexes ids up to kCount - 1, so a shorter list has to end the test here.
    ASSERT_EQ(ids.size(), static_cast<size_t>(kCount));
    // Every parameter shown in semitones. Names alone don't decide it: "rise" counts for lanes 0
    // to 3 and "spread" for lanes 4 and 5, while the octave parameters stay out.
    const std::vector<std::string> semitones = {
        "sawrange", "rollpitch", "subglide", "shoutapitch", "shoutbpitch", "stutpitch", "fxpitch",   "fxrise",
        "imppitch", "sl0pitch",  "sl1pitch", "sl2pitch",    "sl3pitch",    "sl4pitch",  "sl5pitch",  "sl6pitch",
        "sl7pitch", "sl8pitch",  "sl0rise",  "sl1rise",     "sl2rise",     "sl3rise",   "sl4spread", "sl5spread"};
    for (int32_t i = 0; i < kCount; ++i) {
        const bool st = std::find(semitones.begin(), semitones.end(), ids[static_cast<size_t>(i)]) != semitones.end();
        // A host that prints the display text and the label side by side
        // reads the unit once: the display carries it, the label is empty.
        const std::string pair = host.display(i) + "|" + host.label(i);
        EXPECT_EQ(host.label(i), "") << ids[static_cast<size_t>(i)];
        if (st) {
            EXPECT_EQ(pair.substr(pair.size() - 4), " st|") << ids[static_cast<size_t>(i)];
            // find returns the first " st", which must also be the one at the end. A text such as
            // "7 st st|" would pass the line above but is caught here, since its first match comes
            // earlier.
            EXPECT_EQ(pair.find(" st"), pair.size() - 4) << ids[static_cast<size_t>(i)] << ": " << pair;
        }
        const bool output = ids[static_cast<size_t>(i)] == "progress" || ids[static_cast<size_t>(i)] == "status";
        // The two outputs must refuse automation, and all other parameters must accept it.
        EXPECT_EQ(host.dispatch(effCanBeAutomated, i), output ? 0 : 1) << ids[static_cast<size_t>(i)];
    }
}

TEST(ParametersHost, PropertiesByKind) {
    PluginHost host;
    // A whole-number parameter must carry both flags together; either one alone matches none of
    // the three accepted kinds.
    constexpr int32_t intFlags = kVstParameterUsesIntegerMinMax | kVstParameterUsesIntStep;
    struct Case {
        const char* id;
        int32_t flags;
        int32_t minInteger, maxInteger;
        const char* label;
    };
    const Case cases[] = {
        {"volume", 0, 0, 0, "Volume"},
        {"progress", 0, 0, 0, "Progress"},
        {"trigger", intFlags, 0, 2, "Trigger"},
        {"key", intFlags, 0, 11, "Key"},
        {"seed", intFlags, 0, 9999, "Seed"},
        {"imppitch", intFlags, -24, 12, "Impact Sample Pitch"},
        {"arpoct", intFlags, 1, 3, "Arp Octaves"},
        {"softclip", kVstParameterIsSwitch, 0, 0, "Soft Clip"},
        {"glitchon", kVstParameterIsSwitch, 0, 0, "Glitch On"},
        {"shape22", intFlags, 0, 11, "Glitch Pitch Shape"},
        {"lane12_7", 0, 0, 0, "Repeat Pitch 8"},
        {"sl3len", intFlags, 0, 5, "Riser 2 Loop Len"},
        {"sl5pitch", intFlags, -24, 24, "Candy 2 Pitch"},
        {"sl8off", intFlags, 0, 3, "Cymbal Offset"},
        {"firenote", intFlags, -1, 127, "Fire Note"},
        {"midichan", intFlags, 0, 16, "MIDI Channel"},
    };
    for (const Case& c : cases) {
        const VstParameterProperties p = properties(host, host.indexOf(c.id));
        // The category flag is masked out because every parameter carries it, which the loop over
        // the whole list checks separately.
        EXPECT_EQ(p.flags & ~kVstParameterSupportsDisplayCategory, c.flags) << c.id;
        // Switches and continuous parameters must report 0 for both limits, written explicitly,
        // since properties() fills the struct with another value first.
        EXPECT_EQ(p.minInteger, c.minInteger) << c.id;
        EXPECT_EQ(p.maxInteger, c.maxInteger) << c.id;
        EXPECT_EQ(p.stepInteger, c.flags == intFlags ? 1 : 0) << c.id;
        EXPECT_STREQ(p.label, c.label) << c.id;
    }

    // Over the whole list: 6 switches, 103 whole-number parameters (73 choices
    // and 30 integers), every integer range non-empty.
    int32_t switches = 0, wholeNumbers = 0;
    for (int32_t i = 0; i < kCount; ++i) {
        VstParameterProperties p = properties(host, i);
        EXPECT_TRUE(p.flags & kVstParameterSupportsDisplayCategory) << i;
        p.flags &= ~kVstParameterSupportsDisplayCategory;
        if (p.flags == kVstParameterIsSwitch) ++switches;
        if (p.flags == intFlags) {
            ++wholeNumbers;
            // Strictly less, so a choice with a single entry, 0 to 0, would fail.
            EXPECT_LT(p.minInteger, p.maxInteger) << i;
        }
        // Each parameter is exactly one of three kinds: continuous, switch or whole number. With 6
        // switches and 103 whole numbers, the other 256 are continuous.
        EXPECT_TRUE(p.flags == 0 || p.flags == kVstParameterIsSwitch || p.flags == intFlags) << i;
    }
    EXPECT_EQ(switches, 6);
    EXPECT_EQ(wholeNumbers, 103);
}

TEST(ProgramsHost, NamesOfAllSeventeen) {
    PluginHost host;
    const char* names[17] = {
        "Mainstage Build",    "Laser Warehouse",  "Chip Sparkle Drop", "Brostep Switches", "Electro House Classic",
        "Hyper Glitch Fill",  "Future Bass Wash", "Echo Throw Gap",    "Sub Quake",        "Manual Fire (1 Bar)",
        "Thunder Drop (Kit)", "Gate Ramp Build",  "Glitch Storm",      "Endless Lift",     "Metal Slam Drop",
        "Chip Rush",          "Full Kit Drop"};
    for (int32_t i = 0; i < 17; ++i) {
        char text[64] = {};
        EXPECT_EQ(host.dispatch(effGetProgramNameIndexed, i, 0, text), 1);
        EXPECT_STREQ(text, names[i]);
    }
    // Index 17 is the first one past the end. The buffer is null, so the index has to be refused
    // before anything is written.
    EXPECT_EQ(host.dispatch(effGetProgramNameIndexed, 17, 0, nullptr), 0);
    // Reading the names by index must not have selected any of those programs.
    EXPECT_EQ(host.dispatch(effGetProgram), 0);
    EXPECT_EQ(host.text(effGetProgramName, 0), "Mainstage Build");
}

TEST(ProgramsHost, SelectionWritesTheListedValuesOnly) {
    PluginHost host;
    const std::vector<std::string> ids = host.parameterIds();
    std::vector<float> defaults;
    // Taken before any program is selected, so these are the values of a newly created plug-in.
    for (int32_t i = 0; i < kCount; ++i) defaults.push_back(host.get(i));
    auto index = [&](const char* id) {
        // An unknown id gives ids.size(), one past the last parameter, and not an error.
        return static_cast<int32_t>(std::find(ids.begin(), ids.end(), id) - ids.begin());
    };

    host.dispatch(effSetProgram, 0, 9);
    EXPECT_EQ(host.dispatch(effGetProgram), 9);
    EXPECT_EQ(host.text(effGetProgramName, 0), "Manual Fire (1 Bar)");
    EXPECT_EQ(host.display(index("trigger")), "Manual");
    EXPECT_EQ(host.display(index("build")), "1 Bar");
    EXPECT_EQ(host.display(index("zapwhere")), "After Drop");
    for (int32_t i = 0; i < kCount; ++i) {
        const std::string& id = ids[static_cast<size_t>(i)];
        // The three parameters program 9 sets were checked above through their display texts; the
        // two outputs are not settings, so they are left out.
        if (id == "trigger" || id == "build" || id == "zapwhere" || id == "progress" || id == "status") continue;
        EXPECT_EQ(host.get(i), defaults[static_cast<size_t>(i)]) << id;
    }

    // A program with step runs, then back to the defaults.
    host.dispatch(effSetProgram, 0, 15);
    EXPECT_EQ(host.dispatch(effGetProgram), 15);
    // The lane follows the cube of step / 15: step 0 gives 0, step 15 gives 1 and step 3 gives 0.2
    // cubed. The product is grouped as 0.2 * (0.2 * 0.2) because the comparison is exact and
    // another grouping may round differently.
    EXPECT_EQ(host.get(index("lane12_0")), 0.0f);
    EXPECT_EQ(host.get(index("lane12_15")), 1.0f);
    EXPECT_EQ(host.get(index("lane12_3")), 0.2f * (0.2f * 0.2f));
    // Program 9 left the trigger on "Manual", so this also shows that a selection resets what the
    // new program doesn't list, instead of keeping the previous program's value.
    EXPECT_EQ(host.get(index("trigger")), 0.0f) << "Chip Rush keeps the default trigger";
    EXPECT_FLOAT_EQ(host.get(index("sl4mode")), 1.0f);

    host.dispatch(effSetProgram, 0, 0);
    EXPECT_EQ(host.dispatch(effGetProgram), 0);
    // Program 0 has to match a newly created plug-in bit for bit, even after two other programs
    // were selected.
    for (int32_t i = 0; i < kCount; ++i) {
        const std::string& id = ids[static_cast<size_t>(i)];
        if (id == "progress" || id == "status") continue;
        EXPECT_EQ(host.get(i), defaults[static_cast<size_t>(i)]) << id;
    }

    host.dispatch(effSetProgram, 0, 17);
    EXPECT_EQ(host.dispatch(effGetProgram), 0) << "a program number past the list is ignored";
}

// A song saved before "Tempo" and the MIDI controls existed (its chunk names
// every older control but not these) loads with its own values and these at
// their defaults, whatever they were before.
TEST(ParametersHost, ChunkSavedBeforeTempoLoadsItsDefault) {
    std::ifstream in(std::string(CRESTLINE_TEST_DATA) + "/saved-before-tempo.state", std::ios::binary);
    const std::vector<uint8_t> chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that can't be opened reads as an empty chunk, so the test stops here and not with a
    // puzzling load failure.
    ASSERT_GT(chunk.size(), 16u);
    PluginHost host;
    const int32_t tempo = host.indexOf("tempo");
    ASSERT_EQ(tempo, 361);
    // Moved off its default of 120 first; otherwise a load that left the tempo alone would pass as
    // well.
    ASSERT_TRUE(host.type(tempo, "140"));
    ASSERT_EQ(host.display(tempo), "140 BPM");
    const struct {
        const char* id;
        const char* typed;
        const char* byDefault;
    } later[] = {{"firenote", "60", "36"}, {"firecc", "7", "Off"}, {"midichan", "10", "Omni"}};
    for (const auto& c : later) ASSERT_TRUE(host.type(host.indexOf(c.id), c.typed)) << c.id;
    ASSERT_TRUE(host.loadChunk(chunk));
    EXPECT_EQ(host.display(tempo), "120 BPM");
    for (const auto& c : later) EXPECT_EQ(host.display(host.indexOf(c.id)), c.byDefault) << c.id;
    // The seed's default is 77, so 4321 can only have come from the chunk: the load restored the
    // saved values and did more than reset everything.
    EXPECT_EQ(host.display(host.indexOf("seed")), "4321");
    EXPECT_EQ(host.display(host.indexOf("volume")), "75%");
    EXPECT_EQ(host.display(host.indexOf("trigger")), "Free");
}

// Narrow displays show the 7-character short label: one of its own for each
// of the parameters, and the groups as categories, numbered from 1 in order,
// each a run of neighbouring parameters that knows its size.
TEST(ParametersHost, ShortLabelsUniqueAndCategoriesInRuns) {
    PluginHost host;
    std::set<std::string> labels;
    std::map<int32_t, int32_t> members;
    std::map<int32_t, std::string> names;
    int32_t previous = 0;
    for (int32_t i = 0; i < kCount; ++i) {
        const VstParameterProperties p = properties(host, i);
        // The read is bounded by the field's size, as a label that fills its field may lack a
        // terminator. The fill pattern from properties() would then count as part of the label and
        // could break the length limit below.
        const std::string label(p.shortLabel, strnlen(p.shortLabel, sizeof p.shortLabel));
        EXPECT_FALSE(label.empty()) << i;
        EXPECT_LE(label.size(), 7u) << i;
        EXPECT_TRUE(labels.insert(label).second) << i << " \"" << label << "\" is not unique";
        // Staying in a category or moving on to the next number is allowed. Going back, as from 3
        // to 2, or skipping, as from 2 to 4, fails. Starting from 0 lets the first parameter open
        // category 1.
        ASSERT_TRUE(p.category == previous || p.category == previous + 1) << i << ": categories come in runs";
        previous = p.category;
        ++members[p.category];
        const std::string name(p.categoryLabel, strnlen(p.categoryLabel, sizeof p.categoryLabel));
        EXPECT_FALSE(name.empty()) << i;
        // Looked up with count first, because operator[] would insert an empty name and the
        // comparison would fail on the first member of each category.
        if (names.count(p.category)) {
            EXPECT_EQ(names[p.category], name) << i;
        }
        names[p.category] = name;
    }
    // A second pass is needed because a category's size is known only after the whole list has
    // been counted.
    for (int32_t i = 0; i < kCount; ++i) {
        const VstParameterProperties p = properties(host, i);
        EXPECT_EQ(p.numParametersInCategory, members[p.category]) << i;
    }
    EXPECT_EQ(labels.size(), static_cast<size_t>(kCount));
    EXPECT_EQ(names[1], "Global");
    // After the loop, previous holds the last category number, so these two are the last groups in
    // the list.
    EXPECT_EQ(names[previous - 1], "Tempo");
    EXPECT_EQ(names[previous], "MIDI");
    EXPECT_EQ(names.size(), 26u);
    std::set<std::string> distinct;
    // Categories with different numbers must not share a name; the loop above only checks that one
    // number keeps one name.
    for (const auto& [number, name] : names) EXPECT_TRUE(distinct.insert(name).second) << name;
    struct Case {
        const char* id;
        const char* label;
    };
    for (const Case& c : {Case{"volume", "Volume"}, Case{"implevel", "ImpLvl"}, Case{"shape21", "GlIShp"},
                          Case{"lane12_15", "RpP16"}, Case{"sl8thunder", "CyThndr"}, Case{"tempo", "Tempo"}}) {
        const VstParameterProperties p = properties(host, host.indexOf(c.id));
        EXPECT_STREQ(p.shortLabel, c.label) << c.id;
    }
}

// Without a host tempo the free-running clock counts at "Tempo"; once the
// host has sent one (here with its transport stopped), blocks without any
// time information keep it. Two seconds from beat 0, the drop at beat 32.
TEST(ParametersHost, FreeClockFollowsTempoWhileTheHostSendsNone) {
    struct Case {
        const char* tempo;
        double hostTempo;  // > 0: one stopped block at this tempo first
        const char* status;
    };
    // The status gives the distance to beat 32 in bars of four beats. Two seconds at 120 BPM are 4
    // beats, leaving 28 / 4 = 7.0 bars; at 240 they are 8 beats, leaving 6.0; at 60 they are 2
    // beats, leaving 7.5.
    const Case cases[] = {
        {"120", 0, "WAITING  -  drop in 7.0 bars"},   // 4 beats
        {"240", 0, "WAITING  -  drop in 6.0 bars"},   // 8 beats
        {"240", 60, "WAITING  -  drop in 7.5 bars"},  // the host's 60: 2 beats
    };
    for (const Case& c : cases) {
        // A new plug-in for each case, so a tempo sent by the host in one case can't be remembered
        // in the next.
        PluginHost host;
        ASSERT_TRUE(host.type(host.indexOf("trigger"), "Free"));
        ASSERT_TRUE(host.type(host.indexOf("tempo"), c.tempo));
        host.resume(44100.0f, 441);
        std::vector<float> left(441), right(441);
        // 200 blocks of 441 frames are 88200 frames, two seconds at 44100 Hz.
        int32_t blocks = 200;
        if (c.hostTempo > 0) {
            host.play(c.hostTempo, 0.0);
            host.stop();
            host.state.time.ppqPos = 0.0;
            host.process(left.data(), right.data(), 441);
            // The stopped block counts towards the two seconds, so every case processes the same
            // number of frames.
            --blocks;
        }
        // From here on the host gives no time information. In the first two cases that holds from
        // the very first block, so "Tempo" is the only source; in the third, the 60 already
        // received must win over the typed 240.
        host.state.provideTime = false;
        for (int32_t b = 0; b < blocks; ++b) host.process(left.data(), right.data(), 441);
        EXPECT_EQ(host.display(host.indexOf("status")), c.status) << c.tempo << " " << c.hostTempo;
    }
}
