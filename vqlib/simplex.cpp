// Revised simplex on the linear Gibbs problem: picks the basis species and a
// first distribution of the atoms, or brings one species into the basis.
#include <cmath>
#include <cstring>
#include <vector>

#include "io/units.h"
#include "vqlib/init_shared.h"
#include "vqlib/state.h"
#include "vqlib/vqlib.h"

namespace mx {

using vqi::lsm;
using vqi::rhs;

namespace {

// Entry of column q in row n: species columns carry their atoms, column
// NS + i stands for one atom of element i alone.
double column_entry(IView IW, int ns, int n, int q) {
    const int e = IW(EP[ep::basis_elements] + n);
    if (q <= ns) return atoms(IW, e, q);
    return q - ns == e ? 1.0 : 0.0;
}

enum class Pivot { Made, Unbounded, Singular };

// The column among 1..qmax with the largest reduced gain (the first of
// equals), 0 when none gains. NBF > 0: the basis size fixed at compile time
// (the loop over it unrolls); 0 takes it from nbrt.
template <int NBF>
int price(IView IWORK, RView RWORK, int ns, int nbrt, int qmax, bool first) {
    const int nb = NBF > 0 ? NBF : nbrt;
    // basis elements and multipliers read once for all columns
    // (on the stack when the count is fixed)
    PriceScratch& sc = vq_scratch.price;
    std::vector<int>& elems = sc.elems;
    std::vector<double>& mults = sc.mults;
    int eloc[NBF > 0 ? NBF + 1 : 1];
    double yloc[NBF > 0 ? NBF + 1 : 1];
    if (NBF == 0 && static_cast<int>(elems.size()) < nb + 1) {
        elems.resize(static_cast<std::size_t>(nb) + 1);
        mults.resize(static_cast<std::size_t>(nb) + 1);
    }
    int* const el = NBF > 0 ? eloc : elems.data();
    double* const y = NBF > 0 ? yloc : mults.data();
    for (int n = 1; n <= nb; ++n) {
        el[n] = IWORK(EP[ep::basis_elements] + n);
        y[n] = RWORK(EP[ep::simplex_multipliers] + n);
    }
    int qin = 0;
    double dbest = 0.0;
    for (int q = 1; q <= qmax; ++q) {
        if (IWORK(EP[ep::species_status] + q) != species_status::kOrdinary) continue;
        const double cost = first ? (q > ns ? 1.0 : 0.0) : RWORK(EP[ep::simplex_costs] + q);
        double d = -cost;
        double big = std::fabs(cost);
        if (q <= ns) {
            const IView aq = IWORK.sub(EP[ep::atoms] + EP[ep::atoms_ld] * q);  // aq(i): atoms of element i in q
            for (int n = 1; n <= nb; ++n) {
                const double t = static_cast<double>(aq(el[n])) * y[n];
                d += t;
                VQUMAX(t, big);
            }
        } else {
            for (int n = 1; n <= nb; ++n) {
                const double t = (q - ns == el[n] ? 1.0 : 0.0) * y[n];
                d += t;
                VQUMAX(t, big);
            }
        }
        VQURND(d, big);
        if (d > dbest) {
            dbest = d;
            qin = q;
        }
    }
    return qin;
}

// Direction, ratio test and pivot for column qin entering the basis held
// in ep::basis_species (levels ep::species_mols, codes ep::species_status). With prefer_artificial, an
// artificial column displaces an earlier choice among equal steps.
Pivot enter_column(IView IW, RView RW, int ns, int nb, int qin, bool prefer_artificial) {
    const double tol = RW(EP[ep::tolerance]);
    const double huge = RW(EP[ep::huge]);
    for (int r = 1; r <= nb; ++r) {
        const int q = IW(EP[ep::basis_species] + r);
        if (q <= ns) {
            const IView aq = IW.sub(EP[ep::atoms] + EP[ep::atoms_ld] * q);  // aq(i): atoms of element i in q
            for (int n = 1; n <= nb; ++n) lsm(RW, n, r) = aq(IW(EP[ep::basis_elements] + n));
        } else {
            for (int n = 1; n <= nb; ++n) lsm(RW, n, r) = q - ns == IW(EP[ep::basis_elements] + n) ? 1.0 : 0.0;
        }
    }
    for (int n = 1; n <= nb; ++n) rhs(RW, n) = -column_entry(IW, ns, n, qin);
    if (!vqi::solve(RW, nb)) return Pivot::Singular;

    double tstar = huge;
    int rout = 0;
    for (int r = 1; r <= nb; ++r) {
        const int q = IW(EP[ep::basis_species] + r);
        const double v = RW(EP[ep::species_mols] + q);
        const double y = rhs(RW, r);
        if (!((y < 0.0 && v >= 0.0) || (y > 0.0 && v < 0.0))) continue;
        const double t = -v / y;
        if (rout != 0 && std::fabs(t - tstar) <= tstar * tol) {
            if (prefer_artificial && q > ns) rout = r;
        } else if (rout == 0 || t < tstar) {
            tstar = t;
            rout = r;
        }
    }
    if (rout == 0) return Pivot::Unbounded;

    for (int r = 1; r <= nb; ++r) {
        double& v = RW(EP[ep::species_mols] + IW(EP[ep::basis_species] + r));
        const double old = v;
        double nw = old + tstar * rhs(RW, r);
        VQURND(nw, old);
        v = nw;
    }
    const int qout = IW(EP[ep::basis_species] + rout);
    RW(EP[ep::species_mols] + qout) = 0.0;
    IW(EP[ep::species_status] + qout) = species_status::kOrdinary;
    RW(EP[ep::species_mols] + qin) = tstar;
    IW(EP[ep::species_status] + qin) = species_status::kBasis;
    IW(EP[ep::basis_species] + rout) = qin;
    return Pivot::Made;
}

// Passes of one simplex phase on the basis in ep::basis_species (nb positions):
// multipliers, pricing, a pivot, until no column gains. Phase one (first)
// prices the artificial columns too and stops once none is basic.
// Returns the status: kerr::kOk, or kerr::kFailed when the passes fail.
int simplex_passes(IView IWORK, RView RWORK, int ns, int na, int nb, bool first, int level, int unit) {
    const int max_passes = 2 * (ns + na);
    int passes = 0;
    for (;;) {
        if (++passes > max_passes) {
            if (level >= 1) {
                units::write_line(unit, "");
                units::write_line(unit, " Too many passes in VQISMP");
            }
            return kerr::kFailed;
        }
        // Multipliers from the costs of the basic columns.
        for (int r = 1; r <= nb; ++r) {
            const int q = IWORK(EP[ep::basis_species] + r);
            double cost;
            if (first)
                cost = q > ns ? (RWORK(EP[ep::species_mols] + q) >= 0.0 ? 1.0 : -1.0) : 0.0;
            else
                cost = RWORK(EP[ep::simplex_costs] + q);
            if (q <= ns) {
                const IView aq = IWORK.sub(EP[ep::atoms] + EP[ep::atoms_ld] * q);  // aq(i): atoms of element i in q
                for (int n = 1; n <= nb; ++n) lsm(RWORK, r, n) = aq(IWORK(EP[ep::basis_elements] + n));
            } else {
                for (int n = 1; n <= nb; ++n)
                    lsm(RWORK, r, n) = q - ns == IWORK(EP[ep::basis_elements] + n) ? 1.0 : 0.0;
            }
            rhs(RWORK, r) = cost;
        }
        if (!vqi::solve(RWORK, nb)) return kerr::kFailed;
        for (int n = 1; n <= nb; ++n) RWORK(EP[ep::simplex_multipliers] + n) = rhs(RWORK, n);

        // Pricing: the first column with the largest reduced gain enters.
        const int qmax = first ? ns + na : ns;
        int qin = 0;
        // Only the basis sizes of the usual mechanisms pay for a fixed-count copy.
        switch (nb) {
            case 3: qin = price<3>(IWORK, RWORK, ns, nb, qmax, first); break;
            case 4: qin = price<4>(IWORK, RWORK, ns, nb, qmax, first); break;
            case 5: qin = price<5>(IWORK, RWORK, ns, nb, qmax, first); break;
            default: qin = price<0>(IWORK, RWORK, ns, nb, qmax, first); break;
        }
        if (qin == 0) return kerr::kOk;

        const Pivot pv = enter_column(IWORK, RWORK, ns, nb, qin, first);
        if (pv == Pivot::Singular) return kerr::kFailed;
        if (pv == Pivot::Unbounded) return kerr::kOk;
        if (first) {
            bool artificial = false;
            for (int r = 1; r <= nb; ++r)
                if (IWORK(EP[ep::basis_species] + r) > ns) artificial = true;
            if (!artificial) return kerr::kOk;
        }
    }
}

// Phase one of the simplex reads only the atoms of the species, the
// populations, which species are excluded, the tolerance and HUGE; its result
// is kept with that key (PhaseOneCache) and put back while the key is the
// same bit for bit, as it is for every trial of one problem.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool matches(const PhaseOneCache& c, IView IW, RView RW, int ns, int na) {
    if (!c.valid || ns != c.ns || na != c.na || !same_bits(RW(EP[ep::tolerance]), c.tol) ||
        !same_bits(RW(EP[ep::huge]), c.huge))
        return false;
    for (int i = 1; i <= na; ++i)
        if (!same_bits(RW(EP[ep::populations] + i), c.pops[static_cast<std::size_t>(i - 1)])) return false;
    for (int j = 1; j <= ns; ++j)
        if ((IW(EP[ep::species_status] + j) == species_status::kExcluded) !=
            (c.aside[static_cast<std::size_t>(j - 1)] != 0))
            return false;
    return vqi::same_atoms(IW, na, ns, c.atoms);
}
void take_key(PhaseOneCache& c, IView IW, RView RW, int ns, int na) {
    c.ns = ns;
    c.na = na;
    c.tol = RW(EP[ep::tolerance]);
    c.huge = RW(EP[ep::huge]);
    c.pops.resize(static_cast<std::size_t>(na));
    c.aside.resize(static_cast<std::size_t>(ns));
    for (int i = 1; i <= na; ++i) c.pops[static_cast<std::size_t>(i - 1)] = RW(EP[ep::populations] + i);
    for (int j = 1; j <= ns; ++j)
        c.aside[static_cast<std::size_t>(j - 1)] = IW(EP[ep::species_status] + j) == species_status::kExcluded ? 1 : 0;
    vqi::copy_atoms(IW, na, ns, c.atoms);
}
// Copies between the work arrays and the kept result (to_arrays: put back).
void transfer(PhaseOneCache& c, IView IW, RView RW, bool to_arrays) {
    const int ns = c.ns, na = c.na;
    if (!to_arrays) c.nb = IW(EP[ep::n_basis]);
    vqi::transfer_range(&IW(EP[ep::species_status] + 1), c.status, ns + na, to_arrays);
    vqi::transfer_range(&RW(EP[ep::species_mols] + 1), c.levels, ns + na, to_arrays);
    vqi::transfer_range(&IW(EP[ep::basis_elements] + 1), c.elems, na, to_arrays);
    vqi::transfer_range(&IW(EP[ep::basis_species] + 1), c.basis, na, to_arrays);
    vqi::transfer_range(&IW(EP[ep::simplex_list] + 1), c.dependent, na, to_arrays);
    vqi::transfer_range(&RW(EP[ep::simplex_multipliers] + 1), c.mults, na, to_arrays);
    vqi::transfer_range(&rhs(RW, 1), c.right, na, to_arrays);
    vqi::transfer_block(&lsm(RW, 1, 1), EP[ep::system_ld], na, c.system, to_arrays);
    if (to_arrays) IW(EP[ep::n_basis]) = c.nb;
}

// The start basis of the simplex: every element with its artificial column,
// driven out by phase one; the elements whose artificial column stays basic
// at level 0 are the dependent ones and go last. nb receives the basis size.
// Returns the status: kerr::kOk, kerr::kFailed when the passes fail,
// kerr::kInfeasible when an element cannot be balanced.
int start_basis(IView IWORK, RView RWORK, int ns, int na, int level, int unit, int& nb) {
    PhaseOneCache& cache = vq_scratch.phase_one;
    if (matches(cache, IWORK, RWORK, ns, na)) {
        transfer(cache, IWORK, RWORK, true);
        nb = cache.nb;
        return kerr::kOk;
    }
    cache.valid = false;
    take_key(cache, IWORK, RWORK, ns, na);

    for (int j = 1; j <= ns; ++j) {
        if (IWORK(EP[ep::species_status] + j) != species_status::kExcluded)
            IWORK(EP[ep::species_status] + j) = species_status::kOrdinary;
        RWORK(EP[ep::species_mols] + j) = 0.0;
    }
    for (int i = 1; i <= na; ++i) {
        IWORK(EP[ep::basis_elements] + i) = i;
        const int q = ns + i;
        IWORK(EP[ep::basis_species] + i) = q;
        RWORK(EP[ep::species_mols] + q) = RWORK(EP[ep::populations] + i);
        IWORK(EP[ep::species_status] + q) = species_status::kBasis;
    }
    IWORK(EP[ep::n_basis]) = na;
    nb = na;
    if (nb == 0) return kerr::kOk;
    const int status = simplex_passes(IWORK, RWORK, ns, na, nb, true, level, unit);
    if (status != kerr::kOk) return status;

    // Artificial columns left at level 0 mark dependent elements.
    for (int r = 1; r <= nb; ++r) {
        const int q = IWORK(EP[ep::basis_species] + r);
        if (q > ns && RWORK(EP[ep::species_mols] + q) != 0.0) return kerr::kInfeasible;
    }
    // Mark the elements whose artificial column is still basic: they
    // are the dependent ones.
    for (int i = 1; i <= na; ++i) IWORK(EP[ep::simplex_list] + i) = 0;
    int kept = 0;
    for (int r = 1; r <= nb; ++r) {
        const int q = IWORK(EP[ep::basis_species] + r);
        if (q > ns) {
            IWORK(EP[ep::simplex_list] + (q - ns)) = 1;
            IWORK(EP[ep::species_status] + q) = species_status::kOrdinary;
            continue;
        }
        IWORK(EP[ep::basis_species] + ++kept) = q;
    }
    int pos = 0;
    for (int i = 1; i <= na; ++i)
        if (IWORK(EP[ep::simplex_list] + i) == 0) IWORK(EP[ep::basis_elements] + ++pos) = i;
    for (int i = 1; i <= na; ++i)
        if (IWORK(EP[ep::simplex_list] + i) != 0) IWORK(EP[ep::basis_elements] + ++pos) = i;
    for (int i = 1; i <= na; ++i) IWORK(EP[ep::simplex_list] + i) = IWORK(EP[ep::basis_elements] + i);
    nb = kept;
    IWORK(EP[ep::n_basis]) = nb;

    transfer(cache, IWORK, RWORK, false);
    cache.valid = true;
    return kerr::kOk;
}

}  // namespace

void VQISMP(int NAMAX, int NSMAX, int NIWORK, int NRWORK, NameView ANAMES, NameView SNAMES, IView IWORK,
            RView RWORK, int KOPT) {
    (void)NAMAX;
    (void)NSMAX;
    (void)NIWORK;
    (void)NRWORK;
    (void)ANAMES;
    (void)SNAMES;
    const int na = IWORK(EP[ep::n_elements]);
    const int np = IWORK(EP[ep::n_phases]);
    const int ns = IWORK(EP[ep::n_species]);
    const int level = IWORK(EP[ep::monitor_level]);
    const int unit = IWORK(EP[ep::monitor_unit]);
    const double huge = RWORK(EP[ep::huge]);

    if (KOPT >= 10) {
        const int nb = IWORK(EP[ep::n_basis]);
        for (int j = 1; j <= ns; ++j) {
            int& st = IWORK(EP[ep::species_status] + j);
            if (st == species_status::kPartner) st = species_status::kOrdinary;
            else if (st < 0) st = species_status::kBasis;
            RWORK(EP[ep::species_mols] + j) = 0.0;
        }
        for (int m = 1; m <= nb; ++m)
            RWORK(EP[ep::species_mols] + IWORK(EP[ep::basis_species] + m)) = RWORK(EP[ep::cond_populations] + m);
        if (enter_column(IWORK, RWORK, ns, nb, KOPT - 10, false) == Pivot::Singular) {
            IWORK(EP[ep::status]) = kerr::kFailed;
            return;
        }
        IWORK(EP[ep::status]) = kerr::kOk;
        return;
    }

    // Costs of the species; option 1 corrects them by the phase mols.
    double nu = huge;
    if (KOPT == 1) {
        for (int k = 1; k <= np; ++k) {
            const double nk = RWORK(EP[ep::phase_mols] + k);
            if (nk > 0.0 && nk < nu) nu = nk;
        }
    }
    for (int j = 1; j <= ns; ++j) {
        double c = RWORK(EP[ep::g_rt] + j);
        if (KOPT == 1) {
            const double nk = RWORK(EP[ep::phase_mols] + vqi::phase_of(IWORK, j));
            c -= nk > 0.0 ? std::log(nk) : std::log(nu);
        }
        RWORK(EP[ep::simplex_costs] + j) = c;
    }

    int nb = 0;
    int status = start_basis(IWORK, RWORK, ns, na, level, unit, nb);
    if (status == kerr::kOk && nb != 0) {
        status = simplex_passes(IWORK, RWORK, ns, na, nb, false, level, unit);
        if (status == kerr::kOk && KOPT == 0)
            for (int m = 1; m <= nb; ++m) RWORK(EP[ep::potentials] + m) = RWORK(EP[ep::simplex_multipliers] + m);
    }
    IWORK(EP[ep::status]) = status;
}

}  // namespace mx
