#pragma once
// Everything fltable takes from eqtable: the settings and their checks,
// streams, grid and heat-loss definition, the equilibrium start, the file
// writers' plumbing and the beta-PDF weights. Only this file and its
// source name eqtable.
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "flamelet/flamelet.h"
#include "tools/eqtable/eqtable.h"

namespace CLI {
class App;
}

namespace fltable {

using Settings = eqtable::Settings;
using UsageError = eqtable::UsageError;

// The options fltable shares with eqtable, as eqtable reads them, and what
// they leave to be resolved after parsing.
struct FrontEnd {
    std::string fuel_y, oxidizer_y;
    bool print_config = false;
};
void add_shared_options(CLI::App& app, Settings& s, FrontEnd& fe);
// Mass-fraction streams, the PDF's name; throws UsageError.
void resolve_shared_options(const CLI::App& app, Settings& s, const FrontEnd& fe);

// The checked problem with the equilibrium table at every (P, g, Z).
struct Setup {
    eqtable::Problem problem;
    eqtable::Table equilibrium;
};
Setup prepare(const Settings& s, int threads, bool progress);

// The flamelet problem of one (P, heat loss) line and its equilibrium start.
mx::flamelet::Problem line_problem(const Setup& s, std::size_t ip, std::size_t ig);
mx::flamelet::Flamelet line_equilibrium(const Setup& s, std::size_t ip, std::size_t ig);

// Element mass fractions of a mixture, element order of the mechanism;
// gives this thread's state the mechanism's blocks.
std::vector<double> element_mass_fractions(Setup& s, const double* Y);

// The settings as TOML, without fltable's own.
std::string config_text(const Settings& s);

void write_atomically(const std::string& path, const std::function<void(std::ostream&)>& fill);
void write_bytes(const std::string& path, std::span<const std::uint8_t> bytes);

std::vector<double> variance_levels(int m, const std::string& file);
std::vector<double> beta_weights(const std::vector<double>& Z, double zm, double S);

void on_threads(int threads, std::size_t n, const std::function<void(std::size_t first, std::size_t step)>& work);

}  // namespace fltable
