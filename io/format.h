#pragma once
// The fixed output forms used across the system, in one place.
#include <string>
#include <string_view>
#include <vector>

namespace mx::fmt {

// Scientific field: one digit before the point, `digits` after, E±dd;
// a three-digit exponent drops the letter E ("1.2345-105"). Right-aligned
// in `width`; asterisks when it does not fit. sci(2.85e-2) = "   2.8500E-02".
std::string sci(double x, int width = 13, int digits = 4);

// The same field with the mantissa below one and `digits` digits in all:
// sci_fraction(2.85e-2, 12, 5) = " 0.28500E-01"; zero is 0.00000E+00.
std::string sci_fraction(double x, int width, int digits);

// Fixed-point field (F7.1 style): right-aligned, asterisks when too wide.
std::string fixed(double x, int width, int decimals);

// Right-aligned integer, asterisks on overflow.
std::string integer(long long v, int width);

// Left-aligned text padded with blanks (or cut) to width.
std::string padded(std::string_view s, int width);

// Free-format line: one blank, then the items. Texts go in as written;
// each number is preceded by one blank unless the line already ends in one.
class FreeLine {
public:
    FreeLine() : s_(" ") {}
    FreeLine& text(std::string_view t);
    FreeLine& num(double x);
    FreeLine& num(int v);
    FreeLine& num(long long v);
    FreeLine& num(bool b);
    const std::string& str() const { return s_; }
    operator const std::string&() const { return s_; }

private:
    void sep();
    std::string s_;
};

// Shortest round-trip text of a real, with ".0" on integral values.
std::string real_text(double x);

// Numbers `per_line` at a time, each in the 13-character scientific field.
std::vector<std::string> sci_lines(const std::vector<double>& values, int per_line, int width = 13);

}  // namespace mx::fmt
