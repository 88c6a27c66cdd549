// Complete combustion on mechanisms as they spell their species: products
// found by composition, the Burke-Schumann limit, and states without a
// complete-combustion temperature that keep their equilibrium.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "io/units.h"
#include "mvlib/mvlib.h"
#include "tests/support/mech_text.h"
#include "tests/support/paths.h"
#include "tests/support/species_mech.h"
#include "tools/eqtable/eqtable.h"
#include "tools/mvinterp/interp.h"

namespace {

namespace fs = std::filesystem;
using mxtest::SpeciesNames;

// The bundled methane mechanism's species, those in `to` renamed.
std::string ch4_air_renamed(const std::map<std::string, std::string>& to) {
    SpeciesNames names;
    // Each pair is the bundled name and the name to write for it. A species missing from `to`
    // keeps its name, so an empty map sends the mechanism through the same rewriting with nothing
    // renamed.
    for (const std::string& n : mxtest::species_of(mxtest::mechanism_text("ch4_air")))
        names.emplace_back(n, to.count(n) ? to.at(n) : n);
    return mxtest::species_mechanism(mxtest::mechanism_text("ch4_air"), names);
}

// The reset comes before prepare, so that each problem starts from fresh units. A test that needs
// what prepare writes makes the two calls itself and installs its capture between them.
eqtable::Problem problem(const eqtable::Settings& s) {
    mx::units::reset();
    return eqtable::prepare(s);
}

// The problem stays with the caller, which can go on reading its species, fuel stream and
// mechanism after the table is computed.
eqtable::Table table(eqtable::Problem& p) {
    eqtable::RunOptions run;
    run.threads = 4;
    return eqtable::compute_table(p, run);
}

// ---- products by composition ----

mx::cli::Mechanism loaded(const std::string& name, const SpeciesNames& species) {
    // `name` is used for both the text mechanism and the linking file, so callers give each
    // mechanism they load a different one. Interpreting and encoding happen in this process,
    // without the mvinterp program.
    const std::string path =
        mxtest::written_mechanism(name, mxtest::species_mechanism(mxtest::mechanism_text("h2_air"), species));
    const mvinterp::Result r = mvinterp::interpret(path, "");
    // The interpreter returns its errors in a list instead of throwing, so the first one is thrown
    // here and no linking file is made from a mechanism that failed.
    if (!r.errors.empty()) throw std::runtime_error(r.errors.front().message);
    const fs::path bin = mxtest::mechanism_dir() / (name + ".bin");
    const std::vector<std::uint8_t> bytes = mx::encode_linking_file(r.link);
    // The stream is a temporary that closes at the end of this statement, so all the bytes are in
    // the file before load_mechanism opens it.
    std::ofstream(bin, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::string log;
    // Unit 15 is also passed to load_mechanism, and its text is collected in `log`. The capture
    // holds a pointer to that local string, so it is taken off again before the function returns.
    mx::units::capture(15, &log);
    mx::cli::Mechanism m = mx::cli::load_mechanism(bin.string(), 10, 15, "test");
    mx::units::capture(15, nullptr);
    return m;
}

TEST(SpeciesByFormula, TakesTheOneOfThatCompositionPreferringItsNameInAnyCase) {
    struct Case {
        const char* what;
        // The first of each pair is a species of h2_air, the second its new spelling. The same
        // first name given twice makes two species of one composition, as with O2(2) and o2.
        SpeciesNames species;
        const char* formula;
        const char* taken;  // "": none
    } cases[] = {
        {"another spelling", {{"H2", "H2"}, {"O2", "O2(2)"}, {"N2", "N2"}}, "O2", "O2(2)"},
        {"several: the name in another case", {{"O2", "O2(2)"}, {"O2", "o2"}, {"H2", "H2"}}, "O2", "o2"},
        {"several: the exact name first", {{"O2", "o2"}, {"O2", "O2"}}, "O2", "O2"},
        {"several, no name: the first", {{"H2", "H2"}, {"O2", "ox_a"}, {"O2", "ox_b"}}, "O2", "ox_a"},
        {"atoms in another order", {{"OH", "HO"}, {"H2O", "h2o"}, {"H2O2", "H2O2"}}, "OH", "HO"},
        {"not the peroxide", {{"H2O2", "H2O2"}, {"H2O", "w"}, {"O2", "O2"}}, "H2O", "w"},
        {"an element the mechanism lacks", {{"H2", "H2"}, {"O2", "O2"}}, "CO2", ""},
        {"no species of those atoms", {{"H", "H"}, {"O2", "O2"}}, "H2", ""},
    };
    int i = 0;
    for (const Case& c : cases) {
        mx::cli::Mechanism m = loaded("formula" + std::to_string(i++), c.species);
        // Indexes count from 1, and only a positive one means a species was found. Otherwise the
        // name stays empty, which matches the "" that `taken` holds for none.
        const int k = eqtable::species_by_formula(m, c.formula);
        const std::string name = k > 0 ? mvinterp::trim(mx::NameView(m.species)(k)) : "";
        EXPECT_EQ(name, c.taken) << c.what;
    }
}

TEST(CompleteCombustion, MixedCaseNamesGiveTheSameTableAndANote) {
    const std::map<std::string, std::string> to = {{"O2", "O2(2)"}, {"N2", "n2"}, {"H2O", "h2o"}, {"CO2", "Co2"},
                                                   {"CO", "co"},    {"H2", "h2"}, {"CH4", "ch4"}};
    // Both rules are run, since each has to find its reactants and products under the changed
    // names.
    for (const char* rule : {"staged", "burke-schumann"}) {
        eqtable::Settings s;
        s.complete_combustion = std::string(rule) == "staged" ? eqtable::CompleteCombustion::staged
                                                              : eqtable::CompleteCombustion::burke_schumann;
        s.heat_loss = {0.0, 0.5};
        s.points = 21;
        // The plain mechanism goes through the same rewriting as the mixed one, so the two differ
        // in the spelling of their species and in nothing else.
        s.mech = mxtest::written_mechanism("plain", ch4_air_renamed({}));
        s.fuel = "CH4:0.9,H2:0.1";
        eqtable::Problem plain_p = problem(s);
        const eqtable::Table plain = table(plain_p);
        // The settings are reused with only the mechanism and the fuel changed. The fuel has to
        // follow the new spelling of its species.
        s.mech = mxtest::written_mechanism("mixed", ch4_air_renamed(to));
        s.fuel = "ch4:0.9,h2:0.1";
        std::string err;
        mx::units::reset();
        mx::units::capture(mx::units::kStderr, &err);
        eqtable::Problem mixed_p = eqtable::prepare(s);
        mx::units::capture(mx::units::kStderr, nullptr);
        EXPECT_NE(err.find("eqtable: note: species taken by composition: O2(2) for O2, n2 for N2, h2o for H2O, "
                           "Co2 for CO2"),
                  std::string::npos)
            << err;
        const eqtable::Table mixed = table(mixed_p);
        // A NaN is not equal to itself, so a failed point could make two matching tables compare
        // unequal. The comparisons below are exact, without tolerance, because a change of names
        // must not alter a single bit of the arithmetic.
        ASSERT_FALSE(plain.any_failed());
        EXPECT_TRUE(mixed.T_cc == plain.T_cc) << rule;
        EXPECT_TRUE(mixed.T_eq == plain.T_eq) << rule;
        EXPECT_TRUE(mixed.Y_cc == plain.Y_cc) << rule;
        EXPECT_TRUE(mixed.Y_eq == plain.Y_eq) << rule;
        EXPECT_EQ(mixed.cc_species, plain.cc_species) << rule;
    }
}

// ---- the Burke-Schumann limit ----

TEST(CompleteCombustion, BurkeSchumannBurnsLeanMixturesFullyAndLeavesTheFuelUnburntWhenRich) {
    eqtable::Settings s;
    s.mech = mxtest::written_mechanism("ch4_air", mxtest::mechanism_text("ch4_air"));
    s.fuel = "CH4:0.5,CH3OH:0.2,H2:0.2,CO:0.1";
    s.complete_combustion = eqtable::CompleteCombustion::burke_schumann;
    s.points = 31;
    eqtable::Problem p = problem(s);
    const eqtable::Table bs = table(p);
    s.complete_combustion = eqtable::CompleteCombustion::staged;
    // The second problem differs from the first only in its rule, so a row index means the same
    // mixture in both tables.
    eqtable::Problem staged_p = problem(s);
    const eqtable::Table staged = table(staged_p);
    ASSERT_FALSE(bs.any_failed() || bs.any_cc_failed());

    const std::size_t kk = static_cast<std::size_t>(p.kk);
    // Gives an index counted from 0. A name that is not in the list would give the list's size,
    // one past the last valid index, so call it only with species the mechanism has.
    auto k_of = [&](const char* name) {
        return static_cast<std::size_t>(std::find(p.species.begin(), p.species.end(), name) - p.species.begin());
    };
    const std::size_t ko2 = k_of("O2");
    const std::vector<std::size_t> fuels = {k_of("CH4"), k_of("CH3OH"), k_of("H2"), k_of("CO")};
    std::vector<double> wt(kk);
    mx::Workspace w(p.mech);
    // The molecular weights turn mass fractions into moles further down. The vector must already
    // have its kk elements, because the view only writes into it.
    mx::MVWT(w.i(), w.r(), mx::RView(wt));
    // With 31 values of Z the integer division gives 15, leaving 15 lean points below the anchor
    // and 15 rich ones above it.
    const std::size_t mid = bs.Z.size() / 2;  // the anchor: stoichiometric
    for (std::size_t iz = 0; iz < bs.Z.size(); ++iz) {
        // Y_cc is one flat array with kk mass fractions to a point, so species k of point iz is at
        // iz * kk + k.
        const double* y = &bs.Y_cc[iz * kk];
        if (iz < mid) {
            for (std::size_t k : fuels) EXPECT_EQ(y[k], 0.0) << p.species[k] << " at Z = " << bs.Z[iz];
            if (iz > 0) {
                EXPECT_GT(y[ko2], 0.0) << "Z = " << bs.Z[iz];
            }
            // With O2 to spare both rules burn everything.
            for (std::size_t k = 0; k < kk; ++k)
                EXPECT_NEAR(y[k], staged.Y_cc[iz * kk + k], 1e-15) << p.species[k] << " at Z = " << bs.Z[iz];
        } else if (iz > mid) {
            EXPECT_EQ(y[ko2], 0.0) << "Z = " << bs.Z[iz];
            // The fuel left is the fuel stream's: its species in the stream's mole ratios.
            const double x_ref = y[fuels[0]] / wt[fuels[0]], f_ref = p.fuel.Y[fuels[0]] / wt[fuels[0]];
            // Dividing a mass fraction by the weight gives moles per unit mass, and dividing by
            // the CH4 value makes it a ratio. If the stream holds 0.4 mol of CH3OH per mol of CH4,
            // the unburnt remainder must show 0.4 at every rich point. The reference is nonzero
            // only where CH4 is left over, which is why this check belongs to the rich branch.
            for (std::size_t k : fuels)
                EXPECT_NEAR(y[k] / wt[k] / x_ref, p.fuel.Y[k] / wt[k] / f_ref, 1e-12)
                    << p.species[k] << " at Z = " << bs.Z[iz];
        } else {
            // Fuel and O2 run out together here, and rounding can leave a tiny remainder of
            // either, so the test is a bound and not an exact zero.
            EXPECT_LT(y[ko2], 1e-14);
            for (std::size_t k : fuels) EXPECT_LT(y[k], 1e-14) << p.species[k];
        }
        // Products CO2, H2O only; N2 of the air.
        for (std::size_t k = 0; k < kk; ++k) {
            // CO and H2 pass only because they are in the fuel; as products of incomplete burning
            // they are held to the ratios checked above.
            const bool may = std::find(fuels.begin(), fuels.end(), k) != fuels.end() || k == ko2 ||
                             p.species[k] == "N2" || p.species[k] == "CO2" || p.species[k] == "H2O";
            if (!may) {
                EXPECT_EQ(y[k], 0.0) << p.species[k] << " at Z = " << bs.Z[iz];
            }
        }
    }
}

// ---- methanol: the staged rule's products below the fits ----

class Methanol : public ::testing::TestWithParam<const char*> {};

TEST_P(Methanol, NoPointFailsAndNoEquilibriumIsLost) {
    const bool gri = std::string(GetParam()) == "gri30";
    if (gri && !mxtest::have_reference()) GTEST_SKIP() << "reference folder absent";
    eqtable::Settings s;
    s.mech = gri ? (mxtest::reference_dir() / "gri30.inp").string()
                 : mxtest::written_mechanism("ch4_air", mxtest::mechanism_text("ch4_air"));
    s.fuel = "CH3OH:1";
    s.heat_loss = {0.0, 0.5, 1.0};
    s.P_atm = {1.0, 10.0};
    s.complete_combustion = eqtable::CompleteCombustion::burke_schumann;
    eqtable::Problem bs_p = problem(s);
    // The Burke-Schumann table serves as the control: it has a temperature at every point, so its
    // equilibrium can be compared with that of the staged run.
    const eqtable::Table bs = table(bs_p);
    EXPECT_FALSE(bs.any_failed());
    EXPECT_FALSE(bs.any_cc_failed());

    s.complete_combustion = eqtable::CompleteCombustion::staged;
    eqtable::Problem p = problem(s);
    const eqtable::Table t = table(p);
    EXPECT_FALSE(t.any_failed());
    // Without at least one such point the loop below would pass and prove nothing about the
    // failing case.
    ASSERT_TRUE(t.any_cc_failed()) << "the case this test is about";
    const std::size_t kk = static_cast<std::size_t>(t.kk);
    // Points run over Z fastest, then heat loss, then pressure. Dividing n by the number of Z
    // values gives the block: block 4 has 4 % 3 = 1, a heat loss of 0.5, while blocks 0 and 3 are
    // those with none, one for each pressure.
    for (std::size_t n = 0; n < t.size(); ++n) {
        EXPECT_TRUE(std::isfinite(t.T_eq[n]) && std::isfinite(t.rho_eq[n])) << "point " << n;
        // A non-empty text marks a point without a complete-combustion temperature. The NaNs must
        // appear at exactly these points, so each check compares two booleans and fails in either
        // direction.
        const bool none = !t.cc_failure[n].empty();
        EXPECT_EQ(std::string(t.status(n)), none ? "no_cc_temperature" : "ok");
        EXPECT_EQ(std::isnan(t.T_cc[n]), none) << "point " << n;
        EXPECT_EQ(std::isnan(t.rho_cc[n]), none) << "point " << n;
        EXPECT_EQ(std::isnan(t.Y_cc[n * kk]), none) << "point " << n;
        // The equilibrium does not depend on the rule at g = 0.
        if (t.heat_loss[n / t.Z.size() % t.heat_loss.size()] == 0.0) {
            EXPECT_NEAR(t.T_eq[n], bs.T_eq[n], 1e-6 * bs.T_eq[n]) << "point " << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Mechanisms, Methanol, ::testing::Values("ch4_air", "gri30"));

// ---- the command ----

class CompleteCombustionCommand : public ::testing::Test {
protected:
    int run(const std::string& mech, const std::string& args, std::string* out = nullptr, std::string* err = nullptr) {
        // The quotes keep a mechanism path with spaces in one piece, while `args` is left for the
        // shell to split. Relative output names land in the temporary folder, where rows() looks
        // for them.
        return mxtest::run_in(
            work.path(), (mxtest::bin_dir() / "eqtable").string() + " --mech '" + mech + "' --quiet " + args, out, err);
    }
    std::vector<std::vector<std::string>> rows(const std::string& name) {
        std::vector<std::vector<std::string>> out;
        std::istringstream in(mxtest::read_file(work.path() / name));
        for (std::string l; std::getline(in, l);) {
            out.emplace_back();
            std::istringstream cells(l);
            // Cells are split at every comma, with no handling of quotes. An empty cell after a
            // final comma is dropped, so "a,b," gives two cells.
            for (std::string c; std::getline(cells, c, ',');) out.back().push_back(c);
        }
        return out;
    }
    mxtest::TempDir work;
};

TEST_F(CompleteCombustionCommand, PointsWithoutATemperatureAreWrittenWithTheirEquilibriumAndAStatus) {
    const std::string mech = mxtest::written_mechanism("ch4_air", mxtest::mechanism_text("ch4_air"));
    std::string err;
    ASSERT_EQ(run(mech, "--fuel CH3OH:1 --heat-loss 0,0.5 -o t.csv", nullptr, &err), 0) << err;
    EXPECT_NE(err.find("without a complete-combustion temperature"), std::string::npos) << err;
    const auto r = rows("t.csv");
    ASSERT_EQ(r[0].back(), "status");
    // The loop reads columns 4 and 6 by position, so the header has to confirm them first.
    ASSERT_EQ(r[0][4], "T_cc");
    ASSERT_EQ(r[0][6], "T_eq");
    bool seen = false;
    for (std::size_t i = 1; i < r.size(); ++i) {
        const bool none = r[i].back() == "no_cc_temperature";
        seen = seen || none;
        EXPECT_TRUE(none || r[i].back() == "ok") << r[i].back();
        EXPECT_EQ(r[i][4] == "NaN", none) << "row " << i;
        EXPECT_NE(r[i][6], "NaN") << "row " << i;
    }
    EXPECT_TRUE(seen);

    // Burke-Schumann: a temperature everywhere, no status column.
    ASSERT_EQ(
        run(mech, "--fuel CH3OH:1 --heat-loss 0,0.5 --complete-combustion burke-schumann -o bs.csv", nullptr, &err), 0);
    EXPECT_EQ(err, "");
    // The status column would be the last one, so a header that ends in a mass fraction shows that
    // it was not written.
    EXPECT_EQ(rows("bs.csv")[0].back(), "Y_cc_N2");
}

TEST_F(CompleteCombustionCommand, TheRuleIsASettingLikeAnyOther) {
    const std::string mech = mxtest::written_mechanism("ch4_air", mxtest::mechanism_text("ch4_air"));
    std::string out, err;
    EXPECT_EQ(run(mech, "--fuel CH4:1 --complete-combustion fast", nullptr, &err), 2);
    EXPECT_EQ(err, "eqtable: option --complete-combustion: staged or burke-schumann, not 'fast'\n");
    ASSERT_EQ(run(mech, "--fuel CH4:1 --complete-combustion burke-schumann --print-config", &out), 0);
    EXPECT_NE(out.find("complete-combustion = \"burke-schumann\""), std::string::npos) << out;
    // The printed configuration is fed back through --config, which must bring back the fuel as
    // well as the rule, since the next command names neither.
    std::ofstream(work.path() / "t.toml") << out;
    ASSERT_EQ(run(mech, "--config t.toml -o a.csv"), 0);
    ASSERT_EQ(run(mech, "--fuel CH4:1 --complete-combustion burke-schumann -o b.csv"), 0);
    ASSERT_EQ(run(mech, "--fuel CH4:1 -o c.csv"), 0);
    EXPECT_EQ(mxtest::read_file(work.path() / "a.csv"), mxtest::read_file(work.path() / "b.csv"));
    // The default rule must give another table; otherwise the equality above would hold even if
    // the option had no effect.
    EXPECT_NE(mxtest::read_file(work.path() / "a.csv"), mxtest::read_file(work.path() / "c.csv"));
}

}  // namespace
