#pragma once
// The integer powers of T that the polynomial fits take, formed the same
// way by the library's species routines and the solver's table evaluation.

namespace mx {

// T raised to a non-negative integer power by repeated squaring (T^0 = 1).
inline double ipow(double x, int n) {
    double r = 1.0;
    double b = x;
    while (n > 0) {
        if (n & 1) r *= b;
        n >>= 1;
        if (n > 0) b *= b;
    }
    return r;
}

}  // namespace mx
