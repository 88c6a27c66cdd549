// EQTRIAL: one more fixed temperature-pressure state on the work arrays of
// the last EQUIL call, at a temperature of the caller's choice; lets a
// caller run its own search over temperature without posing the whole
// problem again.
#include <cmath>
#include <limits>

#include "eqlib/blocks.h"
#include "eqlib/constants.h"
#include "eqlib/eqlib.h"
#include "eqlib/state.h"
#include "vqlib/slots.h"
#include "vqlib/vqlib.h"

namespace mx {

using namespace eqc;

int EQTRIAL(double T, int KSTART, int NSPEC, NameView ENAME, NameView KNAME, IView IEQWRK, RView REQWRK,
            RView XEQ, RView YEQ, double& HEQ) {
    const int NIWORK = IPAR[ipar::kNIWORK];
    const int NRWORK = IPAR[ipar::kNRWORK];
    const int NXWORK = IPAR[ipar::kNXWORK];
    const int NA = IPAR[ipar::kNA];
    IView IW(IEQWRK.data(), NIWORK);
    RView RW(REQWRK.data(), NRWORK);
    RView XW(REQWRK.data() + NRWORK, NXWORK);
    // EQRUN widens the element names only for constraints, which a trial
    // never has.
    if (ENAME.size() < NA) return kerr::kFailed;

    RW(TP[tp::temperature]) = T;
    {
        struct RefScope {
            RefEnthalpies& ref;
            ~RefScope() { ref.end_call(); }
        } scope{eq_state.kept.ref};
        scope.ref.begin_call(NSPEC);
        VQTP(NA, NSPEC, NIWORK, NRWORK, NXWORK, ENAME, KNAME, IW, RW, XW, KSTART);
    }
    const int KERR = IW(EP[ep::status]);
    if (KERR != kerr::kOk) return KERR;
    for (int k = 1; k <= NSPEC; ++k) {
        XEQ(k) = RW(TP[tp::mole_fractions] + k);
        YEQ(k) = RW(TP[tp::mass_fractions] + k);
    }
    HEQ = RW(TP[tp::enthalpy]) * 1.0e4;  // as EQUIL gives the equilibrium's, erg/g
    return KERR;
}

int EQREPOSE(RView XIN, double PIN, int NELEM, int NSPEC, IView IEQWRK, RView REQWRK) {
    const int NIWORK = IPAR[ipar::kNIWORK];
    const int NRWORK = IPAR[ipar::kNRWORK];
    if (IPAR[ipar::kNA] != NELEM) return kerr::kFailed;
    IView IW(IEQWRK.data(), NIWORK);
    RView RW(REQWRK.data(), NRWORK);
    // As EQUIL and EQRUN pose them: the mole fractions normalised, the
    // element amounts summed over the species in order.
    double SUM = 0.0;
    for (int k = 1; k <= NSPEC; ++k) SUM += XIN(k);
    const int ICF = IPAR[ipar::kComposition];
    for (int i = 1; i <= NELEM; ++i) {
        double POP = 0.0;
        for (int k = 1; k <= NSPEC; ++k)
            POP += (SUM != 0.0 ? XIN(k) / SUM : XIN(k)) * IEQWRK(ICF + (k - 1) * NELEM + (i - 1));
        RW(EP[ep::populations] + i) = POP;
    }
    RW(TP[tp::pressure]) = eq_state.kept.patm * PIN * kDynToPa;
    VQICPC(NIWORK, NRWORK, IW, RW, 0);
    return IW(EP[ep::status]);
}

void EQSHIFT(double DT, RView DLNX, IView IEQWRK, RView REQWRK) {
    // The solver forms its potentials from the basis species' mole
    // fractions, so these carry the shift; to first order they still sum to
    // one. No factor overflows (an excluded species' 0 stays 0).
    const int NS = IEQWRK(EP[ep::n_species]);
    const double most = std::log(std::numeric_limits<double>::max()) - 1.0;
    for (int k = 1; k <= NS; ++k)
        REQWRK(EP[ep::mol_fractions] + k) *= std::exp(std::fmin(DLNX(k) * DT, most));
}

double eq_state_enthalpy(RView REQWRK) { return REQWRK(IPAR[ipar::kHEq]); }

double eq_equilibrium_gas_constant(RView REQWRK) {
    // g/RT = (1000 h - T s) / (R T) with h in kcal/mol and R in cal/(mol K).
    return REQWRK(TP[tp::gas_constant]) * 1.0e-3 / RPAR[rpar::kKcalPerErg];
}

double eq_enthalpy_target(double H) { return H * kErgToJ * 1.0e4; }

}  // namespace mx
