// eqtable's files written while the table is computed, and the PDF table's
// a block at a time: the same bytes as a table written at once, HDF5 rows
// taken in any ranges, and nothing left behind by a run that fails or is
// interrupted.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "io/units.h"
#include "tests/support/paths.h"
#include "tools/eqtable/eqtable.h"
#include "tools/eqtable/output.h"
#include "tools/eqtable/pdf.h"

namespace {

namespace fs = std::filesystem;

// CSV numbers keep printf's %.17g characters, at the edges of the range too.
TEST(EqtableCsv, NumbersAreThoseOfPercent17g) {
    const double values[] = {0.0, -0.0, 1.0, 0.1, 1.0 / 3.0, 2.5e-7, 1e-5, 1e16, 1e17, 123456789012345678.0,
                             1e22, DBL_MAX, DBL_MIN, 4.9406564584124654e-324, 2.2250738585072009e-308, -300.5,
                             101325.0, HUGE_VAL, -HUGE_VAL};
    for (double v : values) {
        char want[40];
        std::snprintf(want, sizeof want, "%.17g", v);
        std::ostringstream got;
        eqtable::put(got, v);
        EXPECT_EQ(got.str(), want);
    }
    std::ostringstream nan;
    eqtable::put(nan, std::nan(""));
    EXPECT_EQ(nan.str(), "NaN");
}

eqtable::Settings hydrogen_air(const fs::path& dir) {
    eqtable::Settings s;
    s.mech = (mxtest::source_dir() / "data" / "h2_air.inp").string();
    s.fuel = "H2:1";
    s.P_atm = {1.0, 3.0};
    s.heat_loss = {0.0, 0.4, 0.8};
    s.points = 101;
    s.quiet = true;
    s.csv = (dir / "t.csv").string();
    s.hdf5 = (dir / "t.h5").string();
    return s;
}

eqtable::Problem problem(const eqtable::Settings& s) {
    mx::units::reset();
    return eqtable::prepare(s);
}

// The names in `dir`, its files and any temporary one.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Written as its points come on several workers, a table's files are those
// of the table computed on one thread and written at once: with every
// species or a few, independent points or lines along Z.
TEST(TableWriting, WrittenWhileComputedIsTheTableWrittenAtOnce) {
    struct Case {
        std::vector<std::string> species;
        bool continuation;
    };
    for (const Case& c : {Case{{}, false}, Case{{"OH", "H2O"}, false}, Case{{"H2O"}, true}}) {
        mxtest::TempDir dir;
        fs::create_directories(dir.path() / "stream");
        eqtable::Settings s = hydrogen_air(dir.path() / "stream");
        s.species = c.species;
        s.continuation = c.continuation;
        s.threads = 4;
        const eqtable::Problem p = problem(s);
        const eqtable::Table streamed = eqtable::compute_writing(s, p, eqtable::run_options(s, false));

        eqtable::RunOptions one = eqtable::run_options(s, false);
        one.threads = 1;
        const eqtable::Table t = eqtable::compute_table(p, one, s.species);
        const std::vector<eqtable::Column> cols = eqtable::columns_of(t, s.species);
        const bool status = eqtable::status_column(s, t, false);
        // In one piece: the file is far shorter.
        eqtable::write_csv(t, cols, status, (dir.path() / "t.csv").string(), std::size_t{1} << 24);
        eqtable::write_hdf5(t, cols, status, eqtable::file_attributes(s, p), (dir.path() / "t.h5").string());

        const std::string what = std::to_string(c.species.size()) + " species" + (c.continuation ? ", lines" : "");
        ASSERT_EQ(streamed.size(), t.size()) << what;
        const std::string csv = mxtest::read_file(dir.path() / "t.csv");
        EXPECT_GT(csv.size(), 100000u) << what;
        EXPECT_LT(csv.size(), std::size_t{1} << 24) << what;
        EXPECT_TRUE(mxtest::read_file(dir.path() / "stream" / "t.csv") == csv) << what;
        EXPECT_TRUE(mxtest::read_file(dir.path() / "stream" / "t.h5") == mxtest::read_file(dir.path() / "t.h5"))
            << what;
        EXPECT_EQ(names_in(dir.path() / "stream"), (std::vector<std::string>{"t.csv", "t.h5"}))
            << what << ": only the two files";
    }
}

// The HDF5 datasets' rows in ranges that cut the axes anywhere (a point,
// part of a Z line, several lines and part of the next) make the file
// written in one range.
TEST(TableWriting, Hdf5RowsInAnyRangesMakeTheSameFile) {
    mxtest::TempDir dir;
    eqtable::Settings s = hydrogen_air(dir.path());
    s.points = 21;
    s.keep_going = true;  // the status dataset too
    const eqtable::Problem p = problem(s);
    const eqtable::Table t = eqtable::compute_table(p, eqtable::RunOptions{});
    const std::vector<eqtable::Column> cols = eqtable::columns_of(t, {});
    const auto attributes = eqtable::file_attributes(s, p);
    const fs::path whole = dir.path() / "whole.h5", pieces = dir.path() / "pieces.h5";
    eqtable::write_hdf5(t, cols, true, attributes, whole.string());
    eqtable::write_hdf5(attributes, pieces.string(), [&](eqtable::Hdf5Rows& file) {
        file.begin(t, cols, true);
        std::size_t first = 0;
        for (std::size_t n : {1, 4, 16, 42, 21, 5}) {
            file.rows(first, first + n);
            first += n;
        }
        ASSERT_LT(first, t.size());
        file.rows(first, t.size());
    });
    const std::string bytes = mxtest::read_file(whole);
    EXPECT_GT(bytes.size(), 126u * cols.size() * 8);
    EXPECT_TRUE(mxtest::read_file(pieces) == bytes);
}

// A row that cannot be formatted stops the writing with its error: the
// other workers, ahead of it, do not wait for room behind it for ever.
TEST(TableWriting, FormattingErrorEndsTheRows) {
    mxtest::TempDir dir;
    eqtable::Settings s = hydrogen_air(dir.path());
    s.points = 1000;  // 47 blocks of rows, more than two workers keep ahead
    const eqtable::Problem p = problem(s);
    const eqtable::Table t = eqtable::compute_table(p, eqtable::RunOptions{});
    const std::vector<eqtable::Column> cols = eqtable::columns_of(t, {});
    const eqtable::StatusOf failing = [](std::size_t n) -> const char* {
        if (n == 5) throw std::runtime_error("no status");
        return "ok";
    };
    std::promise<std::string> outcome;
    std::future<std::string> done = outcome.get_future();
    std::thread writing([&] {
        std::ostringstream os;
        try {
            eqtable::put_rows(os, t, cols, failing, 2, 0, t.size());
            outcome.set_value("no error");
        } catch (const std::exception& e) {
            outcome.set_value(e.what());
        }
    });
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "put_rows still waiting after 60 s\n");
        std::abort();
    }
    writing.join();
    EXPECT_EQ(done.get(), "no status");
}

// A point that fails leaves no file and no temporary one unless the run
// keeps going, when both files hold every row with its status.
TEST(TableWriting, FailedPointLeavesNoFileUnlessKeptGoing) {
    mxtest::TempDir dir;
    eqtable::Settings s = hydrogen_air(dir.path());
    // Products at 100 K lie below what the programs' search brackets.
    s.programs_route = true;
    s.heat_loss = {0.0, 1.0};
    s.T_min = 100.0;
    s.points = 21;
    s.threads = 3;
    const eqtable::Problem p = problem(s);
    const eqtable::Table failed = eqtable::compute_writing(s, p, eqtable::run_options(s, false));
    EXPECT_TRUE(failed.any_failed());
    EXPECT_TRUE(names_in(dir.path()).empty());

    s.keep_going = true;
    const eqtable::Table kept = eqtable::compute_writing(s, p, eqtable::run_options(s, false));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"t.csv", "t.h5"}));
    const std::string csv = mxtest::read_file(dir.path() / "t.csv");
    EXPECT_NE(csv.find(",status\n"), std::string::npos);
    EXPECT_NE(csv.find(",failed\n"), std::string::npos);
    EXPECT_EQ(static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n')), 1 + kept.size());
}

// A termination during the sweep ends the run as the signal does and
// leaves neither file nor a temporary one (a shell's background job
// ignores interrupts, so the test sends SIGTERM).
TEST(TableWriting, TerminationLeavesNoFile) {
    mxtest::TempDir dir;
    const std::string eqtable = (mxtest::bin_dir() / "eqtable").string();
    const std::string command = eqtable + " --mech '" + (mxtest::source_dir() / "data" / "h2_air.inp").string() +
                                "' --fuel H2:1 --heat-loss 0,0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8,0.9 --points 40001 "
                                "-j 2 --quiet -o t.csv --hdf5 t.h5";
    std::string out;
    const int rc = mxtest::run_in(dir.path(), command + " & sleep 0.5; kill -TERM $!; wait $!; echo status $?", &out);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "status " + std::to_string(128 + SIGTERM) + "\n") << "the run ended before the interrupt";
    EXPECT_TRUE(names_in(dir.path()).empty());
}

// An interrupt the process ignores (a shell's background job does) stops
// nothing: the table is written whole.
TEST(TableWriting, IgnoredInterruptIsNoStop) {
    mxtest::TempDir dir;
    const std::string eqtable = (mxtest::bin_dir() / "eqtable").string();
    const std::string command = eqtable + " --mech '" + (mxtest::source_dir() / "data" / "h2_air.inp").string() +
                                "' --fuel H2:1 --heat-loss 0,0.1,0.2,0.3 --points 20001 -j 2 --quiet -o t.csv --hdf5 t.h5";
    std::string out;
    ASSERT_EQ(mxtest::run_in(dir.path(), command + " & sleep 0.3; kill -INT $!; wait $!; echo status $?", &out), 0);
    EXPECT_EQ(out, "status 0\n");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"t.csv", "t.h5"}));
    const std::string csv = mxtest::read_file(dir.path() / "t.csv");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 4 * 20001);
}

}  // namespace

namespace {

// On a terminal the progress bar counts the rows written, in order, up to
// the table's size.
TEST(TableWriting, ProgressCountsUpToEveryRow) {
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "no script(1) to give the run a terminal";
    mxtest::TempDir dir;
    const std::string eqtable = (mxtest::bin_dir() / "eqtable").string();
    const std::string command = eqtable + " --mech '" + (mxtest::source_dir() / "data" / "h2_air.inp").string() +
                                "' --fuel H2:1 --heat-loss 0,0.5 --points 3001 -j 3 -o t.csv --hdf5 t.h5";
    std::string out;
    ASSERT_EQ(mxtest::run_in(dir.path(), "script -qec \"" + command + "\" /dev/null", &out), 0);
    std::vector<long> counts;
    for (std::size_t at = out.find("/6002 points"); at != std::string::npos; at = out.find("/6002 points", at + 1)) {
        const std::size_t begin = out.find_last_not_of("0123456789", at - 1) + 1;
        counts.push_back(std::stol(out.substr(begin, at - begin)));
    }
    ASSERT_FALSE(counts.empty()) << out;
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end())) << out;
    EXPECT_EQ(counts.back(), 6002) << out;
    EXPECT_EQ(std::count(counts.begin(), counts.end(), 6002), 1) << out;
}

}  // namespace

namespace {

// The PDF table averaged and written a block at a time makes the files of
// the whole table averaged and written at once, whatever the blocks: a line
// each, every line at one or two variance levels (rows out of the files'
// order, held until their place), or the table in one; on one worker or
// several, and with failed points and points without a complete-combustion
// temperature in the rows held (their status column).
TEST(AveragedWriting, BlocksMakeTheFilesOfTheWholeTable) {
    mxtest::TempDir dir;
    eqtable::Settings s = hydrogen_air(dir.path());
    s.points = 41;
    s.species = {"OH", "H2O"};
    s.plot = (dir.path() / "t.svg").string();
    eqtable::Problem p = problem(s);
    p.S = {0.0, 0.05, 0.3, 1.0};
    eqtable::RunOptions run = eqtable::run_options(s, false);
    const eqtable::Table lam = eqtable::compute_table(p, run, s.species);
    eqtable::Table failing = lam;
    failing.failure[1 * lam.Z.size() + 20] = "planted";
    failing.cc_failure[4 * lam.Z.size() + 7] = "planted";

    for (const auto& [laminar, status] : {std::pair{&lam, eqtable::status_column(s, lam, false)}, {&failing, true}}) {
        const eqtable::Table whole = eqtable::beta_average(*laminar, p.S, p.Z_mean, s.species, 1);
        const std::vector<eqtable::Column> cols = eqtable::columns_of(whole, s.species);
        fs::remove(s.csv);
        fs::remove(s.hdf5);
        eqtable::write_csv(whole, cols, status, s.csv);
        eqtable::write_hdf5(whole, cols, status, eqtable::file_attributes(s, p), s.hdf5);
        eqtable::write_svg(whole, s.plot);
        const std::string csv = mxtest::read_file(s.csv), h5 = mxtest::read_file(s.hdf5),
                          svg = mxtest::read_file(s.plot);
        ASSERT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 2 * 3 * 4 * 41);
        if (laminar == &failing) {
            ASSERT_NE(csv.find(",failed\n"), std::string::npos);
            ASSERT_NE(csv.find(",no_cc_temperature\n"), std::string::npos);
        }

        const std::size_t line = p.S.size() * lam.Z.size(), level = 2 * 3 * lam.Z.size();
        for (const int threads : {1, 4})
            for (std::size_t points : {line, level, 2 * level + 1, std::size_t{1} << 30}) {
                fs::remove(s.csv);
                fs::remove(s.hdf5);
                fs::remove(s.plot);
                run.threads = threads;
                eqtable::write_averaged(s, p, *laminar, status, run, points);
                const std::string what = std::to_string(points) + " points a block, " + std::to_string(threads) +
                                         " workers" + (status ? ", status" : "");
                EXPECT_TRUE(mxtest::read_file(s.csv) == csv) << what;
                EXPECT_TRUE(mxtest::read_file(s.hdf5) == h5) << what;
                EXPECT_TRUE(mxtest::read_file(s.plot) == svg) << what;
                EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"t.csv", "t.h5", "t.svg"})) << what;
            }
    }
}

// The whole table if it fits, else every line at as many levels as fit in
// even parts (the last part a pressure at a time), else whole pressures
// while they fit, else a pressure's heat-loss levels in even parts of at
// most what fits, a line at least; together they cover the table, lines in
// order within each part of levels.
TEST(AveragedWriting, BlocksCoverTheTable) {
    eqtable::Table shape;
    shape.P = {1, 2, 3};
    shape.heat_loss = {0, 0.1, 0.2, 0.3, 0.4};
    shape.S = {0, 0.2, 0.5, 0.7, 1.0};
    shape.Z = std::vector<double>(10, 0.5);
    const std::size_t line = 50, level = 150;
    struct Case {
        std::size_t points;
        std::vector<std::size_t> lines, levels;  // of each block
    };
    const std::vector<std::size_t> ones(15, 1), fives(15, 5);
    for (const Case& c : {Case{1, ones, fives}, Case{2 * line, {1, 2, 2, 1, 2, 2, 1, 2, 2}, std::vector<std::size_t>(9, 5)},
                          Case{level, {15, 15, 15, 15, 5, 5, 5}, {1, 1, 1, 1, 1, 1, 1}},
                          Case{2 * level, {15, 15, 5, 5, 5}, {1, 2, 2, 2, 2}}, Case{4 * level + 1, {15, 5, 5, 5}, {2, 3, 3, 3}},
                          Case{5 * level, {15}, {5}}}) {
        const std::vector<eqtable::Lines> blocks = eqtable::average_blocks(shape, c.points);
        std::vector<std::size_t> lines, levels;
        std::vector<std::size_t> next(shape.S.size() + 1, 0);  // the next line of each first level
        std::size_t points = 0;
        for (const eqtable::Lines& b : blocks) {
            EXPECT_TRUE(b.p1 == b.p0 + 1 || (b.g0 == 0 && b.g1 == 5)) << "not a rectangle";
            EXPECT_EQ(b.p0 * 5 + b.g0, next[b.s0]);
            next[b.s0] = (b.p1 - 1) * 5 + b.g1;
            lines.push_back((b.p1 - b.p0) * (b.g1 - b.g0));
            levels.push_back(b.s1 - b.s0);
            points += lines.back() * levels.back() * shape.Z.size();
            EXPECT_LE(lines.back() * levels.back() * shape.Z.size(), std::max(c.points, line));
        }
        EXPECT_EQ(points, shape.size()) << c.points << " points";
        EXPECT_EQ(lines, c.lines) << c.points << " points";
        EXPECT_EQ(levels, c.levels) << c.points << " points";
    }
}

// An interrupt while the blocks are written leaves neither file nor a
// temporary one.
TEST(AveragedWriting, InterruptLeavesNoFile) {
    mxtest::TempDir dir;
    eqtable::Settings s = hydrogen_air(dir.path());
    s.points = 21;
    eqtable::Problem p = problem(s);
    p.S = {0.0, 0.5};
    const eqtable::RunOptions run = eqtable::run_options(s, false);
    const eqtable::Table lam = eqtable::compute_table(p, run, s.species);
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &old), 0);
    ASSERT_EQ(raise(SIGTERM), 0);
    std::string error;
    try {
        eqtable::write_averaged(s, p, lam, false, run, 1);
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    int taken = 0;
    sigwait(&term, &taken);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_EQ(error, "interrupted");
    EXPECT_TRUE(names_in(dir.path()).empty());
}

// A termination while a block is averaged ends the run as the signal does
// and leaves neither file nor a temporary one.
TEST(AveragedWriting, TerminationWhileAveragingLeavesNoFile) {
    mxtest::TempDir dir;
    const std::string command = (mxtest::bin_dir() / "eqtable").string() + " --mech '" +
                                (mxtest::source_dir() / "data" / "h2_air.inp").string() +
                                "' --fuel H2:1 --heat-loss 0,0.5 --points 6001 --pdf beta --variance-levels 11 "
                                "-j 2 --quiet -o t.csv --hdf5 t.h5";
    std::string out;
    ASSERT_EQ(mxtest::run_in(dir.path(), command + " & sleep 1; kill -TERM $!; wait $!; echo status $?", &out), 0);
    EXPECT_EQ(out, "status " + std::to_string(128 + SIGTERM) + "\n") << "the run ended before the interrupt";
    EXPECT_TRUE(names_in(dir.path()).empty());
}

// The size check counts the laminar table and one block of the PDF table:
// within a 2 GB address space, a million laminar points averaged over 11
// levels (3 GB whole) are taken, and so is a single line of a million means
// (2.5 GB whole, held a few levels at a time), but not the laminar table of
// ten times the lines, nor a line whose one level does not fit.
TEST(AveragedWriting, SizeCheckCountsOneBlock) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory needs the address space the limit takes";
#endif
    if (static_cast<double>(::sysconf(_SC_PHYS_PAGES)) * static_cast<double>(::sysconf(_SC_PAGESIZE)) < 2.2e9)
        GTEST_SKIP() << "less memory than the case";
    auto fits = [](std::size_t nP, std::size_t nG, std::size_t nZ, std::size_t nM) {
        try {
            eqtable::check_size(53, nP, nG, nZ, 11, 12, nM);
            return true;
        } catch (const eqtable::UsageError&) {
            return false;
        }
    };
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &old), 0);
    if (old.rlim_cur != RLIM_INFINITY && old.rlim_cur < (rlim_t{1} << 31)) GTEST_SKIP() << "a lower limit already";
    struct rlimit lim = old;
    lim.rlim_cur = rlim_t{1} << 31;
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &lim), 0);
    const bool taken = fits(5, 20, 10000, 10000);
    const bool many_lines = fits(50, 20, 10000, 10000);
    const bool long_line = fits(1, 1, 1000, 1000000);
    const bool longer_line = fits(1, 1, 1000, 10000000);
    ::setrlimit(RLIMIT_AS, &old);
    EXPECT_TRUE(taken);
    EXPECT_FALSE(many_lines);
    EXPECT_TRUE(long_line);
    EXPECT_FALSE(longer_line);
}

}  // namespace
