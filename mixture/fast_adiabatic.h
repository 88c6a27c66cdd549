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
    // R: the gas constant of the equilibrium constants, erg/(mol K); Y: the
    // mixture (mass fractions), whose elements every state then holds.
    EquilibriumSlope(IView IMVWRK, RView RMVWRK, double R, RView Y);
    // X: an equilibrium's mole fractions. Gives d ln n_k / d T of each
    // species' moles in DLNN; 0 when the system for the shift is singular.
    double at(double T, RView X, RView DLNN);
    // d ln N / d T of the total mols at the last at().
    double total_mols_shift() const { return dlnN_; }

    // Moves the mass fractions Y along the element potentials, as one Newton
    // step of the element balance at fixed T does, until its elements are
    // those of Y_IN: what the solver's tolerance leaves out of the balance
    // (species of an element Y_IN lacks are set to 0). Returns the largest
    // share of an element's amount it put back.
    double restore_elements(RView Y, RView Y_IN);

private:
    // Picks the elements present in the composition Z (any fractions) and
    // packs their atoms species by species into rows_; returns how many.
    // Elements absent from the mixture have no row in either system; their
    // species are marked in absent_.
    int select_elements(RView Z);

    IView IMVWRK_;
    RView RMVWRK_;
    int NELEM_ = 0, NSPEC_ = 0, nb_ = 0;
    double R_ = 0.0, dlnN_ = 0.0;
    std::vector<double> atoms_, rows_, thermo_, system_, weights_;
    std::vector<int> absent_;  // per species: holds an element the mixture lacks
};

}  // namespace mx
