#include "vqlib/state.h"

#include <utility>

#include "vqlib/vqlib.h"

namespace mx {

void reset_solver_state() {
    VQSTATE = VqPersistent{};
    vq_scratch = VqScratch{};
}

void swap_with_thread(VqState& s) {
    std::swap(s.EP, EP);
    std::swap(s.TP, TP);
    std::swap(s.RP, RP);
    std::swap(s.SP, SP);
    std::swap(s.VQTERM, VQTERM);
    std::swap(s.VQSTATE, VQSTATE);
    std::swap(s.scratch, vq_scratch);
}

}  // namespace mx
