// Loading a linking file into the three work arrays.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/format.h"
#include "io/records.h"
#include "io/stop.h"
#include "io/units.h"
#include "mvlib/layout.h"
#include "mvlib/mvlib.h"

namespace mx {

namespace {

// Reads a binary linking file record by record into the shared blocks (MACH, MVCONS, MVSTRT, CMIN)
// and the caller's integer, real and name arrays. MVLEN reads just the header and size records and
// returns the array lengths the caller must provide. MVINIT calls MVLEN again, rewinds, turns the
// counts into table start positions and then reads the data records in file order, so each table
// address depends on the sizes loaded before it. Values are stored first and checked after their
// record has been read whole. Any failure writes a message to LOUT and ends in stop_run, so a
// caller gets control back only after success.
constexpr int kNameWidth = 16;  // name field width of the file and of the library
// MVLEN pads each entry to 16 characters and wants an exact match with the header field, so "3.5"
// is accepted but "3.50" would not be.
const char* const kVersions[] = {"3.4", "3.5", "3.6"};
// Only printed, in the banner and the incompatibility message. Whether a file is accepted depends
// on kVersions.
const char* const kLibVersion = "4.9";
// Work arrays beyond this many entries are refused: no mechanism comes near
// it, and a damaged size record must not make the caller allocate gigabytes.
constexpr long long kMaxWork = 16777216;

// What the size record holds, in file order (position 20 is ignored).
struct SizeRecord {
    // Indexed from 1 so that the index equals the position in the record; v[0] is not filled from
    // the file.
    int v[24] = {};  // v[1..23]
    double mincof = 0.0;
};

// Uses the same index as SizeRecord::v, so kSizeNames[p] names v[p] in the messages. The two must
// be changed together.
const char* const kSizeNames[24] = {"",       "NEEDI",  "NEEDR",  "NEEDC",  "NELEM",  "NSPEC",
                                    "NREAC",  "LIMSPR", "LIMTBS", "LIMTMP", "NHCAP",  "NRATEP",
                                    "NLTPAR", "NFOPAR", "NRVRXN", "NFORXN", "NTBRXN", "NLTRXN",
                                    "NRLRXN", "NWLRXN", "",       "NRSRXN", "NORRXN", "LIMORD"};

// Indexed by record number, 1 to 13, by end_of_file and FieldCheck::report.
const char* const kRecordNames[14] = {"",
                                      "header",
                                      "size",
                                      "element data",
                                      "species data",
                                      "reaction data",
                                      "reverse Arrhenius parameters",
                                      "fall-off data",
                                      "third-body data",
                                      "Landau-Teller data",
                                      "reverse Landau-Teller data",
                                      "wavelength data",
                                      "real stoichiometric data",
                                      "order data"};

std::string pad16(const char* s) { return fmt::padded(s, 16); }

// The end of the file where a record must begin.
[[noreturn]] void end_of_file(int linc, int lout, int rec) {
    // A unit without a file name is described by its number, giving for example "on unit 25".
    std::string file = units::file_name(linc);
    if (file.empty()) file = "on unit " + std::to_string(linc);
    units::write_line(lout, fmt::FreeLine()
                                .text("Unexpected end of file " + file + " where record " + std::to_string(rec) +
                                      " (" + kRecordNames[rec] + ") must begin.")
                                .str());
    stop_run(1);
}

// Reads one record. EndOfFile is returned only when allowed; otherwise it
// stops with the end-of-file report. False means unreadable.
enum class Got { Ok, Bad, End };
Got fetch(int linc, int lout, int rec, std::vector<std::uint8_t>& data, bool end_allowed = false) {
    RecordReader* r = units::reader(linc);
    // A unit without a reader counts as unreadable, so the caller prints its own read error and
    // not the end-of-file report.
    if (r == nullptr) return Got::Bad;
    switch (r->read(data)) {
        case ReadStatus::Ok:
            return Got::Ok;
        case ReadStatus::EndInsideRecord:
            return Got::Bad;
        case ReadStatus::EndOfFile:
            if (end_allowed) return Got::End;
            // end_of_file does not return, so with end_allowed false no caller ever sees Got::End.
            end_of_file(linc, lout, rec);
    }
    return Got::Bad;
}

// The cursor moves forward with each field, so the three calls must keep the file's order. Success
// is tested once at the end, which means MVCONS may already have been overwritten when this
// returns false.
bool read_header(int linc, int lout, std::vector<std::uint8_t>& buf) {
    if (fetch(linc, lout, 1, buf) != Got::Ok) return false;
    RecordCursor c(buf);
    MVCONS->FVERS = c.text(16);
    MVCONS->FPREC = c.text(16);
    MVCONS->FILERR = c.logical();
    return c.ok();
}

// Position 20 is read like the rest, since skipping it would shift every later field, mincof
// included. The values come back unchecked; check_sizes must accept them before they size or
// address anything.
bool read_sizes(int linc, int lout, std::vector<std::uint8_t>& buf, SizeRecord& s) {
    if (fetch(linc, lout, 2, buf) != Got::Ok) return false;
    RecordCursor c(buf);
    for (int p = 1; p <= 23; ++p) s.v[p] = c.i4();
    s.mincof = c.r8();
    return c.ok();
}

// Hands the size record to work_layout under field names. Both callers come here only after
// negative and oversized counts have been ruled out.
LayoutCounts counts(const SizeRecord& s) {
    LayoutCounts c;
    c.nelem = s.v[4];
    c.nspec = s.v[5];
    c.nreac = s.v[6];
    c.limspr = s.v[7];
    c.limtbs = s.v[8];
    c.limtmp = s.v[9];
    c.nhcap = s.v[10];
    c.nratep = s.v[11];
    c.nltpar = s.v[12];
    c.nfopar = s.v[13];
    c.nrvrxn = s.v[14];
    c.nforxn = s.v[15];
    c.ntbrxn = s.v[16];
    c.nltrxn = s.v[17];
    c.nrlrxn = s.v[18];
    c.nwlrxn = s.v[19];
    c.nrsrxn = s.v[21];
    c.norrxn = s.v[22];
    c.limord = s.v[23];
    return c;
}

// Sizes that would make the tables overlap, run past the arrays or need
// absurd arrays; reported before anything else is read.
void check_sizes(int lout, const SizeRecord& s) {
    std::vector<std::string> bad;
    auto line = [&](const std::string& t) { bad.push_back(fmt::FreeLine().text(t).str()); };
    // This pass collects every negative size. The later tests run only while the list is empty,
    // because products and layouts of negative counts would mean nothing.
    for (int p = 1; p <= 23; ++p) {
        if (p == 20 || s.v[p] >= 0) continue;
        line(std::string("Error in Molvane binary file sizes: ") + kSizeNames[p] + " = " + std::to_string(s.v[p]) +
             " is negative.");
    }
    // Starts at 4 because the three recorded lengths are compared with the computed needs further
    // down. The bad.empty() condition ends the loop at the first oversized count.
    for (int p = 4; p <= 23 && bad.empty(); ++p) {
        if (p == 20 || s.v[p] <= kMaxWork) continue;
        line(std::string("Error in Molvane binary file sizes: ") + kSizeNames[p] + " = " + std::to_string(s.v[p]) +
             " is more than the library's limit of " + std::to_string(kMaxWork) + ".");
    }
    // There is one fit range fewer than there are temperatures, so LIMTMP = 0 would give -1 ranges
    // and a negative coefficient count.
    if (bad.empty() && s.v[9] < 1)
        line("Error in Molvane binary file sizes: LIMTMP = " + std::to_string(s.v[9]) + " must be at least 1.");
    // The number of coefficients per species: LIMTMP = 3 and NHCAP = 5 give (3 - 1) * (5 + 2) =
    // 14. The LL constants force 64-bit arithmetic, as two counts near the limit would overflow an
    // int. Passing this test also lets MVINIT form the same product in plain int.
    if (bad.empty() && (s.v[9] - 1LL) * (s.v[10] + 2LL) > kMaxWork)
        line("Error in Molvane binary file sizes: LIMTMP = " + std::to_string(s.v[9]) + " and NHCAP = " +
             std::to_string(s.v[10]) + " give more coefficients per species than the library's limit of " +
             std::to_string(kMaxWork) + ".");
    // These positions count entries of lists that refer to reactions by number. With NREAC = 0 no
    // index could be valid, and MVINIT returns before it would read those records.
    if (bad.empty() && s.v[6] == 0) {
        for (int p : {14, 15, 16, 17, 18, 19, 21, 22})
            if (s.v[p] > 0)
                line(std::string("Error in Molvane binary file sizes: ") + kSizeNames[p] + " = " +
                     std::to_string(s.v[p]) + " but the mechanism has no reactions.");
    }
    if (bad.empty()) {
        // The needs are recomputed from the counts and not taken from the file, so the recorded
        // lengths are tested against what the tables really occupy.
        const WorkLayout d = work_layout(counts(s));
        const long long need[3] = {d.ints, d.reals, d.names};
        const char* kind[3] = {"integer", "real", "name"};
        for (int a = 0; a < 3; ++a) {
            const int rec = s.v[1 + a];
            const std::string nm = kSizeNames[1 + a];
            // The order matters: a need above the limit is reported as such before the recorded
            // length is compared with it. A recorded length may be larger than the need, as long
            // as it stays within kMaxWork.
            if (need[a] > kMaxWork)
                line("Error in Molvane binary file sizes: its counts need " + std::to_string(need[a]) + " " + kind[a] +
                     " entries, more than the library's limit of " + std::to_string(kMaxWork) + ".");
            else if (rec < need[a])
                line("Error in Molvane binary file sizes: " + nm + " = " + std::to_string(rec) +
                     " is smaller than the " + std::to_string(need[a]) + " " + kind[a] + " entries its counts need.");
            else if (rec > kMaxWork)
                line("Error in Molvane binary file sizes: " + nm + " = " + std::to_string(rec) +
                     " is more than the library's limit of " + std::to_string(kMaxWork) + " entries.");
        }
    }
    if (bad.empty()) return;
    // All collected lines are written before the stop, so one run can show several bad sizes.
    for (const auto& l : bad) units::write_line(lout, l);
    stop_run(1);
}

[[noreturn]] void fail(int lout, const char* text) {
    units::write_line(lout, fmt::FreeLine().text(text).str());
    stop_run(1);
}

// Checks of the counts and indices inside records 4 to 13, so that no
// routine ever addresses past a table with what a file says.
class FieldCheck {
public:
    FieldCheck(int linc, int lout, int rec) : linc_(linc), lout_(lout), rec_(rec) {}
    // Both bounds are inclusive, and the first value outside them ends the run. The arguments are
    // 64-bit so that sums too large for an int can be tested as well.
    void range(const std::string& entry, const char* field, long long v, long long lo, long long hi) const {
        if (v >= lo && v <= hi) return;
        report(entry, std::string(field) + " = " + std::to_string(v) + " is outside " + std::to_string(lo) + ".." +
                          std::to_string(hi) + ".");
    }
    [[noreturn]] void report(const std::string& entry, const std::string& what) const {
        std::string file = units::file_name(linc_);
        if (file.empty()) file = "on unit " + std::to_string(linc_);
        units::write_line(lout_, fmt::FreeLine()
                                     .text("Error in Molvane binary file " + file + ", " + kRecordNames[rec_] +
                                           " record, " + entry + ": " + what)
                                     .str());
        stop_run(1);
    }

private:
    int linc_, lout_, rec_;
};

// Six significant digits, so 28.0134 prints as "28.0134" and 1e-12 as "1e-12". The longest result
// of this format fits easily in 32 characters.
std::string shortest(double x) {
    char b[32];
    std::snprintf(b, sizeof b, "%.6g", x);
    return b;
}

std::string entry_name(const char* kind, int n) { return std::string(kind) + " " + std::to_string(n); }

}  // namespace

// Works in a fixed order: header, compatibility tests, sizes, size checks. LENI, LENR and LENC are
// assigned last, so they are set only when the file has passed everything. The unit is rewound
// before and after, which lets the next reader start at record 1.
void MVLEN(int LINC, int LOUT, int& LENI, int& LENR, int& LENC) {
    MVCONS->FVERS = Text16{};
    MVCONS->FPREC = Text16{};
    MVCONS->NEEDI = 0;
    MVCONS->NEEDR = 0;
    MVCONS->NEEDC = 0;
    MVCONS->FILERR = false;
    std::vector<std::uint8_t> buf;
    SizeRecord s;
    units::rewind(LINC);
    bool ok = read_header(LINC, LOUT, buf);
    if (ok) {
        bool vers_ok = false;
        for (const char* v : kVersions)
            if (MVCONS->FVERS == pad16(v)) vers_ok = true;
        // The word may stand anywhere in the field, but the comparison is case-sensitive.
        const bool prec_ok = std::string_view(MVCONS->FPREC).find("DOUB") != std::string_view::npos;
        // Tested before the size record is read, so an incompatible file gets these messages and
        // not a size error. Each condition is tested on its own, so a file with two problems gets
        // both messages before the stop.
        if (MVCONS->FILERR || !vers_ok || !prec_ok) {
            if (MVCONS->FILERR) {
                units::write_line(LOUT, "");
                units::write_line(LOUT, " There is an error in the Molvane binary file...");
                units::write_line(LOUT, " Check MOLVANE INTERPRETER output for error conditions.");
            }
            if (!vers_ok) {
                units::write_line(LOUT, "");
                units::write_line(LOUT, std::string(" Molvane binary file is incompatible with Molvane") +
                                            " Library Version " + kLibVersion);
            }
            if (!prec_ok) {
                units::write_line(LOUT, "");
                units::write_line(LOUT, std::string(" Precision of Molvane binary file does not agree with") +
                                            " precision of Molvane library");
            }
            stop_run(1);
        }
        ok = read_sizes(LINC, LOUT, buf, s);
    }
    // Reached with ok false when either record was unreadable or too short. A file that ends where
    // one of them must begin has already been stopped in fetch.
    if (!ok) {
        units::write_line(LOUT, " Error reading Molvane binary file.");
        stop_run(1);
    }
    MVCONS->NEEDI = s.v[1];
    MVCONS->NEEDR = s.v[2];
    MVCONS->NEEDC = s.v[3];
    check_sizes(LOUT, s);
    units::rewind(LINC);
    LENI = MVCONS->NEEDI;
    LENR = MVCONS->NEEDR;
    LENC = MVCONS->NEEDC;
}

// The order of the steps is fixed. Lengths are compared before anything is written to the arrays,
// sizes and table starts go into MVSTRT before any data record is read, and records follow in file
// order because the unit is read forward only. A table entry sits at S[slot] plus a zero-based
// offset, since the stored starts are 1-based.
void MVINIT(int LENIWK, int LENRWK, int LENCWK, int LINC, int LOUT, IView IMVWRK, RView RMVWRK, NameView CMVWRK) {
    // VSMALL also serves as the floor under the logarithm in the mixture entropy terms. VLNMAX
    // comes out near 690.8, that is 300 * ln 10.
    MACH->VSMALL = 1.0000000000000324e-300;
    MACH->VLARGE = 1.0000000000000006e+300;
    MACH->VLNMAX = std::log(MACH->VLARGE);

    units::write_line(LOUT, "");
    units::write_line(LOUT, "  MVLIB:  Chemical Kinetics Library");
    units::write_line(LOUT, std::string(10, ' ') + "Molvane Version " + kLibVersion + ", December 2026");
    units::write_line(LOUT, std::string(10, ' ') + "DOUBLE PRECISION");

    int needi = 0, needr = 0, needc = 0;
    // Repeats the full check of header and sizes, so a caller that never called MVLEN itself is
    // covered too. It also leaves the unit rewound.
    MVLEN(LINC, LOUT, needi, needr, needc);

    // A length argument larger than the array itself counts as the array's length.
    const long long haveI = std::min<long long>(LENIWK, IMVWRK.size());
    const long long haveR = std::min<long long>(LENRWK, RMVWRK.size());
    const long long haveC = std::min<long long>(LENCWK, CMVWRK.size());
    // Each array that is too short gets its own line before the stop, so the caller can correct
    // all three lengths at once.
    if (haveI < needi || haveR < needr || haveC < needc) {
        const std::string lead(10, ' ');
        if (haveI < needi) units::write_line(LOUT, lead + "IMVWRK MUST BE DIMENSIONED AT LEAST " + fmt::integer(needi, 5));
        if (haveR < needr) units::write_line(LOUT, lead + "RMVWRK MUST BE DIMENSIONED AT LEAST " + fmt::integer(needr, 5));
        if (haveC < needc) units::write_line(LOUT, lead + "CMVWRK MUST BE DIMENSIONED AT LEAST " + fmt::integer(needc, 5));
        stop_run(1);
    }

    std::vector<std::uint8_t> buf;
    SizeRecord s;
    // Reading starts over at record 1; the header has to be read again to reach the size record
    // behind it.
    units::rewind(LINC);
    if (fetch(LINC, LOUT, 1, buf) != Got::Ok) fail(LOUT, "Error reading binary file...");
    {
        RecordCursor c(buf);
        MVCONS->FVERS = c.text(16);
        MVCONS->FPREC = c.text(16);
        MVCONS->FILERR = c.logical();
        if (!c.ok()) fail(LOUT, "Error reading binary file...");
    }
    if (!read_sizes(LINC, LOUT, buf, s)) fail(LOUT, "Error reading binary file...");
    MVCONS->NEEDI = s.v[1];
    MVCONS->NEEDR = s.v[2];
    MVCONS->NEEDC = s.v[3];
    // The file may have changed since MVLEN looked at it.
    check_sizes(LOUT, s);
    // The array lengths were compared with the sizes from MVLEN, so different sizes now would make
    // that comparison worthless.
    if (MVCONS->NEEDI != needi || MVCONS->NEEDR != needr || MVCONS->NEEDC != needc)
        fail(LOUT, "Error reading binary file...");

    // The names in the file are 16 characters wide, so narrower elements could not hold them.
    if (CMVWRK.width() < 16) {
        units::write_line(LOUT, std::string(10, ' ') + "CHARACTER LENGTH OF CMVWRK MUST BE AT LEAST 16 ");
        stop_run(1);
    }

    auto& S = MVSTRT;
    S[NELEM] = s.v[4];
    S[NSPEC] = s.v[5];
    S[NREAC] = s.v[6];
    S[LIMSPR] = s.v[7];
    S[LIMTBS] = s.v[8];
    S[LIMTMP] = s.v[9];
    S[NHCAP] = s.v[10];
    // With NHCAP = 5 and LIMTMP = 3, NHCAP1 becomes 6, NCOFRG (per temperature range) 7 and NCOFSP
    // (per species) 2 * 7 = 14.
    S[NHCAP1] = s.v[10] + 1;
    S[NCOFRG] = s.v[10] + 2;
    S[NCOFSP] = (s.v[9] - 1) * S[NCOFRG];
    S[NRATEP] = s.v[11];
    S[NLTPAR] = s.v[12];
    S[NFOPAR] = s.v[13];
    S[NLTRXN] = s.v[17];
    S[NFORXN] = s.v[15];
    S[NRVRXN] = s.v[14];
    S[NTBRXN] = s.v[16];
    S[NRLRXN] = s.v[18];
    S[NWLRXN] = s.v[19];
    S[NRSRXN] = s.v[21];
    S[NORRXN] = s.v[22];
    S[LIMORD] = s.v[23];
    CMIN->MINCOF = s.mincof;

    const int ne = S[NELEM], ns = S[NSPEC], nr = S[NREAC];
    IMVWRK(1) = 1;
    const WorkLayout layout = work_layout(counts(s));
    // Relies on the slot constants from CPENAM to RPRXW6 being consecutive and on layout.start
    // using the same numbers as MVSTRT. Reordering those constants in one place only would send
    // tables to the wrong addresses.
    for (int n = CPENAM; n <= RPRXW6; ++n) S[n] = static_cast<int>(layout.start[static_cast<std::size_t>(n)]);

    // These three are set here and not read from the file. The slots must already hold their
    // starts, so this has to follow the loop above.
    RMVWRK(S[RPRGAS]) = 83140000.0;
    RMVWRK(S[RPRCAL]) = 1.9869999885559082;
    RMVWRK(S[RPPATM]) = 1013250.0;

    // Record 3: elements.
    if (fetch(LINC, LOUT, 3, buf) != Got::Ok) fail(LOUT, "Error reading element data...");
    {
        RecordCursor c(buf);
        // One record feeds two arrays: the name goes to CMVWRK and the weight to RMVWRK, both at
        // position m of their table.
        for (int m = 1; m <= ne; ++m) {
            CMVWRK.set(S[CPENAM] + m - 1, c.text(kNameWidth));
            RMVWRK(S[RPAWT] + m - 1) = c.r8();
        }
        if (!c.ok()) fail(LOUT, "Error reading element data...");
    }

    // Record 4: species.
    if (fetch(LINC, LOUT, 4, buf) != Got::Ok) fail(LOUT, "Error reading species data...");
    {
        RecordCursor c(buf);
        const int limtmp = S[LIMTMP], ncofsp = S[NCOFSP];
        for (int k = 1; k <= ns; ++k) {
            CMVWRK.set(S[CPSNAM] + k - 1, c.text(kNameWidth));
            // Composition is stored species by species, NELEM entries each: with 4 elements,
            // element 2 of species 3 lies (3 - 1) * 4 + 2 - 1 = 9 places after the start.
            for (int m = 1; m <= ne; ++m) IMVWRK(S[IPCOMP] + (k - 1) * ne + m - 1) = c.i4();
            IMVWRK(S[IPPHAS] + k - 1) = c.i4();
            IMVWRK(S[IPCHRG] + k - 1) = c.i4();
            RMVWRK(S[RPWT] + k - 1) = c.r8();
            IMVWRK(S[IPNTMP] + k - 1) = c.i4();
            // All LIMTMP temperatures and all coefficients are present for every species, even
            // when IPNTMP says fewer are in use, so the strides stay constant.
            for (int n = 1; n <= limtmp; ++n) RMVWRK(S[RPTMP] + (k - 1) * limtmp + n - 1) = c.r8();
            for (int j = 1; j <= ncofsp; ++j) RMVWRK(S[RPTHCO] + (k - 1) * ncofsp + j - 1) = c.r8();
            // Leaves at the first short read, so a large species count does not keep looping over
            // a record that has run out.
            if (!c.ok()) break;
        }
        if (!c.ok()) fail(LOUT, "Error reading species data...");
        const FieldCheck check(LINC, LOUT, 4);
        for (int k = 1; k <= ns; ++k) {
            const std::string e = entry_name("species", k);
            // Two temperatures are the least that bound one range. With LIMTMP = 1 the permitted
            // interval 2..1 is empty, so any species then stops the load.
            check.range(e, "fit temperatures in use", IMVWRK(S[IPNTMP] + k - 1), 2, limtmp);
            const double w = RMVWRK(S[RPWT] + k - 1);
            // Written as !(w > 0.0) so that NaN fails too; infinity is caught by isfinite. The
            // composition conversions divide by these weights.
            if (!(w > 0.0) || !std::isfinite(w))
                check.report(e, "molecular weight = " + shortest(w) + " is not a positive number.");
        }
    }
    // Cleared before the early returns below, so a mechanism with species but no reaction data
    // loads normally and leaves this false.
    MVCONS->reactions_loaded = false;
    if (nr <= 0) return;

    // Record 5: reactions; the file may end here.
    {
        // The only fetch that accepts an end of file. In that case NREAC keeps its value from the
        // size record, so reactions_loaded is what tells whether the tables were filled.
        Got g = fetch(LINC, LOUT, 5, buf, true);
        if (g == Got::End) return;
        if (g == Got::Bad) fail(LOUT, "Error reading reaction data...");
        RecordCursor c(buf);
        const int nratep = S[NRATEP], limspr = S[LIMSPR];
        for (int i = 1; i <= nr; ++i) {
            IMVWRK(S[IPRREV] + i - 1) = c.i4();
            IMVWRK(S[IPRAUX] + i - 1) = c.i4();
            // Rows are one entry longer than the parameters read. With NRATEP = 3, reaction 2 has
            // its parameters at offsets 4 to 6 and the extra entry at offset 7, which is set to
            // 1.0 below.
            for (int j = 1; j <= nratep; ++j) RMVWRK(S[RPRATE] + (i - 1) * (nratep + 1) + j - 1) = c.r8();
            for (int n = 1; n <= limspr; ++n) {
                // Coefficient and species index alternate in the file but go to two separate
                // tables with the same LIMSPR row width.
                IMVWRK(S[IPRCOF] + (i - 1) * limspr + n - 1) = c.i4();
                IMVWRK(S[IPRSPC] + (i - 1) * limspr + n - 1) = c.i4();
            }
            if (!c.ok()) break;
        }
        if (!c.ok()) fail(LOUT, "Error reading reaction data...");
        const FieldCheck check(LINC, LOUT, 5);
        for (int i = 1; i <= nr; ++i) {
            const std::string e = entry_name("reaction", i);
            long long total = 0;  // of |coefficient|: every sum the rate routines form stays an int
            for (int n = 1; n <= limspr; ++n) {
                // Index 0 is accepted besides 1..NSPEC, so code using this table must test for it
                // before addressing a species.
                check.range(e, "species index", IMVWRK(S[IPRSPC] + (i - 1) * limspr + n - 1), 0, ns);
                // Widened before taking the magnitude, because that of -2147483648 does not fit in
                // an int.
                total += std::llabs(static_cast<long long>(IMVWRK(S[IPRCOF] + (i - 1) * limspr + n - 1)));
            }
            check.range(e, "sum of stoichiometric coefficient magnitudes", total, 0, 2147483647);
        }
        for (int i = 1; i <= nr; ++i) RMVWRK(S[RPRATE] + (i - 1) * (nratep + 1) + nratep) = 1.0;
    }

    // Records 6 to 13, each present only when its count is positive.
    auto record = [&](int rec, int count, const char* msg, auto&& entry) {
        // A count of zero reads nothing and leaves the file position alone, so the next fetch
        // expects the next list that does have entries.
        if (count <= 0) return;
        if (fetch(LINC, LOUT, rec, buf) != Got::Ok) fail(LOUT, msg);
        RecordCursor c(buf);
        // The loop ends at the first short read; the test after it then stops the run with the
        // message for this record.
        for (int n = 1; n <= count && c.ok(); ++n) entry(c, n);
        if (!c.ok()) fail(LOUT, msg);
    };
    auto reaction_index = [&](const FieldCheck& check, int n, int slot) {
        // Returns the entry's name so that callers can reuse it in the checks of the other fields.
        const std::string e = entry_name("entry", n);
        check.range(e, "reaction index", IMVWRK(S[slot] + n - 1), 1, nr);
        return e;
    };
    auto indexed_only = [&](int rec, int count, int slot) {
        // For lists in which the reaction number is the only index to check.
        const FieldCheck check(LINC, LOUT, rec);
        for (int n = 1; n <= count; ++n) reaction_index(check, n, slot);
    };
    record(6, S[NRVRXN], "Error reading reverse Arrhenius parameters...", [&](RecordCursor& c, int n) {
        IMVWRK(S[IPRVRX] + n - 1) = c.i4();
        // Rows have the same NRATEP + 1 stride as the forward parameters of record 5.
        for (int j = 1; j <= S[NRATEP]; ++j) RMVWRK(S[RPRVPA] + (n - 1) * (S[NRATEP] + 1) + j - 1) = c.r8();
    });
    record(7, S[NFORXN], "Error reading Fall-off data...", [&](RecordCursor& c, int n) {
        IMVWRK(S[IPFORX] + n - 1) = c.i4();
        IMVWRK(S[IPFOTY] + n - 1) = c.i4();
        IMVWRK(S[IPFOSP] + n - 1) = c.i4();
        for (int j = 1; j <= S[NFOPAR]; ++j) RMVWRK(S[RPFOPA] + (n - 1) * S[NFOPAR] + j - 1) = c.r8();
    });
    record(8, S[NTBRXN], "Error reading third-body data...", [&](RecordCursor& c, int n) {
        IMVWRK(S[IPTBRX] + n - 1) = c.i4();
        IMVWRK(S[IPTBNE] + n - 1) = c.i4();
        // All LIMTBS pairs are read whatever IPTBNE says, which keeps the cursor in step with the
        // next entry.
        for (int j = 1; j <= S[LIMTBS]; ++j) {
            IMVWRK(S[IPTBSP] + (n - 1) * S[LIMTBS] + j - 1) = c.i4();
            RMVWRK(S[RPTBEF] + (n - 1) * S[LIMTBS] + j - 1) = c.r8();
        }
    });
    record(9, S[NLTRXN], "Error reading Landau-Teller data...", [&](RecordCursor& c, int n) {
        IMVWRK(S[IPLTRX] + n - 1) = c.i4();
        for (int j = 1; j <= S[NLTPAR]; ++j) RMVWRK(S[RPLTPA] + (n - 1) * S[NLTPAR] + j - 1) = c.r8();
    });
    record(10, S[NRLRXN], "Error reading reverse Landau-Teller data...", [&](RecordCursor& c, int n) {
        IMVWRK(S[IPRLRX] + n - 1) = c.i4();
        for (int j = 1; j <= S[NLTPAR]; ++j) RMVWRK(S[RPRLPA] + (n - 1) * S[NLTPAR] + j - 1) = c.r8();
    });
    record(11, S[NWLRXN], "Error reading Wavelength data...", [&](RecordCursor& c, int n) {
        IMVWRK(S[IPWLRX] + n - 1) = c.i4();
        RMVWRK(S[RPWAVL] + n - 1) = c.r8();
    });
    record(12, S[NRSRXN], "Error reading real stoichometric data...", [&](RecordCursor& c, int n) {
        IMVWRK(S[IPRSRX] + n - 1) = c.i4();
        // Rows are LIMSPR wide, like the integer coefficients of record 5.
        for (int j = 1; j <= S[LIMSPR]; ++j) RMVWRK(S[RPRSCO] + (n - 1) * S[LIMSPR] + j - 1) = c.r8();
    });
    record(13, S[NORRXN], "Error reading order data...", [&](RecordCursor& c, int n) {
        IMVWRK(S[IPORRX] + n - 1) = c.i4();
        // Species index and order value alternate, LIMORD pairs per entry, and go to an integer
        // and a real table.
        for (int j = 1; j <= S[LIMORD]; ++j) {
            IMVWRK(S[IPORSP] + (n - 1) * S[LIMORD] + j - 1) = c.i4();
            RMVWRK(S[RPORDV] + (n - 1) * S[LIMORD] + j - 1) = c.r8();
        }
    });

    // The checks start only after all lists are read, so a read error in record 13 is reported
    // before a bad index in record 6. Until its check has passed, a table must not be used for
    // addressing.
    indexed_only(6, S[NRVRXN], IPRVRX);
    {
        const FieldCheck check(LINC, LOUT, 7);
        for (int n = 1; n <= S[NFORXN]; ++n) {
            const std::string e = reaction_index(check, n, IPFORX);
            check.range(e, "fall-off form", IMVWRK(S[IPFOTY] + n - 1), 1, 4);
            // 0 is accepted besides the species numbers 1..NSPEC.
            check.range(e, "collision partner", IMVWRK(S[IPFOSP] + n - 1), 0, ns);
        }
    }
    {
        const FieldCheck check(LINC, LOUT, 8);
        for (int n = 1; n <= S[NTBRXN]; ++n) {
            const std::string e = reaction_index(check, n, IPTBRX);
            const int listed = IMVWRK(S[IPTBNE] + n - 1);
            // Must come before the loop that uses it as its limit, since a larger number would run
            // into the next entry's row. Slots beyond the listed number are not checked, so users
            // of the table must stop at IPTBNE too.
            check.range(e, "enhanced species listed", listed, 0, S[LIMTBS]);
            for (int j = 1; j <= listed; ++j)
                check.range(e, "enhanced species index", IMVWRK(S[IPTBSP] + (n - 1) * S[LIMTBS] + j - 1), 1, ns);
        }
    }
    indexed_only(9, S[NLTRXN], IPLTRX);
    indexed_only(10, S[NRLRXN], IPRLRX);
    indexed_only(11, S[NWLRXN], IPWLRX);
    indexed_only(12, S[NRSRXN], IPRSRX);
    {
        const FieldCheck check(LINC, LOUT, 13);
        for (int n = 1; n <= S[NORRXN]; ++n) {
            const std::string e = reaction_index(check, n, IPORRX);
            // All LIMORD slots are checked. Negative indices down to -NSPEC and 0 are accepted, so
            // the value cannot be used as a subscript without looking at its sign.
            for (int j = 1; j <= S[LIMORD]; ++j)
                check.range(e, "order species index", IMVWRK(S[IPORSP] + (n - 1) * S[LIMORD] + j - 1), -ns, ns);
        }
    }
    // Set last, so it is true only when every reaction record was read and passed its checks.
    MVCONS->reactions_loaded = true;
}

}  // namespace mx
