// What the benchmarks and the render-hash guard share: the generated sample
// kit on disk, a host that waits for the loader to finish, the worst-case
// parameter set, and a deterministic input signal.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "params/catalogue.h"
#include "support/plugin_host.h"
#include "tools/make-sample-kit/sample_kit.h"

namespace benchhost {

using testhost::PluginHost;
using testhost::savedLabels;

// A folder of this process's own, so that runs side by side (native and
// under emulation) never rewrite each other's kit; removed at exit.
using testsupport::scratchRoot;

// Writes the demo kit once per process and points the plug-in's sample
// folders at it (read by every instance's first scan).
inline void useDemoKit() {
    static const bool written = [] {
        const std::string kit = scratchRoot() + "/kit";
        std::error_code ec;
        std::filesystem::remove_all(kit, ec);
        std::vector<std::string> files;
        std::string error;
        if (!samplekit::writeSampleKit(kit, files, error)) throw std::runtime_error(error);
        return true;
    }();
    (void)written;
    const std::string kit = scratchRoot() + "/kit";
    setenv("CL_SHOUT_PATH", (kit + "/Crestline_Shouts").c_str(), 1);
    setenv("CL_SAMPLE_PATH", (kit + "/Crestline_Samples").c_str(), 1);
}

// Sample folders that exist and hold nothing: an instance before samples.
inline void useEmptyFolders() {
    const std::string empty = scratchRoot() + "/empty";
    std::error_code ec;
    std::filesystem::create_directories(empty, ec);
    setenv("CL_SHOUT_PATH", empty.c_str(), 1);
    setenv("CL_SAMPLE_PATH", empty.c_str(), 1);
}

// The 13 selections as the chunk saves them: (selection index, level index or -1).
inline std::vector<std::pair<int32_t, int32_t>> selectionParameters() {
    std::vector<std::pair<int32_t, int32_t>> s = {
        {kParamShoutA, -1}, {kParamShoutB, -1}, {kParamFxSample, -1}, {kParamImpSample, -1}};
    for (int32_t lane = 0; lane < kLaneCount; ++lane)
        s.emplace_back(laneParam(lane, kLaneSample), laneParam(lane, kLaneLevel));
    return s;
}

// A saved label names the shown entry, or ends in " / " and it (category lists
// show the file name alone).
inline bool labelShows(const std::string& label, const std::string& shown) {
    if (label.empty()) return false;
    if (label == shown) return true;
    const std::string tail = " / " + shown;
    return label.size() > tail.size() && label.compare(label.size() - tail.size(), std::string::npos, tail) == 0;
}

// Waits until the first scan is published, every selection the values follow
// has its file loaded, and the saved labels have held still over three polls
// (a whole service pass of the loader). False after thirty seconds (a
// loaded machine or an emulator can take ten).
inline bool waitForLoader(PluginHost& host) {
    const auto selections = selectionParameters();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::string> previous;
    int32_t stable = 0;
    for (;;) {
        bool ready = true;
        for (const auto& [selection, level] : selections)
            if (host.display(selection) == "scanning...") ready = false;
        const std::vector<std::string> labels = savedLabels(host);
        if (ready && labels.size() == selections.size()) {
            for (size_t s = 0; s < selections.size(); ++s) {
                const auto [selection, level] = selections[s];
                if (level >= 0 && host.get(level) <= 0.0f) continue;
                if (!labelShows(labels[s], host.display(selection))) ready = false;
            }
        } else {
            ready = false;
        }
        stable = ready && labels == previous ? stable + 1 : 0;
        previous = labels;
        if (stable >= 3) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
}

// Sets a parameter by its display text, as a user would type it.
inline void setText(PluginHost& host, int32_t index, const char* text) {
    if (!host.type(index, text)) throw std::runtime_error(std::string("cannot set parameter to ") + text);
}

// Sets a parameter to a plain value through its normalized range.
inline void setPlain(PluginHost& host, int32_t index, float plain, float lo, float hi) {
    host.set(index, (plain - lo) / (hi - lo));
}

// The worst case: every generator, track effect, ramp, sample voice and lane
// sounding together. The build is as long as the phrase, so the drop's tails
// (impact, sub, downlifter, thunder, shout B, the after-drop candy lane) ring
// into the next build while every riser rises again. Tape stop, stutter and
// switches exclude one another; they take turns over the build (switches
// throughout, the stutter over the last bar, the tape stop over the last
// beat). The ramps work on the whole output ("Track + Candy") over the whole
// build with every step at full intensity.
//
// A host that sets this over a program chosen while it plays briefly shows
// the loader the program's own sample choices, and the loader may act on them
// or not depending on when its pass falls: `spreadSamples` false keeps the
// program's lane samples, so such a render depends on nothing but the host.
inline void applyWorstCase(PluginHost& host, bool spreadSamples = true) {
    setText(host, kParamPhrase, "8 Bars");
    setText(host, kParamBuild, "8 Bars");
    setText(host, kParamGap, "1/8");
    host.set(kParamHype, 1.0f);
    host.set(kParamNoise, 0.8f);
    host.set(kParamSaw, 0.6f);
    host.set(kParamRoll, 0.7f);
    setText(host, kParamSwellLen, "1 Bar");
    host.set(kParamSwell, 0.7f);
    host.set(kParamImpact, 0.8f);
    setText(host, kParamImpSource, "Both");
    host.set(kParamImpDecay, 1.0f);
    host.set(kParamSub, 0.8f);
    setText(host, kParamSubLen, "8 Beats");
    host.set(kParamDown, 0.7f);
    setText(host, kParamDownLen, "4 Bars");
    setText(host, kParamShoutAWhen, "Last Bar Beats");
    setText(host, kParamShoutBWhen, "Drop + Beat 3");
    setText(host, kParamShoutChop, "4x");
    setText(host, kParamEchoFb, "80%");
    host.set(kParamZap, 0.6f);
    setText(host, kParamZapWhere, "Whole Build");
    setText(host, kParamZapRate, "1/16");
    host.set(kParamArp, 0.6f);
    setText(host, kParamArpWhere, "Whole Build");
    setText(host, kParamArpRate, "1/32");
    setText(host, kParamArpOct, "3");
    setText(host, kParamSweep, "BP Sweep");
    host.set(kParamSweepAmt, 0.8f);
    host.set(kParamDuck, 0.5f);
    host.set(kParamWash, 0.6f);
    host.set(kParamThrow, 0.8f);
    setText(host, kParamThrowLen, "1 Beat");
    host.set(kParamSwitch, 0.9f);
    setText(host, kParamSwitchWhere, "Whole Build");
    setText(host, kParamSwitchRate, "1/32");
    host.set(kParamStutter, 0.9f);
    setText(host, kParamStutLen, "1 Bar");
    setText(host, kParamTape, "1 Beat");
    setText(host, kParamFxMode, "Loop");
    setText(host, kParamFxRise, "12");
    setText(host, kParamRevIn, "1 Bar");
    host.set(kParamThunder, 0.6f);
    host.set(kParamImpEcho, 0.3f);
    host.set(kParamShep, 0.7f);
    host.set(kParamWidth, 0.8f);
    setText(host, kParamRampRegion, "Whole Build");
    setText(host, kParamRampBus, "Track + Candy");
    host.set(kParamGateOn, 1.0f);
    host.set(kParamRepeatOn, 1.0f);
    host.set(kParamGlitchOn, 1.0f);
    for (int32_t e = 0; e < kStepEffectCount; ++e)
        for (int32_t n = 0; n < kStepsPerLane; ++n) {
            host.set(stepParam(e, 1, n), 0.6f + 0.4f * static_cast<float>(n) / 15.0f);  // Int
            host.set(stepParam(e, 2, n), n % 2 == 0 ? 0.3f : 0.7f);                     // Pitch: always shifting
        }
    for (int32_t lane = 0; lane < kLaneCount; ++lane) {
        if (spreadSamples) host.set(laneParam(lane, kLaneSample), static_cast<float>(lane % 3) / 2.0f);
        host.set(laneParam(lane, kLaneLevel), 0.6f);
        host.set(laneParam(lane, kLaneEcho), 0.3f);
        host.set(laneParam(lane, kLaneVerb), 0.4f);
    }
    // Perc: sixteenths over the whole build, every halving; one lane loops.
    for (int32_t lane : {0, 1}) {
        setText(host, laneParam(lane, kLaneSpecial + 0), "1/16");
        host.set(laneParam(lane, kLaneSpecial + 1), 1.0f);
        setText(host, laneParam(lane, kLaneSpecial + 3), "Whole Build");
    }
    setText(host, laneParam(1, kLaneMode), "Loop");
    // Riser: four-voice stacks through the bright filter, one looping.
    for (int32_t lane : {2, 3}) {
        host.set(laneParam(lane, kLaneSpecial + 0), 1.0f);
        setText(host, laneParam(lane, kLaneSpecial + 2), "12");
        host.set(laneParam(lane, kLaneSpecial + 3), 0.7f);
    }
    setText(host, laneParam(3, kLaneMode), "Loop");
    // Candy: thirty-seconds at full chance, one over the build, one after the drop.
    for (int32_t lane : {4, 5}) {
        setText(host, laneParam(lane, kLaneSpecial + 0), "1/32");
        host.set(laneParam(lane, kLaneSpecial + 2), 1.0f);
        setText(host, laneParam(lane, kLaneSpecial + 3), "12");
    }
    setText(host, laneParam(4, kLaneSpecial + 1), "Whole Build");
    setText(host, laneParam(5, kLaneSpecial + 1), "After Drop");
    // Impact: low-pass, sub, drive, reversed lead-in, looping for at least a bar.
    for (int32_t lane : {6, 7, 8}) {
        host.set(laneParam(lane, kLaneSpecial + 0), 0.5f);
        host.set(laneParam(lane, kLaneSpecial + 1), 0.6f);
        host.set(laneParam(lane, kLaneSpecial + 2), 0.5f);
        setText(host, laneParam(lane, kLaneSpecial + 3), "1 Bar");
        setText(host, laneParam(lane, kLaneMode), "Loop");
    }
}

// A deterministic stereo groove made with integer arithmetic only (every value
// an integer over 2^15), so its floats are the same on every machine: a
// falling kick on the beat, off-beat hats and a saw bass.
struct Groove {
    int64_t framesPerBeat;
    uint32_t noise = 0x2545F491u;

    void render(int64_t frame, float& left, float& right) {
        noise = noise * 1664525u + 1013904223u;
        const int64_t inBeat = frame % framesPerBeat;
        int64_t kick = 0;
        if (inBeat < 4000) {
            const int64_t period = 60 + inBeat / 40;
            const int64_t phase = inBeat % period;
            const int64_t tri = phase < period / 2 ? phase : period - phase;
            kick = (12000 - 3 * inBeat) * (4 * tri - period) / period;
        }
        const int64_t white = static_cast<int64_t>(noise >> 17) - 16384;
        const bool hatOn = inBeat >= framesPerBeat / 2 && inBeat < framesPerBeat / 2 + 900;
        const int64_t hat = hatOn ? white / 4 : 0;
        const int64_t bassPeriod = (frame / (4 * framesPerBeat)) % 2 == 0 ? 200 : 150;
        const int64_t bass = inBeat >= framesPerBeat / 2 ? (frame % bassPeriod) * 8192 / bassPeriod - 4096 : 0;
        left = static_cast<float>(kick + hat + bass) / 32768.0f;
        right = static_cast<float>(kick - hat + bass) / 32768.0f;
    }
};

}  // namespace benchhost
