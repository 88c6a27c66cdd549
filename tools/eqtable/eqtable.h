#pragma once
// eqtable: complete-combustion and adiabatic-equilibrium tables over the
// mixture fraction for any two streams, pressures and heat-loss levels.
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mixture/combustion.h"
#include "mixture/runner.h"
#include "tools/common/cli.h"

namespace eqtable {

using UsageError = mx::cli::UsageError;

// The programs' air, as they hold it (single-precision values widened).
constexpr const char* kProgramsAir = "O2:0.20999999344348907,N2:0.7900000214576721";
constexpr double kLn2 = 0.6931471805599453;

// The fixed-format tables of one of the two programs.
enum class FixedLayout { automatic, dilmar, ostrel };

struct Settings {
    std::string mech, thermo;
    std::string fuel, oxidizer = kProgramsAir;
    bool fuel_mass = false, oxidizer_mass = false;  // given as mass fractions
    double T_fuel = 300.0, T_oxidizer = 300.0, T_min = 300.0;
    std::vector<double> P_atm{1.0};
    std::vector<double> heat_loss{0.0};
    int points = 101;
    std::string grid = "power";
    std::string grid_file;
    double anchor = 0.0;  // 0: the streams' stoichiometric mixture fraction
    double ln2 = kLn2;    // of the power grid's exponent
    std::string preset;
    FixedLayout layout = FixedLayout::automatic;
    int threads = 0;  // 0: all cores
    bool quiet = false, keep_going = false;
    bool continuation = false;  // each point along Z starts from its neighbour's equilibrium
    std::string csv = "-", hdf5, fixed_dir, plot;
    std::vector<std::string> species;  // Y_eq columns; empty: all
    std::string pdf;                   // "" or "beta"
    int variance_levels = 11;
    std::string variance_file;
};

// The settings of `dilmar` or `ostrel`; throws UsageError for another name.
void apply_preset(const std::string& name, Settings& s, const std::vector<std::string>& given);

// The effective settings as TOML that --config reads back.
std::string config_text(const Settings& s);

struct Stream {
    std::vector<double> Y;  // mass fractions, mechanism order
    double T = 0.0;
    double h = 0.0;  // erg/g
};

// Everything the sweep needs, checked.
struct Problem {
    mx::cli::Mechanism mech;  // this thread's copy: mixing, complete combustion
    mx::Mechanism runner;     // the same, read by the equilibrium workers
    std::string mech_sha256;
    int kk = 0;
    std::vector<std::string> species;
    double patm = 0.0;
    Stream fuel, oxidizer;
    std::vector<double> P;  // dyn/cm2
    std::vector<double> heat_loss, Z;
    double anchor = 0.0, z_stoich = 0.0;
    double T_min = 0.0;
    int ko2 = 0;
    bool fuel_carbon = false;
    std::vector<std::vector<mx::OxidisedSpecies>> stages;
    std::vector<int> cc_species;  // 1-based: the species complete combustion can hold
};

// A linking file or a text mechanism (with its thermo file, "" for none),
// loaded twice: for this thread and for the workers. Throws UsageError
// naming the fault; notes on skipped input go to standard error.
mx::cli::Mechanism load_mechanism(const std::string& mech, const std::string& thermo, std::string& sha256,
                                  mx::Mechanism& runner);

// Loads the mechanism and checks every setting; warnings go to standard error.
Problem prepare(const Settings& s);

// Species whose fractions are given; the mechanism order of the result.
std::vector<double> stream_fractions(const std::string& text, const std::string& option, mx::NameView species,
                                     bool mass);

// Bilger's stoichiometric mixture fraction of two streams (mass fractions).
double stoichiometric_z(mx::cli::Mechanism& m, const std::vector<double>& y_fuel, const std::vector<double>& y_ox);

// Element mass fractions of a mixture, element order of the mechanism.
std::vector<double> element_mass_fractions(mx::cli::Mechanism& m, const double* Y);

// The chain of oxidation stages for the mixture's species (fuel species to CO
// and H2, then H2 to H2O, then CO to CO2); throws UsageError when a species
// the chain needs is missing. `present` marks the species of either stream.
std::vector<std::vector<mx::OxidisedSpecies>> combustion_stages(mx::cli::Mechanism& m,
                                                                const std::vector<bool>& present);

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
};

struct RunOptions {
    int threads = 1;
    bool progress = false;
    // Along Z within each (P, heat loss) line, a point's equilibrium search
    // starts from the point before it.
    bool continuation = false;
};

// Computes every point; a failed point keeps NaN values and its message.
Table compute_table(Problem& p, const RunOptions& run);

// "Z = ..., heat_loss = ..., P = ... Pa" of a point.
std::string point_name(const Table& t, std::size_t ip, std::size_t ig, std::size_t iz);

}  // namespace eqtable
