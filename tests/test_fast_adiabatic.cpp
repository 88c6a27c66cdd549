// The shorter route to an adiabatic equilibrium: a GRI-Mech 3.0 methane
// table with heat loss at two pressures against the programs' own search
// (independent points and points continued along Z), the equilibrium's
// slope and composition shift against the solver's difference quotients,
// failing points reported as CIEQVQ reports them, and the mechanism's tables
// kept only for the arrays they were formed from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "eqlib/eqlib.h"
#include "io/stop.h"
#include "io/units.h"
#include "mixture/context.h"
#include "mixture/fast_adiabatic.h"
#include "mixture/mixture.h"
#include "mixture/runner.h"
#include "mixture/state.h"
#include "mvlib/mvlib.h"
#include "tests/support/mechfixtures.h"
#include "tests/support/paths.h"
#include "tools/eqtable/eqtable.h"
#include "vqlib/slots.h"
#include "vqlib/state.h"

namespace {

std::string gri30() { return (mxtest::reference_dir() / "linking" / "gri30.chem.bin").string(); }

// ---- the table, both routes ----

class FastTable : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!mxtest::have_reference()) return;
        eqtable::Settings s;
        s.mech = gri30();
        s.fuel = "CH4:1";
        s.P_atm = {1.0, 10.0};
        s.heat_loss = {0.0, 0.3, 0.6};
        s.points = 61;
        mx::units::reset();
        p_ = new eqtable::Problem(eqtable::prepare(s));
        eqtable::RunOptions run;
        run.threads = 4;
        run.fast = false;
        programs_ = new eqtable::Table(eqtable::compute_table(*p_, run));
    }
    static void TearDownTestSuite() {
        delete programs_;
        delete p_;
        programs_ = nullptr;
        p_ = nullptr;
    }
    void SetUp() override {
        if (!programs_) GTEST_SKIP() << "reference folder absent";
    }
    // Moles of each element per gram in the mass fractions at y.
    static std::vector<double> elements(const double* y) {
        int ne = 0, ns = 0, nr = 0, nf = 0;
        mx::Workspace w(p_->mech);
        mx::MVINDX(w.i(), w.r(), ne, ns, nr, nf);
        std::vector<int> ncf(static_cast<std::size_t>(ne * ns));
        std::vector<double> wt(static_cast<std::size_t>(ns)), b(static_cast<std::size_t>(ne), 0.0);
        mx::MVNCF(ne, w.i(), w.r(), mx::IView(ncf));
        mx::MVWT(w.i(), w.r(), mx::RView(wt));
        for (int k = 0; k < ns; ++k)
            for (int i = 0; i < ne; ++i) b[static_cast<std::size_t>(i)] += ncf[static_cast<std::size_t>(k * ne + i)] * y[k] / wt[static_cast<std::size_t>(k)];
        return b;
    }
    static eqtable::Problem* p_;
    static eqtable::Table* programs_;
};
eqtable::Problem* FastTable::p_ = nullptr;
eqtable::Table* FastTable::programs_ = nullptr;

TEST_F(FastTable, AgreesWithTheProgramsSearchAndBalancesEveryElement) {
    const std::size_t kk = static_cast<std::size_t>(p_->kk);
    for (const bool continuation : {false, true}) {
        eqtable::RunOptions run;
        run.threads = 4;
        run.continuation = continuation;
        const eqtable::Table fast = eqtable::compute_table(*p_, run);
        ASSERT_EQ(fast.size(), programs_->size());
        double worst_T = 0.0, worst_b = 0.0, worst_Y = 0.0;
        for (std::size_t n = 0; n < fast.size(); ++n) {
            ASSERT_TRUE(fast.failure[n].empty() && programs_->failure[n].empty()) << n << ": " << fast.failure[n];
            const double T = programs_->T_eq[n];
            worst_T = std::max(worst_T, std::fabs(fast.T_eq[n] - T) / T);
            // The complete-combustion products hold the mixture's elements.
            const std::vector<double> b_eq = elements(&fast.Y_eq[n * kk]), b = elements(&fast.Y_cc[n * kk]);
            for (std::size_t i = 0; i < b.size(); ++i)
                if (b[i] > 0.0)
                    worst_b = std::max(worst_b, std::fabs(b_eq[i] - b[i]) / b[i]);
                else EXPECT_EQ(b_eq[i], 0.0) << n;
            for (std::size_t k = 0; k < kk; ++k)
                worst_Y = std::max(worst_Y, std::fabs(fast.Y_eq[n * kk + k] - programs_->Y_eq[n * kk + k]));
        }
        std::printf("continuation %d: |dT|/T %.3g, element balance %.3g, |dY| %.3g at most\n", continuation, worst_T, worst_b, worst_Y);
        EXPECT_LE(worst_T, 1.0e-8) << "continuation " << continuation;
        EXPECT_LE(worst_b, 1.0e-10) << "continuation " << continuation;
        EXPECT_LE(worst_Y, 1.0e-7) << "continuation " << continuation;
    }
}

// ---- one mixture on the solver's arrays ----

// A methane-air mixture of GRI-Mech 3.0 (mass fractions), equivalence ratio phi.
std::vector<double> methane_air(const mx::Mechanism& m, double phi) {
    std::vector<double> x(static_cast<std::size_t>(m.nspec), 0.0), y(x.size());
    mx::NameArray species = m.species;
    auto at = [&](const char* name) {
        int k = 0;
        mx::MVCOMP(name, mx::NameView(species), m.nspec, k);
        EXPECT_GT(k, 0) << name;
        return static_cast<std::size_t>(std::max(k, 1) - 1);
    };
    x[at("CH4")] = phi;
    x[at("O2")] = 2.0;
    x[at("N2")] = 2.0 * 3.76;
    mx::Workspace w(m);
    mx::MVXTY(mx::RView(x), w.i(), w.r(), mx::RView(y));
    return y;
}

class FastPoint : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!mxtest::have_reference()) return;
        try {
            mech_ = new mx::Mechanism(mx::load_mechanism(gri30()));
        } catch (const mx::FatalStop&) {
        }
    }
    static void TearDownTestSuite() {
        delete mech_;
        mech_ = nullptr;
    }
    void SetUp() override {
        if (!mxtest::have_reference()) GTEST_SKIP() << "reference folder absent";
        ASSERT_NE(mech_, nullptr);
    }
    static mx::Mechanism* mech_;
};
mx::Mechanism* FastPoint::mech_ = nullptr;

struct SlopeCase {
    double phi, T, P_atm;
};

// A methane-air mixture's fixed state solved on a context of its own (in use
// while this lives): CIEQVQ's store holds the solution.
struct FixedState {
    mx::Context ctx;
    mx::UseContext use{ctx};
    mx::WorkArrays w;
    std::string log;
    std::vector<double> y, yeq;
    FixedState(const mx::Mechanism& m, double phi, double T, double P) : w(m.work_copy()) {
        m.use_blocks();
        mx::units::capture(14, &log);
        y = methane_air(m, phi);
        yeq.resize(y.size());
        mx::cieqvq_fixed_start(m.nspec, mx::RView(y), T, P, 14, w.iw(), w.rw(), w.cw(), mx::RView(yeq));
    }
    ~FixedState() { mx::units::capture(14, nullptr); }
};

// The slope and the shift of every species that matters against central
// differences of the solver's fixed states 0.1 K either side: lean, near
// stoichiometric with dissociation, rich where methane re-forms (the slope's
// hump) and rich and hot.
TEST_F(FastPoint, SlopeAndShiftMatchTheSolversDifferenceQuotients) {
    const SlopeCase cases[] = {{0.5, 1600.0, 1.0}, {1.0, 2250.0, 1.0}, {1.0, 2400.0, 10.0},
                               {2.0, 950.0, 1.0},  {2.0, 1900.0, 1.0}, {1.5, 700.0, 10.0}};
    const int kk = mech_->nspec;
    for (const SlopeCase& c : cases) {
        FixedState f(*mech_, c.phi, c.T, c.P_atm * mech_->patm);
        mx::WorkArrays& w = f.w;
        std::vector<double>& y = f.y;
        const std::vector<double>& yeq = f.yeq;
        mx::CieqvqStore& s = mx::cieqvq_store;
        std::vector<double> x(s.X.begin(), s.X.begin() + kk), dlnn(static_cast<std::size_t>(kk));
        mx::EquilibriumSlope slope(w.iw(), w.rw(), mx::eq_equilibrium_gas_constant(mx::RView(s.REQWRK)), mx::RView(y));
        const double dhdt = slope.at(c.T, mx::RView(x), mx::RView(dlnn));

        const double d = 0.1;
        std::vector<double> xs(static_cast<std::size_t>(kk)), ylo(xs.size()), yhi(xs.size());
        double hlo = 0.0, hhi = 0.0;
        auto trial = [&](double T, std::vector<double>& yt, double& h) {
            return mx::EQTRIAL(T, 1, kk, mx::NameView(s.ENAME), mx::NameView(s.KNAME), mx::IView(s.IEQWRK),
                               mx::RView(s.REQWRK), mx::RView(xs), mx::RView(yt), h);
        };
        ASSERT_EQ(trial(c.T - d, ylo, hlo), 0);
        ASSERT_EQ(trial(c.T + d, yhi, hhi), 0);
        // The solver's h in its own units, erg/g through single-precision factors.
        const double quotient = (hhi - hlo) / (2 * d) / mx::eq_enthalpy_target(1.0);
        EXPECT_NEAR(dhdt, quotient, 1.0e-5 * quotient) << "phi " << c.phi << " T " << c.T;
        for (int k = 0; k < kk; ++k) {
            if (yeq[static_cast<std::size_t>(k)] < 1.0e-8) continue;
            const double q = std::log(yhi[static_cast<std::size_t>(k)] / ylo[static_cast<std::size_t>(k)]) / (2 * d);
            EXPECT_NEAR(dlnn[static_cast<std::size_t>(k)], q, 1.0e-4 * std::fabs(q) + 1.0e-7)
                << "phi " << c.phi << " T " << c.T << " species " << k + 1;
        }
    }
}

// A warm start moved along the slope: 10 K on, the major species' mole
// fractions are those the solver finds there to second order (a tenth of
// what an unmoved start is off by); a step far beyond any table's gives
// finite fractions and keeps excluded species at 0.
TEST_F(FastPoint, ShiftedStartIsTheStateAtTheNewTemperatureToFirstOrder) {
    const int kk = mech_->nspec;
    const double T = 2250.0, dT = 10.0;
    FixedState f(*mech_, 1.0, T, mech_->patm);
    mx::WorkArrays& w = f.w;
    std::vector<double>& y = f.y;
    mx::CieqvqStore& s = mx::cieqvq_store;
    mx::IView IEQ(s.IEQWRK);
    mx::RView REQ(s.REQWRK);
    auto x_of_solver = [&] {
        std::vector<double> x(static_cast<std::size_t>(kk));
        for (int k = 1; k <= kk; ++k) x[static_cast<std::size_t>(k - 1)] = REQ(mx::EP[mx::ep::mol_fractions] + k);
        return x;
    };
    const std::vector<double> x0 = x_of_solver();
    std::vector<double> x(s.X.begin(), s.X.begin() + kk), dlnn(static_cast<std::size_t>(kk)), dlnx(dlnn.size());
    mx::EquilibriumSlope slope(w.iw(), w.rw(), mx::eq_equilibrium_gas_constant(REQ), mx::RView(y));
    ASSERT_GT(slope.at(T, mx::RView(x), mx::RView(dlnn)), 0.0);
    for (int k = 0; k < kk; ++k) dlnx[static_cast<std::size_t>(k)] = dlnn[static_cast<std::size_t>(k)] - slope.total_mols_shift();
    mx::EQSHIFT(dT, mx::RView(dlnx), IEQ, REQ);
    const std::vector<double> moved = x_of_solver();

    std::vector<double> xs(static_cast<std::size_t>(kk)), ys(xs.size());
    double h = 0.0;
    ASSERT_EQ(mx::EQTRIAL(T + dT, 1, kk, mx::NameView(s.ENAME), mx::NameView(s.KNAME), IEQ, REQ, mx::RView(xs),
                          mx::RView(ys), h), 0);
    for (std::size_t k = 0; k < xs.size(); ++k) {
        if (xs[k] < 1.0e-4) continue;
        EXPECT_LT(std::fabs(moved[k] - xs[k]), 0.1 * std::fabs(x0[k] - xs[k]) + 1.0e-12 * xs[k]) << "species " << k + 1;
    }

    const std::vector<double> before = x_of_solver();
    ASSERT_EQ(std::count(before.begin(), before.end(), 0.0) > 0, true) << "no excluded species to keep";
    for (double& v : dlnx) v = 1.0e3;  // e^(1e8) if it were not held
    mx::EQSHIFT(1.0e5, mx::RView(dlnx), IEQ, REQ);
    const std::vector<double> far = x_of_solver();
    for (std::size_t k = 0; k < far.size(); ++k) {
        EXPECT_TRUE(std::isfinite(far[k])) << "species " << k + 1;
        if (before[k] == 0.0) {
            EXPECT_EQ(far[k], 0.0) << "species " << k + 1;
        }
    }
}

// A point the route cannot take is CIEQVQ's: the same failure, the same words.
TEST_F(FastPoint, FailuresAreTheWrappersOwn) {
    std::vector<double> y = methane_air(*mech_, 1.0);
    std::vector<double> negative = y;
    negative[0] = -1.0e-3;
    double h = 0.0;
    {
        mx::Workspace w(*mech_);
        mx::MVHBMS(300.0, mx::RView(y), w.i(), w.r(), h);
    }
    const std::vector<mx::AdiabaticPoint> points = {
        {negative, h, mech_->patm},                     // a negative mass fraction
        {y, -1.0e13, mech_->patm},                       // far below any temperature of the mixture
        {std::vector<double>(y.begin(), y.end() - 1), h, mech_->patm},  // one species short
    };
    const std::vector<mx::AdiabaticResult> fast = mx::run_adiabatic_points(*mech_, points, 1, 1, true);
    const std::vector<mx::AdiabaticResult> programs = mx::run_adiabatic_points(*mech_, points, 1, 1, false);
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_FALSE(fast[i].ok) << i;
        EXPECT_EQ(fast[i].message, programs[i].message) << i;
        EXPECT_FALSE(fast[i].message.empty()) << i;
    }
}

// ---- the mechanism's tables kept between fixed starts ----

// Two mechanisms of one layout, the second with water 500 K (times R) less
// stable: on one context, the second's point after the first's is what it
// is on a context of its own, so its tables were formed for its own arrays.
TEST(FastTables, AnotherMechanismsArraysGetTheirOwnTables) {
    mx::LinkingFile a = mxtest::h2_air_fixture(), b = a;
    for (int range = 0; range < 2; ++range) b.species[3].coeffs[static_cast<std::size_t>(5 + 7 * range)] += 500.0;
    struct Result {
        double T = 0.0;
        std::vector<double> y;
    };
    auto solve = [](mxtest::LoadedMechanism& m) {
        int ne = 0, ns = 0, nr = 0, nf = 0;
        mx::MVINDX(m.i(), m.r(), ne, ns, nr, nf);
        // H2, O2, N2 first: lean hydrogen-air
        std::vector<double> x(static_cast<std::size_t>(ns), 0.0), y(x.size());
        x[0] = 0.2, x[1] = 0.21 * 0.8, x[2] = 0.79 * 0.8;
        mx::MVXTY(mx::RView(x), m.i(), m.r(), mx::RView(y));
        double h = 0.0, ru = 0.0, ruc = 0.0, patm = 0.0;
        mx::MVHBMS(300.0, mx::RView(y), m.i(), m.r(), h);
        mx::MVRP(m.i(), m.r(), ru, ruc, patm);
        Result r;
        r.y.resize(y.size());
        mx::fast_adiabatic(ns, mx::RView(y), h, patm, nullptr, 14, m.i(), m.r(), m.c(), mx::RView(r.y), r.T);
        return r;
    };
    std::string log;
    Result first, after, alone;
    {
        mx::Context ctx;
        mx::UseContext use(ctx);
        mx::units::capture(14, &log);
        mxtest::LoadedMechanism ma = mxtest::load_mechanism(a), mb = mxtest::load_mechanism(b);
        first = solve(ma);
        after = solve(mb);
    }
    {
        mx::Context ctx;
        mx::UseContext use(ctx);
        mx::units::capture(14, &log);
        mxtest::LoadedMechanism mb = mxtest::load_mechanism(b);
        alone = solve(mb);
    }
    EXPECT_GT(std::fabs(first.T - alone.T), 1.0) << "the two mechanisms should give other flames";
    EXPECT_EQ(std::memcmp(&after.T, &alone.T, sizeof(double)), 0) << after.T << " " << alone.T;
    EXPECT_EQ(std::memcmp(after.y.data(), alone.y.data(), after.y.size() * sizeof(double)), 0);
}

}  // namespace
