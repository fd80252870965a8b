// The end of the per-sample path: width, soft clip, volume, the ping-pong
// echo and both reverbs, each on a toy scale with known numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/echo.h"
#include "engine/mix_bus.h"
#include "engine/output_stage.h"
#include "engine/room_reverb.h"
#include "engine/thunder_reverb.h"
#include "engine/timeline.h"
#include "params/settings.h"

namespace {

TEST(SoftClip, SqueezesAboveEightTenthsAndNeverPassesFullScale) {
    const struct {
        float in;
        float out;
    } cases[] = {{1.5f, 1.0f},   {-1.5f, -1.0f}, {100.0f, 1.0f}, {0.8f, 0.8f},
                 {-0.8f, -0.8f}, {0.5f, 0.5f},   {0.0f, 0.0f},   {INFINITY, 1.0f}};
    // The comparison is exact: values up to 0.8 must come through untouched, and 1.5, which lies
    // 3.5 times the 0.2 of headroom above the knee, must already give exactly full scale.
    for (const auto& c : cases) EXPECT_EQ(softClip(c.in), c.out) << c.in;
    // Just above the knee: 0.8 + 0.2 x softSaturate(0.5).
    EXPECT_NEAR(softClip(0.9f), 0.8f + 0.2f * softSaturate(0.5f), 1e-7f);
    // Sweeps 0 to 3 in steps of 0.001, through the straight part, the knee and the flat top, so a
    // dip or overshoot at either join is caught.
    float previous = 0.0f;
    for (float x = 0.0f; x < 3.0f; x += 0.001f) {
        const float y = softClip(x);
        ASSERT_LE(y, 1.0f) << x;
        ASSERT_GE(y, previous) << x;  // monotone: no fold-back
        previous = y;
    }
}

// Over a song near full scale the knee moves up to the song's own level:
// the song alone passes, what is added squeezes into the room left above it.
TEST(SoftClip, StandsOverTheSongsOwnLevel) {
    const struct {
        float in, dry, out;
    } cases[] = {
        {0.966f, 0.966f, 0.966f},     // a master at -0.3 dBFS, nothing added
        {-0.966f, -0.966f, -0.966f},  // either side
        {0.95f, -0.97f, 0.95f},       // below the song's magnitude, whatever its sign
        {0.999f, 0.999f, 0.999f},     // the song just under full scale
        {1.5f, 1.5f, 1.0f},           // a song past full scale is held there
        {1.5f, 0.999f, 1.0f},         // no room left: full scale
        {0.6f, 0.95f, 0.6f},          // below 0.8 nothing changes
    };
    // The second argument is the song's own sample. Only its magnitude matters: 0.95 over -0.97 is
    // below the song's level and passes unchanged.
    for (const auto& c : cases) EXPECT_EQ(softClip(c.in, c.dry), c.out) << c.in << " over " << c.dry;
    // With the song at 0.8 or below, the knee at 0.8 exactly.
    for (const float dry : {0.0f, 0.5f, -0.8f, 0.8f})
        for (const float x : {0.81f, 0.9f, 1.2f, -1.7f, 30.0f}) EXPECT_EQ(softClip(x, dry), softClip(x)) << x;
    // Above the song, the excess goes into the room it leaves: continuous from
    // the song's level, monotone, never past full scale.
    for (const float dry : {0.85f, 0.9f, 0.966f, 0.99f}) {
        // The knee sits exactly at the song's level, so the song alone must return without a
        // rounding error.
        EXPECT_EQ(softClip(dry, dry), dry);
        // The step of 1e-4 is fifty times the tolerance, so this checks both that there is no jump
        // at the knee and that the slope there starts close to 1.
        EXPECT_NEAR(softClip(dry + 1e-4f, dry), dry + 1e-4f, 2e-6f) << dry;
        // An input halfway into the room left. For a song at 0.9 the room is 0.1, so 0.95 must
        // give 0.9 + 0.1 x softSaturate(0.5).
        EXPECT_NEAR(softClip(dry + 0.5f * (1.0f - dry), dry), dry + (1.0f - dry) * softSaturate(0.5f), 1e-6f);
        float previous = 0.0f;
        for (float x = 0.0f; x < 3.0f; x += 0.001f) {
            const float y = softClip(x, dry);
            ASSERT_LE(y, 1.0f) << x << " over " << dry;
            ASSERT_GE(y, previous) << x << " over " << dry;
            previous = y;
        }
    }
}

// The control runs from 0 to 1 with unity in the middle: 0.5 must return each input exactly, 1
// doubles it (0.25 becomes 0.5) and 0 silences it.
TEST(Volume, HalfIsUnity) {
    for (const float x : {0.0f, 1.0f, -0.3f, 0.123456f, 1e-30f}) EXPECT_EQ(applyVolume(x, 0.5f), x);
    EXPECT_EQ(applyVolume(0.25f, 1.0f), 0.5f);
    EXPECT_EQ(applyVolume(0.25f, 0.0f), 0.0f);
}

// With 0.7 and 0.1 the middle is 0.4 and the side 0.3. Width scales the side by twice its value: 0
// leaves 0.4 on both channels, 0.5 gives the input back, and 1 makes the side 0.6, hence 1.0 and
// -0.2.
TEST(Width, ZeroFoldsToMonoHalfLeavesAloneOneDoublesTheSide) {
    const struct {
        float width;
        float left;
        float right;
    } cases[] = {{0.0f, 0.4f, 0.4f}, {0.5f, 0.7f, 0.1f}, {1.0f, 1.0f, -0.2f}};
    for (const auto& c : cases) {
        MixBus bus;
        bus.candyLeft = 0.7f;
        bus.candyRight = 0.1f;
        applyWidth(bus, c.width);
        EXPECT_NEAR(bus.candyLeft, c.left, 1e-7f) << c.width;
        EXPECT_NEAR(bus.candyRight, c.right, 1e-7f) << c.width;
    }
}

TEST(Mix, BlendsDryAndProcessedThenAddsTheCandy) {
    EXPECT_EQ(mixChannel(0.3f, -0.9f, 0.0f, 0.0f, 1.0f), 0.3f);            // mix 0: dry
    EXPECT_NEAR(mixChannel(0.3f, -0.9f, 0.0f, 1.0f, 1.0f), -0.9f, 1e-7f);  // mix 1: processed
    EXPECT_EQ(mixChannel(0.3f, -0.9f, 0.5f, 0.0f, 0.0f), 0.3f);            // candy 0: no generated sound
    // The candy is added on top of the dry signal and not blended against it: 0.3 + 0.5 x 0.5 =
    // 0.55.
    EXPECT_NEAR(mixChannel(0.3f, -0.9f, 0.5f, 0.0f, 0.5f), 0.55f, 1e-7f);
    EXPECT_EQ(addReturns(0.1f, 0.2f, 0.5f, 0.25f, 0.0f, 1.0f), 0.1f + 0.2f);  // candy 0 keeps the echo return only
}

constexpr float kEchoRate = 8000.0f;

// An echo at full feedback, open tone and full width. The ring is sized in the constructor because
// an unsized echo returns silence. State carries over between impulse() calls, which the glide
// test relies on.
struct EchoRig {
    Echo echo;
    EngineSettings settings;
    SliceTimeline slice;

    EchoRig() {
        sizeEcho(echo, kEchoRate);
        settings.candy = 1.0f;
        settings.echotime = 0.25;
        settings.echofb = 0.92f;
        settings.echotone = 1.0f;
        settings.echowidth = 1.0f;
        settings.mix = 1.0f;
    }
    // Samples of the echo return for a unit impulse into the send.
    std::vector<EchoReturn> impulse(double samplesPerBeat, size_t frames) {
        std::vector<EchoReturn> out(frames);
        for (size_t i = 0; i < frames; ++i) {
            // Prepared once every 32 samples, as for a run of slices, and before sample 0, so the
            // impulse already meets a settled delay.
            if (i % 32 == 0) prepareEcho(echo, slice, settings, samplesPerBeat, kEchoRate);
            out[i] = runEcho(echo, i == 0 ? 1.0f : 0.0f, settings);
        }
        return out;
    }
};

// For example 44100 x 4.2 = 185220, which rounds up to 262144, while 96000 x 4.2 = 403200 needs
// 524288.
TEST(Echo, RingIsFourPointTwoSecondsRoundedUpToAPowerOfTwo) {
    const struct {
        double rate;
        uint64_t length;
    } cases[] = {{44100.0, 262144}, {48000.0, 262144}, {96000.0, 524288}, {8000.0, 65536}};
    for (const auto& c : cases) EXPECT_EQ(echoRingLength(c.rate), c.length) << c.rate;
    // Rates the engine never runs at still give a finite ring.
    EXPECT_EQ(echoRingLength(NAN), 1u);
    // An absurd rate is held to the highest one supported, so the ring cannot grow past that
    // rate's length.
    EXPECT_LE(echoRingLength(1e300), nextPowerOfTwo(static_cast<uint64_t>(kMaxSampleRate * kRingSeconds)));
}

TEST(Echo, HalfBarEchoAtThirtyBpmFitsTheRing) {
    Echo echo;
    sizeEcho(echo, 44100.0);
    EngineSettings settings;
    settings.echotime = 2.0;  // "1/2"
    const SliceTimeline slice;
    // 30 BPM at 44100 Hz is 88200 samples per beat, so two beats make 176400, which fits the ring
    // of 262144.
    prepareEcho(echo, slice, settings, 88200.0, 44100.0f);  // 30 BPM
    EXPECT_EQ(echo.targetDelay, 176400.0);
    EXPECT_EQ(echo.delay, 176400.0);  // after reset the delay starts at its target
    // Longer than the ring: held five samples short of it.
    clearEcho(echo);
    prepareEcho(echo, slice, settings, 200000.0, 44100.0f);
    // Two beats of 200000 would be 400000 samples, past the end of the ring, so the target is
    // capped at 262139.
    EXPECT_EQ(echo.targetDelay, 262144.0 - 5.0);
}

TEST(Echo, RepeatsPingPongAndDieAwayAtTheFeedbackLimit) {
    EchoRig rig;
    const size_t delay = 400;  // a sixteenth at 300 BPM, 8 kHz
    const size_t repeats = 120;
    // One delay more than the number of repeats, so the window of the last repeat is complete.
    const std::vector<EchoReturn> out = rig.impulse(1600.0, delay * (repeats + 1));
    // Full echo width: odd repeats come back on the left, even ones on the right.
    EXPECT_NEAR(out[delay].left, 1.0f, 1e-6f);
    EXPECT_EQ(out[delay].right, 0.0f);
    // Starts above the first repeat's peak of about 1, so the first comparison in the loop passes.
    float previous = 2.0f;
    for (size_t k = 1; k <= repeats; ++k) {
        float peakLeft = 0.0f, peakRight = 0.0f;
        // The peak is taken over the whole delay, so a repeat that has spread over several samples
        // is still measured.
        for (size_t i = k * delay; i < (k + 1) * delay; ++i) {
            peakLeft = std::max(peakLeft, std::fabs(out[i].left));
            peakRight = std::max(peakRight, std::fabs(out[i].right));
        }
        const float peak = std::max(peakLeft, peakRight);
        ASSERT_LT(peak, previous) << "repeat " << k;
        // The first repeat has not yet been through the feedback, hence k - 1: the limits run 1,
        // 0.92, 0.8464 and so on.
        ASSERT_LE(peak, std::pow(0.92f, static_cast<float>(k - 1)) + 1e-6f) << "repeat " << k;
        const float sideOfRepeat = k % 2 == 1 ? peakLeft : peakRight;
        const float otherSide = k % 2 == 1 ? peakRight : peakLeft;
        EXPECT_GT(sideOfRepeat, 10.0f * otherSide) << "repeat " << k;
        previous = peak;
    }
    // 0.92 to the 119th power is about 0.00005, so the last repeat must have fallen below this
    // limit.
    EXPECT_LT(previous, 1e-4f);
}

// At width 0 the first repeat, which full width puts on the left alone, is shared as one half on
// each side.
TEST(Echo, WidthZeroStillBouncesBetweenTheRings) {
    EchoRig rig;
    rig.settings.echowidth = 0.0f;
    const std::vector<EchoReturn> out = rig.impulse(1600.0, 401);
    EXPECT_NEAR(out[400].left, 0.5f, 1e-6f);
    EXPECT_NEAR(out[400].right, 0.5f, 1e-6f);
}

TEST(Echo, DelayGlidesToANewTimeOverAboutTwoThousandSamples) {
    EchoRig rig;
    rig.impulse(1600.0, 32);  // settles at 400 samples
    ASSERT_EQ(rig.echo.delay, 400.0);
    rig.settings.echotime = 0.5;  // target 800
    rig.impulse(1600.0, 2000);
    // The distance to the target shrinks by a factor of e every 2000 samples. Of the 400 samples
    // to go about 147 remain, so the delay should stand near 653.
    EXPECT_NEAR(rig.echo.delay, 800.0 - 400.0 * std::exp(-1.0), 1.0);
    clearEcho(rig.echo);
    // A cleared echo holds a negative delay, which no running echo has, instead of keeping its
    // last value.
    EXPECT_LT(rig.echo.delay, 0.0);
    EXPECT_EQ(rig.echo.writeCounter, 0u);
}

// The throw is open from gap + throwlen before the drop until gap before it, here from -1.5 up to
// but not including -1.0. Both sends use the average of the two channels, 0.4 for 0.5 and 0.3, so
// an open throw sends 0.8 x 0.4 = 0.32. The wash is the same 0.06 in each case, as it does not
// depend on the throw window.
TEST(Echo, ThrowAndWashFollowTheBuild) {
    Echo echo;
    sizeEcho(echo, kEchoRate);
    EngineSettings settings;
    settings.throw_ = 0.8f;
    settings.throwlen = 0.5;
    settings.gap = 1.0;
    settings.wash = 0.6f;
    settings.mix = 1.0f;
    SliceTimeline slice;
    slice.inBuild = true;
    const struct {
        double relative;
        bool throwActive;
    } cases[] = {{-1.6, false}, {-1.5, true}, {-1.1, true}, {-1.0, false}, {-0.2, false}};
    for (const auto& c : cases) {
        slice.relative = c.relative;
        slice.buildProgress = 0.5f;
        prepareEcho(echo, slice, settings, 1600.0, kEchoRate);
        EXPECT_EQ(echo.throwActive, c.throwActive) << c.relative;
        EXPECT_EQ(echoThrowSend(echo, settings, 0.5f, 0.3f), c.throwActive ? 0.8f * 0.4f : 0.0f) << c.relative;
        EXPECT_NEAR(washSend(echo, settings, 0.5f, 0.3f), 0.5f * 0.6f * 0.5f * 0.4f, 1e-7f);
    }
    slice.inBuild = false;
    // washSend never sees the slice, so leaving the build takes effect only once prepareEcho has
    // run again.
    prepareEcho(echo, slice, settings, 1600.0, kEchoRate);
    EXPECT_EQ(washSend(echo, settings, 0.5f, 0.3f), 0.0f);
}

// In each list the first four lengths are the combs and the last two the allpasses, the order in
// which collect() writes them.
struct LineLengths {
    float rate;
    uint32_t roomLeft[6];
    uint32_t roomRight[6];
    uint32_t thunderLeft[6];
    uint32_t thunderRight[6];
    uint32_t preDelay;
};

// Writes the combs to places 0 to 3 and the allpasses from place 4 on, so the arrays of six hold
// only while there are four combs and two allpasses.
template <typename Reverb>
void collect(const Reverb& reverb, int ch, uint32_t (&out)[6]) {
    for (int i = 0; i < kReverbCombs; ++i) out[i] = static_cast<uint32_t>(reverb.combs[ch][i].ring.size());
    for (int i = 0; i < kReverbAllpasses; ++i) out[4 + i] = static_cast<uint32_t>(reverb.allpasses[ch][i].ring.size());
}

// Lengths are scaled from 44100 Hz and cut down, not rounded: 1116 x 48000 / 44100 = 1214.7 gives
// 1214. At 44100 Hz the right lines are longer than the left by 23 samples in the room and 37 in
// the thunder, and the pre-delay is 50 ms, or 2205 samples.
TEST(Reverbs, LineLengthsScaleWithTheRate) {
    const LineLengths cases[] = {
        {44100.0f,
         {1116, 1188, 1277, 1356, 556, 441},
         {1139, 1211, 1300, 1379, 579, 464},
         {2311, 2687, 2953, 3361, 773, 557},
         {2348, 2724, 2990, 3398, 810, 594},
         2205},
        {48000.0f,
         {1214, 1293, 1389, 1475, 605, 480},
         {1239, 1318, 1414, 1500, 630, 505},
         {2515, 2924, 3214, 3658, 841, 606},
         {2555, 2964, 3254, 3698, 881, 646},
         2400},
    };
    for (const LineLengths& c : cases) {
        SCOPED_TRACE(c.rate);
        RoomReverb room;
        ThunderReverb thunder;
        sizeRoomReverb(room, c.rate);
        sizeThunderReverb(thunder, c.rate);
        uint32_t got[6];
        collect(room, 0, got);
        EXPECT_TRUE(std::equal(got, got + 6, c.roomLeft));
        collect(room, 1, got);
        EXPECT_TRUE(std::equal(got, got + 6, c.roomRight));
        collect(thunder, 0, got);
        EXPECT_TRUE(std::equal(got, got + 6, c.thunderLeft));
        collect(thunder, 1, got);
        EXPECT_TRUE(std::equal(got, got + 6, c.thunderRight));
        EXPECT_EQ(thunder.preDelay.size(), c.preDelay);
    }
    // Scaled plainly, these would be 1 sample and 10 samples.
    EXPECT_EQ(reverbLineLength(441, 100.0f), 8u);  // never shorter than 8
    EXPECT_EQ(thunderPreDelayLength(200.0), 64u);  // never shorter than 64
}

TEST(RoomReverb, FirstReflectionAfterTheShortestCombAndATailThatDies) {
    RoomReverb room;
    sizeRoomReverb(room, 44100.0f);
    prepareRoomReverb(room, 1.0f);  // the longest room
    EXPECT_NEAR(room.feedback, 0.98f, 1e-6f);
    std::vector<ReverbReturn> out(44100 * 4);
    for (size_t i = 0; i < out.size(); ++i) {
        MixBus bus;
        bus.reverbSendLeft = bus.reverbSendRight = i == 0 ? 1.0f : 0.0f;
        out[i] = runRoomReverb(room, bus);
    }
    // Exact zeros: nothing of the input may leak through before the shortest comb has gone round
    // once, 1116 samples on the left and 1139 on the right.
    for (size_t i = 0; i < 1116; ++i) ASSERT_EQ(out[i].left, 0.0f) << i;
    for (size_t i = 0; i < 1139; ++i) ASSERT_EQ(out[i].right, 0.0f) << i;
    EXPECT_NE(out[1116].left, 0.0f);
    EXPECT_NE(out[1139].right, 0.0f);
    auto energy = [&](size_t from, size_t to) {
        double e = 0.0;
        for (size_t i = from; i < to; ++i) e += double(out[i].left) * out[i].left + double(out[i].right) * out[i].right;
        return e;
    };
    // The fourth second must hold less than a tenth of the energy of the first, even in the
    // longest room.
    EXPECT_LT(energy(3 * 44100, 4 * 44100), 0.1 * energy(0, 44100));
    clearRoomReverb(room);
    MixBus silent;
    // 4000 samples outlast the longest comb and both allpasses in a row (1379 + 579 + 464 = 2422),
    // so anything left in a line by the clear would come out here.
    for (int i = 0; i < 4000; ++i) {
        const ReverbReturn r = runRoomReverb(room, silent);
        ASSERT_EQ(r.left, 0.0f);
        ASSERT_EQ(r.right, 0.0f);
    }
}

TEST(ThunderReverb, PreDelayThenTheShortestCombThenADarkTail) {
    ThunderReverb thunder;
    sizeThunderReverb(thunder, 44100.0f);
    prepareThunderReverb(thunder, 1.0f, 44100.0f);
    EXPECT_NEAR(thunder.feedback, 0.985f, 1e-6f);
    std::vector<ReverbReturn> out(44100 * 4);
    for (size_t i = 0; i < out.size(); ++i) out[i] = runThunderReverb(thunder, i == 0 ? 1.0f : 0.0f);
    // The pre-delay and the shortest comb add up: the first sound comes at sample 4516 on the left
    // and 4553 on the right.
    for (size_t i = 0; i < 2205 + 2311; ++i) ASSERT_EQ(out[i].left, 0.0f) << i;
    for (size_t i = 0; i < 2205 + 2348; ++i) ASSERT_EQ(out[i].right, 0.0f) << i;
    EXPECT_NE(out[2205 + 2311].left, 0.0f);
    EXPECT_NE(out[2205 + 2348].right, 0.0f);
    for (const ReverbReturn& r : out) ASSERT_TRUE(std::isfinite(r.left) && std::isfinite(r.right));
    clearThunderReverb(thunder);
    // Long enough for the pre-delay, the longest comb and both allpasses on the right: 2205 + 3398
    // + 810 + 594 = 7007 samples.
    for (int i = 0; i < 8000; ++i) {
        const ReverbReturn r = runThunderReverb(thunder, 0.0f);
        ASSERT_EQ(r.left, 0.0f);
        ASSERT_EQ(r.right, 0.0f);
    }
}

// None of the size functions has run, so the rings are still as constructed. Running them must
// give silence and not read or write outside an empty ring.
TEST(Reverbs, UnsizedLinesStaySilent) {
    RoomReverb room;
    ThunderReverb thunder;
    Echo echo;
    MixBus bus;
    bus.reverbSendLeft = 1.0f;
    EXPECT_EQ(runRoomReverb(room, bus).left, 0.0f);
    EXPECT_EQ(runThunderReverb(thunder, 1.0f).left, 0.0f);
    EngineSettings settings;
    EXPECT_EQ(runEcho(echo, 1.0f, settings).left, 0.0f);
}

}  // namespace
