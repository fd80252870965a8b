// The echo and both reverbs run a slice at a time in stretches and passes;
// here each is played against a plain sample-by-sample model of the same
// arithmetic, over odd block sizes, silences, glides and every kind of wrap,
// and must match it bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/fp_guard.h"
#include "engine/echo.h"
#include "engine/room_reverb.h"
#include "engine/thunder_reverb.h"
#include "engine/timeline.h"
#include "params/settings.h"

namespace {

// Works on the bit pattern because float == calls +0 and -0 equal and a NaN unequal to itself, and
// either would blur a bit-for-bit check. The copy through memcpy keeps the reinterpretation
// defined.
uint32_t bitsOf(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// The size test has to come first: memcmp reads a.size() floats from both buffers and would run
// off the end of a shorter b.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// A test signal: noise with stretches of exact (positive or negative) zeros
// and of tiny values, so quiet tails and silence are covered too.
std::vector<float> testSignal(std::mt19937& rng, size_t frames) {
    std::uniform_real_distribution<float> level(-1.0f, 1.0f);
    // Six equally likely kinds: 0 and 1 give +0, 2 alternates +0 and -0, 3 gives tiny noise, 4 and
    // 5 full-level noise. About a third of the stretches are thus plain silence.
    std::uniform_int_distribution<int> kind(0, 5);
    std::uniform_int_distribution<int> length(1, 3000);
    std::vector<float> out(frames);
    size_t i = 0;
    while (i < frames) {
        const int k = kind(rng);
        // A length is at least 1, so every pass of the outer loop advances; the min cuts the last
        // stretch at the end of the buffer.
        const size_t end = std::min(frames, i + static_cast<size_t>(length(rng)));
        for (; i < end; ++i) {
            // The tiny values start out as normal floats, around 1e-30. Repeated feedback must
            // shrink them below about 1.2e-38 before flushing to zero takes hold, so that crossing
            // happens inside the effect.
            if (k <= 1)
                out[i] = 0.0f;
            else if (k == 2)
                out[i] = (i & 1) ? -0.0f : 0.0f;
            else if (k == 3)
                out[i] = 1e-30f * level(rng);
            else
                out[i] = level(rng);
        }
    }
    return out;
}

// Block sizes a host might use, one slice at most at a time.
std::vector<int32_t> testBlocks(std::mt19937& rng, size_t frames) {
    std::uniform_int_distribution<int32_t> size(1, kSliceFrames);
    std::vector<int32_t> blocks;
    size_t done = 0;
    while (done < frames) {
        // Roughly one block in three gets a random length and the rest are full slices, so later
        // blocks start at many different offsets within the signal.
        int32_t n = (rng() % 3 == 0) ? size(rng) : kSliceFrames;
        // Trimming the last block makes the sizes add up to exactly the frame count; the tests
        // advance their read offset by these sizes and rely on never passing the end.
        if (done + static_cast<size_t>(n) > frames) n = static_cast<int32_t>(frames - done);
        blocks.push_back(n);
        done += static_cast<size_t>(n);
    }
    return blocks;
}

// The echo one sample at a time.
void modelEchoSample(Echo& echo, float send, const EngineSettings& settings, float& outLeft, float& outRight) {
    // The glide step comes before the read, so a new target already affects this sample. Each step
    // covers 0.0005 of the remaining distance: from 0 towards 1000 the delay goes to 0.5, then
    // 0.99975.
    echo.delay = echo.delay + 0.0005 * (echo.targetDelay - echo.delay);
    // The position is fractional and still counts from the start of the stream; the ring's mask
    // goes along to readRing. With a delay of 1 it points at the cell the previous call wrote.
    const double q = static_cast<double>(echo.writeCounter) - echo.delay;
    // Both taps are read before either ring is written, so a very short delay sees the old cell
    // and not this sample's input.
    const float tapA = readRing(echo.ringA, echo.mask, q);
    const float tapB = readRing(echo.ringB, echo.mask, q);
    const float darkA = runOnePole(echo.toneA, echo.toneCoefficient, tapA);
    const float darkB = runOnePole(echo.toneB, echo.toneCoefficient, tapB);
    const uint64_t at = echo.writeCounter & echo.mask;
    // The rings feed each other crosswise. The send enters ring B only, and ring A gets nothing
    // but B's darkened tap, so repeats alternate between the sides, scaled by the feedback at each
    // crossing.
    echo.ringB[at] = send * settings.candy + darkA * settings.echofb;
    echo.ringA[at] = darkB * settings.echofb;
    ++echo.writeCounter;
    // The two gains add up to 1. A width of 0.6 gives 0.8 and 0.2; 0 gives 0.5 each and so
    // identical sides, and 1 separates the taps fully. The dry send is not part of the output.
    const float near = 0.5f + 0.5f * settings.echowidth;
    const float far = 0.5f - 0.5f * settings.echowidth;
    outLeft = tapB * near + tapA * far;
    outRight = tapA * near + tapB * far;
}

// One row of the echo test. Beats times samplesPerBeat is the echo time in samples: 0.375 at about
// 22500.32 is some 8437.6, deliberately not whole, so reads fall between samples.
struct EchoCase {
    const char* name;
    double rate;
    uint64_t startCounter;  // where the write counter starts
    double beatsA;          // echo time before the change
    double beatsB;          // and after it, early in the opening silence
    double samplesPerBeat;
};

TEST(EffectRuns, EchoMatchesTheSampleBySampleModel) {
    FlushToZeroGuard flushToZero;  // as the plug-in runs it (32-bit NEON always flushes)
    // Several start counters lie just short of a boundary that the 24700-frame run then crosses:
    // 65536 after 3000 frames, 2^20 after 9000, 2^52 after 4000. From 2^52 on a double has no
    // fractional bits left, so the read position can only be whole.
    const EchoCase cases[] = {
        {"steady", 48000.0, 0, 0.375, 0.375, 22500.318309886184},
        {"glide", 48000.0, 0, 0.375, 1.0, 22500.318309886184},
        {"glide down", 44100.0, 5000, 2.0, 0.0625, 20671.1415926535},
        {"no delay", 48000.0, 0, 0.0, 0.0, 22500.318309886184},
        {"a few samples", 48000.0, 100, 20.0 / 22500.0, 33.5 / 22500.0, 22500.318309886184},
        {"longest", 8000.0, 0, 100.0, 100.0, 8000.0},
        {"ring wrap", 8000.0, 65536 - 3000, 0.25, 0.25, 8000.0},
        {"binade edge", 48000.0, (uint64_t{1} << 20) - 9000, 0.375, 0.375, 22500.318309886184},
        {"far on", 48000.0, (uint64_t{1} << 40) + 17, 0.375, 0.5, 22500.318309886184},
        {"beyond 2^52", 48000.0, (uint64_t{1} << 52) - 4000, 0.3, 0.3, 22500.318309886184},
    };
    // One generator serves all rows in turn, so each gets different input; adding, removing or
    // reordering a row changes the signals of those after it.
    std::mt19937 rng(1234);
    for (const EchoCase& c : cases) {
        SCOPED_TRACE(c.name);
        EngineSettings settings;
        settings.candy = 0.7f;
        settings.echofb = 0.8f;
        settings.echotone = 0.4f;
        settings.echowidth = 0.6f;
        Echo fast;
        sizeEcho(fast, c.rate);
        fast.writeCounter = c.startCounter;
        // Copied only after sizing and setting the counter, so both echoes start from identical
        // state and any later difference comes from how they are run.
        Echo model = fast;
        // A silence first, the echo time changing in it.
        std::vector<float> sends(700, 0.0f);
        const std::vector<float> noise = testSignal(rng, 24000);
        sends.insert(sends.end(), noise.begin(), noise.end());
        const size_t frames = sends.size();
        const std::vector<int32_t> blocks = testBlocks(rng, frames);
        SliceTimeline slice;
        size_t at = 0;
        for (const int32_t n : blocks) {
            // The time is chosen per block, so the change lands on the first block starting at
            // frame 300 or later, while the sends are still zero.
            settings.echotime = at < 300 ? c.beatsA : c.beatsB;
            // Both echoes go through the same preparation, which confines the comparison to the
            // per-sample work.
            prepareEcho(fast, slice, settings, c.samplesPerBeat, static_cast<float>(c.rate));
            prepareEcho(model, slice, settings, c.samplesPerBeat, static_cast<float>(c.rate));
            float left[kSliceFrames], right[kSliceFrames];
            runEchoRun(fast, sends.data() + at, settings, left, right, n);
            for (int32_t k = 0; k < n; ++k) {
                float l, r;
                modelEchoSample(model, sends[at + static_cast<size_t>(k)], settings, l, r);
                // Asserting stops at the first differing frame; through the feedback one wrong
                // sample would spoil many after it.
                ASSERT_EQ(bitsOf(left[k]), bitsOf(l)) << "frame " << at + static_cast<size_t>(k);
                ASSERT_EQ(bitsOf(right[k]), bitsOf(r)) << "frame " << at + static_cast<size_t>(k);
            }
            at += static_cast<size_t>(n);
        }
        // Equal output is not enough: the rings also hold samples that no tap has reached yet, so
        // the state left behind is compared too.
        EXPECT_EQ(fast.writeCounter, model.writeCounter);
        EXPECT_EQ(std::memcmp(&fast.delay, &model.delay, sizeof fast.delay), 0);
        EXPECT_EQ(bitsOf(fast.toneA.state), bitsOf(model.toneA.state));
        EXPECT_EQ(bitsOf(fast.toneB.state), bitsOf(model.toneB.state));
        EXPECT_TRUE(sameBits(fast.ringA, model.ringA));
        EXPECT_TRUE(sameBits(fast.ringB, model.ringB));
    }
}

// A burst, then +0 until the tail has died away: the echo falls silent
// again (and skips its work) and still matches the model bit for bit, its
// rings included.
TEST(EffectRuns, EchoFallsSilentAgainAfterItsTail) {
    // With subnormals flushed, a decaying tail reaches exact zero instead of lingering among the
    // smallest floats.
    FlushToZeroGuard flushToZero;
    std::mt19937 rng(77);
    EngineSettings settings;
    settings.candy = 0.7f;
    // At 0.375 beats of 8000 samples a pass takes 3000 samples, so the 600000 zeros last 200
    // passes. A factor of 0.3 per pass drops below the normal float range after about 73 of them.
    settings.echofb = 0.3f;
    settings.echotone = 0.4f;
    settings.echowidth = 0.6f;
    settings.echotime = 0.375;
    Echo fast;
    sizeEcho(fast, 8000.0);
    Echo model = fast;
    std::vector<float> sends = testSignal(rng, 3000);
    sends.resize(sends.size() + 600000, 0.0f);
    const std::vector<int32_t> blocks = testBlocks(rng, sends.size());
    SliceTimeline slice;
    size_t at = 0;
    bool fellSilent = false;
    for (const int32_t n : blocks) {
        prepareEcho(fast, slice, settings, 8000.0, 8000.0f);
        prepareEcho(model, slice, settings, 8000.0, 8000.0f);
        const bool wasSilent = fast.silent;
        float left[kSliceFrames], right[kSliceFrames];
        runEchoRun(fast, sends.data() + at, settings, left, right, n);
        // Catches the change from sounding to silent. The flag at the end alone would also be set
        // for an echo that had never woken.
        fellSilent = fellSilent || (!wasSilent && fast.silent);
        for (int32_t k = 0; k < n; ++k) {
            float l, r;
            modelEchoSample(model, sends[at + static_cast<size_t>(k)], settings, l, r);
            ASSERT_EQ(bitsOf(left[k]), bitsOf(l)) << "frame " << at + static_cast<size_t>(k);
            ASSERT_EQ(bitsOf(right[k]), bitsOf(r)) << "frame " << at + static_cast<size_t>(k);
        }
        at += static_cast<size_t>(n);
    }
    EXPECT_TRUE(fellSilent);
    EXPECT_TRUE(fast.silent);
    EXPECT_TRUE(sameBits(fast.ringA, model.ringA));
    EXPECT_TRUE(sameBits(fast.ringB, model.ringB));
    EXPECT_EQ(bitsOf(fast.toneA.state), bitsOf(model.toneA.state));
    EXPECT_EQ(bitsOf(fast.toneB.state), bitsOf(model.toneB.state));
}

// One channel of a reverb one sample at a time: four damped combs in
// parallel, their sum through two allpasses.
float modelReverbSample(CombLine (&combs)[kReverbCombs], AllpassLine (&allpasses)[kReverbAllpasses], float feedback,
                        float fresh, float keep, float x) {
    // Starting from +0 and adding the combs in array order is part of the model: float addition
    // depends on order, and +0 plus -0 gives +0.
    float sum = 0.0f;
    for (CombLine& comb : combs) {
        // The same index serves reading and then overwriting, so the delay of a line equals its
        // ring's length.
        const float cell = comb.ring[comb.index];
        // Both callers pass weights that sum to 1 (0.75 and 0.25, 0.82 and 0.18), so the damping
        // leaves a steady level alone and feedback sets the loop's gain there. The sum takes the
        // undamped cell.
        comb.store = fresh * cell + keep * comb.store;
        sum += cell;
        comb.ring[comb.index] = comb.store * feedback + x;
        if (++comb.index >= comb.ring.size()) comb.index = 0;
    }
    float signal = sum;
    for (AllpassLine& allpass : allpasses) {
        // A lone 1 into an empty line comes out as -1 at once, then as 1, 0.5 and 0.25, one ring
        // length apart. The cell must be read before it is replaced, and the result feeds the next
        // allpass.
        const float cell = allpass.ring[allpass.index];
        const float out = cell - signal;
        allpass.ring[allpass.index] = signal + 0.5f * cell;
        if (++allpass.index >= allpass.ring.size()) allpass.index = 0;
        signal = out;
    }
    return signal;
}

// Serves both reverb types, which share the comb and allpass layout. It uses EXPECT, so one run
// lists every line that differs; parts only one reverb has are left to its own test.
template <typename Reverb>
void expectSameLines(const Reverb& fast, const Reverb& model) {
    for (int32_t ch = 0; ch < 2; ++ch) {
        for (int32_t i = 0; i < kReverbCombs; ++i) {
            EXPECT_TRUE(sameBits(fast.combs[ch][i].ring, model.combs[ch][i].ring)) << ch << " comb " << i;
            EXPECT_EQ(fast.combs[ch][i].index, model.combs[ch][i].index) << ch << " comb " << i;
            EXPECT_EQ(bitsOf(fast.combs[ch][i].store), bitsOf(model.combs[ch][i].store)) << ch << " comb " << i;
        }
        for (int32_t i = 0; i < kReverbAllpasses; ++i) {
            EXPECT_TRUE(sameBits(fast.allpasses[ch][i].ring, model.allpasses[ch][i].ring)) << ch << " allpass " << i;
            EXPECT_EQ(fast.allpasses[ch][i].index, model.allpasses[ch][i].index) << ch << " allpass " << i;
        }
    }
}

// The lowest rate must stay first: the signal's long silence and the checks for a silent reverb
// are both tied to element 0.
const float kReverbRates[] = {8000.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f};

// The reverbs' input: a noisy stretch, then (at the lowest rate, where the
// tails die soonest) a long silence in which the tails flush to zero.
std::vector<float> reverbSignal(std::mt19937& rng, float rate) {
    std::vector<float> out(700, 0.0f);
    const std::vector<float> noise = testSignal(rng, 30000);
    out.insert(out.end(), noise.begin(), noise.end());
    // The exact float comparison works because callers pass elements of this very array. At 8000
    // Hz the added zeros last 50 seconds.
    if (rate == kReverbRates[0]) out.resize(out.size() + 400000, 0.0f);
    return out;
}

TEST(EffectRuns, RoomReverbMatchesTheSampleBySampleModel) {
    std::mt19937 rng(99);
    FlushToZeroGuard flushToZero;  // as the plug-in runs them
    for (const float rate : kReverbRates) {
        SCOPED_TRACE(rate);
        RoomReverb fast;
        sizeRoomReverb(fast, rate);
        RoomReverb model = fast;
        const std::vector<float> inLeft = reverbSignal(rng, rate);
        // A second draw makes the two inputs differ, so swapped or mixed channels would show up.
        std::vector<float> inRight = reverbSignal(rng, rate);
        inRight.resize(inLeft.size(), 0.0f);
        const size_t frames = inLeft.size();
        const std::vector<int32_t> blocks = testBlocks(rng, frames);
        size_t at = 0;
        for (const int32_t n : blocks) {
            // The size jumps twice while noise is playing, at the first blocks from frames 15000
            // and 30000. The noise ends at 30700, so the whole tail decays at size 0.
            const float size = at < 15000 ? 0.7f : at < 30000 ? 1.0f : 0.0f;
            prepareRoomReverb(fast, size);
            prepareRoomReverb(model, size);
            float left[kSliceFrames], right[kSliceFrames];
            runRoomReverbSlice(fast, inLeft.data() + at, inRight.data() + at, left, right, n);
            for (int32_t k = 0; k < n; ++k) {
                const size_t f = at + static_cast<size_t>(k);
                // The feedback is the one the preparation just left in the model, so it must run
                // before these calls in each block.
                const float l =
                    modelReverbSample(model.combs[0], model.allpasses[0], model.feedback, 0.75f, 0.25f, inLeft[f]);
                const float r =
                    modelReverbSample(model.combs[1], model.allpasses[1], model.feedback, 0.75f, 0.25f, inRight[f]);
                ASSERT_EQ(bitsOf(left[k]), bitsOf(l)) << "frame " << f;
                ASSERT_EQ(bitsOf(right[k]), bitsOf(r)) << "frame " << f;
            }
            at += static_cast<size_t>(n);
        }
        expectSameLines(fast, model);
        // The long silence at the end: the tail died away and the reverb fell silent again.
        if (rate == kReverbRates[0]) {
            EXPECT_TRUE(fast.silent);
        }
    }
}

TEST(EffectRuns, ThunderReverbMatchesTheSampleBySampleModel) {
    std::mt19937 rng(7);
    FlushToZeroGuard flushToZero;
    for (const float rate : kReverbRates) {
        SCOPED_TRACE(rate);
        ThunderReverb fast;
        sizeThunderReverb(fast, rate);
        ThunderReverb model = fast;
        const std::vector<float> sends = reverbSignal(rng, rate);
        const size_t frames = sends.size();
        const std::vector<int32_t> blocks = testBlocks(rng, frames);
        size_t at = 0;
        for (const int32_t n : blocks) {
            const float size = at < 15000 ? 0.7f : at < 30000 ? 0.2f : 0.0f;
            prepareThunderReverb(fast, size, rate);
            prepareThunderReverb(model, size, rate);
            float left[kSliceFrames], right[kSliceFrames];
            runThunderReverbSlice(fast, sends.data() + at, left, right, n);
            for (int32_t k = 0; k < n; ++k) {
                const size_t f = at + static_cast<size_t>(k);
                // Read before write again, so the pre-delay lasts the full ring length. The 0.16
                // gain is applied on the way in, and the stored cells compared at the end already
                // include it.
                const float delayed = model.preDelay[model.preDelayIndex];
                model.preDelay[model.preDelayIndex] = 0.16f * sends[f];
                if (++model.preDelayIndex >= model.preDelay.size()) model.preDelayIndex = 0;
                float out[2];
                // Both channels receive the same delayed sample; any stereo difference arises from
                // their own lines.
                for (int32_t ch = 0; ch < 2; ++ch) {
                    const float raw =
                        modelReverbSample(model.combs[ch], model.allpasses[ch], model.feedback, 0.82f, 0.18f, delayed);
                    const float smoothed = runOnePole(model.smooth[ch], model.smoothCoefficient, raw);
                    // The constants stay unfolded on purpose: multiplying them out to 0.24 and 0.4
                    // would round differently and could break the bit match.
                    out[ch] = 0.8f * (0.3f * raw + 0.5f * smoothed);
                }
                ASSERT_EQ(bitsOf(left[k]), bitsOf(out[0])) << "frame " << f;
                ASSERT_EQ(bitsOf(right[k]), bitsOf(out[1])) << "frame " << f;
            }
            at += static_cast<size_t>(n);
        }
        expectSameLines(fast, model);
        // The pre-delay and the smoothing filters exist only in this reverb, so the shared line
        // check does not cover them.
        EXPECT_TRUE(sameBits(fast.preDelay, model.preDelay));
        EXPECT_EQ(fast.preDelayIndex, model.preDelayIndex);
        EXPECT_EQ(bitsOf(fast.smooth[0].state), bitsOf(model.smooth[0].state));
        EXPECT_EQ(bitsOf(fast.smooth[1].state), bitsOf(model.smooth[1].state));
        if (rate == kReverbRates[0]) {
            EXPECT_TRUE(fast.silent);
        }
    }
}

}  // namespace
