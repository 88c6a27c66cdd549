#include "mixture/runner.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <thread>
#include <utility>

#include "io/format.h"
#include "io/stop.h"
#include "io/units.h"
#include "mixture/context.h"
#include "mixture/fast_adiabatic.h"
#include "mixture/mixture.h"
#include "mvlib/mvlib.h"

namespace mx {

namespace {

constexpr int kLinkUnit = 10;  // the linking file while it loads
constexpr int kLogUnit = 14;   // CIEQVQ's log, kept per point
constexpr int kNameWidth = 16;

// Reads the linking file on kLinkUnit of the current thread.
Mechanism load_open_unit() {
    Mechanism m;
    int leni = 0, lenr = 0, lenc = 0;
    MVLEN(kLinkUnit, units::kStdout, leni, lenr, lenc);
    m.work.I.assign(static_cast<std::size_t>(std::max(leni, 0)), 0);
    m.work.R.assign(static_cast<std::size_t>(std::max(lenr, 0)), 0.0);
    m.work.C = NameArray(lenc, kNameWidth);
    MVINIT(leni, lenr, lenc, kLinkUnit, units::kStdout, m.work.iw(), m.work.rw(), m.work.cw());
    m.blocks = mv_blocks;
    MVRP(m.work.iw(), m.work.rw(), m.ru, m.ruc, m.patm);
    MVINDX(m.work.iw(), m.work.rw(), m.nelem, m.nspec, m.nreac, m.nfit);
    m.species = NameArray(m.nspec, kNameWidth);
    bool kerr = false;
    MVSYMS(m.work.cw(), units::kStdout, NameView(m.species), kerr);
    if (kerr) stop_run(1);
    return m;
}

// Loads on a context of its own, so the caller's units and blocks stay as they were.
Mechanism load_with(const std::function<int()>& open, const std::string& what) {
    Context ctx;
    UseContext use(ctx);
    if (open() != 0) {
        units::write_line(units::kStderr, fmt::FreeLine().text("load_mechanism: error opening " + what).str());
        stop_run(1);
    }
    return load_open_unit();
}

// What a stopped point wrote: its standard-error lines, else its log.
std::string stop_message(const std::string& err, const std::string& log, const std::string& fallback) {
    if (!err.empty()) return err;
    if (!log.empty()) return log;
    return fallback;
}

// One point on a fresh context, so nothing of an earlier point can reach it;
// or, given a temperature estimate, on the context as the point before left
// it, as the programs carry theirs from point to point.
AdiabaticResult solve_point(const Mechanism& mech, const AdiabaticPoint& pt, const double* T_EST, bool fast,
                            Context& ctx, WorkArrays& w) {
    AdiabaticResult r;
    const int kk = mech.nspec;
    if (static_cast<int>(pt.Y.size()) != kk) {
        r.message = "point has " + std::to_string(pt.Y.size()) + " mass fractions, the mechanism " +
                    std::to_string(kk) + " species";
        return r;
    }
    std::string err, log;
    try {
        if (T_EST == nullptr) ctx.reset();
        std::vector<double> y = pt.Y;
        r.YEQ.assign(static_cast<std::size_t>(kk), 0.0);
        units::capture(units::kStderr, &err);
        units::capture(kLogUnit, &log);
        if (fast)
            fast_adiabatic(kk, RView(y), pt.H, pt.P, T_EST, kLogUnit, w.iw(), w.rw(), w.cw(), RView(r.YEQ), r.TEQ);
        else
            cieqvq_sized(kk, RView(y), pt.H, pt.P, T_EST, kLogUnit, w.iw(), w.rw(), w.cw(), RView(r.YEQ), r.TEQ);
        r.ok = true;
    } catch (const FatalStop& s) {
        r.message = stop_message(err, log, "stopped with status " + std::to_string(s.status));
    } catch (const std::exception& e) {
        r.message = e.what();
    }
    units::capture(units::kStderr, nullptr);
    units::capture(kLogUnit, nullptr);
    if (!r.ok) {
        r.YEQ.clear();
        r.TEQ = 0.0;
        w = mech.work_copy();  // whatever the stop left in the scratch entries goes
    }
    return r;
}

// The points of one chain in order. A point after one that was solved
// starts from its equilibrium; the chain's first, one after a failure and
// one whose continued start stops are started fresh.
void solve_chain(const Mechanism& mech, const std::vector<AdiabaticPoint>& points, std::size_t first, std::size_t last,
                 bool fast, Context& ctx, WorkArrays& w, std::vector<AdiabaticResult>& results) {
    for (std::size_t i = first; i < last; ++i) {
        AdiabaticResult r;
        if (i > first && results[i - 1].ok) r = solve_point(mech, points[i], &results[i - 1].TEQ, fast, ctx, w);
        if (!r.ok) r = solve_point(mech, points[i], nullptr, fast, ctx, w);
        results[i] = std::move(r);
    }
}

}  // namespace

void Mechanism::use_blocks() const { mv_blocks = blocks; }

Mechanism load_mechanism(const std::string& path) {
    return load_with([&] { return units::open_record_input(kLinkUnit, path); }, path);
}

Mechanism load_mechanism(const std::vector<std::uint8_t>& bytes) {
    return load_with([&] { return units::open_record_input(kLinkUnit, bytes); }, "(bytes in memory)");
}

std::vector<AdiabaticResult> run_adiabatic_points(const Mechanism& mech, const std::vector<AdiabaticPoint>& points,
                                                  int threads, std::size_t chain, bool fast) {
    std::vector<AdiabaticResult> results(points.size());
    if (points.empty()) return results;
    chain = std::max<std::size_t>(chain, 1);
    const std::size_t chains = (points.size() + chain - 1) / chain;
    if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    threads = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads), chains));

    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        Context ctx(mech);
        UseContext use(ctx);
        WorkArrays w = mech.work_copy();
        for (std::size_t c = next++; c < chains; c = next++)
            solve_chain(mech, points, c * chain, std::min(points.size(), (c + 1) * chain), fast, ctx, w, results);
    };
    if (threads == 1) {
        worker();
        return results;
    }
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) pool.emplace_back(worker);
    for (std::thread& t : pool) t.join();
    return results;
}

}  // namespace mx
