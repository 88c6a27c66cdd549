#pragma once
// fltable: steady laminar flamelet libraries over (P, heat loss, chi_st, Z)
// from the mechanism's kinetics, with presumed beta-PDF averages.
#include <map>
#include <string>
#include <vector>

#include "flamelet/flamelet.h"
#include "tools/fltable/adapter.h"

namespace fltable {

struct FlameletSettings {
    std::vector<double> chi_st;  // 1/s; empty: levels below chi_q
    int chi_st_levels = 20;
    std::vector<std::string> progress_variable{"CO2", "CO", "H2O", "H2"};
};

// One flamelet of the table with its derived fields, CGS, one value per Z.
struct Entry {
    double chi_st = 0.0;
    bool burning = false;
    std::string failure;  // empty: converged
    std::vector<double> T, Y, rho, W, h, chi, C, omega_C, hrr;
    int newton_iterations = 0, jacobian_evaluations = 0;
};

struct Line {
    std::vector<Entry> entries;  // ascending chi_st, the extinguished last
    double chi_q = 0.0;
    std::string failure;                                               // the branch itself failed
    int search_newton = 0, search_jacobians = 0, search_attempts = 0;  // the search for chi_q, failures included
};

struct Library {
    std::vector<double> P, heat_loss, Z, S;  // S empty: laminar
    double z_st = 0.0;
    int kk = 0;
    std::vector<std::string> species;
    std::size_t n_chi = 0;
    std::vector<Line> lines;  // ip * heat_loss + ig
    const Line& line(std::size_t ip, std::size_t ig) const { return lines[ip * heat_loss.size() + ig]; }
};

struct RunOptions {
    int threads = 1;
    bool progress = false;
};

// 1-based species of the progress variable; throws UsageError for a name
// the mechanism lacks.
std::vector<int> progress_species(const std::vector<std::string>& species, const std::vector<std::string>& names);

// Every (P, g) line on its own worker: the branch to chi_q, then the
// flamelets at the requested chi_st and the extinguished one.
Library compute_library(Setup& setup, const FlameletSettings& fs, const RunOptions& run);

// The table with the S axis, every field averaged over Z with the beta PDF
// (densities through their reciprocals) at every Z of the grid as mean.
Library beta_average(const Library& lam, const std::vector<double>& S, int threads);

// "P = ... Pa, heat_loss = ..., chi_st = ... 1/s".
std::string flamelet_name(const Library& l, std::size_t ip, std::size_t ig, double chi_st);

// Throws UsageError for a name of --species the mechanism lacks.
void check_species(const Library& l, const std::vector<std::string>& species);

// Files; each written whole under a temporary name.
void write_csv(const Library& l, const std::vector<std::string>& species, bool status_column, const std::string& path);
void write_hdf5(const Library& l, const std::vector<std::string>& species,
                const std::map<std::string, std::string>& attributes, const std::string& path);
// The S-curve (T_max against chi_st, log axis, chi_q marked) and T(Z) of
// a few flamelets of the first line.
void write_svg(const Library& l, const std::string& path);

}  // namespace fltable
