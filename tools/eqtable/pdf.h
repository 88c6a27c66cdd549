#pragma once
// Presumed beta-PDF averages of a laminar table over the mixture fraction.
#include <functional>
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

// The same weights for many (zm, S) on one grid: what depends on the nodes
// alone (the intervals' midpoints and their logarithms) is computed once.
// Inside an interval where it converges to double resolution, the mass and
// first moment come from the density's series about the midpoint; near the
// ends of [0, 1] and where the PDF is narrow against the spacing, from the
// incomplete beta function at the nodes.
class BetaWeights {
public:
    explicit BetaWeights(std::vector<double> Z);
    const std::vector<double>& nodes() const { return Z_; }
    // `out`'s storage is reused.
    void span(double zm, double S, WeightSpan& out) const;

private:
    struct Interval {
        double c, r1, r2;          // midpoint; its distances to the nodes
        double inv_d, slope;       // 1 / (c (1 - c)), 1 - 2 c
        bool series;               // max(r1, r2) / min(c, 1 - c) small enough for the series
        long double log_c, log_d;  // log c, log(1 - c)
    };
    std::vector<double> Z_;
    std::vector<Interval> iv_;
};

// The table with the S axis: every quantity averaged, densities through
// their reciprocals, at the means Z_mean (empty: the laminar grid's Z).
// Only the mass fractions written are held: the `species` selection (empty:
// all) and those complete combustion can hold. Runs on `threads` threads;
// no equilibria.
Table beta_average(const Table& laminar, const std::vector<double>& S, const std::vector<double>& Z_mean,
                   const std::vector<std::string>& species, int threads);

// A part of a PDF table: the lines of pressures [p0, p1) and heat-loss
// levels [g0, g1), at the variance levels [s0, s1).
struct Lines {
    std::size_t p0 = 0, p1 = 0, g0 = 0, g1 = 0, s0 = 0, s1 = 0;
    static Lines all(const Table& t, std::size_t levels) { return {0, t.P.size(), 0, t.heat_loss.size(), 0, levels}; }
    bool every_level(const Table& shape) const { return s0 == 0 && s1 == shape.S.size(); }
};

// The blocks in which a PDF table of `shape` is averaged and written, as
// many averaged points as `points` at most (a line of one level at least).
// The whole table if it fits; else every line at as many variance levels
// as fit, in even parts, so that each weight is computed once (but for the
// last part's, in a few blocks of lines that complete the files' lines
// while the rest are averaged); else whole
// pressures while they fit, else the heat-loss levels of one pressure in
// even parts, every variance level. Lines first, then levels: a table of
// blocks of levels is not in the files' order.
std::vector<Lines> average_blocks(const Table& shape, std::size_t points);
// The same for a table of these axes' lengths (nM means).
std::vector<Lines> average_blocks(std::size_t nP, std::size_t nG, std::size_t nS, std::size_t nM, std::size_t points);
// The largest of those blocks, without making them.
Lines largest_average_block(std::size_t nP, std::size_t nG, std::size_t nS, std::size_t nM, std::size_t points);

// The same table of that part only (its P, heat-loss and S axes theirs),
// with the weights on the laminar Z: the same values as the whole table's.
// Once `stop` (when set) returns true, the rest is left undone: the table
// is not to be used.
Table beta_average(const Table& laminar, const BetaWeights& weights, const std::vector<double>& S,
                   const std::vector<double>& Z_mean, const std::vector<std::string>& species, Lines block, int threads,
                   const std::function<bool()>& stop = {});

// Every species, at Z_mean = Z.
Table beta_average(const Table& laminar, const std::vector<double>& S, int threads);

}  // namespace eqtable
