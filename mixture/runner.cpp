#include "mixture/runner.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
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

// Loads on a context of its own, so the caller's units and blocks stay as they were.
Mechanism load_with(const std::function<int()>& open, const std::string& what, std::string* log) {
    Context ctx;
    UseContext use(ctx);
    if (log != nullptr) {
        units::capture(units::kStdout, log);
        units::capture(units::kStderr, log);
    }
    if (open() != 0) {
        units::write_line(units::kStderr, fmt::FreeLine().text("load_mechanism: error opening " + what).str());
        stop_run(1);
    }
    return load_mechanism_unit(kLinkUnit, units::kStdout);
}

// What a stopped point wrote: its standard-error lines, else its log.
std::string stop_message(const std::string& err, const std::string& log, const std::string& fallback) {
    if (!err.empty()) return err;
    if (!log.empty()) return log;
    return fallback;
}

// One point on a renewed context, so nothing of an earlier point can reach it;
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
        if (T_EST == nullptr) ctx.renew();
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
        ctx.reset();           // and in the caches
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

Mechanism load_mechanism_unit(int in_unit, int out_unit) {
    Mechanism m;
    int leni = 0, lenr = 0, lenc = 0;
    MVLEN(in_unit, out_unit, leni, lenr, lenc);
    m.work.I.assign(static_cast<std::size_t>(std::max(leni, 0)), 0);
    m.work.R.assign(static_cast<std::size_t>(std::max(lenr, 0)), 0.0);
    m.work.C = NameArray(lenc, kNameWidth);
    MVINIT(leni, lenr, lenc, in_unit, out_unit, m.work.iw(), m.work.rw(), m.work.cw());
    units::close(in_unit);
    m.blocks = mv_blocks;
    MVRP(m.work.iw(), m.work.rw(), m.ru, m.ruc, m.patm);
    MVINDX(m.work.iw(), m.work.rw(), m.nelem, m.nspec, m.nreac, m.nfit);
    m.elements = NameArray(m.nelem, kNameWidth);
    m.species = NameArray(m.nspec, kNameWidth);
    bool kerr = false;
    MVSYME(m.work.cw(), out_unit, NameView(m.elements), kerr);
    MVSYMS(m.work.cw(), out_unit, NameView(m.species), kerr);
    if (kerr) stop_run(1);
    return m;
}

Mechanism load_mechanism(const std::string& path, std::string* log) {
    return load_with([&] { return units::open_record_input(kLinkUnit, path); }, path, log);
}

Mechanism load_mechanism(const std::vector<std::uint8_t>& bytes, std::string* log) {
    return load_with([&] { return units::open_record_input(kLinkUnit, bytes); }, "(bytes in memory)", log);
}

void on_workers(int threads, std::size_t jobs, const std::function<void(std::size_t, std::size_t)>& work) {
    const std::size_t count =
        std::clamp<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), 1, std::max<std::size_t>(jobs, 1));
    if (count == 1) {
        work(0, 1);
        return;
    }
    std::vector<std::exception_ptr> errors(count);
    std::mutex m;
    std::condition_variable cv;
    bool released = false, cancelled = false;
    auto run = [&](std::size_t first) {
        try {
            work(first, count);
        } catch (...) {
            errors[first] = std::current_exception();
        }
    };
    auto worker = [&](std::size_t first) {
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return released; });
            if (cancelled) return;
        }
        run(first);
    };
    auto release = [&](bool cancel) {
        {
            const std::lock_guard<std::mutex> lock(m);
            released = true;
            cancelled = cancel;
        }
        cv.notify_all();
    };
    std::vector<std::thread> pool;
    pool.reserve(count - 1);
    try {
        for (std::size_t i = 1; i < count; ++i) pool.emplace_back(worker, i);
    } catch (const std::system_error& e) {
        release(true);
        for (std::thread& t : pool) t.join();
        throw std::runtime_error("cannot start " + std::to_string(count) + " worker threads (" +
                                 std::to_string(pool.size() + 1) + " started): " + e.what());
    }
    release(false);
    run(0);
    for (std::thread& t : pool) t.join();
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
}

std::vector<AdiabaticResult> run_adiabatic_points(const Mechanism& mech, const std::vector<AdiabaticPoint>& points,
                                                  int threads, std::size_t chain, bool fast) {
    std::vector<AdiabaticResult> results(points.size());
    if (points.empty()) return results;
    chain = std::max<std::size_t>(chain, 1);
    const std::size_t chains = (points.size() + chain - 1) / chain;
    if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

    std::atomic<std::size_t> next{0};
    on_workers(threads, chains, [&](std::size_t, std::size_t) {
        Context ctx(mech);
        UseContext use(ctx);
        WorkArrays w = mech.work_copy();
        for (std::size_t c = next++; c < chains; c = next++)
            solve_chain(mech, points, c * chain, std::min(points.size(), (c + 1) * chain), fast, ctx, w, results);
    });
    return results;
}

void run_adiabatic_jobs(const Mechanism& mech, const AdiabaticJobs& jobs) {
    const std::size_t size = jobs.chain > 1 ? jobs.chain : std::max<std::size_t>(jobs.block, 1);
    // As many workers as asked while each can have a point or a chain.
    const std::size_t count = jobs.chain > 1 ? (jobs.count + size - 1) / size : jobs.count;
    const int threads =
        jobs.threads > 0 ? jobs.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const std::size_t before_count = jobs.before ? jobs.before_count : 0;
    const std::size_t piece = std::max<std::size_t>(jobs.before_block, 1);
    std::atomic<std::size_t> next{0}, next_before{0}, before_left{before_count};
    std::atomic<bool> stopped{false};
    // The job each worker holds. Every point starts from a fresh state (a
    // chain from its first point), so a job solved twice has the same
    // results; the first worker to finish it hands it over.
    struct Flight {
        std::size_t first = 0, n = 0;
        bool handed = false, helped = false;
    };
    std::mutex flying;
    std::vector<Flight> flights(static_cast<std::size_t>(std::max(threads, 1)));
    // Open once ready() has run (or a worker stopped): no result is handed
    // over before. Its workers wait only here, so one that starts late
    // holds none of the others back.
    std::mutex gate;
    std::condition_variable opened;
    std::atomic<bool> open{false};
    auto open_gate = [&] {
        {
            const std::lock_guard<std::mutex> lock(gate);
            open = true;
        }
        opened.notify_all();
    };
    auto wait_gate = [&] {
        if (open) return;
        std::unique_lock<std::mutex> lock(gate);
        opened.wait(lock, [&] { return open.load(); });
    };
    // Set once setup() has run (or thrown): the workers start only then.
    bool set_up = !jobs.setup;
    auto wait_setup = [&] {
        std::unique_lock<std::mutex> lock(gate);
        opened.wait(lock, [&] { return set_up; });
    };
    auto setup_done = [&] {
        {
            const std::lock_guard<std::mutex> lock(gate);
            set_up = true;
        }
        opened.notify_all();
    };
    if (before_count == 0) {
        if (jobs.setup) jobs.setup();
        set_up = true;
        if (jobs.ready) jobs.ready();
        if (jobs.count == 0) return;
        open = true;
    }
    on_workers(threads, count, [&](std::size_t worker, std::size_t workers) {
        try {
            Context ctx(mech);
            UseContext use(ctx);
            WorkArrays w = mech.work_copy();
            if (worker == 0 && !set_up) {
                jobs.setup();
                setup_done();
            }
            wait_setup();
            for (std::size_t first = next_before.fetch_add(piece); first < before_count && !stopped;
                 first = next_before.fetch_add(piece)) {
                const std::size_t n = std::min(before_count - first, piece);
                jobs.before(worker, first, first + n);
                if (before_left.fetch_sub(n) == n) {
                    if (jobs.ready) jobs.ready();
                    open_gate();
                }
            }
            std::vector<AdiabaticPoint> points;
            std::vector<AdiabaticResult> results;
            auto solve = [&](std::size_t first, std::size_t n) {
                points.clear();
                for (std::size_t j = 0; j < n; ++j) points.push_back(jobs.point(first + j, false));
                results.assign(n, AdiabaticResult());
                if (jobs.chain > 1) {
                    solve_chain(mech, points, 0, n, jobs.fast, ctx, w, results);
                } else {
                    for (std::size_t j = 0; j < n; ++j)
                        results[j] = solve_point(mech, points[j], nullptr, jobs.fast, ctx, w);
                }
                for (std::size_t j = 0; j < n; ++j) {
                    if (results[j].ok) continue;
                    AdiabaticResult again = solve_point(mech, jobs.point(first + j, true), nullptr, jobs.fast, ctx, w);
                    if (again.ok) results[j] = std::move(again);
                }
            };
            // Hands the job solved over unless another worker has.
            auto hand_over = [&](Flight& f, std::size_t first) {
                wait_gate();
                if (stopped) return;
                {
                    const std::lock_guard<std::mutex> lock(flying);
                    if (f.handed || f.first != first) return;
                    f.handed = true;
                }
                jobs.done(worker, first, results);
            };
            Flight& mine = flights[worker];
            for (;;) {
                // Whole chains; blocks that shrink towards the end, so that
                // the workers finish together.
                std::size_t first = next.load(), n = 0;
                do {
                    const std::size_t left = jobs.count - std::min(first, jobs.count);
                    n = jobs.chain > 1 ? std::min(size, left)
                                       : std::min(left, std::clamp<std::size_t>(left / (4 * workers), 1, size));
                } while (n > 0 && !next.compare_exchange_weak(first, first + n));
                if (n == 0 || stopped) break;
                {
                    const std::lock_guard<std::mutex> lock(flying);
                    mine = Flight{first, n, false, false};
                }
                solve(first, n);
                hand_over(mine, first);
            }
            // None left to take: the jobs other workers still hold (one the
            // system has stopped, on a loaded machine) solved again here,
            // one helper each.
            while (!stopped) {
                Flight* f = nullptr;
                std::size_t first = 0, n = 0;
                {
                    const std::lock_guard<std::mutex> lock(flying);
                    for (std::size_t i = 0; i < workers && f == nullptr; ++i) {
                        Flight& o = flights[i];
                        if (i != worker && o.n > 0 && !o.handed && !o.helped) f = &o;
                    }
                    if (f == nullptr) break;
                    f->helped = true;
                    first = f->first;
                    n = f->n;
                }
                solve(first, n);
                hand_over(*f, first);
            }
        } catch (...) {
            stopped = true;
            // The others wait for the setup: let them go whether it or this
            // worker's context failed.
            if (worker == 0) setup_done();
            open_gate();
            throw;
        }
    });
}

}  // namespace mx
