// fltable end to end on the bundled hydrogen mechanism: the table does not
// depend on the thread count, CSV and HDF5 hold the same numbers, the PDF
// average at zero variance is the flamelet, the settings round-trip, and
// bad options are one-line usage errors.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/paths.h"
#include "tools/fltable/fltable.h"

namespace {

namespace fs = std::filesystem;

// The tests reach this mechanism in two ways: through the command line that fltable_cmd builds,
// and directly as Settings::mech in the PDF test, which starts no process.
const std::string kH2 = (mxtest::source_dir() / "data" / "h2_air.inp").string();

// Builds a shell command from the options common to these runs, so a test passes just what
// differs. The mechanism path is quoted because the shell would otherwise split it at spaces.
// Tests that must run without --mech and --fuel, such as the second half of a round trip, assemble
// their command by hand.
std::string fltable_cmd(const std::string& args) {
    return (mxtest::bin_dir() / "fltable").string() + " --quiet --mech '" + kH2 + "' --fuel H2:1 " + args;
}

// Splits at newlines and commas and knows nothing of quoted cells. Row 0 is the header, so value n
// of a flattened field is found in row n + 1. An inner empty cell is kept but a trailing one is
// dropped: "1,,3" gives three cells, "1,2," gives two.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cells;
        std::stringstream ls(line);
        for (std::string c; std::getline(ls, c, ',');) cells.push_back(c);
        rows.push_back(cells);
    }
    return rows;
}

// Returns the whole dataset as one flat vector with the last index running fastest, the order in
// which the tests walk the CSV rows. With extents {2, 1, 5, 21} that is 210 values, and flamelet f
// at grid point j sits at f * 21 + j. Pass dims to check the shape as well, since the flat vector
// alone does not tell it.
std::vector<double> read_set(const fs::path& file, const std::string& name, std::vector<hsize_t>* dims = nullptr) {
    const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    EXPECT_GE(f, 0);
    const hid_t d = H5Dopen2(f, name.c_str(), H5P_DEFAULT);
    EXPECT_GE(d, 0) << name;
    const hid_t sp = H5Dget_space(d);
    // The rank has to be known first: it sizes the buffer that the next call fills with the
    // extents.
    std::vector<hsize_t> dm(static_cast<std::size_t>(H5Sget_simple_extent_ndims(sp)));
    H5Sget_simple_extent_dims(sp, dm.data(), nullptr);
    // Starting from 1 makes a scalar dataset, which has rank 0 and no extents, come out as one
    // value.
    std::size_t n = 1;
    for (hsize_t v : dm) n *= v;
    std::vector<double> out(n);
    // HDF5 converts from the stored number type to double in memory, so integer codes such as the
    // status can be read and compared through the same helper.
    H5Dread(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data());
    H5Sclose(sp);
    H5Dclose(d);
    H5Fclose(f);
    if (dims) *dims = dm;
    return out;
}

// Reads a fixed-length string attribute with the attribute's own type, so no conversion between
// string types is involved.
std::string text_attribute(const fs::path& file, const std::string& name) {
    const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t a = H5Aopen(f, name.c_str(), H5P_DEFAULT);
    EXPECT_GE(a, 0) << name;
    const hid_t t = H5Aget_type(a);
    // The type's size is the full stored length in bytes, including a terminator or padding if
    // there is one.
    std::string v(H5Tget_size(t), '\0');
    H5Aread(a, t, v.data());
    H5Tclose(t);
    H5Aclose(a);
    H5Fclose(f);
    // Going through c_str() ends the result at the first NUL, so padding bytes do not become part
    // of the returned string.
    return v.c_str();
}

double number_attribute(const fs::path& file, const std::string& name) {
    const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t a = H5Aopen(f, name.c_str(), H5P_DEFAULT);
    EXPECT_GE(a, 0) << name;
    // If the read fails the value stays NaN. For stoichiometric_Z the search in the grid then runs
    // to its end and the bounds assertion after it fails, instead of a plausible number slipping
    // through.
    double v = std::nan("");
    H5Aread(a, H5T_NATIVE_DOUBLE, &v);
    H5Aclose(a);
    H5Fclose(f);
    return v;
}

// The files of `Commands::args()`, fltable runs in one folder, shared by
// every test of the suite; rc_ and err_ of the first that fails.
template <class Commands>
class Runs : public ::testing::Test {
protected:
    // GoogleTest calls this once before the first test of the suite, so the costly runs are
    // shared. It asserts nothing itself: a test that needs the files starts with ASSERT_EQ(rc_, 0)
    // << err_, while tests that make their own runs can still pass.
    static void SetUpTestSuite() {
        dir_ = new mxtest::TempDir;
        for (const char* a : Commands::args()) {
            err_.clear();
            rc_ = mxtest::run_in(dir_->path(), fltable_cmd(a), nullptr, &err_);
            // Stopping here keeps the exit code and error text of the failing command, which the
            // next round would overwrite.
            if (rc_ != 0) break;
        }
    }
    static void TearDownTestSuite() { delete dir_; }
    static const fs::path& dir() { return dir_->path(); }
    // The static members exist once per instantiation of the template, so the suites for
    // TwoPressures and SCurveLevels have separate folders and results.
    static inline mxtest::TempDir* dir_ = nullptr;
    // No command has run yet; a value other than 0 makes the tests' check fail if none ever does.
    static inline int rc_ = -1;
    static inline std::string err_;
};

struct TwoPressures {
    // One run writes all three outputs, so the CSV, the HDF5 file and the plot come from the same
    // solution. The indices in the tests follow from these options: 2 pressures times 5 flamelets
    // (4 levels and the extinguished one) times 21 points. The pressures are in atmospheres; the
    // plot test finds the first one as 101325 Pa.
    static std::vector<const char*> args() {
        return {"--points 21 --P 1,2 --chi-st-levels 4 -j 3 -o t3.csv --hdf5 t.h5 --plot t.svg"};
    }
};
class FltableRun : public Runs<TwoPressures> {};

TEST_F(FltableRun, SameTableOnOneThread) {
    ASSERT_EQ(rc_, 0) << err_;
    // The options that shape the table must stay equal to those in TwoPressures::args(); just the
    // thread count and the outputs differ.
    ASSERT_EQ(mxtest::run_in(dir(), fltable_cmd("--points 21 --P 1,2 --chi-st-levels 4 -j 1 -o t1.csv")), 0);
    // The files are compared as text, so a difference in row order or in the last printed digit
    // fails too.
    EXPECT_EQ(mxtest::read_file(dir() / "t1.csv"), mxtest::read_file(dir() / "t3.csv"));
}

TEST_F(FltableRun, CsvAndHdf5HoldTheSameFlamelets) {
    ASSERT_EQ(rc_, 0) << err_;
    const auto rows = csv_rows(mxtest::read_file(dir() / "t3.csv"));
    ASSERT_FALSE(rows.empty());
    const std::vector<std::string> head(rows[0].begin(), rows[0].begin() + 12);
    EXPECT_EQ(head, (std::vector<std::string>{"P", "heat_loss", "chi_st", "Z", "T", "rho", "W", "h", "chi", "C",
                                              "omega_C", "hrr"}));
    EXPECT_EQ(rows[0][12], "Y_H2");
    std::vector<hsize_t> dims;
    const std::vector<double> T = read_set(dir() / "t.h5", "T", &dims);
    // 2 pressures, 1 heat loss, 4 levels and the extinguished one, 21 points.
    EXPECT_EQ(dims, (std::vector<hsize_t>{2, 1, 5, 21}));
    // One header row and one row per value of T: 2 * 1 * 5 * 21 = 210 values, hence 211 rows.
    ASSERT_EQ(rows.size(), T.size() + 1);
    const std::vector<double> chi = read_set(dir() / "t.h5", "chi_st");
    const std::vector<double> Y_OH = read_set(dir() / "t.h5", "Y_OH");
    const std::size_t col_OH =
        static_cast<std::size_t>(std::find(rows[0].begin(), rows[0].end(), "Y_OH") - rows[0].begin());
    // n counts through flamelets and, within them, grid points: n = 47 is flamelet 47 / 21 = 2 at
    // point 5, in CSV row 48. The comparison is exact, which holds as long as the CSV prints
    // enough digits for a double to be read back unchanged.
    for (std::size_t n = 0; n < T.size(); ++n) {
        EXPECT_EQ(std::stod(rows[n + 1][4]), T[n]) << "row " << n;
        EXPECT_EQ(std::stod(rows[n + 1][2]), chi[n / 21]) << "row " << n;
        EXPECT_EQ(std::stod(rows[n + 1][col_OH]), Y_OH[n]) << "row " << n;
    }
    // Per line: levels from 1e-3 chi_q to chi_q burning, then the extinguished one.
    const std::vector<double> chi_q = read_set(dir() / "t.h5", "chi_q");
    const std::vector<double> burning = read_set(dir() / "t.h5", "burning");
    const std::vector<double> tmax = read_set(dir() / "t.h5", "T_max");
    // Each pressure owns five consecutive flamelets, so the second line starts at index 5. Offsets
    // 0 to 3 are its levels in ascending chi_st and offset 4 is the extinguished flamelet.
    for (std::size_t line = 0; line < 2; ++line) {
        EXPECT_NEAR(chi[line * 5], 1.0e-3 * chi_q[line], 1.0e-12 * chi_q[line]);
        EXPECT_EQ(chi[line * 5 + 3], chi_q[line]);
        // The extinguished flamelet is stored with a chi_st beyond the quenching value, which
        // keeps chi_st ascending within the line.
        EXPECT_GT(chi[line * 5 + 4], chi_q[line]);
        EXPECT_EQ(burning[line * 5 + 3], 1.0);
        EXPECT_EQ(burning[line * 5 + 4], 0.0);
        EXPECT_LT(tmax[line * 5 + 4], 310.0);
        // On the burning branch a larger chi_st means a cooler flame, so the peak temperature has
        // to fall from level to level.
        for (std::size_t i = 1; i < 4; ++i) EXPECT_LT(tmax[line * 5 + i], tmax[line * 5 + i - 1]);
    }
    EXPECT_NE(chi_q[0], chi_q[1]);  // a pressure of its own
    // C at Z_st: the CSV's C interpolated linearly between its grid points.
    const double z_st = number_attribute(dir() / "t.h5", "stoichiometric_Z");
    const std::vector<double> C = read_set(dir() / "t.h5", "C"), C_st = read_set(dir() / "t.h5", "C_st");
    const std::vector<double> Z = read_set(dir() / "t.h5", "Z");
    // upper_bound finds the first grid point above z_st, so j - 1 and j enclose it. The two
    // assertions that follow guard the access at j - 1 and at j. With points at 0.02 and 0.04
    // around z_st = 0.03 the weight w becomes 0.5.
    const std::size_t j = static_cast<std::size_t>(std::upper_bound(Z.begin(), Z.end(), z_st) - Z.begin());
    ASSERT_GT(j, 0u);
    ASSERT_LT(j, Z.size());
    const double w = (z_st - Z[j - 1]) / (Z[j] - Z[j - 1]);
    for (std::size_t f = 0; f < C_st.size(); ++f)
        EXPECT_NEAR(C_st[f], (1.0 - w) * C[f * 21 + j - 1] + w * C[f * 21 + j], 1.0e-14) << "flamelet " << f;
    EXPECT_GT(C_st[0], 0.1);  // burning: water at Z_st
    // The settings are fltable's, without how the run was carried out.
    const std::string settings = text_attribute(dir() / "t.h5", "settings");
    // The newlines on both sides make this match a whole line: a value of 40, or a longer key
    // ending in the same words, would not pass.
    EXPECT_NE(settings.find("\nchi-st-levels = 4\n"), std::string::npos) << settings;
    // The run used -j 3. Recording it would make files with the same table differ by the thread
    // count.
    EXPECT_EQ(settings.find("threads"), std::string::npos) << settings;
    const std::string svg = mxtest::read_file(dir() / "t.svg");
    EXPECT_NE(svg.find("chi_q = "), std::string::npos);
    EXPECT_NE(svg.find("(extinguished)"), std::string::npos);
    EXPECT_NE(svg.find("P = 101325 Pa, heat loss 0 (the first line of the library)"), std::string::npos);
}

// Prints the settings, feeds them back as a config file and expects the same text again, so a
// setting lost or changed on the way shows up as a difference.
TEST_F(FltableRun, SettingsRoundTrip) {
    std::string first, second;
    ASSERT_EQ(mxtest::run_in(dir(), fltable_cmd("--chi-st 1,10,100 --progress-variable H2O --print-config"), &first),
              0);
    { std::ofstream(dir() / "c.toml") << first; }
    // This command gives no --mech or --fuel, so both have to come from the printed config. The
    // temporary stream above is closed at the end of its statement, so the file is complete before
    // fltable opens it.
    ASSERT_EQ(
        mxtest::run_in(dir(), (mxtest::bin_dir() / "fltable").string() + " --config c.toml --print-config", &second),
        0);
    EXPECT_EQ(first, second);
    EXPECT_NE(first.find("chi-st = ["), std::string::npos);
    EXPECT_NE(first.find("progress-variable = [\"H2O\"]"), std::string::npos);
}

TEST_F(FltableRun, SCurveSettingsRoundTrip) {
    std::string first, second;
    ASSERT_EQ(mxtest::run_in(dir(), fltable_cmd("--s-curve --lambda-levels 9 --print-config"), &first), 0);
    { std::ofstream(dir() / "s.toml") << first; }
    ASSERT_EQ(
        mxtest::run_in(dir(), (mxtest::bin_dir() / "fltable").string() + " --config s.toml --print-config", &second),
        0);
    EXPECT_EQ(first, second);
    EXPECT_NE(first.find("s-curve = true\nlambda-levels = 9\n"), std::string::npos) << first;
    // The search covers chi-st and chi-st-levels alike. Neither belongs in these settings, because
    // both exclude --s-curve on the command line, as the cases of BadOptionsAreOneLineUsageErrors
    // show.
    EXPECT_EQ(first.find("chi-st"), std::string::npos) << first;
}

// Exit code 2 stands for a usage error here, as opposed to 1 for a flamelet that fails. The whole
// of stderr is compared, so an extra line fails the case as much as a changed word.
TEST_F(FltableRun, BadOptionsAreOneLineUsageErrors) {
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {"--chi-st 10,1", "fltable: option --chi-st: ascending values\n"},
        {"--chi-st -1", "fltable: option --chi-st: positive values, 1/s\n"},
        {"--chi-st-levels 1", "fltable: option --chi-st-levels: at least 2 levels are needed, not 1\n"},
        {"--chi-st 1 --chi-st-levels 3", "fltable: give --chi-st or --chi-st-levels, not both\n"},
        {"--s-curve --chi-st 1", "fltable: give --s-curve or --chi-st, not both\n"},
        {"--s-curve --chi-st-levels 5", "fltable: give --chi-st-levels or --s-curve, not both\n"},
        {"--lambda-levels 5", "fltable: option --lambda-levels needs --s-curve\n"},
        {"--s-curve --lambda-levels 1", "fltable: option --lambda-levels: at least 2 levels are needed, not 1\n"},
        {"--pdf gauss", "fltable: option --pdf: only beta, not 'gauss'\n"},
        {"--points 11 --progress-variable CO2",
         "fltable: option --progress-variable: unknown species 'CO2'; did you mean 'HO2' or 'O2'?\n"},
        {"--points 11 --species CH4", "fltable: option --species: unknown species 'CH4'\n"},
        {"--points 2", "fltable: option --points: at least 3 points are needed\n"},
        {"--grid-file inner.txt", "fltable: option --grid-file: the grid must run from Z = 0 to Z = 1\n"},
    };
    // A grid that starts at 0 but ends at 0.9, for the --grid-file case. It has to exist before
    // the loop, or that case would meet a missing file instead of a bad grid.
    std::ofstream(dir() / "inner.txt") << "0\n0.1\n0.5\n0.9\n";
    for (const auto& c : cases) {
        std::string out, err;
        // The checks in the loop are EXPECT, so one wrong message does not hide the results of the
        // remaining cases. All cases name the same output, which works because none of them may
        // create it.
        EXPECT_EQ(mxtest::run_in(dir(), fltable_cmd(std::string(c.args) + " -o bad.csv"), &out, &err), 2) << c.args;
        EXPECT_EQ(err, c.message) << c.args;
        EXPECT_FALSE(fs::exists(dir() / "bad.csv")) << c.args;
    }
}

// A library larger than the machine's memory is a usage error before the
// equilibrium start or any flamelet, nothing written.
TEST_F(FltableRun, TooLargeLibraryIsRefusedFirst) {
    std::string err;
    EXPECT_EQ(mxtest::run_in(dir(), fltable_cmd("--chi-st-levels 100000000 -o huge.csv"), nullptr, &err), 2);
    // rfind with position 0 can match at the start alone, so this is a prefix test. The rest of
    // the message depends on sizes and is left open.
    EXPECT_EQ(err.rfind("fltable: the table needs about ", 0), 0u) << err;
    EXPECT_FALSE(fs::exists(dir() / "huge.csv"));
}

// The shared setup's notes and warnings are fltable's own.
TEST_F(FltableRun, SetupWarningsNameFltable) {
    std::string err;
    // A T-min outside the range is a warning and not an error, so the run has to succeed. The
    // coarse grid and the single chi_st keep it short.
    ASSERT_EQ(mxtest::run_in(dir(), fltable_cmd("--points 11 --chi-st 1 --T-min 150 -o tmin.csv"), nullptr, &err), 0)
        << err;
    EXPECT_EQ(err.rfind("fltable: warning: T-min = 150 K is outside the range", 0), 0u) << err;
    EXPECT_EQ(err.find("eqtable"), std::string::npos) << err;
}

// With heat loss the unburnt mixture has no temperature above 200 K near
// Z_st: the extinguished flamelet does not exist there. One warning, its row
// NaN with its status, the burning flamelets and the table written, exit 0;
// in HDF5 too.
TEST_F(FltableRun, MissingMixingStateIsNoFailure) {
    // Nothing counts as failed here, so --keep-going must change neither the messages nor the
    // table. The second round writes over the files of the first.
    for (const char* more : {"", " --keep-going"}) {
        SCOPED_TRACE(more);
        std::string err;
        ASSERT_EQ(mxtest::run_in(dir(),
                                 fltable_cmd(std::string("--points 21 --heat-loss 0.4 --chi-st 1,1e9") + more +
                                             " -o hl.csv --hdf5 hl.h5"),
                                 nullptr, &err),
                  0)
            << err;
        // The count is 2 because the requested chi_st = 1e9 has no burning flamelet and falls to
        // the mixing state, just like the extinguished entry. Comparing all of stderr also shows
        // that no failure is reported besides the warning.
        EXPECT_EQ(err,
                  "fltable: warning: 2 extinguished flamelets without a mixing state (the unburnt mixture has no "
                  "temperature above 200 K at this heat loss): their rows are NaN, status no_mixing_state\n");
        const auto rows = csv_rows(mxtest::read_file(dir() / "hl.csv"));
        // chi_st = 1 burning, 1e9 past chi_q, the extinguished entry.
        ASSERT_EQ(rows.size(), 1u + 3u * 21u);
        EXPECT_EQ(rows[0].back(), "status");
        // Rows 1 to 21 hold the first flamelet, chi_st = 1. Columns 2 and 4 are chi_st and T.
        for (std::size_t r = 1; r <= 21; ++r) {
            EXPECT_EQ(rows[r].back(), "burning");
            EXPECT_EQ(rows[r][2], "1");
            EXPECT_NE(rows[r][4], "NaN");
        }
        // Row 11 is grid index 10, the middle one of the 21 points. A temperature above 1000 K
        // there shows a real flame, not merely a row marked burning.
        EXPECT_GT(std::stod(rows[11][4]), 1000.0);
        for (std::size_t r = 22; r < rows.size(); ++r) {
            EXPECT_EQ(rows[r].back(), "no_mixing_state") << r;
            // Columns 0 to 3, which place the row by P, heat_loss, chi_st and Z, keep their
            // numbers. The NaN range starts at T and ends before the status in the last column.
            for (std::size_t c = 4; c + 1 < rows[r].size(); ++c) EXPECT_EQ(rows[r][c], "NaN") << r << " " << c;
        }
        EXPECT_EQ(rows[22][2], "1000000000");
        // The HDF5 file holds the status as a number per flamelet: 1 where the CSV says burning, 3
        // where it says no_mixing_state.
        EXPECT_EQ(read_set(dir() / "hl.h5", "status"), (std::vector<double>{1, 3, 3}));
        EXPECT_EQ(read_set(dir() / "hl.h5", "burning"), (std::vector<double>{1, 0, 0}));
    }
}

// At chi_st = 1e-300 diffusion is gone and the chemistry alone, which
// conserves the elements, leaves the steady system singular: that flamelet
// cannot converge. It is named by (P, g, chi_st) and ends the run with exit 1
// and no table; with --keep-going the table is written with its rows NaN and
// marked failed, and the run succeeds.
TEST_F(FltableRun, NonConvergingFlameletIsNamedAndEndsTheRunUnlessKeepGoing) {
    const std::string args = "--points 21 --chi-st 1e-300,1 -o nc.csv --hdf5 nc.h5";
    const std::string named =
        "fltable: flamelet P = 101325 Pa, heat_loss = 0, chi_st = 1e-300 1/s failed: no converged "
        "flamelet\n";
    std::string err;
    // This run must come before the one with --keep-going, which creates the two files whose
    // absence is checked next.
    EXPECT_EQ(mxtest::run_in(dir(), fltable_cmd(args), nullptr, &err), 1);
    EXPECT_EQ(err, named + "fltable: no table written (--keep-going writes it)\n");
    EXPECT_FALSE(fs::exists(dir() / "nc.csv"));
    EXPECT_FALSE(fs::exists(dir() / "nc.h5"));

    ASSERT_EQ(mxtest::run_in(dir(), fltable_cmd(args + " --keep-going"), nullptr, &err), 0) << err;
    EXPECT_EQ(err, named + "fltable: 1 flamelet failed, written as NaN\n");
    const auto rows = csv_rows(mxtest::read_file(dir() / "nc.csv"));
    ASSERT_EQ(rows.size(), 1u + 3u * 21u);
    EXPECT_EQ(rows[0].back(), "status");
    // Three blocks of 21 rows: 1 to 21 are chi_st = 1e-300, 22 to 42 are chi_st = 1, and 43 to 63
    // are the extinguished flamelet.
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const bool failed = r <= 21;
        EXPECT_EQ(rows[r].back(), failed ? "failed" : r <= 42 ? "burning" : "extinguished") << r;
        // Comparing the two truth values checks both directions: T is NaN in the failed rows and a
        // number in the others.
        EXPECT_EQ(rows[r][4] == "NaN", failed) << r;
    }
    // The codes follow the CSV's words in the same order: 0 failed, 1 burning, 2 extinguished.
    EXPECT_EQ(read_set(dir() / "nc.h5", "status"), (std::vector<double>{0, 1, 2}));
}

// The average at S = 0 is the flamelet itself at every mean Z; at S > 0 it
// lies within the flamelet's range.
TEST(FltablePdf, ZeroVarianceAverageIsTheFlamelet) {
    fltable::Settings s;
    s.mech = kH2;
    s.fuel = "H2:1";
    s.points = 21;
    fltable::Setup setup = fltable::prepare(s, 2, false);
    s.chi_st = {5.0, 50.0};
    s.progress_variable = {"H2O"};
    const fltable::Library lam = fltable::compute_library(setup, s, {2, false});
    // The averaged library has one block of N values per variance, in the order given: indices 0
    // to N - 1 are variance 0, and N + j is mean Z number j at variance 0.2.
    const fltable::Library avg = fltable::beta_average(lam, {0.0, 0.2}, 2);
    const std::size_t N = lam.Z.size(), kk = static_cast<std::size_t>(lam.kk);
    for (std::size_t c = 0; c < lam.n_chi; ++c) {
        // The averaged entry is taken at the same index as the flamelet it came from, so averaging
        // must keep the order of the entries.
        const fltable::Entry& e = lam.lines[0].entries[c];
        const fltable::Entry& a = avg.lines[0].entries[c];
        ASSERT_TRUE(e.failure.empty()) << e.failure;
        const double tmax = *std::max_element(e.T.begin(), e.T.end());
        for (std::size_t j = 0; j < N; ++j) {
            EXPECT_NEAR(a.T[j], e.T[j], 1.0e-9 * e.T[j]) << "chi " << e.chi_st << " Z " << lam.Z[j];
            EXPECT_NEAR(a.rho[j], e.rho[j], 1.0e-12 * e.rho[j]);
            // The source term can be zero or nearly so, where a relative tolerance alone would
            // demand an exact match; the small absolute part covers that.
            EXPECT_NEAR(a.omega_C[j], e.omega_C[j], 1.0e-9 * std::abs(e.omega_C[j]) + 1.0e-12);
            // Mass fractions are stored point by point: species k at point j is at j * kk + k, and
            // the first N points are again those of variance 0.
            for (std::size_t k = 0; k < kk; ++k) EXPECT_NEAR(a.Y[j * kk + k], e.Y[j * kk + k], 1.0e-12);
            // An average with non-negative weights cannot exceed the flamelet's own peak; the
            // factor leaves room for rounding. The lower bound that follows is a fixed
            // temperature.
            EXPECT_LE(a.T[N + j], tmax * (1.0 + 1.0e-12));
            EXPECT_GE(a.T[N + j], 299.0);
        }
    }
}

// --s-curve: the flamelets at even levels of lambda = C(Z_st), ascending
// from the mixing state over the middle branch to the burning end; the
// PDF table over them (beta in Z only) holds the mean C at every entry.
struct SCurveLevels {
    // Both runs use the same points and lambda levels because the average test compares s.h5 with
    // p.h5 index by index. The second adds the averaging over 3 variances.
    static std::vector<const char*> args() {
        return {"--points 21 --s-curve --lambda-levels 7 -o s.csv --hdf5 s.h5 --plot s.svg",
                "--points 21 --s-curve --lambda-levels 7 --pdf beta --variance-levels 3 --hdf5 p.h5"};
    }
};
class FltableSCurve : public Runs<SCurveLevels> {};

TEST_F(FltableSCurve, CsvAndHdf5HoldTheSameLevels) {
    ASSERT_EQ(rc_, 0) << err_;
    // These repeat --lambda-levels and --points from SCurveLevels::args() and have to change with
    // them.
    constexpr std::size_t kL = 7, kN = 21;
    const auto rows = csv_rows(mxtest::read_file(dir() / "s.csv"));
    ASSERT_EQ(rows.size(), kL * kN + 1);
    // The column order differs from the table over chi_st: lambda takes column 2 as the table's
    // coordinate, chi_st moves behind Z to column 4, and T to column 5.
    EXPECT_EQ(std::vector<std::string>(rows[0].begin(), rows[0].begin() + 6),
              (std::vector<std::string>{"P", "heat_loss", "lambda", "Z", "chi_st", "T"}));
    std::vector<hsize_t> dims;
    const std::vector<double> T = read_set(dir() / "s.h5", "T", &dims);
    EXPECT_EQ(dims, (std::vector<hsize_t>{1, 1, kL, kN}));
    const std::vector<double> lambda = read_set(dir() / "s.h5", "lambda"), chi = read_set(dir() / "s.h5", "chi_st");
    const std::vector<double> C = read_set(dir() / "s.h5", "C");
    ASSERT_EQ(lambda.size(), kL);
    const std::size_t col_C = static_cast<std::size_t>(std::find(rows[0].begin(), rows[0].end(), "C") - rows[0].begin());
    for (std::size_t n = 0; n < T.size(); ++n) {
        EXPECT_EQ(std::stod(rows[n + 1][2]), lambda[n / kN]) << "row " << n;
        EXPECT_EQ(std::stod(rows[n + 1][4]), chi[n / kN]) << "row " << n;
        EXPECT_EQ(std::stod(rows[n + 1][5]), T[n]) << "row " << n;
        EXPECT_EQ(std::stod(rows[n + 1][col_C]), C[n]) << "row " << n;
    }
    // Even and ascending, each flamelet at its level; the mixing state
    // first, then the middle branch, the burning ones last.
    const std::vector<double> c_st = read_set(dir() / "s.h5", "C_st");
    const std::vector<double> status = read_set(dir() / "s.h5", "status");
    const std::vector<double> tmax = read_set(dir() / "s.h5", "T_max");
    // Seven levels span six intervals.
    const double step = (lambda.back() - lambda.front()) / (kL - 1);
    EXPECT_GT(step, 0.0);
    for (std::size_t i = 0; i < kL; ++i) {
        EXPECT_NEAR(lambda[i], lambda.front() + step * static_cast<double>(i), 1.0e-12) << i;
        // C_st is the value at Z_st of the stored flamelet, so this ties the solution to the level
        // it was asked for, not just the list of levels to itself.
        EXPECT_NEAR(c_st[i], lambda[i], 1.0e-9) << i;
        if (i > 0) {
            EXPECT_GT(tmax[i], tmax[i - 1]) << i;
        }
    }
    // Code 2 is the extinguished state, here the mixing state at the lowest lambda, and code 1 is
    // burning.
    EXPECT_EQ(status.front(), 2.0);
    EXPECT_EQ(status.back(), 1.0);
    EXPECT_LT(tmax.front(), 310.0);
    // Splits the levels at the first burning one. The checks below start at begin() + 1 to leave
    // out the mixing state, and expect code 4, the middle branch, up to the split and code 1 from
    // there on.
    const auto first_burning = std::find(status.begin(), status.end(), 1.0);
    // all_of is true for an empty range, so without this count a table that has no middle
    // flamelets would pass the next check.
    EXPECT_GT(std::count(status.begin() + 1, first_burning, 4.0), 0);
    EXPECT_TRUE(std::all_of(status.begin() + 1, first_burning, [](double v) { return v == 4.0; }));
    EXPECT_TRUE(std::all_of(first_burning, status.end(), [](double v) { return v == 1.0; }));
    // The plot: both branches and the turning point.
    const std::string svg = mxtest::read_file(dir() / "s.svg");
    EXPECT_NE(svg.find("stroke-dasharray=\"5 3\" points=\"") , std::string::npos);
    EXPECT_NE(svg.find("turning point"), std::string::npos);
    EXPECT_NE(svg.find("(middle)"), std::string::npos);
}

// With heat loss the mixing level has no state: a warning that names the
// S-curve's levels, not a failure.
TEST_F(FltableSCurve, HeatLossLineEndsWithoutFailing) {
    std::string err;
    ASSERT_EQ(mxtest::run_in(dir(), fltable_cmd("--points 21 --s-curve --lambda-levels 7 --heat-loss 0.1 -o hl.csv"),
                             nullptr, &err),
              0)
        << err;
    EXPECT_EQ(err.rfind("fltable: warning: 1 S-curve level without a mixing state (", 0), 0u) << err;
    const auto rows = csv_rows(mxtest::read_file(dir() / "hl.csv"));
    ASSERT_EQ(rows.size(), 1u + 7u * 21u);
    // The mixing level, then the middle branch, then the burning one.
    std::vector<std::string> runs;
    // Collapses equal neighbouring statuses to one entry, so the list shows the order of the
    // branches whatever their number of levels. A status that came back later would add a fourth
    // entry and fail the comparison.
    for (std::size_t r = 1; r < rows.size(); ++r)
        if (runs.empty() || runs.back() != rows[r].back()) runs.push_back(rows[r].back());
    EXPECT_EQ(runs, (std::vector<std::string>{"no_mixing_state", "middle", "burning"}));
    // The collapsed list says nothing about lengths; this pins the whole first flamelet, 21 rows,
    // to the missing mixing state.
    for (std::size_t r = 1; r <= 21; ++r) EXPECT_EQ(rows[r].back(), "no_mixing_state") << r;
}

TEST_F(FltableSCurve, AverageAtZeroVarianceIsTheFlameletWithItsMeanProgress) {
    ASSERT_EQ(rc_, 0) << err_;
    constexpr std::size_t kL = 7, kN = 21, kS = 3;
    std::vector<hsize_t> dims;
    const std::vector<double> T = read_set(dir() / "s.h5", "T"), C = read_set(dir() / "s.h5", "C");
    const std::vector<double> Ta = read_set(dir() / "p.h5", "T", &dims), Ca = read_set(dir() / "p.h5", "C");
    EXPECT_EQ(dims, (std::vector<hsize_t>{1, 1, kL, kS, kN}));
    // Averaging acts on Z alone, so the lambda coordinate has to be carried over unchanged, and
    // exact equality is expected.
    EXPECT_EQ(read_set(dir() / "p.h5", "lambda"), read_set(dir() / "s.h5", "lambda"));
    // The averaged fields have the variance between level and mean Z: level l, variance s and
    // point j are at (l * kS + s) * kN + j. Level 2, variance 1, point 5 gives (6 + 1) * 21 + 5 =
    // 152, while the flamelet's own point is at 2 * 21 + 5 = 47.
    for (std::size_t l = 0; l < kL; ++l) {
        // The starting values lie far outside what a C can reach, so the first point replaces
        // both.
        double lo = 1e300, hi = -1e300;
        for (std::size_t j = 0; j < kN; ++j) {
            lo = std::min(lo, C[l * kN + j]);
            hi = std::max(hi, C[l * kN + j]);
        }
        for (std::size_t j = 0; j < kN; ++j) {
            EXPECT_NEAR(Ta[l * kS * kN + j], T[l * kN + j], 1.0e-9 * T[l * kN + j]) << l << ' ' << j;
            EXPECT_NEAR(Ca[l * kS * kN + j], C[l * kN + j], 1.0e-12) << l << ' ' << j;
            // A mean of the flamelet's C over Z at every variance.
            for (std::size_t s = 1; s < kS; ++s) {
                // Variance index 0 is left to the equality above. For the others the beta weights
                // blend values of C from the same flamelet, so the mean has to stay between that
                // flamelet's smallest and largest C.
                EXPECT_GE(Ca[(l * kS + s) * kN + j], lo - 1.0e-12);
                EXPECT_LE(Ca[(l * kS + s) * kN + j], hi + 1.0e-12);
            }
        }
    }
}

}  // namespace
