// eqtable: complete-combustion and equilibrium tables over the mixture
// fraction for any fuel and oxidiser streams, pressures and heat losses.
#include <unistd.h>

#include <cstdio>

#include "tools/eqtable/eqtable.h"
#include "tools/eqtable/output.h"
#include "tools/eqtable/pdf.h"

namespace {

using namespace eqtable;

int run(int argc, char** argv) {
    const mx::cli::Parsed<Settings> parsed = parse_settings(argc, argv);
    const Settings& s = parsed.settings;
    if (mx::cli::answered(parsed, config_text)) return 0;
    check_output_names(s);
    const Problem p = prepare(s);
    check_outputs(s, p);
    const RunOptions run = run_options(s, ::isatty(2) != 0);
    // The laminar table's own files are written as its points come; the
    // programs' fixed-format tables write every species.
    const bool streamed = p.S.empty() && s.fixed_dir.empty() && (streams_csv(s) || !s.hdf5.empty());
    const Table laminar = streamed               ? compute_writing(s, p, run)
                          : s.fixed_dir.empty() ? compute_table(p, run, s.species)
                                                : compute_table(p, run);
    const std::size_t failed = report_failures(laminar, s.keep_going);
    if (failed > 0 && !s.keep_going) return 1;
    if (p.S.empty()) {
        write_outputs(s, p, laminar, laminar, streamed);
    } else {
        const bool status = status_column(s, laminar, true);
        if (!s.fixed_dir.empty()) write_fixed(laminar, p.layout, s.fixed_dir);
        write_averaged(s, p, laminar, status, run);
    }
    if (failed > 0) {
        std::fprintf(stderr, "eqtable: %zu point%s failed, written as NaN\n", failed, failed == 1 ? "" : "s");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return mx::cli::table_main("eqtable", argc, argv, run); }
