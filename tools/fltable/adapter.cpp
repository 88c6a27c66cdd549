/*
 * Turns command-line options into settings, and settings into the equilibrium start of each
 * flamelet line. add_shared_options binds the options before parsing, and resolve_shared_options
 * settles the mass-fraction streams after it. prepare then computes the equilibrium table once,
 * and line_problem and line_equilibrium cut one (pressure, heat loss) line out of the resulting
 * Setup, both walking Z in the same order so that their points correspond. Apart from
 * element_mass_fractions, which calls use_blocks on the Setup's runner first, the remaining
 * functions hand their arguments straight on to eqtable.
 */
#include "tools/fltable/adapter.h"

#include <CLI/CLI.hpp>

#include "tools/eqtable/output.h"
#include "tools/eqtable/parallel.h"
#include "tools/eqtable/pdf.h"

namespace fltable {

// CLI11 keeps references to the bound fields and fills them during the parse, so s and fe must
// outlive it. The two mass-fraction texts land in fe rather than s, because they can be merged
// only once it is known what else was given.
void add_shared_options(CLI::App& app, Settings& s, FrontEnd& fe) {
    app.set_config("--config", "", "read the options from a TOML file");
    // These defaults reach only options added after this line. With TakeLast, --T-fuel 300
    // --T-fuel 350 leaves 350 instead of raising an error.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("--print-config", fe.print_config, "write the effective settings as TOML and stop");
    app.add_option("--mech", s.mech, "linking file, or a text mechanism (converted in memory)");
    app.add_option("--thermo", s.thermo, "thermo file of a text mechanism");
    app.add_option("--fuel", s.fuel, "fuel mole fractions NAME:x,...");
    app.add_option("--fuel-Y", fe.fuel_y, "fuel mass fractions NAME:y,...");
    app.add_option("--oxidizer", s.oxidizer, "oxidizer mole fractions (default O2 0.21, N2 0.79)");
    app.add_option("--oxidizer-Y", fe.oxidizer_y, "oxidizer mass fractions");
    app.add_option("--T-fuel", s.T_fuel, "fuel temperature, K");
    app.add_option("--T-oxidizer", s.T_oxidizer, "oxidizer temperature, K");
    app.add_option("--T-min", s.T_min, "temperature of full heat loss, K");
    // TakeAll overrides the default set above: --P 1,2 --P 5 gives the three pressures 1, 2 and 5,
    // where TakeLast would drop earlier values.
    app.add_option("--P", s.P_atm, "pressures, atm (a list makes an axis)")
        ->delimiter(',')
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--heat-loss", s.heat_loss, "heat-loss levels g in [0, 1]")
        ->delimiter(',')
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--points", s.points, "grid points, clustered around the stoichiometric Z");
    app.add_option("--grid-file", s.grid_file, "ascending Z values from 0 to 1");
    app.add_option("-j,--threads", s.threads, "worker threads (default: all cores)");
    app.add_flag("--quiet", s.quiet, "no progress bar");
    app.add_flag("--keep-going", s.keep_going, "write failed flamelets as NaN with a status column");
    app.add_option("-o,--output", s.csv, "CSV file (default: standard output)");
    app.add_option("--hdf5", s.hdf5, "HDF5 file");
    app.add_option("--plot", s.plot, "SVG plot: the S-curve and T(Z) of a few flamelets");
    app.add_option("--species", s.species, "mass fractions to write (default all)")
        ->delimiter(',')
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--pdf", s.pdf, "beta: presumed-PDF averages over Z");
    app.add_option("--variance-levels", s.variance_levels, "number of normalised variance levels");
    app.add_option("--variance-file", s.variance_file, "normalised variance levels in [0, 1]");
}

// Run this after parsing and before prepare, which sees only s. The conflict test asks the parser
// for a count instead of looking at s.fuel, so it depends on whether the option was given and not
// on what the field holds.
void resolve_shared_options(const CLI::App& app, Settings& s, const FrontEnd& fe) {
    if (!fe.fuel_y.empty()) {
        if (app.count("--fuel") > 0) throw UsageError("give --fuel or --fuel-Y, not both");
        s.fuel = fe.fuel_y;
        s.fuel_mass = true;
    }
    if (!fe.oxidizer_y.empty()) {
        if (app.count("--oxidizer") > 0) throw UsageError("give --oxidizer or --oxidizer-Y, not both");
        s.oxidizer = fe.oxidizer_y;
        s.oxidizer_mass = true;
    }
    if (!s.pdf.empty() && s.pdf != "beta") throw UsageError("option --pdf: only beta");
}

// One failed equilibrium state ends the run here, and keep_going is not consulted.
Setup prepare(const Settings& s, int threads, bool progress) {
    Setup out{eqtable::prepare(s), {}};
    eqtable::RunOptions run;
    run.threads = threads;
    run.progress = progress;
    out.equilibrium = eqtable::compute_table(out.problem, run);
    for (std::size_t n = 0; n < out.equilibrium.failure.size(); ++n)
        if (!out.equilibrium.failure[n].empty())
            throw std::runtime_error("the equilibrium start failed: " + out.equilibrium.failure[n]);
    return out;
}

mx::flamelet::Problem line_problem(const Setup& s, std::size_t ip, std::size_t ig) {
    const eqtable::Table& t = s.equilibrium;
    mx::flamelet::Problem p;
    p.P = t.P[ip];
    p.Z = t.Z;
    // Enthalpies are gathered point by point through index(), with the third index held at 0, so h
    // gets one value for each entry of p.Z.
    for (std::size_t iz = 0; iz < t.Z.size(); ++iz) p.h.push_back(t.h[t.index(ip, ig, 0, iz)]);
    p.Y_ox = s.problem.oxidizer.Y;
    p.Y_fuel = s.problem.fuel.Y;
    p.z_st = s.problem.z_stoich;
    return p;
}

mx::flamelet::Flamelet line_equilibrium(const Setup& s, std::size_t ip, std::size_t ig) {
    const eqtable::Table& t = s.equilibrium;
    const std::size_t kk = static_cast<std::size_t>(t.kk);
    mx::flamelet::Flamelet f;
    for (std::size_t iz = 0; iz < t.Z.size(); ++iz) {
        const std::size_t n = t.index(ip, ig, 0, iz);
        f.T.push_back(t.T_eq[n]);
        // Mass fractions lie flat, kk values to a state: with kk = 10, state n = 3 occupies
        // elements 30 to 39. Appending whole states gives f.Y the same layout, ordered by Z.
        f.Y.insert(f.Y.end(), t.Y_eq.begin() + static_cast<std::ptrdiff_t>(n * kk),
                   t.Y_eq.begin() + static_cast<std::ptrdiff_t>((n + 1) * kk));
    }
    return f;
}

std::vector<double> element_mass_fractions(Setup& s, const double* Y) {
    // The thread may have loaded another mechanism since.
    s.problem.runner.use_blocks();
    return eqtable::element_mass_fractions(s.problem.mech, Y);
}

std::string config_text(const Settings& s) { return eqtable::config_text(s); }

void write_atomically(const std::string& path, const std::function<void(std::ostream&)>& fill) {
    eqtable::write_atomically(path, fill);
}
void write_bytes(const std::string& path, std::span<const std::uint8_t> bytes) { eqtable::write_bytes(path, bytes); }

std::vector<double> variance_levels(int m, const std::string& file) { return eqtable::variance_levels(m, file); }
std::vector<double> beta_weights(const std::vector<double>& Z, double zm, double S) {
    return eqtable::beta_weights(Z, zm, S);
}

void on_threads(int threads, std::size_t n, const std::function<void(std::size_t first, std::size_t step)>& work) {
    eqtable::on_threads(threads, n, work);
}

}  // namespace fltable
