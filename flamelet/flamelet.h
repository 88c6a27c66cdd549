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
    // What reaching it cost, from the start it was given.
    int newton_iterations = 0, jacobian_evaluations = 0, time_steps = 0;
    double T_max() const;
};

struct Options {
    double rtol = 1.0e-9;     // of the Newton step, relative
    double atol_Y = 1.0e-13;  // and absolute, mass fractions
    double atol_T = 1.0e-7;   // K
    int max_newton = 50;      // iterations of one steady attempt
    int max_time_rounds = 30;
    int jacobian_threads = 1;  // points of the Jacobian on this many threads
};

// chi(Z) / chi_st of the erfc profile; 0 at both ends.
double chi_shape(double z, double z_st);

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

    // The last T of the ends (from h at the streams' compositions).
    double T_end(int which) const { return which == 0 ? T_ox_ : T_fuel_; }

    struct Impl;  // the solver's arrays and Jacobian, in its source

private:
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
    // Rounds of false time steps a continuation step may take: past the
    // turning point a step then fails after a few, not after the solver's all.
    int step_time_rounds = 1;
};

// A state is burning while its largest excess over the mixing temperature
// is at least this share of the equilibrium's.
inline constexpr double kBurningShare = 0.1;
// A continuation step may lower T_max by at most this share of its excess
// over mixing; a larger drop left the branch.
inline constexpr double kMaxDropShare = 0.2;

Branch burning_branch(Solver& s, const Flamelet& equilibrium, const BranchOptions& o = {});

// Flamelets at the ascending `chi` (each at most chi_q), each from the
// closest stored burning flamelet below it or the one before it.
// A flamelet that fails has burning == false and an empty T.
std::vector<Flamelet> along_branch(Solver& s, const Branch& b, const std::vector<double>& chi);

// True when the state is burning against the mixing and equilibrium states.
bool is_burning(const Flamelet& f, const Flamelet& mixing, const Flamelet& equilibrium);

}  // namespace mx::flamelet
