/*
 * Burns one stage of fuels in place in a mole-number array, and builds a grid from 0 to 1 by a
 * power law.
 */
#include "mixture/combustion.h"

#include <cmath>

namespace mx {

bool oxidise_stage(RView X, int ko2, const std::vector<OxidisedSpecies>& stage) {
    const double o2 = X(ko2);
    double demand = 0.0;
    for (const OxidisedSpecies& s : stage) demand += s.o2 * X(s.k);
    const bool short_of_o2 = o2 < demand;
    // A lone species burns o2/nu moles exactly, so the staged arithmetic
    // of a single fuel is the one-species reaction written out.
    const double share = short_of_o2 && stage.size() > 1 ? o2 / demand : 1.0;
    for (const OxidisedSpecies& s : stage) {
        const double f = X(s.k);
        // With X = 1 for two fuels of o2 0.5 and O2 at 0.25, demand is 1, so a share of 0.25 burns
        // 0.25 mole of each.
        const double burned = !short_of_o2 ? f : stage.size() == 1 ? o2 / s.o2 : f * share;
        X(s.k) = short_of_o2 ? f - burned : 0.0;
        for (const OxidisedSpecies::Product& p : s.products) X(p.k) = X(p.k) + p.n * burned;
    }
    X(ko2) = short_of_o2 ? 0.0 : o2 - demand;
    return !short_of_o2;
}

std::vector<double> power_grid(int n, double anchor, double ln2) {
    // An anchor of 0.25 gives a = 2, so n = 5 yields 0, 0.0625, 0.25, 0.5625, 1; n must exceed 1.
    const double a = std::log(anchor) / (-ln2);
    std::vector<double> z(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) {
        const double s = static_cast<double>(i - 1) / static_cast<double>(n - 1);
        z[static_cast<std::size_t>(i - 1)] = std::pow(s, a);
    }
    return z;
}

}  // namespace mx
