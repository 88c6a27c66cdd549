// mixtab.flamelets: fltable's libraries, each of its options a keyword made
// from its option table.
#include <cstdio>
#include <stdexcept>

#include "python/keywords.h"
#include "tools/fltable/fltable.h"

namespace mxpy {

namespace {

// The library's pressures are CGS.
constexpr double kPaPerBarye = 0.1;

// keyword_doc puts the signature line ahead of these two strings and the keyword lines between
// them, so the text here covers only what the option table cannot supply.
std::string flamelets_doc() {
    return keyword_doc("flamelets", keywords_of(fltable::options()), "fltable",
                       "Steady laminar flamelet library against chi_st and the mixture fraction Z, as the\n"
                       "command fltable makes it: its options as keywords ('-' read as '_'), a list for a\n"
                       "list, a dict {NAME: x} for a stream. None leaves an option unset; the GIL is\n"
                       "released while the library is computed. output= writes the CSV file only when\n"
                       "given (a file name: the library comes back as arrays).",
                       "Returns a mixtab.Table: a dict of NumPy arrays named and shaped as the HDF5\n"
                       "datasets (axes P [Pa], heat_loss, Z, [S]; per flamelet [P][heat_loss][chi_st]:\n"
                       "chi_st [1/s], T_max [K], C_st, burning, status; per line chi_q [1/s]; over\n"
                       "[P][heat_loss][chi_st][S][Z] (S only with pdf): T [K], rho [kg/m3], W [kg/kmol],\n"
                       "h [J/kg], chi [1/s], C, omega_C [kg/(m3 s)], hrr [W/m3], Y_NAME; with s_curve the\n"
                       "flamelet axis is lambda = C(Z_st), ascending, with lambda and middle per flamelet), with .units\n"
                       "(name -> unit) and .attrs (the HDF5 file's attributes). Bad settings raise\n"
                       "ValueError, an unknown keyword TypeError; failed flamelets raise mixtab.Error\n"
                       "unless keep_going.");
}

// The failed flamelets and lines: how many, and the first by name.
struct Failures {
    // A line that fails as a whole adds one to count, however many flamelets it stands for.
    // missing counts entries that carry a `missing` text; those lead to a warning and never stop
    // the call.
    std::size_t count = 0, missing = 0;
    std::string first, why_missing;
};

// Goes through pressures, then heat losses, then the entries of each line, so `first` and
// `why_missing` hold the earliest case in that order.
Failures failures_of(const fltable::Library& lam) {
    Failures f;
    auto failed = [&](const std::string& what) {
        // The count rises before the test, so only the first failure leaves its text and later
        // ones are just counted.
        if (++f.count == 1) f.first = what;
    };
    for (std::size_t ip = 0; ip < lam.P.size(); ++ip)
        for (std::size_t ig = 0; ig < lam.heat_loss.size(); ++ig) {
            const fltable::Line& ln = lam.line(ip, ig);
            // A failed line is counted once and its entries are skipped, so the same failure is
            // not counted again per flamelet.
            if (!ln.failure.empty()) {
                char line[96];
                // The pressure is turned into Pa for the message: a stored 1e6 is shown as 100000.
                // A double takes at most 24 characters in this format, so the text needs at most
                // 69 and fits the buffer.
                std::snprintf(line, sizeof line, "P = %.17g Pa, heat_loss = %.17g", lam.P[ip] * kPaPerBarye,
                              lam.heat_loss[ig]);
                failed("the flamelets of " + std::string(line) + " failed: " + ln.failure);
                continue;
            }
            for (const fltable::Entry& e : ln.entries) {
                // The old value is tested, so the first missing entry gives the reason. An entry
                // with both texts counts in both totals.
                if (!e.missing.empty() && f.missing++ == 0) f.why_missing = e.missing;
                if (!e.failure.empty())
                    failed("flamelet " + fltable::flamelet_name(lam, ip, ig, e) + " failed: " + e.failure);
            }
        }
    return f;
}

std::string flamelets_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " flamelet" : " flamelets"); }

// Settings are read and checked with the GIL held, the library is computed with it released, and
// warnings, output files and arrays follow once it is held again.
py::object flamelets(const py::object& mech, const py::kwargs& kw) {
    const Call call = call_of("flamelets", keywords_of(fltable::options()), mech, kw);
    fltable::Settings s = fltable::settings_from(call.values, call.config);
    keep_from_stdout(s, call.output_given);
    // Returns before any output name is checked and before the session exists, so asking for the
    // settings computes nothing.
    if (call.print_config) return py::str(fltable::config_text(s));

    // Done ahead of the computation, so a name that is refused costs no computing time.
    eqtable::check_output_names(fltable::table_settings(s));
    Session session;
    fltable::Setup setup;
    fltable::Library lam, averaged;
    Failures failed;
    {
        // No Python object may be touched in this block. The results are declared outside it so
        // that they outlive it, and an exception leaving it takes the GIL back before pybind11
        // translates it.
        py::gil_scoped_release nogil;
        const eqtable::RunOptions run = eqtable::run_options(fltable::table_settings(s), false);
        session.run([&] {
            try {
                setup = fltable::prepare(s, run.threads, false);
            } catch (const mx::cli::UsageError&) {
                // Rethrown as it is, so that bad settings stay apart from the runtime errors below
                // and can become ValueError in the module's translator.
                throw;
            } catch (const std::runtime_error& e) {
                throw Error(e.what());  // the equilibrium start failed
            }
        });
        session.run([&] { lam = fltable::compute_library(setup, s, {run.threads, false}); });
        // Counted before the averaging: without keep_going a failure ends the call here and no
        // averaging is done.
        failed = failures_of(lam);
        if (failed.count > 0 && !s.keep_going)
            throw Error(flamelets_text(failed.count) +
                        " failed (keep_going=True gives them as NaN); the first: " + failed.first);
        if (!setup.problem.S.empty()) averaged = fltable::beta_average(lam, setup.problem.S, run.threads);
    }
    warn_lines(session.warnings());
    if (failed.missing > 0)
        warn_lines(flamelets_text(failed.missing) + " extinguished without a mixing state (" + failed.why_missing +
                   "): NaN, status no_mixing_state");
    if (failed.count > 0)
        warn_lines(flamelets_text(failed.count) + " failed, given as NaN; the first: " + failed.first);
    // averaged is filled only when the setup has S values; otherwise it is still empty and the
    // library itself is the table.
    const fltable::Library& t = setup.problem.S.empty() ? lam : averaged;
    fltable::write_outputs(s, setup, lam, t);

    py::dict data, units;
    for (const eqtable::Dataset& d : fltable::datasets_of(t, s.species)) {
        const std::vector<py::ssize_t> shape(d.dims.begin(), d.dims.end());
        // The product of the dimensions: {2, 3, 50} gives 300 values. With no dimensions it stays
        // 1, which matches a zero-dimensional array.
        std::size_t size = 1;
        for (std::size_t n : d.dims) size *= n;
        if (d.whole) {
            py::array_t<int> v(shape);
            // d.value takes one flat index, and the new array is in C order, so the last dimension
            // runs fastest.
            for (std::size_t n = 0; n < size; ++n) v.mutable_data()[n] = static_cast<int>(d.value(n));
            data[py::str(d.name)] = v;
        } else {
            py::array_t<double> v(shape);
            for (std::size_t n = 0; n < size; ++n) v.mutable_data()[n] = d.value(n);
            data[py::str(d.name)] = v;
        }
        units[py::str(d.name)] = d.unit;
    }
    return table_of(data, units, fltable::file_attributes(s, setup));
}

}  // namespace

void bind_flamelets(py::module_& mod) {
    // The signature is the first line of the generated text.
    py::options options;
    // Holds only while `options` lives, so other functions of the module keep their signatures.
    // Without it pybind11 would put its own signature above the generated one.
    options.disable_function_signatures();
    // The text is a temporary that lasts until the end of this statement; pybind11 keeps its own
    // copy.
    mod.def("flamelets", &flamelets, py::arg("mech"), flamelets_doc().c_str());
}

}  // namespace mxpy
