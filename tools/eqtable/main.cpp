// eqtable: complete-combustion and equilibrium tables over the mixture
// fraction for any fuel and oxidiser streams, pressures and heat losses.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

#include "io/stop.h"
#include "io/units.h"
#include "tools/eqtable/eqtable.h"
#include "tools/eqtable/output.h"
#include "tools/eqtable/pdf.h"

namespace {

using namespace eqtable;

int usage_error(const std::string& what) {
    std::fprintf(stderr, "eqtable: %s\n", what.c_str());
    return 2;
}

int run(int argc, char** argv) {
    Settings s;
    CLI::App app{
        "Complete-combustion and adiabatic-equilibrium tables against the mixture fraction Z.\n"
        "SI units in CSV and HDF5 (P Pa, h J/kg, T K, rho kg/m3, W kg/kmol).",
        "eqtable"};
    app.set_config("--config", "", "read the options from a TOML file");
    // A repeated option keeps its last value; lists are the exception below.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    bool print_config = false;
    std::string fuel_y, oxidizer_y, fixed_layout;
    app.add_flag("--print-config", print_config, "write the effective settings as TOML and stop");
    app.add_option("--mech", s.mech, "linking file, or a text mechanism (converted in memory)");
    app.add_option("--thermo", s.thermo, "thermo file of a text mechanism");
    app.add_option("--fuel", s.fuel, "fuel mole fractions NAME:x,...");
    app.add_option("--fuel-Y", fuel_y, "fuel mass fractions NAME:y,...");
    app.add_option("--oxidizer", s.oxidizer, "oxidizer mole fractions (default O2 0.21, N2 0.79)");
    app.add_option("--oxidizer-Y", oxidizer_y, "oxidizer mass fractions");
    app.add_option("--T-fuel", s.T_fuel, "fuel temperature, K");
    app.add_option("--T-oxidizer", s.T_oxidizer, "oxidizer temperature, K");
    app.add_option("--T-min", s.T_min, "temperature of full heat loss, K");
    app.add_option("--P", s.P_atm, "pressures, atm (a list makes an axis)")
        ->delimiter(',')
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--heat-loss", s.heat_loss, "heat-loss levels g in [0, 1]")
        ->delimiter(',')
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--points", s.points, "grid points");
    app.add_option("--grid", s.grid, "power (middle point on the anchor) or uniform");
    app.add_option("--grid-file", s.grid_file, "ascending Z values in [0, 1]");
    app.add_option("--anchor", s.anchor, "Z of the power grid's middle point (default: stoichiometric)");
    app.add_option("--preset", s.preset, "dilmar or ostrel: every setting of that program");
    app.add_option("-j,--threads", s.threads, "worker threads (default: all cores)");
    app.add_flag("--quiet", s.quiet, "no progress bar");
    app.add_flag("--keep-going", s.keep_going, "write failed points as NaN with a status column");
    app.add_flag("--continuation", s.continuation,
                 "start each point's equilibrium search from its neighbour's along Z (fewer solver trials)");
    app.add_option("-o,--output", s.csv, "CSV file (default: standard output)");
    app.add_option("--hdf5", s.hdf5, "HDF5 file");
    app.add_option("--fixed", s.fixed_dir, "directory for the programs' fixed-format tables");
    app.add_option("--plot", s.plot, "SVG plot of T against Z");
    app.add_option("--species", s.species, "equilibrium mass fractions to write (default all)")
        ->delimiter(',')
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--pdf", s.pdf, "beta: presumed-PDF averages over Z");
    app.add_option("--variance-levels", s.variance_levels, "number of normalised variance levels");
    app.add_option("--variance-file", s.variance_file, "normalised variance levels in [0, 1]");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return usage_error(e.what());
    }

    try {
        std::vector<std::string> names;
        for (const CLI::Option* o : app.get_options())
            if (o->count() > 0) names.push_back(o->get_lnames().empty() ? "" : o->get_lnames().front());
        if (!fuel_y.empty()) {
            if (app.count("--fuel") > 0) throw UsageError("give --fuel or --fuel-Y, not both");
            s.fuel = fuel_y;
            s.fuel_mass = true;
        }
        if (!oxidizer_y.empty()) {
            if (app.count("--oxidizer") > 0) throw UsageError("give --oxidizer or --oxidizer-Y, not both");
            s.oxidizer = oxidizer_y;
            s.oxidizer_mass = true;
        }
        if (!s.preset.empty()) apply_preset(s.preset, s, names);
        if (!s.pdf.empty() && s.pdf != "beta") throw UsageError("option --pdf: only beta");
        if (print_config) {
            std::cout << config_text(s);
            return 0;
        }
        Problem p = prepare(s);
        RunOptions run;
        run.threads = s.threads > 0 ? s.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        run.progress = !s.quiet && ::isatty(2);
        run.continuation = s.continuation;
        std::vector<double> levels;
        if (!s.pdf.empty()) levels = variance_levels(s.variance_levels, s.variance_file);
        FixedLayout layout = s.layout;
        if (layout == FixedLayout::automatic) layout = p.fuel_carbon ? FixedLayout::ostrel : FixedLayout::dilmar;
        // Checked before the sweep, not after it.
        if (!s.fixed_dir.empty()) fixed_columns(p.species, layout);
        if (!s.species.empty()) {
            Table names_only;
            names_only.species = p.species;
            columns_of(names_only, s.species);
        }
        Table laminar = compute_table(p, run);
        std::size_t failed = 0;
        for (std::size_t ip = 0; ip < laminar.P.size(); ++ip)
            for (std::size_t ig = 0; ig < laminar.heat_loss.size(); ++ig)
                for (std::size_t iz = 0; iz < laminar.Z.size(); ++iz) {
                    const std::string& f = laminar.failure[laminar.index(ip, ig, 0, iz)];
                    if (f.empty()) continue;
                    ++failed;
                    if (failed == 1 || s.keep_going)
                        std::fprintf(stderr, "eqtable: point %s failed: %s\n", point_name(laminar, ip, ig, iz).c_str(),
                                     f.c_str());
                }
        if (failed > 0 && !s.keep_going) {
            std::fprintf(stderr, "eqtable: %zu point%s failed; no table written (--keep-going writes it)\n", failed,
                         failed == 1 ? "" : "s");
            return 1;
        }
        const Table table = s.pdf.empty() ? laminar : beta_average(laminar, levels, run.threads);
        const std::vector<Column> cols = columns_of(table, s.species);
        const bool status = s.keep_going;
        if (!s.fixed_dir.empty()) write_fixed(laminar, layout, s.fixed_dir);
        if (!s.hdf5.empty()) write_hdf5(table, cols, status, file_attributes(s, p), s.hdf5);
        if (!s.plot.empty()) write_svg(table, s.plot);
        if (!s.csv.empty()) write_csv(table, cols, status, s.csv);
        if (failed > 0) {
            std::fprintf(stderr, "eqtable: %zu point%s failed, written as NaN\n", failed, failed == 1 ? "" : "s");
            return 1;
        }
        return 0;
    } catch (const UsageError& e) {
        return usage_error(e.what());
    } catch (const mx::FatalStop& stop) {
        std::fprintf(stderr, "eqtable: stopped with status %d\n", stop.status);
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "eqtable: %s\n", e.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGXFSZ, SIG_IGN);  // a write past a file-size limit fails and is reported
    const int rc = run(argc, argv);
    mx::units::flush_all();
    return rc;
}
