// Cost of an adiabatic equilibrium point against the species count at fixed
// elements (those of GRI-Mech 3.0): 10 of its species, all 53, and renamed
// copies of them up to 1,007. One thread, a methane-air sweep of 21 mixture
// fractions per iteration through the runner (a fresh state per point).
// Under callgrind with --toggle-collect='mx::cieqvq_sized*' and
// --benchmark_min_time=0 (one iteration) this counts the wrapper's
// instructions for the 21 points.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "io/units.h"
#include "mixture/runner.h"
#include "tests/support/species_mech.h"
#include "tools/eqtable/eqtable.h"

namespace {

namespace fs = std::filesystem;

struct Sweep {
    eqtable::Problem problem;
    std::vector<mx::AdiabaticPoint> points;
};

// The mechanism of `nspec` species written to a scratch file and loaded;
// null without the reference folder.
const Sweep* sweep(int nspec) {
    static std::map<int, std::unique_ptr<Sweep>> made;
    auto& slot = made[nspec];
    if (slot) return slot.get();
    const fs::path gri = fs::path(MX_REFERENCE_DIR) / "gri30.inp";
    if (!fs::exists(gri)) return nullptr;
    std::ifstream in(gri);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<std::string> names = mxtest::species_of(text);
    mxtest::SpeciesNames species;
    if (nspec == 10) {
        for (const char* n : {"H2", "O", "O2", "OH", "H2O", "CH4", "CO", "CO2", "N2", "AR"}) species.emplace_back(n, n);
    } else {
        species = mxtest::copies_of(names, (nspec + 52) / 53, static_cast<std::size_t>(nspec));
    }
    const fs::path file = fs::temp_directory_path() / ("mx_bigmech_" + std::to_string(nspec) + ".inp");
    std::ofstream(file) << mxtest::species_mechanism(text, species);
    eqtable::Settings s;
    s.mech = file.string();
    s.fuel = "CH4:1";
    mx::units::reset();
    slot = std::make_unique<Sweep>(Sweep{eqtable::prepare(s), {}});
    fs::remove(file);
    const eqtable::Problem& p = slot->problem;
    for (int i = 0; i <= 20; ++i) {
        const double z = 0.005 * i;  // through the flammable range to rich
        std::vector<double> y(p.fuel.Y.size());
        for (std::size_t k = 0; k < y.size(); ++k) y[k] = z * p.fuel.Y[k] + (1 - z) * p.oxidizer.Y[k];
        slot->points.push_back({y, z * p.fuel.h + (1 - z) * p.oxidizer.h, p.patm});
    }
    return slot.get();
}

void cost_per_point(benchmark::State& state) {
    const Sweep* sw = sweep(static_cast<int>(state.range(0)));
    if (sw == nullptr) {
        state.SkipWithError("no GRI-Mech 3.0 text mechanism");
        return;
    }
    std::size_t failed = 0;
    for (auto _ : state) {
        const auto r = mx::run_adiabatic_points(sw->problem.mech, sw->points, 1);
        failed = 0;
        for (const auto& p : r) failed += p.ok ? 0 : 1;
        benchmark::DoNotOptimize(r.data());
    }
    state.counters["per_point"] =
        benchmark::Counter(static_cast<double>(sw->points.size()) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["failed"] = static_cast<double>(failed);
}

BENCHMARK(cost_per_point)
    ->Name("BigMech/cost_per_point")
    ->ArgName("species")
    ->Args({10})
    ->Args({53})
    ->Args({100})
    ->Args({156})
    ->Args({530})
    ->Args({1007})
    ->Unit(benchmark::kMillisecond);

}  // namespace
