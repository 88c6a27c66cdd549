/*
 * Prepares work arrays for the equilibrium solver from a loaded mechanism, so that its routines
 * can be called without going through the dispatcher. mixture turns named amounts into a species
 * vector, fill_solver computes that mixture's state and stores it in solver units, and
 * with_condensed_copy rebuilds the result with a second phase. Positions inside the arrays come
 * from the library's shared tables: EQLEN has to run before IPAR is read, and VQSPTS before EP,
 * TP, SP and RP are. Accessors such as T() look their position up on each call, so they fit arrays
 * laid out like the latest VQSPTS call.
 */
#include "tests/support/solver_fill.h"

#include <cmath>
#include <stdexcept>

#include "eqlib/eqlib.h"
#include "mvlib/mvlib.h"
#include "eqlib/constants.h"
#include "vqlib/vqlib.h"

namespace mxtest {

using mx::eqc::kCm3ToM3;
using mx::eqc::kDynToPa;
using mx::eqc::kErgToJ;

// Returns the 1-based species number, or 0 when no name matches; callers must test for 0 before
// using it as an index.
int SolverArrays::species(const std::string& name) {
    for (int k = 1; k <= NSPEC; ++k)
        if (mx::trimmed(SN()(k)) == name) return k;
    return 0;
}

// These accessors return references into the real array, so assigning through them changes the
// state that tp() and rop() hand to the solver. Values are in solver units, for example pressure
// in Pa.
double& SolverArrays::T() { return R(mx::TP[mx::tp::temperature]); }
double& SolverArrays::P() { return R(mx::TP[mx::tp::pressure]); }
double& SolverArrays::h() { return R(mx::TP[mx::tp::enthalpy]); }
double& SolverArrays::s() { return R(mx::TP[mx::tp::entropy]); }
double& SolverArrays::u() { return R(mx::TP[mx::tp::energy]); }
double& SolverArrays::v() { return R(mx::TP[mx::tp::volume]); }
int& SolverArrays::kerr() { return I(mx::EP[mx::ep::status]); }

void SolverArrays::tp(int kstart) {
    mx::VQTP(NA, NSPEC, NIWORK, NRWORK, NXWORK, AN(), SN(), IW(), RW(), XW(), kstart);
}

void SolverArrays::rop(int kprob) {
    mx::VQROP(NA, NSPEC, NIWORK, NRWORK, NXWORK, AN(), SN(), IW(), RW(), XW(), kprob);
}

std::vector<double> mixture(LoadedMechanism& m, const std::vector<std::pair<std::string, double>>& parts) {
    int mm = 0, kk = 0, ii = 0, nfit = 0;
    mx::MVINDX(m.i(), m.r(), mm, kk, ii, nfit);
    mx::NameArray names(kk);
    bool err = false;
    mx::MVSYMS(m.c(), 40, mx::NameView(names), err);
    std::vector<double> x(static_cast<std::size_t>(kk), 0.0);
    for (const auto& [name, amount] : parts) {
        int k = 0;
        mx::MVCOMP(name, mx::NameView(names), kk, k);
        if (k < 1) throw std::runtime_error("no species " + name);
        // Amounts add up when a species is named twice, and nothing is normalised here.
        // fill_solver divides by the sum, so 2 H2, 1 O2 and 3.76 N2 give H2 a fraction of 2 / 6.76
        // = 0.296.
        x[static_cast<std::size_t>(k - 1)] += amount;
    }
    return x;
}

double one_atm_pa(LoadedMechanism& m) {
    double ru = 0.0, ruc = 0.0, pa = 0.0;
    mx::MVRP(m.i(), m.r(), ru, ruc, pa);
    return pa * kDynToPa;
}

SolverArrays fill_solver(LoadedMechanism& m, const std::vector<double>& Xin, double T, double Patm, int kmon,
                         int lout) {
    using namespace mx;
    SolverArrays a;
    int mm = 0, kk = 0, ii = 0, nfit = 0;
    MVINDX(m.i(), m.r(), mm, kk, ii, nfit);
    a.NELEM = mm;
    a.NSPEC = kk;
    a.enames = NameArray(mm);
    a.snames = NameArray(kk);
    bool err = false;
    MVSYME(m.c(), 40, a.AN(), err);
    MVSYMS(m.c(), 40, a.SN(), err);

    EQLEN(mm, kk, 0, a.LENI, a.LENR);
    a.NIWORK = IPAR[ipar::kNIWORK];
    a.NRWORK = IPAR[ipar::kNRWORK];
    a.NXWORK = IPAR[ipar::kNXWORK];
    a.NA = IPAR[ipar::kNA];
    a.iw.assign(static_cast<std::size_t>(a.LENI), 0);
    a.rw.assign(static_cast<std::size_t>(a.LENR), 0.0);

    IView IEQ(a.iw);
    RView REQ(a.rw);
    auto S = [&](int n) -> double& { return REQ(IPAR[n]); };
    // IPAR holds the index of a block's first element, hence the - 1: with IPAR[n] = 50, A(n)(3)
    // is REQ(52). The block entries of EP, TP and SP point one place earlier and are used as base
    // + k.
    auto A = [&](int n) { return REQ.sub(IPAR[n] - 1); };
    auto IA = [&](int n) { return IEQ.sub(IPAR[n] - 1); };

    // The interface's mechanism tables and constants.
    double patm = 0.0;
    MVNCF(mm, m.i(), m.r(), IA(2));
    MVATHM(7, 2, m.i(), m.r(), 3, IA(3), A(6), A(7));
    for (int k = 1; k <= kk; ++k) A(5)(k) = static_cast<double>(IA(3)(k));
    MVWT(m.i(), m.r(), A(16));
    MVRP(m.i(), m.r(), RPAR[2], RPAR[3], patm);
    // This and 4.184000015258789 below are the single-precision values of 298.15 and 4.184; the
    // rounder decimals would shift the trailing digits of the stored enthalpies. RPAR[1] turns
    // erg/mol into kcal/mol, so -2.418e12 becomes about -57.8.
    RPAR[4] = 298.1499938964844;
    RPAR[1] = 1.0 / (4.184000015258789 * 1.0e10);

    // The mixture's own state, CGS, then solver units.
    RView X0 = A(20), Y0 = A(22), SMS = A(15), WT = A(16);
    // Xin needs at least kk entries and a non-zero sum, because the fractions are formed by
    // dividing by it.
    double sum = 0.0;
    for (int k = 1; k <= kk; ++k) sum += Xin[static_cast<std::size_t>(k - 1)];
    for (int k = 1; k <= kk; ++k) X0(k) = Xin[static_cast<std::size_t>(k - 1)] / sum;
    MVXTY(X0, m.i(), m.r(), Y0);
    double H = 0.0, U = 0.0, RHO = 0.0;
    MVHBMS(T, Y0, m.i(), m.r(), H);
    MVUBMS(T, Y0, m.i(), m.r(), U);
    MVRHOX(patm * Patm, T, X0, m.i(), m.r(), RHO);
    MVSMS(T, m.i(), m.r(), SMS);
    double SMIX = 0.0;
    // Absent species are skipped because log(0) times a zero mass fraction would make the whole
    // sum NaN. Patm stays in atmospheres here: a pure species at 1 atm has log(1) = 0 and keeps
    // its standard entropy.
    for (int k = 1; k <= kk; ++k)
        if (X0(k) > 0.0) SMIX += Y0(k) * (SMS(k) - (RPAR[2] / WT(k)) * std::log(X0(k) * Patm));

    // The solver's part, as the dispatcher loads it.
    IView IW = a.IW();
    RView RW = a.RW();
    RW(2) = 1.0e33;
    // Lays out the solver arrays for one phase and kk species; the stores below depend on the
    // positions it sets.
    VQSPTS(a.NA, 1, kk, a.NIWORK, a.NRWORK, a.NXWORK, RW, lout);
    IW(EP[mx::ep::monitor_level]) = kmon;
    IW(EP[mx::ep::monitor_unit]) = lout;
    const int ICF = IPAR[ipar::kComposition];
    const int LDA = EP[mx::ep::atoms_ld];
    // The interface packs atom counts with stride mm, while the solver's columns are LDA apart.
    // Each population is the number of atoms per mole of mixture: half H2 and half H2O gives H =
    // 0.5 * 2 + 0.5 * 2 = 2 and O = 0.5.
    for (int i = 1; i <= mm; ++i) {
        double pop = 0.0;
        for (int k = 1; k <= kk; ++k) {
            const int n = IEQ(ICF + (k - 1) * mm + (i - 1));
            pop += X0(k) * n;
            IW(EP[mx::ep::atoms] + i + LDA * k) = n;
        }
        RW(EP[mx::ep::populations] + i) = pop;
    }
    IW(EP[mx::ep::n_elements]) = a.NA;
    IW(EP[mx::ep::n_phases]) = 1;
    IW(EP[mx::ep::n_species]) = kk;
    IW(EP[mx::ep::phase_species] + 1) = kk;
    IW(TP[mx::tp::composition]) = 0;
    // MVHML writes molar enthalpies straight into the solver's block, and the loop below scales
    // them in place, so the call must come first and the scaling must happen once.
    MVHML(RPAR[4], m.i(), m.r(), RW.sub(TP[mx::tp::enthalpies_298]));
    for (int k = 1; k <= kk; ++k) {
        IW(SP[mx::sp::table_index] + k) = k;
        RW(TP[mx::tp::densities] + k) = 0.0;
        RW(TP[mx::tp::enthalpies_298] + k) = RW(TP[mx::tp::enthalpies_298] + k) * RPAR[1];
        RW(TP[mx::tp::species_molar_mass] + k) = WT(k);
    }
    RW(TP[mx::tp::pressure]) = patm * Patm * kDynToPa;
    RW(TP[mx::tp::temperature]) = T;
    RW(TP[mx::tp::enthalpy]) = H * kErgToJ;
    RW(TP[mx::tp::entropy]) = SMIX * kErgToJ;
    RW(TP[mx::tp::energy]) = U * kErgToJ;
    RW(TP[mx::tp::volume]) = (1.0 / RHO) * kCm3ToM3;
    RW(RP[mx::rp::t_estimate]) = T;
    (void)S;
    return a;
}

SolverArrays with_condensed_copy(SolverArrays& g, const std::string& species, double dh_kcal, double rho,
                                 int lout) {
    using namespace mx;
    const int kc = g.species(species);
    if (kc < 1) throw std::runtime_error("no species " + species);
    // Gas-phase values the new layout needs, read before it replaces the blocks.
    IView GI = g.IW();
    RView GR = g.RW();
    const int NA = g.NA, NS = g.NSPEC + 1, NP = 2;
    // Atom counts are repacked with stride NA, since the solver's own stride and offsets belong to
    // the old layout and cannot be used once VQSPTS has run again.
    std::vector<int> atoms(static_cast<std::size_t>(NA * NS));
    std::vector<double> pop(static_cast<std::size_t>(NA)), h298(static_cast<std::size_t>(NS)),
        wt(static_cast<std::size_t>(NS));
    for (int k = 1; k <= NS; ++k) {
        const int src = k <= g.NSPEC ? k : kc;
        for (int i = 1; i <= NA; ++i)
            atoms[(k - 1) * NA + i - 1] = GI(EP[mx::ep::atoms] + i + EP[mx::ep::atoms_ld] * src);
        // The added last species takes its data from kc, with its enthalpy lowered by dh_kcal: a
        // gas at -57.8 and dh_kcal = 10.5 give -68.3 kcal/mol.
        h298[k - 1] = GR(TP[mx::tp::enthalpies_298] + src) - (k > g.NSPEC ? dh_kcal : 0.0);
        wt[k - 1] = GR(TP[mx::tp::species_molar_mass] + src);
    }
    for (int i = 1; i <= NA; ++i) pop[i - 1] = GR(EP[mx::ep::populations] + i);
    const double tp5 = GR(TP[mx::tp::pressure]), tp6 = GR(TP[mx::tp::temperature]), tp7 = GR(TP[mx::tp::enthalpy]),
                 tp8 = GR(TP[mx::tp::entropy]), tp9 = GR(TP[mx::tp::energy]), tp10 = GR(TP[mx::tp::volume]),
                 rp9 = GR(RP[mx::rp::t_estimate]);
    const int kmon = GI(EP[mx::ep::monitor_level]);

    SolverArrays a;
    a.NELEM = g.NELEM;
    a.NSPEC = NS;
    a.NA = NA;
    // The lengths must cover what VQSPTS lays out for two phases. For NA = 3, NP = 2 and NS = 8, M
    // is 6, NIWORK is 184 and NRWORK is 396.
    const int M = NA + (NA > NP ? NA : NP);
    a.NIWORK = 22 + 14 * NA + 4 * NP + 8 * NS + 2 * NA * NS;
    a.NRWORK = 24 + 16 * NA + 6 * NP + 18 * NS + 12 * NA * NA + 3 * NA * NP + M * M + M;
    a.NXWORK = g.NXWORK;
    a.LENI = a.NIWORK;
    a.LENR = a.NRWORK + a.NXWORK;
    a.iw.assign(static_cast<std::size_t>(a.LENI), 0);
    a.rw.assign(static_cast<std::size_t>(a.LENR), 0.0);
    // The XW block follows the NRWORK reals directly. It is copied unchanged at g's length,
    // because the added species reuses table index kc and needs no entry of its own.
    RView GX = g.XW();
    for (int n = 1; n <= a.NXWORK; ++n) a.rw[static_cast<std::size_t>(a.NRWORK + n - 1)] = GX(n);
    a.enames = g.enames;
    a.snames = NameArray(NS);
    for (int k = 1; k < NS; ++k) a.SN().set(k, g.SN()(k));
    a.SN().set(NS, species + "(c)");

    IView IW = a.IW();
    RView RW = a.RW();
    RW(2) = 1.0e33;
    VQSPTS(NA, NP, NS, a.NIWORK, a.NRWORK, a.NXWORK, RW, lout);
    IW(EP[mx::ep::monitor_level]) = kmon;
    IW(EP[mx::ep::monitor_unit]) = lout;
    for (int k = 1; k <= NS; ++k)
        for (int i = 1; i <= NA; ++i)
            IW(EP[mx::ep::atoms] + i + EP[mx::ep::atoms_ld] * k) = atoms[(k - 1) * NA + i - 1];
    for (int i = 1; i <= NA; ++i) RW(EP[mx::ep::populations] + i) = pop[i - 1];
    IW(EP[mx::ep::n_elements]) = NA;
    IW(EP[mx::ep::n_phases]) = NP;
    IW(EP[mx::ep::n_species]) = NS;
    // Species are counted off phase by phase, so the condensed one has to be the last: NS - 1 in
    // the first phase and 1 in the second.
    IW(EP[mx::ep::phase_species] + 1) = NS - 1;
    IW(EP[mx::ep::phase_species] + 2) = 1;
    IW(TP[mx::tp::composition]) = 0;
    for (int k = 1; k <= NS; ++k) {
        IW(SP[mx::sp::table_index] + k) = k <= g.NSPEC ? k : kc;
        RW(TP[mx::tp::densities] + k) = k <= g.NSPEC ? 0.0 : rho;
        RW(TP[mx::tp::enthalpies_298] + k) = h298[k - 1];
        RW(TP[mx::tp::species_molar_mass] + k) = wt[k - 1];
    }
    // The mixture state is g's, unchanged; adding a possible species alters neither the element
    // populations nor the starting state.
    RW(TP[mx::tp::pressure]) = tp5;
    RW(TP[mx::tp::temperature]) = tp6;
    RW(TP[mx::tp::enthalpy]) = tp7;
    RW(TP[mx::tp::entropy]) = tp8;
    RW(TP[mx::tp::energy]) = tp9;
    RW(TP[mx::tp::volume]) = tp10;
    RW(RP[mx::rp::t_estimate]) = rp9;
    return a;
}

}  // namespace mxtest
