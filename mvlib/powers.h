#pragma once
// Integer powers, formed the same way by the library's species routines and
// rates and the solver's table evaluation.

namespace mx {

// x**n with an integer exponent by repeated squaring (x^0 = 1), the
// reciprocal for n < 0.
inline double ipow(double x, int n) {
    unsigned m = n < 0 ? static_cast<unsigned>(-static_cast<long long>(n)) : static_cast<unsigned>(n);
    double r = 1.0;
    double b = x;
    while (m) {
        if (m & 1u) r *= b;
        m >>= 1u;
        if (m) b *= b;
    }
    return n < 0 ? 1.0 / r : r;
}

}  // namespace mx
