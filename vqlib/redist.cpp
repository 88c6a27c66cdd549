// Redistribution of the atoms over the partner species (the targets), the
// basis species and the set-aside species, so that every target receives
// the mols its predicted mol fraction asks for in its phase.
#include <cmath>

#include "io/units.h"
#include "vqlib/init_shared.h"
#include "vqlib/vqlib.h"

namespace mx {

using vqi::lsm;
using vqi::phase_of;
using vqi::rhs;

// Poses the redistribution as a linear program that maximises the total mols of the targets under
// the conditioned atom balances, and solves it by exchanging one basis entry per pass. The unknown
// for a target is not its mols but its deficit, the predicted fraction times the phase mols less
// its own mols; coupling_inverse turns deficits and the mols of the other entries back into target
// mols. The first cycle may set empty targets aside and repeat the set-up once. basis_species and
// phase_mols are written only after the final checks, so a return with kFailed leaves both as on
// entry.
void VQISRD(int NAMAX, int NIWORK, int NRWORK, IView IWORK, RView RWORK) {
    (void)NIWORK;
    (void)NRWORK;
    const int ns = IWORK(EP[ep::n_species]);
    const int np = IWORK(EP[ep::n_phases]);
    const int nb = IWORK(EP[ep::n_basis]);
    const int level = IWORK(EP[ep::monitor_level]);
    const int unit = IWORK(EP[ep::monitor_unit]);
    const double tol = RWORK(EP[ep::tolerance]);
    const double huge = RWORK(EP[ep::huge]);
    // Targets, basis species and set-aside species share this limit: NAMAX = 10 allows 20 entries
    // together.
    const int cap = 2 * NAMAX;

    // List entry l: species redist_list(l), working status
    // redist_list_status(l), level redist_levels(l), cost simplex_costs(l),
    // constraint column l of redist_constraints; simplex_list holds the
    // list positions of the linear-program basis (ep:: slots).
    auto entry = [&](int l) -> int& { return IWORK(EP[ep::redist_list] + l); };
    auto wstat = [&](int l) -> int& { return IWORK(EP[ep::redist_list_status] + l); };
    auto lev = [&](int l) -> double& { return RWORK(EP[ep::redist_levels] + l); };
    auto cost = [&](int l) -> double& { return RWORK(EP[ep::simplex_costs] + l); };
    auto G = [&](int m, int l) -> double& {
        return RWORK(EP[ep::redist_constraints] + m + EP[ep::redist_constraints_ld] * l);
    };
    auto Einv = [&](int e, int f) -> double& {
        return RWORK(EP[ep::coupling_inverse] + e + EP[ep::coupling_inverse_ld] * f);
    };
    auto F = [&](int e, int o) -> double& { return RWORK(EP[ep::coupling] + e + EP[ep::coupling_ld] * o); };
    auto lpb = [&](int r) -> int& { return IWORK(EP[ep::simplex_list] + r); };
    auto species_mols = [&](int j) -> double& { return RWORK(EP[ep::species_mols] + j); };

    for (int cycle = 1; cycle <= 2; ++cycle) {
        // The list: targets, then the basis species, then the set-aside species.
        int nt = 0;
        for (int j = 1; j <= ns; ++j) {
            const int st = IWORK(EP[ep::species_status] + j);
            if (st == species_status::kPartner || st == species_status::kPartnerOut) ++nt;
        }
        if (nt > cap) {
            IWORK(EP[ep::status]) = kerr::kFailed;
            return;
        }
        int nl = 0;
        bool overflow = false;
        auto add = [&](int j) {
            // A surplus entry is flagged, not stored, so nothing is written past cap; the test
            // after the three groups then reports the failure.
            if (nl >= cap) {
                overflow = true;
                return;
            }
            ++nl;
            entry(nl) = j;
            // The exchanges below work on this copy. A positive code marks an entry inside the
            // linear-program basis, a negative one an entry outside it.
            wstat(nl) = IWORK(EP[ep::species_status] + j);
        };
        for (int j = 1; j <= ns; ++j) {
            const int st = IWORK(EP[ep::species_status] + j);
            if (st == species_status::kPartner || st == species_status::kPartnerOut) add(j);
        }
        // Added in basis order, so entry nt + m is the species of basis position m. The unit
        // columns of the balances rely on this.
        for (int m = 1; m <= nb; ++m) add(IWORK(EP[ep::basis_species] + m));
        for (int j = 1; j <= ns; ++j) {
            const int st = IWORK(EP[ep::species_status] + j);
            if (st == species_status::kSetAside || st == species_status::kSetAsideOut) add(j);
        }
        if (overflow) {
            IWORK(EP[ep::status]) = kerr::kFailed;
            return;
        }
        const int no = nl - nt;

        // Coupling of the targets through their phases, and its inverse.
        for (int q = 1; q <= nt; ++q) {
            // Row e says that x_e times the phase mols, less the target's own mols, is its
            // deficit. Two targets of one phase with fractions 0.2 and 0.3 give the rows (-0.8,
            // 0.2) and (0.3, -0.7). The matrix is singular when the target fractions of a phase
            // add up to 1.
            for (int e = 1; e <= nt; ++e) {
                const int se = entry(e);
                const int ke = phase_of(IWORK, se);
                const double xe = RWORK(EP[ep::mol_fractions] + se);
                for (int f = 1; f <= nt; ++f) {
                    double v = phase_of(IWORK, entry(f)) == ke ? xe : 0.0;
                    if (e == f) v -= 1.0;
                    lsm(RWORK, e, f) = v;
                }
                // A unit right-hand side makes the solution, left in rhs, column q of the inverse.
                // lsm and rhs are scratch shared by all the solves here, so both are filled before
                // each one.
                rhs(RWORK, e) = e == q ? 1.0 : 0.0;
            }
            if (!vqi::solve(RWORK, nt)) {
                IWORK(EP[ep::status]) = kerr::kFailed;
                return;
            }
            for (int f = 1; f <= nt; ++f) Einv(f, q) = rhs(RWORK, f);
        }
        for (int e = 1; e <= nt; ++e) {
            const int se = entry(e);
            const int ke = phase_of(IWORK, se);
            const double xe = RWORK(EP[ep::mol_fractions] + se);
            // Mols of the other entries enlarge the phase and with it the target's share; the
            // minus sign comes from moving that term to the side of the deficits.
            for (int o = 1; o <= no; ++o) F(e, o) = phase_of(IWORK, entry(nt + o)) == ke ? -xe : 0.0;
        }

        // Costs: minus the total mols of the targets.
        for (int q = 1; q <= nt; ++q) {
            double s = 0.0;
            for (int f = 1; f <= nt; ++f) s += Einv(f, q);
            // For a single target with fraction 0.25 the inverse is -1 / 0.75, so a mol of deficit
            // costs 1.333.
            cost(q) = -s;
        }
        for (int o = 1; o <= no; ++o) {
            double s = 0.0;
            for (int f = 1; f <= nt; ++f)
                for (int c = 1; c <= nt; ++c) s += Einv(f, c) * F(c, o);
            // With the same target, another species of its phase has F = -0.25 and s = 0.333. Its
            // cost is -0.333, because each mol of it makes room for a third of a mol of the
            // target.
            cost(nt + o) = -s;
        }

        // Conditioned atom balance of every basis position.
        for (int m = 1; m <= nb; ++m) {
            for (int q = 1; q <= nt; ++q) {
                double s = 0.0;
                // A deficit has no composition of its own; it enters balance m through the target
                // mols it implies.
                for (int b = 1; b <= nt; ++b) s += vqi::cmj(IWORK, RWORK, m, entry(b)) * Einv(b, q);
                G(m, q) = s;
            }
            for (int o = 1; o <= no; ++o) {
                double s = 0.0;
                // The other entries count twice: through the targets they bring along, and through
                // their own atoms. A basis species contributes one to its own position and nothing
                // to the others.
                for (int b = 1; b <= nt; ++b) s += G(m, b) * F(b, o);
                if (o <= nb) {
                    if (o == m) s += 1.0;
                } else {
                    s += vqi::cmj(IWORK, RWORK, m, entry(nt + o));
                }
                G(m, nt + o) = s;
            }
        }

        // Starting levels; the phase mols are those on entry.
        for (int j = 1; j <= ns; ++j) species_mols(j) = 0.0;
        // In the conditioned frame basis species m alone accounts for population m, so all other
        // species start at zero.
        for (int m = 1; m <= nb; ++m)
            species_mols(IWORK(EP[ep::basis_species] + m)) = RWORK(EP[ep::cond_populations] + m);
        for (int e = 1; e <= nt; ++e) {
            const int se = entry(e);
            // A target without mols lacks its whole share: fraction 0.25 in a phase of 4 mols
            // starts with a deficit of 1.
            lev(e) = RWORK(EP[ep::mol_fractions] + se) * RWORK(EP[ep::phase_mols] + phase_of(IWORK, se));
        }
        for (int o = 1; o <= no; ++o) lev(nt + o) = species_mols(entry(nt + o));
        int nbasic = 0;
        for (int l = 1; l <= nl; ++l) {
            if (wstat(l) <= 0) continue;
            // Counting continues beyond NAMAX without storing, so a surplus of positive codes
            // fails the size test below instead of overrunning simplex_list.
            if (++nbasic <= NAMAX) lpb(nbasic) = l;
        }
        if (nbasic != nb) {
            // The working codes do not describe a square basis.
            IWORK(EP[ep::status]) = kerr::kFailed;
            return;
        }

        // Exchanges with a zero step can repeat without end, hence the limit; six entries allow 12
        // passes.
        const int max_passes = 2 * nl;
        int passes = 0;
        for (;;) {
            if (++passes > max_passes) {
                if (level >= 1) {
                    units::write_line(unit, "");
                    units::write_line(unit, " Too many passes in VQISRD");
                }
                IWORK(EP[ep::status]) = kerr::kFailed;
                return;
            }
            // Multipliers.
            for (int r = 1; r <= nb; ++r) {
                // The multipliers are chosen so that each basic column prices out exactly at its
                // own cost, which makes the gain of a basic entry zero.
                const int q = lpb(r);
                for (int n = 1; n <= nb; ++n) lsm(RWORK, r, n) = G(n, q);
                rhs(RWORK, r) = cost(q);
            }
            if (!vqi::solve(RWORK, nb)) {
                IWORK(EP[ep::status]) = kerr::kFailed;
                return;
            }
            for (int n = 1; n <= nb; ++n) RWORK(EP[ep::simplex_multipliers] + n) = rhs(RWORK, n);

            // Pricing over the non-basic entries.
            int qin = 0;
            double dbest = 0.0;
            for (int l = 1; l <= nl; ++l) {
                if (wstat(l) >= 0) continue;
                // d is the cost saved per unit of entry l: a priced value of 2.5 against a cost of
                // 2 gives 0.5. Only a positive d improves the solution, and equal gains keep the
                // earlier entry.
                double d = -cost(l);
                double big = std::fabs(cost(l));
                for (int n = 1; n <= nb; ++n) {
                    const double t = G(n, l) * RWORK(EP[ep::simplex_multipliers] + n);
                    d += t;
                    VQUMAX(t, big);
                }
                VQURND(d, big);
                if (d > dbest) {
                    dbest = d;
                    qin = l;
                }
            }
            // No entry outside the basis lowers the cost any further, which is the normal end of
            // the search.
            if (qin == 0) break;

            // Direction and ratio test; equal steps keep the earlier choice.
            for (int n = 1; n <= nb; ++n) {
                for (int r = 1; r <= nb; ++r) lsm(RWORK, n, r) = G(n, lpb(r));
                // The solution is the change of each basic level per unit of the entering one,
                // with all balances kept.
                rhs(RWORK, n) = -G(n, qin);
            }
            if (!vqi::solve(RWORK, nb)) {
                IWORK(EP[ep::status]) = kerr::kFailed;
                return;
            }
            double tstar = huge;
            int rout = 0;
            for (int r = 1; r <= nb; ++r) {
                const double v = lev(lpb(r));
                const double y = rhs(RWORK, r);
                // Levels may be negative, so an entry limits the step only if it moves towards
                // zero from its own side. A level of 3 changing by -0.5 allows a step of 6, and
                // one of -2 changing by 4 allows 0.5, so the second leaves the basis.
                if (!((y < 0.0 && v >= 0.0) || (y > 0.0 && v < 0.0))) continue;
                const double t = -v / y;
                if (rout != 0 && std::fabs(t - tstar) <= tstar * tol) continue;
                if (rout == 0 || t < tstar) {
                    tstar = t;
                    rout = r;
                }
            }
            if (rout == 0) break;

            const int qout = lpb(rout);
            lev(qout) = 0.0;
            // One code turns negative and one positive, which keeps the number of basic entries at
            // nb.
            wstat(qout) = -wstat(qout);
            lev(qin) = tstar;
            wstat(qin) = -wstat(qin);
            // The entering entry takes over the slot of the leaving one, so rout refers to it from
            // here on.
            lpb(rout) = qin;

            // Basic levels from the constraints.
            for (int m = 1; m <= nb; ++m) {
                for (int r = 1; r <= nb; ++r) lsm(RWORK, m, r) = G(m, lpb(r));
                // The levels are solved afresh from the populations rather than updated by the
                // step, so rounding errors do not build up from pass to pass.
                rhs(RWORK, m) = RWORK(EP[ep::cond_populations] + m);
            }
            if (!vqi::solve(RWORK, nb)) {
                IWORK(EP[ep::status]) = kerr::kFailed;
                return;
            }
            for (int r = 1; r <= nb; ++r) {
                double u = rhs(RWORK, r);
                const double old = lev(lpb(r));
                // No level may cross zero in an exchange: an old level of 0.2 that comes out as
                // -1e-17 is set to 0.
                if ((u < 0.0 && old >= 0.0) || (u > 0.0 && old < 0.0)) u = 0.0;
                lev(lpb(r)) = u;
            }

            // Residuals; a violated balance drops one constraint and keeps the
            // entering level.
            bool violated = false;
            for (int m = 1; m <= nb; ++m) {
                const double pm = RWORK(EP[ep::cond_populations] + m);
                double s = pm;
                double big = std::fabs(pm);
                for (int r = 1; r <= nb; ++r) {
                    const double t = G(m, lpb(r)) * lev(lpb(r));
                    s -= t;
                    VQUMAX(t, big);
                }
                // The residual is relative to the largest term of its balance; a balance with only
                // zero terms keeps the plain difference and avoids a division by zero.
                const double res = big > 0.0 ? std::fabs(s) / big : std::fabs(s);
                RWORK(EP[ep::redist_residuals] + m) = res;
                if (res > 10.0 * tol) violated = true;
            }
            if (violated) {
                for (;;) {
                    int mdrop = 0;
                    for (int m = 1; m <= nb; ++m) {
                        const double res = RWORK(EP[ep::redist_residuals] + m);
                        // A residual of huge marks a balance whose omission has already led to a
                        // failed solve. The best satisfied of the remaining balances is left out
                        // next.
                        if (res >= huge) continue;
                        if (mdrop == 0 || res < RWORK(EP[ep::redist_residuals] + mdrop)) mdrop = m;
                    }
                    // Every balance has been tried, so the levels of the full solve stay.
                    if (mdrop == 0) break;
                    int row = 0;
                    for (int m = 1; m <= nb; ++m) {
                        if (m == mdrop) continue;
                        ++row;
                        int col = 0;
                        for (int r = 1; r <= nb; ++r) {
                            if (r == rout) continue;
                            lsm(RWORK, row, ++col) = G(m, lpb(r));
                        }
                        // The entering level is fixed and moves to the right-hand side. Without
                        // its column and the dropped row, nb - 1 equations remain for nb - 1
                        // levels.
                        rhs(RWORK, row) = RWORK(EP[ep::cond_populations] + m) - G(m, qin) * lev(qin);
                    }
                    if (!vqi::solve(RWORK, nb - 1)) {
                        RWORK(EP[ep::redist_residuals] + mdrop) = huge;
                        continue;
                    }
                    int col = 0;
                    for (int r = 1; r <= nb; ++r) {
                        if (r == rout) continue;
                        lev(lpb(r)) = rhs(RWORK, ++col);
                    }
                    break;
                }
            }
        }

        // Mols of the listed species.
        for (int e = 1; e <= nt; ++e) {
            double s = 0.0;
            double big = 0.0;
            for (int f = 1; f <= nt; ++f) {
                // Inverts the definition of the deficit. With fraction 0.25, no deficit and 3 mols
                // of another species in the phase, inner is -0.75 and the inverse -1.333, which
                // gives 1 mol, a quarter of the 4 in the phase.
                double inner = lev(f);
                for (int o = 1; o <= no; ++o) inner += F(f, o) * lev(nt + o);
                const double t = Einv(e, f) * inner;
                s += t;
                VQUMAX(t, big);
            }
            VQURND(s, big);
            species_mols(entry(e)) = s;
        }
        for (int o = 1; o <= no; ++o) species_mols(entry(nt + o)) = lev(nt + o);
        if (cycle == 1) {
            // Targets left empty in a phase that holds nothing are set aside
            // for one more cycle.
            bool changed = false;
            bool kept = false;
            for (int e = 1; e <= nt; ++e) {
                const int se = entry(e);
                bool held = species_mols(se) != 0.0;
                if (!held) {
                    const int ke = phase_of(IWORK, se);
                    // An empty target still counts as held when any listed species of its phase
                    // has mols.
                    for (int l = 1; l <= nl; ++l)
                        if (species_mols(entry(l)) != 0.0 && phase_of(IWORK, entry(l)) == ke) held = true;
                }
                if (held) {
                    kept = true;
                } else {
                    // The choice of code preserves whether the entry was inside or outside the
                    // basis.
                    wstat(e) = wstat(e) < 0 ? species_status::kSetAsideOut : species_status::kSetAside;
                    changed = true;
                }
            }
            if (changed && kept) {
                // The second cycle builds its list from species_status, so the new codes must be
                // stored before it starts. It runs only if some target was kept.
                for (int l = 1; l <= nl; ++l) IWORK(EP[ep::species_status] + entry(l)) = wstat(l);
                continue;
            }
        }

        // Nothing above keeps a target's mols (its phase share less its
        // deficit) from going negative, and the basic levels are solved as if
        // the entries outside the basis held nothing, although the paired
        // basis species start with their conditioned populations. A result
        // with negative mols or unbalanced atoms is no estimate: report it as
        // failed so that the caller keeps the previous one.
        for (int l = 1; l <= nl; ++l) {
            if (species_mols(entry(l)) < 0.0) {
                IWORK(EP[ep::status]) = kerr::kFailed;
                return;
            }
        }
        for (int m = 1; m <= nb; ++m) {
            const double pm = RWORK(EP[ep::cond_populations] + m);
            double s = 0.0;
            double big = std::fabs(pm);
            for (int l = 1; l <= nl; ++l) {
                const double t = vqi::cmj(IWORK, RWORK, m, entry(l)) * species_mols(entry(l));
                s += t;
                VQUMAX(t, big);
            }
            // The limit scales with the largest term, so a balance of terms near 2 may be off by
            // 2e-8 even when its population is tiny or zero.
            if (std::fabs(s - pm) > 1.0e-8 * big) {
                IWORK(EP[ep::status]) = kerr::kFailed;
                return;
            }
        }

        int pos = 0;
        for (int l = 1; l <= nl; ++l) {
            const int j = entry(l);
            if (wstat(l) > 0) {
                // Basis positions follow list order, so targets that entered come before the old
                // basis species, and set-aside species come last.
                IWORK(EP[ep::basis_species] + ++pos) = j;
                IWORK(EP[ep::species_status] + j) = species_status::kBasis;
            } else {
                IWORK(EP[ep::species_status] + j) = species_status::kOrdinary;
            }
        }
        for (int k = 1; k <= np; ++k) {
            double s = 0.0;
            for (int l = 1; l <= nl; ++l)
                if (phase_of(IWORK, entry(l)) == k) s += species_mols(entry(l));
            // Every phase is rewritten, so one without listed species ends with zero mols.
            RWORK(EP[ep::phase_mols] + k) = s;
        }
        IWORK(EP[ep::status]) = kerr::kOk;
        return;
    }
    IWORK(EP[ep::status]) = kerr::kOk;
}

}  // namespace mx
