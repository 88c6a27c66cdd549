#pragma once
// Names of the slots of the solver's four position blocks (vqlib/blocks.h);
// vqlib/setup.cpp lays the items out in this order. I: IWORK, R: RWORK.
// A matrix item has a second slot, `*_ld`, that holds its leading dimension.

namespace mx {

// VQEPTR: the equilibrium core.
namespace ep {
constexpr int status = 1;                // I  status word KERR (kerr::)
constexpr int monitor_level = 2;         // I  0 silent; 1 pass-limit messages; 2 full monitor
constexpr int passes = 3;                // I  pass counter of VQEQLB
constexpr int monitor_unit = 4;          // I  unit of all monitor text
constexpr int n_elements = 5;            // I  NA
constexpr int n_basis = 6;               // I  nB, independent elements (size of the basis)
constexpr int n_phases = 7;              // I  NP
constexpr int n_species = 8;             // I  NS
constexpr int basis_elements = 9;        // I  NAMAX: element of each basis position, dependent ones after nB
constexpr int saved_elements = 10;       // I  NAMAX: element list saved by the basis re-selection
constexpr int basis_species = 11;        // I  NAMAX: basis species of each basis position
constexpr int partners = 12;             // I  NAMAX: partner species of each basis position (-1 not chosen, 0 none)
constexpr int redist_saved_basis = 13;   // I  NAMAX: basis species saved after the last redistribution
constexpr int best_basis = 14;           // I  NAMAX: basis species of the best estimate so far
constexpr int saved_basis = 15;          // I  NAMAX: basis species saved before the redistribution and by re-selection
constexpr int conditioned_basis = 16;    // I  NAMAX: basis species the conditioning matrix was last formed for
constexpr int redist_list = 17;          // I  2 NAMAX: species list of the redistribution
constexpr int species_status = 18;       // I  NSMAX + NAMAX: status of each species, then of each artificial column
constexpr int redist_list_status = 19;   // I  2 NAMAX: working status codes of the redistribution list
constexpr int redist_saved_status = 20;  // I  NSMAX: status codes saved after the last redistribution
constexpr int best_status = 21;          // I  NSMAX: status codes of the best estimate so far
constexpr int saved_status = 22;         // I  NSMAX: status codes saved before the redistribution and by re-selection
constexpr int phase_present = 23;        // I  NPMAX: 1 present, 0 absent
constexpr int stepped_present = 24;      // I  NPMAX: phase-present flags after a phase-mol step
constexpr int simplex_list = 25;         // I  NAMAX: working list of the simplex steps, basis of the redistribution
constexpr int newton_phases = 26;        // I  NPMAX: present phases of a full Newton step
constexpr int species_phase = 27;        // I  NSMAX: phase of each species
constexpr int atoms = 28;                // I  NAMAX x NSMAX: atoms of element i in species j
constexpr int atoms_ld = 29;
constexpr int phase_species = 30;  // I  NPMAX: number of species of each phase
constexpr int tolerance = 31;      // R  convergence tolerance
constexpr int huge = 32;           // R  HUGE, the bounded exponential's largest value
constexpr int huge_entry = 2;      // where the set-up places it: the caller stores HUGE there first
constexpr int reserved_33 = 33;    // R  unused
constexpr int reserved_34 = 34;    // R  unused
constexpr int reserved_35 = 35;    // R  unused
constexpr int system = 36;         // R  M x M: matrix of the linear systems
constexpr int system_ld = 37;
constexpr int coupling = 38;  // R  2 NAMAX x 2 NAMAX: redistribution coupling matrix
constexpr int coupling_ld = 39;
constexpr int partner_coefs = 40;  // R  NAMAX: coefficient of the partner of each basis position
constexpr int conditioning = 41;   // R  NAMAX x NAMAX: inverse of the basis composition matrix
constexpr int conditioning_ld = 42;
constexpr int atom_sums = 43;  // R  NAMAX x NPMAX: atoms of each basis element in each phase
constexpr int atom_sums_ld = 44;
constexpr int cond_atom_sums = 45;  // R  NAMAX x NPMAX: conditioned atom sums of each phase
constexpr int cond_atom_sums_ld = 46;
constexpr int phase_mol_step = 47;        // R  NPMAX: last change of each phase's mols
constexpr int potential_step = 48;        // R  NAMAX: last step of an element-potential-only adjustment
constexpr int phase_potential_step = 49;  // R  NAMAX: potential change of the last phase-mol change
constexpr int sensitivities = 50;         // R  NAMAX x NPMAX: element-potential sensitivities to the phase mols
constexpr int sensitivities_ld = 51;
constexpr int redist_residuals = 52;         // R  NAMAX: constraint residuals of the redistribution
constexpr int potentials = 53;               // R  NAMAX: element potential of each basis position
constexpr int redist_saved_potentials = 54;  // R  NAMAX: element potentials saved after the last redistribution
constexpr int best_potentials = 55;          // R  NAMAX: element potentials of the best estimate so far
constexpr int simplex_costs = 56;            // R  NSMAX: costs of the simplex steps
constexpr int g_rt = 57;                     // R  NSMAX: g/RT of each species
constexpr int pop_errors = 58;               // R  NAMAX: population error of each basis position
constexpr int cond_pop_errors = 59;          // R  NAMAX: conditioned population errors
constexpr int populations = 60;              // R  NAMAX: mols of atoms of each element, by element
constexpr int cond_populations = 61;         // R  NAMAX: conditioned population of each basis position
constexpr int phase_mols = 62;               // R  NPMAX: mols of each phase
constexpr int coupling_inverse = 63;         // R  2 NAMAX x 2 NAMAX: inverse of the coupling matrix
constexpr int coupling_inverse_ld = 64;
constexpr int newton_matrix = 65;  // R  NAMAX x NAMAX: Newton matrix of the element potentials
constexpr int newton_matrix_ld = 66;
constexpr int redist_constraints = 67;  // R  NAMAX x 2 NAMAX: constraint matrix of the redistribution
constexpr int redist_constraints_ld = 68;
constexpr int descent_direction = 69;    // R  NAMAX: last steepest-descent direction (potentials)
constexpr int ascent_direction = 70;     // R  NPMAX: last steepest-ascent direction (phase mols)
constexpr int redist_saved_mols = 71;    // R  NSMAX: species mols saved after the last redistribution
constexpr int best_mols = 72;            // R  NSMAX: species mols of the best estimate so far
constexpr int saved_mols = 73;           // R  NSMAX: species mols saved before the redistribution
constexpr int species_mols = 74;         // R  NSMAX + NAMAX: mols of each species, then the artificial levels
constexpr int simplex_multipliers = 75;  // R  NAMAX: basic costs and multipliers of the simplex steps
constexpr int rhs = 76;                  // R  M: right-hand side and solution of the linear systems
constexpr int mol_fractions = 77;        // R  NSMAX: mol fraction of each species within its phase
constexpr int saved_mol_fractions = 78;  // R  NSMAX: mol fractions saved before the redistribution
constexpr int redist_levels = 79;        // R  2 NAMAX: levels of the redistribution list
constexpr int phase_fraction_sums = 80;  // R  NPMAX: sum of the mol fractions of each phase
constexpr int count = 80;
}  // namespace ep

// VQTPTR: the fixed temperature-pressure problem.
namespace tp {
constexpr int composition = 1;           // I  0 equilibrium; negative frozen; -2 frozen, phases keep their temperatures
constexpr int joules_per_cal = 2;        // R
constexpr int ref_pressure = 3;          // R  P0, Pa
constexpr int gas_constant = 4;          // R  cal/(mol K)
constexpr int pressure = 5;              // R  Pa
constexpr int temperature = 6;           // R  K
constexpr int enthalpy = 7;              // R  J/kg
constexpr int entropy = 8;               // R  J/(kg K)
constexpr int energy = 9;                // R  internal energy, J/kg
constexpr int volume = 10;               // R  m3/kg
constexpr int molar_mass = 11;           // R  of the mixture, g/mol
constexpr int phase_temperatures = 12;   // R  NPMAX, K
constexpr int densities = 13;            // R  NSMAX: density of a condensed species, g/cm3; 0.0 a gas
constexpr int enthalpies_298 = 14;       // R  NSMAX: enthalpy at 298.15 K, kcal/mol
constexpr int species_molar_mass = 15;   // R  NSMAX, g/mol
constexpr int sensible_enthalpies = 16;  // R  NSMAX: enthalpy above 298.15 K at the phase temperature, kcal/mol
constexpr int entropies = 17;            // R  NSMAX: at the phase temperature and 1 atm, cal/(mol K)
constexpr int phase_molar_mass = 18;     // R  NPMAX, g/mol
constexpr int mole_fractions = 19;       // R  NSMAX: in the whole mixture
constexpr int mass_fractions = 20;       // R  NSMAX
constexpr int count = 20;
}  // namespace tp

// VQRPTR: the property-constrained problems and the detonation.
namespace rp {
constexpr int reserved_1 = 1;  // I  unused
constexpr int reserved_2 = 2;
constexpr int reserved_3 = 3;
constexpr int adjustments = 4;   // I  state adjustments of VQROPX in this problem
constexpr int total_passes = 5;  // I  VQEQLB passes in this problem
constexpr int reserved_6 = 6;
constexpr int reserved_7 = 7;
constexpr int reserved_8 = 8;
constexpr int t_estimate = 9;          // R  estimate of the burned temperature, K
constexpr int sound_speed = 10;        // R  equilibrium sound speed of the current state
constexpr int wave_speed = 11;         // R  detonation wave speed
constexpr int unburned_enthalpy = 12;  // R
constexpr int unburned_pressure = 13;  // R
constexpr int reserved_14 = 14;        // R  unused
constexpr int unburned_volume = 15;    // R
constexpr int reserved_16 = 16;        // R  unused
constexpr int reserved_17 = 17;        // R  unused
constexpr int high_mols = 18;          // R  NSMAX: species mols at the high end of the bracket
constexpr int low_mols = 19;           // R  NSMAX: species mols at the low end of the bracket
constexpr int sound_saved_mols = 20;   // R  NSMAX: species mols saved by VQRC
constexpr int count = 20;
}  // namespace rp

// VQSPTR: the outer (set) layer, integers only.
namespace sp {
constexpr int reserved_1 = 1;  // I  unused
constexpr int reserved_2 = 2;
constexpr int reserved_3 = 3;
constexpr int reserved_4 = 4;
constexpr int reserved_5 = 5;
constexpr int table_index = 6;      // I  NSMAX: thermodynamic-table index of each species (< 0: VQTGHS)
constexpr int reserved_matrix = 7;  // I  NAMAX x NSMAX, unused
constexpr int reserved_matrix_ld = 8;
constexpr int reserved_9 = 9;    // I  NSMAX, unused
constexpr int reserved_10 = 10;  // I  NSMAX, unused
constexpr int count = 10;
}  // namespace sp

}  // namespace mx
