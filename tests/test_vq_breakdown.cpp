// States the solver must never call converged: mol fractions that are not
// numbers, and estimates built on a basis species whose mols came out a hair
// below zero. Converged states are checked against the equilibrium
// conditions themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "io/units.h"
#include "tests/support/mechfixtures.h"
#include "tests/support/paths.h"
#include "tests/support/solver_fill.h"
#include "vqlib/state.h"
#include "vqlib/vqlib.h"

using namespace mx;
using mxtest::LoadedMechanism;
using mxtest::SolverArrays;
namespace fs = std::filesystem;

namespace {

class VqBreakdown : public ::testing::Test {
protected:
    void SetUp() override {
        units::reset();
        reset_solver_state();
    }
    void TearDown() override { units::reset(); }
};

// The solution in the work arrays is an equilibrium of its element
// populations: every number finite, atoms conserved by the species mols,
// the mol fractions of the phase summing to 1 and g_j/RT + ln x_j equal to
// the element potentials summed over the atoms of j. The bounds are those of
// the iteration's early exit (mol fractions evaluated before a last potential
// change below 1e-8).
void expect_equilibrium(SolverArrays& a) {
    const int na = a.I(EP[ep::n_elements]), ns = a.I(EP[ep::n_species]), nb = a.I(EP[ep::n_basis]);
    for (int m = 1; m <= nb; ++m) ASSERT_TRUE(std::isfinite(a.R(EP[ep::potentials] + m))) << "potential " << m;
    double xsum = 0.0;
    for (int j = 1; j <= ns; ++j) {
        ASSERT_TRUE(std::isfinite(a.R(EP[ep::mol_fractions] + j))) << "species " << j;
        EXPECT_GE(a.R(EP[ep::mol_fractions] + j), 0.0) << "species " << j;
        if (a.I(EP[ep::species_status] + j) != 4) xsum += a.R(EP[ep::mol_fractions] + j);
    }
    EXPECT_NEAR(xsum, 1.0, 1e-10);
    for (int i = 1; i <= na; ++i) {
        const double b = a.R(EP[ep::populations] + i);
        double s = 0.0, scale = std::fabs(b);
        for (int j = 1; j <= ns; ++j) {
            const double t = atoms(a.IW(), i, j) * a.R(EP[ep::species_mols] + j);
            s += t;
            scale = std::fmax(scale, std::fabs(t));
        }
        EXPECT_NEAR(s, b, 1e-8 * scale) << "element " << i;
    }
    for (int j = 1; j <= ns; ++j) {
        const double xj = a.R(EP[ep::mol_fractions] + j);
        if (a.I(EP[ep::species_status] + j) == 4 || xj < 1e-200) continue;
        double s = 0.0, count = 0.0;
        for (int m = 1; m <= nb; ++m) {
            const int e = a.I(EP[ep::basis_elements] + m);
            s += atoms(a.IW(), e, j) * a.R(EP[ep::potentials] + m);
            count += std::abs(atoms(a.IW(), e, j));
        }
        EXPECT_NEAR(a.R(EP[ep::g_rt] + j) + std::log(xj), s, 1e-8 * count + 1e-12 * std::fabs(s)) << "species " << j;
    }
}

std::string quoted(const fs::path& p) {
    std::string q(1, '\'');
    q += p.string();
    q += '\'';
    return q;
}

std::vector<double> mole_fractions(SolverArrays& a) {
    std::vector<double> x(static_cast<std::size_t>(a.NSPEC));
    for (int k = 1; k <= a.NSPEC; ++k) x[static_cast<std::size_t>(k - 1)] = a.R(TP[tp::mole_fractions] + k);
    return x;
}

}  // namespace

// A Gibbs function that is not a number spoils the mol fractions of its
// phase; the iteration must give up instead of taking the untouched error
// measures for convergence.
TEST_F(VqBreakdown, MolFractionsThatAreNotNumbersAreNoConvergence) {
    LoadedMechanism m = mxtest::load_mechanism(mxtest::h2_air_fixture());
    SolverArrays a = mxtest::fill_solver(m, mxtest::mixture(m, {{"H2", 2.0}, {"O2", 1.0}, {"N2", 3.76}}), 2500.0, 1.0);
    a.tp(1);
    ASSERT_EQ(a.kerr(), 0);
    expect_equilibrium(a);
    for (const char* name : {"OH", "H2O"}) {
        SCOPED_TRACE(name);
        SolverArrays b = a;
        b.R(EP[ep::g_rt] + b.species(name)) = std::numeric_limits<double>::quiet_NaN();
        VQEQLB(b.NA, b.NSPEC, b.NIWORK, b.NRWORK, b.AN(), b.SN(), b.IW(), b.RW(), 0);
        EXPECT_NE(b.kerr(), 0);
    }
}

// A basis species whose mols are a rounding error below zero carries no
// logarithm into the potentials: they stay finite, and the other basis
// species keep their mol fractions exactly.
TEST_F(VqBreakdown, BasisSpeciesJustBelowZeroGivesFinitePotentials) {
    LoadedMechanism m = mxtest::load_mechanism(mxtest::h2_air_fixture());
    SolverArrays a = mxtest::fill_solver(m, mxtest::mixture(m, {{"H2", 2.0}, {"O2", 1.0}, {"N2", 3.76}}), 2500.0, 1.0);
    a.tp(1);
    ASSERT_EQ(a.kerr(), 0);
    const int nb = a.I(EP[ep::n_basis]);
    for (int neg = 1; neg <= nb; ++neg) {
        SolverArrays b = a;
        const int bneg = b.I(EP[ep::basis_species] + neg);
        SCOPED_TRACE(mx::trimmed(b.SN()(bneg)));
        b.R(EP[ep::mol_fractions] + bneg) = -3.0e-14;
        double value = 0.0;
        int entering = 0;
        VQIESL(b.NSPEC, b.NIWORK, b.NRWORK, b.SN(), b.IW(), b.RW(), 1, value, entering);
        ASSERT_EQ(b.kerr(), 0);
        for (int m = 1; m <= nb; ++m) {
            const int bs = b.I(EP[ep::basis_species] + m);
            double s = 0.0;
            for (int n = 1; n <= nb; ++n) {
                const double lam = b.R(EP[ep::potentials] + n);
                ASSERT_TRUE(std::isfinite(lam));
                s += atoms(b.IW(), b.I(EP[ep::basis_elements] + n), bs) * lam;
            }
            const double want = b.R(EP[ep::g_rt] + bs) + (m == neg ? 0.0 : std::log(b.R(EP[ep::mol_fractions] + bs)));
            EXPECT_NEAR(s, want, 1e-10 * std::fmax(1.0, std::fabs(want))) << "position " << m;
        }
    }
}

// The methane-air equilibrium at 2400 K, trace species and all, used as the
// input of a fixed-state problem. Its atoms are the stoichiometric ones to
// within the first solution's tolerance, so the linear step of the estimate
// ends with O2 in the basis at a trace of mols; what follows must be the
// same equilibrium as that of CH4/O2/N2.
TEST_F(VqBreakdown, MethaneAirEquilibriumWithItsTracesAsInput) {
    mxtest::TempDir work;
    const fs::path bin = work.path() / "ch4.chem.bin";
    if (!fs::exists(mxtest::bin_dir() / "mvinterp")) GTEST_SKIP() << "mvinterp not built";
    std::string cmd;
    for (const fs::path& p : {mxtest::bin_dir() / "mvinterp", mxtest::source_dir() / "data" / "ch4_air.inp"}) {
        cmd += quoted(p);
        cmd += ' ';
    }
    cmd += "-o ";
    cmd += quoted(bin);
    ASSERT_EQ(mxtest::run_in(work.path(), cmd), 0);
    LoadedMechanism m = mxtest::load_file(bin);
    const std::vector<double> fresh = mxtest::mixture(m, {{"CH4", 1.0}, {"O2", 2.0}, {"N2", 7.52}});
    SolverArrays first = mxtest::fill_solver(m, fresh, 2400.0, 1.0);
    first.tp(1);
    ASSERT_EQ(first.kerr(), 0);
    const std::vector<double> burnt = mole_fractions(first);
    int traces = 0;
    for (double x : burnt) traces += x > 0.0 && x < 1e-12;
    ASSERT_GT(traces, 0) << "the input must carry trace species";

    for (double T : {2200.0, 2300.0, 2400.0, 2600.0, 3000.0}) {
        SCOPED_TRACE("T = " + std::to_string(T));
        SolverArrays ref = mxtest::fill_solver(m, fresh, T, 1.0);
        ref.tp(1);
        ASSERT_EQ(ref.kerr(), 0);
        expect_equilibrium(ref);
        SolverArrays a = mxtest::fill_solver(m, burnt, T, 1.0);
        a.tp(1);
        ASSERT_EQ(a.kerr(), 0);
        expect_equilibrium(a);
        const std::vector<double> x = mole_fractions(a), xr = mole_fractions(ref);
        for (std::size_t k = 0; k < x.size(); ++k) {
            if (xr[k] > 1e-6) {
                EXPECT_NEAR(x[k], xr[k], 1e-7 * xr[k]) << mx::trimmed(a.SN()(static_cast<int>(k + 1)));
            }
        }
    }
}
