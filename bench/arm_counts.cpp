// The audio callback measured by instruction count: one case per run, each
// 128-frame block bracketed by two getppid system calls, which the counting
// qemu plug-in (bench/qcount) takes as the edges of one interval. Nothing
// else in the process makes that call, so the plug-in sees exactly the
// blocks. Built for every target; meaningful under qemu-user with the
// plug-in (make bench-arm), harmless elsewhere.
//
//   crestline_arm_counts default|lift|worst|stopped|unplayed [seconds]
//
//   default   "Mainstage Build", 60 s from beat 8 over the groove, demo kit loaded
//   lift      "Endless Lift", the same span
//   worst     every generator, effect and lane at once, the same span
//   stopped   "Mainstage Build" played 60 s, then stopped with silent input:
//             measured from one second after its output reached exact
//             silence for good (found by a first, unmeasured instance)
//   unplayed  never played, stopped, silent input
//
// Prints the plug-in's load address, the case, the blocks measured and where
// the measurement starts.
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_host.h"

namespace {

using benchhost::PluginHost;

constexpr float kRate = 48000.0f;
constexpr double kTempo = 128.0;
constexpr double kStartBeat = 8.0;
constexpr int32_t kBlock = 128;
constexpr int32_t kEndlessLift = 13;

inline void marker() { syscall(SYS_getppid); }

struct Groove {
    std::vector<float> left, right;
    size_t at = 0;
    Groove() {
        const int64_t framesPerBeat = static_cast<int64_t>(kRate * 60.0 / kTempo);
        benchhost::Groove g{framesPerBeat};
        left.resize(static_cast<size_t>(4 * framesPerBeat));
        right.resize(left.size());
        for (size_t i = 0; i < left.size(); ++i) g.render(static_cast<int64_t>(i), left[i], right[i]);
    }
    void fill(float* l, float* r) {
        for (int32_t i = 0; i < kBlock; ++i) {
            l[i] = left[at];
            r[i] = right[at];
            if (++at == left.size()) at = 0;
        }
    }
};

void prepare(PluginHost& host, bool worst, int32_t program) {
    host.dispatch(effSetProgram, 0, program);
    if (worst) benchhost::applyWorstCase(host);
    if (host.display(kParamTrigger) == "Manual") host.set(kParamFire, 1.0f);
    if (!benchhost::waitForLoader(host)) {
        std::fprintf(stderr, "the demo kit never loaded\n");
        std::exit(2);
    }
    host.resume(kRate, kBlock);
}

int64_t blocksFor(double seconds) { return static_cast<int64_t>(seconds * kRate) / kBlock; }

// Plays the groove for `blocks` blocks, measured or not.
void playGroove(PluginHost& host, Groove& groove, int64_t blocks, bool measured) {
    float l[kBlock], r[kBlock];
    for (int64_t b = 0; b < blocks; ++b) {
        groove.fill(l, r);
        if (measured) marker();
        host.process(l, r, kBlock);
        if (measured) marker();
    }
}

// Silent input, stopped transport. Returns the index of the last block whose
// output held any bit other than +0 (-1: none).
int64_t playSilence(PluginHost& host, int64_t blocks, int64_t measureFrom) {
    float l[kBlock], r[kBlock];
    int64_t lastSounding = -1;
    for (int64_t b = 0; b < blocks; ++b) {
        std::memset(l, 0, sizeof l);
        std::memset(r, 0, sizeof r);
        const bool measured = b >= measureFrom;
        if (measured) marker();
        host.process(l, r, kBlock);
        if (measured) marker();
        for (int32_t i = 0; i < kBlock; ++i) {
            uint32_t a, c;
            std::memcpy(&a, &l[i], 4);
            std::memcpy(&c, &r[i], 4);
            if ((a | c) != 0) lastSounding = b;
        }
    }
    return lastSounding;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s default|lift|worst|stopped|unplayed [seconds]\n", argv[0]);
        return 2;
    }
    const std::string which = argv[1];
    // Where the plug-in is loaded, for attributing the counted code to it.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(testhost::pluginEntry()), &info) != 0)
        std::printf("base %p %s\n", info.dli_fbase, info.dli_fname);
    const double seconds = argc > 2 ? std::atof(argv[2]) : 60.0;
    benchhost::useDemoKit();
    if (which == "default" || which == "lift" || which == "worst") {
        PluginHost host;
        prepare(host, which == "worst", which == "lift" ? kEndlessLift : 0);
        host.play(kTempo, kStartBeat);
        Groove groove;
        playGroove(host, groove, blocksFor(seconds), true);
        std::printf("case %s blocks %lld frames %d from 0\n", which.c_str(), static_cast<long long>(blocksFor(seconds)),
                    kBlock);
        return 0;
    }
    if (which == "stopped") {
        // The first instance finds where the tails end; the second, made and
        // played the same way, renders the same bits and is measured.
        const int64_t stoppedBlocks = blocksFor(240.0);
        int64_t silentFrom = 0;
        {
            PluginHost host;
            prepare(host, false, 0);
            host.play(kTempo, kStartBeat);
            Groove groove;
            playGroove(host, groove, blocksFor(60.0), false);
            host.stop();
            silentFrom = playSilence(host, stoppedBlocks, stoppedBlocks) + 1;
        }
        const int64_t from = silentFrom + blocksFor(1.0);
        const int64_t measured = blocksFor(seconds);
        PluginHost host;
        prepare(host, false, 0);
        host.play(kTempo, kStartBeat);
        Groove groove;
        playGroove(host, groove, blocksFor(60.0), false);
        host.stop();
        playSilence(host, from + measured, from);
        std::printf("case stopped blocks %lld frames %d from %lld (silent from %.2f s after the stop)\n",
                    static_cast<long long>(measured), kBlock, static_cast<long long>(from),
                    static_cast<double>(silentFrom * kBlock) / kRate);
        return 0;
    }
    if (which == "unplayed") {
        PluginHost host;
        prepare(host, false, 0);
        playSilence(host, blocksFor(seconds), 0);
        std::printf("case unplayed blocks %lld frames %d from 0\n", static_cast<long long>(blocksFor(seconds)), kBlock);
        return 0;
    }
    std::fprintf(stderr, "no case %s\n", which.c_str());
    return 2;
}
