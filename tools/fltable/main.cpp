// fltable: steady laminar flamelet libraries against chi_st and Z for any
// fuel and oxidiser streams, pressures and heat losses.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include "io/stop.h"
#include "io/units.h"
#include "tools/fltable/fltable.h"

namespace {

using namespace fltable;

int usage_error(const std::string& what) {
    std::fprintf(stderr, "fltable: %s\n", what.c_str());
    return 2;
}

std::string real_list(const std::vector<double>& v) {
    std::ostringstream os;
    os << '[';
    for (std::size_t i = 0; i < v.size(); ++i) os << (i ? ", " : "") << mx::cli::full_precision(v[i]);
    return os.str() + "]";
}

// The shared settings' TOML without the keys fltable has no option for,
// then fltable's own.
std::string config_of(const Settings& s, const FlameletSettings& fs, const CLI::App& app) {
    std::istringstream in(fltable::config_text(s));
    std::ostringstream out;
    for (std::string line; std::getline(in, line);) {
        const std::string key = line.substr(0, line.find(" = "));
        bool known = false;
        for (const CLI::Option* o : app.get_options())
            for (const std::string& n : o->get_lnames()) known = known || n == key;
        if (known) out << line << '\n';
    }
    if (fs.chi_st.empty())
        out << "chi-st-levels = " << fs.chi_st_levels << '\n';
    else
        out << "chi-st = " << real_list(fs.chi_st) << '\n';
    out << "progress-variable = [";
    for (std::size_t i = 0; i < fs.progress_variable.size(); ++i)
        out << (i ? ", " : "") << '"' << fs.progress_variable[i] << '"';
    out << "]\n";
    return out.str();
}

int run(int argc, char** argv) {
    Settings s;
    FlameletSettings fs;
    CLI::App app{
        "Steady laminar flamelet libraries against the stoichiometric scalar dissipation rate chi_st and the\n"
        "mixture fraction Z, from the mechanism's kinetics (unity Lewis numbers). SI units in CSV and HDF5.",
        "fltable"};
    FrontEnd fe;
    add_shared_options(app, s, fe);
    app.add_option("--chi-st", fs.chi_st, "chi_st values, 1/s, ascending (default: levels below chi_q)")
        ->delimiter(',')
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--chi-st-levels", fs.chi_st_levels, "flamelets log-spaced from 1e-3 chi_q to chi_q");
    app.add_option("--progress-variable", fs.progress_variable, "species whose mass fractions sum to C")
        ->delimiter(',')
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return usage_error(e.what());
    }

    try {
        resolve_shared_options(app, s, fe);
        if (fs.chi_st_levels < 2) throw UsageError("option --chi-st-levels: at least 2");
        for (std::size_t i = 0; i < fs.chi_st.size(); ++i) {
            if (!(fs.chi_st[i] > 0.0) || !std::isfinite(fs.chi_st[i]))
                throw UsageError("option --chi-st: positive values, 1/s");
            if (i > 0 && !(fs.chi_st[i] > fs.chi_st[i - 1])) throw UsageError("option --chi-st: ascending values");
        }
        if (fe.print_config) {
            std::cout << config_of(s, fs, app);
            return 0;
        }
        const int threads =
            s.threads > 0 ? s.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        const bool progress = !s.quiet && ::isatty(2);
        std::vector<double> levels;
        if (!s.pdf.empty()) levels = variance_levels(s.variance_levels, s.variance_file);
        Setup setup = prepare(s, threads, progress);
        const std::vector<double>& Z = setup.problem.Z;
        if (Z.size() < 3) throw UsageError("option --points: at least 3 points are needed");
        if (Z.front() != 0.0 || Z.back() != 1.0)
            throw UsageError("option --grid-file: the grid must run from Z = 0 to Z = 1");
        // The default progress variable: those of its species the mechanism has.
        if (app.count("--progress-variable") == 0) {
            std::vector<std::string> present;
            for (const std::string& n : fs.progress_variable)
                if (std::find(setup.problem.species.begin(), setup.problem.species.end(), n) !=
                    setup.problem.species.end())
                    present.push_back(n);
            fs.progress_variable = present;
        }
        // Names checked before the flamelets, not after them.
        progress_species(setup.problem.species, fs.progress_variable);
        {
            Library names_only;
            names_only.species = setup.problem.species;
            check_species(names_only, s.species);
        }
        RunOptions run;
        run.threads = threads;
        run.progress = progress;
        const Library lam = compute_library(setup, fs, run);
        std::size_t failed = 0;
        for (std::size_t ip = 0; ip < lam.P.size(); ++ip)
            for (std::size_t ig = 0; ig < lam.heat_loss.size(); ++ig) {
                const Line& ln = lam.line(ip, ig);
                if (!ln.failure.empty()) {
                    ++failed;
                    std::fprintf(stderr, "fltable: the flamelets of P = %.17g Pa, heat_loss = %.17g failed: %s\n",
                                 lam.P[ip] * 0.1, lam.heat_loss[ig], ln.failure.c_str());
                    continue;
                }
                for (const Entry& e : ln.entries)
                    if (!e.failure.empty()) {
                        ++failed;
                        std::fprintf(stderr, "fltable: flamelet %s failed: %s\n",
                                     flamelet_name(lam, ip, ig, e.chi_st).c_str(), e.failure.c_str());
                    }
            }
        if (failed > 0 && !s.keep_going) {
            std::fprintf(stderr, "fltable: no table written (--keep-going writes it)\n");
            return 1;
        }
        const Library table = s.pdf.empty() ? lam : beta_average(lam, levels, threads);
        Settings table_settings = s;
        table_settings.threads = 0;
        table_settings.quiet = false;
        const std::map<std::string, std::string> attributes{
            {"mechanism", s.mech},
            {"mechanism_sha256", setup.problem.mech_sha256},
            {"fuel", (s.fuel_mass ? "mass fractions " : "mole fractions ") + s.fuel},
            {"oxidizer", (s.oxidizer_mass ? "mass fractions " : "mole fractions ") + s.oxidizer},
            {"stoichiometric_Z", mx::cli::full_precision(setup.problem.z_stoich)},
            {"settings", config_of(table_settings, fs, app)}};
        if (!s.hdf5.empty()) write_hdf5(table, s.species, attributes, s.hdf5);
        if (!s.plot.empty()) write_svg(lam, s.plot);
        if (!s.csv.empty()) write_csv(table, s.species, s.keep_going, s.csv);
        if (failed > 0) {
            std::fprintf(stderr, "fltable: %zu flamelet%s failed, written as NaN\n", failed, failed == 1 ? "" : "s");
            return 1;
        }
        return 0;
    } catch (const UsageError& e) {
        return usage_error(e.what());
    } catch (const mx::FatalStop& stop) {
        std::fprintf(stderr, "fltable: stopped with status %d\n", stop.status);
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fltable: %s\n", e.what());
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
