// The laminar table's CSV and HDF5 files written while its equilibria run.
#include <csignal>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "tools/eqtable/output.h"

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

// An interrupt, termination or hangup that the files' writing holds back.
bool signal_pending() {
    sigset_t p;
    sigpending(&p);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        if (sigismember(&p, s) == 1) return true;
    return false;
}

// The rows the workers finish, put in the files in order by one writer.
class Writer {
public:
    Writer(const Settings& s, const Problem& p, const RunOptions& run) : s_(s), p_(p), run_(run) {}

    // Runs the sweep on a thread of its own (its workers hold the same
    // signals back as this one) and writes what it finishes until the table
    // is complete; the sweep is stopped on any failure here.
    void run(std::ostream* csv, Hdf5Rows* hdf5) {
        Sweep sweep;
        sweep.begin = [&](const Table& t) { begin(t); };
        sweep.rows = [&](const Table& t, std::size_t first, std::size_t last) { rows(t, first, last); };
        sweep.end = [&](const Table& t, bool complete) {
            // The table is handed back (or dropped) only once nothing here reads it.
            std::unique_lock<std::mutex> lock(m_);
            halted_ = !complete;
            room_.wait(lock, [&] { return cancelled_ || written_ == t.size() || (halted_ && !busy_); });
        };
        std::thread sweeper([&] {
            try {
                table = compute_table(p_, run_, s_.species, sweep);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(m_);
                error_ = std::current_exception();
            }
            const std::lock_guard<std::mutex> lock(m_);
            swept_ = true;
            ready_.notify_one();
        });
        try {
            write(csv, hdf5);
        } catch (...) {
            cancel();
            sweeper.join();
            throw;
        }
        sweeper.join();
        if (error_) std::rethrow_exception(error_);
        if (table.any_failed() && !s_.keep_going) throw Abandoned();
    }

    Table table;

private:
    struct Chunk {
        std::size_t last;
        std::string text;
    };

    // On the sweep's thread, before any equilibrium.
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
        // HDF5 takes the rows in ranges of this many points at least.
        constexpr std::size_t kHdf5Points = 1 << 14;
        std::unique_lock<std::mutex> lock(m_);
        ready_.wait(lock, [&] { return t_ != nullptr || swept_; });
        if (t_ == nullptr) return;  // the sweep failed before it began
        const std::size_t total = t_->size();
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
            if (hdf5 && (c.last - in_hdf5 >= kHdf5Points || c.last == total)) {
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
};

}  // namespace

Table compute_writing(const Settings& s, const Problem& p, const RunOptions& run) {
    Writer writer(s, p, run);
    auto with_hdf5 = [&](std::ostream* csv) {
        if (s.hdf5.empty())
            writer.run(csv, nullptr);
        else
            write_hdf5(file_attributes(s, p), s.hdf5, [&](Hdf5Rows& file) { writer.run(csv, &file); });
    };
    try {
        if (!streams_csv(s))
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
    return std::move(writer.table);
}

}  // namespace eqtable
