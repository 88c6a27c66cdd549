// The production rates' derivatives in the concentrations (MVJWC) against
// central differences of MVWC, on the fixture with one reaction of every
// kind and on whole mechanisms; and the flamelet sources' derivatives in
// the mass fractions and T against differences of the sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "flamelet/flamelet.h"
#include "mixture/runner.h"
#include "mvlib/blocks.h"
#include "mvlib/mvlib.h"
#include "mvlib/rates.h"
#include "tests/support/mechfixtures.h"
#include "tests/support/paths.h"
#include "tests/support/rate_fixture.h"
#include "tools/fltable/fltable.h"

namespace {

using mx::RView;

// Step 1e-5 of each concentration: truncation about 1e-10 of a row's
// largest entry; 1e-7 leaves room for rows that cancel a thousandfold. On
// top, the differences' own rounding: a few eps of the species' creation
// plus destruction rate over the step.
constexpr double kStep = 1.0e-5;
constexpr double kTolerance = 1.0e-7;
constexpr double kEps = 2.220446049250313e-16;
constexpr double kRounding = 10.0 * kEps;

struct Worst {
    double ratio = 0.0;  // largest |analytic - differences| over its allowance
    int k = 0, m = 0;
};

// Each entry's error against kTolerance times its row's largest entry plus
// the rounding of the differences (`turnover(k)` / `step(m)`).
template <class Turnover, class Step>
Worst judge(const std::vector<double>& an, const std::vector<double>& fd, int rows, int cols, Turnover turnover,
            Step step) {
    Worst worst;
    for (int k = 0; k < rows; ++k) {
        double scale = 0.0;
        for (int m = 0; m < cols; ++m) scale = std::max(scale, std::abs(fd[k + static_cast<std::size_t>(m) * rows]));
        for (int m = 0; m < cols; ++m) {
            const std::size_t n = k + static_cast<std::size_t>(m) * rows;
            const double allowed = kTolerance * scale + kRounding * turnover(k) / step(m);
            const double e = std::abs(an[n] - fd[n]);
            const double r = e == 0.0 ? 0.0 : e / allowed;
            if (!(r <= worst.ratio)) worst = {r, k + 1, m + 1};
        }
    }
    return worst;
}

// MVJWC at (T, C) against central differences of MVWC with relative step
// kStep (every C > 0); `wdot_error` gets the largest relative difference
// of its rates from MVWC's.
Worst compare(mxtest::LoadedMechanism& lm, double T, const std::vector<double>& C0, double* wdot_error = nullptr) {
    const int kk = mx::MVSTRT[mx::NSPEC], ii = std::max(1, mx::MVSTRT[mx::NREAC]);
    std::vector<double> kf(ii), kr(ii), w(kk), J(static_cast<std::size_t>(kk) * kk), C = C0;
    mx::MVKFRT(0.0, T, lm.i(), lm.r(), RView(kf), RView(kr));
    mx::MVJWC(T, RView(C), RView(kf), RView(kr), lm.i(), lm.r(), RView(w), RView(J));
    std::vector<double> w0(kk), wp(kk), wm(kk), cdot(kk), ddot(kk);
    mx::MVWC(T, RView(C), lm.i(), lm.r(), RView(w0));
    mx::MVCDC(T, RView(C), lm.i(), lm.r(), RView(cdot), RView(ddot));
    if (wdot_error) {
        *wdot_error = 0.0;
        for (int k = 0; k < kk; ++k)
            *wdot_error = std::max(*wdot_error, std::abs(w[k] - w0[k]) / std::max(cdot[k] + ddot[k], 1e-300));
    }
    std::vector<double> fd(J.size());
    for (int m = 0; m < kk; ++m) {
        const double d = kStep * C0[m];
        C[m] = C0[m] + d;
        mx::MVWC(T, RView(C), lm.i(), lm.r(), RView(wp));
        C[m] = C0[m] - d;
        mx::MVWC(T, RView(C), lm.i(), lm.r(), RView(wm));
        C[m] = C0[m];
        for (int k = 0; k < kk; ++k) fd[k + static_cast<std::size_t>(m) * kk] = (wp[k] - wm[k]) / (2.0 * d);
    }
    return judge(
        J, fd, kk, kk, [&](int k) { return cdot[k] + ddot[k]; }, [&](int m) { return kStep * C0[m]; });
}

// The fixture at three pressures around each fall-off reaction's Pr = 1 to
// 10 (the concentrations scaled by 1e-3, 1 and 1e3) and two temperatures.
TEST(RateJacobian, EveryReactionKindOfTheFixture) {
    mxtest::LoadedMechanism lm = mxtest::load_mechanism(mxtest::rate::rate_fixture());
    for (double T : {900.0, 1700.0})
        for (double scale : {1.0e-3, 1.0, 1.0e3}) {
            std::vector<double> C = mxtest::rate::rate_fixture_conc();
            for (double& c : C) c *= scale;
            double wdot_error = 0.0;
            const Worst w = compare(lm, T, C, &wdot_error);
            EXPECT_LT(w.ratio, 1.0) << "T " << T << " scale " << scale << ": d wdot(" << w.k << ")/d C(" << w.m << ")";
            EXPECT_LT(wdot_error, 1.0e-12) << "T " << T << " scale " << scale;
        }
}

// A reaction kind left out of the derivative shows: each of the fixture's
// reactions on its own (the others' rate factors zeroed) still agrees.
TEST(RateJacobian, EachFixtureReactionOnItsOwn) {
    const mx::LinkingFile full = mxtest::rate::rate_fixture();
    for (std::size_t keep = 0; keep < full.reactions.size(); ++keep) {
        mx::LinkingFile f = full;
        for (std::size_t i = 0; i < f.reactions.size(); ++i)
            if (i != keep) f.reactions[i].rate[0] = 0.0;
        for (auto& r : f.reverse)
            if (static_cast<std::size_t>(r.reaction) != keep + 1) r.values[0] = 0.0;
        mxtest::LoadedMechanism lm = mxtest::load_mechanism(f);
        const Worst w = compare(lm, 1300.0, mxtest::rate::rate_fixture_conc());
        EXPECT_LT(w.ratio, 1.0) << "reaction " << keep + 1 << ": d wdot(" << w.k << ")/d C(" << w.m << ")";
    }
}

// Whole mechanisms at flame-like states: every species present (mole
// fractions at least 1e-6 of a hot product mixture), three temperatures.
class RateJacobianReference : public ::testing::TestWithParam<const char*> {};

TEST_P(RateJacobianReference, AgreesWithDifferences) {
    if (!mxtest::have_reference()) GTEST_SKIP() << "no reference folder";
    mxtest::LoadedMechanism lm =
        mxtest::load_file(mxtest::reference_dir() / "linking" / (std::string(GetParam()) + ".chem.bin"));
    int mm = 0, kk = 0, ii = 0, nfit = 0;
    mx::MVINDX(lm.i(), lm.r(), mm, kk, ii, nfit);
    mx::NameArray names(kk);
    bool kerr = false;
    mx::MVSYMS(lm.c(), 6, mx::NameView(names), kerr);
    std::vector<double> x(kk, 1.0e-6);
    auto set = [&](const char* name, double v) {
        for (int k = 1; k <= kk; ++k)
            if (mx::trimmed(names(k)) == name) x[k - 1] = v;
    };
    set("N2", 0.7);
    set("H2O", 0.15);
    set("CO2", 0.08);
    set("O2", 0.03);
    set("OH", 0.01);
    set("H", 0.005);
    set("CO", 0.01);
    set("H2", 0.01);
    for (double T : {800.0, 1500.0, 2200.0}) {
        std::vector<double> C(kk);
        mx::MVXTCP(1.01325e6, T, RView(x), lm.i(), lm.r(), RView(C));
        const Worst w = compare(lm, T, C);
        EXPECT_LT(w.ratio, 1.0) << GetParam() << " T " << T << ": d wdot(" << mx::trimmed(names(w.k)) << ")/d C("
                                << mx::trimmed(names(w.m)) << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Mechanisms, RateJacobianReference, ::testing::Values("h2o2n2", "gri30"));

// The solver's chemistry block: d S/d Y exact through rho and the
// concentrations, d S/d T by one difference. Against central differences of
// the sources at states of a methane and a hydrogen flamelet's equilibrium
// start, each mass fraction floored at 1e-8 so that every step is relative.
TEST(SourceJacobian, AgreesWithDifferencesOfTheSources) {
    for (const auto& [mech, fuel] : {std::pair{"ch4_air.inp", "CH4:1"}, std::pair{"h2_air.inp", "H2:1"}}) {
        fltable::Settings st;
        st.mech = (mxtest::source_dir() / "data" / mech).string();
        st.fuel = fuel;
        st.points = 21;
        const fltable::Setup setup = fltable::prepare(st, 1, false);
        mx::flamelet::Solver s(setup.problem.mech, fltable::line_problem(setup, 0, 0));
        const mx::flamelet::Flamelet eq = fltable::line_equilibrium(setup, 0, 0);
        const std::size_t kk = static_cast<std::size_t>(s.kk());
        for (std::size_t j : {std::size_t{2}, std::size_t{5}, std::size_t{12}}) {
            std::vector<double> Y(eq.Y.begin() + j * kk, eq.Y.begin() + (j + 1) * kk);
            for (double& y : Y) y = std::max(y, 1.0e-8);
            const double T = eq.T[j];
            const std::vector<double> D = s.source_jacobian(T, Y.data());
            ASSERT_EQ(D.size(), kk * (kk + 1));
            std::vector<double> fd(D.size());
            for (std::size_t l = 0; l <= kk; ++l) {
                std::vector<double> yp = Y, ym = Y;
                double Tp = T, Tm = T, d;
                if (l < kk) {
                    d = kStep * Y[l];
                    yp[l] += d;
                    ym[l] -= d;
                } else {
                    d = 1.0e-4 * T;
                    Tp += d;
                    Tm -= d;
                }
                const std::vector<double> sp = s.sources(Tp, yp.data()).S, sm = s.sources(Tm, ym.data()).S;
                for (std::size_t k = 0; k < kk; ++k) fd[k + l * kk] = (sp[k] - sm[k]) / (2.0 * d);
            }
            // The T column, a one-sided difference of sqrt(eps) T against a
            // central one of 1e-4 T, within 1e-5 of its own size and the
            // one-sided difference's rounding.
            std::vector<double> cdot(kk), ddot(kk), wt(kk);
            double rho = 0.0;
            mx::Workspace ws(setup.problem.mech);
            mx::MVCDYP(s.problem().P, T, RView(Y), ws.i(), ws.r(), RView(cdot), RView(ddot));
            mx::MVRHOY(s.problem().P, T, RView(Y), ws.i(), ws.r(), rho);
            mx::MVWT(ws.i(), ws.r(), RView(wt));
            const int n = static_cast<int>(kk);
            const Worst w = judge(
                D, fd, n, n + 1, [&](int k) { return (cdot[k] + ddot[k]) * wt[k] / rho; },
                [&](int l) { return l < n ? kStep * Y[l] : 1.0e-4 * T; });
            EXPECT_LT(w.ratio, 1.0) << mech << " Z point " << j << ": dS(" << w.k << ")/d(" << w.m << ")";
            for (std::size_t k = 0; k < kk; ++k) {
                const double t = fd[k + kk * kk];
                const double noise = kRounding * (cdot[k] + ddot[k]) * wt[k] / rho / (std::sqrt(kEps) * T);
                EXPECT_LE(std::abs(D[k + kk * kk] - t), 1.0e-5 * std::abs(t) + noise)
                    << mech << " Z point " << j << " dS(" << k + 1 << ")/dT";
            }
        }
    }
}

}  // namespace
