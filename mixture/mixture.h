#pragma once
// Mixture utilities shared by both table programs.
#include "io/view.h"

namespace mx {

void TEMPHY(int KK, double H, RView Y, IView IMVWRK, RView RMVWRK, double& T);

void CIEQVQ(int KK, RView Y, double H, double P, int LOUT, IView IMVWRK, RView RMVWRK, NameView CMVWRK,
            RView YEQ, double& TEQ);

// CIEQVQ with the solver's temperature search started at T_EST (K), e.g. a
// neighbouring point's equilibrium, in place of the mixture's own
// temperature. The initial state, and so the enthalpy target, is CIEQVQ's;
// so are the messages.
void cieqvq_from_estimate(int KK, RView Y, double H, double P, double T_EST, int LOUT, IView IMVWRK, RView RMVWRK,
                          NameView CMVWRK, RView YEQ, double& TEQ);

// CIEQVQ (T_EST null) or cieqvq_from_estimate on arrays sized for the
// mechanism: the work arrays grow to the lengths EQLEN asks for, the name
// and composition arrays to its species and element counts, so any size
// is solved. The same results as those two wherever their fixed arrays hold.
void cieqvq_sized(int KK, RView Y, double H, double P, const double* T_EST, int LOUT, IView IMVWRK, RView RMVWRK,
                  NameView CMVWRK, RView YEQ, double& TEQ);

// CIEQVQ's checks and set-up, with the solver posed the fixed
// temperature-pressure state of the mixture at T (K) instead of the
// adiabatic problem: YEQ is that state's, and the thread's CIEQVQ work
// arrays hold it for further trials (EQTRIAL). Messages and stops as CIEQVQ's.
void cieqvq_fixed_start(int KK, RView Y, double T, double P, int LOUT, IView IMVWRK, RView RMVWRK, NameView CMVWRK,
                        RView YEQ);

}  // namespace mx
