// Chapman-Jouguet detonation: Newton iteration on the burned temperature
// and volume, conservation mismatches of a trial, and the equilibrium
// sound speed by central differences.
#include <cmath>
#include <string>

#include "io/format.h"
#include "io/units.h"
#include "vqlib/vqlib.h"

namespace mx {

namespace {

// Finds the Chapman-Jouguet state behind a detonation by Newton iteration on burned temperature
// and volume. Each trial in VQRCJ solves equilibrium at given T and v, then VQRCJX takes the sound
// speed from VQRC and forms the enthalpy and impulse mismatches. Two shifted states give the
// derivatives for the next step. The routines share their state through RWORK and IWORK, so VQRC
// must put back the temperature, pressure and mols it disturbs. After the calls that can fail, the
// status word decides whether the iteration goes on.
constexpr double kTol = 9.999999747378752e-05;         // 1e-4
// The limit is tested after a trial and after its convergence test, so trial 21 is still evaluated
// and may succeed.
constexpr int kMaxTrials = 20;
// Relative shift for the derivatives: at T2 = 3000 the shifted state lies at about 3060.
constexpr double kDiffStep = 0.019999999552965164;     // 0.02
constexpr double kStepLimit = 0.20000000298023224;     // 0.2
constexpr double kStartRatio = 1.7999999523162842;     // 1.8
constexpr double kOnePhaseStep = 0.0010000000474974513;  // 0.001
constexpr double kPhasesStep = 0.009999999776482582;     // 0.01

}  // namespace

// Expects the unburned state in the pressure, volume and enthalpy slots and an estimate of the
// burned temperature in t_estimate. On success the burned state stands in the same slots and
// wave_speed is set.
void VQRCJ(int NAMAX, int NSMAX, int NIWORK, int NRWORK, int NXWORK, NameView ANAMES, NameView SNAMES,
           IView IWORK, RView RWORK, RView XWORK) {
    const int KMON = IWORK(EP[ep::monitor_level]);
    const int LOUT = IWORK(EP[ep::monitor_unit]);
    const bool TRIAL_LINES = KMON > 0;
    if (KMON == 1) {
        units::write_line(LOUT, " Beginning lengthy detonation calculation.");
        // Level 0 keeps the routines called below quiet. The trial lines are still printed,
        // because TRIAL_LINES was settled from the level on entry.
        IWORK(EP[ep::monitor_level]) = 0;
    }

    const double P1 = RWORK(TP[tp::pressure]);
    const double V1 = RWORK(TP[tp::volume]);
    const double RHO1 = 1.0 / V1;
    const double H1 = RWORK(TP[tp::enthalpy]);
    RWORK(RP[rp::unburned_pressure]) = P1;
    RWORK(RP[rp::unburned_volume]) = V1;
    RWORK(RP[rp::unburned_enthalpy]) = H1;

    const double HUGE_ = RWORK(EP[ep::huge]);
    RWORK(TP[tp::temperature]) = RWORK(RP[rp::t_estimate]);
    RWORK(TP[tp::volume]) = V1 / kStartRatio;
    // Only a starting value, since the search finds the pressure itself. An estimate of 3000 gives
    // ten times P1.
    RWORK(TP[tp::pressure]) = P1 * RWORK(RP[rp::t_estimate]) / 300.0;
    // Huge steps keep the convergence test from passing on the first trial, before any Newton step
    // exists.
    double DT = HUGE_, DV = HUGE_;
    int NTRIAL = 0;

    auto search = [&]() {
        // Problem code 2 holds T and v and searches P, so the pressure slot is a first guess on
        // entry and the solution on return.
        VQROPX(NAMAX, NSMAX, NIWORK, NRWORK, NXWORK, ANAMES, SNAMES, IWORK, RWORK, XWORK, 2);
    };
    auto mismatch = [&](double P2, double H2, double RHO2, double& E1, double& E2) {
        VQRCJX(NAMAX, NSMAX, NIWORK, NRWORK, NXWORK, ANAMES, SNAMES, IWORK, RWORK, XWORK, P1, P2, H1, H2, RHO1,
               RHO2, E1, E2);
    };

    for (;;) {
        ++NTRIAL;
        search();
        if (IWORK(EP[ep::status]) != kerr::kOk) return;

        const double T2 = RWORK(TP[tp::temperature]);
        const double H2 = RWORK(TP[tp::enthalpy]);
        const double P2 = RWORK(TP[tp::pressure]);
        const double V2 = RWORK(TP[tp::volume]);
        const double RHO2 = 1.0 / V2;
        double E1 = 0.0, E2 = 0.0;
        mismatch(P2, H2, RHO2, E1, E2);
        // Without the sound speed of this state the mismatches are not its own.
        if (IWORK(EP[ep::status]) != kerr::kOk) return;

        if (TRIAL_LINES) {
            units::write_line(LOUT, "");
            units::write_line(LOUT, " C-J detonation trial " + fmt::integer(NTRIAL, 4));
            units::write_line(LOUT, " T2, P2, V2 =" + fmt::sci(T2, 15, 7) + fmt::sci(P2, 15, 7) + fmt::sci(V2, 15, 7));
            units::write_line(LOUT, " stagnation enthalpy mismatch =" + fmt::sci(E1, 12, 4) +
                                        "     impulse mismatch =" + fmt::sci(E2, 12, 4));
        }

        // DT and DV are the steps, after limiting, that led to this trial. Both must be below 1e-4
        // of the present value, so the trial just evaluated is the accepted state.
        if (std::fabs(DT) < kTol * RWORK(TP[tp::temperature]) && std::fabs(DV) < kTol * RWORK(TP[tp::volume])) {
            // Mass conservation with the burned gas leaving at its sound speed: a sound speed of
            // 1000 and V1/V2 = 1.8 give a wave speed of 1800.
            RWORK(RP[rp::wave_speed]) = RWORK(RP[rp::sound_speed]) * V1 / V2;
            return;
        }
        if (NTRIAL > kMaxTrials) {
            IWORK(EP[ep::status]) = kerr::kPassLimit;
            return;
        }

        // Derivatives in T at the trial volume.
        DT = kDiffStep * T2;
        RWORK(TP[tp::temperature]) = T2 + DT;
        RWORK(TP[tp::volume]) = V2;
        search();
        if (IWORK(EP[ep::status]) != kerr::kOk) return;
        double E1T = E1, E2T = E2;
        // The density is still RHO2, since only T was shifted. Pressure and enthalpy are passed by
        // value, so VQRC changing those slots during the call does not disturb them.
        mismatch(RWORK(TP[tp::pressure]), RWORK(TP[tp::enthalpy]), RHO2, E1T, E2T);
        if (IWORK(EP[ep::status]) != kerr::kOk) return;
        const double DE1DT = (E1T - E1) / DT;
        const double DE2DT = (E2T - E2) / DT;
        // The slot can be read after mismatch because VQRC puts back the pressure it found.
        const double DPDT = (RWORK(TP[tp::pressure]) - P2) / DT;

        // Derivatives in v at the trial temperature.
        DV = kDiffStep * V2;
        RWORK(TP[tp::volume]) = V2 + DV;
        RWORK(TP[tp::temperature]) = T2;
        search();
        if (IWORK(EP[ep::status]) != kerr::kOk) return;
        double E1V = E1, E2V = E2;
        mismatch(RWORK(TP[tp::pressure]), RWORK(TP[tp::enthalpy]), 1.0 / RWORK(TP[tp::volume]), E1V, E2V);
        if (IWORK(EP[ep::status]) != kerr::kOk) return;
        const double DE1DV = (E1V - E1) / DV;
        const double DE2DV = (E2V - E2) / DV;
        const double DPDV = (RWORK(TP[tp::pressure]) - P2) / DV;

        const double D = DE1DT * DE2DV - DE2DT * DE1DV;
        // A zero determinant means the two mismatches give no independent conditions, so no step
        // can be formed.
        if (D == 0.0) {
            IWORK(EP[ep::status]) = kerr::kFailed;
            return;
        }
        // Cramer's rule for the step that cancels both linearised mismatches. With E1 = 6, E2 = 8,
        // DE1DT = 2, DE2DV = 4 and zero cross terms, D is 8, DT is -3 and DV is -2.
        DT = (E2 * DE1DV - E1 * DE2DV) / D;
        DV = (DE2DT * E1 - DE1DT * E2) / D;
        double DP = DPDT * DT + DPDV * DV;

        if (std::fabs(DT) > kStepLimit * T2) DT = std::copysign(kStepLimit * T2, DT);
        // Keep the burned volume below the unburned one.
        const double VLIM = V2 + DV < V1 ? kStepLimit * V2 : (V1 - V2) / 2.0;
        if (std::fabs(DV) > VLIM) DV = std::copysign(VLIM, DV);
        const double P = RWORK(TP[tp::pressure]);
        // The pressure may fall by half of P or rise by twice P: for P = 10, a change of -8
        // becomes -5 and 30 becomes 20.
        const double PLIM = DP < 0.0 ? 0.5 * P : 2.0 * P;
        if (std::fabs(DP) > PLIM) DP = std::copysign(PLIM, DP);

        RWORK(TP[tp::temperature]) = T2 + DT;
        RWORK(TP[tp::volume]) = V2 + DV;
        RWORK(TP[tp::pressure]) = P2 + DP;
    }
}

// Works in the frame of the wave, with the burned gas leaving at its sound speed and mass
// conservation giving the inflow speed. A sound speed of 1000 and a density ratio of 2 give U1SQ =
// 4e6. On failure E1 and E2 keep the caller's values.
void VQRCJX(int NAMAX, int NSMAX, int NIWORK, int NRWORK, int NXWORK, NameView ANAMES, NameView SNAMES,
            IView IWORK, RView RWORK, RView XWORK, double P1, double P2, double H1, double H2, double RHO1,
            double RHO2, double& E1, double& E2) {
    VQRC(NAMAX, NSMAX, NIWORK, NRWORK, NXWORK, ANAMES, SNAMES, IWORK, RWORK, XWORK);
    if (IWORK(EP[ep::status]) != kerr::kOk) return;
    const double C2SQ = RWORK(RP[rp::sound_speed]) * RWORK(RP[rp::sound_speed]);
    const double RATIO = RHO2 / RHO1;
    const double U1SQ = C2SQ * (RATIO * RATIO);
    E1 = (H2 + C2SQ / 2.0) - (H1 + U1SQ / 2.0);
    E2 = (P2 + RHO2 * C2SQ) - (P1 + RHO1 * U1SQ);
}

// Forms the square of the sound speed as dP/drho at constant entropy. One phase uses four
// neighbours in T and P; several phases use two states found at fixed entropy. The result stays 0
// unless a positive derivative was obtained.
void VQRC(int NAMAX, int NSMAX, int NIWORK, int NRWORK, int NXWORK, NameView ANAMES, NameView SNAMES,
          IView IWORK, RView RWORK, RView XWORK) {
    const int NP = IWORK(EP[ep::n_phases]);
    const int NS = IWORK(EP[ep::n_species]);
    const double T0 = RWORK(TP[tp::temperature]);
    const double P0 = RWORK(TP[tp::pressure]);
    // The neighbouring solutions overwrite the mols, so the solution of the centre state is kept
    // for the restore at the end.
    for (int k = 1; k <= NS; ++k) RWORK(RP[rp::sound_saved_mols] + k) = RWORK(EP[ep::species_mols] + k);

    // The name does not hide the slot namespace: a name before :: is looked up only among
    // namespaces, types and templates.
    auto tp = [&](double T, double P) {
        RWORK(TP[tp::temperature]) = T;
        RWORK(TP[tp::pressure]) = P;
        VQTP(NAMAX, NSMAX, NIWORK, NRWORK, NXWORK, ANAMES, SNAMES, IWORK, RWORK, XWORK, 3);
        return IWORK(EP[ep::status]) == kerr::kOk;
    };

    double C = 0.0;
    if (NP == 1) {
        const double DTT = kOnePhaseStep * T0;
        const double DPP = kOnePhaseStep * P0;
        double SA, RA, SB, RB, SC, RC, SD, RD;
        // Each solution is read before the next overwrites it. The chain of ok makes sure the
        // eight values are used only when all four neighbours were solved.
        bool ok = tp(T0 + DTT, P0);
        if (ok) {
            SA = RWORK(TP[tp::entropy]);
            RA = 1.0 / RWORK(TP[tp::volume]);
            ok = tp(T0 - DTT, P0);
        }
        if (ok) {
            SB = RWORK(TP[tp::entropy]);
            RB = 1.0 / RWORK(TP[tp::volume]);
            ok = tp(T0, P0 + DPP);
        }
        if (ok) {
            SC = RWORK(TP[tp::entropy]);
            RC = 1.0 / RWORK(TP[tp::volume]);
            ok = tp(T0, P0 - DPP);
        }
        if (ok) {
            SD = RWORK(TP[tp::entropy]);
            RD = 1.0 / RWORK(TP[tp::volume]);
            const double DSDT = (SA - SB) / (2.0 * DTT);
            const double DRDT = (RA - RB) / (2.0 * DTT);
            const double DSDP = (SC - SD) / (2.0 * DPP);
            const double DRDP = (RC - RD) / (2.0 * DPP);
            if (DSDT != 0.0) {
                // Along constant entropy dT/dP is -(ds/dP)/(ds/dT). The next line adds the density
                // change through this temperature change to the direct one from pressure.
                const double DTDPS = -DSDP / DSDT;
                const double DRDPS = DRDT * DTDPS + DRDP;
                if (DRDPS > 0.0) C = std::sqrt(1.0 / DRDPS);
            }
        }
    } else {
        const double S0 = RWORK(TP[tp::entropy]);
        const double DPP = kPhasesStep * P0;
        RWORK(TP[tp::pressure]) = P0 + DPP;
        VQROPX(NAMAX, NSMAX, NIWORK, NRWORK, NXWORK, ANAMES, SNAMES, IWORK, RWORK, XWORK, 6);
        if (IWORK(EP[ep::status]) == kerr::kOk) {
            const double RPLUS = 1.0 / RWORK(TP[tp::volume]);
            const double T1 = RWORK(TP[tp::temperature]);
            RWORK(TP[tp::pressure]) = P0 - DPP;
            RWORK(TP[tp::entropy]) = S0;
            // Mirrors the first solution as a starting temperature: if 3000 went to 3010 at the
            // higher pressure, the search at the lower one starts from 2990.
            RWORK(TP[tp::temperature]) = 2.0 * T0 - T1;
            VQROPX(NAMAX, NSMAX, NIWORK, NRWORK, NXWORK, ANAMES, SNAMES, IWORK, RWORK, XWORK, 6);
            if (IWORK(EP[ep::status]) == kerr::kOk) {
                const double RMINUS = 1.0 / RWORK(TP[tp::volume]);
                if (RPLUS - RMINUS > 0.0) C = std::sqrt(2.0 * DPP / (RPLUS - RMINUS));
            }
        }
    }

    RWORK(RP[rp::sound_speed]) = C;
    RWORK(TP[tp::temperature]) = T0;
    RWORK(TP[tp::pressure]) = P0;
    for (int k = 1; k <= NS; ++k) RWORK(EP[ep::species_mols] + k) = RWORK(RP[rp::sound_saved_mols] + k);
    // Solves the centre state again, so that volume, enthalpy and entropy belong to the restored
    // temperature and pressure.
    VQTP(NAMAX, NSMAX, NIWORK, NRWORK, NXWORK, ANAMES, SNAMES, IWORK, RWORK, XWORK, 3);
}

}  // namespace mx
