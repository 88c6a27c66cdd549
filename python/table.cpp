// mixtab.table: the eqtable tables, every option a keyword.
#include <pybind11/stl.h>

#include <optional>
#include <thread>

#include "tools/eqtable/eqtable.h"
#include "tools/eqtable/output.h"
#include "tools/eqtable/pdf.h"
#include "python/session.h"

namespace mxpy {

namespace {

using OptText = std::optional<std::string>;
using OptReal = std::optional<double>;
using OptInt = std::optional<int>;

// NAME:value,... from a text as given or a dict.
std::string stream_text(const py::object& v, const std::string& keyword) {
    if (!py::isinstance<py::dict>(v)) return py::cast<std::string>(v);
    std::string text;
    for (auto [name, x] : py::reinterpret_borrow<py::dict>(v)) {
        char b[40];
        std::snprintf(b, sizeof b, "%.17g", real_value(x, keyword + " of '" + std::string(py::str(name)) + "'"));
        text += (text.empty() ? "" : ",") + std::string(py::str(name)) + ':' + b;
    }
    return text;
}

// One number or a sequence of them.
std::vector<double> reals(const py::object& v) {
    if (py::isinstance<py::float_>(v) || py::isinstance<py::int_>(v)) return {py::cast<double>(v)};
    return py::cast<std::vector<double>>(v);
}

struct Keywords {
    py::object mech, fuel, fuel_Y, oxidizer, oxidizer_Y;
    OptText thermo;
    OptReal T_fuel, T_oxidizer, T_min;
    py::object P, heat_loss;
    OptInt points;
    OptText grid, grid_file;
    OptReal anchor;
    OptText preset;
    OptInt threads;
    std::optional<bool> quiet, keep_going, continuation;
    OptText output, hdf5, fixed, plot;
    std::optional<std::vector<std::string>> species;
    OptText pdf;
    OptInt variance_levels;
    OptText variance_file;
    bool print_config = false;
};

// The settings as eqtable makes them from its options; `given` lists the
// options given, by their names there.
eqtable::Settings settings_of(const Keywords& k, std::vector<std::string>& given) {
    eqtable::Settings s;
    auto set = [&](const char* name, auto& field, const auto& value) {
        if (!value) return;
        field = *value;
        given.push_back(name);
    };
    if (py::isinstance<Mechanism>(k.mech)) {
        const Mechanism& m = py::cast<const Mechanism&>(k.mech);
        s.mech = m.path;
        s.thermo = m.thermo;
        if (k.thermo) throw mx::cli::UsageError("thermo: the mechanism is loaded already; give its path instead");
    } else {
        s.mech = py::cast<std::string>(k.mech);
        set("thermo", s.thermo, k.thermo);
    }
    given.push_back("mech");
    // A stream as mole fractions or as mass fractions (NAME-Y), not both.
    auto stream = [&](const py::object& mole, const py::object& mass, const std::string& name, std::string& text,
                      bool& by_mass) {
        if (!mole.is_none()) {
            text = stream_text(mole, name);
            given.push_back(name);
        }
        if (mass.is_none()) return;
        if (!mole.is_none()) throw mx::cli::UsageError("give --" + name + " or --" + name + "-Y, not both");
        text = stream_text(mass, name + "_Y");
        by_mass = true;
        given.push_back(name + "-Y");
    };
    stream(k.fuel, k.fuel_Y, "fuel", s.fuel, s.fuel_mass);
    stream(k.oxidizer, k.oxidizer_Y, "oxidizer", s.oxidizer, s.oxidizer_mass);
    set("T-fuel", s.T_fuel, k.T_fuel);
    set("T-oxidizer", s.T_oxidizer, k.T_oxidizer);
    set("T-min", s.T_min, k.T_min);
    if (!k.P.is_none()) {
        s.P_atm = reals(k.P);
        given.push_back("P");
    }
    if (!k.heat_loss.is_none()) {
        s.heat_loss = reals(k.heat_loss);
        given.push_back("heat-loss");
    }
    set("points", s.points, k.points);
    set("grid", s.grid, k.grid);
    set("grid-file", s.grid_file, k.grid_file);
    set("anchor", s.anchor, k.anchor);
    set("preset", s.preset, k.preset);
    set("threads", s.threads, k.threads);
    set("quiet", s.quiet, k.quiet);
    set("keep-going", s.keep_going, k.keep_going);
    set("continuation", s.continuation, k.continuation);
    // No CSV unless asked for: the table comes back as arrays.
    s.csv.clear();
    set("output", s.csv, k.output);
    set("hdf5", s.hdf5, k.hdf5);
    set("fixed", s.fixed_dir, k.fixed);
    set("plot", s.plot, k.plot);
    set("species", s.species, k.species);
    set("pdf", s.pdf, k.pdf);
    set("variance-levels", s.variance_levels, k.variance_levels);
    set("variance-file", s.variance_file, k.variance_file);
    if (s.csv == "-") throw mx::cli::UsageError("output: a file name (the table comes back as arrays)");
    if (!s.preset.empty()) eqtable::apply_preset(s.preset, s, given);
    if (!s.pdf.empty() && s.pdf != "beta") throw mx::cli::UsageError("option --pdf: only beta");
    return s;
}

py::object table(const Keywords& k) {
    std::vector<std::string> given;
    eqtable::Settings s = settings_of(k, given);
    if (k.print_config) return py::str(eqtable::config_text(s));

    Session session;
    eqtable::Problem p;
    // Loading holds the GIL: the loader mutes the console stream for a moment.
    session.run([&] { p = eqtable::prepare(s); });
    eqtable::RunOptions run;
    run.threads = s.threads > 0 ? s.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    run.progress = false;
    run.continuation = s.continuation;
    std::vector<double> levels;
    if (!s.pdf.empty()) levels = eqtable::variance_levels(s.variance_levels, s.variance_file);
    eqtable::FixedLayout layout = s.layout;
    if (layout == eqtable::FixedLayout::automatic)
        layout = p.fuel_carbon ? eqtable::FixedLayout::ostrel : eqtable::FixedLayout::dilmar;
    // Checked before the sweep, not after it.
    if (!s.fixed_dir.empty()) eqtable::fixed_columns(p.species, layout);
    if (!s.species.empty()) {
        eqtable::Table names_only;
        names_only.species = p.species;
        eqtable::columns_of(names_only, s.species);
    }

    eqtable::Table laminar, averaged;
    std::size_t failed = 0;
    std::string first_failure;
    {
        py::gil_scoped_release nogil;
        session.run([&] { laminar = eqtable::compute_table(p, run); });
        for (std::size_t ip = 0; ip < laminar.P.size(); ++ip)
            for (std::size_t ig = 0; ig < laminar.heat_loss.size(); ++ig)
                for (std::size_t iz = 0; iz < laminar.Z.size(); ++iz) {
                    const std::string& f = laminar.failure[laminar.index(ip, ig, 0, iz)];
                    if (f.empty()) continue;
                    if (++failed == 1)
                        first_failure = "point " + eqtable::point_name(laminar, ip, ig, iz) + " failed: " + f;
                }
        if (failed > 0 && !s.keep_going)
            throw Error(std::to_string(failed) + (failed == 1 ? " point" : " points") +
                        " failed (keep_going=True gives them as NaN); the first: " + first_failure);
        if (!s.pdf.empty()) averaged = eqtable::beta_average(laminar, levels, run.threads);
    }
    warn_lines(session.warnings());
    if (failed > 0) warn_lines(std::to_string(failed) + (failed == 1 ? " point" : " points") +
                               " failed, given as NaN; the first: " + first_failure);
    const eqtable::Table& t = s.pdf.empty() ? laminar : averaged;
    const std::vector<eqtable::Column> cols = eqtable::columns_of(t, s.species);
    const std::map<std::string, std::string> attributes = eqtable::file_attributes(s, p);
    if (!s.fixed_dir.empty()) eqtable::write_fixed(laminar, layout, s.fixed_dir);
    if (!s.hdf5.empty()) eqtable::write_hdf5(t, cols, s.keep_going, attributes, s.hdf5);
    if (!s.plot.empty()) eqtable::write_svg(t, s.plot);
    if (!s.csv.empty()) eqtable::write_csv(t, cols, s.keep_going, s.csv);

    // The datasets of the HDF5 file: the axes, then every column over them.
    py::dict data, units;
    std::vector<py::ssize_t> shape;
    for (const eqtable::Axis& a : eqtable::axes_of(t)) {
        data[py::str(a.name)] = array(a.values);
        units[py::str(a.name)] = a.unit;
        shape.push_back(static_cast<py::ssize_t>(a.values.size()));
    }
    for (const eqtable::Column& c : cols) {
        py::array_t<double> v(shape);
        double* out = v.mutable_data();
        for (std::size_t n = 0; n < t.size(); ++n) out[n] = c.value(n);
        data[py::str(c.name)] = v;
        units[py::str(c.name)] = c.unit;
    }
    if (s.keep_going) {
        py::array_t<int> ok(shape);
        for (std::size_t n = 0; n < t.size(); ++n) ok.mutable_data()[n] = t.failure[n].empty() ? 1 : 0;
        data["status"] = ok;
        units["status"] = "1 = ok, 0 = failed";
    }
    py::dict attrs;
    for (const auto& [name, value] : attributes) attrs[py::str(name)] = value;
    return py::module_::import("mixtab").attr("Table")(data, units, attrs);
}

}  // namespace

void bind_table(py::module_& mod) {
    mod.def(
        "table",
        [](py::object mech, py::object fuel, py::object fuel_Y, py::object oxidizer, py::object oxidizer_Y,
           OptText thermo, OptReal T_fuel, OptReal T_oxidizer, OptReal T_min, py::object P, py::object heat_loss,
           OptInt points, OptText grid, OptText grid_file, OptReal anchor, OptText preset, OptInt threads,
           std::optional<bool> quiet, std::optional<bool> keep_going, std::optional<bool> continuation,
           OptText output, OptText hdf5, OptText fixed, OptText plot,
           std::optional<std::vector<std::string>> species, OptText pdf, OptInt variance_levels,
           OptText variance_file, bool print_config) {
            return table(Keywords{mech,       fuel,        fuel_Y,     oxidizer,      oxidizer_Y, thermo,
                                  T_fuel,     T_oxidizer,  T_min,      P,             heat_loss,  points,
                                  grid,       grid_file,   anchor,     preset,        threads,    quiet,
                                  keep_going, continuation, output,    hdf5,          fixed,      plot,
                                  species,    pdf,         variance_levels, variance_file, print_config});
        },
        py::arg("mech"), py::kw_only(), py::arg("fuel") = py::none(), py::arg("fuel_Y") = py::none(),
        py::arg("oxidizer") = py::none(), py::arg("oxidizer_Y") = py::none(), py::arg("thermo") = py::none(),
        py::arg("T_fuel") = py::none(), py::arg("T_oxidizer") = py::none(), py::arg("T_min") = py::none(),
        py::arg("P") = py::none(), py::arg("heat_loss") = py::none(), py::arg("points") = py::none(),
        py::arg("grid") = py::none(), py::arg("grid_file") = py::none(), py::arg("anchor") = py::none(),
        py::arg("preset") = py::none(), py::arg("threads") = py::none(), py::arg("quiet") = py::none(),
        py::arg("keep_going") = py::none(), py::arg("continuation") = py::none(), py::arg("output") = py::none(),
        py::arg("hdf5") = py::none(), py::arg("fixed") = py::none(), py::arg("plot") = py::none(),
        py::arg("species") = py::none(), py::arg("pdf") = py::none(), py::arg("variance_levels") = py::none(),
        py::arg("variance_file") = py::none(), py::arg("print_config") = false,
        R"(Complete-combustion and adiabatic-equilibrium table against the mixture fraction Z,
as the command eqtable makes it (its options as keywords, '-' read as '_').

mech             Mechanism, or the path of a linking file or text mechanism
fuel             fuel mole fractions: "NAME:x,..." or {NAME: x}
fuel_Y           fuel mass fractions (instead of fuel)
oxidizer         oxidizer mole fractions (default O2 0.21, N2 0.79)
oxidizer_Y       oxidizer mass fractions (instead of oxidizer)
thermo           thermo file of a text mechanism given by path
T_fuel           fuel temperature, K (default 300)
T_oxidizer       oxidizer temperature, K (default 300)
T_min            temperature of full heat loss, K (default 300)
P                pressure(s), atm (default 1); a list makes an axis
heat_loss        heat-loss level(s) g in [0, 1] (default 0); a list makes an axis
points           grid points (default 101)
grid             "power" (middle point on the anchor, default) or "uniform"
grid_file        file of ascending Z values in [0, 1]
anchor           Z of the power grid's middle point (default: stoichiometric)
preset           "dilmar" or "ostrel": every setting of that program
threads          worker threads (default: all cores); the GIL is released
quiet            accepted for eqtable's sake; no progress is shown
keep_going       give failed points as NaN with a "status" array (1 ok, 0 failed)
continuation     start each point's search from its neighbour's along Z
output           also write the CSV file of this path
hdf5             also write the HDF5 file of this path
fixed            also write the programs' fixed-format tables into this directory
plot             also write an SVG plot of T against Z to this path
species          equilibrium mass fractions to give, by name (default all)
pdf              "beta": presumed-PDF averages over Z (adds the S axis)
variance_levels  number of normalised variance levels (default 11)
variance_file    file of normalised variance levels in [0, 1]
print_config     return the effective settings as TOML text instead

Returns a mixtab.Table: a dict of NumPy arrays named and shaped as the HDF5
datasets (axes P [Pa], heat_loss, [S,] Z; h [J/kg], T_cc, T_eq [K],
rho_cc, rho_eq [kg/m3], W_eq [kg/kmol], Y_eq_NAME, Y_cc_NAME), with .units
(name -> unit) and .attrs (the HDF5 file's attributes). Bad settings raise
ValueError; failed points raise mixtab.Error unless keep_going.)");
}

}  // namespace mxpy
