// The single-precision maths takes its quick table-and-polynomial path only
// where that rounds to the very float the double-precision series gives.
// This checks the claim float by float over each function's whole range
// (about 2.2e9 inputs each), and pow, which takes two inputs, over the
// exponents the engine uses plus random pairs. Every render depends on these
// bits: run it after any change to params/portable_math.h.
//
//   crestline-check-portable-math [all|exp2|exp|cos|sin|tan|pow] [threads]
//
// Prints one line per check; exit 1 on any mismatch.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "params/portable_math.h"

namespace {

uint32_t bitsOf(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

float floatOf(uint32_t b) {
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

int threadCount = 4;
bool failed = false;

// Every float x in [low, high]: single(x) against the double form rounded once.
template <class Single, class Twice>
void checkRange(const char* name, float low, float high, Single single, Twice twice) {
    std::atomic<uint64_t> mismatches{0}, checked{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            uint64_t bad = 0, n = 0;
            for (uint64_t u = static_cast<uint64_t>(t); u <= 0xFFFFFFFFull; u += static_cast<uint64_t>(threadCount)) {
                const float x = floatOf(static_cast<uint32_t>(u));
                if (!(x >= low && x <= high)) continue;
                ++n;
                const float a = single(x);
                const float r = static_cast<float>(twice(static_cast<double>(x)));
                if (bitsOf(a) != bitsOf(r)) {
                    if (bad < 5) std::printf("%s: x = %a gives %a, the double form %a\n", name, x, a, r);
                    ++bad;
                }
            }
            mismatches += bad;
            checked += n;
        });
    for (auto& t : threads) t.join();
    std::printf("%s: %llu checked, %llu mismatches\n", name, static_cast<unsigned long long>(checked.load()),
                static_cast<unsigned long long>(mismatches.load()));
    std::fflush(stdout);
    if (mismatches.load() != 0) failed = true;
}

// pow over random pairs: any positive base, exponents within +-40, and bases
// from 1 with exponents in [0, 2).
void checkPowPairs(long pairs) {
    uint64_t s = 88172645463325252ull;
    long bad = 0, n = 0;
    auto compare = [&](float x, float y) {
        ++n;
        const float a = pm::pow(x, y);
        const float r = static_cast<float>(pm::pow(static_cast<double>(x), static_cast<double>(y)));
        if (bitsOf(a) != bitsOf(r)) {
            if (bad < 5) std::printf("pow: %a ^ %a gives %a, the double form %a\n", x, y, a, r);
            ++bad;
        }
    };
    for (long i = 0; i < pairs; ++i) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        const float x = floatOf(static_cast<uint32_t>(s & 0x7FFFFFFF));
        const float y = floatOf(static_cast<uint32_t>(s >> 32));
        if (std::isfinite(x) && std::isfinite(y)) compare(x, std::fmod(y, 40.0f));
        compare(floatOf(static_cast<uint32_t>(s & 0x3FFFFFFF)) + 1.0f,
                floatOf(static_cast<uint32_t>(s >> 32) & 0x3FFFFFFF));
    }
    std::printf("pow random pairs: %ld checked, %ld mismatches\n", n, bad);
    if (bad != 0) failed = true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string which = argc > 1 ? argv[1] : "all";
    if (argc > 2) threadCount = std::max(1, std::atoi(argv[2]));
    auto wanted = [&](const char* name) { return which == "all" || which == name; };
    if (wanted("exp2"))
        checkRange(
            "exp2", -126.0f, 126.0f, [](float x) { return pm::exp2(x); }, [](double x) { return pm::exp2(x); });
    if (wanted("exp"))
        checkRange(
            "exp", -88.0f, 88.0f, [](float x) { return pm::exp(x); }, [](double x) { return pm::exp(x); });
    if (wanted("cos"))
        checkRange(
            "cos", -9.0f, 9.0f, [](float x) { return pm::cos(x); }, [](double x) { return pm::cos(x); });
    if (wanted("sin"))
        checkRange(
            "sin", -9.0f, 9.0f, [](float x) { return pm::sin(x); }, [](double x) { return pm::sin(x); });
    if (wanted("tan"))
        checkRange(
            "tan", -9.0f, 9.0f, [](float x) { return pm::tan(x); }, [](double x) { return pm::tan(x); });
    if (wanted("pow")) {
        // The exponents and bases the engine holds fixed.
        checkRange(
            "pow x^1.5", 0.0f, 1.0f, [](float x) { return pm::pow(x, 1.5f); },
            [](double x) { return pm::pow(x, 1.5); });
        checkRange(
            "pow x^0.6", 0.0f, 1.0f, [](float x) { return pm::pow(x, 0.6f); },
            [](double x) { return pm::pow(x, static_cast<double>(0.6f)); });
        checkRange(
            "pow x^1.4", 0.0f, 1.0f, [](float x) { return pm::pow(x, 1.4f); },
            [](double x) { return pm::pow(x, static_cast<double>(1.4f)); });
        checkRange(
            "pow 0.025^y", -2.0f, 2.0f, [](float y) { return pm::pow(0.025f, y); },
            [](double y) { return pm::pow(static_cast<double>(0.025f), y); });
        checkPowPairs(300000000L);
    }
    return failed ? 1 : 0;
}
