/*
 * Resets or exchanges the calling thread's solver state.
 */
#include "vqlib/state.h"

#include <utility>

#include "vqlib/vqlib.h"

namespace mx {

void reset_solver_state() {
    // The slot blocks and VQTERM keep their contents.
    vq_blocks.VQSTATE = VqPersistent{};
    vq_scratch = VqScratch{};
}

void swap_with_thread(VqState& s) {
    std::swap(s.blocks, vq_blocks);
    std::swap(s.scratch, vq_scratch);
}

}  // namespace mx
