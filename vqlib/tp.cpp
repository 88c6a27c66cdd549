// Fixed temperature-pressure step: species Gibbs functions, the equilibrium
// (or frozen) composition, and the mixture state in SI units.
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>

#include "io/format.h"
#include "io/units.h"
#include "vqlib/state.h"
#include "vqlib/vqlib.h"

namespace mx {

namespace {

// Single-precision factors of the condensed-phase terms.
constexpr double kPvFactor = 9.999999717180685e-10;   // 1e-9
constexpr double kVolFactor = 9.999999974752427e-07;  // 1e-6

}  // namespace

void VQTP(int NAMAX, int NSMAX, int NIWORK, int NRWORK, int NXWORK, NameView ANAMES, NameView SNAMES,
          IView IWORK, RView RWORK, RView XWORK, int KSTART) {
    VqPersistent& st = VQSTATE;
    if (!st.tp_started) {
        st.tp_started = true;
        st.tp_last_t.put(0.0);
        st.tp_last_p.put(0.0);
        st.tp_reuse_dt = 50.0;
        st.tp_reuse_dp = 0.5;
    }

    const double HUGE_ = RWORK(EP[32]);
    const double XMIN = 1.0 / HUGE_;
    const int NA = IWORK(EP[5]);
    const int NP = IWORK(EP[7]);
    IWORK(EP[3]) = 0;

    const double C = RWORK(TP[2]);
    const double P0 = RWORK(TP[3]);
    const double R = RWORK(TP[4]);
    const double P = RWORK(TP[5]);
    const double RLNP = R * std::log(P / P0);

    if (IWORK(TP[1]) == -2) {
        RWORK(TP[6]) = HUGE_;
    } else {
        for (int m = 1; m <= NP; ++m) RWORK(TP[12] + m) = RWORK(TP[6]);
    }
    const double T = RWORK(TP[6]);

    VQTPRP(NSMAX, NIWORK, NRWORK, NXWORK, SNAMES, IWORK, RWORK, XWORK);

    if (IWORK(TP[1]) < 0) {
        VQIPMX(NSMAX, NIWORK, NRWORK, SNAMES, IWORK, RWORK);
        IWORK(EP[6]) = NA;
        for (int i = 1; i <= NA; ++i) IWORK(EP[9] + i) = i;
        IWORK(EP[1]) = kerr::kOk;
    } else if (KSTART == 4) {
        VQIPMX(NSMAX, NIWORK, NRWORK, SNAMES, IWORK, RWORK);
        IWORK(EP[1]) = kerr::kOk;
    } else {
        int kstart = KSTART;
        if (kstart == 2) {
            kstart = (std::fabs(T - st.tp_last_t.get()) > st.tp_reuse_dt ||
                      std::fabs(P - st.tp_last_p.get()) / P > st.tp_reuse_dp)
                         ? 1
                         : 3;
        }
        if (kstart == 3) {
            double value = 0.0;
            int kspec = 0;
            VQIESL(NSMAX, NIWORK, NRWORK, SNAMES, IWORK, RWORK, 1, value, kspec);
            if (IWORK(EP[1]) != kerr::kOk) {
                IWORK(EP[1]) = kerr::kEstimateFailed;
                // Recovery hook: only after the re-estimate failed.
                recover_equilibrium(NAMAX, NSMAX, NIWORK, NRWORK, ANAMES, SNAMES, IWORK, RWORK, false);
                if (IWORK(EP[1]) != kerr::kOk) return;
            } else {
                VQEQLB(NAMAX, NSMAX, NIWORK, NRWORK, ANAMES, SNAMES, IWORK, RWORK, 0);
            }
        } else {
            VQEQLB(NAMAX, NSMAX, NIWORK, NRWORK, ANAMES, SNAMES, IWORK, RWORK, 1);
        }
        // Recovery hook: only after the iteration failed on this state.
        if (IWORK(EP[1]) != kerr::kOk)
            recover_equilibrium(NAMAX, NSMAX, NIWORK, NRWORK, ANAMES, SNAMES, IWORK, RWORK, kstart != 3);
        if (IWORK(EP[1]) != kerr::kOk) return;
    }

    // Species mols and masses, phase by phase.
    double TOTN = 0.0;
    double TOTM = 0.0;
    int kend = 0;
    for (int m = 1; m <= NP; ++m) {
        const int kbeg = kend + 1;
        kend += IWORK(EP[30] + m);
        const double PN = RWORK(EP[62] + m);
        double PM = 0.0;
        for (int k = kbeg; k <= kend; ++k) {
            const double XN = RWORK(EP[77] + k) * PN;
            RWORK(EP[74] + k) = XN;
            const double XM = XN * RWORK(TP[15] + k);
            RWORK(TP[20] + k) = XM;
            PM += XM;
        }
        TOTN += PN;
        TOTM += PM;
        RWORK(TP[18] + m) = PN > 0.0 ? PM / PN : 0.0;
    }
    if (TOTM <= 0.0 || TOTN <= 0.0) {
        IWORK(EP[1]) = kerr::kFailed;
        return;
    }
    const int NS = IWORK(EP[8]);
    for (int k = 1; k <= NS; ++k) {
        RWORK(TP[20] + k) = RWORK(TP[20] + k) / TOTM;
        RWORK(TP[19] + k) = RWORK(EP[74] + k) / TOTN;
    }
    RWORK(TP[11]) = TOTM / TOTN;

    double H = 0.0, S = 0.0, V = 0.0;
    kend = 0;
    for (int m = 1; m <= NP; ++m) {
        const int kbeg = kend + 1;
        kend += IWORK(EP[30] + m);
        const double TM = RWORK(TP[12] + m);
        for (int k = kbeg; k <= kend; ++k) {
            double hk = RWORK(TP[16] + k) + RWORK(TP[14] + k);
            double sk = RWORK(TP[17] + k);
            const double xk = RWORK(EP[77] + k);
            if (xk > XMIN) sk = sk - R * std::log(xk);
            const double rho = RWORK(TP[13] + k);
            const double wk = RWORK(TP[15] + k);
            double vk;
            if (rho == 0.0) {
                sk = sk - RLNP;
                vk = R * C * TM / P;
            } else {
                hk = hk + (P - P0) * kPvFactor * wk / (rho * C);
                vk = wk * kVolFactor / rho;
            }
            const double nk = RWORK(EP[74] + k);
            H = H + hk * nk;
            S = S + sk * nk;
            V = V + vk * nk;
        }
    }
    RWORK(TP[7]) = H * C * 1.0e6 / TOTM;
    RWORK(TP[8]) = S * C * 1.0e3 / TOTM;
    RWORK(TP[10]) = V * 1.0e3 / TOTM;
    RWORK(TP[9]) = RWORK(TP[7]) - P * RWORK(TP[10]);

    st.tp_last_t.put(T);
    st.tp_last_p.put(P);
}

void VQTPRP(int NSMAX, int NIWORK, int NRWORK, int NXWORK, NameView SNAMES, IView IWORK, RView RWORK,
            RView XWORK) {
    (void)NIWORK;
    (void)NRWORK;
    const double C = RWORK(TP[2]);
    const double P0 = RWORK(TP[3]);
    const double R = RWORK(TP[4]);
    const double P = RWORK(TP[5]);
    const double RLNP = R * std::log(P / P0);
    const int NP = IWORK(EP[7]);

    int kend = 0;
    for (int m = 1; m <= NP; ++m) {
        const int kbeg = kend + 1;
        kend += IWORK(EP[30] + m);
        const double TM = RWORK(TP[12] + m);
        const double RT = R * TM;
        for (int k = kbeg; k <= kend; ++k) {
            const int itab = IWORK(SP[6] + k);
            if (itab < 0) {
                VQTGHS(SNAMES(k), TM, RWORK(TP[16] + k), RWORK(TP[17] + k));
            } else {
                VQTIHS(NSMAX, NXWORK, XWORK, itab, TM, RWORK(TP[16] + k), RWORK(TP[17] + k));
            }
            double h = RWORK(TP[16] + k) + RWORK(TP[14] + k);
            double s = RWORK(TP[17] + k);
            const double rho = RWORK(TP[13] + k);
            if (rho == 0.0) {
                s = s - RLNP;
            } else {
                h = h + (P - P0) * kPvFactor * RWORK(TP[15] + k) / (rho * C);
            }
            RWORK(EP[57] + k) = (1000.0 * h - TM * s) / RT;
        }
    }
}

namespace {

// One free-format real from the terminal. Returns 1 when a value was read,
// 0 at the end of input (value untouched), -1 when the line is unreadable.
int read_terminal_real(double& value) {
    std::string line;
    for (;;) {
        if (!units::read_terminal_line(line)) return 0;
        std::size_t a = line.find_first_not_of(" \t\r");
        if (a == std::string::npos) continue;  // a blank record: the read goes on to the next
        std::size_t b = line.find_first_of(" \t\r,/", a);
        std::string tok = line.substr(a, b == std::string::npos ? std::string::npos : b - a);
        if (tok.empty()) return 1;  // a null value leaves the variable as it was
        for (char& ch : tok)
            if (ch == 'd' || ch == 'D') ch = 'E';
        const char* p = tok.c_str();
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        if (end == p || *end != '\0') return -1;
        value = v;
        return 1;
    }
}

}  // namespace

void VQTGHS(std::string_view SNAME, double T, double& H, double& S) {
    // Unit 0 of the terminal block means the user's console.
    const int LT = VQTERM.terminal == 0 ? units::kStdout : VQTERM.terminal;
    std::ostream& os = units::text(LT);
    units::write_line(LT, "");
    units::write_line(LT, " Enter JANNAF table data at " + fmt::fixed(T, 7, 1) + "K, 1 atm. for " +
                              std::string(SNAME));

    for (;;) {
        units::write_line(LT, "");
        os << "    enthalpy above 298.15K (kcal/mol)?  " << std::flush;
        const int got = read_terminal_real(H);
        if (got >= 0) break;
        VQDERR();
    }
    for (;;) {
        os << "    entropy (cal/mol-K)?  " << std::flush;
        const int got = read_terminal_real(S);
        if (got < 0) {
            VQDERR();
            continue;
        }
        // At the end of input nothing more can be asked: keep what S holds.
        if (got == 0) break;
        if (S <= 0.0) {
            units::write_line(LT, " The entropy must be positive.");
            units::write_line(LT, "");
            continue;
        }
        break;
    }
}

}  // namespace mx
