// The flamelet library over (P, heat loss): branch, requested flamelets,
// derived fields, and the beta-PDF averages.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>

#include "tools/eqtable/pdf.h"
#include "tools/fltable/fltable.h"

namespace fltable {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The lowest of the chi_st levels, as a share of chi_q.
constexpr double kLowestLevel = 1.0e-3;
constexpr const char* kNoMixingState = "the unburnt mixture has no temperature above 200 K at this heat loss";

// A given chi_st list is used as it stands, even above chi_q. Otherwise the n levels are even in
// log10: with n = 4 and chi_q = 100 the exponents are -3, -2, -1 and 0, which gives 0.1, 1, 10 and
// 100.
std::vector<double> chi_levels(double chi_q, const Settings& fs) {
    if (!fs.chi_st.empty()) return fs.chi_st;
    std::vector<double> c;
    const int n = fs.chi_st_levels;
    for (int i = 0; i < n; ++i) {
        // One level alone would divide 0 by 0 here, hence the guard.
        const double e = n == 1 ? 0.0 : std::log10(kLowestLevel) * (1.0 - static_cast<double>(i) / (n - 1));
        // The last level is chi_q itself, so that the test c <= b.chi_q in solve_line holds for it
        // whatever the rounding.
        c.push_back(i == n - 1 ? chi_q : chi_q * std::pow(10.0, e));
    }
    return c;
}

// Fills the profiles that follow from T and Y. An entry with empty T, whether failed or missing,
// gets NaN in all of them, so that every entry handled here has N rows and N * kk mass fractions.
void derive(mx::flamelet::Solver& sv, const std::vector<int>& pv, Entry& e) {
    const mx::flamelet::Problem& pb = sv.problem();
    const std::size_t N = pb.Z.size(), kk = static_cast<std::size_t>(sv.kk());
    for (auto* v : {&e.rho, &e.W, &e.h, &e.chi, &e.C, &e.omega_C, &e.hrr}) v->assign(N, kNaN);
    if (e.T.empty()) {
        e.T.assign(N, kNaN);
        e.Y.assign(N * kk, kNaN);
        return;
    }
    for (std::size_t j = 0; j < N; ++j) {
        const double* y = &e.Y[j * kk];
        const mx::flamelet::Solver::Sources s = sv.sources(e.T[j], y);
        e.rho[j] = s.rho;
        e.W[j] = s.W;
        e.h[j] = pb.h[j];
        e.chi[j] = e.chi_st * mx::flamelet::chi_shape(pb.Z[j], pb.z_st);
        e.hrr[j] = s.hrr;
        double c = 0.0, w = 0.0;
        // pv counts species from 1, as progress_species returns them, while y and s.S count from
        // 0. Both sums run over the same species, so that omega_C is the source belonging to C.
        for (int k : pv) {
            c += y[k - 1];
            w += s.S[static_cast<std::size_t>(k - 1)] * s.rho;
        }
        e.C[j] = c;
        e.omega_C[j] = w;
    }
}

// Takes T and Y out of f only when ok. A failed entry keeps them empty, which is the mark derive
// goes by, but it still carries chi_st and the iteration counts.
Entry entry_of(mx::flamelet::Flamelet&& f, bool ok, const std::string& why) {
    Entry e;
    e.chi_st = f.chi_st;
    e.burning = ok && f.burning;
    e.newton_iterations = f.newton_iterations;
    e.jacobian_evaluations = f.jacobian_evaluations;
    if (ok) {
        e.T = std::move(f.T);
        e.Y = std::move(f.Y);
    } else {
        e.failure = why;
    }
    return e;
}

// The mixing solution where the unburnt mixture has no temperature at h(Z).
Entry missing_mixing_state(double chi_st) {
    Entry e;
    e.chi_st = chi_st;
    // Set as missing and not as failure, so that status() gives no_mixing_state and the run does
    // not count it as failed.
    e.missing = kNoMixingState;
    return e;
}

// The S-curve's levels of lambda, ascending: the mixing state first, the
// burning end last.
void s_curve_entries(mx::flamelet::Solver& sv, const mx::flamelet::Branch& b, const std::vector<int>& pv, int levels,
                     bool mixing_exists, Line& line) {
    using namespace mx::flamelet;
    std::vector<int> species;
    for (int k : pv) species.push_back(k - 1);
    SCurve sc = lambda_levels(sv, b, species, levels);
    line.middle_newton = sc.trace_newton;
    line.middle_jacobians = sc.trace_jacobians;
    line.middle_attempts = sc.trace_attempts;
    line.middle_states = sc.trace_states;
    // Where the curve ends short of mixing, the entries below its end say where.
    const std::string no_state =
        std::isnan(sc.end_lambda) ? std::string(kNoMixingState) : kNoMixingState + ("; " + sc.failure);
    const std::size_t n = sc.flamelets.size();
    for (std::size_t r = 0; r < n; ++r) {
        // The curve runs from the burning end to mixing, so it is read backwards: with n = 3, r =
        // 0 takes flamelet 2 (mixing) and r = 2 takes flamelet 0 (burning).
        const std::size_t i = n - 1 - r;
        Flamelet& f = sc.flamelets[i];
        const bool mixing = i + 1 == n;
        // A level beyond the end of the curve has no flamelet and hence no chi_st, so it gets NaN.
        // The mixing level keeps its own chi_st.
        if ((mixing && !mixing_exists) || sc.beyond_end(i)) {
            line.entries.push_back(missing_mixing_state(mixing ? f.chi_st : kNaN));
            line.entries.back().missing = no_state;
        } else {
            // The mixing level also needs the extinguished solution of the branch to have
            // converged; the other levels only need a profile.
            const bool ok = !f.T.empty() && (!mixing || b.extinguished_failure.empty());
            const bool middle = f.middle;
            line.entries.push_back(entry_of(std::move(f), ok,
                                            mixing ? b.extinguished_failure
                                            : sc.failure.empty()
                                                ? "no converged flamelet at this lambda"
                                                : "no converged flamelet at this lambda (" + sc.failure + ")"));
            // entry_of does not carry this mark over, and a failed level must not have it.
            line.entries.back().middle = ok && middle;
        }
        // Set for missing and failed levels too, since flamelet_name names an S-curve entry by its
        // lambda.
        line.entries.back().lambda = sc.lambda[i];
    }
}

// Solves one pressure and heat loss: the equilibrium starts the search for the burning branch, and
// the levels are then taken from that branch. Without a branch the line returns with its failure
// and no entries, and compute_library fills it up with NaN rows.
Line solve_line(const Setup& setup, std::size_t ip, std::size_t ig, const Settings& fs, const std::vector<int>& pv,
                mx::flamelet::Crew* crew) {
    using namespace mx::flamelet;
    Line line;
    Options o;
    o.crew = crew;
    Solver sv(setup.problem.mech, line_problem(setup, ip, ig), o);
    bool mixing_exists = true;
    // Called for its flag alone: it decides whether the extinguished entries below are solved or
    // marked as missing.
    sv.mixing_state(&mixing_exists);
    const Flamelet eq = line_equilibrium(setup, ip, ig);
    const Branch b = burning_branch(sv, eq);
    if (!b.found) {
        line.failure = b.failure;
        return line;
    }
    line.chi_q = b.chi_q;
    line.T_max_q = b.burning.back().T_max();
    line.search_newton = b.newton_iterations;
    line.search_jacobians = b.jacobian_evaluations;
    line.search_attempts = b.attempts;
    if (fs.s_curve) {
        s_curve_entries(sv, b, pv, fs.lambda_levels, mixing_exists, line);
        for (Entry& e : line.entries) derive(sv, pv, e);
        return line;
    }
    const std::vector<double> chi = chi_levels(b.chi_q, fs);
    // got runs parallel to below, not to chi, so next may advance only under this same test. With
    // chi_q = 50 and levels 10, 40 and 80, below holds 10 and 40, and 80 goes to the extinguished
    // solution.
    std::vector<double> below;
    for (double c : chi)
        if (c <= b.chi_q) below.push_back(c);
    std::vector<Flamelet> got = along_branch(sv, b, below);
    std::size_t next = 0;
    for (double c : chi) {
        if (c <= b.chi_q) {
            Flamelet& f = got[next++];
            // A flamelet that comes back not burning counts as not converged at this level.
            const bool ok = f.burning;
            line.entries.push_back(entry_of(std::move(f), ok, "no converged flamelet"));
        } else if (!mixing_exists) {
            line.entries.push_back(missing_mixing_state(c));
        } else {
            // Past the turning point only the mixing solution is left.
            Flamelet f = b.extinguished;
            f.chi_st = c;
            // The solve starts from the extinguished solution, so it is skipped when that one has
            // failed.
            const bool ok = b.extinguished_failure.empty() && sv.solve(c, f);
            f.burning = false;
            line.entries.push_back(entry_of(std::move(f), ok, "no converged extinguished flamelet"));
        }
    }
    // Every line with a branch ends with the extinguished entry at its own chi_st, the one that
    // flamelets_per_line adds to the levels.
    if (!mixing_exists) {
        line.entries.push_back(missing_mixing_state(b.extinguished.chi_st));
    } else {
        Flamelet x = b.extinguished;
        line.entries.push_back(entry_of(std::move(x), b.extinguished_failure.empty(), b.extinguished_failure));
    }
    for (Entry& e : line.entries) derive(sv, pv, e);
    return line;
}

}  // namespace

// Failure comes before missing, and only an entry with neither is named by its place on the curve.
const char* Entry::status() const {
    if (!failure.empty()) return "failed";
    if (!missing.empty()) return "no_mixing_state";
    return burning ? "burning" : middle ? "middle" : "extinguished";
}

Library compute_library(const Setup& setup, const Settings& fs, const RunOptions& run) {
    const eqtable::Table& t = setup.equilibrium;
    Library l;
    l.P = t.P;
    l.heat_loss = t.heat_loss;
    l.Z = t.Z;
    l.z_st = setup.problem.z_stoich;
    l.kk = t.kk;
    l.s_curve = fs.s_curve;
    l.species = t.species;
    const std::vector<int> pv = progress_species(l.species, fs.progress_variable);
    const std::size_t n_lines = l.P.size() * l.heat_loss.size();
    // Sized before the workers start: each writes only the line it took, so the vector needs no
    // lock as long as it does not grow.
    l.lines.resize(n_lines);
    const int threads = std::max(1, run.threads);
    std::atomic<std::size_t> done{0};
    std::mutex bar;
    const auto start = std::chrono::steady_clock::now();
    if (run.progress) std::fprintf(stderr, "\r0/%zu flamelet lines ", n_lines);
    // Lines differ in cost several times over: each worker takes the next
    // line left, so that none waits while another has two still to do; the
    // highest pressures and heat losses first, as the costliest seen.
    std::unique_ptr<mx::flamelet::Crew> crew;
    // With one thread there is no crew, and solve_line is given a null pointer.
    if (threads > 1) crew = std::make_unique<mx::flamelet::Crew>(setup.problem.mech);
    std::atomic<std::size_t> next{0};
    const auto take_lines = [&] {
        for (std::size_t taken = next++; taken < n_lines; taken = next++) {
            // Counts down from the last line: with 2 pressures and 3 heat losses, taken = 0 gives
            // i = 5, that is ip = 1 and ig = 2.
            const std::size_t i = n_lines - 1 - taken;
            const std::size_t ip = i / l.heat_loss.size(), ig = i % l.heat_loss.size();
            // An exception costs only its own line, which keeps the message as its failure; the
            // worker goes on to the next.
            try {
                l.lines[i] = solve_line(setup, ip, ig, fs, pv, crew.get());
            } catch (const std::exception& e) {
                l.lines[i].failure = e.what();
            }
            const std::size_t d = ++done;
            if (run.progress) {
                const std::lock_guard<std::mutex> lock(bar);
                const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                std::fprintf(stderr, "\r%zu/%zu flamelet lines, %.0f s ", d, n_lines, s);
                if (d == n_lines) std::fputc('\n', stderr);
                std::fflush(stderr);
            }
        }
    };
    // A worker with no line left, or none from the start, lends itself to
    // the points of the lines still running; the last one out of lines,
    // however it leaves, closes the crew.
    struct OutOfLines {
        std::atomic<int>& solving;
        mx::flamelet::Crew* crew;
        ~OutOfLines() {
            if (--solving == 0 && crew) crew->close();
        }
    };
    // Must equal the number of bodies started below: each counts itself out once, and the crew
    // closes when the count reaches zero.
    std::atomic<int> solving{threads};
    mx::on_workers(threads, static_cast<std::size_t>(threads), [&](std::size_t, std::size_t) {
        {
            // The inner scope ends before help(), so a worker is counted out before it starts
            // helping. Otherwise the count could not reach zero while workers help, and nothing
            // would close the crew.
            const OutOfLines leaving{solving, crew.get()};
            take_lines();
        }
        if (crew) crew->help();
    });
    // Every line as long as the longest: a failed branch has only NaN rows.
    for (const Line& ln : l.lines) l.n_chi = std::max(l.n_chi, ln.entries.size());
    // With no entry in any line, the settings give the length.
    if (l.n_chi == 0) l.n_chi = flamelets_per_line(fs);
    for (Line& ln : l.lines)
        while (ln.entries.size() < l.n_chi) {
            Entry e;
            e.chi_st = kNaN;
            // The reason of a failed line is passed on to the entries that fill it up.
            e.failure = ln.failure.empty() ? "no flamelet" : ln.failure;
            const std::size_t N = l.Z.size(), kk = static_cast<std::size_t>(l.kk);
            for (auto* v : {&e.T, &e.rho, &e.W, &e.h, &e.chi, &e.C, &e.omega_C, &e.hrr}) v->assign(N, kNaN);
            e.Y.assign(N * kk, kNaN);
            ln.entries.push_back(std::move(e));
        }
    return l;
}

// Averages every profile over Z at each mean Z and each level of S. Rows are laid out with S
// outermost, at is * N + iz, and the copy of lam keeps chi_st, lambda and the failures. NaN
// profiles stay NaN, since NaN times any weight is NaN.
Library beta_average(const Library& lam, const std::vector<double>& S, int threads) {
    Library out = lam;
    out.S = S;
    const std::size_t N = lam.Z.size(), kk = static_cast<std::size_t>(lam.kk), nS = S.size();
    // weights[is][iz]: the mean Z[iz] at level S[is].
    std::vector<std::vector<double>> weights(nS * N);
    mx::on_workers(threads, nS * N, [&](std::size_t first, std::size_t step) {
        // Each worker strides over its own n. With N = 101, n = 205 is level 2 and mean point 3.
        for (std::size_t n = first; n < nS * N; n += step)
            weights[n] = eqtable::beta_weights(lam.Z, lam.Z[n % N], S[n / N]);
    });
    for (std::size_t li = 0; li < lam.lines.size(); ++li) {
        const Line& ln = lam.lines[li];
        Line& o = out.lines[li];
        for (std::size_t c = 0; c < ln.entries.size(); ++c) {
            const Entry& e = ln.entries[c];
            Entry& a = o.entries[c];
            std::vector<double> inv_rho(N);
            // Density is averaged through its inverse, the specific volume: equal weights on
            // densities 1 and 0.25 give a mean inverse of 2.5 and so 0.4, not 0.625.
            for (std::size_t j = 0; j < N; ++j) inv_rho[j] = 1.0 / e.rho[j];
            const std::vector<double>* in[] = {&e.T, &inv_rho, &e.W, &e.h, &e.chi, &e.C, &e.omega_C, &e.hrr};
            // Must keep the order of in. a.rho holds the mean of 1/rho until it is inverted after
            // the sums.
            std::vector<double>* res[] = {&a.T, &a.rho, &a.W, &a.h, &a.chi, &a.C, &a.omega_C, &a.hrr};
            for (std::size_t f = 0; f < std::size(in); ++f) res[f]->assign(nS * N, 0.0);
            a.Y.assign(nS * N * kk, 0.0);
            for (std::size_t n = 0; n < nS * N; ++n) {
                const std::vector<double>& w = weights[n];
                for (std::size_t f = 0; f < std::size(in); ++f) {
                    double s = 0.0;
                    for (std::size_t j = 0; j < N; ++j) s += w[j] * (*in[f])[j];
                    (*res[f])[n] = s;
                }
                a.rho[n] = 1.0 / a.rho[n];
                for (std::size_t k = 0; k < kk; ++k) {
                    double s = 0.0;
                    for (std::size_t j = 0; j < N; ++j) s += w[j] * e.Y[j * kk + k];
                    a.Y[n * kk + k] = s;
                }
            }
        }
    }
    return out;
}

// Pressures are held in dyn/cm2, so the factor 0.1 gives Pa: 1013250 becomes 101325. Seventeen
// digits are enough to tell any two doubles apart.
std::string flamelet_name(const Library& l, std::size_t ip, std::size_t ig, const Entry& e) {
    char buf[160];
    if (l.s_curve)
        std::snprintf(buf, sizeof buf, "P = %.17g Pa, heat_loss = %.17g, lambda = %.17g", l.P[ip] * 0.1,
                      l.heat_loss[ig], e.lambda);
    else
        std::snprintf(buf, sizeof buf, "P = %.17g Pa, heat_loss = %.17g, chi_st = %.17g 1/s", l.P[ip] * 0.1,
                      l.heat_loss[ig], e.chi_st);
    return buf;
}

}  // namespace fltable
