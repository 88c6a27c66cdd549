// The solver's species enthalpy and entropy from the interface's copy of
// the polynomial fits (reached through XWORK, positions in IPAR).
#include <cmath>
#include <vector>

#include "eqlib/blocks.h"
#include "eqlib/eqlib.h"
#include "eqlib/state.h"
#include "mvlib/powers.h"
#include "vqlib/vqlib.h"

namespace mx {

namespace {

// The sums with NCF > 0 terms fixed at compile time (their loops unroll);
// 0 reads the count from IPAR.
template <int NCF>
void fit_sums(EqState& eq, RView XWORK, int I, double T, double& H, double& S) {
    // Interface entry n sits at XWORK(n - NRWORK); the rows are read through
    // pointers to their first entries.
    const int NRW = eq.IPAR[ipar::kNRWORK];
    auto at = [&](int n) { return XWORK.data() + (n - NRW - 1); };

    const int NT = static_cast<int>(*at(eq.IPAR[ipar::kRangeCountsReal] + I - 1));
    const double TREF = eq.RPAR[rpar::kTRef];
    const double* const bounds = at(eq.IPAR[ipar::kRangeBounds] + (I - 1) * eq.IPAR[ipar::kBoundsPerSpecies]);
    int r = 1;
    for (int j = 2; j <= NT - 1; ++j)
        if (T > bounds[j - 1]) ++r;

    const int NCP = NCF > 0 ? NCF : eq.IPAR[ipar::kCpTerms];
    const int KH = eq.IPAR[ipar::kEnthalpyTerm];
    const int KS = eq.IPAR[ipar::kCoefsPerRange];
    const double* const fits = at(eq.IPAR[ipar::kFitCoefficients] + (I - 1) * eq.IPAR[ipar::kCoefsPerSpecies]);
    const double* const a = fits + (r - 1) * KS;  // a[n - 1]: coefficient n of range r

    EqKept& kept = eq.kept;
    FitPowers& at_t = kept.at_t;
    at_t.set(T, NCP, true);
    const double* pt = at_t.pw.data();

    double HT = a[KH - 1] / T;
    for (int n = 1; n <= NCP; ++n) HT += a[n - 1] * pt[n] / n;

    // The enthalpy at TREF, in the same sums from the range that holds TREF.
    RefEnthalpies& ref = kept.ref;
    double H0TREF;
    if (ref.holds(I)) {
        H0TREF = ref.value[static_cast<std::size_t>(I)];
    } else {
        int r0 = 1;
        for (int j = 2; j <= NT - 1; ++j)
            if (TREF > bounds[j - 1]) ++r0;
        const double* const a0 = fits + (r0 - 1) * KS;
        FitPowers& at_tref = kept.at_tref;
        at_tref.set(TREF, NCP, false);
        const double* p0 = at_tref.pw.data();
        double H0 = a0[KH - 1] / TREF;
        for (int n = 1; n <= NCP; ++n) H0 += a0[n - 1] * p0[n] / n;
        H0TREF = H0 * TREF;
        ref.keep(I, H0TREF);
    }
    H = eq.RPAR[rpar::kKcalPerErg] * eq.RPAR[rpar::kRu] * (HT * T - H0TREF);

    double SS = a[KS - 1] + a[0] * at_t.log_t;
    for (int n = 2; n <= NCP; ++n) SS += a[n - 1] * pt[n] / (n - 1);
    S = eq.RPAR[rpar::kRuc] * SS;
}

}  // namespace

void VQTIHS(int NSMAX, int NXWORK, RView XWORK, int I, double T, double& H, double& S) {
    (void)NSMAX;
    (void)NXWORK;
    EqState& eq = eq_state;
    if (eq.IPAR[ipar::kCpTerms] == 5) {
        fit_sums<5>(eq, XWORK, I, T, H, S);
        return;
    }
    fit_sums<0>(eq, XWORK, I, T, H, S);
}

}  // namespace mx
