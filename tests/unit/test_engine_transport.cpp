// The whole engine driven as a host drives it, block after block: drops and
// events at tempos beyond the range the units are timed in, the level of the
// track where the gap and the switch segments take over, and output levels
// that change while the audio plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/engine.h"
#include "params/catalogue.h"

namespace {

// An engine, its plain values and a host transport that moves at its own
// tempo, with a stereo input made by `input` from the song frame.
struct Session {
    Engine* engine = Engine::create();
    std::vector<float> plain = std::vector<float>(kParameterCount, 0.0f);
    double rate;
    double tempo;
    double beat;  // the host's position at the next block
    std::vector<float> outLeft, outRight;

    Session(double sampleRate, double hostTempo, double startBeat)
        : rate(sampleRate), tempo(hostTempo), beat(startBeat) {
        engine->setSampleRate(sampleRate);
        plain[kParamVolume] = 0.5f;  // unity
        plain[kParamMix] = 1.0f;
    }
    ~Session() { Engine::destroy(engine); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    double framesPerBeat() const { return rate * 60.0 / tempo; }

    // One block of `frames`; the input is a constant `level` on both sides
    // unless `fill` writes it.
    template <class Fill>
    void block(int32_t frames, Fill fill) {
        std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
        fill(l, r);
        engine->processBlock(l.data(), r.data(), frames, plain.data(), true, tempo, beat);
        outLeft.insert(outLeft.end(), l.begin(), l.end());
        outRight.insert(outRight.end(), r.begin(), r.end());
        beat += static_cast<double>(frames) / framesPerBeat();
    }
    void block(int32_t frames, float level = 0.5f) {
        block(frames, [&](std::vector<float>& l, std::vector<float>& r) {
            std::fill(l.begin(), l.end(), level);
            std::fill(r.begin(), r.end(), level);
        });
    }
    // The output frame of a song beat, counted from `startBeat`.
    size_t frameOf(double songBeat, double startBeat) const {
        return static_cast<size_t>(std::max(0.0, (songBeat - startBeat) * framesPerBeat()));
    }
};

SampleBuffer steadyBuffer(size_t frames, double sampleRate) {
    SampleBuffer b;
    b.left.assign(frames, 0.25f);
    b.right.assign(frames, 0.25f);
    b.sampleRate = sampleRate;
    return b;
}

// Largest step between neighbouring samples of either channel in [from, to).
float largestStep(const Session& s, size_t from, size_t to) {
    float largest = 0.0f;
    to = std::min(to, s.outLeft.size());
    for (size_t i = std::max<size_t>(from, 1); i < to; ++i) {
        largest = std::max(largest, std::fabs(s.outLeft[i] - s.outLeft[i - 1]));
        largest = std::max(largest, std::fabs(s.outRight[i] - s.outRight[i - 1]));
    }
    return largest;
}

// At any tempo a host can send and any block size, the slices follow the
// host's own position: one drop per phrase line, a drop phase of eight beats
// (DROP shown for four), and each event of the build once. The events are
// counted on two sample lanes: a looping riser starts at every build start,
// an impact hits at every drop.
TEST(EngineTransport, OneDropPerBarLineAtAnyTempoAndBlockSize) {
    const double tempos[] = {20.0, 29.0, 301.0, 320.0, 400.0, 999.0};
    const int32_t blocks[] = {32, 64, 256, 1024};
    const double rate = 8000.0;  // the lowest the engine runs at: the slow tempos stay short
    const double startBeat = 4.3;
    const double endBeat = 40.6;  // drops at 16 and 32, builds from 8, 24 and 40
    const SampleBuffer sample = steadyBuffer(20000, rate);
    for (double tempo : tempos)
        for (int32_t frames : blocks) {
            SCOPED_TRACE(testing::Message() << tempo << " BPM, blocks of " << frames);
            Session s(rate, tempo, startBeat);
            s.plain[kParamCandy] = 1.0f;
            s.plain[kParamPhrase] = 0;  // "4 Bars"
            s.plain[kParamBuild] = 2;   // "2 Bars"
            s.plain[laneParam(2, kLaneLevel)] = 1.0f;
            s.plain[laneParam(2, kLaneMode)] = 1.0f;  // a loop: one voice at the build start
            s.plain[laneParam(6, kLaneLevel)] = 1.0f;
            s.engine->sampleSlots[kSlotFirstLane + 2].store(&sample);
            s.engine->sampleSlots[kSlotFirstLane + 6].store(&sample);

            const double blockBeats = frames / s.framesPerBeat();
            int32_t drops = 0, riserStarts = 0, impactStarts = 0;
            double dropShownBeats = 0.0, dropPhaseBeats = 0.0;
            int32_t lastStatus = kStatusWaiting;
            int32_t seenSerial = 0;
            while (s.beat < endBeat) {
                s.block(frames, 0.0f);
                const LaneBank& bank = s.engine->lanes;
                for (int32_t lane : {2, 6})
                    for (const LaneVoice& v : bank.voices[lane])
                        if (v.buffer != nullptr && v.serial > seenSerial) (lane == 2 ? riserStarts : impactStarts)++;
                seenSerial = bank.voiceSerial;
                const int32_t status = s.engine->timeline.status.load();
                if (status == kStatusDrop && lastStatus != kStatusDrop) ++drops;
                if (status == kStatusDrop) dropShownBeats += blockBeats;
                if (s.engine->timeline.dropPhase) dropPhaseBeats += blockBeats;
                lastStatus = status;
            }
            EXPECT_EQ(drops, 2);
            EXPECT_EQ(impactStarts, 2);
            EXPECT_EQ(riserStarts, 3);
            // Counted in whole blocks, so up to a block either way of each.
            EXPECT_NEAR(dropShownBeats, 2 * 4.0, 4 * blockBeats + 1e-9);
            EXPECT_NEAR(dropPhaseBeats, 2 * 8.0, 4 * blockBeats + 1e-9);
            // The units keep their tempo held to 30..300; the position moves at the host's.
            EXPECT_DOUBLE_EQ(s.engine->samplesPerBeat, rate * 60.0 / std::clamp(tempo, 30.0, 300.0));
            EXPECT_DOUBLE_EQ(s.engine->hostSamplesPerBeat, s.framesPerBeat());
        }
}

// On a steady input the track may move no faster where the gap takes over
// than the effect and the gap's own fades move it: no burst of the plain
// track while the gap gain closes, whatever effect had the track.
TEST(EngineTransport, EnteringTheGapNeverRaisesTheTrack) {
    struct Case {
        const char* name;
        void (*set)(std::vector<float>&);
        float allowed;  // the largest step the effect itself makes on 0.5
    };
    const double rate = 48000.0;
    const double spb = rate * 60.0 / 120.0;
    const Case cases[] = {
        {"tape stop 1 Beat", [](std::vector<float>& p) { p[kParamTape] = 2; },
         // The tape's gain, sqrt of what is left, moves most in its last slice.
         static_cast<float>(0.5 * std::sqrt(32.0 / spb)) + 1e-4f},
        {"stutter 1 Beat",
         [](std::vector<float>& p) {
             p[kParamStutter] = 1.0f;
             p[kParamStutLen] = 2;
         },
         0.5f / 96.0f + 1e-4f},
        {"switches muting",
         [](std::vector<float>& p) {
             p[kParamSwitch] = 1.0f;
             p[kParamHype] = 1.0f;
             p[kParamSwitchWhere] = 3;  // "Whole Build"
             p[kParamSwitchRate] = 0;   // "1/8": a segment ends on the gap
         },
         0.5f / 64.0f + 1e-4f},
        {"gate ramp closing",
         [](std::vector<float>& p) {
             p[kParamGateOn] = 1.0f;
             p[kParamGateMix] = 1.0f;
             p[kParamGateSmooth] = 0.5f;
             for (int32_t k = 0; k < kStepsPerLane; ++k) {
                 p[stepParam(StepEffect::Gate, StepLane::Vol, k)] = 0.8f;  // unity
                 p[stepParam(StepEffect::Gate, StepLane::Int, k)] = 0.6f;  // 1/8 beat divisions
                 p[stepParam(StepEffect::Gate, StepLane::Pitch, k)] = 0.5f;
             }
         },
         // The gate's own 6.4 ms smoothing.
         static_cast<float>(0.5 * (1.0 - std::exp(-1.0 / (0.0064 * 48000.0)))) + 1e-4f},
    };
    // The 2 ms fade of the gap gain on 0.5.
    const float gapFade = static_cast<float>(0.5 * (1.0 - std::exp(-1.0 / (0.002 * rate)))) + 1e-4f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(rate, 120.0, 0.0);
        s.plain[kParamPhrase] = 0;  // "4 Bars": drop at beat 16
        s.plain[kParamBuild] = 1;   // "1 Bar"
        s.plain[kParamGap] = 1;     // "1/4": the gap from 15.75
        c.set(s.plain);
        while (s.beat < 16.5) s.block(256);
        // Where the gap begins, up to a slice late, and its first 10 ms.
        const size_t entry = s.frameOf(15.75, 0.0);
        const float step = largestStep(s, entry - 64, entry + static_cast<size_t>(0.01 * rate));
        EXPECT_LE(step, std::max(c.allowed, gapFade)) << "largest step " << step;
        // The gap is silent before the drop.
        EXPECT_LT(std::fabs(s.outLeft[s.frameOf(15.99, 0.0)]), 1e-3f);
    }
}

// Switch segments that the slices take up late still close their fade before
// the next one starts: on 0.5 no neighbouring samples differ by more than one
// 64th of the level, at block sizes that put the grid lines anywhere in a
// slice.
TEST(EngineTransport, SwitchSegmentsNeverStepBeyondTheirFade) {
    struct Case {
        double tempo;
        int32_t rateChoice;  // 0 "1/8", 1 "1/16", 2 "1/32"
        int32_t frames;
    };
    const Case cases[] = {{120.0, 1, 256}, {120.0, 1, 37}, {128.0, 2, 1000}, {174.0, 0, 64}, {93.0, 1, 500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tempo << " BPM, rate " << c.rateChoice << ", blocks " << c.frames);
        Session s(48000.0, c.tempo, 0.0);
        s.plain[kParamPhrase] = 0;  // "4 Bars"
        s.plain[kParamBuild] = 2;   // "2 Bars": switches from beat 8
        s.plain[kParamSwitch] = 1.0f;
        s.plain[kParamHype] = 1.0f;
        s.plain[kParamSwitchWhere] = 3;  // "Whole Build"
        s.plain[kParamSwitchRate] = static_cast<float>(c.rateChoice);
        while (s.beat < 16.0) s.block(c.frames);
        const float step = largestStep(s, s.frameOf(8.0, 0.0), s.frameOf(16.0, 0.0) - 64);
        EXPECT_LE(step, 0.5f / 64.0f + 1e-5f) << "largest step " << step;
    }
}

// "Volume", "FX Mix", "Candy" and the reverb return glide to a new value
// over a few milliseconds: on a sine track (and the sines of the endless
// riser on the candy bus) the output moves no faster than the signal itself
// plus the glide's share, where a jump would step by the whole difference.
TEST(EngineTransport, OutputLevelsGlideInsteadOfJumping) {
    struct Case {
        const char* name;
        int32_t parameter;
        float from;
        float to;
        bool candySines;
    };
    const Case cases[] = {
        {"FX Mix 1 to 0 during the build", kParamMix, 1.0f, 0.0f, false},
        {"FX Mix 0 to 1", kParamMix, 0.0f, 1.0f, false},
        {"Volume 100 % to 20 %", kParamVolume, 1.0f, 0.2f, false},
        {"Volume 0 to 100 %", kParamVolume, 0.0f, 1.0f, false},
        {"Candy 1 to 0 over a riser", kParamCandy, 1.0f, 0.0f, true},
        {"Reverb level 0 to 1", kParamVerbLvl, 0.0f, 1.0f, true},
    };
    const double rate = 48000.0;
    const double hz = 220.0;
    const double pi = 3.141592653589793;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(rate, 120.0, 0.0);
        s.plain[kParamPhrase] = 0;  // drop at 16
        s.plain[kParamBuild] = 3;   // "4 Bars": the build from beat 0
        s.plain[kParamCandy] = 1.0f;
        s.plain[kParamVerbLvl] = 0.5f;
        s.plain[kParamStutter] = 1.0f;  // a processed track unlike the dry one
        s.plain[kParamStutLen] = 4;
        if (c.candySines) s.plain[kParamShep] = 1.0f;
        s.plain[c.parameter] = c.from;
        size_t frame = 0;
        auto sine = [&](std::vector<float>& l, std::vector<float>& r) {
            for (size_t i = 0; i < l.size(); ++i, ++frame) {
                l[i] = static_cast<float>(0.5 * std::sin(2.0 * pi * hz * static_cast<double>(frame) / rate));
                r[i] = l[i];
            }
        };
        while (s.beat < 13.0) s.block(256, sine);
        const size_t at = s.outLeft.size();
        s.plain[c.parameter] = c.to;
        while (s.beat < 13.5) s.block(256, sine);
        // The signal's own steps at either level, away from the change.
        const float steady = std::max(largestStep(s, at - 4800, at), largestStep(s, at + 2400, at + 7200));
        const float change = largestStep(s, at - 1, at + 2400);
        // The glide's share: the whole change of level spread over 5 ms.
        const float share = 2.0f / (0.005f * static_cast<float>(rate));
        EXPECT_LE(change, steady + share) << "steady " << steady << ", at the change " << change;
    }

    // A level that holds leaves the output as it was: the same bits as a
    // session that never glided.
    Session held(rate, 120.0, 0.0), moved(rate, 120.0, 0.0);
    for (Session* s : {&held, &moved}) {
        s->plain[kParamPhrase] = 0;
        s->plain[kParamVolume] = 0.3f;
    }
    moved.plain[kParamVolume] = 0.9f;
    for (int32_t b = 0; b < 10; ++b) moved.block(256);
    moved.plain[kParamVolume] = 0.3f;
    for (int32_t b = 0; b < 10; ++b) moved.block(256);
    for (int32_t b = 0; b < 20; ++b) held.block(256);
    for (size_t i = 15 * 256; i < 20 * 256; ++i) ASSERT_EQ(moved.outLeft[i], held.outLeft[i]) << i;
}

}  // namespace
