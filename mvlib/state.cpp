/*
 * Trades a held mechanism state with the calling thread's; a second call undoes it.
 */
#include "mvlib/state.h"

#include <utility>

namespace mx {

void swap_with_thread(MvState& s) { std::swap(s.blocks, mv_blocks); }

}  // namespace mx
