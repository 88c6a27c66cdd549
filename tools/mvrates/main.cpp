// mvrates: kinetics of one gas state for a loaded mechanism.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "io/format.h"
#include "io/stop.h"
#include "io/units.h"
#include "mvlib/blocks.h"
#include "mvlib/mvlib.h"
#include "mvlib/rates.h"
#include "tools/common/cli.h"
#include "tools/common/options.h"

namespace {

using namespace mx;

// Takes one gas state from the command line, evaluates a loaded mechanism's kinetics there and
// prints a report or CSV. run carries the whole flow: it parses the arguments, loads the
// mechanism, matches the composition to the species names, fills the rate arrays, tests them for
// finite values and then prints. The tables start after that test, so a refused state leaves no
// partial table on standard output. Bad arguments leave through usage_error, and loading trouble
// through stop_run or a rethrown FatalStop. equation turns the index slots of one reaction into
// text for the report.
constexpr const char* kProgram = "mvrates";
// Kept apart from kLoadLog, whose text run captures while load_mechanism works with both units.
constexpr int kMechUnit = 10;
constexpr int kLoadLog = 7;  // loading messages, shown only when loading fails

const char* kUsage =
    "usage: mvrates [--mech FILE] --T K --P ATM (--X NAME:value,... | --Y NAME:value,...) [--csv]\n"
    "       mvrates --help\n";

const char* kHelp =
    "\n"
    "Reaction rates of one gas state: per reaction the rate constants, the\n"
    "equilibrium constant and the rate of progress; per species the molar\n"
    "production, creation and destruction rates.\n"
    "\n"
    "Options:\n"
    "  --mech FILE          mechanism linking file (default chem.bin)\n"
    "  --T K                temperature, K\n"
    "  --P ATM              pressure, atm\n"
    "  --X NAME:value,...   mole fractions (normalised to sum 1)\n"
    "  --Y NAME:value,...   mass fractions (normalised to sum 1); give --X or --Y\n"
    "  --csv                comma-separated output for scripts\n"
    "  -h, --help           this text\n"
    "\n"
    "Units are CGS with moles: concentrations mol/cm3, rates mol/(cm3 s).\n"
    "\n"
    "Reaction table, one row per reaction in mechanism order:\n"
    "  #     reaction number (1-based)\n"
    "  kf    forward rate constant, after the fall-off, third-body and\n"
    "        pressure factors (the forward rate is kf times the reactant\n"
    "        concentration product)\n"
    "  kr    reverse rate constant, likewise (0 for irreversible reactions)\n"
    "  Kc    equilibrium constant in concentration units, (mol/cm3)^dn\n"
    "  q     rate of progress, forward minus reverse rate, mol/(cm3 s)\n"
    "Species table, one row per species:\n"
    "  mole frac  mole fraction used (after normalising)\n"
    "  wdot  net molar production rate, mol/(cm3 s); wdot = cdot - ddot\n"
    "  cdot  creation rate, mol/(cm3 s)\n"
    "  ddot  destruction rate, mol/(cm3 s)\n"
    "\n"
    "With --csv the output is two blocks: the header reaction,kf,kr,Kc,q and\n"
    "one row per reaction, then the header species,wdot,cdot,ddot and one row\n"
    "per species; numbers carry 17 significant digits.\n"
    "\n"
    "T lies within 1 to 1e+06 K and P within 1e-10 to 1e+10 atm; a temperature\n"
    "outside the range of the mechanism's fits gives a warning, a state whose\n"
    "rates are not finite is refused.\n"
    "\n"
    "Exit status: 0 success, 1 mechanism, loading or output failure, 2 bad\n"
    "arguments or a state whose rates are not finite.\n";

// Being noreturn, this call can end the parse lambda in run without a value to return.
[[noreturn]] void usage_error(const std::string& message) { cli::usage_stop(kProgram, message, kUsage); }

// Fills a column of 14 characters, the width of the report's headings: 1.5 becomes two blanks and
// 1.500000e+00. A negative value with a three-digit exponent takes the full width, with no blank
// in front.
std::string num(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%14.6e", x);
    return buf;
}

// Reaction as an equation, from the mechanism's slots.
std::string equation(IView iw, RView rw, NameView names, int i) {
    // The stride from one reaction's species slots to the next. Slots 1 to 3 form the left side of
    // the equation and 4 to 6 the right side. With a stride of 6, slot 4 of reaction 2 has the
    // offset (2-1)*6 + 4 - 1 = 9.
    const int nspr = MVSTRT[LIMSPR];
    // Stays 0 when reaction i is not in the list of reactions with real coefficients. Otherwise it
    // is the place in that list, and the real coefficient rows are indexed by this place, not by
    // i.
    int real_entry = 0;
    for (int l = 1; l <= MVSTRT[NRSRXN]; ++l)
        if (iw(MVSTRT[IPRSRX] + l - 1) == i) real_entry = l;
    std::string third;
    for (int n = 1; n <= MVSTRT[NTBRXN]; ++n)
        if (iw(MVSTRT[IPTBRX] + n - 1) == i) third = "+M";
    // Runs after the third-body loop so that a fall-off entry replaces a plain +M. A positive
    // species number names one collider, as in (+N2); otherwise the text is (+M).
    for (int n = 1; n <= MVSTRT[NFORXN]; ++n) {
        if (iw(MVSTRT[IPFORX] + n - 1) != i) continue;
        const int k = iw(MVSTRT[IPFOSP] + n - 1);
        third = "(+" + (k > 0 ? trimmed(names(k)) : std::string("M")) + ")";
    }
    // A reaction with an entry in the explicit reverse list is shown as reversible too, whatever
    // this slot says.
    bool reverse = iw(MVSTRT[IPRREV] + i - 1) > 0;
    for (int n = 1; n <= MVSTRT[NRVRXN]; ++n)
        if (iw(MVSTRT[IPRVRX] + n - 1) == i) reverse = true;

    // Drops the sign of a stored coefficient and leaves out a coefficient of 1, so -2 for H and -1
    // for O2 give 2H+O2. The third-body text is appended to both sides.
    auto side = [&](int first) {
        std::string s;
        for (int n = first; n < first + 3; ++n) {
            const int off = (i - 1) * nspr + n - 1;
            const int k = iw(MVSTRT[IPRSPC] + off);
            // An empty slot holds 0, which is no valid index into the 1-based names.
            if (k == 0) continue;
            std::string coef;
            if (real_entry) {
                const double v = std::fabs(rw(MVSTRT[RPRSCO] + (real_entry - 1) * nspr + n - 1));
                if (v != 1.0) {
                    char b[32];
                    std::snprintf(b, sizeof b, "%g", v);
                    coef = b;
                }
            } else {
                const int v = std::abs(iw(MVSTRT[IPRCOF] + off));
                if (v != 1) coef = std::to_string(v);
            }
            if (!s.empty()) s += "+";
            s += coef + trimmed(names(k));
        }
        return s + third;
    };
    return side(1) + (reverse ? "<=>" : "=>") + side(4);
}

// The zeros of T and Patm never serve as a state: run refuses a command line that lacks either
// option, going by the set of given options and not by these values.
struct Request {
    std::string mech = "chem.bin";
    double T = 0.0, Patm = 0.0;
    std::string X, Y;
    bool csv = false, help = false;
};

// The option names here are also the keys that run looks up in given, so a renamed option has to
// change in both places.
cli::OptionTable<Request> options() {
    return {cli::text_option<Request>("mech", &Request::mech, "mechanism linking file"),
            cli::state_option<Request>("T", &Request::T, cli::kTemperatureRange, "temperature"),
            cli::state_option<Request>("P", &Request::Patm, cli::kPressureRange, "pressure"),
            cli::text_option<Request>("X", &Request::X, "mole fractions"),
            cli::text_option<Request>("Y", &Request::Y, "mass fractions"),
            cli::flag_option<Request>("csv", &Request::csv, "CSV instead of the report"),
            cli::flag_option<Request>("help", &Request::help, "this text", "h")};
}

void run(int argc, char** argv) {
    const cli::Parsed<Request> parsed = [&] {
        try {
            const cli::Parsed<Request> p = cli::parse(options(), argc, argv, kProgram, "", {false, false});
            // Help is answered before the required options are checked, so --help works alone.
            if (p.settings.help) return p;
            if (!p.given.count("T")) throw cli::UsageError("--T is required");
            if (!p.given.count("P")) throw cli::UsageError("--P is required");
            // The counts are equal both when neither option is given and when both are, so one
            // test refuses the two cases.
            if (p.given.count("X") == p.given.count("Y")) throw cli::UsageError("give one of --X and --Y");
            return p;
        } catch (const cli::UsageError& e) {
            usage_error(e.what());
        }
    }();
    const Request& r = parsed.settings;
    if (r.help) {
        units::text(units::kStdout) << kUsage << kHelp;
        return;
    }
    const double T = r.T, Patm = r.Patm;
    const std::string& mech = r.mech;
    std::string log;
    // Loading messages collect in log. A successful load drops them; a failed one ends the
    // capture, copies them to standard error and passes the stop on.
    units::capture(kLoadLog, &log);
    Mechanism m;
    try {
        m = cli::load_mechanism(mech, kMechUnit, kLoadLog, kProgram);
    } catch (const FatalStop&) {
        units::capture(kLoadLog, nullptr);
        units::text(units::kStderr) << log;
        throw;
    }
    units::capture(kLoadLog, nullptr);
    Workspace w(m);

    // Such a file loads without trouble but would leave the rate arrays empty, so it is refused
    // with status 1.
    if (m.nreac == 0) {
        units::write_line(units::kStderr, std::string(kProgram) + ": " + mech +
                                              ": the mechanism has no reactions (species and thermo only)");
        stop_run(1);
    }
    std::string why;
    if (!MVRSUP(w.i(), why)) {
        units::write_line(units::kStderr, std::string(kProgram) + ": " + mech + ": " + why);
        stop_run(1);
    }

    NameArray species = m.species, elements = m.elements;
    NameView names(species);
    const bool by_mass = parsed.given.count("Y") > 0;
    std::vector<double> frac;
    try {
        // Needs the loaded species names, so a misspelt species is found only here. It still ends
        // as a usage error, like a bad option.
        frac = cli::composition(by_mass ? r.Y : r.X, by_mass ? "Y" : "X", names);
    } catch (const cli::UsageError& e) {
        usage_error(e.what());
    }

    cli::warn_outside_fits(kProgram, w.i(), w.r(), m.nspec, {}, {T});

    const int kk = m.nspec, ii = m.nreac;
    double RU = 0.0, RUC = 0.0, PA = 0.0;
    // PA is the number of dyn/cm2 in one atmosphere. The rate routines take the pressure in those
    // units, while messages about the state quote Patm as it was typed.
    MVRP(w.i(), w.r(), RU, RUC, PA);
    const double P = Patm * PA;

    std::vector<double> conc(kk), smh(kk), kft(ii), krt(ii), eqk(ii), ctb(ii), rf(ii), rr(ii);
    std::vector<double> wdot(kk), cdot(kk), ddot(kk);
    // Gives the rate constants that depend on temperature alone. MVRATX below takes the same kft
    // and krt together with the concentrations, so it has to run after this call and after conc is
    // filled.
    MVRATT(RU, PA, T, w.i(), w.r(), RView(smh), RView(kft), RView(krt), RView(eqk));
    if (by_mass) {
        MVYTCP(P, T, RView(frac), w.i(), w.r(), RView(conc));
    } else {
        MVXTCP(P, T, RView(frac), w.i(), w.r(), RView(conc));
    }
    MVRATX(T, RView(conc), w.i(), w.r(), RView(kft), RView(krt), RView(ctb), RView(rf), RView(rr));
    // The species rates come from the routines for the basis the user gave, so frac goes in
    // without conversion.
    if (by_mass) {
        MVWYP(P, T, RView(frac), w.i(), w.r(), RView(wdot));
        MVCDYP(P, T, RView(frac), w.i(), w.r(), RView(cdot), RView(ddot));
    } else {
        MVWXP(P, T, RView(frac), w.i(), w.r(), RView(wdot));
        MVCDXP(P, T, RView(frac), w.i(), w.r(), RView(cdot), RView(ddot));
    }

    // Rates that overflow at an extreme state are refused, never printed.
    for (const std::vector<double>* v : {&kft, &krt, &eqk, &rf, &rr, &wdot, &cdot, &ddot})
        for (double x : *v)
            if (!std::isfinite(x)) {
                // One value that is infinite or not a number refuses the whole state. The fits'
                // range is fetched only now, for the message.
                double lo = 0.0, hi = 0.0;
                cli::fit_range(w.i(), w.r(), m.nspec, {}, lo, hi);
                char b[256];
                std::snprintf(b, sizeof b,
                              "the rates at T = %g K, P = %g atm are not finite; valid states lie within the "
                              "fits' range %g to %g K and %s",
                              T, Patm, lo, hi, cli::range_text(cli::kPressureRange).c_str());
                usage_error(b);
            }

    std::ostream& out = units::text(units::kStdout);
    if (r.csv) {
        out << "reaction,kf,kr,Kc,q\n";
        // The vectors count from 0 and the printed numbers and names from 1, hence i + 1 and
        // names(k + 1).
        for (int i = 0; i < ii; ++i)
            out << i + 1 << ',' << cli::full_precision(kft[i]) << ',' << cli::full_precision(krt[i]) << ','
                << cli::full_precision(eqk[i]) << ',' << cli::full_precision(rf[i] - rr[i]) << '\n';
        out << "species,wdot,cdot,ddot\n";
        for (int k = 0; k < kk; ++k)
            out << trimmed(names(k + 1)) << ',' << cli::full_precision(wdot[k]) << ','
                << cli::full_precision(cdot[k]) << ',' << cli::full_precision(ddot[k]) << '\n';
        return;
    }

    std::vector<std::string> eqs(static_cast<std::size_t>(ii));
    // Starts at the length of the heading word reaction. The heading below overwrites the first 8
    // of width blanks, so width must not be less; with a width of 12 the word is followed by 4
    // blanks.
    std::size_t width = 8;
    for (int i = 1; i <= ii; ++i) {
        eqs[static_cast<std::size_t>(i - 1)] = equation(w.i(), w.r(), names, i);
        width = std::max(width, eqs[static_cast<std::size_t>(i - 1)].size());
    }
    char head[160];
    std::snprintf(head, sizeof head, " Mechanism %s: %d species, %d reactions", mech.c_str(), kk, ii);
    out << head << '\n';
    std::snprintf(head, sizeof head, " T = %.6g K, P = %.6g atm (%.6g dyn/cm2), %s fractions", T, Patm, P,
                  by_mass ? "mass" : "mole");
    out << head << '\n';
    out << " CGS units with moles: concentrations mol/cm3, rates mol/(cm3 s)\n\n";
    out << " Reactions: kf, kr rate constants after fall-off, third-body and pressure factors;\n"
           " Kc equilibrium constant, (mol/cm3)^dn; q rate of progress, mol/(cm3 s)\n";
    out << "     #  " << std::string(width, ' ').replace(0, 8, "reaction") << "  " << "            kf"
        << "            kr" << "            Kc" << "             q" << '\n';
    for (int i = 0; i < ii; ++i) {
        char idx[16];
        std::snprintf(idx, sizeof idx, "%6d", i + 1);
        std::string e = eqs[static_cast<std::size_t>(i)];
        // Pads with blanks and never cuts, because width is the length of the longest equation or
        // more.
        e.resize(width, ' ');
        out << idx << "  " << e << "  " << num(kft[i]) << num(krt[i]) << num(eqk[i]) << num(rf[i] - rr[i])
            << '\n';
    }
    out << "\n Species: wdot net production = cdot creation - ddot destruction, mol/(cm3 s)\n";
    out << "  species               mole frac          wdot          cdot          ddot\n";
    std::vector<double> x(kk);
    // The table shows mole fractions in both cases, so mass fractions are converted for display.
    // The rates above were computed from frac itself.
    if (by_mass) {
        MVYTX(RView(frac), w.i(), w.r(), RView(x));
    } else {
        x = frac;
    }
    for (int k = 0; k < kk; ++k) {
        out << "  " << fmt::padded(trimmed(names(k + 1)), 16) << "  " << num(x[k]) << num(wdot[k]) << num(cdot[k])
            << num(ddot[k]) << '\n';
    }
}

}  // namespace

// A stop raised inside run leaves as an exception, so run_program has to enclose the whole call;
// its result is the exit status.
int main(int argc, char** argv) {
    return mx::run_program([&] { run(argc, argv); });
}
