#pragma once
// The interface's state: the layout blocks IPAR (42 positions and sizes) and
// RPAR (4 constants) and the values it keeps between calls. eq_state is the
// state of this thread; an EqState held apart from a thread is a context's,
// while another is in use.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "eqlib/slots.h"
#include "io/thread_block.h"
#include "io/view.h"
#include "mvlib/powers.h"
#include "vqlib/blocks.h"

namespace mx {

struct RParBlock {
    std::array<double, 5> r{};  // r[0] unused
    double& operator[](int n) { return r[static_cast<std::size_t>(n)]; }
    double operator[](int n) const { return r[static_cast<std::size_t>(n)]; }
};

// The powers of one temperature that the fits take (and its logarithm),
// kept for the next call: the solver asks for every species at one
// temperature in turn. Key: T and the count; only exact repeats are reused.
struct FitPowers {
    double t = std::nan("");
    int count = -1;
    double log_t = 0.0;
    std::vector<double> pw = std::vector<double>(8, 0.0);  // pw[n] = ipow(t, n - 1); grows, never shrinks

    void set(double T, int ncp, bool with_log) {
        if (T == t && ncp == count) return;
        if (static_cast<int>(pw.size()) < ncp + 1) pw.resize(static_cast<std::size_t>(ncp + 1));
        for (int n = 1; n <= ncp; ++n) pw[static_cast<std::size_t>(n)] = ipow(T, n - 1);
        if (with_log) log_t = std::log(T);
        t = T;
        count = ncp;
    }
};

// VQTIHS: each species' enthalpy term at TREF, formed once per species in
// an EQUIL call. Key: that call and the species. The solver never writes
// the interface's tables, so they hold still while EQUIL runs; outside a
// call nothing is kept or used.
struct RefEnthalpies {
    unsigned call = 0;  // the EQUIL call in progress (a count); 0 = none
    unsigned calls = 0;
    std::vector<unsigned> stamp;  // stamp[I] == call: value[I] belongs to it
    std::vector<double> value;

    void begin_call(int nspec) {
        if (++calls == 0) {  // the count wrapped: no stamp may match a new call
            calls = 1;
            std::fill(stamp.begin(), stamp.end(), 0u);
        }
        call = calls;
        if (stamp.size() < static_cast<std::size_t>(nspec) + 1) {
            stamp.resize(static_cast<std::size_t>(nspec) + 1, 0u);
            value.resize(static_cast<std::size_t>(nspec) + 1);
        }
    }
    void end_call() { call = 0; }
    bool holds(int I) const {
        return call != 0 && static_cast<std::size_t>(I) < stamp.size() && stamp[static_cast<std::size_t>(I)] == call;
    }
    void keep(int I, double v) {
        if (call == 0 || static_cast<std::size_t>(I) >= stamp.size()) return;
        stamp[static_cast<std::size_t>(I)] = call;
        value[static_cast<std::size_t>(I)] = v;
    }
};

// Values of a solve's input items, in the order for_each_problem_input()
// visits them (EQRUN compares them to tell a repeated solve).
struct ProblemInputs {
    std::vector<int> i;
    std::vector<double> r;
};

// EQRUN's buffers, reused from call to call: they carry nothing from one
// call to the next (every call sizes and fills them first).
struct EqrunScratch {
    ProblemInputs solved_with, now, left;
    std::vector<double> href;  // species enthalpies at TREF, formed once per call
};

// EQUIL's log header, formatted once. Key: the four lengths it shows.
struct HeaderText {
    int lengths[4] = {-1, -1, -1, -1};
    std::string text;
};

struct EqKept {
    // One atmosphere in dyn/cm2, taken from the mechanism by the set-up block.
    double patm = 0.0;
    // Element names for the solver when constraints add atom kinds the
    // caller's name list has no room for; grown only when needed.
    NameArray anames;
    // VQTIHS: the power caches at the asked temperature and at TREF.
    FitPowers at_t, at_tref;
    RefEnthalpies ref;
    EqrunScratch eqrun;
    HeaderText header;
};

// One struct for the blocks and the kept values alike: it has a destructor,
// so a use of eq_state goes through an initialisation check (see
// io/thread_block.h); VQTIHS, the one routine of the solver's loops, takes
// a reference once per call.
struct EqState {
    SlotBlock<42> IPAR;
    RParBlock RPAR;
    EqKept kept;
};
inline thread_local EqState eq_state;

inline auto& ipar_block() { return eq_state.IPAR; }
inline auto& rpar_block() { return eq_state.RPAR; }
inline constexpr ThreadBlock<ipar_block> IPAR{};
inline constexpr ThreadBlock<rpar_block> RPAR{};

// Exchanges `s` with the state of this thread.
void swap_with_thread(EqState& s);

}  // namespace mx
