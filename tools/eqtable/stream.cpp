// The tables' CSV and HDF5 files written as their rows come: the laminar
// table's while its equilibria run, the PDF table's a block at a time.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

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

// The sweep failed: the files are left unwritten, its error is the caller's.
struct SweepFailed {};

void with_files(const Settings& s, const Problem& p, bool csv,
                const std::function<void(std::ostream* csv, Hdf5Rows* hdf5)>& fill);

// The rows the workers finish, put in the files in order by one writer.
class Writer {
public:
    // Makes and writes the files on a thread of its own, so that the sweep
    // goes on at once on this one. This thread and the sweep's workers hold
    // interrupts, terminations and hangups back until the sweep has ended:
    // the files' thread takes them as usual until a temporary file exists,
    // and polls for them after.
    Writer(const Settings& s, const Problem& p, const RunOptions& run) : s_(s), p_(p), run_(run) {
        sweep_.begin = [this](const Table& t) { begin(t); };
        sweep_.rows = [this](const Table& t, std::size_t first, std::size_t last) { rows(t, first, last); };
        sweep_.end = [this](const Table& t, bool complete) {
            // The table is handed back (or dropped) only once nothing here reads it.
            std::unique_lock<std::mutex> lock(m_);
            halted_ = !complete;
            room_.wait(lock, [&] { return cancelled_ || written_ == t.size() || (halted_ && !busy_); });
        };
        const sigset_t held = mx::termination_signals();
        pthread_sigmask(SIG_BLOCK, &held, &old_mask_);
        try {
            files_ = std::thread([this] { files(); });
        } catch (...) {
            pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
            throw;
        }
    }
    // A sweep that did not end stops the files' writing.
    ~Writer() {
        if (files_.joinable()) {
            cancel();
            files_.join();
        }
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Sweeps on this thread and returns the table once its files are complete.
    Table run() {
        sweep();
        files_.join();
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
        if (files_error_) std::rethrow_exception(files_error_);
        if (error_) std::rethrow_exception(error_);
        return std::move(table_);
    }

private:
    struct Chunk {
        std::size_t last;
        std::string text;
    };

    // On the files' thread, with the signals as the caller had them.
    void files() {
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
        try {
            with_files(s_, p_, streams_csv(s_), [this](std::ostream* csv, Hdf5Rows* hdf5) { fill(csv, hdf5); });
        } catch (const SweepFailed&) {
        } catch (...) {
            files_error_ = std::current_exception();
            cancel();
        }
    }

    // Writes what the sweep finishes until the table is complete; the
    // sweep is stopped on any failure here. Once every row is in, the
    // files are finished while the sweep's threads end.
    void fill(std::ostream* csv, Hdf5Rows* hdf5) {
        write(csv, hdf5);
        if (!complete_) {
            std::unique_lock<std::mutex> lock(m_);
            ready_.wait(lock, [&] { return swept_; });
            if (error_) throw SweepFailed();
            failed_ = table_.any_failed();
        }
        if (failed_ && !s_.keep_going) throw Abandoned();
    }

    // The sweep, on the caller's thread: worker 0 among its workers.
    void sweep() {
        try {
            table_ = compute_table(p_, run_, s_.species, sweep_);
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
        ready_.notify_one();
    }

    void write(std::ostream* csv, Hdf5Rows* hdf5) {
        // HDF5 takes the rows in ranges of this many points at least, or a
        // 16th of a smaller table, so that little of it is left to the end.
        constexpr std::size_t kHdf5Points = 1 << 14;
        std::unique_lock<std::mutex> lock(m_);
        ready_.wait(lock, [&] { return t_ != nullptr || swept_ || cancelled_; });
        if (cancelled_) throw Abandoned();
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
            if (mx::termination_pending() || cancelled_) throw Abandoned();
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
            if (c.last == total) {
                // The sweep hands its table back once this is seen.
                complete_ = true;
                failed_ = t_->any_failed();
            }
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
    bool complete_ = false, failed_ = false;  // every row written; any of them failed
    Table table_;
    std::exception_ptr error_, files_error_;  // the sweep's; the files' writing's
    Sweep sweep_;
    sigset_t old_mask_{};
    std::thread files_;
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
        if (mx::termination_pending()) throw std::runtime_error("interrupted");
    }
}

// A task on a thread of its own, one at a time; what it throws is thrown
// by wait. Its end is waited for however the caller leaves.
class Background {
public:
    Background() = default;
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    ~Background() {
        if (thread_.joinable()) thread_.join();
    }
    void start(std::function<void()> task) {
        thread_ = std::thread([this, task = std::move(task)] {
            try {
                task();
            } catch (...) {
                error_ = std::current_exception();
            }
        });
    }
    void wait() {
        if (thread_.joinable()) thread_.join();
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    }

private:
    std::thread thread_;
    std::exception_ptr error_;
};

// The CSV rows of runs of points that come out of the files' order, put
// in it: a run that is next goes to the file, one that is not waits as
// its columns' binary values (and a byte for its status) in an unnamed
// temporary file beside it, formatted on the workers once the runs before
// it are in. The temporary file leaves nothing behind, however the
// program ends.
class InOrder {
public:
    // `shape`: the whole table's axes, in which the runs' points count.
    InOrder(std::ostream& csv, const std::string& path, const Table& shape, bool status, int threads)
        : csv_(csv), path_(path), shape_(shape), status_(status), threads_(threads) {}
    InOrder(const InOrder&) = delete;
    InOrder& operator=(const InOrder&) = delete;
    ~InOrder() {
        if (fd_ >= 0) ::close(fd_);
    }

    // The rows of points [at, at + points) of the whole table: those of
    // points [first, first + points) of `t` in its columns `cols`.
    void put(std::size_t at, std::size_t points, const Table& t, const std::vector<Column>& cols, std::size_t first) {
        copy_ready();
        if (at == next_) {
            put_rows(csv_, t, cols, status_, threads_, first, first + points);
            if (!csv_) throw CsvFailed{errno};
            next_ += points;
            return;
        }
        const std::size_t nc = cols.size();
        const Held held{spilled_, points, nc};
        for (std::size_t r0 = 0; r0 < points; r0 += kSpillRows) {
            const std::size_t n = std::min(kSpillRows, points - r0);
            values_.resize(n * nc);
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t c = 0; c < nc; ++c) values_[i * nc + c] = cols[c].value(first + r0 + i);
            write_at(values_.data(), n * nc * sizeof(double), held.offset + r0 * nc * sizeof(double));
        }
        if (status_) {
            codes_.resize(points);
            for (std::size_t i = 0; i < points; ++i) codes_[i] = code(t.status(first + i));
            write_at(codes_.data(), points, held.offset + points * nc * sizeof(double));
        }
        // To the disk now, while it is idle: held back, these pages would
        // fill the system's dirty limit and hold up the CSV file's writing.
        mx::start_writeback(fd_, held.offset, held.bytes(status_));
        held_.emplace(at, held);
        spilled_ += held.bytes(status_);
    }

    // Every run put; `stop` is asked between the runs copied.
    void finish(const std::function<bool()>& stop) {
        while (!held_.empty()) {
            if (stop()) throw Abandoned();
            if (held_.begin()->first != next_) throw std::logic_error("the PDF table's rows are not all there");
            copy_ready();
        }
    }

private:
    // The points of a held run taken into memory at a time.
    static constexpr std::size_t kSpillRows = 1 << 16;

    struct Held {
        std::size_t offset, points, columns;
        std::size_t bytes(bool status) const { return points * (columns * sizeof(double) + (status ? 1 : 0)); }
    };

    [[noreturn]] void fail(int error) const {
        throw std::runtime_error("cannot write " + path_ + " (its temporary rows): " + std::strerror(error));
    }

    // The status texts are few: each held as its place in `statuses_`.
    std::uint8_t code(const char* status) {
        const auto it = std::find(statuses_.begin(), statuses_.end(), status);
        if (it != statuses_.end()) return static_cast<std::uint8_t>(it - statuses_.begin());
        if (statuses_.size() > UINT8_MAX) throw std::logic_error("too many status texts");
        statuses_.push_back(status);
        return static_cast<std::uint8_t>(statuses_.size() - 1);
    }

    int spill_fd() {
        if (fd_ >= 0) return fd_;
        namespace fs = std::filesystem;
        const fs::path dir = path_ == "-" ? fs::temp_directory_path() : fs::absolute(path_).parent_path();
        fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            // No unnamed files here: a named one, its name gone at once.
            std::string name = (dir / ".eqtable-rows-XXXXXX").string();
            fd_ = ::mkostemp(name.data(), O_CLOEXEC);
            if (fd_ >= 0) ::unlink(name.c_str());
        }
        if (fd_ < 0) fail(errno);
        return fd_;
    }

    void write_at(const void* data, std::size_t bytes, std::size_t offset) {
        const int fd = spill_fd();
        for (std::size_t done = 0; done < bytes;) {
            const ssize_t n =
                ::pwrite(fd, static_cast<const char*>(data) + done, bytes - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail(n < 0 ? errno : ENOSPC);
            done += static_cast<std::size_t>(n);
        }
    }

    void read_at(void* data, std::size_t bytes, std::size_t offset) const {
        for (std::size_t done = 0; done < bytes;) {
            const ssize_t n = ::pread(fd_, static_cast<char*>(data) + done, bytes - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail(n < 0 ? errno : EIO);
            done += static_cast<std::size_t>(n);
        }
    }

    // The held runs that are next, formatted into the file.
    void copy_ready() {
        for (auto it = held_.begin(); it != held_.end() && it->first == next_; it = held_.erase(it)) {
            const Held& h = it->second;
            const std::size_t at = it->first, nc = h.columns;
            // Columns over the piece in memory, its first point `base`.
            std::size_t base = 0;
            std::vector<Column> cols(nc);
            for (std::size_t c = 0; c < nc; ++c)
                cols[c].value = [this, &base, nc, c](std::size_t n) { return values_[(n - base) * nc + c]; };
            StatusOf status;
            if (status_) status = [this, &base](std::size_t n) { return statuses_[codes_[n - base]]; };
            for (std::size_t r0 = 0; r0 < h.points; r0 += kSpillRows) {
                const std::size_t n = std::min(kSpillRows, h.points - r0);
                values_.resize(n * nc);
                read_at(values_.data(), n * nc * sizeof(double), h.offset + r0 * nc * sizeof(double));
                if (status_) {
                    codes_.resize(n);
                    read_at(codes_.data(), n, h.offset + h.points * nc * sizeof(double) + r0);
                }
                base = at + r0;
                put_rows(csv_, shape_, cols, status, threads_, base, base + n);
                if (!csv_) throw CsvFailed{errno};
            }
            // Copied: its pages go without being written to the disk (where
            // holes cannot be made, they stay until the file is closed).
            ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(h.offset),
                        static_cast<off_t>(h.bytes(status_)));
            next_ += h.points;
        }
    }

    std::ostream& csv_;
    const std::string& path_;
    const Table& shape_;
    bool status_;
    int threads_;
    int fd_ = -1;
    std::size_t next_ = 0, spilled_ = 0;
    std::map<std::size_t, Held> held_;  // by first point
    std::vector<const char*> statuses_;
    std::vector<double> values_;        // a piece of a held run
    std::vector<std::uint8_t> codes_;   // its status codes
};

}  // namespace

Table compute_writing(const Settings& s, const Problem& p, const RunOptions& run) {
    Writer writer(s, p, run);  // the files are made while the sweep starts
    return writer.run();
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
        std::optional<InOrder> ordered;
        if (csv) ordered.emplace(*csv, s.csv, shape, status, run.threads);
        // One block is written on a thread of its own while the next is
        // averaged: the files' bytes reach the disk while the workers run.

        // The runs of points of block `b` that follow each other in the
        // files: the whole block with every level, else each of its lines;
        // `put` takes a run's first point in the block, in the table and
        // its length.
        auto each_run = [&](const Table& t, const Lines& b, const auto& put) {
            const std::size_t lines = t.P.size() * t.heat_loss.size();
            const std::size_t run_lines = b.every_level(shape) ? lines : 1, points = run_lines * t.n_S() * t.Z.size();
            for (std::size_t line = 0; line < lines; line += run_lines) {
                if (mx::termination_pending()) throw Abandoned();
                put(line * t.n_S() * t.Z.size(),
                    shape.index(b.p0 + line / t.heat_loss.size(), b.g0 + line % t.heat_loss.size(), b.s0, 0), points);
            }
        };
        auto write_csv = [&](const Table& t, const std::vector<Column>& cols, const Lines& b) {
            each_run(t, b, [&](std::size_t first, std::size_t at, std::size_t points) {
                ordered->put(at, points, t, cols, first);
            });
        };
        auto write_rest = [&](const Table& t, const std::vector<Column>& cols, const Lines& b) {
            each_run(t, b, [&](std::size_t first, std::size_t at, std::size_t points) {
                if (hdf5) hdf5->rows(t, cols, first, first + points, at);
                if (!s.plot.empty()) {
                    const auto from = static_cast<std::ptrdiff_t>(first), to = static_cast<std::ptrdiff_t>(at),
                               n = static_cast<std::ptrdiff_t>(points);
                    std::copy(t.T_cc.begin() + from, t.T_cc.begin() + from + n, plot.T_cc.begin() + to);
                    std::copy(t.T_eq.begin() + from, t.T_eq.begin() + from + n, plot.T_eq.begin() + to);
                }
            });
        };
        const std::function<bool()> stop = [] { return mx::termination_pending(); };
        // The block being written, which must outlive its writers: the CSV
        // rows on one thread, the HDF5 rows and the plot's on another, so
        // that the files' bytes reach the system side by side.
        Table written;
        std::vector<Column> written_cols;
        Background csv_writing, rest_writing;
        auto wait_writers = [&] {
            csv_writing.wait();
            rest_writing.wait();
        };
        std::size_t done = 0;
        for (const Lines& b : average_blocks(shape, block_points)) {
            if (mx::termination_pending()) throw Abandoned();
            Table t = beta_average(laminar, weights, p.S, p.Z_mean, s.species, b, run.threads, stop);
            if (mx::termination_pending()) throw Abandoned();
            wait_writers();
            progress.update(done);
            done += t.size();
            written = std::move(t);
            written_cols = columns_of(written, s.species);
            if (ordered) csv_writing.start([&, b] { write_csv(written, written_cols, b); });
            if (hdf5 || !s.plot.empty()) rest_writing.start([&, b] { write_rest(written, written_cols, b); });
        }
        wait_writers();
        progress.update(done);
        if (ordered) ordered->finish(stop);
        // Held back until here: neither file is completed.
        if (mx::termination_pending()) throw Abandoned();
    });
    if (!s.plot.empty()) write_svg(plot, s.plot);
}

}  // namespace eqtable
