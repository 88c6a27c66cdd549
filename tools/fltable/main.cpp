// fltable: steady laminar flamelet libraries against chi_st and Z for any
// fuel and oxidiser streams, pressures and heat losses.
#include <unistd.h>

#include <cstdio>

#include "tools/fltable/fltable.h"

namespace {

using namespace fltable;

// Names every failed line and flamelet; returns how many failed. A state
// that does not exist is one warning line, not a failure.
std::size_t report(const Library& lam) {
    std::size_t failed = 0, missing = 0;
    const std::string* why = nullptr;
    for (std::size_t ip = 0; ip < lam.P.size(); ++ip)
        for (std::size_t ig = 0; ig < lam.heat_loss.size(); ++ig) {
            const Line& ln = lam.line(ip, ig);
            if (!ln.failure.empty()) {
                ++failed;
                std::fprintf(stderr, "fltable: the flamelets of P = %.17g Pa, heat_loss = %.17g failed: %s\n",
                             lam.P[ip] * 0.1, lam.heat_loss[ig], ln.failure.c_str());
                continue;
            }
            for (const Entry& e : ln.entries) {
                if (!e.missing.empty()) {
                    ++missing;
                    if (why == nullptr) why = &e.missing;
                }
                if (e.failure.empty()) continue;
                ++failed;
                std::fprintf(stderr, "fltable: flamelet %s failed: %s\n", flamelet_name(lam, ip, ig, e).c_str(),
                             e.failure.c_str());
            }
        }
    if (missing > 0)
        std::fprintf(stderr,
                     "fltable: warning: %zu %s%s without a mixing state (%s): %s rows are NaN, "
                     "status no_mixing_state\n",
                     missing, lam.s_curve ? "S-curve level" : "extinguished flamelet", missing == 1 ? "" : "s",
                     why->c_str(), missing == 1 ? "its" : "their");
    return failed;
}

int run(int argc, char** argv) {
    const mx::cli::Parsed<Settings> parsed = parse_settings(argc, argv);
    const Settings& s = parsed.settings;
    if (mx::cli::answered(parsed, config_text)) return 0;
    eqtable::check_output_names(table_settings(s));
    const eqtable::RunOptions run = eqtable::run_options(table_settings(s), ::isatty(2) != 0);
    const Setup setup = prepare(s, run.threads, run.progress);
    const Library lam = compute_library(setup, s, {run.threads, run.progress});
    const std::size_t failed = report(lam);
    if (failed > 0 && !s.keep_going) {
        std::fprintf(stderr, "fltable: no table written (--keep-going writes it)\n");
        return 1;
    }
    const Library table = setup.problem.S.empty() ? lam : beta_average(lam, setup.problem.S, run.threads);
    write_outputs(s, setup, lam, table);
    // Asked to keep going: the failures are named and marked, the run succeeded.
    if (failed > 0)
        std::fprintf(stderr, "fltable: %zu flamelet%s failed, written as NaN\n", failed, failed == 1 ? "" : "s");
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return mx::cli::table_main("fltable", argc, argv, run); }
