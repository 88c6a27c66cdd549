#pragma once
// Work arrays filled by hand for the thermodynamic and mixture routines:
// only the tables those routines read, at positions of our own choosing,
// so the tests do not depend on the loader.
#include <vector>

#include "io/view.h"
#include "mvlib/blocks.h"

namespace mxtest {

struct HandMech {
    int kk = 0;
    int nhcap = 0;
    int limtmp = 0;
    std::vector<int> iw;
    std::vector<double> rw;

    // kk species, nhcap heat-capacity coefficients, up to limtmp fit temperatures.
    HandMech(int kk_, int nhcap_, int limtmp_) : kk(kk_), nhcap(nhcap_), limtmp(limtmp_) {
        using namespace mx;
        *MVSTRT = MvStrtBlock{};
        MVSTRT[NSPEC] = kk;
        MVSTRT[NHCAP] = nhcap;
        MVSTRT[NHCAP1] = nhcap + 1;
        MVSTRT[NCOFRG] = nhcap + 2;
        MVSTRT[LIMTMP] = limtmp;
        MVSTRT[NCOFSP] = (limtmp - 1) * (nhcap + 2);
        // Integers: a leading 1, then the fit-temperature counts after a gap.
        MVSTRT[IPNTMP] = 4;
        iw.assign(static_cast<std::size_t>(3 + kk + 2), -7);
        iw[0] = 1;
        // Reals: a leading pad so no table starts at 1.
        int p = 3;
        MVSTRT[RPWT] = p;
        p += kk;
        MVSTRT[RPTMP] = p;
        p += limtmp * kk;
        MVSTRT[RPTHCO] = p;
        p += MVSTRT[NCOFSP] * kk;
        MVSTRT[RPRGAS] = p++;
        MVSTRT[RPRCAL] = p++;
        MVSTRT[RPPATM] = p++;
        MVSTRT[RPSPW1] = p;
        p += kk;
        MVSTRT[RPSPW2] = p;
        p += kk;
        MVSTRT[RPSPW3] = p;
        p += kk;
        MVSTRT[RPSPW4] = p;
        p += kk;
        rw.assign(static_cast<std::size_t>(p + 2), -9.0e99);
        r(MVSTRT[RPRGAS]) = 8.314E7;
        r(MVSTRT[RPRCAL]) = 1.9869999885559082;
        r(MVSTRT[RPPATM]) = 1.01325E6;
        for (int k = 1; k <= kk; ++k) {
            for (int m = 1; m <= limtmp; ++m) temp(k, m) = 0.0;  // unused slots must never be compared
            for (int rr = 1; rr < limtmp; ++rr)
                for (int j = 1; j <= nhcap + 2; ++j) coef(k, rr, j) = 0.0;
        }
        *mx::MACH = mx::MachBlock{};
    }

    double& r(int i) { return rw[static_cast<std::size_t>(i - 1)]; }
    int& nt(int k) { return iw[static_cast<std::size_t>(mx::MVSTRT[mx::IPNTMP] + k - 2)]; }
    double& weight(int k) { return r(mx::MVSTRT[mx::RPWT] + k - 1); }
    double& temp(int k, int m) { return r(mx::MVSTRT[mx::RPTMP] + (k - 1) * limtmp + m - 1); }
    double& coef(int k, int range, int j) {
        return r(mx::MVSTRT[mx::RPTHCO] + (k - 1) * mx::MVSTRT[mx::NCOFSP] + (range - 1) * (nhcap + 2) + j - 1);
    }
    mx::RView scratch(int slot) { return mx::RView(rw).sub(mx::MVSTRT[slot] - 1); }

    // Species k with fit temperatures ts and one coefficient set per range.
    void species(int k, double w, std::vector<double> ts, std::vector<std::vector<double>> sets) {
        weight(k) = w;
        nt(k) = static_cast<int>(ts.size());
        for (std::size_t m = 0; m < ts.size(); ++m) temp(k, static_cast<int>(m) + 1) = ts[m];
        for (std::size_t rr = 0; rr < sets.size(); ++rr)
            for (std::size_t j = 0; j < sets[rr].size(); ++j)
                coef(k, static_cast<int>(rr) + 1, static_cast<int>(j) + 1) = sets[rr][j];
    }

    mx::IView I() { return mx::IView(iw); }
    mx::RView R() { return mx::RView(rw); }
};

}  // namespace mxtest
