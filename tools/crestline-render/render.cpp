/*
 * Drives the plug-in through the song and its tail in one loop. For each block, runRender plays
 * the cues that are due, fills the inputs, sends MIDI notes, refreshes the time information,
 * processes, and then reads the plug-in's status text back to learn the phase at the block's end.
 * The Transport supplies the host's beat, and RenderSinks carries the results to the log, plot,
 * WAV and status line. Order matters: cues and notes go in before processing, and the start beat
 * is taken before the transport advances.
 */
#include "render.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

// Null means silence, which runRender fills in instead of copying: with a stereo source, a third
// input gets zeros.
const float* sourceChannel(const RenderJob& job, int channel) {
    const std::vector<std::vector<float>>& source = *job.source;
    if (channel < static_cast<int>(source.size())) return source[channel].data();
    if (source.size() == 1 && channel == 1) return source[0].data();  // mono feeds both inputs
    return nullptr;
}

// The position text is made first, so it shows the beat as it was before the cue touches the
// transport.
void playCue(PluginHost& host, const RenderJob& job, Transport& transport, const Cue& cue, RenderSinks& sinks) {
    const std::string where = eventPosition(*sinks.log, cue.frame, transportBeat(transport));
    switch (cue.kind) {
        case CueKind::FirePress:
            setParameterValue(host, job.fireIndex, 1.0f);
            showEvent(*sinks.line, where, "Fire pressed");
            break;
        case CueKind::FireRelease:
            setParameterValue(host, job.fireIndex, 0.0f);
            break;
        case CueKind::Stop:
            // A stop while already stopped prints nothing and leaves transportMoved alone. Both
            // tests need the old state, so setPlaying comes last.
            if (transport.playing) showEvent(*sinks.line, where, "transport stopped");
            if (transport.playing) sinks.log->transportMoved = true;
            setPlaying(transport, false);
            break;
        case CueKind::Play:
            if (!transport.playing) showEvent(*sinks.line, where, "transport playing");
            setPlaying(transport, true);
            break;
        // Notes go out through sendMidiCues, which knows the block's bounds and so the offset.
        case CueKind::MidiFire:
            break;
    }
}

// The note ons whose frames lie in [position, end), handed to the plug-in
// before the block as a host hands a MIDI track's events over.
size_t sendMidiCues(PluginHost& host, const RenderJob& job, size_t next, int64_t position, int64_t end,
                    Transport& transport, RenderSinks& sinks) {
    std::vector<VstMidiEvent> events;
    for (; next < job.midiCues.size() && job.midiCues[next].frame < end; ++next) {
        const Cue& cue = job.midiCues[next];
        VstMidiEvent e{};
        e.type = kVstMidiType;
        e.byteSize = static_cast<int32_t>(sizeof e);
        // An offset counts from the block's start: in a block from frame 1024 a cue at 1100 gets
        // 76. A cue from before the block gets 0, not a negative offset.
        e.deltaFrames = static_cast<int32_t>(std::max<int64_t>(0, cue.frame - position));
        // The high half of the byte says note on and the low half holds the channel, so
        // midiChannel must stay within 0..15.
        e.midiData[0] = static_cast<char>(0x90 | job.midiChannel);
        e.midiData[1] = static_cast<char>(job.fireNote);
        e.midiData[2] = 100;
        events.push_back(e);
        // The transport still stands at the block's start, so the offset is added in beats: at
        // 22500 samples per beat, 225 frames add 0.01. A stopped transport stays on its beat.
        const double beat = transportBeat(transport) +
                            (transport.playing ? static_cast<double>(e.deltaFrames) / transport.samplesPerBeat : 0.0);
        showEvent(*sinks.line, eventPosition(*sinks.log, cue.frame, beat), "Fire note sent");
    }
    if (events.empty()) return next;
    // VstEvents ends in an array of pointers, so the buffer is sized for the header plus one
    // pointer per event.
    std::vector<uint8_t> list(sizeof(VstEvents) + sizeof(VstEvent*) * events.size());
    VstEvents* vst = reinterpret_cast<VstEvents*>(list.data());
    vst->numEvents = static_cast<int32_t>(events.size());
    // The addresses are taken only once the vector is complete, because a later push_back could
    // move the events. Both buffers live until the dispatcher returns.
    for (size_t i = 0; i < events.size(); ++i) vst->events[i] = reinterpret_cast<VstEvent*>(&events[i]);
    host.effect->dispatcher(host.effect, effProcessEvents, 0, 0, vst, 0.0f);
    return next;
}

// The plug-in's phases change on its musical grid: a drop on a bar line, a
// gap a beat or a fraction of one before it. The status read after a block
// tells the phase at its end, so the change lies after the block's first
// beat and no later than its last; of the grid points there the coarsest is
// where it happened (with 16th-note triplets as the finest grid a block of up
// to a 24th of a beat holds at most one of those). A block over which the
// transport stood still changed at its start.
void locateChange(double startBeat, double endBeat, double samplesPerBeat, int64_t position, int32_t frames,
                  int64_t& eventFrame, double& eventBeat) {
    // These values stand when the transport did not move or when no grid point falls inside the
    // block.
    eventFrame = position;
    eventBeat = startBeat;
    if (!(endBeat > startBeat)) return;
    for (double grid : {4.0, 2.0, 1.0, 0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125, 1.0 / 12.0, 1.0 / 24.0}) {
        // The first grid point after the start. The small allowance makes a start that rounding
        // left just under a point count as on it, so the next point is taken.
        const double point = std::floor(startBeat / grid + 1e-9) * grid + grid;
        if (point > endBeat + 1e-9) continue;
        // With a start at beat 3.99, an end at 4.001 and 22500 samples per beat, the 4-beat grid
        // gives point 4 and an offset of 225 frames. Rounding up picks the first frame at or after
        // the point; the clamp allows the block's end itself.
        const double offset = std::ceil((point - startBeat) * samplesPerBeat - 1e-6);
        eventFrame = position + std::clamp<int64_t>(static_cast<int64_t>(offset), 0, frames);
        eventBeat = point;
        return;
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
    // The spare null entry gives a plug-in without inputs a real array to receive.
    std::vector<float*> inputPointers(inputCount + 1, nullptr);
    std::vector<float*> outputPointers(outputCount, nullptr);
    for (int c = 0; c < inputCount; ++c) inputPointers[c] = inputs[c].data();
    for (int c = 0; c < outputCount; ++c) outputPointers[c] = outputs[c].data();

    Transport transport = makeTransport(host.sampleRate, job.tempo, job.startPlaying);
    // Output frame 0 lies before the downbeat by downbeatFrames, so the transport starts at that
    // negative position and reaches beat 0 at the downbeat.
    transport.position = -static_cast<int64_t>(std::llround(job.downbeatFrames));
    Phase before = Phase::Other;
    size_t nextCue = 0;
    size_t nextMidi = 0;
    int64_t position = 0;
    bool written = true;

    // -90 dBFS
    const float quietLevel = 3.16227766e-5f;
    int64_t stopAt = job.frames + job.maxTailFrames;
    int64_t quietRun = 0;
    std::vector<float> recentPeaks;  // the tail's last second, block by block
    bool inTail = false;

    resumePlugin(host);
    const auto started = std::chrono::steady_clock::now();
    while (position < stopAt) {
        // Blocks are cut at job.frames below, so the tail begins exactly where the input ends.
        if (!inTail && position >= job.frames) {
            inTail = true;
            if (transport.playing) {
                showEvent(*sinks.line, eventPosition(*sinks.log, position, transportBeat(transport)),
                          "end of the input: transport stopped");
                setPlaying(transport, false);
            }
        }
        // Cues must be sorted by frame. Those at or past the input's end are not played.
        while (nextCue < job.cues.size() && job.cues[nextCue].frame <= position && job.cues[nextCue].frame < job.frames)
            playCue(host, job, transport, job.cues[nextCue++], sinks);
        int64_t end = std::min<int64_t>(stopAt, position + job.blockSize);
        if (position < job.frames) end = std::min(end, job.frames);
        // Cutting the block at the next cue lets the cue act on its exact frame: with blocks of
        // 256 and a cue at 1000, the block from 768 has 232 frames. Cues already due were played
        // above, so a block is never empty.
        if (nextCue < job.cues.size() && job.cues[nextCue].frame < job.frames)
            end = std::min(end, job.cues[nextCue].frame);
        int32_t frames = static_cast<int32_t>(end - position);

        for (int c = 0; c < inputCount; ++c) {
            const float* source = inTail ? nullptr : sourceChannel(job, c);
            if (source)
                std::memcpy(inputs[c].data(), source + position, sizeof(float) * frames);
            else
                std::fill_n(inputs[c].data(), frames, 0.0f);
        }
        // A channel the plug-in does not write stays silent instead of repeating the last block.
        for (int c = 0; c < outputCount; ++c) std::fill_n(outputs[c].data(), frames, 0.0f);

        if (!inTail) nextMidi = sendMidiCues(host, job, nextMidi, position, end, transport, sinks);
        // The plug-in can ask for the time while it processes, so this has to be current before
        // the call.
        fillTimeInfo(transport, host.timeInfo);
        const double startBeat = transportBeat(transport);
        effect->processReplacing(effect, inputPointers.data(), outputPointers.data(), frames);
        advanceTransport(transport, frames);

        // One NaN or infinity would spoil the sums and peaks taken below, so it becomes zero and
        // is counted.
        for (int c = 0; c < outputCount; ++c)
            for (int32_t i = 0; i < frames; ++i)
                if (!std::isfinite(outputs[c][i])) {
                    outputs[c][i] = 0.0f;
                    ++sinks.log->nonFinite;
                }

        if (inTail && !job.wholeTail) {
            for (int32_t i = 0; i < frames; ++i) {
                float peak = 0.0f;
                for (int c = 0; c < outputCount; ++c) peak = std::max(peak, std::fabs(outputs[c][i]));
                // Counts frames in which all channels are quiet. The run carries over from block
                // to block, and one louder frame starts it again.
                quietRun = peak < quietLevel ? quietRun + 1 : 0;
                if (quietRun >= job.quietFrames) {
                    // The render ends with that quiet second.
                    frames = i + 1;
                    end = position + frames;
                    stopAt = end;
                    sinks.log->tailRangOut = true;
                    break;
                }
            }
        }
        if (inTail) {
            float peak = 0.0f;
            for (int c = 0; c < outputCount; ++c)
                for (int32_t i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(outputs[c][i]));
            recentPeaks.push_back(peak);
            // At 48000 Hz and blocks of 256 this keeps 187 peaks; the oldest goes first.
            const size_t blocksPerSecond =
                static_cast<size_t>(std::max<int64_t>(1, static_cast<int64_t>(host.sampleRate) / job.blockSize));
            if (recentPeaks.size() > blocksPerSecond) recentPeaks.erase(recentPeaks.begin());
        }

        std::string status = job.statusIndex >= 0 ? parameterDisplay(host, job.statusIndex) : std::string();
        std::string progress = job.progressIndex >= 0 ? parameterDisplay(host, job.progressIndex) : std::string();
        const Phase after = phaseOfStatus(status);
        // lastStatus still holds the previous block's text here, since logBlock replaces it
        // further down.
        const bool changed =
            sinks.log->segments.empty() || statusHeadline(status) != statusHeadline(sinks.log->lastStatus);
        int64_t eventFrame = position;
        double eventBeat = startBeat;
        if (position > 0 && changed)
            locateChange(startBeat, transportBeat(transport), transport.samplesPerBeat, position, frames, eventFrame,
                         eventBeat);
        logBlock(*sinks.log, before, after, status, position, frames, eventFrame, eventBeat, outputPointers.data(),
                 outputCount);
        if (sinks.plot) addToPlot(*sinks.plot, position, outputPointers.data(), outputCount, frames);
        // After a failed write nothing more is written, but the render and its log run to the end.
        if (written) written = writeWavFrames(*sinks.wav, outputPointers.data(), frames);
        const std::string where = changed ? eventPosition(*sinks.log, eventFrame, eventBeat)
                                          : eventPosition(*sinks.log, end, transportBeat(transport));
        showStatus(*sinks.line, where, status, progress);
        before = after;
        position = end;
    }
    wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    suspendPlugin(host);
    endStatus(*sinks.line);
    sinks.log->inputFrames = job.frames;
    sinks.log->totalFrames = position;
    // The loudest of the kept peaks tells how loud the output still was when the tail was cut.
    for (float peak : recentPeaks) sinks.log->tailEndPeak = std::max(sinks.log->tailEndPeak, peak);
    finishLog(*sinks.log, position);
    return written;
}
