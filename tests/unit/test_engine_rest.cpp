// A stopped engine at rest does not render its blocks slice by slice. Two
// engines side by side, one that skips and one that renders every block in
// full, fed the same input, transport and settings, must give the same bits
// in every block: while the tails ring down after a stop, while resting, when
// live input or a changed setting wakes the engine, and on through the next
// build and drop, whose ring effects read what the rest left in the rings.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/fp_guard.h"
#include "core/plugin.h"
#include "engine/engine.h"
#include "params/catalogue.h"
#include "params/settings.h"

namespace {

class ProgramTable : public mpc::Plugin {
public:
    ProgramTable() {
        buildParameters(*this);
        buildPrograms(*this);
    }
    void process(const mpc::ProcessContext&) override {}

    std::vector<float> values(const std::string& name) const {
        for (const mpc::Program& p : programs)
            if (p.name == name) return p.values;
        ADD_FAILURE() << "no program " << name;
        return programs.front().values;
    }
};

const ProgramTable& programTable() {
    static const ProgramTable table;
    return table;
}

// A short decaying tone, a different pitch in every slot, so that shouts,
// one-shots and every lane have something to play.
std::vector<SampleBuffer> toneKit() {
    std::vector<SampleBuffer> kit(kSampleSlotCount);
    for (int32_t slot = 0; slot < kSampleSlotCount; ++slot) {
        SampleBuffer& b = kit[static_cast<size_t>(slot)];
        b.sampleRate = 44100.0;
        const size_t frames = 11025;
        b.left.resize(frames);
        b.right.resize(frames);
        for (size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / b.sampleRate;
            const double v = 0.5 * std::exp(-6.0 * t) * std::sin(2.0 * M_PI * (110.0 + 37.0 * slot) * t);
            b.left[i] = static_cast<float>(v);
            b.right[i] = static_cast<float>(-0.8 * v);
        }
    }
    return kit;
}

// A kick on every beat under a low tone: the track a host plays in.
void groove(double rate, double tempo, int64_t frame, float* left, float* right, int32_t frames) {
    const double framesPerBeat = rate * 60.0 / tempo;
    for (int32_t i = 0; i < frames; ++i) {
        const double at = static_cast<double>(frame + i);
        const double inBeat = std::fmod(at, framesPerBeat) / rate;
        const double kick =
            std::exp(-25.0 * inBeat) * std::sin(2.0 * M_PI * 55.0 * inBeat * (1.0 + 2.0 * std::exp(-40.0 * inBeat)));
        const double tone = 0.1 * std::sin(2.0 * M_PI * 220.0 * at / rate);
        left[i] = static_cast<float>(0.6 * kick + tone);
        right[i] = static_cast<float>(0.6 * kick - tone);
    }
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

bool allPositiveZeros(const std::vector<float>& x) {
    for (float v : x)
        if (std::bit_cast<uint32_t>(v) != 0) return false;
    return true;
}

template <class T>
bool sameBitsOf(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// What a later block reads of the rings, counters and cursors the resting
// blocks move on, and of the units they leave alone: the same in both.
void expectSameState(const Engine& a, const Engine& b) {
    EXPECT_EQ(a.captureCounter, b.captureCounter);
    EXPECT_TRUE(sameBits(a.captureRing.left, b.captureRing.left) && sameBits(a.captureRing.right, b.captureRing.right));
    EXPECT_EQ(a.captureRing.stale, b.captureRing.stale);
    EXPECT_EQ(a.ramp.writeCounter, b.ramp.writeCounter);
    EXPECT_TRUE(sameBits(a.ramp.ring.left, b.ramp.ring.left) && sameBits(a.ramp.ring.right, b.ramp.ring.right));
    EXPECT_EQ(a.echo.writeCounter, b.echo.writeCounter);
    EXPECT_TRUE(sameBits(a.echo.ringA, b.echo.ringA) && sameBits(a.echo.ringB, b.echo.ringB));
    EXPECT_EQ(a.echo.silent, b.echo.silent);
    EXPECT_EQ(a.echo.quietFrames, b.echo.quietFrames);
    EXPECT_TRUE(sameBitsOf(a.echo.delay, b.echo.delay) && sameBitsOf(a.echo.toneA.state, b.echo.toneA.state) &&
                sameBitsOf(a.echo.toneB.state, b.echo.toneB.state));
    for (int32_t ch = 0; ch < 2; ++ch) {
        for (int32_t i = 0; i < kReverbCombs; ++i) {
            EXPECT_EQ(a.roomReverb.combs[ch][i].index, b.roomReverb.combs[ch][i].index);
            EXPECT_EQ(a.thunderReverb.combs[ch][i].index, b.thunderReverb.combs[ch][i].index);
        }
        for (int32_t i = 0; i < kReverbAllpasses; ++i) {
            EXPECT_EQ(a.roomReverb.allpasses[ch][i].index, b.roomReverb.allpasses[ch][i].index);
            EXPECT_EQ(a.thunderReverb.allpasses[ch][i].index, b.thunderReverb.allpasses[ch][i].index);
        }
    }
    EXPECT_EQ(a.thunderReverb.preDelayIndex, b.thunderReverb.preDelayIndex);
    EXPECT_TRUE(sameBitsOf(a.timeline.clockPosition, b.timeline.clockPosition));
    EXPECT_TRUE(sameBitsOf(a.timeline.expectedPosition, b.timeline.expectedPosition));
    EXPECT_TRUE(sameBitsOf(a.slice.position, b.slice.position) && sameBitsOf(a.slice.duration, b.slice.duration));
    EXPECT_EQ(a.noise.state, b.noise.state);
    EXPECT_TRUE(sameBitsOf(a.track.duck, b.track.duck) && sameBitsOf(a.track.gapGain, b.track.gapGain) &&
                sameBitsOf(a.track.candyGate, b.track.candyGate));
}

// The two engines and the host around them.
struct Pair {
    Engine* skipping = Engine::create();
    Engine* full = Engine::create();
    std::vector<float> plain;
    double rate;
    double tempo = 128.0;
    double beat = 0.0;  // the host's position at the next block
    int64_t songFrame = 0;
    bool playing = false;
    int64_t blocks = 0;
    int64_t skippedBlocks = 0;  // blocks the skipping engine began at rest and fed +0
    int64_t firstMismatch = -1;
    bool lastSilent = false;  // the last block's output was +0 throughout

    Pair(const std::vector<float>& values, double sampleRate, const std::vector<SampleBuffer>* kit)
        : plain(values), rate(sampleRate) {
        full->restingSkips = false;
        for (Engine* e : {skipping, full}) {
            e->setSampleRate(rate);
            if (kit)
                for (int32_t i = 0; i < kSampleSlotCount; ++i) e->sampleSlots[i].store(&(*kit)[static_cast<size_t>(i)]);
        }
    }
    ~Pair() {
        Engine::destroy(skipping);
        Engine::destroy(full);
    }
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;

    double framesPerBeat() const { return rate * 60.0 / tempo; }

    // One block; `live` feeds the groove, else +0.
    void block(int32_t frames, bool live) {
        std::vector<float> l(static_cast<size_t>(frames), 0.0f), r(static_cast<size_t>(frames), 0.0f);
        if (live) groove(rate, tempo, songFrame, l.data(), r.data(), frames);
        std::vector<float> l2 = l, r2 = r;
        const bool atRest = skipping->resting;
        {
            FlushToZeroGuard flushToZero;
            skipping->processBlock(l.data(), r.data(), frames, plain.data(), playing, tempo, beat);
            full->processBlock(l2.data(), r2.data(), frames, plain.data(), playing, tempo, beat);
        }
        if (atRest && !live && !playing && frames > 0) ++skippedBlocks;
        if (firstMismatch < 0 && !(sameBits(l, l2) && sameBits(r, r2))) firstMismatch = blocks;
        lastSilent = allPositiveZeros(l) && allPositiveZeros(r);
        ++blocks;
        songFrame += frames;
        beat += static_cast<double>(frames) / framesPerBeat();
    }
    // `seconds` of blocks of `frames`.
    void run(double seconds, int32_t frames, bool live) {
        const int64_t total = static_cast<int64_t>(seconds * rate);
        for (int64_t done = 0; done < total; done += frames) block(frames, live);
    }
    // Silence until the skipping engine rests, at most `seconds`; the seconds it took.
    double untilResting(double seconds, int32_t frames) {
        const int64_t total = static_cast<int64_t>(seconds * rate);
        int64_t done = 0;
        for (; done < total && !skipping->resting; done += frames) block(frames, false);
        return static_cast<double>(done) / rate;
    }
};

EngineSettings settingsOf(const std::vector<float>& plain) {
    EngineSettings s;
    applySettings(s, plain.data());
    return s;
}

struct RestCase {
    const char* program;
    double rate;
    int32_t frames;  // the host's block size
    bool kit;
    int32_t rampBus;  // -1: the program's
};

// Played through a drop, stopped until the tails end, kept resting, woken by
// live input and by a setting, then played again from inside the next build
// through its drop: both engines agree on every bit, and the skipping one
// did skip.
TEST(EngineRest, SkippedBlocksGiveTheFullPathsBits) {
    const RestCase cases[] = {
        {"Mainstage Build", 8000.0, 128, false, -1}, {"Full Kit Drop", 8000.0, 77, true, -1},
        {"Glitch Storm", 11025.0, 100, true, 1},     {"Endless Lift", 8000.0, 256, false, -1},
        {"Hyper Glitch Fill", 8000.0, 33, true, -1},
    };
    bool quietEchoRested = false;  // one case rests with an echo whose tail left a state that writes -0
    for (const RestCase& c : cases) {
        SCOPED_TRACE(c.program);
        const std::vector<SampleBuffer> kit = toneKit();
        std::vector<float> values = programTable().values(c.program);
        if (c.rampBus >= 0) values[kParamRampBus] = static_cast<float>(c.rampBus);
        values[kParamCandy] = 0.7f;  // loud tails, so the echo rests from a state that writes -0
        Pair pair(values, c.rate, c.kit ? &kit : nullptr);
        const EngineSettings s = settingsOf(values);

        // Through the second half of a build, the drop and the bar after it.
        pair.playing = true;
        pair.beat = s.phrase - 0.5 * s.build;
        pair.run((0.5 * s.build + 4.0) / pair.tempo * 60.0, c.frames, true);

        // Stopped: the tails ring, nothing rests.
        pair.playing = false;
        pair.run(0.1, c.frames, false);
        EXPECT_FALSE(pair.lastSilent);
        EXPECT_FALSE(pair.skipping->restState);
        EXPECT_FALSE(pair.skipping->resting);
        const double toRest = pair.untilResting(240.0, c.frames);
        ASSERT_TRUE(pair.skipping->resting) << "no rest after " << toRest << " s";

        // Resting in blocks of every size, an empty one and a long one among them.
        for (int32_t frames : {c.frames, 1, 0, 31, 32, 33, 5000, c.frames}) pair.block(frames, false);
        pair.run(1.0, c.frames, false);
        EXPECT_TRUE(pair.skipping->resting);
        // Live input through the stopped transport for longer than the
        // rings, then silence again, whose +0 the resting blocks record.
        pair.run(9.0, c.frames, true);
        pair.run(0.3, c.frames, false);
        EXPECT_TRUE(pair.skipping->resting);
        quietEchoRested = quietEchoRested || !pair.skipping->echo.silent;
        expectSameState(*pair.skipping, *pair.full);
        // A level changed while resting glides, then rests again.
        pair.plain[kParamVolume] = 0.6f;
        pair.block(c.frames, false);
        EXPECT_FALSE(pair.skipping->resting);
        pair.run(0.2, c.frames, false);
        EXPECT_TRUE(pair.skipping->resting);
        // A new tempo while stopped: the echo's delay glides to it before
        // anything rests again.
        pair.tempo = 140.0;
        pair.block(c.frames, false);
        pair.block(c.frames, false);
        EXPECT_FALSE(pair.skipping->resting);
        const double toRestAgain = pair.untilResting(60.0, c.frames);
        EXPECT_TRUE(pair.skipping->resting) << "no rest after " << toRestAgain << " s";
        pair.run(0.2, c.frames, false);

        // On again from inside the next build, through its drop.
        pair.playing = true;
        pair.beat = 2.0 * s.phrase - 0.75 * s.build;
        pair.run((0.75 * s.build + 8.0) / pair.tempo * 60.0, c.frames, true);

        EXPECT_EQ(pair.firstMismatch, -1) << "blocks " << pair.blocks << ", rested after " << toRest << " s";
        EXPECT_GT(pair.skippedBlocks, 10);
        expectSameState(*pair.skipping, *pair.full);
    }
    EXPECT_TRUE(quietEchoRested);
}

// An engine that never played rests within its first fraction of a second
// (the candy gate glides shut from open) and gives the same bits as the
// full path, then plays a build and a drop as the full path does.
TEST(EngineRest, NeverPlayedRestsAtOnce) {
    const std::vector<float> values = programTable().values("Mainstage Build");
    Pair pair(values, 48000.0, nullptr);
    const double toRest = pair.untilResting(1.0, 128);
    EXPECT_TRUE(pair.skipping->resting);
    EXPECT_LT(toRest, 0.5);
    pair.run(1.0, 128, false);
    const EngineSettings s = settingsOf(values);
    pair.playing = true;
    pair.beat = s.phrase - 4.0;
    pair.run(6.0 / pair.tempo * 60.0, 128, true);
    EXPECT_EQ(pair.firstMismatch, -1);
    EXPECT_GT(pair.skippedBlocks, 300);
    expectSameState(*pair.skipping, *pair.full);
}

// With the candy level at 0 the reverbs ring on behind a silent output: the
// engine is not at rest and renders in full, so the tail is all there when
// the level comes back up.
TEST(EngineRest, SilentOutputOverRingingTailsDoesNotRest) {
    std::vector<float> values = programTable().values("Thunder Drop (Kit)");
    values[kParamCandy] = 0.0f;
    const std::vector<SampleBuffer> kit = toneKit();
    Pair pair(values, 8000.0, &kit);
    const EngineSettings s = settingsOf(values);
    pair.playing = true;
    pair.beat = s.phrase - 2.0;
    pair.run(4.0 / pair.tempo * 60.0, 128, false);
    pair.playing = false;
    pair.run(0.5, 128, false);
    EXPECT_TRUE(pair.lastSilent);
    EXPECT_FALSE(pair.skipping->restState);
    EXPECT_FALSE(pair.skipping->resting);
    pair.plain[kParamCandy] = 1.0f;
    pair.run(0.1, 128, false);
    EXPECT_FALSE(pair.lastSilent);
    EXPECT_EQ(pair.firstMismatch, -1);
}

// Another rate taken as a spare record's lines (the audio thread's way)
// plays as the rate set in place (the host thread's way): every unit that
// is sized for a rate is either handed over or takes the rate itself, and
// the spare record is left holding the lines of the old rate to be freed.
TEST(EngineRates, AdoptedLinesPlayAsTheRateSetInPlace) {
    for (const char* program : {"Mainstage Build", "Glitch Storm", "Full Kit Drop"}) {
        SCOPED_TRACE(program);
        const std::vector<SampleBuffer> kit = toneKit();
        const std::vector<float> values = programTable().values(program);
        Pair pair(values, 8000.0, &kit);
        const EngineSettings s = settingsOf(values);
        pair.playing = true;
        pair.beat = s.phrase - 0.5 * s.build;
        pair.run((0.5 * s.build + 2.0) / pair.tempo * 60.0, 100, true);

        const size_t oldEchoLength = pair.full->echo.ringA.size();
        const size_t oldRampLength = pair.full->ramp.ring.left.size();
        Engine* sized = Engine::create();
        sized->setSampleRate(16000.0);
        pair.skipping->setSampleRate(16000.0);
        pair.full->adoptLines(*sized);
        EXPECT_EQ(sized->echo.ringA.size(), oldEchoLength);
        EXPECT_EQ(sized->ramp.ring.left.size(), oldRampLength);
        EXPECT_EQ(pair.full->echo.ringA.size(), pair.skipping->echo.ringA.size());
        Engine::destroy(sized);

        // On at the new rate through the rest of the phrase and the next drop.
        pair.rate = 16000.0;
        pair.run((s.phrase + 2.0) / pair.tempo * 60.0, 100, true);
        EXPECT_EQ(pair.firstMismatch, -1);
    }
}

}  // namespace
