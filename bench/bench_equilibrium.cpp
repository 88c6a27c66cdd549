// Timing of the adiabatic equilibrium wrapper (one point at a lean, the
// stoichiometric and a rich mixture) and of the whole 101-point sweep of
// each table program, run in-process on linking files:
//   MX_BENCH_H2_CHEM, MX_BENCH_CH4_CHEM  chem.bin files of the bundled
//       hydrogen and methane mechanisms; when unset, data/h2_air.inp and
//       data/ch4_air.inp are converted with the mvinterp built beside mxbench;
//   MX_BENCH_CHEM  further chem.bin files, separated by ':';
//   the linking files of the shared reference directory when present.
// A mechanism gets the hydrogen benchmarks if it has H2, O2, N2 and H2O,
// and the methane ones if it also has CH4, CO and CO2; one with AR also gets
// the methane sweep with argon in the air (a basis of five elements). The
// program's own main registers them after looking at the files.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "io/format.h"
#include "io/stop.h"
#include "io/units.h"
#include "mixture/mixture.h"
#include "mvlib/mvlib.h"
#include "vqlib/vqlib.h"

namespace {

constexpr int kChemUnit = 10;
constexpr int kLogUnit = 14;

struct Mechanism {
    std::string label;
    std::string path;
    std::vector<int> iw;
    std::vector<double> rw;
    mx::NameArray cw;
    int nspec = 0;
    int kh2 = 0, ko2 = 0, kn2 = 0, kh2o = 0, kch4 = 0, kco = 0, kco2 = 0, kar = 0;
    double patm = 0.0;
};

std::string sink;  // library banner and the wrapper's log

// Loads the file into the mechanism's arrays; the library's blocks then
// describe it (this thread's blocks hold one mechanism at a time).
bool load(Mechanism& m) {
    mx::units::reset();
    mx::units::capture(mx::units::kStdout, &sink);
    mx::units::capture(kLogUnit, &sink);
    bool ok = true;
    try {
        if (mx::units::open_record_input(kChemUnit, m.path) != 0) return false;
        int li = 0, lr = 0, lc = 0;
        mx::MVLEN(kChemUnit, mx::units::kStdout, li, lr, lc);
        m.iw.assign(static_cast<std::size_t>(li), 0);
        m.rw.assign(static_cast<std::size_t>(lr), 0.0);
        m.cw = mx::NameArray(lc);
        mx::MVINIT(li, lr, lc, kChemUnit, mx::units::kStdout, mx::IView(m.iw), mx::RView(m.rw),
                   mx::NameView(m.cw));
    } catch (const mx::FatalStop&) {
        ok = false;
    }
    mx::units::close(kChemUnit);
    if (!ok) return false;
    int nelem = 0, nreac = 0, nfit = 0;
    mx::MVINDX(mx::IView(m.iw), mx::RView(m.rw), nelem, m.nspec, nreac, nfit);
    mx::NameArray names(m.nspec);
    bool err = false;
    mx::MVSYMS(mx::NameView(m.cw), mx::units::kStdout, mx::NameView(names), err);
    auto find = [&](const char* s) {
        int k = 0;
        mx::MVCOMP(s, mx::NameView(names), m.nspec, k);
        return k;
    };
    m.kh2 = find("H2");
    m.ko2 = find("O2");
    m.kn2 = find("N2");
    m.kh2o = find("H2O");
    m.kch4 = find("CH4");
    m.kco = find("CO");
    m.kco2 = find("CO2");
    m.kar = find("AR");
    double ru = 0, ruc = 0;
    mx::MVRP(mx::IView(m.iw), mx::RView(m.rw), ru, ruc, m.patm);
    mx::reset_solver_state();
    return true;
}

bool has_hydrogen(const Mechanism& m) { return m.kh2 > 0 && m.ko2 > 0 && m.kn2 > 0 && m.kh2o > 0; }
bool has_methane(const Mechanism& m) { return has_hydrogen(m) && m.kch4 > 0 && m.kco > 0 && m.kco2 > 0; }

// The state of one table program's sweep: streams, grid, and the arrays
// of one point, all created once.
struct Sweep {
    Mechanism* m = nullptr;
    bool methane = false;
    double a = 0.0;
    std::vector<double> xair, xfuel, yair, yfuel, y, x, ycc, yeq;
    double hair = 0.0, hfuel = 0.0;
    double tmax_cc = 0.0, tmax_eq = 0.0;

    Sweep(Mechanism& mech, bool ch4, bool argon = false) : m(&mech), methane(ch4) {
        const std::size_t n = static_cast<std::size_t>(m->nspec);
        xair.assign(n, 0.0);
        xfuel.assign(n, 0.0);
        yair.assign(n, 0.0);
        yfuel.assign(n, 0.0);
        y.assign(n, 0.0);
        x.assign(n, 0.0);
        ycc.assign(n, 0.0);
        yeq.assign(n, 0.0);
        xair[m->ko2 - 1] = 0.20999999344348907;
        xair[m->kn2 - 1] = 0.7900000214576721;
        if (argon) {  // dry air's argon, taken from its nitrogen
            xair[m->kar - 1] = 0.0093;
            xair[m->kn2 - 1] -= 0.0093;
        }
        xfuel[(methane ? m->kch4 : m->kh2) - 1] = 1.0;
        mx::MVXTY(mx::RView(xair), I(), R(), mx::RView(yair));
        mx::MVXTY(mx::RView(xfuel), I(), R(), mx::RView(yfuel));
        mx::MVHBMS(300.0, mx::RView(yair), I(), R(), hair);
        mx::MVHBMS(300.0, mx::RView(yfuel), I(), R(), hfuel);
        a = methane ? std::log(0.05299999937415123) / -0.6931471824645996
                    : std::log(0.0285) / -0.6931471805599453;
    }
    mx::IView I() { return mx::IView(m->iw); }
    mx::RView R() { return mx::RView(m->rw); }

    double z_of(int i) const { return std::pow(static_cast<double>(i - 1) / 100.0, a); }

    void mixture(double z, double& h) {
        for (std::size_t k = 0; k < y.size(); ++k) y[k] = z * yfuel[k] + (1.0 - z) * yair[k];
        h = z * hfuel + (1.0 - z) * hair;
    }

    // Complete combustion of the mixture in x (mole fractions), in place.
    void burn() {
        auto X = [&](int k) -> double& { return x[static_cast<std::size_t>(k - 1)]; };
        if (!methane) {
            const double h2 = X(m->kh2), o2 = X(m->ko2), n2 = X(m->kn2);
            std::fill(x.begin(), x.end(), 0.0);
            if (2.0 * o2 < h2) {
                X(m->kh2) = h2 - 2.0 * o2;
                X(m->kh2o) = 2.0 * o2;
            } else {
                X(m->ko2) = o2 - 0.5 * h2;
                X(m->kh2o) = h2;
            }
            X(m->kn2) = n2;
            return;
        }
        double &ch4 = X(m->kch4), &o2 = X(m->ko2), &co = X(m->kco), &h2 = X(m->kh2), &h2o = X(m->kh2o),
               &co2 = X(m->kco2);
        if (2.0 * o2 < ch4) {
            ch4 -= 2.0 * o2;
            co += 2.0 * o2;
            h2 += 4.0 * o2;
            o2 = 0.0;
            return;
        }
        o2 -= 0.5 * ch4;
        co += ch4;
        h2 += 2.0 * ch4;
        ch4 = 0.0;
        if (2.0 * o2 < h2) {
            h2 -= 2.0 * o2;
            h2o += 2.0 * o2;
            o2 = 0.0;
            return;
        }
        o2 -= 0.5 * h2;
        h2o += h2;
        h2 = 0.0;
        if (2.0 * o2 < co) {
            co -= 2.0 * o2;
            co2 += 2.0 * o2;
            o2 = 0.0;
        } else {
            o2 -= 0.5 * co;
            co2 += co;
            co = 0.0;
        }
    }

    // One point of the program: both states, their densities, and the
    // two table lines.
    void point(int i, std::string& line) {
        const double p = m->patm;
        const double z = z_of(i);
        double h = 0.0, tcc = 0.0, rcc = 0.0, teq = 0.0, req = 0.0;
        mixture(z, h);
        mx::MVYTX(mx::RView(y), I(), R(), mx::RView(x));
        burn();
        mx::MVXTY(mx::RView(x), I(), R(), mx::RView(ycc));
        mx::TEMPHY(m->nspec, h, mx::RView(ycc), I(), R(), tcc);
        mx::MVRHOY(p, tcc, mx::RView(ycc), I(), R(), rcc);
        mx::CIEQVQ(m->nspec, mx::RView(y), h, p, kLogUnit, I(), R(), mx::NameView(m->cw), mx::RView(yeq), teq);
        mx::MVRHOY(p, teq, mx::RView(yeq), I(), R(), req);
        line.clear();
        line += mx::fmt::sci(z);
        for (double v : ycc) line += mx::fmt::sci(v);
        line += mx::fmt::sci(tcc);
        line += mx::fmt::sci(rcc);
        line += mx::fmt::sci(z);
        for (double v : yeq) line += mx::fmt::sci(v);
        line += mx::fmt::sci(teq);
        line += mx::fmt::sci(req);
        tmax_cc = std::max(tmax_cc, tcc);
        tmax_eq = std::max(tmax_eq, teq);
    }
};

void run_guarded(benchmark::State& state, Mechanism& m, const std::function<void()>& body) {
    if (!load(m)) {
        state.SkipWithError("cannot load mechanism");
        return;
    }
    try {
        body();
    } catch (const mx::FatalStop&) {
        state.SkipWithError(("stopped: " + sink.substr(sink.size() > 400 ? sink.size() - 400 : 0)).c_str());
    }
}

// grid point i of the program: 26 lean, 51 stoichiometric, 76 rich
void bench_point(benchmark::State& state, Mechanism* m, bool methane, int i) {
    run_guarded(state, *m, [&] {
        Sweep sw(*m, methane);
        double h = 0.0, teq = 0.0;
        sw.mixture(sw.z_of(i), h);
        for (auto _ : state) {
            sink.clear();
            mx::CIEQVQ(m->nspec, mx::RView(sw.y), h, m->patm, kLogUnit, sw.I(), sw.R(), mx::NameView(m->cw),
                       mx::RView(sw.yeq), teq);
            benchmark::DoNotOptimize(teq);
        }
        state.counters["T_eq"] = teq;
    });
}

void bench_sweep(benchmark::State& state, Mechanism* m, bool methane, bool argon) {
    run_guarded(state, *m, [&] {
        Sweep sw(*m, methane, argon);
        std::string line;
        for (auto _ : state) {
            sink.clear();
            sw.tmax_cc = sw.tmax_eq = 0.0;
            for (int i = 1; i <= 101; ++i) sw.point(i, line);
            benchmark::DoNotOptimize(line.data());
        }
        state.counters["Tmax_cc"] = sw.tmax_cc;
        state.counters["Tmax_eq"] = sw.tmax_eq;
        // seconds per grid point
        state.counters["per_point"] =
            benchmark::Counter(101.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    });
}

std::vector<Mechanism>& mechanisms() {
    static std::vector<Mechanism> list;
    return list;
}

// Without a chem.bin named in the environment, the bundled mechanism is
// converted with the mvinterp built beside this program, into a scratch
// directory; "" when that is not possible.
std::string convert_bundled(const std::string& label) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const fs::path tool = self.parent_path() / "mvinterp";
    const fs::path input = fs::path(MX_SOURCE_DIR) / "data" / (label + ".inp");
    if (!fs::exists(tool) || !fs::exists(input)) return {};
    const fs::path dir = fs::temp_directory_path() / ("mxbench-" + std::to_string(::getpid()));
    fs::create_directories(dir, ec);
    const fs::path out = dir / (label + ".chem.bin");
    std::string cmd;
    for (const fs::path* part : {&tool, &input}) cmd.append("'").append(part->string()).append("' ");
    cmd.append("-o '").append(out.string()).append("' > /dev/null");
    if (std::system(cmd.c_str()) != 0 || !fs::exists(out)) return {};
    return out.string();
}

// Registers the benchmarks of every mechanism that loads.
void register_all() {
    {
        std::vector<std::pair<std::string, std::string>> files;
        for (const auto& [label, env] : {std::pair{"h2_air", "MX_BENCH_H2_CHEM"}, std::pair{"ch4_air", "MX_BENCH_CH4_CHEM"}}) {
            if (const char* p = std::getenv(env)) {
                files.emplace_back(label, p);
            } else {
                std::string made = convert_bundled(label);
                if (!made.empty()) files.emplace_back(label, made);
            }
        }
        if (const char* p = std::getenv("MX_BENCH_CHEM")) {
            std::string all = p;
            std::size_t start = 0;
            while (start <= all.size()) {
                std::size_t end = all.find(':', start);
                if (end == std::string::npos) end = all.size();
                std::string f = all.substr(start, end - start);
                if (f.empty()) continue;
                const std::string name = std::filesystem::path(f).filename().string();
                files.emplace_back(name.substr(0, name.find('.')), f);  // "gri30.chem.bin" -> "gri30"
                start = end + 1;
            }
        }
        const std::filesystem::path ref = std::filesystem::path(MX_REFERENCE_DIR) / "linking";
        for (const char* f : {"h2o2n2.chem.bin", "gri30.chem.bin"}) {
            if (std::filesystem::exists(ref / f)) files.emplace_back(std::string(f).substr(0, std::string(f).find('.')),
                                                                     (ref / f).string());
        }
        auto& list = mechanisms();
        list.reserve(files.size());
        for (auto& [label, path] : files) {
            Mechanism m;
            m.label = label;
            m.path = path;
            if (!load(m)) continue;
            m.iw.clear();  // reloaded by each benchmark
            list.push_back(std::move(m));
        }
        for (Mechanism& m : list) {
            Mechanism* pm = &m;
            for (bool methane : {false, true}) {
                if (methane ? !has_methane(m) : !has_hydrogen(m)) continue;
                const std::string prog = methane ? "ostrel" : "dilmar";
                const std::pair<const char*, int> points[] = {{"lean", 26}, {"stoich", 51}, {"rich", 76}};
                for (const auto& [what, i] : points) {
                    benchmark::RegisterBenchmark(("CIEQVQ/" + prog + "/" + m.label + "/" + what).c_str(),
                                                 [pm, methane, i = i](benchmark::State& s) {
                                                     bench_point(s, pm, methane, i);
                                                 })
                        ->Unit(benchmark::kMicrosecond);
                }
                benchmark::RegisterBenchmark(("Sweep/" + prog + "/" + m.label).c_str(),
                                             [pm, methane](benchmark::State& s) { bench_sweep(s, pm, methane, false); })
                    ->Unit(benchmark::kMillisecond);
                if (methane && m.kar > 0)
                    benchmark::RegisterBenchmark(("Sweep/" + prog + "+Ar/" + m.label).c_str(),
                                                 [pm](benchmark::State& s) { bench_sweep(s, pm, true, true); })
                        ->Unit(benchmark::kMillisecond);
            }
        }
        mx::units::reset();
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
