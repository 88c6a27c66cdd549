/*
 * Writes the two fixed-format text files of a layout, one of complete-combustion states and one of
 * equilibria, with one record per point along Z. layout_files holds what differs between the
 * layouts: file names, species columns and values per line. fixed_columns and fixed_files can be
 * called without writing, so that species and names can be checked before a file is made.
 */
#include <algorithm>
#include <filesystem>
#include <ostream>

#include "io/format.h"
#include "tools/eqtable/output.h"

namespace eqtable {

namespace {

struct LayoutFiles {
    const char* com_file;
    const char* eq_file;
    std::vector<const char*> com_species;
    int eq_per_line;
    int com_per_line;
};

// Any layout but dilmar, automatic included, gets the second set, so the layout must be resolved
// beforehand.
LayoutFiles layout_files(FixedLayout l) {
    if (l == FixedLayout::dilmar) return {"dilcom.out", "dilmar.out", {"H2", "O2", "N2", "H2O"}, 21, 21};
    return {"ostcom.out", "ostrel.out", {"H2", "O2", "N2", "H2O", "CH4", "CO", "CO2"}, 100, 100};
}

void lines(std::ostream& os, const std::vector<double>& v, int per_line) {
    for (const std::string& l : mx::fmt::sci_lines(v, per_line)) os << l << '\n';
}

}  // namespace

// Positions are 0-based and follow the layout's column order, not the mechanism's.
std::vector<std::size_t> fixed_columns(const std::vector<std::string>& species, FixedLayout layout) {
    std::vector<std::size_t> com_k;
    for (const char* name : layout_files(layout).com_species) {
        const auto it = std::find(species.begin(), species.end(), name);
        if (it == species.end())
            throw UsageError(std::string("option --fixed: the table layout needs ") + name +
                             ", which the mechanism lacks");
        com_k.push_back(static_cast<std::size_t>(it - species.begin()));
    }
    return com_k;
}

std::vector<std::string> fixed_files(const std::string& dir, FixedLayout layout) {
    const LayoutFiles s = layout_files(layout);
    return {dir + "/" + s.com_file, dir + "/" + s.eq_file};
}

void write_fixed(const Table& t, FixedLayout layout, const std::string& dir) {
    const LayoutFiles s = layout_files(layout);
    const std::vector<std::size_t> com_k = fixed_columns(t.species, layout);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::size_t kk = static_cast<std::size_t>(t.kk);
    const std::vector<std::string> files = fixed_files(dir, layout);
    write_atomically(files[0], [&](std::ostream& os) {
        for (std::size_t iz = 0; iz < t.Z.size(); ++iz) {
            // Only the first pressure and heat loss are written; with those indices at 0, n equals
            // iz.
            const std::size_t n = t.index(0, 0, 0, iz);
            std::vector<double> v = {t.Z[iz]};
            for (std::size_t k : com_k) v.push_back(t.Y_cc[n * kk + k]);
            v.push_back(t.T_cc[n]);
            v.push_back(t.rho_cc[n]);
            lines(os, v, s.com_per_line);
        }
    });
    write_atomically(files[1], [&](std::ostream& os) {
        for (std::size_t iz = 0; iz < t.Z.size(); ++iz) {
            const std::size_t n = t.index(0, 0, 0, iz);
            std::vector<double> v = {t.Z[iz]};
            // The record has kk + 3 values: 30 species make 33, more than the 21 dilmar puts on a
            // line.
            for (std::size_t k = 0; k < kk; ++k) v.push_back(t.Y_eq[n * kk + k]);
            v.push_back(t.T_eq[n]);
            v.push_back(t.rho_eq[n]);
            lines(os, v, s.eq_per_line);
        }
    });
}

}  // namespace eqtable
