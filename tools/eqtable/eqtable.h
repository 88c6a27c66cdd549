#pragma once
// eqtable: complete-combustion and adiabatic-equilibrium tables over the
// mixture fraction for any two streams, pressures and heat-loss levels.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "mixture/combustion.h"
#include "mixture/runner.h"
#include "tools/common/table_options.h"

namespace eqtable {

using UsageError = mx::cli::UsageError;
using mx::cli::Grid;
using mx::cli::Pdf;
using mx::cli::kProgramsAir;

constexpr double kLn2 = 0.6931471805599453;

// The fixed-format tables of one of the two programs.
enum class FixedLayout { automatic, dilmar, ostrel };
enum class Preset { none, dilmar, ostrel };
enum class CompleteCombustion {
    staged,          // fuel species to CO and H2, then H2 to H2O, then CO to CO2
    burke_schumann,  // fuel species straight to CO2, H2O (and N2); the rest unburnt
};

struct Settings : mx::cli::TableSettings {
    Preset preset = Preset::none;
    FixedLayout layout = FixedLayout::automatic;  // a preset's
    double ln2 = kLn2;                            // of the power grid's exponent
    // Each point along Z starts from its neighbour's equilibrium.
    bool continuation = false;
    std::string fixed_dir;
    CompleteCombustion complete_combustion = CompleteCombustion::staged;
    // The programs' own temperature search (their results bit for bit).
    bool programs_route = false;
    // The tool whose messages these are.
    std::string program = "eqtable";
    // The PDF table's mean mixture fractions: a grid of their own by the
    // --grid rule (0: the laminar Z), or read from a file.
    int mean_points = 0;
    std::string mean_grid_file;
};

// Every option, in the order the configuration is written.
mx::cli::OptionTable<Settings> options();
// The command line (and --config), a preset's values filled in.
mx::cli::Parsed<Settings> parse_settings(int argc, const char* const* argv);
// Settings from options given by name and text (a binding's keywords), as
// the command line would set them, over a configuration file ("" for none).
Settings settings_from(const std::vector<std::pair<std::string, std::string>>& values,
                       const std::string& config = "");
// The effective settings as TOML that --config reads back.
std::string config_text(const Settings& s);

struct Stream {
    std::vector<double> Y;  // mass fractions, mechanism order
    double T = 0.0;
    double h = 0.0;  // erg/g
};

// Everything the sweep needs, checked.
struct Problem {
    mx::Mechanism mech;  // decoded once; every thread works on a copy of its arrays
    std::string mech_sha256;
    int kk = 0;
    std::vector<std::string> species;
    double patm = 0.0;
    Stream fuel, oxidizer;
    std::vector<double> P;  // dyn/cm2
    std::vector<double> heat_loss, Z;
    std::vector<double> S;  // normalised variance levels; empty: no PDF
    std::vector<double> Z_mean;  // the PDF's means; empty: Z
    double anchor = 0.0, z_stoich = 0.0;
    double T_min = 0.0;
    int ko2 = 0;
    bool fuel_carbon = false;
    FixedLayout layout = FixedLayout::automatic;  // resolved from the fuel when automatic
    std::vector<std::vector<mx::OxidisedSpecies>> stages;
    std::vector<int> cc_species;  // 1-based: the species complete combustion can hold
};

// A linking file or a text mechanism (converted in memory; with
// `species_only` its reactions are not read), decoded once. Throws
// UsageError naming the fault; notes on skipped input go to standard error.
mx::Mechanism load_mechanism(const std::string& mech, const std::string& thermo, std::string& sha256,
                             bool species_only = false,
                             const std::string& program = "eqtable");

// Loads the mechanism and sets up the streams, grids and combustion chain;
// warnings go to standard error. Throws UsageError for what the mechanism
// refuses (an unknown species, a stream without O2, ...).
Problem prepare(const Settings& s);

// Species whose fractions are given; the mechanism order of the result.
std::vector<double> stream_fractions(const std::string& text, const std::string& option, mx::NameView species,
                                     bool mass, const std::string& program = "eqtable");

// Bilger's stoichiometric mixture fraction of two streams (mass fractions).
double stoichiometric_z(const mx::Mechanism& m, const std::vector<double>& y_fuel, const std::vector<double>& y_ox);

// Element mass fractions of a mixture, element order of the mechanism.
std::vector<double> element_mass_fractions(const mx::Mechanism& m, const double* Y);

// The species made of exactly the atoms of a formula such as H2O (1-based;
// 0: none). Among several, the one whose name matches the formula without
// regard to case (the exact spelling first), else the first of them.
int species_by_formula(const mx::Mechanism& m, const std::string& formula);

// The chain of oxidation stages for the mixture's species under `rule`
// (species that give O2 back first); products are found by composition.
// Throws UsageError when a species the chain needs is missing. `present`
// marks the species of either stream.
std::vector<std::vector<mx::OxidisedSpecies>> combustion_stages(
    const mx::Mechanism& m, const std::vector<bool>& present,
    CompleteCombustion rule = CompleteCombustion::staged);

// Storage whose elements are left uninitialised by resize, so that the
// threads that fill a large table are the first to touch its pages.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using Values = std::vector<double, UninitialisedAllocator<double>>;

// A table over (P, heat loss, [S,] Z) in the library's CGS units.
struct Table {
    std::vector<double> P, heat_loss, S, Z;  // S empty: the laminar table
    int kk = 0;
    std::vector<std::string> species;
    std::vector<int> cc_species;
    std::vector<double> h, T_cc, rho_cc, T_eq, rho_eq, W_eq;
    Values Y_cc, Y_eq;                 // point * kk + (k - 1)
    std::vector<std::string> failure;  // empty: the point was computed
    // Non-empty: the point's complete-combustion state has no temperature
    // (its columns NaN), while its equilibrium stands.
    std::vector<std::string> cc_failure;

    std::size_t n_S() const { return S.empty() ? 1 : S.size(); }
    std::size_t size() const { return P.size() * heat_loss.size() * n_S() * Z.size(); }
    std::size_t index(std::size_t ip, std::size_t ig, std::size_t is, std::size_t iz) const {
        return ((ip * heat_loss.size() + ig) * n_S() + is) * Z.size() + iz;
    }
    // Every value NaN, no failure.
    void resize(std::size_t n);
    // The same sizes, the mass fractions left for the caller to write in full.
    void resize_for_overwrite(std::size_t n);
    bool any_failed() const;
    bool any_cc_failed() const;
    // "ok", "failed" or "no_cc_temperature".
    const char* status(std::size_t n) const;
};

// The state a quantity belongs to: the point's enthalpy target, the
// complete-combustion products, the equilibrium.
enum class State { target, cc, eq };
enum class Average { plain, reciprocal };  // densities average through 1/rho

// A quantity of a state at (P dyn/cm2, T K, mass fractions Y) in CGS units.
using Derive = double (*)(mx::Workspace& w, double P, double T, std::vector<double>& Y);

// One scalar of the table: its CSV column and HDF5 dataset (SI: the value
// times `si`), how the PDF averages it, and, unless it comes from the
// solvers (h, T), how it follows from its state.
struct Field {
    const char* name;
    const char* unit;
    double si;
    std::vector<double> Table::*values;
    State state;
    Average average;
    Derive derive;
};

double density(mx::Workspace& w, double P, double T, std::vector<double>& Y);  // g/cm3
double molar_mass(mx::Workspace& w, double P, double T, std::vector<double>& Y);  // g/mol

// The table's scalars in column order. A new quantity is its member of
// Table and an entry here.
inline constexpr Field kFields[] = {
    {"h", "J/kg", 1.0e-4, &Table::h, State::target, Average::plain, nullptr},
    {"T_cc", "K", 1.0, &Table::T_cc, State::cc, Average::plain, nullptr},
    {"rho_cc", "kg/m3", 1.0e3, &Table::rho_cc, State::cc, Average::reciprocal, density},
    {"T_eq", "K", 1.0, &Table::T_eq, State::eq, Average::plain, nullptr},
    {"rho_eq", "kg/m3", 1.0e3, &Table::rho_eq, State::eq, Average::reciprocal, density},
    {"W_eq", "kg/kmol", 1.0, &Table::W_eq, State::eq, Average::plain, molar_mass},
};

// Which species a block of mass fractions writes: every one (or those of
// --species), or those complete combustion can hold.
enum class SpeciesSet { selected, cc };

// The mass fractions of a state: columns PREFIX + species name, averaged
// under the PDF like the scalars.
struct SpeciesField {
    const char* prefix;
    Values Table::*values;
    SpeciesSet set;
    State state;
};

inline constexpr SpeciesField kSpeciesFields[] = {
    {"Y_eq_", &Table::Y_eq, SpeciesSet::selected, State::eq},
    {"Y_cc_", &Table::Y_cc, SpeciesSet::cc, State::cc},
};

struct RunOptions {
    int threads = 1;
    bool progress = false;
    // Along Z within each (P, heat loss) line, a point's equilibrium search
    // starts from the point before it.
    bool continuation = false;
    // The shorter route to each equilibrium (Newton on T); off, the
    // programs' own search.
    bool fast = true;
};

// Averaged points of a block of the PDF table (about 0.6 GB with a dozen
// species held); two are held, one written while the next is averaged.
// Blocks of lines compute every weight again, so fewer and larger blocks
// cost less time; blocks of levels, which compute each weight once, only
// those of their levels.
constexpr std::size_t kAverageBlockPoints = std::size_t{1} << 21;

// Refuses, before anything is allocated, a table of kk species over these
// axis lengths (nS 0: no PDF) that would need more memory than the machine
// (or the process's address-space limit) has; the message gives the estimate.
void check_size(int kk, std::size_t nP, std::size_t nG, std::size_t nZ, std::size_t nS);
// The same for what is held: `held` species in each block of mass
// fractions, and nM means of the PDF table, of which two blocks of at
// most kAverageBlockPoints at a time.
void check_size(int kk, std::size_t nP, std::size_t nG, std::size_t nZ, std::size_t nS, std::size_t held,
                std::size_t nM);

// "[###   ] done/total points, rate, time left" on standard error, when on.
class Progress {
public:
    Progress(bool on, std::size_t total);
    void update(std::size_t done);

private:
    using clock = std::chrono::steady_clock;
    bool on_;
    std::size_t total_, shown_ = 0;
    clock::time_point start_;
};

// The run of the settings: every core unless -j, a progress bar on a terminal.
RunOptions run_options(const Settings& s, bool terminal);

// What sees a table while it is computed: `begin` once its targets and
// complete-combustion states are set (before any equilibrium), `rows` on
// the worker that finished points [first, last) (their values final), in
// any order, and `end` before the table is handed back (complete) or
// dropped by an exception. With `rows`, the progress bar is left to the
// caller.
struct Sweep {
    std::function<void(const Table& t)> begin;
    std::function<void(const Table& t, bool complete)> end;
    std::function<void(const Table& t, std::size_t first, std::size_t last)> rows;
};

// Computes every point; a failed point keeps NaN values and its message.
Table compute_table(const Problem& p, const RunOptions& run);
// The same holding only the mass fractions written: the equilibrium's of
// `selected` (empty: every species) and those complete combustion can hold.
Table compute_table(const Problem& p, const RunOptions& run, const std::vector<std::string>& selected);
// The same shown to `sweep` as it goes.
Table compute_table(const Problem& p, const RunOptions& run, const std::vector<std::string>& selected,
                    const Sweep& sweep);

// Sets the species `t` holds from a table of `species` whose complete
// combustion holds `cc_species` (1-based): those of `selected` (empty:
// every one) and the complete-combustion ones, in the order of `species`;
// every one when `every`. Returns their 0-based positions in `species`.
// Throws UsageError for a name in `selected` that `species` lacks.
std::vector<std::size_t> hold_species(Table& t, const std::vector<std::string>& species,
                                      const std::vector<int>& cc_species, const std::vector<std::string>& selected,
                                      bool every);

// Writes the first failed point (every one when `all`) and, unless `all`,
// that no table is written; returns the number of failed points.
std::size_t report_failures(const Table& t, bool all);

// "Z = ..., heat_loss = ..., P = ... Pa" of a point.
std::string point_name(const Table& t, std::size_t ip, std::size_t ig, std::size_t iz);

}  // namespace eqtable
