#pragma once
// Mixture utilities shared by both table programs.
#include "io/view.h"

namespace mx {

void TEMPHY(int KK, double H, RView Y, IView IMVWRK, RView RMVWRK, double& T);

void CIEQVQ(int KK, RView Y, double H, double P, int LOUT, IView IMVWRK, RView RMVWRK, NameView CMVWRK,
            RView YEQ, double& TEQ);

}  // namespace mx
