#pragma once
// The mechanism library's buffers on each thread (mv_scratch, beside the
// blocks in mv_blocks), and MvState: the library's whole state held apart
// from a thread (a context's, while another is in use).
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
    MvBlocks blocks;
    MvScratch scratch;
};

// Exchanges `s` with the state of this thread.
void swap_with_thread(MvState& s);

}  // namespace mx
