#include "vqlib/state.h"

#include "vqlib/vqlib.h"

namespace mx {

void reset_solver_state() { VQSTATE = VqPersistent{}; }

}  // namespace mx
