#pragma once
// Position blocks of the solver's four layers. EP[n], TP[n], RP[n], SP[n]
// are the n-th slots (1-based); a slot holds the index of the entry before
// an array's first element, so element j of item EPn is IWORK(EP[n] + j).
// Each thread has its own blocks: those of the context in use on it.
#include <array>

namespace mx {

template <int N>
struct SlotBlock {
    std::array<int, N + 1> s{};  // s[0] unused
    int& operator[](int n) { return s[static_cast<std::size_t>(n)]; }
    int operator[](int n) const { return s[static_cast<std::size_t>(n)]; }
};

inline constinit thread_local SlotBlock<80> EP{};  // VQEPTR: equilibrium core
inline constinit thread_local SlotBlock<20> TP{};  // VQTPTR: fixed temperature-pressure layer
inline constinit thread_local SlotBlock<20> RP{};  // VQRPTR: property-constrained layer
inline constinit thread_local SlotBlock<10> SP{};  // VQSPTR: outer (set) layer

// VQTERM: the second entry is the terminal unit; nothing stores into it.
struct VqTermBlock {
    int unused = 0;
    int terminal = 0;
};
inline constinit thread_local VqTermBlock VQTERM{};

}  // namespace mx
