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

// Runs in a fixed order: phase temperatures, species properties from VQTPRP, composition, then
// mols and mass sums, then H, S, V and energy per kg. A failure returns early with the status slot
// set, leaving the mixture properties unwritten by this call.
void VQTP(int NAMAX, int NSMAX, int NIWORK, int NRWORK, int NXWORK, NameView ANAMES, NameView SNAMES,
          IView IWORK, RView RWORK, RView XWORK, int KSTART) {
    VqPersistent& st = *VQSTATE;
    // First call on this thread: zero reference values make a KSTART of 2 fall back to a fresh
    // start at any temperature above 50.
    if (!st.tp_started) {
        st.tp_started = true;
        st.tp_last_t.put(0.0);
        st.tp_last_p.put(0.0);
        st.tp_reuse_dt = 50.0;
        st.tp_reuse_dp = 0.5;
    }

    const double HUGE_ = RWORK(EP[ep::huge]);
    const double XMIN = 1.0 / HUGE_;
    const int NA = IWORK(EP[ep::n_elements]);
    const int NP = IWORK(EP[ep::n_phases]);
    IWORK(EP[ep::passes]) = 0;

    const double C = RWORK(TP[tp::joules_per_cal]);
    const double P0 = RWORK(TP[tp::ref_pressure]);
    const double R = RWORK(TP[tp::gas_constant]);
    const double P = RWORK(TP[tp::pressure]);
    const double RLNP = R * std::log(P / P0);

    // With option -2 the phase temperatures already in RWORK are kept and the single mixture
    // temperature is overwritten with the huge value. Otherwise every phase takes the mixture
    // temperature.
    if (IWORK(TP[tp::composition]) == -2) {
        RWORK(TP[tp::temperature]) = HUGE_;
    } else {
        for (int m = 1; m <= NP; ++m) RWORK(TP[tp::phase_temperatures] + m) = RWORK(TP[tp::temperature]);
    }
    const double T = RWORK(TP[tp::temperature]);

    // Must follow the phase temperatures, which it reads. The sensible enthalpies and entropies it
    // stores are used again in the property sums below.
    VQTPRP(NSMAX, NIWORK, NRWORK, NXWORK, SNAMES, IWORK, RWORK, XWORK);

    // A negative option skips the equilibrium iteration: VQIPMX is called instead, and the basis
    // is reset so that element i stands at position i.
    if (IWORK(TP[tp::composition]) < 0) {
        VQIPMX(NSMAX, NIWORK, NRWORK, SNAMES, IWORK, RWORK);
        IWORK(EP[ep::n_basis]) = NA;
        for (int i = 1; i <= NA; ++i) IWORK(EP[ep::basis_elements] + i) = i;
        IWORK(EP[ep::status]) = kerr::kOk;
    } else if (KSTART == 4) {
        VQIPMX(NSMAX, NIWORK, NRWORK, SNAMES, IWORK, RWORK);
        IWORK(EP[ep::status]) = kerr::kOk;
    } else {
        int kstart = KSTART;
        if (kstart == 2) {
            // Reuses the last solution (3) only for a small step, with the pressure change
            // measured against the new pressure. Going from 1e5 to 2e5 gives 0.5, which is still
            // reused; going from 2e5 back to 1e5 gives 1.0 and starts afresh (1).
            kstart = (std::fabs(T - st.tp_last_t.get()) > st.tp_reuse_dt ||
                      std::fabs(P - st.tp_last_p.get()) / P > st.tp_reuse_dp)
                         ? 1
                         : 3;
        }
        if (kstart == 3) {
            double value = 0.0;
            int kspec = 0;
            VQIESL(NSMAX, NIWORK, NRWORK, SNAMES, IWORK, RWORK, 1, value, kspec);
            if (IWORK(EP[ep::status]) != kerr::kOk) {
                IWORK(EP[ep::status]) = kerr::kEstimateFailed;
                // Recovery hook: only after the re-estimate failed.
                recover_equilibrium(NAMAX, NSMAX, NIWORK, NRWORK, ANAMES, SNAMES, IWORK, RWORK, false);
                if (IWORK(EP[ep::status]) != kerr::kOk) return;
            } else {
                VQEQLB(NAMAX, NSMAX, NIWORK, NRWORK, ANAMES, SNAMES, IWORK, RWORK, 0);
            }
        } else {
            VQEQLB(NAMAX, NSMAX, NIWORK, NRWORK, ANAMES, SNAMES, IWORK, RWORK, 1);
        }
        // Recovery hook: only after the iteration failed on this state.
        if (IWORK(EP[ep::status]) != kerr::kOk)
            recover_equilibrium(NAMAX, NSMAX, NIWORK, NRWORK, ANAMES, SNAMES, IWORK, RWORK, kstart != 3);
        if (IWORK(EP[ep::status]) != kerr::kOk) return;
    }

    // Species mols and masses, phase by phase.
    double TOTN = 0.0;
    double TOTM = 0.0;
    int kend = 0;
    for (int m = 1; m <= NP; ++m) {
        // Species are stored contiguously by phase, so kend carries over between phases: counts of
        // 3 and 1 give species 1-3 and then 4-4. The counts must add up to the species total used
        // by the normalising loop below.
        const int kbeg = kend + 1;
        kend += IWORK(EP[ep::phase_species] + m);
        const double PN = RWORK(EP[ep::phase_mols] + m);
        double PM = 0.0;
        for (int k = kbeg; k <= kend; ++k) {
            const double XN = RWORK(EP[ep::mol_fractions] + k) * PN;
            RWORK(EP[ep::species_mols] + k) = XN;
            const double XM = XN * RWORK(TP[tp::species_molar_mass] + k);
            // Holds the species mass, not yet a fraction, until the division by TOTM after the
            // loop.
            RWORK(TP[tp::mass_fractions] + k) = XM;
            PM += XM;
        }
        TOTN += PN;
        TOTM += PM;
        // An empty phase gets a molar mass of zero instead of a division by zero.
        RWORK(TP[tp::phase_molar_mass] + m) = PN > 0.0 ? PM / PN : 0.0;
    }
    // Both totals are divisors from here on, so a mixture without mols or mass ends as a failure.
    if (TOTM <= 0.0 || TOTN <= 0.0) {
        IWORK(EP[ep::status]) = kerr::kFailed;
        return;
    }
    const int NS = IWORK(EP[ep::n_species]);
    for (int k = 1; k <= NS; ++k) {
        RWORK(TP[tp::mass_fractions] + k) = RWORK(TP[tp::mass_fractions] + k) / TOTM;
        RWORK(TP[tp::mole_fractions] + k) = RWORK(EP[ep::species_mols] + k) / TOTN;
    }
    RWORK(TP[tp::molar_mass]) = TOTM / TOTN;

    double H = 0.0, S = 0.0, V = 0.0;
    kend = 0;
    for (int m = 1; m <= NP; ++m) {
        const int kbeg = kend + 1;
        kend += IWORK(EP[ep::phase_species] + m);
        const double TM = RWORK(TP[tp::phase_temperatures] + m);
        for (int k = kbeg; k <= kend; ++k) {
            double hk = RWORK(TP[tp::sensible_enthalpies] + k) + RWORK(TP[tp::enthalpies_298] + k);
            double sk = RWORK(TP[tp::entropies] + k);
            const double xk = RWORK(EP[ep::mol_fractions] + k);
            // Entropy of mixing within the phase: at a fraction of 0.5 it adds R ln 2, and a pure
            // phase gains nothing. The floor keeps log away from zero fractions.
            if (xk > XMIN) sk = sk - R * std::log(xk);
            const double rho = RWORK(TP[tp::densities] + k);
            const double wk = RWORK(TP[tp::species_molar_mass] + k);
            double vk;
            // A density of exactly zero marks an ideal gas species, which takes the pressure term
            // in its entropy and the volume RT/P. Any other density means an incompressible
            // condensed species.
            if (rho == 0.0) {
                sk = sk - RLNP;
                vk = R * C * TM / P;
            } else {
                // Adds the work of compression, v(P - P0), in kcal/mol. VQTPRP applies the same
                // correction to the Gibbs functions, so the two must change together.
                hk = hk + (P - P0) * kPvFactor * wk / (rho * C);
                vk = wk * kVolFactor / rho;
            }
            const double nk = RWORK(EP[ep::species_mols] + k);
            H = H + hk * nk;
            S = S + sk * nk;
            V = V + vk * nk;
        }
    }
    // kcal to J is 1000 C, and per gram to per kg another 1000, hence 1e6. Entropy is in cal
    // already and needs only 1e3.
    RWORK(TP[tp::enthalpy]) = H * C * 1.0e6 / TOTM;
    RWORK(TP[tp::entropy]) = S * C * 1.0e3 / TOTM;
    RWORK(TP[tp::volume]) = V * 1.0e3 / TOTM;
    // Uses the SI enthalpy and volume just stored, so it must come after both.
    RWORK(TP[tp::energy]) = RWORK(TP[tp::enthalpy]) - P * RWORK(TP[tp::volume]);

    // Reached only on success, so after a failed step the next reuse test still compares with the
    // last completed state.
    st.tp_last_t.put(T);
    st.tp_last_p.put(P);
}

// Fills the sensible enthalpy, entropy and g/RT of every species at its phase's temperature. The
// Gibbs function is that of the pure species at P; no mixing term enters here.
void VQTPRP(int NSMAX, int NIWORK, int NRWORK, int NXWORK, NameView SNAMES, IView IWORK, RView RWORK,
            RView XWORK) {
    (void)NIWORK;
    (void)NRWORK;
    const double C = RWORK(TP[tp::joules_per_cal]);
    const double P0 = RWORK(TP[tp::ref_pressure]);
    const double R = RWORK(TP[tp::gas_constant]);
    const double P = RWORK(TP[tp::pressure]);
    const double RLNP = R * std::log(P / P0);
    const int NP = IWORK(EP[ep::n_phases]);

    int kend = 0;
    for (int m = 1; m <= NP; ++m) {
        const int kbeg = kend + 1;
        kend += IWORK(EP[ep::phase_species] + m);
        const double TM = RWORK(TP[tp::phase_temperatures] + m);
        const double RT = R * TM;
        for (int k = kbeg; k <= kend; ++k) {
            const int itab = IWORK(SP[sp::table_index] + k);
            // A negative table index means there is no table for the species, so its values are
            // asked for at the terminal, on every call.
            if (itab < 0) {
                VQTGHS(SNAMES(k), TM, RWORK(TP[tp::sensible_enthalpies] + k), RWORK(TP[tp::entropies] + k));
            } else {
                VQTIHS(NSMAX, NXWORK, XWORK, itab, TM, RWORK(TP[tp::sensible_enthalpies] + k),
                       RWORK(TP[tp::entropies] + k));
            }
            double h = RWORK(TP[tp::sensible_enthalpies] + k) + RWORK(TP[tp::enthalpies_298] + k);
            double s = RWORK(TP[tp::entropies] + k);
            const double rho = RWORK(TP[tp::densities] + k);
            if (rho == 0.0) {
                s = s - RLNP;
            } else {
                h = h + (P - P0) * kPvFactor * RWORK(TP[tp::species_molar_mass] + k) / (rho * C);
            }
            // h is in kcal/mol and s in cal/mol-K, hence the 1000. With h = -50, s = 50, TM = 1000
            // and R = 1.987 the result is about -50.3.
            RWORK(EP[ep::g_rt] + k) = (1000.0 * h - TM * s) / RT;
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
        // Only the first item of the line counts: "3.5, 7" gives 3.5. A line that starts with a
        // comma or slash gives an empty token, the null value.
        std::size_t b = line.find_first_of(" \t\r,/", a);
        std::string tok = line.substr(a, b == std::string::npos ? std::string::npos : b - a);
        if (tok.empty()) return 1;  // a null value leaves the variable as it was
        // strtod does not know the Fortran exponent letter, so 1.5D2 is read as 1.5E2, which is
        // 150.
        for (char& ch : tok)
            if (ch == 'd' || ch == 'D') ch = 'E';
        const char* p = tok.c_str();
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        // The whole token must be a number: "12abc" is rejected and value keeps its old content.
        if (end == p || *end != '\0') return -1;
        value = v;
        return 1;
    }
}

}  // namespace

// H and S refer to the caller's storage, so a null entry or the end of input keeps what was there.
// The values are for 1 atm; VQTPRP adds the pressure terms afterwards.
void VQTGHS(std::string_view SNAME, double T, double& H, double& S) {
    // Unit 0 of the terminal block means the user's console.
    const int LT = VQTERM->terminal == 0 ? units::kStdout : VQTERM->terminal;
    std::ostream& os = units::text(LT);
    units::write_line(LT, "");
    units::write_line(LT, " Enter JANNAF table data at " + fmt::fixed(T, 7, 1) + "K, 1 atm. for " +
                              std::string(SNAME));

    for (;;) {
        units::write_line(LT, "");
        os << "    enthalpy above 298.15K (kcal/mol)?  " << std::flush;
        const int got = read_terminal_real(H);
        // Leaves on a value or at the end of input; only an unreadable line repeats the question.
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
        // Also tests the old content of S after a null entry, so a slot still holding zero is
        // asked for again.
        if (S <= 0.0) {
            units::write_line(LT, " The entropy must be positive.");
            units::write_line(LT, "");
            continue;
        }
        break;
    }
}

}  // namespace mx
