// Damped Newton on the block-tridiagonal system of all inner points, with
// false time steps when a steady attempt fails.
#include <Eigen/Dense>
#include <algorithm>
#include <boost/math/special_functions/erf.hpp>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "flamelet/blocks.h"
#include "flamelet/crew.h"
#include "flamelet/flamelet.h"
#include "mvlib/mvlib.h"
#include "mvlib/rates.h"

namespace mx::flamelet {

namespace {

// The energy row in K-like units: enthalpy over a typical heat capacity.
constexpr double kHScale = 1.0e7;  // erg/(g K)
// Bounds the damping keeps every Newton update within.
constexpr double kYLow = -1.0e-5, kYHigh = 1.1;
constexpr double kTLow = kTFloor, kTHigh = 5000.0;
constexpr int kMaxDampings = 7;
// A Jacobian serves this many Newton steps at most.
constexpr int kMaxJacobianAge = 8;
// False time steps: the first, growth on success, cut on failure, floor.
// From an equilibrium start 10 µs first saves a tenth of the search for
// chi_q on methane over GRI-Mech 3.0 and a line (10 atm, g = 0.2) its
// threefold outlier cost.
constexpr double kDt0 = 1.0e-5, kDtGrow = 2.0, kDtCut = 0.25, kDtMin = 1.0e-12, kDtMax = 1.0;
constexpr int kStepsPerRound = 8;
const double kSqrtEps = std::sqrt(std::numeric_limits<double>::epsilon());
// A damped step stops this share of the way to a bound.
constexpr double kToBound = 0.99;
// Temperature from enthalpy: first guess, relative tolerance, iterations.
constexpr double kTGuess = 300.0, kTTol = 1.0e-12;
constexpr int kTIterations = 100;
// The bordered system: chi_st's relative Newton step is converged below this;
// a step changes ln chi_st by at most kMaxLnChiStep; the Jacobian is
// re-evaluated once chi_st has moved this share away from its own.
constexpr double kLnChiTol = 1.0e-9;
constexpr double kMaxLnChiStep = 1.0;
constexpr double kChiRefresh = 0.05;
// A step that leaves more than kSlowContraction of the norm gets a fresh
// Jacobian once the old one has served a step already (refreshed at every
// step near the turning point, the nearly singular factors sent a trace
// back to it); a bordered solve that needs more than kMaxBorderedJacobians
// of them is lost (GRI-Mech 3.0 methane on 101 points: the converged ones
// need at most 8, the lost ones ran on to 49; h2_air.inp needs more than 8).
constexpr double kSlowContraction = 0.3;
constexpr int kMaxBorderedJacobians = 10;
// Converged bordered solutions take up to this many more steps, until one is
// this small against the tolerance.
constexpr int kPolishSteps = 3;
constexpr double kPolishNorm = 1.0e-3;
// The closing check of a bordered solution: the plain step from the last
// factors, when they are within kChiRefresh of its chi_st, passes it below
// this (a tenth of the tolerance); else a fresh Jacobian judges it.
constexpr double kChordCheck = 0.1;

// The cost of a share's point against a residual's point (instruction
// counts, GRI-Mech 3.0 methane): a Jacobian's, and half a factorisation's
// for each grid point. A free crew thread takes the share with the most left.
constexpr double kJacobianWeight = 3.5, kHalfFactorWeight = 1.8;

using Mat = Eigen::MatrixXd;
using Vec = Eigen::VectorXd;

}  // namespace

double chi_shape(double z, double z_st) {
    if (z <= 0.0 || z >= 1.0) return 0.0;
    const double a = boost::math::erfc_inv(2.0 * z);
    const double b = boost::math::erfc_inv(2.0 * z_st);
    return std::exp(-2.0 * a * a) / std::exp(-2.0 * b * b);
}

double Flamelet::T_max() const { return T.empty() ? 0.0 : *std::max_element(T.begin(), T.end()); }

// The sources and rate constants of one point at the state its last residual
// saw: a Jacobian evaluated there starts from them (they are what
// species_sources would give again).
struct PointSources {
    double T = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> Y, s, rkft, rkrt;

    void keep(double T_, const double* Y_, const Evaluator& e) {
        T = T_;
        Y.assign(Y_, Y_ + e.s.size());
        s = e.s;
        rkft = e.rkft;
        rkrt = e.rkrt;
    }
    bool holds(double T_, const double* Y_) const { return T == T_ && std::equal(Y.begin(), Y.end(), Y_); }
    void restore(Evaluator& e) const {
        std::copy(Y.begin(), Y.end(), e.y.begin());
        e.s = s;
        e.rkft = rkft;
        e.rkrt = rkrt;
    }
};

struct Solver::Impl {
    int kk = 0, m = 0, n = 0;  // species, unknowns per point, inner points
    std::vector<double> wt;
    std::vector<double> a, c, shape;  // per inner point
    std::unique_ptr<Evaluator> ev;    // on the solver's own thread
    std::vector<PointSources> last;   // per inner point
    // The crew its points go to: the options' or its own, whose helpers
    // live as long as the solver.
    Crew* crew = nullptr;
    std::unique_ptr<Crew> own_crew;
    std::vector<std::thread> helpers;
    ~Impl() {
        if (own_crew) own_crew->close();
        for (std::thread& t : helpers) t.join();
    }
    // Jacobian: diagonal blocks without the time term; the factors with it.
    std::vector<Mat> D;
    std::optional<BlockTridiagonal> factors;
    double chi = 0.0, dt = 0.0;  // of the factored Jacobian
    bool fresh = false;          // no Newton step taken since it was evaluated
    int age = 0;
    bool have_jacobian = false;
    // The factors are the steady ones at the last constrained solution: the
    // next constrained solve starts on them (a neighbour on the curve).
    bool kept = false;
    double kept_refresh = kChiRefresh;  // how far chi_st may move before those are refreshed
    int newton = 0, jacobians = 0, steps = 0;
    long factorization = 0;  // counts the factorizations, so a solved step knows its own
};

namespace {

// T at which the mixture's enthalpy is h, by Newton from `T`; NaN when
// there is none within the bounds.
double temperature_at(double h, const double* Y, int kk, double T, WorkArrays& w) {
    std::vector<double> y(Y, Y + kk);
    for (int it = 0; it < kTIterations; ++it) {
        double hm = 0.0, cp = 0.0;
        MVHBMS(T, RView(y), w.iw(), w.rw(), hm);
        MVCPBS(T, RView(y), w.iw(), w.rw(), cp);
        const double dT = (h - hm) / cp;
        T = std::clamp(T + dT, kTLow, kTHigh);
        if (std::abs(dT) < kTTol * T) return T;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

Solver::Solver(const Mechanism& mech, Problem problem, Options options)
    : impl_(new Impl),
      mech_(mech),
      pb_(std::move(problem)),
      opt_(options),
      kk_(mech.nspec) {
    Impl& I = *impl_;
    const std::size_t N = pb_.Z.size();
    if (N < 3) throw std::invalid_argument("a flamelet needs at least 3 grid points");
    if (pb_.Z.front() != 0.0 || pb_.Z.back() != 1.0) throw std::invalid_argument("the grid must run from 0 to 1");
    for (std::size_t j = 1; j < N; ++j)
        if (!(pb_.Z[j] > pb_.Z[j - 1])) throw std::invalid_argument("the grid must be strictly ascending");
    if (pb_.h.size() != N) throw std::invalid_argument("one enthalpy per grid point");
    if (static_cast<int>(pb_.Y_ox.size()) != kk_ || static_cast<int>(pb_.Y_fuel.size()) != kk_)
        throw std::invalid_argument("stream mass fractions do not match the mechanism");
    I.kk = kk_;
    I.m = kk_ + 1;
    I.n = static_cast<int>(N) - 2;
    for (int j = 1; j <= I.n; ++j) {
        const double hm = pb_.Z[j] - pb_.Z[j - 1], hp = pb_.Z[j + 1] - pb_.Z[j];
        I.a.push_back(2.0 / (hm * (hm + hp)));
        I.c.push_back(2.0 / (hp * (hm + hp)));
        I.shape.push_back(chi_shape(pb_.Z[j], pb_.z_st));
    }
    if (opt_.crew && &opt_.crew->impl().mech != &mech)
        throw std::invalid_argument("the crew works on another mechanism");
    I.ev = make_evaluator(mech);
    const UseContext use(I.ev->ctx);
    I.wt.resize(kk_);
    MVWT(I.ev->w.iw(), I.ev->w.rw(), RView(I.wt));
    T_ox_ = temperature_at(pb_.h.front(), pb_.Y_ox.data(), kk_, kTGuess, I.ev->w);
    T_fuel_ = temperature_at(pb_.h.back(), pb_.Y_fuel.data(), kk_, kTGuess, I.ev->w);
    if (std::isnan(T_ox_) || std::isnan(T_fuel_))
        throw std::invalid_argument("no temperature of a stream at its end's enthalpy");
    I.D.assign(I.n, Mat(I.m, I.m));
    I.last.resize(I.n);
    I.factors.emplace(I.n, kk_);
    I.crew = opt_.crew;
    if (!I.crew && opt_.jacobian_threads > 1) {
        I.own_crew = std::make_unique<Crew>(mech);
        I.crew = I.own_crew.get();
        for (int t = 1; t < opt_.jacobian_threads; ++t) I.helpers.emplace_back([c = I.crew] { c->help(); });
    }
}

Solver::~Solver() = default;

namespace {

// wdot W / rho of every species at (T, Y), into e.s; the rate constants at T
// are kept in e.rkft/e.rkrt for evaluations at the same T.
void species_sources(Evaluator& e, const Mechanism& mech, double P, double T, const double* Y, const double* wt, int kk,
                     bool same_T) {
    std::copy(Y, Y + kk, e.y.begin());
    MVRHOY(P, T, RView(e.y), e.w.iw(), e.w.rw(), e.rho);
    if (!same_T) MVKFRT(P, T, e.w.iw(), e.w.rw(), RView(e.rkft), RView(e.rkrt));
    MVWYPK(P, T, RView(e.y), RView(e.rkft), RView(e.rkrt), e.w.iw(), e.w.rw(), RView(e.wdot));
    (void)mech;
    for (int k = 0; k < kk; ++k) e.s[k] = e.wdot[k] * wt[k] / e.rho;
}

// dS/dY and dS/dT of the sources S = wdot W / rho at (T, Y) into the first
// kk rows of D (columns: the mass fractions, then T). The mass-fraction
// columns exact, from d wdot / d C and C = rho Y / W with rho = P / (R T
// sigma), sigma = sum Y / W:
//   dS_k/dY_l = (W_k / W_l) (J_kl - sum_m J_km X_m) + S_k / (sigma W_l),
// X_m = Y_m / (W_m sigma); the T column by one difference. e.s gets S.
// `known`, when it holds (T, Y), spares the sources at (T, Y).
void source_jacobian(Evaluator& e, const Mechanism& mech, double P, double T, const double* Y, const double* wt, int kk,
                     Mat& D, const PointSources* known = nullptr) {
    if (known && known->holds(T, Y))
        known->restore(e);
    else
        species_sources(e, mech, P, T, Y, wt, kk, false);
    MVYTCP(P, T, RView(e.y), e.w.iw(), e.w.rw(), RView(e.c));
    MVJWC(T, RView(e.c), RView(e.rkft), RView(e.rkrt), e.w.iw(), e.w.rw(), RView(e.wdot), RView(e.dwdc));
    double sigma = 0.0;
    for (int m = 0; m < kk; ++m) sigma += Y[m] / wt[m];
    // Column by column, as J and D are stored.
    std::fill(e.jx.begin(), e.jx.end(), 0.0);
    for (int m = 0; m < kk; ++m) {
        const double* Jm = e.dwdc.data() + static_cast<std::size_t>(m) * kk;
        const double xm = Y[m] / (wt[m] * sigma);
        for (int k = 0; k < kk; ++k) e.jx[k] += Jm[k] * xm;
    }
    for (int k = 0; k < kk; ++k) e.sx[k] = e.s[k] / sigma;
    for (int l = 0; l < kk; ++l) {
        const double* Jl = e.dwdc.data() + static_cast<std::size_t>(l) * kk;
        double* Dl = &D(0, l);
        for (int k = 0; k < kk; ++k) Dl[k] = (wt[k] / wt[l]) * (Jl[k] - e.jx[k]) + e.sx[k] / wt[l];
    }
    e.s0 = e.s;
    const double dT = kSqrtEps * T;
    species_sources(e, mech, P, T + dT, Y, wt, kk, false);
    const double dTl = (T + dT) - T;
    for (int k = 0; k < kk; ++k) D(k, kk) = (e.s[k] - e.s0[k]) / dTl;
}

}  // namespace

Flamelet Solver::mixing_state(bool* exact) const {
    Impl& I = *impl_;
    const UseContext use(I.ev->ctx);
    const std::size_t N = pb_.Z.size(), kk = static_cast<std::size_t>(kk_);
    Flamelet f;
    f.burning = false;
    f.T.resize(N);
    f.Y.resize(N * kk);
    double T = T_ox_;
    if (exact) *exact = true;
    for (std::size_t j = 0; j < N; ++j) {
        const double z = pb_.Z[j];
        for (std::size_t k = 0; k < kk; ++k) f.Y[j * kk + k] = (1.0 - z) * pb_.Y_ox[k] + z * pb_.Y_fuel[k];
        const double t = temperature_at(pb_.h[j], &f.Y[j * kk], kk_, std::isnan(T) ? T_ox_ : T, I.ev->w);
        if (std::isnan(t) && exact) *exact = false;
        T = std::isnan(t) ? kTLow : t;
        f.T[j] = T;
    }
    f.T.front() = T_ox_;
    f.T.back() = T_fuel_;
    return f;
}

Flamelet Solver::equilibrium_state(int threads) const {
    Flamelet f = mixing_state();
    f.burning = true;
    const std::size_t N = pb_.Z.size(), kk = static_cast<std::size_t>(kk_);
    std::vector<AdiabaticPoint> pts;
    for (std::size_t j = 1; j + 1 < N; ++j)
        pts.push_back({std::vector<double>(f.Y.begin() + j * kk, f.Y.begin() + (j + 1) * kk), pb_.h[j], pb_.P});
    const std::vector<AdiabaticResult> r = run_adiabatic_points(mech_, pts, threads);
    for (std::size_t j = 1; j + 1 < N; ++j) {
        const AdiabaticResult& e = r[j - 1];
        if (!e.ok) throw std::runtime_error("no equilibrium at Z = " + std::to_string(pb_.Z[j]) + ": " + e.message);
        f.T[j] = e.TEQ;
        std::copy(e.YEQ.begin(), e.YEQ.end(), f.Y.begin() + j * kk);
    }
    return f;
}

std::vector<double> Solver::source_jacobian(double T, const double* Y) {
    Impl& I = *impl_;
    Evaluator& e = *I.ev;
    const UseContext use(e.ctx);
    Mat D(kk_, kk_ + 1);
    mx::flamelet::source_jacobian(e, mech_, pb_.P, T, Y, I.wt.data(), kk_, D);
    return std::vector<double>(D.data(), D.data() + D.size());
}

Solver::Sources Solver::sources(double T, const double* Y) {
    Impl& I = *impl_;
    Evaluator& e = *I.ev;
    const UseContext use(e.ctx);
    Sources out;
    std::copy(Y, Y + kk_, e.y.begin());
    MVRHOY(pb_.P, T, RView(e.y), e.w.iw(), e.w.rw(), out.rho);
    MVMMWY(RView(e.y), e.w.iw(), e.w.rw(), out.W);
    MVWYP(pb_.P, T, RView(e.y), e.w.iw(), e.w.rw(), RView(e.wdot));
    std::vector<double> hml(static_cast<std::size_t>(kk_));
    MVHML(T, e.w.iw(), e.w.rw(), RView(hml));
    out.S.resize(kk_);
    for (int k = 0; k < kk_; ++k) {
        out.S[k] = e.wdot[k] * I.wt[k] / out.rho;
        out.hrr -= e.wdot[k] * hml[k];
    }
    return out;
}

namespace {

// The whole unknown vector: inner points, (Y_1..Y_K, T) each.
struct System {
    Solver::Impl& I;
    const Mechanism& mech;
    const Problem& pb;
    const Options& opt;
    std::vector<double> Yend0, Yend1;  // the ends' rows
    double T0, T1;

    Vec pack(const Flamelet& f) const {
        Vec u(I.n * I.m);
        for (int j = 0; j < I.n; ++j) {
            for (int k = 0; k < I.kk; ++k) u[j * I.m + k] = f.Y[(j + 1) * I.kk + k];
            u[j * I.m + I.kk] = f.T[j + 1];
        }
        return u;
    }
    void unpack(const Vec& u, Flamelet& f) const {
        for (int j = 0; j < I.n; ++j) {
            for (int k = 0; k < I.kk; ++k) f.Y[(j + 1) * I.kk + k] = u[j * I.m + k];
            f.T[j + 1] = u[j * I.m + I.kk];
        }
    }
    double neighbour_Y(const Vec& u, int j, int k) const {
        if (j < 0) return Yend0[k];
        if (j >= I.n) return Yend1[k];
        return u[j * I.m + k];
    }

    // The residual's rows of inner point j.
    void residual_point(const Vec& u, const Vec* u_old, double chi, double dt, Vec& F, Evaluator& e, int j) const {
        const double* uj = u.data() + j * I.m;
        const double T = uj[I.kk];
        species_sources(e, mech, pb.P, T, uj, I.wt.data(), I.kk, false);
        I.last[j].keep(T, uj, e);
        const double half = 0.5 * chi * I.shape[j];
        for (int k = 0; k < I.kk; ++k) {
            const double d2 =
                I.a[j] * neighbour_Y(u, j - 1, k) - (I.a[j] + I.c[j]) * uj[k] + I.c[j] * neighbour_Y(u, j + 1, k);
            double r = half * d2 + e.s[k];
            if (dt > 0.0) r -= (uj[k] - (*u_old)[j * I.m + k]) / dt;
            F[j * I.m + k] = r;
        }
        std::copy(uj, uj + I.kk, e.y.begin());
        double h = 0.0;
        MVHBMS(T, RView(e.y), e.w.iw(), e.w.rw(), h);
        F[j * I.m + I.kk] = (h - pb.h[j + 1]) / kHScale;
    }

    // work(evaluator, j) for every inner point j: on this thread, and with a
    // crew on its threads free meanwhile.
    void on_points(const PointWork& work, double weight = 1.0) const {
        if (I.crew)
            I.crew->impl().share(I.n, work, *I.ev, weight);
        else
            for (int j = 0; j < I.n; ++j) work(*I.ev, j);
    }

    Vec residual(const Vec& u, const Vec* u_old, double chi, double dt) const {
        Vec F(I.n * I.m);
        on_points([&](Evaluator& e, int j) { residual_point(u, u_old, chi, dt, F, e, j); });
        return F;
    }

    // Diagonal blocks: chemistry exact in the mass fractions and by a
    // difference in T, diffusion and the energy row exact.
    void jacobian(const Vec& u, double chi) const {
        on_points([&](Evaluator& e, int j) {
            Mat& D = I.D[j];
            const double* uj = u.data() + j * I.m;
            const double T = uj[I.kk];
            source_jacobian(e, mech, pb.P, T, uj, I.wt.data(), I.kk, D, &I.last[j]);
            const double half = 0.5 * chi * I.shape[j];
            for (int k = 0; k < I.kk; ++k) D(k, k) -= half * (I.a[j] + I.c[j]);
            MVHMS(T, e.w.iw(), e.w.rw(), RView(e.hms));
            std::copy(uj, uj + I.kk, e.y.begin());
            double cp = 0.0;
            MVCPBS(T, RView(e.y), e.w.iw(), e.w.rw(), cp);
            for (int l = 0; l < I.kk; ++l) D(I.kk, l) = e.hms[l] / kHScale;
            D(I.kk, I.kk) = cp / kHScale;
        }, kJacobianWeight);
        ++I.jacobians;
        I.have_jacobian = true;
        I.fresh = true;
        I.age = 0;
        I.chi = chi;
        I.dt = -1.0;  // to be factored
        I.kept = false;
    }

    // Block elimination from both ends towards the middle (BlockTridiagonal),
    // L and U the diffusion's weights of the neighbours.
    void factor(double dt) const {
        std::vector<double> lower(I.n), upper(I.n);
        for (int j = 0; j < I.n; ++j) {
            const double half = 0.5 * I.chi * I.shape[j];
            lower[j] = half * I.a[j];
            upper[j] = half * I.c[j];
        }
        // The sweep from the far end on a crew thread free meanwhile.
        BlockTridiagonal::Halves halves;
        if (I.crew)
            halves = [this](const std::function<void(int)>& part) {
                I.crew->impl().share(2, [&part](Evaluator&, int h) { part(h); }, *I.ev, kHalfFactorWeight * I.n);
            };
        I.factors->factor(I.D, lower, upper, dt > 0.0 ? 1.0 / dt : 0.0, halves);
        I.dt = dt;
        I.kept = false;
        ++I.factorization;
    }

    Vec solve(Vec r) const {
        I.factors->solve(r);
        return r;
    }

    double norm(const Vec& u, const Vec& step) const {
        double worst = 0.0;
        for (int j = 0; j < I.n; ++j)
            for (int k = 0; k < I.m; ++k) {
                const double v = u[j * I.m + k];
                const double atol = k < I.kk ? opt.atol_Y : opt.atol_T;
                const double w = std::abs(step[j * I.m + k]) / (opt.rtol * std::abs(v) + atol);
                if (!(w <= worst)) worst = w;  // NaN wins
            }
        return worst;
    }

    // The largest share of the step that keeps every unknown in bounds.
    double in_bounds(const Vec& u, const Vec& step) const {
        double lam = 1.0;
        for (int j = 0; j < I.n; ++j)
            for (int k = 0; k < I.m; ++k) {
                const double v = u[j * I.m + k], d = step[j * I.m + k];
                const double lo = k < I.kk ? kYLow : kTLow, hi = k < I.kk ? kYHigh : kTHigh;
                if (v + lam * d < lo && d < 0.0) lam = std::min(lam, kToBound * (lo - v) / d);
                if (v + lam * d > hi && d > 0.0) lam = std::min(lam, kToBound * (hi - v) / d);
            }
        return std::max(lam, 0.0);
    }

    void ensure_factored(const Vec& u, double chi, double dt) const {
        if (!I.have_jacobian || I.chi != chi) jacobian(u, chi);
        if (I.dt != dt) factor(dt);
    }

    // Damped Newton on the steady (dt = 0) or time-step equations. The
    // accepted trial's residual, and its step while the factors stay, serve
    // the next iteration.
    bool newton(Vec& u, const Vec* u_old, double chi, double dt) const {
        I.have_jacobian = I.have_jacobian && I.chi == chi && I.age < kMaxJacobianAge;
        Vec F, step;
        bool have_F = false;
        long step_of = -1;  // the factorization `step` was solved with
        for (int it = 0; it < opt.max_newton; ++it) {
            // The residual first: a Jacobian at u then starts from its sources.
            if (!have_F) F = residual(u, u_old, chi, dt);
            have_F = true;
            ensure_factored(u, chi, dt);
            ++I.newton;
            if (step_of != I.factorization) step = solve(-F);
            step_of = I.factorization;
            const double n0 = norm(u, step);
            if (!std::isfinite(n0)) {
                if (I.fresh) return false;
                I.have_jacobian = false;
                continue;
            }
            if (n0 < 1.0) {
                u += step;
                return true;
            }
            double lam = in_bounds(u, step);
            bool accepted = false;
            for (int d = 0; d < kMaxDampings && lam > 0.0; ++d, lam *= 0.5) {
                Vec u1 = u + lam * step;
                Vec F1 = residual(u1, u_old, chi, dt);
                Vec s1 = solve(-F1);
                const double n1 = norm(u1, s1);
                if (n1 < n0) {
                    u = std::move(u1);
                    F = std::move(F1);
                    step = std::move(s1);
                    accepted = true;
                    break;
                }
            }
            if (!accepted) {
                if (I.fresh) return false;
                I.have_jacobian = false;  // try again with a fresh Jacobian
                continue;
            }
            I.fresh = false;
            ++I.age;
            // A damped step says the Jacobian no longer serves well.
            if (lam < 1.0 || I.age >= kMaxJacobianAge) I.have_jacobian = false;
        }
        return false;
    }

    // The norm of the steady Newton step at (u, chi) with a fresh Jacobian.
    double plain_norm(const Vec& u, double chi) const {
        const Vec F = residual(u, nullptr, chi, 0.0);
        jacobian(u, chi);
        factor(0.0);
        return norm(u, solve(-F));
    }

    // d(residual)/d(ln chi_st): the diffusion term of the species rows.
    Vec diffusion(const Vec& u, double chi) const {
        Vec b = Vec::Zero(I.n * I.m);
        for (int j = 0; j < I.n; ++j) {
            const double half = 0.5 * chi * I.shape[j];
            for (int k = 0; k < I.kk; ++k)
                b[j * I.m + k] = half * (I.a[j] * neighbour_Y(u, j - 1, k) - (I.a[j] + I.c[j]) * u[j * I.m + k] +
                                         I.c[j] * neighbour_Y(u, j + 1, k));
        }
        return b;
    }

    struct Packed {
        std::vector<std::pair<int, double>> terms;  // (index into u, weight)
        double ln_chi_weight = 0.0, value = 0.0;
        double of(const Vec& u, double l) const {
            double v = ln_chi_weight * l - value;
            for (const auto& [i, w] : terms) v += w * u[i];
            return v;
        }
    };

    // The bordered Newton step at (u, ln chi): J du + b dl = -F, c du = -g.
    // False when the border is degenerate.
    bool bordered_step(const Vec& u, double l, const Packed& c, Vec& du, double& dl) const {
        const double chi = std::exp(l);
        Mat y(I.n * I.m, 2);
        y.col(0) = -residual(u, nullptr, chi, 0.0);
        y.col(1) = diffusion(u, chi);
        I.factors->solve(y);
        const auto y1 = y.col(0), y2 = y.col(1);
        double cy1 = 0.0, cy2 = 0.0;
        for (const auto& [i, w] : c.terms) {
            cy1 += w * y1[i];
            cy2 += w * y2[i];
        }
        const double pivot = cy2 - c.ln_chi_weight;
        if (!(std::abs(pivot) > 0.0)) return false;
        dl = (cy1 + c.of(u, l)) / pivot;
        du = y1 - dl * y2;
        return std::isfinite(dl);
    }

    double bordered_norm(const Vec& u, const Vec& du, double dl) const {
        const double n = norm(u, du), nl = std::abs(dl) / kLnChiTol;
        return std::isnan(n) || std::isnan(nl) ? std::numeric_limits<double>::quiet_NaN() : std::max(n, nl);
    }

    // Damped Newton on the bordered system, the Jacobian kept while it serves.
    bool bordered_newton(Vec& u, double& l, const Packed& c) const {
        I.have_jacobian = I.kept;
        I.fresh = false;
        I.age = 0;
        Vec du;
        double dl = 0.0;
        bool ok = false;
        long step_of = -1;  // the factorization (du, dl) was solved with
        int evaluations = 0;
        for (int it = 0; it < opt.max_newton; ++it) {
            if (!I.have_jacobian || std::abs(std::exp(l) / I.chi - 1.0) > (I.kept ? I.kept_refresh : kChiRefresh)) {
                if (++evaluations > kMaxBorderedJacobians) return false;
                jacobian(u, std::exp(l));
                factor(0.0);
            }
            ++I.newton;
            if (step_of != I.factorization) ok = bordered_step(u, l, c, du, dl);
            step_of = I.factorization;
            const double n0 = ok ? bordered_norm(u, du, dl) : std::numeric_limits<double>::quiet_NaN();
            if (!std::isfinite(n0)) {
                if (I.fresh) return false;
                I.have_jacobian = false;
                continue;
            }
            if (n0 < 1.0) {
                u += du;
                l += dl;
                // More steps: near the turning point the Jacobian without
                // the border is nearly singular, and the plain step at this
                // chi_st magnifies what is left of the residual.
                for (int p = 0; p < kPolishSteps && bordered_step(u, l, c, du, dl); ++p) {
                    const double n = bordered_norm(u, du, dl);
                    if (!(n < 1.0)) break;
                    u += du;
                    l += dl;
                    if (n < kPolishNorm) break;
                }
                return true;
            }
            double lam = std::min(in_bounds(u, du), kMaxLnChiStep / std::max(std::abs(dl), kMaxLnChiStep));
            bool accepted = false;
            double n1 = 0.0;
            for (int d = 0; d < kMaxDampings && lam > 0.0; ++d, lam *= 0.5) {
                Vec u1 = u + lam * du;
                const double l1 = l + lam * dl;
                Vec du1;
                double dl1 = 0.0;
                if (bordered_step(u1, l1, c, du1, dl1) && (n1 = bordered_norm(u1, du1, dl1)) < n0) {
                    u = std::move(u1);
                    l = l1;
                    du = std::move(du1);
                    dl = dl1;
                    accepted = true;
                    break;
                }
            }
            if (!accepted) {
                if (I.fresh) return false;
                I.have_jacobian = false;
                continue;
            }
            I.fresh = false;
            ++I.age;
            // A damped step or a slow contraction says the Jacobian no
            // longer serves: chord steps from one taken after a long step
            // halved the norm a step, a fresh one converged in a few.
            if (lam < 1.0 || I.age >= kMaxJacobianAge || (I.age > 1 && n1 > kSlowContraction * n0))
                I.have_jacobian = false;
        }
        return false;
    }
};

}  // namespace

double Constraint::of(const Flamelet& f, int kk) const {
    double v = ln_chi_weight * std::log(f.chi_st);
    for (const Term& t : terms)
        v += t.weight *
             (t.unknown == kTemperature ? f.T[t.point] : f.Y[static_cast<std::size_t>(t.point) * kk + t.unknown]);
    return v;
}

Constraint temperature_constraint(int j, double T) {
    Constraint c;
    c.terms.push_back({j, kTemperature, 1.0});
    c.value = T;
    return c;
}

Constraint progress_constraint(const std::vector<double>& Z, const std::vector<int>& species, double z, double value) {
    std::size_t hi = 1;
    while (hi + 1 < Z.size() && Z[hi] < z) ++hi;
    const double w = (z - Z[hi - 1]) / (Z[hi] - Z[hi - 1]);
    Constraint c;
    for (int k : species) {
        c.terms.push_back({static_cast<int>(hi - 1), k, 1.0 - w});
        c.terms.push_back({static_cast<int>(hi), k, w});
    }
    c.value = value;
    return c;
}

// The ends at the streams and the cost counters cleared: every solve's start.
void Solver::start_at_streams(Flamelet& f) {
    const std::size_t kk = static_cast<std::size_t>(kk_);
    std::copy(pb_.Y_ox.begin(), pb_.Y_ox.end(), f.Y.begin());
    std::copy(pb_.Y_fuel.begin(), pb_.Y_fuel.end(), f.Y.end() - kk);
    f.T.front() = T_ox_;
    f.T.back() = T_fuel_;
    impl_->newton = impl_->jacobians = impl_->steps = 0;
}

bool Solver::solve_constrained(const Constraint& c, Flamelet& f, double kept_refresh) {
    Impl& I = *impl_;
    I.kept_refresh = kept_refresh > 0.0 ? kept_refresh : kChiRefresh;
    const UseContext use(I.ev->ctx);
    System sys{I, mech_, pb_, opt_, pb_.Y_ox, pb_.Y_fuel, T_ox_, T_fuel_};
    start_at_streams(f);
    // Terms at the ends are fixed values: they move into the target.
    System::Packed pc;
    pc.value = c.value;
    pc.ln_chi_weight = c.ln_chi_weight;
    const int last = I.n + 1;
    for (const Constraint::Term& t : c.terms) {
        const int k = t.unknown == kTemperature ? kk_ : t.unknown;
        if (t.point <= 0 || t.point >= last) {
            const double v = k == kk_ ? f.T[t.point] : f.Y[static_cast<std::size_t>(t.point) * static_cast<std::size_t>(kk_) + k];
            pc.value -= t.weight * v;
        } else {
            pc.terms.emplace_back((t.point - 1) * I.m + k, t.weight);
        }
    }
    bool ok = false;
    Vec u = sys.pack(f);
    double l = std::log(f.chi_st);
    try {
        Vec trial = u;
        double lt = l;
        ok = (!pc.terms.empty() || pc.ln_chi_weight != 0.0) && sys.bordered_newton(trial, lt, pc);
        // Close to mixing the system at fixed chi_st can be so ill-conditioned
        // that no state in double precision meets its tolerance: the bordered
        // solution is refused there, as step_norm would judge it. A fresh
        // Jacobian for that at every solution was a third of the levels'
        // Jacobians (GRI-Mech 3.0 methane).
        if (ok) {
            const double chi = std::exp(lt);
            const bool chord = std::abs(chi / I.chi - 1.0) <= kChiRefresh &&
                               sys.norm(trial, sys.solve(-sys.residual(trial, nullptr, chi, 0.0))) < kChordCheck;
            ok = chord || sys.plain_norm(trial, chi) < 1.0;
        }
        if (ok) {
            u = trial;
            l = lt;
        }
    } catch (const std::exception&) {
        ok = false;
    }
    // The start of the next constrained solve (fresh at the solution, or
    // those that passed it). Their chi_st is not the one solve() would take.
    I.have_jacobian = false;
    I.kept = ok;
    sys.unpack(u, f);
    f.chi_st = std::exp(l);
    f.newton_iterations = I.newton;
    f.jacobian_evaluations = I.jacobians;
    f.time_steps = 0;
    return ok;
}

bool Solver::solve(double chi_st, Flamelet& f, int time_rounds) {
    Impl& I = *impl_;
    const UseContext use(I.ev->ctx);
    System sys{I, mech_, pb_, opt_, pb_.Y_ox, pb_.Y_fuel, T_ox_, T_fuel_};
    start_at_streams(f);
    I.have_jacobian = false;
    Vec u = sys.pack(f);
    bool ok = false;
    try {
        Vec trial = u;
        ok = sys.newton(trial, nullptr, chi_st, 0.0);
        if (ok) u = trial;
        double dt = kDt0;
        const int rounds = time_rounds >= 0 ? time_rounds : opt_.max_time_rounds;
        for (int round = 0; !ok && round < rounds; ++round) {
            for (int s = 0; s < kStepsPerRound && dt >= kDtMin; ++s) {
                const Vec old = u;
                Vec next = u;
                if (sys.newton(next, &old, chi_st, dt)) {
                    ++I.steps;
                    u = next;
                    dt = std::min(dt * kDtGrow, kDtMax);
                } else {
                    dt *= kDtCut;
                }
            }
            if (dt < kDtMin) break;
            trial = u;
            ok = sys.newton(trial, nullptr, chi_st, 0.0);
            if (ok) u = trial;
        }
    } catch (const std::exception&) {
        ok = false;
    }
    sys.unpack(u, f);
    f.chi_st = chi_st;
    f.newton_iterations = I.newton;
    f.jacobian_evaluations = I.jacobians;
    f.time_steps = I.steps;
    return ok;
}

double Solver::step_norm(const Flamelet& f) {
    Impl& I = *impl_;
    const UseContext use(I.ev->ctx);
    System sys{I, mech_, pb_, opt_, pb_.Y_ox, pb_.Y_fuel, T_ox_, T_fuel_};
    const double n = sys.plain_norm(sys.pack(f), f.chi_st);
    I.have_jacobian = false;
    return n;
}

std::vector<double> Solver::residual(const Flamelet& f) {
    Impl& I = *impl_;
    const UseContext use(I.ev->ctx);
    System sys{I, mech_, pb_, opt_, pb_.Y_ox, pb_.Y_fuel, T_ox_, T_fuel_};
    Vec F = sys.residual(sys.pack(f), nullptr, f.chi_st, 0.0);
    for (int j = 0; j < I.n; ++j) F[j * I.m + I.kk] *= kHScale;
    return std::vector<double>(F.data(), F.data() + F.size());
}

}  // namespace mx::flamelet
