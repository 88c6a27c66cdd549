// Flamelets of methane-air over GRI-Mech 3.0 at 1 atm on 101 points: the
// burning branch to chi_q (to 0.5 %) and the 20 flamelets from 1e-3 chi_q
// to chi_q, on one core; the whole S-curve (burning and middle branch) at
// 50 even levels of C(Z_st) on one core; the block factorisation and solve
// alone; and a 5 P x 5 heat-loss library on every core.
// Counters: Newton iterations and Jacobian evaluations per flamelet of the
// table (each from its start), and of the whole search for chi_q.
// Skipped when the reference folder is absent.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <Eigen/Core>

#include "flamelet/blocks.h"
#include "io/units.h"
#include "tools/fltable/fltable.h"

namespace {

const std::string kGri = std::string(MX_REFERENCE_DIR) + "/linking/gri30.chem.bin";

fltable::Settings methane_air() {
    fltable::Settings s;
    s.mech = kGri;
    s.fuel = "CH4:1";
    return s;
}

int all_cores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// CPU seconds of every thread of the process so far.
double process_cpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto s = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + 1.0e-6 * static_cast<double>(t.tv_usec);
    };
    return s(u.ru_utime) + s(u.ru_stime);
}

// One line on one core: the burning branch's levels, or the S-curve's.
void one_line(benchmark::State& state, bool s_curve) {
    if (!std::filesystem::exists(kGri)) {
        state.SkipWithError("reference linking file absent");
        return;
    }
    mx::units::reset();
    fltable::Settings fs = methane_air();
    fs.s_curve = s_curve;
    fltable::Setup setup = fltable::prepare(fs, 1, false);
    fltable::RunOptions run;
    run.threads = 1;
    double newton = 0, jacobians = 0, flamelets = 0, failed = 0, chi_q = 0, search_newton = 0, search_jacobians = 0,
           attempts = 0;
    std::array<double, 4> middle{};
    for (auto _ : state) {
        const fltable::Library l = fltable::compute_library(setup, fs, run);
        const fltable::Line& ln = l.lines.front();
        chi_q = ln.chi_q;
        search_newton = ln.search_newton;
        search_jacobians = ln.search_jacobians;
        attempts = ln.search_attempts;
        middle = {double(ln.middle_states), double(ln.middle_attempts), double(ln.middle_newton),
                  double(ln.middle_jacobians)};
        newton = jacobians = flamelets = failed = 0;
        for (const fltable::Entry& e : ln.entries) {
            newton += e.newton_iterations;
            jacobians += e.jacobian_evaluations;
            flamelets += 1;
            failed += e.failure.empty() ? 0 : 1;
        }
        benchmark::DoNotOptimize(l.lines.data());
    }
    state.counters["chi_q"] = chi_q;
    state.counters["search_attempts"] = attempts;
    state.counters["search_newton"] = search_newton;
    state.counters["search_jacobians"] = search_jacobians;
    state.counters["newton_per_flamelet"] = newton / std::max(1.0, flamelets);
    state.counters["jacobians_per_flamelet"] = jacobians / std::max(1.0, flamelets);
    state.counters["failed"] = failed;
    if (s_curve) {
        state.counters["middle_states"] = middle[0];
        state.counters["middle_attempts"] = middle[1];
        state.counters["middle_newton"] = middle[2];
        state.counters["middle_jacobians"] = middle[3];
    }
}

void BM_FlameletBranch(benchmark::State& state) { one_line(state, false); }
BENCHMARK(BM_FlameletBranch)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_FlameletSCurve(benchmark::State& state) { one_line(state, true); }
BENCHMARK(BM_FlameletSCurve)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// The block factorisation and one solve alone, at the size of GRI-Mech 3.0 on
// 101 points (99 blocks of 53 species and T), on random blocks whose
// largest entries sit off the diagonal.
void BM_FlameletBlocks(benchmark::State& state) {
    constexpr int kBlocks = 99, kSpecies = 53, kM = kSpecies + 1;
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<Eigen::MatrixXd> D;
    std::vector<double> lower(kBlocks), upper(kBlocks);
    for (int j = 0; j < kBlocks; ++j) {
        Eigen::MatrixXd d = Eigen::MatrixXd::NullaryExpr(kM, kM, [&] { return u(gen); });
        for (int k = 0; k < kM; ++k) d(k, (k + 1) % kM) += 4.0 * kM;
        D.push_back(d);
        lower[j] = 1.0 + u(gen);
        upper[j] = 1.0 + u(gen);
    }
    Eigen::VectorXd r = Eigen::VectorXd::NullaryExpr(kBlocks * kM, [&] { return u(gen); });
    mx::flamelet::BlockTridiagonal bt(kBlocks, kSpecies);
    const bool solve_only = state.range(0) == 1;
    if (solve_only) bt.factor(D, lower, upper, 0.0);
    for (auto _ : state) {
        if (!solve_only) bt.factor(D, lower, upper, 0.0);
        Eigen::VectorXd y = r;
        bt.solve(y);
        benchmark::DoNotOptimize(y.data());
    }
}
// 0: factor and solve; 1: solve alone.
BENCHMARK(BM_FlameletBlocks)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// 5 pressures x 5 heat-loss levels, one line per worker, the workers without
// a line helping the others: on one core (1) and on every core (0), in one
// run so that both see the same machine. cpu_seconds: of all threads; over
// threads x the wall time, the share of the time the workers ran (on an idle
// machine; under load the others' processes take a part too).
void BM_FlameletLibrary(benchmark::State& state) {
    if (!std::filesystem::exists(kGri)) {
        state.SkipWithError("reference linking file absent");
        return;
    }
    mx::units::reset();
    fltable::Settings s = methane_air();
    s.P_atm = {1.0, 2.0, 3.0, 5.0, 10.0};
    s.heat_loss = {0.0, 0.05, 0.1, 0.15, 0.2};
    const int threads = state.range(0) == 0 ? all_cores() : static_cast<int>(state.range(0));
    fltable::Setup setup = fltable::prepare(s, threads, false);
    fltable::RunOptions run;
    run.threads = threads;
    double cpu = 0.0;
    for (auto _ : state) {
        const double cpu0 = process_cpu();
        const fltable::Library l = fltable::compute_library(setup, s, run);
        cpu += process_cpu() - cpu0;
        benchmark::DoNotOptimize(l.lines.data());
    }
    state.counters["threads"] = threads;
    state.counters["cpu_seconds"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FlameletLibrary)->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
