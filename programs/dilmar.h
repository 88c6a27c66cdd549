#pragma once
// The hydrogen/air table program: its state from start-up to the end of the run.
#include <vector>

#include "io/view.h"

namespace dilmar {

constexpr int kChemUnit = 10;  // chem.bin
constexpr int kOut = 6;        // standard output: messages and summary lines

struct DilmarState {
    // Mechanism work arrays, at exactly the lengths MVLEN returned.
    int leni = 0, lenr = 0, lenc = 0;
    std::vector<int> IMVWRK;
    std::vector<double> RMVWRK;
    mx::NameArray CMVWRK;

    double RU = 0.0, RUC = 0.0, PATM = 0.0;  // gas constants, one atmosphere (dyn/cm2)
    int NELEM = 0, NSPEC = 0, NREAC = 0, NFIT = 0;
    mx::NameArray KSYM;  // species names

    // Per-species arrays (NSPEC entries each): mass fractions of air, fuel,
    // mixture, complete combustion, equilibrium; mole fractions of air,
    // fuel, mixture, complete combustion.
    std::vector<double> y_air, y_fuel, y_mix, y_cc, y_eq;
    std::vector<double> x_air, x_fuel, x_mix, x_cc;

    int kh2 = 0, ko2 = 0, kn2 = 0, kh2o = 0;  // 1-based species positions

    mx::IView iw() { return mx::IView(IMVWRK); }
    mx::RView rw() { return mx::RView(RMVWRK); }
    mx::NameView cw() { return mx::NameView(CMVWRK); }
};

// Connects chem.bin, loads the mechanism and finds H2, O2, N2 and H2O.
// Every failure writes its lines to standard output and stops the run.
void dilmar_startup(DilmarState& st);

// Sweeps the mixture fraction: writes the tables and the summary lines.
void dilmar_sweep(DilmarState& st);

}  // namespace dilmar
