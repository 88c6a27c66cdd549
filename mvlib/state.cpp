#include "mvlib/state.h"

#include <utility>

namespace mx {

void swap_with_thread(MvState& s) {
    std::swap(s.MVSTRT, MVSTRT);
    std::swap(s.MVCONS, MVCONS);
    std::swap(s.MACH, MACH);
    std::swap(s.CMIN, CMIN);
    std::swap(s.scratch, mv_scratch);
}

}  // namespace mx
