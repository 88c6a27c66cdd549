// The equilibrium interface: set-up and log header, initial-state
// evaluation, problem runs through the solver, failure reports, and the
// printed report with its save record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/table_text.h"
#include "eqlib/eqlib.h"
#include "io/format.h"
#include "io/records.h"
#include "io/stop.h"
#include "io/units.h"
#include "mixture/mixture.h"
#include "mvlib/mvlib.h"
#include "tests/support/mechfixtures.h"
#include "tests/support/paths.h"
#include "vqlib/vqlib.h"

namespace {

using mxtest::lines_of;

// One unit number is used both for the capture and as the first argument of EQUIL and EQPRNT, so
// what they write arrives in a string the tests can split into lines.
constexpr int kLog = 14;

// One mechanism with the interface's arrays sized by EQLEN, the log unit
// captured, and EQUIL driven through a small call surface.
class Problem {
public:
    // The order matters: MVINDX gives the element and species counts, which size the name arrays
    // and go into EQLEN, which in turn gives the lengths of iw and rw. A problem with constraints
    // must give their number here as well, since run() passes the lengths computed from it. The
    // capture keeps the address of this object's log.
    explicit Problem(mxtest::LoadedMechanism m, int ncon = 0) : mech_(std::move(m)) {
        int nreac = 0, nfit = 0;
        mx::MVINDX(mech_.i(), mech_.r(), nelem, nspec, nreac, nfit);
        enames = mx::NameArray(nelem);
        knames = mx::NameArray(nspec);
        bool err = false;
        mx::MVSYME(mech_.c(), mx::units::kStdout, mx::NameView(enames), err);
        mx::MVSYMS(mech_.c(), mx::units::kStdout, mx::NameView(knames), err);
        mx::EQLEN(nelem, nspec, ncon, leni, lenr);
        iw.assign(static_cast<std::size_t>(leni), 0);
        rw.assign(static_cast<std::size_t>(lenr), 0.0);
        mx::units::capture(kLog, &log);
    }

    // Gives the species number counted from 1. The callers take a result of 0 or less as an
    // unknown name, which is why k starts at 0.
    int index(const std::string& name) {
        int k = 0;
        mx::MVCOMP(name, mx::NameView(knames), nspec, k);
        return k;
    }
    // Builds a full-length vector with zeros for species not named. The values need not sum to
    // one, because EQUIL normalises them. An unknown name fails the test but is not stored, so no
    // entry before the start of v is written.
    std::vector<double> composition(const std::map<std::string, double>& x) {
        std::vector<double> v(static_cast<std::size_t>(nspec), 0.0);
        for (const auto& [name, value] : x) {
            int k = index(name);
            EXPECT_GT(k, 0) << name;
            if (k > 0) v[static_cast<std::size_t>(k - 1)] = value;
        }
        return v;
    }

    // EQUIL with the given problem; lengths provided = required unless changed.
    void run(int nop, std::vector<double> x, double t, double test, double p, double pest,
             std::vector<int> kcon = {}, std::vector<double> xcon = {}, bool print = false, int lsave = 0,
             bool cont = false, int kmon = 0) {
        // The count is taken before the padding below. An unconstrained problem therefore passes
        // ncon = 0 while kcon and xcon still have one entry for the views to refer to.
        int ncon = static_cast<int>(kcon.size());
        if (kcon.empty()) {
            kcon.assign(1, 0);
            xcon.assign(1, 0.0);
        }
        // x is run()'s own copy, so the caller's composition stays as it was whatever happens
        // through the view. initialised belongs to the object, so a second run() on the same
        // Problem goes on from the set-up of the first.
        mx::EQUIL(kLog, print, lsave, initialised, cont, mech_.i(), mech_.r(), provided_i, mx::IView(iw),
                  provided_r, mx::RView(rw), nelem, nspec, mx::NameView(enames), mx::NameView(knames), nop, kmon,
                  mx::RView(x), t, test, p, pest, ncon, mx::IView(kcon), mx::RView(xcon));
    }

    // IPAR holds positions counted from 1, hence the subtraction for the vector. It belongs to the
    // namespace and not to this object, so the position read is the one of the layout in force;
    // work with one Problem at a time.
    double slot(int n) const { return rw[static_cast<std::size_t>(mx::IPAR[n] - 1)]; }
    // Both the position and the species number k count from 1, so two is taken off. With IPAR[n] =
    // 10, species 1 is rw[9], the same entry as slot(n), and species 3 is rw[11].
    double slot(int n, int k) const { return rw[static_cast<std::size_t>(mx::IPAR[n] + k - 2)]; }

    // Element mass fractions of a composition given as mass fractions.
    std::vector<double> element_mass(const std::vector<double>& y) {
        // ncf has the elements running fastest: with 3 elements, element 1 of species 2, both
        // counted from 0, is entry 2 * 3 + 1 = 7.
        std::vector<int> ncf(static_cast<std::size_t>(nelem * nspec));
        std::vector<double> awt(static_cast<std::size_t>(nelem)), wt(static_cast<std::size_t>(nspec));
        mx::MVNCF(nelem, mech_.i(), mech_.r(), mx::IView(ncf));
        mx::MVAWT(mech_.i(), mech_.r(), mx::RView(awt));
        mx::MVWT(mech_.i(), mech_.r(), mx::RView(wt));
        std::vector<double> e(static_cast<std::size_t>(nelem), 0.0);
        // y[k] / wt[k] is moles of species k per gram of mixture; times the atoms of element m in
        // it and their atomic weight, that is grams of the element per gram. Reactions leave this
        // sum unchanged, so it can be compared before and after a run.
        for (int m = 0; m < nelem; ++m)
            for (int k = 0; k < nspec; ++k)
                e[m] += y[k] * ncf[static_cast<std::size_t>(k * nelem + m)] * awt[m] / wt[k];
        return e;
    }

    mxtest::LoadedMechanism mech_;
    int nelem = 0, nspec = 0, leni = 0, lenr = 0;
    // References, so a test that changes leni or lenr after construction changes what run() tells
    // EQUIL while the arrays keep their size. A copied Problem would still refer to the lengths of
    // the one it was copied from.
    int& provided_i = leni;
    int& provided_r = lenr;
    mx::NameArray enames, knames;
    std::vector<int> iw;
    std::vector<double> rw;
    // EQUIL sets this once its set-up has succeeded and reads it on the next call, when the header
    // and length table are left out. It stays false after a stop during set-up.
    bool initialised = false;
    std::string log;
};

// Units and solver state outlive a single Problem, so each test starts by resetting both. Tests
// that loop over cases repeat the resets they need themselves.
class EquilTest : public ::testing::Test {
protected:
    void SetUp() override {
        mx::units::reset();
        mx::reset_solver_state();
    }
    // The captures point at strings that belong to a test or its fixture, so the units are reset
    // before the next test can write to them.
    void TearDown() override { mx::units::reset(); }
};

// Required lengths of the interface for the fixture (3 elements, 7 species,
// no constraints), from the layout's formulas.
constexpr int kFixtureIntLength = 201;
constexpr int kFixtureRealLength = 557;

TEST_F(EquilTest, SetUpWritesHeaderOnceAndTheLengthTable) {
    Problem pb(mxtest::load_mechanism(mxtest::h2_air_fixture()));
    ASSERT_EQ(pb.leni, kFixtureIntLength);
    ASSERT_EQ(pb.lenr, kFixtureRealLength);
    // Larger arrays than required: the table shows both numbers.
    pb.iw.resize(pb.iw.size() + 5);
    // The arrays really grow by the 5 and 9 entries claimed below, so the provided lengths are
    // true: 201 + 5 = 206 and 557 + 9 = 566 in the table. EQUIL is called directly because run()
    // would pass leni and lenr.
    pb.rw.resize(pb.rw.size() + 9);
    int provided_i = pb.leni + 5, provided_r = pb.lenr + 9;
    std::vector<double> x = pb.composition({{"N2", 1.0}});
    std::vector<int> kcon(1, 0);
    std::vector<double> xcon(1, 0.0);
    mx::EQUIL(kLog, false, 0, pb.initialised, false, pb.mech_.i(), pb.mech_.r(), provided_i, mx::IView(pb.iw),
              provided_r, mx::RView(pb.rw), pb.nelem, pb.nspec, mx::NameView(pb.enames), mx::NameView(pb.knames),
              1, 0, mx::RView(x), 1000.0, 1000.0, 1.0, 1.0, 0, mx::IView(kcon), mx::RView(xcon));
    EXPECT_TRUE(pb.initialised);

    std::vector<std::string> l = lines_of(pb.log);
    ASSERT_EQ(l.size(), 11u) << pb.log;
    EXPECT_EQ(l[0], "");
    EXPECT_EQ(l[3], "         DOUBLE PRECISION");
    EXPECT_EQ(l[4], "");
    EXPECT_EQ(l[5], "         WORKING SPACE REQUIREMENTS");
    EXPECT_EQ(l[6], "             PROVIDED        REQUIRED ");
    EXPECT_EQ(l[7], " INTEGER             206            201");
    EXPECT_EQ(l[8], " REAL                566            557");
    // The wording of these header lines is left open: they need only start with a blank and have
    // more than ten characters.
    for (int i : {1, 2, 9, 10}) {
        EXPECT_EQ(l[i][0], ' ');
        EXPECT_GT(l[i].size(), 10u);
    }

    // Initialised: the next problem writes nothing.
    pb.log.clear();
    mx::EQUIL(kLog, false, 0, pb.initialised, false, pb.mech_.i(), pb.mech_.r(), provided_i, mx::IView(pb.iw),
              provided_r, mx::RView(pb.rw), pb.nelem, pb.nspec, mx::NameView(pb.enames), mx::NameView(pb.knames),
              1, 0, mx::RView(x), 1500.0, 1500.0, 1.0, 1.0, 0, mx::IView(kcon), mx::RView(xcon));
    EXPECT_EQ(pb.log, "");
    // An empty log alone could also mean that nothing ran. The new temperature in the equilibrium
    // slot shows that the second problem was solved.
    EXPECT_DOUBLE_EQ(pb.slot(mx::ipar::kTEq), 1500.0);
}

// Each case shortens one length only, so the two checks are tested apart. Just the stated length
// shrinks, through the references in Problem; iw and rw keep their full size.
TEST_F(EquilTest, OneEntryShortOfEitherLengthStopsAfterTheTable) {
    struct Case {
        int di, dr;
        const char* int_line;
        const char* real_line;
    };
    const Case cases[] = {
        {-1, 0, " INTEGER             200            201", " REAL                557            557"},
        {0, -1, " INTEGER             201            201", " REAL                556            557"},
    };
    for (const Case& c : cases) {
        mx::units::reset();
        Problem pb(mxtest::load_mechanism(mxtest::h2_air_fixture()));
        pb.leni += c.di;
        pb.lenr += c.dr;
        int status = 0;
        try {
            pb.run(1, pb.composition({{"N2", 1.0}}), 1000.0, 1000.0, 1.0, 1.0);
        } catch (const mx::FatalStop& s) {
            status = s.status;
        }
        EXPECT_NE(status, 0);
        std::vector<std::string> l = lines_of(pb.log);
        // One line fewer than after a successful set-up: the error line follows straight after the
        // table, at index 9.
        ASSERT_EQ(l.size(), 10u) << pb.log;
        EXPECT_EQ(l[7], c.int_line);
        EXPECT_EQ(l[8], c.real_line);
        EXPECT_EQ(l[9], "   FATAL ERROR, NOT ENOUGH WORK SPACE PROVIDED");
        EXPECT_FALSE(pb.initialised);
    }
}

TEST_F(EquilTest, InitialStateIsNormalisedAndEvaluatedInCgs) {
    Problem pb(mxtest::load_mechanism(mxtest::h2_air_fixture()));
    const int kh2 = pb.index("H2"), ko2 = pb.index("O2");
    // 0.2 and 0.6 are used as 0.25 and 0.75; the other species are zero,
    // so the entropy must skip them.
    const double T = 1200.0, P = 2.0;
    pb.run(1, pb.composition({{"H2", 0.2}, {"O2", 0.6}}), T, T, P, P);
    EXPECT_DOUBLE_EQ(pb.slot(mx::ipar::kX0, kh2), 0.25);
    EXPECT_DOUBLE_EQ(pb.slot(mx::ipar::kX0, ko2), 0.75);
    EXPECT_EQ(pb.slot(mx::ipar::kX0, pb.index("H2O")), 0.0);

    double ru = 0, ruc = 0, patm = 0;
    mx::MVRP(pb.mech_.i(), pb.mech_.r(), ru, ruc, patm);
    std::vector<double> x(static_cast<std::size_t>(pb.nspec)), y(x.size());
    // The expected values start from the stored, normalised fractions and not from the 0.2 and 0.6
    // passed in, so that both sides describe the same composition.
    for (int k = 1; k <= pb.nspec; ++k) x[static_cast<std::size_t>(k - 1)] = pb.slot(mx::ipar::kX0, k);
    mx::MVXTY(mx::RView(x), pb.mech_.i(), pb.mech_.r(), mx::RView(y));
    double h = 0, u = 0, s = 0, rho = 0, w = 0;
    mx::MVHBMS(T, mx::RView(y), pb.mech_.i(), pb.mech_.r(), h);
    mx::MVUBMS(T, mx::RView(y), pb.mech_.i(), pb.mech_.r(), u);
    // EQUIL takes its pressure in atmospheres but the library works in cgs units, so P is
    // multiplied by patm here and for the density.
    mx::MVSBMS(P * patm, T, mx::RView(y), pb.mech_.i(), pb.mech_.r(), s);
    mx::MVRHOY(P * patm, T, mx::RView(y), pb.mech_.i(), pb.mech_.r(), rho);
    mx::MVMMWY(mx::RView(y), pb.mech_.i(), pb.mech_.r(), w);

    // Single-precision unit factors make the round trip inexact by ~3e-8.
    EXPECT_EQ(pb.slot(mx::ipar::kT0), T);
    EXPECT_NEAR(pb.slot(mx::ipar::kP0), P, 1e-7 * P);
    EXPECT_NEAR(pb.slot(mx::ipar::kH0), h, 1e-7 * std::fabs(h));
    EXPECT_NEAR(pb.slot(mx::ipar::kU0), u, 1e-7 * std::fabs(u));
    ASSERT_TRUE(std::isfinite(pb.slot(mx::ipar::kS0)));
    EXPECT_NEAR(pb.slot(mx::ipar::kS0), s, 1e-7 * std::fabs(s));
    EXPECT_NEAR(pb.slot(mx::ipar::kV0), 1.0 / rho, 1e-7 / rho);
    EXPECT_DOUBLE_EQ(pb.slot(mx::ipar::kW0), w);
    // The sound speed is filled in for detonation problems; a fixed temperature and pressure run
    // leaves it at zero.
    EXPECT_EQ(pb.slot(mx::ipar::kC0), 0.0);
}

// Fixed temperature and pressure against independently computed equilibria.
TEST_F(EquilTest, FixedTemperatureAndPressureMatchReferenceEquilibria) {
    if (!mxtest::have_reference()) GTEST_SKIP() << "no reference directory";
    const std::vector<std::pair<std::string, std::string>> sets = {
        {"linking/h2o2n2.chem.bin", "equilibrium/h2o2n2_tp.csv"},
        {"linking/h2o2n2.chem.bin", "equilibrium/h2o2n2_trace_tp.csv"},
        {"linking/gri30.chem.bin", "equilibrium/gri30_tp.csv"},
    };
    for (const auto& [bin, csv] : sets) {
        mx::units::reset();
        mx::reset_solver_state();
        // One Problem serves all rows of a set, so every row after the first runs on work arrays
        // that have already been used. The solver state is reset per set, not per row.
        Problem pb(mxtest::load_file(mxtest::reference_dir() / bin));
        std::ifstream in(mxtest::reference_dir() / csv);
        ASSERT_TRUE(in) << csv;
        std::string line;
        std::map<std::string, double> initial;
        std::vector<std::string> columns;
        std::vector<std::vector<double>> rows;
        while (std::getline(in, line)) {
            // This test has to come before the one for '#', which would drop the line as an
            // ordinary comment. The marker is 10 characters long, and what follows is split at
            // blanks into items such as H2:0.3, name before the colon and value after it.
            if (line.rfind("# initial:", 0) == 0) {
                std::istringstream ws(line.substr(10));
                std::string item;
                while (ws >> item) {
                    auto c = item.find(':');
                    initial[item.substr(0, c)] = std::stod(item.substr(c + 1));
                }
            } else if (line.empty() || line[0] == '#') {
                continue;
            } else if (columns.empty()) {
                // The first line that is neither empty nor a comment names the columns; the lines
                // after it are numbers in the same order.
                std::istringstream cs(line);
                std::string col;
                while (std::getline(cs, col, ',')) columns.push_back(col);
            } else {
                std::istringstream vs(line);
                std::string v;
                std::vector<double> row;
                while (std::getline(vs, v, ',')) row.push_back(std::stod(v));
                rows.push_back(row);
            }
        }
        ASSERT_FALSE(rows.empty()) << csv;
        ASSERT_FALSE(initial.empty()) << csv;
        for (const auto& row : rows) {
            const double T = row[0], P = row[1];
            pb.run(1, pb.composition(initial), T, T, P, P);
            EXPECT_EQ(pb.slot(mx::ipar::kTEq), T);
            EXPECT_NEAR(pb.slot(mx::ipar::kPEq), P, 1e-7 * P);
            // Columns 0 and 1 are temperature and pressure, so the species start at 2.
            for (std::size_t c = 2; c < columns.size(); ++c) {
                int k = pb.index(columns[c]);
                ASSERT_GT(k, 0) << columns[c];
                const double ref = row[c];
                // The tolerance is relative, with a floor for trace species. The two terms are
                // equal at a reference of 1e-22, where each is 1e-28; below that the floor
                // decides, so vanishing fractions need not agree in relative terms.
                EXPECT_NEAR(pb.slot(mx::ipar::kXEq, k), ref, 1e-6 * ref + 1e-28)
                    << csv << " T=" << T << " P=" << P << " " << columns[c];
            }
        }
    }
}

TEST_F(EquilTest, ConstantPressureEnthalpyConservesEnthalpyAndElements) {
    Problem pb(mxtest::load_mechanism(mxtest::h2_air_fixture()));
    // Stoichiometric hydrogen in air, unburnt at 300 K.
    std::vector<double> x0 = pb.composition({{"H2", 0.42}, {"O2", 0.21}, {"N2", 0.79}});
    pb.run(5, x0, 300.0, 300.0, 1.0, 1.0);

    std::vector<double> xeq(static_cast<std::size_t>(pb.nspec)), yeq(xeq.size()), y0(xeq.size());
    double teq, peq, heq, veq, seq, weq, ceq, cdet;
    // EQSOL unpacks the result from the work array. Comparing some of its values with the slots
    // below ties the two ways of reading a result together.
    mx::EQSOL(pb.nspec, mx::RView(pb.rw), mx::RView(xeq), mx::RView(yeq), teq, peq, heq, veq, seq, weq, ceq, cdet);
    for (int k = 1; k <= pb.nspec; ++k) y0[static_cast<std::size_t>(k - 1)] = pb.slot(mx::ipar::kY0, k);

    EXPECT_EQ(teq, pb.slot(mx::ipar::kTEq));
    EXPECT_EQ(heq, pb.slot(mx::ipar::kHEq));
    EXPECT_GT(teq, 1500.0);
    EXPECT_NEAR(peq, 1.0, 1e-7);
    double sx = 0, sy = 0;
    for (std::size_t k = 0; k < xeq.size(); ++k) {
        sx += xeq[k];
        sy += yeq[k];
    }
    EXPECT_NEAR(sx, 1.0, 1e-12);
    EXPECT_NEAR(sy, 1.0, 1e-12);

    // The library's enthalpy of the equilibrium state is the initial one.
    double hlib = 0, cp = 0;
    mx::MVHBMS(teq, mx::RView(yeq), pb.mech_.i(), pb.mech_.r(), hlib);
    mx::MVCPBS(teq, mx::RView(yeq), pb.mech_.i(), pb.mech_.r(), cp);
    // An enthalpy can be near zero because its zero point is a convention, so a tolerance relative
    // to h would mean little. Scaled by cp * teq it is a temperature error of about 1e-6 * teq, or
    // 0.0024 K at 2400 K.
    EXPECT_NEAR(hlib, pb.slot(mx::ipar::kH0), 1e-6 * cp * teq);
    EXPECT_NEAR(heq, pb.slot(mx::ipar::kH0), 1e-6 * cp * teq);

    std::vector<double> e0 = pb.element_mass(y0), eeq = pb.element_mass(yeq);
    for (int m = 0; m < pb.nelem; ++m) EXPECT_NEAR(eeq[m], e0[m], 1e-10) << m;

    // Below the temperature of complete combustion to water at the same enthalpy.
    std::vector<double> xb = pb.composition({{"H2O", 0.42}, {"N2", 0.79}}), yb(xb.size());
    mx::MVXTY(mx::RView(xb), pb.mech_.i(), pb.mech_.r(), mx::RView(yb));
    double tcc = 0;
    mx::TEMPHY(pb.nspec, pb.slot(mx::ipar::kH0), mx::RView(yb), pb.mech_.i(), pb.mech_.r(), tcc);
    EXPECT_LT(teq, tcc);
    EXPECT_GT(teq, tcc - 400.0);
    EXPECT_EQ(pb.slot(mx::ipar::kC0), 0.0);
}

// Without constraints a second pass only confirms the first. With the
// monitor on it is solved again (and logged); without, it may be taken from
// the first: both ways must leave the same work arrays, bit for bit, apart
// from the monitor switch and unit.
TEST_F(EquilTest, AConfirmingPassLeavesWhatSolvingItAgainLeaves) {
    struct Case {
        const char* what;
        int nop;
        std::map<std::string, double> x;
        double t, p;
    };
    const Case cases[] = {
        {"adiabatic, stoichiometric", 5, {{"H2", 0.42}, {"O2", 0.21}, {"N2", 0.79}}, 300.0, 1.0},
        {"adiabatic, rich", 5, {{"H2", 1.0}, {"O2", 0.21}, {"N2", 0.79}}, 300.0, 1.0},
        {"fixed state, lean", 1, {{"H2", 0.2}, {"O2", 0.21}, {"N2", 0.79}}, 2600.0, 2.0},
        {"volume and enthalpy", 8, {{"H2", 0.42}, {"O2", 0.21}, {"N2", 0.79}}, 1200.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> iw[2];
        std::vector<double> rw[2];
        // kmon is also the index into iw and rw, so entry 1 holds the monitored run and entry 0
        // the silent one. Both start from a reset solver state and a new Problem, so that nothing
        // of the first run reaches the second.
        for (int kmon : {1, 0}) {
            mx::reset_solver_state();
            Problem pb(mxtest::load_mechanism(mxtest::h2_air_fixture()));
            pb.run(c.nop, pb.composition(c.x), c.t, c.t, c.p, c.p, {}, {}, false, 0, false, kmon);
            if (kmon == 1) {
                // Two monitor headings prove that the second pass was really solved in this run.
                // Without that the comparison could be between two runs that both skipped it.
                ASSERT_EQ(mxtest::count_of(pb.log, "Start of run monitor output"), 2);
            }
            iw[kmon] = pb.iw;
            rw[kmon] = pb.rw;
        }
        // These two entries differ by design, so they are made equal before the integer arrays are
        // compared. EP holds positions counted from 1, like IPAR.
        for (int n : {mx::EP[mx::ep::monitor_level], mx::EP[mx::ep::monitor_unit]})
            iw[0][static_cast<std::size_t>(n - 1)] = iw[1][static_cast<std::size_t>(n - 1)];
        EXPECT_EQ(iw[0], iw[1]);
        ASSERT_EQ(rw[0].size(), rw[1].size());
        // Bytes are compared because == would take 0.0 and -0.0 as equal, and would report two
        // identical NaN entries as different.
        for (std::size_t n = 0; n < rw[0].size(); ++n)
            EXPECT_EQ(std::memcmp(&rw[0][n], &rw[1][n], sizeof(double)), 0) << "real entry " << n + 1;
    }
}

TEST_F(EquilTest, ConstrainedSpeciesReachesItsTargetMoleFraction) {
    // Fixed T and P with the OH mole fraction held at 0.01; element names
    // are given for the real elements only.
    Problem pb(mxtest::load_mechanism(mxtest::h2_air_fixture()), 1);
    const int koh = pb.index("OH");
    std::vector<double> x0 = pb.composition({{"H2", 0.3}, {"O2", 0.2}, {"N2", 0.5}});
    pb.run(1, x0, 2500.0, 2500.0, 1.0, 1.0, {koh}, {0.01});
    // The constraint is carried as one more element: 3 real elements and the OH condition make 4.
    EXPECT_EQ(mx::IPAR[mx::ipar::kNA], pb.nelem + 1);
    EXPECT_NEAR(pb.slot(mx::ipar::kXEq, koh), 0.01, 1e-3 * 0.01);

    std::vector<double> y0(static_cast<std::size_t>(pb.nspec)), yeq(y0.size());
    for (int k = 1; k <= pb.nspec; ++k) {
        y0[static_cast<std::size_t>(k - 1)] = pb.slot(mx::ipar::kY0, k);
        yeq[static_cast<std::size_t>(k - 1)] = pb.slot(mx::ipar::kYEq, k);
    }
    // Holding OH must not create or destroy atoms, so the balance of the real elements is as tight
    // as in a run without constraints.
    std::vector<double> e0 = pb.element_mass(y0), eeq = pb.element_mass(yeq);
    for (int m = 0; m < pb.nelem; ++m) EXPECT_NEAR(eeq[m], e0[m], 1e-10) << m;
}

TEST_F(EquilTest, DetonationGivesInitialSoundSpeedAndVelocity) {
    Problem pb(mxtest::load_mechanism(mxtest::h2_air_fixture()));
    pb.run(10, pb.composition({{"H2", 0.42}, {"O2", 0.21}, {"N2", 0.79}}), 300.0, 300.0, 1.0, 1.0);
    // Diatomic gases at room temperature: gamma close to 1.4.
    const double w = pb.slot(mx::ipar::kW0);
    // The ideal-gas sound speed, sqrt(gamma * R * T / W), with R in erg per mole and kelvin. W is
    // about 20.9 for this mixture, which gives some 4.09e4 cm/s; the 2 percent allows for gamma
    // not being exactly 1.4.
    const double c_ideal = std::sqrt(1.4 * 8.314462618e7 * 300.0 / w);
    EXPECT_NEAR(pb.slot(mx::ipar::kC0), c_ideal, 0.02 * c_ideal);
    // Chapman-Jouguet velocity of stoichiometric hydrogen-air: about 1970 m/s.
    EXPECT_GT(pb.slot(mx::ipar::kDetonationSpeed), 1.8e5);
    // The speeds are in cm/s, so the two limits are 1800 and 2150 m/s.
    EXPECT_LT(pb.slot(mx::ipar::kDetonationSpeed), 2.15e5);
    EXPECT_GT(pb.slot(mx::ipar::kTEq), 2500.0);
    EXPECT_GT(pb.slot(mx::ipar::kPEq), 10.0);
}

// The solver's first trial shows where each problem code starts.
TEST_F(EquilTest, StartingTemperatureAndPressureFollowTheProblemCode) {
    struct Case {
        int nop;
        bool t_estimate, p_estimate;
    };
    const Case cases[] = {{1, false, false}, {2, false, true}, {3, false, true}, {4, true, false},
                          {5, true, false},  {6, true, false}, {7, true, true},  {8, true, false},
                          {9, true, true}};
    // The estimates differ from the given values, so the first trial in the log shows which of
    // each pair was used.
    const double T = 1000.0, TEST = 1100.0, P = 1.0, PEST = 2.0;
    for (const Case& c : cases) {
        mx::units::reset();
        mx::reset_solver_state();
        Problem pb(mxtest::load_mechanism(mxtest::h2_air_fixture()));
        double ru = 0, ruc = 0, patm = 0;
        mx::MVRP(pb.mech_.i(), pb.mech_.r(), ru, ruc, patm);
        std::vector<double> x = pb.composition({{"O2", 0.21}, {"N2", 0.79}});
        std::vector<int> kcon(1, 0);
        std::vector<double> xcon(1, 0.0);
        // Air alone need not have a solution for each of these codes. A stop is accepted because
        // the log already holds the first trial by then.
        try {
            mx::EQUIL(kLog, false, 0, pb.initialised, false, pb.mech_.i(), pb.mech_.r(), pb.leni, mx::IView(pb.iw),
                      pb.lenr, mx::RView(pb.rw), pb.nelem, pb.nspec, mx::NameView(pb.enames),
                      mx::NameView(pb.knames), c.nop, 1, mx::RView(x), T, TEST, P, PEST, 0, mx::IView(kcon),
                      mx::RView(xcon));
        } catch (const mx::FatalStop&) {
            // Only the first trial matters here.
        }
        if (c.nop == 1) {
            // Nothing is searched: the solution is at the starting state.
            EXPECT_EQ(pb.slot(mx::ipar::kTEq), T);
            EXPECT_NEAR(pb.slot(mx::ipar::kPEq), P, 1e-7 * P);
            continue;
        }
        const std::size_t at = pb.log.find("State iteration:");
        ASSERT_NE(at, std::string::npos) << "code " << c.nop << "\n" << pb.log;
        // The search starts at the first state iteration, so later trials are not read. The 6
        // steps over the label itself, and the two numbers follow it.
        std::istringstream in(pb.log.substr(pb.log.find("T, P =", at) + 6));
        double t0 = 0, p0 = 0;
        in >> t0 >> p0;
        const double t_want = c.t_estimate ? TEST : T;
        // The log gives pressure in pascals: patm is in dyn/cm2 and a tenth of that is Pa, so an
        // estimate of 2 atm appears as about 202650.
        const double p_want = (c.p_estimate ? PEST : P) * patm * 0.1;
        EXPECT_NEAR(t0, t_want, 1e-6 * t_want) << "code " << c.nop;
        EXPECT_NEAR(p0, p_want, 1e-6 * p_want) << "code " << c.nop;
    }
}

// Interface tables hold three fit temperatures and seven coefficients per
// range; a mechanism with more is refused before anything is copied.
TEST_F(EquilTest, MechanismWithMoreFitRangesThanTheTablesStops) {
    mx::LinkingFile f = mxtest::h2_air_fixture();
    // One more than the three fit temperatures the interface has room for. Loading the mechanism
    // still succeeds; the refusal comes from EQUIL, during the first run.
    f.limtmp = 4;
    for (auto& sp : f.species) {
        sp.temps.push_back(6000.0);
        sp.coeffs.insert(sp.coeffs.end(), sp.coeffs.end() - 7, sp.coeffs.end());
    }
    Problem pb(mxtest::load_mechanism(f));
    int status = 0;
    try {
        pb.run(1, pb.composition({{"N2", 1.0}}), 1000.0, 1000.0, 1.0, 1.0);
    } catch (const mx::FatalStop& s) {
        status = s.status;
    }
    EXPECT_NE(status, 0);
    std::vector<std::string> l = lines_of(pb.log);
    ASSERT_FALSE(l.empty());
    // The refusal is the last line written, and initialised stays false, so a later call would not
    // take the set-up as done.
    EXPECT_NE(l.back().find("MECHANISM FITS DO NOT MATCH THE INTERFACE TABLES"), std::string::npos) << pb.log;
    EXPECT_FALSE(pb.initialised);
}

TEST_F(EquilTest, SolverFailureIsReportedWithItsStatus) {
    // Codes outside the driver's range come back as status 1.
    for (int nop : {0, 11}) {
        mx::units::reset();
        Problem pb(mxtest::load_mechanism(mxtest::h2_air_fixture()));
        int status = 0;
        try {
            pb.run(nop, pb.composition({{"N2", 1.0}}), 1000.0, 1000.0, 1.0, 1.0);
        } catch (const mx::FatalStop& s) {
            status = s.status;
        }
        EXPECT_NE(status, 0);
        std::vector<std::string> l = lines_of(pb.log);
        ASSERT_GE(l.size(), 3u);
        // Counted from the end, because the header and length table of the first call come before
        // the failure report.
        EXPECT_EQ(l[l.size() - 3], "");
        EXPECT_EQ(l[l.size() - 2], " ERROR RETURNING FROM VELQUOR !");
        EXPECT_EQ(l[l.size() - 1], " KERR =  1");
    }
}

// ---- printed report, on a synthetic result ----

class ReportTest : public EquilTest {
protected:
    // Fills a work array by hand, so the report is checked without the solver. EQLEN comes first,
    // since slot() and the species loops look up their positions in IPAR.
    void SetUp() override {
        EquilTest::SetUp();
        int li = 0, lr = 0;
        mx::EQLEN(3, kNs, 0, li, lr);
        rw.assign(static_cast<std::size_t>(lr), 0.0);
        // Pairs of an IPAR entry and its value, the entry cast back to int below. Except for 40,
        // the detonation velocity, an initial value is followed by its equilibrium one: 26 and 27
        // become the 1.0 and 2.5 of the pressure line.
        const double values[][2] = {{26, 1.0},      {27, 2.5},      {24, 300.0},   {25, 2400.0},  {28, 1.2e3},
                                    {29, 9.5e3},    {36, -1.5e9},   {37, -1.5e9},  {34, -2.2e9},  {35, -9.0e9},
                                    {32, 7.3e7},    {33, 1.1e8},    {30, 20.9},    {31, 24.3},    {38, 4.0e4},
                                    {39, 9.8e4},    {40, 2.0e5}};
        for (const auto& v : values) slot(static_cast<int>(v[0])) = v[1];
        // The fractions are chosen for their printing: a plain zero, and one so small that its
        // exponent needs three digits.
        const double x0[kNs] = {0.3, 0.0, 0.7}, xe[kNs] = {1.0e-5, 0.25, 1.2345e-105};
        for (int k = 0; k < kNs; ++k) {
            rw[static_cast<std::size_t>(mx::IPAR[mx::ipar::kX0] - 1 + k)] = x0[k];
            rw[static_cast<std::size_t>(mx::IPAR[mx::ipar::kXEq] - 1 + k)] = xe[k];
        }
        mx::NameView(names).set(1, "H2");
        mx::NameView(names).set(2, "O2");
        mx::NameView(names).set(3, "N2");
        mx::units::capture(kLog, &log);
    }
    double& slot(int n) { return rw[static_cast<std::size_t>(mx::IPAR[n] - 1)]; }
    void print(int nop, int lsave, bool cont) {
        mx::EQPRNT(kLog, lsave, cont, nop, kNs, mx::NameView(names), mx::RView(rw));
    }

    static constexpr int kNs = 3;
    std::vector<double> rw;
    mx::NameArray names{kNs};
    std::string log;
};

TEST_F(ReportTest, TwoColumnsOfPropertiesAndMoleFractions) {
    print(5, 0, false);
    std::vector<std::string> l = lines_of(log);
    ASSERT_EQ(l.size(), 12u + kNs) << log;
    EXPECT_EQ(l[0], "");
    EXPECT_EQ(l[1], "                   INITIAL STATE:      EQUILIBRIUM STATE:");
    EXPECT_EQ(l[2], " P (atm)               1.0000E+00          2.5000E+00");
    EXPECT_EQ(l[3], " T (K)                 3.0000E+02          2.4000E+03");
    EXPECT_EQ(l[4], " V (cm3/gm)            1.2000E+03          9.5000E+03");
    EXPECT_EQ(l[5], " H (erg/gm)           -1.5000E+09         -1.5000E+09");
    EXPECT_EQ(l[6], " U (erg/gm)           -2.2000E+09         -9.0000E+09");
    EXPECT_EQ(l[7], " S (erg/gm-K)          7.3000E+07          1.1000E+08");
    EXPECT_EQ(l[8], " W (gm/mole)           2.0900E+01          2.4300E+01");
    EXPECT_EQ(l[9], "");
    EXPECT_EQ(l[10], "");
    EXPECT_EQ(l[11], " Mole Fractions");
    EXPECT_EQ(l[12], " H2                    3.0000E-01          1.0000E-05");
    EXPECT_EQ(l[13], " O2                    0.0000E+00          2.5000E-01");
    // With a three-digit exponent the Fortran E format drops the letter to keep the field width,
    // so 1.2345e-105 is printed as 1.2345-105.
    EXPECT_EQ(l[14], " N2                    7.0000E-01          1.2345-105");
}

TEST_F(ReportTest, DetonationBlockOnlyForCodeTen) {
    print(10, 0, false);
    std::vector<std::string> l = lines_of(log);
    ASSERT_EQ(l.size(), 17u + kNs) << log;
    EXPECT_EQ(l[14], " N2                    7.0000E-01          1.2345-105");
    EXPECT_EQ(l[15], "");
    EXPECT_EQ(l[16], " C-J DETONATION PROPERTIES");
    EXPECT_EQ(l[17], " C (cm/s)              4.0000E+04          9.8000E+04");
    EXPECT_EQ(l[18], " CDET (cm/s)                               2.0000E+05");
    // The Mach number is the detonation velocity over the initial sound speed: 2.0e5 / 4.0e4 = 5.
    EXPECT_EQ(l[19], " MACH                                    5.000000");
}

TEST_F(ReportTest, SaveRecordHoldsBothStatesInOrder) {
    mxtest::TempDir dir;
    const std::string path = (dir.path() / "save.bin").string();
    ASSERT_EQ(mx::units::open_record_output(21, path, false), 0);
    print(5, 21, false);
    // The unit is closed before the file is opened again for reading, so that the whole record is
    // there.
    mx::units::close(21);

    ASSERT_EQ(mx::units::open_record_input(22, path), 0);
    std::vector<std::uint8_t> data;
    ASSERT_EQ(mx::units::reader(22)->read(data), mx::ReadStatus::Ok);
    // The order is not that of the report: temperature, pressure, U, H, S, V and sound speed, then
    // the mole fractions, first for the initial state and then for equilibrium. That is 2 * (7 +
    // 3) = 20 values, or 160 bytes.
    const std::vector<double> expected = {300.0,  1.0,   -2.2e9, -1.5e9, 7.3e7,  1.2e3,  4.0e4, 0.3, 0.0, 0.7,
                                          2400.0, 2.5,   -9.0e9, -1.5e9, 1.1e8,  9.5e3,  9.8e4, 1.0e-5, 0.25,
                                          1.2345e-105};
    ASSERT_EQ(data.size(), expected.size() * 8);
    mx::RecordCursor cur(data);
    // Exact equality is right here: the record holds the doubles themselves, not printed digits.
    for (double v : expected) EXPECT_EQ(cur.r8(), v);
    EXPECT_TRUE(cur.ok());
    // One call writes one record, so a second read finds the end of the file.
    EXPECT_EQ(mx::units::reader(22)->read(data), mx::ReadStatus::EndOfFile);
}

TEST_F(ReportTest, NoSaveUnitWritesOnlyTheReportAndContinuationAddsTheBanner) {
    std::string err;
    // Standard error is captured as well, so that a save unit of 0 is shown to be passed over
    // without a message there.
    mx::units::capture(mx::units::kStderr, &err);
    print(5, 0, true);
    EXPECT_EQ(err, "");
    std::vector<std::string> l = lines_of(log);
    ASSERT_EQ(l.size(), 15u + kNs) << log;
    // The lines around the banner hold a single blank, unlike the empty lines in the rest of the
    // report. They make 15 + 3 = 18 lines in all.
    EXPECT_EQ(l[15], " ");
    EXPECT_EQ(l[16], " ************************* CONTINUING TO NEW PROBLEM *************************");
    EXPECT_EQ(l[17], " ");
}

}  // namespace

