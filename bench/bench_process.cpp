// What an instance costs: the audio callback per frame for every factory
// program and for the worst case, construction and preparation, the first
// scan of a full catalogue, decoding a 30-second sample, and the memory an
// instance holds after prepare. Times are CPU time of the calling thread; the
// real-time factor (realtime_x) is seconds of audio per second of CPU.
//
//   crestline_bench [Google Benchmark flags]
//   crestline_bench --compare FILE.wav [default|worst]
//                                        the default program and the worst case
//                                        over a file, for bench/compare.sh
//
// The audio benchmarks play 128 beats at 128 BPM from beat 8 (every phrase
// length builds and drops at least once in that span) with the demo kit
// loaded, in blocks of the given size; the iteration count is fixed so that
// each figure is the average over exactly that span.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_host.h"
#include "samples/sample_library.h"
#include "samples/sample_scan.h"
#include "samples/wav_reader.h"

// Every allocation of the process (the loaded plug-in binds to these through
// the exported symbols), counted by usable size.
namespace {
std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};

void* counted(void* p) {
    if (p == nullptr) throw std::bad_alloc();
    const int64_t now =
        liveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) + static_cast<int64_t>(malloc_usable_size(p));
    int64_t peak = peakBytes.load(std::memory_order_relaxed);
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return p;
}
void uncounted(void* p) {
    if (p == nullptr) return;
    liveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
    std::free(p);
}
}  // namespace

void* operator new(size_t n) { return counted(std::malloc(n == 0 ? 1 : n)); }
void* operator new[](size_t n) { return counted(std::malloc(n == 0 ? 1 : n)); }
void* operator new(size_t n, std::align_val_t a) {
    return counted(
        std::aligned_alloc(static_cast<size_t>(a), (n + static_cast<size_t>(a) - 1) & ~(static_cast<size_t>(a) - 1)));
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    void* p = std::malloc(n == 0 ? 1 : n);
    return p ? counted(p) : nullptr;
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return operator new(n, std::nothrow); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }
void operator delete(void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { uncounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { uncounted(p); }

namespace {

using benchhost::PluginHost;

constexpr float kRate = 48000.0f;
constexpr double kTempo = 128.0;
constexpr double kStartBeat = 8.0;
constexpr double kSpanBeats = 128.0;
constexpr int64_t kSpanFrames = static_cast<int64_t>(kSpanBeats * 60.0 / kTempo * 48000.0);  // 2 880 000

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Input audio for the callback: one bar of the groove, or a file's frames.
struct Input {
    std::vector<float> left;
    std::vector<float> right;
    size_t at = 0;

    static Input groove() {
        Input in;
        const int64_t framesPerBeat = static_cast<int64_t>(kRate * 60.0 / kTempo);
        benchhost::Groove g{framesPerBeat};
        in.left.resize(static_cast<size_t>(4 * framesPerBeat));
        in.right.resize(in.left.size());
        for (size_t i = 0; i < in.left.size(); ++i) g.render(static_cast<int64_t>(i), in.left[i], in.right[i]);
        return in;
    }

    // The next `n` frames, wrapping around.
    void fill(float* l, float* r, int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            l[i] = left[at];
            r[i] = right[at];
            if (++at == left.size()) at = 0;
        }
    }
};

enum class Setup { Program, WorstCase };

// An instance with the demo kit loaded, prepared and playing at beat 8.
void prepareInstance(PluginHost& host, Setup setup, int32_t program, int32_t block, float rate = kRate) {
    host.dispatch(effSetProgram, 0, setup == Setup::WorstCase ? 0 : program);
    if (setup == Setup::WorstCase) benchhost::applyWorstCase(host);
    if (host.display(kParamTrigger) == "Manual") host.set(kParamFire, 1.0f);
    if (!benchhost::waitForLoader(host)) throw std::runtime_error("the demo kit never loaded");
    host.resume(rate, block);
    host.play(kTempo, kStartBeat);
}

// Seconds of audio per second of CPU, and nanoseconds of CPU per frame.
void setAudioCounters(benchmark::State& state, int64_t frames, double cpuSeconds, float rate = kRate) {
    state.SetItemsProcessed(frames);
    state.counters["realtime_x"] = static_cast<double>(frames) / rate / cpuSeconds;
    state.counters["ns_per_frame"] = cpuSeconds * 1e9 / static_cast<double>(frames);
}

void runSpan(benchmark::State& state, PluginHost& host, int32_t block) {
    Input input = Input::groove();
    std::vector<float> l(static_cast<size_t>(block)), r(static_cast<size_t>(block));
    const double t0 = threadSeconds();
    for (auto _ : state) {
        input.fill(l.data(), r.data(), block);
        host.process(l.data(), r.data(), block);
        benchmark::DoNotOptimize(l.data());
        benchmark::ClobberMemory();
    }
    setAudioCounters(state, static_cast<int64_t>(state.iterations()) * block, threadSeconds() - t0);
}

int64_t spanIterations(int32_t block) { return (kSpanFrames + block - 1) / block; }

void processProgram(benchmark::State& state) {
    const int32_t program = static_cast<int32_t>(state.range(0));
    const int32_t block = static_cast<int32_t>(state.range(1));
    benchhost::useDemoKit();
    PluginHost host;
    prepareInstance(host, Setup::Program, program, block);
    runSpan(state, host, block);
    char name[32] = {};
    host.dispatch(effGetProgramNameIndexed, program, 0, name);
    state.SetLabel(name);
}

void processWorstCase(benchmark::State& state) {
    const int32_t block = static_cast<int32_t>(state.range(0));
    benchhost::useDemoKit();
    PluginHost host;
    prepareInstance(host, Setup::WorstCase, 0, block);
    runSpan(state, host, block);
    state.SetLabel("worst case");
}

// The slowest single blocks of the worst case, as real-time factors of
// their own length: what a host's deadline sees, beside the average.
void worstCaseBlocks(benchmark::State& state) {
    const int32_t block = static_cast<int32_t>(state.range(0));
    benchhost::useDemoKit();
    PluginHost host;
    prepareInstance(host, Setup::WorstCase, 0, block);
    Input input = Input::groove();
    std::vector<float> l(static_cast<size_t>(block)), r(static_cast<size_t>(block));
    std::vector<double> costs;
    costs.reserve(static_cast<size_t>(spanIterations(block)));
    const double start = threadSeconds();
    for (auto _ : state) {
        input.fill(l.data(), r.data(), block);
        const double t0 = threadSeconds();
        host.process(l.data(), r.data(), block);
        costs.push_back(threadSeconds() - t0);
        benchmark::DoNotOptimize(l.data());
    }
    std::sort(costs.begin(), costs.end());
    const double blockSeconds = block / static_cast<double>(kRate);
    state.counters["p99_block_x"] = blockSeconds / costs[costs.size() * 99 / 100];
    state.counters["max_block_x"] = blockSeconds / costs.back();
    setAudioCounters(state, static_cast<int64_t>(state.iterations()) * block, threadSeconds() - start);
    state.SetLabel("worst case, per block (clock reads included)");
}

// The block that carries a program change while the worst case plays: the
// engine starts over in it, so every delay line is cleared before the block
// renders. Between changes the instance plays half a second untimed, so the
// effects ring again. Reported as the block's real-time factor of its own
// length, at 48 and 192 kHz.
void programChangeBlock(benchmark::State& state) {
    const float rate = static_cast<float>(state.range(0));
    constexpr int32_t kBlock = 128;
    benchhost::useDemoKit();
    PluginHost host;
    prepareInstance(host, Setup::WorstCase, 0, kBlock, rate);
    Input input = Input::groove();
    std::vector<float> l(kBlock), r(kBlock);
    const int32_t between = static_cast<int32_t>(rate * 0.5f) / kBlock;
    double slowest = 0.0;
    double total = 0.0;
    int32_t program = 0;
    for (auto _ : state) {
        for (int32_t b = 0; b < between; ++b) {
            input.fill(l.data(), r.data(), kBlock);
            host.process(l.data(), r.data(), kBlock);
        }
        // Two programs that both leave the effects on, so each change lands
        // on ringing delay lines.
        program = program == 0 ? 1 : 0;
        host.dispatch(effSetProgram, 0, program);
        benchhost::applyWorstCase(host);
        input.fill(l.data(), r.data(), kBlock);
        const double t0 = threadSeconds();
        host.process(l.data(), r.data(), kBlock);
        const double cost = threadSeconds() - t0;
        state.SetIterationTime(cost);
        slowest = std::max(slowest, cost);
        total += cost;
        benchmark::DoNotOptimize(l.data());
    }
    const double blockSeconds = kBlock / static_cast<double>(rate);
    state.counters["block_x"] = blockSeconds * static_cast<double>(state.iterations()) / total;
    state.counters["slowest_block_x"] = blockSeconds / slowest;
}

// A block of the worst case with `n` MIDI messages that act on nothing (note
// offs over all 16 channels) queued before it: what a host's flood costs the
// audio thread, against the same block with none.
void midiFloodBlock(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    constexpr int32_t kBlock = 128;
    benchhost::useDemoKit();
    PluginHost host;
    prepareInstance(host, Setup::WorstCase, 0, kBlock, 48000.0f);
    Input input = Input::groove();
    std::vector<float> l(kBlock), r(kBlock);
    std::vector<VstMidiEvent> midi(static_cast<size_t>(n));
    std::vector<uint8_t> list(sizeof(VstEvents) + sizeof(VstEvent*) * static_cast<size_t>(n + 1));
    VstEvents* events = reinterpret_cast<VstEvents*>(list.data());
    events->numEvents = n;
    for (int32_t i = 0; i < n; ++i) {
        VstMidiEvent& e = midi[static_cast<size_t>(i)];
        e = VstMidiEvent{};
        e.type = kVstMidiType;
        e.byteSize = sizeof e;
        e.deltaFrames = (i * 7) % kBlock;
        e.midiData[0] = static_cast<char>(0x80 | (i & 0x0F));
        e.midiData[1] = 36;
        events->events[i] = reinterpret_cast<VstEvent*>(&e);
    }
    for (auto _ : state) {
        input.fill(l.data(), r.data(), kBlock);
        const double t0 = threadSeconds();
        if (n > 0) host.dispatch(effProcessEvents, 0, 0, events);
        host.process(l.data(), r.data(), kBlock);
        state.SetIterationTime(threadSeconds() - t0);
        benchmark::DoNotOptimize(l.data());
    }
}

// VSTPluginMain and effOpen: the plug-in object, parameters, programs, the
// engine record and the loader thread's start. Closing is not timed.
void construct(benchmark::State& state) {
    benchhost::useEmptyFolders();
    for (auto _ : state) {
        const double t0 = threadSeconds();
        auto* host = new PluginHost;
        state.SetIterationTime(threadSeconds() - t0);
        delete host;
    }
}

// The first block after a resume at a new rate: the delay lines are sized
// and cleared. Construction and closing are not timed.
void prepareAtRate(benchmark::State& state) {
    const float rate = static_cast<float>(state.range(0));
    benchhost::useEmptyFolders();
    float l[32] = {}, r[32] = {};
    for (auto _ : state) {
        auto* host = new PluginHost;
        host->dispatch(effSetSampleRate, 0, 0, nullptr, rate);
        host->dispatch(effSetBlockSize, 0, 32);
        const double t0 = threadSeconds();
        host->dispatch(effMainsChanged, 0, 1);
        host->process(l, r, 32);
        state.SetIterationTime(threadSeconds() - t0);
        delete host;
    }
}

// The heap an instance holds after prepare with no samples found, and the
// peak on the way there (the counting allocator above sees every new).
void instanceMemory(benchmark::State& state) {
    const float rate = static_cast<float>(state.range(0));
    benchhost::useEmptyFolders();
    for (auto _ : state) {
        const int64_t before = liveBytes.load();
        peakBytes.store(before);
        auto* host = new PluginHost;
        host->resume(rate, 512);
        float l[512] = {}, r[512] = {};
        host->process(l, r, 512);
        // The first scan finds nothing; its lists are part of the instance.
        for (int i = 0; i < 2000 && host->display(kParamShoutA) == "scanning..."; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int64_t after = liveBytes.load();
        state.counters["MB_live"] = static_cast<double>(after - before) / (1024.0 * 1024.0);
        state.counters["MB_peak"] = static_cast<double>(peakBytes.load() - before) / (1024.0 * 1024.0);
        delete host;
    }
    state.SetLabel(rate <= 48000.0f ? "budget 8 MB" : "");
}

std::string writeWav(const std::string& path, double seconds, samplekit::Encoding encoding) {
    samplekit::Sound sound;
    sound.encoding = encoding;
    const size_t frames = static_cast<size_t>(seconds * samplekit::kRate);
    sound.channels.assign(2, std::vector<double>(frames));
    uint32_t noise = 0x1234567u;
    for (size_t i = 0; i < frames; ++i)
        for (auto& channel : sound.channels) {
            noise = noise * 1664525u + 1013904223u;
            channel[i] = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.8;
        }
    const std::vector<uint8_t> bytes = samplekit::encodeWav(sound);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// A full catalogue: 64 shouts and 448 samples in the five category folders
// and loose, 512 files (the catalogue's limit), each a short real WAV. The
// files are fresh, so the directory listings are in the page cache.
void firstScan(benchmark::State& state) {
    const std::string root = benchhost::scratchRoot() + "/scan512";
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    const char* folders[] = {"Perc", "Risers", "Candy", "Impacts", "Cymbals", "."};
    for (int32_t i = 0; i < 64; ++i)
        writeWav(root + "/Crestline_Shouts/shout " + std::to_string(i) + ".wav", 0.02, samplekit::Encoding::Pcm16);
    for (int32_t i = 0; i < 448; ++i)
        writeWav(root + "/Crestline_Samples/" + folders[i % 6] + "/sample " + std::to_string(i) + ".wav", 0.02,
                 samplekit::Encoding::Pcm16);
    setenv("CL_SHOUT_PATH", (root + "/Crestline_Shouts").c_str(), 1);
    setenv("CL_SAMPLE_PATH", (root + "/Crestline_Samples").c_str(), 1);
    testsupport::isolatePluginFolder();
    size_t entries = 0;
    for (auto _ : state) {
        SampleLibrary library;
        std::mutex mutex;
        scanLibrary(library, mutex);
        entries = library.lists[kListShouts].size() + library.lists[kListSamples].size();
        benchmark::DoNotOptimize(library);
    }
    if (entries != 512) state.SkipWithError("the scan did not find the 512 files");
    state.counters["files"] = static_cast<double>(entries);
}

// Decoding a 30-second stereo file at 44.1 kHz into a sample buffer, as the
// loader does for a lane.
void load30Seconds(benchmark::State& state) {
    const auto encoding = static_cast<samplekit::Encoding>(state.range(0));
    const char* names[] = {"16-bit", "24-bit", "float"};
    const std::string path =
        writeWav(benchhost::scratchRoot() + "/long-" + names[state.range(0)] + ".wav", 30.0, encoding);
    size_t frames = 0;
    const double t0 = threadSeconds();
    for (auto _ : state) {
        std::unique_ptr<SampleBuffer> buffer = loadSample(path, 30.0);
        frames = buffer ? buffer->frames() : 0;
        benchmark::DoNotOptimize(buffer.get());
    }
    if (frames != static_cast<size_t>(30.0 * samplekit::kRate)) state.SkipWithError("the file did not load whole");
    state.counters["realtime_x"] = 30.0 * static_cast<double>(state.iterations()) / (threadSeconds() - t0);
    state.SetLabel(names[state.range(0)]);
}

// --compare: the default program and the worst case over a whole file in
// 128-frame blocks, best of three, in nanoseconds of CPU per frame.
int compare(const char* path, const char* only) {
    DecodedWav wav;
    if (!readWavFile(path, wav) || wav.channels.empty()) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return 2;
    }
    Input input;
    input.left = wav.channels[0];
    input.right = wav.channels.size() > 1 ? wav.channels[1] : wav.channels[0];
    const int32_t block = 128;
    const size_t frames = input.left.size();
    const float rate = static_cast<float>(wav.sampleRate);
    benchhost::useDemoKit();
    for (Setup setup : {Setup::Program, Setup::WorstCase}) {
        if (only != nullptr && std::strcmp(only, setup == Setup::Program ? "default" : "worst") != 0) continue;
        double best = 1e30;
        for (int run = 0; run < 3; ++run) {
            PluginHost host;
            prepareInstance(host, setup, 0, block, rate);
            input.at = 0;
            std::vector<float> l(block), r(block);
            const double t0 = threadSeconds();
            for (size_t done = 0; done < frames; done += block) {
                const int32_t n = static_cast<int32_t>(std::min<size_t>(block, frames - done));
                input.fill(l.data(), r.data(), n);
                host.process(l.data(), r.data(), n);
            }
            best = std::min(best, threadSeconds() - t0);
        }
        std::printf("%s %.3f\n", setup == Setup::Program ? "default" : "worst",
                    best * 1e9 / static_cast<double>(frames));
    }
    return 0;
}

// --phases PROGRAM: the benchmark span of one program (or "worst") in
// 128-frame blocks, one line a beat: CPU nanoseconds per frame beside the
// status text, so a change can be seen where it acts (waiting, building,
// around the drop, the tails after it) rather than only in the average.
int phases(const char* which) {
    const bool worst = std::strcmp(which, "worst") == 0;
    const int32_t program = worst ? 0 : std::atoi(which);
    if (program < 0 || program >= kProgramCount) {
        std::fprintf(stderr, "no program %s\n", which);
        return 2;
    }
    constexpr int32_t kBlock = 128;
    benchhost::useDemoKit();
    PluginHost host;
    prepareInstance(host, worst ? Setup::WorstCase : Setup::Program, program, kBlock);
    Input input = Input::groove();
    std::vector<float> l(kBlock), r(kBlock);
    const double framesPerBeat = kRate * 60.0 / kTempo;
    int64_t frame = 0;
    for (int32_t beat = 0; beat < static_cast<int32_t>(kSpanBeats); ++beat) {
        double cpu = 0.0;
        int64_t frames = 0;
        while (static_cast<double>(frame) < static_cast<double>(beat + 1) * framesPerBeat) {
            input.fill(l.data(), r.data(), kBlock);
            const double t0 = threadSeconds();
            host.process(l.data(), r.data(), kBlock);
            cpu += threadSeconds() - t0;
            frame += kBlock;
            frames += kBlock;
        }
        std::printf("beat %5.1f %7.1f ns/frame  %s\n", kStartBeat + beat, cpu * 1e9 / static_cast<double>(frames),
                    host.display(kParamStatus).c_str());
    }
    return 0;
}

}  // namespace

// Registered by hand: the iteration count, which fixes the span, depends on the block size.
void registerAudioBenchmarks() {
    for (int32_t program = 0; program < kProgramCount; ++program)
        for (int32_t block : {32, 128, 512})
            benchmark::RegisterBenchmark("program", processProgram)
                ->Args({program, block})
                ->Iterations(spanIterations(block))
                ->Unit(benchmark::kMillisecond);
    for (int32_t block : {32, 128, 512})
        benchmark::RegisterBenchmark("worstCase", processWorstCase)
            ->Arg(block)
            ->Iterations(spanIterations(block))
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("worstCaseBlocks", worstCaseBlocks)
        ->Arg(128)
        ->Iterations(spanIterations(128))
        ->Unit(benchmark::kMillisecond);
}

BENCHMARK(construct)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(prepareAtRate)->Arg(48000)->Arg(192000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(programChangeBlock)->Arg(48000)->Arg(192000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(midiFloodBlock)->Arg(0)->Arg(1024)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3000);
BENCHMARK(instanceMemory)->Arg(48000)->Arg(192000)->Iterations(1);
BENCHMARK(firstScan)->Unit(benchmark::kMillisecond);
BENCHMARK(load30Seconds)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--compare") == 0)
        return compare(argv[2], argc == 4 ? argv[3] : nullptr);
    if (argc == 3 && std::strcmp(argv[1], "--phases") == 0) return phases(argv[2]);
    registerAudioBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
