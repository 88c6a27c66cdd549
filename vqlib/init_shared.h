#pragma once
// Small accessors shared by the initial-estimate routines: the atom counts,
// the linear-system matrix, the conditioning matrix, species phases and the
// basis-species coefficients c(m, j).
#include <cmath>
#include <string>
#include <string_view>

#include "io/format.h"
#include "io/units.h"
#include "vqlib/vqlib.h"

namespace mx::vqi {

// Atoms of element i in species j.
inline int atoms(IView IW, int i, int j) { return IW(EP[28] + i + EP[29] * j); }

// Element (i, j) of the matrix of the linear systems and entry i of its right-hand side.
inline double& lsm(RView RW, int i, int j) { return RW(EP[36] + i + EP[37] * j); }
inline double& rhs(RView RW, int i) { return RW(EP[76] + i); }

// Solves the system of order n held in EP36/EP37 and EP76; true when regular.
// An empty system is trivially regular.
inline bool solve(RView RW, int n) {
    if (n <= 0) return true;
    int ierr = 0;
    VQULES(EP[37], RW.sub(EP[36] + EP[37]), RW.sub(EP[76]), n, ierr);
    return ierr == 0;
}

// Conditioning matrix T(m, n).
inline double& tmat(RView RW, int m, int n) { return RW(EP[41] + m + EP[42] * n); }

// Phase of species j from the species counts of the phases.
inline int phase_of(IView IW, int j) {
    const int np = IW(EP[7]);
    int k = 1;
    int last = IW(EP[30] + 1);
    while (j > last && k < np) {
        ++k;
        last += IW(EP[30] + k);
    }
    return k;
}

// Basis position whose basis species is j, 0 when j is not a basis species.
inline int basis_position(IView IW, int j) {
    const int nb = IW(EP[6]);
    for (int m = 1; m <= nb; ++m)
        if (IW(EP[11] + m) == j) return m;
    return 0;
}

// Sum over the basis positions n of N(e_n, j)·T(m, n); big receives the
// largest magnitude among its terms.
inline double cond_sum(IView IW, RView RW, int m, int j, double& big) {
    const int nb = IW(EP[6]);
    double s = 0.0;
    big = 0.0;
    for (int n = 1; n <= nb; ++n) {
        double t = atoms(IW, IW(EP[9] + n), j) * tmat(RW, m, n);
        s += t;
        VQUMAX(t, big);
    }
    return s;
}

// c(m, j): number of basis species m in the formula of j written with the
// basis species (1 for its own basis species, 0 for another's).
inline double cmj(IView IW, RView RW, int m, int j) {
    int pos = basis_position(IW, j);
    if (pos != 0) return pos == m ? 1.0 : 0.0;
    double big = 0.0;
    return cond_sum(IW, RW, m, j, big);
}

}  // namespace mx::vqi
