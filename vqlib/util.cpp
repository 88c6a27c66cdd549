// Small numerical tools of the solver: the dense linear solver, the bounded
// exponential, the running magnitude maximum and the rounding of sums that
// lost all significance.
#include <cmath>
#include <utility>

#include "vqlib/state.h"
#include "vqlib/vqlib.h"

namespace mx {

// Eliminates from the last variable backwards, rescaling the active rows at
// every stage; differences that cancel to within 1.0e-15 of what they
// replace are taken as exact zeros.
void VQULES(int LDA, RView B, RView C, int N, int& IERR) {
    constexpr double kCancel = 1.0e-15;
    if (N > LDA) {
        IERR = 1;
        return;
    }
    auto b = [&](int i, int j) -> double& { return B(i + LDA * (j - 1)); };

    for (int m = N; m >= 2; --m) {
        for (int i = 1; i <= m; ++i) {
            double s = 0.0;
            for (int j = 1; j <= m; ++j) s = std::fmax(s, std::fabs(b(i, j)));
            if (s == 0.0) {
                IERR = 1;
                return;
            }
            double f = 1.0 / s;
            for (int j = 1; j <= m; ++j) b(i, j) *= f;
            C(i) *= f;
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
            std::swap(C(p), C(m));
            for (int j = 1; j <= m; ++j) std::swap(b(p, j), b(m, j));
        }
        if (b(m, m) == 0.0) {
            IERR = 1;
            return;
        }
        for (int i = 1; i <= m - 1; ++i) {
            if (b(i, m) == 0.0) continue;
            double r = b(i, m) / b(m, m);
            double old = C(i);
            double v = old - r * C(m);
            if (std::fabs(v) < kCancel * std::fabs(old)) v = 0.0;
            C(i) = v;
            for (int j = 1; j <= m - 1; ++j) {
                double o = b(i, j);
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
    C(1) = C(1) / b(1, 1);
    for (int i = 2; i <= N; ++i) {
        double s = C(i);
        double g = std::fabs(C(i));
        for (int j = 1; j <= i - 1; ++j) {
            double t = b(i, j) * C(j);
            s -= t;
            g = std::fmax(g, std::fabs(t));
        }
        if (std::fabs(s) < kCancel * g) s = 0.0;
        C(i) = s / b(i, i);
    }
    IERR = 0;
}

double VQUEXP(double X) {
    VqPersistent& st = VQSTATE;
    if (!st.exp_limit_set) {
        st.exp_limit_set = true;
        st.exp_huge = X;
        st.exp_log_huge = std::log(X);
        return X;
    }
    if (X > st.exp_log_huge) return st.exp_huge;
    if (X < -st.exp_log_huge) return 0.0;
    return std::exp(X);
}

}  // namespace mx
