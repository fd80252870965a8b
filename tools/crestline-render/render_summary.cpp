/*
 * Collects levels and phases while the render runs and prints the report at its end. logBlock is
 * called once per block, in order; it opens a new PhaseSegment when the phase changes and adds the
 * samples to that segment's Level and to the level of the whole output. finishLog then closes the
 * last segment, and printSummary walks the segments to pair each drop with the gap and build
 * before it. Beats and bars in the report are worked out from output frames, with the host's own
 * beat shown beside them.
 */
#include "render_summary.h"

#include <algorithm>
#include <cmath>

namespace {

// With measured false, peak and RMS stay as they were but full-scale samples are still counted, so
// clipping is not lost in a block where the phase changes. Samples are counted per channel: 256
// stereo frames add 512, which makes the RMS an average over the channels.
void addToLevel(Level& level, const float* const* channels, int channelCount, int32_t frames, bool measured,
                int64_t startFrame) {
    for (int c = 0; c < channelCount; ++c) {
        const float* samples = channels[c];
        double squares = 0.0;
        float peak = level.peak;
        for (int32_t i = 0; i < frames; ++i) {
            float magnitude = std::fabs(samples[i]);
            if (magnitude > peak) peak = magnitude;
            squares += static_cast<double>(samples[i]) * samples[i];
            if (magnitude >= kFullScale) {
                ++level.fullScale;
                // A negative value means none yet. The comparison is needed because a later
                // channel can reach full scale earlier in the same block than the one before it.
                if (level.firstFullScale < 0 || startFrame + i < level.firstFullScale)
                    level.firstFullScale = startFrame + i;
            }
        }
        if (!measured) continue;
        level.peak = peak;
        level.sumSquares += squares;
        level.samples += static_cast<uint64_t>(frames);
    }
}

void trackFlatTops(RenderLog& log, const float* const* channels, int channelCount, int32_t frames) {
    // Adds zeros on the first call and keeps the running counts afterwards.
    log.runs.resize(static_cast<size_t>(std::max(channelCount, 0)), 0);
    for (int c = 0; c < channelCount; ++c) {
        int64_t run = log.runs[c];
        for (int32_t i = 0; i < frames; ++i) {
            // Runs are kept per channel and across blocks: three samples at the end of one block
            // and two at the start of the next make a flat top of five. The sign is ignored.
            run = std::fabs(channels[c][i]) >= kFullScale ? run + 1 : 0;
            log.longestFlatTop = std::max(log.longestFlatTop, run);
        }
        log.runs[c] = run;
    }
}

// Minutes are cut to a whole number and the seconds padded, so 63.5 gives "1:03.500".
std::string clock(double seconds) {
    char text[48];
    long long minutes = static_cast<long long>(seconds / 60.0);
    std::snprintf(text, sizeof text, "%lld:%06.3f", minutes, seconds - 60.0 * static_cast<double>(minutes));
    return text;
}

// The range ends where the next segment starts; the last segment has no next and stays open.
std::string beatRange(const RenderLog& log, const PhaseSegment& segment, const PhaseSegment* next) {
    char text[64];
    if (next)
        std::snprintf(text, sizeof text, "beats %.2f-%.2f", outputBeat(log, segment.startFrame),
                      outputBeat(log, next->startFrame));
    else
        std::snprintf(text, sizeof text, "from beat %.2f", outputBeat(log, segment.startFrame));
    return text;
}

void printPhase(FILE* out, const RenderLog& log, const char* label, const PhaseSegment* segment,
                const PhaseSegment* next) {
    if (!segment) {
        std::fprintf(out, "  %-7s none\n", label);
        return;
    }
    // No samples means that each block of this phase was one in which the phase changed, so there
    // is nothing to measure. With a next segment the phase was too short; without one the render
    // stopped there.
    if (segment->level.samples == 0) {
        std::fprintf(out, "  %-7s %-19s  %s\n", label, beatRange(log, *segment, next).c_str(),
                     next ? "too short to measure at this block size" : "where the render ends");
        return;
    }
    std::fprintf(out, "  %-7s %-19s  peak %10s  rms %10s\n", label, beatRange(log, *segment, next).c_str(),
                 decibels(segment->level.peak).c_str(), decibels(segment->level).c_str());
}

}  // namespace

// Beats count from 0 at the downbeat and are negative before it. With the downbeat at frame 0 and
// 22500 samples per beat, frame 45000 is beat 2.
double outputBeat(const RenderLog& log, double frame) { return (frame - log.downbeatFrames) / log.samplesPerBeat; }

std::string outputBar(const RenderLog& log, double frame) { return barAndBeat(outputBeat(log, frame)); }

std::string eventPosition(const RenderLog& log, int64_t frame, double hostBeat) {
    std::string shown = outputBar(log, static_cast<double>(frame));
    std::string host = barAndBeat(hostBeat);
    // The texts are compared, not the numbers, so a difference too small to show adds no host
    // position.
    if (host != shown) shown += " [host " + host + "]";
    return shown;
}

// `before` and `after` are the phases at the two ends of the block. Segments follow the phase
// alone: a new status text within the same phase opens none.
void logBlock(RenderLog& log, Phase before, Phase after, const std::string& status, int64_t startFrame, int32_t frames,
              int64_t eventFrame, double eventHostBeat, const float* const* channels, int channelCount) {
    if (log.segments.empty() || log.segments.back().phase != after) {
        // The old segment ends at the located event, which may lie inside the block, and the new
        // one starts on the same frame. The first segment starts at 0.
        if (!log.segments.empty()) log.segments.back().endFrame = eventFrame;
        PhaseSegment segment;
        segment.phase = after;
        segment.status = status;
        segment.startFrame = log.segments.empty() ? 0 : eventFrame;
        segment.endFrame = startFrame + frames;
        segment.hostBeat = eventHostBeat;
        log.segments.push_back(segment);
    }
    PhaseSegment& current = log.segments.back();
    current.endFrame = startFrame + frames;
    // A block in which the phase changed holds sound from both sides, so it is left out of the new
    // segment's peak and RMS; its full-scale samples still go there. The output's level below
    // takes in every block.
    addToLevel(current.level, channels, channelCount, frames, before == after, startFrame);
    addToLevel(log.output, channels, channelCount, frames, true, startFrame);
    trackFlatTops(log, channels, channelCount, frames);
    log.lastStatus = status;
}

void finishLog(RenderLog& log, int64_t totalFrames) {
    if (!log.segments.empty()) log.segments.back().endFrame = totalFrames;
}

std::string decibels(float peak) {
    char text[32];
    // Written this way round, the test also catches NaN; the logarithm needs a value above zero. A
    // peak of 0.5 gives -6.0 dBFS.
    if (!(peak > 0.0f)) return "-inf dBFS";
    std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(static_cast<double>(peak)));
    return text;
}

std::string decibels(const Level& level) {
    if (level.samples == 0) return decibels(0.0f);
    return decibels(static_cast<float>(std::sqrt(level.sumSquares / static_cast<double>(level.samples))));
}

// What lowers the samples at full scale, by where most of them are. "Volume"
// comes last in the chain and always helps; the drops' hits, the builds'
// layers and the song itself each have their own control.
std::string clippingAdvice(const RenderLog& log) {
    uint64_t inDrops = 0, inBuilds = 0, alone = 0;
    for (const PhaseSegment& segment : log.segments) {
        if (segment.phase == Phase::Drop)
            inDrops += segment.level.fullScale;
        else if (segment.phase == Phase::Building || segment.phase == Phase::Gap)
            inBuilds += segment.level.fullScale;
        else
            alone += segment.level.fullScale;
    }
    const std::string volume = "lower \"Volume\" (for example --set volume=70%)";
    // Ties go to the drops first and then to the builds: 10 in drops, 10 in builds and 3 elsewhere
    // gives the advice for drops.
    if (inDrops >= inBuilds && inDrops >= alone)
        return "most are in the drops: " + volume +
               " or the drop's hits, \"Impact\" and \"Sub Drop\" (--set impact=50% --set sub=50%)";
    if (inBuilds >= alone) {
        // Half the level the render ran at, or half the default's.
        const float candy = log.candyLevel >= 0.0f ? log.candyLevel : 0.15f;
        char lower[48];
        // The level is a fraction and the option takes percent, so 50 times it is half: 0.15 gives
        // 7.5%. A negative candyLevel means the level is not known.
        std::snprintf(lower, sizeof lower, "--set candy=%.3g%%", 50.0 * static_cast<double>(candy));
        return "most are in the builds: " + volume +
               " or \"Candy Level\", the level of the effects laid over the song (" + lower + ", half of it)";
    }
    return "most are where the song plays alone, so the song itself is that loud: " + volume +
           " or lower the song before the render";
}

void printSummary(FILE* out, const RenderLog& log, double sampleRate) {
    const std::vector<PhaseSegment>& segments = log.segments;
    int drops = 0;
    bool anyBuild = false;
    for (size_t i = 0; i < segments.size(); ++i) {
        const PhaseSegment* next = i + 1 < segments.size() ? &segments[i + 1] : nullptr;
        if (segments[i].phase == Phase::Building) anyBuild = true;
        if (segments[i].phase != Phase::Drop) continue;
        // Looks back from the drop. With a build, a gap and a drop at 3, 4 and 5, the gap is 4 and
        // `before` is 2, so the build is 3; without a gap the build has to be the segment right
        // before the drop. The index checks cover a drop at the start of the render.
        const PhaseSegment* gap = i >= 1 && segments[i - 1].phase == Phase::Gap ? &segments[i - 1] : nullptr;
        size_t before = gap ? 2 : 1;
        const PhaseSegment* build =
            i >= before && segments[i - before].phase == Phase::Building ? &segments[i - before] : nullptr;
        const PhaseSegment& drop = segments[i];
        std::fprintf(out, "drop %d at %s: beat %.2f of the output (%s), host beat %.2f\n", ++drops,
                     outputBar(log, static_cast<double>(drop.startFrame)).c_str(),
                     outputBeat(log, static_cast<double>(drop.startFrame)),
                     clock(static_cast<double>(drop.startFrame) / sampleRate).c_str(), drop.hostBeat);
        // The build's range ends at the gap if there is one, else at the drop. A missing build or
        // gap is passed as null and printed as "none".
        printPhase(out, log, "before", build, build ? (gap ? gap : &drop) : nullptr);
        printPhase(out, log, "gap", gap, gap ? &drop : nullptr);
        printPhase(out, log, "after", &drop, next);
        if (drop.level.fullScale > 0)
            std::fprintf(out, "  %-7s %llu samples at full scale, the first at %s\n", "clip",
                         static_cast<unsigned long long>(drop.level.fullScale),
                         outputBar(log, static_cast<double>(drop.level.firstFullScale)).c_str());
    }
    size_t last = segments.size();
    // A gap at the very end still belongs to a build whose drop never came, so it is stepped over
    // to find that build.
    if (last >= 1 && segments[last - 1].phase == Phase::Gap) --last;
    if (last >= 1 && segments[last - 1].phase == Phase::Building) {
        const double frame = static_cast<double>(segments[last - 1].startFrame);
        std::fprintf(out, "build from %s (beat %.2f) still under way when the render ended\n",
                     outputBar(log, frame).c_str(), outputBeat(log, frame));
    }
    // An unfinished build has been reported just above, so this line is for a render with neither;
    // the status text shows what the plug-in was doing instead.
    if (drops == 0 && !anyBuild)
        std::fprintf(out, "no build or drop in this render (the plug-in shows \"%s\")\n", log.lastStatus.c_str());
    std::fprintf(out, "output peak %s, rms %s\n", decibels(log.output.peak).c_str(), decibels(log.output).c_str());
    const double tailSeconds = static_cast<double>(log.totalFrames - log.inputFrames) / sampleRate;
    if (log.totalFrames > log.inputFrames) {
        // tailRangOut is asked first; what remains is a tail that ran its full length, either by
        // design or because the limit came before the quiet, and then the level of its last second
        // is given.
        if (log.tailRangOut)
            std::fprintf(out,
                         "tail: %.2f s after the input's end, until the output had stayed below -90 dBFS for a "
                         "second\n",
                         tailSeconds);
        else if (log.wholeTail)
            std::fprintf(out,
                         "tail: %.2f s after the input's end, the whole --tail (an output that cannot be rewound "
                         "has its length written first)\n",
                         tailSeconds);
        else
            std::fprintf(out, "tail: %.2f s after the input's end, cut there by --tail with the output still at %s\n",
                         tailSeconds, decibels(log.tailEndPeak).c_str());
    }
    // Uses the whole output's level, so samples outside the drops count too. The number sums all
    // channels, while the flat top is the longest run within one channel.
    if (log.output.fullScale == 0)
        std::fprintf(out, "clipping: none, no sample reached full scale\n");
    else
        std::fprintf(
            out, "clipping: %llu samples reached full scale, the first at %s, the longest flat top %lld samples; %s\n",
            static_cast<unsigned long long>(log.output.fullScale),
            outputBar(log, static_cast<double>(log.output.firstFullScale)).c_str(),
            static_cast<long long>(log.longestFlatTop), clippingAdvice(log).c_str());
}
