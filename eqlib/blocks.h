#pragma once
// Interface layout blocks: IPAR (42 positions and sizes) and RPAR (4
// constants), members of the interface's state on each thread.
#include "eqlib/state.h"
