/*
 * Renders every factory program over the same input and lays the results out as one HTML page.
 * renderGallery starts its own executable as a child process, once to list the programs and then
 * once per program with the options of this run passed on. Each child leaves a WAV, a plot and a
 * log in the gallery folder; the WAV is read back for the spectrogram and the log supplies the
 * summary text. The rows build up in memory and the index is written last, so a failure on the way
 * leaves an earlier index as it was.
 */
#include "gallery.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "samples/wav_reader.h"
#include "sonogram.h"
#include "svg_plot.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the children
// inherit the environment.
extern char** environ;

namespace {

// Page geometry in CSS pixels: every box is placed absolutely, so that a
// picture of the page shows each row's parts at known places.
constexpr int kHeaderHeight = 120;
// Has to hold both columns: the command box ends 294 + 50 = 344 pixels below the row's top and the
// spectrogram 8 + 219 + 110 = 337. Taller parts need a taller row, or rows overlap.
constexpr int kRowHeight = 360;
constexpr int kLeftX = 16;
constexpr int kLeftWidth = 600;
constexpr int kRightX = 640;
constexpr int kRightWidth = 620;
constexpr int kPlotHeight = 219;  // the plot's 1216 x 430 at 620 wide
constexpr int kSpectrogramShownHeight = 110;

// A status of -1 means that the child did not start, could not be waited for or was ended by a
// signal; otherwise it is the exit code.
struct Child {
    int status = -1;
    std::string output;
};

std::string selfPath() {
    char self[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    return length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string("crestline-render");
}

// A file that cannot be opened gives an empty string, not an error.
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
    // posix_spawn wants writable char pointers, so they point into this copy. It must not grow or
    // go away before the spawn, or the pointers would dangle.
    std::vector<std::string> words = args;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With an empty standard input a child that tries to read gets end of file instead of waiting
    // at the terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Actions run in the order added, so this must follow the open. Sharing one descriptor gives
    // both streams one file position, and neither overwrites the other's text.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    // The first word is used as a path; PATH is not searched.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) child.status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    // Read only after the wait, when the child has written all it will.
    child.output = readText(logPath);
    return child;
}

// Inside single quotes the shell takes everything literally except the quote itself, which has to
// close, escape and reopen: it's becomes 'it'\''s'. An empty word becomes a pair of quotes, since
// it would otherwise vanish from the command.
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
    // Each run of other characters becomes one hyphen and trailing ones go: program 3, "Acid &
    // Bass!", gives 03-acid-bass. The leading number keeps programs of the same name apart.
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
    // Each of these takes a value, which is dropped along with it.
    static const char* const kDropped[] = {"--gallery", "--out", "-o", "--plot", "--program", "--state-out"};
    // Options whose value may be the following word. That word is copied without being looked at,
    // so a value that happens to read like a dropped option still stays.
    static const char* const kWithValue[] = {"--plugin", "--tempo",   "--bars",    "--rate", "--block",
                                             "--set",    "--fire",    "--stop",    "--play", "--state-in",
                                             "--format", "--samples", "--downbeat"};
    std::vector<std::string> kept;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string name = arg.substr(0, arg.find('='));
        // Tells --tempo=128, one word, from --tempo 128, where the next word belongs to the option
        // too.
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
        // Matched at the very start of the line, leading blanks included. The list has to follow
        // the wording the render prints, because a line that starts differently is left off the
        // page.
        for (const char* start : {"drop ", "  before", "  gap", "  after", "  clip", "output peak",
                                  "clipping:", "build from", "no build", "crestline-render: warning"})
            if (line.rfind(start, 0) == 0) {
                kept += line + "\n";
                break;
            }
    }
    return kept;
}

// stat follows symbolic links, so a link to a folder counts as one.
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
    // An existing folder is reused. Only the last level is created, so the parent must be there
    // already.
    if (!isFolder(dir) && mkdir(dir.c_str(), 0755) != 0)
        return fail("cannot make " + dir + ": " + std::strerror(errno));
    const std::string self = selfPath();
    std::vector<std::string> shared = sharedArguments(argc, argv);
    // 16-bit WAVs: half the size of the float ones, and every player takes them.
    bool formatGiven = false;
    // A match at position 0 covers both --format s16 and --format=s16, so a format chosen by the
    // user wins over the default.
    for (const std::string& word : shared) formatGiven = formatGiven || word.rfind("--format", 0) == 0;
    if (!formatGiven) shared.insert(shared.end(), {"--format", "s16"});

    // The demo groove plays with the starter kit, made beside the page.
    if (options.inputPath.empty() && options.samplesPath.empty()) {
        // Looks beside this executable. With no slash in the path, npos + 1 wraps to 0 and the
        // bare tool name remains.
        const std::string kitTool = self.substr(0, self.rfind('/') + 1) + "crestline-make-sample-kit";
        // Without the tool the gallery goes on with no kit, but a tool that is there and fails
        // ends the run.
        if (access(kitTool.c_str(), X_OK) == 0) {
            Child kit = runChild({kitTool, dir + "/kit"}, dir + "/kit.log");
            if (kit.status != 0) return fail("the starter kit could not be made in " + dir + "/kit");
            shared.push_back("--samples");
            shared.push_back(dir + "/kit");
            // Removed only after success; a failed kit leaves its log behind to read.
            unlink((dir + "/kit.log").c_str());
        }
    }

    // Listing needs only the choice of plug-in, so the other shared options are left out.
    std::vector<std::string> listing = {self, "--list-programs"};
    if (!options.pluginPath.empty()) listing.insert(listing.end(), {"--plugin", options.pluginPath});
    Child programs = runChild(listing, dir + "/programs.log");
    // The text is already in programs.output, which the failure message below still uses.
    unlink((dir + "/programs.log").c_str());
    if (programs.status != 0) return fail("the plug-in would not list its programs: " + programs.output);
    std::vector<std::pair<int, std::string>> list;
    std::istringstream lines(programs.output);
    for (std::string line; std::getline(lines, line);) {
        int index = -1;
        char name[256] = {};
        // Takes a number, blanks and the rest of the line up to 255 characters; lines of another
        // shape are passed over. "7  Laser Warehouse  (current)" gives 7 and, once the marker is
        // cut, "Laser Warehouse".
        if (std::sscanf(line.c_str(), "%d  %255[^\n]", &index, name) == 2 && index >= 0) {
            std::string title = name;
            size_t current = title.find("  (current)");
            if (current != std::string::npos) title.erase(current);
            list.push_back({index, title});
        }
    }
    // An empty list counts as a failure, so no page without rows is written.
    if (list.empty()) return fail("the plug-in has no factory programs to show");

    std::string rows;
    int row = 0;
    for (const auto& [index, name] : list) {
        const std::string stem = fileStem(index, name);
        std::vector<std::string> args = {self};
        args.insert(args.end(), shared.begin(), shared.end());
        args.insert(args.end(), {"--program", std::to_string(index), "--out", dir + "/" + stem + ".wav", "--plot",
                                 dir + "/" + stem + ".svg"});
        std::fprintf(info, "program %d \"%s\"\n", index, name.c_str());
        // The child's output goes to its log, so this line is the only sign of progress during a
        // render and is pushed out before it starts.
        std::fflush(info);
        Child render = runChild(args, dir + "/" + stem + ".log");
        // The first failing program ends the gallery. Its log stays in the folder, and the message
        // points to it.
        if (render.status != 0)
            return fail("program " + std::to_string(index) + " \"" + name + "\" failed: see " + dir + "/" + stem +
                        ".log");
        DecodedWav wav;
        // The spectrogram is drawn from the file just written, and only if that file could be
        // read.
        if (!readWavFile(dir + "/" + stem + ".wav", wav) ||
            !writeSpectrogram(dir + "/" + stem + ".bmp", wav.channels, wav.sampleRate))
            return fail("cannot draw the spectrogram of " + dir + "/" + stem + ".wav");

        // The command to copy names the plain program instead of this machine's path to it, which
        // is why the loop starts at 1.
        std::string command = "crestline-render";
        for (size_t i = 1; i < args.size(); ++i) {
            std::string word = args[i];
            // Outputs lose the folder, so with a gallery in out, out/07-x.wav becomes 07-x.wav and
            // the copied command writes where it is run. The samples path stays whole because it
            // names an input that must be found.
            if (word.rfind(dir + "/", 0) == 0 && args[i - 1] != "--samples") word = word.substr(dir.size() + 1);
            command += " " + shellQuote(word);
        }
        // Rows are stacked at fixed steps below the header: the third, row 2, starts at 120 + 2 *
        // 360 = 840.
        const int top = kHeaderHeight + row * kRowHeight;
        // One buffer serves every box of the row, so each style has to be added to rows before the
        // next snprintf overwrites it.
        char box[512];
        rows += "<section class=\"program\" id=\"" + stem + "\">\n";
        std::snprintf(box, sizeof box, "style=\"left:%dpx;top:%dpx;width:%dpx;height:%dpx\"", kLeftX, top, kLeftWidth,
                      30);
        // The name comes from the plug-in and is escaped, so that an ampersand or angle bracket
        // shows as text instead of breaking the markup.
        rows += "<h2 " + std::string(box) + ">" + std::to_string(index) + " &middot; " + escapeXml(name) + "</h2>\n";
        std::snprintf(box, sizeof box, "style=\"left:%dpx;top:%dpx;width:%dpx;height:%dpx\"", kLeftX, top + 38, 420,
                      40);
        rows += "<audio class=\"player\" controls preload=\"metadata\" src=\"" + escapeXml(stem) + ".wav\" " + box +
                "></audio>\n";
        std::snprintf(box, sizeof box, "style=\"left:%dpx;top:%dpx;width:%dpx;height:%dpx\"", kLeftX + 436, top + 48,
                      160, 20);
        rows += "<p class=\"files\" " + std::string(box) + "><a href=\"" + escapeXml(stem) +
                ".wav\">WAV</a> &middot; <a href=\"" + escapeXml(stem) + ".svg\">plot</a> &middot; <a href=\"" +
                escapeXml(stem) + ".log\">log</a></p>\n";
        std::snprintf(box, sizeof box, "style=\"left:%dpx;top:%dpx;width:%dpx;height:%dpx\"", kLeftX, top + 88,
                      kLeftWidth, 200);
        rows += "<pre class=\"summary\" " + std::string(box) + ">" + escapeXml(summaryOf(render.output)) + "</pre>\n";
        std::snprintf(box, sizeof box, "style=\"left:%dpx;top:%dpx;width:%dpx;height:%dpx\"", kLeftX, top + 294,
                      kLeftWidth, 50);
        rows += "<code class=\"command\" " + std::string(box) + ">" + escapeXml(command) + "</code>\n";
        std::snprintf(box, sizeof box, "style=\"left:%dpx;top:%dpx;width:%dpx;height:%dpx\"", kRightX, top + 4,
                      kRightWidth, kPlotHeight);
        rows += "<img class=\"plot\" alt=\"plot of " + escapeXml(name) + "\" src=\"" + escapeXml(stem) + ".svg\" " +
                box + ">\n";
        std::snprintf(box, sizeof box, "style=\"left:%dpx;top:%dpx;width:%dpx;height:%dpx\"", kRightX,
                      top + 8 + kPlotHeight, kRightWidth, kSpectrogramShownHeight);
        rows += "<img class=\"spectrogram\" alt=\"spectrogram of " + escapeXml(name) + "\" src=\"" + escapeXml(stem) +
                ".bmp\" " + box + ">\n";
        rows += "</section>\n";
        ++row;
    }

    const std::string song =
        options.inputPath.empty() ? std::string("the demo groove with the starter kit") : options.inputPath;
    // Absolutely placed boxes give the body no height of their own, so it is set from the number
    // of rows.
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Crestline programs: " +
        escapeXml(song) +
        "</title>\n<style>\n"
        "body { margin: 0; background: #ffffff; color: #111827; font: 14px Helvetica, Arial, sans-serif; "
        "position: relative; height: " +
        std::to_string(kHeaderHeight + row * kRowHeight) +
        "px; }\n"
        "h1, h2, p, pre, code, img, audio { position: absolute; margin: 0; box-sizing: border-box; }\n"
        "h1 { font-size: 22px; } h2 { font-size: 17px; }\n"
        "pre.summary { font: 11px monospace; overflow: hidden; white-space: pre-wrap; }\n"
        "code.command { font: 11px monospace; color: #334155; overflow-wrap: anywhere; overflow: hidden; }\n"
        "</style>\n</head>\n<body>\n"
        "<h1 style=\"left:16px;top:16px;width:1240px;height:30px\">Crestline: every factory program over " +
        escapeXml(song) +
        "</h1>\n"
        "<p style=\"left:16px;top:56px;width:1240px;height:56px\">One row per program: listen, look at the build, gap "
        "and "
        "drop in the plot and at the spectrogram below it (30 Hz to 20 kHz, bottom to top), read where the drops fell "
        "and how loud each part is, and copy the command to render it again.</p>\n" +
        rows + "</body>\n</html>\n";
    const std::string indexPath = dir + "/index.html";
    std::ofstream out(indexPath + ".partial", std::ios::binary);
    out << page;
    // Closed before the check, since a full disk may show only when the last buffered bytes are
    // flushed. The rename then swaps the finished page in, so a reader does not meet a
    // half-written index.
    out.close();
    if (!out || std::rename((indexPath + ".partial").c_str(), indexPath.c_str()) != 0)
        return fail("cannot write " + indexPath);
    std::fprintf(info, "wrote %s: %d programs\n", indexPath.c_str(), row);
    return 0;
}
