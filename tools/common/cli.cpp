/*
 * Turns the text of command-line options into checked numbers, lists and species fractions, loads
 * mechanism files, and wraps a tool's main routine. List readers split on commas and hand each
 * item to number, which parses through read_whole; state readers then check the range, and
 * composition goes through pairs and species_index to a normalised vector. A bad option value is
 * thrown as UsageError with the option's name in its text, and table_main turns that into a
 * message and status 2. A mechanism that cannot be opened or loaded ends the run instead, through
 * stop_run or a FatalStop that is passed on.
 */
#include "tools/common/cli.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <set>
#include <type_traits>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "io/stop.h"
#include "io/units.h"
#include "mvlib/blocks.h"
#include "mvlib/mvlib.h"
#include "tools/common/options.h"

namespace mx::cli {

namespace {

std::string quoted(std::string_view s) {
    std::string q(1, '\'');
    q += s;
    q += '\'';
    return q;
}

// Keeps empty items: "1,,2" gives three and an empty text gives one, so the result is never empty.
// The items are views into text and must not outlive its storage.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        std::size_t p = text.find(sep, start);
        out.push_back(text.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
        if (p == std::string_view::npos) break;
        start = p + 1;
    }
    return out;
}

std::string_view strip(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

// Reads the whole of `text` (blanks and a leading '+' aside) into v;
// std::errc::invalid_argument when not all of it is a number.
template <class T>
std::errc read_whole(std::string_view text, T& v) {
    std::string_view body = strip(text);
    if (!body.empty() && body.front() == '+') body.remove_prefix(1);
    if (body.empty()) return std::errc::invalid_argument;
    // from_chars takes neither leading blanks nor a '+', which is why both were removed above. It
    // stops at the first character it cannot use, so "12abc" leaves res.ptr at the 'a' and fails
    // the next test.
    const auto res = std::from_chars(body.data(), body.data() + body.size(), v);
    if (res.ptr != body.data() + body.size()) return std::errc::invalid_argument;
    // An overflow reads as infinity; an underflow stays out of range.
    if constexpr (std::is_floating_point_v<T>) {
        if (res.ec == std::errc::result_out_of_range) {
            // from_chars leaves v alone when the value is out of range, whichever way it went.
            // strtod tells the two apart: 1e999 comes back infinite and is stored, while 1e-999
            // does not and v keeps its old value.
            const double big = std::strtod(std::string(body).c_str(), nullptr);
            if (std::isinf(big)) v = big;
        }
    }
    return res.ec;
}

double number(std::string_view text, std::string_view option) {
    double v = 0.0;
    const std::errc ec = read_whole(text, v);
    const std::string head = "option --" + std::string(option) + ": " + quoted(strip(text));
    // Infinity is tested before the error code because an overflow arrives with both: "1e999" and
    // "inf" are reported as not finite. "nan" and "1e-999" fall through to the next test.
    if (ec != std::errc::invalid_argument && std::isinf(v)) throw UsageError(head + " is not finite");
    if (ec != std::errc() || !std::isfinite(v)) throw UsageError(head + " is not a number");
    return v;
}

// "2.5" fails because parsing stops at the point, and a value too large for int gets the same
// message.
int integer(std::string_view text, std::string_view option) {
    int v = 0;
    if (read_whole(text, v) != std::errc())
        throw UsageError("option --" + std::string(option) + ": " + quoted(strip(text)) + " is not a whole number");
    return v;
}

[[noreturn]] void usage_stop(std::string_view program, const std::string& message, const char* usage) {
    units::write_line(units::kStderr, std::string(program) + ": " + message);
    units::text(units::kStderr) << usage;
    stop_run(2);
}

std::string range_text(const StateRange& r) {
    char b[96];
    std::snprintf(b, sizeof b, "%g to %g %s", r.lo, r.hi, r.unit);
    return b;
}

void check_state(double v, std::string_view option, const StateRange& r, std::string_view text) {
    const std::string head = "option --" + std::string(option) + ": ";
    // Written as a negated comparison so that a NaN is refused too; both range tests below would
    // let it pass. The bounds themselves are valid values.
    if (!(v > 0.0)) throw UsageError(head + r.plural + " must be positive; the valid range is " + range_text(r));
    if (v < r.lo || v > r.hi) {
        char b[32];
        std::snprintf(b, sizeof b, "%g", v);
        // Quotes the value as the user typed it; without such text the number is printed to six
        // significant digits.
        throw UsageError(head + quoted(text.empty() ? std::string_view(b) : text) + " is outside the valid range " +
                         range_text(r));
    }
}

double state_value(std::string_view text, std::string_view option, const StateRange& r) {
    const double v = number(text, option);
    check_state(v, option, r, strip(text));
    return v;
}

// An empty item, as in "1500,,2000", is refused by number, so a returned list holds at least one
// value.
std::vector<double> state_list(std::string_view text, std::string_view option, const StateRange& r) {
    std::vector<double> out;
    for (std::string_view item : split(text, ',')) out.push_back(state_value(item, option, r));
    return out;
}

std::vector<double> number_list(std::string_view text, std::string_view option) {
    // Tested first because split would return one empty item, which number would report as '' not
    // being a number.
    if (strip(text).empty()) throw UsageError("option --" + std::string(option) + ": no value given");
    std::vector<double> out;
    for (std::string_view item : split(text, ',')) out.push_back(number(item, option));
    return out;
}

// Returns at least `least` values, strictly ascending and within [0, 1]. The count is checked
// before range and order, so a short file is reported as short even if its values are also bad.
std::vector<double> fractions_from_file(const std::string& path, std::string_view option, std::size_t least,
                                        const char* noun) {
    const std::string head = "option --" + std::string(option) + ": ";
    std::ifstream in(path);
    if (!in) throw UsageError(head + "cannot open " + quoted(path));
    std::vector<double> v;
    std::vector<int> at;  // line of each value
    int line = 0;
    for (std::string text; std::getline(in, text);) {
        ++line;
        // With every separator made a blank, one split serves commas, tabs and the carriage return
        // of CRLF line ends. Runs of separators, as in "0.1, 0.2", then yield empty items, which
        // are skipped.
        for (char& c : text)
            if (c == ',' || c == '\t' || c == '\r') c = ' ';
        for (std::string_view item : split(text, ' ')) {
            if (item.empty()) continue;
            // The error from number is replaced by one that names the line in the file.
            try {
                v.push_back(number(item, option));
            } catch (const UsageError&) {
                throw UsageError(head + quoted(item) + " on line " + std::to_string(line) + " is not a number");
            }
            at.push_back(line);
        }
    }
    if (v.size() < least)
        throw UsageError(head + "at least " + std::to_string(least) + " " + noun + " are needed, the file holds " +
                         std::to_string(v.size()));
    // Seventeen significant digits, so that two neighbouring values that differ only in their last
    // bit also print differently.
    auto text = [](double x) {
        char b[32];
        std::snprintf(b, sizeof b, "%.17g", x);
        return std::string(b);
    };
    for (std::size_t i = 0; i < v.size(); ++i) {
        const std::string where = " on line " + std::to_string(at[i]);
        if (!(v[i] >= 0.0 && v[i] <= 1.0)) throw UsageError(head + "value " + text(v[i]) + where + " lies outside [0, 1]");
        if (i == 0) continue;
        // Only the value just before is compared: in 0.2 0.3 0.2 the last one is reported as not
        // ascending, not as given twice.
        if (v[i] == v[i - 1]) throw UsageError(head + "value " + text(v[i]) + where + " is given twice");
        if (v[i] < v[i - 1])
            throw UsageError(head + "values not ascending: " + text(v[i]) + where + " after " + text(v[i - 1]));
    }
    return v;
}

std::vector<std::pair<std::string, double>> pairs(std::string_view text, std::string_view option) {
    std::vector<std::pair<std::string, double>> out;
    std::set<std::string> seen;
    for (std::string_view item : split(text, ',')) {
        // The last colon separates name from value, so a name may itself hold colons: "A:B:1"
        // gives the name "A:B" and the value 1.
        std::size_t colon = item.rfind(':');
        if (colon == std::string_view::npos)
            throw UsageError("option --" + std::string(option) + ": " + quoted(strip(item)) +
                             " is not NAME:value");
        std::string name(strip(item.substr(0, colon)));
        if (name.empty())
            throw UsageError("option --" + std::string(option) + ": " + quoted(strip(item)) + " has no name");
        if (!seen.insert(name).second)
            throw UsageError("option --" + std::string(option) + ": " + quoted(name) + " is given twice");
        out.emplace_back(name, number(item.substr(colon + 1), option));
    }
    return out;
}

// Returns a one-based index. The name is looked up by MVCOMP first; a match that ignores case
// counts only if it is the single one and the caller passed note to receive the message about it.
int species_index(const std::string& name, std::string_view option, NameView species, std::string* note) {
    int k = 0;
    MVCOMP(name, species, static_cast<int>(species.size()), k);
    if (k != 0) return k;
    std::vector<std::string> names;
    for (std::ptrdiff_t i = 1; i <= species.size(); ++i) {
        std::string n(strip(species(i)));
        names.push_back(n);
    }
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    // Counted rather than stopped at the first hit: with species CO and Co, "co" matches both and
    // is refused as unknown instead of being resolved by list order.
    int match = 0, matches = 0;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (lower(names[i]) == lower(name)) {
            match = static_cast<int>(i) + 1;
            ++matches;
        }
    const std::string head = "option --" + std::string(option) + ": ";
    if (matches == 1 && note != nullptr) {
        *note = head + "species " + quoted(name) + " taken as " + quoted(names[static_cast<std::size_t>(match - 1)]);
        return match;
    }
    throw UsageError(head + "unknown species " + quoted(name) + did_you_mean(name, names));
}

// Gives one entry per species in mechanism order, zero for those not named, with a sum of 1. For
// "CH4:1,O2:2,N2:7.52" the sum is 10.52, so CH4 becomes about 0.095.
std::vector<double> composition(std::string_view text, std::string_view option, NameView species) {
    std::vector<double> f(static_cast<std::size_t>(species.size()), 0.0);
    double largest = 0.0, sum = 0.0;
    for (const auto& [name, v] : pairs(text, option)) {
        const int k = species_index(name, option, species);
        if (v < 0.0)
            throw UsageError("option --" + std::string(option) + ": negative fraction for " + quoted(name));
        f[static_cast<std::size_t>(k - 1)] = v;
        largest = std::max(largest, v);
        sum += v;
    }
    // Tests the largest value, which stays finite even when the sum overflows.
    if (!(largest > 0.0)) throw UsageError("option --" + std::string(option) + ": the fractions sum to zero");
    // Two values of 1e308 add up to infinity, and dividing by that would give zeros. Divided by
    // the largest they become 1 and 1, the new sum is 2 and each fraction is 0.5.
    if (!std::isfinite(sum)) {
        // Scaled to at most 1 first, the sum of finite values stays finite.
        sum = 0.0;
        for (double& v : f) {
            v /= largest;
            sum += v;
        }
    }
    for (double& v : f) v /= sum;
    return f;
}

Mechanism load_mechanism(const std::string& path, int in_unit, int out_unit, std::string_view program) {
    if (const int e = units::open_record_input(in_unit, path); e != 0) {
        units::write_line(out_unit, std::string(program) + ": cannot open mechanism file " + quoted(path) + ": " +
                                        units::open_error(e));
        stop_run(1);
    }
    try {
        return load_mechanism_unit(in_unit, out_unit);
    } catch (const FatalStop&) {
        units::write_line(out_unit, std::string(program) + ": cannot load mechanism file " + quoted(path));
        // Rethrown so that the stop keeps its own status after the file has been named.
        throw;
    }
}

// The mx:: qualifier is needed: without it the call would find this function and recurse.
Mechanism load_mechanism_unit(int in_unit, int out_unit) { return mx::load_mechanism_unit(in_unit, out_unit); }

// Intersects the temperature ranges of the species marked in present, or of all species when
// present is empty. With none marked the result is 0 to infinity; ranges that do not overlap leave
// lo above hi.
void fit_range(IView I, RView R, int nspec, const std::vector<bool>& present, double& lo, double& hi) {
    lo = 0.0;
    hi = std::numeric_limits<double>::infinity();
    for (int k = 1; k <= nspec; ++k) {
        if (!present.empty() && !present[static_cast<std::size_t>(k - 1)]) continue;
        const int base = MVSTRT[RPTMP] + (k - 1) * MVSTRT[LIMTMP];
        lo = std::max(lo, R(base));
        hi = std::min(hi, R(base + I(MVSTRT[IPNTMP] + k - 1) - 1));
    }
}

void warn_outside_fits(std::string_view program, IView I, RView R, int nspec, const std::vector<bool>& present,
                       const std::vector<double>& temperatures, std::string_view what, std::string_view whose) {
    double lo = 0.0, hi = 0.0;
    fit_range(I, R, nspec, present, lo, hi);
    std::set<double> told;
    for (double T : temperatures) {
        // The insert runs only for a temperature outside the range, so each such value is warned
        // about once however often it is repeated.
        if ((T >= lo && T <= hi) || !told.insert(T).second) continue;
        char b[240];
        // Views need not end in a null character, so each is printed with an explicit length.
        std::snprintf(b, sizeof b, "%.*s: warning: %.*s = %g K is outside the range of %.*s fits, %g to %g K",
                      static_cast<int>(program.size()), program.data(), static_cast<int>(what.size()), what.data(), T,
                      static_cast<int>(whose.size()), whose.data(), lo, hi);
        units::write_line(units::kStderr, b);
    }
}

// One digit before the point and sixteen after it make 17 significant digits, enough to read back
// the same double.
std::string full_precision(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.16e", x);
    return buf;
}

int table_main(const char* program, int argc, char** argv, int (*run)(int argc, char** argv)) {
    // The default action of this signal ends the process, which would leave no chance to print a
    // message.
    std::signal(SIGXFSZ, SIG_IGN);  // a write past a file-size limit fails and is reported
#if defined(__GLIBC__)
    // Each worker's heap is made writable whole when it is made, and kept:
    // grown a few pages at a time, the heaps of 15 workers changed the
    // process's memory map some thousand times a table, and each change
    // held up every thread's page faults (eqtable -j 15).
    constexpr int kHeapPad = 64 << 20, kTrimThreshold = 256 << 20;
    // Set before run so that the settings are in force when it starts its threads.
    mallopt(M_TOP_PAD, kHeapPad);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
#endif
    // Stays 1 for a FatalStop or another standard exception; run's own result or the 2 of a usage
    // error replaces it.
    int rc = 1;
    try {
        rc = run(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        rc = 2;
    } catch (const FatalStop& stop) {
        std::fprintf(stderr, "%s: stopped with status %d\n", program, stop.status);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
    }
    // Reached after a caught exception as well, so lines buffered in the units are still written
    // when the run fails.
    units::flush_all();
    return rc;
}

}  // namespace mx::cli
