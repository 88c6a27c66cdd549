#pragma once
// Interface layout blocks: IPAR (42 positions and sizes), RPAR (4 constants),
// one set per thread.
#include "eqlib/slots.h"
#include "vqlib/blocks.h"

namespace mx {

inline constinit thread_local SlotBlock<42> IPAR{};

struct RParBlock {
    std::array<double, 5> r{};  // r[0] unused
    double& operator[](int n) { return r[static_cast<std::size_t>(n)]; }
    double operator[](int n) const { return r[static_cast<std::size_t>(n)]; }
};
inline constinit thread_local RParBlock RPAR{};

}  // namespace mx
