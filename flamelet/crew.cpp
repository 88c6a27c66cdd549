// Evaluations shared point by point: a thread takes the next point left, so
// that none waits while another has two still to do, and every point's result
// is the same whichever thread computes it.
#include "flamelet/crew.h"

#include <algorithm>
#include <thread>

namespace mx::flamelet {

namespace {

// The points of `job` left, on `e`; the first failure ends the others' share.
void take(Crew::Impl::Job& job, Evaluator& e) {
    try {
        for (int p = job.next++; p < job.n; p = job.next++) job.work(e, p);
    } catch (...) {
        job.next = job.n;
        throw;
    }
}

}  // namespace

std::unique_ptr<Evaluator> make_evaluator(const Mechanism& mech) {
    auto e = std::make_unique<Evaluator>();
    const std::size_t kk = static_cast<std::size_t>(mech.nspec);
    const std::size_t nr = static_cast<std::size_t>(std::max(1, mech.nreac));
    e->w = mech.work_copy();
    for (auto* v : {&e->wdot, &e->y, &e->s, &e->hms, &e->c, &e->s0, &e->jx, &e->sx}) v->resize(kk);
    e->dwdc.resize(kk * kk);
    e->rkft.resize(nr);
    e->rkrt.resize(nr);
    const UseContext use(e->ctx);
    mech.use_blocks();
    return e;
}

Crew::Impl::Job* Crew::Impl::open_job() const {
    Job* best = nullptr;
    double most = 0.0;
    for (Job* j : posted) {
        const int points = j->n - j->next;
        const double left = points > 0 ? points * j->weight : 0.0;
        if (left > most) {
            most = left;
            best = j;
        }
    }
    return best;
}

void Crew::Impl::share(int n, const PointWork& work, Evaluator& own, double weight) {
    Job job(work, n, weight);
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(m);
        posted.push_back(&job);
        wake = idle > 0;
    }
    if (wake) posted_cv.notify_one();
    std::exception_ptr error;
    try {
        take(job, own);
    } catch (...) {
        error = std::current_exception();
    }
    // Off the list, no helper joins; those in it are on their last point.
    // Waiting for them this thread keeps its core: asleep, it would have
    // to be woken, which takes longer than a point on a busy machine.
    {
        const std::lock_guard<std::mutex> lock(m);
        posted.erase(std::find(posted.begin(), posted.end(), &job));
    }
    while (job.helpers.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    if (!error) error = job.error;
    if (error) std::rethrow_exception(error);
}

Crew::Crew(const Mechanism& mech) : impl_(std::make_unique<Impl>(mech)) {}

Crew::~Crew() = default;

void Crew::help() {
    Impl& C = *impl_;
    const std::unique_ptr<Evaluator> e = make_evaluator(C.mech);
    const UseContext use(e->ctx);
    std::unique_lock<std::mutex> lock(C.m);
    for (;;) {
        Impl::Job* job = nullptr;
        while (!(job = C.open_job()) && !C.closed) {
            ++C.idle;
            C.posted_cv.wait(lock);
            --C.idle;
        }
        if (!job) return;
        ++job->helpers;
        // One wakes the next while points are left: a post wakes no more
        // helpers than it has points for.
        if (C.idle > 0 && job->n - job->next > 1) C.posted_cv.notify_one();
        lock.unlock();
        std::exception_ptr error;
        try {
            take(*job, *e);
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            lock.lock();
            if (!job->error) job->error = error;
            lock.unlock();
        }
        // The job's owner may return, and the job end, from here on.
        job->helpers.fetch_sub(1, std::memory_order_release);
        lock.lock();
    }
}

void Crew::close() {
    {
        const std::lock_guard<std::mutex> lock(impl_->m);
        impl_->closed = true;
    }
    impl_->posted_cv.notify_all();
}

}  // namespace mx::flamelet
