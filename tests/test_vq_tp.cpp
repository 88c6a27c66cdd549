// Fixed temperature-pressure step, species data from the interface's
// tables, and the terminal dialogue for species without tables.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/table_text.h"
#include "eqlib/eqlib.h"
#include "io/units.h"
#include "mvlib/mvlib.h"
#include "tests/support/mechfixtures.h"
#include "tests/support/paths.h"
#include "tests/support/solver_fill.h"
#include "vqlib/vqlib.h"

using namespace mx;
using mxtest::LoadedMechanism;
using mxtest::SolverArrays;

namespace {

using mxtest::count_of;

// Loading also sets the library's layout block, so every test loads its own.
LoadedMechanism fixture_mech() { return mxtest::load_mechanism(mxtest::h2_air_fixture()); }

// Burns completely to water. The 6.76 mols are scaled to a total of one, which the hydrogen
// balance further down relies on.
std::vector<double> stoich_h2_air(LoadedMechanism& m) {
    return mxtest::mixture(m, {{"H2", 2.0}, {"O2", 1.0}, {"N2", 3.76}});
}

class VqTp : public ::testing::Test {
protected:
    // Clears captured units and kept solver values, so that a continuation in one test cannot pick
    // up a state stored by another.
    void SetUp() override {
        units::reset();
        reset_solver_state();
    }
    void TearDown() override { units::reset(); }
};

// Mass fractions of the solver's state in a plain vector view.
std::vector<double> state_mass_fractions(SolverArrays& a) {
    // The library routines take mass fractions as a vector from 0, while the solver numbers
    // species from 1 after the item in TP; the loop shifts between the two.
    std::vector<double> y(static_cast<std::size_t>(a.NSPEC));
    for (int k = 1; k <= a.NSPEC; ++k) y[static_cast<std::size_t>(k - 1)] = a.R(TP[tp::mass_fractions] + k);
    return y;
}

}  // namespace

TEST_F(VqTp, TableEvaluationAgreesWithLibraryThermoInsideAndOutsideTheFits) {
    LoadedMechanism m = fixture_mech();
    SolverArrays a = mxtest::fill_solver(m, stoich_h2_air(m), 300.0, 1.0);
    std::vector<double> h(static_cast<std::size_t>(a.NSPEC)), h0(h.size()), s(h.size());
    // The tables hold enthalpy relative to the temperature in RPAR[4], while the library returns
    // it on its own zero. Subtracting the library value at that temperature puts both on the same
    // zero.
    MVHML(RPAR[4], m.i(), m.r(), RView(h0));
    // The temperatures run past the ends of the fitted ranges on purpose: the extrapolation must
    // agree with the library as well.
    for (double T : {250.0, 300.0, 700.0, 1000.0, 1500.0, 3000.0, 5000.0, 6500.0}) {
        MVHML(T, m.i(), m.r(), RView(h));
        MVSML(T, m.i(), m.r(), RView(s));
        for (int k = 1; k <= a.NSPEC; ++k) {
            double H = 0.0, S = 0.0;
            VQTIHS(a.NSPEC, a.NXWORK, a.XW(), k, T, H, S);
            const double Hlib = (h[k - 1] - h0[k - 1]) * RPAR[1];
            // Dividing by RPAR[2] makes the library's entropy dimensionless, and RPAR[3] brings it
            // to the unit of the tables.
            const double Slib = s[k - 1] * RPAR[3] / RPAR[2];
            // The added 1 keeps the tolerance usable close to the reference temperature, where the
            // enthalpy goes through zero.
            EXPECT_NEAR(H, Hlib, 1e-10 * (1.0 + std::fabs(Hlib))) << "species " << k << " T " << T;
            EXPECT_NEAR(S, Slib, 1e-10 * Slib) << "species " << k << " T " << T;
        }
    }
}

TEST_F(VqTp, TableTemperatureAtABreakpointUsesTheLowerRange) {
    LoadedMechanism m = fixture_mech();
    SolverArrays a = mxtest::fill_solver(m, stoich_h2_air(m), 300.0, 1.0);
    // Positions in IPAR count from the start of the real workspace, but XW begins after its first
    // NRWORK items. Each index into XW therefore has NRW subtracted.
    const int NRW = IPAR[ipar::kNRWORK];
    const double Tb = a.XW()(IPAR[ipar::kRangeBounds] + 1 - NRW);  // second breakpoint of species 1
    double Hb = 0.0, Sb = 0.0, Hup = 0.0, Sup = 0.0;
    VQTIHS(a.NSPEC, a.NXWORK, a.XW(), 1, Tb, Hb, Sb);
    // The smallest practical step into the upper range: for a breakpoint at 1000 K it would be
    // 1e-9 K.
    const double Tup = Tb * (1.0 + 1e-12);
    VQTIHS(a.NSPEC, a.NXWORK, a.XW(), 1, Tup, Hup, Sup);
    // Shift the enthalpy and entropy constants of the upper range only.
    a.XW()(IPAR[ipar::kFitCoefficients] + IPAR[ipar::kCoefsPerRange] + IPAR[ipar::kEnthalpyTerm] - 1 - NRW) += 1000.0;
    // Adding kCoefsPerRange once moves from the first range to the second. Adding it again and
    // subtracting 1 gives the last coefficient of that range, the entropy constant.
    a.XW()(IPAR[ipar::kFitCoefficients] + IPAR[ipar::kCoefsPerRange] + IPAR[ipar::kCoefsPerRange] - 1 - NRW) += 1.0;
    double H = 0.0, S = 0.0;
    VQTIHS(a.NSPEC, a.NXWORK, a.XW(), 1, Tb, H, S);
    // Exact equality shows that nothing of the altered upper range enters at the breakpoint
    // itself; even a small contribution would change the bits.
    EXPECT_EQ(H, Hb);
    EXPECT_EQ(S, Sb);
    VQTIHS(a.NSPEC, a.NXWORK, a.XW(), 1, Tup, H, S);
    // The enthalpy constant enters multiplied by RPAR[1] * RPAR[2] and without T, so a shift of
    // 1000 gives the same change at any temperature in the range. The entropy constant is scaled
    // by RPAR[3] alone.
    EXPECT_NEAR(H - Hup, RPAR[1] * RPAR[2] * 1000.0, 1e-9);
    EXPECT_NEAR(S - Sup, RPAR[3], 1e-9);
}

TEST_F(VqTp, EquilibriumMatchesIndependentReferenceCompositions) {
    if (!mxtest::have_reference()) GTEST_SKIP() << "no reference data";
    LoadedMechanism m = mxtest::load_file(mxtest::reference_dir() / "linking" / "h2o2n2.chem.bin");
    std::ifstream in(mxtest::reference_dir() / "equilibrium" / "h2o2n2_tp.csv");
    ASSERT_TRUE(in.good());
    std::string line;
    std::vector<std::string> cols;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string c; std::getline(ss, c, ',');) f.push_back(c);
        // The first line that is neither blank nor a # comment is the heading. Its first two
        // columns are T and the pressure in atmospheres; the rest are species names used to look
        // up the mole fractions.
        if (cols.empty()) {
            cols = f;
            continue;
        }
        const double T = std::stod(f[0]), Patm = std::stod(f[1]);
        // Each row gets a reset and a new start, so its result cannot depend on the order of the
        // rows.
        reset_solver_state();
        SolverArrays a = mxtest::fill_solver(m, mxtest::mixture(m, {{"H2", 2.0}, {"O2", 1.0}, {"N2", 3.76}}), T,
                                             Patm);
        a.T() = T;
        a.tp(1);
        ASSERT_EQ(a.kerr(), 0) << "T " << T << " P " << Patm;
        for (std::size_t c = 2; c < cols.size(); ++c) {
            const int k = a.species(cols[c]);
            ASSERT_GT(k, 0) << cols[c];
            const double ref = std::stod(f[c]);
            // The relative part rules for fractions above 1e-7; below that the floor of 1e-14
            // takes over, so that trace species are not held to meaningless digits.
            EXPECT_NEAR(a.R(TP[tp::mole_fractions] + k), ref, 1e-7 * ref + 1e-14)
                << cols[c] << " at T " << T << " P " << Patm;
        }
        ++rows;
    }
    // Without this, a file holding only a heading would pass with nothing compared.
    EXPECT_GT(rows, 0);
}

TEST_F(VqTp, MixtureStateAgreesWithLibraryProperties) {
    LoadedMechanism m = fixture_mech();
    SolverArrays a = mxtest::fill_solver(m, stoich_h2_air(m), 2000.0, 2.0);
    a.tp(1);
    ASSERT_EQ(a.kerr(), 0);
    EXPECT_DOUBLE_EQ(a.T(), 2000.0);
    std::vector<double> y = state_mass_fractions(a);
    double ysum = 0.0, xsum = 0.0, nsum = 0.0;
    for (int k = 1; k <= a.NSPEC; ++k) {
        ysum += a.R(TP[tp::mass_fractions] + k);
        xsum += a.R(TP[tp::mole_fractions] + k);
        nsum += a.R(EP[ep::species_mols] + k);
        // The fractions are stored twice, in the property block and in the equilibrium block, and
        // both copies must agree.
        EXPECT_NEAR(a.R(TP[tp::mole_fractions] + k), a.R(EP[ep::mol_fractions] + k), 1e-15);
    }
    EXPECT_NEAR(ysum, 1.0, 1e-14);
    EXPECT_NEAR(xsum, 1.0, 1e-12);
    // Hydrogen atoms are conserved in the species mols.
    int kh2 = a.species("H2"), kh2o = a.species("H2O"), kh = a.species("H"), koh = a.species("OH");
    const double natom_h = 2 * a.R(EP[ep::species_mols] + kh2) + 2 * a.R(EP[ep::species_mols] + kh2o) +
                           a.R(EP[ep::species_mols] + kh) + a.R(EP[ep::species_mols] + koh);
    // The 2 mols of H2 carry 4 mols of H atoms. Scaled by the 6.76 mols of mixture this is about
    // 0.592, and the reaction must not change it.
    EXPECT_NEAR(natom_h, 4.0 / 6.76, 1e-10);

    // The library works in cgs units. One pascal is 10 dyn/cm2, and the divisor is 0.1 in single
    // precision.
    const double patm_cgs = mxtest::one_atm_pa(m) / 0.10000000149011612;
    double Hlib = 0.0, Slib = 0.0, RHO = 0.0, W = 0.0;
    MVHBMS(2000.0, RView(y), m.i(), m.r(), Hlib);
    MVSBMS(2.0 * patm_cgs, 2000.0, RView(y), m.i(), m.r(), Slib);
    MVRHOY(2.0 * patm_cgs, 2000.0, RView(y), m.i(), m.r(), RHO);
    MVMMWY(RView(y), m.i(), m.r(), W);
    // 1 erg/g is 1e-4 J/kg, which brings the library's cgs values to the solver's SI units.
    // Entropy below uses the same factor.
    EXPECT_NEAR(a.h(), Hlib * 1e-4, 1e-9 * std::fabs(Hlib * 1e-4));
    EXPECT_NEAR(a.s(), Slib * 1e-4, 1e-4 * Slib * 1e-4);
    // Density in g/cm3 times 1000 is kg/m3, so the specific volume in m3/kg is 1e-3 / RHO.
    EXPECT_NEAR(a.v(), 1e-3 / RHO, 1e-4 * 1e-3 / RHO);
    EXPECT_NEAR(a.R(TP[tp::molar_mass]), W, 1e-12 * W);
    EXPECT_NEAR(a.u(), a.h() - a.P() * a.v(), 1e-9 * std::fabs(a.h()));
    EXPECT_DOUBLE_EQ(a.R(TP[tp::phase_temperatures] + 1), 2000.0);
    // With a single phase, the molar mass of that phase and that of the mixture have to be the
    // same number.
    EXPECT_DOUBLE_EQ(a.R(TP[tp::phase_molar_mass] + 1), a.R(TP[tp::molar_mass]));
}

TEST_F(VqTp, FrozenAndGivenMolsAreEvaluatedWithoutSolving) {
    LoadedMechanism m = fixture_mech();
    struct Case {
        int tp1, kstart;
        double T;
    };
    // Three ways to have given mols evaluated: composition -1, start option 4, and composition -2,
    // which takes the temperature from the phase instead of the mixture.
    for (Case c : {Case{-1, 1, 1200.0}, Case{0, 4, 1200.0}, Case{-2, 1, 800.0}}) {
        SCOPED_TRACE(testing::Message() << "TP1 " << c.tp1 << " KSTART " << c.kstart);
        reset_solver_state();
        SolverArrays a = mxtest::fill_solver(m, stoich_h2_air(m), 300.0, 1.0);
        // Given mols: the unburned mixture with two species absent (no mixing term for them).
        std::vector<double> n(static_cast<std::size_t>(a.NSPEC), 0.0);
        n[a.species("H2") - 1] = 2.0;
        n[a.species("O2") - 1] = 1.0;
        n[a.species("N2") - 1] = 3.76;
        n[a.species("H2O") - 1] = 0.5;
        // A vanishing but nonzero amount next to exact zeros: the entropy's logarithm of the mol
        // fraction must be handled for both.
        n[a.species("OH") - 1] = 1e-40;
        for (int k = 1; k <= a.NSPEC; ++k) a.R(EP[ep::species_mols] + k) = n[k - 1];
        a.I(TP[tp::composition]) = c.tp1;
        a.T() = c.T;
        a.R(TP[tp::phase_temperatures] + 1) = c.T;
        // A stale status from an earlier call; tp() has to clear it when it succeeds.
        a.kerr() = 7;
        a.tp(c.kstart);
        ASSERT_EQ(a.kerr(), 0);
        double total = 0.0;
        for (double x : n) total += x;
        for (int k = 1; k <= a.NSPEC; ++k) {
            // The given mols add up to 7.26, not 1. They must come back unscaled, while the mole
            // fractions are divided by the total.
            EXPECT_NEAR(a.R(EP[ep::species_mols] + k), n[k - 1], 1e-15 * total);
            EXPECT_NEAR(a.R(TP[tp::mole_fractions] + k), n[k - 1] / total, 1e-15);
        }
        if (c.tp1 == -2) {
            // Under composition -2 the mixture temperature set above is replaced by the solver's
            // huge value, since the phase temperatures are the ones that count.
            EXPECT_EQ(a.T(), a.R(EP[ep::huge]));
        }
        if (c.tp1 == -1) {
            // No equilibrium solve chooses a basis here, so the basis must be the plain list of
            // all the elements in order.
            EXPECT_EQ(a.I(EP[ep::n_basis]), a.NA);
            for (int i = 1; i <= a.NA; ++i) EXPECT_EQ(a.I(EP[ep::basis_elements] + i), i);
        }
        std::vector<double> y = state_mass_fractions(a);
        double Hlib = 0.0, Slib = 0.0;
        const double patm_cgs = mxtest::one_atm_pa(m) / 0.10000000149011612;
        MVHBMS(c.T, RView(y), m.i(), m.r(), Hlib);
        MVSBMS(patm_cgs, c.T, RView(y), m.i(), m.r(), Slib);
        EXPECT_NEAR(a.h(), Hlib * 1e-4, 1e-9 * std::fabs(Hlib * 1e-4));
        // Absent species would turn the entropy into NaN if the logarithm of zero were taken.
        // Checking first gives a clear failure before the comparison.
        ASSERT_TRUE(std::isfinite(a.s()));
        EXPECT_NEAR(a.s(), Slib * 1e-4, 1e-4 * Slib * 1e-4);
    }
}

TEST_F(VqTp, NoMolsAtAllIsStatusOne) {
    LoadedMechanism m = fixture_mech();
    SolverArrays a = mxtest::fill_solver(m, stoich_h2_air(m), 1000.0, 1.0);
    for (int k = 1; k <= a.NSPEC; ++k) a.R(EP[ep::species_mols] + k) = 0.0;
    // Makes the solver take the zero mols as given. Their total is zero, so no fractions can be
    // formed, and the call must report status 1.
    a.I(TP[tp::composition]) = -1;
    a.tp(1);
    EXPECT_EQ(a.kerr(), 1);
}

namespace {

// Whether a VQTP call made a new start: only the initial estimate prints
// its estimated distribution at monitor level 2.
bool made_new_start(SolverArrays& a, int kstart) {
    // Works only on arrays filled with monitor level 2 and log unit 40; otherwise the line is
    // never captured and each call would look like a continuation.
    std::string log;
    units::capture(40, &log);
    a.tp(kstart);
    units::capture(40, nullptr);
    EXPECT_EQ(a.kerr(), 0);
    return log.find(" Estimated distribution:") != std::string::npos;
}

}  // namespace

TEST_F(VqTp, ContinuationOptionHonoursTheReuseLimitsInclusively) {
    LoadedMechanism m = fixture_mech();
    struct Case {
        double dT, pfactor;
        bool new_start;
    };
    const Case cases[] = {
        {50.0, 2.0, false},        // |dT| = 50 and |dP|/P = 0.5 exactly: continue
        {-50.0, 1.0, false},
        {50.5, 1.0, true},         // beyond the temperature limit
        {0.0, 2.0000001, true},    // beyond the pressure limit
        {0.0, 0.5, true},          // |dP|/P = 1 relative to the new pressure
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dT " << c.dT << " P factor " << c.pfactor);
        reset_solver_state();
        SolverArrays a = mxtest::fill_solver(m, stoich_h2_air(m), 2000.0, 1.0, 2, 40);
        // The first call of a run has no stored state to continue from.
        EXPECT_TRUE(made_new_start(a, 2));
        // Read after the first call, so the changes are measured from the stored solution. Both
        // limits are probed narrowly: a pressure factor of 2.0000001 gives a relative change of
        // 0.500000025, just over one half.
        const double T0 = a.T(), P0 = a.P();
        a.T() = T0 + c.dT;
        a.P() = P0 * c.pfactor;
        EXPECT_EQ(made_new_start(a, 2), c.new_start);
        // Either way the state is the equilibrium there, as a new start finds it.
        std::vector<double> x(static_cast<std::size_t>(a.NSPEC));
        // Copied out before tp(1) overwrites the arrays with the new-start solution it is compared
        // with.
        for (int k = 1; k <= a.NSPEC; ++k) x[k - 1] = a.R(TP[tp::mole_fractions] + k);
        const double h = a.h();
        // The capture has ended by now, so the comparison solve is run silently.
        a.I(EP[ep::monitor_level]) = 0;
        a.tp(1);
        ASSERT_EQ(a.kerr(), 0);
        for (int k = 1; k <= a.NSPEC; ++k)
            EXPECT_NEAR(x[k - 1], a.R(TP[tp::mole_fractions] + k), 1e-9 * x[k - 1] + 1e-15);
        EXPECT_NEAR(h, a.h(), 1e-9 * std::fabs(h));
    }
}

TEST_F(VqTp, ReestimatedContinuationReachesTheSameEquilibrium) {
    LoadedMechanism m = fixture_mech();
    SolverArrays a = mxtest::fill_solver(m, stoich_h2_air(m), 2500.0, 1.0);
    a.tp(1);
    ASSERT_EQ(a.kerr(), 0);
    a.T() = 2600.0;
    // Start option 3 begins at 2600 K from the solution at 2500 K. The later tp(1) at the same T
    // and P ignores that history, and both must reach the same state.
    a.tp(3);
    ASSERT_EQ(a.kerr(), 0);
    const double h3 = a.h(), s3 = a.s();
    a.tp(1);
    ASSERT_EQ(a.kerr(), 0);
    EXPECT_NEAR(h3, a.h(), 1e-9 * std::fabs(h3));
    EXPECT_NEAR(s3, a.s(), 1e-9 * std::fabs(s3));
}

namespace {

// Feeds the terminal from a string for the life of the object.
class TerminalInput {
public:
    // in_ has to be declared before old_: members are initialised in the order of declaration, and
    // the initialiser of old_ already hands the buffer of in_ to std::cin.
    explicit TerminalInput(const std::string& text) : in_(text), old_(std::cin.rdbuf(in_.rdbuf())) {}
    ~TerminalInput() {
        // std::cin gets its own buffer back before in_ is destroyed, or it would be left pointing
        // at a dead one. Clearing the flags keeps an end of input met here from failing later
        // reads.
        std::cin.rdbuf(old_);
        std::cin.clear();
    }

private:
    std::istringstream in_;
    std::streambuf* old_;
};

}  // namespace

TEST_F(VqTp, TerminalDialogueRepeatsUntilItGetsAReadableEnthalpyAndPositiveEntropy) {
    std::string out, err;
    units::capture(6, &out);
    units::capture(0, &err);
    double H = 99.0, S = 99.0;
    {
        // Enthalpy: abc is refused, -5.25 accepted, two prompts. Entropy: the blank line is passed
        // over without a new prompt, xyz is unreadable, -1 and 0 are not positive, 45.5 is
        // accepted, four prompts.
        TerminalInput input("abc\n-5.25\n\nxyz\n-1\n0\n45.5\n");
        VQTGHS("H2O             ", 1500.0, H, S);
    }
    EXPECT_EQ(H, -5.25);
    EXPECT_EQ(S, 45.5);
    EXPECT_EQ(out.rfind("\n Enter JANNAF table data at  1500.0K, 1 atm. for H2O             \n\n", 0), 0u) << out;
    EXPECT_EQ(count_of(out, "\n    enthalpy above 298.15K (kcal/mol)?  "), 2);
    EXPECT_EQ(count_of(out, "    entropy (cal/mol-K)?  "), 4);
    EXPECT_EQ(count_of(out, " The entropy must be positive.\n\n"), 2);
    // Counted over both units together, so the test does not depend on which of them carries the
    // message.
    EXPECT_EQ(count_of(out + err, "\n Data input error; try again.\n"), 2);
}

TEST_F(VqTp, TerminalDialogueEndsAtTheEndOfInputKeepingTheValue) {
    std::string out;
    units::capture(6, &out);
    units::capture(0, &out);
    double H = 1.0, S = -3.0;
    {
        // One number only: it answers the enthalpy question, and the entropy question meets the
        // end of input. The dialogue must then stop instead of asking forever, leaving S at -3.0
        // although a typed value would have to be positive.
        TerminalInput input("12.5\n");
        VQTGHS("OH", 300.0, H, S);
    }
    EXPECT_EQ(H, 12.5);
    EXPECT_EQ(S, -3.0);
}

TEST_F(VqTp, SpeciesWithoutTableIsAskedForAtEveryEvaluation) {
    LoadedMechanism m = fixture_mech();
    SolverArrays a = mxtest::fill_solver(m, stoich_h2_air(m), 1500.0, 1.0);
    // VQTPRP is called directly here, not through tp(), so the test sets the phase temperature
    // that it evaluates at.
    a.R(TP[tp::phase_temperatures] + 1) = 1500.0;
    VQTPRP(a.NSPEC, a.NIWORK, a.NRWORK, a.NXWORK, a.SN(), a.IW(), a.RW(), a.XW());
    const int k = a.species("OH");
    // Values from the table, kept for the difference below.
    const double g_table = a.R(EP[ep::g_rt] + k), h_table = a.R(TP[tp::sensible_enthalpies] + k),
                 s_table = a.R(TP[tp::entropies] + k);
    // A table index of -1 marks the species as having no table, which sends the evaluation to the
    // terminal.
    a.I(SP[sp::table_index] + k) = -1;
    std::string out;
    units::capture(6, &out);
    {
        // Two pairs of enthalpy and entropy, one for each of the two evaluations that follow.
        TerminalInput input("10.0\n50.0\n11.0\n51.0\n");
        VQTPRP(a.NSPEC, a.NIWORK, a.NRWORK, a.NXWORK, a.SN(), a.IW(), a.RW(), a.XW());
        EXPECT_EQ(a.R(TP[tp::sensible_enthalpies] + k), 10.0);
        EXPECT_EQ(a.R(TP[tp::entropies] + k), 50.0);
        const double RT = a.R(TP[tp::gas_constant]) * 1500.0;
        // Enthalpy is in kcal/mol and entropy in cal/mol-K, hence the factor 1000. The typed pair
        // gives 10000 - 1500 * 50 = -65000 cal/mol before division by RT. Comparing differences
        // cancels the terms of g/RT that do not come from h and s.
        EXPECT_NEAR(a.R(EP[ep::g_rt] + k) - g_table, (1000.0 * (10.0 - h_table) - 1500.0 * (50.0 - s_table)) / RT,
                    1e-9);
        VQTPRP(a.NSPEC, a.NIWORK, a.NRWORK, a.NXWORK, a.SN(), a.IW(), a.RW(), a.XW());
        // The second pair must appear, which shows that the typed values are not kept from one
        // evaluation to the next.
        EXPECT_EQ(a.R(TP[tp::sensible_enthalpies] + k), 11.0);
        EXPECT_EQ(a.R(TP[tp::entropies] + k), 51.0);
    }
    EXPECT_EQ(count_of(out, " Enter JANNAF table data at  1500.0K, 1 atm. for OH"), 2);
}
