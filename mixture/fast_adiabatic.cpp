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
// leaves out is of the order of the step squared (below 1e-11 T).
constexpr double kFinishStep = 1.0e-6;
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
constexpr double kStartTolT = 0.1;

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
    for (int n = 0; n < kMaxTrials; ++n) {
        double h = 0.0, cp = 0.0;
        MVHBMS(T, Y, IMVWRK, RMVWRK, h);
        MVCPBS(T, Y, IMVWRK, RMVWRK, cp);
        const double dT = (H - h) / cp;
        T += std::fmax(std::fmin(dT, T), -kStepLimit * T);
        if (std::fabs(dT) < kStartTolT) return true;
    }
    return false;
}

// The search once the store holds the fixed state of the mixture Y at T0
// (its mole fractions in the store's X, mass fractions in YEQ); false when
// it does not settle (the caller then takes CIEQVQ's own search).
bool newton_on_temperature(int KK, RView Y, double H, double T0, IView IMVWRK, RView RMVWRK, RView YEQ, double& TEQ) {
    CieqvqStore& s = cieqvq_store;
    NameView ENAME(s.ENAME), KNAME(s.KNAME);
    IView IEQ(s.IEQWRK);
    RView REQ(s.REQWRK), X(s.X);
    Trial t{T0, eq_state_enthalpy(REQ), 0.0};
    const double target = eq_enthalpy_target(H);
    auto solve_at = [&](double T) {
        int kerr = EQTRIAL(T, kStartFromLast, KK, ENAME, KNAME, IEQ, REQ, X, YEQ, t.h);
        if (kerr != kerr::kOk) kerr = EQTRIAL(T, kStartFresh, KK, ENAME, KNAME, IEQ, REQ, X, YEQ, t.h);
        t.T = T;
        return kerr == kerr::kOk;
    };

    EquilibriumSlope slope(IMVWRK, RMVWRK, eq_equilibrium_gas_constant(REQ));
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
            slope.restore_elements(YEQ, Y);
            return true;
        }
        const double T = have_lo && have_hi
                             ? between(lo, hi, target)
                             : t.T + std::fmax(std::fmin(dT, kStepLimit * t.T), -kStepLimit * t.T);
        if (!solve_at(T)) return false;
    }
    return false;
}

}  // namespace

EquilibriumSlope::EquilibriumSlope(IView IMVWRK, RView RMVWRK, double R)
    : IMVWRK_(IMVWRK), RMVWRK_(RMVWRK), R_(R) {
    int NREAC = 0, NFIT = 0;
    MVINDX(IMVWRK, RMVWRK, NELEM_, NSPEC_, NREAC, NFIT);
    std::vector<int> ncf(static_cast<std::size_t>(NELEM_ * NSPEC_));
    IView NCF(ncf);
    MVNCF(NELEM_, IMVWRK, RMVWRK, NCF);
    atoms_.assign(ncf.begin(), ncf.end());
    const int n_max = NELEM_ + 1;
    thermo_.resize(static_cast<std::size_t>(2 * NSPEC_));
    rows_.resize(static_cast<std::size_t>(NELEM_));
    system_.resize(static_cast<std::size_t>(n_max * n_max + 2 * n_max));
    weights_.resize(static_cast<std::size_t>(NSPEC_));
    MVWT(IMVWRK, RMVWRK, RView(weights_));
}

void EquilibriumSlope::element_amounts(RView Y, int nb, RView B) {
    RView NCF(atoms_), WT(weights_);
    IView ROW(rows_);
    for (int m = 1; m <= nb; ++m) {
        double b = 0.0;
        for (int k = 1; k <= NSPEC_; ++k) b += NCF(ROW(m) + (k - 1) * NELEM_) * Y(k) / WT(k);
        B(m) = b;
    }
}

void EquilibriumSlope::restore_elements(RView Y, RView Y_IN) {
    const int NELEM = NELEM_, NSPEC = NSPEC_;
    RView NCF(atoms_), WT(weights_);
    IView ROW(rows_);
    int nb = 0;
    for (int i = 1; i <= NELEM; ++i) {
        double bi = 0.0;
        for (int k = 1; k <= NSPEC; ++k) bi += NCF(i + (k - 1) * NELEM) * Y_IN(k);
        if (bi > 0.0) ROW(++nb) = i;
    }
    if (nb == 0) return;
    RView A(system_.data(), nb * nb), C(system_.data() + nb * nb, nb), B(system_.data() + nb * nb + nb, nb);
    auto atoms = [&](int m, int k) { return NCF(ROW(m) + (k - 1) * NELEM); };
    // R du = b_in - b(Y), R_ml = sum_k a_mk a_lk n_k; then n_k *= 1 + sum_m a_mk du_m.
    element_amounts(Y_IN, nb, C);
    element_amounts(Y, nb, B);
    for (int m = 1; m <= nb; ++m) C(m) -= B(m);
    std::fill(A.data(), A.data() + nb * nb, 0.0);
    for (int k = 1; k <= NSPEC; ++k) {
        const double nk = Y(k) / WT(k);
        if (nk == 0.0) continue;
        for (int m = 1; m <= nb; ++m)
            for (int l = 1; l <= nb; ++l) A(m + (l - 1) * nb) += atoms(m, k) * atoms(l, k) * nk;
    }
    int ierr = 0;
    VQULES(nb, A, C, nb, ierr);
    if (ierr != 0) return;
    for (int k = 1; k <= NSPEC; ++k) {
        double s = 0.0;
        for (int m = 1; m <= nb; ++m) s += atoms(m, k) * C(m);
        Y(k) += Y(k) * s;
    }
}

double EquilibriumSlope::at(double T, RView X, RView DLNN) {
    const int NELEM = NELEM_, NSPEC = NSPEC_;
    RView HML(thermo_.data(), NSPEC), CPML(thermo_.data() + NSPEC, NSPEC);
    RView NCF(atoms_);  // atoms of element i in species k at i + (k - 1) * NELEM
    IView ROW(rows_);
    MVHML(T, IMVWRK_, RMVWRK_, HML);
    MVCPML(T, IMVWRK_, RMVWRK_, CPML);

    // Per mole of mixture, ln n_k = -g_k/RT - ln(P/P0) + ln N + sum_i a_ik pi_i
    // with the element amounts b_i fixed: d ln n_k/dT = q_k + v + sum_i a_ik u_i,
    // q_k = h_k/(R T^2), u = d pi/dT, v = d ln N/dT, from
    //   sum_j R_ij u_j + b_i v = -sum_k a_ik x_k q_k   (R_ij = sum_k a_ik a_jk x_k)
    //   sum_j b_j u_j          = -sum_k x_k q_k.
    // Elements absent from the mixture have no row.
    int nb = 0;
    for (int i = 1; i <= NELEM; ++i) {
        double bi = 0.0;
        for (int k = 1; k <= NSPEC; ++k) bi += NCF(i + (k - 1) * NELEM) * X(k);
        if (bi > 0.0) ROW(++nb) = i;
    }
    const int n = nb + 1;
    RView A(system_.data(), n * n), C(system_.data() + n * n, n);
    std::fill(system_.begin(), system_.begin() + n * n + n, 0.0);
    auto atoms = [&](int m, int k) { return NCF(ROW(m) + (k - 1) * NELEM); };
    auto M = [&](int i, int j) -> double& { return A(i + (j - 1) * n); };
    const double RT2 = R_ * T * T;
    double xq = 0.0;
    for (int k = 1; k <= NSPEC; ++k) {
        if (X(k) == 0.0) continue;
        const double x = X(k), q = HML(k) / RT2;
        xq += x * q;
        for (int m = 1; m <= nb; ++m) {
            const double ax = atoms(m, k) * x;
            if (ax == 0.0) continue;
            for (int l = 1; l <= m; ++l) M(m, l) += ax * atoms(l, k);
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

    double W = 0.0, dh = 0.0;
    MVMMWX(X, IMVWRK_, RMVWRK_, W);
    for (int k = 1; k <= NSPEC; ++k) {
        double d = HML(k) / RT2 + C(n);
        for (int m = 1; m <= nb; ++m) d += atoms(m, k) * C(m);
        DLNN(k) = d;
        if (X(k) != 0.0) dh += X(k) * (CPML(k) + HML(k) * d);
    }
    return dh / W;
}

void fast_adiabatic(int KK, RView Y, double H, double P, const double* T_EST, int LOUT, IView IMVWRK, RView RMVWRK,
                    NameView CMVWRK, RView YEQ, double& TEQ) {
    double T0 = T_EST != nullptr ? *T_EST : 0.0;
    if (T_EST != nullptr || frozen_temperature(H, Y, IMVWRK, RMVWRK, T0)) {
        cieqvq_fixed_start(KK, Y, T0, P, LOUT, IMVWRK, RMVWRK, CMVWRK, YEQ);
        if (newton_on_temperature(KK, Y, H, T0, IMVWRK, RMVWRK, YEQ, TEQ)) return;
    }
    if (T_EST != nullptr)
        cieqvq_from_estimate(KK, Y, H, P, *T_EST, LOUT, IMVWRK, RMVWRK, CMVWRK, YEQ, TEQ);
    else
        CIEQVQ(KK, Y, H, P, LOUT, IMVWRK, RMVWRK, CMVWRK, YEQ, TEQ);
}

}  // namespace mx
