// The production rates and their exact derivatives in the concentrations,
// reaction by reaction as MVRATX and the assembly form them.
#include <algorithm>
#include <cmath>
#include <limits>

#include "mvlib/blocks.h"
#include "mvlib/falloff.h"
#include "mvlib/powers.h"
#include "mvlib/rates.h"

namespace mx {

namespace {

// Marks of the mass-action form in the RPRXW6 scratch table: 0 integer
// coefficients, l > 0 entry l of the real coefficients, -l entry l of the
// changed orders (which MVRATX applies last, so they win).
constexpr double kIntegerForm = 0.0;

// The derivative n x**(n-1) of x**n for any integer n.
double int_power_slope(double x, int n) { return n == 0 ? 0.0 : n * ipow(x, n - 1); }
// x**e for a real e; the slope at x <= 0, where the power has none, is taken as 0
// (or 1 for e = 1).
double real_power_slope(double x, double e) {
    if (e == 1.0) return 1.0;
    return x > 0.0 ? e * std::pow(x, e - 1.0) : 0.0;
}

// A product of up to kMaxFactors powers of concentrations and its partial
// derivatives, factor by factor (a species in two factors gets two entries).
constexpr int kMaxFactors = 16;
struct Product {
    int n = 0;
    int species[kMaxFactors];
    double value[kMaxFactors], slope[kMaxFactors];
    void add(int k, double v, double s) {
        species[n] = k;
        value[n] = v;
        slope[n] = s;
        ++n;
    }
    double total() const {
        double p = 1.0;
        for (int j = 0; j < n; ++j) p *= value[j];
        return p;
    }
    // d(total)/d(factor j's concentration).
    double partial(int j) const {
        double p = slope[j];
        for (int i = 0; i < n; ++i)
            if (i != j) p *= value[i];
        return p;
    }
};

}  // namespace

void MVJWC(double T, RView C, RView RKFT, RView RKRT, IView IMVWRK, RView RMVWRK, RView WDOT, RView DWDC) {
    const int kk = MVSTRT[NSPEC];
    const int ii = MVSTRT[NREAC];
    const int nspr = MVSTRT[LIMSPR];
    const int npar = MVSTRT[NRATEP] + 1;
    auto table = [&](int slot) { return RView(RMVWRK.data() + (MVSTRT[slot] - 1), ii); };
    // q0: the rate of progress before the factors; b: d(factors)/d C(partner);
    // ctb: the third-body concentration; a: d(factors)/d M(i) over the
    // efficiencies; mult: all factors (fall-off, M, rate entry 4); form: marks.
    RView q0 = table(RPRXW1), b = table(RPRXW2), ctb = table(RPRXW3), a = table(RPRXW4), mult = table(RPRXW5),
          form = table(RPRXW6);

    for (int k = 1; k <= kk; ++k) WDOT(k) = 0.0;
    for (int n = 1; n <= kk * kk; ++n) DWDC(n) = 0.0;
    auto J = [&](int k, int m) -> double& { return DWDC(k + (m - 1) * kk); };

    for (int i = 1; i <= ii; ++i) {
        ctb(i) = 1.0;
        b(i) = 0.0;
        form(i) = kIntegerForm;
    }
    const int ntb = MVSTRT[NTBRXN];
    const int ltbs = MVSTRT[LIMTBS];
    third_body_concentrations(C, IMVWRK, RMVWRK, ctb);
    for (int i = 1; i <= ii; ++i) {
        const double factor = RMVWRK(MVSTRT[RPRATE] + (i - 1) * npar + npar - 1);
        mult(i) = ctb(i) * factor;
        a(i) = factor;
    }

    // Fall-off: F(Pr) with Pr = k0 M / kf; its slope dF/dM = (k0 / kf) F/(1 + Pr)
    // (d ln F/d ln Pr + 1/(1 + Pr)) without a division by Pr or M.
    const int nfo = MVSTRT[NFORXN];
    if (nfo > 0) {
        const double ALOGT = std::log(T);
        for (int n = 1; n <= nfo; ++n) {
            const auto [i, fform, partner, p, RKLOW] = falloff_entry(n, T, ALOGT, IMVWRK, RMVWRK);
            const double M = partner > 0 ? C(partner) : ctb(i);
            double PR = RKFT(i) == 0.0 ? std::numeric_limits<double>::infinity() : RKLOW * M / RKFT(i);
            const bool high_limit = std::isinf(PR);
            double F = 1.0, slope = 0.0;  // F, d ln F / d ln Pr
            if (fform > 1) F = falloff_broadening(fform, PR, high_limit, T, RMVWRK.sub(p - 1), &slope);
            const double PCOR = high_limit ? F : F * PR / (1.0 + PR);
            const double dPCOR_dM = high_limit ? 0.0 : (RKLOW / RKFT(i)) * F / (1.0 + PR) * (slope + 1.0 / (1.0 + PR));
            const double factor = RMVWRK(MVSTRT[RPRATE] + (i - 1) * npar + npar - 1);
            if (partner > 0) {
                mult(i) = PCOR * ctb(i) * factor;
                a(i) = PCOR * factor;
                b(i) = dPCOR_dM * ctb(i) * factor;
            } else {
                ctb(i) = 1.0;
                mult(i) = PCOR * factor;
                a(i) = dPCOR_dM * factor;
            }
        }
    }

    const int nrs = MVSTRT[NRSRXN];
    const int nor = MVSTRT[NORRXN];
    const int lord = MVSTRT[LIMORD];
    for (int l = 1; l <= nrs; ++l) form(IMVWRK(MVSTRT[IPRSRX] + l - 1)) = l;
    for (int l = 1; l <= nor; ++l) form(IMVWRK(MVSTRT[IPORRX] + l - 1)) = -l;

    // The stoichiometric change of each slot's species, as the assembly adds it.
    auto each_change = [&](int i, auto&& use) {
        const int cof = MVSTRT[IPRCOF] + (i - 1) * nspr;
        const int spc = MVSTRT[IPRSPC] + (i - 1) * nspr;
        const int mark = static_cast<int>(form(i));
        for (int s = 1; s <= 6; ++s) {
            const int k = IMVWRK(spc + s - 1);
            const double change =
                IMVWRK(cof + s - 1) + (mark > 0 ? RMVWRK(MVSTRT[RPRSCO] + (mark - 1) * nspr + s - 1) : 0.0);
            if (k != 0 && change != 0.0) use(k, change);
        }
    };

    // Mass action: the products, q0, and the terms mult (kf dPf - kr dPr).
    for (int i = 1; i <= ii; ++i) {
        const int cof = MVSTRT[IPRCOF] + (i - 1) * nspr;
        const int spc = MVSTRT[IPRSPC] + (i - 1) * nspr;
        auto sp = [&](int n) { return IMVWRK(spc + n - 1); };
        Product pf, pr;
        // The slots MVRATX multiplies: 3 only after 2, 6 only after 5.
        auto each_slot = [&](auto&& add) {
            if (sp(1) != 0) add(pf, 1);
            if (sp(4) != 0) add(pr, 4);
            if (sp(2) != 0) {
                add(pf, 2);
                if (sp(3) != 0) add(pf, 3);
            }
            if (sp(5) != 0) {
                add(pr, 5);
                if (sp(6) != 0) add(pr, 6);
            }
        };
        const int mark = static_cast<int>(form(i));
        if (mark < 0) {
            const int l = -mark;
            for (int m = 1; m <= lord; ++m) {
                const int k = IMVWRK(MVSTRT[IPORSP] + (l - 1) * lord + m - 1);
                const double order = RMVWRK(MVSTRT[RPORDV] + (l - 1) * lord + m - 1);
                if (k == 0) continue;
                const double c = C(std::abs(k));
                (k < 0 ? pf : pr).add(std::abs(k), std::pow(c, order), real_power_slope(c, order));
            }
        } else if (mark > 0) {
            const int rco = MVSTRT[RPRSCO] + (mark - 1) * nspr;
            each_slot([&](Product& pp, int n) {
                const double e = std::abs(RMVWRK(rco + n - 1));
                pp.add(sp(n), std::pow(C(sp(n)), e), real_power_slope(C(sp(n)), e));
            });
        } else {
            auto nu = [&](int n) { return IMVWRK(cof + n - 1); };
            if (nu(1) == 0) {
                q0(i) = 0.0;
                continue;
            }
            each_slot([&](Product& pp, int n) {
                const int e = n <= 3 ? std::abs(nu(n)) : nu(n);
                pp.add(sp(n), ipow(C(sp(n)), e), int_power_slope(C(sp(n)), e));
            });
        }
        q0(i) = RKFT(i) * pf.total() - RKRT(i) * pr.total();
        const double q = mult(i) * q0(i);
        // The partials once a reaction, not once for each species it changes.
        double dpf[kMaxFactors], dpr[kMaxFactors];
        for (int j = 0; j < pf.n; ++j) dpf[j] = pf.partial(j);
        for (int j = 0; j < pr.n; ++j) dpr[j] = pr.partial(j);
        each_change(i, [&](int k, double change) {
            WDOT(k) = WDOT(k) + change * q;
            const double f = change * mult(i);
            for (int j = 0; j < pf.n; ++j) J(k, pf.species[j]) += f * RKFT(i) * dpf[j];
            for (int j = 0; j < pr.n; ++j) J(k, pr.species[j]) -= f * RKRT(i) * dpr[j];
        });
    }

    // Through the third-body concentrations: d M(i)/d C(m) is the efficiency
    // of m, 1 unless listed; the 1s of all reactions summed per row first.
    RView every = RView(RMVWRK.data() + (MVSTRT[RPSPW2] - 1), kk);
    for (int k = 1; k <= kk; ++k) every(k) = 0.0;
    for (int n = 1; n <= ntb; ++n) {
        const int i = IMVWRK(MVSTRT[IPTBRX] + n - 1);
        const double g = a(i) * q0(i);
        if (g == 0.0) continue;
        const int listed = IMVWRK(MVSTRT[IPTBNE] + n - 1);
        each_change(i, [&](int k, double change) {
            const double f = change * g;
            every(k) = every(k) + f;
            for (int l = 1; l <= listed; ++l) {
                const int m = IMVWRK(MVSTRT[IPTBSP] + (n - 1) * ltbs + l - 1);
                J(k, m) += f * (RMVWRK(MVSTRT[RPTBEF] + (n - 1) * ltbs + l - 1) - 1.0);
            }
        });
    }

    for (int m = 1; m <= kk; ++m)
        for (int k = 1; k <= kk; ++k) J(k, m) += every(k);

    // Through a fall-off reaction's own collision partner.
    for (int n = 1; n <= nfo; ++n) {
        const int i = IMVWRK(MVSTRT[IPFORX] + n - 1);
        const int partner = IMVWRK(MVSTRT[IPFOSP] + n - 1);
        if (partner <= 0 || b(i) == 0.0) continue;
        each_change(i, [&](int k, double change) { J(k, partner) += change * b(i) * q0(i); });
    }
}

}  // namespace mx
