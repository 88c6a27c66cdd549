#pragma once
// What the bindings share: a loaded mechanism, one call on a library state
// of its own with the library's messages kept, and inputs from Python.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "io/stop.h"
#include "mixture/context.h"
#include "mixture/runner.h"
#include "tools/common/cli.h"

namespace mxpy {

namespace py = pybind11;

// A solve that failed or a fatal stop in the library: mixtab.Error.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Between the library's CGS units and SI.
constexpr double kPaPerAtm = 101325.0;
constexpr double kJPerErg = 1.0e-7;
constexpr double kPerKmolPerMol = 1.0e3;
constexpr double kM3PerKgPerCm3PerG = 1.0e-3;
constexpr double kJPerKgPerErgPerG = 1.0e-4;
constexpr double kMPerCm = 1.0e-2;

struct Mechanism {
    std::string path, thermo;
    // As loaded; every call works on a copy of its arrays.
    mx::Mechanism mech;
    std::vector<std::string> elements, species;
    std::vector<double> weights;  // kg/kmol
    std::vector<int> composition;  // atoms of element m in species k at k * nelem + m (0-based)
};

// A linking file or a text mechanism (with `species_only`, a text
// mechanism's species and thermo alone). Bad input throws UsageError; notes
// go out as Python warnings. Needs the GIL.
Mechanism load(const std::string& path, const std::string& thermo, bool species_only);

// One call into the library on this thread: a fresh state, the mechanism's
// blocks, a copy of its work arrays; standard output, standard error and the
// log unit kept in strings. Holds no Python object, so it runs without the GIL.
class Session {
public:
    static constexpr int kLogUnit = 7;
    Session();  // no mechanism yet
    explicit Session(const Mechanism& m);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    mx::WorkArrays work;
    mx::IView i() { return work.iw(); }
    mx::RView r() { return work.rw(); }
    // Runs body; a fatal stop becomes Error with what the library wrote.
    template <class F>
    void run(F&& body) {
        try {
            body();
        } catch (const mx::FatalStop& stop) {
            throw Error(messages(stop.status));
        }
    }
    // Standard error so far: the warnings of a call that went on.
    const std::string& warnings() const { return err_; }

private:
    std::string messages(int status) const;
    mx::Context ctx_;
    mx::UseContext use_;
    std::string out_, err_, log_;
};

// Each line as a Python UserWarning (the program's prefix dropped). Needs the GIL.
void warn_lines(const std::string& text);

// Fractions over the species, normalised to sum 1, from a dict
// {name: value} or a sequence of one value per species; `what` names the
// argument in messages. Throws UsageError.
std::vector<double> fractions(const py::handle& value, const char* what, const Mechanism& m);

// A str, or an os.PathLike as os.fsdecode gives it; anything else throws
// UsageError naming `what`.
std::string path_text(const py::handle& v, const std::string& what);

// A Python number as a double; anything else throws UsageError naming `what`.
double real_value(const py::handle& v, const std::string& what);

// A checked state value in the tools' ranges; throws UsageError.
double temperature(double T, const char* what);
double pressure_atm(double P_pa, const char* what);

// A copy as a NumPy array.
py::array_t<double> array(const std::vector<double>& v);

void bind_table(py::module_& m);
void bind_flamelets(py::module_& m);

}  // namespace mxpy
