#pragma once
// MvState: the mechanism library's whole state held apart from a thread (a
// context's, while another is in use). On a thread it is mv_blocks
// (mvlib/blocks.h); the library keeps no buffers between calls.
#include "mvlib/blocks.h"

namespace mx {

struct MvState {
    MvBlocks blocks;
};

// Exchanges `s` with the state of this thread.
void swap_with_thread(MvState& s);

}  // namespace mx
