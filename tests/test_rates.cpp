// Reaction rates against hand-worked values on a small mechanism that has
// one reaction of each kind, plus conservation and detailed balance on
// whole mechanisms.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "mvlib/blocks.h"
#include "mvlib/mvlib.h"
#include "mvlib/rates.h"
#include "eqlib/eqlib.h"
#include "io/units.h"
#include "tests/support/mechfixtures.h"
#include "tests/support/paths.h"
#include "tests/support/rate_fixture.h"

namespace {

using mx::RView;

// Gas constant in erg/(mol K) and, on the next line, one atmosphere in dyn/cm^2. With them P/(RU
// T) comes out in mol/cm^3, the unit the hand-worked concentrations below rely on.
constexpr double kRU = 8.314e7;
constexpr double kPATM = 1.01325e6;

using namespace mxtest::rate;

// E is divided by T directly, so activation energies are passed here as temperatures in kelvin.
double arrhenius(double A, double b, double E, double T) { return A * std::pow(T, b) * std::exp(-E / T); }
// The exponents are the single-precision values of 1/3 and 2/3 widened to double. Exact thirds
// would shift the result by more than the 1e-13 tolerance that reaction 7 is checked to.
double landau(double B, double C, double T) {
    return std::exp(B / std::pow(T, 0.3333333432674408) + C / std::pow(T, 0.6666666865348816));
}

// Results of the two rate stages, sized for the species and reaction counts of rate_fixture().
// Storage is 0-based while reactions and species are numbered from 1, so reaction 3 is kft[2].
struct Stages {
    std::vector<double> smh, kft, krt, eqk, ctb, rf, rr;
    Stages() : smh(KK), kft(II), krt(II), eqk(II), ctb(II), rf(II), rr(II) {}
};

// Loads the one-of-each-kind mechanism before every test and runs the library's two stages
// separately, so that a test can look at the constants between them.
class Rates : public ::testing::Test {
protected:
    // Replaces the whole mechanism, so a test that edits a fixture must call this before the edit
    // has any effect. The arrays in s are not resized or cleared, so the counts must stay those of
    // rate_fixture(), and old results remain until the stages run again.
    void load(const mx::LinkingFile& f) { m = mxtest::load_mechanism(f); }
    void SetUp() override { load(rate_fixture()); }

    // Fills smh, kft, krt and eqk from the temperature alone. It must run before stage_x, which
    // starts from kft and krt.
    void stage_t(double T) {
        mx::MVRATT(kRU, kPATM, T, m.i(), m.r(), RView(s.smh), RView(s.kft), RView(s.krt), RView(s.eqk));
    }
    // Fills ctb, rf and rr, and also scales kft and krt of the fall-off reactions in place. Run
    // stage_t again before a second call, or the fall-off factor is applied to constants that
    // already carry it. The vector is taken by value, so the view refers to a local copy and the
    // caller's concentrations stay as they were.
    void stage_x(double T, std::vector<double> c) {
        mx::MVRATX(T, RView(c), m.i(), m.r(), RView(s.kft), RView(s.krt), RView(s.ctb), RView(s.rf),
                   RView(s.rr));
    }

    mxtest::LoadedMechanism m;
    Stages s;
};

// The tolerance is relative to the expected value, so want = 0 leaves no tolerance at all and got
// must be exactly zero. MassAction uses this for rates that have to vanish.
void expect_rel(double got, double want, double tol, const std::string& what) {
    EXPECT_NEAR(got, want, tol * std::fabs(want)) << what;
}

TEST_F(Rates, TemperatureStageByHand) {
    const double T = 1500.0;
    stage_t(T);
    // PF turns a pressure-based equilibrium constant into a concentration-based one, with one
    // power per mole gained. At 1500 K it is about 8.1e-6 mol/cm^3.
    const double PF = kPATM / (kRU * T);
    auto sm = [&](int k) { return smh(k, T); };
    struct Case {
        int i;
        double kf, K;
    };
    // The power of PF follows the change in moles. Reaction 1 keeps two moles and needs none,
    // reactions 2 and 10 gain one and are multiplied by PF, and reaction 8 goes from 1.5 moles to
    // 1 and is divided by its square root. Reaction 11 has K = 1, so its forward and reverse
    // constants must be equal.
    const Case cases[] = {
        {1, arrhenius(3.5e15, -0.4, 8000.0, T), std::exp(sm(O) + sm(OH) - sm(H) - sm(O2))},
        {2, arrhenius(4.6e19, -1.4, 52500.0, T), std::exp(2 * sm(H) - sm(H2)) * PF},
        {8, arrhenius(1.0e10, 0.0, 10000.0, T), std::exp(sm(H2O) - sm(H2) - 0.5 * sm(O2)) / std::sqrt(PF)},
        {10, arrhenius(1.0e12, 0.0, 0.0, T), std::exp(2 * sm(O) - sm(O2)) * PF},
        {11, arrhenius(3.0e12, 0.0, 1000.0, T), 1.0},
    };
    for (const Case& c : cases) {
        const std::string tag = "reaction " + std::to_string(c.i);
        expect_rel(s.kft[c.i - 1], c.kf, 1e-13, tag);
        expect_rel(s.eqk[c.i - 1], c.K, 1e-12, tag);
        expect_rel(s.krt[c.i - 1], c.kf / c.K, 1e-12, tag);
    }
    // Irreversible, no reverse parameters.
    EXPECT_EQ(s.krt[5], 0.0);
    // The equilibrium constant is still filled in for a reaction whose reverse constant is zero.
    // There are two moles on both sides, so PF does not appear.
    expect_rel(s.eqk[5], std::exp(2 * sm(OH) - sm(H2) - sm(O2)), 1e-12, "reaction 6");
    // Irreversible word but explicit reverse parameters; Landau-Teller both ways.
    const double kf7 = arrhenius(5.08e4, 2.67, 3165.0, T) * landau(-10.0, 5.0, T);
    const double kr7 = arrhenius(2.2e4, 2.8, 2000.0, T) * landau(-8.0, 3.0, T);
    expect_rel(s.kft[6], kf7, 1e-13, "reaction 7 kf");
    expect_rel(s.krt[6], kr7, 1e-13, "reaction 7 kr");
    // With explicit reverse parameters K is the ratio of the two rate constants, not a value from
    // the thermodynamic data.
    expect_rel(s.eqk[6], kf7 / kr7, 1e-13, "reaction 7 K");
}

TEST_F(Rates, EquilibriumExponentIsCapped) {
    // At 10 K the sum of reaction 8 is about 2900, far beyond ln(1e300).
    const double T = 10.0;
    stage_t(T);
    // PF is about 1.2e-3 at 10 K. The cap acts on the exponential before the division by sqrt(PF),
    // so the expected value is near 2.9e301, above 1e300 but still inside the range of a double.
    const double PF = kPATM / (kRU * T);
    ASSERT_TRUE(std::isfinite(s.eqk[7]));
    expect_rel(s.eqk[7], 1.0e300 / std::sqrt(PF), 1e-12, "capped K");
}

TEST_F(Rates, FallOffForms) {
    // Pr is 1 for reaction 3 and 10 for reactions 4 and 5 at these
    // concentrations. Broadening factors worked out by hand with the
    // single-precision constants: Troe form 4 with Fcent = 2/e, SRI with
    // 2 (2/e)^(1/2) 1000^(1/2).
    const double T = 1000.0;
    stage_t(T);
    stage_x(T, rate_fixture_conc());
    // The base factor is Pr / (1 + Pr), which is 1/2 at Pr = 1 and 10/11 at Pr = 10. The
    // high-pressure constant is 1e13, hence 0.5e13 here.
    expect_rel(s.kft[2], 0.5e13, 1e-14, "Lindemann at Pr = 1");
    // With Lc = log10(2/e) = -0.1333 and log10(Pr) = 1, the Troe terms are c = -0.3107 and n =
    // 0.9192. The shifted logarithm 0.6893 over (0.9192 - 0.14 * 0.6893) is 0.8378, so the
    // broadening factor is 10^(-0.1333 / (1 + 0.8378^2)) = 0.8350. Times 10/11 this gives 0.7591.
    expect_rel(s.kft[3], 0.759107892702585473e13, 1e-13, "Troe form 4");
    // The SRI exponent is 1 / (1 + log10(10)^2) = 1/2. The factor is then 2 * 0.8578 * 31.62 =
    // 54.25, and 10/11 of it is 49.32, so an SRI constant can exceed its high-pressure value.
    expect_rel(s.kft[4], 49.3179558383724144e13, 1e-13, "SRI");
    // The reverse constants get the same factor.
    stage_t(T);
    // Kept before stage_x overwrites krt, because the unscaled reverse constants are the reference
    // for the factor.
    const std::vector<double> krt = s.krt;
    stage_x(T, rate_fixture_conc());
    expect_rel(s.krt[2], 0.5 * krt[2], 1e-14, "reverse, Lindemann");
    expect_rel(s.krt[3] / krt[3], 0.759107892702585473, 1e-13, "reverse, Troe");
    // The whole-mixture collision partner is consumed by the fall-off factor.
    EXPECT_EQ(s.ctb[2], 1.0);
    // Mass action multiplies both rates by ctb, so any value but 1 left here would count the
    // collision partner twice.
    EXPECT_EQ(s.ctb[4], 1.0);
}

TEST_F(Rates, TroeFormThree) {
    mx::LinkingFile f = rate_fixture();
    // Entry 1 of the fall-off list belongs to reaction 4. Dropping the third term lowers Fcent
    // from 2/e to 1/e, and at Pr = 10 the broadening factor falls from 0.8350 to 0.5296, which
    // times 10/11 is 0.4815.
    f.falloff[1].form = 3;
    load(f);
    const double T = 1000.0;
    stage_t(T);
    stage_x(T, rate_fixture_conc());
    // Fcent = 1/e without the third term.
    expect_rel(s.kft[3], 0.481450234908448400e13, 1e-13, "Troe form 3");
}

TEST_F(Rates, FallOffWithoutHighPressureRateTakesTheLimit) {
    // A-infinity 0: Pr is infinite (0/0 when A0 is 0 too) and the factor is its limit, 1 for
    // Lindemann, 10^(Lc / (1 + 1/0.14^2)) for Troe with Fcent = 2/e, d T^e for SRI. Explicit
    // reverse parameters keep a reverse constant that the factor can scale.
    for (const bool low_zero : {false, true}) {
        // A fresh copy for both passes, so the zeroed parameters and added reverse entries of the
        // first pass do not pile up in the second.
        mx::LinkingFile f = rate_fixture();
        for (int i : {3, 4, 5}) {
            f.reactions[static_cast<std::size_t>(i - 1)].rate[0] = 0.0;
            f.reverse.push_back({i, {1.0e12, 0.0, 0.0}});
        }
        // Zeroing the low-pressure factors as well makes Pr a 0/0, which would give NaN if it were
        // evaluated as it stands. The expected limits are the same as for an infinite Pr.
        if (low_zero)
            for (auto& fo : f.falloff) fo.params[0] = 0.0;
        load(f);
        const double T = 1000.0;
        const double c014 = 0.14000000059604645;
        // As log10(Pr) grows, the ratio inside the Troe formula tends to -1/0.14, whose square is
        // about 51. The exponent is then -0.1333 / 52, so the factor is about 0.994 and not quite
        // 1. The 0.14 is the single-precision value.
        const double troe = std::pow(10.0, std::log10(2.0 / std::exp(1.0)) / (1.0 + 1.0 / (c014 * c014)));
        // The SRI exponent 1 / (1 + log10(Pr)^2) goes to 0 at infinite Pr, so the bracketed term
        // becomes 1 and only d T^e = 2 * 31.62 = 63.2 is left.
        const double sri = 2.0 * std::sqrt(1000.0);
        stage_t(T);
        const std::vector<double> krt = s.krt;
        stage_x(T, rate_fixture_conc());
        const double want[3] = {1.0, troe, sri};
        for (int i = 3; i <= 5; ++i) {
            const std::string tag = "reaction " + std::to_string(i) + (low_zero ? ", A0 = 0" : "");
            // An exact comparison also catches NaN, which is what zero times an infinite Pr would
            // produce.
            EXPECT_EQ(s.kft[static_cast<std::size_t>(i - 1)], 0.0) << tag;
            EXPECT_EQ(s.rf[static_cast<std::size_t>(i - 1)], 0.0) << tag;
            expect_rel(s.krt[static_cast<std::size_t>(i - 1)], want[i - 3] * krt[static_cast<std::size_t>(i - 1)],
                       1e-13, tag);
        }
        // A NaN in one reaction would spread into the production rate of each species it touches,
        // so the summed rates are checked through the public entry point too.
        std::vector<double> c = rate_fixture_conc(), w(KK);
        mx::MVWC(T, RView(c), m.i(), m.r(), RView(w));
        for (int k = 0; k < KK; ++k) EXPECT_TRUE(std::isfinite(w[static_cast<std::size_t>(k)])) << "species " << k + 1;
    }
}

TEST_F(Rates, ThirdBodyConcentration) {
    const double T = 1200.0;
    const std::vector<double> c = rate_fixture_conc();
    double ctot = 0.0;
    for (double x : c) ctot += x;
    stage_t(T);
    stage_x(T, c);
    // The plain total already counts every species once, so an efficiency adds only its excess
    // over 1: 12 for H2O appears as 11 and 2.5 for H2 as 1.5.
    expect_rel(s.ctb[1], ctot + 11.0 * c[H2O - 1] + 1.5 * c[H2 - 1], 1e-14, "enhanced");
    EXPECT_EQ(s.ctb[0], 1.0);

    mx::LinkingFile f = rate_fixture();
    f.thirdbody[0].eff = std::vector<double>(10, 1.0);
    load(f);
    stage_t(T);
    stage_x(T, c);
    EXPECT_DOUBLE_EQ(s.ctb[1], ctot) << "efficiencies all 1";
}

TEST_F(Rates, MassAction) {
    const double T = 1300.0;
    const std::vector<double> c = rate_fixture_conc();
    auto C = [&](int k) { return c[k - 1]; };
    stage_t(T);
    // This copy has to be taken between the stages, since stage_x may change kft and krt in s. The
    // expected rates are built from it.
    Stages t = s;  // the constants before the concentration stage
    stage_x(T, c);
    const double M2 = s.ctb[1];
    struct Case {
        int i;
        double rf, rr;
    };
    // Reaction 2 carries the collision partner in both directions. Reaction 8 uses its fractional
    // coefficient as the order of O2. Reaction 9 has orders of its own, 1.5 and 0.7 forward and
    // 1.2 reverse.
    const Case cases[] = {
        {1, C(H) * C(O2) * t.kft[0], C(O) * C(OH) * t.krt[0]},
        {2, C(H2) * t.kft[1] * M2, C(H) * C(H) * t.krt[1] * M2},
        {6, C(H2) * C(O2) * t.kft[5], 0.0},
        {7, C(O) * C(H2) * t.kft[6], C(H) * C(OH) * t.krt[6]},
        {8, C(H2) * std::sqrt(C(O2)) * t.kft[7], C(H2O) * t.krt[7]},
        {9, t.kft[8] * std::pow(C(H2O), 1.5) * std::pow(C(O), 0.7), t.krt[8] * std::pow(C(OH), 1.2)},
        {10, 0.0, 0.0},
    };
    for (const Case& k : cases) {
        const std::string tag = "reaction " + std::to_string(k.i);
        expect_rel(s.rf[k.i - 1], k.rf, 1e-13, tag + " forward");
        expect_rel(s.rr[k.i - 1], k.rr, 1e-13, tag + " reverse");
    }
    EXPECT_GT(s.rr[6], 0.0) << "explicit reverse parameters override the irreversible word";
}

// Every composition kind and family gives the same answer as the
// concentration form, and repeated calls do not drift.
TEST_F(Rates, EntryPointsAgree) {
    const double T = 1400.0, P = 2.5 * kPATM;
    std::vector<double> x = {0.2, 0.1, 0.05, 0.03, 0.07, 0.15, 0.01, 0.02, 0.37};
    std::vector<double> y(KK), c(KK);
    mx::MVXTY(RView(x), m.i(), m.r(), RView(y));
    // The density belonging to this P, T and x makes the density-based calls describe the same gas
    // as the pressure-based ones. All five kinds then reduce to the same concentrations, with
    // P/(RU T) about 2.18e-5 mol/cm^3.
    double rho = 0.0;
    mx::MVRHOX(P, T, RView(x), m.i(), m.r(), rho);
    for (int k = 0; k < KK; ++k) c[k] = x[k] * P / (kRU * T);

    std::vector<double> q0(II), w0(KK), cd0(KK), dd0(KK), eq0(II);
    mx::MVQC(T, RView(c), m.i(), m.r(), RView(q0));
    mx::MVWC(T, RView(c), m.i(), m.r(), RView(w0));
    mx::MVCDC(T, RView(c), m.i(), m.r(), RView(cd0), RView(dd0));
    mx::MVEQC(T, RView(c), m.i(), m.r(), RView(eq0));
    stage_t(T);
    // Equilibrium constants depend on temperature alone, so the results must match bit for bit and
    // not merely within a tolerance.
    for (int i = 0; i < II; ++i) EXPECT_EQ(eq0[i], s.eqk[i]);

    using Q = std::function<void(RView, RView, RView, RView)>;  // q, w, c, d
    struct Kind {
        const char* name;
        Q run;
    };
    auto I = m.i();
    auto R = m.r();
    // The first kind repeats the baseline calls with the same input, which is how a drift caused
    // by state left in the work arrays would show up.
    const Kind kinds[] = {
        {"C", [&](RView q, RView w, RView cc, RView dd) {
             mx::MVQC(T, RView(c), I, R, q);
             mx::MVWC(T, RView(c), I, R, w);
             mx::MVCDC(T, RView(c), I, R, cc, dd);
         }},
        {"XP", [&](RView q, RView w, RView cc, RView dd) {
             mx::MVQXP(P, T, RView(x), I, R, q);
             mx::MVWXP(P, T, RView(x), I, R, w);
             mx::MVCDXP(P, T, RView(x), I, R, cc, dd);
         }},
        {"XR", [&](RView q, RView w, RView cc, RView dd) {
             mx::MVQXR(rho, T, RView(x), I, R, q);
             mx::MVWXR(rho, T, RView(x), I, R, w);
             mx::MVCDXR(rho, T, RView(x), I, R, cc, dd);
         }},
        {"YP", [&](RView q, RView w, RView cc, RView dd) {
             mx::MVQYP(P, T, RView(y), I, R, q);
             mx::MVWYP(P, T, RView(y), I, R, w);
             mx::MVCDYP(P, T, RView(y), I, R, cc, dd);
         }},
        {"YR", [&](RView q, RView w, RView cc, RView dd) {
             mx::MVQYR(rho, T, RView(y), I, R, q);
             mx::MVWYR(rho, T, RView(y), I, R, w);
             mx::MVCDYR(rho, T, RView(y), I, R, cc, dd);
         }},
    };
    for (const Kind& k : kinds) {
        std::vector<double> q(II), w(KK), cc(KK), dd(KK);
        k.run(RView(q), RView(w), RView(cc), RView(dd));
        for (int i = 0; i < II; ++i) expect_rel(q[i], q0[i], 1e-12, std::string(k.name) + " q");
        for (int j = 0; j < KK; ++j) {
            // Net production is a difference and can nearly cancel, so its error is measured
            // against creation plus destruction. A tolerance relative to w itself would fail on
            // harmless round-off.
            const double scale = cd0[j] + dd0[j];
            EXPECT_NEAR(w[j], w0[j], 1e-12 * scale) << k.name << " w";
            expect_rel(cc[j], cd0[j], 1e-12, std::string(k.name) + " c");
            expect_rel(dd[j], dd0[j], 1e-12, std::string(k.name) + " d");
            EXPECT_NEAR(cc[j] - dd[j], w[j], 1e-13 * scale) << k.name << " c - d = w";
        }
    }
    std::vector<double> e(II);
    mx::MVEQXP(P, T, RView(x), I, R, RView(e));
    for (int i = 0; i < II; ++i) EXPECT_EQ(e[i], eq0[i]);
    mx::MVEQYR(rho, T, RView(y), I, R, RView(e));
    for (int i = 0; i < II; ++i) EXPECT_EQ(e[i], eq0[i]);

    // Forward and reverse rates, and the constants alone.
    std::vector<double> fw(II), rv(II), kf(II), kr(II);
    mx::MVKFKR(P, T, RView(x), I, R, RView(fw), RView(rv));
    for (int i = 0; i < II; ++i) EXPECT_NEAR(fw[i] - rv[i], q0[i], 1e-12 * (fw[i] + rv[i]));
    mx::MVKFRT(P, T, I, R, RView(kf), RView(kr));
    for (int i = 0; i < II; ++i) {
        // s still holds the output of stage_t, as stage_x has not run in this test. The constants
        // therefore come back without the fall-off factor, and MVWYPK has to apply it itself to
        // reproduce MVWYP below.
        EXPECT_EQ(kf[i], s.kft[i]);
        EXPECT_EQ(kr[i], s.krt[i]);
    }
    // Production from given constants: the library's constants reproduce
    // MVWYP; with the reverse constants zeroed only the forward rates of
    // MVKFKR remain, summed with each reaction's coefficients.
    std::vector<double> wk(KK), wy(KK);
    mx::MVWYP(P, T, RView(y), I, R, RView(wy));
    mx::MVWYPK(P, T, RView(y), RView(kf), RView(kr), I, R, RView(wk));
    for (int j = 0; j < KK; ++j) EXPECT_NEAR(wk[j], wy[j], 1e-12 * (cd0[j] + dd0[j]));
    std::vector<double> zero(II, 0.0), want(KK, 0.0), scale(KK, 0.0);
    const mx::LinkingFile f = rate_fixture();
    for (int i = 0; i < II; ++i) {
        std::vector<double> nu(f.reactions[i].coef.begin(), f.reactions[i].coef.end());
        // Reaction 8 has a half coefficient that the integer list cannot hold, so its coefficients
        // come from the real-valued list.
        if (i == 7) nu = f.realcoef[0].values;
        for (int n = 0; n < 6; ++n) {
            const int k = f.reactions[i].species[n];
            // Species numbers start at 1, and 0 marks an unused slot.
            if (k == 0) continue;
            want[k - 1] += nu[n] * fw[i];
            scale[k - 1] += std::fabs(nu[n] * fw[i]);
        }
    }
    mx::MVWYPK(P, T, RView(y), RView(kf), RView(zero), I, R, RView(wk));
    for (int j = 0; j < KK; ++j) EXPECT_NEAR(wk[j], want[j], 1e-13 * scale[j]) << "species " << j + 1;
}

// Sum over species of atoms times production rate, for every element,
// relative to the largest contribution.
void expect_elements_conserved(mxtest::LoadedMechanism& m, double P, double T, std::vector<double> x) {
    int mm = 0, kk = 0, ii = 0, nfit = 0;
    mx::MVINDX(m.i(), m.r(), mm, kk, ii, nfit);
    ASSERT_EQ(static_cast<int>(x.size()), kk);
    std::vector<int> ncf(static_cast<std::size_t>(mm * kk));
    mx::MVNCF(mm, m.i(), m.r(), mx::IView(ncf));
    std::vector<double> w(kk), c(kk), d(kk);
    mx::MVWXP(P, T, RView(x), m.i(), m.r(), RView(w));
    mx::MVCDXP(P, T, RView(x), m.i(), m.r(), RView(c), RView(d));
    for (int e = 1; e <= mm; ++e) {
        double sum = 0.0, scale = 0.0;
        for (int k = 1; k <= kk; ++k) {
            // The element index runs fastest in this table. With 4 elements, element 2 of species
            // 3 is at (3 - 1) * 4 + 1 = 9.
            const double a = ncf[static_cast<std::size_t>((k - 1) * mm + e - 1)];
            sum += a * w[k - 1];
            scale += a * (c[k - 1] + d[k - 1]);
        }
        // The comparison below is strict, so 0 < 0 would fail for such an element.
        if (scale == 0.0) continue;  // element absent from the mixture
        EXPECT_LT(std::fabs(sum), 1e-12 * scale) << "element " << e << " at T = " << T;
    }
}

TEST_F(Rates, ElementsConservedOnFixture) {
    for (double T : {600.0, 1500.0, 2800.0})
        expect_elements_conserved(m, kPATM, T, {0.2, 0.1, 0.05, 0.03, 0.07, 0.15, 0.01, 0.02, 0.37});
}

TEST_F(Rates, DetailedBalanceConstructed) {
    // Concentrations that put reactions 1 and 8 exactly at equilibrium.
    const double T = 1700.0;
    stage_t(T);
    std::vector<double> c(KK, 1.0e-6);
    // The concentration of OH is solved from reaction 1 and that of H2O from reaction 8. Neither
    // appears in the other's formula, so the second assignment does not upset the first balance.
    c[OH - 1] = s.eqk[0] * c[H - 1] * c[O2 - 1] / c[O - 1];
    c[H2O - 1] = s.eqk[7] * c[H2 - 1] * std::sqrt(c[O2 - 1]);
    std::vector<double> q(II), fw(II), rv(II);
    mx::MVQC(T, RView(c), m.i(), m.r(), RView(q));
    stage_t(T);
    stage_x(T, c);
    for (int i : {1, 8}) {
        ASSERT_GT(s.rf[i - 1], 0.0);
        EXPECT_LT(std::fabs(q[i - 1]), 1e-13 * s.rf[i - 1]) << "reaction " << i;
    }
}

TEST_F(Rates, RejectsLayoutsItCannotAddress) {
    std::string why;
    EXPECT_TRUE(mx::MVRSUP(m.i(), why)) << why;
    mx::LinkingFile f = rate_fixture();
    // The per-reaction lists are shortened along with the limit so that the file agrees with
    // itself, and the real coefficients, which are stored per slot, are removed. MVRSUP then has
    // only the slot count to object to.
    f.limspr = 4;
    for (auto& r : f.reactions) {
        r.coef.resize(4);
        r.species.resize(4);
    }
    f.realcoef.clear();
    load(f);
    EXPECT_FALSE(mx::MVRSUP(m.i(), why));
    EXPECT_NE(why.find("6 species entries"), std::string::npos) << why;

    f = rate_fixture();
    // Starts from an unedited fixture so that the slot limit is valid again. Forward and reverse
    // parameter rows both grow by one to match the new count.
    f.nratep = 4;
    for (auto& r : f.reactions) r.rate.push_back(0.0);
    for (auto& r : f.reverse) r.values.push_back(0.0);
    load(f);
    EXPECT_FALSE(mx::MVRSUP(m.i(), why));
    EXPECT_NE(why.find("3 rate parameters"), std::string::npos) << why;
}

// The solver's equilibrium (EQUIL, fixed T and P) on the hydrogen fixture.
// The solver forms g/RT from its own tables with its own gas constants
// (enthalpies in kcal with 1.987 cal/(mol K)), which differ from the
// library's in the fifth digit; with reaction enthalpies of 20-30 RT the
// equilibrium constants then differ by about 1e-3, and q vanishes only
// to that level.
TEST(RatesSolver, DetailedBalanceAtTheSolversEquilibrium) {
    auto m = mxtest::load_mechanism(mxtest::h2_air_fixture());
    int ne = 0, kk = 0, ii = 0, nfit = 0;
    mx::MVINDX(m.i(), m.r(), ne, kk, ii, nfit);
    mx::NameArray en(ne, 16), sn(kk, 16);
    bool bad = false;
    mx::MVSYME(m.c(), mx::units::kStdout, mx::NameView(en), bad);
    mx::MVSYMS(m.c(), mx::units::kStdout, mx::NameView(sn), bad);
    int li = 0, lr = 0;
    // The solver works in arrays supplied by the caller, so their lengths must be asked for before
    // iw and rw are allocated.
    mx::EQLEN(ne, kk, 0, li, lr);
    std::vector<int> iw(static_cast<std::size_t>(li)), kcon(1);
    std::vector<double> rw(static_cast<std::size_t>(lr)), xcon(1);
    // H2, O2, N2 of the fixture's species H2 O2 N2 H2O H O OH.
    std::vector<double> x = {2.0, 1.0, 3.76, 0, 0, 0, 0};
    std::string log;
    // Unit 14 is the one handed to EQUIL as its output, so its text goes into log. That string is
    // local, so the capture is ended after the loop.
    mx::units::capture(14, &log);
    bool init = false;
    for (double T : {1500.0, 2500.0, 3500.0}) {
        mx::EQUIL(14, false, 0, init, false, m.i(), m.r(), li, mx::IView(iw), lr, RView(rw), ne, kk, mx::NameView(en),
                  mx::NameView(sn), 1, 0, RView(x), T, T, 1.0, 1.0, 0, mx::IView(kcon), RView(xcon));
        std::vector<double> xe(kk), ye(kk);
        double t = 0, p = 0, h = 0, v = 0, s = 0, w = 0, c = 0, cd = 0;
        // Reads the solution that EQUIL left in rw, so it must follow that call and precede the
        // next temperature. The pressure comes back in atmospheres and is converted for MVKFKR.
        mx::EQSOL(kk, RView(rw), RView(xe), RView(ye), t, p, h, v, s, w, c, cd);
        std::vector<double> fw(ii), rv(ii);
        mx::MVKFKR(p * kPATM, t, RView(xe), m.i(), m.r(), RView(fw), RView(rv));
        for (int i = 0; i < ii; ++i) {
            ASSERT_GT(fw[i], 0.0);
            EXPECT_LT(std::fabs(fw[i] - rv[i]), 1e-2 * fw[i]) << "reaction " << i + 1 << " at " << T;
        }
    }
    mx::units::capture(14, nullptr);
}

// ---- whole mechanisms from the reference folder ----

struct RefMix {
    std::vector<std::string> names;
    std::vector<std::vector<double>> rows;  // T, P, then mole fractions
};

// Blank lines and lines starting with # are skipped, and the first line left is the header, which
// needs at least two cells because the first two are dropped. A header T,P,H2,O2 gives names H2
// and O2 while the rows keep all four numbers. A file that cannot be opened yields empty rows,
// which the caller asserts against, and a cell that is not a number makes stod throw.
RefMix read_reference_csv(const std::filesystem::path& p) {
    RefMix r;
    std::ifstream in(p);
    std::string line;
    bool header = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::stringstream ss(line);
        std::string cell;
        std::vector<std::string> cells;
        while (std::getline(ss, cell, ',')) cells.push_back(cell);
        if (!header) {
            r.names.assign(cells.begin() + 2, cells.end());
            header = true;
        } else {
            std::vector<double> v;
            for (auto& s : cells) v.push_back(std::stod(s));
            r.rows.push_back(v);
        }
    }
    return r;
}

// Runs its tests on one reference mechanism per parameter. Skipping or failing in SetUp keeps the
// test body from running, so the bodies can rely on a loaded mechanism and on valid counts.
class RatesReference : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!mxtest::have_reference()) GTEST_SKIP() << "no reference folder";
        mech = GetParam();
        m = mxtest::load_file(mxtest::reference_dir() / "linking" / (mech + ".chem.bin"));
        std::string why;
        // slot_species assumes six slots a reaction, and MVRSUP refuses any other layout, so this
        // check has to come before its first use.
        ASSERT_TRUE(mx::MVRSUP(m.i(), why)) << why;
        int nfit = 0;
        mx::MVINDX(m.i(), m.r(), mm, kk, ii, nfit);
    }
    // The start taken from MVSTRT and the reaction number both count from 1, hence the -2 for a
    // 0-based vector. With a start of 100, reaction 1 is element 99.
    int rev(int i) { return m.iwork[static_cast<std::size_t>(mx::MVSTRT[mx::IPRREV] + i - 2)]; }
    int slot_species(int i, int n) {
        return m.iwork[static_cast<std::size_t>(mx::MVSTRT[mx::IPRSPC] + (i - 1) * 6 + n - 2)];
    }

    std::string mech;
    mxtest::LoadedMechanism m;
    int mm = 0, kk = 0, ii = 0;
};

TEST_P(RatesReference, ConservationAtEquilibriumStates) {
    RefMix ref = read_reference_csv(mxtest::reference_dir() / "equilibrium" / (mech + "_tp.csv"));
    ASSERT_FALSE(ref.rows.empty());
    // Only the number of columns is compared. The fractions are passed on by position, so the file
    // must list the species in mechanism order.
    ASSERT_EQ(static_cast<int>(ref.names.size()), kk);
    for (const auto& row : ref.rows) {
        const double T = row[0], P = row[1] * kPATM;
        std::vector<double> x(row.begin() + 2, row.end());
        expect_elements_conserved(m, P, T, x);

        // These states come from the solver's own thermodynamic model,
        // whose gas constants and unit factors differ from the library's in
        // the fifth digit; the equilibrium constants then differ by up to a
        // few parts in 1e3, so q vanishes only to that level here.
        std::vector<double> fw(ii), rv(ii);
        mx::MVKFKR(P, T, RView(x), m.i(), m.r(), RView(fw), RView(rv));
        for (int i = 1; i <= ii; ++i) {
            if (rev(i) <= 0) continue;
            bool present = true;
            for (int n = 1; n <= 6; ++n) {
                const int k = slot_species(i, n);
                // Reactions with an almost absent species are left out. A fraction of zero could
                // make both rates vanish, and the strict comparison below would then fail on 0 <
                // 0.
                if (k != 0 && x[static_cast<std::size_t>(k - 1)] < 1e-25) present = false;
            }
            if (!present) continue;
            EXPECT_LT(std::fabs(fw[i - 1] - rv[i - 1]), 1e-2 * fw[i - 1]) << mech << " reaction " << i << " at " << T;
        }
    }
}

// Concentrations C(k) = PF exp(S/R - H/RT + sum over elements of
// lambda(m) a(m, k)) satisfy every balanced reaction's equilibrium
// condition exactly, whatever the lambdas: chosen here so that H2, O2, N2,
// AR and CO sit near mole fractions 0.1, 0.1, 0.7, 0.01, 0.01.
TEST_P(RatesReference, DetailedBalanceAtConstructedEquilibrium) {
    mx::NameArray names(kk, 16);
    bool err = false;
    mx::MVSYMS(m.c(), mx::units::kStdout, mx::NameView(names), err);
    ASSERT_FALSE(err);
    std::vector<int> ncf(static_cast<std::size_t>(mm * kk));
    mx::MVNCF(mm, m.i(), m.r(), mx::IView(ncf));
    auto a = [&](int e, int k) { return ncf[static_cast<std::size_t>((k - 1) * mm + e - 1)]; };

    for (double T : {1200.0, 2000.0, 3000.0}) {
        std::vector<double> sm(kk);
        mx::MVSMH(T, m.i(), m.r(), RView(sm));
        std::vector<double> lambda(mm, 0.0);
        std::vector<bool> known(mm, false);
        // The order matters, because an anchor may bring in just one element that is not yet
        // fixed. O2 settles O before CO is used to find C.
        const std::pair<const char*, double> anchors[] = {{"H2", 0.1}, {"O2", 0.1}, {"N2", 0.7}, {"AR", 0.01}, {"CO", 0.01}};
        for (const auto& [name, xa] : anchors) {
            int k = 0;
            mx::MVCOMP(name, mx::NameView(names), kk, k);
            if (k == 0) continue;
            // Solves ln(xa) = sm + sum of lambda * a for the one unknown lambda. For H2 this is
            // (ln 0.1 - sm) / 2. For CO the known O term is subtracted first and the rest is
            // divided by 1.
            double rest = std::log(xa) - sm[k - 1];
            int fresh = 0;
            for (int e = 1; e <= mm; ++e) {
                if (a(e, k) == 0) continue;
                if (known[e - 1]) rest -= lambda[e - 1] * a(e, k);
                else fresh = e;
            }
            ASSERT_NE(fresh, 0) << name;
            lambda[fresh - 1] = rest / a(fresh, k);
            known[fresh - 1] = true;
        }
        for (int e = 1; e <= mm; ++e) ASSERT_TRUE(known[e - 1]) << "element " << e << " has no anchor";
        std::vector<double> x(kk);
        for (int k = 1; k <= kk; ++k) {
            // In a balanced reaction the lambda terms cancel between the two sides, so the product
            // of the fractions raised to their coefficients is exp of the summed sm, which is the
            // equilibrium constant. The fractions need not add up to 1.
            double g = sm[k - 1];
            for (int e = 1; e <= mm; ++e) g += lambda[e - 1] * a(e, k);
            x[k - 1] = std::exp(g);
            ASSERT_TRUE(std::isfinite(x[k - 1]));
        }
        // At one atmosphere MVKFKR forms C = PF X.
        std::vector<double> fw(ii), rv(ii);
        mx::MVKFKR(kPATM, T, RView(x), m.i(), m.r(), RView(fw), RView(rv));
        for (int i = 1; i <= ii; ++i) {
            // Rates this small can come from underflowing products, which have lost the relative
            // precision tested here, and a rate of exactly zero could not pass the strict
            // comparison.
            if (rev(i) <= 0 || fw[i - 1] < 1e-250) continue;
            // The state is built from the library's own sm values, so only round-off remains, and
            // the limit can be far tighter than the 1e-2 used for the solver's states.
            EXPECT_LT(std::fabs(fw[i - 1] - rv[i - 1]), 1e-11 * fw[i - 1]) << mech << " reaction " << i << " at " << T;
        }
    }
}

// A name added here needs both linking/<name>.chem.bin and equilibrium/<name>_tp.csv in the
// reference folder, and its elements must all be reachable from the anchor species.
INSTANTIATE_TEST_SUITE_P(Mechanisms, RatesReference, ::testing::Values("h2o2n2", "gri30"));

}  // namespace
