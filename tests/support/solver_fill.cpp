#include "tests/support/solver_fill.h"

#include <cmath>
#include <stdexcept>

#include "eqlib/eqlib.h"
#include "mvlib/mvlib.h"
#include "vqlib/vqlib.h"

namespace mxtest {

namespace {
constexpr double kDynToPa = 0.10000000149011612;
constexpr double kErgToJ = 9.999999747378752e-05;
constexpr double kCm3ToM3 = 0.0010000000474974513;
}  // namespace

int SolverArrays::species(const std::string& name) {
    for (int k = 1; k <= NSPEC; ++k)
        if (mx::trimmed(SN()(k)) == name) return k;
    return 0;
}

double& SolverArrays::T() { return R(mx::TP[6]); }
double& SolverArrays::P() { return R(mx::TP[5]); }
double& SolverArrays::h() { return R(mx::TP[7]); }
double& SolverArrays::s() { return R(mx::TP[8]); }
double& SolverArrays::u() { return R(mx::TP[9]); }
double& SolverArrays::v() { return R(mx::TP[10]); }
int& SolverArrays::kerr() { return I(mx::EP[1]); }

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
    a.NIWORK = IPAR[1];
    a.NRWORK = IPAR[4];
    a.NXWORK = IPAR[8];
    a.NA = IPAR[19];
    a.iw.assign(static_cast<std::size_t>(a.LENI), 0);
    a.rw.assign(static_cast<std::size_t>(a.LENR), 0.0);

    IView IEQ(a.iw);
    RView REQ(a.rw);
    auto S = [&](int n) -> double& { return REQ(IPAR[n]); };
    auto A = [&](int n) { return REQ.sub(IPAR[n] - 1); };
    auto IA = [&](int n) { return IEQ.sub(IPAR[n] - 1); };

    // The interface's mechanism tables and constants.
    double patm = 0.0;
    MVNCF(mm, m.i(), m.r(), IA(2));
    MVATHM(7, 2, m.i(), m.r(), 3, IA(3), A(6), A(7));
    for (int k = 1; k <= kk; ++k) A(5)(k) = static_cast<double>(IA(3)(k));
    MVWT(m.i(), m.r(), A(16));
    MVRP(m.i(), m.r(), RPAR[2], RPAR[3], patm);
    RPAR[4] = 298.1499938964844;
    RPAR[1] = 1.0 / (4.184000015258789 * 1.0e10);

    // The mixture's own state, CGS, then solver units.
    RView X0 = A(20), Y0 = A(22), SMS = A(15), WT = A(16);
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
    for (int k = 1; k <= kk; ++k)
        if (X0(k) > 0.0) SMIX += Y0(k) * (SMS(k) - (RPAR[2] / WT(k)) * std::log(X0(k) * Patm));

    // The solver's part, as the dispatcher loads it.
    IView IW = a.IW();
    RView RW = a.RW();
    RW(2) = 1.0e33;
    VQSPTS(a.NA, 1, kk, a.NIWORK, a.NRWORK, a.NXWORK, RW, lout);
    IW(EP[2]) = kmon;
    IW(EP[4]) = lout;
    const int ICF = IPAR[2];
    const int LDA = EP[29];
    for (int i = 1; i <= mm; ++i) {
        double pop = 0.0;
        for (int k = 1; k <= kk; ++k) {
            const int n = IEQ(ICF + (k - 1) * mm + (i - 1));
            pop += X0(k) * n;
            IW(EP[28] + i + LDA * k) = n;
        }
        RW(EP[60] + i) = pop;
    }
    IW(EP[5]) = a.NA;
    IW(EP[7]) = 1;
    IW(EP[8]) = kk;
    IW(EP[30] + 1) = kk;
    IW(TP[1]) = 0;
    MVHML(RPAR[4], m.i(), m.r(), RW.sub(TP[14]));
    for (int k = 1; k <= kk; ++k) {
        IW(SP[6] + k) = k;
        RW(TP[13] + k) = 0.0;
        RW(TP[14] + k) = RW(TP[14] + k) * RPAR[1];
        RW(TP[15] + k) = WT(k);
    }
    RW(TP[5]) = patm * Patm * kDynToPa;
    RW(TP[6]) = T;
    RW(TP[7]) = H * kErgToJ;
    RW(TP[8]) = SMIX * kErgToJ;
    RW(TP[9]) = U * kErgToJ;
    RW(TP[10]) = (1.0 / RHO) * kCm3ToM3;
    RW(RP[9]) = T;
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
    std::vector<int> atoms(static_cast<std::size_t>(NA * NS));
    std::vector<double> pop(static_cast<std::size_t>(NA)), h298(static_cast<std::size_t>(NS)),
        wt(static_cast<std::size_t>(NS));
    for (int k = 1; k <= NS; ++k) {
        const int src = k <= g.NSPEC ? k : kc;
        for (int i = 1; i <= NA; ++i) atoms[(k - 1) * NA + i - 1] = GI(EP[28] + i + EP[29] * src);
        h298[k - 1] = GR(TP[14] + src) - (k > g.NSPEC ? dh_kcal : 0.0);
        wt[k - 1] = GR(TP[15] + src);
    }
    for (int i = 1; i <= NA; ++i) pop[i - 1] = GR(EP[60] + i);
    const double tp5 = GR(TP[5]), tp6 = GR(TP[6]), tp7 = GR(TP[7]), tp8 = GR(TP[8]), tp9 = GR(TP[9]),
                 tp10 = GR(TP[10]), rp9 = GR(RP[9]);
    const int kmon = GI(EP[2]);

    SolverArrays a;
    a.NELEM = g.NELEM;
    a.NSPEC = NS;
    a.NA = NA;
    const int M = NA + (NA > NP ? NA : NP);
    a.NIWORK = 22 + 14 * NA + 4 * NP + 8 * NS + 2 * NA * NS;
    a.NRWORK = 24 + 16 * NA + 6 * NP + 18 * NS + 12 * NA * NA + 3 * NA * NP + M * M + M;
    a.NXWORK = g.NXWORK;
    a.LENI = a.NIWORK;
    a.LENR = a.NRWORK + a.NXWORK;
    a.iw.assign(static_cast<std::size_t>(a.LENI), 0);
    a.rw.assign(static_cast<std::size_t>(a.LENR), 0.0);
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
    IW(EP[2]) = kmon;
    IW(EP[4]) = lout;
    for (int k = 1; k <= NS; ++k)
        for (int i = 1; i <= NA; ++i) IW(EP[28] + i + EP[29] * k) = atoms[(k - 1) * NA + i - 1];
    for (int i = 1; i <= NA; ++i) RW(EP[60] + i) = pop[i - 1];
    IW(EP[5]) = NA;
    IW(EP[7]) = NP;
    IW(EP[8]) = NS;
    IW(EP[30] + 1) = NS - 1;
    IW(EP[30] + 2) = 1;
    IW(TP[1]) = 0;
    for (int k = 1; k <= NS; ++k) {
        IW(SP[6] + k) = k <= g.NSPEC ? k : kc;
        RW(TP[13] + k) = k <= g.NSPEC ? 0.0 : rho;
        RW(TP[14] + k) = h298[k - 1];
        RW(TP[15] + k) = wt[k - 1];
    }
    RW(TP[5]) = tp5;
    RW(TP[6]) = tp6;
    RW(TP[7]) = tp7;
    RW(TP[8]) = tp8;
    RW(TP[9]) = tp9;
    RW(TP[10]) = tp10;
    RW(RP[9]) = rp9;
    return a;
}

}  // namespace mxtest
