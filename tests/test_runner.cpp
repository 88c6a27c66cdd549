// The parallel runner: a mechanism loaded once, points on any number of
// threads giving bit-identical results, failing points kept apart, and
// chains of points started from their neighbours.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <chrono>
#include <condition_variable>
#include <thread>

#include <cstring>
#include <fstream>
#include <iterator>

#include "io/stop.h"
#include "io/units.h"
#include "mixture/context.h"
#include "mixture/mixture.h"
#include "mixture/runner.h"
#include "tests/support/paths.h"
#include "tests/support/sweeps.h"

namespace {

std::filesystem::path gri30() { return mxtest::reference_dir() / "linking" / "gri30.chem.bin"; }

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

void expect_identical(const std::vector<mx::AdiabaticResult>& a, const std::vector<mx::AdiabaticResult>& b,
                      const char* what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].ok, b[i].ok) << what << " point " << i;
        EXPECT_TRUE(same_bits({a[i].TEQ}, {b[i].TEQ})) << what << " point " << i;
        EXPECT_TRUE(same_bits(a[i].YEQ, b[i].YEQ)) << what << " point " << i;
        EXPECT_EQ(a[i].message, b[i].message) << what << " point " << i;
    }
}

class GriRunner : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!mxtest::have_reference()) return;
        try {
            mech = new mx::Mechanism(mx::load_mechanism(gri30().string()));
        } catch (const mx::FatalStop&) {
            return;  // each test then fails on the missing mechanism
        }
        points = mxtest::methane_air_sweep(*mech);
    }
    static void TearDownTestSuite() {
        delete mech;
        mech = nullptr;
    }
    void SetUp() override {
        if (!mxtest::have_reference()) GTEST_SKIP() << "no reference directory";
        ASSERT_NE(mech, nullptr) << gri30();
    }
    static mx::Mechanism* mech;
    static std::vector<mx::AdiabaticPoint> points;
};
mx::Mechanism* GriRunner::mech = nullptr;
std::vector<mx::AdiabaticPoint> GriRunner::points;

// The sweep the way the methane program runs it: one state carried from
// point to point.
std::vector<mx::AdiabaticResult> serial_carried(const mx::Mechanism& mech, const std::vector<mx::AdiabaticPoint>& pts) {
    mx::Context ctx(mech);
    mx::UseContext use(ctx);
    std::string log;
    mx::units::capture(14, &log);
    mx::WorkArrays w = mech.work_copy();
    std::vector<mx::AdiabaticResult> out;
    for (const mx::AdiabaticPoint& p : pts) {
        mx::AdiabaticResult r;
        std::vector<double> y = p.Y;
        r.YEQ.assign(y.size(), 0.0);
        mx::CIEQVQ(mech.nspec, mx::RView(y), p.H, p.P, 14, w.iw(), w.rw(), w.cw(), mx::RView(r.YEQ), r.TEQ);
        r.ok = true;
        out.push_back(r);
    }
    return out;
}

TEST_F(GriRunner, SameResultsOnOneTwoAndEightThreadsAsTheSerialSweep) {
    const auto one = mx::run_adiabatic_points(*mech, points, 1);
    ASSERT_EQ(one.size(), 101u);
    for (std::size_t i = 0; i < one.size(); ++i) ASSERT_TRUE(one[i].ok) << i << ": " << one[i].message;
    // adiabatic flame temperatures: air stays at 300 K, the flame near stoichiometric passes 2000 K
    EXPECT_NEAR(one[0].TEQ, 300.0, 1e-6);
    double tmax = 0;
    for (const auto& r : one) tmax = std::max(tmax, r.TEQ);
    EXPECT_GT(tmax, 2000.0);
    EXPECT_LT(tmax, 2400.0);

    expect_identical(one, mx::run_adiabatic_points(*mech, points, 2), "2 threads");
    expect_identical(one, mx::run_adiabatic_points(*mech, points, 8), "8 threads");
    expect_identical(one, serial_carried(*mech, points), "serial sweep");
}

TEST_F(GriRunner, FailedPointsAreReportedAndTheOthersUnchanged) {
    std::vector<mx::AdiabaticPoint> pts(points.begin(), points.begin() + 12);
    const auto clean = mx::run_adiabatic_points(*mech, pts, 1);
    pts[3].Y[0] = -1.0e-3;  // CIEQVQ refuses a negative species
    pts[7].Y.pop_back();    // one mass fraction short
    const auto r = mx::run_adiabatic_points(*mech, pts, 4);
    ASSERT_EQ(r.size(), pts.size());
    EXPECT_FALSE(r[3].ok);
    EXPECT_NE(r[3].message.find("cieqvq: stopping - called with negative species"), std::string::npos) << r[3].message;
    EXPECT_FALSE(r[7].ok);
    EXPECT_NE(r[7].message.find("mass fractions"), std::string::npos) << r[7].message;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        if (i == 3 || i == 7) continue;
        EXPECT_TRUE(r[i].ok) << i;
        EXPECT_TRUE(same_bits(r[i].YEQ, clean[i].YEQ)) << i;
        EXPECT_TRUE(same_bits({r[i].TEQ}, {clean[i].TEQ})) << i;
    }
}

// The shorter route's independent points: each one bit for bit what it gives
// on a context of its own, whatever the worker solved before it (the sweep
// in order and reversed, on one and eight threads, a failing point among them).
TEST_F(GriRunner, FastRouteIndependentPointsGiveWhatEachGivesAlone) {
    const bool fast = true;
    std::vector<mx::AdiabaticResult> alone;
    for (const mx::AdiabaticPoint& p : points) alone.push_back(mx::run_adiabatic_points(*mech, {p}, 1, 1, fast)[0]);
    expect_identical(alone, mx::run_adiabatic_points(*mech, points, 1, 1, fast), "in order");
    expect_identical(alone, mx::run_adiabatic_points(*mech, points, 8, 1, fast), "8 threads");
    std::vector<mx::AdiabaticPoint> reversed(points.rbegin(), points.rend());
    reversed[50].Y[0] = -1.0e-3;  // stops; the points after it start as before
    auto r = mx::run_adiabatic_points(*mech, reversed, 1, 1, fast);
    EXPECT_FALSE(r[50].ok);
    r[50] = alone[points.size() - 1 - 50];
    std::reverse(r.begin(), r.end());
    expect_identical(alone, r, "reversed");
}

// Chains of 25 (the last one point): each point after a chain's first starts
// from its neighbour's equilibrium.
constexpr std::size_t kChain = 25;

// The solver stops its temperature search on a step below 1e-8 of T, so two
// starts of one point agree to that; a temperature error of 1e-8 T (2.5e-5 K
// at most here) moves no equilibrium mass fraction by more than a few 1e-8,
// and 1e-7 leaves room for the composition's own convergence.
void expect_within_tolerance(const mx::AdiabaticResult& a, const mx::AdiabaticResult& b, std::size_t i) {
    ASSERT_TRUE(a.ok && b.ok) << i << ": " << a.message << b.message;
    EXPECT_NEAR(a.TEQ, b.TEQ, 1e-8 * b.TEQ) << "point " << i;
    for (std::size_t k = 0; k < b.YEQ.size(); ++k) EXPECT_NEAR(a.YEQ[k], b.YEQ[k], 1e-7) << "point " << i << " k " << k;
}

TEST_F(GriRunner, ChainsMatchTheIndependentStartsOnAnyThreadCount) {
    const auto independent = mx::run_adiabatic_points(*mech, points, 4);
    const auto one = mx::run_adiabatic_points(*mech, points, 1, kChain);
    for (std::size_t i = 0; i < points.size(); ++i) expect_within_tolerance(one[i], independent[i], i);
    // A chain's first point is started fresh, as an independent one.
    for (std::size_t i = 0; i < points.size(); i += kChain) EXPECT_TRUE(same_bits({one[i].TEQ}, {independent[i].TEQ}));
    // Some later point did take another course, or the chain did nothing.
    std::size_t differ = 0;
    for (std::size_t i = 0; i < points.size(); ++i) differ += !same_bits({one[i].TEQ}, {independent[i].TEQ});
    EXPECT_GT(differ, 0u);
    expect_identical(one, mx::run_adiabatic_points(*mech, points, 3, kChain), "3 threads");
    expect_identical(one, mx::run_adiabatic_points(*mech, points, 8, kChain), "8 threads");
}

TEST_F(GriRunner, APointThatStopsInAChainLosesNoOther) {
    std::vector<mx::AdiabaticPoint> pts(points.begin() + 20, points.begin() + 32);
    const auto independent = mx::run_adiabatic_points(*mech, pts, 1);
    pts[0].Y[0] = -1.0e-3;  // the chain's first point
    pts[3].Y[0] = -1.0e-3;  // one inside it
    const auto r = mx::run_adiabatic_points(*mech, pts, 2, 6);
    for (std::size_t i : {0u, 3u}) {
        EXPECT_FALSE(r[i].ok) << i;
        EXPECT_NE(r[i].message.find("called with negative species"), std::string::npos) << r[i].message;
    }
    for (std::size_t i = 0; i < pts.size(); ++i)
        if (i != 0 && i != 3) expect_within_tolerance(r[i], independent[i], i);
}

TEST_F(GriRunner, LoadsFromBytesAsFromTheFileAndLeavesTheCallersUnitsAlone) {
    std::ifstream in(gri30(), std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    mx::units::reset();
    std::string mine;
    mx::units::capture(6, &mine);
    const mx::Mechanism m = mx::load_mechanism(bytes);
    EXPECT_TRUE(mine.empty());  // the banner went to the loader's own units
    mx::units::capture(6, nullptr);
    EXPECT_EQ(m.work.I, mech->work.I);
    EXPECT_TRUE(same_bits(m.work.R, mech->work.R));
    EXPECT_EQ(m.blocks.MVSTRT.slot, mech->blocks.MVSTRT.slot);
    EXPECT_EQ(m.nspec, 53);
    EXPECT_EQ(mx::units::file_name(10), "");  // the caller's unit 10 was never connected
}

// A context made for the mechanism needs nothing more after any reset: its
// points come out as the runner's, on a thread whose own blocks are empty.
TEST_F(GriRunner, AContextForTheMechanismKeepsItsBlocksThroughResets) {
    const std::vector<mx::AdiabaticPoint> pts(points.begin(), points.begin() + 3);
    const std::vector<mx::AdiabaticResult> expected = mx::run_adiabatic_points(*mech, pts, 1);
    mx::Context ctx(*mech);
    mx::UseContext use(ctx);
    std::string log;
    std::vector<mx::AdiabaticResult> got;
    mx::WorkArrays w = mech->work_copy();
    for (const mx::AdiabaticPoint& p : pts) {
        ctx.reset();
        mx::units::capture(14, &log);
        EXPECT_EQ(mx::MVSTRT->slot, mech->blocks.MVSTRT.slot);
        mx::AdiabaticResult r;
        std::vector<double> y = p.Y;
        r.YEQ.assign(y.size(), 0.0);
        mx::CIEQVQ(mech->nspec, mx::RView(y), p.H, p.P, 14, w.iw(), w.rw(), w.cw(), mx::RView(r.YEQ), r.TEQ);
        r.ok = true;
        got.push_back(r);
    }
    expect_identical(got, expected, "context for the mechanism");
}

TEST(Runner, WorkersCoverEveryJobOnceAndTheirExceptionsReachTheCaller) {
    for (int threads : {1, 3, 8}) {
        std::vector<int> done(50, 0);
        mx::on_workers(threads, done.size(), [&](std::size_t first, std::size_t step) {
            for (std::size_t j = first; j < done.size(); j += step) ++done[j];
        });
        EXPECT_EQ(done, std::vector<int>(50, 1)) << threads;
        // Every worker throws; the lowest one's exception is the caller's.
        try {
            mx::on_workers(threads, 50, [](std::size_t first, std::size_t) {
                throw std::runtime_error("worker " + std::to_string(first));
            });
            ADD_FAILURE() << "no exception with " << threads << " threads";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "worker 0");
        }
        // One that is not the caller's own thread.
        EXPECT_THROW(mx::on_workers(threads, 50,
                                    [&](std::size_t first, std::size_t step) {
                                        if (first == step - 1) throw std::logic_error("last");
                                    }),
                     std::logic_error);
    }
}

TEST(Runner, MissingFileStopsAndNoPointsGiveNoResults) {
    mxtest::TempDir dir;
    EXPECT_THROW(mx::load_mechanism((dir.path() / "absent.bin").string()), mx::FatalStop);
    EXPECT_TRUE(mx::run_adiabatic_points(mx::Mechanism{}, {}, 4).empty());
}

}  // namespace

namespace {

// Points made on the workers in blocks: each delivered once, with the
// results of the independent runner, on any thread count and block size; a
// point that stops gets its second start, and a throw stops the run.
TEST_F(GriRunner, JobsDeliverEveryPointOnceWithTheRunnersResults) {
    const auto want = mx::run_adiabatic_points(*mech, points, 1);
    struct Case {
        int threads;
        std::size_t block;
    };
    for (const Case c : {Case{1, 128}, Case{4, 1}, Case{4, 7}, Case{3, 128}}) {
        std::vector<mx::AdiabaticResult> got(points.size());
        std::vector<int> seen(points.size(), 0);
        std::vector<int> prepared(points.size() + 3, 0);
        std::mutex m;
        bool ready_first = true, prepared_first = true, set_up_first = true;
        int ready = 0, setups = 0;
        mx::AdiabaticJobs jobs;
        jobs.count = points.size();
        jobs.threads = c.threads;
        jobs.block = c.block;
        jobs.before_count = prepared.size();
        jobs.before_block = c.block;
        jobs.setup = [&] {
            const std::lock_guard<std::mutex> lock(m);
            ++setups;
        };
        jobs.before = [&](std::size_t, std::size_t first, std::size_t last) {
            const std::lock_guard<std::mutex> lock(m);
            if (setups == 0) set_up_first = false;
            for (std::size_t n = first; n < last; ++n) ++prepared[n];
        };
        jobs.ready = [&] {
            const std::lock_guard<std::mutex> lock(m);
            prepared_first = std::all_of(prepared.begin(), prepared.end(), [](int p) { return p == 1; });
            ++ready;
        };
        jobs.point = [&](std::size_t n, bool) { return points[n]; };
        jobs.done = [&](std::size_t, std::size_t first, std::vector<mx::AdiabaticResult>& r) {
            const std::lock_guard<std::mutex> lock(m);
            if (ready == 0) ready_first = false;
            for (std::size_t j = 0; j < r.size(); ++j) {
                ++seen[first + j];
                got[first + j] = r[j];
            }
        };
        mx::run_adiabatic_jobs(*mech, jobs);
        const std::string what = std::to_string(c.threads) + " threads, blocks of " + std::to_string(c.block);
        EXPECT_EQ(setups, 1) << what;
        EXPECT_TRUE(set_up_first) << what;
        EXPECT_EQ(ready, 1) << what;
        EXPECT_TRUE(ready_first) << what;
        EXPECT_TRUE(prepared_first) << what;
        for (int p : prepared) EXPECT_EQ(p, 1) << what;
        for (std::size_t i = 0; i < points.size(); ++i) EXPECT_EQ(seen[i], 1) << what << " point " << i;
        expect_identical(want, got, what.c_str());
    }

    // A worker held up in its job (as the system holds one back on a
    // loaded machine) does not hold the run: another solves that job again
    // and hands it over, once, with the same results.
    {
        std::atomic<bool> held{false}, released{false};
        std::mutex m;
        std::vector<int> seen(points.size(), 0);
        std::vector<mx::AdiabaticResult> got(points.size());
        bool handed_while_held = false, handed = false;
        std::condition_variable handing;
        mx::AdiabaticJobs jobs;
        jobs.count = points.size();
        jobs.threads = 3;
        jobs.block = 2;
        jobs.point = [&](std::size_t n, bool) {
            if (n == 0 && !held.exchange(true)) {
                // Held until its job is handed over; the bound only keeps a
                // runner without helpers from hanging the test.
                std::unique_lock<std::mutex> lock(m);
                handing.wait_for(lock, std::chrono::seconds(60), [&] { return handed; });
                released = true;
            }
            return points[n];
        };
        jobs.done = [&](std::size_t, std::size_t first, std::vector<mx::AdiabaticResult>& r) {
            const std::lock_guard<std::mutex> lock(m);
            if (first == 0) {
                handed_while_held = !released;
                handed = true;
                handing.notify_all();
            }
            for (std::size_t j = 0; j < r.size(); ++j) {
                ++seen[first + j];
                got[first + j] = r[j];
            }
        };
        mx::run_adiabatic_jobs(*mech, jobs);
        EXPECT_TRUE(handed_while_held);
        for (std::size_t i = 0; i < points.size(); ++i) EXPECT_EQ(seen[i], 1) << "held up: point " << i;
        expect_identical(want, got, "a job solved twice");
    }

    // A point whose first start stops is solved from its second.
    std::vector<mx::AdiabaticPoint> bad(points.begin(), points.begin() + 6);
    bad[2].Y[0] = -1.0e-3;
    mx::AdiabaticJobs retry;
    retry.count = bad.size();
    retry.threads = 2;
    retry.block = 4;
    retry.point = [&](std::size_t n, bool second) { return second ? points[n] : bad[n]; };
    std::vector<mx::AdiabaticResult> got(bad.size());
    retry.done = [&](std::size_t, std::size_t first, std::vector<mx::AdiabaticResult>& r) {
        for (std::size_t j = 0; j < r.size(); ++j) got[first + j] = r[j];
    };
    mx::run_adiabatic_jobs(*mech, retry);
    expect_identical({want.begin(), want.begin() + 6}, got, "second start");

    // The first throw ends the run: no worker takes a job after it.
    std::atomic<int> calls{0};
    mx::AdiabaticJobs failing;
    failing.count = points.size();
    failing.threads = 2;
    failing.block = 1;
    failing.point = [&](std::size_t n, bool) { return points[n]; };
    failing.done = [&](std::size_t, std::size_t, std::vector<mx::AdiabaticResult>&) {
        ++calls;
        throw std::runtime_error("stop here");
    };
    EXPECT_THROW(mx::run_adiabatic_jobs(*mech, failing), std::runtime_error);
    EXPECT_LE(calls.load(), 2);

    // A throw in the work before stops the run too: no result is handed
    // over, and the workers waiting for it are let go.
    calls = 0;
    failing.threads = 4;
    failing.before_count = 40;
    failing.before = [&](std::size_t, std::size_t first, std::size_t) {
        if (first == 20) throw std::runtime_error("stop before");
    };
    failing.ready = [&] { ++calls; };
    EXPECT_THROW(mx::run_adiabatic_jobs(*mech, failing), std::runtime_error);
    EXPECT_EQ(calls.load(), 0);

    // A throw in the setup: nothing after it runs, the waiting workers are let go.
    failing.setup = [] { throw std::runtime_error("stop in the setup"); };
    failing.before = [&](std::size_t, std::size_t, std::size_t) { ++calls; };
    EXPECT_THROW(mx::run_adiabatic_jobs(*mech, failing), std::runtime_error);
    EXPECT_EQ(calls.load(), 0);
}

}  // namespace
