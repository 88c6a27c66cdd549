// Problems with two given properties: one-variable bracketed secant search
// (codes 2-6), two-variable Newton (7-9), the outer temperature loop for
// several phases, and the detonation entry (code 10).
#include <cmath>
#include <string>

#include "io/format.h"
#include "io/units.h"
#include "vqlib/vqlib.h"

namespace mx {

namespace {

// Limits on the last steps in T and P, relative to T and P, that end a search in VQROPX. Both must
// hold at once; at 3000 K the last T step must be within 3.0e-5 K.
constexpr double kTolT = 1.0e-8;
constexpr double kTolP = 1.0e-5;
constexpr int kMaxTrials = 50;
constexpr double kOnePercent = 0.009999999776482582;  // 0.01, also the first step and the reuse threshold
constexpr double kStepLimit = 0.20000000298023224;    // 0.2

constexpr double kOuterTolT = 0.10000000149011612;  // 0.1 K, also the relative T step limit
constexpr int kMaxOuter = 40;

std::string e15(double x) { return fmt::sci(x, 15, 7); }

// The quantity a code holds fixed besides volume: u (7, and above 10), h (8), s (9).
double held_property(RView RWORK, int KPROB) {
    if (KPROB == kprob::kVH) return RWORK(TP[tp::enthalpy]);
    if (KPROB == kprob::kVS) return RWORK(TP[tp::entropy]);
    return RWORK(TP[tp::energy]);
}

// The rising function of the one-variable searches.
double search_function(RView RWORK, int KPROB) {
    // Volume and entropy fall as pressure rises at fixed temperature, so the two pressure searches
    // take them negated. The bracket in VQROPX depends on a rising function, because it files a
    // trial as low or high by comparing F with the target alone.
    switch (KPROB) {
        case kprob::kTV: return -RWORK(TP[tp::volume]);
        case kprob::kTS: return -RWORK(TP[tp::entropy]);
        case kprob::kPV: return RWORK(TP[tp::volume]);
        case kprob::kPH: return RWORK(TP[tp::enthalpy]);
        default: return RWORK(TP[tp::entropy]);
    }
}

}  // namespace

// Records which sides of the target have been met: 0 none, 1 low, 2 high, 3 both. From 0, side 1
// gives 1 and side 2 then gives 3, which nothing changes again, so 3 means a full bracket.
void VQRKCI(int& KSTATE, int KSIDE) {
    if (KSTATE == 3 || KSTATE == KSIDE) return;
    KSTATE = KSTATE == 0 ? KSIDE : 3;
}

void VQROP(int NAMAX, int NSMAX, int NIWORK, int NRWORK, int NXWORK, NameView ANAMES, NameView SNAMES,
           IView IWORK, RView RWORK, RView XWORK, int KPROB) {
    const int KMON = IWORK(EP[ep::monitor_level]);
    const int LOUT = IWORK(EP[ep::monitor_unit]);
    const int NP = IWORK(EP[ep::n_phases]);
    if (KMON > 0) {
        units::write_line(LOUT, "");
        units::write_line(LOUT, "");
        units::write_line(LOUT, " Start of run monitor output");
    }
    // Cleared here and not in VQROPX, which only adds to them, so with the outer loop they total
    // the work of all its pressure searches.
    IWORK(RP[rp::adjustments]) = 0;
    IWORK(RP[rp::total_passes]) = 0;

    if (KPROB == kprob::kDetonation) {
        VQRCJ(NAMAX, NSMAX, NIWORK, NRWORK, NXWORK, ANAMES, SNAMES, IWORK, RWORK, XWORK);
    } else if (KPROB >= kprob::kVU && NP != 1) {
        // Volume given with several phases: a temperature search around a
        // pressure search at each trial temperature.
        const double HUGE_ = RWORK(EP[ep::huge]);
        // The target must be copied before the first VQROPX call, whose results overwrite the slot
        // it is read from.
        const double YSTAR = held_property(RWORK, KPROB);
        double YLO = -HUGE_, YHI = HUGE_;
        double TLO = 0.0, PLO = 0.0, THI = 0.0, PHI = 0.0;
        // A near-zero value stands for a side slope not known yet; the test against the chord
        // slope then favours halving the bracket.
        double SLOPE1 = 1.0 / HUGE_;
        double DT0 = HUGE_, DP0 = 0.0, DPDT = 0.0;
        double POLD = 0.0, YOLD = 0.0;
        int KBR = 0;
        int NPASS = 0;
        for (;;) {
            ++NPASS;
            VQROPX(NAMAX, NSMAX, NIWORK, NRWORK, NXWORK, ANAMES, SNAMES, IWORK, RWORK, XWORK, 2);
            if (IWORK(EP[ep::status]) != kerr::kOk) break;
            // DT0 is the step that led to the state just solved, so the loop ends on a state
            // solved at the final temperature. Its HUGE start keeps the first pass from ending
            // here.
            if (std::fabs(DT0) < kOuterTolT) break;
            if (NPASS > kMaxOuter) {
                IWORK(EP[ep::status]) = kerr::kPassLimit;
                return;
            }
            const double T = RWORK(TP[tp::temperature]);
            const double P = RWORK(TP[tp::pressure]);
            const double Y = held_property(RWORK, KPROB);
            if (Y < YSTAR) {
                // A trial replaces an end only if its Y is at least as close to the target. The
                // slope between the old and new ends must be taken before the old one is
                // overwritten.
                if (Y >= YLO) {
                    if (KBR == 1 || KBR == 3)
                        SLOPE1 = (T - TLO > 0.0 && Y > YLO) ? (Y - YLO) / (T - TLO) : 1.0 / HUGE_;
                    TLO = T;
                    PLO = P;
                    YLO = Y;
                    VQRKCI(KBR, 1);
                }
            } else {
                if (Y <= YHI) {
                    if (KBR == 2 || KBR == 3)
                        SLOPE1 = (THI - T > 0.0 && Y < YHI) ? (YHI - Y) / (THI - T) : 1.0 / HUGE_;
                    THI = T;
                    PHI = P;
                    YHI = Y;
                    VQRKCI(KBR, 2);
                }
            }

            if (NPASS == 1) {
                DT0 = 1.0;
                DPDT = 0.0;
            } else if (KBR != 3) {
                // DT0 still holds the step as limited and applied on the last pass, so it is the
                // true distance between the two points.
                const double DYDT = (Y - YOLD) / DT0;
                DPDT = (P - POLD) / DT0;
                // No change of the property over the last step: no slope to follow.
                if (DYDT == 0.0) {
                    IWORK(EP[ep::status]) = kerr::kFailed;
                    break;
                }
                // Until both sides are met, the secant step is stretched by the pass count to get
                // past the target sooner. On pass 2, with Y short by 10 and a slope of 5 per K, it
                // is 2 * 10 / 5 = 4 K instead of 2 K.
                DT0 = NPASS * (YSTAR - Y) / DYDT;
            } else {
                const double WIDTH = THI - TLO;
                // Both sides seen at one temperature: the bracket gives no slope.
                if (WIDTH == 0.0) {
                    IWORK(EP[ep::status]) = kerr::kFailed;
                    break;
                }
                const double DYDT = (YHI - YLO) / WIDTH;
                DPDT = (PHI - PLO) / WIDTH;
                // A side slope below half the chord slope shows a strongly bent curve or a jump,
                // where secant steps would creep, so the bracket is halved. With a chord slope of
                // 5, SLOPE1 = 1 gives 2 < 5 and the midpoint; SLOPE1 = 3 gives 6 and the secant
                // step.
                if (2.0 * SLOPE1 < DYDT) {
                    DT0 = (THI + TLO) / 2.0 - T;
                } else {
                    if (DYDT == 0.0) {
                        IWORK(EP[ep::status]) = kerr::kFailed;
                        break;
                    }
                    DT0 = (YSTAR - Y) / DYDT;
                }
            }

            // The limit comes before DP0 is formed, so that the pressure step matches the
            // shortened DT0. At 3000 K the step is held to 300 K either way.
            if (std::fabs(DT0) > kOuterTolT * T) DT0 = std::copysign(kOuterTolT * T, DT0);
            DP0 = DPDT * DT0;
            // A fall takes away at most half of P, which keeps the pressure positive, and a rise
            // adds at most twice P: from 10 the new value lies between 5 and 30. DT0 is not
            // rescaled, since P is only the starting guess for the next pressure search.
            const double PLIM = DP0 < 0.0 ? 0.5 * P : 2.0 * P;
            if (std::fabs(DP0) > PLIM) DP0 = std::copysign(PLIM, DP0);

            POLD = P;
            YOLD = Y;
            RWORK(TP[tp::temperature]) = T + DT0;
            RWORK(TP[tp::pressure]) = P + DP0;
            if (KMON > 0) units::write_line(LOUT, " Outer loop adjustments; dT,dP =" + e15(DT0) + e15(DP0));
        }
    } else {
        // Single-phase problems with a given volume also come here and are solved for T and P
        // together, without the outer loop.
        VQROPX(NAMAX, NSMAX, NIWORK, NRWORK, NXWORK, ANAMES, SNAMES, IWORK, RWORK, XWORK, KPROB);
    }

    if (KMON > 0) {
        units::write_line(LOUT, "");
        units::write_line(LOUT, "");
        units::write_line(LOUT, " End of run monitor output");
        units::write_line(LOUT, "");
        units::write_line(LOUT, "");
    }
}

void VQROPX(int NAMAX, int NSMAX, int NIWORK, int NRWORK, int NXWORK, NameView ANAMES, NameView SNAMES,
            IView IWORK, RView RWORK, RView XWORK, int KPROB) {
    const int NP = IWORK(EP[ep::n_phases]);
    const int NS = IWORK(EP[ep::n_species]);
    const int KTP1 = IWORK(TP[tp::composition]);
    const int KMON = IWORK(EP[ep::monitor_level]);
    const int LOUT = IWORK(EP[ep::monitor_unit]);
    const double HUGE_ = RWORK(EP[ep::huge]);

    // A negative composition entry makes every VQTP call in this routine use option 4, for trials
    // and derivative points alike.
    int KOPT = KTP1 < 0 ? 4 : 1;
    int KDER = KTP1 < 0 ? 4 : (NP == 1 ? 3 : 1);
    // These starts fail both the reuse threshold and the convergence test, so the first trial
    // cannot pass as converged.
    double DT = HUGE_, DP = HUGE_;
    int ITER = 0;

    double XLO = -HUGE_, FLO = -HUGE_, XHI = HUGE_, FHI = HUGE_;
    int KBR = 0;
    double SLOPE1 = 1.0 / HUGE_;
    double XOLD = 0.0, FOLD = 0.0;
    double DFSPAN = 0.0;
    bool have_span = false;

    double FSTAR = 0.0, VSTAR = 0.0, YSTAR = 0.0;
    double DVDT = 0.0, DYDT = 0.0, DVDP = 0.0, DYDP = 0.0;

    if (KPROB >= kprob::kTV && KPROB <= kprob::kPS) {
        FSTAR = search_function(RWORK, KPROB);
    } else if (KPROB >= kprob::kVU && KPROB <= kprob::kVS) {
        VSTAR = RWORK(TP[tp::volume]);
        YSTAR = held_property(RWORK, KPROB);
    } else if (KPROB != kprob::kTP) {
        if (KMON > 0) units::write_line(LOUT, " Program error in VQRUNX");
        IWORK(EP[ep::status]) = kerr::kFailed;
        return;
    }

    for (;;) {
        // Near the solution the derivatives are no longer renewed. KDER = 0 is not undone, so
        // later Newton steps reuse the last four derivatives and save two VQTP calls per trial. At
        // T = 3000 and P = 10 this needs steps below 30 and 0.1.
        if (std::fabs(DT) < kOnePercent * RWORK(TP[tp::temperature]) &&
            std::fabs(DP) < kOnePercent * RWORK(TP[tp::pressure])) {
            if (NP == 1 && KTP1 >= 0) KOPT = 2;
            KDER = 0;
        }

        VQTP(NAMAX, NSMAX, NIWORK, NRWORK, NXWORK, ANAMES, SNAMES, IWORK, RWORK, XWORK, KOPT);
        if (IWORK(EP[ep::status]) != kerr::kOk) return;
        IWORK(RP[rp::total_passes]) += IWORK(EP[ep::passes]);
        ++ITER;
        if (KPROB == kprob::kTP) return;

        const double T0 = RWORK(TP[tp::temperature]);
        const double P0 = RWORK(TP[tp::pressure]);
        if (KMON > 0) {
            units::write_line(LOUT, "");
            units::write_line(LOUT, " State iteration: mode" + fmt::integer(KPROB, 2) + "  trial" +
                                        fmt::integer(ITER, 4) + "   T, P =" + e15(T0) + e15(P0));
            units::write_line(LOUT, " V, U, H, S =" + e15(RWORK(TP[tp::volume])) + e15(RWORK(TP[tp::energy])) +
                                        e15(RWORK(TP[tp::enthalpy])) + e15(RWORK(TP[tp::entropy])));
        }
        const double V0 = RWORK(TP[tp::volume]);
        const double Y0 = KPROB >= kprob::kVU ? held_property(RWORK, KPROB) : 0.0;
        if (KTP1 < 0) KOPT = 4;

        double X = 0.0, F = 0.0, V1 = 0.0, Y1 = 0.0;
        if (KPROB <= kprob::kPS) {
            X = KPROB <= kprob::kTS ? P0 : T0;
            F = search_function(RWORK, KPROB);
            if (F < FSTAR) {
                if (F >= FLO) {
                    if (KBR == 1 || KBR == 3)
                        SLOPE1 = (X - XLO > 0.0 && F > FLO) ? (F - FLO) / (X - XLO) : 1.0 / HUGE_;
                    XLO = X;
                    FLO = F;
                    // The species mols are stored with each end because the final state may have
                    // to be blended from both.
                    for (int k = 1; k <= NS; ++k) RWORK(RP[rp::low_mols] + k) = RWORK(EP[ep::species_mols] + k);
                    VQRKCI(KBR, 1);
                }
            } else {
                if (F <= FHI) {
                    if (KBR == 2 || KBR == 3)
                        SLOPE1 = (XHI - X > 0.0 && F < FHI) ? (FHI - F) / (XHI - X) : 1.0 / HUGE_;
                    XHI = X;
                    FHI = F;
                    for (int k = 1; k <= NS; ++k) RWORK(RP[rp::high_mols] + k) = RWORK(EP[ep::species_mols] + k);
                    VQRKCI(KBR, 2);
                }
            }
        } else {
            V1 = V0;
            Y1 = Y0;
        }

        // The steps tested are those that led to this trial, so an accepted state has already been
        // evaluated at its T and P. In a one-variable search the other step is exactly zero and
        // passes by itself.
        bool converged = std::fabs(DT) <= kTolT * T0 && std::fabs(DP) <= kTolP * P0;
        if (!converged) {
            if (ITER > kMaxTrials) {
                IWORK(EP[ep::status]) = kerr::kPassLimit;
                return;
            }
            bool limit = true;
            if (KPROB >= kprob::kVU) {
                if (KDER != 0) {
                    // Forward differences over 1 percent, 30 K at 3000 K. DT and DP serve as
                    // difference widths here and are replaced by the Newton step below. T goes
                    // back to T0 before P is moved, so that each derivative reflects one variable.
                    DT = kOnePercent * T0;
                    RWORK(TP[tp::temperature]) = T0 + DT;
                    RWORK(TP[tp::pressure]) = P0;
                    VQTP(NAMAX, NSMAX, NIWORK, NRWORK, NXWORK, ANAMES, SNAMES, IWORK, RWORK, XWORK, KDER);
                    if (IWORK(EP[ep::status]) != kerr::kOk) return;
                    IWORK(RP[rp::total_passes]) += IWORK(EP[ep::passes]);
                    DVDT = (RWORK(TP[tp::volume]) - V0) / DT;
                    DYDT = (held_property(RWORK, KPROB) - Y0) / DT;

                    DP = kOnePercent * P0;
                    RWORK(TP[tp::temperature]) = T0;
                    RWORK(TP[tp::pressure]) = P0 + DP;
                    VQTP(NAMAX, NSMAX, NIWORK, NRWORK, NXWORK, ANAMES, SNAMES, IWORK, RWORK, XWORK, KDER);
                    if (IWORK(EP[ep::status]) != kerr::kOk) return;
                    IWORK(RP[rp::total_passes]) += IWORK(EP[ep::passes]);
                    DVDP = (RWORK(TP[tp::volume]) - V0) / DP;
                    DYDP = (held_property(RWORK, KPROB) - Y0) / DP;
                }
                const double D = DVDT * DYDP - DYDT * DVDP;
                if (D == 0.0) {
                    IWORK(EP[ep::status]) = kerr::kFailed;
                    return;
                }
                const double RV = VSTAR - V1;
                const double RY = YSTAR - Y1;
                // Cramer's rule on the linearized pair. With DVDT = 2, DVDP = -1, DYDT = 3 and
                // DYDP = 1, D is 5; for RV = 1 and RY = 4 both DT and DP come out as 1, and 2 - 1
                // = 1 and 3 + 1 = 4 confirm it.
                DT = (RV * DYDP - RY * DVDP) / D;
                DP = (DVDT * RY - DYDT * RV) / D;
            } else {
                double DX = 0.0;
                if (ITER == 1) {
                    XOLD = X;
                    FOLD = F;
                    DX = kOnePercent * X;
                } else {
                    double S2;
                    if (KBR != 3) {
                        S2 = (F - FOLD != 0.0 && X - XOLD != 0.0) ? (F - FOLD) / (X - XOLD) : 1.0 / HUGE_;
                        XOLD = X;
                        FOLD = F;
                    } else {
                        double DFB = FHI - FLO;
                        VQURND(DFB, std::fabs(FHI + FLO));
                        double DXB = XHI - XLO;
                        VQURND(DXB, std::fabs(XHI + XLO));
                        // Equal function values at both ends leave nothing to interpolate, and the
                        // blend weight would divide by zero, so the state of the last trial is
                        // returned.
                        if (DFB == 0.0) {
                            IWORK(EP[ep::status]) = kerr::kOk;
                            return;
                        }
                        DFSPAN = DFB;
                        have_span = true;
                        // The bracket has no width left while the function still differs at its
                        // ends, as at a jump such as a phase change. No further step in X can
                        // help, so the search ends and the blend of both ends meets the target.
                        if (DXB == 0.0) {
                            converged = true;
                        }
                        S2 = DXB != 0.0 ? DFB / DXB : 0.0;
                    }
                    if (!converged) {
                        if (KBR == 3 && 2.0 * SLOPE1 < S2) {
                            DX = (XHI + XLO) / 2.0 - X;
                        } else {
                            DX = (FSTAR - F) / S2;
                            if (KBR != 3) DX = DX * ITER;
                        }
                    }
                }
                if (!converged) {
                    if (KPROB <= kprob::kTS) {
                        DP = DX;
                        DT = 0.0;
                    } else {
                        DT = DX;
                        DP = 0.0;
                    }
                    // Steps from a full bracket are exempt from the 20 percent limit; Newton steps
                    // and one-sided searches are not.
                    limit = KBR != 3;
                }
            }
            if (!converged) {
                if (limit) {
                    // Both steps shrink by one factor to keep their direction. At T0 = 3000 a DT
                    // of 1200 is cut to 600 and DP is halved with it; the pressure check can only
                    // shorten them further.
                    if (std::fabs(DT) > kStepLimit * T0) {
                        const double f = kStepLimit * T0 / std::fabs(DT);
                        DT *= f;
                        DP *= f;
                    }
                    if (std::fabs(DP) > kStepLimit * P0) {
                        const double f = kStepLimit * P0 / std::fabs(DP);
                        DT *= f;
                        DP *= f;
                    }
                }
                // Built from T0 and P0, because the derivative calls leave shifted values in these
                // slots.
                RWORK(TP[tp::temperature]) = T0 + DT;
                RWORK(TP[tp::pressure]) = P0 + DP;
                if (KMON > 0) units::write_line(LOUT, " Inner loop adjustments:  dT,dP =" + e15(DT) + e15(DP));
                IWORK(RP[rp::adjustments]) += 1;
                continue;
            }
        }

        // Converged.
        if (KMON > 0) units::write_line(LOUT, " Mode " + fmt::integer(KPROB, 2) + " iteration converged.");
        // Newton problems do not touch KBR, so they skip the blend and keep the state of the last
        // trial.
        if (KBR == 3) {
            // The span of the current ends when no bracketed step has formed one yet.
            const double SPAN = have_span ? DFSPAN : FHI - FLO;
            // W is the share of the high end. For FLO = 2, FHI = 6 and FSTAR = 3 it is 0.25, so
            // the mols are three quarters low end and one quarter high end.
            const double W = (FSTAR - FLO) / SPAN;
            for (int k = 1; k <= NS; ++k)
                RWORK(EP[ep::species_mols] + k) =
                    (1.0 - W) * RWORK(RP[rp::low_mols] + k) + W * RWORK(RP[rp::high_mols] + k);
            // Without this call the property slots would still describe the last trial, not the
            // blended mols. Its status is the one the caller sees.
            VQTP(NAMAX, NSMAX, NIWORK, NRWORK, NXWORK, ANAMES, SNAMES, IWORK, RWORK, XWORK, 4);
            return;
        }
        IWORK(EP[ep::status]) = kerr::kOk;
        return;
    }
}

}  // namespace mx
