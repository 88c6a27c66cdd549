// CIEQVQ: adiabatic constant-pressure equilibrium of a mixture in one call,
// on fixed work arrays that live for the whole run of the thread (or context);
// its variant that starts the temperature search elsewhere; and the one
// whose arrays grow to what the mechanism needs.
#include <algorithm>
#include <vector>

#include "eqlib/eqlib.h"
#include "io/format.h"
#include "io/stop.h"
#include "io/units.h"
#include "mixture/mixture.h"
#include "mixture/state.h"
#include "mvlib/mvlib.h"

namespace mx {

namespace {

constexpr int lenwrk = kCieqvqWork;
constexpr int maxdim = kCieqvqDim;
constexpr int kFixedState = 1;  // the solver's problem codes: T and P given,
constexpr int kAdiabatic = 5;   // h and P given

// How the wrapper's arrays get their room.
enum class Room { fixed, sized };

// The wrapper's body; T_EST null: the search starts at the mixture's own
// temperature. NOP 1 poses the fixed state at T_EST instead (H unused).
void adiabatic_equilibrium(Room room, int KK, RView Y, double H, double P, const double* T_EST, int NOP, int LOUT,
                           IView IMVWRK, RView RMVWRK, NameView CMVWRK, RView YEQ, double& TEQ) {
    for (int k = 1; k <= KK; ++k) {
        if (Y(k) < 0.0) {
            const std::string msg = fmt::FreeLine().text("cieqvq: stopping - called with negative species").str();
            units::write_line(units::kStderr, msg);
            units::write_line(LOUT, msg);
            std::vector<double> dump(static_cast<std::size_t>(KK));
            RView D(dump);
            for (int j = 1; j <= KK; ++j) D(j) = Y(j);
            for (const std::string& line : fmt::sci_lines(dump, 5)) units::write_line(LOUT, line);
            stop_run(1);
        }
    }

    double RU = 0.0, RUC = 0.0, PATM = 0.0;
    MVRP(IMVWRK, RMVWRK, RU, RUC, PATM);
    int NELEM = 0, NSPEC = 0, NREAC = 0, NFIT = 0;
    MVINDX(IMVWRK, RMVWRK, NELEM, NSPEC, NREAC, NFIT);

    // The name and composition arrays have fixed room; say so before
    // anything is written past it.
    if (room == Room::fixed && (NSPEC > maxdim || NELEM > maxdim)) {
        units::write_line(units::kStderr, fmt::FreeLine()
                                              .text("cieqvq: stopping - mechanism too large for the fixed arrays:")
                                              .text(" NSPEC =")
                                              .num(NSPEC)
                                              .text(" NELEM =")
                                              .num(NELEM)
                                              .text(" (at most 100 of each)")
                                              .str());
        stop_run(1);
    }

    bool LPRNT = false;
    int LSAVE = 0;
    bool LCONT = false;
    int NCON = 0;

    int LENIEQ = 0, LENREQ = 0;
    EQLEN(NELEM, NSPEC, NCON, LENIEQ, LENREQ);
    const int NEED = std::max(LENIEQ, LENREQ);
    if (room == Room::fixed && NEED > lenwrk) {
        units::write_line(units::kStderr, fmt::FreeLine().text("cieqvq: increase lenwrk to at least ").num(NEED).str());
        stop_run(1);
    }

    // A fresh real work array for every call. Entries past the required
    // length are never read, so only those in use are cleared; and a call
    // reads no entry it has not written first, except the two detonation
    // speeds that only the detonation problem writes. So once cleared for
    // this layout the array reads as fresh at every later call: clearing
    // again would change no value a call reads.
    CieqvqStore& s = cieqvq_store;
    if (room == Room::sized) s.make_room(LENIEQ, LENREQ, NELEM, NSPEC);
    s.used_i = std::max(s.used_i, LENIEQ);
    s.used_r = std::max(s.used_r, LENREQ);
    if (s.cleared_for_nelem != NELEM || s.cleared_for_nspec != NSPEC) {
        std::fill(s.REQWRK.begin(), s.REQWRK.begin() + LENREQ, 0.0);
        s.cleared_for_nelem = NELEM;
        s.cleared_for_nspec = NSPEC;
        s.tables = {};
    }
    // The fixed start of the shorter route takes the tables an earlier call
    // formed from these mechanism arrays; every other call, CIEQVQ's own
    // among them, forms them.
    bool LINIT = NOP == kFixedState && s.tables.same(IMVWRK, RMVWRK);
    if (!LINIT) s.tables = {};

    NameView ENAME(s.ENAME), KNAME(s.KNAME);
    if (!s.names.same_source(CMVWRK, NELEM, NSPEC)) {
        bool KERR = false, SERR = false;
        MVSYME(CMVWRK, LOUT, ENAME, KERR);
        MVSYMS(CMVWRK, LOUT, KNAME, SERR);
        // Only a copy that said nothing may stand in for the next.
        s.names.keep(CMVWRK, NELEM, NSPEC, !KERR && !SERR);
    }

    const int KMON = 0;

    RView X(s.X);
    MVYTX(Y, IMVWRK, RMVWRK, X);
    double T = 0.0;
    if (NOP == kFixedState)
        T = *T_EST;
    else
        TEMPHY(NSPEC, H, Y, IMVWRK, RMVWRK, T);
    const double PATMOS = P / PATM;
    MVYTX(Y, IMVWRK, RMVWRK, X);

    // The initial state, and so the enthalpy target, is T's either way.
    const double TEST = T_EST != nullptr ? *T_EST : T;
    EQUIL(LOUT, LPRNT, LSAVE, LINIT, LCONT, IMVWRK, RMVWRK, LENIEQ, IView(s.IEQWRK), LENREQ, RView(s.REQWRK),
          NELEM, NSPEC, ENAME, KNAME, NOP, KMON, X, T, TEST, PATMOS, PATMOS, NCON, IView(s.KCON), RView(s.XCON));
    s.tables = {IMVWRK.data(), RMVWRK.data(), IMVWRK.size(), RMVWRK.size()};

    double PEQ = 0.0, HEQ = 0.0, VEQ = 0.0, SEQ = 0.0, WEQ = 0.0, CEQ = 0.0, CDET = 0.0;
    EQSOL(NSPEC, RView(s.REQWRK), X, YEQ, TEQ, PEQ, HEQ, VEQ, SEQ, WEQ, CEQ, CDET);
}

}  // namespace

void CIEQVQ(int KK, RView Y, double H, double P, int LOUT, IView IMVWRK, RView RMVWRK, NameView CMVWRK,
            RView YEQ, double& TEQ) {
    adiabatic_equilibrium(Room::fixed, KK, Y, H, P, nullptr, kAdiabatic, LOUT, IMVWRK, RMVWRK, CMVWRK, YEQ, TEQ);
}

void cieqvq_from_estimate(int KK, RView Y, double H, double P, double T_EST, int LOUT, IView IMVWRK, RView RMVWRK,
                          NameView CMVWRK, RView YEQ, double& TEQ) {
    adiabatic_equilibrium(Room::fixed, KK, Y, H, P, &T_EST, kAdiabatic, LOUT, IMVWRK, RMVWRK, CMVWRK, YEQ, TEQ);
}

void cieqvq_sized(int KK, RView Y, double H, double P, const double* T_EST, int LOUT, IView IMVWRK, RView RMVWRK,
                  NameView CMVWRK, RView YEQ, double& TEQ) {
    adiabatic_equilibrium(Room::sized, KK, Y, H, P, T_EST, kAdiabatic, LOUT, IMVWRK, RMVWRK, CMVWRK, YEQ, TEQ);
}

void cieqvq_fixed_start(int KK, RView Y, double T, double P, int LOUT, IView IMVWRK, RView RMVWRK, NameView CMVWRK,
                        RView YEQ) {
    double TEQ = 0.0;
    adiabatic_equilibrium(Room::sized, KK, Y, 0.0, P, &T, kFixedState, LOUT, IMVWRK, RMVWRK, CMVWRK, YEQ, TEQ);
}

}  // namespace mx
