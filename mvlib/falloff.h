#pragma once
// The pressure-dependent parts of the rate constants, shared by the rates
// and their derivatives so that both see the same numbers.
#include <algorithm>
#include <cmath>

#include "io/view.h"
#include "mvlib/blocks.h"

namespace mx {

// Single-precision constants of the broadening factor.
inline constexpr double kFoT127 = 1.2699999809265137;
inline constexpr double kFoT04 = 0.4000000059604645;
inline constexpr double kFoT067 = 0.6700000166893005;
inline constexpr double kFoT014 = 0.14000000059604645;

// F of form `form` (2, or 3 and more) at reduced pressure PR (infinite when
// `high_limit`), the form's entries a(1..8) of the fall-off record. With
// `slope`, it gets d ln F / d ln PR: 0 where log10 PR is held at VSMALL or
// at the high-pressure limit.
inline double falloff_broadening(int form, double PR, bool high_limit, double T, RView a, double* slope) {
    const double VSMALL = MACH->VSMALL;
    const double PRLOG = std::log10(std::max(PR, VSMALL));
    const bool flat = high_limit || PR < VSMALL;
    if (form == 2) {
        const double XP = 1.0 / (1.0 + PRLOG * PRLOG);
        const double base = a(4) * std::exp(-a(5) / T) + std::exp(-T / a(6));
        if (slope) *slope = flat ? 0.0 : std::log(base) * (-2.0 * PRLOG * XP * XP) / std::log(10.0);
        return a(7) * std::pow(base, XP) * std::pow(T, a(8));
    }
    double FCENT = (1.0 - a(4)) * std::exp(-T / a(5)) + a(4) * std::exp(-T / a(6));
    if (form == 4) FCENT = FCENT + std::exp(-a(7) / T);
    const double FCLOG = std::log10(std::max(FCENT, VSMALL));
    const double XN = 0.75 - kFoT127 * FCLOG;
    const double CPRLOG = PRLOG - (kFoT04 + kFoT067 * FCLOG);
    const double den = XN - kFoT014 * CPRLOG;
    const double D = high_limit ? -1.0 / kFoT014 : CPRLOG / den;
    const double u = 1.0 + D * D;
    const double FLOG = FCLOG / u;
    // d log10 F / d log10 PR, which is d ln F / d ln PR.
    if (slope) *slope = flat ? 0.0 : -2.0 * FCLOG * D * XN / (u * u * den * den);
    return std::pow(10.0, FLOG);
}

// M(i) of every third-body reaction into CTB (the others' entries left):
// the total concentration plus (efficiency - 1) C(k) over the listed species.
inline void third_body_concentrations(RView C, IView IMVWRK, RView RMVWRK, RView CTB) {
    const int ntb = MVSTRT[NTBRXN];
    if (ntb == 0) return;
    const int kk = MVSTRT[NSPEC];
    double CTOT = 0.0;
    for (int k = 1; k <= kk; ++k) CTOT = CTOT + C(k);
    const int ltbs = MVSTRT[LIMTBS];
    for (int n = 1; n <= ntb; ++n) {
        const int i = IMVWRK(MVSTRT[IPTBRX] + n - 1);
        const int listed = IMVWRK(MVSTRT[IPTBNE] + n - 1);
        CTB(i) = CTOT;
        for (int l = 1; l <= listed; ++l) {
            const int k = IMVWRK(MVSTRT[IPTBSP] + (n - 1) * ltbs + l - 1);
            CTB(i) = CTB(i) + (RMVWRK(MVSTRT[RPTBEF] + (n - 1) * ltbs + l - 1) - 1.0) * C(k);
        }
    }
}

// Fall-off entry n: its reaction, form, collision partner (0: the mixture),
// the start of its parameters in RMVWRK and k0 at T (ALOGT = ln T).
struct FallOffEntry {
    int i, form, partner, p;
    double k0;
};
inline FallOffEntry falloff_entry(int n, double T, double ALOGT, IView IMVWRK, RView RMVWRK) {
    const int p = MVSTRT[RPFOPA] + (n - 1) * MVSTRT[NFOPAR];
    return {IMVWRK(MVSTRT[IPFORX] + n - 1), IMVWRK(MVSTRT[IPFOTY] + n - 1), IMVWRK(MVSTRT[IPFOSP] + n - 1), p,
            RMVWRK(p) * std::exp(RMVWRK(p + 1) * ALOGT - RMVWRK(p + 2) / T)};
}

}  // namespace mx
