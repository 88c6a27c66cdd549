// Composition conversions and mixture properties of an ideal-gas mixture.
// Fractions are used as given: no normalisation, clipping or sign checks.
#include <algorithm>
#include <cmath>

#include "mvlib/mvlib.h"

namespace mx {

namespace {

// Converts between mole fractions, mass fractions and concentrations, and derives density,
// pressure and mixture averages from them. The conversions rest on a few sums over all species,
// with molecular weights and the gas constant taken from RMVWRK through the starts in MVSTRT, so
// MVINIT must have run. Mixture averages first fill a scratch table in RMVWRK with per-species
// values and then weight them. The per-gram entropy and free energies convert to mole fractions,
// call the molar routine and divide by the mean weight. Because the scratch tables are shared,
// each routine must keep its inputs out of those its callees overwrite.
int nspec() { return MVSTRT[NSPEC]; }
// Slot starts are 1-based and sub takes an offset, hence the - 1; W(1) is then the weight of the
// first species.
RView weights(RView RMVWRK) { return RMVWRK.sub(MVSTRT[RPWT] - 1); }
double gas_constant(RView RMVWRK) { return RMVWRK(MVSTRT[RPRGAS]); }
// The view refers to RMVWRK itself, so filling it changes the work array and replaces what an
// earlier call left in that slot.
RView scratch(RView RMVWRK, int slot) { return RMVWRK.sub(MVSTRT[slot] - 1); }

double sum_times_w(RView F, RView W) {
    double s = 0.0;
    for (int k = 1; k <= nspec(); ++k) s = s + F(k) * W(k);
    return s;
}
double sum_over_w(RView F, RView W) {
    double s = 0.0;
    for (int k = 1; k <= nspec(); ++k) s = s + F(k) / W(k);
    return s;
}
double sum_of(RView F) {
    double s = 0.0;
    for (int k = 1; k <= nspec(); ++k) s = s + F(k);
    return s;
}

// Fraction-weighted average of per-species values, accumulated in the result.
void average(RView F, RView V, double& out) {
    out = 0.0;
    for (int k = 1; k <= nspec(); ++k) out = F(k) * V(k) + out;
}

// Molar entropy term S(k) - L(k) - Lp of the mixture forms; the floor keeps
// the logarithm defined for absent (or negative) species.
double entropy_term(double S, double X, double R, double Lp) {
    // For X = 0 the logarithm is about -690.8 and not minus infinity, so the caller's product with
    // X is 0 and not NaN.
    const double L = R * std::log(std::max(X, MACH->VSMALL));
    return S - L - Lp;
}

// Zero when P equals the reference pressure stored at RPPATM. P must be positive.
double pressure_term(double P, RView RMVWRK) {
    return gas_constant(RMVWRK) * std::log(P / RMVWRK(MVSTRT[RPPATM]));
}

}  // namespace

// ---- composition ----

void MVXTY(RView X, IView, RView RMVWRK, RView Y) {
    RView W = weights(RMVWRK);
    const double sum = sum_times_w(X, W);
    for (int k = 1; k <= nspec(); ++k) Y(k) = X(k) * W(k) / sum;
}

// With weights 2 and 32 and Y = 0.5 each, the sum is 0.265625 and X comes out near 0.941 and
// 0.059.
void MVYTX(RView Y, IView, RView RMVWRK, RView X) {
    RView W = weights(RMVWRK);
    const double sum = sum_over_w(Y, W);
    for (int k = 1; k <= nspec(); ++k) X(k) = Y(k) / (W(k) * sum);
}

void MVCTX(RView C, IView, RView, RView X) {
    const double sum = sum_of(C);
    for (int k = 1; k <= nspec(); ++k) X(k) = C(k) / sum;
}

void MVCTY(RView C, IView, RView RMVWRK, RView Y) {
    RView W = weights(RMVWRK);
    const double sum = sum_times_w(C, W);
    for (int k = 1; k <= nspec(); ++k) Y(k) = C(k) * W(k) / sum;
}

// C scales with X as given: fractions adding up to 0.9 give 0.9 of the concentration P / (R * T).
void MVXTCP(double P, double T, RView X, IView, RView RMVWRK, RView C) {
    const double R = gas_constant(RMVWRK);
    for (int k = 1; k <= nspec(); ++k) C(k) = X(k) * P / (R * T);
}

// Dividing by the sum makes the resulting mass density equal RHO even when X does not add up to 1.
// The temperature has no influence, so it is left unnamed.
void MVXTCR(double RHO, double, RView X, IView, RView RMVWRK, RView C) {
    const double sum = sum_times_w(X, weights(RMVWRK));
    for (int k = 1; k <= nspec(); ++k) C(k) = (RHO / sum) * X(k);
}

// The total concentration is P / (R * T) whatever Y adds up to, because the sum is divided out.
void MVYTCP(double P, double T, RView Y, IView, RView RMVWRK, RView C) {
    RView W = weights(RMVWRK);
    const double sumt = sum_over_w(Y, W) * T * gas_constant(RMVWRK);
    for (int k = 1; k <= nspec(); ++k) C(k) = P * Y(k) / (sumt * W(k));
}

// No sum is divided out here, so the mass density of the result is RHO times the sum of Y.
void MVYTCR(double RHO, double, RView Y, IView, RView RMVWRK, RView C) {
    RView W = weights(RMVWRK);
    for (int k = 1; k <= nspec(); ++k) C(k) = RHO * Y(k) / W(k);
}

// ---- mean molecular weight, density, pressure ----

void MVMMWY(RView Y, IView, RView RMVWRK, double& WTM) { WTM = 1.0 / sum_over_w(Y, weights(RMVWRK)); }

void MVMMWX(RView X, IView, RView RMVWRK, double& WTM) { WTM = sum_times_w(X, weights(RMVWRK)); }

// Concentrations do not add up to 1, so their sum has to be divided out, unlike in MVMMWX.
void MVMMWC(RView C, IView, RView RMVWRK, double& WTM) {
    WTM = sum_times_w(C, weights(RMVWRK)) / sum_of(C);
}

void MVRHOY(double P, double T, RView Y, IView, RView RMVWRK, double& RHO) {
    RHO = P / (sum_over_w(Y, weights(RMVWRK)) * T * gas_constant(RMVWRK));
}

void MVRHOX(double P, double T, RView X, IView, RView RMVWRK, double& RHO) {
    RHO = sum_times_w(X, weights(RMVWRK)) * P / (gas_constant(RMVWRK) * T);
}

// Only the proportions of C matter; the density follows from P and T, not from the size of C.
void MVRHOC(double P, double T, RView C, IView, RView RMVWRK, double& RHO) {
    RHO = sum_times_w(C, weights(RMVWRK)) * P / (gas_constant(RMVWRK) * T * sum_of(C));
}

void MVPY(double RHO, double T, RView Y, IView, RView RMVWRK, double& P) {
    P = RHO * gas_constant(RMVWRK) * T * sum_over_w(Y, weights(RMVWRK));
}

void MVPX(double RHO, double T, RView X, IView, RView RMVWRK, double& P) {
    P = RHO * gas_constant(RMVWRK) * T / sum_times_w(X, weights(RMVWRK));
}

void MVPC(double RHO, double T, RView C, IView, RView RMVWRK, double& P) {
    P = RHO * gas_constant(RMVWRK) * T * sum_of(C) / sum_times_w(C, weights(RMVWRK));
}

// ---- mixture enthalpy, energy and heat capacities ----

void MVHBMS(double T, RView Y, IView IMVWRK, RView RMVWRK, double& HBMS) {
    RView V = scratch(RMVWRK, RPSPW1);
    MVHMS(T, IMVWRK, RMVWRK, V);
    average(Y, V, HBMS);
}

void MVHBML(double T, RView X, IView IMVWRK, RView RMVWRK, double& HBML) {
    RView V = scratch(RMVWRK, RPSPW1);
    MVHML(T, IMVWRK, RMVWRK, V);
    average(X, V, HBML);
}

void MVCPBS(double T, RView Y, IView IMVWRK, RView RMVWRK, double& CPBMS) {
    RView V = scratch(RMVWRK, RPSPW1);
    MVCPMS(T, IMVWRK, RMVWRK, V);
    average(Y, V, CPBMS);
}

void MVCPBL(double T, RView X, IView IMVWRK, RView RMVWRK, double& CPBML) {
    RView V = scratch(RMVWRK, RPSPW1);
    MVCPML(T, IMVWRK, RMVWRK, V);
    average(X, V, CPBML);
}

void MVUBMS(double T, RView Y, IView IMVWRK, RView RMVWRK, double& UBMS) {
    RView V = scratch(RMVWRK, RPSPW1);
    MVUMS(T, IMVWRK, RMVWRK, V);
    average(Y, V, UBMS);
}

void MVUBML(double T, RView X, IView IMVWRK, RView RMVWRK, double& UBML) {
    RView V = scratch(RMVWRK, RPSPW1);
    MVUML(T, IMVWRK, RMVWRK, V);
    average(X, V, UBML);
}

void MVCVBS(double T, RView Y, IView IMVWRK, RView RMVWRK, double& CVBMS) {
    RView V = scratch(RMVWRK, RPSPW1);
    MVCVMS(T, IMVWRK, RMVWRK, V);
    average(Y, V, CVBMS);
}

void MVCVBL(double T, RView X, IView IMVWRK, RView RMVWRK, double& CVBML) {
    RView V = scratch(RMVWRK, RPSPW1);
    MVCVML(T, IMVWRK, RMVWRK, V);
    average(X, V, CVBML);
}

// ---- mixture entropy and free energies (molar forms; mass forms divide
// the molar result by the mean molecular weight) ----

void MVSBML(double P, double T, RView X, IView IMVWRK, RView RMVWRK, double& SBML) {
    RView S = scratch(RMVWRK, RPSPW1);
    MVSML(T, IMVWRK, RMVWRK, S);
    const double R = gas_constant(RMVWRK);
    const double Lp = pressure_term(P, RMVWRK);
    SBML = 0.0;
    for (int k = 1; k <= nspec(); ++k) SBML = X(k) * entropy_term(S(k), X(k), R, Lp) + SBML;
}

void MVSBMS(double P, double T, RView Y, IView IMVWRK, RView RMVWRK, double& SBMS) {
    // The mole fractions go to RPSPW2 because MVSBML fills RPSPW1 while still reading them.
    RView X = scratch(RMVWRK, RPSPW2);
    MVYTX(Y, IMVWRK, RMVWRK, X);
    double sum = 0.0;
    MVSBML(P, T, X, IMVWRK, RMVWRK, sum);
    double wtm = 0.0;
    MVMMWY(Y, IMVWRK, RMVWRK, wtm);
    SBMS = sum / wtm;
}

void MVGBML(double P, double T, RView X, IView IMVWRK, RView RMVWRK, double& GBML) {
    RView S = scratch(RMVWRK, RPSPW1);
    RView H = scratch(RMVWRK, RPSPW2);
    MVSML(T, IMVWRK, RMVWRK, S);
    MVHML(T, IMVWRK, RMVWRK, H);
    const double R = gas_constant(RMVWRK);
    const double Lp = pressure_term(P, RMVWRK);
    GBML = 0.0;
    // G = H - T * S per species, with the mixture form of the entropy. Two scratch tables are
    // filled at once, so X must lie in neither RPSPW1 nor RPSPW2.
    for (int k = 1; k <= nspec(); ++k) GBML = X(k) * (H(k) - T * entropy_term(S(k), X(k), R, Lp)) + GBML;
}

void MVGBMS(double P, double T, RView Y, IView IMVWRK, RView RMVWRK, double& GBMS) {
    // RPSPW3 is needed here because MVGBML overwrites the first two scratch tables before it reads
    // X.
    RView X = scratch(RMVWRK, RPSPW3);
    MVYTX(Y, IMVWRK, RMVWRK, X);
    double sum = 0.0;
    MVGBML(P, T, X, IMVWRK, RMVWRK, sum);
    double wtm = 0.0;
    MVMMWY(Y, IMVWRK, RMVWRK, wtm);
    GBMS = sum / wtm;
}

// Same scheme as MVGBML with internal energy in place of enthalpy, A = U - T * S, and the same two
// scratch tables.
void MVABML(double P, double T, RView X, IView IMVWRK, RView RMVWRK, double& ABML) {
    RView S = scratch(RMVWRK, RPSPW1);
    RView U = scratch(RMVWRK, RPSPW2);
    MVSML(T, IMVWRK, RMVWRK, S);
    MVUML(T, IMVWRK, RMVWRK, U);
    const double R = gas_constant(RMVWRK);
    const double Lp = pressure_term(P, RMVWRK);
    ABML = 0.0;
    for (int k = 1; k <= nspec(); ++k) ABML = X(k) * (U(k) - T * entropy_term(S(k), X(k), R, Lp)) + ABML;
}

void MVABMS(double P, double T, RView Y, IView IMVWRK, RView RMVWRK, double& ABMS) {
    // Kept in RPSPW3 for the same reason as in MVGBMS: MVABML fills RPSPW1 and RPSPW2.
    RView X = scratch(RMVWRK, RPSPW3);
    MVYTX(Y, IMVWRK, RMVWRK, X);
    double sum = 0.0;
    MVABML(P, T, X, IMVWRK, RMVWRK, sum);
    double wtm = 0.0;
    MVMMWY(Y, IMVWRK, RMVWRK, wtm);
    ABMS = sum / wtm;
}

}  // namespace mx
