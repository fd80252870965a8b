// Shouts, FX, impact and lead-in voices on a hand-stepped timeline: 120 BPM at
// 44.1 kHz (22050 frames a beat), 32-frame slices, a drop at beat 32.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/sample_voices.h"
#include "engine/timeline.h"

namespace {

constexpr float kRate = 44100.0f;
constexpr double kSpb = 22050.0;
constexpr int32_t kFrames = 32;
constexpr double kSlice = kFrames / kSpb;
constexpr double kDropBeat = 32.0;

// left[i] = i and right[i] = -i: an interpolated read returns the read position.
SampleBuffer rampBuffer(size_t frames, double rate = 44100.0) {
    SampleBuffer b;
    b.sampleRate = rate;
    for (size_t i = 0; i < frames; ++i) {
        b.left.push_back(static_cast<float>(i));
        b.right.push_back(-static_cast<float>(i));
    }
    return b;
}

SampleBuffer constantBuffer(size_t frames, float left, float right, double rate = 44100.0) {
    SampleBuffer b;
    b.sampleRate = rate;
    b.left.assign(frames, left);
    b.right.assign(frames, right);
    return b;
}

EngineSettings baseSettings() {
    EngineSettings s;
    s.trigger = 0;
    s.phrase = 32.0;
    s.build = 8.0;
    s.gap = 0.0;
    s.curve = 1.0f;
    s.shoutalvl = 0.8f;
    s.shoutblvl = 0.7f;
    s.fxlevel = 0.6f;
    s.implevel = 0.9f;
    s.impsource = 2;
    return s;
}

struct Event {
    double relative;  // slice start, beats from the drop
    double relativeEnd;
};

// Runs the sample voices the way the render slice does: timeline step,
// build-window shout, FX and lead-in starts, drop hits, after-drop shouts,
// per-slice FX values, then the sample loop.
struct Rig {
    Timeline tl;
    SliceTimeline slice;
    EngineSettings settings = baseSettings();
    SampleVoices voices;
    const SampleBuffer* slots[kSampleSlotCount] = {};
    float gate = 1.0f;

    std::vector<Event> shoutStarts;  // relative beats, shout B's after the drop as sinceDrop
    std::vector<Event> fxStarts;
    std::vector<Event> leadInStarts;
    double fxPositionAtStart = -1.0;
    double leadInPositionAtStart = -1.0;
    double fxRateAtStart = 0.0;
    double fxEnded = 1e9;  // relative beat of the sample where the FX went idle
    double leadInEnded = 1e9;
    double fxFadeBegan = 1e9;  // relative beat of the slice that set the cut
    bool impactStarted = false;
    std::vector<MixBus> buses;

    Rig() { resetTimeline(tl); }

    void step(double position, bool playing = true) {
        stepTimeline(tl, slice, settings, position, playing, kFrames, kSpb);
        ShoutVoice before[kShoutVoiceCount];
        for (int32_t i = 0; i < kShoutVoiceCount; ++i) before[i] = voices.shouts[i];
        const bool fxIdle = voices.fx.buffer == nullptr;
        const bool leadInIdle = voices.leadIn.buffer == nullptr;

        scheduleShoutA(voices, slice, settings, slots[kSlotShoutA], kSpb, kRate);
        scheduleFxSample(voices, slice, settings, slots[kSlotFx], kSpb, kRate);
        scheduleLeadIn(voices, slice, settings, slots[kSlotImpactReversed], kSpb, kRate);
        if (slice.dropNow) {
            startImpactSample(voices, settings, slots[kSlotImpact], kRate);
            startDropShout(voices, settings, slots[kSlotShoutB], kSpb, kRate);
            impactStarted = impactStarted || voices.impact.buffer != nullptr;
        }
        scheduleShoutB(voices, slice, settings, slots[kSlotShoutB], kSpb, kRate);

        for (int32_t i = 0; i < kShoutVoiceCount; ++i) {
            const ShoutVoice& v = voices.shouts[i];
            const bool fresh = v.buffer != nullptr && v.position == 0.0 && v.fadeStep == 0.0f &&
                               (before[i].buffer == nullptr || before[i].position != 0.0 || before[i].fadeStep != 0.0f);
            if (!fresh) continue;
            if (slice.dropPhase && !slice.dropNow)
                shoutStarts.push_back({slice.sinceDrop, slice.sinceDropEnd});
            else
                shoutStarts.push_back({slice.relative, slice.relativeEnd});
        }
        if (fxIdle && voices.fx.buffer != nullptr) {
            fxStarts.push_back({slice.relative, slice.relativeEnd});
            fxPositionAtStart = voices.fx.position;
            fxRateAtStart = voices.fx.rate;
        }
        if (leadInIdle && voices.leadIn.buffer != nullptr) {
            leadInStarts.push_back({slice.relative, slice.relativeEnd});
            leadInPositionAtStart = voices.leadIn.position;
        }

        const bool fxFading = voices.fx.fadeStep > 0.0f;
        prepareFxSample(voices, slice, settings, kRate);
        if (!fxFading && voices.fx.buffer != nullptr && voices.fx.fadeStep > 0.0f && fxFadeBegan > 1e8)
            fxFadeBegan = slice.relative;

        for (int32_t i = 0; i < kFrames; ++i) {
            const bool fxBusy = voices.fx.buffer != nullptr;
            const bool leadInBusy = voices.leadIn.buffer != nullptr;
            MixBus bus;
            renderSampleVoices(voices, settings, gate, bus);
            buses.push_back(bus);
            const double at = slice.relative + i / kSpb;
            if (fxBusy && voices.fx.buffer == nullptr && fxEnded > 1e8) fxEnded = at;
            if (leadInBusy && voices.leadIn.buffer == nullptr && leadInEnded > 1e8) leadInEnded = at;
        }
    }

    // Contiguous slices from about `from` to `to` (absolute beats). The slice
    // edges sit off the beat lines: where a line falls exactly on an edge, the
    // end of one slice and the start of the next may differ by a rounding step.
    void run(double from, double to) {
        const int64_t count = static_cast<int64_t>(std::ceil((to - from) / kSlice));
        for (int64_t k = 0; k < count; ++k) step(from + (static_cast<double>(k) + 0.37) * kSlice);
    }
};

bool inSlice(const Event& e, double beat) { return e.relative < beat && beat <= e.relativeEnd; }

}  // namespace

TEST(SampleVoices, FifthShoutTakesTheQuietestSlotAndTheOthersFadeIn12ms) {
    const SampleBuffer shout = constantBuffer(44100, 0.5f, 0.5f);
    SampleVoices voices;
    EngineSettings s = baseSettings();
    auto render = [&](int32_t samples) {
        for (int32_t i = 0; i < samples; ++i) {
            MixBus bus;
            renderSampleVoices(voices, s, 1.0f, bus);
        }
    };
    startShout(voices, &shout, 1.0f, 0.0f, 0, kSpb, kRate);
    startShout(voices, &shout, 0.4f, 0.0f, 0, kSpb, kRate);  // slot 0 starts fading
    render(400);                                             // slot 0 now at 1 x 0.24
    startShout(voices, &shout, 0.45f, 0.0f, 0, kSpb, kRate);
    startShout(voices, &shout, 0.5f, 0.0f, 0, kSpb, kRate);
    for (const ShoutVoice& v : voices.shouts) ASSERT_NE(v.buffer, nullptr);

    // The loudest start level, but the quietest after its fade: slot 0.
    startShout(voices, &shout, 0.3f, 0.0f, 0, kSpb, kRate);
    EXPECT_EQ(voices.shouts[0].level, 0.3f);
    EXPECT_EQ(voices.shouts[0].fadeStep, 0.0f);
    for (int32_t i = 1; i < kShoutVoiceCount; ++i) EXPECT_GT(voices.shouts[i].fadeStep, 0.0f) << i;

    render(static_cast<int32_t>(std::ceil(0.012 * kRate)));
    EXPECT_NE(voices.shouts[0].buffer, nullptr);
    for (int32_t i = 1; i < kShoutVoiceCount; ++i) EXPECT_EQ(voices.shouts[i].buffer, nullptr) << i;

    // Equal products: the lower slot.
    SampleVoices tie;
    for (int32_t i = 0; i < kShoutVoiceCount; ++i) startShout(tie, &shout, 0.5f, 0.0f, 0, kSpb, kRate);
    for (ShoutVoice& v : tie.shouts) v.fadeGain = 1.0f;
    startShout(tie, &shout, 0.9f, 0.0f, 0, kSpb, kRate);
    EXPECT_EQ(tie.shouts[0].level, 0.9f);
}

// The opening eighth of a beat repeats `chop` times, with a 48-frame fade
// before each chop point; then the shout plays through from its start.
TEST(SampleVoices, ChopRepeatsTheOpeningWithAFadeBeforeTheChopPoint) {
    const SampleBuffer shout = rampBuffer(20000);
    const double chopLength = kSpb * 0.125;  // 2756.25 frames at rate 1
    for (int32_t chop : {0, 1, 2, 3}) {
        SCOPED_TRACE(chop);
        SampleVoices voices;
        EngineSettings s = baseSettings();
        s.shoutecho = 0.0f;
        startShout(voices, &shout, 1.0f, 0.0f, chop, kSpb, kRate);
        EXPECT_DOUBLE_EQ(voices.shouts[0].chopLength, chopLength);
        int32_t restarts = 0;
        double last = -1.0;
        for (int32_t i = 0; i < 12000; ++i) {
            const double position = voices.shouts[0].position;
            const int32_t repeatsLeft = voices.shouts[0].chopRepeats;
            if (position < last) ++restarts;
            last = position;
            MixBus bus;
            renderSampleVoices(voices, s, 1.0f, bus);
            const double fade = repeatsLeft >= 1 ? std::clamp((chopLength - position) / 48.0, 0.0, 1.0) : 1.0;
            ASSERT_NEAR(bus.candyLeft, 0.8 * fade * position, 1e-3 * (1.0 + position)) << i;
        }
        EXPECT_EQ(restarts, chop);
        EXPECT_EQ(voices.shouts[0].chopRepeats, 0);
    }
    // A chop fragment shorter than the fade is lengthened to 64 frames.
    SampleVoices fast;
    startShout(fast, &shout, 1.0f, 0.0f, 1, 100.0, kRate);
    EXPECT_EQ(fast.shouts[0].chopLength, 64.0);
}

TEST(SampleVoices, ShoutSchedule) {
    struct Case {
        int32_t aWhen;
        int32_t bWhen;
        double gap;
        std::vector<double> beforeDrop;  // relative beats of shout starts up to the drop
        std::vector<double> afterDrop;   // sinceDrop beats of shout B's later starts
    };
    const Case cases[] = {
        {0, 0, 0.0, {}, {}},
        {1, 0, 0.0, {-0.5}, {}},  // "In Gap" without a gap: half a beat early
        {1, 0, 1.0, {-1.0}, {}},
        {2, 0, 0.5, {-1.5}, {}},
        {3, 0, 0.0, {-4.0, -3.0, -2.0, -1.0}, {}},
        {3, 0, 1.0, {-5.0, -4.0, -3.0, -2.0}, {}},
        {4, 0, 1.0, {-8.0}, {}},
        {0, 1, 0.0, {0.0}, {}},
        {0, 2, 0.0, {0.0}, {2.0}},
        {0, 3, 0.0, {}, {4.0}},
    };
    const SampleBuffer a = rampBuffer(88200);
    const SampleBuffer b = rampBuffer(88200);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "A " << c.aWhen << " B " << c.bWhen << " gap " << c.gap);
        Rig rig;
        rig.settings.shoutawhen = c.aWhen;
        rig.settings.shoutbwhen = c.bWhen;
        rig.settings.gap = c.gap;
        rig.slots[kSlotShoutA] = &a;
        rig.slots[kSlotShoutB] = &b;
        rig.run(20.0, kDropBeat + 9.0);
        const std::vector<double>& want = c.beforeDrop;
        ASSERT_EQ(rig.shoutStarts.size(), want.size() + c.afterDrop.size());
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_TRUE(inSlice(rig.shoutStarts[i], want[i])) << want[i] << " in " << rig.shoutStarts[i].relative;
        for (size_t i = 0; i < c.afterDrop.size(); ++i)
            EXPECT_TRUE(inSlice(rig.shoutStarts[want.size() + i], c.afterDrop[i])) << c.afterDrop[i];
    }
}

// "Last Bar Beats" with "2x": each start cuts the one before, which by then
// has played its opening twice.
TEST(SampleVoices, LastBarBeatsWithChopCutEachOther) {
    const SampleBuffer a = rampBuffer(88200);
    Rig rig;
    rig.settings.shoutawhen = 3;
    rig.settings.shoutchop = 1;
    rig.slots[kSlotShoutA] = &a;
    int32_t started = 0;
    for (int64_t k = 0; k < static_cast<int64_t>(6.0 / kSlice); ++k) {
        ShoutVoice before[kShoutVoiceCount];
        for (int32_t i = 0; i < kShoutVoiceCount; ++i) before[i] = rig.voices.shouts[i];
        const size_t count = rig.shoutStarts.size();
        rig.step(26.0 + (static_cast<double>(k) + 0.37) * kSlice);
        if (rig.shoutStarts.size() == count) continue;
        ++started;
        for (int32_t i = 0; i < kShoutVoiceCount; ++i) {
            if (before[i].buffer == nullptr) continue;
            // The shout being cut chopped once and has played on for most of a beat.
            EXPECT_EQ(before[i].chopRepeats, 0);
            EXPECT_GT(before[i].position, 19000.0);
            EXPECT_TRUE(rig.voices.shouts[i].buffer == nullptr || rig.voices.shouts[i].fadeStep > 0.0f);
        }
    }
    EXPECT_EQ(started, 4);
}

TEST(SampleVoices, FxSampleModes) {
    struct Case {
        const char* name;
        int32_t mode;
        double fileBeats;  // at 44.1 kHz
        float pitch;
        float rise;
        double gap;
        double startBeat;
        double startPosition;
        double rate;
        double endBeat;  // where the voice goes idle (by its end or by the cut)
        double endTolerance;
    };
    const Case cases[] = {
        {"end at drop, short", 1, 2.0, 0, 0, 1.0, -3.0, 0.0, 1.0, -1.0, 0.01},
        {"end at drop, long", 1, 10.0, 0, 0, 1.0, -8.0, 3.0 * kSpb, 1.0, -1.0, 0.01},
        {"fit to build", 2, 4.0, 0, 0, 0.0, -8.0, 0.0, 0.5, 0.0, 0.04},
        {"fit to build +12", 2, 4.0, 12, 0, 0.0, -8.0, 0.0, 1.0, -4.0, 0.01},
        {"fit to build with rise", 2, 4.0, 0, 12, 0.0, -8.0, 0.0, 0.5, -1.93, 0.05},
        {"loop, cut at the gap", 3, 1.0, 0, 0, 1.0, -8.0, 0.0, 1.0, -1.0 + 0.012 / 0.5, 0.002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SampleBuffer fx = rampBuffer(static_cast<size_t>(c.fileBeats * kSpb));
        Rig rig;
        rig.settings.fxmode = c.mode;
        rig.settings.fxpitch = c.pitch;
        rig.settings.fxrise = c.rise;
        rig.settings.gap = c.gap;
        rig.slots[kSlotFx] = &fx;
        rig.run(20.0, kDropBeat + 2.0);
        ASSERT_EQ(rig.fxStarts.size(), 1u);
        EXPECT_TRUE(inSlice(rig.fxStarts[0], c.startBeat)) << rig.fxStarts[0].relative;
        EXPECT_NEAR(rig.fxPositionAtStart, c.startPosition, 1e-6);
        EXPECT_NEAR(rig.fxRateAtStart, c.rate, 1e-12);
        EXPECT_NEAR(rig.fxEnded, c.endBeat, c.endTolerance);
        // Started at the build start, it plays through the build untouched.
        EXPECT_GE(rig.fxFadeBegan, -c.gap - kSlice);
    }
}

TEST(SampleVoices, FxSampleIsGatedOnTheCandyBusOnly) {
    const SampleBuffer fx = constantBuffer(1000, 0.5f, 0.25f);
    Rig rig;
    rig.settings.fxmode = 3;
    rig.settings.fxecho = 0.5f;
    rig.slots[kSlotFx] = &fx;
    rig.gate = 0.0f;
    rig.run(23.5, 25.0);
    const MixBus& last = rig.buses.back();
    EXPECT_EQ(last.candyLeft, 0.0f);
    EXPECT_EQ(last.candyRight, 0.0f);
    EXPECT_FLOAT_EQ(last.echoSend, 0.5f * 0.6f * 0.375f);
}

TEST(SampleVoices, TinyLoopsEndAtOnce) {
    struct Case {
        size_t frames;
        bool stillPlaying;
    };
    for (const Case c : {Case{1, false}, Case{2, false}, Case{3, true}}) {
        SCOPED_TRACE(c.frames);
        const SampleBuffer fx = rampBuffer(c.frames);
        Rig rig;
        rig.settings.fxmode = 3;
        rig.slots[kSlotFx] = &fx;
        rig.run(23.9, 24.5);
        EXPECT_EQ(rig.fxStarts.size(), 1u);
        EXPECT_EQ(rig.voices.fx.buffer != nullptr, c.stillPlaying);
        for (const MixBus& bus : rig.buses) ASSERT_TRUE(std::isfinite(bus.candyLeft));
    }
}

// The lead-in reaches the impact's first frame at the drop: a file long
// enough starts part-way in, a short one starts later, from its beginning.
TEST(SampleVoices, ReverseLeadIn) {
    struct Case {
        double revin;
        double fileSeconds;
        double startBeat;
        double startPosition;
    };
    const Case cases[] = {
        {4.0, 1.0, -2.0, 0.0},  {4.0, 4.0, -4.0, 88200.0}, {0.5, 1.0, -0.5, 44100.0 - 11025.0},
        {2.0, 0.75, -1.5, 0.0}, {1.0, 0.5, -1.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.revin << " beats, " << c.fileSeconds << " s");
        const SampleBuffer reversed = rampBuffer(static_cast<size_t>(c.fileSeconds * kRate));
        Rig rig;
        rig.settings.revin = c.revin;
        rig.slots[kSlotImpactReversed] = &reversed;
        rig.run(20.0, kDropBeat + 1.0);
        ASSERT_EQ(rig.leadInStarts.size(), 1u);
        EXPECT_TRUE(inSlice(rig.leadInStarts[0], c.startBeat));
        EXPECT_DOUBLE_EQ(rig.leadInPositionAtStart, c.startPosition);
        EXPECT_NEAR(rig.leadInEnded, 0.0, 2 * kSlice);
    }
    // A one-second lead-in fades in over its first 0.7 s.
    const SampleBuffer reversed = constantBuffer(44100, 1.0f, 1.0f);
    SampleVoices voices;
    EngineSettings s = baseSettings();
    s.revin = 2.0;
    s.implevel = 1.0f;
    s.thunder = 0.0f;
    SliceTimeline slice;
    slice.running = true;
    slice.relative = -2.0 - 0.5 * kSlice;
    slice.relativeEnd = slice.relative + kSlice;
    scheduleLeadIn(voices, slice, s, &reversed, kSpb, kRate);
    ASSERT_NE(voices.leadIn.buffer, nullptr);
    std::vector<float> out;
    for (int32_t i = 0; i < 44100; ++i) {
        MixBus bus;
        renderSampleVoices(voices, s, 1.0f, bus);
        out.push_back(bus.candyLeft);
    }
    const int32_t full = static_cast<int32_t>(0.7 * kRate);
    EXPECT_NEAR(out[full / 2], 0.25f, 1e-3f);  // half way in, gain 0.5 squared
    EXPECT_LT(out[full - 100], 1.0f);
    EXPECT_FLOAT_EQ(out[full + 500], 1.0f);
}

TEST(SampleVoices, ImpactSourceSynthPlaysNoSample) {
    const SampleBuffer impact = rampBuffer(44100);
    const SampleBuffer reversed = rampBuffer(44100);
    for (int32_t source : {0, 1, 2}) {
        SCOPED_TRACE(source);
        Rig rig;
        rig.settings.impsource = source;
        rig.settings.revin = 1.0;
        rig.slots[kSlotImpact] = &impact;
        rig.slots[kSlotImpactReversed] = &reversed;
        rig.run(28.0, kDropBeat + 0.5);
        EXPECT_EQ(rig.impactStarted, source != 0);
        EXPECT_EQ(rig.leadInStarts.size(), source != 0 ? 1u : 0u);
    }
}

TEST(SampleVoices, SendsOfEachVoice) {
    const SampleBuffer b = constantBuffer(100, 0.5f, 0.25f);
    EngineSettings s = baseSettings();
    s.shoutecho = 0.3f;
    s.fxecho = 0.4f;
    s.impecho = 0.2f;
    s.thunder = 0.5f;
    struct Expect {
        const char* voice;
        float candyLeft, candyRight, echo, reverbLeft, reverbRight, thunder;
    };
    // Level 1 everywhere; the FX runs through a candy gate of 0.5.
    const float mean = 0.375f;
    const Expect cases[] = {
        {"shout", 0.4f, 0.2f, 0.3f * mean, 0, 0, 0},
        {"fx", 0.25f, 0.125f, 0.4f * mean, 0, 0, 0},
        {"impact", 0.5f, 0.25f, 0.2f * mean, 0.1f, 0.05f, 0.5f * mean},
        {"lead-in", 0.5f, 0.25f, 0, 0, 0, 0.5f * 0.25f * 0.75f},
    };
    for (const Expect& e : cases) {
        SCOPED_TRACE(e.voice);
        SampleVoices voices;
        const std::string name = e.voice;
        SampleVoice* v = name == "fx" ? &voices.fx : name == "impact" ? &voices.impact : &voices.leadIn;
        if (name == "shout") {
            startShout(voices, &b, 1.0f, 0.0f, 0, kSpb, kRate);
        } else {
            v->buffer = &b;
            v->rate = 1.0;
            v->level = 1.0f;
        }
        MixBus bus;
        renderSampleVoices(voices, s, 0.5f, bus);
        EXPECT_FLOAT_EQ(bus.candyLeft, e.candyLeft);
        EXPECT_FLOAT_EQ(bus.candyRight, e.candyRight);
        EXPECT_FLOAT_EQ(bus.echoSend, e.echo);
        EXPECT_FLOAT_EQ(bus.reverbSendLeft, e.reverbLeft);
        EXPECT_FLOAT_EQ(bus.reverbSendRight, e.reverbRight);
        EXPECT_FLOAT_EQ(bus.thunderSend, e.thunder);
    }
}

// A voice whose buffer has left its slot is not cut off: it fades over the
// 12 ms cut, still reading the old buffer, and then goes idle.
TEST(SampleVoices, ReplacedBuffersFadeOut) {
    const SampleBuffer a = rampBuffer(100000), b = rampBuffer(100000), fx = rampBuffer(100000),
                       newA = rampBuffer(100000);
    SampleVoices voices;
    startShout(voices, &a, 1.0f, 0.0f, 0, kSpb, kRate);
    startShout(voices, &b, 1.0f, 0.0f, 0, kSpb, kRate);
    voices.shouts[1].fadeStep = 0.0f;  // the second start faded the first only
    voices.fx.buffer = &fx;
    voices.fx.rate = 1.0;
    voices.impact = voices.fx;
    voices.leadIn = voices.fx;
    voices.leadIn.fadeStep = 1.0f;  // already fading faster than the cut: kept

    const SampleBuffer* slots[kSampleSlotCount] = {};
    slots[kSlotShoutA] = &newA;
    slots[kSlotShoutB] = &b;
    slots[kSlotFx] = &fx;
    fadeOutReplacedSampleVoices(voices, slots, kRate);
    const float cut = 1.0f / (0.012f * kRate);
    EXPECT_EQ(voices.shouts[0].buffer, &a) << "played the old shout A: still reading it";
    EXPECT_FLOAT_EQ(voices.shouts[0].fadeStep, cut);
    EXPECT_EQ(voices.shouts[1].fadeStep, 0.0f);
    EXPECT_EQ(voices.fx.fadeStep, 0.0f);
    EXPECT_FLOAT_EQ(voices.impact.fadeStep, cut) << "same buffer, but not in its own slot";
    EXPECT_EQ(voices.leadIn.fadeStep, 1.0f);

    const SampleBuffer* held[kSampleVoiceCount];
    ASSERT_EQ(heldSampleBuffers(voices, held), kSampleVoiceCount);
    EXPECT_EQ(held[0], &a);
    EXPECT_EQ(held[kShoutVoiceCount], &fx);

    // Within the cut's length every replaced voice has gone; the rest play on.
    EngineSettings s = baseSettings();
    const int32_t cutFrames = static_cast<int32_t>(std::ceil(0.012 * kRate));
    for (int32_t i = 0; i < cutFrames + 1; ++i) {
        MixBus bus;
        renderSampleVoices(voices, s, 1.0f, bus);
    }
    EXPECT_EQ(voices.shouts[0].buffer, nullptr);
    EXPECT_EQ(voices.impact.buffer, nullptr);
    EXPECT_EQ(voices.leadIn.buffer, nullptr);
    EXPECT_EQ(voices.shouts[1].buffer, &b);
    EXPECT_EQ(voices.fx.buffer, &fx);

    resetSampleVoices(voices);
    EXPECT_EQ(voices.shouts[1].buffer, nullptr);
    EXPECT_EQ(voices.fx.buffer, nullptr);
}

// Empty files start nothing; absurd file rates either run off at once or
// crawl, and every output stays finite.
TEST(SampleVoices, OddBuffersStayQuietAndFinite) {
    struct Case {
        size_t frames;
        double fileRate;
        bool starts;
    };
    const Case cases[] = {{0, 44100.0, false}, {1, 44100.0, true}, {4, 4.0e9, true},
                          {4, 1.0, true},      {50, 0.0, false},   {50, std::nan(""), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames at " << c.fileRate);
        const SampleBuffer buffer = rampBuffer(c.frames, c.fileRate);
        EngineSettings s = baseSettings();
        s.fxmode = 3;
        SampleVoices voices;
        startShout(voices, &buffer, 1.0f, 0.0f, 3, kSpb, kRate);
        startImpactSample(voices, s, &buffer, kRate);
        EXPECT_EQ(voices.shouts[0].buffer != nullptr, c.starts);
        EXPECT_EQ(voices.impact.buffer != nullptr, c.starts);
        voices.fx = voices.impact;
        voices.fx.loop = true;
        voices.fx.rate = 1e308;
        for (int32_t i = 0; i < 64; ++i) {
            MixBus bus;
            renderSampleVoices(voices, s, 1.0f, bus);
            ASSERT_TRUE(std::isfinite(bus.candyLeft) && std::isfinite(bus.candyRight) && std::isfinite(bus.echoSend));
        }
    }
}
