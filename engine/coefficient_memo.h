// A coefficient remembered with the exact bits of the inputs it was made
// from. The portable maths costs hundreds of cycles a call; a coefficient
// whose inputs hold still from slice to slice (a setting, the sample rate) is
// computed again only when one of them changes, and is then the very value a
// fresh computation gives. Bits rather than == so that -0 and +0, which some
// maths tells apart, never share an entry.
//
// A memo may keep several entries, for one formula asked about a few inputs
// in every slice (the ramp lanes' pitch ratios): each is found by its inputs'
// bits, and a new one takes the oldest entry's place once all are filled.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

inline uint64_t inputBits(double x) { return std::bit_cast<uint64_t>(x); }

inline uint64_t inputBits(float x) { return std::bit_cast<uint32_t>(x); }

inline uint64_t inputBits(int32_t x) { return static_cast<uint32_t>(x); }

// `Bits` keeps the inputs' bits; 32 of them are enough when every input is a
// float or an int32_t.
template <class Value, int Inputs, int Entries = 1, class Bits = uint64_t>
struct CoefficientMemo {
    static_assert(Inputs >= 1 && Entries > 1);
    Bits inputs[Entries][Inputs] = {};
    Value value[Entries] = {};
    int32_t filled = 0;  // entries holding a value, from the first on
    int32_t next = 0;    // where a new value goes: the oldest entry once all are filled
};

// One entry, the usual memo: its inputs, its value and whether it holds one.
template <class Value, int Inputs, class Bits>
struct CoefficientMemo<Value, Inputs, 1, Bits> {
    static_assert(Inputs >= 1);
    Bits inputs[Inputs] = {};
    Value value{};
    bool valid = false;
};

// The remembered value when the memo's inputs have the bits given;
// otherwise `make()`, which is remembered for next time. One entry: every
// input compared, the value answered by reference.
template <class Value, int Inputs, class Bits, class Make>
inline const Value& recall(CoefficientMemo<Value, Inputs, 1, Bits>& memo, const uint64_t (&inputs)[Inputs], Make make) {
    bool same;
    if constexpr (Inputs >= 3) {
        // Many inputs: their differences gathered without a branch each
        // (GCC 12.2 keeps a loop of compares and branches for six).
        uint64_t differ = 0;
#pragma GCC unroll 8
        for (int i = 0; i < Inputs; ++i) differ |= static_cast<uint64_t>(memo.inputs[i]) ^ inputs[i];
        same = memo.valid && differ == 0;
    } else {
        same = memo.valid;
        for (int i = 0; i < Inputs; ++i) same = same && memo.inputs[i] == inputs[i];
    }
    if (!same) {
        memo.value = make();
        for (int i = 0; i < Inputs; ++i) memo.inputs[i] = static_cast<Bits>(inputs[i]);
        memo.valid = true;
    }
    return memo.value;
}

// Several entries: the first whose inputs match, searched in the order they
// were filled, its value answered by copy (such values are small). Always
// inlined, so that a hit costs the search and one load.
template <class Value, int Inputs, int Entries, class Bits, class Make>
[[gnu::always_inline]] inline Value recall(CoefficientMemo<Value, Inputs, Entries, Bits>& memo,
                                           const uint64_t (&inputs)[Inputs], Make make) {
    for (int32_t e = 0; e < memo.filled; ++e) {
        bool same = true;
        for (int i = 0; i < Inputs; ++i) same = same && memo.inputs[e][i] == inputs[i];
        if (same) return memo.value[e];
    }
    const Value value = make();
    const int32_t e = memo.next;
    for (int i = 0; i < Inputs; ++i) memo.inputs[e][i] = static_cast<Bits>(inputs[i]);
    memo.value[e] = value;
    memo.next = (e + 1) % Entries;
    memo.filled = std::min(memo.filled + 1, Entries);
    return value;
}
