// eqtable on methane-air over GRI-Mech 3.0 (the shared reference linking
// file): the 3,333-point table (101 Z x 11 heat-loss levels x 3 pressures)
// per thread count, with and without continuation along Z, and the beta-PDF
// averaging of that table over 11 variance levels. Skipped when the
// reference folder is absent.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "io/units.h"
#include "tools/eqtable/eqtable.h"
#include "tools/eqtable/output.h"
#include "tools/eqtable/pdf.h"
#include "tools/eqtable/product.h"

namespace {

const std::string kGri = std::string(MX_REFERENCE_DIR) + "/linking/gri30.chem.bin";

eqtable::Settings methane_air() {
    eqtable::Settings s;
    s.mech = kGri;
    s.fuel = "CH4:1";
    s.P_atm = {1.0, 3.0, 10.0};
    s.heat_loss.clear();
    for (int i = 0; i <= 10; ++i) s.heat_loss.push_back(i / 10.0);
    return s;
}

// False, the benchmark skipped, without the reference linking file.
bool have_reference(benchmark::State& state) {
    if (std::filesystem::exists(kGri)) return true;
    state.SkipWithError("reference linking file absent");
    return false;
}

int all_cores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

void run_table(benchmark::State& state, bool continuation) {
    if (!have_reference(state)) return;
    mx::units::reset();
    eqtable::Problem p = eqtable::prepare(methane_air());
    eqtable::RunOptions run;
    run.threads = state.range(0) == 0 ? all_cores() : static_cast<int>(state.range(0));
    run.continuation = continuation;
    std::size_t points = 0, failed = 0;
    for (auto _ : state) {
        const eqtable::Table t = eqtable::compute_table(p, run);
        points = t.size();
        failed = static_cast<std::size_t>(
            std::count_if(t.failure.begin(), t.failure.end(), [](const std::string& f) { return !f.empty(); }));
        benchmark::DoNotOptimize(t.T_eq.data());
    }
    state.counters["threads"] = run.threads;
    state.counters["failed"] = static_cast<double>(failed);
    state.counters["per_point"] = benchmark::Counter(
        static_cast<double>(points), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_EqtableTable(benchmark::State& state) { run_table(state, false); }
BENCHMARK(BM_EqtableTable)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each line along Z started from its neighbours.
void BM_EqtableTableContinuation(benchmark::State& state) { run_table(state, true); }
BENCHMARK(BM_EqtableTableContinuation)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BetaAverage(benchmark::State& state) {
    if (!have_reference(state)) return;
    static eqtable::Table laminar;
    if (laminar.size() == 0) {
        mx::units::reset();
        eqtable::Problem p = eqtable::prepare(methane_air());
        eqtable::RunOptions run;
        run.threads = all_cores();
        laminar = eqtable::compute_table(p, run);
    }
    const std::vector<double> S = eqtable::variance_levels(11, "");
    const int threads = state.range(0) == 0 ? all_cores() : static_cast<int>(state.range(0));
    for (auto _ : state) {
        const eqtable::Table t = eqtable::beta_average(laminar, S, threads);
        benchmark::DoNotOptimize(t.T_eq.data());
    }
    state.counters["threads"] = threads;
    state.counters["averaged_points"] = static_cast<double>(laminar.size() * S.size());
}
BENCHMARK(BM_BetaAverage)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The weights alone: every (S, Z mean) of an n-point power grid on one
// thread, and the mean number of nodes a span covers.
void BM_BetaWeightSpans(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const eqtable::BetaWeights weights(mx::power_grid(static_cast<int>(n), 0.0552, eqtable::kLn2));
    const std::vector<double> S = eqtable::variance_levels(11, "");
    std::size_t nodes = 0;
    eqtable::WeightSpan span;
    for (auto _ : state) {
        nodes = 0;
        for (double s : S)
            for (double zm : weights.nodes()) {
                weights.span(zm, s, span);
                nodes += span.w.size();
                benchmark::DoNotOptimize(span.w.data());
            }
    }
    state.counters["span_nodes"] = static_cast<double>(nodes) / static_cast<double>(S.size() * n);
}
BENCHMARK(BM_BetaWeightSpans)->Arg(201)->Arg(2000)->Unit(benchmark::kMillisecond);

// The PDF table's dense product on one instruction set (0 baseline, 1
// AVX2, 2 AVX-512): a quad of rows times a tile of 128 nodes by 128 columns
// of a 1,728-column matrix, in the cache; multiply-adds a second.
void BM_QuadSums(benchmark::State& state) {
    const auto isa = static_cast<eqtable::ProductIsa>(state.range(0));
    const std::vector<eqtable::ProductIsa> isas = eqtable::product_isas();
    if (std::find(isas.begin(), isas.end(), isa) == isas.end()) {
        state.SkipWithError("not on this machine");
        return;
    }
    constexpr std::size_t nodes = 128, n = 128, stride = 1728;
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> w(nodes * 4), v(nodes * stride), out(4 * stride);
    for (double& x : w) x = u(random);
    for (double& x : v) x = u(random);
    for (auto _ : state) {
        eqtable::quad_sums(isa, w.data(), v.data(), stride, nodes, n, out.data(), stride);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["multiply_adds"] = benchmark::Counter(static_cast<double>(4 * nodes * n) * state.iterations(),
                                                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_QuadSums)->Arg(0)->Arg(1)->Arg(2);

// The average of the 3,333-point table with four equilibrium species written
// and a 41-point grid of means.
void BM_BetaAverageWritten(benchmark::State& state) {
    if (!have_reference(state)) return;
    mx::units::reset();
    eqtable::Problem p = eqtable::prepare(methane_air());
    eqtable::RunOptions run;
    run.threads = all_cores();
    const eqtable::Table laminar = eqtable::compute_table(p, run);
    const std::vector<double> S = eqtable::variance_levels(11, "");
    const std::vector<double> means =
        state.range(0) == 0 ? std::vector<double>() : mx::power_grid(41, p.anchor, eqtable::kLn2);
    for (auto _ : state) {
        const eqtable::Table t = eqtable::beta_average(laminar, S, means, {"CO", "CO2", "H2O", "OH"}, 1);
        benchmark::DoNotOptimize(t.T_eq.data());
    }
}
BENCHMARK(BM_BetaAverageWritten)->Arg(0)->Arg(41)->Unit(benchmark::kMillisecond)->UseRealTime();


// The equilibria of a table of 5 pressures x 20 heat-loss levels x N Z
// (MX_EQTABLE_Z, default 1,000: 100,000 points) on every core, with four
// species written: alone (0), and with the CSV and HDF5 files written as
// they run (1). MX_EQTABLE_Z=10000 is the 1,000,000-point table.
void BM_EqtableWriting(benchmark::State& state) {
    if (!have_reference(state)) return;
    mx::units::reset();
    eqtable::Settings s = methane_air();
    s.P_atm = {1.0, 2.0, 3.0, 4.0, 5.0};
    s.heat_loss.clear();
    for (int i = 0; i < 20; ++i) s.heat_loss.push_back(i * 0.05);
    const char* z = std::getenv("MX_EQTABLE_Z");
    s.points = z != nullptr ? std::atoi(z) : 1000;
    s.species = {"CO", "CO2", "H2O", "OH"};
    s.quiet = true;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "mxbench-eqtable";
    std::filesystem::create_directories(dir);
    s.csv = (dir / "t.csv").string();
    s.hdf5 = (dir / "t.h5").string();
    const eqtable::Problem p = eqtable::prepare(s);
    const eqtable::RunOptions run = eqtable::run_options(s, false);
    for (auto _ : state) {
        const eqtable::Table t =
            state.range(0) == 0 ? eqtable::compute_table(p, run, s.species) : eqtable::compute_writing(s, p, run);
        benchmark::DoNotOptimize(t.T_eq.data());
    }
    std::filesystem::remove_all(dir);
    state.counters["threads"] = run.threads;
    state.counters["points"] = static_cast<double>(p.P.size() * p.heat_loss.size() * p.Z.size());
}
BENCHMARK(BM_EqtableWriting)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
