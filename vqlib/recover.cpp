// Remedies for a state on which the element-potential iteration failed.
// They run only after VQEQLB has returned a non-zero status, mildest first,
// and every result they keep meets VQEQLB's convergence measures (phase
// error and conditioned population error below the tolerance).
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "io/format.h"
#include "io/units.h"
#include "vqlib/state.h"
#include "vqlib/vqlib.h"

namespace mx {

namespace {

// Relative size of a Gram-Schmidt residual that still counts as independent.
constexpr double kIndependent = 1.0e-10;
// Gradient of the inner problem relative to its largest term, and |ln Z|,
// at convergence.
constexpr double kFinalTol = 1.0e-15;
// The first solution, on the elements, only has to find the abundant species.
constexpr double kFirstTol = 1.0e-10;
// Diagonal shift, relative to the largest diagonal entry, of a Hessian
// that is singular to rounding.
constexpr double kShift = 1.0e-14;
constexpr int kInnerLimit = 200;
constexpr int kOuterLimit = 200;
constexpr double kMaxLogStep = 2.0;  // largest change of ln(phase mols) before a bracket is known

void monitor_note(IView IW, const std::string& text) {
    if (IW(EP[ep::monitor_level]) < 1) return;
    units::write_line(IW(EP[ep::monitor_unit]), "");
    units::write_line(IW(EP[ep::monitor_unit]), text);
}

bool is_electron(NameView names, int i) { return trimmed(names(i)) == "E-"; }

// The one-phase problem at fixed g/RT on the species whose elements are all
// available: unknowns the potentials of the independent elements and the
// phase mols. The atom counts are kept as reals, element-major per species.
struct DualProblem {
    int ns = 0;
    int nb = 0;
    std::vector<int> elems;     // independent elements, element order
    std::vector<int> species;   // species taking part
    std::vector<double> a;      // a[s * nb + m]: atoms of elems[m] in species[s]
    std::vector<double> g;      // g/RT of species[s]
    std::vector<double> b;      // populations of elems[m]
};

// Indices of the rows, in order, that are independent of the rows before them.
std::vector<int> independent_rows(const std::vector<std::vector<double>>& rows) {
    std::vector<std::vector<double>> kept;
    std::vector<int> out;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::vector<double> v = rows[r];
        double n0 = 0.0;
        for (double x : v) n0 += x * x;
        if (n0 == 0.0) continue;
        for (const auto& q : kept) {
            double d = 0.0;
            for (std::size_t c = 0; c < v.size(); ++c) d += v[c] * q[c];
            for (std::size_t c = 0; c < v.size(); ++c) v[c] -= d * q[c];
        }
        double n1 = 0.0;
        for (double x : v) n1 += x * x;
        if (n1 <= kIndependent * kIndependent * n0) continue;
        const double s = 1.0 / std::sqrt(n1);
        for (double& x : v) x *= s;
        kept.push_back(std::move(v));
        out.push_back(static_cast<int>(r));
    }
    return out;
}

DualProblem build_problem(NameView ANAMES, IView IW, RView RW) {
    const int NA = IW(EP[ep::n_elements]);
    const int NS = IW(EP[ep::n_species]);
    DualProblem p;
    for (int j = 1; j <= NS; ++j) {
        bool ok = true;
        for (int i = 1; i <= NA && ok; ++i)
            if (atoms(IW, i, j) != 0 && RW(EP[ep::populations] + i) == 0.0 && !is_electron(ANAMES, i)) ok = false;
        if (ok) p.species.push_back(j);
    }
    std::vector<std::vector<double>> rows;
    for (int i = 1; i <= NA; ++i) {
        std::vector<double> row;
        for (int j : p.species) row.push_back(atoms(IW, i, j));
        rows.push_back(std::move(row));
    }
    for (int r : independent_rows(rows)) p.elems.push_back(r + 1);
    p.ns = static_cast<int>(p.species.size());
    p.nb = static_cast<int>(p.elems.size());
    p.a.resize(static_cast<std::size_t>(p.ns) * p.nb);
    for (int s = 0; s < p.ns; ++s) {
        p.g.push_back(RW(EP[ep::g_rt] + p.species[s]));
        for (int m = 0; m < p.nb; ++m) p.a[s * p.nb + m] = atoms(IW, p.elems[m], p.species[s]);
    }
    for (int e : p.elems) p.b.push_back(RW(EP[ep::populations] + e));
    return p;
}

// Solves H y = rhs (H symmetric, order n, column-major); false when singular.
bool solve(int n, std::vector<double> H, std::vector<double>& rhs) {
    if (n == 0) return true;
    int ierr = 0;
    VQULES(n, RView(H), RView(rhs), n, ierr);
    return ierr == 0;
}

// Values of the inner problem at (lam, n): f = n Z - b.lam, its gradient
// and Hessian, the scale of every gradient entry, and the mol fractions.
struct InnerEval {
    double f = 0.0, Z = 0.0;
    std::vector<double> grad, H, scale, x;
};

void evaluate(const DualProblem& p, const std::vector<double>& lam, double n, InnerEval& ev) {
    const int nb = p.nb;
    ev.grad.assign(nb, 0.0);
    ev.H.assign(static_cast<std::size_t>(nb) * nb, 0.0);
    ev.scale.assign(nb, 0.0);
    ev.x.assign(p.ns, 0.0);
    ev.Z = 0.0;
    for (int m = 0; m < nb; ++m) ev.scale[m] = std::fabs(p.b[m]);
    for (int s = 0; s < p.ns; ++s) {
        const double* as = &p.a[s * nb];
        double arg = -p.g[s];
        for (int m = 0; m < nb; ++m) arg += as[m] * lam[m];
        const double x = std::exp(arg);
        ev.x[s] = x;
        ev.Z += x;
        for (int m = 0; m < nb; ++m) {
            if (as[m] == 0.0) continue;
            const double t = n * as[m] * x;
            ev.grad[m] += t;
            ev.scale[m] = std::max(ev.scale[m], std::fabs(t));
            for (int k = 0; k < nb; ++k) ev.H[m + nb * k] += t * as[k];
        }
    }
    ev.f = n * ev.Z;
    for (int m = 0; m < nb; ++m) {
        ev.grad[m] -= p.b[m];
        ev.f -= p.b[m] * lam[m];
    }
}

// Newton direction -H^-1 grad; a Hessian that is singular to rounding (a
// direction held only by species far below the others) gets a small
// diagonal shift, leaving that direction to the refinement in basis species.
bool newton_step(int nb, const InnerEval& ev, std::vector<double>& step) {
    step = ev.grad;
    for (double& v : step) v = -v;
    if (solve(nb, ev.H, step)) return true;
    double dmax = 0.0;
    for (int m = 0; m < nb; ++m) dmax = std::max(dmax, ev.H[m + nb * m]);
    std::vector<double> H = ev.H;
    for (int m = 0; m < nb; ++m) H[m + nb * m] += kShift * dmax;
    step = ev.grad;
    for (double& v : step) v = -v;
    return solve(nb, H, step);
}

double inner_error(const InnerEval& ev) {
    double err = 0.0;
    for (std::size_t m = 0; m < ev.grad.size(); ++m)
        if (ev.scale[m] > 0.0) err = std::max(err, std::fabs(ev.grad[m]) / ev.scale[m]);
    return std::isfinite(err) ? err : std::numeric_limits<double>::infinity();
}

// Minimises the strictly convex n Z(lam) - b.lam over lam by Newton steps
// with backtracking; returns false when no finite minimum was reached.
bool minimise_inner(const DualProblem& p, std::vector<double>& lam, double n, double tol, InnerEval& ev) {
    const int nb = p.nb;
    evaluate(p, lam, n, ev);
    if (!std::isfinite(ev.f)) return false;
    InnerEval trial;
    std::vector<double> step(nb), next(nb);
    for (int it = 0; it < kInnerLimit; ++it) {
        if (inner_error(ev) <= tol) return true;
        if (!newton_step(nb, ev, step)) return false;
        double slope = 0.0;
        for (int m = 0; m < nb; ++m) slope += ev.grad[m] * step[m];
        if (!(slope < 0.0)) return inner_error(ev) <= 1.0e3 * tol;
        double t = 1.0;
        bool moved = false;
        for (int half = 0; half < 60; ++half, t *= 0.5) {
            for (int m = 0; m < nb; ++m) next[m] = lam[m] + t * step[m];
            evaluate(p, next, n, trial);
            if (std::isfinite(trial.f) && trial.f <= ev.f + 1.0e-4 * t * slope) {
                moved = true;
                break;
            }
            // Near the minimum f is flat to rounding: accept a step that
            // reduces the gradient instead.
            if (std::isfinite(trial.f) && inner_error(trial) < inner_error(ev) &&
                trial.f <= ev.f + 1.0e-12 * std::fabs(ev.f)) {
                moved = true;
                break;
            }
        }
        if (!moved) return inner_error(ev) <= 1.0e3 * tol;
        lam = next;
        ev = trial;
    }
    return inner_error(ev) <= 1.0e3 * tol;
}

// u.H1^-1.u with u = sum x a and H1 = sum x a a^T (per phase mol):
// minus the derivative of Z with respect to ln n along the inner minimum.
bool z_slope(const DualProblem& p, const InnerEval& ev, double n, double& slope) {
    const int nb = p.nb;
    std::vector<double> u(nb, 0.0);
    for (int m = 0; m < nb; ++m) u[m] = (ev.grad[m] + p.b[m]) / n;
    std::vector<double> H1 = ev.H;
    for (double& v : H1) v /= n;
    std::vector<double> y = u;
    if (!solve(nb, H1, y)) return false;
    slope = 0.0;
    for (int m = 0; m < nb; ++m) slope += u[m] * y[m];
    return slope > 0.0 && std::isfinite(slope);
}

// W*(n) = min over lam of n (Z - 1) - b.lam is concave in n with derivative
// Z - 1, so ln Z = 0 has one root in ln n; a Newton iteration safeguarded by
// bisection finds it, each point with the inner minimum.
bool solve_dual(const DualProblem& p, std::vector<double>& lam, double& n, double tol, InnerEval& ev) {
    double psi = std::log(n);
    double lo = -std::numeric_limits<double>::infinity();
    double hi = std::numeric_limits<double>::infinity();
    for (int it = 0; it < kOuterLimit; ++it) {
        n = std::exp(psi);
        if (!minimise_inner(p, lam, n, tol, ev)) return false;
        const double F = std::log(ev.Z);
        if (std::fabs(F) <= tol) return true;
        if (F > 0.0)
            lo = psi;
        else
            hi = psi;
        double s = 0.0;
        double next;
        if (z_slope(p, ev, n, s)) {
            next = psi + F * ev.Z / s;
        } else {
            next = F > 0.0 ? psi + kMaxLogStep : psi - kMaxLogStep;
        }
        if (std::isfinite(lo) && std::isfinite(hi)) {
            if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        } else {
            next = std::clamp(next, psi - kMaxLogStep, psi + kMaxLogStep);
        }
        if (next == psi) return std::fabs(F) <= 1.0e3 * tol;
        psi = next;
    }
    return false;
}

// Basis species: the most abundant species whose compositions over the
// independent elements are independent, one per element.
std::vector<int> pick_basis(const DualProblem& p, const std::vector<double>& x) {
    std::vector<int> order(p.ns);
    for (int s = 0; s < p.ns; ++s) order[s] = s;
    std::stable_sort(order.begin(), order.end(), [&](int l, int r) { return x[l] > x[r]; });
    std::vector<std::vector<double>> cols;
    for (int s : order) cols.emplace_back(p.a.begin() + s * p.nb, p.a.begin() + (s + 1) * p.nb);
    std::vector<int> out;
    for (int c : independent_rows(cols)) {
        out.push_back(p.species[order[c]]);
        if (static_cast<int>(out.size()) == p.nb) break;
    }
    return out;
}

// Writes the basis, status codes, potentials, phase mols and mol fractions
// of a solution into the work arrays, with the conditioning of that basis.
bool install(const DualProblem& p, const std::vector<double>& lam, double n, const std::vector<double>& x,
             const std::vector<int>& basis, int NIWORK, int NRWORK, IView IW, RView RW) {
    const int NA = IW(EP[ep::n_elements]);
    const int NS = IW(EP[ep::n_species]);
    for (int j = 1; j <= NS; ++j) {
        IW(EP[ep::species_status] + j) = species_status::kExcluded;
        RW(EP[ep::mol_fractions] + j) = 0.0;
    }
    for (int s = 0; s < p.ns; ++s) {
        IW(EP[ep::species_status] + p.species[s]) = species_status::kOrdinary;
        RW(EP[ep::mol_fractions] + p.species[s]) = x[s];
    }
    IW(EP[ep::n_basis]) = p.nb;
    int pos = 0;
    for (int e : p.elems) IW(EP[ep::basis_elements] + ++pos) = e;
    for (int i = 1; i <= NA; ++i)
        if (std::find(p.elems.begin(), p.elems.end(), i) == p.elems.end()) IW(EP[ep::basis_elements] + ++pos) = i;
    for (int m = 1; m <= p.nb; ++m) {
        IW(EP[ep::basis_species] + m) = basis[m - 1];
        IW(EP[ep::species_status] + basis[m - 1]) = species_status::kBasis;
        RW(EP[ep::potentials] + m) = lam[m - 1];
    }
    RW(EP[ep::phase_mols] + 1) = n;
    RW(EP[ep::phase_fraction_sums] + 1) = 0.0;
    for (int s = 0; s < p.ns; ++s) RW(EP[ep::phase_fraction_sums] + 1) += x[s];
    VQICPC(NIWORK, NRWORK, IW, RW, 0);
    return IW(EP[ep::status]) == kerr::kOk;
}

// The same problem written in the basis species (the frame of the
// iteration's conditioned populations): species j has c(m, j) basis
// species m, the populations become the conditioned populations, and the
// unknowns the chemical potentials of the basis species. Its gradient is
// the conditioned population error, so a trace direction (a basis species
// far below the others) is resolved to its own scale.
DualProblem conditioned(const DualProblem& p, const std::vector<int>& basis, IView IW, RView RW) {
    DualProblem c = p;
    const int nb = p.nb;
    auto T = [&](int m, int n) { return RW(EP[ep::conditioning] + m + EP[ep::conditioning_ld] * n); };
    for (int s = 0; s < p.ns; ++s) {
        const int j = p.species[s];
        const auto at = std::find(basis.begin(), basis.end(), j);
        for (int m = 1; m <= nb; ++m) {
            double v, vmax = 0.0;
            if (at != basis.end()) {
                v = (at - basis.begin()) == m - 1 ? 1.0 : 0.0;
            } else {
                v = 0.0;
                for (int n = 1; n <= nb; ++n) {
                    const double t = T(m, n) * atoms(IW, IW(EP[ep::basis_elements] + n), j);
                    v += t;
                    vmax = std::max(vmax, std::fabs(t));
                }
                VQURND(v, vmax);
            }
            c.a[s * nb + m - 1] = v;
        }
    }
    for (int m = 1; m <= nb; ++m) c.b[m - 1] = RW(EP[ep::cond_populations] + m);
    return c;
}

// Every element, the dependent ones and those no species holds included,
// balanced to the tolerance against its largest term: otherwise the
// populations cannot be formed and there is no equilibrium to report.
bool balances_every_element(IView IW, RView RW) {
    const int NA = IW(EP[ep::n_elements]);
    const int NS = IW(EP[ep::n_species]);
    const double n = RW(EP[ep::phase_mols] + 1);
    const double tol = RW(EP[ep::tolerance]);
    for (int i = 1; i <= NA; ++i) {
        const double b = RW(EP[ep::populations] + i);
        double held = 0.0, big = std::fabs(b);
        for (int j = 1; j <= NS; ++j) {
            const double t = atoms(IW, i, j) * n * RW(EP[ep::mol_fractions] + j);
            held += t;
            big = std::max(big, std::fabs(t));
        }
        if (std::fabs(held - b) > tol * big) return false;
    }
    return true;
}

// Starting potentials for the independent elements from the failed state
// where they are usable, and a starting phase mols.
void start_point(const DualProblem& p, IView IW, RView RW, std::vector<double>& lam, double& n) {
    lam.assign(p.nb, 0.0);
    const int nb0 = IW(EP[ep::n_basis]);
    for (int m = 0; m < p.nb; ++m)
        for (int k = 1; k <= nb0; ++k) {
            const double v = RW(EP[ep::potentials] + k);
            if (IW(EP[ep::basis_elements] + k) == p.elems[m] && std::isfinite(v) && std::fabs(v) < 1.0e3) lam[m] = v;
        }
    n = RW(EP[ep::phase_mols] + 1);
    if (!(n > 0.0) || !std::isfinite(n)) {
        n = 0.0;
        for (double v : p.b) n += std::fabs(v);
    }
}

// Last resort on one phase: the dual solution on the elements, refined in
// the basis species of its most abundant species, accepted by the
// iteration's own measures (phase error and conditioned population error
// below the tolerance) with the unbounded exponential.
bool dual_remedy(int NIWORK, int NRWORK, NameView ANAMES, IView IW, RView RW) {
    if (IW(EP[ep::n_phases]) != 1) return false;
    const DualProblem p = build_problem(ANAMES, IW, RW);
    if (p.nb == 0) return false;
    std::vector<double> lam;
    double n = 0.0;
    start_point(p, IW, RW, lam, n);
    InnerEval ev;
    if (!solve_dual(p, lam, n, kFirstTol, ev)) {
        // The failed state's potentials may lie where the exponentials
        // overflow; start again from zero potentials.
        lam.assign(p.nb, 0.0);
        n = 0.0;
        for (double v : p.b) n += std::fabs(v);
        solve_dual(p, lam, n, kFirstTol, ev);
        evaluate(p, lam, n, ev);
        if (!std::isfinite(ev.f)) return false;
    }
    const std::vector<int> basis = pick_basis(p, ev.x);
    if (static_cast<int>(basis.size()) != p.nb) return false;
    if (!install(p, lam, n, ev.x, basis, NIWORK, NRWORK, IW, RW)) return false;

    const DualProblem c = conditioned(p, basis, IW, RW);
    std::vector<double> mu(p.nb, 0.0);
    for (int m = 0; m < p.nb; ++m)
        for (int k = 0; k < p.nb; ++k) mu[m] += atoms(IW, p.elems[k], basis[m]) * lam[k];
    solve_dual(c, mu, n, kFinalTol, ev);
    evaluate(c, mu, n, ev);
    const double tol = RW(EP[ep::tolerance]);
    if (!(inner_error(ev) < tol && std::fabs(ev.Z - 1.0) < tol)) return false;
    // Back to element potentials: lambda = T^T mu.
    for (int k = 1; k <= p.nb; ++k) {
        lam[k - 1] = 0.0;
        for (int m = 1; m <= p.nb; ++m)
            lam[k - 1] += RW(EP[ep::conditioning] + m + EP[ep::conditioning_ld] * k) * mu[m - 1];
    }
    return install(p, lam, n, ev.x, basis, NIWORK, NRWORK, IW, RW) && balances_every_element(IW, RW);
}

// The second pairing rule, for one attempt; a stop inside it cannot leave
// the rule on for the states that follow.
struct KeepZeroGain {
    KeepZeroGain() { VQSTATE->ijbz_keep_zero_gain = true; }
    ~KeepZeroGain() { VQSTATE->ijbz_keep_zero_gain = false; }
    KeepZeroGain(const KeepZeroGain&) = delete;
    KeepZeroGain& operator=(const KeepZeroGain&) = delete;
};

}  // namespace

void recover_equilibrium(int NAMAX, int NSMAX, int NIWORK, int NRWORK, NameView ANAMES, NameView SNAMES,
                         IView IWORK, RView RWORK, bool fresh_tried) {
    const int failed = IWORK(EP[ep::status]);
    if (!fresh_tried) {
        VQEQLB(NAMAX, NSMAX, NIWORK, NRWORK, ANAMES, SNAMES, IWORK, RWORK, 1);
        if (IWORK(EP[ep::status]) == kerr::kOk) {
            monitor_note(IWORK, " Equilibrium recovered by a fresh initial estimate.");
            return;
        }
    }
    {
        const KeepZeroGain second_rule;
        VQEQLB(NAMAX, NSMAX, NIWORK, NRWORK, ANAMES, SNAMES, IWORK, RWORK, 1);
        if (IWORK(EP[ep::status]) == kerr::kOk) {
            monitor_note(IWORK, " Equilibrium recovered by a fresh estimate keeping replacements of zero gain.");
            return;
        }
    }
    if (dual_remedy(NIWORK, NRWORK, ANAMES, IWORK, RWORK)) {
        IWORK(EP[ep::status]) = kerr::kOk;
        monitor_note(IWORK, " Equilibrium recovered by Newton iteration on the dual of the element potentials.");
        return;
    }
    IWORK(EP[ep::status]) = failed;
    monitor_note(IWORK, " Equilibrium not recovered.");
}

void report_unsolved_state(double T, double P, NameView SNAMES, RView X, int NS) {
    units::write_line(units::kStderr, " No equilibrium found at T = " + trimmed(fmt::sci(T, 13, 6)) + " K, P = " +
                                          trimmed(fmt::sci(P, 13, 6)) + " Pa for the mixture (mole fractions):");
    for (int k = 1; k <= NS; ++k) {
        if (X(k) == 0.0) continue;
        units::write_line(units::kStderr, "   " + fmt::padded(trimmed(SNAMES(k)), 16) + fmt::sci(X(k), 13, 6));
    }
}

}  // namespace mx
