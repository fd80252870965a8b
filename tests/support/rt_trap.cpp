/*
 * Replaces the C library's allocation, mutex and sleep functions with versions that add to a
 * per-thread count while that thread is armed, then forward the call. The allocators forward to
 * glibc's __libc_ entry points, the locks and sleeps to addresses that real() looks up with dlsym.
 * arm() zeroes the counts and disarm() hands them back, both on the calling thread. Under an
 * address or thread sanitizer the replacements are left out and available() returns false, so a
 * test must ask it before trusting a count of zero.
 */
#include "rt_trap.h"

#include <dlfcn.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>

namespace {

thread_local bool armed = false;
// Both variables start from constants, so a thread's first malloc can read them without running an
// initialiser.
thread_local rttrap::Counts counts;

}  // namespace

namespace rttrap {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
bool available() { return false; }
#else
bool available() { return true; }
#endif

void arm() {
    counts = Counts{};
    armed = true;
}

Counts disarm() {
    armed = false;
    return counts;
}

}  // namespace rttrap

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

// Goes to __libc_malloc and not through dlsym, which may itself allocate and would come back here.
// Default visibility keeps the symbol exported, so a loaded library's calls can bind to it.
__attribute__((visibility("default"))) void* malloc(size_t n) {
    if (armed) ++counts.allocations;
    return __libc_malloc(n);
}
__attribute__((visibility("default"))) void* calloc(size_t n, size_t m) {
    if (armed) ++counts.allocations;
    return __libc_calloc(n, m);
}
// Counts as one allocation whether the block grows, shrinks or moves; no free is counted.
__attribute__((visibility("default"))) void* realloc(void* p, size_t n) {
    if (armed) ++counts.allocations;
    return __libc_realloc(p, n);
}
__attribute__((visibility("default"))) void* memalign(size_t a, size_t n) {
    if (armed) ++counts.allocations;
    return __libc_memalign(a, n);
}
__attribute__((visibility("default"))) int posix_memalign(void** out, size_t a, size_t n) {
    if (armed) ++counts.allocations;
    *out = __libc_memalign(a, n);
    // posix_memalign reports failure through its result, so a null block becomes a nonzero return.
    return *out ? 0 : 12;
}
__attribute__((visibility("default"))) void* aligned_alloc(size_t a, size_t n) {
    if (armed) ++counts.allocations;
    return __libc_memalign(a, n);
}
__attribute__((visibility("default"))) void free(void* p) {
    // Freeing null does no work and is not counted.
    if (armed && p) ++counts.frees;
    __libc_free(p);
}

// The C library's own lock and sleep functions, looked up once, before any
// test arms the trap.
struct RealFunctions {
    using Lock = int (*)(pthread_mutex_t*);
    using Nanosleep = int (*)(const struct timespec*, struct timespec*);
    using ClockNanosleep = int (*)(clockid_t, int, const struct timespec*, struct timespec*);
    using Usleep = int (*)(useconds_t);
    // RTLD_NEXT skips this executable's own definition; a plain lookup by name would find the
    // replacement and recurse.
    Lock lock = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    Lock tryLock = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_trylock"));
    Nanosleep nanosleep = reinterpret_cast<Nanosleep>(dlsym(RTLD_NEXT, "nanosleep"));
    ClockNanosleep clockNanosleep = reinterpret_cast<ClockNanosleep>(dlsym(RTLD_NEXT, "clock_nanosleep"));
    Usleep usleep = reinterpret_cast<Usleep>(dlsym(RTLD_NEXT, "usleep"));
};
static const RealFunctions& real() {
    static const RealFunctions functions;
    return functions;
}

__attribute__((visibility("default"))) int pthread_mutex_lock(pthread_mutex_t* m) {
    if (armed) ++counts.locks;
    return real().lock(m);
}
// An attempt counts even when the mutex is busy and the call fails.
__attribute__((visibility("default"))) int pthread_mutex_trylock(pthread_mutex_t* m) {
    if (armed) ++counts.locks;
    return real().tryLock(m);
}
__attribute__((visibility("default"))) int nanosleep(const struct timespec* t, struct timespec* rest) {
    if (armed) ++counts.sleeps;
    return real().nanosleep(t, rest);
}
__attribute__((visibility("default"))) int clock_nanosleep(clockid_t c, int flags, const struct timespec* t,
                                                           struct timespec* rest) {
    if (armed) ++counts.sleeps;
    return real().clockNanosleep(c, flags, t, rest);
}
__attribute__((visibility("default"))) int usleep(useconds_t us) {
    if (armed) ++counts.sleeps;
    return real().usleep(us);
}
}

// Forces the lookups during static initialisation, so their own allocations and locks do not land
// in an armed thread's counts.
static const bool resolvedEarly = (real(), true);
#endif
