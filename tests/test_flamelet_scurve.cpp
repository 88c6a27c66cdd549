// The whole S-curve: the flamelets at even levels of the progress variable
// at Z_st, against the middle branch traced by arc length down to the
// mixing state, on the bundled hydrogen and methane mechanisms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "flamelet/flamelet.h"
#include "tests/support/paths.h"
#include "tools/fltable/fltable.h"

namespace {

using namespace mx::flamelet;

constexpr int kLevels = 12;

struct Case {
    const char* name;
    const char* mech;
    const char* fuel;
    int points;
    double heat_loss = 0.0;
    int levels = kLevels;
};

const Case kHydrogen{"hydrogen", "h2_air.inp", "H2:1", 31};
const Case kMethane{"methane", "ch4_air.inp", "CH4:1", 41};
// No mixing state: the unburnt mixture falls below 200 K at h(Z) near Z_st.
const Case kHydrogenLoss{"hydrogen_loss", "h2_air.inp", "H2:1", 31, 0.1, 20};
// The trace from the march goes round a loop: a long step at T_max 1337 K
// lands back near its start.
const Case kMethaneLoop{"methane_loop", "ch4_air.inp", "CH4:1", 51, 0.2, 30};

struct Curve {
    fltable::Setup setup;
    std::unique_ptr<Solver> solver;
    Flamelet mixing;
    Branch branch;
    MiddleBranch middle;
    std::vector<int> species;  // of the progress variable, 0-based
    SCurve levels;
};

Curve& curve(const Case& c) {
    static std::map<std::string, std::unique_ptr<Curve>> cache;
    std::unique_ptr<Curve>& s = cache[c.name];
    if (!s) {
        s = std::make_unique<Curve>();
        fltable::Settings st;
        st.mech = (mxtest::source_dir() / "data" / c.mech).string();
        st.fuel = c.fuel;
        st.points = c.points;
        st.heat_loss = {c.heat_loss};
        s->setup = fltable::prepare(st, 2, false);
        s->solver = std::make_unique<Solver>(s->setup.problem.mech, fltable::line_problem(s->setup, 0, 0));
        s->mixing = s->solver->mixing_state();
        s->branch = burning_branch(*s->solver, fltable::line_equilibrium(s->setup, 0, 0));
        s->middle = middle_branch(*s->solver, s->branch);
        std::vector<std::string> names;
        for (const char* n : {"CO2", "CO", "H2O", "H2"})
            if (std::count(s->setup.problem.species.begin(), s->setup.problem.species.end(), n)) names.push_back(n);
        for (int k : fltable::progress_species(s->setup.problem.species, names)) s->species.push_back(k - 1);
        s->levels = lambda_levels(*s->solver, s->branch, s->species, c.levels);
    }
    return *s;
}

double lambda_of(const Curve& c, const Flamelet& f) {
    const Problem& pb = c.solver->problem();
    return progress_constraint(pb.Z, c.species, pb.z_st, 0.0).of(f, c.solver->kk());
}

class SCurves : public ::testing::TestWithParam<Case> {};

TEST_P(SCurves, MiddleBranchFallsTowardsMixingAndMeetsTheBurningBranchAtChiq) {
    Curve& c = curve(GetParam());
    ASSERT_TRUE(c.branch.found) << c.branch.failure;
    ASSERT_FALSE(c.middle.middle.empty()) << c.middle.failure;
    // Down to the margin, or where Newton's method loses the curve close to
    // mixing (hydrogen about 10 K above it, methane about 260 K): most of
    // the way from the turning point.
    auto excess = [&](const Flamelet& f) {
        double e = 0.0;
        for (std::size_t j = 0; j < c.mixing.T.size(); ++j) e = std::max(e, f.T[j] - c.mixing.T[j]);
        return e;
    };
    const double end = excess(c.middle.middle.back());
    EXPECT_LE(end, 0.2 * excess(c.branch.burning.back())) << c.middle.failure;
    if (c.middle.complete) {
        EXPECT_GE(end, 2.5);
    }
    double chi_max = 0.0;
    for (const Flamelet& f : c.middle.middle) {
        EXPECT_TRUE(f.middle && !f.burning);
        chi_max = std::max(chi_max, f.chi_st);
    }
    for (const Flamelet& f : c.branch.burning) chi_max = std::max(chi_max, f.chi_st);
    EXPECT_NEAR(chi_max / c.branch.chi_q, 1.0, 0.005);
    EXPECT_LT(c.middle.middle.back().chi_st, 0.5 * c.branch.chi_q);
}

// C(Z_st) does not fall all along the traced curve: hydrogen's rises by
// about 1.5 % where the H/O/OH pool gives way to HO2 and H2O2 (chi_st 0.1 to
// 0.002 1/s, on 31 and 61 points alike); methane's middle branch turns
// back to larger chi_st once more while its kernel moves rich of Z_st. The
// table takes each level at its first crossing from the burning end, so
// lambda picks one flamelet: each level lies between the two traced states
// of that crossing (chi_st within 2 %). Below the trace's end a level may
// fail (methane: Newton's method from the last state does not converge,
// nor by smaller steps in lambda); one that converges lies below it.
TEST_P(SCurves, EachLevelIsOneFlameletAtTheFirstCrossingOfItsLambda) {
    Curve& c = curve(GetParam());
    ASSERT_FALSE(c.middle.middle.empty()) << c.middle.failure;
    std::vector<const Flamelet*> all;
    for (const Flamelet& f : c.branch.burning) all.push_back(&f);
    for (const Flamelet& f : c.middle.middle) all.push_back(&f);
    std::vector<double> lam;
    for (const Flamelet* f : all) lam.push_back(lambda_of(c, *f));
    ASSERT_EQ(c.levels.flamelets.size(), static_cast<std::size_t>(kLevels));
    const double step = (c.levels.lambda.front() - c.levels.lambda.back()) / (kLevels - 1);
    EXPECT_GT(step, 0.0);
    bool seen_middle = false;
    int below_end = 0;
    for (std::size_t i = 0; i < c.levels.flamelets.size(); ++i) {
        const Flamelet& f = c.levels.flamelets[i];
        const double target = c.levels.lambda[i];
        if (f.T.empty()) {
            ++below_end;
            EXPECT_LT(target, lam.back()) << "level " << i;
            continue;
        }
        EXPECT_NEAR(lambda_of(c, f), target, 1.0e-9) << "level " << i;
        EXPECT_NEAR(target, c.levels.lambda.front() - step * static_cast<double>(i), 1.0e-12) << "level " << i;
        // Burning first, then the middle branch, the mixing state last.
        if (f.middle) seen_middle = true;
        EXPECT_EQ(f.burning, !seen_middle && i + 1 < c.levels.flamelets.size()) << "level " << i;
        if (i == 0 || i + 1 == c.levels.flamelets.size()) continue;
        std::size_t k = 0;
        while (k + 1 < all.size() && lam[k + 1] >= target) ++k;
        if (k + 1 < all.size()) {
            const double lo = std::min(all[k]->chi_st, all[k + 1]->chi_st);
            const double hi = std::max(all[k]->chi_st, all[k + 1]->chi_st);
            EXPECT_GE(f.chi_st, lo / 1.02) << "level " << i << " traced state " << k;
            EXPECT_LE(f.chi_st, hi * 1.02) << "level " << i << " traced state " << k;
        } else {
            EXPECT_LT(f.T_max(), all.back()->T_max()) << "level " << i;
            EXPECT_LE(f.chi_st, all.back()->chi_st * 1.02) << "level " << i;
        }
    }
    EXPECT_TRUE(seen_middle);
    EXPECT_EQ(c.levels.failed, below_end);
}

// The trace for the levels a march cannot reach ends at its first state
// below the lowest level.
TEST(SCurveStop, TraceEndsPastTheLowestLevel) {
    Curve& c = curve(kHydrogen);
    ASSERT_FALSE(c.middle.middle.empty()) << c.middle.failure;
    MiddleOptions o;
    o.stop = lowest_level_stop(*c.solver, c.branch, c.species, kLevels);
    const MiddleBranch m = middle_branch(*c.solver, c.branch, o);
    ASSERT_TRUE(m.stopped) << m.failure;
    ASSERT_GE(m.middle.size(), 2u);
    EXPECT_LT(m.middle.size(), c.middle.middle.size());
    EXPECT_LT(lambda_of(c, m.middle.back()), o.stop.value);
    EXPECT_GE(lambda_of(c, m.middle[m.middle.size() - 2]), o.stop.value);
    EXPECT_NEAR(o.stop.value, c.levels.lambda[kLevels - 2], 1.0e-12);
}

// The levels past the turning point lead back to it: from the first middle
// level, lambda prescribed at the turning point's finds chi_q to 0.5 %, and
// no level lies beyond it.
TEST_P(SCurves, MiddleLevelsMeetTheBurningBranchAtChiq) {
    Curve& c = curve(GetParam());
    ASSERT_TRUE(c.branch.found) << c.branch.failure;
    const Flamelet& q = c.branch.burning.back();
    const Flamelet* first = nullptr;
    for (const Flamelet& f : c.levels.flamelets) {
        if (!f.T.empty()) {
            EXPECT_LE(f.chi_st, 1.005 * c.branch.chi_q);
        }
        if (f.middle && !first) first = &f;
    }
    ASSERT_NE(first, nullptr);
    const Problem& pb = c.solver->problem();
    Flamelet f = *first;
    ASSERT_TRUE(c.solver->solve_constrained(progress_constraint(pb.Z, c.species, pb.z_st, lambda_of(c, q)), f));
    EXPECT_NEAR(f.chi_st / c.branch.chi_q, 1.0, 0.005);
    EXPECT_NEAR(f.T_max(), q.T_max(), 0.01 * (q.T_max() - c.mixing.T_max()));
}

TEST_P(SCurves, EveryMiddleFlameletSatisfiesTheDiscreteEquationsAndConservesElements) {
    Curve& c = curve(GetParam());
    ASSERT_FALSE(c.middle.middle.empty()) << c.middle.failure;
    std::vector<const Flamelet*> all;
    for (const Flamelet& f : c.middle.middle) all.push_back(&f);
    for (const Flamelet& f : c.levels.flamelets)
        if (f.middle) all.push_back(&f);
    const Problem& pb = c.solver->problem();
    const std::size_t kk = static_cast<std::size_t>(c.solver->kk());
    const std::vector<double> e0 = fltable::element_mass_fractions(c.setup, pb.Y_ox.data());
    const std::vector<double> e1 = fltable::element_mass_fractions(c.setup, pb.Y_fuel.data());
    for (const Flamelet* f : all) {
        EXPECT_LT(c.solver->step_norm(*f), 1.0) << "chi_st " << f->chi_st;
        double worst = 0.0;
        for (std::size_t j = 0; j < pb.Z.size(); ++j) {
            const std::vector<double> e = fltable::element_mass_fractions(c.setup, &f->Y[j * kk]);
            for (std::size_t m = 0; m < e.size(); ++m)
                worst = std::max(worst, std::abs(e[m] - ((1.0 - pb.Z[j]) * e0[m] + pb.Z[j] * e1[m])));
        }
        EXPECT_LT(worst, 1.0e-9) << "chi_st " << f->chi_st;
    }
}

// At the chi_st of a middle flamelet the burning one (solved on its own, by
// continuation in chi_st) is hotter and the mixing state colder.
TEST_P(SCurves, AtFixedChiTheMiddleTmaxLiesBetweenTheBurningAndTheMixingOne) {
    Curve& c = curve(GetParam());
    ASSERT_FALSE(c.middle.middle.empty()) << c.middle.failure;
    std::vector<const Flamelet*> picked;
    for (const Flamelet& f : c.middle.middle)
        if (f.chi_st >= 1.0e-3 * c.branch.chi_q && f.chi_st < c.branch.chi_q) picked.push_back(&f);
    ASSERT_GE(picked.size(), 2u);
    std::vector<double> chi;
    for (const Flamelet* f : picked) chi.push_back(f->chi_st);
    std::vector<std::size_t> order(chi.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return chi[a] < chi[b]; });
    std::vector<double> sorted;
    for (std::size_t i : order) sorted.push_back(chi[i]);
    const std::vector<Flamelet> burning = along_branch(*c.solver, c.branch, sorted);
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Flamelet& b = burning[i];
        const Flamelet& m = *picked[order[i]];
        ASSERT_TRUE(b.burning) << "chi_st " << sorted[i];
        EXPECT_GT(b.T_max(), m.T_max() + 1.0) << "chi_st " << sorted[i];
        EXPECT_GT(m.T_max(), c.mixing.T_max() + 1.0) << "chi_st " << sorted[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Bundled, SCurves, ::testing::Values(kHydrogen, kMethane),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The same curve by another parametrisation: T prescribed at the grid point
// closest to Z_st, from the traced state before, lands on the traced state.
TEST(SCurveIndependent, PrescribedTemperatureNearZstFindsTheTracedMiddleStates) {
    Curve& c = curve(kHydrogen);
    ASSERT_GE(c.middle.middle.size(), 4u) << c.middle.failure;
    const Problem& pb = c.solver->problem();
    int p = 1;
    for (int j = 1; j + 1 < static_cast<int>(pb.Z.size()); ++j)
        if (std::abs(pb.Z[j] - pb.z_st) < std::abs(pb.Z[p] - pb.z_st)) p = j;
    for (std::size_t i : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
        const Flamelet& want = c.middle.middle[i];
        Flamelet f = c.middle.middle[i - 1];
        ASSERT_TRUE(c.solver->solve_constrained(temperature_constraint(p, want.T[p]), f)) << "state " << i;
        EXPECT_NEAR(f.chi_st / want.chi_st, 1.0, 1.0e-6) << "state " << i;
        for (std::size_t j = 0; j < f.T.size(); ++j) EXPECT_NEAR(f.T[j], want.T[j], 1.0e-4) << "state " << i;
    }
}

}  // namespace

namespace {

// Where the mixing state does not exist the curve cannot reach it: it ends
// where T at Z_st comes down to the floor of the thermo fits. The levels
// below that end are no failures, and the traces start from the march's
// states, not again from the turning point.
TEST(SCurveHeatLoss, CurveEndsAtTheTemperatureFloorShortOfMixing) {
    Curve& c = curve(kHydrogenLoss);
    ASSERT_TRUE(c.branch.found) << c.branch.failure;
    ASSERT_FALSE(c.branch.extinguished_failure.empty());
    const MiddleBranch& m = c.middle;
    ASSERT_TRUE(m.floored) << m.failure;
    EXPECT_FALSE(m.complete);
    const MiddleOptions o;
    auto near_floor = [&](const Flamelet& f) {
        for (std::size_t j = 1; j + 1 < f.T.size(); ++j)
            if (c.mixing.T[j] <= kTFloor && f.T[j] <= kTFloor + o.mixing_margin) return true;
        return false;
    };
    for (std::size_t i = 0; i + 1 < m.middle.size(); ++i) EXPECT_FALSE(near_floor(m.middle[i])) << "state " << i;
    EXPECT_TRUE(near_floor(m.middle.back()));
    // Short of mixing by far more than the margin.
    EXPECT_GT(m.middle.back().T_max(), c.mixing.T_max() + 100.0);
    EXPECT_LT(c.solver->step_norm(m.middle.back()), 1.0);

    const SCurve& sc = c.levels;
    EXPECT_EQ(sc.failed, 0) << sc.failure;
    ASSERT_TRUE(std::isfinite(sc.end_lambda)) << sc.failure;
    int beyond = 0;
    const Flamelet* first_middle = nullptr;
    for (std::size_t i = 1; i + 1 < sc.flamelets.size(); ++i) {
        const Flamelet& f = sc.flamelets[i];
        if (sc.lambda[i] < sc.end_lambda) {
            EXPECT_TRUE(sc.beyond_end(i)) << "level " << i;
            ++beyond;
            continue;
        }
        ASSERT_FALSE(f.T.empty()) << "level " << i;
        EXPECT_FALSE(sc.beyond_end(i));
        EXPECT_NEAR(lambda_of(c, f), sc.lambda[i], 1.0e-9) << "level " << i;
        EXPECT_LT(c.solver->step_norm(f), 1.0) << "level " << i;
        if (f.middle && !first_middle) first_middle = &f;
    }
    EXPECT_GE(beyond, 1);
    ASSERT_NE(first_middle, nullptr);
    ASSERT_FALSE(sc.traced.empty());
    for (const Flamelet& t : sc.traced) EXPECT_LT(t.T_max(), first_middle->T_max()) << "chi_st " << t.chi_st;
}

}  // namespace

namespace {

// A trace that comes back to a stretch it has covered ends there, lost,
// instead of going round again; the levels it reached are kept.
TEST(SCurveLoop, TraceThatComesBackOnItselfEnds) {
    Curve& c = curve(kMethaneLoop);
    const SCurve& sc = c.levels;
    ASSERT_EQ(sc.flamelets.size(), static_cast<std::size_t>(kMethaneLoop.levels));
    EXPECT_FALSE(sc.failure.empty());
    // Without the end it went on for thousands of states.
    EXPECT_LT(sc.traced.size(), 100u);
    int solved = 0;
    for (std::size_t i = 1; i + 1 < sc.flamelets.size(); ++i) {
        const Flamelet& f = sc.flamelets[i];
        if (f.T.empty()) continue;
        ++solved;
        EXPECT_NEAR(lambda_of(c, f), sc.lambda[i], 1.0e-9) << "level " << i;
        EXPECT_LT(c.solver->step_norm(f), 1.0) << "level " << i;
    }
    EXPECT_GE(solved, 8);
}

}  // namespace

