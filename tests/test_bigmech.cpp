// Mechanisms past the equilibrium wrapper's fixed room of 100 species:
// copies of GRI-Mech 3.0's species against their exact answer, and tables
// whose elements match the mixture's on mechanisms of 10 to 1,007 species,
// mixed-case names among them.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "io/stop.h"
#include "io/units.h"
#include "mixture/context.h"
#include "mixture/mixture.h"
#include "mixture/runner.h"
#include "tests/support/mech_text.h"
#include "tests/support/paths.h"
#include "tests/support/species_mech.h"
#include "tools/eqtable/eqtable.h"

namespace {

using mxtest::written_mechanism;

eqtable::Problem problem(eqtable::Settings s) {
    mx::units::reset();
    return eqtable::prepare(s);
}

// Mass fractions at mixture fraction z, from pure oxidizer at 0 to pure fuel at 1. Blending by
// mass makes the element mass fractions linear in z too, which the element checks below rest on.
std::vector<double> mixture(const eqtable::Problem& p, double z) {
    std::vector<double> y(p.fuel.Y.size());
    for (std::size_t k = 0; k < y.size(); ++k) y[k] = z * p.fuel.Y[k] + (1 - z) * p.oxidizer.Y[k];
    return y;
}

// Adiabatic equilibria of methane-air at these mixture fractions.
std::vector<mx::AdiabaticResult> equilibria(const eqtable::Problem& p, const std::vector<double>& Z, double P) {
    std::vector<mx::AdiabaticPoint> points;
    for (double z : Z) points.push_back({mixture(p, z), z * p.fuel.h + (1 - z) * p.oxidizer.h, P});
    return mx::run_adiabatic_points(p.mech, points, 4);
}

// In an ideal gas, a species split into 19 identical copies has 1/19 of its partial pressure in
// each. The single mechanism at P / 19 therefore has the same temperature, and its mass fractions
// are the sums over the copies. The single mechanism goes through the same text writer as the
// large one, so both rest on the same thermo data.
TEST(BigMechanism, CopiesHoldEqualSharesOfTheOriginalStateAtAFractionOfThePressure) {
    if (!mxtest::have_reference()) GTEST_SKIP() << "reference folder absent";
    const std::vector<std::string> names = mxtest::species_of(mxtest::mechanism_text("gri30"));
    constexpr int kCopies = 19;
    eqtable::Settings s;
    s.fuel = "CH4:1";
    s.mech = written_mechanism("gri30_once",
                               mxtest::species_mechanism(mxtest::mechanism_text("gri30"), mxtest::copies_of(names, 1)));
    const eqtable::Problem one = problem(s);
    s.mech = written_mechanism(
        "gri30_x19", mxtest::species_mechanism(mxtest::mechanism_text("gri30"), mxtest::copies_of(names, kCopies)));
    const eqtable::Problem many = problem(s);
    ASSERT_EQ(many.kk, 53 * kCopies);

    // Lean, near stoichiometric (most dissociated), rich.
    const std::vector<double> Z = {0.03, 0.055, 0.1};
    const double P = many.patm;
    const std::vector<mx::AdiabaticResult> ref = equilibria(one, Z, P / kCopies);
    const std::vector<mx::AdiabaticResult> got = equilibria(many, Z, P);
    for (std::size_t i = 0; i < Z.size(); ++i) {
        ASSERT_TRUE(ref[i].ok && got[i].ok) << ref[i].message << got[i].message;
        // Two different problems for the solver, equal to its convergence.
        EXPECT_NEAR(got[i].TEQ, ref[i].TEQ, 1e-10 * ref[i].TEQ) << "Z = " << Z[i];
        for (std::size_t k = 0; k < names.size(); ++k) {
            double sum = 0.0;
            // copies_of writes whole rounds of the names, so copy c of species k sits at c * 53 +
            // k; copy 2 of the first species is at 106.
            for (int c = 0; c < kCopies; ++c) sum += got[i].YEQ[c * names.size() + k];
            // The absolute part keeps trace species, whose mass fractions are close to zero, from
            // being held to a relative error. Each copy gets 1/19 of the tolerance because it
            // holds 1/19 of the mass.
            const double tol = 1e-8 * ref[i].YEQ[k] + 1e-14;
            EXPECT_NEAR(sum, ref[i].YEQ[k], tol) << names[k] << " at Z = " << Z[i];
            for (int c = 0; c < kCopies; ++c)
                EXPECT_NEAR(got[i].YEQ[c * names.size() + k], sum / kCopies, tol / kCopies)
                    << names[k] << "_" << c << " at Z = " << Z[i];
        }
    }
}

// Both wrappers get the same mixture, enthalpy and pressure. The sized one has to reach a flame
// temperature, which shows the input itself is solvable; the fixed one has to stop on the species
// count alone, 110 against its room of 100.
TEST(BigMechanism, TheProgramsWrapperKeepsItsFixedRoomWhereTheSizedOneGrew) {
    // 110 species: the bundled methane mechanism's five times over.
    const std::string text = mxtest::mechanism_text("ch4_air");
    eqtable::Settings s;
    s.fuel = "CH4:1";
    s.mech = written_mechanism("ch4_air_x5",
                               mxtest::species_mechanism(text, mxtest::copies_of(mxtest::species_of(text), 5)));
    const eqtable::Problem p = problem(s);
    ASSERT_EQ(p.kk, 110);
    mx::Context ctx(p.mech);
    const mx::UseContext use(ctx);
    mx::WorkArrays w = p.mech.work_copy();
    const double z = 0.055;
    std::vector<double> y = mixture(p, z), yeq(y.size());
    const double h = z * p.fuel.h + (1 - z) * p.oxidizer.h;
    double teq = 0.0;
    std::string log, err;
    mx::units::capture(14, &log);
    mx::cieqvq_sized(p.kk, mx::RView(y), h, p.patm, nullptr, 14, w.iw(), w.rw(), w.cw(), mx::RView(yeq), teq);
    EXPECT_GT(teq, 2000.0);
    mx::units::capture(mx::units::kStderr, &err);
    EXPECT_THROW(mx::CIEQVQ(p.kk, mx::RView(y), h, p.patm, 14, w.iw(), w.rw(), w.cw(), mx::RView(yeq), teq),
                 mx::FatalStop);
    // The units were given the addresses of the local strings err and log, so both captures end
    // before those go out of scope.
    mx::units::capture(mx::units::kStderr, nullptr);
    mx::units::capture(14, nullptr);
    EXPECT_NE(err.find("cieqvq: stopping - mechanism too large for the fixed arrays"), std::string::npos) << err;
}

// ---- tables on user mechanisms ----

struct MechCase {
    const char* name;
    const char* fuel;
    // When set, the test is skipped if the reference folder is absent.
    bool needs_reference;
    // A function rather than a string: it is called in the test body after the skip check, so
    // building the table of cases reads no files.
    std::string (*text)();  // the mechanism file's text
};

// GRI species with some names in lower or mixed case and one with parentheses, O2(2). Names not in
// the map stay as they are. The fuel of this case has to be spelled the new way, ch4.
std::string renamed_gri() {
    const std::map<std::string, std::string> to = {{"O2", "O2(2)"}, {"N2", "n2"}, {"H2O", "h2o"}, {"CO2", "Co2"},
                                                   {"CO", "co"},    {"H2", "h2"}, {"CH4", "ch4"}};
    mxtest::SpeciesNames names;
    for (const std::string& n : mxtest::species_of(mxtest::mechanism_text("gri30")))
        names.emplace_back(n, to.count(n) ? to.at(n) : n);
    return mxtest::species_mechanism(mxtest::mechanism_text("gri30"), names);
}

// A total of 0 sets no limit: 19 copies of 53 species give 1,007. With a total of 156, three
// copies (159 species) lose their last three.
std::string gri_copies(std::size_t total, int copies) {
    return mxtest::species_mechanism(
        mxtest::mechanism_text("gri30"),
        mxtest::copies_of(mxtest::species_of(mxtest::mechanism_text("gri30")), copies, total));
}

const MechCase kMechanisms[] = {
    {"h2_air", "H2:1", false, [] { return mxtest::mechanism_text("h2_air"); }},
    {"ch4_air", "CH4:0.7,CH3OH:0.2,H2:0.1", false, [] { return mxtest::mechanism_text("ch4_air"); }},
    {"gri30", "CH4:0.9,C2H6:0.1", true, [] { return mxtest::mechanism_text("gri30"); }},
    {"gri30_mixed_case", "ch4:1", true, renamed_gri},
    {"gri30_156", "CH4:1", true, [] { return gri_copies(156, 3); }},
    {"gri30_1007", "CH4:0.9,C3H8:0.1", true, [] { return gri_copies(0, 19); }},
};

class MechanismTable : public ::testing::TestWithParam<MechCase> {};

// Reactions move atoms between species but keep their number, so the equilibrium and the complete
// combustion products must both have the element mass fractions of the unburnt blend at the same
// Z. The whole table is computed anew for each of the two combustion rules, and every point of it
// is checked.
TEST_P(MechanismTable, EveryPointKeepsTheMixturesElements) {
    const MechCase& c = GetParam();
    if (c.needs_reference && !mxtest::have_reference()) GTEST_SKIP() << "reference folder absent";
    for (const char* rule : {"staged", "burke-schumann"}) {
        eqtable::Settings s;
        s.mech = written_mechanism(c.name, c.text());
        s.fuel = c.fuel;
        s.complete_combustion = std::string(rule) == "staged" ? eqtable::CompleteCombustion::staged
                                                              : eqtable::CompleteCombustion::burke_schumann;
        s.heat_loss = {0.0, 0.6};
        s.points = 15;
        eqtable::Problem p = problem(s);
        eqtable::RunOptions run;
        run.threads = 4;
        const eqtable::Table t = eqtable::compute_table(p, run);
        ASSERT_FALSE(t.any_failed()) << rule;
        // Only the staged rule's products of an oxygenated fuel can lie below
        // the fits (the methanol of the bundled methane mechanism's fuel).
        const bool staged = std::string(rule) == "staged";
        if (!staged) {
            ASSERT_FALSE(t.any_cc_failed()) << rule;
        }
        // Compositions are stored point after point, kk values each, so point n starts at n * kk;
        // with 1,007 species, point 2 starts at 2,014.
        const std::size_t kk = static_cast<std::size_t>(t.kk);
        for (std::size_t ig = 0; ig < t.heat_loss.size(); ++ig)
            for (std::size_t iz = 0; iz < t.Z.size(); ++iz) {
                const std::size_t n = t.index(0, ig, 0, iz);
                // Heat loss takes enthalpy and no mass, so the expected elements depend on Z alone
                // and the mixture is the same for every ig.
                const std::vector<double> ymix = mixture(p, t.Z[iz]);
                const std::vector<double> zmix = eqtable::element_mass_fractions(p.mech, ymix.data());
                const std::vector<double> zeq = eqtable::element_mass_fractions(p.mech, &t.Y_eq[n * kk]);
                for (std::size_t e = 0; e < zmix.size(); ++e)
                    EXPECT_NEAR(zeq[e], zmix[e], 1e-9) << rule << " eq, element " << e << " at point " << n;
                EXPECT_TRUE(std::isfinite(t.T_eq[n])) << rule << " point " << n;
                // A message here marks a point whose complete combustion failed, so its products
                // are not compared. The equilibrium of the same point has been checked by then.
                if (!t.cc_failure[n].empty()) continue;
                const std::vector<double> zcc = eqtable::element_mass_fractions(p.mech, &t.Y_cc[n * kk]);
                for (std::size_t e = 0; e < zmix.size(); ++e)
                    EXPECT_NEAR(zcc[e], zmix[e], 1e-12) << rule << " cc, element " << e << " at point " << n;
                EXPECT_TRUE(std::isfinite(t.T_cc[n])) << rule << " point " << n;
            }
    }
}

// The case name becomes part of the test's name, where googletest accepts only letters, digits and
// underscores; new entries in kMechanisms have to keep to that.
INSTANTIATE_TEST_SUITE_P(UserMechanisms, MechanismTable, ::testing::ValuesIn(kMechanisms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
