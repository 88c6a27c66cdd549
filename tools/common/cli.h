#pragma once
// Values the tools read from their options: numbers, number lists,
// NAME:value lists, compositions over a species list; loading a mechanism.
// The options themselves are declared in options.h.
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/view.h"
#include "mixture/runner.h"

namespace mx::cli {

using mx::Mechanism;

// A bad option or value; the message is one line without the program name.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A finite real; the option name goes into the message.
double number(std::string_view text, std::string_view option);
// A whole number.
int integer(std::string_view text, std::string_view option);
// "PROGRAM: message" and the usage text on standard error; stops with status 2.
[[noreturn]] void usage_stop(std::string_view program, const std::string& message, const char* usage);
// Temperatures (K) and pressures (atm) a tool accepts: positive, finite and
// within these bounds, so that the state's properties stay finite.
struct StateRange {
    const char* plural;  // "temperatures"
    double lo, hi;
    const char* unit;
};
inline constexpr StateRange kTemperatureRange{"temperatures", 1.0, 1.0e6, "K"};
inline constexpr StateRange kPressureRange{"pressures", 1.0e-10, 1.0e10, "atm"};
// "1 to 1e+06 K"
std::string range_text(const StateRange& r);
// UsageError naming the valid range unless v lies in it; `text` as given
// (shortest form of v when empty).
void check_state(double v, std::string_view option, const StateRange& r, std::string_view text = {});
// A number within the range; otherwise UsageError naming the valid range.
double state_value(std::string_view text, std::string_view option, const StateRange& r);
std::vector<double> state_list(std::string_view text, std::string_view option, const StateRange& r);

// Comma-separated finite reals, at least one.
std::vector<double> number_list(std::string_view text, std::string_view option);
// The values of a file, separated by blanks, commas or line ends: at least
// `least` `noun`, each in [0, 1], strictly ascending. UsageError names a value
// that is not a number, lies outside, repeats or comes out of order, and
// its line.
std::vector<double> fractions_from_file(const std::string& path, std::string_view option, std::size_t least,
                                        const char* noun);

// Comma-separated NAME:value pairs, at least one; names are non-empty and
// not repeated.
std::vector<std::pair<std::string, double>> pairs(std::string_view text, std::string_view option);

// Fractions over the species list (mechanism order) from NAME:value pairs:
// non-negative values, normalised to sum 1 (scaled by the largest first
// when their plain sum would overflow). An unknown species, a negative
// value or an all-zero list throws UsageError naming the fault.
std::vector<double> composition(std::string_view text, std::string_view option, NameView species);

// Species index (1-based) of a name. With `note`, a name that matches one
// species only without regard to case is taken and the note says so;
// otherwise UsageError lists up to three close names.
int species_index(const std::string& name, std::string_view option, NameView species, std::string* note = nullptr);

// A mechanism read from a linking file, decoded once; the library's
// routines run on a Workspace of it. Loading messages (banner, failures) go
// to `out_unit`; a failure stops the run with the loader's status. A file
// that cannot be opened writes a one-line message to `out_unit` and stops
// with status 1; after a loader's messages a last line names the file.
Mechanism load_mechanism(const std::string& path, int in_unit, int out_unit, std::string_view program);
// The same from a unit already open for record input (closed afterwards).
Mechanism load_mechanism_unit(int in_unit, int out_unit);

// Temperatures [lo, hi] over which every species of the mechanism (those
// marked in `present`, when given) has fits.
void fit_range(IView I, RView R, int nspec, const std::vector<bool>& present, double& lo, double& hi);
// One warning line on standard error for each distinct temperature outside
// that range: "PROGRAM: warning: WHAT = T K is outside the range of WHOSE
// fits, lo to hi K".
void warn_outside_fits(std::string_view program, IView I, RView R, int nspec, const std::vector<bool>& present,
                       const std::vector<double>& temperatures, std::string_view what = "T",
                       std::string_view whose = "the mechanism's");

// "%.16e": 17 significant digits.
std::string full_precision(double x);

// A table tool's main around `run`: its exit code; a usage error is
// "PROGRAM: message" and 2, a fatal stop or another error one line and 1.
// The unit files are flushed either way.
int table_main(const char* program, int argc, char** argv, int (*run)(int argc, char** argv));

}  // namespace mx::cli
