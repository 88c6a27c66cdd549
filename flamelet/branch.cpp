// Continuation in chi_st along the burning branch to its turning point.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "flamelet/flamelet.h"

namespace mx::flamelet {

namespace {

// Continuation steps at most this much relative are taken with false time
// steps as well.
constexpr double kFineStep = 0.05;
constexpr int kStartAttempts = 3;
constexpr double kStartCut = 0.1;  // of chi_start from one attempt to the next
// A start extrapolated along the curve keeps T above this, K.
constexpr double kSecantTLow = kTFloor;
// The units of T (K) and ln chi_st in the arc length: near mixing chi_st
// falls by orders of magnitude for every kelvin.
constexpr double kArcT = 1000.0, kArcLnChi = 20.0;
// The last middle flamelet's excess over mixing is at least this share of
// the margin (else the step is cut).
constexpr double kMarginShare = 0.5;
// A traced state has come back to ground the trace covered when its
// distances to two successive earlier states add up to at most kRevisit
// times theirs, and the trace has gone more than kRevisitTravel times that
// sum since: ch4_air.inp at heat loss 0.2 (51 points) went round one loop
// for ever, a long step jumping from T_max 1337 K back to 1392 K.
constexpr double kRevisit = 1.2, kRevisitTravel = 3.0;

double largest_excess(const Flamelet& f, const Flamelet& mixing) {
    double worst = 0.0;
    for (std::size_t j = 0; j < f.T.size(); ++j) worst = std::max(worst, f.T[j] - mixing.T[j]);
    return worst;
}

// The least excess over kTFloor where the mixing state sits on it (no
// temperature at h(Z) there), and that point; infinite where it has none.
double floor_excess(const Flamelet& f, const Flamelet& mixing, std::size_t* at = nullptr) {
    double least = std::numeric_limits<double>::infinity();
    for (std::size_t j = 1; j + 1 < f.T.size(); ++j)
        if (mixing.T[j] <= kTFloor && f.T[j] - kTFloor < least) {
            least = f.T[j] - kTFloor;
            if (at) *at = j;
        }
    return least;
}

// The state at parameter value x on the secant through a (at xa) and b (at
// xb), ln chi_st along with it; mass fractions kept non-negative.
Flamelet secant(const Flamelet& a, double xa, const Flamelet& b, double xb, double x) {
    const double r = xb == xa ? 0.0 : (x - xb) / (xb - xa);
    Flamelet f = b;
    for (std::size_t j = 0; j < f.T.size(); ++j) f.T[j] = std::max(b.T[j] + r * (b.T[j] - a.T[j]), kSecantTLow);
    for (std::size_t i = 0; i < f.Y.size(); ++i) f.Y[i] = std::max(b.Y[i] + r * (b.Y[i] - a.Y[i]), 0.0);
    f.chi_st = b.chi_st * std::pow(b.chi_st / a.chi_st, r);
    return f;
}

}  // namespace

bool is_burning(const Flamelet& f, const Flamelet& mixing, const Flamelet& equilibrium) {
    return largest_excess(f, mixing) >= kBurningShare * largest_excess(equilibrium, mixing);
}

Branch burning_branch(Solver& s, const Flamelet& equilibrium, const BranchOptions& o) {
    Branch b;
    bool mixing_exact = true;
    const Flamelet mixing = s.mixing_state(&mixing_exact);
    // From the equilibrium at chi_start, or at a tenth or a hundredth of it.
    Flamelet f;
    bool started = false;
    for (int attempt = 0; attempt < kStartAttempts && !started; ++attempt) {
        f = equilibrium;
        started = s.solve(o.chi_start * std::pow(kStartCut, attempt), f) && is_burning(f, mixing, equilibrium);
        b.add_cost(f);
    }
    if (!started) {
        b.failure = "no burning flamelet from the equilibrium at small chi_st";
        return b;
    }
    f.burning = true;
    b.burning.push_back(f);
    const double T_mix_max = mixing.T_max();
    double ratio = o.growth;
    bool failed_once = false;
    for (;;) {
        const Flamelet& last = b.burning.back();
        const double chi = last.chi_st * ratio;
        if (chi > o.chi_limit) {
            b.failure = "no turning point below chi_st = " + std::to_string(o.chi_limit) + " 1/s";
            return b;
        }
        // From the secant of the last two in ln chi_st: on a concave branch it
        // stays on the burning side.
        const std::size_t nb = b.burning.size();
        Flamelet t = nb < 2 ? last
                            : secant(b.burning[nb - 2], std::log(b.burning[nb - 2].chi_st), last, std::log(last.chi_st),
                                     std::log(chi));
        // Large steps on Newton alone; the last, small ones near the turning
        // point with the false time steps the options allow.
        const int rounds = ratio - 1.0 > kFineStep ? 0 : o.step_time_rounds;
        const bool ok = s.solve(chi, t, rounds) && is_burning(t, mixing, equilibrium) &&
                        last.T_max() - t.T_max() <= kMaxDropShare * (last.T_max() - T_mix_max);
        b.add_cost(t);
        if (ok) {
            t.burning = true;
            b.burning.push_back(std::move(t));
            if (!failed_once) ratio = std::min(ratio * ratio, o.max_growth);
            continue;
        }
        failed_once = true;
        if (ratio - 1.0 <= o.q_tolerance) break;
        ratio = std::sqrt(ratio);
    }
    b.chi_q = b.burning.back().chi_st;
    b.found = true;
    Flamelet x = mixing;
    x.chi_st = b.chi_q * (1.0 + o.q_tolerance);
    x.burning = false;
    if (!mixing_exact)
        b.extinguished_failure = "the unburnt mixture has no temperature above 200 K at this heat loss";
    else if (!s.solve(x.chi_st, x))
        b.extinguished_failure = "no extinguished flamelet beyond the turning point";
    x.burning = false;
    b.extinguished = std::move(x);
    return b;
}

std::vector<Flamelet> along_branch(Solver& s, const Branch& b, const std::vector<double>& chi) {
    std::vector<Flamelet> out(chi.size());
    auto solve_from = [&](std::size_t i, const Flamelet& start) {
        Flamelet f = start;
        const bool ok = s.solve(chi[i], f);
        f.burning = ok;
        if (!ok) f.T.clear();
        out[i] = std::move(f);
        return ok;
    };
    // Below the first stored flamelet: downwards from it, each from the last solved.
    std::size_t above = 0;
    while (above < chi.size() && chi[above] < b.burning.front().chi_st) ++above;
    const Flamelet *below = &b.burning.front(), *before = nullptr;
    for (std::size_t i = above; i-- > 0;) {
        const Flamelet start =
            before ? secant(*before, std::log(before->chi_st), *below, std::log(below->chi_st), std::log(chi[i]))
                   : *below;
        if (solve_from(i, start)) {
            before = below;
            below = &out[i];
        }
    }
    for (std::size_t i = above; i < chi.size(); ++i) {
        const double c = chi[i];
        // The stored flamelet closest below, unless the one just made is closer.
        const Flamelet* start = &b.burning.front();
        for (const Flamelet& f : b.burning)
            if (f.chi_st <= c) start = &f;
        if (i > above && out[i - 1].burning && out[i - 1].chi_st <= c && out[i - 1].chi_st > start->chi_st)
            start = &out[i - 1];
        solve_from(i, *start);
    }
    return out;
}

}  // namespace mx::flamelet

namespace mx::flamelet {

namespace {

// The state ds past `last` on the parabola through older (at arc length 0),
// before (at d1) and last (at d1 + d2), ln chi_st along with them; mass
// fractions kept non-negative.
Flamelet parabola(const Flamelet& older, const Flamelet& before, const Flamelet& last, double d1, double d2,
                  double ds) {
    const double s0 = 0.0, s1 = d1, s2 = d1 + d2, t = d1 + d2 + ds;
    const double w0 = (t - s1) * (t - s2) / ((s0 - s1) * (s0 - s2));
    const double w1 = (t - s0) * (t - s2) / ((s1 - s0) * (s1 - s2));
    const double w2 = (t - s0) * (t - s1) / ((s2 - s0) * (s2 - s1));
    Flamelet f = last;
    for (std::size_t j = 0; j < f.T.size(); ++j)
        f.T[j] = std::max(w0 * older.T[j] + w1 * before.T[j] + w2 * last.T[j], kSecantTLow);
    for (std::size_t i = 0; i < f.Y.size(); ++i)
        f.Y[i] = std::max(w0 * older.Y[i] + w1 * before.Y[i] + w2 * last.Y[i], 0.0);
    f.chi_st = std::exp(w0 * std::log(older.chi_st) + w1 * std::log(before.chi_st) + w2 * std::log(last.chi_st));
    return f;
}

// The arc-length condition: the scaled distance from b along the unit secant
// from a to b is ds (T and ln chi_st in units of kArcT and kArcLnChi, mass
// fractions as they are). `length` gets the secant's own length.
double arc_distance(const Flamelet& a, const Flamelet& b, int kk) {
    const std::size_t N = b.T.size(), K = static_cast<std::size_t>(kk);
    const double dl = std::log(b.chi_st / a.chi_st) / kArcLnChi;
    double sum = dl * dl;
    for (std::size_t j = 1; j + 1 < N; ++j) {
        sum += std::pow((b.T[j] - a.T[j]) / kArcT, 2);
        for (std::size_t k = 0; k < K; ++k) sum += std::pow(b.Y[j * K + k] - a.Y[j * K + k], 2);
    }
    return std::sqrt(sum);
}

Constraint arc_constraint(const Flamelet& a, const Flamelet& b, int kk, double ds, double& length) {
    const std::size_t N = b.T.size(), K = static_cast<std::size_t>(kk);
    const double dl = std::log(b.chi_st / a.chi_st) / kArcLnChi;
    length = arc_distance(a, b, kk);
    Constraint c;
    c.ln_chi_weight = dl / (kArcLnChi * length);
    c.value = ds + c.ln_chi_weight * std::log(b.chi_st);
    for (std::size_t j = 1; j + 1 < N; ++j) {
        const double wT = (b.T[j] - a.T[j]) / (kArcT * kArcT * length);
        c.terms.push_back({static_cast<int>(j), kTemperature, wT});
        c.value += wT * b.T[j];
        for (std::size_t k = 0; k < K; ++k) {
            const double w = (b.Y[j * K + k] - a.Y[j * K + k]) / length;
            c.terms.push_back({static_cast<int>(j), static_cast<int>(k), w});
            c.value += w * b.Y[j * K + k];
        }
    }
    return c;
}

// The trace on from the secant of `before` and `last`, appended to m.
// States more than half the margin hotter than `excess_cap` over mixing are
// refused: near mixing the arc's hyperplane also cuts the burning branch at
// small chi_st.
void trace(Solver& s, Flamelet before, Flamelet last, const Flamelet& mixing, double excess_cap, const MiddleOptions& o,
           MiddleBranch& m) {
    Flamelet older;
    double older_length = 0.0;  // from older to before; 0: none yet
    double ds = o.first_step;
    std::vector<double> along;  // the distance travelled to each state of m.middle
    while (!m.complete && !m.stopped && !m.floored) {
        double length = 0.0;
        const Constraint c = arc_constraint(before, last, s.kk(), ds, length);
        // Past the first step from the parabola through the last three
        // states, else from the secant: on ch4_air.inp (101 points) the
        // secant alone loses the curve at 662 K, the parabola alone
        // overshoots on hydrogen where C(Z_st) rises again.
        Flamelet f;
        bool ok = false;
        double excess = 0.0;
        for (int start = older_length > 0.0 ? 0 : 1; start < 2 && !ok; ++start) {
            f = start == 0 ? parabola(older, before, last, older_length, length, ds)
                           : secant(before, 0.0, last, length, length + ds);
            ok = s.solve_constrained(c, f) && std::isfinite(f.chi_st);
            m.newton_iterations += f.newton_iterations;
            m.jacobian_evaluations += f.jacobian_evaluations;
            ++m.attempts;
            // Down the curve only: a step that climbs back to the burning
            // branch or lands far below the margin is too long.
            excess = ok ? largest_excess(f, mixing) : 0.0;
            ok = ok && excess <= excess_cap + kMarginShare * o.mixing_margin &&
                 (excess >= kMarginShare * o.mixing_margin || ds <= o.min_step);
        }
        if (!ok) {
            ds *= 0.5;
            if (ds < o.min_step) {
                char buf[120];
                std::snprintf(buf, sizeof buf, "the middle branch was lost at T_max = %.6g K, chi_st = %.6g 1/s",
                              last.T_max(), last.chi_st);
                m.failure = buf;
                return;
            }
            continue;
        }
        f.burning = false;
        f.middle = true;
        const double travelled = (along.empty() ? 0.0 : along.back()) + arc_distance(last, f, s.kk());
        bool back = false;
        for (std::size_t i = 0; i + 1 < along.size() && !back; ++i) {
            const double d = arc_distance(m.middle[i], f, s.kk()) + arc_distance(m.middle[i + 1], f, s.kk());
            back = d <= kRevisit * (along[i + 1] - along[i]) && travelled - along[i + 1] > kRevisitTravel * d;
        }
        if (back) {
            char buf[120];
            std::snprintf(buf, sizeof buf, "the middle branch came back on itself at T_max = %.6g K, chi_st = %.6g 1/s",
                          f.T_max(), f.chi_st);
            m.failure = buf;
            return;
        }
        m.complete = excess <= o.mixing_margin;
        m.stopped = !o.stop.terms.empty() && o.stop.of(f, s.kk()) < o.stop.value;
        std::size_t at = 0;
        m.floored = !m.complete && !m.stopped && floor_excess(f, mixing, &at) <= o.mixing_margin;
        if (m.floored) {
            char buf[200];
            std::snprintf(buf, sizeof buf,
                          "the S-curve ends at T_max = %.6g K, chi_st = %.6g 1/s, where T reaches %g K at Z = %.6g",
                          f.T_max(), f.chi_st, kTFloor, s.problem().Z[at]);
            m.failure = buf;
        }
        older = std::move(before);
        older_length = length;
        before = std::move(last);
        last = f;
        m.middle.push_back(std::move(f));
        along.push_back(travelled);
        ds = std::min(ds * o.growth, o.max_step);
    }
}

}  // namespace

MiddleBranch middle_branch(Solver& s, const Branch& b, const MiddleOptions& o) {
    MiddleBranch m;
    if (!b.found || b.burning.size() < 2) {
        m.failure = "no turning point to start the middle branch from";
        return m;
    }
    const Flamelet mixing = s.mixing_state();
    const Flamelet& q = b.burning.back();
    trace(s, b.burning[b.burning.size() - 2], q, mixing, largest_excess(q, mixing), o, m);
    return m;
}

namespace {

// Halvings of a step in lambda before a level is bridged by arc length;
// bridges before the trace goes on past the lowest level.
constexpr int kLevelCuts = 2;
constexpr int kMaxBridges = 2;
// A level moves chi_st by 10-20 %: the factors kept from the level before
// serve its first steps while chi_st is within this share of theirs
// (GRI-Mech 3.0 methane: 178 Jacobians for the levels instead of 210 at the
// solver's 5 %; at 100 % the march needed the trace sooner).
constexpr double kLevelKeptRefresh = 0.5;

// States along the curve with their progress at z_st.
struct Path {
    std::vector<Flamelet> f;
    std::vector<double> lam;
    void add(const Flamelet& x, double l) {
        f.push_back(x);
        lam.push_back(l);
    }
    // The start at lambda = x: on the parabola through the last three
    // states when lambda falls along them, else on the secant of the last two.
    Flamelet predict(double x) const {
        const std::size_t n = f.size();
        if (n >= 3 && lam[n - 3] > lam[n - 2] && lam[n - 2] > lam[n - 1])
            return parabola(f[n - 3], f[n - 2], f[n - 1], lam[n - 3] - lam[n - 2], lam[n - 2] - lam[n - 1],
                            lam[n - 1] - x);
        return secant(f[n - 2], lam[n - 2], f[n - 1], lam[n - 1], x);
    }
};

}  // namespace

Constraint lowest_level_stop(const Solver& s, const Branch& b, const std::vector<int>& species, int levels) {
    const Problem& pb = s.problem();
    Constraint c = progress_constraint(pb.Z, species, pb.z_st, 0.0);
    const double top = c.of(b.burning.front(), s.kk()), bottom = c.of(b.extinguished, s.kk());
    c.value = bottom + (top - bottom) / std::max(1, levels - 1);
    return c;
}

SCurve lambda_levels(Solver& s, const Branch& b, const std::vector<int>& species, int levels) {
    const Problem& pb = s.problem();
    const int kk = s.kk();
    const Constraint at_st = progress_constraint(pb.Z, species, pb.z_st, 0.0);
    SCurve out;
    // The traced curve from the burning end, first the burning branch alone.
    Path traced;
    for (const Flamelet& f : b.burning) traced.add(f, at_st.of(f, kk));
    const double top = traced.lam.front(), bottom = at_st.of(b.extinguished, kk), lam_q = traced.lam.back();
    Flamelet f;
    auto solve_at = [&](double target, Flamelet start) {
        Constraint c = at_st;
        c.value = target;
        f = std::move(start);
        const bool ok = s.solve_constrained(c, f, kLevelKeptRefresh);
        out.newton_iterations += f.newton_iterations;
        out.jacobian_evaluations += f.jacobian_evaluations;
        return ok;
    };
    auto add_trace = [&](const MiddleBranch& m) {
        out.trace_newton += m.newton_iterations;
        out.trace_jacobians += m.jacobian_evaluations;
        out.trace_attempts += m.attempts;
        out.trace_states += static_cast<int>(m.middle.size());
        out.traced.insert(out.traced.end(), m.middle.begin(), m.middle.end());
    };
    // At the level's first crossing of the traced curve from the burning end:
    // where the curve's progress rises again (the kernel leaving Z_st) the
    // states it revisits are left out, so each level has one flamelet.
    // Between two traced states from their secant, else from either; below
    // the last from it.
    // The level between states a and b (b the lower): from their secant,
    // else from b, else from a.
    auto solve_between = [&](const Flamelet& a, double la, const Flamelet& b, double lb, double target) {
        return solve_at(target, secant(a, la, b, lb, target)) || solve_at(target, b) || solve_at(target, a);
    };
    auto from_path = [&](const Path& curve, double target) {
        const std::size_t n = curve.f.size();
        std::size_t k = 0;
        while (k + 1 < n && curve.lam[k + 1] >= target) ++k;
        if (k + 1 == n) return solve_at(target, curve.f[k]);
        return solve_between(curve.f[k], curve.lam[k], curve.f[k + 1], curve.lam[k + 1], target);
    };
    // Past the turning point each level from those before it, lambda
    // prescribed: a good parameter through the turning point. A step that
    // fails is halved.
    const Flamelet mixing = s.mixing_state();
    const double excess_q = largest_excess(b.burning.back(), mixing);
    Path march;
    for (std::size_t k = traced.f.size() - std::min<std::size_t>(3, traced.f.size()); k < traced.f.size(); ++k)
        march.add(traced.f[k], traced.lam[k]);
    // A trace's states go on the path; one that is lost or ends (at the
    // temperature floor, or at mixing) says so for the levels below.
    bool ended = false;
    auto take = [&](const MiddleBranch& m, Path& into) {
        add_trace(m);
        for (const Flamelet& t : m.middle) into.add(t, at_st.of(t, kk));
        ended = !m.stopped;
        if (ended) out.failure = m.failure;
        if (m.floored) out.end_lambda = into.lam.back();
        return m.stopped;
    };
    int bridges = 0;
    auto marched = [&](double target) {
        double x = target;
        for (int cuts = 0;;) {
            if (solve_at(x, march.predict(x))) {
                march.add(f, x);
                if (x == target) return true;
                x = target;
            } else if (++cuts <= kLevelCuts) {
                x = 0.5 * (march.lam.back() + x);
            } else {
                break;
            }
        }
        // By arc length from the last two states to the first below the
        // level, the first step as far as the secant's slope says the level
        // is; the level then between the last two.
        const std::size_t n = march.f.size();
        MiddleOptions mo;
        mo.stop = at_st;
        mo.stop.value = target;
        const double share = (march.lam[n - 1] - target) / (march.lam[n - 2] - march.lam[n - 1]);
        mo.first_step = std::clamp(share * arc_distance(march.f[n - 2], march.f[n - 1], kk), mo.min_step, mo.max_step);
        MiddleBranch m;
        trace(s, march.f[n - 2], march.f[n - 1], mixing, excess_q, mo, m);
        if (!m.stopped && !m.floored && n >= 3) {
            // Near mixing, where chi_st is ill-determined, the last level may
            // lie off the curve (the trace from it was lost at its first
            // step on GRI-Mech 3.0 methane): from the two states before it,
            // the level itself kept in the table.
            add_trace(m);
            march.f.pop_back();
            march.lam.pop_back();
            m = MiddleBranch{};
            trace(s, march.f[n - 3], march.f[n - 2], mixing, excess_q, mo, m);
        }
        // Lost or ended: the levels left are taken from what it reached.
        if (!take(m, march)) return false;
        ++bridges;
        const std::size_t e = march.f.size();
        if (!solve_between(march.f[e - 2], march.lam[e - 2], march.f[e - 1], march.lam[e - 1], target)) return false;
        // In curve order: the level before the state below it.
        march.f.insert(march.f.end() - 1, f);
        march.lam.insert(march.lam.end() - 1, target);
        return true;
    };
    // Where the march fails, lambda has turned back on the way (methane's
    // middle branch on ch4_air.inp rises from 0.144 to 0.183 while its
    // kernel moves rich of Z_st, hydrogen's by 1.5 % where HO2 and H2O2
    // take over) or the curve is close to mixing: after kMaxBridges bridges
    // the trace goes on from the march past the lowest level, and the levels
    // left are taken at their first crossing of the march; so also where a
    // level cannot be solved between the states of its bridge. Where a
    // bridge or that trace is lost, a trace from the turning point would go
    // over the march's ground again, and on ch4_air.inp (41 points) it was
    // lost where the march's was.
    const Path* rest = nullptr;
    MiddleOptions past_lowest;
    past_lowest.stop = lowest_level_stop(s, b, species, levels);
    auto trace_on = [&] {
        if (!ended) {
            const std::size_t n = march.f.size();
            MiddleBranch m;
            trace(s, march.f[n - 2], march.f[n - 1], mixing, excess_q, past_lowest, m);
            take(m, march);
        }
        rest = &march;
    };
    for (int i = 0; i < levels; ++i) {
        const double target = top + (bottom - top) * static_cast<double>(i) / (levels - 1);
        out.lambda.push_back(i == levels - 1 ? bottom : target);
        if (i == 0 || i == levels - 1) {
            out.flamelets.push_back(i == 0 ? b.burning.front() : b.extinguished);
            continue;
        }
        bool ok = false;
        if (target >= lam_q) {
            ok = from_path(traced, target);
        } else if (b.burning.size() < 2) {
            out.failure = "no turning point to start the middle branch from";
        } else {
            if (!rest && bridges >= kMaxBridges) trace_on();
            if (!rest && !(ok = marched(target))) trace_on();
            // Past the curve's end there is nothing to solve for.
            if (!ok && !(target < out.end_lambda)) ok = from_path(*rest, target);
        }
        f.burning = ok && target >= lam_q;
        f.middle = ok && !f.burning;
        if (!ok) f.T.clear();
        out.flamelets.push_back(std::move(f));
        if (!ok && !out.beyond_end(out.flamelets.size() - 1)) ++out.failed;
    }
    return out;
}

}  // namespace mx::flamelet
