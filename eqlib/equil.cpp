// EQUIL: one equilibrium problem from a mixture of the loaded mechanism;
// EQSOL: the solution out of the real work array.
//
// Work-array convention. The caller's integer and real arrays are the
// solver's IWORK and RWORK extended: their first IPAR(1) = NIWORK and
// IPAR(4) = NRWORK entries are the solver's, the interface's items follow.
// Every IPAR position is a 1-based index into the WHOLE array (the first
// entry of an array item, the entry itself for a scalar). The solver gets
// the real remainder as XWORK = RWORK.sub(NRWORK), so interface entry n is
// XWORK(n - NRWORK); VQTIHS therefore reads entry IPAR(k) + j as
// XWORK(IPAR(k) + j - IPAR(4)).
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "eqlib/blocks.h"
#include "eqlib/constants.h"
#include "eqlib/eqlib.h"
#include "eqlib/state.h"
#include "io/format.h"
#include "io/stop.h"
#include "io/units.h"
#include "mvlib/blocks.h"
#include "mvlib/mvlib.h"
#include "vqlib/codes.h"

namespace mx {

namespace {

using namespace eqc;

// Written at every call of a table program's sweep: the header and, when
// the work space suffices, the solver's banner go out in one write,
// formatted again only when the lengths change (they decide which it is).
void write_header(int LOUT, int LENIEQ, int LENIRQ, int LENREQ, int LENRRQ) {
    HeaderText& h = eq_state.kept.header;
    const int lengths[4] = {LENIEQ, LENIRQ, LENREQ, LENRRQ};
    if (std::equal(lengths, lengths + 4, h.lengths)) {
        units::write_line(LOUT, h.text);
        return;
    }
    std::string text =
        "\n"
        "         EQUIL:  CHEMICAL EQUILIBRIUM INTERFACE BETWEEN MVLIB AND VQLIB\n"
        "         EQLIB VERSION 1.0, RELEASED 1 MARCH 2025\n"
        "         DOUBLE PRECISION\n"
        "\n"
        "         WORKING SPACE REQUIREMENTS\n"
        "             PROVIDED        REQUIRED \n";
    text += " INTEGER " + fmt::integer(LENIEQ, 15) + fmt::integer(LENIRQ, 15) + "\n";
    text += " REAL    " + fmt::integer(LENREQ, 15) + fmt::integer(LENRRQ, 15);
    if (LENIRQ <= LENIEQ && LENRRQ <= LENREQ) {
        text += "\n" + fmt::FreeLine().text("VQLIB:  ELEMENT-POTENTIAL EQUILIBRIUM SOLVER, VERSION 1.0").str();
        text += "\n" + fmt::FreeLine().text("VQLIB:  PART OF THE MIXTAB MIXTURE-FRACTION TABLE LIBRARY").str();
    }
    units::write_line(LOUT, text);
    h.text = std::move(text);
    std::copy(lengths, lengths + 4, h.lengths);
}

}  // namespace

void EQUIL(int LOUT, bool LPRNT, int LSAVE, bool& LINIT, bool LCONT, IView IMVWRK, RView RMVWRK, int LENIEQ,
           IView IEQWRK, int LENREQ, RView REQWRK, int NELEM, int NSPEC, NameView ENAME, NameView KNAME, int NOP,
           int KMON, RView XIN, double TIN, double TEST, double PIN, double PEST, int NCON, IView KCON,
           RView XCON) {
    auto S = [&](int n) -> double& { return REQWRK(IPAR[n]); };       // scalar slot n
    auto A = [&](int n) { return REQWRK.sub(IPAR[n] - 1); };          // real array slot n, 1-based
    auto IA = [&](int n) { return IEQWRK.sub(IPAR[n] - 1); };         // integer array slot n, 1-based
    double& eq_patm = eq_state.kept.patm;

    if (!LINIT) {
        int LENIRQ = 0, LENRRQ = 0;
        EQLEN(NELEM, NSPEC, NCON, LENIRQ, LENRRQ);
        write_header(LOUT, LENIEQ, LENIRQ, LENREQ, LENRRQ);
        if (LENIRQ > LENIEQ || LENRRQ > LENREQ) {
            units::write_line(LOUT, fmt::FreeLine().text("  FATAL ERROR, NOT ENOUGH WORK SPACE PROVIDED").str());
            stop_run(1);
        }

        // The tables hold two fit ranges of seven coefficients per species;
        // a mechanism with more would be written past them.
        if (MVSTRT[LIMTMP] > 3 || MVSTRT[NCOFRG] != 7) {
            units::write_line(LOUT, fmt::FreeLine()
                                        .text("EQUIL: FATAL ERROR, MECHANISM FITS DO NOT MATCH THE INTERFACE TABLES;")
                                        .text(" FIT TEMPERATURES =")
                                        .num(MVSTRT[LIMTMP])
                                        .text(" (AT MOST 3), COEFFICIENTS PER RANGE =")
                                        .num(MVSTRT[NCOFRG])
                                        .text(" (MUST BE 7)")
                                        .str());
            stop_run(1);
        }

        MVNCF(NELEM, IMVWRK, RMVWRK, IA(ipar::kComposition));
        MVATHM(7, 2, IMVWRK, RMVWRK, 3, IA(ipar::kRangeCounts), A(ipar::kRangeBounds), A(ipar::kFitCoefficients));
        for (int k = 1; k <= NSPEC; ++k) A(ipar::kRangeCountsReal)(k) = static_cast<double>(IA(ipar::kRangeCounts)(k));
        MVWT(IMVWRK, RMVWRK, A(ipar::kMolarMass));
        MVRP(IMVWRK, RMVWRK, RPAR[rpar::kRu], RPAR[rpar::kRuc], eq_patm);
        RPAR[rpar::kTRef] = kTRef;
        RPAR[rpar::kKcalPerErg] = 1.0 / (kJoulePerCal * 1.0e10);
        LINIT = true;
    }

    // Initial state, CGS.
    RView X0 = A(ipar::kX0), Y0 = A(ipar::kY0), SMS = A(ipar::kEntropy0), WT = A(ipar::kMolarMass);
    double SUM = 0.0;
    for (int k = 1; k <= NSPEC; ++k) SUM += XIN(k);
    for (int k = 1; k <= NSPEC; ++k) X0(k) = SUM != 0.0 ? XIN(k) / SUM : XIN(k);
    MVXTY(X0, IMVWRK, RMVWRK, Y0);

    S(ipar::kT0) = TIN;
    S(ipar::kTEst) = TEST;
    MVHBMS(S(ipar::kT0), Y0, IMVWRK, RMVWRK, S(ipar::kH0));
    MVUBMS(S(ipar::kT0), Y0, IMVWRK, RMVWRK, S(ipar::kU0));
    S(ipar::kP0) = eq_patm * PIN;
    S(ipar::kPEst) = eq_patm * PEST;
    double RHO = 0.0;
    MVRHOX(S(ipar::kP0), S(ipar::kT0), X0, IMVWRK, RMVWRK, RHO);
    S(ipar::kV0) = 1.0 / RHO;
    MVSMS(S(ipar::kT0), IMVWRK, RMVWRK, SMS);

    const double RU = RPAR[rpar::kRu];
    double SMIX = 0.0;
    for (int k = 1; k <= NSPEC; ++k) {
        if (X0(k) > 0.0) SMIX += Y0(k) * (SMS(k) - (RU / WT(k)) * std::log(X0(k) * PIN));
    }
    S(ipar::kS0) = SMIX;

    MVMMWY(Y0, IMVWRK, RMVWRK, S(ipar::kW0));
    S(ipar::kWEq) = S(ipar::kW0);

    S(ipar::kC0) = 0.0;
    if (NOP == kprob::kDetonation) {
        double CP = 0.0, CV = 0.0;
        MVCPBS(S(ipar::kT0), Y0, IMVWRK, RMVWRK, CP);
        MVCVBS(S(ipar::kT0), Y0, IMVWRK, RMVWRK, CV);
        S(ipar::kC0) = std::sqrt((CP / CV) * RU * S(ipar::kT0) / S(ipar::kW0));
    }

    // To the solver's units.
    S(ipar::kP0) *= kDynToPa;
    S(ipar::kPEst) *= kDynToPa;
    S(ipar::kH0) *= kErgToJ;
    S(ipar::kS0) *= kErgToJ;
    S(ipar::kU0) *= kErgToJ;
    S(ipar::kV0) *= kCm3ToM3;

    for (int c = 1; c <= NCON; ++c) {
        A(ipar::kConValues)(c) = XCON(c);
        IA(ipar::kConSpecies)(c) = KCON(c);
    }

    {
        // The solver's species enthalpies keep their TREF terms for this call only.
        struct RefScope {
            RefEnthalpies& ref;
            ~RefScope() { ref.end_call(); }
        } scope{eq_state.kept.ref};
        scope.ref.begin_call(NSPEC);
        EQRUN(NOP, NELEM, NSPEC, NCON, KMON, LOUT, ENAME, KNAME, IEQWRK, REQWRK, IMVWRK, RMVWRK);
    }

    // Back to CGS, pressure in atm.
    S(ipar::kP0) = S(ipar::kP0) * 10.0 / eq_patm;
    S(ipar::kPEq) = S(ipar::kPEq) * 10.0 / eq_patm;
    for (int n : {ipar::kH0, ipar::kHEq, ipar::kS0, ipar::kSEq, ipar::kU0, ipar::kUEq}) S(n) *= 1.0e4;
    S(ipar::kV0) *= 1000.0;
    S(ipar::kVEq) *= 1000.0;
    S(ipar::kCEq) *= 100.0;
    S(ipar::kDetonationSpeed) *= 100.0;

    if (LPRNT) EQPRNT(LOUT, LSAVE, LCONT, NOP, NSPEC, KNAME, REQWRK);
}

void EQSOL(int NSPEC, RView REQWRK, RView XEQ, RView YEQ, double& TEQ, double& PEQ, double& HEQ, double& VEQ,
           double& SEQ, double& WEQ, double& CEQ, double& CDET) {
    for (int k = 1; k <= NSPEC; ++k) {
        XEQ(k) = REQWRK(IPAR[ipar::kXEq] + k - 1);
        YEQ(k) = REQWRK(IPAR[ipar::kYEq] + k - 1);
    }
    TEQ = REQWRK(IPAR[ipar::kTEq]);
    PEQ = REQWRK(IPAR[ipar::kPEq]);
    HEQ = REQWRK(IPAR[ipar::kHEq]);
    VEQ = REQWRK(IPAR[ipar::kVEq]);
    SEQ = REQWRK(IPAR[ipar::kSEq]);
    WEQ = REQWRK(IPAR[ipar::kWEq]);
    CEQ = REQWRK(IPAR[ipar::kCEq]);
    CDET = REQWRK(IPAR[ipar::kDetonationSpeed]);
}

}  // namespace mx
