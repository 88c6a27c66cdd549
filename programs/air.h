#pragma once
// The air both table programs mix with their fuel, as mole fractions. The
// values are 0.21 and 0.79 as single-precision numbers, widened.

namespace programs {

constexpr double kAirO2 = 0.20999999344348907;
constexpr double kAirN2 = 0.7900000214576721;

}  // namespace programs
