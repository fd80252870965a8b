#include "rt_trap.h"

#include <dlfcn.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>

namespace {

thread_local bool armed = false;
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

__attribute__((visibility("default"))) void* malloc(size_t n) {
    if (armed) ++counts.allocations;
    return __libc_malloc(n);
}
__attribute__((visibility("default"))) void* calloc(size_t n, size_t m) {
    if (armed) ++counts.allocations;
    return __libc_calloc(n, m);
}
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
    return *out ? 0 : 12;
}
__attribute__((visibility("default"))) void* aligned_alloc(size_t a, size_t n) {
    if (armed) ++counts.allocations;
    return __libc_memalign(a, n);
}
__attribute__((visibility("default"))) void free(void* p) {
    if (armed && p) ++counts.frees;
    __libc_free(p);
}

using LockFn = int (*)(pthread_mutex_t*);
static LockFn realLock() {
    static LockFn fn = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    return fn;
}
static LockFn realTryLock() {
    static LockFn fn = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_trylock"));
    return fn;
}
__attribute__((visibility("default"))) int pthread_mutex_lock(pthread_mutex_t* m) {
    if (armed) ++counts.locks;
    return realLock()(m);
}
__attribute__((visibility("default"))) int pthread_mutex_trylock(pthread_mutex_t* m) {
    if (armed) ++counts.locks;
    return realTryLock()(m);
}

using NanosleepFn = int (*)(const struct timespec*, struct timespec*);
using ClockNanosleepFn = int (*)(clockid_t, int, const struct timespec*, struct timespec*);
using UsleepFn = int (*)(useconds_t);
static NanosleepFn realNanosleep() {
    static NanosleepFn fn = reinterpret_cast<NanosleepFn>(dlsym(RTLD_NEXT, "nanosleep"));
    return fn;
}
static ClockNanosleepFn realClockNanosleep() {
    static ClockNanosleepFn fn = reinterpret_cast<ClockNanosleepFn>(dlsym(RTLD_NEXT, "clock_nanosleep"));
    return fn;
}
static UsleepFn realUsleep() {
    static UsleepFn fn = reinterpret_cast<UsleepFn>(dlsym(RTLD_NEXT, "usleep"));
    return fn;
}
__attribute__((visibility("default"))) int nanosleep(const struct timespec* t, struct timespec* rest) {
    if (armed) ++counts.sleeps;
    return realNanosleep()(t, rest);
}
__attribute__((visibility("default"))) int clock_nanosleep(clockid_t c, int flags, const struct timespec* t,
                                                           struct timespec* rest) {
    if (armed) ++counts.sleeps;
    return realClockNanosleep()(c, flags, t, rest);
}
__attribute__((visibility("default"))) int usleep(useconds_t us) {
    if (armed) ++counts.sleeps;
    return realUsleep()(us);
}
}

// Resolve the real functions before any test arms the trap.
static const bool resolvedEarly =
    (realLock(), realTryLock(), realNanosleep(), realClockNanosleep(), realUsleep(), true);
#endif
