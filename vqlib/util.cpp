// Small numerical tools of the solver: the dense linear solver, the bounded
// exponential, the running magnitude maximum and the rounding of sums that
// lost all significance.
#include <cmath>
#include <utility>

#include "vqlib/state.h"
#include "vqlib/vqlib.h"

namespace mx {

namespace {

// std::fmax without the library call: the larger of the two, the other one
// when either is NaN.
inline double larger(double a, double b) {
    if (a != a) return b;
    return b > a ? b : a;
}

// Eliminates from the last variable backwards, rescaling the active rows at
// every stage; differences that cancel to within 1.0e-15 of what they
// replace are taken as exact zeros.
// NFIX > 0 is the order known at compile time (small systems, loops
// unrolled); 0 takes it from N.
template <int NFIX>
void eliminate(std::ptrdiff_t ld, double* const b0, double* const c0, const int NRUN, int& IERR) {
    constexpr double kCancel = 1.0e-15;
    const int N = NFIX > 0 ? NFIX : NRUN;
    auto b = [=](int i, int j) -> double& { return b0[(i - 1) + ld * (j - 1)]; };
    auto c = [=](int i) -> double& { return c0[i - 1]; };

    for (int m = N; m >= 2; --m) {
        for (int i = 1; i <= m; ++i) {
            double s = 0.0;  // never NaN, so the plain comparison is fmax here
            for (int j = 1; j <= m; ++j) {
                const double a = std::fabs(b(i, j));
                s = a > s ? a : s;
            }
            if (s == 0.0) {
                IERR = 1;
                return;
            }
            const double f = 1.0 / s;
            if (f == 1.0) continue;  // a row scaled before: the products would be its own values
            for (int j = 1; j <= m; ++j) b(i, j) *= f;
            c(i) *= f;
        }
        int p = 1;
        double big = std::fabs(b(1, m));
        for (int i = 2; i <= m; ++i) {
            if (std::fabs(b(i, m)) > big) {
                big = std::fabs(b(i, m));
                p = i;
            }
        }
        if (big == 0.0) {
            IERR = 1;
            return;
        }
        if (p != m) {
            std::swap(c(p), c(m));
            for (int j = 1; j <= m; ++j) std::swap(b(p, j), b(m, j));
        }
        const double pivot = b(m, m);
        if (pivot == 0.0) {
            IERR = 1;
            return;
        }
        const double cm = c(m);
        for (int i = 1; i <= m - 1; ++i) {
            if (b(i, m) == 0.0) continue;
            const double r = b(i, m) / pivot;
            const double old = c(i);
            double v = old - r * cm;
            if (std::fabs(v) < kCancel * std::fabs(old)) v = 0.0;
            c(i) = v;
            for (int j = 1; j <= m - 1; ++j) {
                const double o = b(i, j);
                double w = o - r * b(m, j);
                if (std::fabs(w) < kCancel * std::fabs(o)) w = 0.0;
                b(i, j) = w;
            }
        }
    }

    if (b(1, 1) == 0.0) {
        IERR = 1;
        return;
    }
    c(1) = c(1) / b(1, 1);
    for (int i = 2; i <= N; ++i) {
        double s = c(i);
        double g = std::fabs(c(i));
        for (int j = 1; j <= i - 1; ++j) {
            const double t = b(i, j) * c(j);
            s -= t;
            g = larger(g, std::fabs(t));
        }
        if (std::fabs(s) < kCancel * g) s = 0.0;
        c(i) = s / b(i, i);
    }
    IERR = 0;
}

}  // namespace

void VQULES(int LDA, RView B, RView C, int N, int& IERR) {
    if (N > LDA) {
        IERR = 1;
        return;
    }
    double* const b0 = B.data();
    double* const c0 = C.data();
    switch (N) {
        case 2: eliminate<2>(LDA, b0, c0, N, IERR); return;
        case 3: eliminate<3>(LDA, b0, c0, N, IERR); return;
        case 4: eliminate<4>(LDA, b0, c0, N, IERR); return;
        case 5: eliminate<5>(LDA, b0, c0, N, IERR); return;
        case 6: eliminate<6>(LDA, b0, c0, N, IERR); return;
        default: eliminate<0>(LDA, b0, c0, N, IERR); return;
    }
}

}  // namespace mx
