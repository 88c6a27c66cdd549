#pragma once
// Position blocks of the solver's four layers, addressed by the slot names
// of vqlib/slots.h. A slot holds the index of a scalar's entry, or of the
// entry before an array's first element: element j of the species mols is
// RWORK(EP[ep::species_mols] + j).
// The thread's own blocks are members of its solver state (vqlib/state.h).
#include <array>

#include "vqlib/slots.h"

namespace mx {

template <int N>
struct SlotBlock {
    std::array<int, N + 1> s{};  // s[0] unused
    int& operator[](int n) { return s[static_cast<std::size_t>(n)]; }
    int operator[](int n) const { return s[static_cast<std::size_t>(n)]; }
};

// VQTERM: the second entry is the terminal unit; nothing stores into it.
struct VqTermBlock {
    int unused = 0;
    int terminal = 0;
};

}  // namespace mx
