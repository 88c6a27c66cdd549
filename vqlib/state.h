#pragma once
// The solver's state on one thread: its position blocks and the values it
// keeps between calls (VqBlocks, read directly by every routine) and the
// caches and buffers of its inner loops (VqScratch). VqState is a whole
// solver state held apart from a thread: a context's, while another is in
// use. reset_solver_state() (vqlib/state.cpp) restores a fresh run on this
// thread.
#include <cstring>
#include <type_traits>
#include <vector>

#include "io/thread_block.h"
#include "vqlib/blocks.h"

namespace mx {

// A value kept from one problem to the next that a problem may read before
// it sets it; such a read makes the problem's result depend on the problems
// before it, so it is noted.
class KeptValue {
public:
    double get() {
        if (!set_) inherited_ = true;
        return value_;
    }
    void put(double v) {
        value_ = v;
        set_ = true;
    }
    // From here on, reads and writes belong to a new problem.
    void begin_problem() { set_ = inherited_ = false; }
    // Whether the problem under way read the value it began with.
    bool read_inherited() const { return inherited_; }
    // The value, read without note (for inspection).
    double value() const { return value_; }
    bool same_bits(const KeptValue& o) const { return std::memcmp(&value_, &o.value_, sizeof value_) == 0; }

private:
    double value_ = 0.0;
    bool set_ = false;
    bool inherited_ = false;
};

struct VqPersistent {
    // VQUEXP: HUGE and its logarithm, fixed by the first call of a run.
    bool exp_limit_set = false;
    double exp_huge = 0.0;
    double exp_log_huge = 0.0;

    // VQTP: the last successfully evaluated state and the limits within
    // which start option 2 continues from it; set on the first call.
    bool tp_started = false;
    KeptValue tp_last_t;
    KeptValue tp_last_p;
    double tp_reuse_dt = 0.0;
    double tp_reuse_dp = 0.0;

    // VQEQLB: values of the last steepest-descent and phase-mol ascent steps,
    // kept for the whole run (the method control and the interpolations read
    // them, also on a later call).
    KeptValue eqlb_descent_length;  // length of the last descent step
    KeptValue eqlb_descent_slope;   // derivative at the start of that step
    KeptValue eqlb_ascent_gradient; // gradient norm of the last ascent step

    // Recovery of a failed state: while set, VQIJBZ keeps a replacement whose
    // gain is exactly 0, so a pair that forms and dissolves on alternate
    // passes cannot cycle. Set only for that second attempt.
    bool ijbz_keep_zero_gain = false;

    // Marks the start of a problem for every kept value.
    void begin_problem();
    // True when the problem solved since begin_problem() would take the same
    // course again from the values kept now: every kept value it read before
    // setting it holds bit for bit what it held at the start (`start`, a copy
    // taken right after begin_problem()), and so does the recovery switch.
    // The limits above are fixed for the run.
    bool repeats_from(const VqPersistent& start) const;
};

inline constexpr KeptValue VqPersistent::*kKeptValues[] = {
    &VqPersistent::tp_last_t, &VqPersistent::tp_last_p, &VqPersistent::eqlb_descent_length,
    &VqPersistent::eqlb_descent_slope, &VqPersistent::eqlb_ascent_gradient};

inline void VqPersistent::begin_problem() {
    for (auto m : kKeptValues) (this->*m).begin_problem();
}

inline bool VqPersistent::repeats_from(const VqPersistent& start) const {
    if (ijbz_keep_zero_gain != start.ijbz_keep_zero_gain) return false;
    for (auto m : kKeptValues) {
        const KeptValue& now = this->*m;
        if (now.read_inherited() && !now.same_bits(start.*m)) return false;
    }
    return true;
}

// Everything of the solver on one thread that is not a container: every
// inner loop reads these, so they stay without a destructor and the
// containers are in vq_scratch (see io/thread_block.h).
struct VqBlocks {
    SlotBlock<ep::count> EP;  // VQEPTR: equilibrium core
    SlotBlock<tp::count> TP;  // VQTPTR: fixed temperature-pressure layer
    SlotBlock<rp::count> RP;  // VQRPTR: property-constrained layer
    SlotBlock<sp::count> SP;  // VQSPTR: outer (set) layer
    VqTermBlock VQTERM;
    VqPersistent VQSTATE;
};
static_assert(std::is_trivially_destructible_v<VqBlocks>);
inline constinit thread_local VqBlocks vq_blocks{};

inline auto& ep_block() { return vq_blocks.EP; }
inline auto& tp_block() { return vq_blocks.TP; }
inline auto& rp_block() { return vq_blocks.RP; }
inline auto& sp_block() { return vq_blocks.SP; }
inline auto& vqterm_block() { return vq_blocks.VQTERM; }
inline auto& vqstate_block() { return vq_blocks.VQSTATE; }
inline constexpr ThreadBlock<ep_block> EP{};
inline constexpr ThreadBlock<tp_block> TP{};
inline constexpr ThreadBlock<rp_block> RP{};
inline constexpr ThreadBlock<sp_block> SP{};
inline constexpr ThreadBlock<vqterm_block> VQTERM{};
inline constexpr ThreadBlock<vqstate_block> VQSTATE{};

// Coefficients c(M,j) and log|c| of VQIJBZ kept across passes and calls of
// VQIESL. Key: the basis elements, the atoms of all elements in every species
// and the conditioning matrix T (bit for bit); any difference starts a new
// generation.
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
    // Atoms of the basis elements in every species as reals (species-major).
    // Key: the basis elements (batoms_elems), their count and the species
    // count; formed again when a VQEQLB call begins (the atoms do not change
    // within a call) or the key differs.
    std::vector<double> batoms;
    std::vector<int> batoms_elems;
    int batoms_nb = -1, batoms_ns = -1;
    // whether a species is a basis species; re-formed at every evaluation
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

// The key of a kept result: integers and reals compared bit for bit.
struct CacheKey {
    std::vector<int> ints;
    std::vector<double> reals;
};

// VQISMP's phase one (the start basis from the artificial columns). Key: the
// element and species counts, the tolerance and HUGE, the populations, which
// species are excluded and the atoms, bit for bit. The result: the statuses
// and levels of all columns, the basis, its elements, the dependent-element
// list, the multipliers and the linear system it leaves.
struct PhaseOneCache {
    bool valid = false;
    int na = -1, ns = -1;
    double tol = 0.0, huge = 0.0;
    std::vector<int> atoms;
    std::vector<char> aside;
    std::vector<double> pops;
    int nb = 0;
    std::vector<int> status, elems, basis, dependent;
    std::vector<double> levels, mults, system, right;  // system: the linear system by columns
};

// VQICPC's conditioning matrix and conditioned populations. Key: the basis,
// its elements, the basis species' atoms of those elements and the elements'
// populations; the result with the linear system it leaves.
struct ConditioningCache {
    bool valid = false;
    int nb = -1;
    CacheKey key;
    std::vector<double> t, cpop, system, right;
};

// The potentials VQIESL forms straight from the basis species' mol
// fractions. Key: the basis species, the basis elements, those species'
// atoms of those elements, their g/RT and mol fractions; the result with the
// linear system that gave it.
struct DirectPotentialsCache {
    bool valid = false;
    int nb = -1;
    CacheKey key;
    std::vector<double> system, right;
};

// Buffers and caches of the solver's inner loops. Buffers only grow and hold
// nothing a later call reads; each cache names its key.
struct VqScratch {
    EqlbScratch eqlb;
    VqCoefCache coef;
    IjbzScratch ijbz;
    PriceScratch price;
    PhaseOneCache phase_one;
    ConditioningCache conditioning;
    DirectPotentialsCache direct;
};

inline thread_local VqScratch vq_scratch;

// A whole solver state held apart from a thread.
struct VqState {
    VqBlocks blocks;
    VqScratch scratch;
};

// Exchanges `s` with the state of this thread.
void swap_with_thread(VqState& s);

}  // namespace mx
