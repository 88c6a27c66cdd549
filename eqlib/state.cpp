/*
 * Switches the calling thread from one interface state to another.
 */
#include "eqlib/state.h"

#include <utility>

namespace mx {

// A second call with the same object swaps back.
void swap_with_thread(EqState& s) { std::swap(s, eq_state); }

}  // namespace mx
