// Flush-to-zero for the length of an audio block: denormals never reach the
// DSP, and the host's floating-point state is back on every exit.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

struct FlushToZeroGuard {
#if defined(__x86_64__) || defined(__i386__)
    // MXCSR: flush-to-zero (bit 15) and denormals-are-zero (bit 6).
    static constexpr unsigned kBits = 0x8000u | 0x0040u;
    unsigned saved;
    FlushToZeroGuard() : saved(_mm_getcsr()) { _mm_setcsr(saved | kBits); }
    ~FlushToZeroGuard() { _mm_setcsr(saved); }
#elif defined(__aarch64__)
    // FPCR bit 24: flush-to-zero.
    uint64_t saved;
    FlushToZeroGuard() {
        asm volatile("mrs %0, fpcr" : "=r"(saved));
        const uint64_t on = saved | (uint64_t{1} << 24);
        asm volatile("msr fpcr, %0" : : "r"(on));
    }
    ~FlushToZeroGuard() { asm volatile("msr fpcr, %0" : : "r"(saved)); }
#elif defined(__arm__) && defined(__ARM_PCS_VFP)
    // FPSCR bit 24: flush-to-zero.
    uint32_t saved;
    FlushToZeroGuard() {
        asm volatile("vmrs %0, fpscr" : "=r"(saved));
        const uint32_t on = saved | (uint32_t{1} << 24);
        asm volatile("vmsr fpscr, %0" : : "r"(on));
    }
    ~FlushToZeroGuard() { asm volatile("vmsr fpscr, %0" : : "r"(saved)); }
#else
#error "flush-to-zero is not implemented for this target"
#endif
    FlushToZeroGuard(const FlushToZeroGuard&) = delete;
    FlushToZeroGuard& operator=(const FlushToZeroGuard&) = delete;
};

// The current flush-to-zero bits, for tests.
inline uint64_t currentFloatControlWord() {
#if defined(__x86_64__) || defined(__i386__)
    return _mm_getcsr();
#elif defined(__aarch64__)
    uint64_t v;
    asm volatile("mrs %0, fpcr" : "=r"(v));
    return v;
#else
    uint32_t v;
    asm volatile("vmrs %0, fpscr" : "=r"(v));
    return v;
#endif
}
