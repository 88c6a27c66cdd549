#pragma once
// Single-precision constants of the interface, widened: the conversion
// factors to the solver's units (0.1, 1e-4, 1e-3), the reference temperature
// of the tables (298.15 K) and the joules of a calorie (4.184).

namespace mx::eqc {

constexpr double kDynToPa = 0.10000000149011612;
constexpr double kErgToJ = 9.999999747378752e-05;
constexpr double kCm3ToM3 = 0.0010000000474974513;
constexpr double kTRef = 298.1499938964844;
constexpr double kJoulePerCal = 4.184000015258789;

}  // namespace mx::eqc
