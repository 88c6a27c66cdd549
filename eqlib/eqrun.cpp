// EQRUN: loads the solver's inputs from the interface's items, runs the
// property-constrained driver until the constrained species' populations
// settle, and copies the equilibrium state back (solver units).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "eqlib/blocks.h"
#include "eqlib/eqlib.h"
#include "eqlib/state.h"
#include "io/format.h"
#include "io/stop.h"
#include "io/units.h"
#include "mvlib/mvlib.h"
#include "vqlib/state.h"
#include "vqlib/vqlib.h"

namespace mx {

namespace {

// The constraint passes end when the total mols change by no more than this
// (1e-4 as a single-precision number, widened).
constexpr double kTotmolSettled = 9.999999747378752e-05;

// Sizes `v` for the input items of a problem of these dimensions.
void size_for(ProblemInputs& v, int NA, int NP, int NS) {
    std::size_t ni = 0, nr = 0;
    for_each_problem_input(NA, NP, NS, [&](int) { ++ni; }, [&](int) { ++nr; });
    v.i.resize(ni);
    v.r.resize(nr);
}
void take(ProblemInputs& v, IView IW, RView RW, int NA, int NP, int NS) {
    std::size_t ni = 0, nr = 0;
    for_each_problem_input(NA, NP, NS, [&](int n) { v.i[ni++] = IW(n); }, [&](int n) { v.r[nr++] = RW(n); });
}
void put_back(const ProblemInputs& v, IView IW, RView RW, int NA, int NP, int NS) {
    std::size_t ni = 0, nr = 0;
    for_each_problem_input(NA, NP, NS, [&](int n) { IW(n) = v.i[ni++]; }, [&](int n) { RW(n) = v.r[nr++]; });
}
bool same_bits(const ProblemInputs& a, const ProblemInputs& b) {
    return a.i == b.i && a.r.size() == b.r.size() &&
           (a.r.empty() || std::memcmp(a.r.data(), b.r.data(), a.r.size() * sizeof(double)) == 0);
}

}  // namespace

void EQRUN(int NOP, int NELEM, int NSPEC, int NCON, int KMON, int LOUT, NameView ENAME, NameView KNAME,
           IView IWORK, RView RWORK, IView IMVWRK, RView RMVWRK) {
    const int NIWORK = IPAR[ipar::kNIWORK];
    const int NRWORK = IPAR[ipar::kNRWORK];
    const int NXWORK = IPAR[ipar::kNXWORK];
    const int NA = IPAR[ipar::kNA];
    const int NP = 1;

    // The solver sees exactly its own share; the interface's real items
    // follow as XWORK.
    IView IW(IWORK.data(), NIWORK);
    RView RW(RWORK.data(), NRWORK);
    RView XW(RWORK.data() + NRWORK, NXWORK);

    auto S = [&](int n) -> double& { return RWORK(IPAR[n]); };
    auto A = [&](int n) { return RWORK.sub(IPAR[n] - 1); };
    const int ICF = IPAR[ipar::kComposition];  // element composition, NELEM rows
    auto NCF = [&](int i, int k) { return IWORK(ICF + (k - 1) * NELEM + (i - 1)); };

    NameView ANAMES = ENAME;
    if (ENAME.size() < NA) {
        NameArray& eq_anames = eq_state.kept.anames;
        if (eq_anames.size() < NA) eq_anames = NameArray(NA);
        ANAMES = NameView(eq_anames);
        for (int i = 1; i <= NA; ++i) ANAMES.set(i, i <= ENAME.size() ? ENAME(i) : std::string_view());
    }

    RW(ep::huge_entry) = 1.0e33;
    VQSPTS(NA, NP, NSPEC, NIWORK, NRWORK, NXWORK, RW, LOUT);

    IW(EP[ep::monitor_level]) = KMON;
    IW(EP[ep::monitor_unit]) = KMON != 0 ? LOUT : 40;

    const int LDA = EP[ep::atoms_ld];
    auto ATOM = [&](int i, int k) -> int& { return IW(EP[ep::atoms] + i + LDA * k); };
    RView X0 = A(ipar::kX0);
    for (int i = 1; i <= NELEM; ++i) {
        double POP = 0.0;
        for (int k = 1; k <= NSPEC; ++k) {
            POP += X0(k) * NCF(i, k);
            ATOM(i, k) = NCF(i, k);
        }
        RW(EP[ep::populations] + i) = POP;
    }

    IW(EP[ep::n_elements]) = NA;
    IW(EP[ep::n_phases]) = NP;
    IW(EP[ep::n_species]) = NSPEC;
    IW(EP[ep::phase_species] + 1) = NSPEC;

    const bool PEST_START = NOP == kprob::kVS || NOP == kprob::kVU || NOP == kprob::kTV || NOP == kprob::kTS;
    const bool TEST_START = NOP >= kprob::kPV && NOP <= kprob::kVS;
    RView WT = A(ipar::kMolarMass), XCON = A(ipar::kConValues);
    IView KCON = IWORK.sub(IPAR[ipar::kConSpecies] - 1);

    // Without constraints every pass poses the same problem again. A pass
    // that provably repeats the last solve is not solved: its inputs are the
    // same bit for bit, and so is every value the solver keeps between
    // problems that the last solve read before setting it; every other item
    // a solve reads it writes first. Its result is then what the last solve
    // left. With the monitor on, the pass is solved and writes its lines.
    const bool may_repeat = NCON == 0 && KMON <= 0 && NOP >= kprob::kTP && NOP <= kprob::kVS;
    EqrunScratch& sc = eq_state.kept.eqrun;
    ProblemInputs &solved_with = sc.solved_with, &now = sc.now, &left = sc.left;
    if (may_repeat)
        for (ProblemInputs* v : {&solved_with, &now, &left}) size_for(*v, NA, NP, NSPEC);
    VqPersistent kept_at_solve;

    // The species enthalpies at TREF are the same in every pass.
    if (sc.href.size() < static_cast<std::size_t>(NSPEC)) sc.href.resize(static_cast<std::size_t>(NSPEC));
    RView HREF(sc.href);
    MVHML(RPAR[rpar::kTRef], IMVWRK, RMVWRK, HREF);

    int NPASS = 0;
    double TOTMOL = 1.0;
    for (;;) {
        for (int c = 1; c <= NCON; ++c) {
            const int i = NELEM + c;
            const int ks = KCON(c);
            RW(EP[ep::populations] + i) = XCON(c) * TOTMOL;
            for (int k = 1; k <= NSPEC; ++k) ATOM(i, k) = k == ks ? 1 : 0;
        }
        if (may_repeat && NPASS > 0) take(left, IW, RW, NA, NP, NSPEC);
        IW(TP[tp::composition]) = 0;

        for (int k = 1; k <= NSPEC; ++k) {
            IW(SP[sp::table_index] + k) = k;
            RW(TP[tp::densities] + k) = 0.0;
            RW(TP[tp::enthalpies_298] + k) = HREF(k) * RPAR[rpar::kKcalPerErg];
            RW(TP[tp::species_molar_mass] + k) = WT(k);
        }

        RW(TP[tp::pressure]) = PEST_START ? S(ipar::kPEst) : S(ipar::kP0);
        RW(TP[tp::temperature]) = TEST_START ? S(ipar::kTEst) : S(ipar::kT0);
        RW(TP[tp::enthalpy]) = S(ipar::kH0);
        RW(TP[tp::entropy]) = S(ipar::kS0);
        RW(TP[tp::energy]) = S(ipar::kU0);
        RW(TP[tp::volume]) = S(ipar::kV0);
        RW(RP[rp::t_estimate]) = S(ipar::kTEst);

        if (may_repeat) take(now, IW, RW, NA, NP, NSPEC);
        if (NPASS > 0 && may_repeat && same_bits(now, solved_with) && VQSTATE->repeats_from(kept_at_solve)) {
            put_back(left, IW, RW, NA, NP, NSPEC);
        } else {
            std::swap(solved_with, now);
            VQSTATE->begin_problem();
            kept_at_solve = *VQSTATE;
            VQROP(NA, NSPEC, NIWORK, NRWORK, NXWORK, ANAMES, KNAME, IW, RW, XW, NOP);
            const int KERR = IW(EP[ep::status]);
            if (KERR != kerr::kOk) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "%3d", KERR);
                units::write_line(LOUT, "");
                units::write_line(LOUT, " ERROR RETURNING FROM VELQUOR !");
                units::write_line(LOUT, std::string(" KERR =") + buf);
                report_unsolved_state(RW(TP[tp::temperature]), RW(TP[tp::pressure]), KNAME, X0, NSPEC);
                stop_run(1);
            }
        }

        const double TOTOLD = TOTMOL;
        TOTMOL = 0.0;
        for (int k = 1; k <= NSPEC; ++k) TOTMOL += RW(EP[ep::species_mols] + k);
        const double DEL = std::fabs(TOTMOL - TOTOLD) / TOTMOL;

        ++NPASS;
        if (NPASS > 20) {
            units::write_line(units::kStdout, fmt::FreeLine().text("ITERATION NOT CONVERGED!").str());
            units::write_line(units::kStdout, fmt::FreeLine().text("TOTMOL =").num(TOTMOL).str());
            stop_run(1);
        }
        if (DEL <= kTotmolSettled) break;
    }

    RView XEQ = A(ipar::kXEq), YEQ = A(ipar::kYEq);
    for (int k = 1; k <= NSPEC; ++k) {
        XEQ(k) = RW(TP[tp::mole_fractions] + k);
        YEQ(k) = RW(TP[tp::mass_fractions] + k);
    }
    S(ipar::kPEq) = RW(TP[tp::pressure]);
    S(ipar::kTEq) = RW(TP[tp::temperature]);
    S(ipar::kHEq) = RW(TP[tp::enthalpy]);
    S(ipar::kUEq) = RW(TP[tp::energy]);
    S(ipar::kSEq) = RW(TP[tp::entropy]);
    S(ipar::kVEq) = RW(TP[tp::volume]);
    S(ipar::kCEq) = RW(RP[rp::sound_speed]);
    S(ipar::kWEq) = RW(TP[tp::molar_mass]);
    S(ipar::kDetonationSpeed) = RW(RP[rp::wave_speed]);
}

}  // namespace mx
