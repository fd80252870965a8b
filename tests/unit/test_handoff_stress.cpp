// The loader's hand-off on two real threads: one side publishes and retires
// buffers as fast as it can, the other runs blocks that keep to the audio
// thread's side of the contract and read every frame of every buffer they
// find. A buffer freed too early shows up as a use after free under
// AddressSanitizer, as a race under ThreadSanitizer, and usually as torn
// contents without either.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "core/plugin.h"
#include "engine/engine.h"
#include "params/catalogue.h"
#include "samples/sample_loader.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every frame of a buffer holds its serial number, so contents from two
// buffers never look whole.
std::unique_ptr<SampleBuffer> stamped(uint32_t serial, size_t frames) {
    auto buffer = std::make_unique<SampleBuffer>();
    buffer->left.assign(frames, static_cast<float>(serial));
    buffer->right.assign(frames, static_cast<float>(serial));
    return buffer;
}

// One engine block as the audio thread runs it: busy and the count first,
// then the slots, then every frame read, then busy cleared.
bool runBlock(Engine& engine, bool stall) {
    engine.busy.store(true);
    engine.processCount.fetch_add(1);
    const SampleBuffer* slots[kSampleSlotCount];
    for (int32_t i = 0; i < kSampleSlotCount; ++i) slots[i] = engine.sampleSlots[i].load();
    if (stall) std::this_thread::sleep_for(std::chrono::milliseconds(3));
    bool whole = true;
    for (const SampleBuffer* buffer : slots) {
        if (buffer == nullptr) continue;
        const float stamp = buffer->left[0];
        for (size_t f = 0; f < buffer->frames(); ++f)
            whole = whole && buffer->left[f] == stamp && buffer->right[f] == stamp;
    }
    engine.busy.store(false);
    return whole;
}

TEST(HandOffStress, BuffersSwappedUnderRunningBlocksAreNeverFreedEarly) {
    Engine* engine = Engine::create();
    std::unique_ptr<SampleBuffer> retained[kSampleSlotCount];
    std::atomic<bool> stop{false};
    std::atomic<bool> torn{false};
    std::atomic<int64_t> blocks{0};

    std::thread audio([&] {
        uint32_t n = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            // Every 16th block stalls long enough for several swaps to land inside it.
            if (!runBlock(*engine, (++n & 15u) == 0)) torn.store(true);
            blocks.fetch_add(1, std::memory_order_relaxed);
            if ((n & 3u) == 0) std::this_thread::yield();
        }
    });

    std::vector<RetiredBuffer> retired;
    size_t mostRetired = 0;
    int64_t swaps = 0;
    uint32_t serial = 1;
    const auto end = Clock::now() + std::chrono::milliseconds(800);
    while (Clock::now() < end) {
        const int32_t slot = static_cast<int32_t>(serial % kSampleSlotCount);
        // Every seventh swap empties the slot, as a failed load does.
        std::unique_ptr<SampleBuffer> fresh = serial % 7 == 0 ? nullptr : stamped(serial, 64 + (serial * 37) % 2000);
        publishSample(*engine, slot, retained[slot], std::move(fresh), retired);
        freeRetired(*engine, retired);
        mostRetired = std::max(mostRetired, retired.size());
        ++serial;
        ++swaps;
    }
    stop.store(true);
    audio.join();

    freeRetired(*engine, retired);
    EXPECT_TRUE(retired.empty()) << "the audio thread has stopped: nothing may stay retired";
    EXPECT_FALSE(torn.load());
    EXPECT_GT(blocks.load(), 100);
    EXPECT_GT(swaps, 1000);
    EXPECT_GT(mostRetired, 0u) << "no swap ever landed inside a block";
    for (auto& slot : engine->sampleSlots) slot.store(nullptr);
    Engine::destroy(engine);
}

class Catalogue : public mpc::Plugin {
public:
    Catalogue() { buildParameters(*this); }
    void process(const mpc::ProcessContext&) override {}
};

// Every voice that sounds on the real engine while the slots it plays from
// are swapped as fast as rescans of changing files can: each replaced voice
// fades out reading its old buffer, which may be freed only once no voice
// holds it. Every buffer a voice holds after a block must still be whole.
TEST(HandOffStress, RescansWhileVoicesSoundNeverFreeABufferAVoiceStillReads) {
    Engine* engine = Engine::create();
    engine->setSampleRate(44100.0);
    std::vector<float> plain;
    {
        Catalogue catalogue;
        auto set = [&](const char* id, float value) {
            for (size_t i = 0; i < catalogue.parameters.size(); ++i)
                if (catalogue.parameters[i].id == id) plain[i] = value;
        };
        for (const mpc::ParameterInfo& p : catalogue.parameters) plain.push_back(p.defaultValue);
        for (const char* id :
             {"sl0lvl", "sl1lvl", "sl2lvl", "sl3lvl", "sl4lvl", "sl5lvl", "sl6lvl", "sl7lvl", "sl8lvl"})
            set(id, 1.0f);
        for (const char* id : {"sl0dens", "sl1dens", "sl2dens", "sl3dens", "sl4chance", "sl5chance"}) set(id, 1.0f);
        for (const char* id : {"sl2mode", "sl3mode", "sl4mode"}) set(id, 1.0f);  // loops
        for (const char* id : {"sl6rev", "sl7rev", "sl8rev"}) set(id, 4.0f);
        set("phrase", 0.0f);  // a drop every 4 bars
        set("impsource", 2.0f);
        set("revin", 4.0f);
        set("fxmode", 3.0f);  // loop
        set("shoutawhen", 3.0f);
        set("shoutbwhen", 2.0f);
    }
    std::unique_ptr<SampleBuffer> retained[kSampleSlotCount];
    std::vector<RetiredBuffer> retired;
    uint32_t serial = 1;
    for (int32_t slot = 0; slot < kSampleSlotCount; ++slot)
        publishSample(*engine, slot, retained[slot], stamped(serial++, 30000), retired);

    std::atomic<bool> stop{false};
    std::atomic<bool> torn{false};
    std::atomic<bool> finite{true};
    std::atomic<int64_t> blocks{0};
    std::atomic<int64_t> fadingBlocks{0};
    std::thread audio([&] {
        std::vector<float> left(256), right(256);
        double beat = 0.0;
        while (!stop.load(std::memory_order_relaxed)) {
            for (size_t i = 0; i < left.size(); ++i) left[i] = right[i] = 0.1f;
            engine->processBlock(left.data(), right.data(), 256, plain.data(), true, 174.0, beat);
            beat += 256.0 * 174.0 / (60.0 * 44100.0);
            if (beat > 64.0) beat -= 48.0;
            for (size_t i = 0; i < left.size(); ++i)
                if (!std::isfinite(left[i]) || !std::isfinite(right[i])) finite.store(false);
            // What the voices hold now, read as the next block would read it.
            bool fading = false;
            for (const auto& held : engine->heldBuffers) {
                const SampleBuffer* buffer = held.load(std::memory_order_relaxed);
                if (buffer == nullptr) continue;
                bool inSlot = false;
                for (const auto& slot : engine->sampleSlots) inSlot = inSlot || slot.load() == buffer;
                fading = fading || !inSlot;
                const float stamp = buffer->left[0];
                for (size_t f = 0; f < buffer->frames(); f += 7)
                    if (buffer->left[f] != stamp || buffer->right[f] != stamp) torn.store(true);
            }
            if (fading) fadingBlocks.fetch_add(1, std::memory_order_relaxed);
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
    });

    // The loader's side of a rescan that finds every file changed, over and over.
    size_t mostRetired = 0;
    const auto end = Clock::now() + std::chrono::milliseconds(800);
    while (Clock::now() < end) {
        const int32_t slot = static_cast<int32_t>(serial % kSampleSlotCount);
        std::unique_ptr<SampleBuffer> fresh =
            serial % 11 == 0 ? nullptr : stamped(serial, 20000 + (serial * 37) % 20000);
        publishSample(*engine, slot, retained[slot], std::move(fresh), retired);
        freeRetired(*engine, retired);
        mostRetired = std::max(mostRetired, retired.size());
        ++serial;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop.store(true);
    audio.join();

    // The voices still fading hold their buffers until a block lets them go.
    engine->reset();
    std::vector<float> left(32), right(32);
    engine->processBlock(left.data(), right.data(), 32, plain.data(), false, 120.0, 0.0);
    freeRetired(*engine, retired);
    EXPECT_TRUE(retired.empty()) << "no voice holds anything: nothing may stay retired";
    EXPECT_FALSE(torn.load());
    EXPECT_TRUE(finite.load());
    EXPECT_GT(blocks.load(), 100);
    EXPECT_GT(fadingBlocks.load(), 0) << "no voice was ever fading out of a replaced buffer";
    EXPECT_GT(mostRetired, 0u);
    for (auto& slot : engine->sampleSlots) slot.store(nullptr);
    Engine::destroy(engine);
}

}  // namespace
