// mixtab.table: eqtable's tables, each of its options a keyword made from
// its option table, so a new option is a keyword with no edit here.
#include "python/keywords.h"
#include "tools/eqtable/eqtable.h"
#include "tools/eqtable/output.h"
#include "tools/eqtable/pdf.h"

namespace mxpy {

namespace {

// The keywords come from the same option table that the function below reads, so help and accepted
// names stay in step.
std::string table_doc() {
    return keyword_doc("table", keywords_of(eqtable::options()), "eqtable",
                       "Complete-combustion and adiabatic-equilibrium table against the mixture fraction Z,\n"
                       "as the command eqtable makes it: its options as keywords ('-' read as '_'), a list\n"
                       "for a list, a dict {NAME: x} for a stream. None leaves an option unset; the GIL is\n"
                       "released while the table is computed. output= writes the CSV file only when given\n"
                       "(a file name: the table comes back as arrays).",
                       "Returns a mixtab.Table: a dict of NumPy arrays named and shaped as the HDF5\n"
                       "datasets (axes P [Pa], heat_loss, [S,] Z; h [J/kg], T_cc, T_eq [K],\n"
                       "rho_cc, rho_eq [kg/m3], W_eq [kg/kmol], Y_eq_NAME, Y_cc_NAME, and status when\n"
                       "keep_going or a point has no complete-combustion temperature), with .units\n"
                       "(name -> unit) and .attrs (the HDF5 file's attributes). Bad settings raise\n"
                       "ValueError, an unknown keyword TypeError; failed points raise mixtab.Error\n"
                       "unless keep_going.");
}

py::object table(const py::object& mech, const py::kwargs& kw) {
    const Call call = call_of("table", keywords_of(eqtable::options()), mech, kw);
    eqtable::Settings s = eqtable::settings_from(call.values, call.config);
    keep_from_stdout(s, call.output_given);
    // Returns before a Session exists, so asking for the configuration computes nothing.
    if (call.print_config) return py::str(eqtable::config_text(s));

    eqtable::check_output_names(s);
    // Declared outside the block below, like the results, because its warnings are read after the
    // GIL is back.
    Session session;
    eqtable::Problem p;
    eqtable::Table laminar, averaged;
    std::size_t failed = 0;
    std::string first_failure;
    {
        // No Python object may be touched until this block ends. If something throws inside, the
        // destructor takes the GIL back before pybind11 turns the exception into a Python error.
        py::gil_scoped_release nogil;
        session.run([&] { p = eqtable::prepare(s); });
        // Needs the prepared problem, so it cannot join the name check above, but it still comes
        // before the long computation.
        eqtable::check_outputs(s, p);
        const eqtable::RunOptions run = eqtable::run_options(s, false);
        session.run([&] { laminar = eqtable::compute_table(p, run); });
        // Scans in the order pressure, heat loss, mixture fraction, which fixes what "the first"
        // failure means. The third index is the S position, 0 throughout the laminar table.
        for (std::size_t ip = 0; ip < laminar.P.size(); ++ip)
            for (std::size_t ig = 0; ig < laminar.heat_loss.size(); ++ig)
                for (std::size_t iz = 0; iz < laminar.Z.size(); ++iz) {
                    const std::string& f = laminar.failure[laminar.index(ip, ig, 0, iz)];
                    if (f.empty()) continue;
                    // The text is built for the first failure only; later ones just raise the
                    // count.
                    if (++failed == 1)
                        first_failure = "point " + eqtable::point_name(laminar, ip, ig, iz) + " failed: " + f;
                }
        if (failed > 0 && !s.keep_going)
            throw Error(std::to_string(failed) + (failed == 1 ? " point" : " points") +
                        " failed (keep_going=True gives them as NaN); the first: " + first_failure);
        // Without S values averaged stays empty and t below refers to the laminar table.
        if (!p.S.empty()) averaged = eqtable::beta_average(laminar, p.S, run.threads);
    }
    // Warnings need the GIL, hence after the block. If a filter turns one into an error, the call
    // ends here and no file is written.
    warn_lines(session.warnings());
    if (failed > 0)
        warn_lines(std::to_string(failed) + (failed == 1 ? " point" : " points") +
                   " failed, given as NaN; the first: " + first_failure);
    const eqtable::Table& t = p.S.empty() ? laminar : averaged;
    eqtable::write_outputs(s, p, laminar, t);

    // The datasets of the HDF5 file: the axes, then every column over them.
    py::dict data, units;
    // Filled in the order of the axes. A new array is laid out with its last axis fastest, and the
    // copy by flat index relies on the table using the same order: with shape (2, 1, 101), element
    // [1, 0, 5] is n = 106.
    std::vector<py::ssize_t> shape;
    for (const eqtable::Axis& a : eqtable::axes_of(t)) {
        data[py::str(a.name)] = array(a.values);
        units[py::str(a.name)] = a.unit;
        shape.push_back(static_cast<py::ssize_t>(a.values.size()));
    }
    for (const eqtable::Column& c : eqtable::columns_of(t, s.species)) {
        // A new array for each column, since the dict keeps a reference to it and not a copy.
        py::array_t<double> v(shape);
        double* out = v.mutable_data();
        for (std::size_t n = 0; n < t.size(); ++n) out[n] = c.value(n);
        data[py::str(c.name)] = v;
        units[py::str(c.name)] = c.unit;
    }
    // With keep_going the column is present even when every point succeeded, so callers can rely
    // on it.
    if (s.keep_going || laminar.any_cc_failed()) {
        py::array_t<int> status(shape);
        // A failed point gets 0 whatever its complete-combustion state; 2 is given only where the
        // point itself succeeded.
        for (std::size_t n = 0; n < t.size(); ++n)
            status.mutable_data()[n] = !t.failure[n].empty() ? 0 : t.cc_failure[n].empty() ? 1 : 2;
        data["status"] = status;
        units["status"] = "1 = ok, 0 = failed, 2 = no complete-combustion temperature";
    }
    return table_of(data, units, eqtable::file_attributes(s, p));
}

}  // namespace

void bind_table(py::module_& mod) {
    // The signature is the first line of the generated text.
    py::options options;
    // The setting is global to pybind11 and is put back when options goes out of scope, so other
    // bindings keep their signatures.
    options.disable_function_signatures();
    // The temporary text lives until def returns, and pybind11 keeps its own copy.
    mod.def("table", &table, py::arg("mech"), table_doc().c_str());
}

}  // namespace mxpy
