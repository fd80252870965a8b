// The oldest C and C++ runtimes the plug-in loads on. A current glibc gives a
// few old functions new symbol versions; the plug-in's link (CMakeLists.txt)
// wraps every call to them, and core/glibc_floor.cpp forwards each wrapped
// call to the oldest version of the same function, so the library still loads
// on an older device. tests/check_library.sh holds the resulting ceilings.
#pragma once

#include <dlfcn.h>
#include <sys/stat.h>

// Sanitizer runtimes interpose the same calls, so their builds (GCC's macros,
// clang's features) link plainly, without the wrappers.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GLIBC_FLOOR_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define GLIBC_FLOOR_SANITIZED 1
#endif
#endif

// The base symbol version of each target: glibc's first release on it.
#if defined(__GLIBC__) && defined(__x86_64__)
#define GLIBC_FLOOR_BASE "GLIBC_2.2.5"
#elif defined(__GLIBC__) && defined(__aarch64__)
#define GLIBC_FLOOR_BASE "GLIBC_2.17"
#elif defined(__GLIBC__) && defined(__arm__)
#define GLIBC_FLOOR_BASE "GLIBC_2.4"
#endif

// The wrapped entry points, called instead of the plain names in the plug-in
// (and directly by the tests, which compare them with the plain functions).
extern "C" {
double __wrap_exp(double x);
double __wrap_exp2(double x);
double __wrap_log(double x);
double __wrap_log2(double x);
double __wrap_pow(double x, double y);
float __wrap_expf(float x);
float __wrap_exp2f(float x);
float __wrap_logf(float x);
float __wrap_log2f(float x);
float __wrap_powf(float x, float y);
int __wrap_stat(const char* path, struct stat* status);
int __wrap_fstat(int fd, struct stat* status);
int __wrap_lstat(const char* path, struct stat* status);
int __wrap_stat64(const char* path, struct stat64* status);
int __wrap_fstat64(int fd, struct stat64* status);
int __wrap_lstat64(const char* path, struct stat64* status);
int __wrap_dladdr(const void* address, Dl_info* info);
}
