#pragma once
// The mechanism library's buffers, one set per thread like its blocks, and
// MvState: a whole set held apart from a thread (a context's, while another
// is in use).
#include <vector>

#include "mvlib/blocks.h"

namespace mx {

struct MvScratch {
    // Species thermo: the power terms of T of the current call (buffer;
    // grows, never shrinks).
    std::vector<double> thermo_powers = std::vector<double>(1, 0.0);
};

inline thread_local MvScratch mv_scratch;

struct MvState {
    MvStrtBlock MVSTRT;
    MvConsBlock MVCONS;
    MachBlock MACH;
    CMinBlock CMIN;
    MvScratch scratch;
};

// Exchanges `s` with the state of this thread.
void swap_with_thread(MvState& s);

}  // namespace mx
