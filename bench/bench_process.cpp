// Cost of the audio callback per frame, for every factory program, through
// the host interface. The real-time factor is seconds of audio rendered per
// second of CPU.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "host/plugin_host.h"

namespace {

void processProgram(benchmark::State& state) {
    const int32_t program = static_cast<int32_t>(state.range(0));
    const int32_t block = static_cast<int32_t>(state.range(1));
    testhost::PluginHost host;
    host.dispatch(effSetProgram, 0, program);
    host.resume(48000.0f, block);
    host.play(128.0, 0.0);
    std::vector<float> l(static_cast<size_t>(block)), r(static_cast<size_t>(block));
    for (size_t i = 0; i < l.size(); ++i) l[i] = r[i] = 0.2f * std::sin(0.05f * static_cast<float>(i));
    for (auto _ : state) {
        host.process(l.data(), r.data(), block);
        benchmark::DoNotOptimize(l.data());
    }
    const double frames = static_cast<double>(state.iterations()) * block;
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.counters["realtime_x"] =
        benchmark::Counter(frames / 48000.0, benchmark::Counter::kIsRate);  // audio seconds per CPU second
    char name[32];
    host.dispatch(effGetProgramNameIndexed, program, 0, name);
    state.SetLabel(name);
}

void programsAndBlocks(benchmark::internal::Benchmark* b) {
    for (int64_t program = 0; program < 17; ++program)
        for (int64_t block : {32, 128, 512}) b->Args({program, block});
}

}  // namespace

BENCHMARK(processProgram)->Apply(programsAndBlocks)->MeasureProcessCPUTime()->UseRealTime();

BENCHMARK_MAIN();
