#pragma once
// Interface layout blocks: IPAR (42 positions and sizes), RPAR (4 constants),
// members of the interface's state on each thread (EqBlocks).
#include <type_traits>

#include "eqlib/slots.h"
#include "io/thread_block.h"
#include "vqlib/blocks.h"

namespace mx {

struct RParBlock {
    std::array<double, 5> r{};  // r[0] unused
    double& operator[](int n) { return r[static_cast<std::size_t>(n)]; }
    double operator[](int n) const { return r[static_cast<std::size_t>(n)]; }
};

// Everything of the interface on one thread that is not a container; its
// containers are in eq_kept (eqlib/state.h; see io/thread_block.h).
struct EqBlocks {
    SlotBlock<42> IPAR;
    RParBlock RPAR;
};
static_assert(std::is_trivially_destructible_v<EqBlocks>);
inline constinit thread_local EqBlocks eq_blocks{};

inline auto& ipar_block() { return eq_blocks.IPAR; }
inline auto& rpar_block() { return eq_blocks.RPAR; }
inline constexpr ThreadBlock<ipar_block> IPAR{};
inline constexpr ThreadBlock<rpar_block> RPAR{};

}  // namespace mx
