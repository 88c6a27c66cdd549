#pragma once
// The values the solver keeps between calls (VqPersistent) and the caches and
// buffers of its inner loops (VqScratch), one set per thread like the blocks.
// VqState is a whole solver state held apart from a thread: a context's, while
// another is in use. reset_solver_state() (vqlib/state.cpp) restores a fresh
// run on this thread.
#include <vector>

#include "vqlib/blocks.h"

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

inline constinit thread_local VqPersistent VQSTATE{};

// Coefficients c(M,j) and log|c| of VQIJBZ kept across passes and calls of
// VQIESL. Key: the basis elements, their atoms in every species and the
// conditioning matrix T (bit for bit); any difference starts a new generation.
struct VqCoefCache {
    unsigned gen = 0;
    int stride = 0;
    std::vector<unsigned> stamp;
    std::vector<double> c, logc;
    // what the kept values were formed from
    int ns = -1, nb = -1;
    std::vector<int> elems, atoms;
    std::vector<double> t;
};

// VQEQLB's buffers and its cache of the amounts cm.
struct EqlbScratch {
    // per-phase partial sums of one row of H (buffer)
    std::vector<double> hrow;
    // atoms of the basis elements in every species as reals (species-major),
    // and whether a species is a basis species; re-formed at every evaluation
    std::vector<double> batoms;
    std::vector<char> isbasis;
    // row m of the conditioning matrix and the potentials (buffers)
    std::vector<double> trow;
    std::vector<double> lams;
    // Amount cm(m, j) of basis species m in the formula of j (basis-major),
    // kept across evaluations and calls. Key: the species and basis counts
    // (cm_ns, cm_nb), the basis elements' atoms (batoms), the basis
    // (cm_basis) and T bit for bit (cm_t); cm_ns = -1 marks no valid copy.
    std::vector<double> cm;
    std::vector<double> cm_t;
    std::vector<int> cm_basis;
    int cm_ns = -1, cm_nb = -1;
};

// VQIJBZ's buffers: log(n_k / n_kb) per phase, the basis elements, row M of
// T and the potentials.
struct IjbzScratch {
    std::vector<double> log_ratio;
    std::vector<int> elems;
    std::vector<double> trow, lams;
};

// Simplex pricing: basis elements and multipliers (buffers).
struct PriceScratch {
    std::vector<int> elems;
    std::vector<double> mults;
};

// Buffers and caches of the solver's inner loops. Buffers only grow and hold
// nothing a later call reads; each cache names its key.
struct VqScratch {
    EqlbScratch eqlb;
    VqCoefCache coef;
    IjbzScratch ijbz;
    PriceScratch price;
};

inline thread_local VqScratch vq_scratch;

// A whole solver state held apart from a thread.
struct VqState {
    SlotBlock<80> EP;
    SlotBlock<20> TP;
    SlotBlock<20> RP;
    SlotBlock<10> SP;
    VqTermBlock VQTERM;
    VqPersistent VQSTATE;
    VqScratch scratch;
};

// Exchanges `s` with the state of this thread.
void swap_with_thread(VqState& s);

}  // namespace mx
