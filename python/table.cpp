// mixtab.table: eqtable's tables, each of its options a keyword made from
// its option table, so a new option is a keyword with no edit here.
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdio>

#include "python/session.h"
#include "tools/common/options.h"
#include "tools/eqtable/eqtable.h"
#include "tools/eqtable/output.h"
#include "tools/eqtable/pdf.h"

namespace mxpy {

namespace {

// The keywords of the front end, beside eqtable's options.
constexpr const char* kConfig = "config";
constexpr const char* kPrintConfig = "print_config";

std::string keyword_of(std::string option) {
    std::replace(option.begin(), option.end(), '-', '_');
    return option;
}

std::string option_of(std::string keyword) {
    std::replace(keyword.begin(), keyword.end(), '_', '-');
    return keyword;
}

// Exactly the value, as the option parsers read it back.
std::string number_text(const py::handle& v, const std::string& what) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", real_value(v, what));
    return b;
}

// A keyword's value as the option's text: a flag true or false, a number
// exactly, a sequence comma-joined, a stream's dict as NAME:value,...
std::string option_text(const py::handle& v, const std::string& keyword) {
    if (py::isinstance<py::bool_>(v)) return v.cast<bool>() ? "true" : "false";
    if (py::isinstance<py::str>(v) || py::hasattr(v, "__fspath__")) return path_text(v, keyword);
    if (py::isinstance<py::int_>(v)) return py::str(v);
    if (py::isinstance<py::dict>(v)) {
        std::string text;
        for (auto [name, x] : py::reinterpret_borrow<py::dict>(v)) {
            const std::string species = py::str(name);
            text += (text.empty() ? "" : ",") + species + ':' + number_text(x, keyword + " of '" + species + "'");
        }
        return text;
    }
    if (py::isinstance<py::iterable>(v)) {
        std::string text;
        for (const py::handle x : v) {
            if (py::isinstance<py::dict>(x) || (!py::isinstance<py::str>(x) && py::isinstance<py::iterable>(x)))
                throw mx::cli::UsageError(keyword + ": a flat list of values, not " + std::string(py::repr(v)));
            text += (text.empty() ? "" : ",") + option_text(x, keyword);
        }
        return text;
    }
    return number_text(v, keyword);
}

const char* type_of(mx::cli::ValueKind kind) {
    switch (kind) {
        case mx::cli::ValueKind::flag: return "bool";
        case mx::cli::ValueKind::number: return "float";
        case mx::cli::ValueKind::list: return "float | Sequence[float]";
        case mx::cli::ValueKind::names: return "str | Sequence[str]";
        case mx::cli::ValueKind::text: break;
    }
    return "str";
}

// The signature line and a line for each keyword: its help, unit and default.
std::string table_doc() {
    const mx::cli::OptionTable<eqtable::Settings> table = eqtable::options();
    const eqtable::Settings defaults;
    std::string signature = "table(mech: Mechanism | str, *";
    std::string lines;
    auto line = [&](const std::string& keyword, const std::string& text) {
        lines += keyword + std::string(std::max<std::size_t>(17, keyword.size() + 2) - keyword.size(), ' ') + text +
                 "\n";
    };
    line("mech", "Mechanism, or the path of a linking file or text mechanism");
    for (const mx::cli::Option<eqtable::Settings>& o : table) {
        if (o.info.name == "mech") continue;
        const std::string keyword = keyword_of(o.info.name);
        signature += ", " + keyword + ": " + type_of(o.info.kind) + " | None = None";
        std::string text = o.info.help;
        if (!o.info.unit.empty()) text += ", " + o.info.unit;
        if (const std::string d = o.toml(defaults); !d.empty() && o.info.name != "output") text += " (default " + d + ")";
        line(keyword, text);
    }
    signature += std::string(", ") + kConfig + ": str | None = None, " + kPrintConfig +
                 ": bool = False) -> Table | str\n\n";
    line(kConfig, "TOML file of settings, as eqtable --config reads it; keywords win over it");
    line(kPrintConfig, "return the effective settings as TOML text instead");
    return signature +
           "Complete-combustion and adiabatic-equilibrium table against the mixture fraction Z,\n"
           "as the command eqtable makes it: its options as keywords ('-' read as '_'), a list\n"
           "for a list, a dict {NAME: x} for a stream. None leaves an option unset; the GIL is\n"
           "released while the table is computed. output= writes the CSV file only when given\n"
           "(a file name: the table comes back as arrays).\n\n" +
           lines +
           "\nReturns a mixtab.Table: a dict of NumPy arrays named and shaped as the HDF5\n"
           "datasets (axes P [Pa], heat_loss, [S,] Z; h [J/kg], T_cc, T_eq [K],\n"
           "rho_cc, rho_eq [kg/m3], W_eq [kg/kmol], Y_eq_NAME, Y_cc_NAME, and status when\n"
           "keep_going or a point has no complete-combustion temperature), with .units\n"
           "(name -> unit) and .attrs (the HDF5 file's attributes). Bad settings raise\n"
           "ValueError, an unknown keyword TypeError; failed points raise mixtab.Error\n"
           "unless keep_going.";
}

// The settings of the call, as eqtable makes them from its options.
eqtable::Settings settings_of(const py::object& mech, const py::kwargs& kw, bool& print_config) {
    const mx::cli::OptionTable<eqtable::Settings> table = eqtable::options();
    std::vector<std::pair<std::string, std::string>> values;
    std::string config;
    bool output_given = false;
    if (py::isinstance<Mechanism>(mech)) {
        const Mechanism& m = py::cast<const Mechanism&>(mech);
        if (kw.contains("thermo") && !kw["thermo"].is_none())
            throw mx::cli::UsageError("thermo: the mechanism is loaded already; give its path instead");
        values.emplace_back("mech", m.path);
        if (!m.thermo.empty()) values.emplace_back("thermo", m.thermo);
    } else {
        values.emplace_back("mech", path_text(mech, "mech"));
    }
    std::vector<std::string> known = {kConfig, kPrintConfig};
    for (const auto& o : table) known.push_back(keyword_of(o.info.name));
    for (auto [key, value] : kw) {
        const std::string keyword = py::str(key);
        const std::string name = option_of(keyword);
        const bool option = keyword.find('-') == std::string::npos && name != "mech" &&
                            mx::cli::find_option(table, name) != nullptr;
        if (!option && keyword != kConfig && keyword != kPrintConfig)
            throw py::type_error("table() got an unexpected keyword argument '" + keyword + "'" +
                                 mx::cli::did_you_mean(keyword, known));
        if (value.is_none()) continue;
        if (keyword == kConfig) {
            config = option_text(value, keyword);
        } else if (keyword == kPrintConfig) {
            print_config = py::cast<bool>(value);
        } else {
            values.emplace_back(name, option_text(value, keyword));
            output_given = output_given || name == "output";
        }
    }
    eqtable::Settings s = eqtable::settings_from(values, config);
    if (s.csv == "-") {
        if (output_given) throw mx::cli::UsageError("output: a file name (the table comes back as arrays)");
        s.csv.clear();  // standard output is the command's; here the table comes back
    }
    return s;
}

py::object table(const py::object& mech, const py::kwargs& kw) {
    bool print_config = false;
    const eqtable::Settings s = settings_of(mech, kw, print_config);
    if (print_config) return py::str(eqtable::config_text(s));

    eqtable::check_output_names(s);
    Session session;
    eqtable::Problem p;
    eqtable::Table laminar, averaged;
    std::size_t failed = 0;
    std::string first_failure;
    {
        py::gil_scoped_release nogil;
        session.run([&] { p = eqtable::prepare(s); });
        eqtable::check_outputs(s, p);
        const eqtable::RunOptions run = eqtable::run_options(s, false);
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
        if (!p.S.empty()) averaged = eqtable::beta_average(laminar, p.S, run.threads);
    }
    warn_lines(session.warnings());
    if (failed > 0)
        warn_lines(std::to_string(failed) + (failed == 1 ? " point" : " points") +
                   " failed, given as NaN; the first: " + first_failure);
    const eqtable::Table& t = p.S.empty() ? laminar : averaged;
    eqtable::write_outputs(s, p, laminar, t);

    // The datasets of the HDF5 file: the axes, then every column over them.
    py::dict data, units;
    std::vector<py::ssize_t> shape;
    for (const eqtable::Axis& a : eqtable::axes_of(t)) {
        data[py::str(a.name)] = array(a.values);
        units[py::str(a.name)] = a.unit;
        shape.push_back(static_cast<py::ssize_t>(a.values.size()));
    }
    for (const eqtable::Column& c : eqtable::columns_of(t, s.species)) {
        py::array_t<double> v(shape);
        double* out = v.mutable_data();
        for (std::size_t n = 0; n < t.size(); ++n) out[n] = c.value(n);
        data[py::str(c.name)] = v;
        units[py::str(c.name)] = c.unit;
    }
    if (s.keep_going || laminar.any_cc_failed()) {
        py::array_t<int> status(shape);
        for (std::size_t n = 0; n < t.size(); ++n)
            status.mutable_data()[n] = !t.failure[n].empty() ? 0 : t.cc_failure[n].empty() ? 1 : 2;
        data["status"] = status;
        units["status"] = "1 = ok, 0 = failed, 2 = no complete-combustion temperature";
    }
    py::dict attrs;
    for (const auto& [name, a] : eqtable::file_attributes(s, p)) {
        if (a.numbers.empty())
            attrs[py::str(name)] = a.text;
        else if (a.numbers.size() == 1)
            attrs[py::str(name)] = a.numbers.front();
        else
            attrs[py::str(name)] = array(a.numbers);
    }
    return py::module_::import("mixtab").attr("Table")(data, units, attrs);
}

}  // namespace

void bind_table(py::module_& mod) {
    // The signature is the first line of the generated text.
    py::options options;
    options.disable_function_signatures();
    mod.def("table", &table, py::arg("mech"), table_doc().c_str());
}

}  // namespace mxpy
