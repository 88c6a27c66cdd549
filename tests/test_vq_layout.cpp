/*
 * Checks how the solver's integer and real work arrays are carved into consecutive pieces, and
 * that the lengths asked of a caller agree with that carving. The fixture runs VQSPTS on an array
 * it owns, turning a FatalStop into a return value and collecting messages in a string. The tests
 * then read the global slot blocks EP, TP, RP and SP and walk them in order, each layer starting
 * one entry after the last one ended. Closed formulas for the two lengths serve as an independent
 * reference, and the EQLEN tests tie the interface's own lengths to them. Entry numbers count from
 * 1.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "eqlib/eqlib.h"
#include "io/stop.h"
#include "io/units.h"
#include "vqlib/vqlib.h"
#include "vqlib/state.h"

using namespace mx;

namespace {

// Given both to units::capture and to VQSPTS. The two uses must agree, or the stop messages would
// not reach log and the text comparisons would fail.
constexpr int kUnit = 14;

// Each test gets a fresh fixture, so log and rw start empty, and SetUp clears the solver state
// that would otherwise carry over from a test run earlier in the same process. Within one test
// nothing is reset between calls of setup, which the repeated set-up tests rely on.
class VqLayout : public ::testing::Test {
protected:
    void SetUp() override {
        units::reset();
        reset_solver_state();
        units::capture(kUnit, &log);
    }
    // The capture was given the address of log, a member of this fixture, so the units are reset
    // while that string still exists.
    void TearDown() override { units::reset(); }

    // Runs the outer set-up; returns true when it stopped the run.
    bool setup(int na, int np, int ns, int niw, int nrw, double huge = 1.0e33) {
        rw.assign(static_cast<std::size_t>(nrw > 0 ? nrw : 1), 0.0);
        // The caller supplies this value, so it must be in place before VQSPTS runs. Entry numbers
        // count from 1 and the vector from 0, hence the subtraction. The assign above wipes the
        // array on every call, so nothing survives in rw from one set-up to the next.
        rw[ep::huge_entry - 1] = huge;
        try {
            VQSPTS(na, np, ns, niw, nrw, 0, RView(rw), kUnit);
        } catch (const FatalStop& s) {
            // A stop has to carry a nonzero status. The check is not fatal, so the caller still
            // gets true and goes on to compare the message.
            EXPECT_NE(s.status, 0);
            return true;
        }
        return false;
    }

    std::string log;
    std::vector<double> rw;
};

// Sum of the integer items of all four layers. The constant 22 is 8 core scalars, 1 for TP, 8 for
// RP and 5 for SP; the two na * ns terms are the atoms matrix and the SP matrix. For (3, 1, 8)
// this is 22 + 42 + 4 + 64 + 48 = 180. An item added to a layer has to be added here too.
int niwork(int na, int np, int ns) { return 22 + 14 * na + 4 * np + 8 * ns + 2 * na * ns; }
// Sum of the real items. Here m is the order of the square system matrix, whose m * m entries and
// right-hand side of m entries give the last two terms. For (3, 1, 8), m is 6 and the sum is 24 +
// 48 + 6 + 144 + 108 + 9 + 36 + 6 = 381.
int nrwork(int na, int np, int ns) {
    int m = na + std::max(na, np);
    return 24 + 16 * na + 6 * np + 18 * ns + 12 * na * na + 3 * na * np + m * m + m;
}

// An item of a layer as the set-up places it: a scalar (its entry), an
// array (entry before its first element) or a matrix with the leading
// dimension in the slot after it.
struct Item {
    enum Kind { kScalar, kArray, kMatrix } kind;
    int slot;
    int length;  // entries taken
};
Item scalar(int slot) { return {Item::kScalar, slot, 1}; }
Item array(int slot, int n) { return {Item::kArray, slot, n}; }
Item matrix(int slot, int n) { return {Item::kMatrix, slot, n}; }

// Checks that the items of one array follow each other from entry `first`
// with no gap; returns the last entry used.
template <int N>
int expect_consecutive(const SlotBlock<N>& block, int first, std::initializer_list<Item> items, int ld_of_matrix(int)) {
    // Holds the entry at which the coming item must begin. The items therefore have to be listed
    // in storage order, not in slot order.
    int next = first;
    for (const Item& it : items) {
        int at = block[it.slot];
        // An array's slot holds the entry before its first element, so that element k is at slot
        // value + k.
        if (it.kind == Item::kArray) at += 1;
        // Element (i, j) of a matrix is at slot value + i + ld * j, so element (1, 1) lies 1 + ld
        // past the slot value. In the worked example atoms begins at entry 94 with ld 3, so its
        // slot holds 90. The value can be negative: system begins at entry 6 with ld 6 and its
        // slot holds -1.
        if (it.kind == Item::kMatrix) at += 1 + ld_of_matrix(it.slot);
        EXPECT_EQ(at, next) << "slot " << it.slot;
        // Continues from where the item really is, not from where it was expected, so one shifted
        // item gives one failure and not a failure for each item after it.
        next = at + it.length;
    }
    return next - 1;
}

}  // namespace

// Takes one small case, 3 elements, 1 phase and 8 species, through all layers. The integer array
// is filled as core 1 to 118, TP 119, RP 120 to 127 and SP 128 to 180; the real array as core 1 to
// 280, TP 281 to 348 and RP 349 to 381.
TEST_F(VqLayout, WorkedExample) {
    ASSERT_EQ(niwork(3, 1, 8), 180);
    ASSERT_EQ(nrwork(3, 1, 8), 381);
    ASSERT_FALSE(setup(3, 1, 8, 180, 381)) << log;
    EXPECT_EQ(log, "");
    const int na = 3, np = 1, ns = 8, m = 6;
    // The leading dimension is read from the slot after the matrix. The lambda must stay without
    // captures, since expect_consecutive takes a plain function pointer.
    auto ld = [](int slot) { return EP[slot + 1]; };
    const int core_i = expect_consecutive(*EP, 1,
                                          {scalar(ep::status),
                                           scalar(ep::monitor_level),
                                           scalar(ep::passes),
                                           scalar(ep::monitor_unit),
                                           scalar(ep::n_elements),
                                           scalar(ep::n_basis),
                                           scalar(ep::n_phases),
                                           scalar(ep::n_species),
                                           array(ep::basis_elements, na),
                                           array(ep::saved_elements, na),
                                           array(ep::basis_species, na),
                                           array(ep::partners, na),
                                           array(ep::redist_saved_basis, na),
                                           array(ep::best_basis, na),
                                           array(ep::saved_basis, na),
                                           array(ep::conditioned_basis, na),
                                           array(ep::redist_list, 2 * na),
                                           array(ep::species_status, ns + na),
                                           array(ep::redist_list_status, 2 * na),
                                           array(ep::redist_saved_status, ns),
                                           array(ep::best_status, ns),
                                           array(ep::saved_status, ns),
                                           array(ep::phase_present, np),
                                           array(ep::stepped_present, np),
                                           array(ep::simplex_list, na),
                                           array(ep::newton_phases, np),
                                           array(ep::species_phase, ns),
                                           matrix(ep::atoms, na * ns),
                                           array(ep::phase_species, np)},
                                          ld);
    const int core_r = expect_consecutive(*EP, 1,
                                          {scalar(ep::tolerance),
                                           scalar(ep::huge),
                                           scalar(ep::reserved_33),
                                           scalar(ep::reserved_34),
                                           scalar(ep::reserved_35),
                                           matrix(ep::system, m * m),
                                           matrix(ep::coupling, 4 * na * na),
                                           array(ep::partner_coefs, na),
                                           matrix(ep::conditioning, na * na),
                                           matrix(ep::atom_sums, na * np),
                                           matrix(ep::cond_atom_sums, na * np),
                                           array(ep::phase_mol_step, np),
                                           array(ep::potential_step, na),
                                           array(ep::phase_potential_step, na),
                                           matrix(ep::sensitivities, na * np),
                                           array(ep::redist_residuals, na),
                                           array(ep::potentials, na),
                                           array(ep::redist_saved_potentials, na),
                                           array(ep::best_potentials, na),
                                           array(ep::simplex_costs, ns),
                                           array(ep::g_rt, ns),
                                           array(ep::pop_errors, na),
                                           array(ep::cond_pop_errors, na),
                                           array(ep::populations, na),
                                           array(ep::cond_populations, na),
                                           array(ep::phase_mols, np),
                                           matrix(ep::coupling_inverse, 4 * na * na),
                                           matrix(ep::newton_matrix, na * na),
                                           matrix(ep::redist_constraints, 2 * na * na),
                                           array(ep::descent_direction, na),
                                           array(ep::ascent_direction, np),
                                           array(ep::redist_saved_mols, ns),
                                           array(ep::best_mols, ns),
                                           array(ep::saved_mols, ns),
                                           array(ep::species_mols, ns + na),
                                           array(ep::simplex_multipliers, na),
                                           array(ep::rhs, m),
                                           array(ep::mol_fractions, ns),
                                           array(ep::saved_mol_fractions, ns),
                                           array(ep::redist_levels, 2 * na),
                                           array(ep::phase_fraction_sums, np)},
                                          ld);
    EXPECT_EQ(core_i, 118);
    EXPECT_EQ(core_r, 280);
    EXPECT_EQ(EP[ep::basis_elements], 8);
    EXPECT_EQ(EP[ep::huge], ep::huge_entry);
    // The walk above uses each leading dimension only together with its matrix's slot value, so
    // two errors that cancel would pass it. Here the dimensions are checked by themselves.
    for (auto [slot, value] : {std::pair{ep::atoms_ld, na},
                               {ep::system_ld, m},
                               {ep::coupling_ld, 2 * na},
                               {ep::conditioning_ld, na},
                               {ep::atom_sums_ld, na},
                               {ep::cond_atom_sums_ld, na},
                               {ep::sensitivities_ld, na},
                               {ep::coupling_inverse_ld, 2 * na},
                               {ep::newton_matrix_ld, na},
                               {ep::redist_constraints_ld, na}})
        EXPECT_EQ(EP[slot], value) << slot;

    // The outer layers follow the core in the order TP, RP, SP.
    auto none = [](int) { return 0; };
    const int tp_i = expect_consecutive(*TP, core_i + 1, {scalar(tp::composition)}, none);
    const int tp_r = expect_consecutive(
        *TP, core_r + 1,
        {scalar(tp::joules_per_cal), scalar(tp::ref_pressure), scalar(tp::gas_constant), scalar(tp::pressure),
         scalar(tp::temperature), scalar(tp::enthalpy), scalar(tp::entropy), scalar(tp::energy), scalar(tp::volume),
         scalar(tp::molar_mass), array(tp::phase_temperatures, np), array(tp::densities, ns),
         array(tp::enthalpies_298, ns), array(tp::species_molar_mass, ns), array(tp::sensible_enthalpies, ns),
         array(tp::entropies, ns), array(tp::phase_molar_mass, np), array(tp::mole_fractions, ns),
         array(tp::mass_fractions, ns)},
        none);
    const int rp_i = expect_consecutive(
        *RP, tp_i + 1,
        {scalar(rp::reserved_1), scalar(rp::reserved_2), scalar(rp::reserved_3), scalar(rp::adjustments),
         scalar(rp::total_passes), scalar(rp::reserved_6), scalar(rp::reserved_7), scalar(rp::reserved_8)},
        none);
    const int rp_r = expect_consecutive(
        *RP, tp_r + 1,
        {scalar(rp::t_estimate), scalar(rp::sound_speed), scalar(rp::wave_speed), scalar(rp::unburned_enthalpy),
         scalar(rp::unburned_pressure), scalar(rp::reserved_14), scalar(rp::unburned_volume), scalar(rp::reserved_16),
         scalar(rp::reserved_17), array(rp::sound_saved_mols, ns), array(rp::high_mols, ns), array(rp::low_mols, ns)},
        none);
    auto sp_ld = [](int slot) { return SP[slot + 1]; };
    const int sp_i = expect_consecutive(
        *SP, rp_i + 1,
        {scalar(sp::reserved_1), scalar(sp::reserved_2), scalar(sp::reserved_3), scalar(sp::reserved_4),
         scalar(sp::reserved_5), array(sp::table_index, ns), matrix(sp::reserved_matrix, na * ns),
         array(sp::reserved_9, ns), array(sp::reserved_10, ns)},
        sp_ld);
    EXPECT_EQ(SP[sp::reserved_matrix_ld], na);
    // The last entry used equals the length passed in, for integers here and for reals below, so
    // no entry is left over at the end of either array.
    EXPECT_EQ(sp_i, 180);
    EXPECT_EQ(rp_r, 381);

    // The set-up also stores constants in rw. The expected values are single-precision numbers
    // widened to double, such as 1e-12 and 4.184 rounded to float, so the exact comparison would
    // fail if the constants were stored at full double precision.
    EXPECT_EQ(rw[EP[ep::tolerance] - 1], 9.999999960041972e-13);
    EXPECT_EQ(rw[TP[tp::joules_per_cal] - 1], 4.184000015258789);
    EXPECT_EQ(rw[TP[tp::ref_pressure] - 1], 101325.0);
    EXPECT_EQ(rw[TP[tp::gas_constant] - 1], 1.9871649742126465);
}

TEST_F(VqLayout, MatrixGrowsWhenPhasesOutnumberElements) {
    ASSERT_FALSE(setup(2, 3, 4, niwork(2, 3, 4), nrwork(2, 3, 4))) << log;
    EXPECT_EQ(EP[ep::system_ld], 5);
    // The system matrix begins at entry 6, after five scalars, and takes 5 * 5 entries, so the
    // first element of coupling must be at 31.
    EXPECT_EQ(EP[ep::coupling] + 1 + EP[ep::coupling_ld], 6 + 25);
    // Swapping the counts gives 3 + max(3, 2) = 6. This second call in the same test also shows
    // that a new set-up replaces the earlier dimensions.
    ASSERT_FALSE(setup(3, 2, 4, niwork(3, 2, 4), nrwork(3, 2, 4))) << log;
    EXPECT_EQ(EP[ep::system_ld], 6);
}

TEST_F(VqLayout, WrongLengthsStopWithTheCoreLayerMessage) {
    const std::string head = "\n VQEQLB dimensioning error for NAMAX =  3  NPMAX =  1  NSMAX =  8\n\n";
    // The lengths must match exactly: one entry too many stops the run just as one too few does.
    // The number in the message is the core layer's share, 118 or 280, not the full 180 or 381.
    EXPECT_TRUE(setup(3, 1, 8, 181, 381));
    EXPECT_EQ(log, head + "  NIWORK error; NIWX =   118\n");
    log.clear();
    EXPECT_TRUE(setup(3, 1, 8, 179, 381));
    EXPECT_EQ(log, head + "  NIWORK error; NIWX =   118\n");
    log.clear();
    EXPECT_TRUE(setup(3, 1, 8, 180, 380));
    EXPECT_EQ(log, head + "  NRWORK error; NRWX =   280\n");
}

TEST_F(VqLayout, SecondSetUpChecksHuge) {
    ASSERT_FALSE(setup(3, 1, 8, 180, 381, 1.0e33));
    ASSERT_FALSE(setup(3, 1, 8, 180, 381, 1.0e33));
    EXPECT_EQ(log, "");
    // Only HUGE differs from the two accepted calls. Since rw is refilled each time, the value is
    // not being compared with one left in the array.
    EXPECT_TRUE(setup(3, 1, 8, 180, 381, 1.0e30));
    EXPECT_EQ(log, "\n Error setting HUGE in VQUEXP\n");
}

// Uses no fixture, so it resets the units itself, before the capture and again while the local
// string is still alive.
TEST(VqDerr, WritesOnTerminalUnit) {
    units::reset();
    std::string out;
    units::capture(VQTERM->terminal, &out);
    VQDERR();
    units::reset();
    EXPECT_EQ(out, "\n Data input error; try again.\n");
}

// With 9 species and no constraint, the integers after NIWORK are 27 + 9 + 9, giving 194 + 45 =
// 239. The reals after NRWORK are 9 + 27 + 126 + 54 + 9 and 19 scalars, giving 399 + 244 = 643.
// Unlike the array slots of EP, these pointers name the first entry itself, so composition starts
// at 195.
TEST(EqLen, WorkedExampleAndConstraint) {
    int li = 0, lr = 0;
    EQLEN(3, 9, 0, li, lr);
    EXPECT_EQ(IPAR[ipar::kNIWORK], 194);
    EXPECT_EQ(IPAR[ipar::kNRWORK], 399);
    EXPECT_EQ(li, 239);
    EXPECT_EQ(lr, 643);
    EXPECT_EQ(IPAR[ipar::kComposition], 195);
    EXPECT_EQ(IPAR[ipar::kRangeCounts], 195 + 27);
    EXPECT_EQ(IPAR[ipar::kConSpecies], 195 + 27 + 9);
    EXPECT_EQ(IPAR[ipar::kRangeCountsReal], 400);
    EXPECT_EQ(IPAR[ipar::kRangeBounds], 409);
    EXPECT_EQ(IPAR[ipar::kFitCoefficients], 436);
    EXPECT_EQ(IPAR[ipar::kEntropy0], 436 + 126);
    EXPECT_EQ(IPAR[ipar::kYEq], 436 + 126 + 54);
    const int scalars[] = {ipar::kT0,
                           ipar::kTEq,
                           ipar::kP0,
                           ipar::kPEq,
                           ipar::kS0,
                           ipar::kSEq,
                           ipar::kU0,
                           ipar::kUEq,
                           ipar::kV0,
                           ipar::kVEq,
                           ipar::kW0,
                           ipar::kWEq,
                           ipar::kH0,
                           ipar::kHEq,
                           ipar::kC0,
                           ipar::kCEq,
                           ipar::kDetonationSpeed,
                           ipar::kTEst,
                           ipar::kPEst};
    // The scalars take consecutive entries in the order listed, 625 to 643, and the last one is
    // also the end of the real array.
    for (int k = 0; k < 19; ++k) EXPECT_EQ(IPAR[scalars[k]], 625 + k) << scalars[k];
    EXPECT_EQ(IPAR[ipar::kNXWORK], 643 - 399);
    EXPECT_EQ(IPAR[ipar::kBoundsPerSpecies], 3);
    EXPECT_EQ(IPAR[ipar::kCpTerms], 5);
    EXPECT_EQ(IPAR[ipar::kEnthalpyTerm], 6);
    EXPECT_EQ(IPAR[ipar::kCoefsPerRange], 7);
    EXPECT_EQ(IPAR[ipar::kCoefsPerSpecies], 14);
    EXPECT_EQ(IPAR[ipar::kNP], 1);
    EXPECT_EQ(IPAR[ipar::kNA], 3);

    // A constraint counts as one more element, so NA is 4 and composition grows to 4 * 9 = 36. The
    // real part beyond NRWORK does not depend on NA and stays at 225 + 19.
    EQLEN(3, 9, 1, li, lr);
    EXPECT_EQ(IPAR[ipar::kNA], 4);
    EXPECT_EQ(IPAR[ipar::kNIWORK], niwork(4, 1, 9));
    EXPECT_EQ(IPAR[ipar::kNRWORK], nrwork(4, 1, 9));
    EXPECT_EQ(li, IPAR[ipar::kNIWORK] + 36 + 18);
    EXPECT_EQ(lr, IPAR[ipar::kNRWORK] + 225 + 19);
    EXPECT_EQ(IPAR[ipar::kRangeCounts] - IPAR[ipar::kComposition], 36);
}

// Because VQSPTS accepts only exact lengths, a set-up that does not stop proves that EQLEN and the
// solver agree to the entry. Constraints are passed to the solver as extra elements, ne + nc, with
// a single phase.
TEST_F(VqLayout, InterfaceLengthsAreWhatTheSolverDemands) {
    int li = 0, lr = 0;
    for (int ne : {1, 3, 6}) {
        for (int nc : {0, 2}) {
            EQLEN(ne, 11, nc, li, lr);
            EXPECT_FALSE(setup(ne + nc, 1, 11, IPAR[ipar::kNIWORK], IPAR[ipar::kNRWORK])) << ne << " " << nc << log;
        }
    }
}
