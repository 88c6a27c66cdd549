#pragma once
// Every adiabatic equilibrium of a table goes through this one call.
#include <string>
#include <vector>

#include "tools/common/cli.h"

namespace eqtable {

struct AdiabaticPoint {
    std::vector<double> Y;  // mass fractions
    double H = 0;           // erg/g
    double P = 0;           // dyn/cm2
};
struct AdiabaticResult {
    std::vector<double> YEQ;
    double TEQ = 0;
    bool ok = false;
    std::string message;
};

// One result per point, in order. The library is not re-entrant yet, so the
// points run one after another whatever `threads` says.
std::vector<AdiabaticResult> run_adiabatic_points(mx::cli::Mechanism& m, const std::vector<AdiabaticPoint>& points,
                                                  int threads);

}  // namespace eqtable
