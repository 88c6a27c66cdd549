#pragma once
// Adiabatic equilibria of many independent points on several threads. A
// mechanism is loaded once and only read afterwards; every worker owns a
// context and its own copy of the work arrays.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "io/view.h"
#include "mvlib/blocks.h"

namespace mx {

// The mechanism work arrays, at the lengths the linking file asks for.
struct WorkArrays {
    std::vector<int> I;
    std::vector<double> R;
    NameArray C;

    IView iw() { return IView(I); }
    RView rw() { return RView(R); }
    NameView cw() { return NameView(C); }
};

struct Mechanism {
    // As MVINIT left them. The routines write scratch entries of R, so a
    // caller works on a copy (work_copy()), never on these.
    WorkArrays work;
    // The blocks MVINIT recorded for these arrays. A Context made for the
    // mechanism installs them itself.
    MvBlocks blocks;

    int nelem = 0, nspec = 0, nreac = 0, nfit = 0;
    double ru = 0.0, ruc = 0.0, patm = 0.0;  // gas constants, one atmosphere (dyn/cm2)
    NameArray elements;                      // element names, 1..nelem
    NameArray species;                       // species names, 1..nspec

    WorkArrays work_copy() const { return work; }
    // Gives this thread's state (its context's, when one is in use) the
    // recorded blocks, so the library's routines can run on a work copy;
    // for work without a context made for the mechanism.
    void use_blocks() const;
};

// A thread's own copy of the work arrays, with the thread's blocks set for
// them: what the library's routines are called on outside the runner.
struct Workspace {
    explicit Workspace(const Mechanism& m) : w(m.work_copy()) { m.use_blocks(); }
    WorkArrays w;
    IView i() { return w.iw(); }
    RView r() { return w.rw(); }
};

// Loads a linking file. Failures write their messages and end in the usual
// stop (FatalStop); the caller's thread state is left as it was. With `log`,
// what the loader writes (its banner, the failure) goes there instead of
// standard output and standard error.
Mechanism load_mechanism(const std::string& path, std::string* log = nullptr);
// The same from the bytes of a linking file.
Mechanism load_mechanism(const std::vector<std::uint8_t>& bytes, std::string* log = nullptr);
// The same from a unit already open for record input on this thread (closed
// afterwards), on this thread's state; the loader writes to `out_unit`.
Mechanism load_mechanism_unit(int in_unit, int out_unit);

// Runs work(first, step) on up to `threads` threads, the caller's among
// them (first = 0 .. step - 1; each takes jobs first, first + step, ... of
// `jobs`), and waits for all. No work starts unless every thread could be
// created (a failure throws std::runtime_error); an exception of any worker
// is passed to the caller, the lowest worker's when several throw.
void on_workers(int threads, std::size_t jobs, const std::function<void(std::size_t first, std::size_t step)>& work);

struct AdiabaticPoint {
    std::vector<double> Y;  // mass fractions, nspec entries
    double H = 0;           // erg/g
    double P = 0;           // dyn/cm^2
};

struct AdiabaticResult {
    std::vector<double> YEQ;
    double TEQ = 0;
    bool ok = false;
    std::string message;  // what a failed point wrote before it stopped
};

// CIEQVQ for every point on `threads` workers (0 or less: every core), on
// arrays sized for the mechanism (cieqvq_sized), so any size is solved.
// Each point starts from a fresh solver state, so its result is the same for
// any thread count and any order; a point that stops is reported in its
// result and the others go on.
//
// With `chain` > 1 the points form chains of that many consecutive entries
// (the last may be shorter), each solved in order by one worker on one
// state: a point after a solved one starts its temperature search from that
// equilibrium, and falls back to the independent start when this stops. The
// chains are fixed by `chain` alone, so the results still do not depend on
// the thread count.
//
// `fast` takes the shorter route of fast_adiabatic to the same equilibria
// (to a fraction of the solver's tolerance in T, not bit for bit).
std::vector<AdiabaticResult> run_adiabatic_points(const Mechanism& mech, const std::vector<AdiabaticPoint>& points,
                                                  int threads, std::size_t chain = 1, bool fast = false);

// Points 0 .. count - 1, made on the workers as they are solved, so that
// only the jobs in hand are held: chains of `chain` points (as above) or,
// with `chain` 1, blocks of up to `block` independent points (fewer towards
// the end), taken in order. A point that stops is solved once more, fresh,
// from point(n, true); when that stops too its result is the first stop's.
// setup() runs first, on worker 0 once its context is made; the others
// wait for it after making theirs. Work that every result needs comes
// next: before(worker, first, last) for items first .. last - 1 of
// `before_count`, in pieces of up to `before_block` that the workers
// (0 .. workers - 1) take on their contexts
// as they come, and then ready() once, when all are done. A worker goes on
// to the jobs once no piece is left to take, without waiting for the
// others; only done() waits for ready(). After a job, done(worker, first,
// results) runs on the worker that solved it (results[j] is point
// first + j). When a worker throws, no further job starts and the
// exception goes to the caller.
struct AdiabaticJobs {
    std::size_t count = 0;
    int threads = 1;  // 0 or less: every core
    std::size_t chain = 1, block = 1;
    bool fast = false;
    std::function<void()> setup;
    std::size_t before_count = 0, before_block = 1;
    std::function<void(std::size_t worker, std::size_t first, std::size_t last)> before;
    std::function<void()> ready;
    std::function<AdiabaticPoint(std::size_t n, bool second)> point;
    std::function<void(std::size_t worker, std::size_t first, std::vector<AdiabaticResult>& results)> done;
};
void run_adiabatic_jobs(const Mechanism& mech, const AdiabaticJobs& jobs);

}  // namespace mx
