/*
 * Checks where a table's results are to go and hands them to the writers. The checks throw
 * UsageError and write nothing: names are compared by file identity, and the fixed layout and
 * species columns are looked up without being used. write_outputs sends the laminar table to the
 * fixed files and the given table to the HDF5, plot and CSV writers. Columns are accessors that
 * read the table in place and convert units. Text written through write_atomically replaces a file
 * only once it is complete.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <streambuf>
#include <stdexcept>

#include "io/replace.h"
#include "tools/eqtable/output.h"

namespace eqtable {

namespace {

constexpr double kPa = 0.1;  // per dyn/cm2

namespace fs = std::filesystem;

// Text handed on in pieces of `size` bytes as it is written, so that a
// large file is never held whole.
class ChunkBuffer : public std::streambuf {
public:
    // The sink is held by reference and must outlive the buffer. At least one byte is allocated,
    // since overflow stores its character right after a drain.
    ChunkBuffer(const mx::ByteSink& put, std::size_t size) : put_(put), buf_(std::max<std::size_t>(size, 1)) {
        setp(buf_.data(), buf_.data() + buf_.size());
    }

protected:
    // Called when the buffer is full: the bytes held go to the sink, which makes room for `c`. A
    // refused piece returns eof, which turns the stream bad.
    int_type overflow(int_type c) override {
        if (!drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return drain() ? 0 : -1; }

private:
    bool drain() {
        const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
        if (n > 0 && !put_({reinterpret_cast<const std::uint8_t*>(pbase()), n})) return false;
        setp(buf_.data(), buf_.data() + buf_.size());
        return true;
    }
    const mx::ByteSink& put_;
    std::vector<char> buf_;
};

// A file by identity: device and inode when it exists, else its absolute
// path with every existing link resolved.
struct Identity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    fs::path path;
    // A file that exists never equals one that does not. Two hard links to one file are equal, as
    // are a.csv and ./a.csv before either exists.
    bool operator==(const Identity& o) const {
        return exists == o.exists && (exists ? dev == o.dev && ino == o.ino : path == o.path);
    }
};

Identity identity(const std::string& name) {
    Identity id;
    struct stat st {};
    // stat follows symbolic links, so a link and its target have one identity.
    if (::stat(name.c_str(), &st) == 0) {
        id.exists = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        return id;
    }
    std::error_code ec;
    id.path = fs::weakly_canonical(fs::absolute(name, ec), ec);
    return id;
}

struct Named {
    const char* option;
    const std::string* name;
};

}  // namespace

std::map<std::string, Attribute> file_attributes(const Settings& s, const Problem& p) {
    // How the run was carried out is no part of the table.
    Settings table_settings = s;
    // Fixed values here keep the settings text the same for runs that differ only in thread count
    // or quietness.
    table_settings.threads = 0;
    table_settings.quiet = false;
    std::vector<double> pa;
    // 1013250 dyn/cm2 becomes 101325 Pa.
    for (double v : p.P) pa.push_back(v * kPa);
    return {{"mechanism", {s.mech, {}}},
            {"mechanism_sha256", {p.mech_sha256, {}}},
            {"thermo", {s.thermo, {}}},
            {"fuel", {(s.fuel_mass ? "mass fractions " : "mole fractions ") + s.fuel, {}}},
            {"oxidizer", {(s.oxidizer_mass ? "mass fractions " : "mole fractions ") + s.oxidizer, {}}},
            {"stoichiometric_Z", {"", {p.z_stoich}}},
            {"T_fuel", {"", {s.T_fuel}}},
            {"T_oxidizer", {"", {s.T_oxidizer}}},
            {"T_min", {"", {s.T_min}}},
            {"P", {"", pa}},
            {"settings", {config_text(table_settings), {}}}};
}

namespace {

// Refuses an output that is an input or an earlier output, or whose folder
// does not exist; `fixed` adds the fixed-format files.
void refuse_clashes(const Settings& s, const std::vector<std::string>& fixed) {
    std::vector<Named> outputs = {{"output", &s.csv}, {"hdf5", &s.hdf5}, {"plot", &s.plot}};
    for (const std::string& f : fixed) outputs.push_back({"fixed", &f});
    const Named inputs[] = {
        {"mech", &s.mech},
        {"thermo", &s.thermo},
        {"grid-file", &s.grid_file},
        {"variance-file", &s.variance_file},
        {"mean-grid-file", &s.mean_grid_file}};
    // Inputs are entered first and not compared with one another, so one file may serve as two
    // inputs; an output is compared with them and with the outputs before it.
    std::vector<std::pair<const char*, Identity>> seen;
    for (const Named& in : inputs)
        if (!in.name->empty()) seen.emplace_back(in.option, identity(*in.name));
    const char* on_stdout = nullptr;  // the output written to "-"
    for (const Named& out : outputs) {
        if (out.name->empty()) continue;
        const std::string head = "option --" + std::string(out.option) + ": ";
        if (*out.name == "-") {
            if (out.name == &s.hdf5) throw UsageError(head + "the HDF5 file cannot go to standard output");
            if (on_stdout != nullptr) throw UsageError(head + "standard output is also that of --" + on_stdout);
            on_stdout = out.option;
            continue;
        }
        const fs::path dir = fs::path(*out.name).parent_path();
        std::error_code ec;
        const bool fixed_dir = out.option == std::string("fixed");  // made when written
        if (!dir.empty() && !fixed_dir && !fs::is_directory(dir, ec))
            throw UsageError(head + "the directory '" + dir.string() + "' does not exist");
        // The rename needs write and search permission on the folder, not on the file replaced. An
        // empty parent means the current folder.
        if (!fixed_dir && ::access(dir.empty() ? "." : dir.c_str(), W_OK | X_OK) != 0)
            throw UsageError(head + "cannot write in the directory '" + (dir.empty() ? "." : dir.string()) + "'");
        // Written under a temporary name and renamed: only a file can be replaced.
        if (fs::exists(*out.name, ec) && !fs::is_regular_file(*out.name, ec))
            throw UsageError(head + "'" + *out.name + "' exists and is not a regular file");
        const Identity id = identity(*out.name);
        for (const auto& [option, other] : seen)
            if (other == id) throw UsageError(head + "'" + *out.name + "' is also the file of --" + option);
        seen.emplace_back(out.option, id);
    }
}

}  // namespace

void check_output_names(const Settings& s) { refuse_clashes(s, {}); }

// The lookups are made for their exceptions alone and the results dropped. refuse_clashes takes
// the fixed files along with the other outputs, as their names depend on the layout held in the
// Problem.
void check_outputs(const Settings& s, const Problem& p) {
    if (!s.fixed_dir.empty()) {
        fixed_columns(p.species, p.layout);
        refuse_clashes(s, fixed_files(s.fixed_dir, p.layout));
    }
    if (!s.species.empty()) {
        // Species names are all that columns_of needs here: kk stays 0, and the accessors, which
        // refer to this table, are dropped without being called.
        Table names_only;
        names_only.species = p.species;
        columns_of(names_only, s.species);
    }
}

bool status_column(const Settings& s, const Table& laminar, bool warn) {
    // Points whose equilibrium stands without a complete-combustion temperature.
    std::size_t no_cc_T = 0;
    const std::string* why = nullptr;
    // A point whose equilibrium failed too is left out, as its status is failed. The reason shown
    // is that of the first point counted.
    for (std::size_t n = 0; n < laminar.size(); ++n)
        if (!laminar.cc_failure[n].empty() && laminar.failure[n].empty()) {
            ++no_cc_T;
            if (why == nullptr) why = &laminar.cc_failure[n];
        }
    if (no_cc_T > 0 && warn)
        std::fprintf(stderr,
                     "eqtable: warning: %zu point%s without a complete-combustion temperature (%s): their "
                     "complete-combustion columns are NaN, status no_cc_temperature\n",
                     no_cc_T, no_cc_T == 1 ? "" : "s", why->c_str());
    return s.keep_going || no_cc_T > 0;
}

// `written` marks a table already streamed: the HDF5 file is then skipped, and the CSV file too
// when streams_csv(s) holds. The status column is decided from the laminar table, whichever table
// is written.
void write_outputs(const Settings& s, const Problem& p, const Table& laminar, const Table& table, bool written) {
    const bool status = status_column(s, laminar, true);
    if (!s.fixed_dir.empty()) write_fixed(laminar, p.layout, s.fixed_dir);
    const std::vector<Column> cols = columns_of(table, s.species);
    if (!s.hdf5.empty() && !written) write_hdf5(table, cols, status, file_attributes(s, p), s.hdf5);
    if (!s.plot.empty()) write_svg(table, s.plot);
    if (!s.csv.empty() && !(written && streams_csv(s)))
        write_csv(table, cols, status, s.csv, kChunkBytes, run_options(s, false).threads);
}

// Axes come slowest first, in the order of Table::index, so their row-major order is the storage
// order of the points. A laminar table has three axes, one with S four.
std::vector<Axis> axes_of(const Table& t) {
    std::vector<Axis> a;
    std::vector<double> p;
    for (double v : t.P) p.push_back(v * kPa);
    a.push_back({"P", "Pa", p});
    a.push_back({"heat_loss", "1", t.heat_loss});
    if (!t.S.empty()) a.push_back({"S", "1", t.S});
    a.push_back({"Z", "1", t.Z});
    return a;
}

// The accessors keep references to the vectors of `t`, so `t` must outlive the columns and stay
// where it is. The scalars come first, then the equilibrium fractions, then those of complete
// combustion.
std::vector<Column> columns_of(const Table& t, const std::vector<std::string>& species) {
    std::vector<Column> c;
    for (const Field& f : kFields) {
        const std::vector<double>& v = t.*f.values;
        c.push_back({f.name, f.unit, [&v, si = f.si](std::size_t n) { return v[n] * si; }});
    }
    const std::size_t kk = static_cast<std::size_t>(t.kk);
    auto mass_fraction = [&](const std::string& prefix, const Values& y, int k) {
        // k is 1-based: with kk = 10, species k = 3 of point n = 2 is read from 2 * 10 + 2 = 22.
        const std::size_t off = static_cast<std::size_t>(k - 1);
        c.push_back({prefix + t.species[off], "1", [&y, kk, off](std::size_t n) { return y[n * kk + off]; }});
    };
    std::vector<int> eq;
    if (species.empty()) {
        for (int k = 1; k <= t.kk; ++k) eq.push_back(k);
    } else {
        for (const std::string& name : species) {
            const auto it = std::find(t.species.begin(), t.species.end(), name);
            if (it == t.species.end())
                throw UsageError("option --species: unknown species '" + name + "'" +
                                 mx::cli::did_you_mean(name, t.species));
            eq.push_back(static_cast<int>(it - t.species.begin()) + 1);
        }
    }
    for (const SpeciesField& f : kSpeciesFields)
        for (int k : f.set == SpeciesSet::selected ? eq : t.cc_species) mass_fraction(f.prefix, t.*f.values, k);
    return c;
}

// With "-" the text goes straight to standard output, so what was sent before a failure stays
// sent.
void write_atomically(const std::string& path, const std::function<void(std::ostream&)>& fill, std::size_t chunk) {
    if (path == "-") {
        fill(std::cout);
        std::cout.flush();
        if (!std::cout) throw std::runtime_error("cannot write standard output");
        return;
    }
    std::string error;
    std::exception_ptr thrown;  // by `fill`: passed on once the temporary file is gone
    const bool ok = mx::replace_file_with(
        path,
        [&](const mx::ByteSink& put) {
            ChunkBuffer buffer(put, chunk);
            std::ostream os(&buffer);
            try {
                fill(os);
            } catch (...) {
                // Turned into a plain false so that replace_file_with can end its own work; the
                // exception is then rethrown in preference to the error text.
                thrown = std::current_exception();
                return false;
            }
            // Hands on the last, partly filled piece. A refused piece leaves the stream bad, so
            // false is returned and the write counts as failed.
            os.flush();
            return static_cast<bool>(os);
        },
        &error);
    if (thrown) std::rethrow_exception(thrown);
    if (!ok) throw std::runtime_error(error);
}

void write_bytes(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::string error;
    if (!mx::replace_file(path, bytes, &error)) throw std::runtime_error(error);
}

}  // namespace eqtable
