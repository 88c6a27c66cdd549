// The tables' CSV and HDF5 files written as their rows come: the laminar
// table's while its equilibria run, the PDF table's a block at a time.
#include <algorithm>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "io/replace.h"
#include "tools/eqtable/output.h"
#include "tools/eqtable/pdf.h"

namespace eqtable {

namespace {

// Thrown through the files' writing to leave them unwritten.
struct Abandoned : std::exception {
    const char* what() const noexcept override { return "the table is not written"; }
};

// The CSV stream failed: `error` is the system's reason.
struct CsvFailed {
    int error;
};

// An interrupt, termination or hangup that the files' writing holds back
// (not one the process ignores, as a shell's background job does SIGINT).
bool signal_pending() {
    sigset_t p;
    sigpending(&p);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        if (sigismember(&p, s) == 1 && !mx::signal_ignored(s)) return true;
    return false;
}

// The rows the workers finish, put in the files in order by one writer.
class Writer {
public:
    // Starts the sweep on a thread of its own, so that its set-up runs
    // while the files are made. It and its workers hold interrupts,
    // terminations and hangups back from the start: the writer polls for
    // them once a temporary file exists, and before that this thread takes
    // them as usual.
    Writer(const Settings& s, const Problem& p, const RunOptions& run) : s_(s), p_(p), run_(run) {
        sweep_.begin = [this](const Table& t) { begin(t); };
        sweep_.rows = [this](const Table& t, std::size_t first, std::size_t last) { rows(t, first, last); };
        sweep_.end = [this](const Table& t, bool complete) {
            // The table is handed back (or dropped) only once nothing here reads it.
            std::unique_lock<std::mutex> lock(m_);
            halted_ = !complete;
            room_.wait(lock, [&] { return cancelled_ || written_ == t.size() || (halted_ && !busy_); });
        };
        sigset_t held, old;
        sigemptyset(&held);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, sig);
        pthread_sigmask(SIG_BLOCK, &held, &old);
        try {
            sweeper_ = std::thread([this] { sweep(); });
        } catch (...) {
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
            throw;
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    // A writer whose files could not be made stops the sweep.
    ~Writer() {
        if (!sweeper_.joinable()) return;
        cancel();
        sweeper_.join();
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Writes what the sweep finishes until the table is complete; the
    // sweep is stopped on any failure here.
    void run(std::ostream* csv, Hdf5Rows* hdf5) {
        try {
            write(csv, hdf5);
        } catch (...) {
            cancel();
            sweeper_.join();
            throw;
        }
        sweeper_.join();
        if (error_) std::rethrow_exception(error_);
        if (table.any_failed() && !s_.keep_going) throw Abandoned();
    }

    Table table;

private:
    struct Chunk {
        std::size_t last;
        std::string text;
    };

    void sweep() {
        try {
            table = compute_table(p_, run_, s_.species, sweep_);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(m_);
            error_ = std::current_exception();
        }
        const std::lock_guard<std::mutex> lock(m_);
        swept_ = true;
        ready_.notify_one();
    }

    // On a worker, once every complete-combustion state is in, before any row.
    void begin(const Table& t) {
        const std::lock_guard<std::mutex> lock(m_);
        t_ = &t;
        axes_ = axes_of(t);
        cols_ = columns_of(t, s_.species);
        status_ = status_column(s_, t, false);
        ready_.notify_one();
    }

    // On a worker. One far ahead of the rows written waits, so that the
    // rows held stay bounded; the bound is wide, as a worker the system
    // holds back (a loaded machine) would otherwise stop all the others.
    void rows(const Table& t, std::size_t first, std::size_t last) {
        constexpr std::size_t kAheadPoints = 1 << 16;
        const std::size_t ahead =
            std::max(kAheadPoints, 2 * static_cast<std::size_t>(std::max(run_.threads, 1)) * (last - first));
        {
            std::unique_lock<std::mutex> lock(m_);
            room_.wait(lock, [&] { return cancelled_ || first < written_ + ahead; });
            if (cancelled_) throw Abandoned();
        }
        Chunk c{last, {}};
        if (streams_csv(s_)) csv_rows(t, axes_, cols_, status_, first, last, c.text);
        const std::lock_guard<std::mutex> lock(m_);
        waiting_.emplace(first, std::move(c));
        if (first == written_) ready_.notify_one();
    }

    void cancel() {
        const std::lock_guard<std::mutex> lock(m_);
        cancelled_ = true;
        room_.notify_all();
    }

    void write(std::ostream* csv, Hdf5Rows* hdf5) {
        // HDF5 takes the rows in ranges of this many points at least, or a
        // 16th of a smaller table, so that little of it is left to the end.
        constexpr std::size_t kHdf5Points = 1 << 14;
        std::unique_lock<std::mutex> lock(m_);
        ready_.wait(lock, [&] { return t_ != nullptr || swept_; });
        if (t_ == nullptr) return;  // the sweep failed before it began
        const std::size_t total = t_->size();
        const std::size_t hdf5_points = std::min(kHdf5Points, std::max<std::size_t>(total / 16, 1));
        if (csv) *csv << csv_header(axes_, cols_, status_);
        if (hdf5) hdf5->begin(*t_, cols_, status_);
        Progress progress(run_.progress, total);
        std::size_t in_hdf5 = 0;
        while (written_ < total) {
            ready_.wait_for(lock, std::chrono::milliseconds(100),
                            [&] { return swept_ || (!waiting_.empty() && waiting_.begin()->first == written_); });
            if (signal_pending()) throw Abandoned();
            if (halted_) break;
            if (waiting_.empty() || waiting_.begin()->first != written_) {
                if (swept_) break;  // the sweep stopped
                continue;
            }
            Chunk c = std::move(waiting_.begin()->second);
            waiting_.erase(waiting_.begin());
            busy_ = true;
            lock.unlock();
            if (csv) {
                *csv << c.text;
                if (!*csv) throw CsvFailed{errno};
            }
            if (hdf5 && (c.last - in_hdf5 >= hdf5_points || c.last == total)) {
                hdf5->rows(in_hdf5, c.last);
                in_hdf5 = c.last;
            }
            progress.update(c.last);
            lock.lock();
            busy_ = false;
            written_ = c.last;
            room_.notify_all();
        }
    }

    const Settings& s_;
    const Problem& p_;
    const RunOptions& run_;
    std::mutex m_;
    std::condition_variable ready_, room_;
    const Table* t_ = nullptr;
    std::vector<Axis> axes_;
    std::vector<Column> cols_;
    bool status_ = false;
    std::map<std::size_t, Chunk> waiting_;  // by first point
    std::size_t written_ = 0;
    bool swept_ = false, cancelled_ = false, halted_ = false, busy_ = false;
    std::exception_ptr error_;
    Sweep sweep_;
    std::thread sweeper_;
};

}  // namespace

namespace {

// Opens the CSV file (when `csv`) and the HDF5 file of the settings for
// `fill`, and completes them once it returns; what it throws leaves
// neither. Abandoned is taken back here.
void with_files(const Settings& s, const Problem& p, bool csv,
                const std::function<void(std::ostream* csv, Hdf5Rows* hdf5)>& fill) {
    auto with_hdf5 = [&](std::ostream* os) {
        if (s.hdf5.empty())
            fill(os, nullptr);
        else
            write_hdf5(file_attributes(s, p), s.hdf5, [&](Hdf5Rows& file) { fill(os, &file); });
    };
    try {
        if (!csv)
            with_hdf5(nullptr);
        else
            write_atomically(s.csv, [&](std::ostream& os) {
                try {
                    with_hdf5(&os);
                } catch (const CsvFailed& f) {
                    errno = f.error;  // the stream is left failed: its file says why
                }
            });
    } catch (const Abandoned&) {
        // The failed points are reported; an interrupt acts now that no
        // temporary file is left.
        if (signal_pending()) throw std::runtime_error("interrupted");
    }
}

}  // namespace

Table compute_writing(const Settings& s, const Problem& p, const RunOptions& run) {
    Writer writer(s, p, run);  // the sweep starts while the files are made
    with_files(s, p, streams_csv(s), [&](std::ostream* csv, Hdf5Rows* hdf5) { writer.run(csv, hdf5); });
    return std::move(writer.table);
}

void write_averaged(const Settings& s, const Problem& p, const Table& laminar, bool status, const RunOptions& run,
                    std::size_t block_points) {
    // The whole table's axes and species, no values: the files' shape.
    Table shape;
    shape.P = laminar.P;
    shape.heat_loss = laminar.heat_loss;
    shape.S = p.S;
    shape.Z = p.Z_mean.empty() ? laminar.Z : p.Z_mean;
    hold_species(shape, laminar.species, laminar.cc_species, s.species, false);
    const std::vector<Column> shape_cols = columns_of(shape, s.species);
    // The plot reads the temperatures of the whole table.
    Table plot = shape;
    if (!s.plot.empty()) {
        plot.T_cc.resize(shape.size());
        plot.T_eq.resize(shape.size());
    }
    const BetaWeights weights(laminar.Z);
    with_files(s, p, !s.csv.empty(), [&](std::ostream* csv, Hdf5Rows* hdf5) {
        if (csv) *csv << csv_header(axes_of(shape), shape_cols, status);
        if (hdf5) hdf5->begin(shape, shape_cols, status);
        Progress progress(run.progress, shape.size());
        for (const Lines& b : average_blocks(shape, block_points)) {
            if (signal_pending()) throw Abandoned();
            const Table t = beta_average(laminar, weights, p.S, p.Z_mean, s.species, b, run.threads, signal_pending);
            if (signal_pending()) throw Abandoned();
            const std::vector<Column> cols = columns_of(t, s.species);
            const std::size_t offset = shape.index(b.p0, b.g0, 0, 0);
            if (csv) {
                put_rows(*csv, t, cols, status, run.threads);
                if (!*csv) throw CsvFailed{errno};
            }
            if (hdf5) hdf5->rows(t, cols, offset);
            if (!s.plot.empty()) {
                std::copy(t.T_cc.begin(), t.T_cc.end(), plot.T_cc.begin() + static_cast<std::ptrdiff_t>(offset));
                std::copy(t.T_eq.begin(), t.T_eq.end(), plot.T_eq.begin() + static_cast<std::ptrdiff_t>(offset));
            }
            progress.update(offset + t.size());
        }
        // Held back until here: neither file is completed.
        if (signal_pending()) throw Abandoned();
    });
    if (!s.plot.empty()) write_svg(plot, s.plot);
}

}  // namespace eqtable
