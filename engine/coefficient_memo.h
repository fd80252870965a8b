// A coefficient remembered with the exact bits of the inputs it was made
// from. The portable maths costs hundreds of cycles a call; a coefficient
// whose inputs hold still from slice to slice (a setting, the sample rate) is
// computed again only when one of them changes, and is then the very value a
// fresh computation gives. Bits rather than == so that -0 and +0, which some
// maths tells apart, never share an entry.
#pragma once

#include <bit>
#include <cstdint>

inline uint64_t inputBits(double x) { return std::bit_cast<uint64_t>(x); }

inline uint64_t inputBits(float x) { return std::bit_cast<uint32_t>(x); }

inline uint64_t inputBits(int32_t x) { return static_cast<uint32_t>(x); }

template <class Value, int Inputs>
struct CoefficientMemo {
    uint64_t inputs[Inputs] = {};
    Value value{};
    bool valid = false;
};

// The remembered value when every input has the bits it had last time;
// otherwise `make()`, which is remembered for next time.
template <class Value, int Inputs, class Make>
inline const Value& recall(CoefficientMemo<Value, Inputs>& memo, const uint64_t (&inputs)[Inputs], Make make) {
    bool same = memo.valid;
    for (int i = 0; i < Inputs; ++i) same = same && memo.inputs[i] == inputs[i];
    if (!same) {
        memo.value = make();
        for (int i = 0; i < Inputs; ++i) memo.inputs[i] = inputs[i];
        memo.valid = true;
    }
    return memo.value;
}
