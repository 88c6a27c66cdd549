// The two routes to eqtable's equilibria, one thread: the programs' own
// temperature search against the shorter route, on a user's methane-air
// table over GRI-Mech 3.0 (2 pressures x 3 heat-loss levels x 201 Z, with
// and without continuation along Z) and on one rich point (phi = 2).
// Skipped when the reference folder is absent.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "io/units.h"
#include "tools/eqtable/eqtable.h"

namespace {

const std::string kGri = std::string(MX_REFERENCE_DIR) + "/linking/gri30.chem.bin";

eqtable::Settings user_table() {
    eqtable::Settings s;
    s.mech = kGri;
    s.fuel = "CH4:1";
    s.P_atm = {1.0, 10.0};
    s.heat_loss = {0.0, 0.3, 0.6};
    s.points = 201;
    return s;
}

// Arguments: fast route (0/1), continuation (0/1).
void BM_EquilibriumRoute(benchmark::State& state) {
    if (!std::filesystem::exists(kGri)) {
        state.SkipWithError("reference linking file absent");
        return;
    }
    mx::units::reset();
    eqtable::Problem p = eqtable::prepare(user_table());
    eqtable::RunOptions run;
    run.fast = state.range(0) != 0;
    run.continuation = state.range(1) != 0;
    std::size_t points = 0;
    for (auto _ : state) {
        const eqtable::Table t = eqtable::compute_table(p, run);
        points = t.size();
        benchmark::DoNotOptimize(t.T_eq.data());
    }
    state.counters["per_point"] = benchmark::Counter(
        static_cast<double>(points), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EquilibriumRoute)
    ->ArgNames({"fast", "continuation"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

// The rich point alone (the streams' two end points come along).
void BM_EquilibriumRouteRich(benchmark::State& state) {
    if (!std::filesystem::exists(kGri)) {
        state.SkipWithError("reference linking file absent");
        return;
    }
    eqtable::Settings s = user_table();
    s.P_atm = {1.0};
    s.heat_loss = {0.0};
    mx::units::reset();
    eqtable::Problem p = eqtable::prepare(s);
    const double zst = 0.05516641159085642;  // methane-air, Bilger's
    p.Z = {0.0, 2.0 * zst / (1.0 - zst + 2.0 * zst), 1.0};
    eqtable::RunOptions run;
    run.fast = state.range(0) != 0;
    for (auto _ : state) {
        const eqtable::Table t = eqtable::compute_table(p, run);
        benchmark::DoNotOptimize(t.T_eq.data());
    }
}
BENCHMARK(BM_EquilibriumRouteRich)->ArgName("fast")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
