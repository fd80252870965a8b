// Stateless integer hashes that turn the seed and a beat-grid index into
// repeatable musical decisions: the same seed gives the same switches,
// glitches, arp notes and lane hits at the same place of every build.
#pragma once

#include <cstdint>

constexpr uint32_t kGoldenRatio32 = 0x9E3779B1u;

inline uint32_t lowbias32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// The first half of the MurmurHash3 32-bit finaliser.
inline uint32_t mixHash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    return x;
}

inline uint32_t gridKey(int64_t n) { return static_cast<uint32_t>(static_cast<uint64_t>(n)) * kGoldenRatio32; }

// Brostep switches: lowbias32 without its last step.
inline uint32_t switchHash(int32_t seed, int64_t n) {
    uint32_t x = (static_cast<uint32_t>(seed) * 7919u + 17u) ^ gridKey(n);
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    return x;
}

inline uint32_t glitchHash(int32_t seed, int64_t n) {
    return mixHash((static_cast<uint32_t>(seed) * 7919u + 5u) ^ gridKey(n));
}

inline uint32_t arpHash(int32_t seed, int64_t n) { return lowbias32(static_cast<uint32_t>(seed) ^ gridKey(n)); }

inline uint32_t laneHash(int32_t lane, int32_t seed, int64_t n) {
    return mixHash((static_cast<uint32_t>(lane) * 131u + static_cast<uint32_t>(seed) * 7919u) ^ gridKey(n));
}

// Chance in [0, 1) from the low 16 bits.
inline float lowChance(uint32_t h) { return static_cast<float>(h & 0xFFFFu) / 65536.0f; }
