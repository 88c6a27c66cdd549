// mvinterp: reads a mechanism in the common text format (ELEMENTS, SPECIES,
// THERMO, REACTIONS) and writes the binary mechanism linking file.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "tools/mvinterp/interp.h"

namespace {

const char* kUsage =
    "usage: mvinterp INPUT [--thermo FILE] [-o OUTPUT] [--species-only]\n"
    "\n"
    "Reads the mechanism INPUT (sections ELEMENTS, SPECIES, THERMO, REACTIONS) and\n"
    "writes the mechanism linking file OUTPUT (default chem.bin). Thermo entries\n"
    "missing from INPUT are taken from FILE; entries in INPUT take precedence.\n"
    "With --species-only the REACTIONS section is not converted: the file holds the\n"
    "elements, species and thermo, enough for equilibrium, and no reactions.\n"
    "Errors are listed as FILE:LINE: message; on any error nothing is written.\n";

// The callers cast each size to long long to match %lld; a count wider than eight digits widens
// its row rather than being cut.
void row(const char* label, long long n) { std::printf(" %-24s %8lld\n", label, n); }

// Standard output must have reached its file: otherwise the run failed.
int finish(int status) {
    // Printed text sits in a buffer, so a full disk may show up only at the flush, while ferror
    // catches a write that failed earlier. The status turns into 1 even when the linking file has
    // already been written.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "mvinterp: cannot write standard output: %s\n", std::strerror(errno));
        return 1;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // The default action of SIGXFSZ ends the process, which would cut the run off before any
    // message; it has to be ignored before the first write.
    std::signal(SIGXFSZ, SIG_IGN);  // a write past a file-size limit fails and is reported
    std::string input, thermo, output = "chem.bin";
    // The output name starts with a default, so the strings alone cannot tell whether an option
    // was given; these flags can.
    bool have_thermo = false, have_output = false, species_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Arguments are taken in order, so help wins over a faulty argument only when it stands
        // before it.
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return finish(0);
        }
        if (a == "--species-only") {
            species_only = true;
        } else if (a == "--thermo" || a == "-o") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "mvinterp: %s needs a file name\n%s", a.c_str(), kUsage);
                return 2;
            }
            bool& seen = a == "-o" ? have_output : have_thermo;
            if (seen) {
                std::fprintf(stderr, "mvinterp: %s is given more than once\n%s", a.c_str(), kUsage);
                return 2;
            }
            // The next argument is taken as the value whatever it looks like: "--thermo -o" makes
            // "-o" the thermo file name.
            seen = true;
            (a == "-o" ? output : thermo) = argv[++i];
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            std::fprintf(stderr, "mvinterp: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        } else if (input.empty()) {
            // A lone "-" gets here as an ordinary name. An empty argument leaves input empty, so a
            // later name is still accepted, and with none the usage text follows below.
            input = a;
        } else {
            std::fprintf(stderr, "mvinterp: more than one input file (%s)\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    // Exit status 2 stands for a faulty command line, 1 for a run that failed.
    if (input.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    // An empty thermo name means that no extra file is read, so leaving out --thermo and giving it
    // an empty name are the same.
    mvinterp::Result r =
        mvinterp::interpret(input, thermo, species_only ? mvinterp::Scope::SpeciesOnly : mvinterp::Scope::Full);
    // Notes go to standard output and leave the exit status alone; they are printed even when
    // errors follow.
    for (const auto& n : r.notes) std::printf("%s:%d: note: %s\n", n.file.c_str(), n.line, n.message.c_str());
    if (!r.errors.empty()) {
        for (const auto& e : r.errors) {
            if (e.line > 0)
                std::fprintf(stderr, "%s:%d: %s\n", e.file.c_str(), e.line, e.message.c_str());
            else
                std::fprintf(stderr, "%s: %s\n", e.file.c_str(), e.message.c_str());
        }
        std::fprintf(stderr, "mvinterp: %zu error%s, %s not written\n", r.errors.size(),
                     r.errors.size() == 1 ? "" : "s", output.c_str());
        // Leaving before the write keeps an existing output file as it was.
        return 1;
    }

    std::string why;
    if (!mx::write_linking_file(output, r.link, &why)) {
        std::fprintf(stderr, "mvinterp: %s\n", why.c_str());
        return 1;
    }
    const mx::LinkingFile& f = r.link;
    const mx::WorkLengths w = mx::derived_lengths(f);
    std::printf("mvinterp: %s -> %s\n", input.c_str(), output.c_str());
    // The count comes from the reactions found in the input, because the link's own reaction list
    // is empty in this mode.
    if (species_only)
        std::printf("mvinterp: species and thermo only (--species-only): %d reaction%s of the input left out\n",
                    r.reactions, r.reactions == 1 ? "" : "s");
    row("elements", static_cast<long long>(f.elements.size()));
    row("species", static_cast<long long>(f.species.size()));
    row("reactions", static_cast<long long>(f.reactions.size()));
    // From here to the reaction orders each row counts reactions that carry such data, one record
    // per reaction, so one reaction may show in several rows.
    row("reverse parameters", static_cast<long long>(f.reverse.size()));
    row("fall-off", static_cast<long long>(f.falloff.size()));
    row("third-body", static_cast<long long>(f.thirdbody.size()));
    row("Landau-Teller", static_cast<long long>(f.landau.size()));
    row("reverse Landau-Teller", static_cast<long long>(f.rlandau.size()));
    row("wavelength", static_cast<long long>(f.wavelength.size()));
    row("real coefficients", static_cast<long long>(f.realcoef.size()));
    row("reaction orders", static_cast<long long>(f.orders.size()));
    std::printf(" work arrays: integer %lld, real %lld, name %lld\n", w.ints, w.reals, w.names);
    return finish(0);
}
