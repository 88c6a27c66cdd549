// Layout of the solver's work arrays (slot names in vqlib/slots.h): four
// layers, each set-up routine reserving its own share at the end and letting
// the next inner layer place itself first. Every layer checks that the lengths it received are
// exactly what it needs.
#include <algorithm>
#include <initializer_list>
#include <string>

#include "io/format.h"
#include "io/stop.h"
#include "io/units.h"
#include "vqlib/blocks.h"
#include "vqlib/vqlib.h"

namespace mx {

namespace {

// Consecutive placement of the items of one layer in one array.
struct Placer {
    int pos;  // last entry used so far
    // A scalar item: the slot is the entry itself.
    int scalar() { return ++pos; }
    // An array item: the slot is the entry before its first element.
    int array(int len) {
        // With pos = 10 and len = 3 the slot is 10, the elements are entries 11 to 13, and pos
        // becomes 13.
        int slot = pos;
        pos += len;
        return slot;
    }
    // A matrix item with leading dimension ld and ncol columns:
    // element (i, j) at slot + i + ld*j.
    int matrix(int ld, int ncol) {
        // The slot lies one column back because j starts at 1. With pos = 10, ld = 3 and ncol = 2
        // it is 7, so element (1, 1) is entry 7 + 1 + 3 = 11 and (3, 2) is 7 + 3 + 6 = 16, the new
        // pos.
        int slot = pos - ld;
        pos += ld * ncol;
        return slot;
    }
};

// Reports a layer whose placement did not end on the length it was given, then stops the run with
// code 1. The total printed is the last entry the placement reached.
void dimension_error(int lout, const char* who, int NAMAX, int NPMAX, int NSMAX, const char* count_text,
                     int total) {
    std::string line = std::string(" ") + who + " dimensioning error for NAMAX =" + fmt::integer(NAMAX, 3) +
                       "  NPMAX =" + fmt::integer(NPMAX, 3) + "  NSMAX =" + fmt::integer(NSMAX, 3);
    units::write_line(lout, "");
    units::write_line(lout, line);
    units::write_line(lout, "");
    units::write_line(lout, std::string(count_text) + fmt::integer(total, 6));
    stop_run(1);
}

}  // namespace

// Outermost layer. It takes its integer share off the end, passes the rest inward and fills its
// own slots once the inner layers are placed. It has no real entries of its own, so NRWORK goes on
// unchanged.
void VQSPTS(int NAMAX, int NPMAX, int NSMAX, int NIWORK, int NRWORK, int NXWORK, RView RWORK, int LOUT) {
    // The share must match the placements below: 5 scalars, three arrays of NSMAX and one matrix.
    // For NAMAX = 2 and NSMAX = 3 that is 5 + 9 + 6 = 20. A new item needs both a placement and a
    // larger share.
    int niw = NIWORK - (5 + 3 * NSMAX + NAMAX * NSMAX);
    int nrw = NRWORK;
    VQRPTS(NAMAX, NPMAX, NSMAX, niw, nrw, NXWORK, RWORK, LOUT);

    Placer ip{niw};
    for (int n : {sp::reserved_1, sp::reserved_2, sp::reserved_3, sp::reserved_4, sp::reserved_5}) SP[n] = ip.scalar();
    SP[sp::table_index] = ip.array(NSMAX);
    SP[sp::reserved_matrix] = ip.matrix(NAMAX, NSMAX);
    // Not a position but the leading dimension itself, kept in the slot table so that users of the
    // matrix can compute its element offsets.
    SP[sp::reserved_matrix_ld] = NAMAX;
    SP[sp::reserved_9] = ip.array(NSMAX);
    SP[sp::reserved_10] = ip.array(NSMAX);
    // Placement starts at NIWORK minus the share, so this test fails only when share and
    // placements disagree. A wrong length from the caller shows up in VQEPTS, where placement
    // starts at 0.
    if (ip.pos != NIWORK) dimension_error(LOUT, "VQSET", NAMAX, NPMAX, NSMAX, "  NIWORK should be", ip.pos);
}

void VQRPTS(int NAMAX, int NPMAX, int NSMAX, int NIWORK, int NRWORK, int NXWORK, RView RWORK, int LOUT) {
    int niw = NIWORK - 8;
    // Nine real scalars and three species arrays; two of the arrays hold the mols of the bracket
    // ends in VQROPX.
    int nrw = NRWORK - (9 + 3 * NSMAX);
    VQTPTS(NAMAX, NPMAX, NSMAX, niw, nrw, NXWORK, RWORK, LOUT);

    Placer ip{niw};
    for (int n : {rp::reserved_1, rp::reserved_2, rp::reserved_3, rp::adjustments, rp::total_passes, rp::reserved_6,
                  rp::reserved_7, rp::reserved_8})
        RP[n] = ip.scalar();
    if (ip.pos != NIWORK) dimension_error(LOUT, "VQROP", NAMAX, NPMAX, NSMAX, "  NIWORK error: NIWX = ", ip.pos);

    // The local rp does not hide the namespace: a name in front of :: is looked up only among
    // namespaces, types and templates, so rp::t_estimate still means the slot name.
    Placer rp{nrw};
    for (int n : {rp::t_estimate, rp::sound_speed, rp::wave_speed, rp::unburned_enthalpy, rp::unburned_pressure,
                  rp::reserved_14, rp::unburned_volume, rp::reserved_16, rp::reserved_17})
        RP[n] = rp.scalar();
    RP[rp::sound_saved_mols] = rp.array(NSMAX);
    RP[rp::high_mols] = rp.array(NSMAX);
    RP[rp::low_mols] = rp.array(NSMAX);
    if (rp.pos != NRWORK) dimension_error(LOUT, "VQROP", NAMAX, NPMAX, NSMAX, "  NRWORK should be = ", rp.pos);
}

void VQTPTS(int NAMAX, int NPMAX, int NSMAX, int NIWORK, int NRWORK, int NXWORK, RView RWORK, int LOUT) {
    int niw = NIWORK - 1;
    // Ten scalars, two arrays per phase and seven per species. For NPMAX = 2 and NSMAX = 3 the
    // share is 10 + 4 + 21 = 35 entries.
    int nrw = NRWORK - (10 + 2 * NPMAX + 7 * NSMAX);
    VQEPTS(NAMAX, NPMAX, NSMAX, niw, nrw, NXWORK, RWORK, LOUT);

    Placer ip{niw};
    TP[tp::composition] = ip.scalar();
    if (ip.pos != NIWORK) dimension_error(LOUT, "VQTP", NAMAX, NPMAX, NSMAX, "  NIWORK error; NIWX =", ip.pos);

    Placer rp{nrw};
    for (int n : {tp::joules_per_cal, tp::ref_pressure, tp::gas_constant, tp::pressure, tp::temperature, tp::enthalpy,
                  tp::entropy, tp::energy, tp::volume, tp::molar_mass})
        TP[n] = rp.scalar();
    TP[tp::phase_temperatures] = rp.array(NPMAX);
    for (int n : {tp::densities, tp::enthalpies_298, tp::species_molar_mass, tp::sensible_enthalpies, tp::entropies})
        TP[n] = rp.array(NSMAX);
    TP[tp::phase_molar_mass] = rp.array(NPMAX);
    TP[tp::mole_fractions] = rp.array(NSMAX);
    TP[tp::mass_fractions] = rp.array(NSMAX);
    if (rp.pos != NRWORK) dimension_error(LOUT, "VQTP", NAMAX, NPMAX, NSMAX, "  NRWORK error; NRWX =", rp.pos);

    // The constants can be stored only now that their slots are set. The f suffix keeps
    // single-precision values, which differ from the double literals after about seven digits, so
    // dropping it would shift results slightly.
    RWORK(TP[tp::joules_per_cal]) = static_cast<double>(4.184f);   // J per cal
    RWORK(TP[tp::ref_pressure]) = 101325.0;                        // reference pressure, Pa
    RWORK(TP[tp::gas_constant]) = static_cast<double>(1.987165f);  // gas constant, cal/(mol K)
}

// Innermost layer, placed from entry 1 of both arrays. What the outer layers left over must equal
// its need exactly; spare length is an error just as a shortage is.
void VQEPTS(int NAMAX, int NPMAX, int NSMAX, int NIWORK, int NRWORK, int /*NXWORK*/, RView RWORK, int LOUT) {
    // Order of the system matrix and length of its right-hand side. NAMAX = 3 gives 8 with NPMAX =
    // 5 and 6 with NPMAX = 2.
    const int M = NAMAX + std::max(NAMAX, NPMAX);

    Placer ip{0};
    for (int n : {ep::status, ep::monitor_level, ep::passes, ep::monitor_unit, ep::n_elements, ep::n_basis,
                  ep::n_phases, ep::n_species})
        EP[n] = ip.scalar();
    for (int n : {ep::basis_elements, ep::saved_elements, ep::basis_species, ep::partners, ep::redist_saved_basis,
                  ep::best_basis, ep::saved_basis, ep::conditioned_basis})
        EP[n] = ip.array(NAMAX);
    EP[ep::redist_list] = ip.array(2 * NAMAX);
    // The extra NAMAX entries serve the artificial columns of the simplex, which numbers the
    // column of element i as NS + i.
    EP[ep::species_status] = ip.array(NSMAX + NAMAX);
    EP[ep::redist_list_status] = ip.array(2 * NAMAX);
    for (int n : {ep::redist_saved_status, ep::best_status, ep::saved_status}) EP[n] = ip.array(NSMAX);
    EP[ep::phase_present] = ip.array(NPMAX);
    EP[ep::stepped_present] = ip.array(NPMAX);
    EP[ep::simplex_list] = ip.array(NAMAX);
    EP[ep::newton_phases] = ip.array(NPMAX);
    EP[ep::species_phase] = ip.array(NSMAX);
    // Each species has its atoms in one contiguous column, which the simplex relies on when it
    // takes a view of a whole column.
    EP[ep::atoms] = ip.matrix(NAMAX, NSMAX);
    EP[ep::atoms_ld] = NAMAX;
    EP[ep::phase_species] = ip.array(NPMAX);
    if (ip.pos != NIWORK) dimension_error(LOUT, "VQEQLB", NAMAX, NPMAX, NSMAX, "  NIWORK error; NIWX =", ip.pos);

    Placer rp{0};
    for (int n : {ep::tolerance, ep::huge, ep::reserved_33, ep::reserved_34, ep::reserved_35}) EP[n] = rp.scalar();
    EP[ep::system] = rp.matrix(M, M);
    EP[ep::system_ld] = M;
    EP[ep::coupling] = rp.matrix(2 * NAMAX, 2 * NAMAX);
    EP[ep::coupling_ld] = 2 * NAMAX;
    EP[ep::partner_coefs] = rp.array(NAMAX);
    EP[ep::conditioning] = rp.matrix(NAMAX, NAMAX);
    EP[ep::conditioning_ld] = NAMAX;
    EP[ep::atom_sums] = rp.matrix(NAMAX, NPMAX);
    EP[ep::atom_sums_ld] = NAMAX;
    EP[ep::cond_atom_sums] = rp.matrix(NAMAX, NPMAX);
    EP[ep::cond_atom_sums_ld] = NAMAX;
    EP[ep::phase_mol_step] = rp.array(NPMAX);
    EP[ep::potential_step] = rp.array(NAMAX);
    EP[ep::phase_potential_step] = rp.array(NAMAX);
    EP[ep::sensitivities] = rp.matrix(NAMAX, NPMAX);
    EP[ep::sensitivities_ld] = NAMAX;
    EP[ep::redist_residuals] = rp.array(NAMAX);
    EP[ep::potentials] = rp.array(NAMAX);
    EP[ep::redist_saved_potentials] = rp.array(NAMAX);
    EP[ep::best_potentials] = rp.array(NAMAX);
    EP[ep::simplex_costs] = rp.array(NSMAX);
    EP[ep::g_rt] = rp.array(NSMAX);
    EP[ep::pop_errors] = rp.array(NAMAX);
    EP[ep::cond_pop_errors] = rp.array(NAMAX);
    EP[ep::populations] = rp.array(NAMAX);
    EP[ep::cond_populations] = rp.array(NAMAX);
    EP[ep::phase_mols] = rp.array(NPMAX);
    EP[ep::coupling_inverse] = rp.matrix(2 * NAMAX, 2 * NAMAX);
    EP[ep::coupling_inverse_ld] = 2 * NAMAX;
    EP[ep::newton_matrix] = rp.matrix(NAMAX, NAMAX);
    EP[ep::newton_matrix_ld] = NAMAX;
    EP[ep::redist_constraints] = rp.matrix(NAMAX, 2 * NAMAX);
    EP[ep::redist_constraints_ld] = NAMAX;
    EP[ep::descent_direction] = rp.array(NAMAX);
    EP[ep::ascent_direction] = rp.array(NPMAX);
    EP[ep::redist_saved_mols] = rp.array(NSMAX);
    EP[ep::best_mols] = rp.array(NSMAX);
    EP[ep::saved_mols] = rp.array(NSMAX);
    // As long as the status array, since the simplex also keeps levels for its artificial columns
    // here.
    EP[ep::species_mols] = rp.array(NSMAX + NAMAX);
    EP[ep::simplex_multipliers] = rp.array(NAMAX);
    // Must stay as long as the system matrix has rows, because the two are solved together.
    EP[ep::rhs] = rp.array(M);
    EP[ep::mol_fractions] = rp.array(NSMAX);
    EP[ep::saved_mol_fractions] = rp.array(NSMAX);
    EP[ep::redist_levels] = rp.array(2 * NAMAX);
    EP[ep::phase_fraction_sums] = rp.array(NPMAX);
    if (rp.pos != NRWORK) dimension_error(LOUT, "VQEQLB", NAMAX, NPMAX, NSMAX, "  NRWORK error; NRWX =", rp.pos);

    RWORK(EP[ep::tolerance]) = static_cast<double>(1.0e-12f);

    // HUGE is read from its slot and not stored here. The run stops unless VQUEXP gives the same
    // value back.
    double huge = RWORK(EP[ep::huge]);
    if (VQUEXP(huge) != huge) {
        units::write_line(LOUT, "");
        units::write_line(LOUT, " Error setting HUGE in VQUEXP");
        stop_run(1);
    }
}

// Only writes to the terminal and returns, so the caller keeps control and can ask for the input
// again.
void VQDERR() {
    units::write_line(VQTERM->terminal, "");
    units::write_line(VQTERM->terminal, " Data input error; try again.");
}

}  // namespace mx
