#pragma once
// Solver work arrays filled from a loaded mechanism the way the equilibrium
// interface fills them, so tests can drive the solver routines directly.
#include <string>
#include <vector>

#include "io/view.h"
#include "tests/support/mechfixtures.h"

namespace mxtest {

struct SolverArrays {
    int NELEM = 0, NSPEC = 0, NA = 0;
    int NIWORK = 0, NRWORK = 0, NXWORK = 0;
    int LENI = 0, LENR = 0;
    std::vector<int> iw;      // solver integers, then the interface's
    std::vector<double> rw;   // solver reals, then the interface's (XWORK)
    mx::NameArray enames, snames;

    mx::IView IW() { return mx::IView(iw.data(), NIWORK); }
    mx::RView RW() { return mx::RView(rw.data(), NRWORK); }
    mx::RView XW() { return mx::RView(rw.data() + NRWORK, NXWORK); }
    mx::NameView AN() { return mx::NameView(enames); }
    mx::NameView SN() { return mx::NameView(snames); }

    int& I(int n) { return iw[static_cast<std::size_t>(n - 1)]; }
    double& R(int n) { return rw[static_cast<std::size_t>(n - 1)]; }

    // Species index by name (1-based), 0 when absent.
    int species(const std::string& name);

    // Shorthands for the slots of the fixed-state layer.
    double& T();
    double& P();
    double& h();
    double& s();
    double& u();
    double& v();
    int& kerr();

    void tp(int kstart);   // VQTP
    void rop(int kprob);   // VQROP
};

// Sizes the arrays with EQLEN, writes the interface's mechanism tables and
// constants, partitions the solver part (VQSPTS) and loads the solver's
// inputs for the mixture X (mechanism order, normalised here) at T [K] and
// P [atm]: atom counts, populations, species data, tp::pressure and
// tp::temperature = P, T, tp::enthalpy to tp::volume = the mixture's own h,
// s, u, v in solver units; rp::t_estimate = T.
// The monitor goes to unit `lout` at level `kmon`.
SolverArrays fill_solver(LoadedMechanism& m, const std::vector<double>& X, double T, double Patm, int kmon = 0,
                         int lout = 40);

// The same problem with a second, condensed phase: one more species, a copy
// of `species` (same atoms and table) whose 298.15 K enthalpy is lower by
// `dh_kcal` and whose density is `rho` g/cm3. The interface's tables are
// copied behind the new solver part, so the table positions stay valid.
SolverArrays with_condensed_copy(SolverArrays& gas, const std::string& species, double dh_kcal, double rho,
                                 int lout = 40);

// Mole fractions over the mechanism's species from name/amount pairs.
std::vector<double> mixture(LoadedMechanism& m, const std::vector<std::pair<std::string, double>>& parts);

// One atmosphere in Pa, as the interface uses it (MVRP's value times 0.1, single precision).
double one_atm_pa(LoadedMechanism& m);

}  // namespace mxtest
