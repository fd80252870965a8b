#include "core/glibc_floor.h"

#include <new>
#include <stdexcept>

#if defined(GLIBC_FLOOR_SANITIZED)

// Nothing: a versioned reference bound to a sanitizer's interposer breaks the
// link, and sanitizer builds do not wrap these calls.

#elif defined(GLIBC_FLOOR_BASE)

// Each old entry point under a private name that the assembler binds to the
// base version; the wrappers below call these, never the plain names.
#define GLIBC_FLOOR_OLD(name, local) __asm__(".symver " #local ", " #name "@" GLIBC_FLOOR_BASE)

extern "C" {
double glibc_old_exp(double);
double glibc_old_exp2(double);
double glibc_old_log(double);
double glibc_old_log2(double);
double glibc_old_pow(double, double);
float glibc_old_expf(float);
float glibc_old_exp2f(float);
float glibc_old_logf(float);
float glibc_old_log2f(float);
float glibc_old_powf(float, float);
int glibc_old_xstat(int, const char*, struct stat*);
int glibc_old_fxstat(int, int, struct stat*);
int glibc_old_lxstat(int, const char*, struct stat*);
int glibc_old_xstat64(int, const char*, struct stat64*);
int glibc_old_fxstat64(int, int, struct stat64*);
int glibc_old_lxstat64(int, const char*, struct stat64*);
int glibc_old_dladdr(const void*, Dl_info*);
}

// glibc 2.27 (float) and 2.29 (double) versioned these anew when they dropped
// SVID error handling; the old versions compute the same values and only add
// errno, which nothing here reads.
GLIBC_FLOOR_OLD(exp, glibc_old_exp);
GLIBC_FLOOR_OLD(exp2, glibc_old_exp2);
GLIBC_FLOOR_OLD(log, glibc_old_log);
GLIBC_FLOOR_OLD(log2, glibc_old_log2);
GLIBC_FLOOR_OLD(pow, glibc_old_pow);
GLIBC_FLOOR_OLD(expf, glibc_old_expf);
GLIBC_FLOOR_OLD(exp2f, glibc_old_exp2f);
GLIBC_FLOOR_OLD(logf, glibc_old_logf);
GLIBC_FLOOR_OLD(log2f, glibc_old_log2f);
GLIBC_FLOOR_OLD(powf, glibc_old_powf);
// glibc 2.33 made stat and its siblings real functions; before, every stat()
// was an inline call of __xstat with the layout version below.
GLIBC_FLOOR_OLD(__xstat, glibc_old_xstat);
GLIBC_FLOOR_OLD(__fxstat, glibc_old_fxstat);
GLIBC_FLOOR_OLD(__lxstat, glibc_old_lxstat);
GLIBC_FLOOR_OLD(__xstat64, glibc_old_xstat64);
GLIBC_FLOOR_OLD(__fxstat64, glibc_old_fxstat64);
GLIBC_FLOOR_OLD(__lxstat64, glibc_old_lxstat64);
// glibc 2.34 moved dladdr from libdl into libc; the link keeps libdl needed so
// that an older glibc finds it there.
GLIBC_FLOOR_OLD(dladdr, glibc_old_dladdr);

namespace {

// The struct stat layout number that the old headers passed as _STAT_VER.
#if defined(__x86_64__)
constexpr int kStatLayout = 1;
#elif defined(__aarch64__)
constexpr int kStatLayout = 0;
#else
constexpr int kStatLayout = 3;
#endif

}  // namespace

extern "C" {
double __wrap_exp(double x) { return glibc_old_exp(x); }
double __wrap_exp2(double x) { return glibc_old_exp2(x); }
double __wrap_log(double x) { return glibc_old_log(x); }
double __wrap_log2(double x) { return glibc_old_log2(x); }
double __wrap_pow(double x, double y) { return glibc_old_pow(x, y); }
float __wrap_expf(float x) { return glibc_old_expf(x); }
float __wrap_exp2f(float x) { return glibc_old_exp2f(x); }
float __wrap_logf(float x) { return glibc_old_logf(x); }
float __wrap_log2f(float x) { return glibc_old_log2f(x); }
float __wrap_powf(float x, float y) { return glibc_old_powf(x, y); }
int __wrap_stat(const char* path, struct stat* status) { return glibc_old_xstat(kStatLayout, path, status); }
int __wrap_fstat(int fd, struct stat* status) { return glibc_old_fxstat(kStatLayout, fd, status); }
int __wrap_lstat(const char* path, struct stat* status) { return glibc_old_lxstat(kStatLayout, path, status); }
int __wrap_stat64(const char* path, struct stat64* status) { return glibc_old_xstat64(kStatLayout, path, status); }
int __wrap_fstat64(int fd, struct stat64* status) { return glibc_old_fxstat64(kStatLayout, fd, status); }
int __wrap_lstat64(const char* path, struct stat64* status) { return glibc_old_lxstat64(kStatLayout, path, status); }
int __wrap_dladdr(const void* address, Dl_info* info) { return glibc_old_dladdr(address, info); }
}

#else

// Another C library or target: the wrapped calls go to the functions as linked.
extern "C" {
double __real_exp(double);
double __real_exp2(double);
double __real_log(double);
double __real_log2(double);
double __real_pow(double, double);
float __real_expf(float);
float __real_exp2f(float);
float __real_logf(float);
float __real_log2f(float);
float __real_powf(float, float);
int __real_stat(const char*, struct stat*);
int __real_fstat(int, struct stat*);
int __real_lstat(const char*, struct stat*);
int __real_stat64(const char*, struct stat64*);
int __real_fstat64(int, struct stat64*);
int __real_lstat64(const char*, struct stat64*);
int __real_dladdr(const void*, Dl_info*);

double __wrap_exp(double x) { return __real_exp(x); }
double __wrap_exp2(double x) { return __real_exp2(x); }
double __wrap_log(double x) { return __real_log(x); }
double __wrap_log2(double x) { return __real_log2(x); }
double __wrap_pow(double x, double y) { return __real_pow(x, y); }
float __wrap_expf(float x) { return __real_expf(x); }
float __wrap_exp2f(float x) { return __real_exp2f(x); }
float __wrap_logf(float x) { return __real_logf(x); }
float __wrap_log2f(float x) { return __real_log2f(x); }
float __wrap_powf(float x, float y) { return __real_powf(x, y); }
int __wrap_stat(const char* path, struct stat* status) { return __real_stat(path, status); }
int __wrap_fstat(int fd, struct stat* status) { return __real_fstat(fd, status); }
int __wrap_lstat(const char* path, struct stat* status) { return __real_lstat(path, status); }
int __wrap_stat64(const char* path, struct stat64* status) { return __real_stat64(path, status); }
int __wrap_fstat64(int fd, struct stat64* status) { return __real_fstat64(fd, status); }
int __wrap_lstat64(const char* path, struct stat64* status) { return __real_lstat64(path, status); }
int __wrap_dladdr(const void* address, Dl_info* info) { return __real_dladdr(address, info); }
}

#endif

#if defined(__GLIBCXX__) && defined(_GLIBCXX_RELEASE) && _GLIBCXX_RELEASE >= 11
namespace std {
// GCC 11's headers throw through this from new[] of a bad length, and only
// libstdc++ 11 (GLIBCXX_3.4.29) has it; the library keeps its own copy.
void __throw_bad_array_new_length() { throw bad_array_new_length(); }
}  // namespace std
#endif
