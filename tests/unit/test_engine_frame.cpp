// The engine frame: ring sizing, tempo limits, slicing and host values that
// make no sense.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/engine.h"
#include "params/catalogue.h"

namespace {

struct EngineRig {
    Engine* engine = Engine::create();
    std::vector<float> plain = std::vector<float>(kParameterCount, 0.0f);
    EngineRig() {
        plain[5] = 1;   // phrase "8 Bars"
        plain[6] = 2;   // build "2 Bars"
        plain[76] = 3;  // gap "1/4"
    }
    ~EngineRig() { Engine::destroy(engine); }
    void run(int32_t frames, double tempo, double ppq, bool playing = true) {
        std::vector<float> l(static_cast<size_t>(frames), 0.1f), r(static_cast<size_t>(frames), -0.1f);
        engine->processBlock(l.data(), r.data(), frames, plain.data(), playing, tempo, ppq);
        for (size_t i = 0; i < l.size(); ++i) {
            ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i]));
        }
    }
};

TEST(EngineFrame, RingSizes) {
    struct Case {
        double rate;
        uint64_t ring;
    };
    for (const Case c : {Case{44100, 262144}, Case{48000, 262144}, Case{96000, 524288}, Case{22050, 131072}}) {
        EngineRig rig;
        rig.engine->setSampleRate(c.rate);
        EXPECT_EQ(rig.engine->captureRing.left.size(), c.ring) << c.rate;
        EXPECT_EQ(rig.engine->ringMask, c.ring - 1) << c.rate;
    }
}

TEST(EngineFrame, TempoIsLimited) {
    struct Case {
        double tempo;
        double samplesPerBeat;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {{20, 96000}, {400, 9600}, {120, 24000}, {nan, 9600}, {inf, 9600}, {-inf, 96000}};
    EngineRig rig;
    rig.engine->setSampleRate(48000);
    for (const Case& c : cases) {
        rig.run(64, c.tempo, 0.0);
        EXPECT_DOUBLE_EQ(rig.engine->samplesPerBeat, c.samplesPerBeat) << c.tempo;
    }
}

// Slices of 32 frames on the stream: the one a block end cuts finishes in
// the next block, and a jump of the host's position starts them again there.
TEST(EngineFrame, SlicesOf32RunOnAcrossBlocks) {
    EngineRig rig;
    rig.engine->setSampleRate(44100);
    const double spb = 22050.0;
    struct Case {
        int32_t frames;
        double ppq;
        double lastSlice;  // where the last slice begun lies
        int32_t done;      // frames of it rendered
    };
    const Case cases[] = {
        {100, 8.0, 8.0 + 96.0 / spb, 4},                        // 32, 32, 32 and 4 of the fourth
        {60, 8.0 + 100.0 / spb, 8.0 + 128.0 / spb, 32},         // its last 28, then a whole one
        {10, 8.0 + 160.0 / spb + 2e-4, 8.0 + 160.0 / spb, 10},  // rounded by a host: the same stream
        {40, 20.0, 20.0 + 32.0 / spb, 8},                       // a jump: slices from the block start
    };
    for (const Case& c : cases) {
        rig.run(c.frames, 120.0, c.ppq);
        EXPECT_DOUBLE_EQ(rig.engine->slice.position, c.lastSlice) << c.frames;
        EXPECT_DOUBLE_EQ(rig.engine->slice.duration, 32.0 / spb) << c.frames;
        EXPECT_EQ(rig.engine->stream.sliceFramesDone, c.done) << c.frames;
    }
    EXPECT_EQ(rig.engine->processCount.load(), 4);
    EXPECT_FALSE(rig.engine->busy.load());
}

TEST(EngineFrame, AbsurdHostValuesStayDefined) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double rate : {0.0, -44100.0, nan, inf, 1e9, 1.0}) {
        EngineRig rig;
        rig.engine->setSampleRate(rate);
        EXPECT_GE(rig.engine->sampleRate, 8000.0f) << rate;
        EXPECT_LE(rig.engine->sampleRate, 384000.0f) << rate;
        EXPECT_LE(rig.engine->captureRing.left.size(), 2097152u) << rate;
        for (double ppq : {nan, inf, -inf, 1e300, -1e300, 0.0}) rig.run(33, 120.0, ppq);
    }
}

// A reset on the audio thread leaves the audio in the rings and forgets it:
// every index reads as silence until it is written again.
TEST(EngineFrame, ResetKeepsSizesAndForgetsTheRings) {
    EngineRig rig;
    rig.engine->setSampleRate(48000);
    EXPECT_FALSE(rig.engine->captureRing.stale);
    rig.run(512, 120.0, 0.0);
    rig.engine->reset();
    const StereoRing& ring = rig.engine->captureRing;
    EXPECT_EQ(ring.left.size(), 262144u);
    EXPECT_EQ(rig.engine->captureCounter, 0u);
    EXPECT_TRUE(ring.stale);
    EXPECT_EQ(ring.left[100], 0.1f);  // still stored, not cleared
    const uint64_t fresh = freshLimit(ring.stale, rig.engine->captureCounter);
    for (uint64_t i = 0; i < ring.left.size(); ++i) ASSERT_EQ(freshSample(ring.left.data(), i, fresh), 0.0f);

    // A reset before anything was written again forgets nothing more, and
    // once every index has been written the ring holds only the new audio.
    rig.engine->reset();
    EXPECT_TRUE(ring.stale);
    for (int32_t b = 0; b < 262144 / 4096; ++b) rig.run(4096, 120.0, 0.0);
    EXPECT_FALSE(ring.stale);
}

}  // namespace
