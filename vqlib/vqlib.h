#pragma once
// Element-potential equilibrium solver. Work arrays IWORK / RWORK are owned
// by the caller; positions live in the blocks of vqlib/state.h, addressed
// by the slot names of vqlib/slots.h.
#include <cmath>
#include <initializer_list>

#include "io/view.h"
#include "vqlib/blocks.h"
#include "vqlib/codes.h"
#include "vqlib/state.h"

namespace mx {

// ---- set-up of the four layers ----
void VQSPTS(int NAMAX, int NPMAX, int NSMAX, int NIWORK, int NRWORK, int NXWORK, RView RWORK, int LOUT);
void VQRPTS(int NAMAX, int NPMAX, int NSMAX, int NIWORK, int NRWORK, int NXWORK, RView RWORK, int LOUT);
void VQTPTS(int NAMAX, int NPMAX, int NSMAX, int NIWORK, int NRWORK, int NXWORK, RView RWORK, int LOUT);
void VQEPTS(int NAMAX, int NPMAX, int NSMAX, int NIWORK, int NRWORK, int NXWORK, RView RWORK, int LOUT);
void VQDERR();
// Visits the positions in IWORK (on_int) and RWORK (on_real) of the items a
// problem of codes 1-9 with the equilibrium composition option reads before
// writing them: the caller's inputs and the constants of the set-up. Every
// other item such a problem reads it has written itself.
template <class OnInt, class OnReal>
void for_each_problem_input(int NA, int NP, int NS, OnInt&& on_int, OnReal&& on_real) {
    for (int n : {EP[ep::monitor_level], EP[ep::monitor_unit], EP[ep::n_elements], EP[ep::n_phases], EP[ep::n_species],
                  TP[tp::composition]})
        on_int(n);
    for (int m = 1; m <= NP; ++m) on_int(EP[ep::phase_species] + m);
    for (int k = 1; k <= NS; ++k) {
        on_int(SP[sp::table_index] + k);
        for (int i = 1; i <= NA; ++i) on_int(EP[ep::atoms] + i + EP[ep::atoms_ld] * k);
    }
    for (int n : {EP[ep::tolerance], EP[ep::huge], RP[rp::t_estimate]}) on_real(n);
    for (int n : {tp::joules_per_cal, tp::ref_pressure, tp::gas_constant, tp::pressure, tp::temperature, tp::enthalpy,
                  tp::entropy, tp::energy, tp::volume})
        on_real(TP[n]);
    for (int i = 1; i <= NA; ++i) on_real(EP[ep::populations] + i);
    for (int n : {tp::densities, tp::enthalpies_298, tp::species_molar_mass})
        for (int k = 1; k <= NS; ++k) on_real(TP[n] + k);
}

// Atoms of element i in species j.
inline int atoms(IView IWORK, int i, int j) { return IWORK(EP[ep::atoms] + i + EP[ep::atoms_ld] * j); }

// ---- numerical utilities ----
// B: matrix whose element (1,1) is B(1), leading dimension LDA (column-major).
void VQULES(int LDA, RView B, RView C, int N, int& IERR);
// Called in the innermost loops of the solver: defined here to be inlined.
inline void VQUMAX(double X, double& Y) {
    if (std::fabs(X) >= Y) Y = std::fabs(X);
}
inline void VQURND(double& X, double Y) {
    if (std::fabs(X) < 1.0e-13 * Y) X = 0.0;
}
inline double VQUEXP(double X) {
    VqPersistent& st = *VQSTATE;
    if (!st.exp_limit_set) {
        st.exp_limit_set = true;
        st.exp_huge = X;
        st.exp_log_huge = std::log(X);
        return X;
    }
    if (X > st.exp_log_huge) return st.exp_huge;
    if (X < -st.exp_log_huge) return 0.0;
    return std::exp(X);
}

// ---- element-potential solution ----
void VQEQLB(int NAMAX, int NSMAX, int NIWORK, int NRWORK, NameView ANAMES, NameView SNAMES, IView IWORK,
            RView RWORK, int KSTART);
void VQECKA(int NSMAX, int NIWORK, int NRWORK, NameView SNAMES, IView IWORK, RView RWORK, int NEQ);

// ---- initial estimate and redistribution ----
void VQINIT(int NAMAX, int NSMAX, int NIWORK, int NRWORK, NameView ANAMES, NameView SNAMES, IView IWORK,
            RView RWORK);
void VQISMP(int NAMAX, int NSMAX, int NIWORK, int NRWORK, NameView ANAMES, NameView SNAMES, IView IWORK,
            RView RWORK, int KOPT);
void VQICPC(int NIWORK, int NRWORK, IView IWORK, RView RWORK, int KEEP);
void VQIPMX(int NSMAX, int NIWORK, int NRWORK, NameView SNAMES, IView IWORK, RView RWORK);
void VQIESL(int NSMAX, int NIWORK, int NRWORK, NameView SNAMES, IView IWORK, RView RWORK, int KOPT,
            double& VALUE, int& KSPEC);
void VQIJBZ(int NIWORK, int NRWORK, IView IWORK, RView RWORK, int M, int& KPART, double& COEF, int& KREPL,
            double& GAIN);
void VQISRD(int NAMAX, int NIWORK, int NRWORK, IView IWORK, RView RWORK);
bool VQICKR(int NIWORK, int NRWORK, IView IWORK, RView RWORK);
void VQERB(int NAMAX, int NSMAX, int NIWORK, int NRWORK, NameView ANAMES, NameView SNAMES, IView IWORK,
           RView RWORK);

// ---- fixed temperature-pressure problem ----
void VQTP(int NAMAX, int NSMAX, int NIWORK, int NRWORK, int NXWORK, NameView ANAMES, NameView SNAMES,
          IView IWORK, RView RWORK, RView XWORK, int KSTART);
void VQTPRP(int NSMAX, int NIWORK, int NRWORK, int NXWORK, NameView SNAMES, IView IWORK, RView RWORK,
            RView XWORK);
void VQTGHS(std::string_view SNAME, double T, double& H, double& S);

// Needed by the solver, supplied by its caller: species enthalpy and entropy
// at T from the caller's tables, reached through XWORK.
void VQTIHS(int NSMAX, int NXWORK, RView XWORK, int I, double T, double& H, double& S);

// ---- states the iteration could not solve ----
// Called only after VQEQLB failed on the state in the work arrays: tries a
// fresh estimate (unless one was just tried), a fresh estimate whose
// basis improvement keeps replacements of zero gain, and, on one phase, a Newton
// iteration on the dual of the element potentials with the unbounded
// exponential, so that species below the solver's floor keep their atoms.
// KERR is 0 with a solution that passes VQEQLB's convergence measures, or
// the original status when every remedy failed.
void recover_equilibrium(int NAMAX, int NSMAX, int NIWORK, int NRWORK, NameView ANAMES, NameView SNAMES,
                         IView IWORK, RView RWORK, bool fresh_tried);
// One report on standard error naming a state no remedy solved
// (T in K, P in Pa, the mixture's mole fractions).
void report_unsolved_state(double T, double P, NameView SNAMES, RView X, int NS);

// ---- property-constrained problems and detonation ----
void VQROP(int NAMAX, int NSMAX, int NIWORK, int NRWORK, int NXWORK, NameView ANAMES, NameView SNAMES,
           IView IWORK, RView RWORK, RView XWORK, int KPROB);
void VQROPX(int NAMAX, int NSMAX, int NIWORK, int NRWORK, int NXWORK, NameView ANAMES, NameView SNAMES,
            IView IWORK, RView RWORK, RView XWORK, int KPROB);
void VQRKCI(int& KSTATE, int KSIDE);
void VQRCJ(int NAMAX, int NSMAX, int NIWORK, int NRWORK, int NXWORK, NameView ANAMES, NameView SNAMES,
           IView IWORK, RView RWORK, RView XWORK);
void VQRCJX(int NAMAX, int NSMAX, int NIWORK, int NRWORK, int NXWORK, NameView ANAMES, NameView SNAMES,
            IView IWORK, RView RWORK, RView XWORK, double P1, double P2, double H1, double H2, double RHO1,
            double RHO2, double& E1, double& E2);
void VQRC(int NAMAX, int NSMAX, int NIWORK, int NRWORK, int NXWORK, NameView ANAMES, NameView SNAMES,
          IView IWORK, RView RWORK, RView XWORK);

// ---- persistent values of the solver routines ----
// Every value a solver routine keeps from call to call lives in VqPersistent,
// every cache in VqScratch (vqlib/state.h), one of each per thread;
// reset_solver_state() gives this thread a fresh run.
void reset_solver_state();

}  // namespace mx
