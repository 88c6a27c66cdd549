#include "tools/eqtable/equilibria.h"

#include "io/stop.h"
#include "io/units.h"
#include "mixture/mixture.h"

namespace eqtable {

namespace {
// The solver's per-call log (its banner) is not wanted in a table run.
constexpr int kSolverLog = 14;
}  // namespace

std::vector<AdiabaticResult> run_adiabatic_points(mx::cli::Mechanism& m, const std::vector<AdiabaticPoint>& points,
                                                  int /*threads*/) {
    if (mx::units::file_name(kSolverLog) != "/dev/null") mx::units::open_text_output(kSolverLog, "/dev/null");
    std::vector<AdiabaticResult> out(points.size());
    std::vector<double> y;
    for (std::size_t n = 0; n < points.size(); ++n) {
        AdiabaticResult& r = out[n];
        y = points[n].Y;
        r.YEQ.assign(y.size(), 0.0);
        try {
            mx::CIEQVQ(m.nspec, mx::RView(y), points[n].H, points[n].P, kSolverLog, m.i(), m.r(), m.c(),
                       mx::RView(r.YEQ), r.TEQ);
            r.ok = true;
        } catch (const mx::FatalStop& stop) {
            r.message = "the equilibrium stopped with status " + std::to_string(stop.status);
        }
    }
    return out;
}

}  // namespace eqtable
