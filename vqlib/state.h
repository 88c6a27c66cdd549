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

    // VQTP: the last successfully evaluated state and the limits within
    // which start option 2 continues from it; set on the first call.
    bool tp_started = false;
    double tp_last_t = 0.0;
    double tp_last_p = 0.0;
    double tp_reuse_dt = 0.0;
    double tp_reuse_dp = 0.0;

    // VQEQLB: values of the last steepest-descent and phase-mol ascent steps,
    // kept for the whole run (the method control and the interpolations read
    // them, also on a later call).
    double eqlb_descent_length = 0.0;  // length of the last descent step
    double eqlb_descent_slope = 0.0;   // derivative at the start of that step
    double eqlb_ascent_gradient = 0.0; // gradient norm of the last ascent step

    // Recovery of a failed state: while set, VQIJBZ keeps a replacement whose
    // gain is exactly 0, so a pair that forms and dissolves on alternate
    // passes cannot cycle. Set only for that second attempt.
    bool ijbz_keep_zero_gain = false;
};

inline VqPersistent VQSTATE;

}  // namespace mx
