#pragma once
// A small mechanism with one reaction of each kind the rate routines know,
// with thermodynamics simple enough to work rates out by hand.
#include <vector>

#include "mvlib/linkfile.h"

namespace mxtest::rate {

// Species of the fixture, 1-based.
enum { H2 = 1, O2, H, O, OH, H2O, HO2, H2O2, N2, KK = 9 };
inline constexpr int II = 11;

// Enthalpy and entropy constants of each species; every other fit
// coefficient is 0, so S/R - H/RT = s - h/T.
inline constexpr double kH[KK + 1] = {0, 0.0, 0.0, 26000.0, 30000.0, 4500.0, -29000.0, 1500.0, -16000.0, 0.0};
inline constexpr double kS[KK + 1] = {0, 16.0, 25.0, 14.0, 20.0, 22.0, 23.0, 28.0, 30.0, 0.0};
inline double smh(int k, double T) { return kS[k] - kH[k] / T; }

// 1  H + O2 <=> O + OH              plain
// 2  H2 + M <=> 2H + M              efficiencies H2O 12, H2 2.5
// 3  H + O2 (+M) <=> HO2 (+M)       fall-off form 1, efficiencies all 1
// 4  2OH (+N2) <=> H2O2 (+N2)       fall-off form 4, partner N2
// 5  H + OH (+M) <=> H2O (+M)       fall-off form 2, no enhanced species
// 6  H2 + O2 => 2OH                 irreversible
// 7  O + H2 => H + OH               explicit reverse, Landau-Teller both ways
// 8  H2 + 0.5O2 <=> H2O             real coefficients
// 9  O + H2O <=> 2OH                changed orders
// 10 O2 <=> 2O written from slot 2  empty slot 1
// 11 N2 + H2 <=> N2 + H2            equilibrium sum exactly 0
mx::LinkingFile rate_fixture();

// Concentrations with Ctot = 1e-4: C(k) = k * 1e-6 for k <= 8, C(N2) = 64e-6.
std::vector<double> rate_fixture_conc();

}  // namespace mxtest::rate
