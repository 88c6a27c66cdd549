#pragma once
// The solver's chemistry on several threads: the evaluator each thread
// works with, and how a crew shares one evaluation's points out.
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "flamelet/flamelet.h"

namespace mx::flamelet {

// What a thread needs to evaluate the chemistry: its own state and arrays.
struct Evaluator {
    Context ctx;
    WorkArrays w;
    std::vector<double> wdot, rkft, rkrt, y, s, s0, hms, c, dwdc;
    std::vector<double> jx, sx;  // a point's sum_m J_km X_m and S_k / sigma
    double rho = 0.0;
};

// Sized for `mech`, its context holding the mechanism's blocks.
std::unique_ptr<Evaluator> make_evaluator(const Mechanism& mech);

// One point of an evaluation on the evaluator of the thread that took it.
using PointWork = std::function<void(Evaluator&, int)>;

struct Crew::Impl {
    explicit Impl(const Mechanism& m) : mech(m) {}
    const Mechanism& mech;

    struct Job {
        Job(const PointWork& w, int points, double cost) : work(w), n(points), weight(cost) {}
        const PointWork& work;
        const int n;
        const double weight;  // a point's cost, in residual points
        std::atomic<int> next{0};
        // Joined under `m`; each leaves, without it, once its error is set.
        std::atomic<int> helpers{0};
        std::exception_ptr error;  // under `m`
    };
    std::mutex m;
    std::condition_variable posted_cv;
    std::vector<Job*> posted;  // jobs that helpers may join
    int idle = 0;              // helpers waiting for a post
    bool closed = false;

    // Points 0 .. n-1 of `work` on `own` and on every helper free meanwhile;
    // returns once all are done, rethrowing the first exception of a point.
    // `weight`: a point's cost against one point of a residual.
    void share(int n, const PointWork& work, Evaluator& own, double weight = 1.0);
    // The posted job with the most work left, or null; under `m`.
    Job* open_job() const;
};

}  // namespace mx::flamelet
