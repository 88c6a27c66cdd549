#include "mixture/fast_adiabatic.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "eqlib/eqlib.h"
#include "mixture/mixture.h"
#include "mixture/state.h"
#include "mvlib/mvlib.h"
#include "vqlib/vqlib.h"

namespace mx {

namespace {

// A Newton step below this share of T ends the search: the state is moved
// along its own slope to the step's end, composition included; what that
// leaves out is of the order of the step squared (about 3e-10 T at most seen
// on GRI-Mech 3.0 tables; 1e-4 would leave 3e-8).
constexpr double kFinishStep = 1.0e-5;
constexpr int kMaxTrials = 30;
// Before the root is bracketed a step moves T by at most this share.
constexpr double kStepLimit = 0.5;
// The solver's start options: afresh, or from the state in the arrays with
// its basis re-estimated.
constexpr int kStartFresh = 1;
constexpr int kStartFromLast = 3;
// Without an estimate the search starts where the mixture, frozen, has the
// enthalpy asked for (its own temperature), found to within kStartTolT (K)
// by Newton's method from kFrozenFirst (K).
constexpr double kFrozenFirst = 1500.0;
constexpr double kStartTolT = 1.0;
constexpr int kMaxFrozenSteps = 30;
// The largest share of an element's amount the solver's tolerance leaves
// out of a solution (about 1e-9 seen); more means no solution of this mixture.
constexpr double kBalanceLeft = 1.0e-6;

struct Trial {
    double T = 0.0, h = 0.0, slope = 0.0;
};

// The next temperature between the trials nearest the root on either side:
// T against h through both ends with their slopes (the curvature of h(T)
// changes sign where the composition shifts most, and one slope misleads
// there); a cubic that leaves the bracket gives way to the straight line.
double between(const Trial& lo, const Trial& hi, double target) {
    const double dh = hi.h - lo.h;
    const double u = (target - lo.h) / dh;
    const double m0 = dh / lo.slope, m1 = dh / hi.slope;
    const double u2 = u * u, u3 = u2 * u;
    const double T = (2 * u3 - 3 * u2 + 1) * lo.T + (u3 - 2 * u2 + u) * m0 + (3 * u2 - 2 * u3) * hi.T + (u3 - u2) * m1;
    return T > lo.T && T < hi.T ? T : lo.T + u * (hi.T - lo.T);
}

// The temperature at which the mixture Y, frozen, has the enthalpy H, by
// Newton's method to within kStartTolT; where the search starts. False when
// it does not settle.
bool frozen_temperature(double H, RView Y, IView IMVWRK, RView RMVWRK, double& T) {
    T = kFrozenFirst;
    for (int n = 0; n < kMaxFrozenSteps; ++n) {
        double h = 0.0, cp = 0.0;
        MVHBMS(T, Y, IMVWRK, RMVWRK, h);
        MVCPBS(T, Y, IMVWRK, RMVWRK, cp);
        const double dT = (H - h) / cp;
        T += std::fmax(std::fmin(dT, T), -kStepLimit * T);  // T at most doubled or halved
        if (std::fabs(dT) < kStartTolT) return true;
    }
    return false;
}

// Along a chain the store holds the neighbour's solution: the mixture Y at
// P takes its place and the fixed state at T_EST is solved from it, with no
// fresh start; h its enthalpy. False when the store holds no solution of
// this mechanism's layout or the solver does not take the start.
bool from_neighbour(int KK, RView Y, double P, double T_EST, IView IMVWRK, RView RMVWRK, RView YEQ, double& h) {
    CieqvqStore& s = cieqvq_store;
    double RU = 0.0, RUC = 0.0, PATM = 0.0;
    MVRP(IMVWRK, RMVWRK, RU, RUC, PATM);
    int NELEM = 0, NSPEC = 0, NREAC = 0, NFIT = 0;
    MVINDX(IMVWRK, RMVWRK, NELEM, NSPEC, NREAC, NFIT);
    if (s.cleared_for_nelem != NELEM || s.cleared_for_nspec != NSPEC || KK != NSPEC) return false;
    for (int k = 1; k <= KK; ++k)
        if (Y(k) < 0.0) return false;  // CIEQVQ's to report
    RView X(s.X);
    MVYTX(Y, IMVWRK, RMVWRK, X);
    IView IEQ(s.IEQWRK);
    RView REQ(s.REQWRK);
    if (EQREPOSE(X, P / PATM, NELEM, NSPEC, IEQ, REQ) != kerr::kOk) return false;
    return EQTRIAL(T_EST, kStartFromLast, KK, NameView(s.ENAME), NameView(s.KNAME), IEQ, REQ, X, YEQ, h) ==
           kerr::kOk;
}

// The search once the store holds the fixed state of the mixture Y at T0,
// of enthalpy h0 (its mole fractions in the store's X, mass fractions in
// YEQ); false when it does not settle (the caller then takes CIEQVQ's own
// search).
bool newton_on_temperature(int KK, RView Y, double H, double T0, double h0, IView IMVWRK, RView RMVWRK, RView YEQ,
                           double& TEQ) {
    CieqvqStore& s = cieqvq_store;
    NameView ENAME(s.ENAME), KNAME(s.KNAME);
    IView IEQ(s.IEQWRK);
    RView REQ(s.REQWRK), X(s.X);
    Trial t{T0, h0, 0.0};
    const double target = eq_enthalpy_target(H);
    auto solve_at = [&](double T) {
        int kerr = EQTRIAL(T, kStartFromLast, KK, ENAME, KNAME, IEQ, REQ, X, YEQ, t.h);
        if (kerr != kerr::kOk) kerr = EQTRIAL(T, kStartFresh, KK, ENAME, KNAME, IEQ, REQ, X, YEQ, t.h);
        t.T = T;
        return kerr == kerr::kOk;
    };

    EquilibriumSlope slope(IMVWRK, RMVWRK, eq_equilibrium_gas_constant(REQ), Y);
    std::vector<double> dlnn(static_cast<std::size_t>(KK));
    RView DLNN(dlnn);
    Trial lo, hi;
    bool have_lo = false, have_hi = false;
    for (int n = 0; n < kMaxTrials; ++n) {
        t.slope = slope.at(t.T, X, DLNN);
        if (!(t.slope > 0.0)) return false;
        if (t.h <= target && (!have_lo || t.T > lo.T)) lo = t, have_lo = true;
        if (t.h >= target && (!have_hi || t.T < hi.T)) hi = t, have_hi = true;
        const double dT = (target - t.h) / t.slope;
        if (std::fabs(dT) <= kFinishStep * t.T) {
            TEQ = t.T + dT;
            for (int k = 1; k <= KK; ++k) YEQ(k) += YEQ(k) * DLNN(k) * dT;
            // More than the solver's tolerance would leave is no solution.
            return slope.restore_elements(YEQ, Y) <= kBalanceLeft;
        }
        const double T = have_lo && have_hi
                             ? between(lo, hi, target)
                             : t.T + std::fmax(std::fmin(dT, kStepLimit * t.T), -kStepLimit * t.T);
        // The next trial starts from this state moved along its slope (d ln x
        // in place of d ln n: the next trial's slope overwrites it).
        const double v = slope.total_mols_shift();
        for (int k = 1; k <= KK; ++k) DLNN(k) -= v;
        EQSHIFT(T - t.T, DLNN, IEQ, REQ);
        if (!solve_at(T)) return false;
    }
    return false;
}

}  // namespace

EquilibriumSlope::EquilibriumSlope(IView IMVWRK, RView RMVWRK, double R, RView Y)
    : IMVWRK_(IMVWRK), RMVWRK_(RMVWRK), R_(R) {
    int NREAC = 0, NFIT = 0;
    MVINDX(IMVWRK, RMVWRK, NELEM_, NSPEC_, NREAC, NFIT);
    std::vector<int> ncf(static_cast<std::size_t>(NELEM_ * NSPEC_));
    IView NCF(ncf);
    MVNCF(NELEM_, IMVWRK, RMVWRK, NCF);
    atoms_.assign(ncf.begin(), ncf.end());
    const int n_max = NELEM_ + 1;
    thermo_.resize(static_cast<std::size_t>(2 * NSPEC_));
    rows_.resize(static_cast<std::size_t>(NELEM_ * NSPEC_));
    system_.resize(static_cast<std::size_t>(n_max * n_max + n_max));
    weights_.resize(static_cast<std::size_t>(NSPEC_));
    MVWT(IMVWRK, RMVWRK, RView(weights_));
    nb_ = select_elements(Y);
}

int EquilibriumSlope::select_elements(RView Z) {
    RView NCF(atoms_);  // atoms of element i in species k at i + (k - 1) * NELEM_
    RView PACKED(rows_);
    int nb = 0;
    absent_.assign(static_cast<std::size_t>(NSPEC_), 0);
    IView ABSENT(absent_);
    for (int i = 1; i <= NELEM_; ++i) {
        double bi = 0.0;
        for (int k = 1; k <= NSPEC_; ++k) bi += NCF(i + (k - 1) * NELEM_) * Z(k);
        if (!(bi > 0.0)) {
            for (int k = 1; k <= NSPEC_; ++k)
                if (NCF(i + (k - 1) * NELEM_) != 0.0) ABSENT(k) = 1;
            continue;
        }
        ++nb;
        for (int k = 1; k <= NSPEC_; ++k) PACKED(nb + (k - 1) * NELEM_) = NCF(i + (k - 1) * NELEM_);
    }
    // Species by species, nb atoms each, packed (no entry is overwritten
    // before it is read: nb <= NELEM_).
    for (int k = 1; k <= NSPEC_; ++k)
        for (int m = 1; m <= nb; ++m) PACKED(m + (k - 1) * nb) = PACKED(m + (k - 1) * NELEM_);
    return nb;
}

double EquilibriumSlope::restore_elements(RView Y, RView Y_IN) {
    const int NSPEC = NSPEC_;
    RView WT(weights_);
    IView ABSENT(absent_);
    // An element the mixture lacks has no amount to balance: what the
    // solver's tolerance left of its species goes.
    for (int k = 1; k <= NSPEC; ++k)
        if (ABSENT(k)) Y(k) = 0.0;
    const int nb = nb_;
    if (nb == 0) return 0.0;
    RView A(system_.data(), nb * nb), C(system_.data() + nb * nb, nb);
    auto atoms_of = [&](int k) { return RView(rows_.data() + (k - 1) * nb, nb); };
    // R du = b_in - b(Y), R_ml = sum_k a_mk a_lk n_k; then n_k *= 1 + sum_m a_mk du_m.
    std::fill(system_.begin(), system_.begin() + nb * nb + nb, 0.0);
    for (int k = 1; k <= NSPEC; ++k) {
        const double nk = Y(k) / WT(k), dn = Y_IN(k) / WT(k) - nk;
        const RView AK = atoms_of(k);
        for (int m = 1; m <= nb; ++m) {
            const double an = AK(m) * nk;
            C(m) += AK(m) * dn;
            if (an == 0.0) continue;
            for (int l = 1; l <= m; ++l) A(m + (l - 1) * nb) += an * AK(l);
        }
    }
    double worst = 0.0;
    for (int m = 1; m <= nb; ++m) {
        double b = 0.0;
        for (int k = 1; k <= NSPEC; ++k) b += atoms_of(k)(m) * Y_IN(k) / WT(k);
        worst = std::fmax(worst, std::fabs(C(m)) / b);
        for (int l = 1; l < m; ++l) A(l + (m - 1) * nb) = A(m + (l - 1) * nb);
    }
    int ierr = 0;
    VQULES(nb, A, C, nb, ierr);
    if (ierr != 0) return HUGE_VAL;
    for (int k = 1; k <= NSPEC; ++k) {
        const RView AK = atoms_of(k);
        double s = 0.0;
        for (int m = 1; m <= nb; ++m) s += AK(m) * C(m);
        Y(k) += Y(k) * s;
    }
    return worst;
}

double EquilibriumSlope::at(double T, RView X, RView DLNN) {
    const int NSPEC = NSPEC_;
    RView HML(thermo_.data(), NSPEC), CPML(thermo_.data() + NSPEC, NSPEC);
    MVHML(T, IMVWRK_, RMVWRK_, HML);
    MVCPML(T, IMVWRK_, RMVWRK_, CPML);

    // Per mole of mixture, ln n_k = -g_k/RT - ln(P/P0) + ln N + sum_i a_ik pi_i
    // with the element amounts b_i fixed: d ln n_k/dT = q_k + v + sum_i a_ik u_i,
    // q_k = h_k/(R T^2), u = d pi/dT, v = d ln N/dT, from
    //   sum_j R_ij u_j + b_i v = -sum_k a_ik x_k q_k   (R_ij = sum_k a_ik a_jk x_k)
    //   sum_j b_j u_j          = -sum_k x_k q_k.
    // Elements absent from the mixture have no row.
    const int nb = nb_;
    const int n = nb + 1;
    RView A(system_.data(), n * n), C(system_.data() + n * n, n);
    std::fill(system_.begin(), system_.begin() + n * n + n, 0.0);
    auto atoms_of = [&](int k) { return RView(rows_.data() + (k - 1) * nb, nb); };
    auto M = [&](int i, int j) -> double& { return A(i + (j - 1) * n); };
    const double RT2 = R_ * T * T;
    double xq = 0.0;
    for (int k = 1; k <= NSPEC; ++k) {
        if (X(k) == 0.0) continue;
        const double x = X(k), q = HML(k) / RT2;
        const RView AK = atoms_of(k);
        xq += x * q;
        for (int m = 1; m <= nb; ++m) {
            const double ax = AK(m) * x;
            if (ax == 0.0) continue;
            for (int l = 1; l <= m; ++l) M(m, l) += ax * AK(l);
            M(m, n) += ax;
            C(m) -= ax * q;
        }
    }
    for (int m = 1; m <= nb; ++m) {
        for (int l = 1; l < m; ++l) M(l, m) = M(m, l);
        M(n, m) = M(m, n);
    }
    C(n) = -xq;
    int ierr = 0;
    VQULES(n, A, C, n, ierr);
    if (ierr != 0) return 0.0;
    dlnN_ = C(n);

    double W = 0.0, dh = 0.0;
    MVMMWX(X, IMVWRK_, RMVWRK_, W);
    for (int k = 1; k <= NSPEC; ++k) {
        const RView AK = atoms_of(k);
        double d = HML(k) / RT2 + C(n);
        for (int m = 1; m <= nb; ++m) d += AK(m) * C(m);
        DLNN(k) = d;
        if (X(k) != 0.0) dh += X(k) * (CPML(k) + HML(k) * d);
    }
    return dh / W;
}

void fast_adiabatic(int KK, RView Y, double H, double P, const double* T_EST, int LOUT, IView IMVWRK, RView RMVWRK,
                    NameView CMVWRK, RView YEQ, double& TEQ) {
    double h0 = 0.0;
    if (T_EST != nullptr && from_neighbour(KK, Y, P, *T_EST, IMVWRK, RMVWRK, YEQ, h0) &&
        newton_on_temperature(KK, Y, H, *T_EST, h0, IMVWRK, RMVWRK, YEQ, TEQ))
        return;
    double T0 = T_EST != nullptr ? *T_EST : 0.0;
    if (T_EST != nullptr || frozen_temperature(H, Y, IMVWRK, RMVWRK, T0)) {
        cieqvq_fixed_start(KK, Y, T0, P, LOUT, IMVWRK, RMVWRK, CMVWRK, YEQ);
        if (newton_on_temperature(KK, Y, H, T0, eq_state_enthalpy(RView(cieqvq_store.REQWRK)), IMVWRK, RMVWRK, YEQ,
                                  TEQ))
            return;
    }
    cieqvq_sized(KK, Y, H, P, T_EST, LOUT, IMVWRK, RMVWRK, CMVWRK, YEQ, TEQ);
}

}  // namespace mx
