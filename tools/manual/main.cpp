// crestline-manual: the manual's reference tables, made from the parameter
// catalogue and the factory programs of the plug-in itself, so that names,
// ranges, defaults and choices can never drift from what a host shows; the
// check that every control, program and status text has its sentences and every picture
// exists; and the spectrograms of the manual's pictures.
//
//   crestline-manual tables MANUAL.md ENTRIES > OUT.md
//   crestline-manual check ENTRIES MANUAL.md
//   crestline-manual check-pictures INDEX.html
//   crestline-manual spectrogram IN.wav OUT.svg [--tempo BPM] [--title TEXT]
#include <fnmatch.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/parameter.h"
#include "crestline/crestline.h"
#include "engine/engine.h"
#include "params/catalogue.h"
#include "params/descriptor.h"
#include "samples/sample_loader.h"
#include "sonogram.h"

namespace {

// One line of the entries file, split at its first ": ". The key is kept as written and the text
// may be empty at this stage, which runCheck reports later. Order in the file matters, because
// entryFor takes the first pattern that fits.
struct Entry {
    std::string key;  // a parameter id, a pattern of ids ("lane00_*", "sl[01]dens") or "program NAME"
    std::string text;
    // Counted from 1, for the messages of runCheck.
    int line = 0;
};

// The trailing space belongs to the prefix: programEntry joins it directly to a name, and a key
// such as "programs" does not count as a program key.
const char* kProgramPrefix = "program ";
const char* kStatusPrefix = "status ";

// Program lines and status-line lines name no parameter.
bool isProgramKey(const std::string& key) {
    // rfind with position 0 can match at the start alone, so this is a "starts with" test. Without
    // it, program and status keys would be tried as patterns against parameter ids.
    return key.rfind(kProgramPrefix, 0) == 0 || key.rfind(kStatusPrefix, 0) == 0;
}

// The states the status line tells apart: the timeline's status codes, and
// Manual mode waiting for Fire, which has a text of its own.
struct StatusRow {
    // The whole key in the entries file, prefix included.
    const char* key;
    int32_t code;
    // Whether the trigger parameter is set to 1 while this row's text is made. It is what
    // separates "status manual" from "status waiting", which share one code.
    bool manual;
};
// The order here is the order of the rows in the status table. runCheck asks for an entry for each
// row, so a new state needs a line in the entries file too.
constexpr StatusRow kStatusRows[] = {
    {"status stopped", kStatusStopped, false},   {"status waiting", kStatusWaiting, false},
    {"status manual", kStatusWaiting, true},     {"status armed", kStatusArmed, false},
    {"status building", kStatusBuilding, false}, {"status gap", kStatusGap, false},
    {"status drop", kStatusDrop, false},
};
constexpr size_t kHostTextLength = 31;  // a host is handed at most this much of a display text

// Appends to lines without clearing it first. An empty file is a success that adds nothing; false
// means the file could not be opened.
bool readLines(const std::string& path, std::vector<std::string>& lines) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return true;
}

// One entry a line: "key: sentences". Blank lines and lines starting with #
// are skipped.
bool readEntries(const std::string& path, std::vector<Entry>& entries, std::string& error) {
    std::vector<std::string> lines;
    if (!readLines(path, lines)) {
        error = "cannot read " + path;
        return false;
    }
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        // The # counts in the first column alone; with a space before it the line is read as an
        // entry.
        if (line.empty() || line[0] == '#') continue;
        // The separator is the colon and the space together, and the first one wins. "gain: Level:
        // in dB" gives the key "gain" and the text "Level: in dB", while a colon without a space
        // stays in the key. A line with no key before the separator is refused.
        const size_t colon = line.find(": ");
        if (colon == std::string::npos || colon == 0) {
            error = path + ":" + std::to_string(n + 1) + ": expected \"key: text\"";
            return false;
        }
        // A found separator guarantees that colon + 2 is at most the line's length, so substr
        // cannot throw. "key: " with nothing behind it yields an empty text.
        entries.push_back({line.substr(0, colon), line.substr(colon + 2), static_cast<int>(n + 1)});
    }
    return true;
}

// fnmatch returns 0 for a match, and the pattern has to cover the whole id: "sl[01]dens" takes
// "sl0dens" and "sl1dens" but not "sl2dens".
bool matches(const std::string& pattern, const std::string& id) { return fnmatch(pattern.c_str(), id.c_str(), 0) == 0; }

// The first fitting pattern in file order, or null. Whether a second one would fit too goes
// unnoticed here; runCheck looks for that. The pointer leads into entries, so it holds until that
// vector changes.
const Entry* entryFor(const std::vector<Entry>& entries, const std::string& id) {
    for (const Entry& e : entries)
        if (!isProgramKey(e.key) && matches(e.key, id)) return &e;
    return nullptr;
}

// Compares the key letter for letter, so a * or [ in a program's name stands for itself and is not
// read as a pattern.
const Entry* keyedEntry(const std::vector<Entry>& entries, const std::string& key) {
    for (const Entry& e : entries)
        if (e.key == key) return &e;
    return nullptr;
}

const Entry* programEntry(const std::vector<Entry>& entries, const std::string& name) {
    return keyedEntry(entries, kProgramPrefix + name);
}

// The index is not checked, so callers must pass one within the catalogue. The descriptors are
// read with the same index as plugin.parameters.
bool isSelection(int32_t index) {
    return parameterDescriptors()[static_cast<size_t>(index)].display.form == DisplayForm::Selection;
}

const char* selectionList(int32_t index) {
    // Ordered by list number, the value selectionListOf returns, so a new list needs its name at
    // the same place. A number outside the table gives an empty name.
    static const char* names[kSampleListCount] = {"Shouts", "Samples (all files)", "Perc", "Riser", "Candy", "Impact",
                                                  "Cymbal"};
    const int32_t list = selectionListOf(index);
    return list >= 0 && list < kSampleListCount ? names[list] : "";
}

// The text a host shows for a plain value.
std::string shown(Crestline& plugin, int32_t index, float plain) {
    char text[mpc::kDisplayTextSize] = {};
    // The plug-in's own display text comes first. Where it has none for this parameter, the
    // general format with the unit behind it is used, so the tables follow the same two steps for
    // ranges, defaults and program values.
    if (plugin.getParameterDisplay(static_cast<uint32_t>(index), text, plain)) return text;
    const mpc::ParameterInfo& info = plugin.parameters[static_cast<size_t>(index)];
    std::string value = info.formatValue(plain);
    if (!info.label.empty()) value += " " + info.label;
    return value;
}

// Escapes the pipe, which would otherwise end the Markdown table cell early and shift the columns
// after it: "a|b" becomes "a\|b".
std::string cell(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '|')
            out += "\\|";
        else
            out += c;
    }
    return out;
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    // The separator goes before every part but the first, so one part stands alone and an empty
    // list gives an empty text.
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
    return out;
}

// The order of the tests decides the wording. A parameter that cannot be automated is "read-only"
// whatever its kind, and a selection names its file list before its kind is looked at. Kinds
// without a case of their own show their two ends as the plug-in prints them.
std::string rangeText(Crestline& plugin, int32_t index) {
    const mpc::ParameterInfo& info = plugin.parameters[static_cast<size_t>(index)];
    if (!info.automatable) return "read-only";
    if (isSelection(index)) return std::string("a file of the ") + selectionList(index) + " list";
    switch (info.kind) {
        case mpc::ParameterKind::Choice:
            return joined(info.choices, ", ");
        case mpc::ParameterKind::Toggle:
            return "Off, On";
        default:
            return shown(plugin, index, info.minValue) + " … " + shown(plugin, index, info.maxValue);
    }
}

std::string defaultText(Crestline& plugin, int32_t index) {
    const mpc::ParameterInfo& info = plugin.parameters[static_cast<size_t>(index)];
    if (isSelection(index)) return "the first file";
    return shown(plugin, index, info.defaultValue);
}

std::string controlText(const mpc::ParameterInfo& info) { return "**" + info.name + "** (`" + info.id + "`)"; }

// Writes the manual's tables by appending to the caller's text, and counts along the way which
// parameters got a row. It refers to the plug-in and the entries without owning them, so both must
// outlive it. Callers fill it by position, so the order of the fields matters.
struct Tables {
    Crestline& plugin;
    const std::vector<Entry>& entries;
    // One counter for each parameter, raised when a table gives it a row. A parameter left out
    // stays at 0 and one listed twice reaches 2; runCheck accepts nothing but 1.
    std::vector<int> covered = std::vector<int>(kParameterCount, 0);
    // The reason, set when a table cannot be made and expand returns false.
    std::string error;
    // Counted apart from covered, since the status rows belong to states and not to parameters.
    int statusTables = 0;

    // A parameter without an entry gets an empty cell instead of an error, so the tables can be
    // printed while entries are still being written; runCheck reports the gap.
    std::string sentence(int32_t index) {
        const Entry* e = entryFor(entries, plugin.parameters[static_cast<size_t>(index)].id);
        return e ? e->text : "";
    }

    // Returns -1 for an unknown id, which fixedRows relies on when it tests its range.
    int32_t indexOf(const std::string& id) {
        for (int32_t i = 0; i < plugin.parameterCount(); ++i)
            if (plugin.parameters[static_cast<size_t>(i)].id == id) return i;
        return -1;
    }

    // Rows from fixedRows and lanes follow this header, so both must keep to its four columns.
    void header(std::string& out) { out += "| Control | Range | Default | What it does |\n|---|---|---|---|\n"; }

    // One table of the fixed parameters FIRST to LAST of each pair of ids.
    bool fixed(const std::vector<std::string>& ids, std::string& out) {
        // Four ids A B C D stand for the ranges A to B and C to D, both ends included, under one
        // header. An empty list or an odd count is refused before anything is written.
        if (ids.empty() || ids.size() % 2 != 0) {
            error = "a controls marker takes pairs of ids";
            return false;
        }
        header(out);
        for (size_t k = 0; k < ids.size(); k += 2)
            if (!fixedRows(ids[k], ids[k + 1], out)) return false;
        return true;
    }

    bool fixedRows(const std::string& firstId, const std::string& lastId, std::string& out) {
        const int32_t first = indexOf(firstId);
        const int32_t last = indexOf(lastId);
        // The fixed block, or the controls appended after the lanes.
        const bool inFixed = last < kFixedParameterCount;
        const bool appended = first >= kParamTempo;
        // An unknown id arrives as -1: the first test catches it as the start, the second as the
        // end. The second also refuses ids given in reverse order. A range that starts before
        // kParamTempo and ends at or past kFixedParameterCount passes neither block test and is
        // refused, which keeps the lanes' parameters out of this table.
        if (first < 0 || last < first || !(inFixed || appended)) {
            error = "no fixed parameters " + firstId + " .. " + lastId;
            return false;
        }
        for (int32_t i = first; i <= last; ++i) {
            const mpc::ParameterInfo& info = plugin.parameters[static_cast<size_t>(i)];
            out += "| " + controlText(info) + " | " + cell(rangeText(plugin, i)) + " | " +
                   cell(defaultText(plugin, i)) + " | " + cell(sentence(i)) + " |\n";
            ++covered[static_cast<size_t>(i)];
        }
        return true;
    }

    void shapes(std::string& out) {
        // The choices and the default are printed once, from the first selector, which holds as
        // long as the selectors share them.
        const mpc::ParameterInfo& first = plugin.parameters[kFirstShapeParam];
        out += "Every shape selector offers the same choices: " + joined(first.choices, ", ") + ". Default " +
               shown(plugin, kFirstShapeParam, first.defaultValue) + ".\n\n";
        out += "| Control | Rewrites | What it does |\n|---|---|---|\n";
        for (int32_t j = 0; j < kShapeCount; ++j) {
            const int32_t i = kFirstShapeParam + j;
            const mpc::ParameterInfo& info = plugin.parameters[static_cast<size_t>(i)];
            // Selector j belongs to step lane j. The "Rewrites" column names that lane by its
            // first and last step, 15 places apart.
            const mpc::ParameterInfo& step0 = plugin.parameters[static_cast<size_t>(stepLaneParam(j))];
            const mpc::ParameterInfo& step15 = plugin.parameters[static_cast<size_t>(stepLaneParam(j) + 15)];
            out += "| " + controlText(info) + " | " + step0.name + " … " + step15.name + " | " + cell(sentence(i)) +
                   " |\n";
            ++covered[static_cast<size_t>(i)];
        }
    }

    // One row for each step lane, with all its steps counted as covered. The range and the
    // sentence come from the first step, so an entry's pattern should take in the whole lane.
    void steps(std::string& out) {
        out += "| Steps | Range | Default, step 1 … 16 | What it does |\n|---|---|---|---|\n";
        for (int32_t j = 0; j < kShapeCount; ++j) {
            const int32_t first = stepLaneParam(j);
            const mpc::ParameterInfo& a = plugin.parameters[static_cast<size_t>(first)];
            const mpc::ParameterInfo& b = plugin.parameters[static_cast<size_t>(first + kStepsPerLane - 1)];
            std::vector<std::string> defaults;
            bool same = true;
            for (int32_t n = 0; n < kStepsPerLane; ++n) {
                const mpc::ParameterInfo& info = plugin.parameters[static_cast<size_t>(first + n)];
                defaults.push_back(shown(plugin, first + n, info.defaultValue));
                // Compares the printed texts, not the numbers, so defaults that read the same are
                // merged into "on every step". The first step is compared with itself and leaves
                // the flag true.
                same = same && defaults.back() == defaults.front();
                ++covered[static_cast<size_t>(first + n)];
            }
            const std::string defaultCell = same ? defaults.front() + " on every step" : joined(defaults, ", ");
            out += "| **" + a.name + " … " + b.name + "** (`" + a.id + "` … `" + b.id + "`) | " +
                   cell(shown(plugin, first, a.minValue) + " … " + shown(plugin, first, a.maxValue)) + " | " +
                   cell(defaultCell) + " | " + cell(sentence(first)) + " |\n";
        }
    }

    bool lanes(const std::string& kindName, std::string& out) {
        // A name's place in this list is compared with the numeric value of kLaneKinds, so the two
        // orders must agree.
        static const char* kinds[] = {"perc", "riser", "candy", "impact"};
        int kind = -1;
        for (int k = 0; k < 4; ++k)
            if (kindName == kinds[k]) kind = k;
        if (kind < 0) {
            error = "no lane kind " + kindName;
            return false;
        }
        std::vector<int32_t> lanes;
        // The code below reads lanes.front(), so each kind needs at least one lane in kLaneKinds.
        for (int32_t lane = 0; lane < kLaneCount; ++lane)
            if (static_cast<int>(kLaneKinds[lane]) == kind) lanes.push_back(lane);
        header(out);
        // One row for each position, shared by all lanes of the kind. The first lane supplies the
        // number of positions, the range and the sentence, so lanes of one kind must be laid out
        // alike.
        for (int32_t position = 0; position < laneParameterCount(lanes.front()); ++position) {
            std::vector<std::string> names, ids, defaults;
            std::vector<std::string> laneDefaults;
            for (int32_t lane : lanes) {
                const int32_t i = laneParam(lane, position);
                const mpc::ParameterInfo& info = plugin.parameters[static_cast<size_t>(i)];
                names.push_back("**" + info.name + "**");
                ids.push_back("`" + info.id + "`");
                laneDefaults.push_back(defaultText(plugin, i));
                ++covered[static_cast<size_t>(i)];
            }
            std::string defaultCell = laneDefaults.front();
            // An emptied cell is the mark that the lanes' defaults differ; the next step then
            // writes them out lane by lane.
            for (const std::string& d : laneDefaults)
                if (d != laneDefaults.front()) defaultCell.clear();
            if (defaultCell.empty()) {
                // A lane is named after its parameter at position 0 with " Sample" cut off, so a
                // first parameter "Perc 1 Sample" would give "Perc 1: " before that lane's
                // default. The cut is by length, 7 characters, so those names must keep that
                // ending.
                std::vector<std::string> each;
                for (size_t k = 0; k < lanes.size(); ++k)
                    each.push_back(plugin.parameters[static_cast<size_t>(laneParam(lanes[k], 0))].name.substr(
                                       0, plugin.parameters[static_cast<size_t>(laneParam(lanes[k], 0))].name.size() -
                                              std::string(" Sample").size()) +
                                   ": " + laneDefaults[k]);
                defaultCell = joined(each, "; ");
            }
            const int32_t firstIndex = laneParam(lanes.front(), position);
            out += "| " + joined(names, ", ") + " (" + joined(ids, ", ") + ") | " +
                   cell(rangeText(plugin, firstIndex)) + " | " + cell(defaultCell) + " | " +
                   cell(sentence(firstIndex)) + " |\n";
        }
        return true;
    }

    std::string changes(const mpc::Program& program) {
        std::vector<std::string> parts;
        for (int32_t i = 0; i < kParameterCount; ++i) {
            const mpc::ParameterInfo& info = plugin.parameters[static_cast<size_t>(i)];
            const float value = program.values[static_cast<size_t>(i)];
            // An exact comparison: a value counts as changed as soon as it is not the very same
            // float as the default, even if both print alike.
            if (value == info.defaultValue) continue;
            // The first changed step brings in its whole lane. Dividing and multiplying as
            // integers rounds down to the lane's start: with 16 steps to a lane, offset 37 gives
            // 37 / 16 * 16 = 32, so steps 32 to 47 are listed.
            if (i >= kFirstStepParam && i < kFirstLaneParam) {
                // A step lane is listed once, with all 16 of its steps.
                const int32_t first = kFirstStepParam + (i - kFirstStepParam) / kStepsPerLane * kStepsPerLane;
                std::vector<std::string> steps;
                for (int32_t n = 0; n < kStepsPerLane; ++n)
                    steps.push_back(shown(plugin, first + n, program.values[static_cast<size_t>(first + n)]));
                // Cuts the step number off the name at its last space, so the lane's name stands
                // before "1 … 16".
                parts.push_back(info.name.substr(0, info.name.rfind(' ')) + " 1 … 16: " + joined(steps, ", "));
                // Moves to the lane's last step; the loop's own increment then goes on to the next
                // lane. Without this, a lane with several changed steps would be listed several
                // times.
                i = first + kStepsPerLane - 1;
                continue;
            }
            // A selection is printed as its place in the list and not as a file name: a value of
            // 0.25 reads "at 25% of its list".
            if (isSelection(i)) {
                char text[32];
                std::snprintf(text, sizeof text, "%.0f%%", 100.0 * static_cast<double>(value));
                parts.push_back(info.name + ": at " + text + " of its list");
                continue;
            }
            parts.push_back(info.name + ": " + shown(plugin, i, value));
        }
        return parts.empty() ? "nothing: every control at its default" : joined(parts, "; ");
    }

    // The status line as the plug-in writes it in each state, with the engine's
    // published status set by hand and 2.0 bars to the drop.
    void status(std::string& out) {
        out += "| Status line | When |\n|---|---|\n";
        // Kept because the rows below switch the trigger, and this plug-in object is shared with
        // the tables that follow.
        const float trigger = plugin.normalizedValue(kParamTrigger);
        for (const StatusRow& row : kStatusRows) {
            // The same thread reads these back through getParameterDisplay, so relaxed order is
            // enough.
            plugin.engine->timeline.status.store(row.code, std::memory_order_relaxed);
            plugin.engine->timeline.barsToDrop.store(2.0f, std::memory_order_relaxed);
            const mpc::ParameterInfo& info = plugin.parameters[kParamTrigger];
            // Set for every row, not just the manual one, so that no row inherits the trigger of
            // the row before it.
            plugin.setParameterNormalized(kParamTrigger, info.toNormalized(row.manual ? 1.0f : 0.0f));
            char text[mpc::kDisplayTextSize] = {};
            plugin.getParameterDisplay(kParamStatus, text, 0.0f);
            std::string line = text;
            // Cuts the text to what a host can receive, so the manual shows the line as users see
            // it.
            if (line.size() > kHostTextLength) line = line.substr(0, kHostTextLength);
            const Entry* e = keyedEntry(entries, row.key);
            out += "| `" + cell(line) + "` | " + cell(e ? e->text : "") + " |\n";
        }
        // Puts the trigger back and leaves the timeline stopped, so no made-up state stays behind
        // for later tables.
        plugin.setParameterNormalized(kParamTrigger, trigger);
        plugin.engine->timeline.status.store(kStatusStopped, std::memory_order_relaxed);
        ++statusTables;
    }

    // Programs are numbered from 0, by their place in plugin.programs. One without an entry still
    // gets its row, with an empty description.
    void programs(std::string& out) {
        out += "| No. | Program | What it is for | What it changes |\n|---|---|---|---|\n";
        for (size_t p = 0; p < plugin.programs.size(); ++p) {
            const mpc::Program& program = plugin.programs[p];
            const Entry* e = programEntry(entries, program.name);
            out += "| " + std::to_string(p) + " | **" + cell(program.name) + "** | " + cell(e ? e->text : "") + " | " +
                   cell(changes(program)) + " |\n";
        }
    }

    // Expands every marker line of the manual into its generated table:
    // "<!-- controls FIRST LAST [FIRST LAST]... -->", shapes, steps, "lanes KIND", status, programs.
    bool expand(const std::vector<std::string>& manual, std::string& out) {
        for (const std::string& line : manual) {
            // Splits at white space, so a marker may be indented but needs a space after "<!--".
            // It must also close on the same line; any other line is copied as it is.
            std::istringstream words(line);
            std::string open, what, a;
            words >> open >> what;
            if (open != "<!--" || line.find("-->") == std::string::npos) {
                out += line + "\n";
                continue;
            }
            if (what == "controls") {
                std::vector<std::string> ids;
                // The closing "-->" has to stand apart from the last id. Written as "LAST-->" it
                // would be taken as an id itself, and the marker would fail.
                for (std::string id; words >> id && id != "-->";) ids.push_back(id);
                if (!fixed(ids, out)) return false;
            } else if (what == "shapes") {
                shapes(out);
            } else if (what == "steps") {
                steps(out);
            } else if (what == "lanes") {
                words >> a;
                if (!lanes(a, out)) return false;
            } else if (what == "programs") {
                programs(out);
            } else if (what == "status") {
                status(out);
            } else {
                // A comment whose first word is no table name is an ordinary comment and stays in
                // the manual.
                out += line + "\n";
            }
        }
        return true;
    }
};

// Exit code 2 means a wrong command line; fail gives 1 for a command that ran and did not succeed.
int usage() {
    std::fprintf(stderr,
                 "usage: crestline-manual tables MANUAL.md ENTRIES\n"
                 "       crestline-manual check ENTRIES MANUAL.md\n"
                 "       crestline-manual check-pictures INDEX.html\n"
                 "       crestline-manual spectrogram IN.wav OUT.svg [--tempo BPM] [--title TEXT]\n");
    return 2;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "crestline-manual: %s\n", message.c_str());
    return 1;
}

int runTables(const std::string& manualPath, const std::string& entriesPath) {
    std::vector<Entry> entries;
    std::string error;
    if (!readEntries(entriesPath, entries, error)) return fail(error);
    std::vector<std::string> manual;
    if (!readLines(manualPath, manual)) return fail("cannot read " + manualPath);
    Crestline plugin;
    Tables tables{plugin, entries, std::vector<int>(kParameterCount, 0), {}, 0};
    std::string out;
    // The text is collected first and printed at the end, so a bad marker leaves standard output
    // empty instead of holding half a manual.
    if (!tables.expand(manual, out)) return fail(tables.error);
    std::fwrite(out.data(), 1, out.size(), stdout);
    // Buffered output may not meet a full disk or a closed pipe until it is flushed, so the flush
    // decides the exit code.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// Every parameter and program has exactly one entry, every entry is used, and
// every parameter appears in exactly one reference table of the manual.
int runCheck(const std::string& entriesPath, const std::string& manualPath) {
    std::vector<Entry> entries;
    std::string error;
    if (!readEntries(entriesPath, entries, error)) return fail(error);
    std::vector<std::string> manual;
    if (!readLines(manualPath, manual)) return fail("cannot read " + manualPath);
    Crestline plugin;
    // Problems are gathered and printed together, so one run shows them all. Unreadable input
    // files are what end the check early.
    std::vector<std::string> problems;
    if (plugin.parameterCount() != kParameterCount)
        problems.push_back("the catalogue does not hold " + std::to_string(kParameterCount) + " parameters");

    // How many parameters, programs or states each key served. Every key is entered with 0 first,
    // so the ones left at 0 at the end are entries nothing asked for.
    std::map<std::string, int> uses;
    for (const Entry& e : entries) {
        if (e.text.find_first_not_of(' ') == std::string::npos)
            problems.push_back("line " + std::to_string(e.line) + ": " + e.key + " has no text");
        if (uses.count(e.key)) problems.push_back("line " + std::to_string(e.line) + ": " + e.key + " twice");
        uses[e.key] = 0;
    }
    for (const mpc::ParameterInfo& info : plugin.parameters) {
        // Collects every fitting pattern, unlike entryFor, which stops at the first. None means a
        // missing entry; two or more mean that the order of the file would decide which text is
        // printed.
        std::vector<std::string> keys;
        for (const Entry& e : entries)
            if (!isProgramKey(e.key) && matches(e.key, info.id)) keys.push_back(e.key);
        if (keys.empty()) problems.push_back("parameter " + info.id + " (" + info.name + ") has no entry");
        if (keys.size() > 1) problems.push_back("parameter " + info.id + " matches " + joined(keys, ", "));
        for (const std::string& k : keys) ++uses[k];
    }
    for (const mpc::Program& program : plugin.programs) {
        if (programEntry(entries, program.name) == nullptr)
            problems.push_back("program \"" + program.name + "\" has no entry");
        else
            ++uses[kProgramPrefix + program.name];
    }
    for (const StatusRow& row : kStatusRows) {
        if (keyedEntry(entries, row.key) == nullptr)
            problems.push_back(std::string("\"") + row.key + "\" has no entry");
        else
            ++uses[row.key];
    }
    if (plugin.programs.size() != static_cast<size_t>(kProgramCount))
        problems.push_back("the plug-in does not hold 17 programs");
    // A pattern may serve many parameters, so any count above 0 is fine here.
    for (const Entry& e : entries)
        if (uses[e.key] == 0)
            problems.push_back("line " + std::to_string(e.line) + ": " + e.key + " matches no parameter or program");

    // Runs the same expansion as the tables command, but for its counters; the text itself is not
    // used. If a marker fails, expansion stops there, and parameters from later tables are
    // reported as missing too.
    Tables tables{plugin, entries, std::vector<int>(kParameterCount, 0), {}, 0};
    std::string out;
    if (!tables.expand(manual, out)) problems.push_back(tables.error);
    for (int32_t i = 0; i < kParameterCount; ++i) {
        const int n = tables.covered[static_cast<size_t>(i)];
        if (n != 1)
            problems.push_back("parameter " + plugin.parameters[static_cast<size_t>(i)].id + " is in " +
                               std::to_string(n) + " reference tables of the manual, not 1");
    }
    bool hasPrograms = false;
    // The programs table raises no counter, so its marker is looked for in the text, at the very
    // start of a line.
    for (const std::string& line : manual) hasPrograms = hasPrograms || line.rfind("<!-- programs", 0) == 0;
    if (!hasPrograms) problems.push_back("the manual has no programs table");
    if (tables.statusTables != 1) problems.push_back("the manual has no status-line table");
    for (const std::string& p : problems) std::fprintf(stderr, "crestline-manual: %s\n", p.c_str());
    if (!problems.empty()) return 1;
    std::printf("%d parameters, %d programs and the status line each have their entry and table row\n", kParameterCount,
                kProgramCount);
    return 0;
}

// "out/index.html" gives "out" and "index.html" gives ".". "/index.html" gives an empty text,
// which still works because the caller adds the slash.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Every picture the rendered page shows exists and is a whole SVG file.
int runCheckPictures(const std::string& htmlPath) {
    std::ifstream in(htmlPath);
    if (!in) return fail("cannot read " + htmlPath);
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string html = whole.str();
    std::vector<std::string> problems;
    std::set<std::string> seen;
    for (size_t at = html.find("<img"); at != std::string::npos; at = html.find("<img", at + 4)) {
        const size_t end = html.find('>', at);
        const size_t src = html.find("src=\"", at);
        // A src found after the tag's closing bracket belongs to a later element, so this image
        // has none and is passed over.
        if (src == std::string::npos || src > end) continue;
        const size_t close = html.find('"', src + 5);
        // The 5 skips src=" itself, so the name runs from just after the opening quote to just
        // before the closing one.
        const std::string picture = html.substr(src + 5, close - src - 5);
        // A picture shown several times is checked and counted once.
        if (!seen.insert(picture).second) continue;
        std::ifstream file(folderOf(htmlPath) + "/" + picture);
        std::stringstream text;
        // Picture names are taken relative to the page's folder. A file that did not open leaves
        // the text empty, and the test below reports it as absent before looking at its content.
        if (file) text << file.rdbuf();
        const std::string svg = text.str();
        if (!file)
            problems.push_back(picture + " does not exist");
        else if (svg.find("<svg") == std::string::npos || svg.find("</svg>") == std::string::npos)
            problems.push_back(picture + " is not a whole SVG file");
    }
    // A page without a single picture would otherwise pass with nothing checked.
    if (seen.empty()) problems.push_back(htmlPath + " shows no picture");
    for (const std::string& p : problems) std::fprintf(stderr, "crestline-manual: %s\n", p.c_str());
    if (!problems.empty()) return 1;
    std::printf("%zu pictures, all present\n", seen.size());
    return 0;
}

int runSpectrogram(int argc, char** argv) {
    if (argc < 4) return usage();
    SpectrogramOptions options;
    // Options come in pairs from the fifth argument on, and the loop's condition ensures that
    // argv[i + 1] exists.
    for (int i = 4; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--tempo")
            options.tempo = std::atof(argv[i + 1]);
        else if (name == "--title")
            options.title = argv[i + 1];
        else
            return usage();
    }
    // An option without its value is not reached by the loop. With argc 5 the loop does not run at
    // all, and (5 - 4) % 2 = 1 leads to the usage text.
    if ((argc - 4) % 2 != 0) return usage();
    std::string error;
    if (!writeSpectrogram(argv[2], argv[3], options, error)) return fail(error);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    // The argument counts include the program's name and the command, so "tables" with two files
    // makes 4. A wrong count falls through to the usage text, and a standard exception ends as a
    // message with exit code 1.
    try {
        if (command == "tables" && argc == 4) return runTables(argv[2], argv[3]);
        if (command == "check" && argc == 4) return runCheck(argv[2], argv[3]);
        if (command == "check-pictures" && argc == 3) return runCheckPictures(argv[2]);
        if (command == "spectrogram") return runSpectrogram(argc, argv);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return usage();
}
