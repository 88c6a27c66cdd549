#pragma once
// The layout of the mechanism work arrays: the tables each array holds, in
// order, and their lengths in terms of the size record. The loader places
// the tables with it and the linking-file writer records the lengths it gives.
#include <array>

#include "mvlib/blocks.h"

namespace mx {

// The counts of the size record the lengths depend on.
struct LayoutCounts {
    long long nelem = 0, nspec = 0, nreac = 0, limspr = 0, limtbs = 0, limtmp = 0, nhcap = 0, nratep = 0,
              nltpar = 0, nfopar = 0, nrvrxn = 0, nforxn = 0, ntbrxn = 0, nltrxn = 0, nrlrxn = 0, nwlrxn = 0,
              nrsrxn = 0, norrxn = 0, limord = 0;
};

// The 1-based start of every table (indexed by its MvSlot; the size slots
// stay 0) and the length each array needs. For non-negative counts the
// arithmetic saturates instead of overflowing, so that a damaged size record
// still gives lengths that compare as too large.
struct WorkLayout {
    std::array<long long, RPRXW6 + 1> start{};
    long long ints = 0, reals = 0, names = 0;
};
WorkLayout work_layout(const LayoutCounts& c);

}  // namespace mx
