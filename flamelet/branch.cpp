// Continuation in chi_st along the burning branch to its turning point.
#include <algorithm>
#include <cmath>

#include "flamelet/flamelet.h"

namespace mx::flamelet {

namespace {

// Continuation steps at most this much relative are taken with false time
// steps as well.
constexpr double kFineStep = 0.05;
constexpr int kStartAttempts = 3;
constexpr double kStartCut = 0.1;  // of chi_start from one attempt to the next

double largest_excess(const Flamelet& f, const Flamelet& mixing) {
    double worst = 0.0;
    for (std::size_t j = 0; j < f.T.size(); ++j) worst = std::max(worst, f.T[j] - mixing.T[j]);
    return worst;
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
        Flamelet t = last;
        // Large steps on Newton alone; the last, small ones near the turning
        // point with false time steps too, so that chi_q is not undershot.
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
    std::vector<Flamelet> out;
    for (double c : chi) {
        // The stored flamelet closest below, unless the one just made is closer.
        const Flamelet* start = &b.burning.front();
        for (const Flamelet& f : b.burning)
            if (f.chi_st <= c) start = &f;
        if (!out.empty() && out.back().burning && out.back().chi_st <= c && out.back().chi_st > start->chi_st)
            start = &out.back();
        Flamelet f = *start;
        const bool ok = s.solve(c, f);
        f.burning = ok;
        if (!ok) f.T.clear();
        out.push_back(std::move(f));
    }
    return out;
}

}  // namespace mx::flamelet
