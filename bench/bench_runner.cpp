// Points per second of the parallel runner on GRI-Mech 3.0: the methane
// sweep of the table program (101 points) and a 101 x 11 grid of mixture
// fraction and enthalpy, on 1, 2, 4, 8 threads and on every core (0).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "mixture/runner.h"
#include "tests/support/sweeps.h"

namespace {

// The function-local static loads the linking file once, on the first call, and later calls return
// the same mechanism. A null result means the file was absent, so callers must test it before use.
const mx::Mechanism* gri30() {
    static const std::unique_ptr<mx::Mechanism> mech = [] {
        const auto path = std::filesystem::path(MX_REFERENCE_DIR) / "linking" / "gri30.chem.bin";
        if (!std::filesystem::exists(path)) return std::unique_ptr<mx::Mechanism>();
        return std::make_unique<mx::Mechanism>(mx::load_mechanism(path.string()));
    }();
    return mech.get();
}

void run(benchmark::State& state, int levels) {
    const mx::Mechanism* mech = gri30();
    if (mech == nullptr) {
        state.SkipWithError("no GRI-Mech 3.0 linking file");
        return;
    }
    const auto points = mxtest::methane_air_sweep(*mech, levels);
    const int threads = static_cast<int>(state.range(0));
    std::size_t failed = 0;
    for (auto _ : state) {
        const auto r = mx::run_adiabatic_points(*mech, points, threads);
        // Restarted on each pass, so the counter reports the failed points of the last run and not
        // a sum over the iterations.
        failed = 0;
        for (const auto& p : r) failed += p.ok ? 0 : 1;
        benchmark::DoNotOptimize(r.data());
    }
    // The total goes in and the rate flag divides it by the measured time: 101 points over 20
    // iterations in 2 s give 2020 / 2 = 1010 points/s.
    state.counters["points/s"] =
        benchmark::Counter(static_cast<double>(points.size()) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["failed"] = static_cast<double>(failed);
}

void sweep(benchmark::State& state) { run(state, 1); }
void grid(benchmark::State& state) { run(state, 11); }

void thread_counts(benchmark::internal::Benchmark* b) {
    for (int n : {1, 2, 4, 8}) b->Arg(n);
    b->Arg(0);  // every core
    // Wall time is measured because the calling thread's CPU time would leave out work done on
    // other threads.
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(sweep)->Name("Runner/gri30/sweep101")->Apply(thread_counts);
BENCHMARK(grid)->Name("Runner/gri30/grid101x11")->Apply(thread_counts);

}  // namespace
