// The sweep over (P, heat loss, Z): mixing, complete combustion, the
// enthalpy target, and the equilibria on the parallel runner.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "io/stop.h"
#include "io/units.h"
#include "mixture/context.h"
#include "mixture/mixture.h"
#include "mvlib/mvlib.h"
#include "tools/common/cli.h"
#include "tools/eqtable/eqtable.h"
#include "tools/eqtable/parallel.h"

namespace eqtable {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Complete combustion of one mixture; independent of P and heat loss but
// for its temperature.
struct Burnt {
    std::vector<double> Y_mix, Y_cc;
    double h_ad = 0.0, h_cc_min = 0.0;
};

Burnt burn(Problem& p, double z) {
    mx::cli::Mechanism& m = p.mech;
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

class Progress {
public:
    Progress(bool on, std::size_t total) : on_(on), total_(total), start_(clock::now()) {}
    void update(std::size_t done) {
        if (!on_) return;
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

private:
    using clock = std::chrono::steady_clock;
    bool on_;
    std::size_t total_;
    clock::time_point start_;
};

// T and density of the complete-combustion products at each point's
// enthalpy, on worker threads with a library state each.
void complete_combustion_states(const Problem& p, const std::vector<Burnt>& burnt,
                                const std::vector<mx::AdiabaticPoint>& points, const std::vector<std::size_t>& where,
                                const std::vector<std::size_t>& zi, int threads, Table& t) {
    on_threads(threads, points.size(), [&](std::size_t first, std::size_t step) {
        mx::Context ctx;
        const mx::UseContext use(ctx);
        p.runner.use_blocks();
        mx::WorkArrays w = p.runner.work_copy();
        // The library's own lines are dropped: the failure says it.
        std::string library_lines;
        mx::units::capture(mx::units::kStderr, &library_lines);
        std::vector<double> y;
        for (std::size_t j = first; j < points.size(); j += step) {
            const std::size_t n = where[j];
            y = burnt[zi[j]].Y_cc;
            try {
                double T = 0.0, rho = 0.0;
                mx::TEMPHY(p.kk, points[j].H, mx::RView(y), w.iw(), w.rw(), T);
                mx::MVRHOY(points[j].P, T, mx::RView(y), w.iw(), w.rw(), rho);
                t.T_cc[n] = T;
                t.rho_cc[n] = rho;
            } catch (const mx::FatalStop&) {
                t.cc_failure[n] = "no complete-combustion temperature for this enthalpy";
                w = p.runner.work_copy();
            }
        }
        mx::units::capture(mx::units::kStderr, nullptr);
    });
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

// Runs the points, in the runner's chains of `chain` (1: independent), and
// stores each result at its table index; a failure keeps the first message
// until a later start succeeds. Returns the positions that failed.
std::vector<std::size_t> solve(Problem& p, const std::vector<mx::AdiabaticPoint>& points,
                               const std::vector<std::size_t>& where, const RunOptions& run, std::size_t chain,
                               Table& t, std::vector<std::string>& eq_failure, Progress* progress) {
    mx::cli::Mechanism& m = p.mech;
    const std::size_t kk = static_cast<std::size_t>(p.kk);
    std::vector<std::size_t> failed;
    // Chunks only for the progress bar, each large enough to keep every worker
    // busy, and whole chains so that no chain is cut where the thread count says.
    const std::size_t busy = std::max<std::size_t>(256, 32 * static_cast<std::size_t>(std::max(run.threads, 1)));
    const std::size_t chunk =
        progress == nullptr ? std::max<std::size_t>(points.size(), 1) : (busy + chain - 1) / chain * chain;
    for (std::size_t first = 0; first < points.size(); first += chunk) {
        const std::size_t last = std::min(points.size(), first + chunk);
        const std::vector<mx::AdiabaticPoint> part(points.begin() + static_cast<std::ptrdiff_t>(first),
                                                   points.begin() + static_cast<std::ptrdiff_t>(last));
        const std::vector<mx::AdiabaticResult> res = mx::run_adiabatic_points(p.runner, part, run.threads, chain, run.fast);
        for (std::size_t j = 0; j < res.size(); ++j) {
            const std::size_t n = where[first + j];
            const mx::AdiabaticResult& r = res[j];
            if (!r.ok) {
                if (eq_failure[n].empty()) eq_failure[n] = "the equilibrium stopped: " + last_line(r.message);
                failed.push_back(first + j);
                continue;
            }
            std::vector<double> y = r.YEQ;
            double rho = 0.0, w = 0.0;
            mx::MVRHOY(points[first + j].P, r.TEQ, mx::RView(y), m.i(), m.r(), rho);
            mx::MVMMWY(mx::RView(y), m.i(), m.r(), w);
            t.T_eq[n] = r.TEQ;
            t.rho_eq[n] = rho;
            t.W_eq[n] = w;
            std::copy(y.begin(), y.end(), t.Y_eq.begin() + static_cast<std::ptrdiff_t>(n * kk));
            eq_failure[n].clear();
        }
        if (progress) progress->update(last);
    }
    return failed;
}

}  // namespace

void Table::resize(std::size_t n) {
    resize_for_overwrite(n);
    std::fill(Y_cc.begin(), Y_cc.end(), kNaN);
    std::fill(Y_eq.begin(), Y_eq.end(), kNaN);
}

void Table::resize_for_overwrite(std::size_t n) {
    for (auto* v : {&h, &T_cc, &rho_cc, &T_eq, &rho_eq, &W_eq}) v->assign(n, kNaN);
    Y_cc.clear();
    Y_eq.clear();
    Y_cc.resize(n * static_cast<std::size_t>(kk));
    Y_eq.resize(n * static_cast<std::size_t>(kk));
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

Table compute_table(Problem& p, const RunOptions& run) {
    Table t;
    t.P = p.P;
    t.heat_loss = p.heat_loss;
    t.Z = p.Z;
    t.kk = p.kk;
    t.species = p.species;
    t.cc_species = p.cc_species;
    t.resize(t.size());
    const std::size_t kk = static_cast<std::size_t>(p.kk);

    std::vector<Burnt> burnt;
    for (double z : p.Z) burnt.push_back(burn(p, z));

    // Every point's enthalpy target, and its equilibrium gathered for one call.
    std::vector<mx::AdiabaticPoint> points;
    std::vector<std::size_t> where, zi;
    for (std::size_t ip = 0; ip < t.P.size(); ++ip)
        for (std::size_t ig = 0; ig < t.heat_loss.size(); ++ig)
            for (std::size_t iz = 0; iz < t.Z.size(); ++iz) {
                const std::size_t n = t.index(ip, ig, 0, iz);
                const Burnt& b = burnt[iz];
                const double g = t.heat_loss[ig];
                const double h = b.h_ad - g * (b.h_ad - b.h_cc_min);
                t.h[n] = h;
                std::copy(b.Y_cc.begin(), b.Y_cc.end(), t.Y_cc.begin() + static_cast<std::ptrdiff_t>(n * kk));
                // The wrapper starts from the temperature of the composition it
                // is given at h; below the unburned mixture's range (heat
                // loss) the products, of the same elements, give one. The
                // shorter route always starts from the products: their
                // temperature is near the equilibrium's.
                points.push_back({g == 0.0 && !run.fast ? b.Y_mix : b.Y_cc, h, t.P[ip]});
                where.push_back(n);
                zi.push_back(iz);
            }
    complete_combustion_states(p, burnt, points, where, zi, run.threads, t);

    Progress progress(run.progress, points.size());
    std::vector<std::string> eq_failure(t.size());
    const std::vector<std::size_t> failed = solve(p, points, where, run, run.continuation ? t.Z.size() : 1, t,
                                                  eq_failure, run.progress ? &progress : nullptr);
    // A start that did not converge gets a second one from the other
    // composition (unburned mixture or products: the same elements).
    std::vector<mx::AdiabaticPoint> retry;
    std::vector<std::size_t> retry_where;
    for (std::size_t j : failed) {
        const Burnt& b = burnt[zi[j]];
        retry.push_back({points[j].Y == b.Y_cc ? b.Y_mix : b.Y_cc, points[j].H, points[j].P});
        retry_where.push_back(where[j]);
    }
    solve(p, retry, retry_where, run, 1, t, eq_failure, nullptr);
    t.failure = eq_failure;
    // A failed point shows no state at all; one whose complete combustion
    // has no temperature shows its equilibrium only.
    for (std::size_t n = 0; n < t.size(); ++n) {
        const bool failed = !t.failure[n].empty();
        if (failed || !t.cc_failure[n].empty()) {
            t.T_cc[n] = t.rho_cc[n] = kNaN;
            std::fill_n(t.Y_cc.begin() + static_cast<std::ptrdiff_t>(n * kk), kk, kNaN);
        }
        if (failed) {
            if (!t.cc_failure[n].empty()) t.failure[n] += "; " + t.cc_failure[n];
            for (auto* v : {&t.T_eq, &t.rho_eq, &t.W_eq}) (*v)[n] = kNaN;
            std::fill_n(t.Y_eq.begin() + static_cast<std::ptrdiff_t>(n * kk), kk, kNaN);
        }
    }
    return t;
}

}  // namespace eqtable
