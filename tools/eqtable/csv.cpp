/*
 * Turns a table of solved points into CSV text, one row per point with its axis values, its
 * columns and an optional status. csv_rows formats a range of rows into a string, and the put_rows
 * overloads lead to one that has workers format blocks in parallel while the calling thread writes
 * them in order. Workers and writer share a ring of text slots, guarded by one mutex and two
 * condition variables. write_csv puts the header in front and hands the whole to write_atomically.
 */
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "mixture/runner.h"
#include "tools/eqtable/output.h"

namespace eqtable {

namespace {

// NaN is spelled out by hand, so its sign never shows in the file.
void put(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    // The same characters as printf's %.17g, a quarter of its cost.
    char buf[40];
    // 17 significant digits bring every double back exactly: 0.1 becomes 0.10000000000000001. The
    // longest result has 24 characters. No terminator is written, so the end comes from r.ptr.
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
    out.append(buf, r.ptr);
}

}  // namespace

void csv_rows(const Table& t, const std::vector<Axis>& axes, const std::vector<Column>& cols, const StatusOf& status,
              std::size_t first, std::size_t last, std::string& out) {
    const std::size_t nz = t.Z.size(), nS = t.n_S(), nG = t.heat_loss.size();
    for (std::size_t n = first; n < last; ++n) {
        // Z varies fastest, then S, heat loss and P. With nz = 101, nS = 1 and nG = 2, row 305
        // gives P index 1, heat-loss index 1, S index 0 and Z index 2.
        const std::size_t at[4] = {n / (nz * nS * nG), n / (nz * nS) % nG, n / nz % nS, n % nz};
        // Without S there are three axes, and the third must skip the S index: a = 2 then reads
        // at[3], the Z index.
        for (std::size_t a = 0; a < axes.size(); ++a) {
            // The axes are P, heat_loss, [S], Z.
            const std::size_t pos = a + (t.S.empty() && a == 2 ? 1 : 0);
            if (a > 0) out += ',';
            put(out, axes[a].values[at[pos]]);
        }
        for (const Column& c : cols) {
            out += ',';
            put(out, c.value(n));
        }
        // An empty function means no status column; csv_header must be given the matching flag.
        if (status) {
            out += ',';
            out += status(n);
        }
        out += '\n';
    }
}

namespace {

StatusOf status_of(const Table& t, bool status_column) {
    if (!status_column) return {};
    // Holds the table by reference, so the table must outlive the returned function.
    return [&t](std::size_t n) { return t.status(n); };
}

}  // namespace

void csv_rows(const Table& t, const std::vector<Axis>& axes, const std::vector<Column>& cols, bool status_column,
              std::size_t first, std::size_t last, std::string& out) {
    csv_rows(t, axes, cols, status_of(t, status_column), first, last, out);
}

std::string csv_header(const std::vector<Axis>& axes, const std::vector<Column>& cols, bool status_column) {
    std::string line;
    for (const Axis& a : axes) line += (line.empty() ? "" : ",") + a.name;
    for (const Column& c : cols) line += ',' + c.name;
    if (status_column) line += ",status";
    return line + '\n';
}

void put(std::ostream& os, double v) {
    std::string text;
    put(text, v);
    os << text;
}

void put_rows(std::ostream& os, const Table& t, const std::vector<Column>& cols, bool status_column, int threads) {
    put_rows(os, t, cols, status_column, threads, 0, t.size());
}

void put_rows(std::ostream& os, const Table& t, const std::vector<Column>& cols, bool status_column, int threads,
              std::size_t first, std::size_t last) {
    put_rows(os, t, cols, status_of(t, status_column), threads, first, last);
}

// Does the work for the other overloads. A failed stream ends it without an exception, so the
// caller has to check os; an exception from formatting is rethrown here.
void put_rows(std::ostream& os, const Table& t, const std::vector<Column>& cols, const StatusOf& status, int threads,
              std::size_t first, std::size_t last) {
    const std::vector<Axis> axes = axes_of(t);
    // Blocks of rows formatted on the workers, each as soon as a worker is
    // free and its slot is, while this thread writes them in order: no
    // worker waits for the others, nor the writing for a whole batch.
    constexpr std::size_t kRows = 128;
    const std::size_t workers = static_cast<std::size_t>(std::max(threads, 1));
    // Rounds up: 1000 rows make 8 blocks, the last with 104 rows. The window bounds the text held
    // in memory.
    const std::size_t blocks = (last - first + kRows - 1) / kRows, window = std::min(8 * workers, blocks);
    // Also keeps b % window from dividing by zero.
    if (blocks == 0) return;
    std::vector<std::string> text(window);
    std::vector<char> ready(window, 0);
    std::mutex m;
    std::condition_variable formatted, room;
    std::size_t written = 0;  // blocks
    bool stopped = false;
    // Each block number is handed out once, so no two workers format the same block.
    std::atomic<std::size_t> next{0};
    std::exception_ptr error;
    // A thread of its own runs the workers, leaving the calling thread free to write meanwhile.
    std::thread formatting([&] {
        try {
            mx::on_workers(threads, blocks, [&](std::size_t, std::size_t) {
                try {
                    for (std::size_t b = next++; b < blocks; b = next++) {
                        {
                            std::unique_lock<std::mutex> lock(m);
                            // Waits until the slot's former block is written. With a window of 32,
                            // block 32 needs slot 0 and waits until written is 1.
                            room.wait(lock, [&] { return stopped || b < written + window; });
                            if (stopped) return;
                        }
                        // Filled without the lock: the wait above leaves this slot to one worker
                        // until ready is set.
                        std::string& out = text[b % window];
                        out.clear();
                        const std::size_t lo = first + b * kRows;
                        csv_rows(t, axes, cols, status, lo, std::min(last, lo + kRows), out);
                        const std::lock_guard<std::mutex> lock(m);
                        ready[b % window] = 1;
                        formatted.notify_all();
                    }
                } catch (...) {
                    // The other workers run on: without this they would wait
                    // for room behind a block that is never written.
                    {
                        const std::lock_guard<std::mutex> lock(m);
                        stopped = true;
                    }
                    room.notify_all();
                    formatted.notify_all();
                    throw;
                }
            });
        } catch (...) {
            const std::lock_guard<std::mutex> lock(m);
            error = std::current_exception();
            stopped = true;
            formatted.notify_all();
        }
    });
    for (std::size_t b = 0; b < blocks; ++b) {
        {
            std::unique_lock<std::mutex> lock(m);
            formatted.wait(lock, [&] { return stopped || ready[b % window]; });
            // Woken by a stop, not by a finished block. Blocks already formatted in order are
            // still written first.
            if (!ready[b % window]) break;
        }
        os << text[b % window];  // its slot is not reused before `written` passes it
        const std::lock_guard<std::mutex> lock(m);
        ready[b % window] = 0;
        written = b + 1;
        // After a write error further formatting is useless, so waiting workers are told to leave.
        if (!os) stopped = true;
        room.notify_all();
    }
    // The join comes before error is read and before the locals the workers use go away.
    formatting.join();
    if (error) std::rethrow_exception(error);
}

void write_csv(const Table& t, const std::vector<Column>& cols, bool status_column, const std::string& path,
               std::size_t chunk, int threads) {
    write_atomically(
        path,
        [&](std::ostream& os) {
            os << csv_header(axes_of(t), cols, status_column);
            put_rows(os, t, cols, status_column, threads);
        },
        chunk);
}

}  // namespace eqtable
