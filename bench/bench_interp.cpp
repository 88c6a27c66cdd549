// The text-mechanism interpreter: one reaction side made of a long run of '+'
// signs, among species that are themselves '+' signs (each run splits in very
// many ways), read up to the line bound and refused past it; and the whole of
// GRI-Mech 3.0 (skipped when the reference folder is absent).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tools/mvinterp/interp.h"

namespace {

// Species H, + and ++ without thermo, and the one reaction H=++...+z, which no
// reading accepts: every split is a candidate until the unknown z.
void plus_run(benchmark::State& state) {
    const std::vector<mvinterp::ElementDef> elements = {{"H", 1.008}};
    std::vector<mvinterp::SpeciesDef> species;
    for (const std::string name : {"H", "+", "++"}) {
        species.emplace_back();
        species.back().name = name;
        species.back().comp.assign(1, 0);
    }
    mvinterp::ReactionBlock b;
    b.head.line = 1;
    b.head.text = "H=";
    b.head.text.append(static_cast<std::size_t>(state.range(0)), '+').append("z 1 0 0");
    const std::vector<mvinterp::ReactionBlock> blocks = {b};
    for (auto _ : state) {
        mx::LinkingFile link;
        mvinterp::Diagnostics d;
        mvinterp::build_reactions("bench.inp", blocks, mvinterp::default_units(), elements, species, link, d);
        if (d.empty()) state.SkipWithError("the side was accepted");
        benchmark::DoNotOptimize(link);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(plus_run)->RangeMultiplier(2)->Range(256, 4000)->Complexity(benchmark::oN);

// Past the line bound: 10,000 signs.
void plus_run_past_the_bound(benchmark::State& state) { plus_run(state); }
BENCHMARK(plus_run_past_the_bound)->Arg(10000);

void gri30(benchmark::State& state) {
    const std::string dir = std::string(MX_REFERENCE_DIR);
    if (!std::filesystem::exists(dir + "/gri30.inp")) {
        state.SkipWithError("reference folder absent");
        return;
    }
    for (auto _ : state) {
        mvinterp::Result r = mvinterp::interpret(dir + "/gri30.inp", dir + "/gri30_thermo.dat");
        if (!r.errors.empty()) state.SkipWithError("GRI-Mech 3.0 refused");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(gri30)->Unit(benchmark::kMillisecond);

}  // namespace
