// The whole engine with published samples: a replaced buffer is dropped by
// every voice at the next block, and a busy engine with every sample voice and
// lane voice sounding stays finite.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/plugin.h"
#include "engine/engine.h"
#include "params/catalogue.h"
#include "support/rt_trap.h"

namespace {

// Exists only so that the rig can read parameter ids and defaults: the constructor has
// buildParameters fill the list, and process stays empty because no audio goes through this
// plugin.
class Catalogue : public mpc::Plugin {
public:
    Catalogue() { buildParameters(*this); }
    void process(const mpc::ProcessContext&) override {}
};

// The frame count is seconds times rate, truncated: 2.0 s at 48000 gives 96000 frames. The right
// channel is the left negated, so the two sides differ in sign.
std::unique_ptr<SampleBuffer> tone(double seconds, float frequency, double rate = 48000.0) {
    auto buffer = std::make_unique<SampleBuffer>();
    buffer->sampleRate = rate;
    const size_t n = static_cast<size_t>(seconds * rate);
    for (size_t i = 0; i < n; ++i) {
        const float v = 0.5f * std::sin(6.2831853f * frequency * static_cast<float>(i) / static_cast<float>(rate));
        buffer->left.push_back(v);
        buffer->right.push_back(-v);
    }
    return buffer;
}

// Owns the engine and every buffer ever published. The slots hold raw pointers, so a replaced
// buffer stays in `buffers` and remains readable while voices still fade it out.
struct EngineRig {
    Engine* engine = Engine::create();
    std::vector<float> plain;
    std::vector<std::unique_ptr<SampleBuffer>> buffers;
    double beat = 0.0;

    // Values are stored in catalogue order, so index i in `plain` is parameter i; `set` relies on
    // the same order.
    EngineRig() {
        Catalogue catalogue;
        for (const mpc::ParameterInfo& p : catalogue.parameters) plain.push_back(p.defaultValue);
        engine->setSampleRate(48000.0);
    }
    // The slots are emptied and the engine destroyed in the body, before the members are
    // destructed, so the engine is gone by the time the samples are freed.
    ~EngineRig() {
        for (auto& slot : engine->sampleSlots) slot.store(nullptr);
        Engine::destroy(engine);
    }
    // Finds the parameter by a linear search on its id and stores the value as given. An id that
    // matches nothing changes nothing and reports nothing.
    void set(const char* id, float value) {
        Catalogue catalogue;
        for (size_t i = 0; i < catalogue.parameters.size(); ++i)
            if (catalogue.parameters[i].id == id) plain[i] = value;
    }
    // Ownership moves into `buffers` before the slot is stored. Moving the unique_ptr leaves the
    // sample at its address, so `raw` stays valid for the engine and for later lookups by the
    // test.
    const SampleBuffer* publish(int32_t slot, std::unique_ptr<SampleBuffer> buffer) {
        const SampleBuffer* raw = buffer.get();
        buffers.push_back(std::move(buffer));
        engine->sampleSlots[slot].store(raw);
        return raw;
    }
    void block(int32_t frames = 256) {
        std::vector<float> l(static_cast<size_t>(frames), 0.1f), r(static_cast<size_t>(frames), 0.1f);
        engine->processBlock(l.data(), r.data(), frames, plain.data(), true, 120.0, beat);
        // At 48 kHz and 120 BPM a beat lasts 48000 * 60 / 120 = 24000 frames, so 256 frames
        // advance it by about 0.0107.
        beat += frames / 24000.0;
        for (int32_t i = 0; i < frames; ++i)
            ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i]) && std::fabs(l[i]) <= 1.0f);
    }
    // A voice counts as busy while its buffer pointer is set, whether or not it is already fading.
    int busyLaneVoices() const {
        int n = 0;
        for (const auto& lane : engine->lanes.voices)
            for (const LaneVoice& v : lane) n += v.buffer ? 1 : 0;
        for (const LaneVoice& v : engine->lanes.reverseVoices) n += v.buffer ? 1 : 0;
        return n;
    }
    // Searches the lane and shout voices; the reverse voices are not looked at.
    bool anyVoiceHolds(const SampleBuffer* buffer) const {
        for (const auto& lane : engine->lanes.voices)
            for (const LaneVoice& v : lane)
                if (v.buffer == buffer) return true;
        for (const ShoutVoice& v : engine->voices.shouts)
            if (v.buffer == buffer) return true;
        return false;
    }
};

// Shows that the trap counts at all; without this, the zero counts asserted in the busy test below
// would prove nothing.
TEST(EngineVoices, TheTrapSeesAnAllocation) {
    if (!rttrap::available()) GTEST_SKIP() << "allocator owned by a sanitizer";
    rttrap::arm();
    std::vector<int>* v = new std::vector<int>(3);
    delete v;
    const rttrap::Counts c = rttrap::disarm();
    EXPECT_GE(c.allocations, 1);
    EXPECT_GE(c.frees, 1);
}

bool published(const Engine& engine, const SampleBuffer* buffer) {
    for (const auto& held : engine.heldBuffers)
        if (held.load() == buffer) return true;
    return false;
}

// A replaced lane sample fades out over the 15 ms cut from the next block
// on, and the engine says it holds the old buffer until the fade is over.
TEST(EngineVoices, AReplacedLaneSampleFadesOutFromTheNextBlock) {
    EngineRig rig;
    rig.set("sl2lvl", 1.0f);   // Riser 1
    rig.set("sl2dens", 1.0f);  // four stacked voices
    rig.set("sl2mode", 1.0f);  // looping from the build start
    const SampleBuffer* first = rig.publish(kSlotFirstLane + 2, tone(2.0, 220.0f));
    while (rig.beat < 25.0) rig.block();
    // The riser must be sounding here, or the later checks that the buffer was let go would hold
    // trivially.
    ASSERT_TRUE(rig.anyVoiceHolds(first));
    EXPECT_TRUE(published(*rig.engine, first));
    const SampleBuffer* second = rig.publish(kSlotFirstLane + 2, tone(2.0, 330.0f));
    // 32 frames are about 0.7 ms, so the fade has begun but is far from over.
    rig.block(32);
    EXPECT_TRUE(rig.anyVoiceHolds(first)) << "cut off at once";
    EXPECT_TRUE(published(*rig.engine, first));
    // Together with the 32 frames before, 752 have passed, just beyond the 720 of the cut.
    rig.block(720);  // 15 ms at 48 kHz
    EXPECT_FALSE(rig.anyVoiceHolds(first));
    EXPECT_FALSE(published(*rig.engine, first));
    (void)second;
}

TEST(EngineVoices, EveryLaneVoiceBusyAtOnceStaysBounded) {
    EngineRig rig;
    const char* levels[] = {"sl0lvl", "sl1lvl", "sl2lvl", "sl3lvl", "sl4lvl", "sl5lvl", "sl6lvl", "sl7lvl", "sl8lvl"};
    for (const char* id : levels) rig.set(id, 1.0f);
    for (const char* id : {"sl0dens", "sl1dens", "sl2dens", "sl3dens", "sl4chance", "sl5chance"}) rig.set(id, 1.0f);
    for (const char* id : {"sl0where", "sl1where"}) rig.set(id, 0.0f);  // whole build
    rig.set("sl4where", 2.0f);
    rig.set("sl5where", 2.0f);
    rig.set("sl4rate", 4.0f);  // 1/32
    rig.set("sl5rate", 4.0f);
    for (const char* id : {"sl6rev", "sl7rev", "sl8rev"}) rig.set(id, 4.0f);  // 1 Bar lead-ins
    rig.set("phrase", 0.0f);  // a drop every 4 bars, so long impacts pile up over several drops
    rig.set("impsource", 2.0f);
    // Lanes 6 to 8 get 60 s, or 120 beats, longer than the 80-beat run, so an impact never ends by
    // running out of sample. The 8000 Hz rate keeps each at 480000 frames.
    for (int32_t lane = 0; lane < 9; ++lane)
        rig.publish(kSlotFirstLane + lane, lane >= 6 ? tone(60.0, 110.0f, 8000.0) : tone(3.0, 110.0f + 20.0f * lane));
    for (int32_t lane = 0; lane < 3; ++lane) rig.publish(kSlotFirstLaneReversed + lane, tone(3.0, 90.0f));
    rig.publish(kSlotShoutA, tone(1.0, 500.0f));
    rig.publish(kSlotShoutB, tone(1.0, 600.0f));
    rig.publish(kSlotFx, tone(4.0, 700.0f));
    rig.publish(kSlotImpact, tone(2.0, 60.0f));
    rig.publish(kSlotImpactReversed, tone(2.0, 60.0f));
    rig.set("fxmode", 3.0f);
    int most = 0;
    // This first block runs with the trap off, so only the blocks after it are held to zero
    // allocations.
    rig.block(128);
    while (rig.beat < 80.0) {
        // Built before arming, since the vectors allocate; `rig.block` would do so inside the
        // trap.
        std::vector<float> l(128, 0.1f), r(128, 0.1f);
        if (rttrap::available()) rttrap::arm();
        rig.engine->processBlock(l.data(), r.data(), 128, rig.plain.data(), true, 120.0, rig.beat);
        if (rttrap::available()) {
            // Disarmed before the assertion, so that the test's own work is not counted.
            const rttrap::Counts c = rttrap::disarm();
            ASSERT_EQ(c.allocations + c.frees + c.locks, 0) << "at beat " << rig.beat;
        }
        rig.beat += 128 / 24000.0;
        // Voices come and go, so the peak over all block ends is kept.
        most = std::max(most, rig.busyLaneVoices());
    }
    // An exact match, so a scenario that stops filling every voice fails too; a change to the
    // engine's voice counts has to be carried over here.
    EXPECT_EQ(most, 39);  // every lane voice and every reverse voice at once
}

}  // namespace
