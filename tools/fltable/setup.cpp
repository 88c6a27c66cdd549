// fltable's options (eqtable's shared table and its own) and the problem
// each line starts from.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "tools/fltable/fltable.h"

namespace fltable {

namespace {

// The progress variable's species when none are given.
const char* const kDefaultProgress[] = {"CO2", "CO", "H2O", "H2"};

// The list is checked in full before it is stored, so a refused one leaves the settings as they
// were. An empty list is written back as an empty string.
mx::cli::Option<Settings> chi_st_option() {
    return {{"chi-st", "", mx::cli::ValueKind::list, "1/s", "chi_st values, ascending (default: levels below chi_q)",
             "chi-st-levels"},
            [](Settings& s, std::string_view t) {
                std::vector<double> v = mx::cli::number_list(t, "chi-st");
                for (std::size_t i = 0; i < v.size(); ++i) {
                    // Written as a negation so that NaN is refused as well; infinity needs its own
                    // test.
                    if (!(v[i] > 0.0) || !std::isfinite(v[i]))
                        throw UsageError("option --chi-st: positive values, 1/s");
                    // Strictly ascending: a repeated value is refused too.
                    if (i > 0 && !(v[i] > v[i - 1])) throw UsageError("option --chi-st: ascending values");
                }
                s.chi_st = std::move(v);
            },
            [](const Settings& s) { return s.chi_st.empty() ? std::string() : mx::cli::toml_reals(s.chi_st); }};
}

// A name that is not in the table changes nothing and gives no error, so it must match the shared
// option's name exactly.
void set_help(mx::cli::OptionTable<Settings>& t, const char* name, const char* help) {
    for (mx::cli::Option<Settings>& o : t)
        if (o.info.name == name) o.info.help = help;
}

}  // namespace

// Each option is placed after one that is already in the table, so the insertions must keep their
// order: chi-st follows heat-loss, chi-st-levels follows chi-st, and so on to lambda-levels.
// Parsing, writing and reading back a configuration all build on this table.
mx::cli::OptionTable<Settings> options() {
    mx::cli::OptionTable<Settings> t = mx::cli::table_options<Settings>();
    set_help(t, "keep-going", "write failed flamelets as NaN with a status column");
    set_help(t, "plot", "SVG plot: the S-curve and T(Z) of a few flamelets");
    set_help(t, "species", "mass fractions to write (default all)");
    mx::cli::insert_after(t, "heat-loss", chi_st_option());
    mx::cli::Option<Settings> chi_st_levels = mx::cli::whole_option<Settings>(
        "chi-st-levels", &Settings::chi_st_levels, "flamelets log-spaced from 1e-3 chi_q to chi_q", 2, "levels");
    chi_st_levels.info.excludes = "s-curve";  // its levels are in lambda
    // Written only where the count takes effect. It excludes s-curve, so a configuration holding
    // both would not read back.
    mx::cli::insert_after(t, "chi-st",
                          mx::cli::written_when(std::move(chi_st_levels),
                                                [](const Settings& s) { return s.chi_st.empty() && !s.s_curve; }));
    mx::cli::insert_after(t, "chi-st-levels",
                          mx::cli::names_option<Settings>("progress-variable", &Settings::progress_variable,
                                                          "species whose mass fractions sum to C "
                                                          "(default those of CO2, CO, H2O, H2 the mechanism has)"));
    mx::cli::Option<Settings> s_curve = mx::cli::flag_option<Settings>(
        "s-curve", &Settings::s_curve,
        "the whole S-curve (burning and middle branch) indexed by lambda = C(Z_st) instead of chi_st");
    s_curve.info.excludes = "chi-st";
    // Written only when set: a configuration with chi-st must read back.
    mx::cli::insert_after(t, "progress-variable",
                          mx::cli::written_when(std::move(s_curve), [](const Settings& s) { return s.s_curve; }));
    // Written only with the S-curve, because checked() refuses lambda-levels without it.
    mx::cli::insert_after(t, "s-curve",
                          mx::cli::written_when(mx::cli::whole_option<Settings>(
                                                    "lambda-levels", &Settings::lambda_levels,
                                                    "flamelets of --s-curve, even in lambda from mixing to burning",
                                                    2, "levels"),
                                                [](const Settings& s) { return s.s_curve; }));
    return t;
}

namespace {

// Levels in lambda mean nothing without the S-curve: refused, not ignored.
mx::cli::Parsed<Settings> checked(mx::cli::Parsed<Settings> p) {
    // lambda_levels has a value even when nobody set it, so the test asks whether the option was
    // given.
    if (p.given.count("lambda-levels") && !p.settings.s_curve)
        throw UsageError("option --lambda-levels needs --s-curve");
    return p;
}

}  // namespace

mx::cli::Parsed<Settings> parse_settings(int argc, const char* const* argv) {
    return checked(mx::cli::parse(
        options(), argc, argv, "fltable",
        "Steady laminar flamelet libraries against the stoichiometric scalar dissipation rate chi_st and the\n"
        "mixture fraction Z, from the mechanism's kinetics (unity Lewis numbers). SI units in CSV and HDF5."));
}

std::string config_text(const Settings& s) { return mx::cli::config_text(options(), s); }

// Goes through the same table and the same check as the command line, so stored values meet the
// same rules.
Settings settings_from(const std::vector<std::pair<std::string, std::string>>& values, const std::string& config) {
    return checked(mx::cli::parsed_from(options(), values, config)).settings;
}

// Assigning through the base reference copies the shared options alone; the flamelet options have
// no place in eqtable's settings.
eqtable::Settings table_settings(const Settings& s) {
    eqtable::Settings e;
    static_cast<mx::cli::TableSettings&>(e) = s;
    e.program = "fltable";
    return e;
}

// Does the checks first and the equilibrium table last, so that a bad option is refused before the
// long work. Any problem is thrown, so a returned Setup has a complete equilibrium table.
Setup prepare(const Settings& s, int threads, bool progress) {
    const eqtable::Settings es = table_settings(s);
    Setup out{eqtable::prepare(es), {}};
    const std::vector<double>& Z = out.problem.Z;
    // The two ends are the pure streams, so three points leave one between them to solve for.
    if (Z.size() < 3) throw UsageError("option --points: at least 3 points are needed");
    // Compared exactly: a grid starting at 0.001 is refused, not stretched.
    if (Z.front() != 0.0 || Z.back() != 1.0)
        throw UsageError("option --grid-file: the grid must run from Z = 0 to Z = 1");
    // A library too large for the machine is refused before any flamelet:
    // every line holds its levels and the extinguished entry.
    const std::size_t flamelets = flamelets_per_line(s);
    // Each flamelet is counted as a further heat loss: 5 heat losses with 20 levels and the
    // extinguished entry make 105.
    eqtable::check_size(out.problem.kk, out.problem.P.size(), out.problem.heat_loss.size() * flamelets, Z.size(),
                        out.problem.S.size());
    // Names checked before the flamelets, not after them.
    eqtable::check_outputs(es, out.problem);
    // Called only for what it throws; compute_library asks for the species again.
    progress_species(out.problem.species, s.progress_variable);
    eqtable::RunOptions run = eqtable::run_options(es, progress);
    run.threads = std::max(1, threads);
    out.equilibrium = eqtable::compute_table(out.problem, run);
    // One failed state is enough to stop, as each line starts its search from these profiles.
    for (const std::string& f : out.equilibrium.failure)
        if (!f.empty()) throw std::runtime_error("the equilibrium start failed: " + f);
    return out;
}

// 20 levels give 21 flamelets and a list of 5 values gives 6, the extinguished one included. The
// levels in lambda already contain the mixing state, so nothing is added to them.
std::size_t flamelets_per_line(const Settings& s) {
    if (s.s_curve) return static_cast<std::size_t>(s.lambda_levels);
    return (s.chi_st.empty() ? static_cast<std::size_t>(s.chi_st_levels) : s.chi_st.size()) + 1;
}

// Returns species numbers from 1, which leaves 0 free to mean not found. With species H2, O2, H2O
// and no names given, the defaults yield 3 for H2O and 1 for H2.
std::vector<int> progress_species(const std::vector<std::string>& species, const std::vector<std::string>& names) {
    std::vector<int> out;
    auto index = [&](const std::string& n) {
        const auto it = std::find(species.begin(), species.end(), n);
        return it == species.end() ? 0 : static_cast<int>(it - species.begin()) + 1;
    };
    // Defaults that the mechanism lacks are passed over, whereas a name the user gave must exist.
    if (names.empty()) {
        for (const char* n : kDefaultProgress)
            if (const int k = index(n); k > 0) out.push_back(k);
    }
    for (const std::string& n : names) {
        const int k = index(n);
        if (k == 0)
            throw UsageError("option --progress-variable: unknown species '" + n + "'" +
                             mx::cli::did_you_mean(n, species));
        out.push_back(k);
    }
    // Reached with an empty list only when no names were given and the mechanism has none of the
    // defaults.
    if (out.empty()) throw UsageError("option --progress-variable: at least one species");
    return out;
}

// Takes the enthalpy profile of this pressure and heat loss from the equilibrium table, on the
// table's own Z grid, so h and Z have the same length.
mx::flamelet::Problem line_problem(const Setup& s, std::size_t ip, std::size_t ig) {
    const eqtable::Table& t = s.equilibrium;
    mx::flamelet::Problem p;
    p.P = t.P[ip];
    p.Z = t.Z;
    for (std::size_t iz = 0; iz < t.Z.size(); ++iz) p.h.push_back(t.h[t.index(ip, ig, 0, iz)]);
    p.Y_ox = s.problem.oxidizer.Y;
    p.Y_fuel = s.problem.fuel.Y;
    p.z_st = s.problem.z_stoich;
    return p;
}

// Appends kk mass fractions per grid point, so species k at point j lies at j * kk + k, the layout
// that derive reads. With kk = 10, table state 3 is copied from 30 up to 40.
mx::flamelet::Flamelet line_equilibrium(const Setup& s, std::size_t ip, std::size_t ig) {
    const eqtable::Table& t = s.equilibrium;
    const std::size_t kk = static_cast<std::size_t>(t.kk);
    mx::flamelet::Flamelet f;
    for (std::size_t iz = 0; iz < t.Z.size(); ++iz) {
        const std::size_t n = t.index(ip, ig, 0, iz);
        f.T.push_back(t.T_eq[n]);
        f.Y.insert(f.Y.end(), t.Y_eq.begin() + static_cast<std::ptrdiff_t>(n * kk),
                   t.Y_eq.begin() + static_cast<std::ptrdiff_t>((n + 1) * kk));
    }
    return f;
}

std::vector<double> element_mass_fractions(const Setup& s, const double* Y) {
    // The thread may have loaded another mechanism since.
    s.problem.mech.use_blocks();
    return eqtable::element_mass_fractions(s.problem.mech, Y);
}

}  // namespace fltable
