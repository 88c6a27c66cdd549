// The mvrates command: its two output forms against the library, its
// argument errors, and element conservation on whole mechanisms.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/table_text.h"
#include "mvlib/linkfile.h"
#include "mvlib/mvlib.h"
#include "mvlib/rates.h"
#include "tests/support/mechfixtures.h"
#include "tests/support/paths.h"

namespace {

using mxtest::lines_of;

using mx::RView;
namespace fs = std::filesystem;

// One atmosphere in dyn/cm2. The command takes --P in atm while the library calls take CGS
// pressure, so each expected value is computed with the pressure multiplied by this.
constexpr double kPATM = 1.01325e6;

// Splits on commas with getline, which keeps an empty cell in the middle but yields none after a
// trailing comma: "a,,b" gives three cells, "a," gives one and an empty line gives none.
std::vector<std::string> cells_of(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream ss(line);
    std::string c;
    while (std::getline(ss, c, ',')) out.push_back(c);
    return out;
}

// The two blocks of the CSV form.
struct Csv {
    // One row per reaction in printed order. Row i here is the reaction printed as number i + 1.
    std::vector<std::vector<double>> reactions;  // kf, kr, Kc, q
    std::vector<std::string> species;
    // Parallel to species: rates[k] belongs to species[k].
    std::vector<std::vector<double>> rates;      // wdot, cdot, ddot
};

// Splits the output by position alone, so the caller must know both counts. With 4 reactions and 7
// species it expects 13 lines: the first header at index 0, reactions at 1 to 4, the second header
// at 5 and species at 6 to 12. A wrong line count gives back an empty Csv, which is why callers
// assert on a size before indexing rows.
Csv parse_csv(const std::string& text, int nreac, int nspec) {
    Csv c;
    auto lines = lines_of(text);
    EXPECT_EQ(static_cast<int>(lines.size()), 2 + nreac + nspec) << text;
    // EXPECT_EQ records a failure but carries on, so this return is what keeps the indexing below
    // inside the vector.
    if (static_cast<int>(lines.size()) != 2 + nreac + nspec) return c;
    EXPECT_EQ(lines[0], "reaction,kf,kr,Kc,q");
    EXPECT_EQ(lines[static_cast<std::size_t>(1 + nreac)], "species,wdot,cdot,ddot");
    for (int i = 1; i <= nreac; ++i) {
        auto cells = cells_of(lines[static_cast<std::size_t>(i)]);
        EXPECT_EQ(cells.size(), 5u);
        EXPECT_EQ(cells[0], std::to_string(i));
        std::vector<double> v;
        for (std::size_t j = 1; j < cells.size(); ++j) {
            // 17 significant digits: d.dddddddddddddddde+XX
            EXPECT_EQ(cells[j].find('.') - (cells[j][0] == '-' ? 1 : 0), 1u) << cells[j];
            // Sixteen digits after the point put the 'e' 17 places past it; with the digit before
            // the point that makes 17, enough for stod to recover the exact double. The near-exact
            // comparisons in the tests depend on this. A printed nan or inf has no point and fails
            // here too.
            EXPECT_EQ(cells[j].find('e') - cells[j].find('.'), 17u) << cells[j];
            v.push_back(std::stod(cells[j]));
        }
        c.reactions.push_back(v);
    }
    for (int k = 0; k < nspec; ++k) {
        auto cells = cells_of(lines[static_cast<std::size_t>(2 + nreac + k)]);
        EXPECT_EQ(cells.size(), 4u);
        c.species.push_back(cells[0]);
        c.rates.push_back({std::stod(cells[1]), std::stod(cells[2]), std::stod(cells[3])});
    }
    return c;
}

// The single quotes keep a build path containing spaces as one word on the command line.
std::string tool(const char* name) {
    std::string quoted(1, '\'');
    quoted += (mxtest::bin_dir() / name).string();
    quoted += '\'';
    return quoted;
}

// Writes the small hydrogen mechanism to chem.bin in a fresh directory and loads the same fixture
// into m, so the command and the direct library calls work from equal data. Tests that pass no
// --mech rely on the command picking up chem.bin from its working directory.
class MvRates : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs without
        // its mechanism file.
        ASSERT_TRUE(mx::write_linking_file((dir.path() / "chem.bin").string(), mxtest::h2_air_fixture()));
        m = mxtest::load_mechanism(mxtest::h2_air_fixture());
    }
    // out and err serve every run in a test, so a test comparing two runs must copy the first
    // output before starting the second.
    int run(const std::string& args) { return mxtest::run_in(dir.path(), tool("mvrates") + " " + args, &out, &err); }

    mxtest::TempDir dir;
    mxtest::LoadedMechanism m;
    std::string out, err;
};

// Species 1 H2, 2 O2, 3 N2, 4 H2O, 5 H, 6 O, 7 OH; reaction 4 has
// efficiencies H2 2.5, H2O 12.
TEST_F(MvRates, CsvMatchesTheLibraryAtTheNormalisedMoleFractions) {
    // The amounts are deliberately unnormalised, and OH, H, O are given in a different order from
    // the mechanism's H, O, OH. A command that matched fractions by position instead of by name
    // would fail.
    ASSERT_EQ(run("--T 1600 --P 2 --X H2:2,O2:1,N2:3.76,H2O:0.5,OH:0.1,H:0.02,O:0.01 --csv"), 0) << err;
    Csv c = parse_csv(out, 4, 7);
    ASSERT_EQ(c.reactions.size(), 4u);

    const double sum = 2 + 1 + 3.76 + 0.5 + 0.1 + 0.02 + 0.01;
    // The same mixture in mechanism order, divided by the sum 7.39: H2 becomes 0.2706 and H2O
    // 0.0677.
    std::vector<double> x = {2 / sum, 1 / sum, 3.76 / sum, 0.5 / sum, 0.02 / sum, 0.01 / sum, 0.1 / sum};
    const double T = 1600.0, P = 2 * kPATM;
    std::vector<double> q(4), kc(4), kf(4), kr(4), w(7), cd(7), dd(7);
    mx::MVQXP(P, T, RView(x), m.i(), m.r(), RView(q));
    mx::MVEQXP(P, T, RView(x), m.i(), m.r(), RView(kc));
    mx::MVKFRT(P, T, m.i(), m.r(), RView(kf), RView(kr));
    mx::MVWXP(P, T, RView(x), m.i(), m.r(), RView(w));
    mx::MVCDXP(P, T, RView(x), m.i(), m.r(), RView(cd), RView(dd));

    // Total concentration P/(RT) with R in erg/(mol K), here about 1.523e-5 mol/cm3. The 1e-13
    // tolerance below leaves no room for a gas constant different from the one behind the printed
    // values.
    const double ctot = P / (8.314e7 * T);
    // Each efficiency enters as its excess over 1, because the fractions already sum to 1: 2.5 - 1
    // = 1.5 for H2 and 12 - 1 = 11 for H2O. The bracket comes to about 2.150 for this mixture.
    const double M4 = ctot * (1.0 + 1.5 * x[0] + 11.0 * x[3]);
    for (int i = 0; i < 4; ++i) {
        // The printed kf and kr include the third-body concentration, whereas MVKFRT returns them
        // without it, so only reaction 4 (index 3) needs the factor. That extra product can round
        // differently, hence a relative tolerance for these two and a comparison within a few
        // units in the last place for Kc and q.
        const double factor = i == 3 ? M4 : 1.0;
        EXPECT_NEAR(c.reactions[i][0], kf[i] * factor, 1e-13 * kf[i] * factor) << "kf " << i + 1;
        EXPECT_NEAR(c.reactions[i][1], kr[i] * factor, 1e-13 * kr[i] * factor) << "kr " << i + 1;
        EXPECT_DOUBLE_EQ(c.reactions[i][2], kc[i]) << "Kc " << i + 1;
        EXPECT_DOUBLE_EQ(c.reactions[i][3], q[i]) << "q " << i + 1;
    }
    const char* names[] = {"H2", "O2", "N2", "H2O", "H", "O", "OH"};
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(c.species[k], names[k]);
        EXPECT_DOUBLE_EQ(c.rates[k][0], w[k]) << names[k];
        EXPECT_DOUBLE_EQ(c.rates[k][1], cd[k]) << names[k];
        EXPECT_DOUBLE_EQ(c.rates[k][2], dd[k]) << names[k];
    }
}

TEST_F(MvRates, MassFractionsAreNormalised) {
    ASSERT_EQ(run("--T 2000 --P 1 --Y H2:1,O2:8,N2:26,OH:0.5,H:0.1 --csv"), 0) << err;
    Csv c = parse_csv(out, 4, 7);
    ASSERT_EQ(c.rates.size(), 7u);
    const double sum = 1 + 8 + 26 + 0.5 + 0.1;
    // Mechanism order again, with sum 35.6. H2O and O are not named on the command line and must
    // count as zero.
    std::vector<double> y = {1 / sum, 8 / sum, 26 / sum, 0, 0.1 / sum, 0, 0.5 / sum}, w(7);
    mx::MVWYP(kPATM, 2000.0, RView(y), m.i(), m.r(), RView(w));
    for (int k = 0; k < 7; ++k) EXPECT_DOUBLE_EQ(c.rates[k][0], w[k]) << k + 1;
}

TEST_F(MvRates, ReadableTable) {
    ASSERT_EQ(run("--T 1600 --P 1 --X H2:2,O2:1,N2:3.76,OH:0.1,H:0.01"), 0) << err;
    const double sum = 2 + 1 + 3.76 + 0.1 + 0.01;
    std::vector<double> x = {2 / sum, 1 / sum, 3.76 / sum, 0, 0.01 / sum, 0, 0.1 / sum}, q(4);
    mx::MVQXP(kPATM, 1600.0, RView(x), m.i(), m.r(), RView(q));
    const char* eqs[] = {"H+O2<=>O+OH", "O+H2<=>H+OH", "OH+H2<=>H+H2O", "H+OH+M<=>H2O+M"};
    // Looks for each reaction's row anywhere in the text, so titles and spacing may change freely.
    // A line counts only if it has at least six blank-separated fields and the first is the
    // reaction number, which also means a printed equation must contain no spaces.
    for (int i = 1; i <= 4; ++i) {
        bool found = false;
        for (const auto& l : lines_of(out)) {
            std::istringstream in(l);
            std::string idx, eq, kf, kr, kc, qs;
            if (!(in >> idx >> eq >> kf >> kr >> kc >> qs) || idx != std::to_string(i)) continue;
            found = true;
            EXPECT_EQ(eq, eqs[i - 1]);
            // The tolerance is looser than for the CSV form to allow for a table printed with
            // fewer digits.
            EXPECT_NEAR(std::stod(qs), q[i - 1], 1e-6 * std::fabs(q[i - 1])) << l;
        }
        EXPECT_TRUE(found) << "reaction " << i << "\n" << out;
    }
}

TEST_F(MvRates, HelpAndArgumentErrors) {
    ASSERT_EQ(run("--help"), 0);
    EXPECT_NE(out.find("usage: mvrates"), std::string::npos);
    EXPECT_NE(out.find("mol/(cm3 s)"), std::string::npos);

    // Status 2 stands for bad arguments and comes with the usage text, status 1 for a mechanism
    // file that cannot be used. The message is matched as a substring of the error output.
    struct Case {
        const char* args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"--T 1000 --P 1 --X H2:1,XX:1", 2, "unknown species 'XX'"},
        {"--P 1 --X H2:1", 2, "--T is required"},
        {"--T 1000 --X H2:1", 2, "--P is required"},
        {"--T abc --P 1 --X H2:1", 2, "'abc' is not a number"},
        {"--T 1000 --P 1", 2, "one of --X and --Y"},
        {"--T 1000 --P 1 --X H2:1 --Y H2:1", 2, "one of --X and --Y"},
        {"--T 1000 --P 1 --X H2:1 --frobnicate", 2, "unknown option '--frobnicate'"},
        {"--T 1000 --P 1 --X H2", 2, "is not NAME:value"},
        {"--T 1000 --P 1 --X H2:0,O2:0", 2, "sum to zero"},
        {"--T 1000 --P 1 --X H2:-1,O2:2", 2, "negative fraction"},
        {"--T 0 --P 1 --X H2:1", 2, "must be positive"},
        {"--T 1000 --P 1 --X H2:1 --mech", 2, "needs a value"},
        {"--T 1000 --P 1 --X H2:1 extra", 2, "unexpected argument 'extra'"},
        {"--T 1000 --P 1 --X H2:1 --mech nosuch.bin", 1, "cannot open mechanism file 'nosuch.bin'"},
        {"--T 1000 --P 1 --X H2:1 --mech .", 1, "cannot open mechanism file '.': not a regular file"},
        {"--T 1000 --P 1 --X H2:1 --mech short.bin", 1, " Error reading species data...\nmvrates: cannot load mechanism file 'short.bin'\n"},
        {"--T 1000 --T 1200 --P 1 --X H2:1", 2, "option --T is given more than once"},
        {"--T 1000 --P 1 --X H2:1 --X O2:1", 2, "option --X is given more than once"},
        {"--T 1000 --P 1e300 --X H2:1", 2, "'1e300' is outside the valid range 1e-10 to 1e+10 atm"},
        {"--T 1000 --P 5e-324 --X H2:1", 2, "'5e-324' is outside the valid range 1e-10 to 1e+10 atm"},
        {"--T 1e7 --P 1 --X H2:1", 2, "'1e7' is outside the valid range 1 to 1e+06 K"},
        {"--T nan --P 1 --X H2:1", 2, "'nan' is not a number"},
        {"--T 1000 --P 1 --X H2:inf", 2, "'inf' is not finite"},
    };
    {
        // Shortens the fourth record before framing, so the file opens but its species data cannot
        // be read in full. It has to exist before the loop reaches the case that names short.bin.
        auto recs = mx::linking_records(mxtest::h2_air_fixture());
        recs[3].pop_back();
        mxtest::write_bytes(dir.path() / "short.bin", mxtest::frame_records(recs));
    }
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.args), c.status) << c.args;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.args << "\n" << err;
        if (c.status == 2) {
            EXPECT_NE(err.find("usage: mvrates"), std::string::npos) << c.args;
        }
        // A failed run must leave standard output empty, so that a script reading it never takes
        // partial results for rates.
        EXPECT_EQ(out, "") << c.args;
    }
}

TEST_F(MvRates, ExtremeStates) {
    // Fractions whose sum overflows give the rates of their scaled copies.
    ASSERT_EQ(run("--T 1600 --P 1 --X H2:1,O2:1,OH:0.01 --csv"), 0) << err;
    const std::string plain = out;
    // 1e308 + 1e308 exceeds the largest double, about 1.8e308, so dividing by a plain sum would
    // turn every fraction into zero. The ratios are those of the first run, 1 : 1 : 0.01, and the
    // output must match it character for character.
    ASSERT_EQ(run("--T 1600 --P 1 --X H2:1e308,O2:1e308,OH:1e306 --csv"), 0) << err;
    EXPECT_EQ(out, plain);
    EXPECT_EQ(err, "");
    // Outside the fits: one warning naming their range, and the rates.
    ASSERT_EQ(run("--T 6000 --P 1 --X H2:1,O2:1 --csv"), 0) << err;
    EXPECT_EQ(err, "mvrates: warning: T = 6000 K is outside the range of the mechanism's fits, 300 to 5000 K\n");
    EXPECT_NE(out.find("species,wdot"), std::string::npos);

    // Rates that overflow are refused with the valid range, never printed.
    const std::string input = (mxtest::source_dir() / "data/h2_air.inp").string();
    // The fixture's four reactions include no fall-off reaction, so the bundled mechanism is
    // interpreted into the test directory to supply one.
    ASSERT_EQ(mxtest::run_in(dir.path(), tool("mvinterp") + " '" + input + "' -o bundled.bin"), 0);
    // At 20 K every fall-off constant underflows to 0 (once 0/0 and NaN): finite, printed, exit 0.
    ASSERT_EQ(run("--mech bundled.bin --P 1 --X H2:1,O2:1 --T 20"), 0) << err;
    EXPECT_NE(out.find("H+O2(+M)<=>HO2(+M)"), std::string::npos);
    EXPECT_EQ(out.find("nan"), std::string::npos);
    // Both temperatures are inside the 1 to 1e+06 K that the argument check accepts, so the
    // refusal comes from the computed rates and not from parsing. The status is still 2.
    for (const char* T : {"1", "50000"}) {
        EXPECT_EQ(run(std::string("--mech bundled.bin --P 1 --X H2:1,O2:1 --T ") + T), 2) << T;
        EXPECT_NE(err.find(std::string("mvrates: the rates at T = ") + T +
                           " K, P = 1 atm are not finite; valid states lie within the fits' range 300 to 3500 K "
                           "and 1e-10 to 1e+10 atm"),
                  std::string::npos)
            << err;
        EXPECT_EQ(out, "") << T;
    }
}

// A file that ends after the species loads, but has no reactions to rate.
TEST_F(MvRates, FileEndingBeforeItsReactionsIsRefused) {
    auto recs = mx::linking_records(mxtest::h2_air_fixture());
    // Keeps the first four records, the last of which completes the species data.
    recs.resize(4);
    mxtest::write_bytes(dir.path() / "four.bin", mxtest::frame_records(recs));
    EXPECT_EQ(run("--mech four.bin --T 1000 --P 1 --X H2:1"), 1);
    EXPECT_EQ(err, "mvrates: four.bin: the file ends before its reaction data\n");
    EXPECT_EQ(out, "");
}

// A file of species and thermo alone (as mvinterp --species-only writes it) loads, but has
// nothing to rate.
TEST_F(MvRates, FileWithoutReactionsIsRefused) {
    const mx::LinkingFile full = mxtest::h2_air_fixture();
    // Only elements and species are filled in, leaving the reaction list empty. Unlike the
    // truncated file above, this one is complete, and the exact message must tell the two cases
    // apart.
    mx::LinkingFile f;
    f.elements = full.elements;
    f.species = full.species;
    ASSERT_TRUE(mx::write_linking_file((dir.path() / "none.bin").string(), f));
    EXPECT_EQ(run("--mech none.bin --T 1000 --P 1 --X H2:1"), 1);
    EXPECT_EQ(err, "mvrates: none.bin: the mechanism has no reactions (species and thermo only)\n");
    EXPECT_EQ(out, "");
}

TEST_F(MvRates, RefusesALayoutTheRatesCannotAddress) {
    mx::LinkingFile f = mxtest::h2_air_fixture();
    // The per-reaction arrays are resized along with limspr so that the file is consistent in
    // itself. It is refused only because its reactions carry four species entries where the rates
    // need six.
    f.limspr = 4;
    for (auto& r : f.reactions) {
        r.coef.resize(4);
        r.species.resize(4);
    }
    ASSERT_TRUE(mx::write_linking_file((dir.path() / "four.bin").string(), f));
    EXPECT_EQ(run("--mech four.bin --T 1000 --P 1 --X H2:1"), 1);
    EXPECT_NE(err.find("6 species entries"), std::string::npos) << err;
    EXPECT_EQ(out, "");
}

// Whole mechanisms: the bundled ones through the interpreter, and GRI-Mech
// 3.0 from the reference folder. Every element is conserved by the printed
// production rates.
class MvRatesMechanisms : public ::testing::TestWithParam<const char*> {};

TEST_P(MvRatesMechanisms, ProductionRatesConserveElements) {
    mxtest::TempDir dir;
    const std::string name = GetParam();
    fs::path mech;
    std::string out, err;
    // This mechanism is read as a ready linking file, while the others are first built from their
    // input text. A missing folder or interpreter skips the case instead of failing it.
    if (name == "gri30") {
        if (!mxtest::have_reference()) GTEST_SKIP() << "no reference folder";
        mech = mxtest::reference_dir() / "linking" / "gri30.chem.bin";
    } else {
        if (!fs::exists(mxtest::bin_dir() / "mvinterp")) GTEST_SKIP() << "mvinterp not built";
        const fs::path input = mxtest::source_dir() / "data" / (name + ".inp");
        ASSERT_EQ(mxtest::run_in(dir.path(), tool("mvinterp") + " '" + input.string() + "' -o mech.bin", &out, &err), 0)
            << err;
        mech = dir.path() / "mech.bin";
    }
    auto m = mxtest::load_file(mech);
    int mm = 0, kk = 0, ii = 0, nfit = 0;
    mx::MVINDX(m.i(), m.r(), mm, kk, ii, nfit);
    std::vector<int> ncf(static_cast<std::size_t>(mm * kk));
    mx::MVNCF(mm, m.i(), m.r(), mx::IView(ncf));

    // Every name must exist in the chosen mechanism, since an unknown species is an argument
    // error. Small amounts of radicals are included so that reactions run in the given state.
    const std::string mix = name == "h2_air" ? "H2:2,O2:1,N2:3.76,H:0.01,O:0.01,OH:0.02,H2O:0.3,HO2:0.001"
                                             : "CH4:1,O2:2,N2:7.52,H:0.01,O:0.01,OH:0.02,CO:0.05,H2O:0.2,CH3:0.001";
    for (const char* T : {"1000", "2200"}) {
        ASSERT_EQ(mxtest::run_in(dir.path(), tool("mvrates") + " --mech '" + mech.string() + "' --T " + T +
                                                 " --P 3 --X " + mix + " --csv",
                                 &out, &err),
                  0)
            << err;
        Csv c = parse_csv(out, ii, kk);
        ASSERT_EQ(static_cast<int>(c.rates.size()), kk);
        for (int e = 1; e <= mm; ++e) {
            // sum is the element's net production and scale its gross turnover, creation plus
            // destruction. Rounding error grows with the gross rates, which can be far larger than
            // their difference, so the limit is set relative to scale.
            double sum = 0.0, scale = 0.0;
            for (int k = 1; k <= kk; ++k) {
                // ncf is stored species by species, mm entries each, with e and k counted from 1.
                // With mm = 4, element 2 of species 3 is at 2 * 4 + 1 = 9.
                const double a = ncf[static_cast<std::size_t>((k - 1) * mm + e - 1)];
                sum += a * c.rates[k - 1][0];
                scale += a * (c.rates[k - 1][1] + c.rates[k - 1][2]);
            }
            // Without this skip an absent element would compare 0 < 0 and fail.
            if (scale == 0.0) continue;  // element absent from the mixture (AR)
            EXPECT_LT(std::fabs(sum), 1e-12 * scale) << name << " element " << e << " at " << T;
        }
        // Something happens: the mixture is far from equilibrium.
        double net = 0.0;
        // All-zero rates would pass the conservation loop, because every element would be skipped.
        // Absolute values keep forward and reverse reactions from cancelling in the total.
        for (const auto& r : c.reactions) net += std::fabs(r[3]);
        EXPECT_GT(net, 0.0);
    }
}

// Apart from gri30, each name is also the stem of an .inp file in the data folder.
INSTANTIATE_TEST_SUITE_P(Bundled, MvRatesMechanisms, ::testing::Values("h2_air", "ch4_air", "gri30"));

}  // namespace
