#pragma once
// Equilibrium interface: joins a loaded mechanism to the solver.
#include "eqlib/blocks.h"
#include "io/view.h"

namespace mx {

void EQLEN(int NELEM, int NSPEC, int NCON, int& LENIEQ, int& LENREQ);

void EQUIL(int LOUT, bool LPRNT, int LSAVE, bool& LINIT, bool LCONT, IView IMVWRK, RView RMVWRK, int LENIEQ,
           IView IEQWRK, int LENREQ, RView REQWRK, int NELEM, int NSPEC, NameView ENAME, NameView KNAME, int NOP,
           int KMON, RView XIN, double TIN, double TEST, double PIN, double PEST, int NCON, IView KCON,
           RView XCON);

void EQSOL(int NSPEC, RView REQWRK, RView XEQ, RView YEQ, double& TEQ, double& PEQ, double& HEQ, double& VEQ,
           double& SEQ, double& WEQ, double& CEQ, double& CDET);

void EQRUN(int NOP, int NELEM, int NSPEC, int NCON, int KMON, int LOUT, NameView ENAME, NameView KNAME,
           IView IWORK, RView RWORK, IView IMVWRK, RView RMVWRK);

void EQPRNT(int LOUT, int LSAVE, bool LCONT, int NOP, int NSPEC, NameView KNAME, RView REQWRK);

}  // namespace mx
