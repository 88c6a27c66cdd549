// The eqstate command on the bundled hydrogen-air and methane-air
// mechanisms: every problem code keeps its two properties, agreement with
// the table programs' adiabatic wrapper, round trips, several states, the
// save record, constraints, and its failures.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/table_text.h"
#include "io/records.h"
#include "io/units.h"
#include "mixture/mixture.h"
#include "mvlib/mvlib.h"
#include "tests/support/mechfixtures.h"
#include "tests/support/paths.h"
#include "tools/common/cli.h"

namespace {

using mxtest::count_of;
using mxtest::lines_of;

namespace fs = std::filesystem;
using mx::RView;

// Pressure of one atmosphere in the library's dyn/cm2. The command takes atmospheres, so --P 1 and
// this constant describe the same state.
constexpr double kPATM = 1.01325e6;
// Relative moles, not fractions: they sum to 6.76 here and to 10.52 for methane, and the command
// normalises them. Both mixtures are stoichiometric, with 3.76 N2 for one O2 as in air.
const char* kH2Air = "H2:2,O2:1,N2:3.76";
const char* kCH4Air = "CH4:1,O2:2,N2:7.52";

// One CSV data row by column name.
using Row = std::map<std::string, double>;

// Turns the command's CSV text into rows keyed by the header's names, so the tests don't depend on
// column order. Empty text gives no rows. The cells must be numbers, since std::stod throws on
// other text, and a row longer than the header throws from at().
std::vector<Row> parse_csv(const std::string& text) {
    std::vector<Row> rows;
    auto lines = lines_of(text);
    if (lines.empty()) return rows;
    std::vector<std::string> head;
    {
        std::stringstream ss(lines[0]);
        std::string c;
        while (std::getline(ss, c, ',')) head.push_back(c);
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::stringstream ss(lines[i]);
        std::string c;
        Row r;
        std::size_t j = 0;
        while (std::getline(ss, c, ',')) r[head.at(j++)] = std::stod(c);
        // A row shorter than the header is caught here. It is still kept, so the row counts
        // checked by the callers stay meaningful.
        EXPECT_EQ(j, head.size()) << lines[i];
        rows.push_back(r);
    }
    return rows;
}

// The bundled mechanisms, interpreted once for the whole file.
class EqState : public ::testing::Test {
protected:
    // googletest runs this before the first test of a suite. EqStateCodes inherits it and is a
    // suite of its own, so it gets a new directory with freshly written mechanisms in the same
    // static members.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<mxtest::TempDir>();
        // Leaves ready_ false when a program is absent, and SetUp then skips the tests instead of
        // failing them. The directory already exists at this point, so teardown works either way.
        if (!fs::exists(mxtest::bin_dir() / "mvinterp") || !fs::exists(mxtest::bin_dir() / "eqstate")) return;
        for (const char* name : {"h2_air", "ch4_air"}) {
            const fs::path input = mxtest::source_dir() / "data" / (std::string(name) + ".inp");
            std::string out, err;
            // The output name is relative and the program runs inside dir_, which puts the linking
            // file exactly where mech() looks for it.
            const int rc = mxtest::run_in(dir_->path(), tool("mvinterp") + " '" + input.string() + "' -o " + name + ".bin",
                                          &out, &err);
            if (rc != 0) ADD_FAILURE() << "mvinterp " << name << ": " << err;
        }
        // Also reached after an interpreter failure: the tests then run and fail visibly rather
        // than being skipped.
        ready_ = true;
    }
    static void TearDownTestSuite() { dir_.reset(); }
    void SetUp() override {
        if (!ready_) GTEST_SKIP() << "mvinterp or eqstate not built";
    }

    // Path of a built program in single quotes, so that a directory name with spaces stays one
    // word of the command line.
    static std::string tool(const char* name) {
        std::string quoted(1, '\'');
        quoted += (mxtest::bin_dir() / name).string();
        quoted += '\'';
        return quoted;
    }
    // Returned without quotes because it also serves as a plain path for load_file; eqstate() adds
    // the quotes itself. Valid while dir_ is alive, that is, between suite setup and teardown.
    static fs::path mech(const char* name) { return dir_->path() / (std::string(name) + ".bin"); }

    // Runs the command inside work, so a relative --save name lands there. Both streams go to the
    // members out and err, so a test must parse or copy what it needs before the next call.
    int eqstate(const std::string& args, const char* m = "h2_air") {
        return mxtest::run_in(work.path(), tool("eqstate") + " --mech '" + mech(m).string() + "' " + args, &out, &err);
    }
    // Solves a single state and returns its CSV row. The checks here don't stop the test, so a
    // failed run gives an empty row. Callers test for that first, because operator[] on an empty
    // row would quietly supply zeros.
    Row one(const std::string& args, const char* m = "h2_air") {
        EXPECT_EQ(eqstate(args + " --csv", m), 0) << args << "\n" << err << out;
        auto rows = parse_csv(out);
        EXPECT_EQ(rows.size(), 1u) << out;
        return rows.empty() ? Row{} : rows[0];
    }

    static std::unique_ptr<mxtest::TempDir> dir_;
    static bool ready_;
    // Not static: googletest builds a new fixture object for a test, so it starts with its own
    // directory. The checks that no file, or exactly one, was left behind rely on this.
    mxtest::TempDir work;
    std::string out, err;
};
std::unique_ptr<mxtest::TempDir> EqState::dir_;
bool EqState::ready_ = false;

// The tolerance is a fraction of the expected value: 2400 with 1e-7 allows 2.4e-4. An expected
// value of zero would leave no tolerance at all.
void expect_rel(double got, double want, double tol, const std::string& what) {
    EXPECT_NEAR(got, want, tol * std::fabs(want)) << what;
}

TEST_F(EqState, DetonationOfStoichiometricHydrogenAir) {
    ASSERT_EQ(eqstate("--problem cj --T 300 --P 1 --X H2:2,O2:1,N2:3.76"), 0) << err;
    EXPECT_NE(out.find(" C-J DETONATION PROPERTIES"), std::string::npos) << out;
    double cdet = 0.0;
    // The report has fixed columns, and the number starts after 39 characters of label. If no line
    // matches, cdet stays 0 and the comparison below fails.
    for (const auto& l : lines_of(out))
        if (l.rfind(" CDET (cm/s) ", 0) == 0) cdet = std::stod(l.substr(39));
    // The known Chapman-Jouguet speed of this mixture is about 1970 m/s.
    EXPECT_NEAR(cdet, 1.97e5, 0.03e5) << out;
    // This call overwrites out, which is why the speed was taken from the report beforehand.
    Row r = one("--problem cj --T 300 --P 1 --X H2:2,O2:1,N2:3.76");
    expect_rel(r["cdet"], cdet, 1e-4, "CSV and report agree");
    EXPECT_GT(r["P"], 10.0);
    EXPECT_GT(r["c"], r["c0"]);
}

// Each code keeps the two properties it names; the others move.
struct Held {
    const char* code;
    std::vector<std::pair<const char*, const char*>> same;  // equilibrium column, initial column
};

// Takes the helpers and mechanisms from EqState and adds the problem code as a parameter, so one
// test body serves the six codes listed below.
class EqStateCodes : public EqState, public ::testing::WithParamInterface<Held> {};

TEST_P(EqStateCodes, KeepTheHeldProperties) {
    const Held& h = GetParam();
    for (const char* m : {"h2_air", "ch4_air"}) {
        // The estimates differ from the initial 300 K and 2 atm, so the search doesn't begin at
        // the state whose properties it must keep.
        Row r = one(std::string("--problem ") + h.code + " --T 300 --P 2 --T-estimate 1800 --P-estimate 5 --X " +
                        (std::string(m) == "h2_air" ? kH2Air : kCH4Air),
                    m);
        ASSERT_FALSE(r.empty());
        for (const auto& [eq, init] : h.same) {
            // Energies near zero are compared on the scale of P v = h - u.
            const bool energy = eq[0] == 'h' || eq[0] == 'u';
            // H2, O2 and N2 have zero enthalpy of formation, so at 300 K h0 of the hydrogen
            // mixture is close to zero and 1e-6 of it would be an unreachable tolerance. The
            // difference h - u supplies a scale that doesn't vanish.
            const double scale = energy ? std::max(std::fabs(r[init]), std::fabs(r["h"] - r["u"])) : std::fabs(r[init]);
            EXPECT_NEAR(r[eq], r[init], 1e-6 * scale) << m << " " << h.code << " " << eq;
        }
        // Needed because the unburned mixture, returned unchanged, would keep both held properties
        // perfectly and pass the loop above.
        EXPECT_GT(r["X_H2O"], 0.1) << m << " " << h.code << ": the fuel burned";
        double sum = 0.0;
        for (const auto& [k, v] : r)
            if (k.rfind("X_", 0) == 0) sum += v;
        EXPECT_NEAR(sum, 1.0, 1e-10) << m << " " << h.code;
    }
}

// The last argument names a test after its code, as in KeepTheHeldProperties/hp. The codes must
// therefore stay unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    AllCodes, EqStateCodes,
    ::testing::Values(Held{"hp", {{"h", "h0"}, {"P", "P0"}}}, Held{"uv", {{"u", "u0"}, {"v", "v0"}}},
                      Held{"hv", {{"h", "h0"}, {"v", "v0"}}}, Held{"ps", {{"P", "P0"}, {"s", "s0"}}},
                      Held{"sv", {{"s", "s0"}, {"v", "v0"}}}, Held{"pv", {{"P", "P0"}, {"v", "v0"}}}),
    [](const auto& info) { return std::string(info.param.code); });

TEST_F(EqState, FixedTemperatureCodesKeepTheTemperature) {
    // At 2500 K the burned gas differs from the unburned one whatever holds.
    const std::pair<const char*, const char*> codes[] = {{"tp", "P"}, {"tv", "v"}, {"ts", "s"}};
    for (const auto& [code, other] : codes) {
        // The pressure estimate is half the initial 2 atm, so tv and ts have to search. At
        // constant volume, burning fully to water takes 6.76 moles to 5.76, which would bring 2
        // atm down to about 1.70.
        Row r = one(std::string("--problem ") + code + " --T 2500 --P 2 --P-estimate 1 --X " + kH2Air);
        ASSERT_FALSE(r.empty());
        // Exact comparison: the temperature is given, not solved for, and must come through the
        // CSV unchanged.
        EXPECT_EQ(r["T"], 2500.0) << code;
        // The pressure search stops on a step below 1e-5 of P.
        expect_rel(r[other], r[std::string(other) + "0"], 2e-5, code);
        EXPECT_GT(r["X_H2O"], 0.2) << code;
    }
}

TEST_F(EqState, AdiabaticStateMatchesTheTableWrapper) {
    for (const char* m : {"h2_air", "ch4_air"}) {
        const bool h2 = std::string(m) == "h2_air";
        Row r = one(std::string("--problem hp --T 300 --P 1 --X ") + (h2 ? kH2Air : kCH4Air), m);
        ASSERT_FALSE(r.empty());

        // From here the same problem is solved by calling the library directly on the linking file
        // the command has just used.
        auto mm = mxtest::load_file(mech(m));
        int ne = 0, kk = 0, ii = 0, nfit = 0;
        mx::MVINDX(mm.i(), mm.r(), ne, kk, ii, nfit);
        mx::NameArray names(kk, 16);
        bool bad = false;
        mx::MVSYMS(mm.c(), mx::units::kStdout, mx::NameView(names), bad);
        std::vector<double> x(kk, 0.0), y(kk), yeq(kk), xeq(kk);
        // MVCOMP gives a position counted from 1, and the check requires it to be above 0 before
        // it indexes x. A failed ASSERT leaves just the lambda, not the test.
        auto set = [&](const char* n, double v) {
            int k = 0;
            mx::MVCOMP(n, mx::NameView(names), kk, k);
            ASSERT_GT(k, 0) << n;
            x[k - 1] = v;
        };
        // The library is called without the command's normalisation, so the moles are divided by
        // their sum: 2 / 6.76 is about 0.296 for H2.
        if (h2) {
            set("H2", 2 / 6.76), set("O2", 1 / 6.76), set("N2", 3.76 / 6.76);
        } else {
            set("CH4", 1 / 10.52), set("O2", 2 / 10.52), set("N2", 7.52 / 10.52);
        }
        mx::MVXTY(RView(x), mm.i(), mm.r(), RView(y));
        double h = 0.0, teq = 0.0;
        mx::MVHBMS(300.0, RView(y), mm.i(), mm.r(), h);
        std::string log;
        // Sends the wrapper's log on unit 14 into a string. The capture must be ended before log
        // goes out of scope at the end of the loop body, or the unit would keep a dangling
        // pointer.
        mx::units::capture(14, &log);
        mx::CIEQVQ(kk, RView(y), h, kPATM, 14, mm.i(), mm.r(), mm.c(), RView(yeq), teq);
        mx::units::capture(14, nullptr);
        // The wrapper works in mass fractions while the CSV has mole fractions, hence the
        // conversion before comparing.
        mx::MVYTX(RView(yeq), mm.i(), mm.r(), RView(xeq));

        expect_rel(r["T"], teq, 1e-7, std::string(m) + " T");
        // Species below 1e-6 share one absolute tolerance of 1e-13, since a relative test on tiny
        // fractions would measure rounding.
        for (int k = 1; k <= kk; ++k)
            EXPECT_NEAR(r["X_" + mx::trimmed(mx::NameView(names)(k))], xeq[k - 1], 1e-7 * std::max(xeq[k - 1], 1e-6))
                << m << " species " << k;
    }
}

TEST_F(EqState, FixedStateThenAdiabaticRecoversTheTemperature) {
    // The equilibrium mixture at 2400 K, taken as an initial state at
    // 2400 K, has the enthalpy of that state; the adiabatic problem started
    // 900 K away must come back to 2400 K and the same composition.
    const std::pair<const char*, const char*> cases[] = {{"h2_air", kH2Air}, {"ch4_air", "CH4:1,O2:2.2,N2:8.272"}};
    // The methane mixture is slightly lean: 2.2 O2 where 2 would burn the fuel, with 8.272 = 2.2 x
    // 3.76 moles of N2.
    for (const auto& [m, x0] : cases) {
        Row tp = one(std::string("--problem tp --T 2400 --P 1 --X ") + x0, m);
        ASSERT_FALSE(tp.empty());
        // Rebuilds an --X argument from the X_ columns, dropping the prefix and the zero
        // fractions. Full precision matters, because rounded fractions would shift the enthalpy
        // and with it the recovered temperature.
        std::string mix;
        for (const auto& [k, v] : tp)
            if (k.rfind("X_", 0) == 0 && v > 0.0) {
                if (!mix.empty()) mix += ',';
                mix += k.substr(2);
                mix += ':';
                mix += mx::cli::full_precision(v);
            }
        Row hp = one("--problem hp --T 2400 --P 1 --T-estimate 1500 --X '" + mix + "'", m);
        ASSERT_FALSE(hp.empty()) << m;
        // The solver's enthalpy comes from its own tables and constants, the
        // initial one from the library's: they agree to a few parts in 1e8.
        expect_rel(hp["h0"], tp["h"], 1e-6, std::string(m) + " enthalpy handed over");
        expect_rel(hp["T"], 2400.0, 1e-7, std::string(m) + " temperature recovered");
        for (const auto& [k, v] : tp)
            if (k.rfind("X_", 0) == 0) {
                EXPECT_NEAR(hp[k], v, 1e-7 * std::max(v, 1e-6)) << m << " " << k;
            }
    }
}

TEST_F(EqState, SeveralStatesInOneCall) {
    // Two temperatures and two pressures make four states, with three banners between them.
    ASSERT_EQ(eqstate(std::string("--problem hp --T 300,400 --P 1,3 --X ") + kH2Air), 0) << err;
    EXPECT_EQ(count_of(out, "EQUILIBRIUM STATE:"), 4);
    EXPECT_EQ(count_of(out, "CONTINUING TO NEW PROBLEM"), 3);
    EXPECT_EQ(count_of(out, "WORKING SPACE REQUIREMENTS"), 1) << "set up once, arrays reused";
    // The last report is not followed by a banner.
    EXPECT_GT(out.rfind("EQUILIBRIUM STATE:"), out.rfind("CONTINUING TO NEW PROBLEM"));

    ASSERT_EQ(eqstate(std::string("--problem hp --T 300,400 --P 1,3 --X ") + kH2Air + " --csv"), 0) << err;
    auto rows = parse_csv(out);
    ASSERT_EQ(rows.size(), 4u);
    // Pressure varies fastest: both pressures are solved at 300 K before 400 K begins.
    const double want[4][2] = {{300, 1}, {300, 3}, {400, 1}, {400, 3}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rows[i]["T0"], want[i][0]);
        expect_rel(rows[i]["P0"], want[i][1], 1e-7, "P0");
    }
    Row single = one(std::string("--problem hp --T 400 --P 3 --X ") + kH2Air);
    // The last of the four states is solved after three others in the same arrays. Agreement with
    // a fresh process shows that nothing from them leaks into its result.
    expect_rel(rows[3]["T"], single["T"], 1e-7, "same as a single call");
    EXPECT_GT(rows[2]["T"], rows[0]["T"]) << "a hotter start burns hotter";
}

TEST_F(EqState, SaveRecordsAreAppended) {
    const std::string args = std::string("--problem cj --P 1 --X ") + kH2Air + " --save run.sav --csv";
    ASSERT_EQ(eqstate("--T 300,350 " + args), 0) << err;
    auto first = parse_csv(out);
    ASSERT_EQ(eqstate("--T 320 " + args), 0) << err;
    auto second = parse_csv(out);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 1u);
    // The expected order is the order of writing: 300 and 350 from the first run, then 320 from
    // the second.
    first.push_back(second[0]);

    mx::RecordReader rd(std::make_unique<std::ifstream>(work.path() / "run.sav", std::ios::binary));
    const int kk = 10;  // species of the bundled hydrogen mechanism
    for (const Row& r : first) {
        std::vector<std::uint8_t> data;
        ASSERT_EQ(rd.read(data), mx::ReadStatus::Ok);
        // A record holds 8-byte reals: seven properties and kk fractions for both states, so 8 x
        // (14 + 20) = 272 bytes with ten species.
        ASSERT_EQ(data.size(), static_cast<std::size_t>(8 * (14 + 2 * kk)));
        mx::RecordCursor c(data);
        std::vector<double> v;
        for (int j = 0; j < 14 + 2 * kk; ++j) v.push_back(c.r8());
        // Initial T, P, u, h, s, v, c; the initial mole fractions; then the same
        // for the equilibrium state.
        EXPECT_EQ(v[0], r.at("T0"));
        EXPECT_EQ(v[1], r.at("P0"));
        EXPECT_EQ(v[2], r.at("u0"));
        EXPECT_EQ(v[3], r.at("h0"));
        EXPECT_EQ(v[6], r.at("c0"));
        // The equilibrium half starts after 7 + kk values, at index 17 here, so its v is at 22 and
        // its c at 23. Exact equality holds only while the CSV prints enough digits to restore a
        // double.
        EXPECT_EQ(v[7 + kk], r.at("T"));
        EXPECT_EQ(v[7 + kk + 1], r.at("P"));
        EXPECT_EQ(v[7 + kk + 5], r.at("v"));
        EXPECT_EQ(v[7 + kk + 6], r.at("c"));
    }
    std::vector<std::uint8_t> data;
    // Exactly three records: the second run added to the file and wrote nothing extra.
    EXPECT_EQ(rd.read(data), mx::ReadStatus::EndOfFile);
    // Only the save file is left behind.
    int files = 0;
    for (const auto& e : fs::directory_iterator(work.path())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1);
}

// One failing state among several: the others are printed, the failure is
// reported with its state and the interface's lines, and the run fails.
TEST_F(EqState, EveryStateIsSolvedAndEachFailureReported) {
    // 1e6 K is the upper end of the accepted range, so it passes the argument check and fails in
    // the solver. That gives status 1, where a bad argument gives 2.
    const std::string args = "--problem tp --T 2000,1e6,3000 --P 1 --X H2:2,O2:1";
    ASSERT_EQ(eqstate(args + " --csv"), 1) << err;
    const auto rows = parse_csv(out);
    ASSERT_EQ(rows.size(), 2u) << out;
    EXPECT_EQ(rows[0].at("T0"), 2000.0);
    EXPECT_EQ(rows[1].at("T0"), 3000.0);
    EXPECT_NE(err.find("eqstate: state 2 of 3 (T = 1e+06 K, P = 1 atm) failed\n"), std::string::npos) << err;
    EXPECT_NE(err.find(" ERROR RETURNING FROM VELQUOR !"), std::string::npos) << err;
    EXPECT_NE(err.find("eqstate: warning: T = 1e+06 K is outside the range of the mechanism's fits, 300 to 3500 K"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("state 1 of"), std::string::npos) << err;
    EXPECT_EQ(err.find("state 3 of"), std::string::npos) << err;

    // The report form prints both reports; no save file appears.
    ASSERT_EQ(eqstate(args + " --save run.sav"), 1);
    EXPECT_EQ(count_of(out, "EQUILIBRIUM STATE:"), 2) << out;
    // Two of the three states succeeded, yet one failure is enough for the save file to be
    // withheld.
    EXPECT_TRUE(fs::is_empty(work.path()));
}

// Values whose sum overflows are normalised like their scaled-down copies.
TEST_F(EqState, HugeFractionsNormaliseWithoutOverflow) {
    // 1e308 + 1e308 exceeds the largest double, about 1.8e308, and dividing by an infinite sum
    // would turn both fractions into 0.
    Row big = one("--T 2000 --P 1 --X H2:1e308,O2:1e308");
    Row small = one("--T 2000 --P 1 --X H2:1,O2:1");
    ASSERT_FALSE(big.empty());
    // Equality is exact because both inputs must normalise to the same halves before the solver
    // starts.
    for (const auto& [k, v] : small) EXPECT_EQ(big.at(k), v) << k;
}

TEST_F(EqState, ConstrainedSpeciesAndMonitor) {
    Row r = one(std::string("--problem tp --T 2000 --P 1 --X ") + kH2Air + " --constrain OH:0.01");
    ASSERT_FALSE(r.empty());
    expect_rel(r["X_OH"], 0.01, 1e-3, "constrained OH");
    // The unconstrained run shows that OH wouldn't reach 0.01 by itself, so the match above comes
    // from the constraint.
    Row free = one(std::string("--problem tp --T 2000 --P 1 --X ") + kH2Air);
    EXPECT_LT(free["X_OH"], 0.005) << "the constraint changed something";

    ASSERT_EQ(eqstate(std::string("--problem hp --T 300 --P 1 --X ") + kH2Air + " --monitor 1"), 0) << err;
    EXPECT_NE(out.find("Start of run monitor output"), std::string::npos);
    EXPECT_NE(out.find("State iteration: mode"), std::string::npos);
    EXPECT_NE(out.find("EQUILIBRIUM STATE:"), std::string::npos);
}

TEST_F(EqState, SolverFailureReportsAndWritesNothing) {
    // A water fraction beyond what the hydrogen can make cannot be met.
    const int rc = eqstate(std::string("--problem tp --T 2000 --P 1 --X ") + kH2Air +
                           " --constrain H2O:0.9 --save fail.sav --csv");
    EXPECT_NE(rc, 0);
    // Both streams are searched because this run uses --csv; the report form below must have the
    // message on standard output.
    EXPECT_NE((out + err).find("ERROR RETURNING FROM VELQUOR !"), std::string::npos) << out << err;
    EXPECT_EQ(out.find("T0,"), std::string::npos) << "no data on failure";
    EXPECT_TRUE(fs::is_empty(work.path())) << "no files on failure";

    ASSERT_NE(eqstate(std::string("--problem tp --T 2000 --P 1 --X ") + kH2Air + " --constrain H2O:0.9"), 0);
    EXPECT_NE(out.find(" ERROR RETURNING FROM VELQUOR !"), std::string::npos) << out;
    // After every remedy failed, standard error names the state.
    EXPECT_NE(err.find(" No equilibrium found at T = 2.000000E+03 K, P = 1.013250E+05 Pa"), std::string::npos)
        << err;
    // The failure message lists the initial mole fractions: O2 is 1 / 6.76 = 0.147929.
    EXPECT_NE(err.find("\n   O2               1.479290E-01\n"), std::string::npos) << err;
}

// A text mechanism whose thermo data come in a file of their own, as
// many published mechanisms ship, gives the answer of the whole file.
TEST_F(EqState, ThermoFromAFileOfItsOwn) {
    const std::string text = mxtest::read_file(mxtest::source_dir() / "data" / "h2_air.inp");
    // The split relies on THERMO coming before REACTIONS in the bundled file. The text between
    // them becomes therm.dat, and the rest, joined together, becomes mech.inp.
    const std::size_t from = text.find("THERMO"), to = text.find("REACTIONS");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    {
        // These streams are temporaries, closed at the end of their statements, so the files are
        // complete before a program reads them.
        std::ofstream(work.path() / "mech.inp") << text.substr(0, from) << text.substr(to);
        std::ofstream(work.path() / "therm.dat") << text.substr(from, to - from);
        std::ofstream(work.path() / "whole.inp") << text;
    }
    const std::string args = " --problem hp --T 300 --P 1 --X " + std::string(kH2Air) + " --csv";
    const std::string cmd = tool("eqstate") + " --mech ";
    std::string want;
    ASSERT_EQ(mxtest::run_in(work.path(), cmd + "whole.inp" + args, &want, &err), 0) << err;
    ASSERT_EQ(mxtest::run_in(work.path(), cmd + "mech.inp --thermo therm.dat" + args, &out, &err), 0) << err;
    // The whole output must match character for character, which holds the two ways of supplying
    // thermo data to identical numbers.
    EXPECT_EQ(out, want);
    EXPECT_EQ(err, "");

    // Without the thermo file the command line is still well formed, so the status is 1 and not
    // the 2 of a usage error.
    EXPECT_EQ(mxtest::run_in(work.path(), cmd + "mech.inp" + args, &out, &err), 1);
    EXPECT_NE(err.find("no thermo data for species"), std::string::npos) << err;
    EXPECT_EQ(out, "");
    // A linking file carries its thermo: a second source is a mistake.
    EXPECT_EQ(eqstate("--thermo therm.dat" + args), 2);
    EXPECT_NE(err.find("--thermo applies to a text mechanism"), std::string::npos) << err;
    EXPECT_EQ(out, "");
}

TEST_F(EqState, HelpAndArgumentErrors) {
    ASSERT_EQ(eqstate("--help"), 0);
    // The spaces on both sides make the code match as an entry of the list and not as letters
    // inside a longer word.
    for (const char* code : {"tp", "tv", "ts", "pv", "hp", "ps", "uv", "hv", "sv", "cj"})
        EXPECT_NE(out.find(std::string("  ") + code + "  "), std::string::npos) << code;

    struct Case {
        const char* args;
        const char* message;
    };
    // The message is a part of the expected first error line. 5e-324 is the smallest positive
    // double, so it gets past the sign check and must be stopped by the range check, while 1e309
    // is too large for a double. The case ending in --save works because eqstate() puts these
    // arguments last.
    const Case cases[] = {
        {"--problem xy --T 300 --P 1 --X H2:1", "unknown code 'xy'"},
        {"--P 1 --X H2:1", "--T is required"},
        {"--T 300 --X H2:1", "--P is required"},
        {"--T 300,abc --P 1 --X H2:1", "'abc' is not a number"},
        {"--T 300 --P 1,-2 --X H2:1", "pressures must be positive"},
        {"--T 300 --P 5e-324 --X H2:1", "'5e-324' is outside the valid range 1e-10 to 1e+10 atm"},
        {"--T 300 --P 1e300 --X H2:1", "outside the valid range 1e-10 to 1e+10 atm"},
        {"--T 2e6 --P 1 --X H2:1", "'2e6' is outside the valid range 1 to 1e+06 K"},
        {"--T nan --P 1 --X H2:1", "'nan' is not a number"},
        {"--T 300 --P inf --X H2:1", "'inf' is not finite"},
        {"--T 300 --P 1 --X H2:1e309", "'1e309' is not finite"},
        {"--T 300 --T 400 --P 1 --X H2:1", "option --T is given more than once"},
        {"--T 300 --P 1 --X H2:1 --csv --csv", "option --csv is given more than once"},
        {"--T 300 --P 1", "one of --X and --Y"},
        {"--T 300 --P 1 --X H2:1,XX:2", "unknown species 'XX'"},
        {"--T 300 --P 1 --Y H2:1,XX:2", "unknown species 'XX'"},
        {"--T 300 --P 1 --X H2:1 --constrain ZZ:0.1", "unknown species 'ZZ'"},
        {"--T 300 --P 1 --X H2:1 --constrain OH:2", "between 0 and 1"},
        {"--T 300 --P 1 --X H2:1 --monitor two", "not a whole number"},
        {"--T 300 --P 1 --X H2:1 --T-estimate 0", "must be positive"},
        {"--T 300 --P 1 --X H2:1 --bogus", "unknown option '--bogus'"},
        {"--T 300 --P 1 --X H2:1 --save", "needs a value"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(eqstate(c.args), 2) << c.args;
        auto lines = lines_of(err);
        // Fatal, since the next checks index the first two lines.
        ASSERT_GE(lines.size(), 2u) << c.args;
        EXPECT_EQ(lines[0].rfind("eqstate: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.message), std::string::npos) << c.args << "\n" << err;
        EXPECT_EQ(lines[1].rfind("usage: eqstate", 0), 0u) << err;
        EXPECT_EQ(out, "") << c.args;
    }
    // Checked once after the loop, so it covers the help call and the whole list of rejected
    // command lines.
    EXPECT_TRUE(fs::is_empty(work.path()));
}

}  // namespace
