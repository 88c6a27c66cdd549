/*
 * Holds the settings shared by the table tools and builds the option table that reads and writes
 * them. Each entry ties an option name to a member of TableSettings, through a setter that takes
 * text and a writer that gives the setting back as text. A tool derives its own settings from
 * TableSettings, calls table_options for that type, and places extra entries with insert_after.
 * Some settings depend on others, so the grid, anchor, thread and PDF entries carry a condition on
 * the whole settings object.
 */
#pragma once
// The settings every table tool shares (two streams, pressures, heat-loss
// levels, the Z grid, outputs, the presumed PDF) and their options. A tool's
// settings derive from TableSettings and add their own entries to the table.
#include <string>
#include <vector>

#include "tools/common/options.h"

namespace mx::cli {

// The programs' air, as they hold it (single-precision values widened).
constexpr const char* kProgramsAir = "O2:0.20999999344348907,N2:0.7900000214576721";

enum class Grid { power, uniform };
// none is chosen by the empty text in the option table, beta by its name.
enum class Pdf { none, beta };

// The defaults double as markers: an anchor or thread count of 0 and an empty grid_file mean "not
// given", and the conditions in table_options test for these values.
struct TableSettings {
    std::string mech, thermo;
    std::string fuel, oxidizer = kProgramsAir;
    // The text alone doesn't say which kind of fraction it holds, so each flag must change
    // together with its string; stream_option sets both.
    bool fuel_mass = false, oxidizer_mass = false;  // given as mass fractions
    double T_fuel = 300.0, T_oxidizer = 300.0, T_min = 300.0;
    std::vector<double> P_atm{1.0};
    std::vector<double> heat_loss{0.0};
    int points = 101;
    Grid grid = Grid::power;
    std::string grid_file;
    double anchor = 0.0;  // 0: the streams' stoichiometric mixture fraction
    int threads = 0;      // 0: all cores
    bool quiet = false, keep_going = false;
    std::string csv = "-", hdf5, plot;
    std::vector<std::string> species;  // Y_eq columns; empty: all
    Pdf pdf = Pdf::none;
    int variance_levels = 11;
    std::string variance_file;
};

// A stream's fractions: mole (`--fuel`) or mass (`--fuel-Y`) fractions of
// the same setting, the two options excluding each other.
template <class S>
Option<S> stream_option(const char* name, std::string S::*text, bool S::*mass, bool as_mass, const char* other,
                        const char* help) {
    // Two entries share one string, so the writer answers only for the entry whose as_mass equals
    // the flag. After --fuel-Y H2:1 the flag is true: the fuel-Y entry writes the text back and
    // the fuel entry gives an empty string.
    return {{name, "", ValueKind::text, "", help, other},
            [=](S& s, std::string_view t) {
                // The result is dropped; the call is made for its syntax check, before either
                // field is changed.
                pairs(t, name);  // NAME:value syntax now; the species once the mechanism is read
                s.*text = std::string(t);
                s.*mass = as_mass;
            },
            [=](const S& s) { return s.*mass == as_mass && !(s.*text).empty() ? toml_string(s.*text) : std::string(); }};
}

// A file to write: never an empty name.
template <class S>
Option<S> output_option(const char* name, std::string S::*m, const char* help, const char* alias = "") {
    // Starts from the plain text option and replaces the setter, so name, help and alias stay as
    // text_option made them.
    Option<S> o = text_option<S>(name, m, help, alias);
    // Captures by value, because the setter outlives this call. The name is kept as a pointer, so
    // the caller's text must live as long as the table; the string literals used below do.
    o.set = [m, name](S& s, std::string_view t) {
        if (t.empty()) throw UsageError("option --" + std::string(name) + ": the file name is empty");
        s.*m = std::string(t);
    };
    return o;
}

// S must derive from TableSettings: a pointer to a member of the base converts to a pointer to a
// member of S, which lets one list serve every derived type.
template <class S>
OptionTable<S> table_options() {
    using T = TableSettings;
    // With a grid file set, the number of points and the kind of grid are not what describes the
    // grid, so both entries share this condition.
    auto no_grid_file = [](const S& s) { return s.grid_file.empty(); };
    auto with_pdf = [](const S& s) { return s.pdf != Pdf::none; };
    return {
        text_option<S>("mech", &T::mech, "linking file, or a text mechanism (converted in memory)"),
        text_option<S>("thermo", &T::thermo, "thermo file of a text mechanism"),
        stream_option<S>("fuel", &T::fuel, &T::fuel_mass, false, "fuel-Y", "fuel mole fractions NAME:x,..."),
        stream_option<S>("fuel-Y", &T::fuel, &T::fuel_mass, true, "fuel", "fuel mass fractions NAME:y,..."),
        stream_option<S>("oxidizer", &T::oxidizer, &T::oxidizer_mass, false, "oxidizer-Y",
                         "oxidizer mole fractions"),
        stream_option<S>("oxidizer-Y", &T::oxidizer, &T::oxidizer_mass, true, "oxidizer", "oxidizer mass fractions"),
        real_option<S>("T-fuel", &T::T_fuel, "K", "fuel temperature", check_temperature),
        real_option<S>("T-oxidizer", &T::T_oxidizer, "K", "oxidizer temperature", check_temperature),
        real_option<S>("T-min", &T::T_min, "K", "temperature of full heat loss", check_temperature),
        reals_option<S>("P", &T::P_atm, "atm", "pressures (a list makes an axis)", check_pressure),
        reals_option<S>("heat-loss", &T::heat_loss, "", "heat-loss levels g in [0, 1]", check_fraction),
        written_when(whole_option<S>("points", &T::points, "grid points", 2, "points"), no_grid_file),
        written_when(choice_option<S>("grid", &T::grid, {{"power", Grid::power}, {"uniform", Grid::uniform}},
                                      "the grid: middle point on the anchor, or uniform"),
                     no_grid_file),
        text_option<S>("grid-file", &T::grid_file, "ascending Z values in [0, 1]"),
        written_when(real_option<S>("anchor", &T::anchor, "",
                                    "Z of the power grid's middle point (default: stoichiometric)",
                                    check_open_fraction),
                     [](const S& s) { return s.anchor != 0.0; }),
        names_option<S>("species", &T::species, "equilibrium mass fractions to write (default all)"),
        written_when(whole_option<S>("threads", &T::threads, "worker threads (default: all cores)", 0, "threads", "j"),
                     [](const S& s) { return s.threads > 0; }),
        flag_option<S>("quiet", &T::quiet, "no progress bar"),
        flag_option<S>("keep-going", &T::keep_going, "write failed points as NaN with a status column"),
        output_option<S>("output", &T::csv, "CSV file, - for standard output", "o"),
        output_option<S>("hdf5", &T::hdf5, "HDF5 file"),
        output_option<S>("plot", &T::plot, "SVG plot of T against Z"),
        written_when(choice_option<S>("pdf", &T::pdf, {{"", Pdf::none}, {"beta", Pdf::beta}},
                                      "presumed-PDF averages over Z"),
                     with_pdf),
        written_when(whole_option<S>("variance-levels", &T::variance_levels, "number of normalised variance levels (default 11)",
                                     2, "levels"),
                     [](const S& s) { return s.pdf != Pdf::none && s.variance_file.empty(); }),
        written_when(text_option<S>("variance-file", &T::variance_file, "normalised variance levels in [0, 1]"),
                     with_pdf),
    };
}

// The entry `o` placed after the option named `after`.
template <class S>
void insert_after(OptionTable<S>& table, const char* after, Option<S> o) {
    // Goes behind the first match. Two insertions after the same name end up in reverse: adding A
    // and then B after P gives P, B, A.
    for (auto it = table.begin(); it != table.end(); ++it)
        if (it->info.name == after) {
            // The insertion invalidates the iterators, so the function has to return here instead
            // of going on with the loop.
            table.insert(it + 1, std::move(o));
            return;
        }
    // An unknown name is not an error: the entry lands at the end of the table, so a misspelt
    // `after` shows only in the order.
    table.push_back(std::move(o));
}

}  // namespace mx::cli
