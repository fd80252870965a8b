// package_host LIBRARY [PARAMETER NAME...]: loads an installed plug-in as a
// device's host would, with nothing but the library's own location to go on.
// Prints the descriptor, the runtime libraries it was loaded with, the display
// text of each named parameter once the first scan has finished, and what 16
// seconds of a playing 128 BPM transport produced; exits 1 on any failure.
//
// Written against the C library alone (no C++ runtime, no exceptions), so the
// same source links against an old glibc's sysroot and runs there.
#include <dlfcn.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vst2/vst2.h"

namespace {

// Hosts one plug-in instance from load to unload on a single path through main: open the library,
// get the effect from its entry point, query names and parameter texts, then stream generated sine
// blocks through it. The plug-in calls back into hostCallback for the transport, whose position
// comes from framesPlayed, which the block loop advances. Parameter texts are read before audio is
// switched on, and the effect is closed before its library is unloaded. Missing parameters,
// non-finite output and a failed unload are counted, so the run continues and the count decides
// the exit code.
constexpr double kRate = 48000.0;
constexpr int32_t kBlock = 512;
constexpr double kTempo = 128.0;
// 1500 blocks of 512 frames are 768000 frames, which at 48 kHz and 128 BPM end at about beat 34.1.
constexpr int kBlocks = 1500;  // 16 s: past the first drop at beat 32

// At file scope because hostCallback returns its address, which must stay valid after the call
// returns.
VstTimeInfo timeInfo;
double framesPlayed = 0.0;

intptr_t hostCallback(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    // 2400 announces VST 2.4.
    if (opcode == audioMasterVersion) return 2400;
    if (opcode == audioMasterGetTime) {
        std::memset(&timeInfo, 0, sizeof timeInfo);
        timeInfo.samplePos = framesPlayed;
        timeInfo.sampleRate = kRate;
        // Frames to seconds to quarter notes: 720000 frames are 15 s, hence beat 32.
        timeInfo.ppqPos = framesPlayed / kRate * kTempo / 60.0;
        timeInfo.tempo = kTempo;
        // Rounds down to a multiple of four beats, matching the 4/4 signature below: beat 34.1
        // gives 32.
        timeInfo.barStartPos = std::floor(timeInfo.ppqPos / 4.0) * 4.0;
        timeInfo.timeSigNumerator = 4;
        timeInfo.timeSigDenominator = 4;
        timeInfo.flags = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstTimeSigValid;
        return reinterpret_cast<intptr_t>(&timeInfo);
    }
    return 0;
}

// Exact, case-sensitive match; the first index wins if names repeat, and -1 means none matched.
int findParameter(AEffect* effect, const char* name) {
    for (int32_t i = 0; i < effect->numParams; ++i) {
        // Cleared for each parameter, so text from the previous one can't match.
        char text[256] = {};
        effect->dispatcher(effect, effGetParamName, i, 0, text, 0.0f);
        if (std::strcmp(text, name) == 0) return i;
    }
    return -1;
}

// The caller's buffer must hold at least 256 bytes, since that many are cleared.
void displayOf(AEffect* effect, int32_t index, char* text) {
    std::memset(text, 0, 256);
    effect->dispatcher(effect, effGetParamDisplay, index, 0, text, 0.0f);
}

void sleepMilliseconds(long ms) {
    // Split because tv_nsec must stay below one second: 20 ms becomes 0 s and 20000000 ns.
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

// The C and C++ runtimes this process really mapped.
void printRuntimes() {
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps) return;
    char line[4608];
    char printed[4][512] = {};
    int count = 0;
    while (std::fgets(line, sizeof line, maps)) {
        // Lines without a slash are mappings with no file path, such as the heap or stack.
        const char* path = std::strchr(line, '/');
        if (!path) continue;
        if (!std::strstr(path, "/libc.so") && !std::strstr(path, "/libc-") && !std::strstr(path, "/libstdc++.so"))
            continue;
        char clean[512];
        std::snprintf(clean, sizeof clean, "%s", path);
        clean[std::strcspn(clean, "\n")] = '\0';
        bool seen = false;
        // A library is usually mapped in several segments, one line each, so paths already printed
        // are skipped.
        for (int i = 0; i < count; ++i) seen = seen || std::strcmp(printed[i], clean) == 0;
        if (seen || count == 4) continue;
        std::snprintf(printed[count++], sizeof printed[0], "%s", clean);
        std::printf("runtime: %s\n", clean);
    }
    std::fclose(maps);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: package_host LIBRARY [PARAMETER NAME...]\n");
        return 2;
    }
    // RTLD_NOW resolves every function symbol here, so an unresolved one fails the load instead of
    // a later call.
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "package_host: %s\n", dlerror());
        return 1;
    }
    using Entry = AEffect* (*)(audioMasterCallback);
    Entry entry = reinterpret_cast<Entry>(dlsym(library, "VSTPluginMain"));
    AEffect* effect = entry ? entry(hostCallback) : nullptr;
    if (!effect || effect->magic != kEffectMagic) {
        std::fprintf(stderr, "package_host: no effect from VSTPluginMain\n");
        return 1;
    }
    printRuntimes();
    char name[256] = {}, vendor[256] = {};
    effect->dispatcher(effect, effGetEffectName, 0, 0, name, 0.0f);
    effect->dispatcher(effect, effGetVendorString, 0, 0, vendor, 0.0f);
    std::printf("effect: %s by %s, %d in, %d out, %d parameters, %d programs\n", name, vendor, effect->numInputs,
                effect->numOutputs, effect->numParams, effect->numPrograms);

    int failures = 0;
    // The selection texts read "scanning..." until the first scan is in.
    if (argc > 2) {
        const int first = findParameter(effect, argv[2]);
        char text[256];
        // Polls only the first named parameter, up to 6000 times 20 ms; a missing one skips the
        // wait and is reported below.
        for (int waited = 0; first >= 0 && waited < 120000; waited += 20) {
            displayOf(effect, first, text);
            if (std::strcmp(text, "scanning...") != 0) break;
            sleepMilliseconds(20);
        }
    }
    for (int a = 2; a < argc; ++a) {
        const int index = findParameter(effect, argv[a]);
        if (index < 0) {
            std::printf("parameter %s: missing\n", argv[a]);
            ++failures;
            continue;
        }
        char text[256];
        displayOf(effect, index, text);
        std::printf("parameter %s: %s\n", argv[a], text);
    }

    // Rate and block size are set while processing is still off; effMainsChanged with 1 then
    // switches it on.
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
    effect->dispatcher(effect, effSetBlockSize, 0, kBlock, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    static float in[2][kBlock], out[2][kBlock];
    float* inputs[2] = {in[0], in[1]};
    float* outputs[2] = {out[0], out[1]};
    double peak = 0.0;
    long nonFinite = 0;
    for (int b = 0; b < kBlocks; ++b) {
        for (int i = 0; i < kBlock; ++i) {
            // Time counts from the start of the run, not the block, so the sines continue smoothly
            // across block boundaries.
            const double t = (framesPlayed + i) / kRate;
            in[0][i] = static_cast<float>(0.25 * std::sin(2.0 * M_PI * 110.0 * t));
            in[1][i] = static_cast<float>(0.25 * std::sin(2.0 * M_PI * 165.0 * t));
        }
        effect->processReplacing(effect, inputs, outputs, kBlock);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i) {
                const float v = out[c][i];
                // Non-finite samples are counted but kept out of the peak.
                if (!std::isfinite(v)) {
                    ++nonFinite;
                    continue;
                }
                if (std::fabs(v) > peak) peak = std::fabs(v);
            }
        // Advanced only after the block, so a time request during processReplacing gets the
        // position of the block's first frame.
        framesPlayed += kBlock;
    }
    effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
    std::printf("processed: %d frames, peak %.3f, %ld non-finite samples\n", kBlocks * kBlock, peak, nonFinite);
    if (nonFinite > 0) ++failures;
    // Must precede dlclose, because the effect's code lives in the library.
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    if (dlclose(library) != 0) {
        std::fprintf(stderr, "package_host: %s\n", dlerror());
        ++failures;
    }
    std::printf("closed\n");
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}
