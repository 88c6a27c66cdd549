#include "eqlib/state.h"

#include <utility>

namespace mx {

void swap_with_thread(EqState& s) {
    std::swap(s.blocks, eq_blocks);
    std::swap(s.kept, eq_kept);
}

}  // namespace mx
