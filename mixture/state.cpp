#include "mixture/state.h"

#include <algorithm>
#include <utility>

namespace mx {

void CieqvqStore::clear() {
    std::fill(IEQWRK.begin(), IEQWRK.begin() + used_i, 0);
    std::fill(REQWRK.begin(), REQWRK.begin() + used_r, 0.0);
    std::fill(X.begin(), X.end(), 0.0);
    KNAME = NameArray(kCieqvqDim);
    ENAME = NameArray(kCieqvqDim);
    std::fill(KCON.begin(), KCON.end(), 0);
    std::fill(XCON.begin(), XCON.end(), 0.0);
    used_i = used_r = 0;
    cleared_for_nelem = cleared_for_nspec = -1;
}

void swap_with_thread(MixState& s) { std::swap(s.cieqvq, cieqvq_store); }

void clear_thread_state() { cieqvq_store.clear(); }

}  // namespace mx
