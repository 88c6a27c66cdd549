// The adiabatic constant-pressure equilibrium wrapper: physical checks on
// mixtures of the hydrogen fixture and the reference mechanisms, its log,
// and its failures (negative species, work space, oversized mechanisms).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/table_text.h"
#include "eqlib/eqlib.h"
#include "io/stop.h"
#include "io/units.h"
#include "mixture/context.h"
#include "mixture/mixture.h"
#include "mixture/state.h"
#include "mvlib/mvlib.h"
#include "tests/support/mechfixtures.h"
#include "tests/support/paths.h"
#include "vqlib/vqlib.h"

namespace {

using mxtest::count_of;
using mxtest::lines_of;

// The unit passed to CIEQVQ for its log; Wrapper captures it into its string `log`.
constexpr int kLog = 14;

// The hydrogen fixture grown by extra elements and species. Each extra
// species holds one atom of an extra element (or, without extra elements,
// copies N2), so with zero populations they drop out of the equilibrium.
mx::LinkingFile grown_fixture(int extra_elements, int extra_species) {
    // The fixture has 3 elements and 7 species. Index 2 is N2 among the species and nitrogen among
    // the elements, so extra elements start at index 3.
    mx::LinkingFile f = mxtest::h2_air_fixture();
    const mx::LinkSpecies n2 = f.species[2];
    for (int e = 1; e <= extra_elements; ++e) {
        char name[16];
        std::snprintf(name, sizeof name, "X%d", e);
        f.elements.push_back({name, 10.0});
    }
    const std::size_t ne = f.elements.size();
    // Each species carries one atom count per element, so the fixture's own species get zeros for
    // the added elements.
    for (auto& s : f.species) s.composition.resize(ne, 0);
    for (int j = 1; j <= extra_species; ++j) {
        mx::LinkSpecies s = n2;
        char name[16];
        std::snprintf(name, sizeof name, "S%d", j);
        s.name = name;
        s.composition.assign(ne, 0);
        if (extra_elements > 0) {
            // The extra elements are dealt out in turn: with 16 of them, S1 holds X1, S16 holds
            // X16 and S17 holds X1 again. The weight of 10 matches the one atom of weight 10 given
            // to the element above.
            s.composition[3 + static_cast<std::size_t>((j - 1) % extra_elements)] = 1;
            s.weight = 10.0;
        } else {
            s.composition[2] = 2;
        }
        f.species.push_back(s);
    }
    return f;
}

// A loaded mechanism with its sizes, names and constants, plus the calls the tests make on it. The
// constructor points the log unit and stderr at the object's own strings, so the object must not
// be moved or copied while the units write. Text from successive calls adds up in `log` and
// `err_text` until a test clears them.
struct Wrapper {
    explicit Wrapper(mxtest::LoadedMechanism m) : mech(std::move(m)) {
        int nreac = 0, nfit = 0;
        mx::MVINDX(mech.i(), mech.r(), nelem, nspec, nreac, nfit);
        names = mx::NameArray(nspec);
        bool err = false;
        mx::MVSYMS(mech.c(), mx::units::kStdout, mx::NameView(names), err);
        double ruc = 0;
        mx::MVRP(mech.i(), mech.r(), ru, ruc, patm);
        mx::units::capture(kLog, &log);
        mx::units::capture(mx::units::kStderr, &err_text);
    }
    // The position is 1-based, as the library counts; callers subtract 1 to index a vector.
    int index(const std::string& name) {
        int k = 0;
        mx::MVCOMP(name, mx::NameView(names), nspec, k);
        return k;
    }
    // Species not listed are zero. The amounts need not add up to one: several tests give hydrogen
    // beside a whole mole of air, such as 0.42 + 0.21 + 0.79 = 1.42.
    std::vector<double> y_of_x(const std::vector<std::pair<std::string, double>>& x) {
        std::vector<double> xv(static_cast<std::size_t>(nspec), 0.0), y(xv.size());
        for (const auto& [n, v] : x) xv[static_cast<std::size_t>(index(n) - 1)] = v;
        mx::MVXTY(mx::RView(xv), mech.i(), mech.r(), mx::RView(y));
        return y;
    }
    double enthalpy(double T, std::vector<double>& y) {
        double h = 0;
        mx::MVHBMS(T, mx::RView(y), mech.i(), mech.r(), h);
        return h;
    }
    // Mixture of fuel and air at mixture fraction z, as the table programs mix.
    void mix(double z, std::vector<double>& fuel, std::vector<double>& air, std::vector<double>& y, double& h) {
        y.resize(fuel.size());
        for (std::size_t k = 0; k < y.size(); ++k) y[k] = z * fuel[k] + (1.0 - z) * air[k];
        // Both streams are at 300 K, and an ideal gas mixture's enthalpy is linear in the mass
        // fractions, so the unburnt blend is at 300 K for any z.
        h = z * enthalpy(300.0, fuel) + (1.0 - z) * enthalpy(300.0, air);
    }
    // Returns 0 when the wrapper comes back and the stop's status when it throws; the tests take
    // any other value than 0 as a stop. The output is filled with -1 beforehand, which no mass
    // fraction can be, so a test can tell whether a stopped call wrote to it.
    int solve(std::vector<double>& y, double h, std::vector<double>& yeq, double& teq) {
        yeq.assign(y.size(), -1.0);
        try {
            mx::CIEQVQ(nspec, mx::RView(y), h, patm, kLog, mech.i(), mech.r(), mech.c(), mx::RView(yeq), teq);
        } catch (const mx::FatalStop& s) {
            return s.status;
        }
        return 0;
    }
    // Mass of each element in one gram of mixture: y / wt moles of a species, times its atoms of
    // the element, times the atomic weight. Pure water gives 2 * 1.008 / 18.015 = 0.112 for
    // hydrogen. Reactions leave these sums unchanged, so they can be compared before and after a
    // solve.
    std::vector<double> element_mass(const std::vector<double>& y) {
        std::vector<int> ncf(static_cast<std::size_t>(nelem * nspec));
        std::vector<double> awt(static_cast<std::size_t>(nelem)), wt(static_cast<std::size_t>(nspec));
        mx::MVNCF(nelem, mech.i(), mech.r(), mx::IView(ncf));
        mx::MVAWT(mech.i(), mech.r(), mx::RView(awt));
        mx::MVWT(mech.i(), mech.r(), mx::RView(wt));
        std::vector<double> e(static_cast<std::size_t>(nelem), 0.0);
        // In ncf the element index runs fastest, nelem counts for each species, hence k * nelem +
        // m.
        for (int m = 0; m < nelem; ++m)
            for (int k = 0; k < nspec; ++k)
                e[m] += y[k] * ncf[static_cast<std::size_t>(k * nelem + m)] * awt[m] / wt[k];
        return e;
    }

    mxtest::LoadedMechanism mech;
    int nelem = 0, nspec = 0;
    double ru = 0, patm = 0;
    mx::NameArray names;
    std::string log, err_text;
};

// Units and solver state outlive a single test, so both are reset before each one. A test's
// Wrapper is gone by the time of TearDown while the units still point at its strings; resetting
// them there keeps later output from going to freed memory.
class CieqvqTest : public ::testing::Test {
protected:
    void SetUp() override {
        mx::units::reset();
        mx::reset_solver_state();
    }
    void TearDown() override { mx::units::reset(); }
};

// Enthalpy and elements are those of the mixture; the end points stay at
// 300 K; the flame is cooler than complete combustion would make it.
void check_sweep_points(Wrapper& w, const std::vector<std::pair<std::string, double>>& fuel_x,
                        const std::vector<std::pair<std::string, double>>& products_per_fuel, double z_st,
                        double t_ad_low, double t_ad_high) {
    // These are 0.21 and 0.79 in single precision, widened to double.
    std::vector<double> air = w.y_of_x({{"O2", 0.20999999344348907}, {"N2", 0.7900000214576721}});
    std::vector<double> fuel = w.y_of_x(fuel_x);
    for (double z : {0.0, 1.0e-3, z_st, 0.2, 1.0}) {
        std::vector<double> y, yeq;
        double h = 0, teq = 0;
        w.mix(z, fuel, air, y, h);
        // A failed ASSERT leaves only this helper; the calling test goes on with its next
        // statement.
        ASSERT_EQ(w.solve(y, h, yeq, teq), 0) << "Z=" << z << "\n" << w.err_text;
        double hlib = 0, cp = 0, sum = 0;
        mx::MVHBMS(teq, mx::RView(yeq), w.mech.i(), w.mech.r(), hlib);
        mx::MVCPBS(teq, mx::RView(yeq), w.mech.i(), w.mech.r(), cp);
        // The tolerance is the enthalpy of a relative temperature error of about 1e-6: at 2400 K,
        // roughly 0.0024 K.
        EXPECT_NEAR(hlib, h, 1e-6 * cp * teq) << "Z=" << z;
        for (double v : yeq) {
            EXPECT_GE(v, 0.0);
            sum += v;
        }
        EXPECT_NEAR(sum, 1.0, 1e-10);
        std::vector<double> e0 = w.element_mass(y), e1 = w.element_mass(yeq);
        for (int m = 0; m < w.nelem; ++m) EXPECT_NEAR(e1[m], e0[m], 1e-10) << "Z=" << z << " element " << m;
        // Pure air or pure fuel has nothing to react with at 300 K, so the solver has to hand back
        // the starting temperature.
        if (z == 0.0 || z == 1.0) {
            EXPECT_NEAR(teq, 300.0, 0.05) << "Z=" << z;
        }
        // Exact comparison works here because z is a copy of z_st from the list above, with no
        // arithmetic in between.
        if (z == z_st) {
            EXPECT_GT(teq, t_ad_low);
            EXPECT_LT(teq, t_ad_high);
            // Complete combustion of the same mixture at the same enthalpy.
            std::vector<std::pair<std::string, double>> px = products_per_fuel;
            std::vector<double> x(static_cast<std::size_t>(w.nspec)), yb(x.size());
            mx::MVYTX(mx::RView(y), w.mech.i(), w.mech.r(), mx::RView(x));
            const double xfuel = x[static_cast<std::size_t>(w.index(fuel_x[0].first) - 1)];
            std::vector<double> xb(x.size(), 0.0);
            xb[static_cast<std::size_t>(w.index("N2") - 1)] = x[static_cast<std::size_t>(w.index("N2") - 1)];
            // Products are counted in moles per mole of fuel: for methane, 1 CO2 and 2 H2O times
            // its mole fraction. Neither leftover fuel nor leftover oxygen is carried over, so
            // this composition holds only at the stoichiometric point.
            for (const auto& [n, per] : px) xb[static_cast<std::size_t>(w.index(n) - 1)] += per * xfuel;
            mx::MVXTY(mx::RView(xb), w.mech.i(), w.mech.r(), mx::RView(yb));
            double tcc = 0;
            mx::TEMPHY(w.nspec, h, mx::RView(yb), w.mech.i(), w.mech.r(), tcc);
            // Dissociation takes up heat, so the equilibrium has to be cooler than undissociated
            // products at the same enthalpy.
            EXPECT_LT(teq, tcc);
        }
    }
}

TEST_F(CieqvqTest, HydrogenFixtureSweepPoints) {
    Wrapper w(mxtest::load_mechanism(mxtest::h2_air_fixture()));
    // One mole of H2 (2.016 g) needs 0.5 / 0.21 = 2.38 moles of air, about 68.7 g, so the
    // stoichiometric Z is 2.016 / 70.7 = 0.0285. The temperature band is wider than for the
    // reference mechanisms below.
    check_sweep_points(w, {{"H2", 1.0}}, {{"H2O", 1.0}}, 0.0285, 2000.0, 2700.0);
}

TEST_F(CieqvqTest, ReferenceMechanismsGiveKnownAdiabaticFlameTemperatures) {
    if (!mxtest::have_reference()) GTEST_SKIP() << "no reference directory";
    {
        // Stoichiometric hydrogen-air from 300 K: about 2390 K.
        Wrapper w(mxtest::load_file(mxtest::reference_dir() / "linking/h2o2n2.chem.bin"));
        check_sweep_points(w, {{"H2", 1.0}}, {{"H2O", 1.0}}, 0.0285, 2370.0, 2410.0);
    }
    // SetUp runs once per test, so the second mechanism needs its own reset to start from the same
    // state as the first.
    mx::units::reset();
    mx::reset_solver_state();
    {
        // Stoichiometric methane-air from 300 K: about 2225 K.
        Wrapper w(mxtest::load_file(mxtest::reference_dir() / "linking/gri30.chem.bin"));
        // One mole of CH4 (16.04 g) needs 2 / 0.21 = 9.52 moles of air, about 274.8 g, which gives
        // Z = 0.05515.
        check_sweep_points(w, {{"CH4", 1.0}}, {{"CO2", 1.0}, {"H2O", 2.0}}, 0.05515, 2205.0, 2245.0);
    }
}

// Every grid point of both programs' sweeps converges on the reference
// sets, with the mixture's enthalpy.
TEST_F(CieqvqTest, ReferenceSweepsConvergeAtEveryPoint) {
    if (!mxtest::have_reference()) GTEST_SKIP() << "no reference directory";
    struct Case {
        const char* file;
        const char* fuel;
        double anchor, minus_ln2;
    };
    const Case cases[] = {
        {"linking/h2o2n2.chem.bin", "H2", 0.0285, -0.6931471805599453},
        {"linking/gri30.chem.bin", "H2", 0.0285, -0.6931471805599453},
        {"linking/gri30.chem.bin", "CH4", 0.05299999937415123, -0.6931471824645996},
    };
    for (const Case& c : cases) {
        mx::units::reset();
        mx::reset_solver_state();
        Wrapper w(mxtest::load_file(mxtest::reference_dir() / c.file));
        std::vector<double> air = w.y_of_x({{"O2", 0.20999999344348907}, {"N2", 0.7900000214576721}});
        std::vector<double> fuel = w.y_of_x({{c.fuel, 1.0}});
        // Chosen so that point 51, where the base is 0.5, falls on the anchor: 0.5 to the power a
        // equals the anchor. The hydrogen anchor of 0.0285 gives a of about 5.13. The methane case
        // takes both constants as widened single-precision values.
        const double a = std::log(c.anchor) / c.minus_ln2;
        for (int i = 1; i <= 101; ++i) {
            const double z = std::pow((i - 1) / 100.0, a);
            std::vector<double> y, yeq;
            double h = 0, teq = 0;
            w.mix(z, fuel, air, y, h);
            // Cleared at every point, so a failure message shows text from the failing call only.
            w.log.clear();
            if (w.solve(y, h, yeq, teq) != 0) {
                ADD_FAILURE() << c.file << " " << c.fuel << " point " << i << " Z=" << z << "\n"
                              << w.log.substr(w.log.rfind("\n\n"));
                // One failed point ends this case; the remaining cases still run.
                break;
            }
            double hlib = 0, cp = 0;
            mx::MVHBMS(teq, mx::RView(yeq), w.mech.i(), w.mech.r(), hlib);
            mx::MVCPBS(teq, mx::RView(yeq), w.mech.i(), w.mech.r(), cp);
            EXPECT_NEAR(hlib, h, 1e-6 * cp * teq) << c.file << " " << c.fuel << " point " << i;
        }
    }
}

TEST_F(CieqvqTest, LogGetsTheHeaderAtEveryCall) {
    Wrapper w(mxtest::load_mechanism(mxtest::h2_air_fixture()));
    // 0.42 H2 to 0.21 O2 is the stoichiometric ratio.
    std::vector<double> y = w.y_of_x({{"H2", 0.42}, {"O2", 0.21}, {"N2", 0.79}}), yeq;
    const double h = w.enthalpy(300.0, y);
    double teq = 0;
    for (int call = 1; call <= 3; ++call) ASSERT_EQ(w.solve(y, h, yeq, teq), 0);
    EXPECT_EQ(count_of(w.log, "         WORKING SPACE REQUIREMENTS\n"), 3);
    // Provided and required are equal: 201 integers, 557 reals for the fixture.
    EXPECT_EQ(count_of(w.log, "\n INTEGER             201            201\n"), 3);
    EXPECT_EQ(count_of(w.log, "\n REAL                557            557\n"), 3);
    // 11 lines a call, so nothing beyond the header block and its figures may be logged by a
    // normal solve.
    EXPECT_EQ(lines_of(w.log).size(), 33u);
    EXPECT_EQ(w.err_text, "");
}

// What one call leaves in the real work array does not reach the next
// call's result: with every entry spoiled between two calls the second
// gives bit for bit what it gives after the same first call untouched.
TEST_F(CieqvqTest, LeftoversOfTheLastCallDoNotReachTheNext) {
    struct Result {
        std::vector<double> yeq;
        double teq = 0;
    };
    auto second_call = [](const std::vector<std::pair<std::string, double>>& first,
                          const std::vector<std::pair<std::string, double>>& second, bool spoil) {
        // Each run gets a context of its own, so the kept and the spoiled run start alike and
        // differ only in the fill between the two calls.
        mx::Context c;
        mx::UseContext use(c);
        Wrapper w(mxtest::load_mechanism(mxtest::h2_air_fixture()));
        std::vector<double> y = w.y_of_x(first);
        Result r;
        // ASSERT macros return without a value and cannot be used in a lambda that returns a
        // Result, hence EXPECT.
        EXPECT_EQ(w.solve(y, w.enthalpy(300.0, y), r.yeq, r.teq), 0) << w.err_text;
        // NaN spreads through arithmetic, so a leftover entry that entered the second result would
        // show up in it.
        if (spoil) std::fill(mx::cieqvq_store.REQWRK.begin(), mx::cieqvq_store.REQWRK.end(), std::nan(""));
        y = w.y_of_x(second);
        EXPECT_EQ(w.solve(y, w.enthalpy(300.0, y), r.yeq, r.teq), 0) << w.err_text;
        return r;
    };
    const std::vector<std::pair<std::string, double>> lean = {{"H2", 0.1}, {"O2", 0.21}, {"N2", 0.79}},
                                                      rich = {{"H2", 0.9}, {"O2", 0.21}, {"N2", 0.79}};
    // The pairs change the mixture in both directions and also repeat it, the case where leftovers
    // would resemble the new values most.
    for (const auto& [first, second] : {std::pair{lean, rich}, std::pair{rich, lean}, std::pair{rich, rich}}) {
        const Result kept = second_call(first, second, false), spoiled = second_call(first, second, true);
        EXPECT_GT(kept.teq, 300.0);
        // Comparing bytes is stricter than ==, which takes 0.0 and -0.0 as equal.
        EXPECT_EQ(std::memcmp(&kept.teq, &spoiled.teq, sizeof(double)), 0) << kept.teq << " " << spoiled.teq;
        ASSERT_EQ(kept.yeq.size(), spoiled.yeq.size());
        EXPECT_EQ(std::memcmp(kept.yeq.data(), spoiled.yeq.data(), kept.yeq.size() * sizeof(double)), 0);
    }
}

// The names handed to the solver are those of the mechanism in use, also
// when the next mechanism has the same dimensions and other names.
TEST_F(CieqvqTest, NamesFollowTheMechanism) {
    mx::LinkingFile renamed = mxtest::h2_air_fixture();
    const std::size_t last = renamed.species.size() - 1;
    const std::string old_name = renamed.species[last].name;
    renamed.species[last].name = "RENAMED";
    const std::vector<std::pair<std::string, double>> x = {{"H2", 0.3}, {"O2", 0.21}, {"N2", 0.79}};
    std::string seen[3];
    int call = 0;
    // There is no reset between the rounds, so names left behind by the previous mechanism would
    // be seen. The third round goes back to the first names, which also catches names that were
    // replaced only once.
    for (const mx::LinkingFile& f : {mxtest::h2_air_fixture(), renamed, mxtest::h2_air_fixture()}) {
        Wrapper w(mxtest::load_mechanism(f));
        std::vector<double> y = w.y_of_x(x), yeq;
        double teq = 0;
        ASSERT_EQ(w.solve(y, w.enthalpy(300.0, y), yeq, teq), 0) << w.err_text;
        // `last` counts from 0 and the view from 1.
        seen[call++] = std::string(mx::NameView(mx::cieqvq_store.KNAME)(static_cast<std::ptrdiff_t>(last) + 1));
    }
    // Stored names are padded with blanks, so only the leading part is compared with the
    // mechanism's own name.
    EXPECT_EQ(seen[0].substr(0, old_name.size()), old_name);
    EXPECT_EQ(seen[1], "RENAMED         ");
    EXPECT_EQ(seen[2], seen[0]);
}

// Even a value as small as -1e-30 has to stop the call. The dump prints the 7 mass fractions in
// 13-character fields, five to a line: 65 characters, then 26 for the last two. The negative one,
// at index 5, therefore opens the second line.
TEST_F(CieqvqTest, NegativeSpeciesStopsWithTheDump) {
    Wrapper w(mxtest::load_mechanism(mxtest::h2_air_fixture()));
    std::vector<double> y = w.y_of_x({{"O2", 0.21}, {"N2", 0.79}}), yeq;
    y[5] = -1.0e-30;
    double teq = 0;
    EXPECT_NE(w.solve(y, w.enthalpy(300.0, y), yeq, teq), 0);
    EXPECT_EQ(w.err_text, " cieqvq: stopping - called with negative species\n");
    std::vector<std::string> l = lines_of(w.log);
    ASSERT_EQ(l.size(), 3u) << w.log;
    EXPECT_EQ(l[0], " cieqvq: stopping - called with negative species");
    EXPECT_EQ(l[1].size(), 65u);
    EXPECT_EQ(l[2].size(), 26u);
    EXPECT_EQ(l[2].substr(0, 13), "  -1.0000E-30");
    EXPECT_EQ(l[2].substr(13), "   0.0000E+00");
    EXPECT_EQ(l[1].substr(0, 13), "   0.0000E+00");
    // Output untouched.
    for (double v : yeq) EXPECT_EQ(v, -1.0);
}

// -0.0 is not less than zero, so the check must not stop on it, as a test of the sign bit would.
// The mixture is plain air, which stays at 300 K.
TEST_F(CieqvqTest, NegativeZeroIsAccepted) {
    Wrapper w(mxtest::load_mechanism(mxtest::h2_air_fixture()));
    std::vector<double> y = w.y_of_x({{"O2", 0.21}, {"N2", 0.79}}), yeq;
    y[5] = -0.0;
    double teq = 0;
    EXPECT_EQ(w.solve(y, w.enthalpy(300.0, y), yeq, teq), 0) << w.err_text;
    EXPECT_NEAR(teq, 300.0, 0.05);
}

TEST_F(CieqvqTest, WorkSpaceBeyondTheFixedArraysStops) {
    // 19 elements and 88 species need 10008 reals.
    Wrapper w(mxtest::load_mechanism(grown_fixture(16, 81)));
    ASSERT_EQ(w.nelem, 19);
    ASSERT_EQ(w.nspec, 88);
    std::vector<double> y = w.y_of_x({{"O2", 0.21}, {"N2", 0.79}}), yeq;
    double teq = 0;
    EXPECT_NE(w.solve(y, w.enthalpy(300.0, y), yeq, teq), 0);
    EXPECT_EQ(w.err_text, " cieqvq: increase lenwrk to at least 10008\n");
    // The stop comes before the header is logged; the message goes to stderr alone.
    EXPECT_EQ(w.log, "");
}

// With the test above this brackets the fixed size: 9997 reals fit and 10008 do not.
TEST_F(CieqvqTest, NearlyFullWorkSpaceGivesTheSmallMechanismsResult) {
    // 21 elements and 57 species need 9997 reals; the extra species have
    // absent elements, so the equilibrium is that of the plain fixture.
    std::vector<double> yeq_plain, yeq_big;
    double t_plain = 0, t_big = 0;
    {
        Wrapper w(mxtest::load_mechanism(mxtest::h2_air_fixture()));
        std::vector<double> y = w.y_of_x({{"H2", 0.3}, {"O2", 0.21}, {"N2", 0.79}});
        ASSERT_EQ(w.solve(y, w.enthalpy(300.0, y), yeq_plain, t_plain), 0);
    }
    mx::units::reset();
    mx::reset_solver_state();
    Wrapper w(mxtest::load_mechanism(grown_fixture(18, 50)));
    ASSERT_EQ(w.nelem, 21);
    ASSERT_EQ(w.nspec, 57);
    std::vector<double> y = w.y_of_x({{"H2", 0.3}, {"O2", 0.21}, {"N2", 0.79}});
    ASSERT_EQ(w.solve(y, w.enthalpy(300.0, y), yeq_big, t_big), 0) << w.err_text << w.log;
    EXPECT_EQ(count_of(w.log, "\n REAL               9997           9997\n"), 1);
    EXPECT_NEAR(t_big, t_plain, 1e-6 * t_plain);
    // The grown fixture keeps the original species in front, so the same k means the same species
    // in both results.
    for (std::size_t k = 0; k < yeq_plain.size(); ++k) EXPECT_NEAR(yeq_big[k], yeq_plain[k], 1e-9) << k;
    // Species made of an element with no atoms in the mixture have to come out exactly zero, not
    // merely small.
    for (std::size_t k = yeq_plain.size(); k < yeq_big.size(); ++k) EXPECT_EQ(yeq_big[k], 0.0) << k;
}

// Each case passes the room of 100 by one: 7 + 94 = 101 species, or 3 + 98 = 101 elements. The
// message has to be the one about the fixed arrays, not the one about lenwrk, and the empty log
// shows the stop comes before the header.
TEST_F(CieqvqTest, MechanismLargerThanTheNameArraysStopsFirst) {
    struct Case {
        int extra_elements, extra_species;
    };
    for (const Case& c : {Case{0, 94}, Case{98, 1}}) {
        mx::units::reset();
        Wrapper w(mxtest::load_mechanism(grown_fixture(c.extra_elements, c.extra_species)));
        ASSERT_TRUE(w.nspec > 100 || w.nelem > 100);
        std::vector<double> y = w.y_of_x({{"O2", 0.21}, {"N2", 0.79}}), yeq;
        double teq = 0;
        EXPECT_NE(w.solve(y, w.enthalpy(300.0, y), yeq, teq), 0);
        EXPECT_NE(w.err_text.find("cieqvq: stopping - mechanism too large for the fixed arrays"), std::string::npos)
            << w.err_text;
        EXPECT_EQ(w.log, "");
    }
}

}  // namespace
