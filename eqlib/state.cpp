#include "eqlib/state.h"

#include <utility>

namespace mx {

void swap_with_thread(EqState& s) {
    std::swap(s.IPAR, IPAR);
    std::swap(s.RPAR, RPAR);
    std::swap(s.kept, eq_kept);
}

}  // namespace mx
