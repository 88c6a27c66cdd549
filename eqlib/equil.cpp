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
#include <cmath>

#include "eqlib/blocks.h"
#include "eqlib/eqlib.h"
#include "io/format.h"
#include "io/stop.h"
#include "io/units.h"
#include "mvlib/blocks.h"
#include "mvlib/mvlib.h"

namespace mx {

namespace {

// One atmosphere in dyn/cm2, taken from the mechanism by the set-up block.
double eq_patm = 0.0;

// Single-precision conversion factors, widened.
constexpr double kDynToPa = 0.10000000149011612;
constexpr double kErgToJ = 9.999999747378752e-05;
constexpr double kCm3ToM3 = 0.0010000000474974513;

void write_header(int LOUT, int LENIEQ, int LENIRQ, int LENREQ, int LENRRQ) {
    units::write_line(LOUT, "");
    units::write_line(LOUT, "         EQUIL:  CHEMICAL EQUILIBRIUM INTERFACE BETWEEN MVLIB AND VQLIB");
    units::write_line(LOUT, "         EQLIB VERSION 1.0, RELEASED 1 MARCH 2025");
    units::write_line(LOUT, "         DOUBLE PRECISION");
    units::write_line(LOUT, "");
    units::write_line(LOUT, "         WORKING SPACE REQUIREMENTS");
    units::write_line(LOUT, "             PROVIDED        REQUIRED ");
    units::write_line(LOUT, " INTEGER " + fmt::integer(LENIEQ, 15) + fmt::integer(LENIRQ, 15));
    units::write_line(LOUT, " REAL    " + fmt::integer(LENREQ, 15) + fmt::integer(LENRRQ, 15));
}

}  // namespace

void EQUIL(int LOUT, bool LPRNT, int LSAVE, bool& LINIT, bool LCONT, IView IMVWRK, RView RMVWRK, int LENIEQ,
           IView IEQWRK, int LENREQ, RView REQWRK, int NELEM, int NSPEC, NameView ENAME, NameView KNAME, int NOP,
           int KMON, RView XIN, double TIN, double TEST, double PIN, double PEST, int NCON, IView KCON,
           RView XCON) {
    auto S = [&](int n) -> double& { return REQWRK(IPAR[n]); };       // scalar slot n
    auto A = [&](int n) { return REQWRK.sub(IPAR[n] - 1); };          // real array slot n, 1-based
    auto IA = [&](int n) { return IEQWRK.sub(IPAR[n] - 1); };         // integer array slot n, 1-based

    if (!LINIT) {
        int LENIRQ = 0, LENRRQ = 0;
        EQLEN(NELEM, NSPEC, NCON, LENIRQ, LENRRQ);
        write_header(LOUT, LENIEQ, LENIRQ, LENREQ, LENRRQ);
        if (LENIRQ > LENIEQ || LENRRQ > LENREQ) {
            units::write_line(LOUT, fmt::FreeLine().text("  FATAL ERROR, NOT ENOUGH WORK SPACE PROVIDED").str());
            stop_run(1);
        }
        units::write_line(LOUT, fmt::FreeLine().text("VQLIB:  ELEMENT-POTENTIAL EQUILIBRIUM SOLVER, VERSION 1.0").str());
        units::write_line(LOUT, fmt::FreeLine().text("VQLIB:  PART OF THE MIXTAB MIXTURE-FRACTION TABLE LIBRARY").str());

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

        MVNCF(NELEM, IMVWRK, RMVWRK, IA(2));
        MVATHM(7, 2, IMVWRK, RMVWRK, 3, IA(3), A(6), A(7));
        for (int k = 1; k <= NSPEC; ++k) A(5)(k) = static_cast<double>(IA(3)(k));
        MVWT(IMVWRK, RMVWRK, A(16));
        MVRP(IMVWRK, RMVWRK, RPAR[2], RPAR[3], eq_patm);
        RPAR[4] = 298.1499938964844;
        RPAR[1] = 1.0 / (4.184000015258789 * 1.0e10);
        LINIT = true;
    }

    // Initial state, CGS.
    RView X0 = A(20), Y0 = A(22), SMS = A(15), WT = A(16);
    double SUM = 0.0;
    for (int k = 1; k <= NSPEC; ++k) SUM += XIN(k);
    for (int k = 1; k <= NSPEC; ++k) X0(k) = SUM != 0.0 ? XIN(k) / SUM : XIN(k);
    MVXTY(X0, IMVWRK, RMVWRK, Y0);

    S(24) = TIN;
    S(41) = TEST;
    MVHBMS(S(24), Y0, IMVWRK, RMVWRK, S(36));
    MVUBMS(S(24), Y0, IMVWRK, RMVWRK, S(34));
    S(26) = eq_patm * PIN;
    S(42) = eq_patm * PEST;
    double RHO = 0.0;
    MVRHOX(S(26), S(24), X0, IMVWRK, RMVWRK, RHO);
    S(28) = 1.0 / RHO;
    MVSMS(S(24), IMVWRK, RMVWRK, SMS);

    const double RU = RPAR[2];
    double SMIX = 0.0;
    for (int k = 1; k <= NSPEC; ++k) {
        if (X0(k) > 0.0) SMIX += Y0(k) * (SMS(k) - (RU / WT(k)) * std::log(X0(k) * PIN));
    }
    S(32) = SMIX;

    MVMMWY(Y0, IMVWRK, RMVWRK, S(30));
    S(31) = S(30);

    S(38) = 0.0;
    if (NOP == 10) {
        double CP = 0.0, CV = 0.0;
        MVCPBS(S(24), Y0, IMVWRK, RMVWRK, CP);
        MVCVBS(S(24), Y0, IMVWRK, RMVWRK, CV);
        S(38) = std::sqrt((CP / CV) * RU * S(24) / S(30));
    }

    // To the solver's units.
    S(26) *= kDynToPa;
    S(42) *= kDynToPa;
    S(36) *= kErgToJ;
    S(32) *= kErgToJ;
    S(34) *= kErgToJ;
    S(28) *= kCm3ToM3;

    for (int c = 1; c <= NCON; ++c) {
        A(17)(c) = XCON(c);
        IA(18)(c) = KCON(c);
    }

    EQRUN(NOP, NELEM, NSPEC, NCON, KMON, LOUT, ENAME, KNAME, IEQWRK, REQWRK, IMVWRK, RMVWRK);

    // Back to CGS, pressure in atm.
    S(26) = S(26) * 10.0 / eq_patm;
    S(27) = S(27) * 10.0 / eq_patm;
    for (int n : {36, 37, 32, 33, 34, 35}) S(n) *= 1.0e4;
    S(28) *= 1000.0;
    S(29) *= 1000.0;
    S(39) *= 100.0;
    S(40) *= 100.0;

    if (LPRNT) EQPRNT(LOUT, LSAVE, LCONT, NOP, NSPEC, KNAME, REQWRK);
}

void EQSOL(int NSPEC, RView REQWRK, RView XEQ, RView YEQ, double& TEQ, double& PEQ, double& HEQ, double& VEQ,
           double& SEQ, double& WEQ, double& CEQ, double& CDET) {
    for (int k = 1; k <= NSPEC; ++k) {
        XEQ(k) = REQWRK(IPAR[21] + k - 1);
        YEQ(k) = REQWRK(IPAR[23] + k - 1);
    }
    TEQ = REQWRK(IPAR[25]);
    PEQ = REQWRK(IPAR[27]);
    HEQ = REQWRK(IPAR[37]);
    VEQ = REQWRK(IPAR[29]);
    SEQ = REQWRK(IPAR[33]);
    WEQ = REQWRK(IPAR[31]);
    CEQ = REQWRK(IPAR[39]);
    CDET = REQWRK(IPAR[40]);
}

}  // namespace mx
