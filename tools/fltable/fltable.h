#pragma once
// fltable: steady laminar flamelet libraries over (P, heat loss, chi_st, Z)
// from the mechanism's kinetics, with presumed beta-PDF averages. The
// streams, grid, heat-loss definition and files are eqtable's.
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "flamelet/flamelet.h"
#include "tools/eqtable/output.h"

namespace fltable {

using UsageError = mx::cli::UsageError;

struct Settings : mx::cli::TableSettings {
    std::vector<double> chi_st;  // 1/s, ascending; empty: levels below chi_q
    int chi_st_levels = 20;
    // Empty: those of CO2, CO, H2O, H2 the mechanism has.
    std::vector<std::string> progress_variable;
    // The whole S-curve instead, indexed by lambda = C(Z_st): this many
    // flamelets at even levels from the mixing state to the burning end.
    bool s_curve = false;
    int lambda_levels = 50;
};

// Every option, in the order the configuration is written.
mx::cli::OptionTable<Settings> options();
mx::cli::Parsed<Settings> parse_settings(int argc, const char* const* argv);
std::string config_text(const Settings& s);
// Settings from options given by name and text (a binding's keywords), as
// the command line would set them, over a configuration file ("" for none).
Settings settings_from(const std::vector<std::pair<std::string, std::string>>& values, const std::string& config = "");

// The checked problem with the equilibrium table at every (P, g, Z).
struct Setup {
    eqtable::Problem problem;
    eqtable::Table equilibrium;
};
// eqtable's settings for the shared part of `s`.
eqtable::Settings table_settings(const Settings& s);
Setup prepare(const Settings& s, int threads, bool progress);

// The flamelet problem of one (P, heat loss) line and its equilibrium start.
mx::flamelet::Problem line_problem(const Setup& s, std::size_t ip, std::size_t ig);
mx::flamelet::Flamelet line_equilibrium(const Setup& s, std::size_t ip, std::size_t ig);

// Element mass fractions of a mixture, element order of the mechanism;
// gives this thread's state the mechanism's blocks.
std::vector<double> element_mass_fractions(const Setup& s, const double* Y);

// One flamelet of the table with its derived fields, CGS, one value per Z.
struct Entry {
    double chi_st = 0.0;
    bool burning = false;
    bool middle = false;                                       // on the unstable branch
    double lambda = std::numeric_limits<double>::quiet_NaN();  // its level of C(Z_st) (--s-curve)
    std::string failure;  // empty: converged
    // Non-empty: no such state exists (the unburnt mixture has no
    // temperature at h(Z)); its row is NaN, and that is no failure.
    std::string missing;
    std::vector<double> T, Y, rho, W, h, chi, C, omega_C, hrr;
    int newton_iterations = 0, jacobian_evaluations = 0;
    bool solved() const { return failure.empty() && missing.empty(); }
    // "burning", "middle", "extinguished", "no_mixing_state" or "failed".
    const char* status() const;
};

struct Line {
    // Ascending chi_st, the extinguished last; with --s-curve ascending
    // lambda, the mixing state first.
    std::vector<Entry> entries;
    double chi_q = 0.0;
    double T_max_q = std::numeric_limits<double>::quiet_NaN();  // K, of the flamelet at chi_q
    std::string failure;                                               // the branch itself failed
    int search_newton = 0, search_jacobians = 0, search_attempts = 0;  // the search for chi_q, failures included
    // --s-curve: the trace of the middle branch (its states, failures included).
    int middle_newton = 0, middle_jacobians = 0, middle_attempts = 0, middle_states = 0;
};

struct Library {
    std::vector<double> P, heat_loss, Z, S;  // S empty: laminar
    double z_st = 0.0;
    int kk = 0;
    bool s_curve = false;  // entries indexed by lambda, not chi_st
    std::vector<std::string> species;
    std::size_t n_chi = 0;
    std::vector<Line> lines;  // ip * heat_loss + ig
    const Line& line(std::size_t ip, std::size_t ig) const { return lines[ip * heat_loss.size() + ig]; }
};

struct RunOptions {
    int threads = 1;
    bool progress = false;
};

// The entries of every line: the levels and the extinguished one, or the
// lambda levels.
std::size_t flamelets_per_line(const Settings& s);

// 1-based species of the progress variable (the default's when `names` is
// empty); throws UsageError for a name the mechanism lacks.
std::vector<int> progress_species(const std::vector<std::string>& species, const std::vector<std::string>& names);

// Every (P, g) line on its own worker: the branch to chi_q, then the
// flamelets at the requested chi_st and the extinguished one. Workers
// without a line help the running ones point by point.
Library compute_library(const Setup& setup, const Settings& s, const RunOptions& run);

// The table with the S axis, every field averaged over Z with the beta PDF
// (densities through their reciprocals) at every Z of the grid as mean.
Library beta_average(const Library& lam, const std::vector<double>& S, int threads);

// "P = ... Pa, heat_loss = ..., chi_st = ... 1/s" (with --s-curve
// "..., lambda = ...").
std::string flamelet_name(const Library& l, std::size_t ip, std::size_t ig, const Entry& e);

// The HDF5 datasets: the axes, the per-flamelet and per-line data, then
// every field over [P][heat_loss][chi_st][S][Z]; they read `l` and `species`.
std::vector<eqtable::Dataset> datasets_of(const Library& l, const std::vector<std::string>& species);
// Some extinguished flamelet has no mixing state (the files get a status).
bool any_missing(const Library& l);
// eqtable's file attributes with fltable's settings, without how it ran.
std::map<std::string, eqtable::Attribute> file_attributes(const Settings& s, const Setup& setup);
// The files `s` asks for: the table `table` (lam or its averages), the plot of lam.
void write_outputs(const Settings& s, const Setup& setup, const Library& lam, const Library& table);

// Files; each written whole under a temporary name.
void write_csv(const Library& l, const std::vector<std::string>& species, bool status_column, const std::string& path);
void write_hdf5(const Library& l, const std::vector<std::string>& species,
                const std::map<std::string, eqtable::Attribute>& attributes, const std::string& path);
// The S-curve (T_max against chi_st, log axis, chi_q marked) and T(Z) of
// a few flamelets of the first line.
void write_svg(const Library& l, const std::string& path);

}  // namespace fltable
