// The sweep over (P, heat loss, Z): mixing, complete combustion, the
// enthalpy target, and the equilibria on the parallel runner.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "io/stop.h"
#include "io/units.h"
#include "mixture/context.h"
#include "mixture/mixture.h"
#include "mvlib/mvlib.h"
#include "tools/common/cli.h"
#include "tools/eqtable/eqtable.h"
#include "tools/eqtable/pdf.h"

namespace eqtable {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Complete combustion of one mixture; independent of P and heat loss but
// for its temperature.
struct Burnt {
    std::vector<double> Y_mix, Y_cc;
    double h_ad = 0.0, h_cc_min = 0.0;
};

Burnt burn(const Problem& p, mx::Workspace& m, double z) {
    const std::size_t kk = static_cast<std::size_t>(p.kk);
    Burnt b;
    b.Y_mix.resize(kk);
    b.Y_cc.resize(kk);
    for (std::size_t k = 0; k < kk; ++k) b.Y_mix[k] = z * p.fuel.Y[k] + (1.0 - z) * p.oxidizer.Y[k];
    b.h_ad = z * p.fuel.h + (1.0 - z) * p.oxidizer.h;
    std::vector<double> x(kk);
    mx::MVYTX(mx::RView(b.Y_mix), m.i(), m.r(), mx::RView(x));
    for (const auto& stage : p.stages)
        if (!mx::oxidise_stage(mx::RView(x), p.ko2, stage)) break;
    mx::MVXTY(mx::RView(x), m.i(), m.r(), mx::RView(b.Y_cc));
    mx::MVHBMS(p.T_min, mx::RView(b.Y_cc), m.i(), m.r(), b.h_cc_min);
    return b;
}


// The derived quantities of a state at point n.
void derive(State state, mx::Workspace& w, double P, double T, std::vector<double>& Y, Table& t, std::size_t n) {
    for (const Field& f : kFields)
        if (f.state == state && f.derive != nullptr) (t.*f.values)[n] = f.derive(w, P, T, Y);
}

// The complete-combustion products' state at points first .. last - 1, on
// this thread's library state.
void complete_combustion_states(const Problem& p, const std::vector<Burnt>& burnt, std::size_t first,
                                std::size_t last, mx::Workspace& w, Table& t) {
    const std::size_t nz = t.Z.size(), line = nz * t.heat_loss.size();
    // The library's own lines are dropped: the failure says it.
    std::string library_lines;
    mx::units::capture(mx::units::kStderr, &library_lines);
    std::vector<double> y;
    for (std::size_t n = first; n < last; ++n) {
        y = burnt[n % nz].Y_cc;
        try {
            double T = 0.0;
            mx::TEMPHY(p.kk, t.h[n], mx::RView(y), w.i(), w.r(), T);
            t.T_cc[n] = T;
            derive(State::cc, w, t.P[n / line], T, y, t, n);
        } catch (const mx::FatalStop&) {
            t.cc_failure[n] = "no complete-combustion temperature for this enthalpy";
            w.w = p.mech.work_copy();
        }
    }
    mx::units::capture(mx::units::kStderr, nullptr);
}

// The last non-blank line of what a failed point wrote.
std::string last_line(const std::string& text) {
    const std::size_t end = text.find_last_not_of(" \n");
    if (end == std::string::npos) return "";
    std::size_t begin = text.rfind('\n', end);
    begin = begin == std::string::npos ? 0 : begin + 1;
    begin = text.find_first_not_of(' ', begin);
    return text.substr(begin, end + 1 - begin);
}

}  // namespace

void Table::resize(std::size_t n) {
    resize_for_overwrite(n);
    for (const SpeciesField& f : kSpeciesFields) std::fill((this->*f.values).begin(), (this->*f.values).end(), kNaN);
}

double density(mx::Workspace& w, double P, double T, std::vector<double>& Y) {
    double rho = 0.0;
    mx::MVRHOY(P, T, mx::RView(Y), w.i(), w.r(), rho);
    return rho;
}

double molar_mass(mx::Workspace& w, double, double, std::vector<double>& Y) {
    double W = 0.0;
    mx::MVMMWY(mx::RView(Y), w.i(), w.r(), W);
    return W;
}

void Table::resize_for_overwrite(std::size_t n) {
    for (const Field& f : kFields) (this->*f.values).assign(n, kNaN);
    for (const SpeciesField& f : kSpeciesFields) {
        (this->*f.values).clear();
        (this->*f.values).resize(n * static_cast<std::size_t>(kk));
    }
    failure.assign(n, std::string());
    cc_failure.assign(n, std::string());
}

bool Table::any_failed() const {
    return std::any_of(failure.begin(), failure.end(), [](const std::string& f) { return !f.empty(); });
}

bool Table::any_cc_failed() const {
    return std::any_of(cc_failure.begin(), cc_failure.end(), [](const std::string& f) { return !f.empty(); });
}

const char* Table::status(std::size_t n) const {
    return !failure[n].empty() ? "failed" : !cc_failure[n].empty() ? "no_cc_temperature" : "ok";
}

std::string point_name(const Table& t, std::size_t ip, std::size_t ig, std::size_t iz) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "Z = %.17g, heat_loss = %.17g, P = %.17g Pa", t.Z[iz], t.heat_loss[ig],
                  t.P[ip] * 0.1);
    return buf;
}

void check_size(int kk, std::size_t nP, std::size_t nG, std::size_t nZ, std::size_t nS) {
    check_size(kk, nP, nG, nZ, nS, static_cast<std::size_t>(std::max(kk, 1)), nZ);
}

void check_size(int, std::size_t nP, std::size_t nG, std::size_t nZ, std::size_t nS, std::size_t held,
                std::size_t nM) {
    // Bytes per point: a table's scalars and its blocks of the held mass
    // fractions, its failure texts; the laminar table's also the failures
    // while it is computed. The PDF table is held two blocks at a time, each
    // with its laminar values (node-major, every averaged
    // value) and failure counts. The equilibria run in bounded pieces and
    // the files are written in pieces, so neither grows with the table.
    const double fields = static_cast<double>(std::size(kFields));
    const double blocks = static_cast<double>(std::size(kSpeciesFields));
    const double values = fields + blocks * static_cast<double>(std::max<std::size_t>(held, 1));
    const double point = 8.0 * values + 64.0;
    const double lines = static_cast<double>(nP) * static_cast<double>(nG);
    const double laminar = lines * static_cast<double>(nZ);
    const double average = nS > 0 ? lines * static_cast<double>(nM) * static_cast<double>(nS) : 0.0;
    double have = static_cast<double>(::sysconf(_SC_PHYS_PAGES)) * static_cast<double>(::sysconf(_SC_PAGESIZE));
    if (struct rlimit lim {}; ::getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
        have = std::min(have, static_cast<double>(lim.rlim_cur));
    // The axes of the PDF table, each held three times (the settings', the
    // files' shape and the plot's): blocks of levels do not bound them.
    double need = laminar * (point + 32.0 + 16.0) + (nS > 0 ? 24.0 * static_cast<double>(nS + nM) : 0.0);
    // Two of the largest block of average_blocks, with its lines' laminar
    // values: one is written while the next is averaged (the blocks are not
    // counted out where the laminar table cannot be held).
    if (nS > 0 && need <= have) {
        const Lines b = largest_average_block(nP, nG, nS, nM, kAverageBlockPoints);
        const double block_lines = static_cast<double>((b.p1 - b.p0) * (b.g1 - b.g0));
        const double levels = static_cast<double>(b.s1 - b.s0);
        need += 2.0 * block_lines *
                (levels * static_cast<double>(nM) * point + static_cast<double>(nZ) * (8.0 * values + 8.0));
    }
    if (need > have) {
        char b[200];
        std::snprintf(b, sizeof b, "the table needs about %.3g GB of memory (%.4g points), more than the %.3g GB available",
                      need / 1e9, nS > 0 ? average : laminar, have / 1e9);
        throw UsageError(b);
    }
}

RunOptions run_options(const Settings& s, bool terminal) {
    RunOptions run;
    run.threads = s.threads > 0 ? s.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    run.progress = !s.quiet && terminal;
    run.continuation = s.continuation;
    run.fast = !s.programs_route && s.preset == Preset::none && s.fixed_dir.empty();
    return run;
}

std::size_t report_failures(const Table& t, bool all) {
    std::size_t failed = 0;
    for (std::size_t ip = 0; ip < t.P.size(); ++ip)
        for (std::size_t ig = 0; ig < t.heat_loss.size(); ++ig)
            for (std::size_t iz = 0; iz < t.Z.size(); ++iz) {
                const std::string& f = t.failure[t.index(ip, ig, 0, iz)];
                if (f.empty()) continue;
                ++failed;
                if (failed == 1 || all)
                    std::fprintf(stderr, "eqtable: point %s failed: %s\n", point_name(t, ip, ig, iz).c_str(),
                                 f.c_str());
            }
    if (failed > 0 && !all)
        std::fprintf(stderr, "eqtable: %zu point%s failed; no table written (--keep-going writes it)\n", failed,
                     failed == 1 ? "" : "s");
    return failed;
}

std::vector<std::size_t> hold_species(Table& t, const std::vector<std::string>& species,
                                      const std::vector<int>& cc_species, const std::vector<std::string>& selected,
                                      bool every) {
    std::vector<bool> keep(species.size(), every || selected.empty());
    for (const std::string& name : selected) {
        const auto it = std::find(species.begin(), species.end(), name);
        if (it == species.end())
            throw UsageError("option --species: unknown species '" + name + "'" + mx::cli::did_you_mean(name, species));
        keep[static_cast<std::size_t>(it - species.begin())] = true;
    }
    for (int k : cc_species) keep[static_cast<std::size_t>(k - 1)] = true;
    std::vector<std::size_t> held;
    std::vector<int> at(species.size(), 0);  // 1-based in t
    t.species.clear();
    for (std::size_t k = 0; k < species.size(); ++k)
        if (keep[k]) {
            held.push_back(k);
            t.species.push_back(species[k]);
            at[k] = static_cast<int>(held.size());
        }
    t.kk = static_cast<int>(held.size());
    t.cc_species.clear();
    for (int k : cc_species) t.cc_species.push_back(at[static_cast<std::size_t>(k - 1)]);
    return held;
}

Progress::Progress(bool on, std::size_t total) : on_(on), total_(total), start_(clock::now()) {}

void Progress::update(std::size_t done) {
    // A thousandth of the table at a time is enough for the eye.
    if (!on_ || (done < total_ && done - shown_ < total_ / 1000)) return;
    shown_ = done;
    const double secs = std::chrono::duration<double>(clock::now() - start_).count();
    const double rate = secs > 0.0 ? static_cast<double>(done) / secs : 0.0;
    const double left = rate > 0.0 ? static_cast<double>(total_ - done) / rate : 0.0;
    const int width = 30;
    const int filled = static_cast<int>(width * static_cast<double>(done) / static_cast<double>(total_));
    std::fprintf(stderr, "\r[%s%s] %zu/%zu points, %.0f/s, %.0f s left ", std::string(filled, '#').c_str(),
                 std::string(width - filled, ' ').c_str(), done, total_, rate, left);
    if (done == total_) std::fputc('\n', stderr);
    std::fflush(stderr);
}

namespace {

// Independent points a worker takes at a time: few enough that the last
// ones keep every worker busy, enough to format their rows together.
constexpr std::size_t kJobPoints = 128;

Table compute(const Problem& p, const RunOptions& run, const std::vector<std::string>& selected, bool every,
              const Sweep* sweep) {
    Table t;
    t.P = p.P;
    t.heat_loss = p.heat_loss;
    t.Z = p.Z;
    const std::vector<std::size_t> held = hold_species(t, p.species, p.cc_species, selected, every);
    const std::size_t kk = held.size(), nz = t.Z.size();

    // The table's values and the mixtures of every Z, made on the first
    // worker while the others make their contexts.
    std::vector<Burnt> burnt;
    auto setup = [&] {
        t.resize(t.size());
        mx::Workspace w(p.mech);
        for (double z : p.Z) burnt.push_back(burn(p, w, z));
        // Every point's enthalpy target; its table index is its position in
        // the sweep, (P, heat loss, Z) with Z fastest.
        for (std::size_t n = 0; n < t.size(); ++n) {
            const Burnt& b = burnt[n % nz];
            const double g = t.heat_loss[n / nz % t.heat_loss.size()];
            t.h[n] = b.h_ad - g * (b.h_ad - b.h_cc_min);
            for (std::size_t i = 0; i < kk; ++i) t.Y_cc[n * kk + i] = b.Y_cc[held[i]];
        }
    };

    // The wrapper starts from the temperature of the composition it is
    // given at h; below the unburned mixture's range (heat loss) the
    // products, of the same elements, give one. The shorter route always
    // starts from the products: their temperature is near the equilibrium's.
    // A start that did not converge gets a second one from the other
    // composition.
    auto point = [&](std::size_t n, bool second) {
        const Burnt& b = burnt[n % nz];
        const bool mix = t.heat_loss[n / nz % t.heat_loss.size()] == 0.0 && !run.fast;
        return mx::AdiabaticPoint{mix != second ? b.Y_mix : b.Y_cc, t.h[n], t.P[n / (nz * t.heat_loss.size())]};
    };
    const bool shown = sweep != nullptr && sweep->rows;
    Progress progress(run.progress && !shown, t.size());
    std::mutex progress_lock;
    std::size_t solved = 0;

    // A point that failed shows no state at all; one whose complete
    // combustion has no temperature shows its equilibrium only. A failure
    // keeps the first start's message.
    auto finish = [&](mx::Workspace& space, std::size_t n, mx::AdiabaticResult& r) {
        if (r.ok) {
            t.T_eq[n] = r.TEQ;
            derive(State::eq, space, t.P[n / (nz * t.heat_loss.size())], r.TEQ, r.YEQ, t, n);
            for (std::size_t i = 0; i < kk; ++i) t.Y_eq[n * kk + i] = r.YEQ[held[i]];
        } else {
            t.failure[n] = "the equilibrium stopped: " + last_line(r.message);
        }
        const bool failed = !r.ok;
        if (!failed && t.cc_failure[n].empty()) return;
        if (failed && !t.cc_failure[n].empty()) t.failure[n] += "; " + t.cc_failure[n];
        auto lost = [failed](State st) { return st == State::cc || (failed && st == State::eq); };
        for (const Field& f : kFields)
            if (lost(f.state)) (t.*f.values)[n] = kNaN;
        for (const SpeciesField& f : kSpeciesFields)
            if (lost(f.state)) std::fill_n((t.*f.values).begin() + static_cast<std::ptrdiff_t>(n * kk), kk, kNaN);
    };
    std::vector<std::unique_ptr<mx::Workspace>> spaces(static_cast<std::size_t>(std::max(run.threads, 1)));
    auto space = [&](std::size_t worker) -> mx::Workspace& {
        std::unique_ptr<mx::Workspace>& s = spaces[worker];
        if (!s) s = std::make_unique<mx::Workspace>(p.mech);
        return *s;
    };
    mx::AdiabaticJobs jobs;
    jobs.count = t.size();
    jobs.threads = std::max(run.threads, 1);
    jobs.chain = run.continuation ? nz : 1;
    jobs.block = kJobPoints;
    jobs.fast = run.fast;
    jobs.setup = setup;
    // The complete-combustion states first, on the same workers: the
    // status column and every failed point's text need them all.
    jobs.before_count = t.size();
    jobs.before_block = kJobPoints;
    jobs.before = [&](std::size_t worker, std::size_t first, std::size_t last) {
        complete_combustion_states(p, burnt, first, last, space(worker), t);
    };
    jobs.ready = [&] {
        if (sweep != nullptr && sweep->begin) sweep->begin(t);
    };
    jobs.point = point;
    jobs.done = [&](std::size_t worker, std::size_t first, std::vector<mx::AdiabaticResult>& res) {
        mx::Workspace& own = space(worker);
        for (std::size_t j = 0; j < res.size(); ++j) finish(own, first + j, res[j]);
        if (shown) {
            sweep->rows(t, first, first + res.size());
        } else if (run.progress) {
            const std::lock_guard<std::mutex> lock(progress_lock);
            solved += res.size();
            progress.update(solved);
        }
    };
    try {
        mx::run_adiabatic_jobs(p.mech, jobs);
    } catch (...) {
        if (sweep != nullptr && sweep->end) sweep->end(t, false);
        throw;
    }
    if (sweep != nullptr && sweep->end) sweep->end(t, true);
    return t;
}

}  // namespace

Table compute_table(const Problem& p, const RunOptions& run) { return compute(p, run, {}, true, nullptr); }

Table compute_table(const Problem& p, const RunOptions& run, const std::vector<std::string>& selected) {
    return compute(p, run, selected, false, nullptr);
}

Table compute_table(const Problem& p, const RunOptions& run, const std::vector<std::string>& selected,
                    const Sweep& sweep) {
    return compute(p, run, selected, false, &sweep);
}

}  // namespace eqtable
