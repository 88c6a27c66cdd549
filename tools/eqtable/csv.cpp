#include <algorithm>
#include <charconv>
#include <cmath>
#include <ostream>
#include <string>

#include "mixture/runner.h"
#include "tools/eqtable/output.h"

namespace eqtable {

namespace {

void put(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    // The same characters as printf's %.17g, a quarter of its cost.
    char buf[40];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
    out.append(buf, r.ptr);
}

}  // namespace

void csv_rows(const Table& t, const std::vector<Axis>& axes, const std::vector<Column>& cols, bool status_column,
              std::size_t first, std::size_t last, std::string& out) {
    const std::size_t nz = t.Z.size(), nS = t.n_S(), nG = t.heat_loss.size();
    for (std::size_t n = first; n < last; ++n) {
        const std::size_t at[4] = {n / (nz * nS * nG), n / (nz * nS) % nG, n / nz % nS, n % nz};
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
        if (status_column) {
            out += ',';
            out += t.status(n);
        }
        out += '\n';
    }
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
    const std::vector<Axis> axes = axes_of(t);
    // Blocks of rows formatted on the workers, a batch of them at a time,
    // and written in order.
    constexpr std::size_t kRows = 128;
    const std::size_t workers = static_cast<std::size_t>(std::max(threads, 1));
    const std::size_t blocks = (last - first + kRows - 1) / kRows, batch = 4 * workers;
    std::vector<std::string> text(std::min(batch, blocks));
    for (std::size_t b0 = 0; b0 < blocks && os; b0 += batch) {
        const std::size_t nb = std::min(batch, blocks - b0);
        mx::on_workers(threads, nb, [&](std::size_t first_job, std::size_t step) {
            for (std::size_t j = first_job; j < nb; j += step) {
                text[j].clear();
                const std::size_t lo = first + (b0 + j) * kRows;
                csv_rows(t, axes, cols, status_column, lo, std::min(last, lo + kRows), text[j]);
            }
        });
        for (std::size_t j = 0; j < nb && os; ++j) os << text[j];
    }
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
