// crestline-render: an offline VST 2.x host that plays a song, or its own
// demo groove, through the plug-in and writes what comes out.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "demo_groove.h"
#include "gallery.h"
#include "input.h"
#include "nearest.h"
#include "options.h"
#include "output_file.h"
#include "plugin_host.h"
#include "render.h"
#include "render_summary.h"
#include "samples/sample_scan.h"
#include "setting_values.h"
#include "status_line.h"
#include "svg_plot.h"
#include "transport.h"
#include "wav_writer.h"

namespace {

// Turns one command line into a rendered file: run parses the options and picks between help,
// version, gallery, listing and render. listOnly and render bring the plug-in up in the same order
// (loadPlugin, openPlugin, readParameterIds, configurePlugin, settleSamples), because sample
// selections can be matched only after the folders are scanned. Helpers hand a failure back as
// text in error, and the plug-in is closed before that text is printed. Output goes into pending
// files that are committed after the plug-in is closed. The streams toolErr and info are shared by
// all of this, and run must settle info before routePluginLog reads it.
constexpr int kExitFailed = 1;
// Returned where the command line asks for something that cannot be taken: a bad option, an
// unknown program or parameter, a refused value, clashing outputs. Trouble with files, the plug-in
// or the render gives kExitFailed, and so does a --samples folder that is not there.
constexpr int kExitUsage = 2;
// The limit handed to each waitForSamples call; settleSamples makes a second call when selections
// were deferred, so the two together can ask for 30 s. The warning in render spells out "15 s" as
// text and has to change along with this value.
constexpr double kSampleWaitSeconds = 15.0;
// 64L << 20 is 67,108,864 bytes. readWholeFile compares after each block it appends, so its buffer
// can pass the limit by up to one block before it gives up.
constexpr long kMaxStateBytes = 64L << 20;

// The tool's own messages go to its standard error; what the plug-in logs
// (its scan line) goes with the tool's progress lines to info, so that a
// failure is the one line on standard error. info is standard error when the
// WAV itself goes to standard output.
FILE* toolErr = stderr;
FILE* info = stdout;

// Flushes info first, so that progress lines still buffered there come out ahead of the message
// when both streams end at the same terminal.
void complain(const std::string& message) {
    std::fflush(info);
    std::fprintf(toolErr, "crestline-render: %s\n", message.c_str());
    std::fflush(toolErr);
}

// Same ordering as complain, but the exit status stays with the caller: a warning alone does not
// make the run fail.
void warn(const std::string& message) {
    std::fflush(info);
    std::fprintf(toolErr, "crestline-render: warning: %s\n", message.c_str());
    std::fflush(toolErr);
}

// Points the plug-in's standard error at info's file descriptor, keeping a
// copy of the real one for the tool.
void routePluginLog() {
    std::fflush(stderr);
    // If no copy can be made, nothing is redirected and toolErr stays the real stderr, so messages
    // still arrive, only mixed with the plug-in's log.
    int saved = dup(STDERR_FILENO);
    if (saved < 0) return;
    FILE* copy = fdopen(saved, "w");
    // Until fdopen succeeds no stream owns the descriptor, so the failure path has to close it by
    // hand.
    if (!copy) {
        close(saved);
        return;
    }
    // When info is stderr the plug-in's log already goes to the right place, and only the tool's
    // own copy is needed.
    if (info == stdout) {
        // Text buffered for stdout has to leave before the plug-in starts writing to the same
        // descriptor, or the lines would come out in the wrong order.
        std::fflush(stdout);
        dup2(STDOUT_FILENO, STDERR_FILENO);
    }
    // Set last, so that toolErr changes only once the copy is usable. The stream stays open for
    // the whole run; complain and warn flush after each message and do not depend on its being
    // closed.
    toolErr = copy;
}

// --samples DIR: a packaged Content folder (Shouts, Samples) or a kit's
// Crestline_Shouts and Crestline_Samples, through the plug-in's environment.
bool pointAtSamples(const std::string& folder, std::string& error) {
    // This info is the stat result and hides the output stream of the same name for the rest of
    // the function.
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = "--samples " + folder + ": no such folder";
        return false;
    }
    // stat follows symbolic links, so a link to a folder counts as a folder.
    auto isFolder = [](const std::string& path) {
        struct stat entry {};
        return stat(path.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode);
    };
    std::string shouts, samples;
    // The first match wins, because shouts is no longer empty for the names after it: with both
    // Shouts and Crestline_Shouts present, Shouts is taken.
    for (const char* name : {"/Shouts", "/Crestline_Shouts", "/Crestline Shouts"})
        if (shouts.empty() && isFolder(folder + name)) shouts = folder + name;
    for (const char* name : {"/Samples", "/Crestline_Samples", "/Crestline Samples"})
        if (samples.empty() && isFolder(folder + name)) samples = folder + name;
    // One of the two kinds is enough; the missing one is dealt with where the variables are set.
    if (shouts.empty() && samples.empty()) {
        error = "--samples " + folder +
                " holds neither a Shouts nor a Samples folder (nor Crestline_Shouts, "
                "Crestline_Samples)";
        return false;
    }
    // An empty path would leave the plug-in searching its own folders.
    setenv("CL_SHOUT_PATH", shouts.empty() ? (folder + "/Shouts").c_str() : shouts.c_str(), 1);
    // With only Shouts under /kit, this becomes /kit/Samples, which is not a folder. The last
    // argument 1 replaces a value already in the environment. Both variables must be set before
    // the plug-in loads, and skippedInSampleFolders reads them back later.
    setenv("CL_SAMPLE_PATH", samples.empty() ? (folder + "/Samples").c_str() : samples.c_str(), 1);
    return true;
}

// The plug-in reads WAV files only; what it passes over in the folders the
// render points it at ("3 FLAC files skipped in Samples/Perc: ..."), found
// by the same walk, for the messages that would otherwise say "found none".
std::string skippedInSampleFolders() {
    // One report gathers both kinds, so the text made from it covers the two folders together.
    ScanReport report;
    // getenv returns null for a variable that is not set, and that kind is then left out of the
    // report.
    for (SampleKind kind : {SampleKind::Shouts, SampleKind::Samples})
        if (const char* folder = std::getenv(sampleFolderVariable(kind))) catalogueFrom({folder}, &report);
    return skippedFilesText(report);
}

// Completes the sentence applySampleSelections begins. Files that were passed over are named,
// because then the folder was found but holds other formats; otherwise the advice is to give a
// folder.
std::string noneFoundReason() {
    const std::string skipped = skippedInSampleFolders();
    if (skipped.empty()) return "the plug-in found none (point it at a folder with --samples DIR)";
    return "the plug-in found no WAV files: " + skipped;
}

// Anything that exists and is not a folder counts, through symbolic links too; a link whose target
// is gone does not.
bool fileExists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// The plug-in built beside this program, which is the one it was built with.
std::string defaultPluginPath() {
    // On Linux this link names the running program itself, so the search does not depend on the
    // working directory or on how the program was started. readlink adds no terminating zero,
    // hence the string built from the returned length.
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        std::string path(self, static_cast<size_t>(length));
        size_t slash = path.rfind('/');
        if (slash != std::string::npos) {
            // The slash is kept in the prefix: /opt/render/crestline-render leads to
            // /opt/render/crestline.so.
            std::string beside = path.substr(0, slash + 1) + "crestline.so";
            if (fileExists(beside)) return beside;
        }
    }
    // Relative to the working directory and not checked here; if nothing is there, loadPlugin is
    // where it shows.
    return "build/crestline.so";
}

// Reads in blocks up to the end instead of asking for the size first, so it also works on a pipe.
// After a failure bytes may hold part of the file, so callers must go by the return value.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    struct stat info {};
    // On Linux fopen can open a folder for reading and only the read then fails, so the folder is
    // caught first to give a clear reason. A stat that fails is passed over here: fopen fails in
    // turn and errno supplies the text.
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        error = "cannot read " + path + ": it is a folder";
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    bytes.clear();
    unsigned char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + got);
        // Checked while reading, so a source without an end stops here instead of filling the
        // memory.
        if (bytes.size() > static_cast<size_t>(kMaxStateBytes)) {
            std::fclose(file);
            error = path + " is too large to be a saved plug-in state";
            return false;
        }
    }
    // fread returns 0 both at the end and on an error; only ferror tells them apart, and it has to
    // be asked before the stream is closed.
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

// Whole minutes are split off and the rest is padded to two digits before the point: 125.5 s gives
// 2 minutes and 5.5 s, shown as 2:05.50.
std::string clock(double seconds) {
    char text[48];
    long long minutes = static_cast<long long>(seconds / 60.0);
    std::snprintf(text, sizeof text, "%lld:%05.2f", minutes, seconds - 60.0 * static_cast<double>(minutes));
    return text;
}

// A program by its number, its name in any case, or the beginning of just one
// name; otherwise -1 with the numbers or the nearest names in error.
int32_t resolveProgram(PluginHost& host, const std::string& text, std::string& error) {
    const int32_t count = programCount(host);
    std::vector<std::string> names;
    for (int32_t i = 0; i < count; ++i) names.push_back(programName(host, i));
    const std::string listed = " (--list-programs shows the " + std::to_string(count) + " programs)";
    // At most nine digits count as a number, so the value fits an int32_t and stoi cannot throw; a
    // longer row of digits is looked up as a name.
    bool digits = !text.empty() && text.size() < 10;
    for (char c : text) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (digits) {
        const int32_t index = std::stoi(text);
        // Numbers come before names. With 20 programs, "12" is program 12, while "25" is refused
        // with "numbered 0 to 19" and is not tried as a name.
        if (index < count) return index;
        error = "unknown program " + text + ": the programs are numbered 0 to " + std::to_string(count - 1) + listed;
        return -1;
    }
    // A whole name is tried before beginnings, so a program can still be chosen when its name is
    // also the start of a longer one.
    int32_t found = findProgram(host, text);
    if (found >= 0) return found;
    const std::string wanted = lowerCase(text);
    std::vector<std::string> beginning;
    for (int32_t i = 0; i < count; ++i)
        if (lowerCase(names[i]).rfind(wanted, 0) == 0) {
            // found is overwritten by each match and means something only when exactly one was
            // collected. An empty text would begin every name; configurePlugin calls this only for
            // a program that is not empty.
            beginning.push_back(names[i]);
            found = i;
        }
    if (beginning.size() == 1) return found;
    if (beginning.size() > 1)
        error = "\"" + text + "\" begins more than one program: " + quoteChoices(beginning);
    else
        error =
            "unknown program \"" + text + "\"; the nearest are " + quoteChoices(nearestNames(names, text, 3)) + listed;
    return -1;
}

// --set-plain: the value in the parameter's own plain range, as the plug-in
// stores it (0..1 for a level, the index of a choice, the seed itself), put
// through the host's normalized write so no display reads it.
bool setPlainValue(PluginHost& host, int32_t index, const std::string& text, std::string& error) {
    double lowest = 0.0, highest = 1.0;
    parameterPlainRange(host, index, lowest, highest);
    const std::string name = parameterName(host, index);
    char range[96];
    std::snprintf(range, sizeof range, "%s takes plain values from %g to %g", name.c_str(), lowest, highest);
    // Asked before strtod, which returns 0 for text that is no number and would quietly set that
    // value.
    if (!isNumber(text)) {
        error = "--set-plain takes a number: " + std::string(range) + " (got \"" + text + "\")";
        return false;
    }
    const double plain = std::strtod(text.c_str(), nullptr);
    if (plain < lowest || plain > highest) {
        error = text + " lies outside what " + name + " takes: " + range;
        return false;
    }
    // Maps the plain range onto 0..1: with a range of 0 to 4, plain 3 becomes 0.75. A range
    // holding a single value gives 0 and avoids the division by zero.
    setParameterValue(host, index, highest > lowest ? static_cast<float>((plain - lowest) / (highest - lowest)) : 0.0f);
    return true;
}

// The saved state, then the program, then every --set in the order given;
// a sample selection named by its label waits in deferred until the plug-in
// has scanned its folders. Returns 0, or the exit status with the reason in
// error. The caller closes the plug-in before it reports, so that no line
// the plug-in logs from its own thread can run into the message.
int configurePlugin(PluginHost& host, const RenderOptions& options, bool quiet, std::vector<ParameterSetting>& deferred,
                    std::string& error, std::string* stateProgram = nullptr) {
    if (!options.stateInPath.empty()) {
        std::vector<uint8_t> state;
        if (!readWholeFile(options.stateInPath, state, error)) return kExitFailed;
        if (!loadState(host, state)) {
            error = "the plug-in refused the saved state in " + options.stateInPath;
            return kExitFailed;
        }
        // A chunk holds values, not a program number: the header names the
        // program the state was made from, and says when it was edited.
        if (stateProgram && options.program.empty()) {
            // Reached only without --program, since a program selected afterwards replaces what
            // the state loaded. listOnly passes no stateProgram and skips this work.
            std::vector<bool> samples(static_cast<size_t>(parameterCount(host)));
            for (int32_t i = 0; i < parameterCount(host); ++i) samples[i] = isSampleSelection(host, i);
            int differences = 0;
            const int32_t program = closestProgram(host, samples, differences);
            if (program >= 0) {
                *stateProgram = "program " + std::to_string(program) + " \"" + programName(host, program) +
                                "\" (from " + options.stateInPath;
                // A difference already marks the state as edited, so --set is mentioned only where
                // none was found. Two differences read: program 3 "Name" (from file, edited: 2
                // settings differ).
                if (differences > 0)
                    *stateProgram += ", edited: " + std::to_string(differences) +
                                     (differences == 1 ? " setting differs" : " settings differ");
                else if (!options.settings.empty())
                    *stateProgram += ", edited by --set";
                *stateProgram += ")";
            }
        }
    }
    if (!options.program.empty()) {
        int32_t program = resolveProgram(host, options.program, error);
        if (program < 0) return kExitUsage;
        selectProgram(host, program);
    }
    // Settings are written one by one, so for an ordinary parameter given twice the later value
    // stands.
    for (const ParameterSetting& setting : options.settings) {
        int32_t index = findParameter(host, setting.name);
        // Checked for deferred selections too, which is why applySampleSelections can look the
        // name up again without testing the index.
        if (index < 0) {
            error = "unknown parameter \"" + setting.name + "\" (--list-params shows every id and name)";
            return kExitUsage;
        }
        std::string name = parameterName(host, index);
        // A sample's name can begin with a number ("808 Kick", "01 Crash")
        // that the typed-text request would take as a value: selections are
        // matched by name once the folders are scanned.
        if (isSampleSelection(host, index)) {
            deferred.push_back(setting);
            continue;
        }
        if (setting.plain) {
            if (!setPlainValue(host, index, setting.value, error)) return kExitUsage;
        } else if (!setParameterText(host, index, setting.value)) {
            // Asks for one entry more than the longest list the message prints, so that a result
            // of 33 is recognised as too many to show.
            std::vector<ShownValue> shown = shownValues(host, index, 33);
            error =
                "parameter \"" + setting.name + "\" (" + name + ") does not take the value \"" + setting.value + "\"";
            // Between 2 and 32 entries are named one by one; a single entry or a longer list is
            // described by the accepted forms instead.
            if (shown.size() >= 2 && shown.size() <= 32)
                error += "; its choices are " + joinTexts(shown, 32);
            else
                error += "; " + acceptedForms(host, index);
            return kExitUsage;
        } else if (looksClamped(setting.value, parameterDisplay(host, index), parameterValue(host, index))) {
            // The plug-in has taken the text by now, so the parameter is already changed; that
            // does no harm because both callers close the plug-in on a status other than 0.
            error = setting.value + " lies outside what " + name + " takes: " + acceptedForms(host, index);
            return kExitUsage;
        }
        // Read back from the plug-in, so the line shows what it made of the text and not what was
        // typed.
        const std::string display = parameterDisplay(host, index);
        if (!quiet) std::fprintf(info, "set %s to %s\n", name.c_str(), display.c_str());
    }
    return 0;
}

// The sample selections, once the lists are read: a value is a label or file
// name (whole, or the beginning of just one) wherever it can be one, and a
// number only where no name matches.
int applySampleSelections(PluginHost& host, const std::vector<ParameterSetting>& deferred, bool quiet,
                          std::string& error) {
    for (const ParameterSetting& setting : deferred) {
        int32_t index = findParameter(host, setting.name);
        std::string name = parameterName(host, index);
        std::vector<ShownValue> shown = shownValues(host, index, 600);
        // A lone entry beginning "(no WAV" is a placeholder and not a sample; it is kept out of
        // the matching so that no typed text can select it.
        const bool noneFound = shown.size() == 1 && shown[0].text.rfind("(no WAV", 0) == 0;
        float value = 0.0f;
        std::string why;
        const LabelMatch match = noneFound ? LabelMatch::None : findShownLabel(shown, setting.value, value, why);
        // Only LabelMatch::None opens the way to a number. Any other outcome short of Found is
        // refused with the reason in why, even if the text is numeric.
        const bool byNumber = match == LabelMatch::None && isNumber(setting.value);
        if (match == LabelMatch::Found) {
            setParameterValue(host, index, value);
        } else if (!byNumber || !setParameterText(host, index, setting.value)) {
            // Even with no samples found, a numeric value is first offered to setParameterText;
            // this message is for when that fails too, or the value is no number.
            error = noneFound ? name + " has no samples to choose \"" + setting.value + "\" from: " + noneFoundReason()
                              : name + ": " + why;
            return kExitUsage;
        }
        if (!quiet) std::fprintf(info, "set %s to %s\n", name.c_str(), parameterDisplay(host, index).c_str());
    }
    return 0;
}

// Loads the plug-in's samples and the named selections, waiting until both
// have settled. False when the plug-in did not settle in time (a warning).
int settleSamples(PluginHost& host, const std::vector<ParameterSetting>& deferred, bool quiet, bool& settled,
                  std::string& error) {
    // Waits even when no selection was deferred, because the program itself may play samples.
    settled = waitForSamples(host, kSampleWaitSeconds);
    // The return value is an exit status only; a wait that runs out merely clears settled, which
    // the callers turn into a warning.
    if (deferred.empty()) return 0;
    if (int status = applySampleSelections(host, deferred, quiet, error)) return status;
    // A new selection can set the plug-in loading again, hence the second wait. It stands left of
    // && on purpose: the other way round, a first wait that ran out would skip it.
    settled = waitForSamples(host, kSampleWaitSeconds) && settled;
    return 0;
}

// A program that plays samples while the plug-in found none sounds thinner
// than it should: one line says so.
void warnAboutMissingSamples(PluginHost& host) {
    std::vector<std::string> wanting;
    bool noneFound = false;
    for (int32_t i = 0; i < parameterCount(host); ++i) {
        const std::string display = parameterDisplay(host, i);
        // The same placeholder applySampleSelections looks for; here it marks a sample list that
        // came up empty.
        if (display.rfind("(no WAV", 0) != 0) continue;
        noneFound = true;
        // A value above 0 means the selection is not on its first entry, so the program asks for
        // something the empty list cannot give.
        if (parameterValue(host, i) > 0.0f) wanting.push_back(parameterName(host, i));
    }
    if (!noneFound) return;
    // These two are looked at only once some list is known to be empty. Either index is negative
    // in a plug-in without that parameter, and any display other than "Off" or "Synth" counts as
    // wanting samples.
    int32_t fxMode = findParameter(host, "fxmode"), source = findParameter(host, "impsource");
    if (fxMode >= 0 && parameterDisplay(host, fxMode) != "Off") wanting.push_back(parameterName(host, fxMode));
    if (source >= 0 && parameterDisplay(host, source) != "Synth") wanting.push_back(parameterName(host, source));
    if (wanting.empty()) return;
    std::string list;
    // Names three at most: five of them print as "a, b, c, ...".
    for (size_t i = 0; i < wanting.size() && i < 3; ++i) list += (i ? ", " : "") + wanting[i];
    if (wanting.size() > 3) list += ", ...";
    const std::string skipped = skippedInSampleFolders();
    warn("the program selects samples (" + list + ") but the plug-in found " +
         (skipped.empty() ? "none; point it at a folder with --samples DIR" : "no WAV files: " + skipped));
}

// Two passes: the first collects the texts and finds the widest of each column, the second prints
// with those widths.
void listParameters(PluginHost& host) {
    int32_t count = parameterCount(host);
    std::vector<std::string> ids(count), names(count), values(count), units(count);
    // The starting widths are the lengths of the headings "id", "name" and "value", so a column is
    // at least as wide as its title.
    int idWidth = 2, nameWidth = 4, valueWidth = 5;
    for (int32_t i = 0; i < count; ++i) {
        ids[i] = parameterId(host, i);
        // Keeps the column filled for a parameter without an id.
        if (ids[i].empty()) ids[i] = "-";
        names[i] = parameterName(host, i);
        values[i] = parameterDisplay(host, i);
        units[i] = parameterLabel(host, i);
        idWidth = std::max(idWidth, static_cast<int>(ids[i].size()));
        nameWidth = std::max(nameWidth, static_cast<int>(names[i].size()));
        valueWidth = std::max(valueWidth, static_cast<int>(values[i].size()));
    }
    std::printf("%5s  %-*s  %-*s  %-*s  %s\n", "index", idWidth, "id", nameWidth, "name", valueWidth, "value", "unit");
    for (int32_t i = 0; i < count; ++i) {
        char text[512];
        std::snprintf(text, sizeof text, "%5d  %-*s  %-*s  %-*s  %s", i, idWidth, ids[i].c_str(), nameWidth,
                      names[i].c_str(), valueWidth, values[i].c_str(), units[i].c_str());
        // The unit comes last and may be empty, which would leave the padding of the value column
        // at the end of the line.
        std::string line = text;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::printf("%s\n", line.c_str());
    }
}

void listPrograms(PluginHost& host) {
    // listOnly configures the plug-in first, so this is asked after any --program has been
    // applied.
    int32_t current = currentProgram(host);
    for (int32_t i = 0; i < programCount(host); ++i)
        std::printf("%3d  %s%s\n", i, programName(host, i).c_str(), i == current ? "  (current)" : "");
}

// Gives the demo groove the key the plug-in is set to, so it has to run after the settings are
// applied. Where a parameter is missing, the default from GrooveKey stays.
GrooveKey pluginKey(PluginHost& host) {
    GrooveKey key;
    int32_t keyIndex = findParameter(host, "key");
    if (keyIndex >= 0) pitchClassFromName(parameterDisplay(host, keyIndex), key.pitchClass);
    int32_t scaleIndex = findParameter(host, "scale");
    // Anything but "Major" counts as minor, so a scale shown as "Dorian" would give a minor
    // groove.
    if (scaleIndex >= 0) key.minor = parameterDisplay(host, scaleIndex) != "Major";
    return key;
}

// Applies the state, program and settings just as render does, so the tables show the resulting
// values. It passes quiet as true, which keeps "set ... to ..." lines out of the listing.
int listOnly(const RenderOptions& options, const std::string& pluginPath) {
    PluginHost host;
    std::string error;
    if (!loadPlugin(host, pluginPath, error)) {
        complain(error);
        return kExitFailed;
    }
    // No song is read for a listing, so without a rate option there is no file rate to follow and
    // the default stands in.
    openPlugin(host, options.sampleRate > 0.0 ? options.sampleRate : kDefaultSampleRate, options.blockSize);
    readParameterIds(host);
    std::vector<ParameterSetting> deferred;
    int status = configurePlugin(host, options, true, deferred, error);
    bool settled = true;
    if (status == 0) status = settleSamples(host, deferred, true, settled, error);
    if (status == 0) {
        if (options.listParams) listParameters(host);
        if (options.listPrograms) listPrograms(host);
    }
    // The plug-in's log may share this descriptor, so the tables are pushed out before closing can
    // add lines to it.
    std::fflush(stdout);
    closePlugin(host);
    if (status != 0) complain(error);
    if (status == 0 && !settled) warn("the plug-in was still loading its samples");
    return status;
}

// Every file the render writes must be new to it: not the song, not another
// output. Found before anything is opened, so nothing is half written.
int checkOutputs(const RenderOptions& options, std::string& error) {
    struct Output {
        const char* option;
        const std::string* path;
    };
    // The order matters: --out must stay first, because the test for "-" below lets only index 0
    // through.
    const Output outputs[] = {
        {"--out", &options.outputPath}, {"--plot", &options.plotPath}, {"--state-out", &options.stateOutPath}};
    for (size_t i = 0; i < std::size(outputs); ++i) {
        const std::string& path = *outputs[i].path;
        if (path.empty()) continue;
        if (!options.inputPath.empty() && sameFile(options.inputPath, path)) {
            error = std::string("the output ") + path + " (" + outputs[i].option + ") would overwrite the input";
            return kExitUsage;
        }
        if (path == "-" && i > 0) {
            error = std::string(outputs[i].option) + " cannot write to standard output; only --out can";
            return kExitUsage;
        }
        // Looks only at earlier entries, so each pair is compared once and the message names the
        // earlier option first. A special file may be named twice.
        for (size_t j = 0; j < i; ++j) {
            const std::string& other = *outputs[j].path;
            if (other.empty() || isSpecialFile(path) || !sameFile(path, other)) continue;
            error = std::string(outputs[j].option) + " and " + outputs[i].option + " both name " + path;
            return kExitUsage;
        }
    }
    return 0;
}

// Checks the outputs, reads the song and opens the pending files before the plug-in is loaded, so
// a bad path fails before the long work. Then it configures the plug-in, prepares the source and
// the job, runs the render, takes the state and closes the plug-in. Only after that are the audio,
// the plot and the state committed, in that order.
int render(const RenderOptions& options, const std::string& pluginPath) {
    std::string error;
    if (int status = checkOutputs(options, error)) {
        complain(error);
        return status;
    }
    if (!checkOutputNames(options, error)) {
        complain(error);
        return kExitUsage;
    }
    InputAudio input;
    if (!options.inputPath.empty()) {
        if (!readInput(options.inputPath, input, error)) {
            complain(error);
            return kExitFailed;
        }
    }
    // An explicit rate comes first, then the song's own, then the default: a 44.1 kHz song without
    // a rate option renders at 44.1 kHz.
    const double sampleRate = options.sampleRate > 0.0    ? options.sampleRate
                              : options.inputPath.empty() ? kDefaultSampleRate
                                                          : input.sampleRate;

    PendingFile wavFile, plotFile, stateFile;
    if (!openPendingFile(wavFile, options.outputPath, error) ||
        (!options.plotPath.empty() && !openPendingFile(plotFile, options.plotPath, error)) ||
        (!options.stateOutPath.empty() && !openPendingFile(stateFile, options.stateOutPath, error))) {
        complain(error);
        return kExitFailed;
    }

    PluginHost host;
    if (!loadPlugin(host, pluginPath, error)) {
        complain(error);
        return kExitFailed;
    }
    // From here until the regular close after the render, each early return has to call
    // closePlugin first.
    openPlugin(host, sampleRate, options.blockSize);
    readParameterIds(host);
    std::vector<ParameterSetting> deferred;
    bool settled = true;
    std::string stateProgram;
    int status = configurePlugin(host, options, false, deferred, error, &stateProgram);
    if (status == 0) status = settleSamples(host, deferred, false, settled, error);
    if (status != 0) {
        closePlugin(host);
        complain(error);
        return status;
    }
    if (!settled) warn("the plug-in was still loading its samples after 15 s; rendering anyway");
    if (!input.declaredNote.empty()) warn(input.declaredNote);
    warnAboutMissingSamples(host);

    std::string what;
    std::vector<std::vector<float>> groove;
    // Points either at groove or at input.channels, and job.source keeps the pointer, so both must
    // outlive runRender and must not be resized once frames is taken.
    const std::vector<std::vector<float>>* source = nullptr;
    if (options.inputPath.empty()) {
        GrooveKey key = pluginKey(host);
        groove = synthesiseDemoGroove(sampleRate, options.tempo, options.bars, key);
        source = &groove;
        what = "the demo groove: " + std::to_string(options.bars) + (options.bars == 1 ? " bar in " : " bars in ") +
               keyName(key);
    } else {
        // Kept because resampleInput takes input by reference and may change its rate; the text
        // below needs the rate of the file.
        const double fileRate = input.sampleRate;
        resampleInput(input, sampleRate);
        source = &input.channels;
        char text[160];
        std::snprintf(text, sizeof text, ": %d channel%s at %.0f Hz%s", input.fileChannels,
                      input.fileChannels == 1 ? "" : "s", fileRate,
                      input.fileChannels > 2 ? ", playing the first two" : "");
        what = options.inputPath + (input.formatName == "WAV" ? "" : " (" + input.formatName + ")") + text;
        if (fileRate != sampleRate) what += ", resampled to " + std::to_string(static_cast<long>(sampleRate)) + " Hz";
    }
    // The first channel can stand for all: the channels have the same length, and readInput
    // refuses a file without audio frames.
    const int64_t frames = static_cast<int64_t>((*source)[0].size());
    const int outputChannels = host.effect->numOutputs;
    const OutputContainer container = outputContainer(options.outputPath);
    const SampleFormat stored = storedFormat(container, options.format);
    const int64_t maxTailFrames = std::llround(options.tailSeconds * sampleRate);
    // How long the tail turns out is not known before the render, so the size is tested with the
    // longest one allowed. A tail limit of 4 s at 48000 Hz adds 192,000 frames.
    if (container == OutputContainer::Wav &&
        !wavHoldsFrames(static_cast<uint64_t>(frames + maxTailFrames), outputChannels, options.format)) {
        closePlugin(host);
        complain("the render is too long for a WAV file (4 GB at most)");
        return kExitFailed;
    }

    RenderJob job;
    job.source = source;
    job.frames = frames;
    job.tempo = options.tempo;
    job.blockSize = options.blockSize;
    job.startPlaying = startsPlaying(options);
    job.maxTailFrames = maxTailFrames;
    // One second of frames, and at least 1 however low the rate.
    job.quietFrames = std::max<int64_t>(1, std::llround(sampleRate));
    // The same flag decides the length announced to beginWav below: with it the full tail is
    // counted in, without it only the frames of the source.
    job.wholeTail = wavFile.inPlace;
    job.downbeatFrames = options.downbeatSeconds * sampleRate;
    // At 48000 Hz and 120 BPM a beat is 24,000 samples. It stays a double because most tempos give
    // no whole number, and rounding here would add up over many beats.
    const double samplesPerBeat = sampleRate * 60.0 / options.tempo;
    job.cues = buildCues(options, samplesPerBeat, job.downbeatFrames);
    job.midiCues = buildMidiCues(options, samplesPerBeat, job.downbeatFrames);
    // An index is negative where the plug-in lacks the parameter. Only "fire" is required, and
    // only when --fire was given.
    job.statusIndex = findParameter(host, "status");
    job.progressIndex = findParameter(host, "progress");
    job.fireIndex = findParameter(host, "fire");
    if (!options.fireBeats.empty() && job.fireIndex < 0) {
        closePlugin(host);
        complain("--fire needs a \"fire\" parameter, and this plug-in has none");
        return kExitUsage;
    }
    if (!options.midiFireBeats.empty()) {
        // The note and channel the plug-in listens to, as it shows them.
        const int32_t noteIndex = findParameter(host, "firenote");
        const int32_t channelIndex = findParameter(host, "midichan");
        const std::string note = noteIndex >= 0 ? parameterDisplay(host, noteIndex) : std::string();
        // atoi yields 0 for text without a number, so "Off" has to be tested separately or it
        // would pass as note 0.
        const int noteNumber = std::atoi(note.c_str());
        if (noteIndex < 0 || note == "Off" || noteNumber < 0 || noteNumber > 127) {
            closePlugin(host);
            complain(noteIndex < 0 ? "--midi-fire needs a \"firenote\" parameter, and this plug-in has none"
                                   : "--midi-fire sends the Fire Note, which is " + note + ": add --set firenote=36");
            return kExitUsage;
        }
        job.fireNote = static_cast<uint8_t>(noteNumber);
        const std::string channel = channelIndex >= 0 ? parameterDisplay(host, channelIndex) : std::string("Omni");
        // Channels are shown from 1 but sent from 0: "10" becomes 9. "Omni", and text that gives
        // no number from 1 to 16, both end up as 0.
        const int channelNumber = channel == "Omni" ? 1 : std::atoi(channel.c_str());
        job.midiChannel = static_cast<uint8_t>(channelNumber >= 1 && channelNumber <= 16 ? channelNumber - 1 : 0);
    }
    // A Trigger in another mode only brings a warning and the render goes on; a plug-in without
    // that parameter is not warned about.
    const int32_t triggerIndex = findParameter(host, "trigger");
    for (const auto& [given, option] :
         {std::pair{!options.fireBeats.empty(), "--fire"}, std::pair{!options.midiFireBeats.empty(), "--midi-fire"}})
        if (given && triggerIndex >= 0 && parameterDisplay(host, triggerIndex) != "Manual")
            warn(std::string(option) + " presses Fire, which acts only with Trigger set to Manual (it is " +
                 parameterDisplay(host, triggerIndex) + "): add --set trigger=Manual");
    // Counted from the downbeat, not from the start of the file: 480,000 frames with the downbeat
    // at 24,000 and 24,000 samples a beat make 19 beats.
    const double lengthBeats = (static_cast<double>(frames) - job.downbeatFrames) / samplesPerBeat;
    // A merged copy just for the warnings; the two lists in job stay as they were built.
    std::vector<Cue> allCues = job.cues;
    allCues.insert(allCues.end(), job.midiCues.begin(), job.midiCues.end());
    // Releases are left out, so a press just before the end, whose release falls after it, is not
    // reported.
    for (const Cue& cue : allCues)
        if (cue.kind != CueKind::FireRelease && cue.frame >= frames) {
            char text[128];
            std::snprintf(text, sizeof text, "beat %g lies after the end of the render (%.2f beats); ignored", cue.beat,
                          lengthBeats);
            warn(text);
        }

    const int32_t program = currentProgram(host);
    // Copied now because the plot title needs it after the plug-in has been closed.
    const std::string programTitle = programName(host, program);
    // Still empty when no state was loaded, when --program was given, or when no program matched
    // the state; the current program is named then.
    if (stateProgram.empty()) stateProgram = "program " + std::to_string(program) + " \"" + programTitle + "\"";
    std::fprintf(info, "%s by %s, %s, %.0f Hz, blocks of %d, %g BPM\n", effectName(host).c_str(),
                 vendorName(host).c_str(), stateProgram.c_str(), sampleRate, options.blockSize, options.tempo);
    std::fprintf(info, "playing %s\n", what.c_str());
    if (options.downbeatSeconds != 0.0)
        std::fprintf(info, "bar 1 beat 1 at %.3f s of the input\n", options.downbeatSeconds);
    // Shows the heading before a render that may take a while, and ahead of anything the plug-in
    // logs meanwhile.
    std::fflush(info);

    WavWriter wav;
    PlotEnvelope plot;
    RenderLog log;
    log.samplesPerBeat = samplesPerBeat;
    log.downbeatFrames = job.downbeatFrames;
    log.wholeTail = job.wholeTail;
    StatusLine line;
    line.out = info;
    // True only when info goes to a terminal, not to a file or a pipe.
    line.live = isatty(fileno(info)) != 0;
    // beginEncoded is given no length and explains a failure in error; beginWav is told the
    // expected frame count and leaves an errno value in wav.errorNumber.
    if (container != OutputContainer::Wav) {
        if (!beginEncoded(wav, wavFile.file, container, options.format, outputChannels,
                          static_cast<uint32_t>(sampleRate), error)) {
            closePlugin(host);
            complain("cannot write " + options.outputPath + ": " + error);
            return kExitFailed;
        }
    } else if (!beginWav(wav, wavFile.file, options.format, outputChannels, static_cast<uint32_t>(sampleRate),
                         static_cast<uint64_t>(frames + (job.wholeTail ? maxTailFrames : 0)))) {
        closePlugin(host);
        complain("cannot write " + options.outputPath + ": " + std::strerror(wav.errorNumber));
        return kExitFailed;
    }
    if (!options.plotPath.empty()) beginPlot(plot, frames);
    // Holds only pointers to the locals above, so these must live until runRender returns. A null
    // plot stands for a render without --plot.
    RenderSinks sinks{&wav, options.plotPath.empty() ? nullptr : &plot, &log, &line};
    double wallSeconds = 0.0;
    bool rendered = runRender(host, job, sinks, wallSeconds);

    std::vector<uint8_t> state;
    // The state can be taken only while the plug-in is open, so it waits in memory until the files
    // are written. Coming after the render, it holds the settings as the render left them. A
    // failed save is reported further down, once the audio is in place.
    bool stateSaved = options.stateOutPath.empty() || saveState(host, state);
    const int32_t candy = findParameter(host, "candy");
    if (candy >= 0) log.candyLevel = parameterValue(host, candy);  // its range is 0 to 1
    // Everything read from the host has to be fetched above this line; what follows works from
    // copies.
    closePlugin(host);

    // finishWav is skipped when the render itself failed, since || stops at the first true
    // operand.
    if (!rendered || !finishWav(wav)) {
        complain("cannot write " + options.outputPath + ": " + std::strerror(wav.errorNumber));
        return kExitFailed;
    }
    // The audio is committed first, so a plot or state that fails afterwards does not cost the
    // finished render.
    if (!commitPendingFile(wavFile, error)) {
        complain(error);
        return kExitFailed;
    }
    // Ogg and MP3 are named by the container alone; for the others the sample format is part of
    // the name.
    const bool lossy = container == OutputContainer::Ogg || container == OutputContainer::Mp3;
    const std::string storedName = container == OutputContainer::Wav ? std::string(formatName(stored))
                                   : lossy                           ? std::string(containerName(container))
                                           : std::string(containerName(container)) + " " + formatName(stored);
    std::string written = (wavFile.toStdout ? std::string("standard output") : options.outputPath) + " (" + storedName +
                          ", " + std::to_string(outputChannels) + (outputChannels == 1 ? " channel)" : " channels)");
    if (!options.plotPath.empty()) {
        PlotInfo plotInfo;
        char tempo[32];
        std::snprintf(tempo, sizeof tempo, "%g BPM", options.tempo);
        plotInfo.title =
            "crestline-render: " + (options.inputPath.empty() ? std::string("demo groove") : options.inputPath) +
            ", program \"" + programTitle + "\", " + tempo;
        if (!options.plotTitle.empty()) plotInfo.title = options.plotTitle;
        plotInfo.samplesPerBeat = samplesPerBeat;
        plotInfo.downbeatFrames = job.downbeatFrames;
        // beginPlot was given the source's length only; the total with the tail is known now that
        // the render has ended.
        finishPlot(plot, log.totalFrames);
        if (!writeSvgPlot(plotFile.file, plot, log, plotInfo) || !commitPendingFile(plotFile, error)) {
            // writeSvgPlot is not handed error, so an empty text means the drawing failed, while
            // commitPendingFile supplies its own reason.
            complain(error.empty() ? "cannot write " + options.plotPath : error);
            return kExitFailed;
        }
        written += ", " + options.plotPath;
    }
    if (!options.stateOutPath.empty()) {
        if (!stateSaved) {
            complain("the plug-in gave no state to save in " + options.stateOutPath);
            return kExitFailed;
        }
        // fwrite reports the bytes it took, so a full disk can show up here as a short count; &&
        // then keeps the incomplete file from being committed.
        if (std::fwrite(state.data(), 1, state.size(), stateFile.file) != state.size() ||
            !commitPendingFile(stateFile, error)) {
            complain(error.empty() ? "cannot write " + options.stateOutPath : error);
            return kExitFailed;
        }
        written += ", " + options.stateOutPath;
    }

    printSummary(info, log, sampleRate);
    const std::string skipped = skippedInSampleFolders();
    if (!skipped.empty()) std::fprintf(info, "samples: %s\n", skipped.c_str());
    // Includes the tail, so it can be longer than the song. With it, 240 s rendered in 8 s are
    // reported as 30.0x real time.
    const double seconds = static_cast<double>(log.totalFrames) / sampleRate;
    std::fprintf(info, "rendered %s (%.0f Hz) in %.2f s: ", clock(seconds).c_str(), sampleRate, wallSeconds);
    // Guards the division for a render too short for the clock to measure.
    if (wallSeconds > 0.0)
        std::fprintf(info, "%.1fx real time\n", seconds / wallSeconds);
    else
        std::fprintf(info, "faster than the clock can tell\n");
    std::fprintf(info, "wrote %s\n", written.c_str());
    // Clipping only brings a warning, and the exit status stays 0.
    if (wav.clipped > 0)
        warn(std::to_string(wav.clipped) + " samples beyond full scale were clipped in the " + storedName +
             " output (a WAV in f32 keeps them)");
    // The files are already committed and the summary printed, so the result can be examined; the
    // failing status lets a script notice it.
    if (log.nonFinite > 0) {
        complain("the plug-in produced " + std::to_string(log.nonFinite) +
                 " samples that were not finite numbers; they were written as silence");
        return kExitFailed;
    }
    return 0;
}

// Help and version return before the plug-in or any folder is touched. After that the gallery
// comes before a listing, and a listing before a render.
int run(int argc, char** argv) {
    RenderOptions options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) {
        complain(error);
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(usageText(), stdout);
        return 0;
    }
    if (options.version) {
        std::string formats;
        inputFormatsRead(formats);
        std::printf("%s\nreads %s; resamples with %s\n", toolVersion(), formats.c_str(), resamplerName());
        return 0;
    }
    // With --out - the samples themselves go to standard output, so progress text there would
    // corrupt them. This has to happen before routePluginLog, which compares info with stdout.
    if (options.outputPath == "-" && options.galleryDir.empty()) info = stderr;
    routePluginLog();
    removePartialFilesOnSignals();
    // Goes through the environment, so it must be done before any branch below loads the plug-in.
    if (!options.samplesPath.empty() && !pointAtSamples(options.samplesPath, error)) {
        complain(error);
        return kExitFailed;
    }
    const std::string pluginPath = options.pluginPath.empty() ? defaultPluginPath() : options.pluginPath;
    if (!options.galleryDir.empty()) return renderGallery(argc, argv, options, info, toolErr);
    if (options.listParams || options.listPrograms) return listOnly(options, pluginPath);
    return render(options, pluginPath);
}

}  // namespace

// Turns an exception into one line and status 1, where an uncaught one would end the process
// through std::terminate. bad_alloc derives from std::exception, so its handler has to come first
// to be reached.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        complain("out of memory");
    } catch (const std::exception& e) {
        complain(e.what());
    }
    return kExitFailed;
}
