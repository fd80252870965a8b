// A click meter: the engine renders builds and drops over a 0.5 DC input and
// over a sine, with the added sounds muted, and every step between
// neighbouring output samples is measured. A track effect that switches in,
// out or over leaves a step the ear hears as a click; the fades allow at
// most 5 % of the DC input, and nothing cuts to silence in less than 1 ms.
// The sine counts only the step beyond the sine's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "core/plugin.h"
#include "engine/engine.h"
#include "params/catalogue.h"

namespace {

class ProgramPlugin : public mpc::Plugin {
public:
    void process(const mpc::ProcessContext&) override {}
};

const std::vector<mpc::Program>& factoryPrograms() {
    static ProgramPlugin* plugin = [] {
        auto* p = new ProgramPlugin;
        buildParameters(*p);
        buildPrograms(*p);
        return p;
    }();
    return plugin->programs;
}

int32_t indexOf(const char* id) {
    static ProgramPlugin* plugin = [] {
        auto* p = new ProgramPlugin;
        buildParameters(*p);
        return p;
    }();
    for (size_t i = 0; i < plugin->parameters.size(); ++i)
        if (plugin->parameters[i].id == id) return static_cast<int32_t>(i);
    ADD_FAILURE() << "no parameter " << id;
    return 0;
}

constexpr double kRate = 44100.0;
constexpr float kLevel = 0.5f;
constexpr double kSineHz = 110.0;

struct Change {
    const char* id;
    float value;
};

struct ClickCase {
    std::string name;
    int32_t program;
    std::vector<Change> changes;
    bool stopMidBuild = false;
    bool quietCandy = false;     // candy at full level with every sound that adds into it off: the echo alone
    bool resetMidBuild = false;  // the program chosen again mid-build, as the plug-in changes programs
};

enum class Input { Dc, Sine };

struct Meter {
    float largest = 0.0f;  // largest step beyond the input's own
    double largestAt = 0.0;
    double fastestCut = 1e9;  // seconds from full level to silence, at the quickest
    double fastestCutAt = 0.0;
};

// Beats of the song the render covers: from two beats before the first build
// to a bar past its drop, and where a ramp runs pitch shifters (whose lines an
// earlier build may have left behind), on to a bar past the second drop.
struct Span {
    double start;
    double end;
    double firstBuild;
    double build;
};

Span spanOf(const std::vector<float>& plain) {
    const double phrases[] = {16.0, 32.0, 64.0, 128.0};
    const double builds[] = {2.0, 4.0, 8.0, 16.0, 32.0};
    const double phrase = phrases[static_cast<int32_t>(plain[kParamPhrase])];
    const double build = builds[static_cast<int32_t>(plain[kParamBuild])];
    const double firstBuild = phrase - build;
    const bool shifters = plain[kParamGateOn] >= 0.5f || plain[kParamGlitchOn] >= 0.5f;
    return {firstBuild - 2.0, (shifters ? 2.0 : 1.0) * phrase + 4.0, firstBuild, build};
}

// Every level that adds a sound into the candy bus, and the wash, off.
void muteAddedSounds(std::vector<float>& plain) {
    for (const char* id : {"noise", "saw", "roll", "swell", "impact", "sub", "down", "shoutalvl", "shoutblvl", "zap",
                           "arp", "fxlevel", "implevel", "shep", "revin", "wash", "verblvl", "thunder"})
        plain[static_cast<size_t>(indexOf(id))] = 0.0f;
    for (int32_t lane = 0; lane < 9; ++lane) plain[static_cast<size_t>(laneParam(lane, kLaneLevel))] = 0.0f;
}

Meter measure(const ClickCase& c, Input input, double tempo, int32_t blockFrames) {
    std::vector<float> plain = factoryPrograms()[static_cast<size_t>(c.program)].values;
    for (const Change& change : c.changes) plain[static_cast<size_t>(indexOf(change.id))] = change.value;
    if (c.quietCandy) {
        muteAddedSounds(plain);
        plain[kParamCandy] = 1.0f;
    } else {
        plain[kParamCandy] = 0.0f;
    }
    // A glitch crushes whatever it plays to few levels held for several
    // samples: its staircase is its sound. Its Int lane at 0.3 keeps some
    // 3300 levels, each held for 2 samples, so that what is measured is
    // where its segments switch.
    // Its pitch shifter plays a fade faster by its ratio, as it plays
    // everything: its Pitch lane stays at pitch.
    if (plain[kParamGlitchOn] >= 0.5f)
        for (int32_t step = 0; step < kStepsPerLane; ++step) {
            plain[static_cast<size_t>(stepParam(StepEffect::Glitch, StepLane::Int, step))] = 0.3f;
            plain[static_cast<size_t>(stepParam(StepEffect::Glitch, StepLane::Pitch, step))] = 0.5f;
        }
    const bool manual = plain[kParamTrigger] == 1.0f;
    const Span span = spanOf(plain);

    Engine* engine = Engine::create();
    engine->setSampleRate(kRate);
    const double framesPerBeat = kRate * 60.0 / tempo;
    const double sineStep = 2.0 * M_PI * kSineHz / kRate;
    // The sine's own largest step, at most two octaves up, as the pitched effects may play it.
    const float ownStep = input == Input::Sine ? static_cast<float>(kLevel * 4.0 * sineStep) : 0.0f;

    Meter m;
    std::vector<float> left(static_cast<size_t>(blockFrames)), right(static_cast<size_t>(blockFrames));
    float previous = 0.0f;
    bool first = true;
    int64_t frame = 0;
    double beat = span.start;
    bool stopped = false;
    const double stopAt = span.firstBuild + 0.6 * span.build;
    int32_t stoppedBlocks = 0;
    // The plug-in's program change: 5 ms out to silence, the engine reset, 5 ms in.
    enum class Fade { None, Out, In, Done };
    Fade fade = Fade::None;
    const double resetAt = span.firstBuild + 0.55 * span.build;
    const int32_t fadeFrames = static_cast<int32_t>(std::lround(0.005 * kRate));
    int32_t fadeLevel = fadeFrames;
    // The cut meter: the last sample at or above 95 % of the level seen in the
    // last 3 ms (when that is at least half the input), and whether the
    // output sits in silence.
    int64_t lastFull = -1000000;
    bool silent = false;
    int64_t silentSince = 0;
    double cutTook = 0.0;
    double cutAt = 0.0;
    std::deque<std::pair<int64_t, float>> peaks;  // the falling maxima of the last 3 ms
    const int64_t window = static_cast<int64_t>(0.003 * kRate);
    while (beat < span.end) {
        const bool running = !stopped;
        for (int32_t i = 0; i < blockFrames; ++i) {
            const double t = static_cast<double>(frame + i) / kRate;
            const float x =
                input == Input::Dc ? kLevel : static_cast<float>(kLevel * std::sin(2.0 * M_PI * kSineHz * t));
            left[static_cast<size_t>(i)] = x;
            right[static_cast<size_t>(i)] = x;
        }
        if (manual) plain[kParamFire] = beat >= span.firstBuild - 3.5 ? 1.0f : 0.0f;
        if (c.resetMidBuild && fade == Fade::None && beat >= resetAt) fade = Fade::Out;
        if (fade == Fade::Out && fadeLevel == 0) {
            engine->reset();
            fade = Fade::In;
        }
        engine->processBlock(left.data(), right.data(), blockFrames, plain.data(), running, tempo, beat);
        for (int32_t i = 0; i < blockFrames && (fade == Fade::Out || fade == Fade::In); ++i) {
            if (fade == Fade::Out && fadeLevel > 0) --fadeLevel;
            if (fade == Fade::In && ++fadeLevel == fadeFrames) fade = Fade::Done;
            left[static_cast<size_t>(i)] *= static_cast<float>(fadeLevel) / static_cast<float>(fadeFrames);
        }
        for (int32_t i = 0; i < blockFrames; ++i) {
            const float y = left[static_cast<size_t>(i)];
            const double at = beat + static_cast<double>(i) / framesPerBeat;
            if (!first) {
                const float step = std::fabs(y - previous) - ownStep;
                if (step > m.largest) {
                    m.largest = step;
                    m.largestAt = at;
                }
            }
            previous = y;
            first = false;
            if (input == Input::Dc) {
                const int64_t n = frame + i;
                while (!peaks.empty() && peaks.back().second <= std::fabs(y)) peaks.pop_back();
                peaks.emplace_back(n, std::fabs(y));
                while (peaks.front().first <= n - window) peaks.pop_front();
                const float reference = peaks.front().second;
                if (std::fabs(y) >= 0.95f * reference && reference >= 0.5f * kLevel) lastFull = n;
                // Silence that lasts a millisecond: a filtered track passing
                // through zero is no cut.
                const bool nowSilent = std::fabs(y) <= 0.01f * kLevel;
                if (nowSilent && !silent) {
                    silentSince = n;
                    cutTook = static_cast<double>(n - lastFull) / kRate;
                    cutAt = at;
                }
                if (nowSilent && n - silentSince == static_cast<int64_t>(0.001 * kRate) && cutTook < m.fastestCut) {
                    m.fastestCut = cutTook;
                    m.fastestCutAt = cutAt;
                }
                silent = nowSilent;
            }
        }
        frame += blockFrames;
        if (c.stopMidBuild && !stopped && stoppedBlocks == 0 && beat >= stopAt) {
            stopped = true;
        } else if (stopped) {
            // A tenth of a second stopped, then on from the same beat.
            if (++stoppedBlocks * blockFrames >= static_cast<int32_t>(0.1 * kRate)) {
                stopped = false;
            }
            continue;
        }
        if (!stopped) beat += static_cast<double>(blockFrames) / framesPerBeat;
    }
    Engine::destroy(engine);
    return m;
}

std::vector<ClickCase> clickCases() {
    std::vector<ClickCase> cases;
    for (int32_t p = 0; p < kProgramCount; ++p)
        cases.push_back({factoryPrograms()[static_cast<size_t>(p)].name, p, {}});
    cases.push_back({"LP Close", 0, {{"sweep", 2}, {"sweepamt", 1.0f}}});
    cases.push_back({"BP Sweep", 0, {{"sweep", 3}, {"sweepamt", 1.0f}}});
    cases.push_back({"HP Rise, gap Off", 0, {{"sweep", 1}, {"sweepamt", 1.0f}, {"gap", 0}}});
    cases.push_back({"LP Close, gap Off", 0, {{"sweep", 2}, {"sweepamt", 1.0f}, {"gap", 0}}});
    cases.push_back({"BP Sweep, gap Off", 0, {{"sweep", 3}, {"sweepamt", 1.0f}, {"gap", 0}}});
    cases.push_back({"Glitch on", 0, {{"glitchon", 1}}});
    cases.push_back({"Repeat on", 0, {{"repeaton", 1}}});
    cases.push_back({"Gate on", 0, {{"gateon", 1}}});
    cases.push_back({"Glitch Storm on the track", 12, {{"rampbus", 0}}});
    cases.push_back({"Gate Ramp Build on the track", 11, {{"rampbus", 0}}});
    cases.push_back({"Mainstage Build, stop mid-build", 0, {}, true});
    cases.push_back({"Brostep Switches, stop mid-build", 3, {}, true});
    cases.push_back({"Glitch Storm, stop mid-build", 12, {}, true});
    cases.push_back({"Brostep Switches, chosen again mid-build", 3, {}, false, false, true});
    cases.push_back({"Echo Throw Gap, its echo", 7, {}, false, true});
    cases.push_back({"Mainstage Build, its echo", 0, {}, false, true});
    return cases;
}

TEST(Clicks, NoStepBeyondTheFadesAtAnyStateChange) {
    const bool report = std::getenv("CRESTLINE_CLICK_REPORT") != nullptr;
    const double tempos[] = {128.0, 174.0};
    const int32_t blocks[] = {256, 64};
    for (const ClickCase& c : clickCases()) {
        for (Input input : {Input::Dc, Input::Sine}) {
            Meter worst;
            double worstTempo = 0.0;
            int32_t worstBlock = 0;
            for (double tempo : tempos)
                for (int32_t block : blocks) {
                    const Meter m = measure(c, input, tempo, block);
                    SCOPED_TRACE(testing::Message() << c.name << (input == Input::Dc ? " DC" : " sine") << " at "
                                                    << tempo << " BPM, blocks of " << block);
                    EXPECT_LE(m.largest, 0.05f * kLevel) << "at beat " << m.largestAt;
                    if (input == Input::Dc) {
                        EXPECT_GE(m.fastestCut, 0.001) << "at beat " << m.fastestCutAt;
                    }
                    if (m.largest > worst.largest) {
                        worst.largest = m.largest;
                        worst.largestAt = m.largestAt;
                        worstTempo = tempo;
                        worstBlock = block;
                    }
                    if (m.fastestCut < worst.fastestCut) {
                        worst.fastestCut = m.fastestCut;
                        worst.fastestCutAt = m.fastestCutAt;
                    }
                }
            // CRESTLINE_CLICK_REPORT=1 prints the worst of each case.
            if (report) {
                char cut[64] = "";
                if (input == Input::Dc && worst.fastestCut < 1.0)
                    std::snprintf(cut, sizeof cut, "  fastest cut %.2f ms at beat %.3f", worst.fastestCut * 1000.0,
                                  worst.fastestCutAt);
                std::printf("%-34s %-4s largest step %5.1f %% (beat %7.3f, %3.0f BPM, blocks of %3d)%s\n",
                            c.name.c_str(), input == Input::Dc ? "DC" : "sine", 100.0 * worst.largest / kLevel,
                            worst.largestAt, worstTempo, worstBlock, cut);
            }
        }
    }
}

}  // namespace
