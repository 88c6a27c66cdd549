// Reaction rates: MVRATT (temperature only), MVRATX (concentrations) and
// the entry points that convert the caller's composition and assemble.
#include "mvlib/rates.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "mvlib/blocks.h"
#include "mvlib/falloff.h"
#include "mvlib/mvlib.h"
#include "mvlib/powers.h"

namespace mx {

namespace {

// Single-precision 1/3 and 2/3 of the Landau-Teller exponents.
constexpr double kThird = 0.3333333432674408;
constexpr double kTwoThirds = 0.6666666865348816;

// The scratch tables as views of their lengths.
struct Scratch {
    // Several tables change meaning between the stages. spw1 holds S/R - H/RT, then the
    // concentrations; rxw3 holds the equilibrium constants, then the forward rates; rxw1 and rxw2
    // hold the rate constants, which stage 2 scales in place. rxw4 receives the reverse rates and
    // rxw5 the third-body factors.
    RView spw1, rxw1, rxw2, rxw3, rxw4, rxw5;
};

Scratch scratch(RView RMVWRK) {
    const int kk = MVSTRT[NSPEC];
    const int ii = MVSTRT[NREAC];
    // The slots in MVSTRT are 1-based positions, hence the - 1 on the pointer. The views share the
    // storage of RMVWRK, so a second call on the same work array overwrites the results of the
    // first.
    auto at = [&](int slot, int n) { return RView(RMVWRK.data() + (MVSTRT[slot] - 1), n); };
    return {at(RPSPW1, kk), at(RPRXW1, ii), at(RPRXW2, ii), at(RPRXW3, ii), at(RPRXW4, ii), at(RPRXW5, ii)};
}

// Stage 1 on the scratch tables (K lands in RPRXW3, S/R - H/RT in RPSPW1).
void rates_t(double T, IView IMVWRK, RView RMVWRK, const Scratch& s) {
    MVRATT(RMVWRK(MVSTRT[RPRGAS]), RMVWRK(MVSTRT[RPPATM]), T, IMVWRK, RMVWRK, s.spw1, s.rxw1, s.rxw2, s.rxw3);
}

// Stage 2 on the scratch tables: C in RPSPW1, rates to RPRXW3/RPRXW4.
void rates_x(double T, IView IMVWRK, RView RMVWRK, const Scratch& s) {
    MVRATX(T, s.spw1, IMVWRK, RMVWRK, s.rxw1, s.rxw2, s.rxw5, s.rxw3, s.rxw4);
}

void copy_in(RView from, RView to, int n) {
    for (int k = 1; k <= n; ++k) to(k) = from(k);
}

// Both stages from a concentration-kind composition already placed by `conc`.
template <class Conc>
Scratch both_stages(double T, IView IMVWRK, RView RMVWRK, Conc conc) {
    Scratch s = scratch(RMVWRK);
    // Stage 1 has to run before conc, because it leaves S/R - H/RT in spw1, the very table conc
    // then fills with concentrations. In the other order rates_x would read the thermodynamic
    // values as concentrations.
    rates_t(T, IMVWRK, RMVWRK, s);
    conc(s.spw1);
    rates_x(T, IMVWRK, RMVWRK, s);
    return s;
}

void assemble_q(const Scratch& s, RView QDOT) {
    const int ii = MVSTRT[NREAC];
    for (int i = 1; i <= ii; ++i) QDOT(i) = s.rxw3(i) - s.rxw4(i);
}

// Production rates from q; q is formed into RPRXW1 (the scaled forward
// constants are no longer needed).
void assemble_w(IView IMVWRK, RView RMVWRK, const Scratch& s, RView WDOT) {
    const int kk = MVSTRT[NSPEC];
    const int ii = MVSTRT[NREAC];
    const int nspr = MVSTRT[LIMSPR];
    // This shares storage with rxw1, so after the call the forward constants are gone from the
    // work array.
    RView q = s.rxw1;
    assemble_q(s, q);
    for (int k = 1; k <= kk; ++k) WDOT(k) = 0.0;
    for (int n = 1; n <= 6; ++n) {
        for (int i = 1; i <= ii; ++i) {
            const int off = (i - 1) * nspr + n - 1;
            const int k = IMVWRK(MVSTRT[IPRSPC] + off);
            // The integer coefficients carry their sign, negative for reactants, so one sum covers
            // consumption and production. With a coefficient of -2 and q = 3 the species gets -6.
            if (k != 0) WDOT(k) = WDOT(k) + IMVWRK(MVSTRT[IPRCOF] + off) * q(i);
        }
    }
    const int nrs = MVSTRT[NRSRXN];
    // The real coefficients are added on top of the integer pass, not in place of it, so a
    // reaction listed here counts once only if its integer coefficients are zero.
    for (int n = 1; n <= 6; ++n) {
        for (int l = 1; l <= nrs; ++l) {
            const int i = IMVWRK(MVSTRT[IPRSRX] + l - 1);
            const int k = IMVWRK(MVSTRT[IPRSPC] + (i - 1) * nspr + n - 1);
            if (k != 0) WDOT(k) = WDOT(k) + RMVWRK(MVSTRT[RPRSCO] + (l - 1) * nspr + n - 1) * q(i);
        }
    }
}

// Splits the net rate into two nonnegative-coefficient sums: the forward direction destroys
// reactants and creates products, the reverse does the opposite. For a reactant with coefficient
// -2, rf = 5 and rr = 1, CDOT gains 2 and DDOT gains 10; the difference -8 equals -2 * (5 - 1), as
// in assemble_w.
void assemble_cd(IView IMVWRK, RView RMVWRK, const Scratch& s, RView CDOT, RView DDOT) {
    const int kk = MVSTRT[NSPEC];
    const int ii = MVSTRT[NREAC];
    const int nspr = MVSTRT[LIMSPR];
    RView rf = s.rxw3;
    RView rr = s.rxw4;
    for (int k = 1; k <= kk; ++k) {
        CDOT(k) = 0.0;
        DDOT(k) = 0.0;
    }
    for (int i = 1; i <= ii; ++i) {
        for (int n = 1; n <= 3; ++n) {
            const int off = (i - 1) * nspr + n - 1;
            const int kr = IMVWRK(MVSTRT[IPRSPC] + off);
            if (kr != 0) {
                const int nu = std::abs(IMVWRK(MVSTRT[IPRCOF] + off));
                CDOT(kr) = CDOT(kr) + nu * rr(i);
                DDOT(kr) = DDOT(kr) + nu * rf(i);
            }
            // Slot n + 3 is the product slot paired with reactant slot n, so three passes cover
            // all six entries.
            const int kp = IMVWRK(MVSTRT[IPRSPC] + off + 3);
            if (kp != 0) {
                const int nu = IMVWRK(MVSTRT[IPRCOF] + off + 3);
                CDOT(kp) = CDOT(kp) + nu * rf(i);
                DDOT(kp) = DDOT(kp) + nu * rr(i);
            }
        }
    }
    const int nrs = MVSTRT[NRSRXN];
    for (int l = 1; l <= nrs; ++l) {
        const int i = IMVWRK(MVSTRT[IPRSRX] + l - 1);
        for (int n = 1; n <= 3; ++n) {
            const int off = (i - 1) * nspr + n - 1;
            const int roff = (l - 1) * nspr + n - 1;
            const int kr = IMVWRK(MVSTRT[IPRSPC] + off);
            if (kr != 0) {
                const double nu = std::abs(RMVWRK(MVSTRT[RPRSCO] + roff));
                CDOT(kr) = CDOT(kr) + nu * rr(i);
                DDOT(kr) = DDOT(kr) + nu * rf(i);
            }
            const int kp = IMVWRK(MVSTRT[IPRSPC] + off + 3);
            if (kp != 0) {
                const double nu = RMVWRK(MVSTRT[RPRSCO] + roff + 3);
                CDOT(kp) = CDOT(kp) + nu * rf(i);
                DDOT(kp) = DDOT(kp) + nu * rr(i);
            }
        }
    }
}

// Composition converters for the entry-point families.
auto conc_c(RView C, int kk) {
    return [=](RView out) { copy_in(C, out, kk); };
}
auto conc_xp(double P, double T, RView X, IView IMVWRK, RView RMVWRK) {
    return [=](RView out) { MVXTCP(P, T, X, IMVWRK, RMVWRK, out); };
}
auto conc_xr(double RHO, double T, RView X, IView IMVWRK, RView RMVWRK) {
    return [=](RView out) { MVXTCR(RHO, T, X, IMVWRK, RMVWRK, out); };
}
auto conc_yp(double P, double T, RView Y, IView IMVWRK, RView RMVWRK) {
    return [=](RView out) { MVYTCP(P, T, Y, IMVWRK, RMVWRK, out); };
}
auto conc_yr(double RHO, double T, RView Y, IView IMVWRK, RView RMVWRK) {
    return [=](RView out) { MVYTCR(RHO, T, Y, IMVWRK, RMVWRK, out); };
}

void eq_only(double T, IView IMVWRK, RView RMVWRK, RView EQKC) {
    Scratch s = scratch(RMVWRK);
    rates_t(T, IMVWRK, RMVWRK, s);
    // The constants must be copied out of rxw3 before any stage 2 call, which would replace them
    // with forward rates. No composition is needed up to here.
    copy_in(s.rxw3, EQKC, MVSTRT[NREAC]);
}

}  // namespace

bool MVRSUP(IView, std::string& why) {
    why.clear();
    // The checks run in order and the first failure supplies the text, so why is empty exactly
    // when the result is true. They cover what the loops of MVRATT and MVRATX take for granted,
    // such as the fixed count of 6 slots.
    if (MVSTRT[NREAC] > 0 && !MVCONS->reactions_loaded) {
        why = "the file ends before its reaction data";
    } else if (MVSTRT[LIMSPR] != 6) {
        why = "the rate routines need 6 species entries per reaction; this mechanism has " +
              std::to_string(MVSTRT[LIMSPR]);
    } else if (MVSTRT[NRATEP] != 3) {
        why = "the rate routines need 3 rate parameters per reaction; this mechanism has " +
              std::to_string(MVSTRT[NRATEP]);
    } else if (MVSTRT[NFORXN] > 0 && MVSTRT[NFOPAR] < 8) {
        why = "the rate routines need 8 fall-off parameters per reaction; this mechanism has " +
              std::to_string(MVSTRT[NFOPAR]);
    } else if ((MVSTRT[NLTRXN] > 0 || MVSTRT[NRLRXN] > 0) && MVSTRT[NLTPAR] < 2) {
        why = "the rate routines need 2 Landau-Teller parameters per reaction; this mechanism has " +
              std::to_string(MVSTRT[NLTPAR]);
    }
    return why.empty();
}

void MVRATT(double RU, double PATM, double T, IView IMVWRK, RView RMVWRK, RView SMH, RView RKFT,
            RView RKRT, RView EQK) {
    const int ii = MVSTRT[NREAC];
    const int nspr = MVSTRT[LIMSPR];
    // The stride is one more than the number of rate parameters, because each reaction's last
    // entry is a multiplier that MVRATX applies. With NRATEP = 3, reaction 2 starts at RPRATE + 4
    // and its multiplier is at RPRATE + 7.
    const int npar = MVSTRT[NRATEP] + 1;
    const double ALOGT = std::log(T);

    for (int i = 1; i <= ii; ++i) {
        const int r = MVSTRT[RPRATE] + (i - 1) * npar;
        // This is A T**b exp(-E/T) with the power folded into the exponent. The third parameter is
        // divided by T alone, so it has to be stored as a temperature, already divided by the gas
        // constant.
        RKFT(i) = RMVWRK(r) * std::exp(RMVWRK(r + 1) * ALOGT - RMVWRK(r + 2) / T);
    }

    const int nlt = MVSTRT[NLTRXN];
    const int nrl = MVSTRT[NRLRXN];
    double TP1 = 0.0, TP2 = 0.0;
    if (nlt > 0 || nrl > 0) {
        TP1 = std::pow(T, kThird);
        TP2 = std::pow(T, kTwoThirds);
    }
    const int nltp = MVSTRT[NLTPAR];
    // The Landau-Teller factor multiplies the Arrhenius value and must come before the reverse
    // constants are formed, since those are derived from the finished RKFT.
    for (int n = 1; n <= nlt; ++n) {
        const int i = IMVWRK(MVSTRT[IPLTRX] + n - 1);
        const int p = MVSTRT[RPLTPA] + (n - 1) * nltp;
        RKFT(i) = RKFT(i) * std::exp(RMVWRK(p) / TP1 + RMVWRK(p + 1) / TP2);
    }

    MVSMH(T, IMVWRK, RMVWRK, SMH);
    const double VLNMAX = MACH->VLNMAX;
    // The concentration of an ideal gas at PATM and T. Raised to the mole change, it turns the
    // pressure equilibrium constant into the one in concentrations.
    const double PFAC = PATM / (RU * T);
    // The sum over the slots and the mole change in one pass.
    for (int i = 1; i <= ii; ++i) {
        double SUMSMH = 0.0;
        int NUSUM = 0;
        for (int n = 1; n <= 6; ++n) {
            const int off = (i - 1) * nspr + n - 1;
            const int k = IMVWRK(MVSTRT[IPRSPC] + off);
            const int nu = IMVWRK(MVSTRT[IPRCOF] + off);
            if (k != 0) SUMSMH = SUMSMH + nu * SMH(k);
            // The mole change is the signed sum of the coefficients. For A + B = C it is -1 - 1 +
            // 1 = -1, so the constant is divided by PFAC once.
            NUSUM += nu;
        }
        // The cap at VLNMAX keeps exp from overflowing when the sum is very large; there is no
        // lower cap, so a very negative sum may underflow to 0, which the floor on EQK below
        // allows for.
        const double K = SUMSMH != 0.0 ? std::exp(std::min(SUMSMH, VLNMAX)) : 1.0;
        EQK(i) = ipow(PFAC, NUSUM) * K;
    }

    // Real coefficients replace both the sum and the mole change.
    const int nrs = MVSTRT[NRSRXN];
    // This pass overwrites what the integer pass left in EQK, and has to stay ahead of the reverse
    // constants that divide by it. RNU can be fractional, which is why pow is used here and not
    // ipow.
    for (int l = 1; l <= nrs; ++l) {
        const int i = IMVWRK(MVSTRT[IPRSRX] + l - 1);
        double SUMSMH = 0.0;
        double RNU = 0.0;
        for (int n = 1; n <= 6; ++n) {
            const int k = IMVWRK(MVSTRT[IPRSPC] + (i - 1) * nspr + n - 1);
            const double nu = RMVWRK(MVSTRT[RPRSCO] + (l - 1) * nspr + n - 1);
            if (k != 0) SUMSMH = SUMSMH + nu * SMH(k);
            RNU = RNU + nu;
        }
        EQK(i) = SUMSMH != 0.0 ? std::exp(std::min(SUMSMH, VLNMAX)) : 1.0;
        EQK(i) = std::pow(PFAC, RNU) * EQK(i);
    }

    const double VSMALL = MACH->VSMALL;
    for (int i = 1; i <= ii; ++i) {
        RKRT(i) = 0.0;
        // The reverse constant follows from kf / K, with K held at VSMALL or more so that an
        // underflowed K does not divide by zero. A reaction whose flag is not positive keeps a
        // reverse constant of 0, though its EQK is still filled.
        if (IMVWRK(MVSTRT[IPRREV] + i - 1) > 0) RKRT(i) = RKFT(i) / std::max(EQK(i), VSMALL);
    }

    const int nrv = MVSTRT[NRVRXN];
    // Reactions with their own reverse parameters replace the value derived from K. EQK is then
    // formed again as kf / kr, so the three tables stay consistent.
    for (int n = 1; n <= nrv; ++n) {
        const int i = IMVWRK(MVSTRT[IPRVRX] + n - 1);
        const int r = MVSTRT[RPRVPA] + (n - 1) * npar;
        RKRT(i) = RMVWRK(r) * std::exp(RMVWRK(r + 1) * ALOGT - RMVWRK(r + 2) / T);
        EQK(i) = RKFT(i) / RKRT(i);
    }

    // The reverse Landau-Teller factor multiplies RKRT, so it must follow the loop above, which
    // assigns RKRT afresh and would discard it. EQK is updated once more for the same reason as
    // there.
    for (int n = 1; n <= nrl; ++n) {
        const int i = IMVWRK(MVSTRT[IPRLRX] + n - 1);
        const int p = MVSTRT[RPRLPA] + (n - 1) * nltp;
        RKRT(i) = RKRT(i) * std::exp(RMVWRK(p) / TP1 + RMVWRK(p + 1) / TP2);
        EQK(i) = RKFT(i) / RKRT(i);
    }
}

// RKFT and RKRT are both input and output: they come in as the constants from MVRATT and leave
// scaled by fall-off, third body and multiplier. Calling this twice without refilling them would
// apply the factors twice.
void MVRATX(double T, RView C, IView IMVWRK, RView RMVWRK, RView RKFT, RView RKRT, RView CTB,
            RView RKF, RView RKR) {
    const int ii = MVSTRT[NREAC];
    const int nspr = MVSTRT[LIMSPR];
    const int npar = MVSTRT[NRATEP] + 1;

    for (int i = 1; i <= ii; ++i) {
        CTB(i) = 1.0;
        RKF(i) = 0.0;
        RKR(i) = 0.0;
    }

    third_body_concentrations(C, IMVWRK, RMVWRK, CTB);

    const int nfo = MVSTRT[NFORXN];
    if (nfo > 0) {
        const double ALOGT = std::log(T);
        for (int n = 1; n <= nfo; ++n) {
            const auto [i, form, partner, p, RKLOW] = falloff_entry(n, T, ALOGT, IMVWRK, RMVWRK);
            double PR;
            if (partner > 0) {
                PR = RKLOW * C(partner) / RKFT(i);
            } else {
                // Here the third-body concentration goes into the reduced pressure, so CTB is
                // reset to 1; otherwise the loop below would multiply the rate by it a second
                // time. With a single collision partner CTB plays no part in PR and is left as it
                // is.
                PR = RKLOW * CTB(i) / RKFT(i);
                CTB(i) = 1.0;
            }
            // k-infinity underflowed to 0: the limit Pr -> infinity, where F -> Fc (k0 M = 0
            // too would give 0/0; the rate constant k-infinity F is 0 either way).
            if (RKFT(i) == 0.0) PR = std::numeric_limits<double>::infinity();
            const bool high_limit = std::isinf(PR);
            // PR / (1 + PR) would be NaN for an infinite PR, so the limit 1 is put in directly.
            // For PR = 3 the factor is 0.75, and for a small PR it approaches PR, which makes the
            // rate proportional to the collider's concentration.
            double PCOR = high_limit ? 1.0 : PR / (1.0 + PR);
            if (form > 1) PCOR = falloff_broadening(form, PR, high_limit, T, RMVWRK.sub(p - 1), nullptr) * PCOR;
            // Both directions get the same factor, so their ratio, the equilibrium constant, is
            // unchanged by fall-off.
            RKFT(i) = PCOR * RKFT(i);
            RKRT(i) = PCOR * RKRT(i);
        }
    }

    for (int i = 1; i <= ii; ++i) {
        // The multiplier is the last entry of the reaction's rate record. It scales both
        // directions alike, so it changes the speed of a reaction but not its equilibrium.
        const double factor = RMVWRK(MVSTRT[RPRATE] + (i - 1) * npar + npar - 1);
        RKFT(i) = RKFT(i) * CTB(i) * factor;
        RKRT(i) = RKRT(i) * CTB(i) * factor;
    }

    // An index 0 in a tested slot would address C(0): such a slot counts as 1.
    auto cpow = [&](int k, int nu) { return k != 0 ? ipow(C(k), nu) : 1.0; };
    auto rpow = [&](int k, double nu) { return k != 0 ? std::pow(C(k), nu) : 1.0; };

    for (int i = 1; i <= ii; ++i) {
        const int cof = MVSTRT[IPRCOF] + (i - 1) * nspr;
        const int spc = MVSTRT[IPRSPC] + (i - 1) * nspr;
        auto nu = [&](int n) { return IMVWRK(cof + n - 1); };
        auto sp = [&](int n) { return IMVWRK(spc + n - 1); };
        // A zero first coefficient leaves both rates at the 0 set above; a reaction of this kind
        // gets its rates from the real-coefficient or changed-order pass, if it is listed there.
        if (nu(1) == 0) continue;
        // Reactant coefficients are negative, so their size is the exponent: for 2A + B the slots
        // hold -2 and -1 and the rate is RKFT * C(A)**2 * C(B). Product coefficients in slots 4 to
        // 6 are used as they stand.
        RKF(i) = cpow(sp(1), std::abs(nu(1))) * RKFT(i);
        RKR(i) = cpow(sp(4), nu(4)) * RKRT(i);
        // Slot 3 is looked at only when slot 2 is filled, and slot 6 only when slot 5 is, so the
        // species of a side must be stored without gaps. rate_jacobian.cpp follows the same rule
        // and must change with this.
        if (sp(2) != 0) {
            RKF(i) = RKF(i) * ipow(C(sp(2)), std::abs(nu(2)));
            if (sp(3) != 0) RKF(i) = RKF(i) * ipow(C(sp(3)), std::abs(nu(3)));
        }
        if (sp(5) != 0) {
            RKR(i) = RKR(i) * ipow(C(sp(5)), nu(5));
            if (sp(6) != 0) RKR(i) = RKR(i) * ipow(C(sp(6)), nu(6));
        }
    }

    const int nrs = MVSTRT[NRSRXN];
    for (int l = 1; l <= nrs; ++l) {
        const int i = IMVWRK(MVSTRT[IPRSRX] + l - 1);
        const int spc = MVSTRT[IPRSPC] + (i - 1) * nspr;
        const int rco = MVSTRT[RPRSCO] + (l - 1) * nspr;
        auto nu = [&](int n) { return RMVWRK(rco + n - 1); };
        auto sp = [&](int n) { return IMVWRK(spc + n - 1); };
        // These are assignments, so a reaction with real coefficients starts over from its scaled
        // constants and anything from the integer pass is dropped.
        RKF(i) = rpow(sp(1), std::abs(nu(1))) * RKFT(i);
        RKR(i) = rpow(sp(4), nu(4)) * RKRT(i);
        if (sp(2) != 0) {
            RKF(i) = RKF(i) * std::pow(C(sp(2)), std::abs(nu(2)));
            if (sp(3) != 0) RKF(i) = RKF(i) * std::pow(C(sp(3)), std::abs(nu(3)));
        }
        if (sp(5) != 0) {
            RKR(i) = RKR(i) * std::pow(C(sp(5)), nu(5));
            if (sp(6) != 0) RKR(i) = RKR(i) * std::pow(C(sp(6)), nu(6));
        }
    }

    const int nor = MVSTRT[NORRXN];
    const int lord = MVSTRT[LIMORD];
    // Changed orders come last and start again from the scaled constants, so they win over both
    // passes above. The sign of the stored species picks the direction: -3 with order 0.5
    // multiplies the forward rate by C(3)**0.5, +3 the reverse rate, and 0 marks an unused entry.
    for (int l = 1; l <= nor; ++l) {
        const int i = IMVWRK(MVSTRT[IPORRX] + l - 1);
        RKF(i) = RKFT(i);
        RKR(i) = RKRT(i);
        for (int m = 1; m <= lord; ++m) {
            const int k = IMVWRK(MVSTRT[IPORSP] + (l - 1) * lord + m - 1);
            const double order = RMVWRK(MVSTRT[RPORDV] + (l - 1) * lord + m - 1);
            if (k < 0) {
                RKF(i) = RKF(i) * std::pow(C(-k), order);
            } else if (k > 0) {
                RKR(i) = RKR(i) * std::pow(C(k), order);
            }
        }
    }
}

// ---- rates of progress ----
void MVQC(double T, RView C, IView IMVWRK, RView RMVWRK, RView QDOT) {
    // The families below differ in the converter that fills the concentrations and in the assembly
    // applied at the end. Each call evaluates both stages anew and overwrites the scratch tables.
    assemble_q(both_stages(T, IMVWRK, RMVWRK, conc_c(C, MVSTRT[NSPEC])), QDOT);
}
void MVQXP(double P, double T, RView X, IView IMVWRK, RView RMVWRK, RView QDOT) {
    assemble_q(both_stages(T, IMVWRK, RMVWRK, conc_xp(P, T, X, IMVWRK, RMVWRK)), QDOT);
}
void MVQXR(double RHO, double T, RView X, IView IMVWRK, RView RMVWRK, RView QDOT) {
    assemble_q(both_stages(T, IMVWRK, RMVWRK, conc_xr(RHO, T, X, IMVWRK, RMVWRK)), QDOT);
}
void MVQYP(double P, double T, RView Y, IView IMVWRK, RView RMVWRK, RView QDOT) {
    assemble_q(both_stages(T, IMVWRK, RMVWRK, conc_yp(P, T, Y, IMVWRK, RMVWRK)), QDOT);
}
void MVQYR(double RHO, double T, RView Y, IView IMVWRK, RView RMVWRK, RView QDOT) {
    assemble_q(both_stages(T, IMVWRK, RMVWRK, conc_yr(RHO, T, Y, IMVWRK, RMVWRK)), QDOT);
}

// ---- production rates ----
void MVWC(double T, RView C, IView IMVWRK, RView RMVWRK, RView WDOT) {
    assemble_w(IMVWRK, RMVWRK, both_stages(T, IMVWRK, RMVWRK, conc_c(C, MVSTRT[NSPEC])), WDOT);
}
void MVWXP(double P, double T, RView X, IView IMVWRK, RView RMVWRK, RView WDOT) {
    assemble_w(IMVWRK, RMVWRK, both_stages(T, IMVWRK, RMVWRK, conc_xp(P, T, X, IMVWRK, RMVWRK)), WDOT);
}
void MVWXR(double RHO, double T, RView X, IView IMVWRK, RView RMVWRK, RView WDOT) {
    assemble_w(IMVWRK, RMVWRK, both_stages(T, IMVWRK, RMVWRK, conc_xr(RHO, T, X, IMVWRK, RMVWRK)), WDOT);
}
void MVWYP(double P, double T, RView Y, IView IMVWRK, RView RMVWRK, RView WDOT) {
    assemble_w(IMVWRK, RMVWRK, both_stages(T, IMVWRK, RMVWRK, conc_yp(P, T, Y, IMVWRK, RMVWRK)), WDOT);
}
void MVWYR(double RHO, double T, RView Y, IView IMVWRK, RView RMVWRK, RView WDOT) {
    assemble_w(IMVWRK, RMVWRK, both_stages(T, IMVWRK, RMVWRK, conc_yr(RHO, T, Y, IMVWRK, RMVWRK)), WDOT);
}

// ---- creation and destruction ----
void MVCDC(double T, RView C, IView IMVWRK, RView RMVWRK, RView CDOT, RView DDOT) {
    assemble_cd(IMVWRK, RMVWRK, both_stages(T, IMVWRK, RMVWRK, conc_c(C, MVSTRT[NSPEC])), CDOT, DDOT);
}
void MVCDXP(double P, double T, RView X, IView IMVWRK, RView RMVWRK, RView CDOT, RView DDOT) {
    assemble_cd(IMVWRK, RMVWRK, both_stages(T, IMVWRK, RMVWRK, conc_xp(P, T, X, IMVWRK, RMVWRK)), CDOT, DDOT);
}
void MVCDXR(double RHO, double T, RView X, IView IMVWRK, RView RMVWRK, RView CDOT, RView DDOT) {
    assemble_cd(IMVWRK, RMVWRK, both_stages(T, IMVWRK, RMVWRK, conc_xr(RHO, T, X, IMVWRK, RMVWRK)), CDOT, DDOT);
}
void MVCDYP(double P, double T, RView Y, IView IMVWRK, RView RMVWRK, RView CDOT, RView DDOT) {
    assemble_cd(IMVWRK, RMVWRK, both_stages(T, IMVWRK, RMVWRK, conc_yp(P, T, Y, IMVWRK, RMVWRK)), CDOT, DDOT);
}
void MVCDYR(double RHO, double T, RView Y, IView IMVWRK, RView RMVWRK, RView CDOT, RView DDOT) {
    assemble_cd(IMVWRK, RMVWRK, both_stages(T, IMVWRK, RMVWRK, conc_yr(RHO, T, Y, IMVWRK, RMVWRK)), CDOT, DDOT);
}

// ---- equilibrium constants ----
void MVEQC(double T, RView, IView IMVWRK, RView RMVWRK, RView EQKC) { eq_only(T, IMVWRK, RMVWRK, EQKC); }
// The unnamed pressure, density and composition arguments are ignored in this family: the
// constants depend on temperature alone, so all five entry points give the same result for the
// same T.
void MVEQXP(double, double T, RView, IView IMVWRK, RView RMVWRK, RView EQKC) { eq_only(T, IMVWRK, RMVWRK, EQKC); }
void MVEQXR(double, double T, RView, IView IMVWRK, RView RMVWRK, RView EQKC) { eq_only(T, IMVWRK, RMVWRK, EQKC); }
void MVEQYP(double, double T, RView, IView IMVWRK, RView RMVWRK, RView EQKC) { eq_only(T, IMVWRK, RMVWRK, EQKC); }
void MVEQYR(double, double T, RView, IView IMVWRK, RView RMVWRK, RView EQKC) { eq_only(T, IMVWRK, RMVWRK, EQKC); }

// ---- rates and constants ----
void MVKFKR(double P, double T, RView X, IView IMVWRK, RView RMVWRK, RView FWDK, RView REVK) {
    Scratch s = both_stages(T, IMVWRK, RMVWRK, conc_xp(P, T, X, IMVWRK, RMVWRK));
    const int ii = MVSTRT[NREAC];
    // After stage 2 these tables hold the rates of progress with the concentration products
    // included, not the bare rate constants that MVKFRT returns.
    copy_in(s.rxw3, FWDK, ii);
    copy_in(s.rxw4, REVK, ii);
}

void MVKFRT(double, double T, IView IMVWRK, RView RMVWRK, RView RKFT, RView RKRT) {
    Scratch s = scratch(RMVWRK);
    // Stopping after stage 1 yields the constants before fall-off, third-body factors and the
    // multiplier, the form that MVWYPK takes as input. The pressure argument is not used.
    rates_t(T, IMVWRK, RMVWRK, s);
    const int ii = MVSTRT[NREAC];
    copy_in(s.rxw1, RKFT, ii);
    copy_in(s.rxw2, RKRT, ii);
}

void MVWYPK(double P, double T, RView Y, RView RKFT, RView RKRT, IView IMVWRK, RView RMVWRK, RView WDOT) {
    Scratch s = scratch(RMVWRK);
    const int ii = MVSTRT[NREAC];
    // The caller's constants stand in for stage 1. They are copied because MVRATX scales its
    // constants in place and assemble_w then reuses rxw1 for q; working on the originals would
    // spoil them for the next call.
    copy_in(RKFT, s.rxw1, ii);
    copy_in(RKRT, s.rxw2, ii);
    MVYTCP(P, T, Y, IMVWRK, RMVWRK, s.spw1);
    // T still matters here although the constants are given, since the concentrations and the
    // fall-off terms are evaluated at it. It should be the temperature the constants were formed
    // at.
    rates_x(T, IMVWRK, RMVWRK, s);
    assemble_w(IMVWRK, RMVWRK, s, WDOT);
}

}  // namespace mx
