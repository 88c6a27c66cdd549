#pragma once
// Presumed beta-PDF averages of a laminar table over the mixture fraction.
#include <string>
#include <vector>

#include "tools/eqtable/eqtable.h"

namespace eqtable {

// M levels of S = Z''^2 / (Z(1 - Z)) in [0, 1], crowded towards 0 (both ends
// in), or the ascending values of a file. Throws UsageError.
std::vector<double> variance_levels(int m, const std::string& file);

// Weights w_j with sum_j w_j phi_j the integral of the piecewise-linear
// interpolant of phi on the nodes Z against the beta PDF of mean zm and
// normalised variance S. Mass outside [Z_1, Z_N] goes to the end nodes.
std::vector<double> beta_weights(const std::vector<double>& Z, double zm, double S);

// The same weights on the nodes first, first + 1, ...: beyond them the
// distribution's mass is below double resolution (it goes to the end nodes
// of the span), and the weights at the span's ends are not zero.
struct WeightSpan {
    std::size_t first = 0;
    std::vector<double> w;
};
WeightSpan beta_weight_span(const std::vector<double>& Z, double zm, double S);

// The table with the S axis: every quantity averaged, densities through
// their reciprocals, at the means Z_mean (empty: the laminar grid's Z).
// Only the mass fractions written are held: the `species` selection (empty:
// all) and those complete combustion can hold. Runs on `threads` threads;
// no equilibria.
Table beta_average(const Table& laminar, const std::vector<double>& S, const std::vector<double>& Z_mean,
                   const std::vector<std::string>& species, int threads);

// Every species, at Z_mean = Z.
Table beta_average(const Table& laminar, const std::vector<double>& S, int threads);

}  // namespace eqtable
