#pragma once
// Slot numbers of IPAR (1..42) and RPAR (1..4). IPAR(n) holds the position
// of item n in the caller's work arrays (its first entry, or the scalar's
// own entry) or, for the sizes, the value itself. The scalars 24-39 come in
// pairs: initial state, then equilibrium state.

namespace mx {

namespace ipar {
constexpr int kNIWORK = 1;             // the solver's integer length
constexpr int kComposition = 2;        // integer: atoms of element i in species k, NELEM by NS
constexpr int kRangeCounts = 3;        // integer: fit-range boundaries of each species
constexpr int kNRWORK = 4;             // the solver's real length
constexpr int kRangeCountsReal = 5;    // the same counts as reals
constexpr int kRangeBounds = 6;        // fit-range boundaries, 3 per species
constexpr int kFitCoefficients = 7;    // 7 per range, 2 ranges per species
constexpr int kNXWORK = 8;             // length of the interface's real area
constexpr int kBoundsPerSpecies = 9;   // 3
constexpr int kCpTerms = 10;           // 5 heat-capacity terms
constexpr int kEnthalpyTerm = 11;      // 6, place of the enthalpy constant in a range
constexpr int kCoefsPerRange = 12;     // 7
constexpr int kCoefsPerSpecies = 13;   // 14
constexpr int kNP = 14;                // phases, 1
constexpr int kEntropy0 = 15;          // standard entropies at the initial temperature, erg/(g K)
constexpr int kMolarMass = 16;         // g/mol
constexpr int kConValues = 17;         // constraint values
constexpr int kConSpecies = 18;        // integer: constrained species
constexpr int kNA = 19;                // atom kinds balanced: elements plus constraints
constexpr int kX0 = 20, kXEq = 21;     // mole fractions
constexpr int kY0 = 22, kYEq = 23;     // mass fractions
constexpr int kT0 = 24, kTEq = 25;     // temperature, K
constexpr int kP0 = 26, kPEq = 27;     // pressure
constexpr int kV0 = 28, kVEq = 29;     // specific volume
constexpr int kW0 = 30, kWEq = 31;     // mean molar mass, g/mol
constexpr int kS0 = 32, kSEq = 33;     // specific entropy
constexpr int kU0 = 34, kUEq = 35;     // specific internal energy
constexpr int kH0 = 36, kHEq = 37;     // specific enthalpy
constexpr int kC0 = 38, kCEq = 39;     // sound speed
constexpr int kDetonationSpeed = 40;
constexpr int kTEst = 41;              // temperature estimate, K
constexpr int kPEst = 42;              // pressure estimate; the last real entry
}  // namespace ipar

namespace rpar {
constexpr int kKcalPerErg = 1;
constexpr int kRu = 2;                 // gas constant, erg/(mol K)
constexpr int kRuc = 3;                // gas constant, cal/(mol K)
constexpr int kTRef = 4;               // reference temperature of the tables, K
}  // namespace rpar

}  // namespace mx
