// The factory programs: each starts from the catalogue defaults and changes
// the parameters its row lists, then rewrites whole step lanes.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/plugin.h"
#include "params/catalogue.h"

namespace {

// Expands a table of sparse recipes into complete factory programs and hands them to the plugin.
// Each recipe is laid over a fresh copy of the parameter defaults: its single changes are looked
// up by id and written first, then its step runs fill whole lanes through a function of the step
// number. The plugin's parameter list must therefore be complete before buildPrograms runs,
// because both the defaults and the positions of the values come from it. Targets that are not in
// that list are passed over without an error.
struct Change {
    // Looked up when the programs are built, not when compiled, so a misspelt id compiles and its
    // change is simply left out.
    const char* id;
    // Stored as given, with no clamping or rounding, so a row has to keep within its parameter's
    // range itself.
    float value;  // plain: a choice's label index, a toggle's 0 or 1, whole semitones
};

// Overwrites the 16 steps of one step lane with value(n) for step n.
struct StepRun {
    // Together with the lane this selects the parameters to fill; stepParam turns the pair and a
    // step number into an index.
    StepEffect effect;
    StepLane lane;
    // Called once for each step from 0 to kStepsPerLane - 1, and its result is stored unchanged.
    float (*value)(int32_t n);
};

// The lists only refer to their elements. The arrays behind them live as long as the kRecipes
// table, so a Recipe built from temporary lists elsewhere must not outlive those.
struct Recipe {
    const char* name;
    // Applied from left to right, so if an id appeared twice the later value would win.
    std::initializer_list<Change> changes;
    // Applied after the changes, so a run replaces a change made to the same step.
    std::initializer_list<StepRun> runs;
};

// Four steps each at 0, 1/3, 2/3 and 1: the repeat holds, then jumps.
float repeatStaircase(int32_t n) { return static_cast<float>(n / 4) / 3.0f; }

// A hand-picked scatter of pitch offsets for the glitch, in 1023ths.
constexpr int32_t kGlitchPitchScatter[kStepsPerLane] = {258, 727, 87,  794, 724, 36,  485, 566,
                                                        776, 527, 189, 552, 258, 392, 879, 390};
// Brings the table's whole numbers into 0 to 1: step 0 gives 258 / 1023, about 0.252, and step 14
// gives 879 / 1023, about 0.859. n indexes the table directly and must stay below kStepsPerLane.
float glitchPitchSteps(int32_t n) { return static_cast<float>(kGlitchPitchScatter[n]) / 1023.0f; }

// Each program's "Candy Level" stages everything it adds (every layer, its
// echo and both reverbs, in the balance the program sets) so that over a
// loud master, -1 dBFS peak at about -10 dBFS RMS, the sum entering the
// output stage stays below full scale at the drop, at 128 and 174 BPM, with
// a tenth of the added level to spare: the more a program stacks at the
// drop, the lower its level. Soft Clip is then left for what a user's own
// settings push over. The default, and so "Mainstage Build", is 0.15.
// clang-format off
const Recipe kRecipes[] = {
    /*  0 */ {"Mainstage Build",
              {},
              {}},
    /*  1 */ {"Laser Warehouse",
              {{"candy", 0.14}, {"saw", 0.3}, {"impdecay", 0.75}, {"verblvl", 0.65}, {"zap", 0.55}, {"zapwhere", 2},
               {"arp", 0}, {"sweep", 2}, {"sweepamt", 0.75}, {"switch", 0.45}, {"gap", 2}},
              {}},
    /*  2 */ {"Chip Sparkle Drop",
              {{"candy", 0.16}, {"saw", 0.25}, {"rollstart", 1}, {"shoutchop", 2}, {"zaprate", 2}, {"zapwhere", 3},
               {"arp", 0.7}, {"arprate", 2}, {"arpoct", 3}, {"arpecho", 0.45}, {"stutlen", 1}, {"stutpitch", 12},
               {"gap", 2}},
              {}},
    /*  3 */ {"Brostep Switches",
              {{"candy", 0.13}, {"noisetone", 0.4}, {"imptone", 0.25}, {"sub", 0.85}, {"subglide", 36}, {"sublen", 3},
               {"arp", 0}, {"stutpitch", 12}, {"switch", 0.85}, {"switchwhere", 3}, {"tape", 1}, {"gap", 2}},
              {}},
    /*  4 */ {"Electro House Classic",
              {{"candy", 0.16}, {"build", 3}, {"roll", 0.75}, {"shoutawhen", 3}, {"arp", 0.3}, {"sweepamt", 0.7},
               {"duck", 0.45}, {"wash", 0.45}, {"stutlen", 0}},
              {}},
    /*  5 */ {"Hyper Glitch Fill",
              {{"candy", 0.14}, {"build", 1}, {"rollstart", 2}, {"shoutchop", 3}, {"zaprate", 2}, {"zapwhere", 2},
               {"arprate", 2}, {"arppat", 3}, {"arpwhere", 2}, {"stutlen", 1}, {"stutpitch", 24}, {"switch", 0.9},
               {"switchwhere", 3}, {"switchrate", 2}, {"gap", 1}},
              {}},
    /*  6 */ {"Future Bass Wash",
              {{"candy", 0.17}, {"build", 3}, {"saw", 0.6}, {"sawrange", 36}, {"sawdetune", 0.8}, {"roll", 0.35},
               {"swell", 0.7}, {"swelllen", 3}, {"subglide", 12}, {"verbsize", 0.85}, {"arprate", 1}, {"arppat", 2},
               {"sweep", 2}, {"sweepamt", 0.5}, {"wash", 0.7}, {"stutlen", 0}, {"gap", 4}},
              {}},
    /*  7 */ {"Echo Throw Gap",
              {{"candy", 0.16}, {"shoutecho", 0.85}, {"echotime", 3}, {"echofb", 0.7}, {"arp", 0.2}, {"throw", 0.85},
               {"throwlen", 3}, {"stutlen", 0}, {"gap", 5}},
              {}},
    /*  8 */ {"Sub Quake",
              {{"candy", 0.09}, {"saw", 0}, {"roll", 0.3}, {"impdecay", 0.9}, {"imptone", 0.2}, {"sub", 1},
               {"subglide", 36}, {"sublen", 3}, {"zap", 0}, {"arp", 0}, {"sweep", 2}, {"stutlen", 0}},
              {}},
    /*  9 */ {"Manual Fire (1 Bar)",
              {{"trigger", 1}, {"build", 1}, {"zapwhere", 3}},
              {}},
    /* 10 */ {"Thunder Drop (Kit)",
              {{"candy", 0.06}, {"noise", 0.3}, {"roll", 0.2}, {"impact", 0.4}, {"stutlen", 0}, {"gap", 4},
               {"thundersize", 0.9}, {"rampregion", 1}, {"gateon", 1}, {"sl0smp", 0.75}, {"sl0lvl", 0.7},
               {"sl0dens", 0.8}, {"sl0where", 1}, {"sl2smp", 1}, {"sl2lvl", 0.7}, {"sl2verb", 0.45}, {"sl2swell", 0.6},
               {"sl3smp", 1.0f / 3.0f}, {"sl3lvl", 0.5}, {"sl6lvl", 0.8}, {"sl6sub", 0.5}, {"sl6rev", 2},
               {"sl6thunder", 0.55}, {"sl7smp", 1.0f / 3.0f}, {"sl7lvl", 0.6}, {"sl8smp", 0.5}, {"sl8lvl", 0.6}},
              {}},
    /* 11 */ {"Gate Ramp Build",
              {{"candy", 0.12}, {"stutlen", 0}, {"switchwhere", 0}, {"rampbus", 1}, {"gateon", 1}, {"gatesmooth", 0.2},
               {"sl0lvl", 0.6}, {"sl6smp", 1.0f / 3.0f}, {"sl6lvl", 0.85}, {"sl6echo", 0.4}, {"sl8lvl", 0.55}},
              {{StepEffect::Gate, StepLane::Pitch, stepRise}}},
    /* 12 */ {"Glitch Storm",
              {{"candy", 0.10}, {"stutlen", 0}, {"switchwhere", 0}, {"gap", 2}, {"rampbus", 1}, {"repeaton", 1},
               {"glitchon", 1}, {"sl4smp", 1}, {"sl4lvl", 0.5}, {"sl4rate", 2}, {"sl4where", 2}, {"sl4chance", 0.5},
               {"sl5smp", 0.6}, {"sl5lvl", 0.5}, {"sl5rate", 2}, {"sl5where", 3}, {"sl5spread", 7}, {"sl6smp", 1},
               {"sl6lvl", 0.8}, {"sl7lvl", 0.6}, {"sl7lp", 0.35}, {"sl8smp", 1}, {"sl8lvl", 0.5}},
              {{StepEffect::Repeat, StepLane::Int, repeatStaircase},
               {StepEffect::Repeat, StepLane::Pitch, stepRise},
               {StepEffect::Glitch, StepLane::Pitch, glitchPitchSteps}}},
    /* 13 */ {"Endless Lift",
              {{"candy", 0.11}, {"build", 3}, {"saw", 0}, {"stutlen", 0}, {"shep", 0.7}, {"shepspeed", 0.6},
               {"width", 0.85}, {"sl2smp", 2.0f / 3.0f}, {"sl2lvl", 0.6}, {"sl2dens", 0.5}, {"sl2swell", 0.4},
               {"sl3smp", 1}, {"sl3lvl", 0.5}, {"sl3verb", 0.6}, {"sl3dens", 0.8}, {"sl3bright", 0.6}, {"sl6lvl", 0.85},
               {"sl6thunder", 0.6}, {"sl8lvl", 0.6}},
              {}},
    /* 14 */ {"Metal Slam Drop",
              {{"candy", 0.05}, {"impact", 0.3}, {"echotime", 3}, {"echofb", 0.6}, {"stutlen", 0}, {"rampregion", 2},
               {"repeaton", 1}, {"sl0smp", 1}, {"sl0lvl", 0.75}, {"sl0start", 0}, {"sl0dens", 1}, {"sl0rise", 12},
               {"sl6smp", 2.0f / 3.0f}, {"sl6lvl", 0.9}, {"sl6echo", 0.55}, {"sl6rev", 1}, {"sl7lvl", 0.7},
               {"sl7lp", 0.3}, {"sl7sub", 0.6}, {"sl8smp", 0.5}, {"sl8lvl", 0.6}},
              {{StepEffect::Repeat, StepLane::Pitch, stepRise}}},
    /* 15 */ {"Chip Rush",
              {{"candy", 0.12}, {"arp", 0.4}, {"arprate", 2}, {"stutlen", 0}, {"rampregion", 2}, {"repeaton", 1},
               {"sl0smp", 0.5}, {"sl0lvl", 0.6}, {"sl0dens", 1}, {"sl2lvl", 0.5}, {"sl4smp", 0.2}, {"sl4lvl", 0.6},
               {"sl4mode", 1}, {"sl4chance", 0.9}, {"sl5smp", 0.6}, {"sl5lvl", 0.55}, {"sl5rate", 2}, {"sl5where", 3},
               {"sl5spread", 7}, {"sl6smp", 1.0f / 3.0f}, {"sl6lvl", 0.8}, {"sl8smp", 1}, {"sl8lvl", 0.5}},
              {{StepEffect::Repeat, StepLane::Pitch, stepCube}}},
    /* 16 */ {"Full Kit Drop",
              {{"candy", 0.11}, {"noise", 0.2}, {"saw", 0.1}, {"roll", 0}, {"impact", 0.25}, {"sub", 0.5}, {"zap", 0},
               {"arp", 0}, {"stutlen", 0}, {"sl0smp", 0.75}, {"sl0lvl", 0.7}, {"sl0where", 1}, {"sl1smp", 0.25},
               {"sl1lvl", 0.55}, {"sl1mode", 1}, {"sl2smp", 1}, {"sl2lvl", 0.65}, {"sl3smp", 2.0f / 3.0f},
               {"sl3lvl", 0.45}, {"sl3dens", 0.6}, {"sl4smp", 0.8}, {"sl4lvl", 0.45}, {"sl4chance", 0.6}, {"sl5smp", 1},
               {"sl5lvl", 0.45}, {"sl5rate", 2}, {"sl5where", 3}, {"sl6lvl", 0.9}, {"sl6sub", 0.45},
               {"sl7smp", 2.0f / 3.0f}, {"sl7lvl", 0.6}, {"sl7off", 2}, {"sl8lvl", 0.6}},
              {}},
};
// clang-format on

static_assert(sizeof kRecipes / sizeof kRecipes[0] == kProgramCount);

// A linear search that returns the position of the first match, which is also the position of that
// parameter's value in a program.
int32_t findParameter(const mpc::Plugin& plugin, const char* id) {
    for (size_t i = 0; i < plugin.parameters.size(); ++i)
        if (plugin.parameters[i].id == id) return static_cast<int32_t>(i);
    // Not a valid index: callers must test for it before converting to size_t, where it would
    // become a huge number.
    return -1;
}

}  // namespace

// Calls addProgram once per recipe, with one value per parameter in the order of
// plugin.parameters. Calling it a second time would submit the whole table again.
void buildPrograms(mpc::Plugin& plugin) {
    const size_t count = plugin.parameters.size();
    // Gathered once and only copied from afterwards, so every recipe starts from the same values.
    std::vector<float> defaults(count);
    for (size_t i = 0; i < count; ++i) defaults[i] = plugin.parameters[i].defaultValue;

    // Table order is the order in which programs are added, so moving a row changes which program
    // a number stands for. The static_assert above ties the number of rows to kProgramCount.
    for (const Recipe& recipe : kRecipes) {
        // A new copy for each recipe keeps one program's settings out of the next. A recipe with
        // two empty lists, such as "Mainstage Build", is exactly the defaults.
        std::vector<float> values = defaults;
        for (const Change& change : recipe.changes) {
            const int32_t index = findParameter(plugin, change.id);
            // An unknown id leaves the defaults as they are, and the test also keeps -1 from being
            // used as an index.
            if (index >= 0) values[static_cast<size_t>(index)] = change.value;
        }
        // For "Glitch Storm" this fills three lanes; in the first, repeatStaircase writes 0 to
        // steps 0 to 3, 1/3 to steps 4 to 7, 2/3 to steps 8 to 11 and 1 to steps 12 to 15.
        for (const StepRun& run : recipe.runs) {
            for (int32_t n = 0; n < kStepsPerLane; ++n) {
                // The cast makes a negative index very large, so the single comparison with count
                // rejects both ends.
                const size_t index = static_cast<size_t>(stepParam(run.effect, run.lane, n));
                if (index < count) values[index] = run.value(n);
            }
        }
        // The vector is given away here, which is fine because the next pass makes its own copy
        // from defaults.
        plugin.addProgram(recipe.name, std::move(values));
    }
}
