// A small repeatable generator for tests that draw values (xorshift32): the
// same seed gives the same sequence on every machine.
#pragma once

#include <cstdint>

namespace testsupport {

struct Random {
    uint32_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    uint32_t below(uint32_t n) { return next() % n; }
    float unit() { return static_cast<float>(next() >> 8) / 16777215.0f; }  // 0 to 1, both included
};

}  // namespace testsupport
