/*
 * Sorts the plug-in's status text into phases and prints it as the render goes. showStatus
 * compares the headline with the last one kept in StatusLine: a plain log gets a line when it
 * changes, a live terminal line is also redrawn at intervals. showEvent wipes the live line before
 * printing, and endStatus should come last so that later output starts on a new line.
 */
#include "status_line.h"

#include <cmath>
#include <cstdlib>

namespace {

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// "37%" gives 37, "DROP" a full bar, "-" or anything else an empty one.
int progressPercent(const std::string& progress) {
    // "150%" is held to 100 and "-5%" to 0, so the meter in showStatus cannot overflow its width.
    if (progress == "DROP") return 100;
    char* end = nullptr;
    long value = std::strtol(progress.c_str(), &end, 10);
    if (end == progress.c_str() || *end != '%') return 0;
    return static_cast<int>(value < 0 ? 0 : value > 100 ? 100 : value);
}

void clearLiveLine(StatusLine& line) {
    if (!line.shown) return;
    // Back to the first column, then erase to the end of the line.
    std::fputs("\r\033[K", line.out);
    line.shown = false;
}

}  // namespace

Phase phaseOfStatus(const std::string& text) {
    if (startsWith(text, "BUILDING")) return Phase::Building;
    if (startsWith(text, "GAP")) return Phase::Gap;
    if (startsWith(text, "DROP")) return Phase::Drop;
    if (startsWith(text, "ARMED")) return Phase::Armed;
    if (startsWith(text, "WAITING") || startsWith(text, "MANUAL")) return Phase::Waiting;
    if (startsWith(text, "STOPPED")) return Phase::Stopped;
    return Phase::Other;
}

const char* phaseName(Phase phase) {
    switch (phase) {
        case Phase::Stopped:
            return "stopped";
        case Phase::Waiting:
            return "waiting";
        case Phase::Armed:
            return "armed";
        case Phase::Building:
            return "build";
        case Phase::Gap:
            return "gap";
        case Phase::Drop:
            return "drop";
        case Phase::Other:
            break;
    }
    return "other";
}

std::string statusHeadline(const std::string& text) {
    size_t split = text.find("  -  ");
    return split == std::string::npos ? text : text.substr(0, split);
}

std::string barAndBeat(double beat) {
    if (!std::isfinite(beat)) beat = 0.0;
    // A cue lands on the frame at or before its beat, an event on the frame at
    // or after it: either is a fraction of a frame from the beat it belongs to.
    double whole = std::floor(beat + 1e-3);
    // Floor rather than truncation keeps beats before the downbeat in order: beat -1 is in bar
    // index -1 and shows as "bar 0.4".
    double barIndex = std::floor(whole / 4.0);
    long long bar = static_cast<long long>(barIndex) + 1;
    int inBar = static_cast<int>(whole - barIndex * 4.0) + 1;
    char text[48];
    std::snprintf(text, sizeof text, "bar %lld.%d", bar, inBar);
    return text;
}

void showStatus(StatusLine& line, const std::string& where, const std::string& status, const std::string& progress) {
    std::string headline = statusHeadline(status);
    // anyLogged lets the first status through even when its headline is empty and equals the
    // initial lastHeadline.
    bool changed = !line.anyLogged || headline != line.lastHeadline;
    if (!line.live) {
        // Only the headline is compared, so a countdown behind the "  -  " does not add a line per
        // block.
        if (!changed) return;
        std::fprintf(line.out, "%-10s %s\n", where.c_str(), status.c_str());
        std::fflush(line.out);
        line.lastHeadline = headline;
        line.anyLogged = true;
        return;
    }
    auto now = std::chrono::steady_clock::now();
    // At most one redraw per 40 ms, except that a new headline is drawn at once.
    if (!changed && now - line.lastDraw < std::chrono::milliseconds(40)) return;
    line.lastDraw = now;
    line.lastHeadline = headline;
    line.anyLogged = true;
    constexpr int kBarWidth = 20;
    int percent = progressPercent(progress);
    // 37% fills 37 * 20 / 100 = 7 of the 20 places, rounded down.
    int filled = percent * kBarWidth / 100;
    std::string meter(static_cast<size_t>(filled), '#');
    meter.append(static_cast<size_t>(kBarWidth - filled), '-');
    std::fprintf(line.out, "\r\033[K%-10s %-36s [%s] %s", where.c_str(), status.c_str(), meter.c_str(),
                 progress.c_str());
    std::fflush(line.out);
    line.shown = true;
}

void showEvent(StatusLine& line, const std::string& where, const std::string& text) {
    clearLiveLine(line);
    std::fprintf(line.out, "%-10s %s\n", where.c_str(), text.c_str());
    std::fflush(line.out);
    // Lifts the 40 ms limit, so the next showStatus can put the wiped line back.
    line.lastDraw = {};
}

void endStatus(StatusLine& line) {
    // The live line has no newline of its own; without one the next output would run on behind it.
    if (line.shown) std::fputc('\n', line.out);
    line.shown = false;
    std::fflush(line.out);
}
