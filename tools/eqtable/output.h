#pragma once
// The table's files: CSV, HDF5, the programs' fixed formats, the SVG plot.
// Each file is written under a temporary name and renamed when complete.
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "tools/eqtable/eqtable.h"

namespace eqtable {

// Refuses outputs before anything is read: an output that names an input
// (--mech, --thermo, --grid-file, --variance-file) or another output (by
// file identity, not by name), and one whose directory does not exist.
void check_output_names(const Settings& s);
// Refuses what the mechanism lacks for --species or the --fixed layout,
// before the sweep.
void check_outputs(const Settings& s, const Problem& p);
// Writes every file the settings ask for: the laminar table's fixed-format
// files, `table` (the laminar or the averaged one) as CSV, HDF5 and plot.
// With `written`, the files compute_writing wrote are left out.
void write_outputs(const Settings& s, const Problem& p, const Table& laminar, const Table& table,
                   bool written = false);

// One variable of the table in SI units.
struct Column {
    std::string name;
    std::string unit;
    std::function<double(std::size_t point)> value;
};

// The axes (P, heat_loss, [S,] Z) in SI units, outermost first.
struct Axis {
    std::string name;
    std::string unit;
    std::vector<double> values;
};
std::vector<Axis> axes_of(const Table& t);

// h, T_cc, rho_cc, T_eq, rho_eq, W_eq, Y_eq_* (all or `species`), Y_cc_*.
// Throws UsageError for a name in `species` that the mechanism lacks.
std::vector<Column> columns_of(const Table& t, const std::vector<std::string>& species);

// Writes what `fill` gives as the whole file `path` (a unique temporary
// file beside it, renamed when complete; only a regular file or a missing
// name is replaced), handed to the file `chunk` bytes at a time; "-" is
// standard output. Throws std::runtime_error when writing fails; what
// `fill` throws is passed on once the temporary file is gone.
constexpr std::size_t kChunkBytes = 1 << 20;
void write_atomically(const std::string& path, const std::function<void(std::ostream&)>& fill,
                      std::size_t chunk = kChunkBytes);
void write_bytes(const std::string& path, std::span<const std::uint8_t> bytes);

// A value as the CSV holds it: %.17g, NaN.
void put(std::ostream& os, double v);

// Every row of `t` (no header), formatted on `threads` workers and
// written in order; stops once `os` fails.
void put_rows(std::ostream& os, const Table& t, const std::vector<Column>& cols, bool status_column, int threads);
// Rows [first, last) only.
void put_rows(std::ostream& os, const Table& t, const std::vector<Column>& cols, bool status_column, int threads,
              std::size_t first, std::size_t last);
// A point's status column text; empty: no status column.
using StatusOf = std::function<const char*(std::size_t point)>;
// Rows [first, last) of a table of `t`'s axes, their values from `cols`.
void put_rows(std::ostream& os, const Table& t, const std::vector<Column>& cols, const StatusOf& status, int threads,
              std::size_t first, std::size_t last);

// Rows are formatted on `threads` workers and written in order.
void write_csv(const Table& t, const std::vector<Column>& cols, bool status_column, const std::string& path,
               std::size_t chunk = kChunkBytes, int threads = 1);

// A file attribute: a text, a number or a list of numbers.
struct Attribute {
    std::string text;
    std::vector<double> numbers;  // used when text is empty
};
// The HDF5 file's attributes: the mechanism, the streams, the settings.
std::map<std::string, Attribute> file_attributes(const Settings& s, const Problem& p);
void write_hdf5(const Table& t, const std::vector<Column>& cols, bool status_dataset,
                const std::map<std::string, Attribute>& attributes, const std::string& path);

// A table's HDF5 datasets written as its points come.
class Hdf5Rows {
public:
    virtual ~Hdf5Rows() = default;
    // Makes every dataset of `t` whole before any value is written, so
    // that the file does not depend on the order the points come in.
    virtual void begin(const Table& t, const std::vector<Column>& cols, bool status_dataset) = 0;
    // Points [first, last) of every dataset, their values final.
    virtual void rows(std::size_t first, std::size_t last) = 0;
    // Points [first, last) of `block`, a part of the table of begin's shape,
    // as its points at, at + 1, ..., in the columns `cols` of the block
    // (those of begin, in the same order).
    virtual void rows(const Table& block, const std::vector<Column>& cols, std::size_t first, std::size_t last,
                      std::size_t at) = 0;
};
// The HDF5 file whose datasets `fill` writes (begin once, then rows that
// cover the table), with the attributes after them; what `fill` throws is
// passed on once the temporary file is gone.
void write_hdf5(const std::map<std::string, Attribute>& attributes, const std::string& path,
                const std::function<void(Hdf5Rows& file)>& fill);

// Whether compute_writing writes the CSV file: not standard output, which
// could not be taken back.
inline bool streams_csv(const Settings& s) { return !s.csv.empty() && s.csv != "-"; }

// Computes the laminar table (no PDF) with its CSV (see streams_csv) and HDF5 files written
// while the equilibria run: each worker formats the rows it finished and
// one writer puts them in the files in order; the progress bar counts the
// rows written. A failed point without --keep-going, an error or an
// interrupt leaves neither file nor a temporary one.
Table compute_writing(const Settings& s, const Problem& p, const RunOptions& run);

// The PDF table of `laminar` averaged and written a block of its lines at
// a time (see average_blocks), each block's rows appended to the CSV and
// HDF5 files and the block freed before the next; the plot's temperatures
// are kept for it. An error or an interrupt leaves neither file nor a
// temporary one.
void write_averaged(const Settings& s, const Problem& p, const Table& laminar, bool status, const RunOptions& run,
                    std::size_t block_points = kAverageBlockPoints);

// The CSV header line, and rows [first, last) of `t` as CSV text.
std::string csv_header(const std::vector<Axis>& axes, const std::vector<Column>& cols, bool status_column);
void csv_rows(const Table& t, const std::vector<Axis>& axes, const std::vector<Column>& cols, bool status_column,
              std::size_t first, std::size_t last, std::string& out);
void csv_rows(const Table& t, const std::vector<Axis>& axes, const std::vector<Column>& cols, const StatusOf& status,
              std::size_t first, std::size_t last, std::string& out);

// Whether the table's files have a status column, and a warning for the
// points without a complete-combustion temperature.
bool status_column(const Settings& s, const Table& laminar, bool warn);

// A dataset of another shape: `value` of each row-major index, filled one
// dataset at a time; stored as whole numbers when `whole`.
struct Dataset {
    std::string name, unit;
    std::vector<std::size_t> dims;
    std::function<double(std::size_t n)> value;
    bool whole = false;
};
void write_hdf5(const std::vector<Dataset>& sets, const std::map<std::string, Attribute>& attributes,
                const std::string& path);

// The programs' complete-combustion and equilibrium tables for the first
// P and heat-loss level, in their CGS units.
void write_fixed(const Table& t, FixedLayout layout, const std::string& dir);
// The layout's two files in `dir`: complete combustion, equilibrium.
std::vector<std::string> fixed_files(const std::string& dir, FixedLayout layout);
// The species of the layout's complete-combustion columns (0-based); throws
// UsageError when the mechanism lacks one.
std::vector<std::size_t> fixed_columns(const std::vector<std::string>& species, FixedLayout layout);

// T against Z, a panel for each pressure (and S level): complete
// combustion dashed, equilibrium solid, a colour per heat-loss level.
void write_svg(const Table& t, const std::string& path);

}  // namespace eqtable
