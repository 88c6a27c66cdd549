#pragma once
// The adiabatic constant-pressure equilibrium of CIEQVQ by a shorter route:
// Newton's method on the temperature, with the slope of the equilibrium
// enthalpy taken from each fixed-state solution, every trial after the first
// started from the one before. Same problem, same enthalpy target; a search
// that does not settle is handed to CIEQVQ itself, which then says why.
#include <vector>

#include "io/view.h"

namespace mx {

// CIEQVQ's arguments. T_EST (K), when given, is where the search starts
// (e.g. the equilibrium of a neighbouring point).
void fast_adiabatic(int KK, RView Y, double H, double P, const double* T_EST, int LOUT, IView IMVWRK, RView RMVWRK,
                    NameView CMVWRK, RView YEQ, double& TEQ);

// d h / d T (erg/(g K)) of an ideal-gas equilibrium mixture at T with
// pressure and element amounts held: the frozen heat capacity plus the
// enthalpy carried by the shift of the composition. Holds the mechanism's
// atoms and its scratch, so one serves a whole search.
class EquilibriumSlope {
public:
    // R: the gas constant of the equilibrium constants, erg/(mol K).
    EquilibriumSlope(IView IMVWRK, RView RMVWRK, double R);
    // X: the equilibrium's mole fractions. Gives d ln n_k / d T of each
    // species' moles in DLNN; 0 when the system for the shift is singular.
    double at(double T, RView X, RView DLNN);

    // Moves the mass fractions Y along the element potentials, as one Newton
    // step of the element balance at fixed T does, until its elements are
    // those of Y_IN: what the solver's tolerance leaves out of the balance.
    void restore_elements(RView Y, RView Y_IN);

private:
    // Moles of each element present per gram of Y (rows as at() chose them).
    void element_amounts(RView Y, int nb, RView B);

    IView IMVWRK_;
    RView RMVWRK_;
    int NELEM_ = 0, NSPEC_ = 0;
    double R_ = 0.0;
    std::vector<double> atoms_, thermo_, system_, weights_;
    std::vector<int> rows_;
};

}  // namespace mx
