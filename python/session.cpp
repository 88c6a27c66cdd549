/*
 * Loads mechanisms for the Python bindings, gives each library call its own message strings, and
 * turns Python arguments into checked values. load reads the mechanism inside a Session, passes
 * what went to standard error on as Python warnings, and then fills names, weights and composition
 * from the loaded arrays. Numbers for fractions, temperatures and pressures are printed to text
 * and handed to the command-line tools' own parsers, so range checks and messages come from one
 * place.
 */
#include "python/session.h"

#include <cstdio>
#include <sstream>

#include "io/stop.h"
#include "io/units.h"
#include "mvlib/mvlib.h"
#include "tools/eqtable/eqtable.h"

namespace mxpy {

namespace {

// Blanks and newlines go, tabs stay. The early return is needed because substr throws when it
// starts at npos.
std::string trimmed_text(const std::string& s) {
    const auto first = s.find_first_not_of(" \n");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \n") - first + 1);
}

// Exactly the value, as the tools' parsers read it back.
std::string text_of(double v) {
    // The longest result, such as -1.7976931348623157e+308, has 24 characters, so 40 leaves room.
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

}  // namespace

Mechanism load(const std::string& path, const std::string& thermo, bool species_only) {
    Mechanism out;
    out.path = path;
    out.thermo = thermo;
    std::string sha;
    Session s;
    s.run([&] { out.mech = eqtable::load_mechanism(path, thermo, sha, species_only); });
    // Reached only when the load went through; after a fatal stop the same text travels in the
    // Error.
    warn_lines(s.warnings());
    const mx::Mechanism& m = out.mech;
    for (int k = 1; k <= m.nelem; ++k) out.elements.push_back(mx::trimmed(m.elements(k)));
    for (int k = 1; k <= m.nspec; ++k) out.species.push_back(mx::trimmed(m.species(k)));
    mx::Workspace w(m);
    out.weights.assign(static_cast<std::size_t>(m.nspec), 0.0);
    mx::MVWT(w.i(), w.r(), mx::RView(out.weights));
    out.composition.assign(static_cast<std::size_t>(m.nelem * m.nspec), 0);
    // With no elements the array is empty and its leading dimension would be zero, so the call is
    // left out.
    if (m.nelem > 0) mx::MVNCF(m.nelem, w.i(), w.r(), mx::IView(out.composition));
    return out;
}

// ctx_ is declared before use_ in the header, and both exist before the body sets the captures.
Session::Session() : use_(ctx_) {
    mx::units::capture(mx::units::kStdout, &out_);
    mx::units::capture(mx::units::kStderr, &err_);
    mx::units::capture(kLogUnit, &log_);
}

// Delegating first puts the fresh context in use before the arrays are copied and use_blocks is
// called.
Session::Session(const Mechanism& m) : Session() {
    work = m.mech.work_copy();
    m.mech.use_blocks();
}

// The captures point at this object's strings, so they must be taken off before the members are
// destroyed.
Session::~Session() {
    for (int unit : {mx::units::kStdout, mx::units::kStderr, kLogUnit}) mx::units::capture(unit, nullptr);
}

// Standard error comes first, then the log, then standard output; the status is named only when
// all three are blank.
std::string Session::messages(int status) const {
    std::string text = trimmed_text(err_ + "\n" + log_ + "\n" + out_);
    if (text.empty()) text = "the library stopped with status " + std::to_string(status);
    return text;
}

void warn_lines(const std::string& text) {
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) {
        // Each prefix is tried once, in this order, on what is left: "mixtab: warning: x" becomes
        // "x", but "warning: mixtab: x" keeps "mixtab: x".
        for (const char* prefix : {"mixtab: ", "eqtable: ", "warning: ", "note: "})
            if (l.rfind(prefix, 0) == 0) l.erase(0, std::char_traits<char>::length(prefix));
        // A nonzero result means a Python filter turned the warning into an exception, which is
        // already set; later lines are then not issued.
        if (!trimmed_text(l).empty() && PyErr_WarnEx(PyExc_UserWarning, l.c_str(), 1) != 0)
            throw py::error_already_set();
    }
}

// Both forms of input become one text for the option parser: {"H2": 2, "O2": 1} gives "H2:2,O2:1".
std::vector<double> fractions(const py::handle& value, const char* what, const Mechanism& m) {
    std::string text;
    auto add = [&](const std::string& name, double v) {
        if (!text.empty()) text += ',';
        text += name + ':' + text_of(v);
    };
    if (py::isinstance<py::dict>(value)) {
        for (auto [name, v] : py::reinterpret_borrow<py::dict>(value))
            add(py::str(name), real_value(v, std::string(what) + " of '" + std::string(py::str(name)) + "'"));
        if (text.empty()) throw mx::cli::UsageError(std::string("option --") + what + ": no species given");
    } else {
        // ensure returns a null array when the conversion fails, so !a has to be tested before the
        // shape.
        const auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(value);
        if (!a || a.ndim() != 1 || a.size() != static_cast<py::ssize_t>(m.species.size()))
            throw mx::cli::UsageError(std::string("option --") + what + ": a dict {species: value} or " +
                                      std::to_string(m.species.size()) + " values, one per species");
        for (std::size_t k = 0; k < m.species.size(); ++k) add(m.species[k], a.data()[k]);
    }
    // A NameView can write to its array, so it is made over a local copy and m stays as loaded.
    mx::NameArray names = m.mech.species;
    return mx::cli::composition(text, what, mx::NameView(names));
}

std::string path_text(const py::handle& v, const std::string& what) {
    if (py::isinstance<py::str>(v)) return v.cast<std::string>();
    // bytes has no __fspath__ and is refused here, although os.fsdecode would accept it.
    if (!py::hasattr(v, "__fspath__"))
        throw mx::cli::UsageError(what + ": a path, not " + std::string(py::repr(v)));
    return py::module_::import("os").attr("fsdecode")(v).cast<std::string>();
}

double real_value(const py::handle& v, const std::string& what) {
    try {
        return py::cast<double>(v);
    } catch (const py::cast_error&) {
        // The string "300" given for T ends as "T: '300' is not a number".
        throw mx::cli::UsageError(what + ": " + std::string(py::repr(v)) + " is not a number");
    }
}

double temperature(double T, const char* what) {
    return mx::cli::state_value(text_of(T), what, mx::cli::kTemperatureRange);
}

// The range is in atmospheres, so the division comes before the check, and the result is in
// atmospheres too: 202650 Pa returns 2.
double pressure_atm(double P_pa, const char* what) {
    return mx::cli::state_value(text_of(P_pa / kPaPerAtm), what, mx::cli::kPressureRange);
}

py::array_t<double> array(const std::vector<double>& v) {
    py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

}  // namespace mxpy
