// States on which the element-potential iteration alone fails: each must
// still give the equilibrium, checked independently of the solver's own
// measures, and a coarse scan of ordinary states must have no failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "io/units.h"
#include "tests/support/mechfixtures.h"
#include "tests/support/paths.h"
#include "tests/support/solver_fill.h"
#include "tests/support/table_text.h"
#include "vqlib/vqlib.h"

using namespace mx;
using mxtest::LoadedMechanism;
using mxtest::SolverArrays;
namespace fs = std::filesystem;

namespace {

constexpr int kLog = 41;

class VqRecover : public ::testing::Test {
protected:
    void SetUp() override {
        units::reset();
        reset_solver_state();
    }
    void TearDown() override { units::reset(); }
};

// Linking files by name: the reference ones and the bundled sets converted
// by the interpreter once per run. Loading sets the library's layout, so
// each use loads its own copy.
fs::path mech_file(const std::string& name) {
    if (name == "gri30" || name == "h2o2n2") return mxtest::reference_dir() / "linking" / (name + ".chem.bin");
    static mxtest::TempDir work;
    const fs::path file = work.path() / (name + ".chem.bin");
    if (!fs::exists(file)) {
        std::string cmd;
        for (const fs::path& p : {mxtest::bin_dir() / "mvinterp", mxtest::source_dir() / "data" / (name + ".inp")}) {
            cmd += '\'';
            cmd += p.string();
            cmd += "' ";
        }
        cmd += "-o '";
        cmd += file.string();
        cmd += '\'';
        EXPECT_EQ(mxtest::run_in(work.path(), cmd), 0);
    }
    return file;
}

LoadedMechanism mechanism(const std::string& name) { return mxtest::load_file(mech_file(name)); }

bool needs_reference(const std::string& mech) { return mech == "gri30" || mech == "h2o2n2"; }

// Element balance (to `rel` of each population) and, for every species
// above 1e-30, g/RT + ln x = sum of its atoms times the potentials. A state
// the iteration ends by its early test holds these to 1e-8 only.
void expect_equilibrium(SolverArrays& a, double rel = 1e-10) {
    const int NA = a.I(EP[ep::n_elements]);
    const int NS = a.I(EP[ep::n_species]);
    const int nb = a.I(EP[ep::n_basis]);
    auto atoms = [&](int i, int j) { return a.I(EP[ep::atoms] + i + EP[ep::atoms_ld] * j); };
    for (int i = 1; i <= NA; ++i) {
        double held = 0.0;
        for (int j = 1; j <= NS; ++j) held += atoms(i, j) * a.R(EP[ep::species_mols] + j);
        const double b = a.R(EP[ep::populations] + i);
        EXPECT_NEAR(held, b, rel * std::fabs(b)) << "element " << i;
    }
    for (int j = 1; j <= NS; ++j) {
        const double x = a.R(EP[ep::mol_fractions] + j);
        if (!(x > 1e-30)) continue;
        double mu = 0.0, big = 0.0;
        for (int m = 1; m <= nb; ++m) {
            const double t = atoms(a.I(EP[ep::basis_elements] + m), j) * a.R(EP[ep::potentials] + m);
            mu += t;
            big = std::max(big, std::fabs(t));
        }
        EXPECT_NEAR(a.R(EP[ep::g_rt] + j) + std::log(x), mu, rel * std::max(1.0, big)) << "species " << j;
    }
}

struct Window {
    const char* what;
    const char* mech;
    std::vector<std::pair<std::string, double>> mix;
    double T, Patm;
};

const std::vector<Window>& windows() {
    static const std::vector<Window> w = {
        {"methane phi 1.2, 0.01 atm", "gri30", {{"CH4", 1.2}, {"O2", 2}, {"N2", 7.52}}, 1620, 0.01},
        {"methane phi 1.2, 1 atm", "gri30", {{"CH4", 1.2}, {"O2", 2}, {"N2", 7.52}}, 1605, 1},
        {"methane phi 1.2, 100 atm", "gri30", {{"CH4", 1.2}, {"O2", 2}, {"N2", 7.52}}, 1640, 100},
        {"methane phi 1.3", "gri30", {{"CH4", 1.3}, {"O2", 2}, {"N2", 7.52}}, 1400, 1},
        {"methane phi 1.5", "gri30", {{"CH4", 1.5}, {"O2", 2}, {"N2", 7.52}}, 825, 1},
        {"methane phi 1.7", "gri30", {{"CH4", 1.7}, {"O2", 2}, {"N2", 7.52}}, 865, 1},
        {"stoichiometric hydrogen, cold", "gri30", {{"H2", 2}, {"O2", 1}, {"N2", 3.76}}, 247, 1},
        {"stoichiometric methane, cold", "gri30", {{"CH4", 1}, {"O2", 2}, {"N2", 7.52}}, 247, 1},
        {"stoichiometric hydrogen, cold, small set", "h2o2n2", {{"H2", 2}, {"O2", 1}, {"N2", 3.76}}, 247, 1},
        {"hydrogen-rich", "gri30", {{"H2", 0.7320}, {"O2", 0.05627}, {"N2", 0.2117}}, 417, 1},
        {"trace argon below the floor", "gri30", {{"CH4", 1}, {"O2", 2}, {"N2", 7.52}, {"AR", 1e-34}}, 2000, 1},
    };
    return w;
}

SolverArrays solve_tp(LoadedMechanism& m, const std::vector<double>& x, double T, double Patm, int kmon = 0) {
    SolverArrays a = mxtest::fill_solver(m, x, T, Patm, kmon, kLog);
    a.tp(1);
    return a;
}

}  // namespace

TEST_F(VqRecover, WindowsConvergeToTheEquilibrium) {
    for (const Window& w : windows()) {
        SCOPED_TRACE(w.what);
        if (needs_reference(w.mech) && !mxtest::have_reference()) continue;
        reset_solver_state();
        LoadedMechanism m = mechanism(w.mech);
        SolverArrays a = solve_tp(m, mxtest::mixture(m, w.mix), w.T, w.Patm);
        ASSERT_EQ(a.kerr(), 0);
        expect_equilibrium(a);
    }
}

// The trace element's atoms stay in its species; the rest of the state is
// the state without that element.
TEST_F(VqRecover, TraceElementBelowTheFloorKeepsItsAtoms) {
    if (!mxtest::have_reference()) GTEST_SKIP() << "no reference data";
    LoadedMechanism m = mechanism("gri30");
    const auto with = mxtest::mixture(m, {{"CH4", 1}, {"O2", 2}, {"N2", 7.52}, {"AR", 1e-34}});
    const auto without = mxtest::mixture(m, {{"CH4", 1}, {"O2", 2}, {"N2", 7.52}});
    SolverArrays a = solve_tp(m, with, 2000.0, 1.0);
    reset_solver_state();
    SolverArrays b = solve_tp(m, without, 2000.0, 1.0);
    ASSERT_EQ(a.kerr(), 0);
    ASSERT_EQ(b.kerr(), 0);
    const int ar = a.species("AR");
    double total = 0.0;
    for (double v : with) total += v;
    const double ar_mols = with[static_cast<std::size_t>(ar - 1)] / total;
    EXPECT_NEAR(a.R(EP[ep::species_mols] + ar), ar_mols, 1e-12 * ar_mols);
    for (int k = 1; k <= a.NSPEC; ++k) {
        if (k == ar) continue;
        EXPECT_NEAR(a.R(TP[tp::mole_fractions] + k), b.R(TP[tp::mole_fractions] + k),
                    1e-9 * b.R(TP[tp::mole_fractions] + k) + 1e-20)
            << k;
    }
}

// A pressure-volume search whose third trial lands in a window.
TEST_F(VqRecover, SearchThroughAWindowKeepsItsHeldQuantities) {
    if (!mxtest::have_reference()) GTEST_SKIP() << "no reference data";
    LoadedMechanism m = mechanism("gri30");
    const auto x = mxtest::mixture(m, {{"CH4", 1.5}, {"O2", 2}, {"N2", 7.52}});
    SolverArrays a = mxtest::fill_solver(m, x, 1000.0, 1.0, 1, kLog);
    const double P = a.P(), v = a.v();
    std::string log;
    units::capture(kLog, &log);
    a.rop(kprob::kPV);
    units::capture(kLog, nullptr);
    ASSERT_EQ(a.kerr(), 0);
    EXPECT_NEAR(a.T(), 917.31, 0.01);
    EXPECT_EQ(a.P(), P);
    EXPECT_NEAR(a.v(), v, 1e-6 * v);
    EXPECT_GE(mxtest::count_of(log, " Equilibrium recovered by"), 1) << log;
    expect_equilibrium(a, 1e-8);
}

// A few hundred ordinary states across richness, temperature and pressure.
TEST_F(VqRecover, CoarseScanHasNoFailure) {
    struct Set {
        const char* mech;
        const char* fuel;
        double o2_per_fuel;  // stoichiometric O2 per fuel molecule
    };
    for (const Set& s : {Set{"gri30", "CH4", 2.0}, Set{"gri30", "H2", 0.5}, Set{"ch4_air", "CH4", 2.0},
                         Set{"h2_air", "H2", 0.5}}) {
        if (needs_reference(s.mech) && !mxtest::have_reference()) continue;
        LoadedMechanism m = mechanism(s.mech);
        for (double phi : {0.5, 1.0, 1.2, 1.5, 1.7, 2.5})
            for (double T : {245.0, 420.0, 700.0, 825.0, 1000.0, 1400.0, 1620.0, 2200.0, 3000.0})
                for (double Patm : {0.01, 1.0, 100.0}) {
                    SCOPED_TRACE(testing::Message() << s.mech << " " << s.fuel << " phi " << phi << " T " << T
                                                    << " P " << Patm);
                    reset_solver_state();
                    const auto x = mxtest::mixture(m, {{s.fuel, phi / s.o2_per_fuel}, {"O2", 1.0}, {"N2", 3.76}});
                    SolverArrays a = solve_tp(m, x, T, Patm);
                    ASSERT_EQ(a.kerr(), 0);
                }
    }
}

// The monitor names the remedy that ran: the second pairing rule where the
// first cycles, the dual iteration where species straddle the floor.
TEST_F(VqRecover, MonitorSaysWhichRemedyRan) {
    if (!mxtest::have_reference()) GTEST_SKIP() << "no reference data";
    struct Case {
        std::vector<std::pair<std::string, double>> mix;
        double T;
        const char* line;
    };
    for (const Case& c : {Case{{{"CH4", 1.2}, {"O2", 2}, {"N2", 7.52}}, 1620.0,
                               " Equilibrium recovered by a fresh estimate keeping replacements of zero gain."},
                          Case{{{"H2", 2}, {"O2", 1}, {"N2", 3.76}}, 247.0,
                               " Equilibrium recovered by Newton iteration on the dual of the element potentials."}}) {
        SCOPED_TRACE(c.T);
        reset_solver_state();
        LoadedMechanism m = mechanism("gri30");
        std::string log;
        units::capture(kLog, &log);
        SolverArrays a = solve_tp(m, mxtest::mixture(m, c.mix), c.T, 1.0, 1);
        units::capture(kLog, nullptr);
        ASSERT_EQ(a.kerr(), 0);
        EXPECT_EQ(mxtest::count_of(log, " Equilibrium recovered by"), 1) << log;
        EXPECT_EQ(mxtest::count_of(log, c.line), 1) << log;
    }
}

// A state without an equilibrium stays a failure: no remedy may report one,
// and the iteration's status is kept.
TEST_F(VqRecover, StateWithoutEquilibriumStaysAFailure) {
    LoadedMechanism m = mxtest::load_mechanism(mxtest::h2_air_fixture());
    SolverArrays a = mxtest::fill_solver(m, mxtest::mixture(m, {{"H2", 2.0}, {"O2", 1.0}, {"N2", 3.76}}), 2000.0, 1.0);
    // Nitrogen keeps its population but leaves every species: nothing holds
    // it, and N2, now without atoms, alone has a mol fraction above 1.
    int nitrogen = 0;
    for (int i = 1; i <= a.I(EP[ep::n_elements]); ++i)
        if (trimmed(a.AN()(i)) == "N") nitrogen = i;
    ASSERT_GT(nitrogen, 0);
    for (int j = 1; j <= a.NSPEC; ++j) a.I(EP[ep::atoms] + nitrogen + EP[ep::atoms_ld] * j) = 0;
    a.tp(1);
    EXPECT_NE(a.kerr(), 0);
}
