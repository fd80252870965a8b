/*
 * Keeps the song position the plug-in is told about and turns the beats in the options into sorted
 * cues on render frames. For each block fillTimeInfo has to come before advanceTransport, since it
 * reports where the block starts. The changed flag links the calls: makeTransport and setPlaying
 * raise it, and fillTimeInfo reports it once and clears it.
 */
#include "transport.h"

#include <algorithm>
#include <cmath>

Transport makeTransport(double sampleRate, double tempo, bool playing) {
    Transport transport;
    transport.sampleRate = sampleRate;
    transport.tempo = tempo;
    // 48000 Hz at 128 beats a minute gives 22500; the tempo must not be zero.
    transport.samplesPerBeat = sampleRate * 60.0 / tempo;
    transport.playing = playing;
    transport.changed = true;
    return transport;
}

double transportBeat(const Transport& transport) {
    return static_cast<double>(transport.position) / transport.samplesPerBeat;
}

void setPlaying(Transport& transport, bool playing) {
    // A repeated stop or start must not raise the changed flag again.
    if (transport.playing == playing) return;
    transport.playing = playing;
    transport.changed = true;
}

void fillTimeInfo(Transport& transport, VstTimeInfo& info) {
    info = VstTimeInfo{};
    double beat = transportBeat(transport);
    info.samplePos = static_cast<double>(transport.position);
    info.sampleRate = transport.sampleRate;
    info.ppqPos = beat;
    info.tempo = transport.tempo;
    // The last 4/4 bar line at or before the beat: beat 9.5 gives 8.
    info.barStartPos = std::floor(beat / 4.0) * 4.0;
    info.timeSigNumerator = 4;
    info.timeSigDenominator = 4;
    info.flags = kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstTimeSigValid;
    if (transport.playing) info.flags |= kVstTransportPlaying;
    if (transport.changed) info.flags |= kVstTransportChanged;
    transport.changed = false;
}

void advanceTransport(Transport& transport, int32_t frames) {
    if (transport.playing) transport.position += frames;
}

// The frame at or just before the beat: a press meant for a bar line must
// not land a fraction of a frame after it, or the plug-in counts it towards
// the next bar.
int64_t frameOfBeat(double beat, double samplesPerBeat) {
    // The small term absorbs rounding in the product: 89999.9999999 counts as frame 90000, not
    // 89999.
    return static_cast<int64_t>(std::floor(beat * samplesPerBeat + 1e-6));
}

std::vector<Cue> buildCues(const RenderOptions& options, double samplesPerBeat, double downbeatFrames) {
    std::vector<Cue> cues;
    const double offsetBeats = downbeatFrames / samplesPerBeat;
    // Cues that would fall before the output begins are moved to frame 0.
    auto frameOf = [&](double beat) { return std::max<int64_t>(0, frameOfBeat(beat + offsetBeats, samplesPerBeat)); };
    for (double beat : options.fireBeats) {
        cues.push_back({frameOf(beat), CueKind::FirePress, beat});
        // Each press is held for one beat.
        cues.push_back({frameOf(beat + 1.0), CueKind::FireRelease, beat + 1.0});
    }
    for (const TransportEvent& event : options.transportEvents)
        cues.push_back(
            {frameOf(event.beat), event.move == TransportMove::Stop ? CueKind::Stop : CueKind::Play, event.beat});
    std::stable_sort(cues.begin(), cues.end(), [](const Cue& a, const Cue& b) {
        if (a.frame != b.frame) return a.frame < b.frame;
        // True only when a is a release and b is not. Presses at beats 4 and 5 thus give release,
        // then press, at beat 5; other ties keep their insertion order.
        return (a.kind == CueKind::FireRelease) > (b.kind == CueKind::FireRelease);
    });
    return cues;
}

std::vector<Cue> buildMidiCues(const RenderOptions& options, double samplesPerBeat, double downbeatFrames) {
    std::vector<Cue> cues;
    const double offsetBeats = downbeatFrames / samplesPerBeat;
    for (double beat : options.midiFireBeats)
        cues.push_back(
            {std::max<int64_t>(0, frameOfBeat(beat + offsetBeats, samplesPerBeat)), CueKind::MidiFire, beat});
    std::stable_sort(cues.begin(), cues.end(), [](const Cue& a, const Cue& b) { return a.frame < b.frame; });
    return cues;
}

// Looks for the earliest event by beat, as the options need not be in order; on a tie the first
// listed wins.
bool startsPlaying(const RenderOptions& options) {
    const TransportEvent* first = nullptr;
    for (const TransportEvent& event : options.transportEvents)
        if (!first || event.beat < first->beat) first = &event;
    return !first || first->move != TransportMove::Play;
}
