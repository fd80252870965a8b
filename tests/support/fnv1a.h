// 64-bit FNV-1a over the little-endian bytes of each sample's bit pattern: a
// render's hash, the same on every machine that computes the same bits.
#pragma once

#include <cstdint>
#include <cstring>

namespace testsupport {

struct Fnv1a {
    uint64_t state = 0xCBF29CE484222325ull;
    void add(float x) {
        uint32_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        for (int i = 0; i < 4; ++i) {
            state ^= (bits >> (8 * i)) & 0xFFu;
            state *= 0x100000001B3ull;
        }
    }
};

}  // namespace testsupport
