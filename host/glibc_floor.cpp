#include "host/glibc_floor.h"

#include <new>
#include <stdexcept>

#if defined(CRESTLINE_SANITIZED)

// Nothing: a versioned reference bound to a sanitizer's interposer breaks the
// link, and sanitizer builds do not wrap these calls.

#elif defined(CRESTLINE_GLIBC_BASE)

// Each old entry point under a private name that the assembler binds to the
// base version; the wrappers below call these, never the plain names.
#define CRESTLINE_OLD(name, local) __asm__(".symver " #local ", " #name "@" CRESTLINE_GLIBC_BASE)

extern "C" {
double crestline_old_exp(double);
double crestline_old_exp2(double);
double crestline_old_log(double);
double crestline_old_log2(double);
double crestline_old_pow(double, double);
float crestline_old_expf(float);
float crestline_old_exp2f(float);
float crestline_old_logf(float);
float crestline_old_log2f(float);
float crestline_old_powf(float, float);
int crestline_old_xstat(int, const char*, struct stat*);
int crestline_old_fxstat(int, int, struct stat*);
int crestline_old_lxstat(int, const char*, struct stat*);
int crestline_old_xstat64(int, const char*, struct stat64*);
int crestline_old_fxstat64(int, int, struct stat64*);
int crestline_old_lxstat64(int, const char*, struct stat64*);
int crestline_old_dladdr(const void*, Dl_info*);
}

// glibc 2.27 (float) and 2.29 (double) versioned these anew when they dropped
// SVID error handling; the old versions compute the same values and only add
// errno, which nothing here reads.
CRESTLINE_OLD(exp, crestline_old_exp);
CRESTLINE_OLD(exp2, crestline_old_exp2);
CRESTLINE_OLD(log, crestline_old_log);
CRESTLINE_OLD(log2, crestline_old_log2);
CRESTLINE_OLD(pow, crestline_old_pow);
CRESTLINE_OLD(expf, crestline_old_expf);
CRESTLINE_OLD(exp2f, crestline_old_exp2f);
CRESTLINE_OLD(logf, crestline_old_logf);
CRESTLINE_OLD(log2f, crestline_old_log2f);
CRESTLINE_OLD(powf, crestline_old_powf);
// glibc 2.33 made stat and its siblings real functions; before, every stat()
// was an inline call of __xstat with the layout version below.
CRESTLINE_OLD(__xstat, crestline_old_xstat);
CRESTLINE_OLD(__fxstat, crestline_old_fxstat);
CRESTLINE_OLD(__lxstat, crestline_old_lxstat);
CRESTLINE_OLD(__xstat64, crestline_old_xstat64);
CRESTLINE_OLD(__fxstat64, crestline_old_fxstat64);
CRESTLINE_OLD(__lxstat64, crestline_old_lxstat64);
// glibc 2.34 moved dladdr from libdl into libc; the link keeps libdl needed so
// that an older glibc finds it there.
CRESTLINE_OLD(dladdr, crestline_old_dladdr);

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
double __wrap_exp(double x) { return crestline_old_exp(x); }
double __wrap_exp2(double x) { return crestline_old_exp2(x); }
double __wrap_log(double x) { return crestline_old_log(x); }
double __wrap_log2(double x) { return crestline_old_log2(x); }
double __wrap_pow(double x, double y) { return crestline_old_pow(x, y); }
float __wrap_expf(float x) { return crestline_old_expf(x); }
float __wrap_exp2f(float x) { return crestline_old_exp2f(x); }
float __wrap_logf(float x) { return crestline_old_logf(x); }
float __wrap_log2f(float x) { return crestline_old_log2f(x); }
float __wrap_powf(float x, float y) { return crestline_old_powf(x, y); }
int __wrap_stat(const char* path, struct stat* status) { return crestline_old_xstat(kStatLayout, path, status); }
int __wrap_fstat(int fd, struct stat* status) { return crestline_old_fxstat(kStatLayout, fd, status); }
int __wrap_lstat(const char* path, struct stat* status) { return crestline_old_lxstat(kStatLayout, path, status); }
int __wrap_stat64(const char* path, struct stat64* status) {
    return crestline_old_xstat64(kStatLayout, path, status);
}
int __wrap_fstat64(int fd, struct stat64* status) { return crestline_old_fxstat64(kStatLayout, fd, status); }
int __wrap_lstat64(const char* path, struct stat64* status) {
    return crestline_old_lxstat64(kStatLayout, path, status);
}
int __wrap_dladdr(const void* address, Dl_info* info) { return crestline_old_dladdr(address, info); }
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
