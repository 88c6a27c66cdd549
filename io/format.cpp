/*
 * Turns numbers and text into strings of fixed width or free format. Both scientific forms go
 * through exponent_field(), where std::to_chars does the rounding and the exponent is then
 * rewritten. Right-aligned fields end in right(), which pads them or gives asterisks. A
 * free-format line grows item by item in a FreeLine, whose reals come from real_text().
 */
#include "io/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace mx::fmt {

namespace {
std::string right(std::string s, int width) {
    // The length test comes first because the subtraction after it is unsigned and would wrap for
    // a longer text.
    if (static_cast<int>(s.size()) > width) return std::string(width, '*');
    return std::string(width - s.size(), ' ') + s;
}
std::string special(double x) {
    if (std::isnan(x)) return "NaN";
    return x < 0 ? "-Infinity" : "Infinity";
}
}  // namespace

namespace {
// The E field of both forms: `digits` after the point, with one digit before
// it or (below_one) the mantissa as 0.ddd; the exponent as in sci().
std::string exponent_field(double x, int width, int digits, bool below_one) {
    if (!std::isfinite(x)) return right(special(x), width);
    // to_chars rounds exactly as printf's %E does; the exponent is reshaped.
    char buf[400];
    // The sign is dropped here and put back by hand below, so that the text in buf begins with a
    // digit.
    const double v = below_one ? std::fabs(x) : x;
    const auto res =
        std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, below_one ? digits - 1 : digits);
    if (res.ec != std::errc()) return std::string(width, '*');
    const char* e = buf;
    while (*e != 'e') ++e;
    int ex = 0;
    // to_chars writes a sign and at least two digits after the e, so the exponent's digits begin
    // at e + 2.
    for (const char* d = e + 2; d < res.ptr; ++d) ex = 10 * ex + (*d - '0');
    if (e[1] == '-') ex = -ex;
    std::string out;
    if (below_one) {
        out = x < 0 ? "-0." : "0.";
        for (const char* c = buf; c < e; ++c)
            if (*c != '.') out += *c;
        // 0.0285 with five digits arrives as 2.8500e-02: the digits 28500 go behind the point and
        // -2 becomes -1. Zero keeps its exponent of 0.
        if (x != 0.0) ++ex;
    } else {
        out.assign(buf, static_cast<std::size_t>(e - buf));
    }
    const int a = ex < 0 ? -ex : ex;
    if (a >= 1000) return std::string(width, '*');
    const char sign = ex < 0 ? '-' : '+';
    // E-05 and -105 both take four characters, so the field keeps its length when the third digit
    // replaces the E.
    if (a < 100) out += 'E';
    out += sign;
    if (a >= 100) out += static_cast<char>('0' + a / 100);
    out += static_cast<char>('0' + a / 10 % 10);
    out += static_cast<char>('0' + a % 10);
    return right(std::move(out), width);
}
}  // namespace

std::string sci(double x, int width, int digits) { return exponent_field(x, width, digits, false); }

std::string sci_fraction(double x, int width, int digits) { return exponent_field(x, width, digits, true); }

std::string fixed(double x, int width, int decimals) {
    if (!std::isfinite(x)) return right(special(x), width);
    char buf[400];
    // The largest double has 309 digits before the point, which leaves room for a sign and 88
    // decimals.
    std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
    return right(buf, width);
}

std::string integer(long long v, int width) { return right(std::to_string(v), width); }

std::string padded(std::string_view s, int width) {
    std::string r(s.substr(0, static_cast<std::size_t>(width)));
    r.resize(static_cast<std::size_t>(width), ' ');
    return r;
}

std::string real_text(double x) {
    if (!std::isfinite(x)) return special(x);
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, x);
    std::string s(buf, res.ptr);
    // An integral value may come out bare, so 3 becomes 3.0, while 1e+30 already reads as a real.
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

void FreeLine::sep() {
    // s_ starts as one blank and only grows, so back() has a character to look at.
    if (s_.back() != ' ') s_ += ' ';
}
FreeLine& FreeLine::text(std::string_view t) {
    s_ += t;
    return *this;
}
FreeLine& FreeLine::num(double x) {
    sep();
    s_ += real_text(x);
    return *this;
}
// Without this overload a plain int would convert equally well to double, long long or bool, and
// the call would be ambiguous.
FreeLine& FreeLine::num(int v) { return num(static_cast<long long>(v)); }
FreeLine& FreeLine::num(long long v) {
    sep();
    s_ += std::to_string(v);
    return *this;
}
FreeLine& FreeLine::num(bool b) {
    sep();
    s_ += b ? 'T' : 'F';
    return *this;
}

std::vector<std::string> sci_lines(const std::vector<double>& values, int per_line, int width) {
    std::vector<std::string> lines;
    std::string cur;
    int n = 0;
    for (double v : values) {
        cur += sci(v, width);
        // Seven values at three per line give lines of 3, 3 and 1; the last is added after the
        // loop.
        if (++n == per_line) {
            lines.push_back(cur);
            cur.clear();
            n = 0;
        }
    }
    if (n > 0) lines.push_back(cur);
    return lines;
}

}  // namespace mx::fmt
