// The speed work's guard: renders a fixed set of cases through the plug-in
// and prints a hash of every output bit. An optimisation of the audio path
// must leave every line unchanged, on x86_64, armhf and arm64 alike.
//
//   crestline_render_hashes                     prints the table
//   crestline_render_hashes --expect FILE       also compares with FILE; exit 1 on any difference
//
// The cases: every factory program at 128 and 174 BPM with the demo kit, the
// benchmark's worst case at four rates and, at two, with the program chosen
// again twice mid-build, and 24 seeded random settings of all parameters at
// assorted rates and tempos. Each renders the 48 beats around
// the drop at beat 128 in a pattern of odd block sizes, with a transport jump
// back and a short stop in the middle of it.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "support/fnv1a.h"

namespace {

using benchhost::PluginHost;
using testsupport::Fnv1a;

struct Case {
    std::string name;
    int32_t program = 0;
    bool worstCase = false;
    int32_t randomSeed = -1;  // >= 0: random settings
    float rate = 48000.0f;
    double tempo = 128.0;
    bool programChanges = false;  // the same program chosen again mid-build, twice
};

constexpr int32_t kBlockPattern[] = {128, 37, 512, 1, 300, 32, 64, 1000};
constexpr double kStartBeat = 92.0;
constexpr double kEndBeat = 140.0;
constexpr double kJumpAt = 126.0;  // back by 1.5 beats, into the gap before the drop
constexpr double kStopAt = 133.0;  // 0.2 s of stopped transport, then on from the same beat
// Where a program change lands in the cases that have them: the engine starts
// over while every delay line rings, and the effects read them back at once.
constexpr double kProgramChangeAt[] = {110.0, 122.0};

uint32_t nextRandom(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// Every parameter a user could set, drawn from the seed; the outputs, the
// rescan button and the shape presets (which the loader rewrites by itself)
// stay as they are.
void applyRandomSettings(PluginHost& host, int32_t seed) {
    uint32_t state = 0x9E3779B9u ^ static_cast<uint32_t>(seed * 2654435761u);
    for (int32_t i = 0; i < 8; ++i) nextRandom(state);
    for (int32_t p = 0; p < kParameterCount; ++p) {
        if (p == kParamProgress || p == kParamStatus || p == kParamRescan) continue;
        if (p >= kFirstShapeParam && p < kFirstStepParam) continue;
        const uint32_t r = nextRandom(state);
        if ((r & 3u) == 0u) continue;  // a quarter keep their defaults
        host.set(p, static_cast<float>(nextRandom(state) >> 8) / 16777215.0f);
    }
}

uint64_t renderCase(const Case& c, bool& loaded) {
    benchhost::useDemoKit();
    PluginHost host;
    host.dispatch(effSetProgram, 0, c.program);
    if (c.worstCase) benchhost::applyWorstCase(host, !c.programChanges);
    if (c.randomSeed >= 0) applyRandomSettings(host, c.randomSeed);
    const bool manual = host.display(kParamTrigger) == "Manual";
    if (manual) host.set(kParamFire, 1.0f);
    loaded = benchhost::waitForLoader(host);

    host.resume(c.rate, 1000);
    host.play(c.tempo, kStartBeat);
    const double framesPerBeat = static_cast<double>(c.rate) * 60.0 / c.tempo;
    benchhost::Groove groove{static_cast<int64_t>(framesPerBeat)};
    int64_t songFrame = static_cast<int64_t>(kStartBeat * framesPerBeat);
    std::vector<float> left(1024), right(1024);
    Fnv1a hash;
    bool jumped = false;
    int32_t programChanges = 0;
    bool stopped = false;
    int64_t stoppedFrames = 0;
    for (int32_t b = 0; host.state.time.ppqPos < kEndBeat; ++b) {
        if (!jumped && host.state.time.ppqPos >= kJumpAt) {
            host.state.time.ppqPos -= 1.5;
            songFrame -= static_cast<int64_t>(1.5 * framesPerBeat);
            jumped = true;
        }
        if (c.programChanges && programChanges < 2 && host.state.time.ppqPos >= kProgramChangeAt[programChanges]) {
            host.dispatch(effSetProgram, 0, c.program);
            if (c.worstCase) benchhost::applyWorstCase(host, false);
            ++programChanges;
        }
        if (!stopped && host.state.time.ppqPos >= kStopAt) {
            host.stop();
            stopped = true;
        }
        if (stopped && stoppedFrames >= static_cast<int64_t>(0.2 * c.rate) &&
            !(host.state.time.flags & kVstTransportPlaying) && host.state.time.ppqPos < kEndBeat)
            host.play(c.tempo, host.state.time.ppqPos);
        const bool playing = (host.state.time.flags & kVstTransportPlaying) != 0;
        const int32_t frames = kBlockPattern[b % (sizeof kBlockPattern / sizeof kBlockPattern[0])];
        for (int32_t i = 0; i < frames; ++i)
            groove.render(songFrame + i, left[static_cast<size_t>(i)], right[static_cast<size_t>(i)]);
        host.process(left.data(), right.data(), frames);
        if (playing)
            songFrame += frames;
        else
            stoppedFrames += frames;
        for (int32_t i = 0; i < frames; ++i) {
            hash.add(left[static_cast<size_t>(i)]);
            hash.add(right[static_cast<size_t>(i)]);
        }
    }
    return hash.state;
}

std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (int32_t program = 0; program < kProgramCount; ++program)
        for (double tempo : {128.0, 174.0}) {
            Case c;
            c.name = "program " + std::to_string(program) + " @" + std::to_string(static_cast<int>(tempo));
            c.program = program;
            c.tempo = tempo;
            cases.push_back(c);
        }
    const std::pair<float, double> worst[] = {
        {48000.0f, 128.0}, {48000.0f, 174.0}, {44100.0f, 140.0}, {96000.0f, 128.0}};
    for (const auto& [rate, tempo] : worst) {
        Case c;
        c.name =
            "worst case " + std::to_string(static_cast<int>(rate)) + " Hz @" + std::to_string(static_cast<int>(tempo));
        c.worstCase = true;
        c.rate = rate;
        c.tempo = tempo;
        cases.push_back(c);
    }
    for (const auto& [rate, tempo] : {std::pair<float, double>{48000.0f, 128.0}, {96000.0f, 174.0}}) {
        Case c;
        c.name = "program change " + std::to_string(static_cast<int>(rate)) + " Hz @" +
                 std::to_string(static_cast<int>(tempo));
        c.worstCase = true;
        c.programChanges = true;
        c.rate = rate;
        c.tempo = tempo;
        cases.push_back(c);
    }
    const float rates[] = {48000.0f, 44100.0f, 96000.0f, 22050.0f};
    const double tempos[] = {128.0, 90.0, 174.0, 140.0, 60.0, 200.0};
    for (int32_t seed = 0; seed < 24; ++seed) {
        Case c;
        c.name = "random " + std::to_string(seed);
        c.randomSeed = seed;
        c.program = seed % kProgramCount;
        c.rate = rates[seed % 4];
        c.tempo = tempos[seed % 6];
        cases.push_back(c);
    }
    return cases;
}

}  // namespace

int main(int argc, char** argv) {
    const char* expectPath = nullptr;
    const char* only = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--expect") == 0 && i + 1 < argc)
            expectPath = argv[++i];
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--expect FILE] [--only NAME-PREFIX]\n", argv[0]);
            return 2;
        }
    }
    std::vector<std::string> expected;
    if (expectPath != nullptr) {
        std::ifstream in(expectPath);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", expectPath);
            return 2;
        }
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) expected.push_back(line);
    }

    int32_t differing = 0;
    int32_t unloaded = 0;
    try {
        for (const Case& c : allCases()) {
            if (only != nullptr && c.name.rfind(only, 0) != 0) continue;
            bool loaded = false;
            const uint64_t hash = renderCase(c, loaded);
            if (!loaded) ++unloaded;
            char line[128];
            std::snprintf(line, sizeof line, "%-28s %016" PRIx64, c.name.c_str(), hash);
            std::string verdict;
            if (expectPath != nullptr) {
                bool found = false;
                for (const std::string& e : expected)
                    if (e.rfind(c.name + " ", 0) == 0 && e.find_first_not_of(' ', c.name.size()) == 29) {
                        found = true;
                        if (e != line) {
                            verdict = "   DIFFERS, expected " + e.substr(29);
                            ++differing;
                        }
                    }
                if (!found) {
                    verdict = "   (not in the expected table)";
                    ++differing;
                }
            }
            std::printf("%s%s%s\n", line, loaded ? "" : "   (samples not loaded)", verdict.c_str());
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "render failed: %s\n", e.what());
        return 2;
    }
    if (unloaded > 0) std::fprintf(stderr, "%d case(s) ran before their samples loaded\n", unloaded);
    if (differing > 0) std::fprintf(stderr, "%d case(s) differ from %s\n", differing, expectPath);
    return differing > 0 || unloaded > 0 ? 1 : 0;
}
