#include "render.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

const float* sourceChannel(const RenderJob& job, int channel) {
    const std::vector<std::vector<float>>& source = *job.source;
    if (channel < static_cast<int>(source.size())) return source[channel].data();
    if (source.size() == 1 && channel == 1) return source[0].data();  // mono feeds both inputs
    return nullptr;
}

void playCue(PluginHost& host, const RenderJob& job, Transport& transport, const Cue& cue, StatusLine& line) {
    double beat = transportBeat(transport);
    switch (cue.kind) {
        case CueKind::FirePress:
            setParameterValue(host, job.fireIndex, 1.0f);
            showEvent(line, beat, "Fire pressed");
            break;
        case CueKind::FireRelease:
            setParameterValue(host, job.fireIndex, 0.0f);
            break;
        case CueKind::Stop:
            if (transport.playing) showEvent(line, beat, "transport stopped");
            setPlaying(transport, false);
            break;
        case CueKind::Play:
            if (!transport.playing) showEvent(line, beat, "transport playing");
            setPlaying(transport, true);
            break;
    }
}

}  // namespace

bool runRender(PluginHost& host, const RenderJob& job, RenderSinks& sinks, double& wallSeconds) {
    AEffect* effect = host.effect;
    const int inputCount = std::max(0, effect->numInputs);
    const int outputCount = effect->numOutputs;
    const size_t block = static_cast<size_t>(job.blockSize);
    std::vector<std::vector<float>> inputs(inputCount, std::vector<float>(block));
    std::vector<std::vector<float>> outputs(outputCount, std::vector<float>(block));
    std::vector<float*> inputPointers(inputCount + 1, nullptr);
    std::vector<float*> outputPointers(outputCount, nullptr);
    for (int c = 0; c < inputCount; ++c) inputPointers[c] = inputs[c].data();
    for (int c = 0; c < outputCount; ++c) outputPointers[c] = outputs[c].data();

    Transport transport = makeTransport(host.sampleRate, job.tempo, job.startPlaying);
    Phase before = Phase::Other;
    size_t nextCue = 0;
    int64_t position = 0;
    bool written = true;

    resumePlugin(host);
    const auto started = std::chrono::steady_clock::now();
    while (position < job.frames) {
        while (nextCue < job.cues.size() && job.cues[nextCue].frame <= position)
            playCue(host, job, transport, job.cues[nextCue++], *sinks.line);
        int64_t end = std::min<int64_t>(job.frames, position + job.blockSize);
        if (nextCue < job.cues.size()) end = std::min(end, job.cues[nextCue].frame);
        const int32_t frames = static_cast<int32_t>(end - position);

        for (int c = 0; c < inputCount; ++c) {
            const float* source = sourceChannel(job, c);
            if (source)
                std::memcpy(inputs[c].data(), source + position, sizeof(float) * frames);
            else
                std::fill_n(inputs[c].data(), frames, 0.0f);
        }
        for (int c = 0; c < outputCount; ++c) std::fill_n(outputs[c].data(), frames, 0.0f);

        fillTimeInfo(transport, host.timeInfo);
        const double startBeat = transportBeat(transport);
        effect->processReplacing(effect, inputPointers.data(), outputPointers.data(), frames);
        advanceTransport(transport, frames);

        for (int c = 0; c < outputCount; ++c)
            for (int32_t i = 0; i < frames; ++i)
                if (!std::isfinite(outputs[c][i])) {
                    outputs[c][i] = 0.0f;
                    ++sinks.log->nonFinite;
                }

        std::string status = job.statusIndex >= 0 ? parameterDisplay(host, job.statusIndex) : std::string();
        std::string progress = job.progressIndex >= 0 ? parameterDisplay(host, job.progressIndex) : std::string();
        const Phase after = phaseOfStatus(status);
        logBlock(*sinks.log, before, after, status, position, frames, startBeat, transportBeat(transport),
                 outputPointers.data(), outputCount);
        if (sinks.plot) addToPlot(*sinks.plot, position, outputPointers.data(), outputCount, frames);
        if (written) written = writeWavFrames(*sinks.wav, outputPointers.data(), frames);
        showStatus(*sinks.line, transportBeat(transport), status, progress);
        before = after;
        position = end;
    }
    wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    suspendPlugin(host);
    endStatus(*sinks.line);
    finishLog(*sinks.log, job.frames);
    return written;
}
