// The audio-thread trap itself: each kind of call it must catch is counted
// on the armed thread, and the same call made meanwhile by another thread,
// or by this one while disarmed, is not. A trap that missed one would let
// every real-time test pass unseen.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "support/rt_trap.h"

namespace {

std::mutex someMutex;
void* volatile kept;  // through which the compiler cannot leave an allocation out
int* volatile keptInt;

struct Case {
    const char* what;
    void (*call)();
    long rttrap::Counts::*counted;
};

const Case kCases[] = {
    {"malloc",
     [] {
         kept = std::malloc(64);
         std::free(kept);
     },
     &rttrap::Counts::allocations},
    {"free",
     [] {
         kept = std::malloc(64);
         std::free(kept);
     },
     &rttrap::Counts::frees},
    {"new",
     [] {
         keptInt = new int(3);
         delete keptInt;
     },
     &rttrap::Counts::allocations},
    {"mutex lock", [] { std::lock_guard<std::mutex> hold(someMutex); }, &rttrap::Counts::locks},
    {"mutex try_lock",
     [] {
         if (someMutex.try_lock()) someMutex.unlock();
     },
     &rttrap::Counts::locks},
    {"sleep", [] { std::this_thread::sleep_for(std::chrono::microseconds(10)); }, &rttrap::Counts::sleeps},
};

TEST(RtTrap, CountsEachKindOfCallOnTheArmedThreadOnly) {
    if (!rttrap::available()) GTEST_SKIP() << "allocator owned by a sanitizer";
    for (const Case& c : kCases) {
        rttrap::arm();
        c.call();
        EXPECT_GE(rttrap::disarm().*c.counted, 1) << c.what;

        c.call();
        rttrap::arm();
        EXPECT_EQ(rttrap::disarm().*c.counted, 0) << c.what << " made before arming";

        // Another thread calls while this one is armed and only spins.
        std::atomic<int> step{0};
        std::thread other([&] {
            while (step.load() != 1) {
            }
            c.call();
            step.store(2);
        });
        rttrap::arm();
        step.store(1);
        while (step.load() != 2) {
        }
        const rttrap::Counts seen = rttrap::disarm();
        other.join();
        EXPECT_EQ(seen.*c.counted, 0) << c.what << " made by another thread";
    }
}

}  // namespace
