// Element-potential iteration: the potentials of the independent elements
// and the phase mols are improved pass by pass (full Newton-Raphson,
// Newton-Raphson in the potentials alone, steepest descent in the dual
// function W, and steepest ascent in W* for the phase mols), with
// interpolations back along the last step when it overshot.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "io/format.h"
#include "io/units.h"
#include "vqlib/state.h"
#include "vqlib/vqlib.h"

namespace mx {

namespace {

// Solves chemical equilibrium by improving element potentials and phase mols until the phase sums
// and the atom populations fit. Each pass of run evaluates mol fractions, error measures and
// matrices, lets control choose or change the method, and has dispatch take one step. A method
// that cannot proceed hands over to a more cautious one, and good progress leads back to the full
// Newton step. The state lives in the caller's work arrays, so the helper routines see each change
// at once. evaluate has to run before a step, because the steps use the sums, errors and matrix it
// leaves there.
constexpr double sp(float v) { return static_cast<double>(v); }

// Tuning constants (single-precision values where the method was tuned so).
constexpr double kPhaseErrLeaveFull = sp(0.3f);
// Above this population error a pass goes to steepest descent. The way back to full Newton needs
// the lower limits below, so the method does not flip to and fro at one threshold.
constexpr double kPopErrLeaveNewton = sp(0.4f);
constexpr double kPopErrBackToFull = sp(0.3f);
constexpr double kPhaseErrBackToFull = sp(0.2f);
constexpr double kShortDescent = sp(0.3f);
// Makes tau = 0.01*E + 1e-8, capped at 0.001: E = 0.05 gives about 5e-4 and E = 1 gives the cap.
// The populations are thus held tighter as the phase sums improve.
constexpr double kTauFactor = sp(0.01f);
constexpr double kTauOffset = sp(1.0e-8f);
constexpr double kTauCap = sp(0.001f);
constexpr double kEarlyPhaseErr = sp(1.0e-10f);
constexpr double kSmall = sp(1.0e-8f);
// A limit on a logarithmic quantity: a change of 2 in one potential multiplies the mol fraction of
// a species with one such atom by about 7.4.
constexpr double kMaxPotentialStep = 2.0;
constexpr double kAscentRelChange = 0.5;
constexpr double kNewtonGrowth = sp(0.3f);
constexpr double kNewtonDecrease = sp(0.3f);
constexpr double kAscentEmpty = sp(0.3f);
constexpr double kVanishShare = sp(0.8f);
constexpr double kRemoveWhole = sp(0.02f);
constexpr double kKeptAfterFailedBasis = sp(0.9f);
// Tested before the count goes up, so as many as 201 passes are evaluated.
constexpr int kPassLimit = 200;
// Tested before halving, so a step can be halved eleven times, down to 1/2048; the next overshoot
// gives up.
constexpr int kHalvingLimit = 10;
constexpr double kHalving = 0.5;
constexpr double kAscentReversal = sp(0.8f);
constexpr double kDescentReversal = sp(0.9f);
constexpr double kAscentGrowth = sp(1.4f);

// Done ends the pass and the loop evaluates anew. Stop ends the call with the outcome in the
// status word. Again asks dispatch for another step within the same pass, after the method was
// changed and before the potentials or phase mols were touched.
enum class Step { Done, Stop, Again };

// A view over the caller's work arrays plus the state of one call. The accessors take 1-based
// indices, as the slot names point to the entry before the first element.
class Eqlb {
public:
    Eqlb(int namax, int nsmax, int niwork, int nrwork, NameView anames, NameView snames, IView iwork,
         RView rwork)
        : NAMAX(namax), NSMAX(nsmax), NIWORK(niwork), NRWORK(nrwork), ANAMES(anames), SNAMES(snames),
          IWORK(iwork), RWORK(rwork) {}

    void run(int KSTART);

private:
    // ---- work-array items ----
    int& kerr() { return IWORK(EP[ep::status]); }
    // Turns a basis position 1 to nB into an element number. Potentials, errors and steps are
    // indexed by position, but populations and atoms by element.
    int elem(int m) const { return IWORK(EP[ep::basis_elements] + m); }
    int basis(int m) const { return IWORK(EP[ep::basis_species] + m); }
    int status(int j) const { return IWORK(EP[ep::species_status] + j); }
    int nspec(int k) const { return IWORK(EP[ep::phase_species] + k); }
    int& flag(int k) { return IWORK(EP[ep::phase_present] + k); }
    int& newflag(int k) { return IWORK(EP[ep::stepped_present] + k); }
    int& plist(int i) { return IWORK(EP[ep::newton_phases] + i); }
    double& lam(int m) { return RWORK(EP[ep::potentials] + m); }
    double g(int j) const { return RWORK(EP[ep::g_rt] + j); }
    double pop(int i) const { return RWORK(EP[ep::populations] + i); }
    // Indexed by basis position, unlike pop, which needs elem(m).
    double cpop(int m) const { return RWORK(EP[ep::cond_populations] + m); }
    double& phase_mols(int k) { return RWORK(EP[ep::phase_mols] + k); }
    double& x(int j) { return RWORK(EP[ep::mol_fractions] + j); }
    double& Z(int k) { return RWORK(EP[ep::phase_fraction_sums] + k); }
    // Matrices are stored by columns, with the leading dimension as the stride: entry (2, 3) lies
    // at the slot plus 2 plus 3 strides.
    double& A(int m, int k) { return RWORK(EP[ep::atom_sums] + m + EP[ep::atom_sums_ld] * k); }
    double& C(int m, int k) { return RWORK(EP[ep::cond_atom_sums] + m + EP[ep::cond_atom_sums_ld] * k); }
    double& r(int m) { return RWORK(EP[ep::pop_errors] + m); }
    double& q(int m) { return RWORK(EP[ep::cond_pop_errors] + m); }
    double& H(int m, int n) { return RWORK(EP[ep::newton_matrix] + m + EP[ep::newton_matrix_ld] * n); }
    // Row m turns a species' basis atoms into the amount of basis species m that it contains.
    double T(int m, int n) const { return RWORK(EP[ep::conditioning] + m + EP[ep::conditioning_ld] * n); }
    // Column k holds the change of the potentials per mol added to phase k. ascend_phase_mols
    // fills it.
    double& Y(int m, int k) { return RWORK(EP[ep::sensitivities] + m + EP[ep::sensitivities_ld] * k); }
    double& phase_dmols(int k) { return RWORK(EP[ep::phase_mol_step] + k); }
    double& dlam(int m) { return RWORK(EP[ep::potential_step] + m); }
    double& dlam_phase(int m) { return RWORK(EP[ep::phase_potential_step] + m); }
    double& udir(int m) { return RWORK(EP[ep::descent_direction] + m); }
    double& vdir(int k) { return RWORK(EP[ep::ascent_direction] + k); }
    double& mat(int i, int j) { return RWORK(EP[ep::system] + i + EP[ep::system_ld] * j); }
    double& rhs(int i) { return RWORK(EP[ep::rhs] + i); }

    bool mon() const { return level >= 2; }
    void say(const char* line) {
        if (mon()) units::write_line(lout, line);
    }

    int solve(int neq);
    void load_h(int m_rhs_phase);
    void evaluate();
    template <int NBF>
    void evaluate_fixed();
    void monitor_header();
    void monitor_pass();
    bool control();  // false: the pass ends here
    Step dispatch();
    Step full_newton();
    Step potentials();
    Step descent();
    Step ascend_phase_mols();
    // Allows a larger relative change for a small phase. A phase equal to nmax must change by no
    // more than 1e-8 of itself, while one at a hundredth of nmax may change by about 4.7e-7 of
    // itself.
    bool settled_change(double d, double nnew, double nmax) const {
        return std::fabs(d) <= (10.0 * std::log(nmax / nnew) + 1.0) * kSmall * nnew;
    }

    const int NAMAX, NSMAX, NIWORK, NRWORK;
    NameView ANAMES, SNAMES;
    IView IWORK;
    RView RWORK;

    int NA = 0, NP = 0, NS = 0, nB = 0, level = 0, lout = 6;
    double tol = 0.0;

    // measures of the current pass
    double W = 0.0, E = 0.0, P = 0.0, Q = 0.0, tau = 0.0;

    // per-call state
    bool batoms_formed = false;  // the basis elements' atoms formed in this call
    // method is 3 for full Newton, 2 for Newton on the potentials alone and 1 for steepest
    // descent. kpass counts passes since the last restart or change of method, and kmin is the
    // number it must exceed before control goes back towards full Newton.
    int method = 3, kpass = 0, kmin = 0, ascents = 0, halvings = 0;
    // fdesc and phi shorten the next descent and ascent after a reversal of direction. W0 is the
    // dual function at the point from which the last step started.
    double fdesc = 1.0, phi = 1.0, W0 = 0.0;
    // Separates the two reasons for control to return false: set, the call ends; clear, the pass
    // is repeated from corrected potentials.
    bool stop_now = false;
};

// The solution replaces the right-hand side, and a nonzero return means a singular matrix. VQECKA
// may rewrite rows first, so callers fill the matrix anew for each solve.
int Eqlb::solve(int neq) {
    VQECKA(NSMAX, NIWORK, NRWORK, SNAMES, IWORK, RWORK, neq);
    int ierr = 0;
    VQULES(EP[ep::system_ld], RWORK.sub(EP[ep::system] + EP[ep::system_ld]), RWORK.sub(EP[ep::rhs]), neq, ierr);
    return ierr;
}

// NBF > 0: the number of basis positions fixed at compile time, so that
// the short loops over them unroll; 0 reads it from nB.
template <int NBF>
void Eqlb::evaluate_fixed() {
    const int nb = NBF > 0 ? NBF : nB;
    // The scratch outlives this object. Its arrays grow but never shrink here, and its contents
    // count only as far as the checks below show that they fit the present problem.
    EqlbScratch& sc = vq_scratch.eqlb;
    if (sc.batoms.size() < static_cast<std::size_t>(NS) * nb) sc.batoms.resize(static_cast<std::size_t>(NS) * nb);
    if (sc.isbasis.size() < static_cast<std::size_t>(NS) + 1) sc.isbasis.resize(static_cast<std::size_t>(NS) + 1);
    if (sc.trow.size() < static_cast<std::size_t>(nb) + 1) sc.trow.resize(static_cast<std::size_t>(nb) + 1);
    // the caches addressed 1-based like the work arrays
    double* const ab = sc.batoms.data();
    // Atoms of one species lie together for the inner loops: with nb = 4, n = 2 and j = 3 the
    // place is 9. The layout depends on nb, so a changed basis size needs a refill.
    auto batoms = [ab, nb](int n, int j) -> double& { return ab[(j - 1) * nb + (n - 1)]; };
    auto cm_t = [&sc, nb](int m, int n) -> double& {
        return sc.cm_t[static_cast<std::size_t>((m - 1) * nb + (n - 1))];
    };
    auto cm_basis = [&sc](int m) -> int& { return sc.cm_basis[static_cast<std::size_t>(m - 1)]; };
    auto cm_row = [this, &sc](int m) { return RView(sc.cm.data() + static_cast<std::size_t>(m - 1) * NS, NS); };
    // Tells whether the stored amounts cm may be reused. Each later difference in atoms, basis
    // species or conditioning matrix clears it.
    bool keep = sc.cm_ns == NS && sc.cm_nb == nb;
    // The solver never writes the atoms: within one call the basis
    // elements' atoms change only with those elements.
    bool formed = batoms_formed && sc.batoms_nb == nb && sc.batoms_ns == NS;
    if (sc.batoms_elems.size() < static_cast<std::size_t>(nb) + 1) sc.batoms_elems.resize(static_cast<std::size_t>(nb) + 1);
    for (int n = 1; n <= nb; ++n) {
        // The new element numbers are stored even when a mismatch was already found, so that the
        // next pass compares against the complete present list.
        if (sc.batoms_elems[static_cast<std::size_t>(n)] != elem(n)) formed = false;
        sc.batoms_elems[static_cast<std::size_t>(n)] = elem(n);
    }
    if (!formed) {
        for (int j = 1; j <= NS; ++j)
            for (int n = 1; n <= nb; ++n) {
                const double v = atoms(IWORK, elem(n), j);
                double& slot = batoms(n, j);
                // A refill that meets the same atoms leaves keep alone, so amounts formed in an
                // earlier call can serve again.
                if (slot != v) keep = false;
                slot = v;
            }
        sc.batoms_nb = nb;
        sc.batoms_ns = NS;
        batoms_formed = true;
    }
    for (int j = 1; j <= NS; ++j) sc.isbasis[j] = 0;
    for (int m = 1; m <= nb; ++m) sc.isbasis[basis(m)] = 1;
    // the kept amounts are valid for the same basis and bit-identical T
    const std::size_t nbb = static_cast<std::size_t>(nb) * nb;
    if (keep)
        for (int m = 1; m <= nb && keep; ++m) {
            if (cm_basis(m) != basis(m)) keep = false;
            for (int n = 1; n <= nb; ++n) {
                const double t = T(m, n);
                // Comparing bits is stricter than ==: +0 and -0 count as different, while a NaN
                // with the same bits counts as unchanged.
                if (std::memcmp(&t, &cm_t(m, n), sizeof t) != 0) keep = false;
            }
        }
    if (!keep) {
        if (sc.cm.size() < static_cast<std::size_t>(NS) * nb) sc.cm.resize(static_cast<std::size_t>(NS) * nb);
        if (sc.cm_t.size() < nbb) sc.cm_t.resize(nbb);
        if (sc.cm_basis.size() < static_cast<std::size_t>(nb)) sc.cm_basis.resize(nb);
        sc.cm_ns = -1;  // no valid copy while it is being formed
        for (int m = 1; m <= nb; ++m) {
            const int bm = basis(m);
            cm_basis(m) = bm;
            for (int n = 1; n <= nb; ++n) cm_t(m, n) = T(m, n);
            const RView cmrow = cm_row(m);
            for (int j = 1; j <= NS; ++j) {
                double cm;
                // The amount of a basis species in itself is 1 and in another basis species 0.
                // Setting these exactly keeps round-off out, and the exact zeros let the matrix
                // loop skip those terms.
                if (bm == j) {
                    cm = 1.0;
                } else if (sc.isbasis[j]) {
                    cm = 0.0;
                } else {
                    cm = 0.0;
                    for (int n = 1; n <= nb; ++n) cm += batoms(n, j) * T(m, n);
                }
                cmrow(j) = cm;
            }
        }
        sc.cm_ns = NS;
        sc.cm_nb = nb;
    }

    W = 0.0;
    E = 0.0;
    // the potentials in locals: the stores of x could alias them
    std::vector<double>& lams = sc.lams;
    double lloc[NBF > 0 ? NBF + 1 : 1];
    if (NBF == 0 && lams.size() < static_cast<std::size_t>(nb) + 1) lams.resize(static_cast<std::size_t>(nb) + 1);
    // With a fixed count the potentials sit on the stack; otherwise in the scratch. Both are used
    // from index 1.
    double* const lm = NBF > 0 ? lloc : lams.data();
    for (int m = 1; m <= nb; ++m) lm[m] = lam(m);
    int jf = 0;
    for (int k = 1; k <= NP; ++k) {
        double z = 0.0;
        for (int j = jf + 1; j <= jf + nspec(k); ++j) {
            if (status(j) == species_status::kExcluded) continue;
            // The exponent is the sum of the potentials of a species' atoms minus its g: with g =
            // 10 and atoms adding 2*3 + 4 the exponent is 0 and the mol fraction 1.
            double arg = -g(j);
            for (int m = 1; m <= nb; ++m) arg += batoms(m, j) * lm[m];
            double xj = VQUEXP(arg);
            x(j) = xj;
            z += xj;
        }
        Z(k) = z;
        W += phase_mols(k) * z;
        // In a present phase the sum must be 1, so a deviation of either sign counts. An absent
        // phase is at fault only from 1 upwards: a sum of 0.7 adds nothing, 1.2 adds an error of
        // 0.2.
        double d = z - 1.0;
        if (flag(k) == 1)
            VQUMAX(d, E);
        else if (d >= 0.0)
            VQUMAX(d, E);
        jf += nspec(k);
    }

    P = 0.0;
    Q = 0.0;
    // with the count fixed, the row sums and the conditioning row live on the stack
    double hloc[NBF > 0 ? NBF + 1 : 1];
    double tloc[NBF > 0 ? NBF + 1 : 1];
    double* const hk = NBF > 0 ? hloc : sc.hrow.data();
    for (int m = 1; m <= nb; ++m) {
        const int em = elem(m);
        W -= lam(m) * pop(em);
        // The errors start at minus the required population. sr and sq follow the largest single
        // term, the scale for the relative errors P and Q.
        double rm = -pop(em), sr = std::fabs(pop(em));
        double qm = -cpop(m), sq = std::fabs(cpop(m));
        for (int n = 1; n <= nb; ++n) H(m, n) = 0.0;
        double* const tm = NBF > 0 ? tloc : sc.trow.data();
        // With this row bounded every amount below is finite, so a species whose
        // mol fraction is exactly 0 adds only zeros (the sums start at +0 and
        // never become -0): it can be passed over.
        bool bounded = true;
        for (int n = 1; n <= nb; ++n) {
            tm[n] = T(m, n);
            if (!(std::fabs(tm[n]) <= 1.0e290)) bounded = false;
        }
        const RView cmrow = cm_row(m);
        jf = 0;
        for (int k = 1; k <= NP; ++k) {
            const bool present = flag(k) == 1;
            const double nk = phase_mols(k);
            double a = 0.0, amax = 0.0, c = 0.0, cmax = 0.0;
            for (int n = 1; n <= nb; ++n) hk[n] = 0.0;
            for (int j = jf + 1; j <= jf + nspec(k); ++j) {
                if (status(j) == species_status::kExcluded) continue;
                const double xj = x(j);
                if (xj == 0.0 && bounded) continue;
                const double ta = batoms(m, j) * xj;
                a += ta;
                VQUMAX(ta, amax);
                // amount of basis species m in the formula of j
                const double cm = cmrow(j);
                const double tc = cm * xj;
                c += tc;
                VQUMAX(tc, cmax);
                // Absent phases still get their sums A and C, which the ascent needs to judge
                // adding them. Populations, errors and H take present phases alone.
                if (present) {
                    VQUMAX(nk * ta, sr);
                    VQUMAX(nk * tc, sq);
                    // A mol fraction changes with potential n by its atoms of n times itself, so
                    // these sums are the derivatives of the conditioned error q. That makes H the
                    // matrix of both Newton steps.
                    if (cm != 0.0)
                        for (int n = 1; n <= nb; ++n) hk[n] += cm * batoms(n, j) * xj;
                }
            }
            VQURND(a, amax);
            VQURND(c, cmax);
            A(m, k) = a;
            C(m, k) = c;
            if (present) {
                rm += nk * a;
                qm += nk * c;
                for (int n = 1; n <= nb; ++n) H(m, n) += nk * hk[n];
            }
            jf += nspec(k);
        }
        r(m) = rm;
        q(m) = qm;
        // An error of 0.02 in a population of 2, with no larger term, gives 0.01. A zero scale
        // means all terms were zero, and the division is skipped.
        if (sr != 0.0) VQUMAX(std::fabs(rm) / sr, P);
        if (sq != 0.0) VQUMAX(std::fabs(qm) / sq, Q);
    }
}

void Eqlb::evaluate() {
    // Only the basis sizes of the usual mechanisms pay for a fixed-count copy.
    switch (nB) {
        case 3: evaluate_fixed<3>(); return;
        case 4: evaluate_fixed<4>(); return;
        case 5: evaluate_fixed<5>(); return;
        default: evaluate_fixed<0>(); return;
    }
}

void Eqlb::monitor_header() {
    units::write_line(lout, "");
    units::write_line(lout, " Equilibrium solution monitor:");
    units::write_line(lout, "");
    units::write_line(lout, "   Atom      mols");
    for (int i = 1; i <= NA; ++i) {
        std::string row(4, ' ');
        row += ANAMES(i);
        row += fmt::sci(pop(i), 14, 4);
        units::write_line(lout, row);
    }
    units::write_line(lout, "");
    std::string line = " Species      g/RT  ";
    for (int i = 1; i <= NA; ++i) {
        line += ' ';
        line += ANAMES(i).substr(0, 2);
        if (i % 20 == 0 || i == NA) {
            units::write_line(lout, line);
            line.clear();
        }
    }
    for (int j = 1; j <= NS; ++j) {
        line = ' ';
        line += SNAMES(j).substr(0, 8);
        line += fmt::fixed(g(j), 10, 3);
        for (int i = 1; i <= NA; ++i) {
            line += fmt::integer(atoms(IWORK, i, j), 3);
            // The last group is left to the write after the loop, so 20 elements give one line and
            // no empty one after it.
            if (i % 20 == 0 && i < NA) {
                units::write_line(lout, line);
                line.clear();
            }
        }
        units::write_line(lout, line);
    }
}

void Eqlb::monitor_pass() {
    units::write_line(lout, "");
    units::write_line(lout, " Equilibrium solution pass " + fmt::integer(IWORK(EP[ep::passes]), 3) +
                                ";   dual function W =" + fmt::sci(W, 20, 12));
    for (int k = 1; k <= NP; ++k)
        units::write_line(lout, "   phase " + fmt::integer(k, 2) + " mols =" + fmt::sci(phase_mols(k), 15, 8) +
                                    ";  mol fraction sum Z =" + fmt::sci(Z(k), 20, 12));
    for (int m = 1; m <= nB; ++m)
        units::write_line(lout, "   element potential for " + std::string(ANAMES(elem(m)).substr(0, 2)) + " =" +
                                    fmt::sci(lam(m), 20, 12) + "; population error =" + fmt::sci(r(m), 11, 3));
    units::write_line(lout, "   maximum conditioned population relative error =" + fmt::sci(Q, 12, 4));
    // Six species to a pair of lines; with 8 species the second pair holds 2.
    for (int j0 = 1; j0 <= NS; j0 += 6) {
        std::string names = "      ", values = "    X:";
        for (int j = j0; j <= NS && j < j0 + 6; ++j) {
            names += "    " + std::string(SNAMES(j).substr(0, 8));
            values += fmt::sci_fraction(x(j), 12, 5);
        }
        units::write_line(lout, names);
        units::write_line(lout, values);
    }
}

// Picks the method for this pass from the errors just evaluated, and takes back a step that raised
// W. After such a correction it returns false, so that the mol fractions are evaluated anew before
// another step.
bool Eqlb::control() {
    if (method == 3) {
        // Large errors put the state outside the reach of the full step, unless the populations
        // already fit to 1e-8. Control then goes on into the test for method 2, so P = 0.5 leads
        // from 3 to 1 within one call.
        if ((E > kPhaseErrLeaveFull || P > kPopErrLeaveNewton) && P >= kSmall) {
            method = 2;
            kpass = 0;
            kmin = 2;
            ascents = 0;
        } else {
            return true;
        }
    }
    if (method == 2) {
        if (kpass > 1 && W > W0 && P > kSmall) {
            // dlam still holds the step of the previous pass, so subtracting it restores the point
            // where W was W0.
            for (int m = 1; m <= nB; ++m) lam(m) -= dlam(m);
            method = 1;
            kpass = 0;
            kmin = 2;
            say(" W increased: going back to last good point.");
            return false;
        }
        // Full Newton is taken up again when the populations fit to tau, or when both errors are
        // moderate: P = 0.2 with E = 0.1 is enough.
        if (kpass > kmin && (P < tau || (P < kPopErrBackToFull && E < kPhaseErrBackToFull))) {
            method = 3;
            kpass = 1;
            kmin = 0;
        } else if (P > kPopErrLeaveNewton) {
            method = 1;
            kpass = 1;
            kmin = 1;
        }
        return true;
    }
    // steepest descent
    if (kpass > 1 && W > W0) {
        if (halvings > kHalvingLimit) {
            // Before :: the name kerr means the namespace of codes; with parentheses it is the
            // member that gives the status word.
            kerr() = kerr::kPassLimit;
            stop_now = true;
            return false;
        }
        for (int m = 1; m <= nB; ++m) {
            // dlam is the distance still kept from the starting point. Halving it and subtracting
            // the half leaves 1/2 of the step, then 1/4, and so on. W0 is not renewed meanwhile,
            // so each try is compared with the start.
            dlam(m) *= kHalving;
            lam(m) -= dlam(m);
        }
        ++halvings;
        kmin = 2;
        say(" W overshoot;  halving element potential changes.");
        return false;
    }
    halvings = 0;
    // A short last descent step is taken as a sign that the minimum of W is near, where a Newton
    // method does better. The phase error then decides between the full and the reduced form.
    if (kpass > kmin && VQSTATE->eqlb_descent_length.get() < kShortDescent) {
        method = E < kPhaseErrBackToFull ? 3 : 2;
        kpass = 1;
        kmin = 0;
    }
    return true;
}

Step Eqlb::dispatch() {
    for (;;) {
        // The phase mols are moved only when the populations fit, since the ascent assumes
        // potentials solved for the present phase mols.
        if (method != 3 && P < tau) return ascend_phase_mols();
        Step s;
        if (method == 1) {
            s = descent();
        } else if (method == 2) {
            s = potentials();
        } else if (Q < tol) {
            method = 2;
            kmin = 0;
            ascents = 0;
            return ascend_phase_mols();
        } else {
            s = full_newton();
        }
        // The loop ends, because Again only ever leads downwards, from 3 to 2 and from 2 to 1, and
        // descent does not return it.
        if (s != Step::Again) return s;
    }
}

// Solves for potentials and phase mols together. The first nB rows remove the conditioned
// population errors, the others bring each present phase's sum to 1. With 4 basis species and 2
// present phases there are 6 equations.
Step Eqlb::full_newton() {
    int npres = 0;
    double nmax = 0.0;
    for (int k = 1; k <= NP; ++k) {
        const bool present = phase_mols(k) > 0.0 || Z(k) >= 1.0;
        flag(k) = present ? 1 : 0;
        if (present) {
            // Numbers the present phases without gaps; plist leads from a matrix column back to
            // its phase.
            plist(++npres) = k;
            if (phase_mols(k) > nmax) nmax = phase_mols(k);
        }
    }
    const int N = nB + npres;
    for (int m = 1; m <= nB; ++m) {
        for (int n = 1; n <= nB; ++n) mat(m, n) = H(m, n);
        for (int i = 1; i <= npres; ++i) mat(m, nB + i) = C(m, plist(i));
        rhs(m) = -q(m);
    }
    for (int i = 1; i <= npres; ++i) {
        const int k = plist(i);
        for (int m = 1; m <= nB; ++m) mat(nB + i, m) = A(m, k);
        // The sum Z does not depend on the phase mols, so this block of the matrix is zero.
        for (int i2 = 1; i2 <= npres; ++i2) mat(nB + i, nB + i2) = 0.0;
        rhs(nB + i) = 1.0 - Z(k);
    }
    if (solve(N) != 0) {
        say(" Singular matrix in full Newton-Raphson");
        method = 2;
        kmin = 2;
        kpass = 0;
        return Step::Again;
    }

    // The whole step is judged before any of it is applied, so a rejected one leaves the state as
    // it was for the next method.
    bool excessive = false;
    for (int m = 1; m <= nB; ++m)
        if (std::fabs(rhs(m)) > kMaxPotentialStep) excessive = true;
    for (int i = 1; i <= npres; ++i) {
        const double d = rhs(nB + i);
        const double nk = phase_mols(plist(i));
        if (nk == 0.0 && d < 0.0) excessive = true;
        // Growth is measured against the largest phase and loss against the phase itself. With
        // nmax = 1 and 0.1 mols, a gain of 0.25 passes, but a loss of 0.04 exceeds the limit of
        // 0.03.
        const double L = (nk == 0.0 || d > 0.0) ? kNewtonGrowth * nmax : kNewtonDecrease * nk;
        if (std::fabs(d) >= L) excessive = true;
    }
    if (excessive) {
        say(" Attempted full Newton-Raphson; changes excessive");
        method = 2;
        kpass = 0;
        kmin = 2;
        ascents = 0;
        return Step::Again;
    }

    double dmax = 0.0;
    for (int m = 1; m <= nB; ++m) {
        dlam_phase(m) = rhs(m);
        lam(m) += rhs(m);
        VQUMAX(rhs(m), dmax);
    }
    bool settled = true;
    for (int k = 1; k <= NP; ++k) phase_dmols(k) = 0.0;
    for (int i = 1; i <= npres; ++i) {
        const int k = plist(i);
        const double d = rhs(nB + i);
        const double old = phase_mols(k);
        phase_dmols(k) = d;
        phase_mols(k) += d;
        const double nnew = phase_mols(k);
        if (old == 0.0 || nnew == 0.0 || !settled_change(d, nnew, nmax)) settled = false;
    }
    say(" Element potentials and phase mols adjusted by Newton-Raphson");
    // The errors belong to the point before this step. If they and the step are both negligible,
    // the new point needs no further pass to be accepted.
    if (Q < kSmall && E < kEarlyPhaseErr && settled && dmax < kSmall) {
        kerr() = kerr::kOk;
        return Step::Stop;
    }
    ascents = 0;
    return Step::Done;
}

// Newton step with the phase mols held fixed. It gives way to descent when the matrix is singular,
// and a change above 2 leads to a new estimate instead of a step.
Step Eqlb::potentials() {
    for (int m = 1; m <= nB; ++m) {
        for (int n = 1; n <= nB; ++n) mat(m, n) = H(m, n);
        rhs(m) = -q(m);
    }
    if (solve(nB) != 0) {
        say(" Singular matrix in Newton-Raphson adjustment of element potentials");
        method = 1;
        kmin = 2;
        kpass = 0;
        return Step::Again;
    }
    bool large = false;
    for (int m = 1; m <= nB; ++m)
        if (std::fabs(rhs(m)) > kMaxPotentialStep) large = true;
    if (large) {
        say(" Attempted Newton-Raphson for element potentials; changes too large.");
        say(" Re-estimating element potentials from rescaled mol fractions.");
        int jf = 0;
        for (int k = 1; k <= NP; ++k) {
            // Scales the phase to a sum of 1 before the estimate. A phase with a zero sum is left
            // alone, as the division would be undefined.
            if (Z(k) != 0.0)
                for (int j = jf + 1; j <= jf + nspec(k); ++j) x(j) /= Z(k);
            jf += nspec(k);
        }
        double value = 0.0;
        int kspec = 0;
        VQIESL(NSMAX, NIWORK, NRWORK, SNAMES, IWORK, RWORK, 1, value, kspec);
        if (kerr() != kerr::kOk) return Step::Stop;
        // The new potentials are unrelated to the old ones, so kpass restarts and the next pass
        // does not compare W.
        method = 1;
        kpass = 0;
        kmin = 1;
        return Step::Done;
    }
    for (int m = 1; m <= nB; ++m) {
        dlam(m) = rhs(m);
        lam(m) += rhs(m);
    }
    say(" Element potentials adjusted by Newton-Raphson");
    return Step::Done;
}

Step Eqlb::descent() {
    VqPersistent& st = *VQSTATE;
    if (kpass > 1) {
        double d = 0.0;
        // Slope of W at the new point along the last direction. A sign opposite to the stored
        // slope means that the step went past the valley floor.
        for (int m = 1; m <= nB; ++m) d += udir(m) * r(m);
        const double d0 = st.eqlb_descent_slope.get();
        if (d * d0 < 0.0) {
            // Linear interpolation to the zero of the slope: from -4 before to 1 now gives t =
            // -0.2, so a fifth of the last step is taken back.
            const double t = -std::fabs(d / (d - d0));
            for (int m = 1; m <= nB; ++m) lam(m) += t * dlam(m);
            say(" W valley interpolation");
            kpass = 0;
            return Step::Done;
        }
    }
    double g2 = 0.0;
    for (int m = 1; m <= nB; ++m) g2 += r(m) * r(m);
    // With no gradient the populations are met exactly, and only the phase mols are left to
    // improve.
    if (g2 == 0.0) return ascend_phase_mols();
    const double gn = std::sqrt(g2);
    // The direction is -r/gn, so the slope along it is -gn. The next pass compares its own slope
    // with this one.
    st.eqlb_descent_slope.put(-gn);

    // Second derivative of W along the descent direction: phase mols times mol fraction times the
    // square of the species' exponent change per unit step.
    double kappa = 0.0;
    int jf = 0;
    for (int k = 1; k <= NP; ++k) {
        if (flag(k) == 1) {
            double sum = 0.0;
            for (int j = jf + 1; j <= jf + nspec(k); ++j) {
                if (status(j) == species_status::kExcluded) continue;
                double s = 0.0;
                for (int m = 1; m <= nB; ++m) s += atoms(IWORK, elem(m), j) * (-r(m) / gn);
                sum += x(j) * s * s;
            }
            kappa += phase_mols(k) * sum;
        }
        jf += nspec(k);
    }
    // Each term is at least 0 for nonnegative phase mols, so the curvature vanishes when no
    // present phase contributes, and a step length cannot be formed.
    if (kappa <= 0.0) {
        kerr() = kerr::kFailed;
        return Step::Stop;
    }
    // The minimum of the parabola along the line: a gradient of 4 and a curvature of 8 give 0.5. A
    // gradient of 10 and a curvature of 2 give 5, which is cut to 2.
    double len = fdesc * gn / kappa;
    if (len > kMaxPotentialStep) len = kMaxPotentialStep;
    // Kept for control, which reads it on the next pass to judge whether descent has done its
    // work.
    st.eqlb_descent_length.put(len);

    fdesc = 1.0;
    for (int m = 1; m <= nB; ++m) {
        const double u = -r(m) / gn;
        // A component that changes sign points to zigzagging, so the next step is shortened: a
        // reversed component of 0.5 gives the factor 0.55. The test reads the old udir and must
        // come before it is overwritten. The present length is already fixed.
        if (kpass > 1 && u * udir(m) < 0.0) fdesc = std::fmin(fdesc, std::fabs(1.0 - kDescentReversal * std::fabs(u)));
        udir(m) = u;
        dlam(m) = u * len;
        lam(m) += dlam(m);
    }
    say(" Element potentials adjusted by steepest descent in W");
    return Step::Done;
}

// Moves the phase mols uphill in W*, whose gradient is Z - 1 for each phase, and carries the
// potentials along so that the populations stay fitted to first order. An empty phase may come in
// here and a small one may go out.
Step Eqlb::ascend_phase_mols() {
    VqPersistent& st = *VQSTATE;
    ++ascents;
    if (ascents > 1) {
        double d = 0.0;
        for (int k = 1; k <= NP; ++k)
            if (flag(k) == 1) d += (Z(k) - 1.0) * vdir(k);
        const double g0 = st.eqlb_ascent_gradient.get();
        // The previous slope was the positive norm G, so a negative one now means the ridge was
        // crossed. With 0.3 before and -0.1 now, a quarter of the step is taken back, in phase
        // mols and potentials alike.
        if (d * g0 < 0.0) {
            const double t = -std::fabs(d / (d - g0));
            for (int k = 1; k <= NP; ++k) phase_mols(k) += t * phase_dmols(k);
            for (int m = 1; m <= nB; ++m) lam(m) += t * dlam_phase(m);
            say(" W* ridge interpolation");
            ascents = 0;
            kpass = 0;
            return Step::Done;
        }
    }

    // One solve per phase gives the response of the potentials to its mols. If the matrix is
    // singular the response is set to zero, and the potentials then stay put for that phase.
    for (int k = 1; k <= NP; ++k) {
        for (int m = 1; m <= nB; ++m) {
            for (int n = 1; n <= nB; ++n) mat(m, n) = H(m, n);
            rhs(m) = -C(m, k);
        }
        const bool singular = solve(nB) != 0;
        for (int m = 1; m <= nB; ++m) Y(m, k) = singular ? 0.0 : rhs(m);
    }

    double nmax = 0.0;
    for (int k = 1; k <= NP; ++k)
        if (phase_mols(k) > nmax) nmax = phase_mols(k);
    // Present for this step: every phase except an empty one whose
    // mol fractions sum below 1.
    double g2 = 0.0;
    for (int k = 1; k <= NP; ++k) {
        const double gk = Z(k) - 1.0;
        const bool present = !(gk < 0.0 && phase_mols(k) == 0.0);
        // The new flags go to a separate array, while flag keeps the set of phases behind the
        // present sums until the step is complete.
        newflag(k) = present ? 1 : 0;
        if (present) g2 += gk * gk;
    }
    const double G = std::sqrt(g2);
    if (G == 0.0) {
        kerr() = Q < kSmall ? 0 : 1;
        return Step::Stop;
    }

    double rho = 1.0;
    if (ascents > 1)
        for (int k = 1; k <= NP; ++k) {
            if (newflag(k) != 1) continue;
            const double v = (Z(k) - 1.0) / G;
            // Reads the previous direction, so it has to come before vdir is refilled. A reversed
            // component of 0.5 gives 1 - 0.8*0.5 = 0.6.
            if (v * vdir(k) < 0.0) rho = std::fmin(rho, 1.0 - kAscentReversal * std::fabs(v));
        }
    st.eqlb_ascent_gradient.put(G);
    for (int k = 1; k <= NP; ++k) vdir(k) = newflag(k) == 1 ? (Z(k) - 1.0) / G : 0.0;

    if (rho == 1.0) {
        // Recovers the step length bit by bit while the direction holds: 0.6 goes to 0.84 and then
        // to the cap of 1.
        if (phi < 1.0) phi = std::fmin(kAscentGrowth * phi, 1.0);
    } else {
        phi = ascents == 1 ? 1.0 : phi * rho;
    }

    // Second derivative of W* along the direction; A times Y is the change of one phase's sum per
    // mol of another.
    double S = 0.0;
    for (int n = 1; n <= NP; ++n) {
        if (newflag(n) != 1) continue;
        for (int k = 1; k <= NP; ++k) {
            if (newflag(k) != 1) continue;
            double ay = 0.0;
            for (int m = 1; m <= nB; ++m) ay += A(m, n) * Y(m, k);
            S += vdir(n) * vdir(k) * ay;
        }
    }
    // With a negative curvature this is the top of the parabola: G = 0.2, S = -0.4 and phi = 1
    // give 0.5. Otherwise there is no top to aim at, and nmax serves as a length that the loop
    // below cuts.
    double s = S < 0.0 ? -phi * G / S : nmax;

    // One factor s serves all phases, so the direction is kept and a cut made for one phase
    // applies to those checked after it.
    for (int k = 1; k <= NP; ++k) {
        const double v = vdir(k);
        if (v == 0.0) continue;
        const double t = s * v;
        const double nk = phase_mols(k);
        if (nk + t <= tol * nk) {
            // A phase below 2 percent of the largest is emptied exactly, a larger one loses 80
            // percent. With nmax = 1 and v = -0.5, 0.01 mols give s = 0.02, while 0.4 mols give s
            // = 0.64 and a loss of 0.32.
            s = nk < kRemoveWhole * nmax ? -nk / v : -kVanishShare * nk / v;
        } else if (nk != 0.0 && std::fabs(t) > kAscentRelChange * nk) {
            // Limits the change to half of the phase's mols: for 0.2 mols and t = 0.3, s is cut to
            // a third and the gain becomes 0.1.
            s = s * std::fabs(kAscentRelChange * nk / t);
        } else if (nk == 0.0 && std::fabs(t) > kAscentEmpty * nmax) {
            s = s * std::fabs(kAscentEmpty * nmax / t);
        }
    }
    if (s == 0.0) {
        kerr() = kerr::kOk;
        return Step::Stop;
    }

    bool changed = false, settled = true;
    for (int k = 1; k <= NP; ++k) {
        if (newflag(k) != 1) {
            phase_dmols(k) = 0.0;
            continue;
        }
        const double d = s * vdir(k);
        phase_dmols(k) = d;
        // A phase that was empty can now take part in the balance, so the basis has to be chosen
        // anew.
        if (phase_mols(k) == 0.0) {
            changed = true;
            settled = false;
        }
        phase_mols(k) += d;
        // A remainder this small beside the step is round-off, possibly negative. With tol = 1e-6
        // and a loss of 0.01, less than 1e-8 mols becomes exactly 0.
        if (std::fabs(d) * tol > phase_mols(k)) {
            phase_mols(k) = 0.0;
            newflag(k) = 0;
            changed = true;
            settled = false;
        }
        if (newflag(k) == 1 && !settled_change(d, phase_mols(k), nmax)) settled = false;
    }

    if (changed) {
        VQERB(NAMAX, NSMAX, NIWORK, NRWORK, ANAMES, SNAMES, IWORK, RWORK);
        if (kerr() != kerr::kOk) {
            // Takes back a tenth of the step and records the rest as the step made. A phase
            // emptied from 0.01 mols thus keeps 0.001.
            for (int k = 1; k <= NP; ++k) {
                phase_mols(k) -= (1.0 - kKeptAfterFailedBasis) * phase_dmols(k);
                phase_dmols(k) *= kKeptAfterFailedBasis;
            }
        }
    }

    double dmax = 0.0;
    for (int m = 1; m <= nB; ++m) {
        double d = 0.0;
        for (int k = 1; k <= NP; ++k) d += Y(m, k) * phase_dmols(k);
        dlam_phase(m) = d;
        VQUMAX(d, dmax);
    }
    if (dmax < kMaxPotentialStep) {
        for (int m = 1; m <= nB; ++m) lam(m) += dlam_phase(m);
    } else {
        // The potentials are left alone when the first-order change is too large to trust. The
        // stored step is cleared too, or a later ridge interpolation would take back a move that
        // was never made.
        for (int m = 1; m <= nB; ++m) dlam_phase(m) = 0.0;
    }

    for (int k = 1; k <= NP; ++k) flag(k) = newflag(k);
    say(" phase mols adjusted by steepest ascent in W*");
    if (Q < kSmall && E < kEarlyPhaseErr && settled && dmax < kSmall) {
        kerr() = kerr::kOk;
        return Step::Stop;
    }
    // W depends on the phase mols, so its old value no longer compares. Restarting kpass keeps
    // control from reading the change as an overshoot.
    kpass = 0;
    kmin = 0;
    return Step::Done;
}

// With a nonzero KSTART the estimate is built from nothing by VQINIT; with zero the potentials are
// estimated by VQIESL from the mol fractions already in the work arrays. The result is left there,
// and the status word tells the outcome.
void Eqlb::run(int KSTART) {
    NA = IWORK(EP[ep::n_elements]);
    NP = IWORK(EP[ep::n_phases]);
    NS = IWORK(EP[ep::n_species]);
    level = IWORK(EP[ep::monitor_level]);
    lout = IWORK(EP[ep::monitor_unit]);
    tol = RWORK(EP[ep::tolerance]);
    std::vector<double>& hrow = vq_scratch.eqlb.hrow;
    // evaluate_fixed uses this row from index 1 when the basis size is not fixed at compile time,
    // hence one entry more than the greatest number of elements.
    if (static_cast<int>(hrow.size()) < NAMAX + 1) hrow.resize(static_cast<std::size_t>(NAMAX + 1));

    if (mon()) monitor_header();

    IWORK(EP[ep::passes]) = 0;
    if (KSTART != 0) {
        int j = 0;
        for (int k = 1; k <= NP; ++k)
            for (int i = 1; i <= nspec(k); ++i) IWORK(EP[ep::species_phase] + (++j)) = k;
        VQINIT(NAMAX, NSMAX, NIWORK, NRWORK, ANAMES, SNAMES, IWORK, RWORK);
        if (kerr() != kerr::kOk) return;
    } else {
        double value = 0.0;
        int kspec = 0;
        VQIESL(NSMAX, NIWORK, NRWORK, SNAMES, IWORK, RWORK, 1, value, kspec);
        if (kerr() != kerr::kOk) return;
    }
    nB = IWORK(EP[ep::n_basis]);

    // Cleared again so that the pass limit counts the passes of the loop below alone.
    IWORK(EP[ep::passes]) = 0;
    method = 3;
    kpass = 0;
    kmin = 0;
    ascents = 0;
    halvings = 0;
    fdesc = 1.0;
    phi = 1.0;
    for (int k = 1; k <= NP; ++k) flag(k) = phase_mols(k) != 0.0 ? 1 : 0;

    for (;;) {
        if (IWORK(EP[ep::passes]) > kPassLimit) {
            kerr() = kerr::kPassLimit;
            return;
        }
        ++IWORK(EP[ep::passes]);
        ++kpass;
        // The basis may have been chosen anew in the last ascent, so its size is read again before
        // it is used.
        nB = IWORK(EP[ep::n_basis]);

        evaluate();
        if (mon()) monitor_pass();

        // The running maxima pass over values that are not numbers, so a
        // pass whose mol fractions broke down would otherwise look converged.
        if (!std::isfinite(W)) {
            kerr() = kerr::kFailed;
            return;
        }
        // Tested before control and dispatch, so the accepted potentials and phase mols are the
        // very ones the mol fractions came from.
        if (E < tol && Q < tol) {
            kerr() = kerr::kOk;
            return;
        }
        tau = std::fmin(kTauFactor * E + kTauOffset, kTauCap);

        if (!control()) {
            if (stop_now) return;
            // Leaves W0 alone, so the corrected point is not taken for a new starting point.
            continue;
        }
        // Must come before the step: the next pass compares its W with the point the step left
        // from.
        W0 = W;
        if (dispatch() == Step::Stop) return;
    }
}

}  // namespace

void VQEQLB(int NAMAX, int NSMAX, int NIWORK, int NRWORK, NameView ANAMES, NameView SNAMES, IView IWORK,
            RView RWORK, int KSTART) {
    // A fresh object for each call resets the method state and forces the atoms to be read again,
    // though the storage behind them is reused.
    Eqlb(NAMAX, NSMAX, NIWORK, NRWORK, ANAMES, SNAMES, IWORK, RWORK).run(KSTART);
}

// A basis row with no coefficients at all is replaced by "the chemical
// potential of its basis species stays", which removes a certain singularity.
void VQECKA(int /*NSMAX*/, int /*NIWORK*/, int /*NRWORK*/, NameView /*SNAMES*/, IView IWORK, RView RWORK,
            int NEQ) {
    const int nB = IWORK(EP[ep::n_basis]);
    auto mat = [&](int i, int j) -> double& { return RWORK(EP[ep::system] + i + EP[ep::system_ld] * j); };
    for (int m = 1; m <= nB; ++m) {
        bool zero = true;
        for (int j = 1; j <= NEQ && zero; ++j)
            if (mat(m, j) != 0.0) zero = false;
        if (!zero) continue;
        const int bs = IWORK(EP[ep::basis_species] + m);
        // The new row says that the atoms of the basis species times the potential changes add up
        // to 0. For a species with 2 H and 1 O, twice the change of H plus the change of O is
        // zero.
        for (int n = 1; n <= nB; ++n)
            mat(m, n) = IWORK(EP[ep::atoms] + IWORK(EP[ep::basis_elements] + n) + EP[ep::atoms_ld] * bs);
        // The phase mols play no part in this condition, so their columns are cleared, and the
        // zero right-hand side keeps the species' potential unchanged.
        for (int n = nB + 1; n <= NEQ; ++n) mat(m, n) = 0.0;
        RWORK(EP[ep::rhs] + m) = 0.0;
    }
}

}  // namespace mx
