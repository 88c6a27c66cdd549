// Species thermodynamic properties from the piecewise polynomial fits.
// One kernel serves every routine: the power terms of T are formed once
// per call for all species, then each species picks its fit range and sums.
#include <array>
#include <cmath>
#include <vector>

#include "mvlib/mvlib.h"
#include "mvlib/powers.h"

namespace mx {

namespace {

enum class Form { Cp, H, S, SmH };

// Power terms of one call: on the stack for fits of up to this many terms,
// on the heap only for longer ones.
constexpr int kStackTerms = 16;

// Fills the power terms pw(1..n) for the form; `scale` multiplies every term
// (R for Cp per mole, 1 otherwise).
void power_terms(Form f, double T, double scale, int n, RView pw) {
    for (int j = 1; j <= n; ++j) {
        double p = ipow(T, j - 1);
        switch (f) {
            case Form::Cp: break;
            case Form::H: p = p / j; break;
            case Form::S: p = j == 1 ? std::log(T) : p / (j - 1); break;
            case Form::SmH: p = j == 1 ? std::log(T) - 1.0 : p / ((j - 1) * j); break;
        }
        pw(j) = scale * p;
    }
}

// Position in RMVWRK of coefficient a1 of the range species k uses at T.
// Only interior fit temperatures are compared; equality keeps the lower range.
int coefficient_set(double T, int k, IView IMVWRK, RView RMVWRK) {
    const int nt = IMVWRK(MVSTRT[IPNTMP] + k - 1);
    const int tbase = MVSTRT[RPTMP] + (k - 1) * MVSTRT[LIMTMP];
    int r = 1;
    for (int m = 2; m <= nt - 1; ++m)
        if (T > RMVWRK(tbase + m - 1)) ++r;
    return MVSTRT[RPTHCO] + (k - 1) * MVSTRT[NCOFSP] + (r - 1) * MVSTRT[NCOFRG];
}

// result(k) = fin(k, sum, a) with sum = sum over j of pw(j) * a(j), in order
// from 0, where a is the chosen coefficient set (a(1) .. a(n+2)).
// NF > 0: the number of power terms fixed at compile time (the sum unrolls).
template <int NF, class Final>
void evaluate_terms(Form f, double T, double scale, IView IMVWRK, RView RMVWRK, RView out, Final fin) {
    const int kk = MVSTRT[NSPEC];
    const int n = NF > 0 ? NF : MVSTRT[NHCAP];
    std::array<double, kStackTerms> local;
    std::vector<double> longer;
    if (n > kStackTerms) longer.resize(static_cast<std::size_t>(n));
    RView pw(n > kStackTerms ? longer.data() : local.data(), n);
    power_terms(f, T, scale, n, pw);
    for (int k = 1; k <= kk; ++k) {
        RView a = RMVWRK.sub(coefficient_set(T, k, IMVWRK, RMVWRK) - 1);
        double sum = 0.0;
        for (int j = 1; j <= n; ++j) sum = sum + pw(j) * a(j);
        out(k) = fin(k, sum, a);
    }
}

template <class Final>
void evaluate(Form f, double T, double scale, IView IMVWRK, RView RMVWRK, RView out, Final fin) {
    if (MVSTRT[NHCAP] == 5)
        evaluate_terms<5>(f, T, scale, IMVWRK, RMVWRK, out, fin);
    else
        evaluate_terms<0>(f, T, scale, IMVWRK, RMVWRK, out, fin);
}

double weight(RView RMVWRK, int k) { return RMVWRK(MVSTRT[RPWT] + k - 1); }
double gas_constant(RView RMVWRK) { return RMVWRK(MVSTRT[RPRGAS]); }

RView scratch(RView RMVWRK, int slot) { return RMVWRK.sub(MVSTRT[slot] - 1); }

}  // namespace

void MVCPML(double T, IView IMVWRK, RView RMVWRK, RView CPML) {
    const double R = gas_constant(RMVWRK);
    evaluate(Form::Cp, T, R, IMVWRK, RMVWRK, CPML, [](int, double s, RView) { return s; });
}

void MVCPMS(double T, IView IMVWRK, RView RMVWRK, RView CPMS) {
    const double R = gas_constant(RMVWRK);
    evaluate(Form::Cp, T, 1.0, IMVWRK, RMVWRK, CPMS,
             [&](int k, double s, RView) { return R * s / weight(RMVWRK, k); });
}

void MVCPOR(double T, IView IMVWRK, RView RMVWRK, RView CPOR) {
    evaluate(Form::Cp, T, 1.0, IMVWRK, RMVWRK, CPOR, [](int, double s, RView) { return s; });
}

void MVHML(double T, IView IMVWRK, RView RMVWRK, RView HML) {
    const double RT = gas_constant(RMVWRK) * T;
    const int n1 = MVSTRT[NHCAP1];
    evaluate(Form::H, T, 1.0, IMVWRK, RMVWRK, HML,
             [&](int, double s, RView a) { return RT * (s + a(n1) / T); });
}

void MVHMS(double T, IView IMVWRK, RView RMVWRK, RView HMS) {
    const double RT = gas_constant(RMVWRK) * T;
    const int n1 = MVSTRT[NHCAP1];
    evaluate(Form::H, T, 1.0, IMVWRK, RMVWRK, HMS,
             [&](int k, double s, RView a) { return RT * (s + a(n1) / T) / weight(RMVWRK, k); });
}

void MVHORT(double T, IView IMVWRK, RView RMVWRK, RView HORT) {
    const int n1 = MVSTRT[NHCAP1];
    evaluate(Form::H, T, 1.0, IMVWRK, RMVWRK, HORT, [&](int, double s, RView a) { return a(n1) / T + s; });
}

void MVSML(double T, IView IMVWRK, RView RMVWRK, RView SML) {
    const double R = gas_constant(RMVWRK);
    const int n2 = MVSTRT[NCOFRG];
    evaluate(Form::S, T, 1.0, IMVWRK, RMVWRK, SML, [&](int, double s, RView a) { return R * (s + a(n2)); });
}

void MVSMS(double T, IView IMVWRK, RView RMVWRK, RView SMS) {
    const double R = gas_constant(RMVWRK);
    const int n2 = MVSTRT[NCOFRG];
    evaluate(Form::S, T, 1.0, IMVWRK, RMVWRK, SMS,
             [&](int k, double s, RView a) { return R * (s + a(n2)) / weight(RMVWRK, k); });
}

void MVSOR(double T, IView IMVWRK, RView RMVWRK, RView SOR) {
    const int n2 = MVSTRT[NCOFRG];
    evaluate(Form::S, T, 1.0, IMVWRK, RMVWRK, SOR, [&](int, double s, RView a) { return s + a(n2); });
}

void MVSMH(double T, IView IMVWRK, RView RMVWRK, RView SMH) {
    const int n1 = MVSTRT[NHCAP1];
    const int n2 = MVSTRT[NCOFRG];
    evaluate(Form::SmH, T, 1.0, IMVWRK, RMVWRK, SMH,
             [&](int, double s, RView a) { return s + a(n2) - a(n1) / T; });
}

void MVUML(double T, IView IMVWRK, RView RMVWRK, RView UML) {
    MVHML(T, IMVWRK, RMVWRK, UML);
    const double RT = gas_constant(RMVWRK) * T;
    for (int k = 1; k <= MVSTRT[NSPEC]; ++k) UML(k) = UML(k) - RT;
}

void MVUMS(double T, IView IMVWRK, RView RMVWRK, RView UMS) {
    MVHMS(T, IMVWRK, RMVWRK, UMS);
    const double RT = gas_constant(RMVWRK) * T;
    for (int k = 1; k <= MVSTRT[NSPEC]; ++k) UMS(k) = UMS(k) - RT / weight(RMVWRK, k);
}

void MVCVML(double T, IView IMVWRK, RView RMVWRK, RView CVML) {
    MVCPML(T, IMVWRK, RMVWRK, CVML);
    const double R = gas_constant(RMVWRK);
    for (int k = 1; k <= MVSTRT[NSPEC]; ++k) CVML(k) = CVML(k) - R;
}

void MVCVMS(double T, IView IMVWRK, RView RMVWRK, RView CVMS) {
    MVCPMS(T, IMVWRK, RMVWRK, CVMS);
    const double R = gas_constant(RMVWRK);
    for (int k = 1; k <= MVSTRT[NSPEC]; ++k) CVMS(k) = CVMS(k) - R / weight(RMVWRK, k);
}

void MVGML(double T, IView IMVWRK, RView RMVWRK, RView GML) {
    RView H = scratch(RMVWRK, RPSPW1);
    RView S = scratch(RMVWRK, RPSPW2);
    MVHML(T, IMVWRK, RMVWRK, H);
    MVSML(T, IMVWRK, RMVWRK, S);
    for (int k = 1; k <= MVSTRT[NSPEC]; ++k) GML(k) = H(k) - T * S(k);
}

void MVGMS(double T, IView IMVWRK, RView RMVWRK, RView GMS) {
    RView H = scratch(RMVWRK, RPSPW1);
    RView S = scratch(RMVWRK, RPSPW2);
    MVHMS(T, IMVWRK, RMVWRK, H);
    MVSMS(T, IMVWRK, RMVWRK, S);
    for (int k = 1; k <= MVSTRT[NSPEC]; ++k) GMS(k) = H(k) - T * S(k);
}

void MVAML(double T, IView IMVWRK, RView RMVWRK, RView AML) {
    RView S = scratch(RMVWRK, RPSPW1);
    RView H = scratch(RMVWRK, RPSPW2);
    MVSML(T, IMVWRK, RMVWRK, S);
    MVHML(T, IMVWRK, RMVWRK, H);
    const double RT = gas_constant(RMVWRK) * T;
    for (int k = 1; k <= MVSTRT[NSPEC]; ++k) AML(k) = (H(k) - RT) - T * S(k);
}

void MVAMS(double T, IView IMVWRK, RView RMVWRK, RView AMS) {
    RView S = scratch(RMVWRK, RPSPW1);
    RView H = scratch(RMVWRK, RPSPW2);
    MVSMS(T, IMVWRK, RMVWRK, S);
    MVHMS(T, IMVWRK, RMVWRK, H);
    const double RT = gas_constant(RMVWRK) * T;
    for (int k = 1; k <= MVSTRT[NSPEC]; ++k) AMS(k) = (H(k) - RT / weight(RMVWRK, k)) - T * S(k);
}

}  // namespace mx
