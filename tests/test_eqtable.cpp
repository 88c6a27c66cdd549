// eqtable end to end and through its library: the presets against both
// programs, conservation and the enthalpy target over a multi-fuel table,
// the heat-loss limits, file formats read back, and the usage errors.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "io/units.h"
#include "mixture/combustion.h"
#include "mvlib/mvlib.h"
#include "tests/support/paths.h"
#include "tools/eqtable/eqtable.h"
#include "tools/eqtable/sha256.h"

namespace {

namespace fs = std::filesystem;
using mxtest::run_in;

// Gives a plain string because the result is pasted into command lines for run_in rather than used
// as a path.
std::string bin(const std::string& tool) { return (mxtest::bin_dir() / tool).string(); }

// Bundled mechanisms as linking files, made once per test binary.
class Mechanisms {
public:
    // The function-local static is built on the first call and lasts until the process ends, so
    // every test shares one folder and one set of converted mechanisms.
    static const fs::path& dir() {
        static mxtest::TempDir d;
        return d.path();
    }
    // Two mechanisms come ready-made from the reference folder and are returned without checking
    // that they exist, so callers ask usable() or have_reference() first. The others are converted
    // by mvinterp on first request; later calls find the output file and skip the conversion.
    static fs::path get(const std::string& name) {
        if (name == "gri30" || name == "h2o2n2") return mxtest::reference_dir() / "linking" / (name + ".chem.bin");
        const fs::path out = dir() / (name + ".bin");
        if (!fs::exists(out)) {
            const fs::path inp = mxtest::source_dir() / "data" / (name + ".inp");
            run_in(dir(), bin("mvinterp") + " '" + inp.string() + "' -o '" + out.string() + "'");
        }
        return out;
    }
};

// Only gri30 and h2o2n2 depend on the reference folder. Any other name is built from the source
// tree's data folder and counts as usable everywhere.
bool usable(const std::string& mech) { return (mech != "gri30" && mech != "h2o2n2") || mxtest::have_reference(); }

// getline drops the newline, and a final newline adds no empty element, so the size of the result
// is the number of rows: a header and 21 points give 22.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Empty fields are kept so that column positions hold: "a,,b" gives three fields, and an empty
// string gives one empty field. Quotes have no special meaning here.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

// ---- presets: the programs' four tables byte for byte ----

struct PresetCase {
    // Serves twice: as the name of the binary to run and as the value given to --preset.
    const char* program;
    const char* mech;
    const char* com;
    const char* eq;
};

class Preset : public ::testing::TestWithParam<PresetCase> {};

// Runs the original program and eqtable with the matching preset in separate folders, then
// compares the two text files they both write. The comparison covers whole files, so a change in
// spacing or in the last printed digit fails it.
TEST_P(Preset, ReproducesTheProgramsTables) {
    const PresetCase c = GetParam();
    if (!usable(c.mech)) GTEST_SKIP() << "reference folder absent";
    mxtest::TempDir prog, tool;
    // The program is started without arguments and finds its mechanism as chem.bin in its working
    // folder, so the copy has to come before the run.
    fs::copy_file(Mechanisms::get(c.mech), prog.path() / "chem.bin");
    ASSERT_EQ(run_in(prog.path(), bin(c.program)), 0);
    const std::string mech = Mechanisms::get(c.mech).string();
    std::string err;
    ASSERT_EQ(run_in(tool.path(),
                     bin("eqtable") + " --preset " + c.program + " --mech '" + mech + "' --fixed out -o table.csv",
                     nullptr, &err),
              0)
        << err;
    for (const char* f : {c.com, c.eq})
        EXPECT_EQ(mxtest::read_file(tool.path() / "out" / f), mxtest::read_file(prog.path() / f)) << f;
}

INSTANTIATE_TEST_SUITE_P(Programs, Preset,
                         ::testing::Values(PresetCase{"dilmar", "h2_air", "dilcom.out", "dilmar.out"},
                                           PresetCase{"dilmar", "gri30", "dilcom.out", "dilmar.out"},
                                           PresetCase{"dilmar", "h2o2n2", "dilcom.out", "dilmar.out"},
                                           PresetCase{"ostrel", "ch4_air", "ostcom.out", "ostrel.out"},
                                           PresetCase{"ostrel", "gri30", "ostcom.out", "ostrel.out"}));

// ---- the table through the library ----

eqtable::Problem problem(const eqtable::Settings& s) {
    // The reset comes before prepare so that each problem starts from the same unit state,
    // whichever tests ran earlier in this process.
    mx::units::reset();
    return eqtable::prepare(s);
}

TEST(EqtableStoichiometric, BilgerValuesOfThePrograms) {
    struct Case {
        const char* mech;
        const char* fuel;
        double z;
    } cases[] = {{"h2_air", "H2:1", 0.0285}, {"ch4_air", "CH4:1", 0.0552}};
    for (const Case& c : cases) {
        eqtable::Settings s;
        s.mech = Mechanisms::get(c.mech).string();
        s.fuel = c.fuel;
        const eqtable::Problem p = problem(s);
        // The tolerance is half a unit in the fourth decimal, the precision to which the expected
        // values are written: 0.0285 accepts 0.02845 to 0.02855.
        EXPECT_NEAR(p.z_stoich, c.z, 5e-5) << c.fuel;
        // The power grid's middle point is the anchor.
        EXPECT_NEAR(p.Z[50], p.z_stoich, 1e-14) << c.fuel;
    }
}

// Solving the table is the costly part, so 2 pressures x 3 heat-loss levels x 41 mixture fractions
// = 246 points are computed once for the suite. The tests only read the shared result.
class MultiFuel : public ::testing::Test {
protected:
    // Returning early leaves both pointers null, which SetUp takes as the sign to skip. The
    // problem is built first because compute_table works from it.
    static void SetUpTestSuite() {
        if (!mxtest::have_reference()) return;
        eqtable::Settings s;
        s.mech = Mechanisms::get("gri30").string();
        s.fuel = "CH4:0.9,C2H6:0.1";
        s.P_atm = {1.0, 2.0};
        s.heat_loss = {0.0, 0.5, 1.0};
        s.points = 41;
        p_ = new eqtable::Problem(problem(s));
        eqtable::RunOptions run;
        run.threads = 4;
        t_ = new eqtable::Table(eqtable::compute_table(*p_, run));
    }
    // Deleting null is harmless, so this also serves a suite that was never set up. Clearing the
    // pointers lets a repeated run of the suite begin from the same state as the first.
    static void TearDownTestSuite() {
        delete t_;
        delete p_;
        t_ = nullptr;
        p_ = nullptr;
    }
    // A skip issued in SetUp keeps the test body from running, so the tests can dereference t_ and
    // p_ without checks of their own.
    void SetUp() override {
        if (!t_) GTEST_SKIP() << "reference folder absent";
    }
    // Blends the two streams by mass: z = 0 is pure oxidizer, z = 1 pure fuel, and z = 0.25 takes
    // a quarter of each fuel mass fraction and three quarters of the oxidizer's.
    static std::vector<double> mixture(double z) {
        std::vector<double> y(p_->fuel.Y.size());
        for (std::size_t k = 0; k < y.size(); ++k) y[k] = z * p_->fuel.Y[k] + (1 - z) * p_->oxidizer.Y[k];
        return y;
    }
    // The pointer usually aims at one point's block inside a table-wide array, so kk values must
    // follow it. They are copied into a vector for the library call, which returns the mixture's
    // enthalpy through h.
    static double enthalpy(double T, const double* y) {
        std::vector<double> v(y, y + p_->kk);
        double h = 0;
        mx::Workspace w(p_->mech);
        mx::MVHBMS(T, mx::RView(v), w.i(), w.r(), h);
        return h;
    }
    // Owned by the suite: created in SetUpTestSuite, freed in TearDownTestSuite, and null whenever
    // the reference folder is absent.
    static eqtable::Problem* p_;
    static eqtable::Table* t_;
};
eqtable::Problem* MultiFuel::p_ = nullptr;
eqtable::Table* MultiFuel::t_ = nullptr;

// Checks each point against quantities rebuilt from the two streams instead of against stored
// numbers, so it holds for any grid or fuel. Element mass fractions must match the unburnt
// mixture, and both temperatures must give back the table's enthalpy.
TEST_F(MultiFuel, BothStatesKeepTheElementsAndReachTheTargetEnthalpy) {
    const eqtable::Table& t = *t_;
    ASSERT_FALSE(t.any_failed());
    const std::size_t kk = static_cast<std::size_t>(t.kk);
    for (std::size_t ip = 0; ip < t.P.size(); ++ip)
        for (std::size_t ig = 0; ig < t.heat_loss.size(); ++ig)
            for (std::size_t iz = 0; iz < t.Z.size(); ++iz) {
                // n is the flat number of the point, and its kk mass fractions begin at n * kk in
                // Y_cc and Y_eq.
                const std::size_t n = t.index(ip, ig, 0, iz);
                const std::vector<double> ymix = mixture(t.Z[iz]);
                const std::vector<double> zmix = eqtable::element_mass_fractions(p_->mech, ymix.data());
                const std::vector<double> zcc = eqtable::element_mass_fractions(p_->mech, &t.Y_cc[n * kk]);
                const std::vector<double> zeq = eqtable::element_mass_fractions(p_->mech, &t.Y_eq[n * kk]);
                for (std::size_t e = 0; e < zmix.size(); ++e) {
                    // The complete-combustion composition follows from stoichiometric arithmetic
                    // and can keep the elements nearly to rounding. The equilibrium one comes from
                    // an iteration, hence the looser bound on the next line.
                    EXPECT_NEAR(zcc[e], zmix[e], 1e-12) << "cc, element " << e << " at point " << n;
                    EXPECT_NEAR(zeq[e], zmix[e], 1e-9) << "eq, element " << e << " at point " << n;
                }
                // The target: h_ad - g (h_ad - h_cc(T_min)).
                const double h_ad = t.Z[iz] * p_->fuel.h + (1 - t.Z[iz]) * p_->oxidizer.h;
                // Uses the burnt composition at T_min, not the unburnt mixture. The span h_ad -
                // h_min is thus the heat the products can give up on cooling to T_min, and g is
                // the share removed: g = 0.5 lands halfway.
                const double h_min = enthalpy(p_->T_min, &t.Y_cc[n * kk]);
                const double g = t.heat_loss[ig];
                // The fixed 1e-3 keeps the bound usable where h_ad passes near zero and a purely
                // relative tolerance would vanish.
                EXPECT_NEAR(t.h[n], h_ad - g * (h_ad - h_min), 1e-9 * std::fabs(h_ad) + 1e-3);
                // The added 1e9 keeps this bound at 100 or more even where the enthalpy is close
                // to zero, since it also has to absorb the error left by the temperature search.
                const double scale = 1e-7 * (std::fabs(t.h[n]) + 1e9);
                EXPECT_NEAR(enthalpy(t.T_cc[n], &t.Y_cc[n * kk]), t.h[n], scale) << "cc at point " << n;
                EXPECT_NEAR(enthalpy(t.T_eq[n], &t.Y_eq[n * kk]), t.h[n], scale) << "eq at point " << n;
            }
}

TEST_F(MultiFuel, FullHeatLossCoolsTheProductsToTminAndEquilibriumFallsWithLoss) {
    const eqtable::Table& t = *t_;
    for (std::size_t ip = 0; ip < t.P.size(); ++ip)
        for (std::size_t iz = 0; iz < t.Z.size(); ++iz) {
            // Index 2 is g = 1, where the target enthalpy equals that of the complete-combustion
            // products at T_min. The temperature found must therefore be T_min itself, at every Z.
            EXPECT_NEAR(t.T_cc[t.index(ip, 2, 0, iz)], p_->T_min, 1e-4) << "Z = " << t.Z[iz];
            // Each level is compared with the one before it, so the loop starts at 1 and relies on
            // heat_loss being ascending. The 1e-6 K of slack allows for equal temperatures that
            // differ by solver noise.
            for (std::size_t ig = 1; ig < t.heat_loss.size(); ++ig)
                EXPECT_LE(t.T_eq[t.index(ip, ig, 0, iz)], t.T_eq[t.index(ip, ig - 1, 0, iz)] + 1e-6)
                    << "Z = " << t.Z[iz] << ", g = " << t.heat_loss[ig];
        }
    // Somewhere inside the flammable range the loss is felt.
    const std::size_t mid = t.Z.size() / 2;
    // Without this, a table that ignored heat loss would still satisfy the non-increasing check
    // above. At the middle of the grid, full loss must lower the equilibrium temperature by more
    // than 100 K at the first pressure.
    EXPECT_LT(t.T_eq[t.index(0, 2, 0, mid)], t.T_eq[t.index(0, 0, 0, mid)] - 100.0);
}

// Continuation against independent starts, on the whole table: a line of Z
// per (P, heat loss), through the lean limit, the peak and the rich side.
class Continuation : public ::testing::TestWithParam<const char*> {};

// Solves one problem twice with only run.continuation changed, so any difference in the tables
// comes from the starting points of the searches.
TEST_P(Continuation, TableAgreesWithIndependentStartsWithinTheSolversTolerance) {
    if (!usable(GetParam())) GTEST_SKIP() << "reference folder absent";
    eqtable::Settings s;
    s.mech = Mechanisms::get(GetParam()).string();
    s.fuel = "CH4:1";
    s.P_atm = {1.0, 10.0};
    s.heat_loss = {0.0, 0.5};
    eqtable::Problem p = problem(s);
    eqtable::RunOptions run;
    run.threads = 4;
    const eqtable::Table independent = eqtable::compute_table(p, run);
    run.continuation = true;
    const eqtable::Table chained = eqtable::compute_table(p, run);
    ASSERT_FALSE(independent.any_failed());
    ASSERT_FALSE(chained.any_failed());
    // The temperature search ends on a step below 1e-8 T, so two starts
    // agree to that (2.5e-5 K at the peak). A temperature that close moves
    // an equilibrium mass fraction by a few 1e-8 at most; 1e-7 leaves room
    // for the composition's own convergence.
    for (std::size_t n = 0; n < independent.size(); ++n) {
        EXPECT_NEAR(chained.T_eq[n], independent.T_eq[n], 1e-8 * independent.T_eq[n]) << "point " << n;
        // The bound on the mass fractions is absolute because many of them are close to zero,
        // where a relative bound would test nothing but noise. The message prints k + 1, counting
        // species from 1 as the library does.
        for (std::size_t k = 0; k < static_cast<std::size_t>(p.kk); ++k)
            EXPECT_NEAR(chained.Y_eq[n * p.kk + k], independent.Y_eq[n * p.kk + k], 1e-7)
                << "point " << n << ", species " << k + 1;
    }
    // Compared exactly: continuation must leave the complete-combustion temperatures untouched to
    // the last bit.
    EXPECT_TRUE(chained.T_cc == independent.T_cc);
    // And the searches did start elsewhere.
    EXPECT_FALSE(chained.T_eq == independent.T_eq);
}

INSTANTIATE_TEST_SUITE_P(Mechanisms, Continuation, ::testing::Values("ch4_air", "gri30"));

TEST(EqtableCombustion, SeveralFuelsShortOfOxygenBurnInProportion) {
    // Species 1, 2: fuels taking 1 and 0.5 O2 per mole; 3: O2; 4: a product.
    std::vector<double> x = {2.0, 2.0, 1.5, 0.0};
    // Each entry gives a species number, the O2 it takes per mole, and its products with moles
    // formed per mole burnt. Species numbers count from 1, so product 4 is x[3].
    const std::vector<mx::OxidisedSpecies> stage = {{1, 1.0, {{4, 1.0}}}, {2, 0.5, {{4, 2.0}}}};
    // The demand is 2 x 1 + 2 x 0.5 = 3 against 1.5 of O2, so the stage is scaled by 0.5. The
    // result is false because fuel is left over, and x is updated in place.
    EXPECT_FALSE(mx::oxidise_stage(mx::RView(x), 3, stage));
    // Demand 3 for 1.5 available: half of each burns.
    EXPECT_DOUBLE_EQ(x[0], 1.0);
    EXPECT_DOUBLE_EQ(x[1], 1.0);
    EXPECT_DOUBLE_EQ(x[2], 0.0);
    // One mole of each fuel burns, giving 1 x 1 from the first and 1 x 2 from the second.
    EXPECT_DOUBLE_EQ(x[3], 1.0 + 2.0);

    // The same fuels with 5 moles of O2: the demand of 3 is met in full, 2 moles of O2 remain and
    // the call returns true.
    std::vector<double> y = {2.0, 2.0, 5.0, 0.0};
    EXPECT_TRUE(mx::oxidise_stage(mx::RView(y), 3, stage));
    EXPECT_DOUBLE_EQ(y[0], 0.0);
    EXPECT_DOUBLE_EQ(y[1], 0.0);
    EXPECT_DOUBLE_EQ(y[2], 2.0);
    EXPECT_DOUBLE_EQ(y[3], 2.0 + 4.0);
}

// What a binding passes as keywords goes through the option table.
TEST(EqtableSettings, KeywordsSetAndCheckLikeTheCommandLine) {
    // Keywords are option names without the leading dashes, and values are the same text the
    // command line takes. fuel-Y stores its text in the same field as fuel and sets fuel_mass to
    // mark the numbers as mass fractions.
    const eqtable::Settings s =
        eqtable::settings_from({{"preset", "ostrel"}, {"fuel-Y", "CH4:0.5,H2:0.5"}, {"P", "1,2.5"}, {"grid", "uniform"}});
    EXPECT_EQ(s.fuel, "CH4:0.5,H2:0.5");
    EXPECT_TRUE(s.fuel_mass);
    EXPECT_EQ(s.P_atm, (std::vector<double>{1.0, 2.5}));
    EXPECT_EQ(s.grid, eqtable::Grid::uniform);
    // The preset fills in the rest, in its own precision.
    EXPECT_EQ(s.anchor, 0.05299999937415123);
    // These two literals are 0.053 and ln 2 rounded to single precision and widened to double.
    // Replacing them with the double-precision values would change the preset and fail the exact
    // comparison.
    EXPECT_EQ(s.ln2, 0.6931471824645996);
    EXPECT_EQ(s.layout, eqtable::FixedLayout::ostrel);
    EXPECT_EQ(s.oxidizer, eqtable::kProgramsAir);

    // The keywords are a list of pairs, not a map, so that a repeated key such as P can reach the
    // check for duplicates.
    const std::pair<std::vector<std::pair<std::string, std::string>>, const char*> refused[] = {
        {{{"pionts", "5"}}, "unknown option 'pionts'"},
        {{{"P", "1"}, {"P", "2"}}, "option --P is given more than once"},
        {{{"fuel", "H2:1"}, {"fuel-Y", "H2:1"}}, "give --fuel or --fuel-Y, not both"},
        {{{"grid", "cubic"}}, "option --grid: power or uniform, not 'cubic'"},
        {{{"T-min", "inf"}}, "option --T-min: 'inf' is not finite"},
        {{{"quiet", "yes"}}, "option --quiet: true or false, not 'yes'"},
    };
    // The expected text may be any part of the message. Only UsageError is caught, so an exception
    // of another type escapes the loop and fails the test.
    for (const auto& [keywords, says] : refused) {
        try {
            eqtable::settings_from(keywords);
            ADD_FAILURE() << "accepted: " << says;
        } catch (const eqtable::UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
        }
    }
}

TEST(EqtableSha256, KnownDigests) {
    EXPECT_EQ(eqtable::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(eqtable::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A longer message exercises more than one 64-byte block: 1000 bytes fill 15 blocks and leave
    // 40 bytes, which share the sixteenth with the padding and the length.
    EXPECT_EQ(eqtable::sha256_hex(std::string(1000, 'a')),
              "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

// ---- the command ----

class EqtableCommand : public ::testing::Test {
protected:
    // The fixture's fuel and grid unless the case gives its own: an option
    // is given once.
    int run(const std::string& args, std::string* out = nullptr, std::string* err = nullptr,
            const std::string& sub = ".") {
        // A space is put before the arguments so that an option in first place is found too. The
        // match is by prefix: looking for --fuel also finds --fuel-Y, so either one suppresses the
        // default fuel.
        auto has = [&](const char* o) { return (" " + args).find(std::string(" ") + o) != std::string::npos; };
        const std::string fuel = has("--fuel") ? "" : " --fuel H2:1";
        // The default of 21 points is what the row counts in the tests below are built on.
        const std::string grid = has("--points") || has("--grid-file") ? "" : " --points 21";
        // The command runs inside the work folder or a subfolder of it, so relative output names
        // in the arguments land there.
        return run_in(work.path() / sub,
                      bin("eqtable") + " --mech '" + Mechanisms::get("h2_air").string() + "'" + fuel + grid +
                          " --quiet " + args,
                      out, err);
    }
    std::string file(const std::string& name) { return mxtest::read_file(work.path() / name); }
    // GoogleTest builds a new fixture object for each test, so each one starts with a folder of
    // its own.
    mxtest::TempDir work;
};

// Both runs use the same relative file names in separate folders and differ only in -j. Equal
// bytes in the HDF5 files also mean that nothing peculiar to a run, such as its time or thread
// count, is stored in them.
TEST_F(EqtableCommand, ThreadCountDoesNotChangeTheFiles) {
    fs::create_directories(work.path() / "one");
    fs::create_directories(work.path() / "eight");
    ASSERT_EQ(run("--P 1,3 --heat-loss 0,0.4 -j 1 -o t.csv --hdf5 t.h5", nullptr, nullptr, "one"), 0);
    ASSERT_EQ(run("--P 1,3 --heat-loss 0,0.4 -j 8 -o t.csv --hdf5 t.h5", nullptr, nullptr, "eight"), 0);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole files, one of them
    // binary.
    EXPECT_TRUE(file("one/t.csv") == file("eight/t.csv"));
    EXPECT_TRUE(file("one/t.h5") == file("eight/t.h5"));
}

// With continuation a point depends on the solution its search starts from, so the starts must be
// fixed by the table's layout and not by which thread happens to finish first.
TEST_F(EqtableCommand, ThreadCountDoesNotChangeTheFilesWithContinuation) {
    fs::create_directories(work.path() / "one");
    fs::create_directories(work.path() / "four");
    const std::string args = "--P 1,3 --heat-loss 0,0.4 --continuation -o t.csv --hdf5 t.h5";
    ASSERT_EQ(run(args + " -j 1", nullptr, nullptr, "one"), 0);
    ASSERT_EQ(run(args + " -j 4", nullptr, nullptr, "four"), 0);
    EXPECT_TRUE(file("one/t.csv") == file("four/t.csv"));
    EXPECT_TRUE(file("one/t.h5") == file("four/t.h5"));
}

// Reads a double dataset and its units attribute.
std::vector<double> read_h5(hid_t file, const std::string& name, std::vector<hsize_t>* dims, std::string* units) {
    const hid_t set = H5Dopen2(file, name.c_str(), H5P_DEFAULT);
    // A missing dataset leaves dims and units untouched. A caller that passes a fresh dims then
    // sees it empty, and its check of the shape fails.
    if (set < 0) return {};
    const hid_t space = H5Dget_space(set);
    const int rank = H5Sget_simple_extent_ndims(space);
    // HDF5 writes one extent per dimension into the caller's array, so dims must already have the
    // length of the rank.
    dims->assign(static_cast<std::size_t>(rank), 0);
    H5Sget_simple_extent_dims(space, dims->data(), nullptr);
    std::vector<double> v(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)));
    H5Dread(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data());
    const hid_t attr = H5Aopen(set, "units", H5P_DEFAULT);
    const hid_t type = H5Aget_type(attr);
    // Reads the attribute as a fixed-length string: the type's size is the number of bytes to
    // hold. Going through c_str() afterwards cuts the text at the first null and drops any
    // padding.
    std::string u(H5Tget_size(type), '\0');
    H5Aread(attr, type, u.data());
    units->assign(u.c_str());
    H5Tclose(type);
    H5Aclose(attr);
    H5Sclose(space);
    H5Dclose(set);
    return v;
}

TEST_F(EqtableCommand, CsvAndHdf5HoldTheSameValues) {
    ASSERT_EQ(run("--P 1,2 --heat-loss 0,0.5,1 -o t.csv --hdf5 t.h5"), 0);
    const std::vector<std::string> rows = lines(file("t.csv"));
    // One header line and 2 x 3 x 21 = 126 data rows.
    ASSERT_EQ(rows.size(), 1u + 2 * 3 * 21);
    const std::vector<std::string> header = split(rows[0], ',');
    const std::vector<std::string> first = {"P", "heat_loss", "Z", "h", "T_cc", "rho_cc", "T_eq", "rho_eq", "W_eq"};
    ASSERT_GE(header.size(), first.size());
    EXPECT_EQ(std::vector<std::string>(header.begin(), header.begin() + 9), first);
    // Species columns start at index 9, the equilibrium fractions first and the
    // complete-combustion ones after them, which puts the last species' Y_cc at the end.
    EXPECT_EQ(header[9], "Y_eq_H2");
    EXPECT_EQ(header.back(), "Y_cc_N2");

    const hid_t f = H5Fopen((work.path() / "t.h5").c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    const std::map<std::string, std::string> units = {{"P", "Pa"},         {"h", "J/kg"},       {"T_eq", "K"},
                                                      {"rho_eq", "kg/m3"}, {"W_eq", "kg/kmol"}, {"Z", "1"}};
    // Starts at 3 because the first three columns are the table's axes, which do not have the
    // three-dimensional shape asserted here.
    for (std::size_t c = 3; c < header.size(); ++c) {
        std::vector<hsize_t> dims;
        std::string u;
        const std::vector<double> v = read_h5(f, header[c], &dims, &u);
        ASSERT_EQ(dims, (std::vector<hsize_t>{2, 3, 21})) << header[c];
        if (units.count(header[c])) {
            EXPECT_EQ(u, units.at(header[c])) << header[c];
        }
        // CSV rows follow the dataset's row-major order with Z running fastest: pressure 1, heat
        // loss 2, Z 0 is value (1 x 3 + 2) x 21 = 105, on row 106. The comparison is exact, so the
        // CSV must carry enough digits to read back the same double.
        for (std::size_t r = 1; r < rows.size(); ++r)
            ASSERT_EQ(std::stod(split(rows[r], ',')[c]), v[r - 1]) << header[c] << " row " << r;
    }
    std::vector<hsize_t> dims;
    std::string u;
    const std::vector<double> p = read_h5(f, "P", &dims, &u);
    EXPECT_EQ(p, (std::vector<double>{101325.0, 202650.0}));
    EXPECT_EQ(u, "Pa");
    // The mechanism's digest among the file attributes.
    const hid_t attr = H5Aopen(f, "mechanism_sha256", H5P_DEFAULT);
    ASSERT_GE(attr, 0);
    const hid_t type = H5Aget_type(attr);
    std::string sha(H5Tget_size(type), '\0');
    H5Aread(attr, type, sha.data());
    // The digest is that of the linking file handed to --mech, byte for byte.
    EXPECT_EQ(std::string(sha.c_str()), eqtable::sha256_hex(mxtest::read_file(Mechanisms::get("h2_air"))));
    H5Tclose(type);
    H5Aclose(attr);
    H5Fclose(f);
    // CSV in SI: 1 atm in Pa, densities of air near 1.2 kg/m3.
    const std::vector<std::string> row1 = split(rows[1], ',');
    EXPECT_EQ(row1[0], "101325");
    // Column 5 is rho_cc, and the first data row is the oxidizer end of the grid.
    EXPECT_NEAR(std::stod(row1[5]), 1.17, 0.01);
}

// Element nesting of an XML document; counts the elements named `count`.
bool well_formed(const std::string& s, const std::string& count, int& n) {
    // Holds the names of the elements still open; a closing tag must match the last of them. The
    // scan takes the next '>' as the end of a tag, so the document must not have one inside an
    // attribute value.
    std::vector<std::string> open;
    n = 0;
    for (std::size_t i = s.find('<'); i != std::string::npos; i = s.find('<', i + 1)) {
        const std::size_t j = s.find('>', i);
        if (j == std::string::npos) return false;
        const std::string tag = s.substr(i + 1, j - i - 1);
        // The XML declaration, comments and doctype take no part in the nesting.
        if (tag.empty() || tag[0] == '?' || tag[0] == '!') continue;
        if (tag[0] == '/') {
            if (open.empty() || open.back() != tag.substr(1)) return false;
            open.pop_back();
            continue;
        }
        // The name ends at the first space or slash, so "polyline points=..." and "polyline/" both
        // give "polyline". It is compared whole, so counting "g" does not count "svg".
        const std::string name = tag.substr(0, tag.find_first_of(" /"));
        if (name == count) ++n;
        // A self-closing element is counted but never waits for a closing tag.
        if (tag.back() != '/') open.push_back(name);
    }
    return open.empty();
}

TEST_F(EqtableCommand, PlotIsAnSvgWithOneLinePerCurve) {
    std::string csv;
    ASSERT_EQ(run("--heat-loss 0,0.3,0.6,0.9 -o - --plot T.svg", &csv), 0);
    // Standard output holds the table alone.
    EXPECT_EQ(csv.rfind("P,heat_loss,Z,", 0), 0u) << csv.substr(0, 200);
    EXPECT_EQ(lines(csv).size(), 1u + 4 * 21);
    const std::string svg = file("T.svg");
    int polylines = 0;
    ASSERT_TRUE(well_formed(svg, "polyline", polylines));
    EXPECT_EQ(polylines, 8);  // complete and equilibrium per level
    EXPECT_NE(svg.find("xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
    EXPECT_NE(svg.find("stroke-dasharray"), std::string::npos);
}

TEST_F(EqtableCommand, PlotHasAPanelForEachPressureAndVarianceLevel) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the command reads it. Commas, blanks and line breaks all separate values, so
    // this gives three levels: 0, 0.2 and 0.6.
    std::ofstream(work.path() / "s.txt") << "0, 0.2\n0.6\n";
    ASSERT_EQ(run("--P 1,4 --heat-loss 0,0.5 --pdf beta --variance-file s.txt -o t.csv --plot T.svg"), 0);
    const std::string svg = file("T.svg");
    int polylines = 0, panels = 0;
    ASSERT_TRUE(well_formed(svg, "polyline", polylines));
    // Counts every g element, so the plot must use that element for its panels alone: 2 pressures
    // x 3 variance levels = 6.
    ASSERT_TRUE(well_formed(svg, "g", panels));
    EXPECT_EQ(panels, 2 * 3);
    EXPECT_EQ(polylines, 2 * 3 * 2 * 2);  // per panel: complete and equilibrium per heat-loss level
    // The trailing '<' marks the end of the title's text; without it "S = 0" would also be found
    // in "S = 0.2". The last pressure is 4 x 101325 Pa.
    for (const char* title : {"P = 101325 Pa, S = 0<", "P = 101325 Pa, S = 0.6<", "P = 405300 Pa, S = 0.2<"})
        EXPECT_NE(svg.find(title), std::string::npos) << title;
    for (const char* legend : {">equilibrium<", ">complete combustion<", ">heat loss g = 0.5<"})
        EXPECT_NE(svg.find(legend), std::string::npos) << legend;
}

TEST_F(EqtableCommand, Hdf5AttributesHoldNumbersAsNumbers) {
    ASSERT_EQ(run("--P 1,2 --T-fuel 350 -o - --hdf5 t.h5"), 0);
    const hid_t f = H5Fopen((work.path() / "t.h5").c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    // Gives an empty vector when the attribute is missing or is not of a floating-point class. A
    // number stored as text therefore fails the comparisons below instead of being converted.
    auto numbers = [&](const char* name) {
        std::vector<double> v;
        const hid_t a = H5Aopen(f, name, H5P_DEFAULT);
        if (a < 0) return v;
        const hid_t type = H5Aget_type(a), space = H5Aget_space(a);
        if (H5Tget_class(type) == H5T_FLOAT) {
            v.resize(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)));
            H5Aread(a, H5T_NATIVE_DOUBLE, v.data());
        }
        H5Sclose(space);
        H5Tclose(type);
        H5Aclose(a);
        return v;
    };
    const std::vector<double> z = numbers("stoichiometric_Z");
    ASSERT_EQ(z.size(), 1u);
    EXPECT_NEAR(z[0], 0.0285, 0.0005);  // hydrogen in air
    EXPECT_EQ(numbers("T_fuel"), std::vector<double>{350.0});
    // No option sets this one, so the default temperature must be recorded too.
    EXPECT_EQ(numbers("T_oxidizer"), std::vector<double>{300.0});
    EXPECT_EQ(numbers("P"), (std::vector<double>{101325.0, 202650.0}));
    // The counterpart to the checks above: a composition is text and has to stay a string
    // attribute.
    const hid_t fuel = H5Aopen(f, "fuel", H5P_DEFAULT);
    const hid_t type = H5Aget_type(fuel);
    EXPECT_EQ(H5Tget_class(type), H5T_STRING);
    H5Tclose(type);
    H5Aclose(fuel);
    H5Fclose(f);
}

TEST_F(EqtableCommand, PrintedConfigurationReproducesTheTable) {
    std::string cfg;
    ASSERT_EQ(run("--P 1,2 --heat-loss 0.25 --anchor 0.1 -o a.csv --print-config", &cfg), 0);
    std::ofstream(work.path() / "t.toml") << cfg;
    // The reference table comes from a run of its own, with the same arguments but without
    // --print-config.
    ASSERT_EQ(run("--P 1,2 --heat-loss 0.25 --anchor 0.1 -o a.csv"), 0);
    // Calls eqtable directly because run() would add the mechanism, fuel and point count itself.
    // Here all of them have to come from the printed file; only the output name is replaced.
    ASSERT_EQ(run_in(work.path(), bin("eqtable") + " --config t.toml -o b.csv"), 0);
    EXPECT_EQ(file("a.csv"), file("b.csv"));
}

TEST_F(EqtableCommand, TextMechanismIsConvertedInMemory) {
    // The mechanism gets a folder to itself so that the count at the end can show that no
    // converted file was left beside it.
    const fs::path text = work.path() / "m" / "h2_air.inp";
    fs::create_directories(text.parent_path());
    fs::copy_file(mxtest::source_dir() / "data" / "h2_air.inp", text);
    ASSERT_EQ(run("-o a.csv"), 0);
    ASSERT_EQ(run_in(work.path(), bin("eqtable") + " --mech m/h2_air.inp --fuel H2:1 --points 21 -o b.csv"), 0);
    EXPECT_EQ(file("a.csv"), file("b.csv"));
    EXPECT_EQ(std::distance(fs::directory_iterator(text.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(EqtableCommand, FailedPointStopsOrIsWrittenAsNaN) {
    // Products at 100 K lie below the temperature range the programs' search
    // brackets (the shorter route solves them).
    std::string err;
    // Status 1 stands for a run that failed, as against 2 for a usage error. The message must name
    // the point by its coordinates, and no output appears even though the points without heat loss
    // can be solved.
    EXPECT_EQ(run("--programs-route --heat-loss 0,1 --T-min 100 -o t.csv --hdf5 t.h5", nullptr, &err), 1);
    EXPECT_NE(err.find("Z = "), std::string::npos) << err;
    EXPECT_NE(err.find("heat_loss = 1"), std::string::npos) << err;
    EXPECT_NE(err.find("P = 101325 Pa"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(work.path() / "t.csv"));
    EXPECT_FALSE(fs::exists(work.path() / "t.h5"));

    // Going on past failures still ends with status 1, but the table is written and gains a last
    // column with the state of each point.
    EXPECT_EQ(run("--programs-route --heat-loss 0,1 --T-min 100 --keep-going -o t.csv", nullptr, &err), 1);
    const std::vector<std::string> rows = lines(file("t.csv"));
    ASSERT_EQ(rows.size(), 1u + 2 * 21);
    EXPECT_EQ(split(rows[0], ',').back(), "status");
    int failed = 0;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const std::vector<std::string> f = split(rows[r], ',');
        const bool ok = f.back() == "ok";
        failed += ok ? 0 : 1;
        // Holds in both directions: a failed point must show NaN, and a point marked ok must not.
        EXPECT_EQ(f[6] == "NaN", !ok) << rows[r];  // T_eq
        // T_min plays no part without heat loss, so these rows have to succeed.
        if (f[1] == "0") {
            EXPECT_TRUE(ok) << rows[r];
        }
    }
    // Makes sure that some point did fail, as the loop would otherwise pass without testing a NaN.
    EXPECT_GT(failed, 0);
}

TEST_F(EqtableCommand, NoTemporaryFileIsLeftAndAnUnwritablePathFails) {
    ASSERT_EQ(run("-o t.csv --hdf5 t.h5 --plot t.svg"), 0);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(work.path())) names.push_back(e.path().filename().string());
    // Directory iteration has no specified order, so the names are sorted before the exact
    // comparison. A leftover under any name would make the list longer.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"t.csv", "t.h5", "t.svg"}));
    std::string err;
    // Refused before the sweep.
    EXPECT_EQ(run("-o no/such/dir/t.csv", nullptr, &err), 2);
    EXPECT_NE(err.find("no/such/dir"), std::string::npos) << err;
}

// args is appended to the fixture's command; says is a piece of text the single error line must
// contain.
struct UsageCase {
    const char* args;
    const char* says;
};

// Takes the parameter through WithParamInterface because EqtableCommand already derives from
// ::testing::Test, and TestWithParam would bring in a second copy of that base.
class EqtableUsage : public EqtableCommand, public ::testing::WithParamInterface<UsageCase> {
protected:
    // Every file in the work folder with its contents.
    std::map<std::string, std::string> folder() {
        // is_regular_file follows symbolic links, so a link to the mechanism is recorded with its
        // target's contents, and a write through the link would show up as a difference.
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(work.path()))
            out[e.path().string()] = e.is_regular_file() ? mxtest::read_file(e.path()) : "(folder)";
        return out;
    }
};

// A long pressure list for the memory estimate: 10^4 levels.
std::string many_pressures() {
    // The list comes to about 49,000 characters. Linux accepts at most 128 KiB in a single
    // argument, so a much longer one could not be passed through a shell command.
    std::string p = "--P 1";
    for (int i = 2; i <= 10000; ++i) {
        p += ',';
        p += std::to_string(i);
    }
    return p;
}

// Prepares the same input files for every case, takes a snapshot of the folder, runs the command
// and requires the folder to be unchanged. A refusal must therefore come before any output is
// opened, created or truncated.
TEST_P(EqtableUsage, OneLineAndStatusTwoAndNothingWritten) {
    const UsageCase c = GetParam();
    const std::map<std::string, std::string> files = {
        {"down.txt", "0 0.5 0.4 1\n"},
        {"out.txt", "0 0.5 1.2\n"},
        {"var_down.txt", "0, 0.5\n0.25\n"},
        {"var_out.txt", "0 1.5\n"},
        {"var_twice.txt", "0\n0.5\n0.5\n"},
        {"var_word.txt", "0 0.5\nhalf\n"},
        {"unknown.toml", "points = 11\npionts = 3\n"},
        {"section.toml", "points = 11\n[grid]\nanchor = 0.2\n"},
        {"syntax.toml", "P = [1.0, 2.0\n"},
        {"unquoted.toml", "fuel = H2:1\n"},
        {"twice.toml", "points = 11\n# again\npoints = 12\n"},
        {"both.toml", "fuel = \"H2:1\"\nfuel-Y = \"H2:1\"\n"},
    };
    for (const auto& [name, text] : files) std::ofstream(work.path() / name) << text;
    // The mechanism under another name: outputs are compared by identity.
    fs::create_symlink(Mechanisms::get("h2_air"), work.path() / "mech.bin");
    fs::create_directories(work.path() / "fx");
    // With --fixed fx the table would go to fx/dilmar.out, which here leads to the mechanism
    // itself.
    fs::create_symlink(Mechanisms::get("h2_air"), work.path() / "fx" / "dilmar.out");
    // Taken after all inputs and links are in place, so that only what eqtable does can make a
    // difference.
    const std::map<std::string, std::string> before = folder();
    std::string args = c.args;
    // "many-P" is a placeholder in the case list, and its 6 characters are replaced by the
    // generated option.
    if (args.rfind("many-P", 0) == 0) args.replace(0, 6, many_pressures());
    // A default output is added only when the case names none, as giving -o twice would be an
    // error of its own. The case ending in --points brings its own -o so that nothing follows
    // --points and it is left without a value.
    const bool names_output = (" " + args).find(" -o ") != std::string::npos;
    std::string out, err;
    EXPECT_EQ(run(args + (names_output ? "" : " -o t.csv"), &out, &err), 2) << args;
    // Exactly one newline: the error is a single complete line, with no usage text or second
    // message after it.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << args << ": " << err;
    EXPECT_TRUE(out.empty()) << out.substr(0, 200);
    EXPECT_TRUE(folder() == before) << args;
}

// The arguments pass through a shell, so '' reaches eqtable as an empty value. The oversized
// tables must be refused from the estimate alone, before anything is allocated: the 10^4 pressures
// with 100001 points make about 10^9 laminar points.
INSTANTIATE_TEST_SUITE_P(
    Errors, EqtableUsage,
    ::testing::Values(
        UsageCase{"--oxidizer O2:1,XE:1", "unknown species 'XE'"},
        UsageCase{"--oxidizer O2:1,N3:1", "unknown species 'N3'; did you mean 'N2'?"},
        UsageCase{"--oxidizer O2:0,N2:0", "sum to zero"}, UsageCase{"--oxidizer O2:1,N2:-0.5", "negative fraction"},
        UsageCase{"--fuel N2:1", "no burnable atoms"}, UsageCase{"--oxidizer N2:1", "no O2"},
        UsageCase{"--fuel H2:1 --fuel-Y H2:1", "give --fuel or --fuel-Y, not both"},
        UsageCase{"--P 1,0", "positive"}, UsageCase{"--P -2", "positive"},
        UsageCase{"--P 1 --P 2", "option --P is given more than once"},
        UsageCase{"--heat-loss 0,1.5", "[0, 1]"}, UsageCase{"--heat-loss -0.1", "[0, 1]"},
        UsageCase{"--heat-loss ''", "option --heat-loss: no value given"},
        UsageCase{"--T-fuel inf", "option --T-fuel: 'inf' is not finite"},
        UsageCase{"--T-oxidizer 1e999", "option --T-oxidizer: '1e999' is not finite"},
        UsageCase{"--T-min nan", "option --T-min: 'nan' is not a number"},
        UsageCase{"--T-fuel 0", "temperatures must be positive"},
        UsageCase{"--points 1", "at least 2"}, UsageCase{"--grid cubic", "power or uniform, not 'cubic'"},
        UsageCase{"--grid-file down.txt", "not ascending"}, UsageCase{"--grid-file out.txt", "outside [0, 1]"},
        UsageCase{"--anchor 1", "(0, 1)"}, UsageCase{"--anchor -0.2", "(0, 1)"},
        UsageCase{"--anchor 0.99999999", "within 1e-6 of Z = 0 or 1"},
        UsageCase{"--preset nope", "dilmar or ostrel"},
        UsageCase{"--species H2,XY", "unknown species 'XY'"},
        UsageCase{"--species H2,OH,H2", "option --species: 'H2' is given twice"},
        UsageCase{"--pdf gauss", "only beta"},
        UsageCase{"--pdf beta --variance-levels 1", "at least 2 levels"},
        UsageCase{"--pdf beta --variance-file var_down.txt",
                  "option --variance-file: values not ascending: 0.25 on line 2 after 0.5"},
        UsageCase{"--pdf beta --variance-file var_out.txt", "value 1.5 on line 1 lies outside [0, 1]"},
        UsageCase{"--pdf beta --variance-file var_twice.txt", "value 0.5 on line 3 is given twice"},
        UsageCase{"--pdf beta --variance-file var_word.txt", "'half' on line 2 is not a number"},
        UsageCase{"--config unknown.toml", "unknown.toml:2: unknown key 'pionts'; did you mean 'points'?"},
        UsageCase{"--config section.toml", "section.toml:3: key 'anchor' is under section [grid]"},
        UsageCase{"--config syntax.toml", "syntax.toml:1: syntax error"},
        UsageCase{"--config unquoted.toml", "unquoted.toml:1: key 'fuel' takes a string"},
        UsageCase{"--config twice.toml", "twice.toml:3: key 'points' is given twice (first on line 1)"},
        UsageCase{"--config both.toml", "both.toml:1: give --fuel or --fuel-Y, not both"},
        UsageCase{"-o mech.bin", "option --output: 'mech.bin' is also the file of --mech"},
        UsageCase{"--grid-file down.txt --plot ./down.txt", "option --plot: './down.txt' is also the file of --grid-file"},
        UsageCase{"-o t.csv --hdf5 ./t.csv", "option --hdf5: './t.csv' is also the file of --output"},
        UsageCase{"--fixed fx", "option --fixed: 'fx/dilmar.out' is also the file of --mech"},
        UsageCase{"-o fx", "option --output: 'fx' exists and is not a regular file"},
        UsageCase{"-o - --plot -", "option --plot: standard output is also that of --output"},
        UsageCase{"--hdf5 -", "option --hdf5: the HDF5 file cannot go to standard output"},
        UsageCase{"-o ''", "option --output: the file name is empty"},
        UsageCase{"--hdf5 ''", "option --hdf5: the file name is empty"},
        UsageCase{"-o no/such/dir/t.csv", "the directory 'no/such/dir' does not exist"},
        UsageCase{"--points 1000000000", "the table needs about"},
        UsageCase{"--pdf beta --variance-levels 2147483647", "the table needs about"},
        // The PDF table is held a block at a time; many lines need their laminar table.
        UsageCase{"many-P --points 100001 --pdf beta --variance-levels 2", "the table needs about"},
        // The means' grid of its own is what is held.
        UsageCase{"--points 11 --pdf beta --variance-levels 3 --mean-points 1000000000", "the table needs about"},
        UsageCase{"--no-such-option", "unknown option '--no-such-option'"},
        UsageCase{"table.csv", "unexpected argument 'table.csv'"},
        UsageCase{"-o t.csv --points", "option --points needs a value"},
        UsageCase{"--quiet=3", "option --quiet takes no value"}));

TEST_F(EqtableCommand, StreamSpeciesMatchedWithoutRegardToCaseWithANote) {
    std::string err;
    ASSERT_EQ(run("--oxidizer o2:0.21,N2:0.79 -o a.csv", nullptr, &err), 0) << err;
    // run() always passes --quiet, so the note has to appear in spite of it, and it leaves the
    // status at 0.
    EXPECT_NE(err.find("note: option --oxidizer: species 'o2' taken as 'O2'"), std::string::npos) << err;
    ASSERT_EQ(run("--oxidizer O2:0.21,N2:0.79 -o b.csv"), 0);
    EXPECT_EQ(file("a.csv"), file("b.csv"));
}

TEST_F(EqtableCommand, CommandLineWinsOverTheConfigurationFile) {
    std::ofstream(work.path() / "c.toml") << "# a comment\npoints = 7\nheat-loss = 0.5\nP = [1.0, 2.0]\n"
                                             "species = [\"H2O\", \"OH\"]  # two columns\n";
    ASSERT_EQ(run("--config c.toml --points 5 -o t.csv"), 0);
    const std::vector<std::string> rows = lines(file("t.csv"));
    // The file asks for 7 points and the command line for 5, so 5 wins, while the two pressures
    // still come from the file: 1 + 2 x 5 = 11 lines.
    EXPECT_EQ(rows.size(), 1u + 2 * 5);
    EXPECT_EQ(split(rows[1], ',')[1], "0.5");
    // The chosen species follow the nine fixed columns in the order in which the file lists them.
    EXPECT_EQ(split(rows[0], ',')[9], "Y_eq_H2O");
    EXPECT_EQ(split(rows[0], ',')[10], "Y_eq_OH");
}

TEST_F(EqtableCommand, ThreadsThatCannotStartEndTheRunWithStatusOne) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory needs the address space the limit takes";
#endif
    std::string err;
    // Bypasses run() because ulimit has to precede eqtable in the same shell, which also keeps the
    // limit off the test process. The limit counts KiB, so about 1 GB of address space is left,
    // far less than the stacks of 1000 threads take at the usual 8 MiB each.
    const int rc = run_in(work.path(),
                          "ulimit -v 1000000; " + bin("eqtable") + " --mech '" + Mechanisms::get("h2_air").string() +
                              "' --fuel H2:1 --points 2001 --quiet -j 1000 -o t.csv",
                          nullptr, &err);
    EXPECT_EQ(rc, 1) << err;
    EXPECT_NE(err.find("cannot start 1000 worker threads"), std::string::npos) << err;
    // The failure comes at the start of the sweep and must not leave an empty or partial table
    // behind.
    EXPECT_FALSE(fs::exists(work.path() / "t.csv"));
}

TEST_F(EqtableCommand, TemperatureOutsideTheFitsIsAWarning) {
    std::string err;
    // The bundled fits start at 200 K; without heat loss T_min is not used.
    EXPECT_EQ(run("--T-min 150 -o t.csv", nullptr, &err), 0);
    // The run succeeds, yet the warning must name the temperature and get through --quiet, which
    // the fixture always passes.
    EXPECT_NE(err.find("150"), std::string::npos) << err;
    EXPECT_NE(err.find("warning"), std::string::npos) << err;
}

}  // namespace
