/*
 * Runs adiabatic equilibria one after another through the library's CIEQVQ, turning a solver stop
 * into a failed result instead of the end of the run. The solver's log and standard error are
 * captured in one string, emptied before each point, so that a failure's message can end with the
 * last line the solver wrote.
 */
#include "tools/eqtable/equilibria.h"

#include "io/stop.h"
#include "io/units.h"
#include "mixture/mixture.h"

namespace eqtable {

namespace {
// The solver's per-call log (its banner) and its messages are kept only
// for a failure message.
constexpr int kSolverLog = 14;
// The solver's last non-blank log line, for the failure message.
std::string last_words(const std::string& log) {
    std::size_t end = log.find_last_not_of(" \n");
    if (end == std::string::npos) return "";
    std::size_t begin = log.rfind('\n', end);
    begin = begin == std::string::npos ? 0 : begin + 1;
    // Finds a character at `end` at the latest, since that one is neither blank nor newline. A log
    // ending in "\n  NO CONVERGENCE \n" gives ": NO CONVERGENCE".
    begin = log.find_first_not_of(' ', begin);
    return ": " + log.substr(begin, end + 1 - begin);
}

}  // namespace

std::vector<AdiabaticResult> run_adiabatic_points(mx::cli::Mechanism& m, const std::vector<AdiabaticPoint>& points,
                                                  int /*threads*/) {
    std::string log;
    mx::units::capture(kSolverLog, &log);
    mx::units::capture(mx::units::kStderr, &log);
    std::vector<AdiabaticResult> out(points.size());
    std::vector<double> y;
    for (std::size_t n = 0; n < points.size(); ++n) {
        AdiabaticResult& r = out[n];
        y = points[n].Y;
        r.YEQ.assign(y.size(), 0.0);
        log.clear();
        try {
            mx::CIEQVQ(m.nspec, mx::RView(y), points[n].H, points[n].P, kSolverLog, m.i(), m.r(), m.c(),
                       mx::RView(r.YEQ), r.TEQ);
            r.ok = true;
        } catch (const mx::FatalStop& stop) {
            r.message = "the equilibrium stopped (status " + std::to_string(stop.status) + ")" + last_words(log);
        }
    }
    mx::units::capture(kSolverLog, nullptr);
    mx::units::capture(mx::units::kStderr, nullptr);
    return out;
}

}  // namespace eqtable
