/*
 * Builds the gallery folder by running its own executable as child processes, then ties their
 * outputs together in one HTML page. renderGallery filters its own command line, makes a sample
 * kit if one is needed, and asks a child for the program list. For each program it probes the
 * parameters, renders a WAV and a plot, draws a spectrogram from that WAV and appends a row placed
 * below the last. Children report through log files, which runChild reads back, so the page
 * depends on the wording of their output. A failed render ends the run before the index is
 * written.
 */
#include "gallery.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "input.h"
#include "program_descriptions.h"
#include "samples/wav_reader.h"
#include "sonogram.h"
#include "svg_plot.h"

extern char** environ;

namespace {

// Page geometry in CSS pixels: every box is placed absolutely, so that a
// picture of the page shows each row's parts at known places.
constexpr int kHeaderHeight = 120;
constexpr int kLeftX = 16;
constexpr int kLeftWidth = 600;
constexpr int kRightX = 640;
constexpr int kRightWidth = 620;
constexpr int kPlotHeight = 219;  // the plot's 1216 x 430 at 620 wide
// The spectrogram's SVG at the same width, so that its bars are the plot's.
constexpr int kSpectrogramShownHeight =
    static_cast<int>(kSpectrogramSvgHeight * kRightWidth / kSpectrogramSvgWidth + 0.5);
// Text boxes are as tall as their text: summary lines of 11 px monospace
// (at most 86 characters in 600 px) 14 px apart, descriptions of 13 px
// (at most 80 characters a line) 17 px apart.
constexpr int kSummaryLineHeight = 14;
constexpr size_t kSummaryLineCharacters = 86;
constexpr int kDescriptionLineHeight = 17;
constexpr size_t kDescriptionLineCharacters = 80;

// Lines a text takes when wrapped at `width` characters, each of its own
// lines at least one.
int wrappedLines(const std::string& text, size_t width) {
    // Rounds up per line: 87 characters at width 86 give (87 + 85) / 86 = 2, and 86 give 1.
    // getline yields nothing for empty text, so that counts 0 lines, and a final newline adds
    // none.
    int lines = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines += static_cast<int>(line.empty() ? 1 : (line.size() + width - 1) / width);
    return lines;
}

// The name must match exactly, so the caller strips the listing's current mark first. An unlisted
// program gets an empty string, which later leaves out the paragraph and its height.
const char* descriptionOf(const std::string& program) {
    for (const ProgramDescription& description : kProgramDescriptions)
        if (program == description.name) return description.text;
    return "";
}

// The status is the exit code only after a normal exit; it stays -1 when the program could not be
// started or was ended by a signal, so testing for nonzero covers these too.
struct Child {
    int status = -1;
    std::string output;
};

// The link names the running executable, whatever the working directory or PATH. readlink writes
// no terminating zero, so the string is built from the returned length. If it fails, the bare name
// is used, which posix_spawn looks for in the current directory.
std::string selfPath() {
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    return length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string("crestline-render");
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the program with its standard output and error in logPath.
Child runChild(const std::vector<std::string>& args, const std::string& logPath) {
    Child child;
    std::vector<char*> argv;
    // The pointers in argv refer into this copy, which has to stay unchanged until the spawn; argv
    // needs writable characters and args is const.
    std::vector<std::string> words = args;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Actions run in the order added. Standard input reads as empty, so a child cannot wait for a
    // terminal, and standard error is duplicated after standard output is opened, so both share
    // one file offset and do not overwrite each other.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    // Starts argv[0] as a path with no PATH search, then blocks until the child ends, so renders
    // run one at a time.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) child.status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    child.output = readText(logPath);
    return child;
}

// Words made only of characters plain to a shell stay bare; others, and the empty word, go in
// single quotes. A quote inside closes, escapes and reopens them: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& word) {
    if (!word.empty() &&
        word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./=+:,") ==
            std::string::npos)
        return word;
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// "07-laser-warehouse" for program 7.
std::string fileStem(int index, const std::string& name) {
    char number[16];
    std::snprintf(number, sizeof number, "%02d-", index);
    std::string stem = number;
    // The number's own dash is already the last character, so punctuation at the start of a name
    // adds no second one. Runs of other characters collapse to one dash: "Acid / Rain!" as program
    // 3 gives 03-acid-rain.
    for (char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            stem += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (!stem.empty() && stem.back() != '-')
            stem += '-';
    }
    while (!stem.empty() && stem.back() == '-') stem.pop_back();
    return stem;
}

// The options of this run that every program's render shares: all but the
// gallery's own and the outputs, which the gallery names itself.
std::vector<std::string> sharedArguments(int argc, char** argv) {
    static const char* const kDropped[] = {"--gallery", "--out", "-o", "--plot", "--program", "--state-out", "--title"};
    static const char* const kWithValue[] = {"--plugin",    "--tempo",  "--bars",    "--rate",     "--block",
                                             "--set",       "--fire",   "--stop",    "--play",     "--state-in",
                                             "--midi-fire", "--format", "--samples", "--downbeat", "--tail"};
    std::vector<std::string> kept;
    // A kept option's value is copied along with it without being examined, so that one spelled
    // like a dropped option survives. For example, --gallery page --tempo 128 song.wav keeps
    // --tempo 128 song.wav.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string name = arg.substr(0, arg.find('='));
        bool inline_value = arg.find('=') != std::string::npos && arg.rfind("--", 0) == 0;
        bool dropped = false, valued = false;
        for (const char* option : kDropped) dropped = dropped || name == option;
        for (const char* option : kWithValue) valued = valued || name == option;
        if (dropped) {
            if (!inline_value) ++i;
            continue;
        }
        kept.push_back(arg);
        if (valued && !inline_value && i + 1 < argc) kept.push_back(argv[++i]);
    }
    return kept;
}

// The summary lines of a render's log: drops, levels, clipping.
std::string summaryOf(const std::string& log) {
    std::istringstream in(log);
    std::string kept;
    for (std::string line; std::getline(in, line);) {
        // A line is kept once, in log order, if it starts with one of these. The extra test for
        // Fire runs just with the "drop " entry, the only one starting with d, which avoids
        // repeating it for each prefix.
        for (const char* start : {"drop ", "  before", "  gap", "  after", "  clip", "output peak", "tail:",
                                  "clipping:", "build from", "no build", "samples:", "crestline-render: warning"})
            if (line.rfind(start, 0) == 0 || (start[0] == 'd' && line.find("  Fire pressed") != std::string::npos)) {
                kept += line + "\n";
                break;
            }
    }
    return kept;
}

bool isFolder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

int renderGallery(int argc, char** argv, const RenderOptions& options, FILE* info, FILE* err) {
    const std::string dir = options.galleryDir;
    auto fail = [&](const std::string& message) {
        std::fflush(info);
        std::fprintf(err, "crestline-render: %s\n", message.c_str());
        return 1;
    };
    if (!isFolder(dir) && mkdir(dir.c_str(), 0755) != 0)
        return fail("cannot make " + dir + ": " + std::strerror(errno));
    const std::string self = selfPath();
    std::vector<std::string> shared = sharedArguments(argc, argv);
    // 16-bit WAVs: half the size of the float ones, and every player takes them.
    bool formatGiven = false;
    for (const std::string& word : shared) formatGiven = formatGiven || word.rfind("--format", 0) == 0;
    if (!formatGiven) shared.insert(shared.end(), {"--format", "s16"});

    // The demo groove plays with the starter kit, made beside the page.
    if (options.inputPath.empty() && options.samplesPath.empty()) {
        // The tool is looked for beside this executable. When self has no slash, rfind gives npos
        // and adding 1 wraps to 0, which leaves an empty prefix. Without an executable there, the
        // renders go ahead with no kit.
        const std::string kitTool = self.substr(0, self.rfind('/') + 1) + "crestline-make-sample-kit";
        if (access(kitTool.c_str(), X_OK) == 0) {
            Child kit = runChild({kitTool, dir + "/kit"}, dir + "/kit.log");
            if (kit.status != 0) return fail("the starter kit could not be made in " + dir + "/kit");
            shared.push_back("--samples");
            shared.push_back(dir + "/kit");
            unlink((dir + "/kit.log").c_str());
        }
    }

    std::vector<std::string> listing = {self, "--list-programs"};
    if (!options.pluginPath.empty()) listing.insert(listing.end(), {"--plugin", options.pluginPath});
    Child programs = runChild(listing, dir + "/programs.log");
    unlink((dir + "/programs.log").c_str());
    if (programs.status != 0) return fail("the plug-in would not list its programs: " + programs.output);
    std::vector<std::pair<int, std::string>> list;
    std::istringstream lines(programs.output);
    for (std::string line; std::getline(lines, line);) {
        int index = -1;
        char name[256] = {};
        // A line such as "7  Laser Warehouse  (current)" gives index 7 and, after the mark is cut,
        // the title Laser Warehouse. Lines without a leading number are passed over; %255 leaves
        // room for the terminating zero in name.
        if (std::sscanf(line.c_str(), "%d  %255[^\n]", &index, name) == 2 && index >= 0) {
            std::string title = name;
            size_t current = title.find("  (current)");
            if (current != std::string::npos) title.erase(current);
            list.push_back({index, title});
        }
    }
    if (list.empty()) return fail("the plug-in has no factory programs to show");

    // A program that waits for Fire gets it pressed halfway through, so that
    // its row plays its build and drop like the others.
    double lengthBeats = 4.0 * options.bars;
    if (!options.inputPath.empty()) {
        InputAudio song;
        std::string unreadable;
        // The song's real length replaces the bar count, less the beats before the downbeat: 180 s
        // at 120 BPM with a downbeat at 0.5 s is 360 - 1 = 359 beats. An unreadable song keeps the
        // length taken from the bars.
        if (readInput(options.inputPath, song, unreadable) && !song.channels.empty())
            lengthBeats = static_cast<double>(song.channels[0].size()) / song.sampleRate * options.tempo / 60.0 -
                          options.downbeatSeconds * options.tempo / 60.0;
    }
    // Rounds down to a bar line about a bar ahead of the middle: 16 bars are 64 beats, and 64 / 8
    // - 1 = 7 gives beat 28. Lengths under 16 beats come out at or below zero and clamp to 0.
    const double fireBeat = std::max(0.0, 4.0 * std::floor(lengthBeats / 8.0 - 1.0));
    char fireText[32];
    std::snprintf(fireText, sizeof fireText, "%g", fireBeat);

    std::string rows;
    int row = 0;
    int top = kHeaderHeight;
    for (const auto& [index, name] : list) {
        const std::string stem = fileStem(index, name);
        std::vector<std::string> args = {self};
        args.insert(args.end(), shared.begin(), shared.end());
        // These six words must stay last: the Fire option is inserted at args.end() - 6, ahead of
        // --program.
        args.insert(args.end(), {"--program", std::to_string(index), "--out", dir + "/" + stem + ".wav", "--plot",
                                 dir + "/" + stem + ".svg"});
        std::vector<std::string> probe = {self, "--program", std::to_string(index), "--list-params"};
        if (!options.pluginPath.empty()) probe.insert(probe.end(), {"--plugin", options.pluginPath});
        // The probe writes to the same log path as the render below, which truncates it; its
        // output is already in memory by then. A failed probe is not fatal: without a trigger
        // line, manual stays false.
        const Child params = runChild(probe, dir + "/" + stem + ".log");
        bool manual = false;
        std::istringstream paramLines(params.output);
        for (std::string line; std::getline(paramLines, line);) {
            std::istringstream words(line);
            std::string number, id;
            words >> number >> id;
            if (id == "trigger") manual = line.size() >= 6 && line.compare(line.size() - 6, 6, "Manual") == 0;
        }
        bool fireGiven = false;
        for (const std::string& word : shared) fireGiven = fireGiven || word.rfind("--fire", 0) == 0;
        if (manual && !fireGiven) args.insert(args.end() - 6, {"--fire", fireText});
        std::fprintf(info, "program %d \"%s\"\n", index, name.c_str());
        std::fflush(info);
        Child render = runChild(args, dir + "/" + stem + ".log");
        if (render.status != 0)
            return fail("program " + std::to_string(index) + " \"" + name + "\" failed: see " + dir + "/" + stem +
                        ".log");
        DecodedWav wav;
        SpectrogramAxes axes;
        axes.samplesPerBeat = wav.sampleRate * 60.0 / options.tempo;
        if (readWavFile(dir + "/" + stem + ".wav", wav)) {
            axes.samplesPerBeat = wav.sampleRate * 60.0 / options.tempo;
            axes.downbeatFrames = options.downbeatSeconds * wav.sampleRate;
        }
        if (wav.channels.empty() ||
            !writeSpectrogramSvg(dir + "/" + stem + "-spectrogram.svg", wav.channels, wav.sampleRate, axes))
            return fail("cannot draw the spectrogram of " + dir + "/" + stem + ".wav");

        std::string command = "crestline-render";
        for (size_t i = 1; i < args.size(); ++i) {
            std::string word = args[i];
            // Outputs are shown relative to the page's folder, such as 07-laser-warehouse.wav,
            // while the folder after --samples keeps the form it was given in. args[0], the
            // executable's own path, is replaced by the plain name.
            if (word.rfind(dir + "/", 0) == 0 && args[i - 1] != "--samples") word = word.substr(dir.size() + 1);
            command += " " + shellQuote(word);
        }
        const std::string summary = summaryOf(render.output);
        const std::string description = descriptionOf(name);
        const int descriptionHeight =
            description.empty() ? 0 : kDescriptionLineHeight * wrappedLines(description, kDescriptionLineCharacters);
        const int summaryHeight = kSummaryLineHeight * wrappedLines(summary, kSummaryLineCharacters) + 4;
        // For a row at 120 with a two-line description, the description takes 34 px, the player
        // starts at 120 + 38 + 34 + 6 = 198 and the summary at 248. Without a description both the
        // text height and the 6 px gap vanish.
        const int playerTop = top + 38 + descriptionHeight + (description.empty() ? 0 : 6);
        const int summaryTop = playerTop + 50;
        const int commandTop = summaryTop + summaryHeight + 6;
        const int leftBottom = commandTop + 50;
        const int rightBottom = top + 8 + kPlotHeight + kSpectrogramShownHeight;
        char box[512];
        auto place = [&](int x, int y, int width, int height) {
            std::snprintf(box, sizeof box, "style=\"left:%dpx;top:%dpx;width:%dpx;height:%dpx\"", x, y, width, height);
            return std::string(box);
        };
        rows += "<section class=\"program\" id=\"" + stem + "\">\n";
        rows += "<h2 " + place(kLeftX, top, kLeftWidth, 30) + ">" + std::to_string(index) + " &middot; " +
                escapeXml(name) + "</h2>\n";
        if (!description.empty())
            rows += "<p class=\"description\" " + place(kLeftX, top + 38, kLeftWidth, descriptionHeight) + ">" +
                    escapeXml(description) + "</p>\n";
        rows += "<audio class=\"player\" controls preload=\"metadata\" src=\"" + escapeXml(stem) + ".wav\" " +
                place(kLeftX, playerTop, 420, 40) + "></audio>\n";
        rows += "<p class=\"files\" " + place(kLeftX + 436, playerTop + 10, 160, 20) + "><a href=\"" + escapeXml(stem) +
                ".wav\">WAV</a> &middot; <a href=\"" + escapeXml(stem) + ".svg\">plot</a> &middot; <a href=\"" +
                escapeXml(stem) + ".log\">log</a></p>\n";
        rows += "<pre class=\"summary\" " + place(kLeftX, summaryTop, kLeftWidth, summaryHeight) + ">" +
                escapeXml(summary) + "</pre>\n";
        rows += "<code class=\"command\" " + place(kLeftX, commandTop, kLeftWidth, 50) + ">" + escapeXml(command) +
                "</code>\n";
        rows += "<img class=\"plot\" alt=\"plot of " + escapeXml(name) + "\" src=\"" + escapeXml(stem) + ".svg\" " +
                place(kRightX, top + 4, kRightWidth, kPlotHeight) + ">\n";
        rows += "<img class=\"spectrogram\" alt=\"spectrogram of " + escapeXml(name) + "\" src=\"" + escapeXml(stem) +
                "-spectrogram.svg\" " + place(kRightX, top + 8 + kPlotHeight, kRightWidth, kSpectrogramShownHeight) +
                ">\n";
        rows += "</section>\n";
        ++row;
        // The taller column decides where the next row starts, 24 px below it. After the last row
        // this is also the page height, which the style needs because absolutely placed boxes do
        // not stretch the body.
        top = std::max(leftBottom, rightBottom) + 24;
    }

    const std::string song =
        options.inputPath.empty() ? std::string("the demo groove with the starter kit") : options.inputPath;
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Crestline programs: " +
        escapeXml(song) +
        "</title>\n<style>\n"
        "body { margin: 0; background: #ffffff; color: #111827; font: 14px Helvetica, Arial, sans-serif; "
        "position: relative; height: " +
        std::to_string(top) +
        "px; }\n"
        "h1, h2, p, pre, code, img, audio { position: absolute; margin: 0; box-sizing: border-box; }\n"
        "h1 { font-size: 22px; } h2 { font-size: 17px; }\n"
        "pre.summary { font: 11px/14px monospace; overflow: hidden; white-space: pre-wrap; }\n"
        "p.description { font: 13px/17px Helvetica, Arial, sans-serif; color: #334155; }\n"
        "code.command { font: 11px monospace; color: #334155; overflow-wrap: anywhere; overflow: hidden; }\n"
        "</style>\n</head>\n<body>\n"
        "<h1 style=\"left:16px;top:16px;width:1240px;height:30px\">Crestline: every factory program over " +
        escapeXml(song) +
        "</h1>\n"
        "<p style=\"left:16px;top:56px;width:1240px;height:56px\">One row per program: listen, look at the build, gap "
        "and "
        "drop in the plot and at the spectrogram below it (30 Hz to 20 kHz, bottom to top, bar for bar under the "
        "plot), read where the drops fell "
        "and how loud each part is, and copy the command to render it again.</p>\n" +
        rows + "</body>\n</html>\n";
    const std::string indexPath = dir + "/index.html";
    // Written under another name and renamed once complete, so an earlier index.html stays whole
    // if writing fails. Closing first flushes the buffer, which lets the test of out catch late
    // write errors such as a full disk.
    std::ofstream out(indexPath + ".partial", std::ios::binary);
    out << page;
    out.close();
    if (!out || std::rename((indexPath + ".partial").c_str(), indexPath.c_str()) != 0)
        return fail("cannot write " + indexPath);
    std::fprintf(info, "wrote %s: %d programs\n", indexPath.c_str(), row);
    return 0;
}
