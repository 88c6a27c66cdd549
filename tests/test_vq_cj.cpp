// Chapman-Jouguet detonation and the equilibrium sound speed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/table_text.h"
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

// Unit number for the monitor output; the solver must be filled with the same unit that
// units::capture() redirects.
constexpr int kLog = 40;

// Output units and solver state are shared by the whole process, so each test starts from a reset
// of both, and the units are reset again afterwards so that no redirection outlives its test.
class VqCj : public ::testing::Test {
protected:
    void SetUp() override {
        units::reset();
        reset_solver_state();
    }
    void TearDown() override { units::reset(); }
};

// Two H2 per O2, with 3.76 N2 per O2 for air.
std::vector<double> stoich(LoadedMechanism& m) { return mxtest::mixture(m, {{"H2", 2.0}, {"O2", 1.0}, {"N2", 3.76}}); }

// Frozen sound speed sqrt(cp/cv R T / W) of the solver's current composition, m/s.
double frozen_sound_speed(LoadedMechanism& m, SolverArrays& a) {
    // Copies the mass fractions from their 1-based place in the work array. The mechanism must be
    // the one the solver was filled from, since the species order is taken over as it stands.
    std::vector<double> y(static_cast<std::size_t>(a.NSPEC));
    for (int k = 1; k <= a.NSPEC; ++k) y[k - 1] = a.R(TP[tp::mass_fractions] + k);
    double cp = 0.0, cv = 0.0, w = 0.0, ru = 0.0, ruc = 0.0, pa = 0.0;
    MVCPBS(a.T(), RView(y), m.i(), m.r(), cp);
    MVCVBS(a.T(), RView(y), m.i(), m.r(), cv);
    MVMMWY(RView(y), m.i(), m.r(), w);
    MVRP(m.i(), m.r(), ru, ruc, pa);
    // ru is in erg/(mol K) and w in g/mol, so the root is in cm/s and 0.01 turns it into m/s. Air
    // at 300 K with cp/cv = 1.4 and W = 28.85 gives about 34800 cm/s, or 348 m/s.
    return std::sqrt(cp / cv * ru * a.T() / w) * 0.01;
}

}  // namespace

TEST_F(VqCj, SoundSpeedOfUnreactiveAirIsTheFrozenOneAndTheStateIsRestored) {
    LoadedMechanism m = mxtest::load_mechanism(mxtest::h2_air_fixture());
    // At 300 K oxygen and nitrogen hardly react, so letting the composition shift changes nothing
    // measurable and the two sound speeds must coincide.
    SolverArrays a = mxtest::fill_solver(m, mxtest::mixture(m, {{"O2", 0.21}, {"N2", 0.79}}), 300.0, 1.0);
    a.tp(1);
    ASSERT_EQ(a.kerr(), 0);
    // Taken before VQRC, which has to hand back the state it was given.
    const double T = a.T(), P = a.P(), h = a.h(), s = a.s(), v = a.v();
    std::vector<double> n(static_cast<std::size_t>(a.NSPEC));
    for (int k = 1; k <= a.NSPEC; ++k) n[k - 1] = a.R(EP[ep::species_mols] + k);
    VQRC(a.NA, a.NSPEC, a.NIWORK, a.NRWORK, a.NXWORK, a.AN(), a.SN(), a.IW(), a.RW(), a.XW());
    ASSERT_EQ(a.kerr(), 0);
    const double c = a.R(RP[rp::sound_speed]);
    EXPECT_NEAR(c, frozen_sound_speed(m, a), 1e-4 * c);
    // A bracket on the absolute value, independent of the helper above.
    EXPECT_GT(c, 340.0);
    EXPECT_LT(c, 355.0);
    EXPECT_EQ(a.T(), T);
    EXPECT_EQ(a.P(), P);
    // T and P must come back bit for bit, the rest only to rounding. The extra 1e-9 here and the
    // 1e-30 on the mols keep the bounds usable for values at or near zero.
    EXPECT_NEAR(a.h(), h, 1e-9 * std::fabs(h) + 1e-9);
    EXPECT_NEAR(a.s(), s, 1e-9 * std::fabs(s));
    EXPECT_NEAR(a.v(), v, 1e-12 * v);
    for (int k = 1; k <= a.NSPEC; ++k) EXPECT_NEAR(a.R(EP[ep::species_mols] + k), n[k - 1], 1e-9 * n[k - 1] + 1e-30);
}

TEST_F(VqCj, EquilibriumSoundSpeedOfBurnedGasIsBelowTheFrozenOne) {
    LoadedMechanism m = mxtest::load_mechanism(mxtest::h2_air_fixture());
    SolverArrays a = mxtest::fill_solver(m, stoich(m), 2800.0, 10.0);
    a.tp(1);
    ASSERT_EQ(a.kerr(), 0);
    VQRC(a.NA, a.NSPEC, a.NIWORK, a.NRWORK, a.NXWORK, a.AN(), a.SN(), a.IW(), a.RW(), a.XW());
    ASSERT_EQ(a.kerr(), 0);
    const double c = a.R(RP[rp::sound_speed]), cf = frozen_sound_speed(m, a);
    // In hot burned gas the equilibrium shifts with the pressure and softens the gas, so its sound
    // speed falls below the frozen one, here by less than a tenth.
    EXPECT_LT(c, cf);
    EXPECT_GT(c, 0.9 * cf);
    EXPECT_EQ(a.T(), 2800.0);
}

TEST_F(VqCj, StoichiometricHydrogenAirDetonation) {
    struct Case {
        const char* what;
        bool reference;
    };
    for (Case c : {Case{"fixture", false}, Case{"reference", true}}) {
        SCOPED_TRACE(c.what);
        // Without the reference data only this case is passed over; the fixture case has already
        // run.
        if (c.reference && !mxtest::have_reference()) continue;
        reset_solver_state();
        LoadedMechanism m = c.reference
                                ? mxtest::load_file(mxtest::reference_dir() / "linking" / "h2o2n2.chem.bin")
                                : mxtest::load_mechanism(mxtest::h2_air_fixture());
        SolverArrays a = mxtest::fill_solver(m, stoich(m), 300.0, 1.0);
        // The run replaces the state in the work arrays with the burned gas, so the unburned
        // values must be read first.
        const double P1 = a.P(), v1 = a.v(), h1 = a.h();
        a.R(RP[rp::t_estimate]) = 2500.0;
        // The solved wave speed is read from this same slot, so a run that never wrote it would
        // fail the bounds on D.
        a.R(RP[rp::wave_speed]) = -1.0;
        a.rop(kprob::kDetonation);
        ASSERT_EQ(a.kerr(), 0);
        EXPECT_EQ(a.R(RP[rp::unburned_pressure]), P1);
        EXPECT_EQ(a.R(RP[rp::unburned_volume]), v1);
        EXPECT_EQ(a.R(RP[rp::unburned_enthalpy]), h1);
        // In the frame of the wave the unburned gas enters at D and the burned gas leaves at c2.
        // Equal mass flow means D / v1 = c2 / v2: if the gas is compressed 1.8 times, D = 1980 m/s
        // goes with c2 = 1100 m/s.
        const double D = a.R(RP[rp::wave_speed]), c2 = a.R(RP[rp::sound_speed]);
        const double P2 = a.P(), v2 = a.v(), h2 = a.h();
        EXPECT_GT(D, 1940.0);
        EXPECT_LT(D, 2010.0);
        EXPECT_GT(P2 / P1, 14.5);
        EXPECT_LT(P2 / P1, 16.5);
        EXPECT_GT(a.T(), 2850.0);
        EXPECT_LT(a.T(), 3050.0);
        // The burned gas leaves at its own sound speed and the jump conserves
        // mass, momentum and energy.
        EXPECT_NEAR(D / v1, c2 / v2, 1e-9 * D / v1);
        // Momentum flux P + u^2 / v and, below, stagnation enthalpy h + u^2 / 2 on each side. They
        // are held to 1e-3, much looser than the mass balance.
        const double mom1 = P1 + D * D / v1, mom2 = P2 + c2 * c2 / v2;
        EXPECT_NEAR(mom1, mom2, 1e-3 * mom1);
        const double en1 = h1 + D * D / 2.0, en2 = h2 + c2 * c2 / 2.0;
        EXPECT_NEAR(en1, en2, 1e-3 * en1);
        EXPECT_LT(c2, frozen_sound_speed(m, a));
    }
}

TEST_F(VqCj, MonitorLevelOneShowsOnlyTheDetonationTrials) {
    LoadedMechanism m = mxtest::load_mechanism(mxtest::h2_air_fixture());
    for (int level : {1, 2}) {
        SCOPED_TRACE(level);
        reset_solver_state();
        SolverArrays a = mxtest::fill_solver(m, stoich(m), 300.0, 1.0, level, kLog);
        a.R(RP[rp::t_estimate]) = 2500.0;
        std::string log;
        units::capture(kLog, &log);
        a.rop(kprob::kDetonation);
        // Ends the capture before the first ASSERT can leave the loop body, because log is
        // destroyed there.
        units::capture(kLog, nullptr);
        ASSERT_EQ(a.kerr(), 0);
        EXPECT_EQ(count_of(log, "\n Beginning lengthy detonation calculation.\n"), level == 1 ? 1 : 0);
        // Level 1 is lowered to 0 during the run and stays so, which keeps the state iterations
        // silent; level 2 is left alone.
        EXPECT_EQ(a.I(EP[ep::monitor_level]), level == 1 ? 0 : level);
        const int trials = count_of(log, "\n C-J detonation trial ");
        EXPECT_GE(trials, 2);  // the first trial cannot be the last
        EXPECT_EQ(count_of(log, "\n C-J detonation trial    1\n T2, P2, V2 ="), 1);
        // Every trial prints both mismatches once, so these counts must equal the number of
        // trials.
        EXPECT_EQ(count_of(log, " stagnation enthalpy mismatch ="), trials);
        EXPECT_EQ(count_of(log, "     impulse mismatch ="), trials);
        EXPECT_EQ(count_of(log, "State iteration") > 0, level >= 2);
        EXPECT_EQ(count_of(log, " End of run monitor output"), 1);
        // First trial: the caller's temperature estimate and v1 / 1.8.
        const std::size_t p = log.find(" T2, P2, V2 =");
        ASSERT_NE(p, std::string::npos);
        // 13 is the length of the label " T2, P2, V2 =", so parsing starts right after the equals
        // sign.
        const double T2 = std::strtod(log.c_str() + p + 13, nullptr);
        EXPECT_NEAR(T2, 2500.0, 1e-3);
        // The temperature and pressure fields take 30 columns together; skipping them leads to the
        // volume.
        const double V2 = std::strtod(log.c_str() + p + 13 + 30, nullptr);
        // The divisor is 1.8 rounded to single precision.
        EXPECT_NEAR(V2, a.R(RP[rp::unburned_volume]) / 1.7999999523162842, 1e-7 * V2);
    }
}

TEST_F(VqCj, SoundSpeedWithSeveralPhasesComesFromIsentropicSearchesAndRestoresTheState) {
    LoadedMechanism m = mxtest::load_mechanism(mxtest::h2_air_fixture());
    // Frozen sound speed of the gas phase alone (first: every set-up
    // replaces the layout blocks).
    double cgas = 0.0;
    {
        SolverArrays n2 = mxtest::fill_solver(m, mxtest::mixture(m, {{"N2", 1.0}}), 420.0, 1.0);
        n2.tp(1);
        cgas = frozen_sound_speed(m, n2);
    }
    reset_solver_state();
    // Steam and nitrogen in equal mols, to which the next line adds a condensed form of H2O as a
    // second phase.
    SolverArrays g = mxtest::fill_solver(m, mxtest::mixture(m, {{"H2O", 1.0}, {"N2", 1.0}}), 420.0, 1.0);
    SolverArrays a = mxtest::with_condensed_copy(g, "H2O", 10.5, 1.0);
    a.tp(1);
    ASSERT_EQ(a.kerr(), 0);
    // The second phase must really hold mols, otherwise the sound speed below would be that of a
    // single gas phase.
    ASSERT_GT(a.R(EP[ep::phase_mols] + 2), 0.0);
    const double T = a.T(), P = a.P(), s = a.s(), v = a.v();
    VQRC(a.NA, a.NSPEC, a.NIWORK, a.NRWORK, a.NXWORK, a.AN(), a.SN(), a.IW(), a.RW(), a.XW());
    ASSERT_EQ(a.kerr(), 0);
    const double c = a.R(RP[rp::sound_speed]);
    EXPECT_GT(c, 0.0);
    EXPECT_LT(c, cgas);  // the liquid's mass loads the gas
    // As with a single phase, T and P return exactly, while entropy and volume are compared within
    // 1e-9.
    EXPECT_EQ(a.T(), T);
    EXPECT_EQ(a.P(), P);
    EXPECT_NEAR(a.s(), s, 1e-9 * std::fabs(s));
    EXPECT_NEAR(a.v(), v, 1e-9 * v);
}
