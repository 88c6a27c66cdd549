// The module's core: mechanisms, equilibrium states, reaction rates, and
// the library's failures as Python exceptions.
#include <pybind11/stl.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <regex>

#include "eqlib/blocks.h"
#include "eqlib/eqlib.h"
#include "eqlib/slots.h"
#include "io/units.h"
#include "mvlib/mvlib.h"
#include "mvlib/rates.h"
#include "python/session.h"

namespace mxpy {

namespace {

using MechanismPtr = std::shared_ptr<Mechanism>;

constexpr const char* kProgram = "mixtab";
// Problem codes in EQUIL's order (NOP 1..10).
constexpr const char* kProblems[] = {"tp", "tv", "ts", "pv", "hp", "ps", "uv", "hv", "sv", "cj"};
// 1 erg/mol is 1e-7 J/mol and so 1e-4 J/kmol. The same factor serves heat capacity and entropy,
// where the per kelvin is unchanged.
constexpr double kMolarSI = kJPerErg * kPerKmolPerMol;  // erg/mol -> J/kmol

// A message of the tools' parsers in the module's words: "option --T-fuel"
// is the keyword T_fuel.
std::string keyword_message(const std::string& what) {
    // The word "option" is optional and goes with the dashes. A name must begin with a letter, so
    // a bare "--" in a message stays as it is.
    const std::regex option("(option )?--([A-Za-z][A-Za-z0-9-]*)");
    std::string out;
    auto last = what.cbegin();
    // Copies the text between matches unchanged and each name with underscores; `last` marks the
    // end of what has been copied. "bad option --T-fuel: x" becomes "bad T_fuel: x".
    for (std::sregex_iterator it(what.begin(), what.end(), option), end; it != end; ++it) {
        out.append(last, (*it)[0].first);
        std::string name = (*it)[2].str();
        std::replace(name.begin(), name.end(), '-', '_');
        out += name;
        last = (*it)[0].second;
    }
    out.append(last, what.cend());
    return out;
}

// Filled by `fill` in equilibrate, with each value already converted to SI.
struct ThermoState {
    double T = 0, P = 0, v = 0, h = 0, u = 0, s = 0, W = 0, sound_speed = 0;
    py::array_t<double> X, Y;
};

// Inherits the equilibrium state's own fields, so result.T is the equilibrium temperature and
// result.initial.T the starting one. detonation_speed stays empty, None in Python, for problems
// other than cj.
struct Equilibrium : ThermoState {
    ThermoState initial;
    std::optional<double> detonation_speed;
};

// rates() fills this by position, so a change in the order of the fields must be made there as
// well. kf to q have one value per reaction, the others one per species.
struct Rates {
    py::array_t<double> kf, kr, Kc, q, wdot, cdot, ddot, X;
};

// Species property at T, one value per species, in SI molar units.
template <void (*F)(double, mx::IView, mx::RView, mx::RView)>
py::array_t<double> molar_property(Mechanism& m, double T) {
    T = temperature(T, "T");
    // F writes through a view of this vector, so it must have its full length before the call.
    std::vector<double> v(m.species.size());
    {
        // The block ends the session as soon as the values are in v; the conversion below needs
        // nothing from it.
        Session s(m);
        s.run([&] { F(T, s.i(), s.r(), mx::RView(v)); });
    }
    for (double& x : v) x *= kMolarSI;
    return array(v);
}

// The code is the position in kProblems counted from 1: "hp" at index 4 gives 5 and "cj" gives 10.
// The comparison is exact, so "HP" is refused. The loop's limit must match the length of the
// table.
int problem_code(const std::string& problem) {
    for (int n = 0; n < 10; ++n)
        if (problem == kProblems[n]) return n + 1;
    throw mx::cli::UsageError("problem: unknown code '" + problem + "' (tp tv ts pv hp ps uv hv sv cj)");
}

// Exactly one of X and Y.
std::vector<double> mole_fractions_of(Session& s, const Mechanism& m, const py::object& X, const py::object& Y) {
    // The two tests are equal both when neither is given and when both are, so one comparison
    // refuses either case.
    if (X.is_none() == Y.is_none()) throw mx::cli::UsageError("give one of X and Y");
    const bool by_mass = X.is_none();
    std::vector<double> f = fractions(by_mass ? Y : X, by_mass ? "Y" : "X", m);
    if (!by_mass) return f;
    std::vector<double> x(f.size());
    // Only mass fractions need the session and a conversion; mole fractions have been returned
    // above as `fractions` gave them.
    s.run([&] { mx::MVYTX(mx::RView(f), s.i(), s.r(), mx::RView(x)); });
    return x;
}

// Arguments are checked and converted first, EQUIL then runs with the GIL released, and the two
// states are read back from its real work array and converted to SI.
Equilibrium equilibrate(Mechanism& m, const std::string& problem, double T, double P, const py::object& X,
                        const py::object& Y, const std::optional<double>& T_estimate,
                        const std::optional<double>& P_estimate, const py::object& constrain) {
    const int nop = problem_code(problem);
    const double Tin = temperature(T, "T");
    const double Patm = pressure_atm(P, "P");
    // An estimate that is not given falls back to the initial state, here the temperature and
    // below the pressure.
    const double Test = T_estimate ? temperature(*T_estimate, "T_estimate") : Tin;
    const double Pest = P_estimate ? pressure_atm(*P_estimate, "P_estimate") : Patm;
    std::vector<int> kcon;
    std::vector<double> xcon;
    if (!constrain.is_none()) {
        for (auto [name, v] : py::cast<py::dict>(constrain)) {
            const std::string species = py::str(name);
            const double x = real_value(v, "constrain: the mole fraction of '" + species + "'");
            // Written as a negated range so that NaN, for which each comparison is false, is
            // refused too.
            if (!(x >= 0.0 && x <= 1.0))
                throw mx::cli::UsageError("constrain: the mole fraction of '" + species + "' must lie between 0 and 1");
            const auto it = std::find(m.species.begin(), m.species.end(), species);
            if (it == m.species.end()) throw mx::cli::UsageError("constrain: unknown species '" + species + "'");
            // EQUIL numbers the species from 1, so the first species of the mechanism is 1 and not
            // 0.
            kcon.push_back(static_cast<int>(it - m.species.begin()) + 1);
            xcon.push_back(x);
        }
    }
    // Taken before the padding below: without constraints it is 0 while the arrays then hold one
    // unused element.
    const int ncon = static_cast<int>(kcon.size());
    // EQUIL reads the constraint arrays only up to the count; keep them non-empty.
    kcon.resize(static_cast<std::size_t>(std::max(ncon, 1)), 0);
    xcon.resize(static_cast<std::size_t>(std::max(ncon, 1)), 0.0);
    const int nelem = static_cast<int>(m.elements.size()), nspec = static_cast<int>(m.species.size());

    Session s(m);
    // Reads the Python objects X and Y, so it has to come before the GIL is released.
    std::vector<double> x = mole_fractions_of(s, m, X, Y);
    std::vector<double> req;
    std::string warnings;
    {
        py::gil_scoped_release nogil;
        mx::cli::warn_outside_fits(kProgram, s.i(), s.r(), nspec, {}, {Tin, Test});
        int leni = 0, lenr = 0;
        // Sets the lengths of both work arrays from the counts of elements, species and
        // constraints. EQUIL must be given the same counts, or the arrays would not fit them.
        mx::EQLEN(nelem, nspec, ncon, leni, lenr);
        std::vector<int> ieq(static_cast<std::size_t>(leni), 0);
        // req is declared outside the block because the results are read from it afterwards; ieq
        // is needed only during the solve.
        req.assign(static_cast<std::size_t>(lenr), 0.0);
        bool linit = false;
        mx::NameArray elements = m.mech.elements, species = m.mech.species;  // the solver's own copies
        s.run([&] {
            mx::EQUIL(Session::kLogUnit, false, 0, linit, false, s.i(), s.r(), leni, mx::IView(ieq), lenr,
                      mx::RView(req), nelem, nspec, mx::NameView(elements), mx::NameView(species), nop, 0,
                      mx::RView(x), Tin, Test, Patm, Pest, ncon, mx::IView(kcon), mx::RView(xcon));
        });
        // Copied out as text here and passed on once the GIL is held again. That comes before the
        // check for finite values, so the warnings are given even when the call then fails.
        warnings = s.warnings();
    }
    warn_lines(warnings);
    const mx::RView R(req);
    // IPAR gives the place in the work array where a quantity is stored, so each value is reached
    // in two steps.
    auto at = [&](int n) { return R(mx::IPAR[n]); };
    auto fractions_at = [&](int n) {
        std::vector<double> f;
        // The fractions lie next to each other from that place on: with three species and a start
        // of 20, places 20, 21 and 22 are read.
        for (int k = 1; k <= nspec; ++k) f.push_back(R(mx::IPAR[n] + k - 1));
        return f;
    };
    // Shared by both calls of `fill`, so one bad value in either state is enough to refuse the
    // result.
    bool finite = true;
    // The parameters with a trailing underscore are indices into IPAR, not values. All are plain
    // ints, so two of them swapped in a call would still compile.
    auto fill = [&](ThermoState& st, int T_, int P_, int V_, int H_, int U_, int S_, int W_, int C_, int X_, int Y_) {
        st.T = at(T_);
        st.P = at(P_) * kPaPerAtm;
        // 1 cm3/g is 0.001 m3/kg; the energies below go from erg/g to J/kg, a factor of 1e-4.
        st.v = at(V_) * kM3PerKgPerCm3PerG;
        st.h = at(H_) * kJPerKgPerErgPerG;
        st.u = at(U_) * kJPerKgPerErgPerG;
        st.s = at(S_) * kJPerKgPerErgPerG;
        // Needs no factor, since g/mol and kg/kmol are the same number.
        st.W = at(W_);
        st.sound_speed = at(C_) * kMPerCm;
        const std::vector<double> xs = fractions_at(X_), ys = fractions_at(Y_);
        for (double v : {st.T, st.P, st.v, st.h, st.u, st.s, st.W, st.sound_speed}) finite = finite && std::isfinite(v);
        for (double v : xs) finite = finite && std::isfinite(v);
        st.X = array(xs);
        st.Y = array(ys);
    };
    using namespace mx::ipar;
    Equilibrium r;
    // The arguments follow the order of fill's parameters: T, P, v, h, u, s, W, sound speed, X, Y.
    // The second call reads the initial state from its own set of indices.
    fill(r, kTEq, kPEq, kVEq, kHEq, kUEq, kSEq, kWEq, kCEq, kXEq, kYEq);
    fill(r.initial, kT0, kP0, kV0, kH0, kU0, kS0, kW0, kC0, kX0, kY0);
    // 10 is the code that problem_code gives for "cj".
    if (nop == 10) r.detonation_speed = at(kDetonationSpeed) * kMPerCm;
    // Raised as bad input, so Python gets ValueError naming the valid ranges instead of a state
    // holding NaN or infinity.
    if (!finite)
        throw mx::cli::UsageError("the state has properties that are not finite; valid states lie within " +
                                  mx::cli::range_text(mx::cli::kTemperatureRange) + " and " +
                                  mx::cli::range_text(mx::cli::kPressureRange));
    return r;
}

// Works in the library's CGS units throughout and hands the results back without conversion. The
// steps are as in equilibrate: check, compute without the GIL, warn, test for finite values.
Rates rates(Mechanism& m, double T, double P, const py::object& X, const py::object& Y) {
    T = temperature(T, "T");
    const double Patm = pressure_atm(P, "P");
    if (X.is_none() == Y.is_none()) throw mx::cli::UsageError("give one of X and Y");
    const bool by_mass = X.is_none();
    // Comes before the arrays are sized by the number of reactions, which would otherwise be
    // empty.
    if (m.mech.nreac == 0) throw mx::cli::UsageError("rates: the mechanism '" + m.path + "' has no reactions");
    // Reads Python objects, so it stays ahead of the release of the GIL.
    const std::vector<double> frac = fractions(by_mass ? Y : X, by_mass ? "Y" : "X", m);
    const std::size_t kk = m.species.size(), ii = static_cast<std::size_t>(m.mech.nreac);
    std::vector<double> conc(kk), smh(kk), kft(ii), krt(ii), eqk(ii), ctb(ii), rf(ii), rr(ii);
    std::vector<double> wdot(kk), cdot(kk), ddot(kk), x(kk);
    std::string warnings;
    {
        py::gil_scoped_release nogil;
        // Declared after nogil and so destroyed before it, while the GIL is still released. Its
        // warnings must be copied out before the block ends.
        Session s(m);
        std::string why;
        // Asked before any rate is computed. When it returns false, `why` has the reason, which is
        // raised as mixtab.Error behind the mechanism's path.
        if (!mx::MVRSUP(s.i(), why)) throw Error(m.path + ": " + why);
        mx::cli::warn_outside_fits(kProgram, s.i(), s.r(), static_cast<int>(kk), {}, {T});
        s.run([&] {
            // The library works on this copy, so the checked fractions stay as they are.
            std::vector<double> f = frac;
            mx::RView F(f);
            // Uses the mechanism's own value of one atmosphere, the same that MVRATT is given, so
            // that pressure and rate constants rest on one constant.
            const double Pdyn = Patm * m.mech.patm;
            // The order matters: MVRATT fills kft, krt and eqk from the temperature alone. MVRATX
            // then needs the concentrations from the step between, and applies the fall-off,
            // third-body and pressure factors to kft and krt in place.
            mx::MVRATT(m.mech.ru, m.mech.patm, T, s.i(), s.r(), mx::RView(smh), mx::RView(kft), mx::RView(krt),
                       mx::RView(eqk));
            if (by_mass) {
                mx::MVYTCP(Pdyn, T, F, s.i(), s.r(), mx::RView(conc));
            } else {
                mx::MVXTCP(Pdyn, T, F, s.i(), s.r(), mx::RView(conc));
            }
            mx::MVRATX(T, mx::RView(conc), s.i(), s.r(), mx::RView(kft), mx::RView(krt), mx::RView(ctb),
                       mx::RView(rf), mx::RView(rr));
            // The species rates come from calls of their own that take pressure, temperature and
            // fractions, not from rf and rr. The mass branch also converts to mole fractions,
            // since x is returned as X in either case.
            if (by_mass) {
                mx::MVWYP(Pdyn, T, F, s.i(), s.r(), mx::RView(wdot));
                mx::MVCDYP(Pdyn, T, F, s.i(), s.r(), mx::RView(cdot), mx::RView(ddot));
                mx::MVYTX(F, s.i(), s.r(), mx::RView(x));
            } else {
                mx::MVWXP(Pdyn, T, F, s.i(), s.r(), mx::RView(wdot));
                mx::MVCDXP(Pdyn, T, F, s.i(), s.r(), mx::RView(cdot), mx::RView(ddot));
                x = f;
            }
        });
        warnings = s.warnings();
    }
    warn_lines(warnings);
    // The first value that is NaN or infinite ends the call, so no partly usable set of rates is
    // returned.
    for (const std::vector<double>* v : {&kft, &krt, &eqk, &rf, &rr, &wdot, &cdot, &ddot})
        for (double r : *v)
            if (!std::isfinite(r)) {
                double lo = 0.0, hi = 0.0;
                {
                    // The session used for the rates ended with its block, so a new one is opened
                    // just to read the range of the fits for the message.
                    Session s(m);
                    mx::cli::fit_range(s.i(), s.r(), static_cast<int>(kk), {}, lo, hi);
                }
                char b[256];
                std::snprintf(b, sizeof b,
                              "the rates at T = %g K, P = %g atm are not finite; valid states lie within the "
                              "fits' range %g to %g K and %s",
                              T, Patm, lo, hi, mx::cli::range_text(mx::cli::kPressureRange).c_str());
                throw mx::cli::UsageError(b);
            }
    std::vector<double> q(ii);
    for (std::size_t i = 0; i < ii; ++i) q[i] = rf[i] - rr[i];
    // Fills Rates by position, so this list must keep the order of its fields: kf, kr, Kc, q,
    // wdot, cdot, ddot, X.
    return {array(kft), array(krt), array(eqk), array(q), array(wdot), array(cdot), array(ddot), array(x)};
}

}  // namespace

}  // namespace mxpy

// Runs once at import. The order of registration counts: exceptions and Mechanism come first, a
// base class precedes the class derived from it, and the table functions come last.
PYBIND11_MODULE(_mixtab, mod) {
    using namespace mxpy;
    mod.doc() =
        "Thermochemistry of gas mixtures: mechanisms, equilibrium states, reaction rates and tables.\n\n"
        "SI units throughout (K, Pa, J/kg, m3/kg, m/s, kg/kmol) except where a function says otherwise.";
    // pybind11 looks NumPy's C API up once, on the first array, by importing
    // NumPy, which can hand the GIL on: threads making their first arrays at
    // once would each wait for the other, the one for the GIL, the others
    // for the lookup. Done here, it runs on the importing thread alone.
    py::dtype::of<double>();

    // Derives from RuntimeError in Python, so callers who catch that also catch mixtab.Error.
    py::register_exception<Error>(mod, "Error", PyExc_RuntimeError);
    // An exception that matches neither handler leaves the function by the rethrow, and pybind11
    // passes it on to its other translators.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const mx::cli::UsageError& e) {
            // The tools' parsers speak of command options; keyword_message puts the keyword in
            // their place before Python sees the text.
            PyErr_SetString(PyExc_ValueError, keyword_message(e.what()).c_str());
        } catch (const mx::FatalStop& stop) {
            // Calls keep the library's messages; a stop that reaches here has none.
            const py::object error = py::module_::import("mixtab._mixtab").attr("Error");
            PyErr_SetString(error.ptr(), ("the library stopped with status " + std::to_string(stop.status)).c_str());
        }
    });

    py::class_<Mechanism, MechanismPtr>(mod, "Mechanism",
                                        "A reaction mechanism: a linking file or a text mechanism.")
        .def(py::init([](const py::object& path, const py::object& thermo, bool species_only) {
                 // A thermo of None is passed to load as an empty name. The object is held by a
                 // shared pointer, the holder type that the class is declared with.
                 return std::make_shared<Mechanism>(load(path_text(path, "path"),
                                                         thermo.is_none() ? "" : path_text(thermo, "thermo"),
                                                         species_only));
             }),
             py::arg("path"), py::arg("thermo") = py::none(), py::arg("species_only") = false,
             "Loads a linking file, or interprets a text mechanism (with the separate\n"
             "thermo file `thermo` when its species' data are not inline). A text\n"
             "mechanism whose reactions alone cannot be converted loads without them,\n"
             "with a warning; species_only=True leaves them unread (no effect on a\n"
             "linking file). Bad files raise ValueError naming the fault.")
        .def_property_readonly("path", [](const Mechanism& m) { return m.path; })
        .def_property_readonly("species", [](const Mechanism& m) { return py::array(py::cast(m.species)); },
                               "Species names, mechanism order (NumPy array of str).")
        .def_property_readonly("elements", [](const Mechanism& m) { return py::array(py::cast(m.elements)); },
                               "Element names, mechanism order (NumPy array of str).")
        .def_property_readonly("molecular_weights", [](const Mechanism& m) { return array(m.weights); },
                               "Molecular weight of each species, kg/kmol.")
        .def_property_readonly(
            "composition",
            [](const Mechanism& m) {
                const auto ne = static_cast<py::ssize_t>(m.elements.size());
                const auto ns = static_cast<py::ssize_t>(m.species.size());
                // The rows are species and the columns elements, so the flat composition must run
                // through all elements of one species before the next: with two elements, the
                // third species has entries 4 and 5. Each access makes a new array.
                py::array_t<int> a({ns, ne});
                std::copy(m.composition.begin(), m.composition.end(), a.mutable_data());
                return a;
            },
            "Atoms of each element in each species: an int array of shape (species, elements).")
        .def_property_readonly("n_reactions", [](const Mechanism& m) { return m.mech.nreac; })
        .def("cp", &molar_property<mx::MVCPML>, py::arg("T"),
             "Standard-state molar heat capacity of each species at T (K), J/(kmol K).")
        .def("h", &molar_property<mx::MVHML>, py::arg("T"), "Molar enthalpy of each species at T (K), J/kmol.")
        .def("s", &molar_property<mx::MVSML>, py::arg("T"),
             "Standard-state molar entropy of each species at T (K), J/(kmol K).")
        .def("__repr__", [](const Mechanism& m) {
            return "<mixtab.Mechanism '" + m.path + "': " + std::to_string(m.elements.size()) + " elements, " +
                   std::to_string(m.species.size()) + " species, " + std::to_string(m.mech.nreac) + " reactions>";
        });

    py::class_<ThermoState>(mod, "State", "A gas state; SI units.")
        .def_readonly("T", &ThermoState::T, "temperature, K")
        .def_readonly("P", &ThermoState::P, "pressure, Pa")
        .def_readonly("v", &ThermoState::v, "specific volume, m3/kg")
        .def_readonly("h", &ThermoState::h, "specific enthalpy, J/kg")
        .def_readonly("u", &ThermoState::u, "specific internal energy, J/kg")
        .def_readonly("s", &ThermoState::s, "specific entropy, J/(kg K)")
        .def_readonly("W", &ThermoState::W, "mean molecular weight, kg/kmol")
        .def_readonly("sound_speed", &ThermoState::sound_speed,
                      "sound speed, m/s (0 for the initial state except for cj)")
        .def_readonly("X", &ThermoState::X, "mole fractions, mechanism order")
        .def_readonly("Y", &ThermoState::Y, "mass fractions, mechanism order")
        .def("__repr__", [](const ThermoState& st) {
            // Four numbers of at most 13 characters and 56 characters of fixed text make 108, so
            // the buffer holds the longest case.
            char b[160];
            std::snprintf(b, sizeof b, "<mixtab state: T = %.6g K, P = %.6g Pa, h = %.6g J/kg, W = %.6g kg/kmol>",
                          st.T, st.P, st.h, st.W);
            return std::string(b);
        });
    // Naming ThermoState as the base gives Python the attributes of State here. pybind11 needs the
    // base registered first, so this must stay below it.
    py::class_<Equilibrium, ThermoState>(mod, "Equilibrium",
                                         "An equilibrium state (the attributes of State) and the state it came from.")
        .def_readonly("initial", &Equilibrium::initial, "the initial state (a State)")
        .def_readonly("detonation_speed", &Equilibrium::detonation_speed,
                      "Chapman-Jouguet detonation speed, m/s (problem 'cj'; None otherwise)");

    // T and P have no default although they follow one that does; that works because they come
    // after kw_only and must be given by name.
    mod.def("equilibrate", &equilibrate, py::arg("mech"), py::arg("problem") = "hp", py::kw_only(), py::arg("T"),
            py::arg("P"), py::arg("X") = py::none(), py::arg("Y") = py::none(), py::arg("T_estimate") = py::none(),
            py::arg("P_estimate") = py::none(), py::arg("constrain") = py::none(),
            R"(Chemical equilibrium of a gas mixture.

mech        Mechanism
problem     what the equilibrium keeps of the initial state:
              tp  temperature and pressure      tv  temperature and volume
              ts  temperature and entropy       pv  pressure and volume
              hp  enthalpy and pressure         ps  pressure and entropy
              uv  internal energy and volume    hv  enthalpy and volume
              sv  entropy and volume            cj  Chapman-Jouguet detonation
T           initial temperature, K (1 to 1e+06 K)
P           initial pressure, Pa (1e-10 to 1e+10 atm)
X | Y       initial mole or mass fractions: a dict {species: value} or one
            value per species; normalised to sum 1
T_estimate  starting temperature of the search (pv hp ps uv hv sv), K
P_estimate  starting pressure of the search (tv ts uv sv), Pa
constrain   {species: x}: equilibrium mole fractions held at x

Returns an Equilibrium. Bad input raises ValueError, a failed solve
mixtab.Error with the library's message.)");

    py::class_<Rates>(mod, "Rates", "Reaction rates of one gas state, CGS units with moles.")
        .def_readonly("kf", &Rates::kf, "forward rate constants after fall-off, third-body and pressure factors")
        .def_readonly("kr", &Rates::kr, "reverse rate constants, likewise (0 for irreversible reactions)")
        .def_readonly("Kc", &Rates::Kc, "equilibrium constants in concentration units, (mol/cm3)^dn")
        .def_readonly("q", &Rates::q, "rates of progress, forward minus reverse, mol/(cm3 s)")
        .def_readonly("wdot", &Rates::wdot, "net molar production rates, mol/(cm3 s); wdot = cdot - ddot")
        .def_readonly("cdot", &Rates::cdot, "creation rates, mol/(cm3 s)")
        .def_readonly("ddot", &Rates::ddot, "destruction rates, mol/(cm3 s)")
        .def_readonly("X", &Rates::X, "mole fractions used (after normalising)");
    // X may be given by position here, unlike in equilibrate, while Y must be named, so a fourth
    // positional argument is read as mole fractions.
    mod.def("rates", &rates, py::arg("mech"), py::arg("T"), py::arg("P"), py::arg("X") = py::none(),
            py::kw_only(), py::arg("Y") = py::none(),
            R"(Reaction rates of one gas state, as the command mvrates gives them.

mech   Mechanism (with reactions)
T      temperature, K
P      pressure, Pa
X | Y  mole or mass fractions: a dict {species: value} or one value per
       species; normalised to sum 1

Returns Rates: per reaction kf, kr, Kc, q; per species wdot, cdot, ddot;
CGS units with moles (mol/cm3, mol/(cm3 s)).)");

    bind_table(mod);
    // The docstring is put together from the option table during this call, so an error in
    // building it would show at import.
    bind_flamelets(mod);
}
