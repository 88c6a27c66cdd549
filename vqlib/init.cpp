// Initial estimate of the element-potential solution: the driver VQINIT and
// its helpers for the conditioning (VQICPC), phase mols (VQIPMX), element
// potentials (VQIESL, VQIJBZ) and the settling test (VQICKR).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "io/format.h"
#include "io/units.h"
#include "vqlib/init_shared.h"
#include "vqlib/state.h"
#include "vqlib/vqlib.h"

namespace mx {

using vqi::lsm;
using vqi::phase_of;
using vqi::rhs;
using vqi::tmat;

namespace {

void line(int unit, std::string_view s) { units::write_line(unit, s); }

// Matches "E-" followed by nothing or only blanks, so a padded name still counts, while "E-X" or a
// one-character name does not.
bool is_electron(std::string_view name) {
    if (name.size() < 2 || name.substr(0, 2) != "E-") return false;
    for (std::size_t c = 2; c < name.size(); ++c)
        if (name[c] != ' ') return false;
    return true;
}

// Offsets are zero-based starts of one-based blocks: elements to+1..to+n receive from+1..from+n.
// The copy runs upwards, so a target that overlaps the source from above would read values it has
// already overwritten. With n = 0 nothing moves.
void copy_int(IView IW, int to, int from, int n) {
    for (int i = 1; i <= n; ++i) IW(to + i) = IW(from + i);
}
void copy_real(RView RW, int to, int from, int n) {
    for (int i = 1; i <= n; ++i) RW(to + i) = RW(from + i);
}

}  // namespace

namespace {

// The conditioning matrix and populations depend only on the basis, its
// elements, those atoms and the elements' populations; the last result is
// kept with that key (ConditioningCache) and put back while it is the same
// bit for bit: successive trials of one problem mostly choose the same basis.
auto conditioning_key(IView IW, RView RW, int nb) {
    // The returned callable walks the key in one fixed order and hands each item to on_int or
    // on_real. Comparing and recording both go through it, so the two cannot drift apart; a new
    // input of the calculation has to be added here to take part in the match.
    return [=](auto&& on_int, auto&& on_real) {
        for (int m = 1; m <= nb; ++m) {
            on_int(IW(EP[ep::basis_elements] + m));
            on_int(IW(EP[ep::basis_species] + m));
            on_real(RW(EP[ep::populations] + IW(EP[ep::basis_elements] + m)));
        }
        // Enters the atoms of the basis elements in the basis species, since the same species and
        // element numbers could belong to another problem with different compositions.
        for (int r = 1; r <= nb; ++r)
            for (int n = 1; n <= nb; ++n)
                on_int(atoms(IW, IW(EP[ep::basis_elements] + n), IW(EP[ep::basis_species] + r)));
    };
}
// Copies between the work arrays and the kept result (to_arrays: put back).
void transfer(ConditioningCache& cache, RView RW, bool to_arrays) {
    // The size comes from the cache in both directions, so whoever stores a result must set
    // cache.nb before calling this. The system matrix and right side travel too, leaving the work
    // arrays after a hit as a full calculation would.
    const int nb = cache.nb;
    vqi::transfer_block(&tmat(RW, 1, 1), EP[ep::conditioning_ld], nb, cache.t, to_arrays);
    vqi::transfer_block(&lsm(RW, 1, 1), EP[ep::system_ld], nb, cache.system, to_arrays);
    vqi::transfer_range(&RW(EP[ep::cond_populations] + 1), cache.cpop, nb, to_arrays);
    vqi::transfer_range(&rhs(RW, 1), cache.right, nb, to_arrays);
}

}  // namespace

// Inverts the atom matrix of the basis and applies it to the element populations, which gives the
// mols of each basis species that would supply those populations alone. For basis H2O, H2 and
// elements H, O the rows of the result are (0, 1) and (0.5, -1); populations H = 4, O = 1 then
// give 1 mol of each. A positive KEEP accepts the arrays as they stand if the recorded basis is
// unchanged.
void VQICPC(int NIWORK, int NRWORK, IView IWORK, RView RWORK, int KEEP) {
    (void)NIWORK;
    (void)NRWORK;
    const int nb = IWORK(EP[ep::n_basis]);
    // This shortcut compares basis species only, position by position. It relies on the caller not
    // having changed the elements or their populations since the last call; the same species in
    // another order count as a different basis.
    if (KEEP > 0) {
        bool same = true;
        for (int m = 1; m <= nb; ++m)
            if (IWORK(EP[ep::basis_species] + m) != IWORK(EP[ep::conditioned_basis] + m)) same = false;
        if (same) {
            IWORK(EP[ep::status]) = kerr::kOk;
            return;
        }
    }
    // Recorded before the work is done, so the failure path below has to spoil the entry again.
    for (int m = 1; m <= nb; ++m) IWORK(EP[ep::conditioned_basis] + m) = IWORK(EP[ep::basis_species] + m);

    ConditioningCache& cache = vq_scratch.conditioning;
    if (cache.valid && cache.nb == nb && vqi::key_matches(cache.key, conditioning_key(IWORK, RWORK, nb))) {
        transfer(cache, RWORK, true);
        IWORK(EP[ep::status]) = kerr::kOk;
        return;
    }
    // Cleared up front so that a failed solve cannot leave the older result marked as usable; it
    // is set again only after key and values are both stored.
    cache.valid = false;

    // Row c of the inverse: y with sum_n N(e_n, b_r) y_n = delta(r, c).
    for (int c = 1; c <= nb; ++c) {
        // The matrix is filled again for every unit right side, so nothing here depends on solve
        // leaving it intact. Rows are species and columns are elements, the transpose of the
        // element balance.
        for (int r = 1; r <= nb; ++r) {
            const int br = IWORK(EP[ep::basis_species] + r);
            for (int n = 1; n <= nb; ++n) lsm(RWORK, r, n) = atoms(IWORK, IWORK(EP[ep::basis_elements] + n), br);
            rhs(RWORK, r) = r == c ? 1.0 : 0.0;
        }
        if (!vqi::solve(RWORK, nb)) {
            // The recorded basis has no valid inverse: a later keep call must recompute.
            if (nb >= 1) IWORK(EP[ep::conditioned_basis] + 1) = 0;
            // Species numbers start at 1, so the zero just stored can never equal a basis species
            // and the KEEP comparison is bound to fail next time.
            IWORK(EP[ep::status]) = kerr::kFailed;
            return;
        }
        // The solution for unit vector c is stored as row c, not column c. That transposition
        // makes row c times the populations yield the mols of basis species c.
        for (int n = 1; n <= nb; ++n) tmat(RWORK, c, n) = rhs(RWORK, n);
    }

    for (int c = 1; c <= nb; ++c) {
        double s = 0.0;
        double big = 0.0;
        for (int n = 1; n <= nb; ++n) {
            // Populations are indexed by element number, while the matrix column is the position n
            // in the basis, hence the lookup through basis_elements.
            double t = tmat(RWORK, c, n) * RWORK(EP[ep::populations] + IWORK(EP[ep::basis_elements] + n));
            s += t;
            VQUMAX(t, big);
        }
        VQURND(s, big);
        RWORK(EP[ep::cond_populations] + c) = s;
    }
    // The size has to precede transfer, which reads it, and the valid flag comes last.
    cache.nb = nb;
    vqi::take_key(cache.key, conditioning_key(IWORK, RWORK, nb));
    transfer(cache, RWORK, false);
    cache.valid = true;
    IWORK(EP[ep::status]) = kerr::kOk;
}

// Sums the species mols phase by phase and divides by the sum to get mol fractions: mols 3 and 1
// in one phase give 4, then 0.75 and 0.25. Later steps read both results, so this must run again
// after the species mols change. It leaves the status untouched.
void VQIPMX(int NSMAX, int NIWORK, int NRWORK, NameView SNAMES, IView IWORK, RView RWORK) {
    (void)NSMAX;
    (void)NIWORK;
    (void)NRWORK;
    const int np = IWORK(EP[ep::n_phases]);
    const int ns = IWORK(EP[ep::n_species]);
    const int level = IWORK(EP[ep::monitor_level]);
    const int unit = IWORK(EP[ep::monitor_unit]);

    // j0 counts the species in the phases already handled. Species are numbered consecutively by
    // phase, so phase k owns j0+1..j0+nk.
    int j0 = 0;
    for (int k = 1; k <= np; ++k) {
        const int nk = IWORK(EP[ep::phase_species] + k);
        double sum = 0.0;
        for (int i = 1; i <= nk; ++i) sum += RWORK(EP[ep::species_mols] + j0 + i);
        RWORK(EP[ep::phase_mols] + k) = sum;
        for (int i = 1; i <= nk; ++i) {
            const int j = j0 + i;
            // An empty phase gets zero fractions instead of a division by zero.
            RWORK(EP[ep::mol_fractions] + j) = sum != 0.0 ? RWORK(EP[ep::species_mols] + j) / sum : 0.0;
        }
        j0 += nk;
    }

    if (level < 2) return;
    line(unit, "");
    line(unit, " Estimated distribution:");
    for (int k = 1; k <= np; ++k)
        line(unit, "   Phase " + fmt::integer(k, 2) + " mols =" + fmt::sci(RWORK(EP[ep::phase_mols] + k), 12, 5));
    // Prints blocks of six species; with ns = 8 the blocks are 1..6 and 7..8.
    for (int first = 1; first <= ns; first += 6) {
        const int last = first + 5 < ns ? first + 5 : ns;
        std::string names = "      ";
        std::string mols_line = "   mols:";
        std::string xs = "      X:";
        for (int j = first; j <= last; ++j) {
            names += "    " + std::string(SNAMES(j).substr(0, 8));
            mols_line += fmt::sci(RWORK(EP[ep::species_mols] + j), 12, 5);
            xs += fmt::sci_fraction(RWORK(EP[ep::mol_fractions] + j), 12, 5);
        }
        line(unit, names);
        line(unit, mols_line);
        line(unit, xs);
    }
}

namespace {

using CoefCache = VqCoefCache;

// The potentials VQIESL forms straight from the basis species' mol
// fractions: the last result is kept with its key (DirectPotentialsCache)
// and put back while it is the same bit for bit: a continued solution asks
// for them twice in a row.
auto direct_key(IView IW, RView RW, int nb) {
    // Besides the composition, the key holds g_rt and the mol fraction of each basis species, the
    // two values that form the right side. Other species do not enter, so changes to them leave
    // the kept result valid.
    return [=](auto&& on_int, auto&& on_real) {
        for (int m = 1; m <= nb; ++m) {
            const int b = IW(EP[ep::basis_species] + m);
            on_int(b);
            on_int(IW(EP[ep::basis_elements] + m));
            on_real(RW(EP[ep::g_rt] + b));
            on_real(RW(EP[ep::mol_fractions] + b));
            for (int n = 1; n <= nb; ++n) on_int(atoms(IW, IW(EP[ep::basis_elements] + n), b));
        }
    };
}
bool matches(const DirectPotentialsCache& cache, IView IW, RView RW, int nb) {
    return cache.valid && cache.nb == nb && vqi::key_matches(cache.key, direct_key(IW, RW, nb));
}
// The potentials, and the system left behind, between the work arrays and
// the kept result (to_arrays: put back).
void transfer(DirectPotentialsCache& cache, RView RW, bool to_arrays) {
    // On the way back the right side is filled first, because the potentials are then copied from
    // it. When storing, the potentials need no copy of their own: they equal the solved right
    // side.
    const int nb = cache.nb;
    vqi::transfer_range(&rhs(RW, 1), cache.right, nb, to_arrays);
    vqi::transfer_block(&lsm(RW, 1, 1), EP[ep::system_ld], nb, cache.system, to_arrays);
    if (to_arrays)
        for (int m = 1; m <= nb; ++m) RW(EP[ep::potentials] + m) = rhs(RW, m);
}
void keep(DirectPotentialsCache& cache, IView IW, RView RW, int nb) {
    cache.nb = nb;
    vqi::take_key(cache.key, direct_key(IW, RW, nb));
    transfer(cache, RW, false);
    cache.valid = true;
}

// Decides whether the coefficients stored by ijbz still hold. They depend on the atom table, the
// basis elements and the conditioning matrix; a change in any of these, or in ns or nb, starts a
// new generation, which makes every stored entry stale without clearing the arrays. It must run
// after the conditioning is current and before ijbz is given the cache.
void coef_cache_begin(IView IWORK, RView RWORK, int ns, int nb) {
    CoefCache& cc = vq_scratch.coef;
    const std::size_t unb = static_cast<std::size_t>(nb);
    const int na = IWORK(EP[ep::n_elements]);
    bool same = cc.ns == ns && cc.nb == nb && vqi::same_atoms(IWORK, na, ns, cc.atoms);
    if (!same) {
        cc.ns = ns;
        cc.nb = nb;
        cc.elems.assign(unb, 0);
        cc.t.assign(unb * unb, 0.0);
        vqi::copy_atoms(IWORK, na, ns, cc.atoms);
    }
    // Both loops compare and update in one sweep and therefore run to the end even after a
    // difference is found; stopping early would leave the key half old and half new.
    for (int n = 1; n <= nb; ++n) {
        int& e = cc.elems[static_cast<std::size_t>(n - 1)];
        if (e != IWORK(EP[ep::basis_elements] + n)) same = false;
        e = IWORK(EP[ep::basis_elements] + n);
    }
    for (int m = 1; m <= nb; ++m)
        for (int n = 1; n <= nb; ++n) {
            const double t = tmat(RWORK, m, n);
            double& k = cc.t[static_cast<std::size_t>(m - 1) * unb + static_cast<std::size_t>(n - 1)];
            // A bitwise comparison, so 0.0 and -0.0 count as different and an identical NaN counts
            // as equal.
            if (std::memcmp(&k, &t, sizeof t) != 0) same = false;
            k = t;
        }
    if (same) return;
    cc.stride = ns + 1;
    const std::size_t need = unb * (static_cast<std::size_t>(ns) + 1);
    // The arrays only grow. A changed stride may place old stamps under other species, which is
    // harmless because the generation is advanced below.
    if (cc.stamp.size() < need) {
        cc.stamp.resize(need, 0);
        cc.c.resize(need);
        cc.logc.resize(need);
    }
    // Stamp 0 means never filled, so generation 0 must not be used. When the unsigned counter
    // wraps, stamps from long ago could match again; they are wiped and counting restarts at 1.
    if (++cc.gen == 0) {
        std::fill(cc.stamp.begin(), cc.stamp.end(), 0u);
        cc.gen = 1;
    }
}

// VQIJBZ with NBF > 0 basis positions fixed at compile time (its loops over
// them unroll); 0 reads the count from the work array.
template <int NBF>
void ijbz(IView IWORK, RView RWORK, int M, int& KPART, double& COEF, int& KREPL, double& GAIN,
          CoefCache* cc) {
    // For basis position M this ranks the other species by v = ln|c| - g + sum(atoms * potential)
    // + ln(n_k / n_kb), the logarithm of |c| times the predicted mols of j, measured in units of
    // the mols of b's phase. Here c is how much of basis species b one mol of j takes up. The
    // highest v with c < 0 gives the partner, and the highest v with any nonzero c in a nonempty
    // phase gives the replacement.
    const int ns = IWORK(EP[ep::n_species]);
    const int nb = NBF > 0 ? NBF : IWORK(EP[ep::n_basis]);
    const double huge = RWORK(EP[ep::huge]);
    const int b = IWORK(EP[ep::basis_species] + M);
    const double nkb = RWORK(EP[ep::phase_mols] + phase_of(IWORK, b));

    KPART = 0;
    COEF = 0.0;
    KREPL = 0;
    double best_partner = -huge;
    double best_repl = -huge;
    // log(n_k / n_kb) of every phase, formed once for all species
    const int np = IWORK(EP[ep::n_phases]);
    IjbzScratch& sc = vq_scratch.ijbz;
    std::vector<double>& log_ratio = sc.log_ratio;
    if (static_cast<int>(log_ratio.size()) < np + 1) log_ratio.resize(static_cast<std::size_t>(np) + 1);
    for (int k = 1; k <= np; ++k) {
        const double nk = RWORK(EP[ep::phase_mols] + k);
        // If either phase is empty the ratio has no usable logarithm; zero then leaves the phase
        // sizes out of the ranking.
        log_ratio[static_cast<std::size_t>(k)] = nk != 0.0 && nkb != 0.0 ? std::log(nk / nkb) : 0.0;
    }
    // The basis elements, row M of the conditioning matrix and the
    // potentials, read once for all species.
    // (on the stack when the count is fixed)
    std::vector<int>& elems = sc.elems;
    std::vector<double>& trow = sc.trow;
    std::vector<double>& lams = sc.lams;
    // With no fixed count these arrays are unused, but C++ does not allow length zero, hence the
    // 1. Slot 0 stays unused, as all indices start at 1.
    int eloc[NBF > 0 ? NBF + 1 : 1];
    double tloc[NBF > 0 ? NBF + 1 : 1], lloc[NBF > 0 ? NBF + 1 : 1];
    if (NBF == 0 && static_cast<int>(elems.size()) < nb + 1) {
        elems.resize(static_cast<std::size_t>(nb) + 1);
        trow.resize(static_cast<std::size_t>(nb) + 1);
        lams.resize(static_cast<std::size_t>(nb) + 1);
    }
    int* const el = NBF > 0 ? eloc : elems.data();
    double* const tm = NBF > 0 ? tloc : trow.data();
    double* const lm = NBF > 0 ? lloc : lams.data();
    for (int n = 1; n <= nb; ++n) {
        el[n] = IWORK(EP[ep::basis_elements] + n);
        tm[n] = vqi::tmat(RWORK, M, n);
        lm[n] = RWORK(EP[ep::potentials] + n);
    }
    // The loop keeps its choices, offsets and cache pointers in locals (the
    // outputs and the cache could alias the work arrays); the phase of j
    // advances with j.
    const int ep18 = EP[ep::species_status], ep28 = EP[ep::atoms], ep29 = EP[ep::atoms_ld],
              ep30 = EP[ep::phase_species], ep57 = EP[ep::g_rt], ep62 = EP[ep::phase_mols];
    const double* const lr = log_ratio.data();
    // Each basis position has its own row of ns + 1 entries, addressed directly by j. The pointers
    // stay good through the loop because only coef_cache_begin resizes the arrays.
    unsigned* const stamp = cc ? cc->stamp.data() + static_cast<std::size_t>(M - 1) * cc->stride : nullptr;
    double* const cval = cc ? cc->c.data() + static_cast<std::size_t>(M - 1) * cc->stride : nullptr;
    double* const lcval = cc ? cc->logc.data() + static_cast<std::size_t>(M - 1) * cc->stride : nullptr;
    const unsigned gen = cc ? cc->gen : 0;
    int kpart = 0, krepl = 0;
    double coef = 0.0;
    int kj = 1;
    int last = IWORK(ep30 + 1);
    for (int j = 1; j <= ns; ++j) {
        const int st = IWORK(ep18 + j);
        // Basis, paired and excluded species drop out here. A species that an earlier position
        // took as partner stays eligible, so two positions may choose the same one.
        if (st != species_status::kOrdinary && st != species_status::kPartner) continue;
        const IView aj = IWORK.sub(ep28 + ep29 * j);  // aj(i): atoms of element i in j
        double c = 0.0;
        double lc = 0.0;
        if (stamp && stamp[j] == gen) {
            c = cval[j];
            lc = lcval[j];
        } else {
            double big = 0.0;
            for (int n = 1; n <= nb; ++n) {
                const double t = aj(el[n]) * tm[n];
                c += t;
                VQUMAX(t, big);
            }
            VQURND(c, big);
            // For c = 0 the logarithm is skipped and lc stays 0; the zero is cached as well, and
            // the test below drops the species on either path.
            if (c != 0.0) lc = std::log(std::fabs(c));
            if (stamp) {
                stamp[j] = gen;
                cval[j] = c;
                lcval[j] = lc;
            }
        }
        if (c == 0.0) continue;
        double v = lc - RWORK(ep57 + j);
        for (int n = 1; n <= nb; ++n) v += aj(el[n]) * lm[n];
        // A loop rather than a single step, because skipped species may have carried j past
        // several phase ends and a phase may hold no species.
        while (j > last && kj < np) {
            ++kj;
            last += IWORK(ep30 + kj);
        }
        const double nkj = RWORK(ep62 + kj);
        if (nkj != 0.0 && nkb != 0.0) v += lr[kj];
        // The strict comparison keeps the lowest-numbered species on a tie. Partners may lie in an
        // empty phase, unlike replacements; VQIESL handles that case by exchanging the basis
        // species.
        if (c < 0.0 && v > best_partner) {
            best_partner = v;
            kpart = j;
            coef = c;
        }
        if (nkj != 0.0 && v > best_repl) {
            best_repl = v;
            krepl = j;
        }
    }
    KPART = kpart;
    COEF = coef;
    KREPL = krepl;
    if (KREPL != 0) {
        // s minus b's g_rt is the logarithm of b's predicted mol fraction, so GAIN is ln(|c| n_j /
        // n_b). With |c| = 2, fractions 0.3 for j and 0.2 for b in one phase, it is ln(0.6 / 0.2)
        // = 1.10, and j is the better basis species.
        double s = 0.0;
        for (int n = 1; n <= nb; ++n)
            s += atoms(IWORK, IWORK(EP[ep::basis_elements] + n), b) * RWORK(EP[ep::potentials] + n);
        GAIN = best_repl + RWORK(EP[ep::g_rt] + b) - s;
        // Differences at rounding level are made exactly zero, so that the sign test below does
        // not depend on the last bits.
        if (std::fabs(GAIN) < 1.0e-13) GAIN = 0.0;
        // Recovery hook: a second attempt keeps a replacement of zero gain.
        if (GAIN < 0.0 || (GAIN == 0.0 && !VQSTATE->ijbz_keep_zero_gain)) KREPL = 0;
    } else {
        // No candidate at all: the lowest value, so this position cannot win a comparison of
        // gains.
        GAIN = -huge;
    }
}

}  // namespace

namespace {

void ijbz_any(IView IWORK, RView RWORK, int M, int& KPART, double& COEF, int& KREPL, double& GAIN,
              CoefCache* cc) {
    // Only the basis sizes of the usual mechanisms pay for a fixed-count copy.
    switch (IWORK(EP[ep::n_basis])) {
        case 3: ijbz<3>(IWORK, RWORK, M, KPART, COEF, KREPL, GAIN, cc); return;
        case 4: ijbz<4>(IWORK, RWORK, M, KPART, COEF, KREPL, GAIN, cc); return;
        case 5: ijbz<5>(IWORK, RWORK, M, KPART, COEF, KREPL, GAIN, cc); return;
        default: ijbz<0>(IWORK, RWORK, M, KPART, COEF, KREPL, GAIN, cc); return;
    }
}

}  // namespace

void VQIJBZ(int NIWORK, int NRWORK, IView IWORK, RView RWORK, int M, int& KPART, double& COEF, int& KREPL,
            double& GAIN) {
    (void)NIWORK;
    (void)NRWORK;
    // Passes no cache, since nothing here has checked the stored coefficients against the caller's
    // arrays; each coefficient is formed afresh.
    ijbz_any(IWORK, RWORK, M, KPART, COEF, KREPL, GAIN, nullptr);
}

// With KOPT = 1 this solves once for the potentials that reproduce the basis mol fractions.
// Otherwise it alternates between choosing partners from the current potentials and solving for
// new potentials, until the pairing repeats or the pass limit is reached. VALUE and KSPEC then
// give the largest gain and the species to enter, 0 if none. The first pass reads the potentials
// as the caller left them.
void VQIESL(int NSMAX, int NIWORK, int NRWORK, NameView SNAMES, IView IWORK, RView RWORK, int KOPT,
            double& VALUE, int& KSPEC) {
    (void)NSMAX;
    const int ns = IWORK(EP[ep::n_species]);
    const int level = IWORK(EP[ep::monitor_level]);
    const int unit = IWORK(EP[ep::monitor_unit]);
    const double huge = RWORK(EP[ep::huge]);
    VALUE = -huge;
    KSPEC = 0;

start:
    const int nb = IWORK(EP[ep::n_basis]);
    if (KOPT != 1) coef_cache_begin(IWORK, RWORK, ns, nb);  // the coefficients serve the pairing passes
    // ijbz yields 0 or a species number, so -1 differs from any pairing and the first pass is
    // always followed by a solve.
    for (int m = 1; m <= nb; ++m) IWORK(EP[ep::partners] + m) = -1;
    int pass = 0;
    bool absent = false;

    for (;;) {
        ++pass;
        if (KOPT != 1) {
            VALUE = -huge;
            KSPEC = 0;
            bool changed = false;
            for (int m = 1; m <= nb; ++m) {
                int u = 0;
                int w = 0;
                double alpha = 0.0;
                double gamma = 0.0;
                ijbz_any(IWORK, RWORK, m, u, alpha, w, gamma, &vq_scratch.coef);
                RWORK(EP[ep::partner_coefs] + m) = alpha;
                int pair = 0;
                // A replacement that is also the partner is taken up by the
                // pairing: it must not claim the value and leave the entering
                // species empty while another position has a true replacement.
                bool taken_up = false;
                // A basis species with conditioned population needs no partner unless its best
                // replacement is that same species. One with zero population can be present only
                // if another species releases it, so it takes the partner whatever the replacement
                // is.
                if (RWORK(EP[ep::cond_populations] + m) != 0.0) {
                    if (w != 0 && w == u) {
                        pair = u;
                        w = 0;
                        taken_up = true;
                    }
                } else {
                    pair = u;
                    if (u == 0) {
                        const int b = IWORK(EP[ep::basis_species] + m);
                        // Nothing can release this species, so it cannot be present at all. The
                        // loop still goes on, so all such species are marked before the return
                        // below.
                        IWORK(EP[ep::species_status] + b) = species_status::kExcluded;
                        absent = true;
                        if (level >= 2) {
                            line(unit, "");
                            line(unit, "  Absent species: " + std::string(SNAMES(b)));
                        }
                    }
                }
                if (!taken_up && w != u && gamma > VALUE) {
                    VALUE = gamma;
                    // VALUE may end up at zero or below with KSPEC still 0, so callers must test
                    // KSPEC to learn whether a species should enter.
                    if (gamma > 0.0) KSPEC = w;
                }
                if (pair != IWORK(EP[ep::partners] + m)) changed = true;
                IWORK(EP[ep::partners] + m) = pair;
            }
            if (absent) {
                IWORK(EP[ep::status]) = kerr::kEstimateFailed;
                return;
            }
            // Pairings might alternate without settling; nb + 1 passes is the limit. For nb = 3
            // the fourth pass returns with whatever it found, after three solves.
            if (!changed || pass > nb) {
                IWORK(EP[ep::status]) = kerr::kOk;
                return;
            }
        }

        // Removes the marks of the previous pass: negative statuses lose their sign and partners
        // become ordinary, so the rows below mark only the current pairs.
        for (int j = 1; j <= ns; ++j) {
            int& st = IWORK(EP[ep::species_status] + j);
            if (st < 0) st = -st;
            if (st == species_status::kPartner) st = species_status::kOrdinary;
        }
        if (KOPT == 1 && matches(vq_scratch.direct, IWORK, RWORK, nb)) {
            transfer(vq_scratch.direct, RWORK, true);
            IWORK(EP[ep::status]) = kerr::kOk;
            return;
        }
        for (int m = 1; m <= nb; ++m) {
            const int b = IWORK(EP[ep::basis_species] + m);
            const int kb = phase_of(IWORK, b);
            const int pair = IWORK(EP[ep::partners] + m);
            const double gb = RWORK(EP[ep::g_rt] + b);
            // An unpaired row states sum(atoms * potential) = g + ln x for its basis species. With
            // g = -10 and x = 0.5 the right side is -10.693; with no mols the logarithm is left
            // out, which amounts to x = 1.
            if (KOPT == 1 || pair <= 0) {
                for (int n = 1; n <= nb; ++n) lsm(RWORK, m, n) = atoms(IWORK, IWORK(EP[ep::basis_elements] + n), b);
                // A basis species whose mols the simplex left a rounding
                // error below zero holds nothing, like one at exactly zero.
                const double xb = RWORK(EP[ep::mol_fractions] + b);
                rhs(RWORK, m) = xb > 0.0 ? gb + std::log(xb) : gb;
                continue;
            }
            const int p = pair;
            const int kp = phase_of(IWORK, p);
            const double alpha = RWORK(EP[ep::partner_coefs] + m);
            const double gp = RWORK(EP[ep::g_rt] + p);
            const double nkb = RWORK(EP[ep::phase_mols] + kb);
            const double nkp = RWORK(EP[ep::phase_mols] + kp);
            // In one phase a pair obeys x_b = -alpha * x_p, since each mol of the partner releases
            // -alpha mols of b. With alpha = -2 and x_p = 0.01, x_b is 0.02. Taking logarithms and
            // subtracting the two species' equations gives this row. The logarithm is defined
            // because ijbz picks partners only where the coefficient is negative.
            if (kp == kb) {
                for (int n = 1; n <= nb; ++n) {
                    const int e = IWORK(EP[ep::basis_elements] + n);
                    lsm(RWORK, m, n) = atoms(IWORK, e, b) - atoms(IWORK, e, p);
                }
                rhs(RWORK, m) = std::log(-alpha) + gb - gp;
            } else if (nkb == 0.0) {
                for (int n = 1; n <= nb; ++n) lsm(RWORK, m, n) = atoms(IWORK, IWORK(EP[ep::basis_elements] + n), b);
                rhs(RWORK, m) = gb;
            } else if (nkp == 0.0) {
                // The partner's phase is empty: it takes over the basis position.
                IWORK(EP[ep::basis_species] + m) = p;
                IWORK(EP[ep::species_status] + p) = species_status::kBasis;
                IWORK(EP[ep::species_status] + b) = species_status::kOrdinary;
                // Besides refreshing the conditioning, this call writes over the shared system
                // matrix and right side, so rows already built are lost. The partners and cached
                // coefficients also belong to the old basis, hence the full restart rather than a
                // repeat of this row.
                VQICPC(NIWORK, NRWORK, IWORK, RWORK, 0);
                if (IWORK(EP[ep::status]) != kerr::kOk) return;
                goto start;
            } else {
                for (int n = 1; n <= nb; ++n) {
                    const int e = IWORK(EP[ep::basis_elements] + n);
                    lsm(RWORK, m, n) = atoms(IWORK, e, b) - atoms(IWORK, e, p);
                }
                // Between phases the relation holds for mols, not fractions: x_b * n_kb = -alpha *
                // x_p * n_kp, which adds the ratio of phase mols to the logarithm.
                rhs(RWORK, m) = std::log(-alpha * nkp / nkb) + gb - gp;
            }
            // If two positions share a partner, only the first basis species is marked as paired.
            if (IWORK(EP[ep::species_status] + p) != species_status::kPartner) {
                IWORK(EP[ep::species_status] + p) = species_status::kPartner;
                IWORK(EP[ep::species_status] + b) = species_status::kPaired;
            }
        }
        if (!vqi::solve(RWORK, nb)) {
            if (KOPT == 1) vq_scratch.direct.valid = false;
            IWORK(EP[ep::status]) = kerr::kFailed;
            return;
        }
        for (int m = 1; m <= nb; ++m) RWORK(EP[ep::potentials] + m) = rhs(RWORK, m);
        if (KOPT == 1) {
            keep(vq_scratch.direct, IWORK, RWORK, nb);
            IWORK(EP[ep::status]) = kerr::kOk;
            return;
        }
    }
}

// Compares the present estimate with the one VQINIT saved before its last redistribution, so it
// has meaning only once such a save exists. Two things must agree: which species are neither
// ordinary nor excluded, and the partners' mol fractions to within about 20 percent.
bool VQICKR(int NIWORK, int NRWORK, IView IWORK, RView RWORK) {
    (void)NIWORK;
    (void)NRWORK;
    const int ns = IWORK(EP[ep::n_species]);
    for (int j = 1; j <= ns; ++j) {
        const int a = IWORK(EP[ep::species_status] + j);
        const int s = IWORK(EP[ep::saved_status] + j);
        // Only this two-way grouping is compared, so a species may change between basis, paired
        // and partner and still count as settled.
        const bool out_now = a == species_status::kOrdinary || a == species_status::kExcluded;
        const bool out_saved = s == species_status::kOrdinary || s == species_status::kExcluded;
        if (out_now != out_saved) return false;
    }
    for (int j = 1; j <= ns; ++j) {
        if (IWORK(EP[ep::species_status] + j) != species_status::kPartner) continue;
        const double x = RWORK(EP[ep::mol_fractions] + j);
        // Guards the division below and reports the estimate as unsettled.
        if (x == 0.0) return false;
        const double r = std::fabs(RWORK(EP[ep::saved_mol_fractions] + j) / x);
        // The ratio is saved over present: 0.010 against 0.012 gives 0.833 and passes, 0.010
        // against 0.013 gives 0.769 and fails. The limits are the single-precision values of 0.8
        // and 1.2.
        if (r < 0.800000011920929 || r > 1.2000000476837158) return false;
    }
    return true;
}

// Alternates basis improvement with redistribution. Each pass refreshes conditioning and phase
// mols, estimates potentials and either brings one species into the basis or, when none should
// enter, moves atoms towards the partners' predicted fractions. Most troubles in redistribution
// end in finish with the state at hand, not in an error.
void VQINIT(int NAMAX, int NSMAX, int NIWORK, int NRWORK, NameView ANAMES, NameView SNAMES, IView IWORK,
            RView RWORK) {
    const int na = IWORK(EP[ep::n_elements]);
    const int np = IWORK(EP[ep::n_phases]);
    const int ns = IWORK(EP[ep::n_species]);
    const int level = IWORK(EP[ep::monitor_level]);
    const int unit = IWORK(EP[ep::monitor_unit]);
    const double huge = RWORK(EP[ep::huge]);

    if (level >= 2) {
        line(unit, "");
        line(unit, " Initialization:");
    }
    for (int j = 1; j <= ns; ++j) {
        RWORK(EP[ep::mol_fractions] + j) = 0.0;
        IWORK(EP[ep::species_status] + j) = species_status::kOrdinary;
    }
    for (int i = 1; i <= na; ++i) {
        // A zero population of electrons is plain charge neutrality, so ions must not be removed
        // for it; for any other element zero means its species cannot exist.
        if (RWORK(EP[ep::populations] + i) != 0.0 || is_electron(ANAMES(i))) continue;
        if (level >= 2) {
            line(unit, "");
            line(unit, " Eliminating species containing absent " + std::string(ANAMES(i)) + " atoms:");
        }
        for (int j = 1; j <= ns; ++j) {
            if (atoms(IWORK, i, j) == 0) continue;
            IWORK(EP[ep::species_status] + j) = species_status::kExcluded;
            if (level >= 2) line(unit, "     " + std::string(SNAMES(j)));
        }
    }

    auto save_best = [&](int nb) {
        copy_int(IWORK, EP[ep::best_status], EP[ep::species_status], ns);
        copy_real(RWORK, EP[ep::best_mols], EP[ep::species_mols], ns);
        copy_int(IWORK, EP[ep::best_basis], EP[ep::basis_species], nb);
        copy_real(RWORK, EP[ep::best_potentials], EP[ep::potentials], nb);
    };
    auto restore_best = [&](int nb) {
        copy_int(IWORK, EP[ep::species_status], EP[ep::best_status], ns);
        copy_real(RWORK, EP[ep::species_mols], EP[ep::best_mols], ns);
        copy_int(IWORK, EP[ep::basis_species], EP[ep::best_basis], nb);
        copy_real(RWORK, EP[ep::potentials], EP[ep::best_potentials], nb);
    };
    auto message = [&](std::string_view text) {
        if (level < 2) return;
        line(unit, "");
        line(unit, text);
    };

    // Declared ahead of the label because the code at finish uses it too.
    int nb = 0;
simplex:
    // Also reached again after VQIESL finds absent species. The status reset above lies before the
    // label, so it does not undo the exclusions just made.
    VQISMP(NAMAX, NSMAX, NIWORK, NRWORK, ANAMES, SNAMES, IWORK, RWORK, 0);
    if (IWORK(EP[ep::status]) != kerr::kOk) return;
    nb = IWORK(EP[ep::n_basis]);
    if (nb == 0) {
        IWORK(EP[ep::status]) = kerr::kInfeasible;
        return;
    }
    {
        int redistributions = 0;
        // Stage 1 estimates potentials and looks for an entering species; stage 2 skips that and
        // redistributes from a restored state; stage 3 only refreshes the conditioning and phase
        // mols of a restored state before finishing.
        int stage = 1;
        // Zero forces a fresh conditioning after each simplex start; later passes reuse it as long
        // as the basis is unchanged.
        int keep = 0;
        for (;;) {  // a fresh cycle of basis improvement
            int pass = 0;
            double best = huge;
            for (;;) {
                ++pass;
                VQICPC(NIWORK, NRWORK, IWORK, RWORK, keep);
                if (IWORK(EP[ep::status]) != kerr::kOk) return;
                keep = 1;
                VQIPMX(NSMAX, NIWORK, NRWORK, SNAMES, IWORK, RWORK);
                if (stage == 3) goto finish;

                if (stage == 1) {
                    double value = 0.0;
                    int entering = 0;
                    VQIESL(NSMAX, NIWORK, NRWORK, SNAMES, IWORK, RWORK, 0, value, entering);
                    if (IWORK(EP[ep::status]) == kerr::kEstimateFailed) goto simplex;
                    if (IWORK(EP[ep::status]) != kerr::kOk) return;
                    if (entering != 0) {
                        // The value is the gain still to be had from a basis change, so the
                        // smallest one marks the best basis seen in this cycle.
                        if (value < best) {
                            save_best(nb);
                            best = value;
                        }
                        // Bounds the basis changes in a cycle. The best state is taken back, and
                        // the continue lets conditioning and phase mols be formed for it before
                        // stage 2 redistributes.
                        if (pass > nb) {
                            restore_best(nb);
                            stage = 2;
                            continue;
                        }
                        // The option carries the entering species shifted by 10: species 7 is
                        // passed as 17, distinct from the 0 of the starting call.
                        VQISMP(NAMAX, NSMAX, NIWORK, NRWORK, ANAMES, SNAMES, IWORK, RWORK, 10 + entering);
                        if (IWORK(EP[ep::status]) != kerr::kOk) return;
                        if (pass > 1) {
                            bool all_old = true;
                            for (int m = 1; m <= nb; ++m) {
                                // If every species of the new basis already belonged to the best
                                // basis saved, the exchange has led back to it and further passes
                                // would circle. The best state is then used as it is.
                                const int s = IWORK(EP[ep::best_status] + IWORK(EP[ep::basis_species] + m));
                                if (s != species_status::kBasis && s != species_status::kPaired) all_old = false;
                            }
                            if (all_old) {
                                restore_best(nb);
                                stage = 2;
                            }
                        }
                        continue;
                    }
                }

                // Redistribution towards the partners' predicted mol fractions.
                stage = 1;
                bool any_partner = false;
                for (int j = 1; j <= ns; ++j) {
                    if (IWORK(EP[ep::species_status] + j) != species_status::kPartner) continue;
                    any_partner = true;
                    // The mol fraction implied by the potentials is exp(-g + sum(atoms *
                    // potential)). An exponent of 0 gives x = 1, which already counts as too
                    // large, since no mols would be left for the rest of the phase.
                    double arg = -RWORK(EP[ep::g_rt] + j);
                    for (int m = 1; m <= nb; ++m)
                        arg += atoms(IWORK, IWORK(EP[ep::basis_elements] + m), j) * RWORK(EP[ep::potentials] + m);
                    const double x = VQUEXP(arg);
                    RWORK(EP[ep::mol_fractions] + j) = x;
                    if (x >= 1.0) {
                        if (level >= 2)
                            message(" Redistribution to x>1 for " + std::string(SNAMES(j)) +
                                    " not allowed; attempting solution.");
                        goto finish;
                    }
                }
                if (!any_partner) {
                    message(" Initializer distribution converged.");
                    goto finish;
                }
                // The count is tested first because the saved arrays hold nothing from this run
                // before the first redistribution.
                if (redistributions > 0 && VQICKR(NIWORK, NRWORK, IWORK, RWORK)) {
                    message(" Initializer distribution converged.");
                    // On the first pass no species has entered the basis since the last
                    // redistribution, so the state at hand is used. Later passes have moved away
                    // from it, so the state kept after that redistribution comes back and takes
                    // one more round in stage 3.
                    if (pass == 1) goto finish;
                    copy_int(IWORK, EP[ep::basis_species], EP[ep::redist_saved_basis], nb);
                    copy_real(RWORK, EP[ep::potentials], EP[ep::redist_saved_potentials], nb);
                    copy_int(IWORK, EP[ep::species_status], EP[ep::redist_saved_status], ns);
                    copy_real(RWORK, EP[ep::species_mols], EP[ep::redist_saved_mols], ns);
                    stage = 3;
                    continue;
                }
                // These copies serve twice: they undo a failed VQISRD below, and VQICKR compares
                // the next estimate with them.
                copy_real(RWORK, EP[ep::saved_mol_fractions], EP[ep::mol_fractions], ns);
                copy_int(IWORK, EP[ep::saved_status], EP[ep::species_status], ns);
                copy_real(RWORK, EP[ep::saved_mols], EP[ep::species_mols], ns);
                copy_int(IWORK, EP[ep::saved_basis], EP[ep::basis_species], nb);
                if (level >= 2) {
                    for (int j = 1; j <= ns; ++j) {
                        if (IWORK(EP[ep::species_status] + j) != species_status::kPartner) continue;
                        line(unit, "");
                        line(unit, " Redistributing atoms seeking mol fraction =" +
                                       fmt::sci_fraction(RWORK(EP[ep::mol_fractions] + j), 16, 8) + " for " +
                                       std::string(SNAMES(j)));
                    }
                }
                VQISRD(NAMAX, NIWORK, NRWORK, IWORK, RWORK);
                if (IWORK(EP[ep::status]) != kerr::kOk) {
                    copy_real(RWORK, EP[ep::mol_fractions], EP[ep::saved_mol_fractions], ns);
                    copy_int(IWORK, EP[ep::species_status], EP[ep::saved_status], ns);
                    copy_real(RWORK, EP[ep::species_mols], EP[ep::saved_mols], ns);
                    copy_int(IWORK, EP[ep::basis_species], EP[ep::saved_basis], nb);
                    message(" Unable to redistribute; attempting solution.");
                    goto finish;
                }
                ++redistributions;
                // With 4 basis species and 2 phases the limit is 8: the ninth successful
                // redistribution ends the search and its result is used.
                if (redistributions > nb * np) {
                    message(" Excessive iterations in initializer; attempting solution.");
                    goto finish;
                }
                // A second set of copies, taken after the redistribution, whereas the saved_
                // arrays hold the state before it. Stage 3 relies on this set.
                copy_int(IWORK, EP[ep::redist_saved_basis], EP[ep::basis_species], nb);
                copy_real(RWORK, EP[ep::redist_saved_potentials], EP[ep::potentials], nb);
                copy_int(IWORK, EP[ep::redist_saved_status], EP[ep::species_status], ns);
                copy_real(RWORK, EP[ep::redist_saved_mols], EP[ep::species_mols], ns);
                // Leaves only the inner loop, so the pass count and best value start afresh for
                // the redistributed state.
                break;
            }
        }
    }

finish:
    // The iteration reads the conditioning of the basis it is handed; a
    // redistribution just before the finish may have changed the basis.
    VQICPC(NIWORK, NRWORK, IWORK, RWORK, 1);
    if (IWORK(EP[ep::status]) != kerr::kOk) return;
    // The partner and paired marks serve only this initializer, so they are reduced to plain
    // statuses before the result is handed on, just as VQIESL does between passes.
    for (int j = 1; j <= ns; ++j) {
        int& st = IWORK(EP[ep::species_status] + j);
        if (st < 0) st = -st;
        if (st == species_status::kPartner) st = species_status::kOrdinary;
    }
    if (level >= 2) {
        line(unit, "");
        line(unit, " Independent species used as basis set:");
        for (int m = 1; m <= nb; ++m) line(unit, "     " + std::string(SNAMES(IWORK(EP[ep::basis_species] + m))));
    }
    IWORK(EP[ep::status]) = kerr::kOk;
}

}  // namespace mx
