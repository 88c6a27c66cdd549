// eqtable: complete-combustion and equilibrium tables over the mixture
// fraction for any fuel and oxidiser streams, pressures and heat losses.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>

#include "io/stop.h"
#include "io/units.h"
#include "tools/eqtable/eqtable.h"
#include "tools/eqtable/output.h"
#include "tools/eqtable/pdf.h"

namespace {

using namespace eqtable;

int run(int argc, char** argv) {
    const mx::cli::Parsed<Settings> parsed = parse_settings(argc, argv);
    const Settings& s = parsed.settings;
    if (parsed.help) return 0;
    if (parsed.print_config) {
        std::cout << config_text(s);
        return 0;
    }
    check_output_names(s);
    const Problem p = prepare(s);
    check_outputs(s, p);
    const RunOptions run = run_options(s, ::isatty(2) != 0);
    // The programs' fixed-format tables write every species.
    const Table laminar = s.fixed_dir.empty() ? compute_table(p, run, s.species) : compute_table(p, run);
    const std::size_t failed = report_failures(laminar, s.keep_going);
    if (failed > 0 && !s.keep_going) return 1;
    const Table table = p.S.empty() ? Table() : beta_average(laminar, p.S, p.Z_mean, s.species, run.threads);
    write_outputs(s, p, laminar, p.S.empty() ? laminar : table);
    if (failed > 0) {
        std::fprintf(stderr, "eqtable: %zu point%s failed, written as NaN\n", failed, failed == 1 ? "" : "s");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGXFSZ, SIG_IGN);  // a write past a file-size limit fails and is reported
    int rc = 1;
    try {
        rc = run(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "eqtable: %s\n", e.what());
        rc = 2;
    } catch (const mx::FatalStop& stop) {
        std::fprintf(stderr, "eqtable: stopped with status %d\n", stop.status);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "eqtable: %s\n", e.what());
    }
    mx::units::flush_all();
    return rc;
}
