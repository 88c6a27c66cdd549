#pragma once
// The one home of the values the solver keeps between calls. Each routine
// that keeps something adds a clearly named member here; reset_solver_state()
// (vqlib/state.cpp) restores a fresh run.
namespace mx {

struct VqPersistent {
    // VQUEXP: HUGE and its logarithm, fixed by the first call of a run.
    bool exp_limit_set = false;
    double exp_huge = 0.0;
    double exp_log_huge = 0.0;
};

inline VqPersistent VQSTATE;

}  // namespace mx
