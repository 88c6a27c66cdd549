#pragma once
// Gas-phase kinetics of the loaded mechanism: rate constants, equilibrium
// constants, rates of progress, production, creation and destruction rates.
// CGS units with moles: P dyn/cm2, rho g/cm3, T K, C mol/cm3, rates mol/(cm3 s).
//
// The routines address the six species slots and the fourth rate entry
// directly; call MVRSUP first and refuse a mechanism it rejects.
#include <string>

#include "io/view.h"

namespace mx {

// True when the loaded mechanism has the reaction layout the rate routines
// address (six species slots, three rate parameters, full fall-off and
// Landau-Teller groups); otherwise false with a one-line reason.
bool MVRSUP(IView IMVWRK, std::string& why);

// ---- inner stages ----
// Temperature-only part: SMH (NSPEC) gets S/R - H/RT, RKFT/RKRT (NREAC) the
// forward and reverse rate constants, EQK (NREAC) the equilibrium constants
// in concentration units.
void MVRATT(double RU, double PATM, double T, IView IMVWRK, RView RMVWRK, RView SMH, RView RKFT,
            RView RKRT, RView EQK);
// Concentration part: scales RKFT/RKRT in place by the third-body and
// fall-off factors and the extra rate factor, CTB gets the third-body
// concentrations, RKF/RKR the forward and reverse rates. RKFT/RKRT must be
// fresh from MVRATT (or a fresh copy).
void MVRATX(double T, RView C, IView IMVWRK, RView RMVWRK, RView RKFT, RView RKRT, RView CTB,
            RView RKF, RView RKR);

// ---- rates of progress q(i) = forward - reverse ----
void MVQC(double T, RView C, IView IMVWRK, RView RMVWRK, RView QDOT);
void MVQXP(double P, double T, RView X, IView IMVWRK, RView RMVWRK, RView QDOT);
void MVQXR(double RHO, double T, RView X, IView IMVWRK, RView RMVWRK, RView QDOT);
void MVQYP(double P, double T, RView Y, IView IMVWRK, RView RMVWRK, RView QDOT);
void MVQYR(double RHO, double T, RView Y, IView IMVWRK, RView RMVWRK, RView QDOT);

// ---- molar production rates ----
void MVWC(double T, RView C, IView IMVWRK, RView RMVWRK, RView WDOT);
void MVWXP(double P, double T, RView X, IView IMVWRK, RView RMVWRK, RView WDOT);
void MVWXR(double RHO, double T, RView X, IView IMVWRK, RView RMVWRK, RView WDOT);
void MVWYP(double P, double T, RView Y, IView IMVWRK, RView RMVWRK, RView WDOT);
void MVWYR(double RHO, double T, RView Y, IView IMVWRK, RView RMVWRK, RView WDOT);

// ---- creation and destruction rates (production = CDOT - DDOT) ----
void MVCDC(double T, RView C, IView IMVWRK, RView RMVWRK, RView CDOT, RView DDOT);
void MVCDXP(double P, double T, RView X, IView IMVWRK, RView RMVWRK, RView CDOT, RView DDOT);
void MVCDXR(double RHO, double T, RView X, IView IMVWRK, RView RMVWRK, RView CDOT, RView DDOT);
void MVCDYP(double P, double T, RView Y, IView IMVWRK, RView RMVWRK, RView CDOT, RView DDOT);
void MVCDYR(double RHO, double T, RView Y, IView IMVWRK, RView RMVWRK, RView CDOT, RView DDOT);

// ---- equilibrium constants (concentration units; the composition is not used) ----
void MVEQC(double T, RView C, IView IMVWRK, RView RMVWRK, RView EQKC);
void MVEQXP(double P, double T, RView X, IView IMVWRK, RView RMVWRK, RView EQKC);
void MVEQXR(double RHO, double T, RView X, IView IMVWRK, RView RMVWRK, RView EQKC);
void MVEQYP(double P, double T, RView Y, IView IMVWRK, RView RMVWRK, RView EQKC);
void MVEQYR(double RHO, double T, RView Y, IView IMVWRK, RView RMVWRK, RView EQKC);

// Forward and reverse rates of every reaction (after the pressure and
// third-body factors and the mass action).
void MVKFKR(double P, double T, RView X, IView IMVWRK, RView RMVWRK, RView FWDK, RView REVK);
// Temperature-dependent forward and reverse rate constants alone.
void MVKFRT(double P, double T, IView IMVWRK, RView RMVWRK, RView RKFT, RView RKRT);
// Production rates from the caller's rate constants in place of MVRATT.
void MVWYPK(double P, double T, RView Y, RView RKFT, RView RKRT, IView IMVWRK, RView RMVWRK, RView WDOT);
// Production rates WDOT (NSPEC) and their derivatives in the concentrations,
// DWDC(k + (m - 1) NSPEC) = d WDOT(k) / d C(m), at (T, C) from the
// temperature-only constants RKFT/RKRT (as MVKFRT gives them; not changed):
// mass action, third-body concentrations and the fall-off factors through
// them exact, the rate constants held at T. Overwrites the rate scratch
// tables and RPSPW2.
void MVJWC(double T, RView C, RView RKFT, RView RKRT, IView IMVWRK, RView RMVWRK, RView WDOT, RView DWDC);

}  // namespace mx
