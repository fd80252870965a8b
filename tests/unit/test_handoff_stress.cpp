// The loader's hand-off on two real threads: one side publishes and retires
// buffers as fast as it can, the other runs blocks that keep to the audio
// thread's side of the contract and read every frame of every buffer they
// find. A buffer freed too early shows up as a use after free under
// AddressSanitizer, as a race under ThreadSanitizer, and usually as torn
// contents without either.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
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

}  // namespace
