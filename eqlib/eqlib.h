#pragma once
// Equilibrium interface: joins a loaded mechanism to the solver.
#include "eqlib/blocks.h"
#include "io/view.h"
#include "vqlib/codes.h"

namespace mx {

// The lengths of EQUIL's integer and real work arrays for NELEM elements,
// NSPEC species and NCON constraints; lays out IPAR and RPAR.
void EQLEN(int NELEM, int NSPEC, int NCON, int& LENIEQ, int& LENREQ);

// One equilibrium of a loaded mechanism, from an initial state and a problem
// code; the result stays in REQWRK for EQSOL (and the report).
//   LOUT            unit of the log, report and error messages
//   LPRNT           print the report when done
//   LSAVE           save unit handed to the report; 0 = none
//   LINIT           in/out: false runs the set-up (lengths, log header), then true
//   LCONT           continuation flag handed to the report
//   IMVWRK, RMVWRK  the mechanism's work arrays
//   LENIEQ, IEQWRK  length provided and integer work array (EQLEN's LENIEQ at least)
//   LENREQ, REQWRK  length provided and real work array (EQLEN's LENREQ at least)
//   NELEM, NSPEC    elements and species of the mechanism
//   ENAME, KNAME    element and species names
//   NOP             problem code, kprob:: (1 T,P ... 5 P,H ... 10 detonation)
//   KMON            0: solver monitor off; else its level
//   XIN             initial mole fractions, NSPEC (need not sum to one)
//   TIN, TEST       initial temperature and the temperature estimate, K
//   PIN, PEST       initial pressure and the pressure estimate, atm
//   NCON            constraints: species held at a given mole fraction
//   KCON, XCON      the constrained species and their target mole fractions, NCON each
void EQUIL(int LOUT, bool LPRNT, int LSAVE, bool& LINIT, bool LCONT, IView IMVWRK, RView RMVWRK, int LENIEQ,
           IView IEQWRK, int LENREQ, RView REQWRK, int NELEM, int NSPEC, NameView ENAME, NameView KNAME, int NOP,
           int KMON, RView XIN, double TIN, double TEST, double PIN, double PEST, int NCON, IView KCON,
           RView XCON);

// The equilibrium EQUIL left in REQWRK, in CGS units with P in atm: mole and
// mass fractions, T, P, h, v, s, mean molar mass, sound and detonation speed.
void EQSOL(int NSPEC, RView REQWRK, RView XEQ, RView YEQ, double& TEQ, double& PEQ, double& HEQ, double& VEQ,
           double& SEQ, double& WEQ, double& CEQ, double& CDET);

// EQUIL's dispatcher: fills the solver's inputs and runs it, again until the
// constrained species meet their mole fractions.
void EQRUN(int NOP, int NELEM, int NSPEC, int NCON, int KMON, int LOUT, NameView ENAME, NameView KNAME,
           IView IWORK, RView RWORK, IView IMVWRK, RView RMVWRK);

// After EQUIL on these work arrays: the fixed temperature-pressure
// equilibrium of the same mixture and pressure at T (K), the solver started
// from the state the arrays hold (KSTART 3: its basis re-estimated) or
// afresh (1); writes nothing. Returns the solver's status word; when it is 0,
// the state's mole and mass fractions and its enthalpy (erg/g, as EQSOL's).
int EQTRIAL(double T, int KSTART, int NSPEC, NameView ENAME, NameView KNAME, IView IEQWRK, RView REQWRK,
            RView XEQ, RView YEQ, double& HEQ);
// The solved work arrays of the last EQUIL call take another mixture of the
// same mechanism, mole fractions XIN (any scale) at PIN (atm): the solver's
// element amounts and pressure become those EQUIL would pose, the basis
// conditioning follows, and the solution in the arrays stays to start the
// next EQTRIAL (KSTART 3) from. The interface's initial-state items keep the
// last call's. Returns the solver's status word.
int EQREPOSE(RView XIN, double PIN, int NELEM, int NSPEC, IView IEQWRK, RView REQWRK);
// Moves the mole fractions of the solved state the arrays hold by DT (K)
// along their own shift with temperature, DLNX(k) = d ln x_k/dT: the start
// of the next EQTRIAL (KSTART 3) at T + DT.
void EQSHIFT(double DT, RView DLNX, IView IEQWRK, RView REQWRK);
// The enthalpy (erg/g) of the last EQUIL call's solution.
double eq_state_enthalpy(RView REQWRK);
// The gas constant (erg/(mol K)) in the solver's equilibrium constants
// after an EQUIL call on these work arrays: its own single-precision value
// in calories, not the mechanism's.
double eq_equilibrium_gas_constant(RView REQWRK);
// The enthalpy H (erg/g) as an enthalpy-constrained EQUIL problem poses it
// and gives it back: through the solver's units, to compare with the
// enthalpies EQTRIAL and eq_state_enthalpy give.
double eq_enthalpy_target(double H);

// The printed report of the last EQUIL call.
void EQPRNT(int LOUT, int LSAVE, bool LCONT, int NOP, int NSPEC, NameView KNAME, RView REQWRK);

}  // namespace mx
