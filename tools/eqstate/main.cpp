// eqstate: single equilibrium states of a mixture for any problem code,
// through EQUIL and its printed report.
#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "eqlib/blocks.h"
#include "eqlib/eqlib.h"
#include "eqlib/slots.h"
#include "io/stop.h"
#include "io/units.h"
#include "mvlib/mvlib.h"
#include "tools/common/cli.h"
#include "tools/common/options.h"
#include "tools/mvinterp/interp.h"

namespace {

using namespace mx;

constexpr const char* kProgram = "eqstate";
// The three unit numbers must stay distinct, since the mechanism, the log and the save records can
// be in use during the same run.
constexpr int kMechUnit = 10;
constexpr int kLogUnit = 7;   // captured: loading messages, and the interface log with --csv
constexpr int kSaveUnit = 15;

// The position gives the number EQUIL receives: index + 1, so tp is 1, hp is 5 and cj is 10.
// Reordering the list changes the problem solved, and a new code also needs the loop bound in
// options() raised.
const char* kProblems[] = {"tp", "tv", "ts", "pv", "hp", "ps", "uv", "hv", "sv", "cj"};

const char* kUsage =
    "usage: eqstate [--mech FILE [--thermo FILE]] [--problem CODE] --T K[,K...] --P ATM[,ATM...]\n"
    "               (--X NAME:value,... | --Y NAME:value,...) [--T-estimate K] [--P-estimate ATM]\n"
    "               [--constrain NAME:x,...] [--monitor N] [--save FILE] [--csv]\n"
    "       eqstate --help\n";

// Printed straight after kUsage, hence the empty first line.
const char* kHelp =
    "\n"
    "Chemical equilibrium of a gas mixture of the loaded mechanism. The mixture\n"
    "is given at an initial state (T, P, composition); the problem code says\n"
    "which two properties of that state the equilibrium state keeps.\n"
    "\n"
    "Options:\n"
    "  --mech FILE          linking file or text mechanism (default chem.bin)\n"
    "  --thermo FILE        thermo data of a text mechanism that has none\n"
    "  --problem CODE       what is held fixed (default tp):\n"
    "                         tp  temperature and pressure\n"
    "                         tv  temperature and specific volume\n"
    "                         ts  temperature and entropy\n"
    "                         pv  pressure and specific volume\n"
    "                         hp  enthalpy and pressure (adiabatic flame)\n"
    "                         ps  pressure and entropy\n"
    "                         uv  internal energy and volume (constant-volume explosion)\n"
    "                         hv  enthalpy and volume\n"
    "                         sv  entropy and volume\n"
    "                         cj  Chapman-Jouguet detonation of the initial state\n"
    "  --T K[,K...]         initial temperature(s), K\n"
    "  --P ATM[,ATM...]     initial pressure(s), atm; every (T, P) combination\n"
    "                       is solved, T in the outer loop\n"
    "  --X NAME:value,...   initial mole fractions (normalised to sum 1)\n"
    "  --Y NAME:value,...   initial mass fractions (normalised); give --X or --Y\n"
    "  --T-estimate K       starting temperature of the search for pv, hp, ps,\n"
    "                       uv, hv, sv (default: the initial temperature)\n"
    "  --P-estimate ATM     starting pressure of the search for tv, ts, uv, sv\n"
    "                       (default: the initial pressure)\n"
    "  --constrain NAME:x,...  hold the equilibrium mole fraction of each named\n"
    "                       species at x\n"
    "  --monitor N          solver monitor level N on standard output (0 = off)\n"
    "  --save FILE          append each state's unformatted save record to FILE\n"
    "                       (written only when every state succeeds)\n"
    "  --csv                one header line and one data line per state instead\n"
    "                       of the report\n"
    "  -h, --help           this text\n"
    "\n"
    "Output: the equilibrium report (initial and equilibrium P, T, V, H, U, S, W\n"
    "and mole fractions; the detonation block for cj), CGS units with pressure\n"
    "in atm. Several states are separated by the continuation banner.\n"
    "With --csv the columns are, for the initial state (suffix 0) and the\n"
    "equilibrium state: T0,P0,v0,h0,u0,s0,W0,c0,T,P,v,h,u,s,W,c,cdet, then X_NAME\n"
    "for every species (equilibrium mole fractions). Units: K, atm, cm3/g,\n"
    "erg/g, erg/g, erg/(g K), g/mol, cm/s (sound speeds c0, c and detonation\n"
    "speed cdet; c0 and cdet are 0 except for cj). 17 significant digits.\n"
    "\n"
    "T lies within 1 to 1e+06 K and P within 1e-10 to 1e+10 atm; a temperature\n"
    "outside the range of the mechanism's fits gives a warning. Every state is\n"
    "solved; one that fails is reported on standard error with the interface's\n"
    "lines, the others are printed, and the run then ends with status 1.\n"
    "\n"
    "Exit status: 0 success, 1 mechanism, solver or output failure, 2 bad\n"
    "arguments or a state whose properties are not finite.\n";

// Being noreturn, it can end a branch of a function that must return a value, as parse() does in
// its handler.
[[noreturn]] void usage_error(const std::string& message) { cli::usage_stop(kProgram, message, kUsage); }

// The command line as parsed. Names and fractions stay as text here, because species can be looked
// up only after run() has loaded the mechanism.
struct Request {
    std::string mech = "chem.bin";
    std::string thermo;
    // An index into kProblems plus 1; the default 1 is tp.
    int problem = 1;
    std::vector<double> T, P;
    double Test = 0.0, Pest = 0.0;
    // These flags, and not a value of 0, tell that an estimate was given; without one each state
    // starts from its own T or P.
    bool have_Test = false, have_Pest = false;
    bool by_mass = false;
    std::string composition;
    std::string constrain;
    int monitor = 0;
    std::string save;
    bool csv = false, help = false;
};

// Builds the option table for parse(). Checks that concern one option throw UsageError from its
// setter; checks across several options are left to parse().
cli::OptionTable<Request> options() {
    using cli::Option;
    using cli::ValueKind;
    // The composition and the two estimates say also that they were given.
    auto composition = [](const char* name, bool by_mass) {
        // X and Y fill the same field, and by_mass records which one did. The writer gives an
        // empty string for both.
        return Option<Request>{{name, "", ValueKind::text, "", by_mass ? "mass fractions" : "mole fractions", ""},
                               [by_mass](Request& r, std::string_view t) {
                                   r.composition = std::string(t);
                                   r.by_mass = by_mass;
                               },
                               [](const Request&) { return std::string(); }};
    };
    // Wraps the setter of a state option so that it also raises the matching flag.
    auto estimate = [](const char* name, double Request::*v, bool Request::*have, const cli::StateRange& range) {
        Option<Request> o = cli::state_option<Request>(name, v, range, "starting value of the search");
        // The old setter is copied into the capture before the assignment replaces it; calling
        // o.set from inside the lambda would make it call itself.
        o.set = [set = o.set, have](Request& r, std::string_view t) {
            set(r, t);
            // Reached only if the wrapped setter did not throw, so a rejected value never counts
            // as given.
            r.*have = true;
        };
        return o;
    };
    return {
        cli::text_option<Request>("mech", &Request::mech, "mechanism"),
        cli::text_option<Request>("thermo", &Request::thermo, "thermo file of a text mechanism"),
        {{"problem", "", ValueKind::text, "", "what is held fixed", ""},
         [](Request& r, std::string_view t) {
             // The match is exact and case-sensitive. For "hp" the loop stops at n = 4 and stores
             // 5; the writer subtracts 1 again to find the code.
             for (int n = 0; n < 10; ++n)
                 if (t == kProblems[n]) {
                     r.problem = n + 1;
                     return;
                 }
             throw cli::UsageError("option --problem: unknown code '" + std::string(t) + "'");
         },
         [](const Request& r) { return cli::toml_string(kProblems[r.problem - 1]); }},
        cli::state_list_option<Request>("T", &Request::T, cli::kTemperatureRange, "initial temperatures"),
        cli::state_list_option<Request>("P", &Request::P, cli::kPressureRange, "initial pressures"),
        composition("X", false),
        composition("Y", true),
        estimate("T-estimate", &Request::Test, &Request::have_Test, cli::kTemperatureRange),
        estimate("P-estimate", &Request::Pest, &Request::have_Pest, cli::kPressureRange),
        {{"constrain", "", ValueKind::text, "", "equilibrium mole fractions held", ""},
         [](Request& r, std::string_view t) {
             if (t.empty()) throw cli::UsageError("option --constrain needs a value");
             r.constrain = std::string(t);
         },
         [](const Request& r) { return r.constrain.empty() ? std::string() : cli::toml_string(r.constrain); }},
        {{"monitor", "", ValueKind::number, "", "solver monitor level", ""},
         [](Request& r, std::string_view t) {
             r.monitor = cli::integer(t, "monitor");
             // The level is already stored at this point, but the exception leaves parse() before
             // the request is used.
             if (r.monitor < 0) throw cli::UsageError("option --monitor: the level must not be negative");
         },
         [](const Request& r) { return std::to_string(r.monitor); }},
        {{"save", "", ValueKind::text, "", "file of save records", ""},
         [](Request& r, std::string_view t) {
             if (t.empty()) throw cli::UsageError("option --save needs a file name");
             r.save = std::string(t);
         },
         [](const Request& r) { return r.save.empty() ? std::string() : cli::toml_string(r.save); }},
        cli::flag_option<Request>("csv", &Request::csv, "one CSV line per state"),
        cli::flag_option<Request>("help", &Request::help, "this text", "h"),
    };
}

// Reads the arguments and applies the rules that span several options. Each UsageError raised
// inside ends in usage_error, so a returned request is complete unless help is set.
Request parse(int argc, char** argv, bool& help) {
    try {
        const cli::Parsed<Request> p = cli::parse(options(), argc, argv, kProgram, "", {false, false});
        help = p.settings.help;
        // Comes before the required options are checked, so that --help works on its own.
        if (help) return p.settings;
        if (!p.given.count("T")) throw cli::UsageError("--T is required");
        if (!p.given.count("P")) throw cli::UsageError("--P is required");
        // Equal counts mean that both or neither were given, so one comparison covers the two
        // mistakes.
        if (p.given.count("X") == p.given.count("Y")) throw cli::UsageError("give one of --X and --Y");
        return p.settings;
    } catch (const cli::UsageError& e) {
        usage_error(e.what());
    }
}

// The save records go to a scratch file beside the target, joined to it
// only when every state has succeeded.
class SaveFile {
public:
    // With no target the object stays inert: scratch_ is empty, unit() gives 0, and commit() and
    // discard() return at once.
    explicit SaveFile(std::string target) : target_(std::move(target)) {
        if (target_.empty()) return;
        // A name of its own, created exclusively: nothing already there is followed.
        std::string name = target_ + ".XXXXXX";
        // mkostemp replaces the six X's in name with the characters it chose, so name holds the
        // real path only after this call. The file lies in the target's directory.
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) fail(std::strerror(errno));
        ::close(fd);
        // Must be set before the unit is opened: a filled scratch_ is what marks the scratch file
        // as existing for the other methods.
        scratch_ = name;
        if (const int e = units::open_record_output(kSaveUnit, scratch_, false); e != 0) fail(units::open_error(e));
    }
    // Destroying the object without a commit() drops the scratch file and leaves the target
    // untouched.
    ~SaveFile() { discard(); }
    // Zero means that no records are wanted; run() tests for it and also passes it on to EQUIL.
    int unit() const { return scratch_.empty() ? 0 : kSaveUnit; }
    // Appends the scratch records to the target and then removes the scratch file. Call it after
    // the last state has been solved, since it closes the unit the records are written through.
    void commit() {
        if (scratch_.empty()) return;
        // Closing comes first, so that records still buffered in the unit are in the file before
        // it is read back.
        units::close(kSaveUnit);
        std::ifstream in(scratch_, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // O_APPEND keeps the records of earlier runs, and O_CREAT makes the file on first use with
        // mode 0666 reduced by the umask.
        const int fd = ::open(target_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) fail(std::strerror(errno));
        std::size_t done = 0;
        // One write may take only part of the data. With 10000 bytes and a first write of 4096,
        // done becomes 4096 and the next call asks for the remaining 5904.
        while (done < bytes.size()) {
            const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
            // Interrupted by a signal before anything was written, so the same piece is tried
            // again.
            if (w < 0 && errno == EINTR) continue;
            // A result of 0 sets no errno and would repeat forever, so it is reported as an I/O
            // error.
            if (w <= 0) {
                // errno is saved first because close may overwrite it.
                const int e = w < 0 ? errno : EIO;
                ::close(fd);
                fail(std::strerror(e));
            }
            done += static_cast<std::size_t>(w);
        }
        // Some file systems report a failed write only at close, so its result counts as well.
        if (::close(fd) != 0) fail(std::strerror(errno));
        discard();
    }

private:
    [[noreturn]] void fail(const std::string& why) {
        units::write_line(units::kStderr, std::string(kProgram) + ": cannot write save file '" + target_ + "': " + why);
        stop_run(1);
    }
    // Can be called repeatedly: clearing scratch_ turns later calls, such as the destructor's
    // after commit(), into no-ops.
    void discard() {
        if (scratch_.empty()) return;
        units::discard(kSaveUnit);
        // The overload with an error code does not throw on a file-system error, which matters
        // because the destructor calls this.
        std::error_code ec;
        std::filesystem::remove(scratch_, ec);
        scratch_.clear();
    }
    std::string target_, scratch_;
};

// Loads the mechanism, turns the composition into mole fractions, solves each (T, P) pair with
// EQUIL, and prints or saves the results. Usage errors and mechanism failures end the run before
// the first state; a failing state only sets the exit status.
void run(int argc, char** argv) {
    bool help = false;
    Request r = parse(argc, argv, help);
    if (help) {
        units::text(units::kStdout) << kUsage << kHelp;
        return;
    }

    std::string log;
    units::capture(kLogUnit, &log);
    // Ends the capture before writing, so that later output to the unit no longer goes into the
    // string being shown.
    auto dump_log = [&] {
        units::capture(kLogUnit, nullptr);
        units::text(units::kStderr) << log;
    };
    Mechanism m;
    try {
        // The text form is tried first. A thermo file makes sense only with it, so giving one with
        // another kind of mechanism is a usage error and not silently ignored.
        if (mvinterp::open_text_mechanism(r.mech, kMechUnit, kProgram, r.thermo))
            m = cli::load_mechanism_unit(kMechUnit, kLogUnit);
        else if (!r.thermo.empty())
            usage_error("--thermo applies to a text mechanism; '" + r.mech + "' is not one");
        else
            m = cli::load_mechanism(r.mech, kMechUnit, kLogUnit, kProgram);
    } catch (const FatalStop&) {
        dump_log();
        throw;
    }
    // Loading messages matter only when loading fails. After success they are dropped, and the
    // same string collects the solver's lines for each state.
    log.clear();

    Workspace w(m);
    NameArray species = m.species, elements = m.elements;
    NameView names(species);
    std::vector<double> frac, x(static_cast<std::size_t>(m.nspec));
    std::vector<int> kcon;
    std::vector<double> xcon;
    try {
        frac = cli::composition(r.composition, r.by_mass ? "Y" : "X", names);
        if (!r.constrain.empty()) {
            for (const auto& [name, v] : cli::pairs(r.constrain, "constrain")) {
                // The comparison is per species; nothing here looks at the sum of the constrained
                // fractions.
                if (v < 0.0 || v > 1.0)
                    throw cli::UsageError("option --constrain: the mole fraction of '" + name +
                                          "' must lie between 0 and 1");
                // kcon and xcon grow together: entry i of one names the species whose fraction is
                // entry i of the other.
                kcon.push_back(cli::species_index(name, "constrain", names));
                xcon.push_back(v);
            }
        }
    } catch (const cli::UsageError& e) {
        // The capture ends here because usage_error does not return.
        units::capture(kLogUnit, nullptr);
        usage_error(e.what());
    }
    // EQUIL takes mole fractions, so a mass composition is converted once here and x then serves
    // every state.
    if (r.by_mass) {
        MVYTX(RView(frac), w.i(), w.r(), RView(x));
    } else {
        x = frac;
    }

    // Taken before the arrays are padded below; afterwards their size is at least 1 and no longer
    // tells the number of constraints.
    const int ncon = static_cast<int>(kcon.size());
    int leni = 0, lenr = 0;
    // The workspace lengths depend on the number of constraints, so ncon has to be final before
    // this call.
    EQLEN(m.nelem, m.nspec, ncon, leni, lenr);
    std::vector<int> ieq(static_cast<std::size_t>(leni), 0);
    std::vector<double> req(static_cast<std::size_t>(lenr), 0.0);
    // EQUIL reads the constraint arrays only up to the count; keep them non-empty.
    kcon.resize(static_cast<std::size_t>(ncon > 0 ? ncon : 1), 0);
    xcon.resize(static_cast<std::size_t>(ncon > 0 ? ncon : 1), 0.0);

    // The report, the log and the monitor go to standard output; with
    // --csv the log is kept back and shown only if a state fails (the
    // monitor, when asked for, still goes to standard output).
    const bool keep_back = r.csv && r.monitor == 0;
    // Without keep_back the log needs no string: lout is then standard output and the capture ends
    // here.
    if (!keep_back) units::capture(kLogUnit, nullptr);
    const int lout = keep_back ? kLogUnit : units::kStdout;

    // Created before any state is solved, so a directory that can't be written to stops the run
    // before the work is done.
    SaveFile save(r.save);
    std::ostream& out = units::text(units::kStdout);
    // CSV lines are held until the loops end, which lets the header be left out when no state
    // succeeded.
    std::vector<std::string> lines;
    if (r.csv) {
        // The names must stay in the order of the parameter list in the state loop below; nothing
        // else ties a column to its value.
        std::string h = "T0,P0,v0,h0,u0,s0,W0,c0,T,P,v,h,u,s,W,c,cdet";
        for (int k = 1; k <= m.nspec; ++k) h += ",X_" + trimmed(names(k));
        lines.push_back(h);
    }

    // The estimate joins the list so that the warning covers the temperature at which the search
    // starts, too.
    std::vector<double> temps = r.T;
    if (r.have_Test) temps.push_back(r.Test);
    cli::warn_outside_fits(kProgram, w.i(), w.r(), m.nspec, {}, temps);

    // Every state is tried; a failing one is reported and the run fails at the end.
    bool linit = false;
    const std::size_t total = r.T.size() * r.P.size();
    std::size_t done = 0;
    int status = 0;
    for (double T : r.T) {
        for (double P : r.P) {
            ++done;
            // False for the last pair alone. With 2 temperatures and 3 pressures, total is 6 and
            // more turns false at done = 6.
            const bool more = done < total;
            const double Test = r.have_Test ? r.Test : T;
            const double Pest = r.have_Pest ? r.Pest : P;
            // Also true under --csv when records are saved. With keep_back, what EQUIL writes to
            // lout then goes into the captured log and not among the CSV lines.
            const bool print = !r.csv || save.unit() != 0;
            // Emptied for each state, so that a failure shows only the lines of the state that
            // failed.
            log.clear();
            // Reports one state and notes the exit code; the caller must still skip the state with
            // continue.
            auto failed = [&](const char* why, int code) {
                // snprintf cuts the text at the buffer's size; the reason is appended afterwards
                // as a string, so its length is not limited by b.
                char b[160];
                std::snprintf(b, sizeof b, "%s: state %zu of %zu (T = %g K, P = %g atm) ", kProgram, done, total, T,
                              P);
                units::write_line(units::kStderr, b + std::string(why));
                if (keep_back) units::text(units::kStderr) << log;
                // The highest code wins whatever the order: a solver failure (1) and a non-finite
                // state (2) end the run with 2.
                status = std::max(status, code);
            };
            try {
                // linit, ieq and req live outside the loops and are handed to every call, so what
                // EQUIL leaves in them is there for the next state. The banner flag is held off
                // under --csv, where the report is not the output.
                EQUIL(lout, print, save.unit(), linit, more && !r.csv, w.i(), w.r(), leni, IView(ieq), lenr,
                      RView(req), m.nelem, m.nspec, NameView(elements), names, r.problem, r.monitor, RView(x), T,
                      Test, P, Pest, ncon, IView(kcon), RView(xcon));
            } catch (const FatalStop&) {
                failed("failed", 1);
                continue;
            }
            // IPAR holds positions counted from 1, so 1 is subtracted to index the C++ vector.
            auto S = [&](int n) { return req[static_cast<std::size_t>(IPAR[n] - 1)]; };
            std::string l;
            bool finite = true;
            using namespace ipar;
            // The CSV's columns: the initial state, the equilibrium state, the detonation speed.
            for (int n : {kT0, kP0, kV0, kH0, kU0, kS0, kW0, kC0, kTEq, kPEq, kVEq, kHEq, kUEq, kSEq, kWEq, kCEq,
                          kDetonationSpeed}) {
                if (!l.empty()) l += ',';
                l += cli::full_precision(S(n));
                finite = finite && std::isfinite(S(n));
            }
            // The first species sits at the 1-based position IPAR[kXEq]. If that were 101, k = 1
            // would read index 100 and k = 2 index 101, hence the - 2.
            for (int k = 1; k <= m.nspec; ++k) {
                const double xk = req[static_cast<std::size_t>(IPAR[kXEq] + k - 2)];
                l += ',' + cli::full_precision(xk);
                finite = finite && std::isfinite(xk);
            }
            // The line is built in every mode, since this test needs its values; only --csv keeps
            // it. Code 2 sets this case apart from a solver failure.
            if (!finite) {
                failed(("has properties that are not finite; valid states lie within " +
                        cli::range_text(cli::kTemperatureRange) + " and " + cli::range_text(cli::kPressureRange))
                           .c_str(),
                       2);
                continue;
            }
            if (r.csv) lines.push_back(l);
        }
    }
    if (keep_back) units::capture(kLogUnit, nullptr);
    // The header only above data.
    if (lines.size() > 1)
        for (const auto& line : lines) out << line << '\n';
    // Must stand before commit(): one failed state is enough to keep all of this run's records out
    // of the target.
    if (status != 0) stop_run(status);
    save.commit();
}

}  // namespace

// All work runs inside run_program, which supplies the exit status.
int main(int argc, char** argv) {
    return mx::run_program([&] { run(argc, argv); });
}
