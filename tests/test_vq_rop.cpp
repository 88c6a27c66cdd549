// Problems with two given properties: each code recovers the state whose
// properties it is given; search rules, limits and report lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/table_text.h"
#include "io/units.h"
#include "tests/support/mechfixtures.h"
#include "tests/support/paths.h"
#include "tests/support/solver_fill.h"
#include "vqlib/state.h"
#include "vqlib/vqlib.h"

using namespace mx;
using mxtest::LoadedMechanism;
using mxtest::SolverArrays;

namespace {

using mxtest::count_of;

// Output unit for the monitor. The same number has to go to fill_solver() and to units::capture(),
// otherwise the captured log stays empty.
constexpr int kLog = 40;

// Solver values kept in VQSTATE outlive a single problem, so each test starts from a reset. Tests
// that solve several problems in a loop reset again inside it, which keeps one pass from
// influencing the next.
class VqRop : public ::testing::Test {
protected:
    void SetUp() override {
        units::reset();
        reset_solver_state();
    }
    void TearDown() override { units::reset(); }
};

// T of every "State iteration" line of a monitor log, in order.
std::vector<double> trial_temperatures(const std::string& log) {
    std::vector<double> t;
    const std::string key = "   T, P =";
    // The search resumes one character past the last match, so no line is read twice. strtod()
    // skips the padding blanks and stops after the first number, which is T; the P that follows is
    // not read.
    for (std::size_t p = log.find(key); p != std::string::npos; p = log.find(key, p + 1))
        t.push_back(std::strtod(log.c_str() + p + key.size(), nullptr));
    return t;
}

struct Mixture {
    const char* name;
    std::vector<std::pair<std::string, double>> parts;
};

// Filled by position in solve_tp() and in the two-phase test, so the order of the members matters.
// P is copied from the solver and is in its pressure unit, not in the atmospheres that solve_tp()
// takes.
struct Target {
    double T, P, h, s, u, v;
};

// Solves code 1 at (T, P atm) and returns the state it finds.
Target solve_tp(LoadedMechanism& m, const std::vector<double>& x, double T, double Patm) {
    SolverArrays a = mxtest::fill_solver(m, x, T, Patm);
    a.rop(kprob::kTP);
    EXPECT_EQ(a.kerr(), 0);
    return {a.T(), a.P(), a.h(), a.s(), a.u(), a.v()};
}

// Solves at fixed T and P first, then hands the resulting properties back to each two-property
// code from a displaced start. The reference solve and each code begin from reset solver state, so
// a code cannot profit from the solution found before it.
void expect_codes_recover_state(LoadedMechanism& m, const std::vector<double>& x, double T, double Patm) {
    reset_solver_state();
    const Target t = solve_tp(m, x, T, Patm);
    for (int code = kprob::kTV; code <= kprob::kVS; ++code) {
        SCOPED_TRACE(testing::Message() << "code " << code);
        reset_solver_state();
        SolverArrays a = mxtest::fill_solver(m, x, T, Patm);
        // Codes 2 and 3 search for P at given T, codes 4 to 6 search for T at given P, and codes
        // from 7 on search for both. Only a searched value is displaced; a given one must be
        // exact. For a target of 2200 K and 3 atm the searches start from 1760 K and 1.8 atm.
        const bool searches_T = code >= 4;
        const bool searches_P = code <= 3 || code >= 7;
        a.T() = searches_T ? 0.8 * t.T : t.T;
        a.P() = searches_P ? 0.6 * t.P : t.P;
        a.h() = t.h;
        a.s() = t.s;
        a.u() = t.u;
        a.v() = t.v;
        a.rop(code);
        ASSERT_EQ(a.kerr(), 0);
        EXPECT_NEAR(a.T(), t.T, 1e-6 * t.T);
        EXPECT_NEAR(a.P(), t.P, 1e-4 * t.P);
        // Enthalpy is measured from an arbitrary zero and can pass near it, where a purely
        // relative tolerance would vanish. |u - h| equals P*v and supplies a floor of natural
        // size.
        EXPECT_NEAR(a.h(), t.h, 1e-5 * std::fabs(t.h) + 1e-6 * std::fabs(t.u - t.h));
        EXPECT_NEAR(a.s(), t.s, 1e-5 * std::fabs(t.s));
        EXPECT_NEAR(a.v(), t.v, 1e-4 * t.v);
    }
}

// Every code solved from the same inputs on freshly filled arrays and on
// arrays whose every item outside for_each_problem_input() holds something
// else: garbage, or what a solve of another problem left there. A problem
// that read such an item before writing it would depend on earlier
// problems; the solutions must agree bit for bit.
void expect_only_inputs_read(LoadedMechanism& m, const std::vector<double>& x, double T, double Patm) {
    // Code 1 runs first to produce the target properties that the loop below hands to the other
    // codes.
    reset_solver_state();
    const Target t = solve_tp(m, x, T, Patm);
    // A different mixture of the same mechanism, so that item numbers mean the same in both sets
    // of arrays while the contents differ. For a problem at 2200 K and 3 atm this one starts from
    // 1540 K and 6 atm.
    SolverArrays other = mxtest::fill_solver(m, mxtest::mixture(m, {{"H2", 1.0}, {"O2", 3.0}, {"N2", 1.0}}),
                                             0.7 * T, 2.0 * Patm);
    other.rop(kprob::kPH);
    ASSERT_EQ(other.kerr(), 0);
    for (int code = kprob::kTP; code <= kprob::kVS; ++code) {
        SolverArrays clean = mxtest::fill_solver(m, x, T, Patm);
        // Code 1 takes T and P as filled. The others get a displaced start and the target
        // properties, as in expect_codes_recover_state().
        if (code > 1) {
            clean.T() = code >= 4 ? 0.8 * t.T : t.T;
            clean.P() = code <= 3 || code >= 7 ? 0.6 * t.P : t.P;
            clean.h() = t.h;
            clean.s() = t.s;
            clean.u() = t.u;
            clean.v() = t.v;
        }
        // Item numbers start at 1, so the flag arrays have one extra element and element 0 stays
        // unused.
        std::vector<char> input_i(static_cast<std::size_t>(clean.NIWORK) + 1, 0);
        std::vector<char> input_r(static_cast<std::size_t>(clean.NRWORK) + 1, 0);
        // The callbacks mark the integer and real items that count as inputs. Everything left
        // unmarked is overwritten in b below, so an input missing from that list shows up as a
        // failure here once a solve depends on it.
        for_each_problem_input(
            clean.NA, 1, clean.NSPEC, [&](int n) { input_i[static_cast<std::size_t>(n)] = 1; },
            [&](int n) { input_r[static_cast<std::size_t>(n)] = 1; });
        for (bool garbage : {true, false}) {
            SCOPED_TRACE(testing::Message() << "code " << code << (garbage ? ", garbage" : ", left by another"));
            // Two independent copies: a keeps the freshly filled contents, b gets foreign values
            // in its unmarked items. clean stays untouched for the second pass of the garbage
            // loop.
            SolverArrays a = clean, b = clean;
            for (int n = 1; n <= b.NIWORK; ++n)
                if (!input_i[static_cast<std::size_t>(n)]) b.I(n) = garbage ? -7 : other.I(n);
            // NaN spreads through arithmetic, so a real item read too early tends to reach the
            // results instead of being lost in rounding.
            for (int n = 1; n <= b.NRWORK; ++n)
                if (!input_r[static_cast<std::size_t>(n)])
                    b.R(n) = garbage ? std::numeric_limits<double>::quiet_NaN() : other.R(n);
            // The solve of a also changes the values kept between problems. Putting them back
            // before b runs gives both solves the same beginning, so a difference can come only
            // from the arrays.
            const VqPersistent kept = *VQSTATE;
            a.rop(code);
            ASSERT_EQ(a.kerr(), 0);
            *VQSTATE = kept;
            b.rop(code);
            ASSERT_EQ(b.kerr(), 0);
            // Real items to compare: the mixture properties, then three values for each species.
            // The species entries of TP and EP point one item before the first species, hence + k
            // with k from 1.
            std::vector<int> out = {TP[tp::pressure], TP[tp::temperature], TP[tp::enthalpy],  TP[tp::entropy],
                                    TP[tp::energy],   TP[tp::volume],      TP[tp::molar_mass]};
            for (int k = 1; k <= a.NSPEC; ++k)
                for (int n : {TP[tp::mole_fractions] + k, TP[tp::mass_fractions] + k, EP[ep::species_mols] + k})
                    out.push_back(n);
            for (int n : out) {
                // memcmp() compares the bits: 0.0 and -0.0 count as different, and two NaNs with
                // the same bits count as equal, neither of which holds for ==.
                const double va = a.R(n), vb = b.R(n);
                EXPECT_EQ(std::memcmp(&va, &vb, sizeof va), 0) << "real item " << n << ": " << va << " vs " << vb;
            }
        }
    }
}

}  // namespace

TEST_F(VqRop, FixedTemperatureAndPressureIsOneStep) {
    LoadedMechanism m = mxtest::load_mechanism(mxtest::h2_air_fixture());
    SolverArrays a = mxtest::fill_solver(m, mxtest::mixture(m, {{"H2", 2.0}, {"O2", 1.0}, {"N2", 3.76}}), 2000.0,
                                         1.0, 2, kLog);
    std::string log;
    units::capture(kLog, &log);
    a.rop(kprob::kTP);
    units::capture(kLog, nullptr);
    ASSERT_EQ(a.kerr(), 0);
    EXPECT_EQ(count_of(log, " Equilibrium solution monitor:"), 1);
    EXPECT_EQ(count_of(log, "State iteration"), 0);
    EXPECT_EQ(a.I(RP[rp::adjustments]), 0);
    // With a single fixed T,P step, the total over the problem must equal the pass count of that
    // one step.
    EXPECT_EQ(a.I(RP[rp::total_passes]), a.I(EP[ep::passes]));
    EXPECT_GT(a.I(RP[rp::total_passes]), 0);
    EXPECT_EQ(a.T(), 2000.0);
    // rfind() with position 0 can match only at the very start of the log, so nothing may be
    // printed before this heading.
    EXPECT_EQ(log.rfind("\n\n Start of run monitor output\n", 0), 0u);
    EXPECT_NE(log.find("\n\n\n End of run monitor output\n\n\n"), std::string::npos);
}

TEST_F(VqRop, EveryCodeRecoversTheStateOfItsGivenPropertiesHydrogenAir) {
    LoadedMechanism m = mxtest::load_mechanism(mxtest::h2_air_fixture());
    const auto x = mxtest::mixture(m, {{"H2", 2.0}, {"O2", 1.0}, {"N2", 3.76}});
    expect_codes_recover_state(m, x, 2200.0, 3.0);
    // Half a mole of H2 per mole of O2 is a quarter of the stoichiometric amount, so this state
    // keeps much unburned oxygen. The searches start from 1120 K and 0.3 atm.
    const auto lean = mxtest::mixture(m, {{"H2", 0.5}, {"O2", 1.0}, {"N2", 3.76}});
    expect_codes_recover_state(m, lean, 1400.0, 0.5);
}

TEST_F(VqRop, EveryCodeRecoversTheStateOfItsGivenPropertiesMethaneAir) {
    if (!mxtest::have_reference()) GTEST_SKIP() << "no reference data";
    LoadedMechanism m = mxtest::load_file(mxtest::reference_dir() / "linking" / "gri30.chem.bin");
    const auto x = mxtest::mixture(m, {{"CH4", 1.0}, {"O2", 2.0}, {"N2", 7.52}});
    expect_codes_recover_state(m, x, 2200.0, 1.0);
}

TEST_F(VqRop, AdiabaticFlameOfStoichiometricHydrogenAir) {
    struct Case {
        const char* what;
        bool reference;
        double lo, hi;
    };
    for (Case c : {Case{"fixture", false, 2300.0, 2500.0}, Case{"reference", true, 2350.0, 2440.0}}) {
        SCOPED_TRACE(c.what);
        // Uses continue rather than a skip, so the fixture case still counts when the reference
        // data are absent.
        if (c.reference && !mxtest::have_reference()) continue;
        reset_solver_state();
        LoadedMechanism m = c.reference
                                ? mxtest::load_file(mxtest::reference_dir() / "linking" / "h2o2n2.chem.bin")
                                : mxtest::load_mechanism(mxtest::h2_air_fixture());
        SolverArrays a =
            mxtest::fill_solver(m, mxtest::mixture(m, {{"H2", 2.0}, {"O2", 1.0}, {"N2", 3.76}}), 300.0, 1.0);
        // Read before the solve: fill_solver() has left the enthalpy of the unburned gas at 300 K
        // in h, and that is the given property. Burning at this h and P yields the adiabatic flame
        // temperature.
        const double h1 = a.h(), P1 = a.P();
        a.rop(kprob::kPH);
        ASSERT_EQ(a.kerr(), 0);
        EXPECT_GT(a.T(), c.lo);
        EXPECT_LT(a.T(), c.hi);
        // The step tolerance on T (1e-8 relative) times a generous heat capacity.
        EXPECT_NEAR(a.h(), h1, 1e-8 * a.T() * 2000.0);
        // Exact equality is intended: P is given for this code, so the search has no reason to
        // touch it.
        EXPECT_EQ(a.P(), P1);
        const int koh = a.species("OH"), kh2o = a.species("H2O");
        EXPECT_GT(a.R(TP[tp::mole_fractions] + koh), 1e-3);  // dissociated, not complete combustion
        // Complete combustion of 2 H2 + O2 + 3.76 N2 leaves 2 H2O in 5.76 mols, a fraction of
        // about 0.347. Dissociation must keep the result below that.
        EXPECT_LT(a.R(TP[tp::mole_fractions] + kh2o), 2.0 / 5.76);
    }
}

TEST_F(VqRop, FirstStepIsOnePercentAndAStartAtTheSolutionStillSearches) {
    LoadedMechanism m = mxtest::load_mechanism(mxtest::h2_air_fixture());
    const auto x = mxtest::mixture(m, {{"H2", 2.0}, {"O2", 1.0}, {"N2", 3.76}});
    const Target t = solve_tp(m, x, 2100.0, 1.0);
    reset_solver_state();
    // The start is the solution itself, with h taken from the fixed T,P solve, so the first trial
    // already has practically no error.
    SolverArrays a = mxtest::fill_solver(m, x, t.T, 1.0, 1, kLog);
    a.h() = t.h;
    std::string log;
    units::capture(kLog, &log);
    a.rop(kprob::kPH);
    units::capture(kLog, nullptr);
    ASSERT_EQ(a.kerr(), 0);
    const std::vector<double> T = trial_temperatures(log);
    // At least three trials: the start, the one-percent step away from it, and a return towards
    // the solution.
    ASSERT_GE(T.size(), 3u);
    EXPECT_NEAR(T[0], t.T, 1e-7 * t.T);
    // The factor is 0.01 in single precision, widened to double. From 2100 K the second trial lies
    // at about 2121 K.
    EXPECT_NEAR(T[1], t.T * (1.0 + 0.009999999776482582), 1e-6);
    EXPECT_NEAR(a.T(), t.T, 1e-6 * t.T);
    EXPECT_EQ(count_of(log, " Mode  5 iteration converged.\n"), 1);
    // An adjustment lies between two successive trials, so n trials report n - 1 adjustments, both
    // in the log and in the counter.
    EXPECT_EQ(count_of(log, " Inner loop adjustments:  dT,dP ="), static_cast<int>(T.size()) - 1);
    EXPECT_EQ(a.I(RP[rp::adjustments]), static_cast<int>(T.size()) - 1);
    // Trial lines: mode, trial number, T and P in 15-wide fields.
    const std::string first = "\n State iteration: mode 5  trial   1   T, P =";
    const std::size_t p = log.find(first);
    ASSERT_NE(p, std::string::npos);
    // The pattern itself begins with a line feed, so the search for the end of the line starts one
    // character later. The 30 characters left after the label are the two 15-wide fields.
    const std::size_t eol = log.find('\n', p + 1);
    EXPECT_EQ(eol - (p + first.size()), 30u);
    EXPECT_EQ(log.compare(eol, 14, "\n V, U, H, S ="), 0);
}

TEST_F(VqRop, TheFiftyFirstTrialEndsTheSearchWithStatusTwo) {
    LoadedMechanism m = mxtest::load_mechanism(mxtest::h2_air_fixture());
    SolverArrays a = mxtest::fill_solver(m, mxtest::mixture(m, {{"H2", 2.0}, {"O2", 1.0}, {"N2", 3.76}}), 2000.0,
                                         1.0, 1, kLog);
    // Twenty-percent steps cannot reach a volume 1e12 times smaller in 50 trials.
    a.v() = a.v() * 1e-12;
    std::string log;
    units::capture(kLog, &log);
    a.rop(kprob::kTV);
    units::capture(kLog, nullptr);
    EXPECT_EQ(a.kerr(), 2);
    EXPECT_NE(log.find("  trial  51   T, P ="), std::string::npos);
    EXPECT_EQ(log.find("  trial  52"), std::string::npos);
    // One percent and then 49 steps of twenty percent multiply P by about 7,700, far short of
    // 1e12. The limit therefore ends the search after 51 trials and 50 adjustments.
    EXPECT_EQ(a.I(RP[rp::adjustments]), 50);
    EXPECT_EQ(count_of(log, "iteration converged"), 0);
    // After the first 1% step every step is held at 20% of P.
    std::vector<double> P;
    const std::string key = "   T, P =";
    // Adding 15 skips the T field, so strtod() reads P, the second number of the line.
    for (std::size_t p = log.find(key); p != std::string::npos; p = log.find(key, p + 1))
        P.push_back(std::strtod(log.c_str() + p + key.size() + 15, nullptr));
    ASSERT_EQ(P.size(), 51u);
    EXPECT_NEAR(P[1] / P[0], 1.0 + 0.009999999776482582, 1e-7);
    // The ratio is 1 plus 0.2 in single precision. The loop starts at 2 because the step from
    // trial 1 to trial 2 is the one-percent step checked above.
    for (std::size_t k = 2; k < P.size(); ++k) EXPECT_NEAR(P[k] / P[k - 1], 1.20000000298023224, 1e-7) << k;
}

TEST_F(VqRop, BracketWithIndistinguishableEndsReturnsSuccessWithoutConvergedLine) {
    LoadedMechanism m = mxtest::load_mechanism(mxtest::h2_air_fixture());
    // Frozen, nearly incompressible: a condensed species with a trace of gas,
    // so the volume barely moves with pressure.
    for (double gas : {1e-15, 1e-9}) {
        SCOPED_TRACE(testing::Message() << "gas mols " << gas);
        reset_solver_state();
        SolverArrays a = mxtest::fill_solver(m, mxtest::mixture(m, {{"H2O", 1.0}}), 300.0, 1.0, 1, kLog);
        const int kw = a.species("H2O"), kn = a.species("N2");
        // Composition -1 makes the solver evaluate the given mols as they stand instead of seeking
        // equilibrium, so the trace of gas stays fixed during the search.
        a.I(TP[tp::composition]) = -1;
        a.R(TP[tp::densities] + kw) = 1.0;
        for (int k = 1; k <= a.NSPEC; ++k) a.R(EP[ep::species_mols] + k) = 0.0;
        a.R(EP[ep::species_mols] + kw) = 1.0;
        a.R(EP[ep::species_mols] + kn) = gas;
        const double P0 = a.P();
        // The target volume belongs to a pressure half a percent above the start. The first
        // one-percent step therefore passes it, and the first two trials already bracket the
        // solution.
        a.P() = 1.005 * P0;
        a.tp(1);
        ASSERT_EQ(a.kerr(), 0);
        const double vstar = a.v();
        a.P() = P0;
        std::string log;
        units::capture(kLog, &log);
        a.rop(kprob::kTV);
        units::capture(kLog, nullptr);
        EXPECT_EQ(a.kerr(), 0);
        // With 1e-15 mols of gas the volumes at the two ends cannot be told apart, so the search
        // stops after two trials and P stays at the second. A million times more gas makes the
        // difference visible, and the search converges normally.
        if (gas < 1e-12) {
            EXPECT_EQ(count_of(log, "iteration converged"), 0);
            EXPECT_EQ(count_of(log, "State iteration"), 2);
            EXPECT_DOUBLE_EQ(a.P(), P0 * (1.0 + 0.009999999776482582));
        } else {
            EXPECT_EQ(count_of(log, " Mode  2 iteration converged."), 1);
            EXPECT_NEAR(a.P(), 1.005 * P0, 1e-4 * P0);
            // The volume is held much tighter than the pressure: it hardly depends on P here, so a
            // loose volume check would pass at nearly any pressure.
            EXPECT_NEAR(a.v(), vstar, 1e-12 * vstar);
        }
    }
}

TEST_F(VqRop, CodesOutsideTheRangeAreProgramErrors) {
    LoadedMechanism m = mxtest::load_mechanism(mxtest::h2_air_fixture());
    // Values on both sides of the valid range 1 to 10. Each must be refused with status 1 before a
    // trial is made.
    for (int code : {0, -3, 11}) {
        SCOPED_TRACE(code);
        reset_solver_state();
        SolverArrays a = mxtest::fill_solver(m, mxtest::mixture(m, {{"H2", 2.0}, {"O2", 1.0}}), 1500.0, 1.0, 1,
                                             kLog);
        std::string log;
        units::capture(kLog, &log);
        a.rop(code);
        units::capture(kLog, nullptr);
        EXPECT_EQ(a.kerr(), 1);
        EXPECT_EQ(count_of(log, "\n Program error in VQRUNX\n"), 1);
        EXPECT_EQ(count_of(log, "State iteration"), 0);
    }
}

TEST(VqRkci, CombinesBracketSides) {
    struct Case {
        int state, side, result;
    };
    // State 0 has no side yet, 1 and 2 have one side, 3 has both. Repeating a side changes
    // nothing, two different sides give 3 in either order, and 3 is never left.
    const Case cases[] = {{0, 1, 1}, {0, 2, 2}, {1, 1, 1}, {2, 2, 2}, {1, 2, 3}, {2, 1, 3}, {3, 1, 3}, {3, 2, 3}};
    for (const Case& c : cases) {
        int s = c.state;
        VQRKCI(s, c.side);
        EXPECT_EQ(s, c.result) << c.state << " + " << c.side;
    }
}

TEST_F(VqRop, TwoPhaseStatesAreRecoveredAndVolumeCodesUseTheOuterLoop) {
    LoadedMechanism m = mxtest::load_mechanism(mxtest::h2_air_fixture());
    const auto x = mxtest::mixture(m, {{"H2O", 1.0}, {"N2", 1.0}});
    const double T = 420.0, Patm = 1.0;
    // Builds fresh arrays for each solve, because rop() overwrites the properties it searches for.
    // The monitor level is a parameter so that the reference solve can run silently.
    auto make = [&](int kmon) {
        SolverArrays g = mxtest::fill_solver(m, x, T, Patm, kmon, kLog);
        return mxtest::with_condensed_copy(g, "H2O", 10.5, 1.0, kLog);
    };
    SolverArrays ref = make(0);
    ref.rop(kprob::kTP);
    ASSERT_EQ(ref.kerr(), 0);
    ASSERT_GT(ref.R(EP[ep::phase_mols] + 1), 0.0);
    ASSERT_GT(ref.R(EP[ep::phase_mols] + 2), 0.0);  // both phases present
    const Target t{ref.T(), ref.P(), ref.h(), ref.s(), ref.u(), ref.v()};
    for (int code = kprob::kTV; code <= kprob::kVS; ++code) {
        SCOPED_TRACE(testing::Message() << "code " << code);
        reset_solver_state();
        SolverArrays a = make(1);
        // The starts are nearer than in the single-phase tests: 420 K becomes 399 K, and P drops
        // to 80 percent.
        const bool searches_T = code >= 4;
        const bool searches_P = code <= 3 || code >= 7;
        a.T() = searches_T ? 0.95 * t.T : t.T;
        a.P() = searches_P ? 0.8 * t.P : t.P;
        a.h() = t.h;
        a.s() = t.s;
        a.u() = t.u;
        a.v() = t.v;
        std::string log;
        units::capture(kLog, &log);
        a.rop(code);
        units::capture(kLog, nullptr);
        ASSERT_EQ(a.kerr(), 0);
        // Compares two truth values, so it demands outer loop lines from codes 7 on and equally
        // demands their absence from the others.
        EXPECT_EQ(count_of(log, " Outer loop adjustments; dT,dP =") > 0, code >= 7);
        // The outer loop ends on a temperature step below 0.1 K.
        const double tolT = code >= 7 ? 0.1 : 1e-6 * t.T;
        EXPECT_NEAR(a.T(), t.T, tolT);
        EXPECT_NEAR(a.P(), t.P, code >= 7 ? 5e-4 * t.P : 1e-4 * t.P);
        EXPECT_NEAR(a.v(), t.v, 1e-4 * t.v);
    }
}

TEST_F(VqRop, AProblemReadsNothingButItsInputsBeforeWritingIt) {
    LoadedMechanism m = mxtest::load_mechanism(mxtest::h2_air_fixture());
    expect_only_inputs_read(m, mxtest::mixture(m, {{"H2", 2.0}, {"O2", 1.0}, {"N2", 3.76}}), 2200.0, 3.0);
    expect_only_inputs_read(m, mxtest::mixture(m, {{"H2", 0.5}, {"O2", 1.0}, {"N2", 3.76}}), 1400.0, 0.5);
    // Returns instead of skipping, because the fixture problems above have already been checked.
    if (!mxtest::have_reference()) return;
    LoadedMechanism gri = mxtest::load_file(mxtest::reference_dir() / "linking" / "gri30.chem.bin");
    expect_only_inputs_read(gri, mxtest::mixture(gri, {{"CH4", 1.0}, {"O2", 2.0}, {"N2", 7.52}}), 2200.0, 1.0);
    // Fuel-rich: 0.6 mols of O2 where complete combustion of the methane would need 2.
    expect_only_inputs_read(gri, mxtest::mixture(gri, {{"CH4", 1.0}, {"O2", 0.6}, {"N2", 2.3}}), 1500.0, 1.0);
}

// The note of kept values read before being set, and what a repeat needs.
TEST(VqKeptValues, ARepeatNeedsEveryInheritedReadUnchanged) {
    struct Case {
        const char* what;
        double start;     // the value the problem begins with
        bool read_first;  // read before the problem sets it
        double set_to;    // what the problem leaves
        bool repeats;
    };
    const Case cases[] = {
        {"set before read, changed", 0.5, false, 0.75, true},
        {"read first, left as it was", 0.5, true, 0.5, true},
        {"read first, changed", 0.5, true, 0.75, false},
        {"read first, sign of zero differs", 0.0, true, -0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_solver_state();
        VqPersistent& st = *VQSTATE;
        // Stored before begin_problem(), so the value counts as inherited from an earlier problem
        // and not as set by this one.
        st.eqlb_descent_length.put(c.start);
        st.begin_problem();
        const VqPersistent start = st;
        // Only a read made before the problem's own put() depends on the inherited value. The read
        // after the put() below must not count, which the first case shows: 0.5 becomes 0.75 and
        // the problem still repeats.
        if (c.read_first) (void)st.eqlb_descent_length.get();
        st.eqlb_descent_length.put(c.set_to);
        (void)st.eqlb_descent_length.get();
        // A repeat is allowed when no inherited value was read, or when those read are unchanged.
        // The last case shows that 0.0 and -0.0 do not count as unchanged, although == calls them
        // equal.
        EXPECT_EQ(st.repeats_from(start), c.repeats);
    }
}
