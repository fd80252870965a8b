// Traps for the audio thread: while armed on a thread, every allocation,
// free, mutex lock and sleep made on that thread is counted. The test
// executable interposes malloc, free, pthread_mutex_lock and the sleeps, so
// the loaded plug-in's calls land here too.
#pragma once

#include <atomic>

namespace rttrap {

struct Counts {
    long allocations = 0;
    long frees = 0;
    long locks = 0;
    long sleeps = 0;
};

bool available();  // false where a sanitizer owns the allocator
void arm();        // this thread only
Counts disarm();   // returns what happened since arm()

}  // namespace rttrap
