// The flamelet solver through its library: the burning branch and its
// turning point on the bundled hydrogen and methane mechanisms, the
// discrete equations and element conservation at every stored flamelet,
// the small-chi limit against the equilibrium, grid convergence, and an
// independent march in time to the same steady state.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <atomic>
#include <boost/math/special_functions/erf.hpp>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include "flamelet/crew.h"
#include "flamelet/flamelet.h"
#include "mixture/context.h"
#include "mvlib/mvlib.h"
#include "mvlib/rates.h"
#include "tests/support/paths.h"
#include "tools/fltable/fltable.h"

namespace {

using namespace mx::flamelet;

struct Case {
    const char* mech;
    const char* fuel;
    int points;
};

fltable::Setup setup_of(const Case& c) {
    fltable::Settings s;
    s.mech = (mxtest::source_dir() / "data" / c.mech).string();
    s.fuel = c.fuel;
    s.points = c.points;
    return fltable::prepare(s, 2, false);
}

// One solved branch per case, shared by the tests that only read it.
struct Solved {
    fltable::Setup setup;
    std::unique_ptr<Solver> solver;
    Flamelet equilibrium;
    Branch branch;
};

Solved& solved(const Case& c, const BranchOptions& o = {}) {
    static std::map<std::string, std::unique_ptr<Solved>> cache;
    const std::string key = std::string(c.mech) + "/" + std::to_string(c.points) + "/" + std::to_string(o.q_tolerance);
    std::unique_ptr<Solved>& s = cache[key];
    if (!s) {
        s = std::make_unique<Solved>();
        s->setup = setup_of(c);
        s->solver = std::make_unique<Solver>(s->setup.problem.mech, fltable::line_problem(s->setup, 0, 0));
        s->equilibrium = fltable::line_equilibrium(s->setup, 0, 0);
        s->branch = burning_branch(*s->solver, s->equilibrium, o);
    }
    return *s;
}

const Case kHydrogen{"h2_air.inp", "H2:1", 31};
const Case kMethane{"ch4_air.inp", "CH4:1", 41};

class Branches : public ::testing::TestWithParam<Case> {};

TEST_P(Branches, TurningPointFoundAndTemperatureFallsAlongTheBranch) {
    Solved& s = solved(GetParam());
    ASSERT_TRUE(s.branch.found) << s.branch.failure;
    ASSERT_GE(s.branch.burning.size(), 3u);
    EXPECT_EQ(s.branch.chi_q, s.branch.burning.back().chi_st);
    for (std::size_t i = 1; i < s.branch.burning.size(); ++i) {
        EXPECT_GT(s.branch.burning[i].chi_st, s.branch.burning[i - 1].chi_st);
        EXPECT_LT(s.branch.burning[i].T_max(), s.branch.burning[i - 1].T_max())
            << "at chi_st " << s.branch.burning[i].chi_st;
    }
    // Just beyond the turning point the only state left is the mixing one.
    const Flamelet mixing = s.solver->mixing_state();
    EXPECT_EQ(s.branch.extinguished_failure, "");
    EXPECT_FALSE(s.branch.extinguished.burning);
    EXPECT_GT(s.branch.extinguished.chi_st, s.branch.chi_q);
    EXPECT_LT(s.branch.extinguished.T_max(), mixing.T_max() + 5.0);
    // ... and a slightly larger chi_st from the last burning flamelet does not burn.
    Flamelet beyond = s.branch.burning.back();
    const bool ok = s.solver->solve(s.branch.chi_q * 1.01, beyond);
    EXPECT_TRUE(!ok || !is_burning(beyond, mixing, s.equilibrium));
}

TEST_P(Branches, EveryFlameletSatisfiesTheDiscreteEquationsAndConservesElements) {
    Solved& s = solved(GetParam());
    ASSERT_TRUE(s.branch.found) << s.branch.failure;
    std::vector<Flamelet> all = s.branch.burning;
    all.push_back(s.branch.extinguished);
    const std::size_t kk = static_cast<std::size_t>(s.solver->kk());
    const std::vector<double>& Z = s.solver->problem().Z;
    const std::vector<double> e0 = fltable::element_mass_fractions(s.setup, s.solver->problem().Y_ox.data());
    const std::vector<double> e1 = fltable::element_mass_fractions(s.setup, s.solver->problem().Y_fuel.data());
    for (const Flamelet& f : all) {
        EXPECT_LT(s.solver->step_norm(f), 1.0) << "chi_st " << f.chi_st;
        double worst = 0.0;
        for (std::size_t j = 0; j < Z.size(); ++j) {
            const std::vector<double> e = fltable::element_mass_fractions(s.setup, &f.Y[j * kk]);
            for (std::size_t m = 0; m < e.size(); ++m)
                worst = std::max(worst, std::abs(e[m] - ((1.0 - Z[j]) * e0[m] + Z[j] * e1[m])));
        }
        EXPECT_LT(worst, 1.0e-9) << "chi_st " << f.chi_st;
    }
}

INSTANTIATE_TEST_SUITE_P(Bundled, Branches, ::testing::Values(kHydrogen, kMethane), [](const auto& info) {
    return std::string(info.param.fuel).substr(0, 3) == "H2:" ? "hydrogen" : "methane";
});

// Hydrogen: at 1e-5 chi_q the flamelet is the equilibrium within 1 K at every Z.
TEST(FlameletLimit, SmallChiApproachesTheEquilibrium) {
    Solved& s = solved(kHydrogen);
    ASSERT_TRUE(s.branch.found) << s.branch.failure;
    Flamelet f = s.equilibrium;
    ASSERT_TRUE(s.solver->solve(1.0e-5 * s.branch.chi_q, f));
    for (std::size_t j = 0; j < f.T.size(); ++j)
        EXPECT_NEAR(f.T[j], s.equilibrium.T[j], 1.0) << "Z = " << s.solver->problem().Z[j];
}

// Methane on GRI-Mech 3.0 at 1e-5 chi_q: the lean side up to 1.5 Z_st is
// within a few kelvin of the equilibrium (what is left comes with NO, whose
// relaxation near Z_st takes about as long as diffusion across its
// equilibrium profile at this chi), the rich side beyond 2 Z_st hundreds of
// kelvin hotter: the gas-phase way to the rich equilibrium, CO and H2 back
// to CH4 and H2O below about 1500 K, is slower still. It is the chemistry,
// not the solver: the same state from the equilibrium and from the branch,
// and the rich excess falls as chi_st does.
TEST(FlameletLimit, MethaneLeanSideNearEquilibriumRichSideKineticallyLimited) {
    if (!mxtest::have_reference()) GTEST_SKIP() << "no reference folder";
    fltable::Settings st;
    st.mech = (mxtest::reference_dir() / "linking" / "gri30.chem.bin").string();
    st.fuel = "CH4:1";
    st.points = 41;
    const fltable::Setup setup = fltable::prepare(st, 2, false);
    Solver s(setup.problem.mech, fltable::line_problem(setup, 0, 0));
    const Flamelet eq = fltable::line_equilibrium(setup, 0, 0);
    const Branch b = burning_branch(s, eq);
    ASSERT_TRUE(b.found) << b.failure;
    Flamelet from_eq = eq;
    ASSERT_TRUE(s.solve(1.0e-5 * b.chi_q, from_eq));
    const std::vector<Flamelet> chain = along_branch(s, b, {1.0e-5 * b.chi_q, 1.0e-3 * b.chi_q});
    ASSERT_TRUE(chain[0].burning && chain[1].burning);
    const std::vector<double>& Z = s.problem().Z;
    const double z_st = s.problem().z_st;
    double rich_excess[2] = {0.0, 0.0};
    for (std::size_t j = 0; j < Z.size(); ++j) {
        EXPECT_NEAR(chain[0].T[j], from_eq.T[j], 1.0e-4) << "Z = " << Z[j];
        if (Z[j] <= 1.5 * z_st) {
            EXPECT_NEAR(from_eq.T[j], eq.T[j], 5.0) << "Z = " << Z[j];
        }
        if (Z[j] > 2.0 * z_st) {
            for (int c = 0; c < 2; ++c) rich_excess[c] = std::max(rich_excess[c], chain[c].T[j] - eq.T[j]);
        }
    }
    EXPECT_GT(rich_excess[0], 100.0);
    EXPECT_LT(rich_excess[0], 0.9 * rich_excess[1]);
}

// T_max at a fixed chi_st and chi_q on N, 2N and 4N intervals: the
// differences shrink about fourfold (the largest of the nodes, T_max
// comes in a little faster before the asymptotic range).
TEST(FlameletGrid, SecondOrderConvergenceOfTmaxAndChiq) {
    BranchOptions o;
    o.q_tolerance = 2.0e-5;
    std::vector<double> tmax, chiq;
    for (int intervals : {30, 60, 120}) {
        Solved& s = solved({"h2_air.inp", "H2:1", intervals + 1}, o);
        ASSERT_TRUE(s.branch.found) << s.branch.failure;
        chiq.push_back(s.branch.chi_q);
        Flamelet f = s.branch.burning.front();
        ASSERT_TRUE(s.solver->solve(30.0, f));
        tmax.push_back(f.T_max());
    }
    for (const auto& [name, v] : {std::pair{"T_max", tmax}, std::pair{"chi_q", chiq}}) {
        const double order = std::log2(std::abs(v[0] - v[1]) / std::abs(v[1] - v[2]));
        EXPECT_GT(order, 1.6) << name << ": " << v[0] << " " << v[1] << " " << v[2];
        EXPECT_LT(order, 3.0) << name << ": " << v[0] << " " << v[1] << " " << v[2];
    }
}

// The same semi-discrete equations, written out here from the mechanism's
// routines, marched to steady state by linearly implicit Euler steps on a
// dense Jacobian.
TEST(FlameletIndependent, TimeMarchReachesTheNewtonSolution) {
    Solved& s = solved({"h2_air.inp", "H2:1", 13});
    ASSERT_TRUE(s.branch.found) << s.branch.failure;
    const double chi_st = 0.5 * s.branch.chi_q;
    Flamelet newton = s.branch.burning.front();
    ASSERT_TRUE(s.solver->solve(chi_st, newton));

    const mx::Mechanism& mech = s.setup.problem.mech;
    const Problem& pb = s.solver->problem();
    const int kk = mech.nspec, m = kk + 1, n = static_cast<int>(pb.Z.size()) - 2;
    mx::Context ctx;
    const mx::UseContext use(ctx);
    mech.use_blocks();
    mx::WorkArrays w = mech.work_copy();
    std::vector<double> wt(kk), wdot(kk), y(kk);
    mx::MVWT(w.iw(), w.rw(), mx::RView(wt));
    const std::vector<double> y_ox = pb.Y_ox, y_fu = pb.Y_fuel;
    auto F = [&](const Eigen::VectorXd& u) {
        Eigen::VectorXd r(n * m);
        for (int j = 0; j < n; ++j) {
            const double z = pb.Z[j + 1], zm = pb.Z[j], zp = pb.Z[j + 2];
            const double a = boost::math::erfc_inv(2.0 * z), b = boost::math::erfc_inv(2.0 * pb.z_st);
            const double erfc_st = std::exp(-2.0 * (a * a - b * b));
            for (int k = 0; k < kk; ++k) y[k] = u[j * m + k];
            const double T = u[j * m + kk];
            double rho = 0.0, h = 0.0;
            mx::MVRHOY(pb.P, T, mx::RView(y), w.iw(), w.rw(), rho);
            mx::MVWYP(pb.P, T, mx::RView(y), w.iw(), w.rw(), mx::RView(wdot));
            mx::MVHBMS(T, mx::RView(y), w.iw(), w.rw(), h);
            for (int k = 0; k < kk; ++k) {
                const double left = j == 0 ? y_ox[k] : u[(j - 1) * m + k];
                const double right = j == n - 1 ? y_fu[k] : u[(j + 1) * m + k];
                const double d2 = 2.0 * ((right - y[k]) / (zp - z) - (y[k] - left) / (z - zm)) / (zp - zm);
                r[j * m + k] = 0.5 * chi_st * erfc_st * d2 + wdot[k] * wt[k] / rho;
            }
            r[j * m + kk] = (h - pb.h[j + 1]) / 1.0e7;
        }
        return r;
    };
    Eigen::VectorXd u(n * m);
    const Flamelet& start = s.branch.burning.front();  // another chi_st: far from the answer
    for (int j = 0; j < n; ++j) {
        for (int k = 0; k < kk; ++k) u[j * m + k] = start.Y[(j + 1) * kk + k];
        u[j * m + kk] = start.T[j + 1];
    }
    Eigen::VectorXd mass = Eigen::VectorXd::Ones(n * m);
    for (int j = 0; j < n; ++j) mass[j * m + kk] = 0.0;  // the energy row holds at every instant
    double dt = 1.0e-7;
    for (int step = 0; step < 400 && dt < 1.0e6; ++step) {
        const Eigen::VectorXd r = F(u);
        Eigen::MatrixXd J(n * m, n * m);
        for (int c = 0; c < n * m; ++c) {
            Eigen::VectorXd up = u;
            const double d = 1.0e-7 * std::max(std::abs(u[c]), 1.0e-6);
            up[c] += d;
            J.col(c) = (F(up) - r) / d;
        }
        const Eigen::MatrixXd A = Eigen::MatrixXd(mass.asDiagonal()) / dt - J;
        u += A.partialPivLu().solve(r);
        dt *= 1.5;
    }
    double dT = 0.0, dY = 0.0;
    for (int j = 0; j < n; ++j) {
        dT = std::max(dT, std::abs(u[j * m + kk] - newton.T[j + 1]));
        for (int k = 0; k < kk; ++k) dY = std::max(dY, std::abs(u[j * m + k] - newton.Y[(j + 1) * kk + k]));
    }
    EXPECT_LT(dT, 1.0e-6);
    EXPECT_LT(dY, 1.0e-10);
    EXPECT_LT(F(u).lpNorm<Eigen::Infinity>(), 1.0e-3);
}

TEST(FlameletThreads, JacobianOnSeveralThreadsGivesTheSameFlamelet) {
    Solved& s = solved(kHydrogen);
    ASSERT_TRUE(s.branch.found) << s.branch.failure;
    Options o;
    o.jacobian_threads = 3;
    Solver three(s.setup.problem.mech, s.solver->problem(), o);
    const double chi = 0.7 * s.branch.chi_q;
    Flamelet a = s.branch.burning.front(), b = a;
    ASSERT_TRUE(s.solver->solve(chi, a));
    ASSERT_TRUE(three.solve(chi, b));
    EXPECT_EQ(a.T, b.T);
    EXPECT_EQ(a.Y, b.Y);
}

// Every point exactly once, shared out beyond the owner; a failing point's
// exception reaches the owner, and the crew serves on.
TEST(FlameletThreads, CrewTakesEveryPointOnceAndPassesAFailureToTheOwner) {
    const mx::Mechanism& mech = solved(kHydrogen).setup.problem.mech;
    Crew crew(mech);
    std::vector<std::thread> helpers;
    for (int t = 0; t < 3; ++t) helpers.emplace_back([&] { crew.help(); });
    const std::unique_ptr<Evaluator> own = make_evaluator(mech);
    constexpr int n = 60, rounds = 20;
    std::vector<std::atomic<int>> taken(n);
    std::vector<const Evaluator*> by(n);
    crew.impl().share(
        n,
        [&](Evaluator& e, int j) {
            by[j] = &e;
            ++taken[j];
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        *own);
    for (int r = 1; r < rounds; ++r)
        crew.impl().share(
            n, [&](Evaluator&, int j) { ++taken[j]; }, *own);
    for (int j = 0; j < n; ++j) EXPECT_EQ(taken[j], rounds) << j;
    EXPECT_GT(std::set<const Evaluator*>(by.begin(), by.end()).size(), 1u);

    EXPECT_THROW(crew.impl().share(
                     n,
                     [&](Evaluator&, int j) {
                         if (j == n / 2) throw std::runtime_error("point");
                     },
                     *own),
                 std::runtime_error);
    std::atomic<int> done{0};
    crew.impl().share(
        n, [&](Evaluator&, int) { ++done; }, *own);
    EXPECT_EQ(done, n);
    crew.close();
    for (std::thread& t : helpers) t.join();
}

TEST(FlameletProblem, RejectsGridsAndStreamsThatDoNotFit) {
    fltable::Setup st = setup_of(kHydrogen);
    const Problem good = fltable::line_problem(st, 0, 0);
    struct Bad {
        const char* what;
        void (*spoil)(Problem&);
    };
    const Bad bad[] = {
        {"two points",
         [](Problem& p) {
             p.Z = {0.0, 1.0};
             p.h.resize(2);
         }},
        {"not from 0", [](Problem& p) { p.Z.front() = 1.0e-3; }},
        {"not to 1", [](Problem& p) { p.Z.back() = 0.999; }},
        {"repeated Z", [](Problem& p) { p.Z[2] = p.Z[1]; }},
        {"enthalpies", [](Problem& p) { p.h.pop_back(); }},
        {"stream", [](Problem& p) { p.Y_fuel.pop_back(); }},
    };
    for (const Bad& b : bad) {
        Problem p = good;
        b.spoil(p);
        EXPECT_THROW(Solver(st.problem.mech, p), std::invalid_argument) << b.what;
    }
}

}  // namespace
