// What the user sees while a render runs: in a terminal one line redrawn in
// place (bar and beat, the plug-in's status text, a bar for its build
// progress); otherwise one plain line whenever the status changes.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

enum class Phase { Other, Stopped, Waiting, Armed, Building, Gap, Drop };

// The phase named by the first word of the plug-in's status text
// ("BUILDING  -  1.5 bars to drop" is Building).
Phase phaseOfStatus(const std::string& text);
const char* phaseName(Phase phase);
// The status text up to its "  -  " separator: "BUILDING", "DROP !!!".
std::string statusHeadline(const std::string& text);

// "bar 9.1" for beat 32: bars and beats counted from 1.
std::string barAndBeat(double beat);

struct StatusLine {
    FILE* out = stdout;
    bool live = false;
    bool shown = false;        // something is on the live line
    std::string lastHeadline;  // the status last logged
    bool anyLogged = false;
    std::chrono::steady_clock::time_point lastDraw{};
};

// Called after every block with the transport beat, the display texts of the
// plug-in's status and progress parameters.
void showStatus(StatusLine& line, double beat, const std::string& status, const std::string& progress);
// A one-off line such as "Fire pressed", kept above the live line.
void showEvent(StatusLine& line, double beat, const std::string& text);
// Leaves the terminal on a fresh line.
void endStatus(StatusLine& line);
