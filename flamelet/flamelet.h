#pragma once
// Steady laminar flamelets in mixture-fraction space: unity Lewis numbers,
// the enthalpy prescribed along Z, the dissipation rate of the erfc profile
// scaled to chi_st at the stoichiometric mixture fraction. CGS units with
// moles, as the mechanism's routines use them.
//
// Unknowns at every inner grid point: the mass fractions and T. Species
// rows: (chi/2) d2Y/dZ2 + wdot W / rho = 0; the energy row: h(T, Y) equals
// the prescribed enthalpy. The two streams hold the ends.
#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "mixture/context.h"
#include "mixture/runner.h"

namespace mx::flamelet {

struct Problem {
    double P = 0.0;                    // dyn/cm2
    std::vector<double> Z;             // ascending, Z[0] = 0, Z.back() = 1
    std::vector<double> h;             // erg/g at each Z
    std::vector<double> Y_ox, Y_fuel;  // mass fractions, mechanism order
    double z_st = 0.0;                 // where chi equals chi_st
};

// One state over the grid: T[j], Y[j * kk + k] (k from 0), all points.
struct Flamelet {
    double chi_st = 0.0;  // 1/s
    std::vector<double> T, Y;
    bool burning = true;
    bool middle = false;  // on the unstable branch between chi_q and mixing
    // What reaching it cost, from the start it was given.
    int newton_iterations = 0, jacobian_evaluations = 0, time_steps = 0;
    double T_max() const;
};

// Threads lent to the chemistry of the solvers on one mechanism that have
// the crew in their options: each evaluation's points go one by one to the
// solver's own thread and to every thread in help() at the time. What a
// point gives does not depend on the thread that takes it.
class Crew {
public:
    explicit Crew(const Mechanism& mech);
    ~Crew();
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

    // On a thread with nothing else to do: takes points until close().
    void help();
    // Every help() returns after the point it has, if any; later ones at once.
    void close();

    struct Impl;  // the shared points, in its source
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// K: the lowest temperature a solution may take (the end of the thermo
// fits); the mixing state gets it where the unburnt mixture has none at h(Z).
inline constexpr double kTFloor = 200.0;

struct Options {
    double rtol = 1.0e-9;     // of the Newton step, relative
    double atol_Y = 1.0e-13;  // and absolute, mass fractions
    double atol_T = 1.0e-7;   // K
    int max_newton = 50;      // iterations of one steady attempt
    int max_time_rounds = 30;
    // Points of the residual and the Jacobian on this many threads of the
    // solver's own, or with `crew` on the crew's.
    int jacobian_threads = 1;
    Crew* crew = nullptr;
};

// chi(Z) / chi_st of the erfc profile; 0 at both ends.
double chi_shape(double z, double z_st);

// A linear condition on one state: the sum of weight * unknown equals
// `value`; unknowns by grid point and index (species 0..kk-1, or
// kTemperature). Terms at the ends, which the streams fix, are constants.
inline constexpr int kTemperature = -1;
struct Constraint {
    struct Term {
        int point, unknown;
        double weight;
    };
    std::vector<Term> terms;
    double ln_chi_weight = 0.0;  // of ln(chi_st / (1/s))
    double value = 0.0;
    double of(const Flamelet& f, int kk) const;
};

// T at grid point j.
Constraint temperature_constraint(int j, double T);
// The sum of the mass fractions of `species` (0-based) at z, linear between
// the grid points around it: the progress variable there.
Constraint progress_constraint(const std::vector<double>& Z, const std::vector<int>& species, double z, double value);

class Solver {
public:
    Solver(const Mechanism& mech, Problem problem, Options options = {});
    ~Solver();
    Solver(const Solver&) = delete;
    Solver& operator=(const Solver&) = delete;

    int kk() const { return kk_; }
    const Problem& problem() const { return pb_; }

    // The ends at their streams, T from the prescribed enthalpy; inner
    // points the mixture (frozen chemistry) or the equilibrium at each h(Z).
    // With heat loss the unburnt mixture may have no temperature (above
    // 200 K) at h(Z): it gets 200 K there and `exact` false.
    Flamelet mixing_state(bool* exact = nullptr) const;
    Flamelet equilibrium_state(int threads = 1) const;

    // The steady flamelet at chi_st from `f` (overwritten). False when
    // neither Newton's method nor the false time steps reach it; `f` then
    // holds the last state tried. `time_rounds` >= 0 limits the rounds of
    // false time steps (default: the options').
    bool solve(double chi_st, Flamelet& f, int time_rounds = -1);

    // The steady flamelet on which `c` holds, chi_st an unknown too, from `f`
    // (its chi_st the first guess; overwritten). Newton's method alone, on
    // the system bordered by c's row and the column of d/d ln chi_st; the
    // solution then passes the plain step test at its chi_st (from the last
    // factors when they are close, with a margin, else a fresh Jacobian).
    // `kept_refresh` > 0: the factors kept from the last constrained
    // solution serve while chi_st is within this share of theirs (else 5 %).
    bool solve_constrained(const Constraint& c, Flamelet& f, double kept_refresh = 0.0);

    // The weighted norm of the full Newton step at `f` with a fresh
    // Jacobian: below 1 when the discrete equations hold to the tolerance.
    double step_norm(const Flamelet& f);
    // The discrete residual at `f`: species rows in 1/s, the energy row in
    // erg/g, inner points only, row-major (point, unknown).
    std::vector<double> residual(const Flamelet& f);

    // Net production of each species at a state, wdot W / rho (1/s), the
    // heat release rate (erg/(cm3 s)) and the density (g/cm3).
    struct Sources {
        std::vector<double> S;
        double hrr = 0.0, rho = 0.0, W = 0.0;
    };
    Sources sources(double T, const double* Y);
    // d S / d(Y, T) of those sources as the Newton iteration takes it:
    // kk rows, kk + 1 columns (the mass fractions, then T), column-major.
    std::vector<double> source_jacobian(double T, const double* Y);

    // The last T of the ends (from h at the streams' compositions).
    double T_end(int which) const { return which == 0 ? T_ox_ : T_fuel_; }

    struct Impl;  // the solver's arrays and Jacobian, in its source

private:
    void start_at_streams(Flamelet& f);
    std::unique_ptr<Impl> impl_;  // freed also when the constructor throws
    const Mechanism& mech_;
    Problem pb_;
    Options opt_;
    int kk_ = 0;
    double T_ox_ = 0.0, T_fuel_ = 0.0;
};

// The burning branch by continuation in chi_st up to its turning point.
struct Branch {
    std::vector<Flamelet> burning;  // ascending chi_st, last at chi_q
    double chi_q = 0.0;
    Flamelet extinguished;             // the mixing solution just beyond chi_q
    bool found = false;                // false: no turning point within the limits
    std::string failure;               // why not, when !found
    std::string extinguished_failure;  // no extinguished solution: why
    // The search's cost, failed attempts included.
    int newton_iterations = 0, jacobian_evaluations = 0, attempts = 0;
    void add_cost(const Flamelet& f) {
        newton_iterations += f.newton_iterations;
        jacobian_evaluations += f.jacobian_evaluations;
        ++attempts;
    }
};

struct BranchOptions {
    double chi_start = 1.0;  // 1/s: the first flamelet, from equilibrium
    double growth = 3.0;     // first ratio between successive chi_st
    double max_growth = 10.0;
    double q_tolerance = 0.005;  // relative bracket of chi_q
    double chi_limit = 1.0e8;    // 1/s: no turning point below: failure
    // Rounds of false time steps a small continuation step near the turning
    // point may take (past it a step then fails after a few, not after the
    // solver's all). None: from the secant start Newton alone finds the same
    // chi_q on methane over GRI-Mech 3.0 at 1-10 atm and heat losses up to
    // 0.2, for a third fewer iterations.
    int step_time_rounds = 0;
};

// A state is burning while its largest excess over the mixing temperature
// is at least this share of the equilibrium's.
inline constexpr double kBurningShare = 0.1;
// A continuation step may lower T_max by at most this share of its excess
// over mixing; a larger drop left the branch.
inline constexpr double kMaxDropShare = 0.2;

Branch burning_branch(Solver& s, const Flamelet& equilibrium, const BranchOptions& o = {});

// Flamelets at the ascending `chi` (each at most chi_q): those below the
// first stored flamelet downwards from it, each from the last one solved;
// the others from the closest stored burning flamelet below or the one
// before. A flamelet that fails has burning == false and an empty T.
std::vector<Flamelet> along_branch(Solver& s, const Branch& b, const std::vector<double>& chi);

// The unstable middle branch from the turning point down to within
// `mixing_margin` K of the mixing state, by pseudo-arc-length continuation:
// chi_st an unknown, the distance along the secant of the last two states
// prescribed.
struct MiddleOptions {
    double mixing_margin = 5.0;  // K: the largest excess over mixing at the end
    double first_step = 0.05;    // arc length (T in 1000 K, Y, ln chi_st)
    // Longer steps lose the curve sooner near mixing (GRI-Mech 3.0 methane,
    // 101 points, secant steps: 0.5 ends at T_max 556 K, 0.3 at 381 K).
    double max_step = 0.3;
    double min_step = 1.0e-3;  // a smaller step means the trace is lost
    double growth = 1.3;
    // With terms: the trace also ends at its first state where stop.of()
    // falls below stop.value (the lowest progress a table needs).
    Constraint stop;
};

struct MiddleBranch {
    std::vector<Flamelet> middle;  // from chi_q down to the mixing margin or the stop
    // Reached the mixing margin. Close to mixing chi_st falls by orders of
    // magnitude a kelvin and Newton's method may lose the curve first:
    // `failure` says where the trace ended.
    bool complete = false;
    bool stopped = false;  // ended at MiddleOptions::stop
    // With heat loss the mixing state may not exist (the unburnt mixture
    // has no temperature above kTFloor somewhere): the curve then ends where
    // T there falls within the mixing margin of kTFloor, short of mixing.
    bool floored = false;
    std::string failure;  // where the trace was lost, or why it ended short of mixing
    int newton_iterations = 0, jacobian_evaluations = 0, attempts = 0;
};

MiddleBranch middle_branch(Solver& s, const Branch& b, const MiddleOptions& o = {});

// The whole curve from the smallest chi_st of the branch to the mixing
// state, `levels` flamelets evenly spaced in the progress variable of
// `species` (0-based) at z_st. The first is b.burning.front(), the last the
// extinguished flamelet; each has `burning` or `middle` set by where it
// lies. Past the turning point each level is solved with its progress
// prescribed, from those before it; one that cannot be reached so is
// bridged by arc length, and after two bridges the trace goes on from the
// march past the lowest level; where a bridge or that trace is lost, what it
// reached is kept. The levels left are each taken at their first crossing of
// the march. A level that fails has an empty T.
struct SCurve {
    std::vector<Flamelet> flamelets;
    std::vector<double> lambda;  // the target of each
    int failed = 0;  // levels not reached, those past the curve's end left out
    // Where the trace was lost, if it was, or where the curve ends.
    std::string failure;
    // The curve ends at the temperature floor (MiddleBranch::floored) at this
    // lambda: the levels below have no flamelet, an empty T, and are not
    // failures. NaN where the curve goes on to mixing.
    double end_lambda = std::numeric_limits<double>::quiet_NaN();
    bool beyond_end(std::size_t i) const { return flamelets[i].T.empty() && lambda[i] < end_lambda; }
    int newton_iterations = 0, jacobian_evaluations = 0;  // of the levels, failed attempts included
    // The arc-length traces (bridges and the trace past the lowest level),
    // failed attempts included.
    int trace_newton = 0, trace_jacobians = 0, trace_attempts = 0, trace_states = 0;
    std::vector<Flamelet> traced;  // their states, in the order found
};
SCurve lambda_levels(Solver& s, const Branch& b, const std::vector<int>& species, int levels);
// The stop of the middle branch's trace for lambda_levels: the progress at
// z_st of its lowest level above the mixing state.
Constraint lowest_level_stop(const Solver& s, const Branch& b, const std::vector<int>& species, int levels);

// True when the state is burning against the mixing and equilibrium states.
bool is_burning(const Flamelet& f, const Flamelet& mixing, const Flamelet& equilibrium);

}  // namespace mx::flamelet
