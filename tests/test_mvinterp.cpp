// The mechanism interpreter: text mechanisms converted by the built tool and
// read back with the library's loader; error listing; bundled mechanisms.
#include <gtest/gtest.h>
#include <sys/stat.h>


#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mvlib/blocks.h"
#include "mvlib/mvlib.h"
#include "tests/support/mechfixtures.h"
#include "tests/support/paths.h"

namespace fs = std::filesystem;
using mx::MVSTRT;

namespace {

// Energy conversions the interpreter is expected to apply (E/R in K).
constexpr double kR = 8.314462618;           // J/(mol K)
// About 1.987 cal/(mol K). Dividing an activation energy in cal/mol by it gives kelvins: 1000
// cal/mol is about 503.2 K.
constexpr double kRcal = kR / 4.184;         // cal/(mol K)
// Turns rate constants per molecule into rate constants per mole, one factor for each reaction
// order above the first.
constexpr double kAvogadro = 6.02214076e23;  // 1/mol

// The stream is a temporary and is closed when the statement ends, so the tool started next sees
// the complete file. Binary mode keeps the bytes as given, which matters for tests that compare
// files.
void write_text(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// The path is quoted because the command goes through a shell and the build directory may contain
// blanks.
std::string tool() { return "'" + (mxtest::bin_dir() / "mvinterp").string() + "'"; }

// Runs the interpreter in dir with the given arguments.
int interp(const fs::path& dir, const std::string& args, std::string* out = nullptr, std::string* err = nullptr) {
    // Returns the tool's exit status. A test that does not care about one of the two output
    // streams leaves its pointer null.
    return mxtest::run_in(dir, tool() + " " + args, out, err);
}

std::string el(const std::string& sym, int n) {
    char b[8];
    // One five-column element field: the symbol flush left in two columns, the count flush right
    // in three. H with 2 gives "H   2", E with -1 gives "E  -1", and several fields can simply be
    // joined.
    std::snprintf(b, sizeof b, "%-2s%3d", sym.c_str(), n);
    return b;
}

// A four-line fixed-column thermo entry: elems fills columns 25-44, fifth
// columns 74-78; an empty tc leaves the common temperature blank.
std::string thermo_entry(const std::string& name, const std::string& elems, const std::string& fifth,
                         const double* hi, const double* lo, const std::string& tc = "1000.00",
                         double tl = 300.0, double th = 5000.0) {
    char b[200];
    // The widths place everything by column: name 1-18, note 19-24, elements 25-44, the phase
    // letter in 45, low and high temperature in 46-55 and 56-65, common temperature 66-73, fifth
    // element 74-78. Changing one width shifts all fields after it.
    std::snprintf(b, sizeof b, "%-18s%-6s%-20sG%10.3f%10.3f%8s%-5s", name.c_str(), "TEST", elems.c_str(), tl, th,
                  tc.c_str(), fifth.c_str());
    std::string l1 = b;
    // Padding to 79 characters puts the card number in column 80, where the reader of this format
    // looks for it.
    l1.resize(79, ' ');
    l1 += "1\n";
    double c[14];
    // The upper range comes first in the file: coefficients 1 to 7 are hi, 8 to 14 are lo. Error
    // messages that count coefficients follow this order.
    for (int j = 0; j < 7; ++j) {
        c[j] = hi[j];
        c[7 + j] = lo[j];
    }
    std::string out = l1;
    for (int line = 0; line < 3; ++line) {
        // Fourteen numbers are spread over three cards as 5, 5 and 4; the last card is padded so
        // that its number still falls in column 80.
        const int n = line == 2 ? 4 : 5;
        std::string l;
        for (int f = 0; f < n; ++f) {
            std::snprintf(b, sizeof b, "%15.8E", c[line * 5 + f]);
            l += b;
        }
        l.resize(79, ' ');
        l += std::to_string(line + 2) + "\n";
        out += l;
    }
    return out;
}

// Distinct, exactly representable coefficients for species number k.
void coeffs(int k, double* hi, double* lo) {
    // The values are multiples of one eighth, so they pass through the nine printed digits and
    // back without rounding and can be compared exactly. For k = 1 the lower set runs from 1.0 to
    // 1.75 and the upper from -1.5 to -3.0; the opposite signs expose swapped ranges.
    for (int j = 0; j < 7; ++j) {
        lo[j] = k + 0.125 * j;
        hi[j] = -(k + 0.25 * j) - 0.5;
    }
}

// One species as the thermo writer needs it: elems holds up to four joined element fields, fifth
// the extra field near the end of the card, tc the common temperature as text, empty for a blank
// field.
struct SpeciesSpec {
    std::string name, elems, fifth, tc;
};

// Elements H O N AR X(20.5) E; twelve species; sixteen reactions using every
// auxiliary kind the linking file holds.
const std::vector<SpeciesSpec>& feature_species() {
    // The order fixes the species numbers used in the expectations and in coeffs. Three entries
    // are special: H has no common temperature of its own, XO has its X in the fifth element
    // field, and H2+ has an E count of -1 that makes it a positive ion.
    static const std::vector<SpeciesSpec> s = {
        {"H2", el("H", 2), "", "1000.00"},          {"O2", el("O", 2), "", "1000.00"},
        {"H2O", el("H", 2) + el("O", 1), "", "1000.00"}, {"H", el("H", 1), "", ""},
        {"O", el("O", 1), "", "1000.00"},           {"OH", el("O", 1) + el("H", 1), "", "1000.00"},
        {"HO2", el("H", 1) + el("O", 2), "", "1000.00"}, {"N2", el("N", 2), "", "1000.00"},
        {"AR", el("AR", 1), "", "1000.00"},         {"XO", el("O", 1), el("X", 1), "1000.00"},
        {"H2+", el("H", 2) + el("E", -1), "", "1000.00"}, {"E", el("E", 1), "", "1000.00"},
    };
    return s;
}

std::string feature_thermo() {
    // The middle default is 1200 and not the 1000 written in the entries, so a species that falls
    // back to this line can be told from the others.
    std::string t = "THERMO\n   300.000  1200.000  5000.000\n";
    int k = 0;
    for (const auto& s : feature_species()) {
        double hi[7], lo[7];
        // k goes up before use, so the first species gets number 1. The round trip test calls
        // coeffs with the same number to recompute what it expects.
        coeffs(++k, hi, lo);
        t += thermo_entry(s.name, s.elems, s.fifth, hi, lo, s.tc);
    }
    return t + "END\n";
}

// Expectations refer to these reactions by position, counted from 1: third bodies are 3, 4, 5, 7
// and 8, fall-off is 5 to 8, REV is 9, the Landau-Teller pair 10, HV 11, real coefficients 12,
// explicit orders 13. Adding or moving a reaction means renumbering all of them.
const char* kFeatureReactions =
    "REACTIONS\n"
    "H + O2 = O + OH            1.0E14  0.5  1000.0   ! blanks inside the equation\n"
    "O+H2=>H+OH                 2.0E13  0.0  2000.0\n"
    "H+O2+M=HO2+M               3.0E17 -0.8  0.0\n"
    "   H2O/10.0/ AR/0.5/\n"
    "H+H+M=H2+M                 4.0E18 -1.0  0.0\n"
    "H+O2(+M)=HO2(+M)           5.0E12  0.4  0.0\n"
    "   LOW/6.0E19 -1.2 500.0/\n"
    "   TROE/0.7 100.0 2000.0 5000.0/  H2O/12.0/\n"
    "H+O2(+AR)=HO2(+AR)         5.5E12  0.4  0.0\n"
    "   LOW/7.0E18 -1.0 0.0/\n"
    "OH+OH(+M)=O+H2O(+M)        1.0E12  0.0  0.0\n"
    "   LOW/1.0E16 0.0 0.0/ SRI/1.1 200.0 1500.0 0.9 0.1/\n"
    "H+H(+M)=H2(+M)             1.0E12  0.0  0.0\n"
    "   LOW/1.0E15 0.0 0.0/ SRI/0.5 300.0 800.0/\n"
    "HO2+H=H2+O2                1.0E13  0.0  500.0\n"
    "   REV/2.0E12 0.5 3000.0/\n"
    "HO2+O=OH+O2                1.5E13  0.0  0.0\n"
    "   LT/1.5 -2.5/ RLT/0.5 0.25/\n"
    "H2O=H+OH                   1.0E16  0.0  1.0E5\n"
    "   HV/300.0/\n"
    "0.5H2+0.5O2=>OH            1.0E10  0.0  0.0\n"
    "H2+O2=OH+OH                1.0E12  0.0  0.0\n"
    "   FORD/H2 1.5/ FORD/H 0.2/ RORD/H2O 0.3/\n"
    "HO2+OH=H2O+O2              1.0E13  0.0  0.0   ! first of a declared pair\n"
    "   DUP\n"
    "HO2+OH=H2O+O2              2.0E13  0.0  1000.0\n"
    "   DUPLICATE\n"
    "H2++E=>H2                  1.0E12  0.0  0.0\n"
    "END\n";

std::string feature_mechanism() {
    // X is not a real element, so its weight has to be given in the text between slashes. The
    // final END belongs to the reactions.
    return std::string("! test mechanism\nELEMENTS\nH O N AR\nX /20.5/  E\nEND\n") +
           "SPECIES\nH2 O2 H2O H O OH HO2 N2 AR XO H2+ E\nEND\n" + feature_thermo() + kFeatureReactions;
}

// Read access to a loaded mechanism through the library's table offsets.
struct Loaded {
    mxtest::LoadedMechanism m;
    // The offsets come from a table of the library, not from this object, so they describe the
    // mechanism loaded last. Loading a second one changes what this and the accessors built on it
    // return for the first.
    int S(int slot) const { return MVSTRT[slot]; }
    // Positions count from 1, as the offsets do, and are shifted here to the zero-based vector.
    int I(int pos) const { return m.iwork[static_cast<std::size_t>(pos - 1)]; }
    double R(int pos) const { return m.rwork[static_cast<std::size_t>(pos - 1)]; }
    std::string C(int pos) { return mx::trimmed(m.c()(pos)); }
    std::string species(int k) { return C(S(mx::CPSNAM) + k - 1); }
    // One row of element counts per species. With six elements, species 3 and element 2 lie 2*6+1
    // = 13 places after the start.
    int comp(int k, int e) const { return I(S(mx::IPCOMP) + (k - 1) * S(mx::NELEM) + (e - 1)); }
    double temp(int k, int n) const { return R(S(mx::RPTMP) + (k - 1) * S(mx::LIMTMP) + (n - 1)); }
    // Range 1 is the lower temperature range and 2 the upper, the reverse of the order in the
    // thermo text.
    double coef(int k, int r, int j) const {
        return R(S(mx::RPTHCO) + (k - 1) * S(mx::NCOFSP) + (r - 1) * S(mx::NCOFRG) + (j - 1));
    }
    // Each reaction takes one place more than NRATEP. With three rate parameters the step is 4, so
    // leaving out the +1 would read right for the first reaction and wrong from the second on.
    double rate(int i, int j) const { return R(S(mx::RPRATE) + (i - 1) * (S(mx::NRATEP) + 1) + (j - 1)); }
    // The first half of the slots of a reaction are reactants with negative coefficients, the
    // second half products with positive ones.
    int nu(int i, int n) const { return I(S(mx::IPRCOF) + (i - 1) * S(mx::LIMSPR) + (n - 1)); }
    int sp(int i, int n) const { return I(S(mx::IPRSPC) + (i - 1) * S(mx::LIMSPR) + (n - 1)); }
    int rev(int i) const { return I(S(mx::IPRREV) + i - 1); }
    int aux(int i) const { return I(S(mx::IPRAUX) + i - 1); }
    // Position in an auxiliary list of reaction i, 0 when absent.
    int entry(int index_slot, int count_slot, int i) const {
        // The lists hold reaction numbers in the order of their entries. With third bodies on 3,
        // 4, 5, 7 and 8, reaction 5 is entry 3, and that number then indexes the parallel lists.
        for (int j = 1; j <= S(count_slot); ++j)
            if (I(S(index_slot) + j - 1) == i) return j;
        return 0;
    }
};

Loaded load(const fs::path& p) { return Loaded{mxtest::load_file(p)}; }

fs::path convert(const mxtest::TempDir& dir, const std::string& text, const std::string& extra = "") {
    write_text(dir.path() / "mech.inp", text);
    std::string out, err;
    int rc = interp(dir.path(), "mech.inp " + extra, &out, &err);
    // A failure is recorded without leaving the function, because the fatal form of the check
    // needs a function that returns nothing. The path is returned either way, so a failed
    // conversion also shows up at the load.
    EXPECT_EQ(rc, 0) << err;
    return dir.path() / "chem.bin";
}

TEST(Mvinterp, RoundTripOfEveryRecordKind) {
    mxtest::TempDir dir;
    Loaded L = load(convert(dir, feature_mechanism()));
    ASSERT_EQ(L.S(mx::NELEM), 6);
    ASSERT_EQ(L.S(mx::NSPEC), 12);
    ASSERT_EQ(L.S(mx::NREAC), 16);
    // These are the strides of the tables. Some checks below write 6, 8 and 10 as plain numbers,
    // which holds only as long as these do.
    EXPECT_EQ(L.S(mx::LIMSPR), 6);
    EXPECT_EQ(L.S(mx::NRATEP), 3);
    EXPECT_EQ(L.S(mx::NFOPAR), 8);
    EXPECT_EQ(L.S(mx::LIMTBS), 10);
    EXPECT_EQ(L.S(mx::NLTPAR), 2);
    EXPECT_EQ(L.S(mx::LIMORD), 10);
    EXPECT_EQ(L.S(mx::LIMTMP), 3);
    EXPECT_EQ(L.S(mx::NHCAP), 5);
    // The text constants are compared with their trailing blanks, since they are fields of fixed
    // width.
    EXPECT_EQ(mx::MVCONS->FVERS, "3.6             ");
    EXPECT_EQ(mx::MVCONS->FPREC, "DOUBLE PRECISION");
    EXPECT_FALSE(mx::MVCONS->FILERR);

    // Elements: names upper case, standard weights, the given weight for X.
    const std::vector<std::string> enames = {"H", "O", "N", "AR", "X", "E"};
    // In the order of enames. The last is the weight of the electron in g/mol, which also enters
    // the weight of ions.
    const std::vector<double> ew = {1.008, 15.999, 14.007, 39.948, 20.5, 5.48579909e-4};
    for (int m = 1; m <= 6; ++m) {
        EXPECT_EQ(L.C(L.S(mx::CPENAM) + m - 1), enames[m - 1]);
        EXPECT_NEAR(L.R(L.S(mx::RPAWT) + m - 1), ew[m - 1], 1e-12 * ew[m - 1]);
    }

    // Species: names, composition from both element field groups, charge, weight, fits.
    const auto& declared = feature_species();
    // The columns follow the declared elements: H, O, N, AR, X, E. The negative E count of H2+
    // stands for a missing electron.
    const std::map<std::string, std::vector<int>> comp = {
        {"H2", {2, 0, 0, 0, 0, 0}}, {"O2", {0, 2, 0, 0, 0, 0}}, {"H2O", {2, 1, 0, 0, 0, 0}},
        {"H", {1, 0, 0, 0, 0, 0}},  {"O", {0, 1, 0, 0, 0, 0}},  {"OH", {1, 1, 0, 0, 0, 0}},
        {"HO2", {1, 2, 0, 0, 0, 0}}, {"N2", {0, 0, 2, 0, 0, 0}}, {"AR", {0, 0, 0, 1, 0, 0}},
        {"XO", {0, 1, 0, 0, 1, 0}}, {"H2+", {2, 0, 0, 0, 0, -1}}, {"E", {0, 0, 0, 0, 0, 1}}};
    for (int k = 1; k <= 12; ++k) {
        const std::string name = declared[static_cast<std::size_t>(k - 1)].name;
        EXPECT_EQ(L.species(k), name);
        double w = 0.0;
        for (int m = 1; m <= 6; ++m) {
            EXPECT_EQ(L.comp(k, m), comp.at(name)[static_cast<std::size_t>(m - 1)]) << name << " element " << m;
            // Summing with the electron count gives H2+ slightly less than H2: 2*1.008 -
            // 0.00054858 = 2.01545142.
            w += comp.at(name)[static_cast<std::size_t>(m - 1)] * ew[static_cast<std::size_t>(m - 1)];
        }
        EXPECT_NEAR(L.R(L.S(mx::RPWT) + k - 1), w, 1e-12 * w) << name;
        // The charge is the E count with its sign turned: the ion with -1 has charge +1, the
        // electron itself -1.
        EXPECT_EQ(L.I(L.S(mx::IPCHRG) + k - 1), name == "H2+" ? 1 : name == "E" ? -1 : 0) << name;
        EXPECT_EQ(L.I(L.S(mx::IPNTMP) + k - 1), 3);
        EXPECT_EQ(L.temp(k, 1), 300.0);
        EXPECT_EQ(L.temp(k, 2), name == "H" ? 1200.0 : 1000.0) << name;  // H: blank field, default line
        EXPECT_EQ(L.temp(k, 3), 5000.0);
        double hi[7], lo[7];
        coeffs(k, hi, lo);
        for (int j = 1; j <= 7; ++j) {
            // Range 1 must hold the set that came second in the thermo entry, so this also tests
            // the exchange of the two.
            EXPECT_EQ(L.coef(k, 1, j), lo[j - 1]) << name << " lower range, coefficient " << j;
            EXPECT_EQ(L.coef(k, 2, j), hi[j - 1]) << name << " upper range, coefficient " << j;
        }
    }

    // Reactions: slots (reactants 1-3 negative, products 4-6 positive), the two integers, A beta E/R.
    enum { H2 = 1, O2, H2O, H, O, OH, HO2, N2, AR, XO, H2P, E };
    // The expected row of one reaction, with the energy as written in the text, in cal/mol.
    struct Rx {
        std::vector<std::pair<int, int>> slots;  // (coefficient, species) for slots 1..6
        int rev, aux;
        double A, beta, E;
    };
    // The integer rev counts the filled slots on both sides and is negative for '=>'; aux counts
    // the filled reactant slots. OH+OH is merged into one slot with coefficient -2, so the seventh
    // reaction has 3 and 1 rather than 4 and 2. The reaction with halves shows zeros here, as its
    // coefficients are real numbers kept in another table.
    const std::vector<Rx> want = {
        {{{-1, H}, {-1, O2}, {0, 0}, {1, O}, {1, OH}, {0, 0}}, 4, 2, 1.0e14, 0.5, 1000.0},
        {{{-1, O}, {-1, H2}, {0, 0}, {1, H}, {1, OH}, {0, 0}}, -4, 2, 2.0e13, 0.0, 2000.0},
        {{{-1, H}, {-1, O2}, {0, 0}, {1, HO2}, {0, 0}, {0, 0}}, 3, 2, 3.0e17, -0.8, 0.0},
        {{{-2, H}, {0, 0}, {0, 0}, {1, H2}, {0, 0}, {0, 0}}, 2, 1, 4.0e18, -1.0, 0.0},
        {{{-1, H}, {-1, O2}, {0, 0}, {1, HO2}, {0, 0}, {0, 0}}, 3, 2, 5.0e12, 0.4, 0.0},
        {{{-1, H}, {-1, O2}, {0, 0}, {1, HO2}, {0, 0}, {0, 0}}, 3, 2, 5.5e12, 0.4, 0.0},
        {{{-2, OH}, {0, 0}, {0, 0}, {1, O}, {1, H2O}, {0, 0}}, 3, 1, 1.0e12, 0.0, 0.0},
        {{{-2, H}, {0, 0}, {0, 0}, {1, H2}, {0, 0}, {0, 0}}, 2, 1, 1.0e12, 0.0, 0.0},
        {{{-1, HO2}, {-1, H}, {0, 0}, {1, H2}, {1, O2}, {0, 0}}, 4, 2, 1.0e13, 0.0, 500.0},
        {{{-1, HO2}, {-1, O}, {0, 0}, {1, OH}, {1, O2}, {0, 0}}, 4, 2, 1.5e13, 0.0, 0.0},
        {{{-1, H2O}, {0, 0}, {0, 0}, {1, H}, {1, OH}, {0, 0}}, 3, 1, 1.0e16, 0.0, 1.0e5},
        {{{0, H2}, {0, O2}, {0, 0}, {0, OH}, {0, 0}, {0, 0}}, -3, 2, 1.0e10, 0.0, 0.0},
        {{{-1, H2}, {-1, O2}, {0, 0}, {2, OH}, {0, 0}, {0, 0}}, 3, 2, 1.0e12, 0.0, 0.0},
        {{{-1, HO2}, {-1, OH}, {0, 0}, {1, H2O}, {1, O2}, {0, 0}}, 4, 2, 1.0e13, 0.0, 0.0},
        {{{-1, HO2}, {-1, OH}, {0, 0}, {1, H2O}, {1, O2}, {0, 0}}, 4, 2, 2.0e13, 0.0, 1000.0},
        {{{-1, H2P}, {-1, E}, {0, 0}, {1, H2}, {0, 0}, {0, 0}}, -3, 2, 1.0e12, 0.0, 0.0},
    };
    for (int i = 1; i <= 16; ++i) {
        const Rx& w = want[static_cast<std::size_t>(i - 1)];
        for (int n = 1; n <= 6; ++n) {
            EXPECT_EQ(L.nu(i, n), w.slots[static_cast<std::size_t>(n - 1)].first) << "reaction " << i << " slot " << n;
            EXPECT_EQ(L.sp(i, n), w.slots[static_cast<std::size_t>(n - 1)].second) << "reaction " << i << " slot " << n;
        }
        EXPECT_EQ(L.rev(i), w.rev) << "reaction " << i;
        EXPECT_EQ(L.aux(i), w.aux) << "reaction " << i;
        EXPECT_DOUBLE_EQ(L.rate(i, 1), w.A) << "reaction " << i;
        EXPECT_DOUBLE_EQ(L.rate(i, 2), w.beta) << "reaction " << i;
        // The 1 added to the energy leaves a usable tolerance where the energy is zero.
        EXPECT_NEAR(L.rate(i, 3), w.E / kRcal, 1e-9 * (1.0 + w.E)) << "reaction " << i;
    }

    // Auxiliary records: present exactly for the reactions that asked for them.
    EXPECT_EQ(L.S(mx::NTBRXN), 5);
    EXPECT_EQ(L.S(mx::NFORXN), 4);
    EXPECT_EQ(L.S(mx::NRVRXN), 1);
    EXPECT_EQ(L.S(mx::NLTRXN), 1);
    EXPECT_EQ(L.S(mx::NRLRXN), 1);
    EXPECT_EQ(L.S(mx::NWLRXN), 1);
    EXPECT_EQ(L.S(mx::NRSRXN), 1);
    EXPECT_EQ(L.S(mx::NORRXN), 1);

    // Third bodies: +M with and without efficiencies, and every (+M) fall-off; not (+AR).
    const std::map<int, std::vector<std::pair<int, double>>> tb = {
        {3, {{H2O, 10.0}, {AR, 0.5}}}, {4, {}}, {5, {{H2O, 12.0}}}, {7, {}}, {8, {}}};
    for (int i = 1; i <= 16; ++i) {
        // The position in the list, not the reaction number, is what the parallel arrays below are
        // indexed by.
        const int j = L.entry(mx::IPTBRX, mx::NTBRXN, i);
        // Tests both directions at once: a reaction with an entry it should not have fails just
        // like one whose entry is missing.
        ASSERT_EQ(j != 0, tb.count(i) == 1) << "reaction " << i;
        if (!j) continue;
        const auto& e = tb.at(i);
        EXPECT_EQ(L.I(L.S(mx::IPTBNE) + j - 1), static_cast<int>(e.size()));
        for (std::size_t n = 0; n < e.size(); ++n) {
            // Each third-body entry has room for ten efficiencies whether used or not, hence the
            // step of 10. They keep the order in which the text gave them.
            EXPECT_EQ(L.I(L.S(mx::IPTBSP) + (j - 1) * 10 + static_cast<int>(n)), e[n].first);
            EXPECT_EQ(L.R(L.S(mx::RPTBEF) + (j - 1) * 10 + static_cast<int>(n)), e[n].second);
        }
    }

    // Fall-off: form code, partner, low-pressure limit (E/R) and the form's parameters.
    struct Fo {
        // The partner is 0 when the whole mixture acts as third body, or the number of the one
        // species named in the parentheses.
        int form, partner;
        std::vector<double> p;
    };
    // Each row starts with the three LOW numbers, the energy converted to kelvins, so 500 becomes
    // about 251.6. The codes seen here are 1 for LOW alone, 2 for SRI and 4 for TROE with four
    // numbers. SRI with three numbers is completed with 1 and 0, as the row of reaction 8 shows;
    // places not used are zero.
    const std::map<int, Fo> fo = {
        {5, {4, 0, {6.0e19, -1.2, 500.0 / kRcal, 0.7, 100.0, 2000.0, 5000.0, 0.0}}},
        {6, {1, AR, {7.0e18, -1.0, 0.0, 0, 0, 0, 0, 0}}},
        {7, {2, 0, {1.0e16, 0.0, 0.0, 1.1, 200.0, 1500.0, 0.9, 0.1}}},
        {8, {2, 0, {1.0e15, 0.0, 0.0, 0.5, 300.0, 800.0, 1.0, 0.0}}}};
    for (int i = 1; i <= 16; ++i) {
        const int j = L.entry(mx::IPFORX, mx::NFORXN, i);
        ASSERT_EQ(j != 0, fo.count(i) == 1) << "reaction " << i;
        if (!j) continue;
        EXPECT_EQ(L.I(L.S(mx::IPFOTY) + j - 1), fo.at(i).form) << "reaction " << i;
        EXPECT_EQ(L.I(L.S(mx::IPFOSP) + j - 1), fo.at(i).partner) << "reaction " << i;
        for (int n = 0; n < 8; ++n)
            EXPECT_NEAR(L.R(L.S(mx::RPFOPA) + (j - 1) * 8 + n), fo.at(i).p[static_cast<std::size_t>(n)],
                        1e-9 * std::fabs(fo.at(i).p[static_cast<std::size_t>(n)]))
                << "reaction " << i << " parameter " << n + 1;
    }

    // Reverse parameters, Landau-Teller both ways, wavelength.
    ASSERT_EQ(L.I(L.S(mx::IPRVRX)), 9);
    // The list has a single entry, so its parameters begin at the start of the table. The energy
    // is converted like that of the forward rate: 3000 cal/mol is about 1509.7 K.
    EXPECT_DOUBLE_EQ(L.R(L.S(mx::RPRVPA)), 2.0e12);
    EXPECT_DOUBLE_EQ(L.R(L.S(mx::RPRVPA) + 1), 0.5);
    EXPECT_NEAR(L.R(L.S(mx::RPRVPA) + 2), 3000.0 / kRcal, 1e-6);
    // Reaction 10 stands in both lists, the forward one from LT and the reverse one from RLT.
    ASSERT_EQ(L.I(L.S(mx::IPLTRX)), 10);
    EXPECT_EQ(L.R(L.S(mx::RPLTPA)), 1.5);
    EXPECT_EQ(L.R(L.S(mx::RPLTPA) + 1), -2.5);
    ASSERT_EQ(L.I(L.S(mx::IPRLRX)), 10);
    EXPECT_EQ(L.R(L.S(mx::RPRLPA)), 0.5);
    EXPECT_EQ(L.R(L.S(mx::RPRLPA) + 1), 0.25);
    ASSERT_EQ(L.I(L.S(mx::IPWLRX)), 11);
    EXPECT_EQ(L.R(L.S(mx::RPWAVL)), 300.0);

    // Real coefficients: the only place the reaction's coefficients live.
    ASSERT_EQ(L.I(L.S(mx::IPRSRX)), 12);
    // Laid out like the integer slots: reactants in the first three with a negative sign, products
    // from the fourth on.
    const double rc[6] = {-0.5, -0.5, 0.0, 1.0, 0.0, 0.0};
    for (int n = 0; n < 6; ++n) EXPECT_EQ(L.R(L.S(mx::RPRSCO) + n), rc[n]) << "slot " << n + 1;

    // Orders: every reactant (negative) and product (positive), FORD/RORD applied and added.
    ASSERT_EQ(L.I(L.S(mx::IPORRX)), 13);
    // A negative species number marks a forward order, a positive one a reverse order. FORD
    // replaces the coefficient 1 of H2 by 1.5, O2 keeps its 1, and H, which is no reactant, is
    // added behind them. On the other side OH keeps its coefficient 2 and H2O is added.
    const std::vector<std::pair<int, double>> ord = {{-H2, 1.5}, {-O2, 1.0}, {-H, 0.2}, {OH, 2.0}, {H2O, 0.3}};
    for (int n = 0; n < 10; ++n) {
        // Five of the ten places are in use; the others must be zero in both tables.
        const auto w = n < 5 ? ord[static_cast<std::size_t>(n)] : std::pair<int, double>{0, 0.0};
        EXPECT_EQ(L.I(L.S(mx::IPORSP) + n), w.first) << "order entry " << n + 1;
        EXPECT_EQ(L.R(L.S(mx::RPORDV) + n), w.second) << "order entry " << n + 1;
    }

    // The recorded lengths are the ones the layout derives.
    EXPECT_EQ(mx::MVCONS->NEEDI, L.S(mx::IPORSP) + L.S(mx::LIMORD) * L.S(mx::NORRXN) - 1);
    // Positions count from 1, so the last place used is the start of the last block plus its
    // length minus 1. The names are simply six elements and twelve species.
    EXPECT_EQ(mx::MVCONS->NEEDR, L.S(mx::RPRXW6) + L.S(mx::NREAC) - 1);
    EXPECT_EQ(mx::MVCONS->NEEDC, 6 + 12);
}

TEST(Mvinterp, SummaryNamesTheCountsAndLengths) {
    mxtest::TempDir dir;
    write_text(dir.path() / "mech.inp", feature_mechanism());
    // The directories are made here because the tool does not create missing ones.
    fs::create_directories(dir.path() / "sub/dir");
    std::string out, err;
    ASSERT_EQ(interp(dir.path(), "mech.inp -o sub/dir/out.bin", &out, &err), 0) << err;
    EXPECT_TRUE(fs::exists(dir.path() / "sub/dir/out.bin"));
    Loaded L = load(dir.path() / "sub/dir/out.bin");
    // Finds the label with a blank on each side and reads the number behind it up to the line end.
    // The first match counts, and " Landau-Teller " also occurs inside the reverse label. A label
    // that is not found ends only this call, not the test.
    auto has = [&](const std::string& label, long long n) {
        const std::size_t p = out.find(" " + label + " ");
        ASSERT_NE(p, std::string::npos) << label << "\n" << out;
        const std::size_t e = out.find('\n', p);
        EXPECT_EQ(std::stoll(out.substr(p + label.size() + 1, e - p - label.size() - 1)), n) << label;
    };
    has("elements", 6);
    has("species", 12);
    has("reactions", 16);
    has("third-body", 5);
    has("fall-off", 4);
    has("reverse parameters", 1);
    has("Landau-Teller", 1);
    has("reverse Landau-Teller", 1);
    has("wavelength", 1);
    has("real coefficients", 1);
    has("reaction orders", 1);
    const std::string lengths = "work arrays: integer " + std::to_string(mx::MVCONS->NEEDI) + ", real " +
                                std::to_string(mx::MVCONS->NEEDR) + ", name " + std::to_string(mx::MVCONS->NEEDC);
    // The lengths are those of the file just loaded, so the printed summary is checked against
    // what the library finds in the file.
    EXPECT_NE(out.find(lengths), std::string::npos) << out;
    EXPECT_TRUE(err.empty()) << err;
}

// The unit words of the REACTIONS line: E to K and, for MOLECULES, A to moles
// by the reaction order (the third body counts, the low-pressure limit one more).
TEST(Mvinterp, UnitsOfTheReactionsLine) {
    // e_factor is the number of kelvins in one unit of energy, and molecules says whether rate
    // constants are given per molecule.
    struct Case {
        const char* words;
        double e_factor;
        bool molecules;
    };
    // No words at all must mean the same as CAL/MOLE with MOLES. For EVOLTS the factor is the
    // elementary charge over the Boltzmann constant, about 11604.5 K. One case is in lower case,
    // and the last two words come in the opposite order to the MOLES case.
    const Case cases[] = {
        {"", 1.0 / kRcal, false},
        {"CAL/MOLE", 1.0 / kRcal, false},
        {"kcal/mole", 1000.0 / kRcal, false},
        {"JOULES/MOLE", 1.0 / kR, false},
        {"KJOULES/MOLE MOLES", 1000.0 / kR, false},
        {"KELVINS", 1.0, false},
        {"EVOLTS", 1.602176634e-19 / 1.380649e-23, false},
        {"MOLECULES KCAL/MOLE", 1000.0 / kRcal, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        mxtest::TempDir dir;
        // Section words are cut to four letters and closed by END on the same line, so this text
        // also tries the short forms.
        std::string text = "ELEM H O END\nSPEC H2 O2 H O OH HO2 END\n";
        int k = 0;
        std::string t = "THERMO\n";
        for (const auto& s : feature_species()) {
            if (s.name != "H2" && s.name != "O2" && s.name != "H" && s.name != "O" && s.name != "OH" &&
                s.name != "HO2")
                continue;
            double hi[7], lo[7];
            coeffs(++k, hi, lo);
            // The common temperature is left at its default here and not taken from the table. H
            // has none there, and this THERMO block has no line of default temperatures to fall
            // back on.
            t += thermo_entry(s.name, s.elems, s.fifth, hi, lo);
        }
        text += t + "END\nREACTIONS " + c.words +
                "\nO+H2=H+OH 2.0E-11 0.0 10.0\nH+O2+M=HO2+M 3.0E-32 0.0 20.0\n"
                "H+O2(+M)=HO2(+M) 4.0E-12 0.0 30.0\n LOW/5.0E-31 0.0 40.0/\nEND\n";
        Loaded L = load(convert(dir, text));
        const double n = c.molecules ? kAvogadro : 1.0;
        // One Avogadro factor for each order above the first. O+H2 is second order and gets one;
        // with +M the third body counts, so two. The fall-off reaction gets one for its
        // high-pressure limit, where the body in parentheses does not count.
        const double a[3] = {2.0e-11 * n, 3.0e-32 * n * n, 4.0e-12 * n};
        for (int i = 1; i <= 3; ++i) {
            EXPECT_NEAR(L.rate(i, 1), a[i - 1], 1e-12 * a[i - 1]) << "reaction " << i;
            // The energies in the text are 10, 20 and 30, so 10*i is the value for reaction i in
            // the unit of the case.
            EXPECT_NEAR(L.rate(i, 3), 10.0 * i * c.e_factor, 1e-7 * 10.0 * i * c.e_factor) << "reaction " << i;
        }
        const int fp = L.S(mx::RPFOPA);
        // The low-pressure limit is one order higher than the limit at high pressure, hence two
        // factors. There is one fall-off reaction, so its parameters start the table.
        EXPECT_NEAR(L.R(fp), 5.0e-31 * n * n, 1e-12 * 5.0e-31 * n * n);
        EXPECT_NEAR(L.R(fp + 2), 40.0 * c.e_factor, 1e-7 * 40.0 * c.e_factor);
    }
}

// A compact valid mechanism for the error cases; each case edits one spot.
std::string error_base() {
    std::string t = "ELEMENTS\nH O N AR\nEND\nSPECIES\nH2 O2 H2O H O OH HO2 N2 AR\nEND\nTHERMO ALL\n"
                    "   300.000  1000.000  5000.000\n";
    int k = 0;
    for (const auto& s : feature_species()) {
        if (s.name == "XO" || s.name == "H2+" || s.name == "E") continue;
        double hi[7], lo[7];
        // The number goes up only for species that are kept, so H2 has the coefficients of k = 1.
        // The error cases look for its printed numbers, such as 1.12500000E+00, to find the card
        // they damage.
        coeffs(++k, hi, lo);
        t += thermo_entry(s.name, s.elems, s.fifth, hi, lo);
    }
    t += "END\nREACTIONS\n"
         "H+O2=O+OH                1.0E14  0.0  1000.0\n"
         "H+O2+M=HO2+M             3.0E17 -0.8  0.0\n"
         "   H2O/10.0/ AR/0.5/\n"
         "H+O2(+M)=HO2(+M)         5.0E12  0.4  0.0\n"
         "   LOW/6.0E19 -1.2 500.0/\n"
         "   TROE/0.7 100.0 2000.0/\n"
         "HO2+H=H2+O2              1.0E13  0.0  500.0\n"
         "END\n";
    return t;
}

// The line number, from 1, of the first place where the marker occurs, or -1 when it is missing.
// Tests compute the number from the edited text, so an edit that adds lines needs no adjustment. A
// marker must not occur earlier by chance.
int line_of(const std::string& text, const std::string& marker) {
    const std::size_t p = text.find(marker);
    if (p == std::string::npos) return -1;
    int line = 1;
    for (std::size_t i = 0; i < p; ++i) line += text[i] == '\n';
    return line;
}

TEST(Mvinterp, ErrorsAreListedAndNothingIsWritten) {
    struct Case {
        const char* what;
        std::string from, to;  // edit of the base text
        std::string marker;    // text on the line the error must name ("" : the file as a whole)
        std::string message;   // part of the message
        std::string args = "";
    };
    const std::string hi_o = "HO2+H=H2+O2              1.0E13  0.0  500.0\n";
    // Each edit hits the first match in the text. The damaged coefficient is an example: the cards
    // hold hi as 1 to 7 and lo as 8 to 14, so 1.125 of H2 is number 9, the fourth on its card, in
    // columns 46-60. In the case of the undeclared duplicate the error falls on the reaction that
    // lacks the keyword, not on the one that has it.
    const std::vector<Case> cases = {
        {"unknown element", "H O N AR\n", "H O N AR QQ\n", "H O N AR QQ", "unknown element QQ"},
        {"unknown element in thermo", "AR  1", "ZZ  1", "AR                TEST", "thermo entry AR: unknown element ZZ"},
        {"unknown species", hi_o, "HO2+H=H2+O3              1.0E13  0.0  500.0\n", "H2+O3", "unknown species O3"},
        {"duplicate species", "N2 AR\nEND", "N2 AR H2\nEND", "N2 AR H2", "duplicate species H2"},
        {"missing thermo", "N2 AR\nEND", "N2 AR CH4\nEND", "N2 AR CH4", "no thermo data for species CH4"},
        {"malformed rate number", hi_o, "HO2+H=H2+O2              1.0E13  abc  500.0\n", "abc",
         "malformed number 'abc'"},
        {"malformed thermo column", " 1.00000000E+00 1.12500000E+00", " 1.00000000E+00 1.1250x000E+00",
         "1.1250x000E+00", "thermo entry H2: malformed coefficient 9 in columns 46-60"},
        {"malformed atom count", "H2O               TEST", "H2O               TESTH  2xO", "TESTH  2xO",
         "thermo entry H2O: malformed atom count 'xO'"},
        {"unbalanced reaction", hi_o, "HO2+H=H2+OH              1.0E13  0.0  500.0\n", "HO2+H=H2+OH",
         "unbalanced reaction: element O"},
        {"more than 3 species on a side", hi_o, "HO2+H+O+OH=H2+O2+H2O     1.0E13  0.0  500.0\n",
         "HO2+H+O+OH", "more than 3 species among the reactants"},
        {"efficiency given twice", "   H2O/10.0/ AR/0.5/\n",
         "   H2O/10.0/ AR/0.5/ H2/1/ O2/1/ H/1/ O/1/ OH/1/ HO2/1/ N2/1/\n   H2/2/\n", "   H2/2/",
         "efficiency of H2 given twice"},
        {"auxiliary keyword without its reaction", "REACTIONS\n", "REACTIONS\nLOW/1.0 0.0 0.0/\n",
         "LOW/1.0 0.0 0.0/", "auxiliary data before the first reaction"},
        {"undeclared duplicate", "END\nREACTIONS\n",
         "END\nREACTIONS\nHO2+H=H2+O2  1.0E12 0.0 0.0\n   DUPLICATE\n", "HO2+H=H2+O2              1.0E13",
         "duplicate of the reaction on line"},
        {"duplicate in reverse", hi_o, hi_o + "O2+H2=H+HO2   1.0E10 0.0 0.0\n", "O2+H2=H+HO2",
         "duplicate of the reaction on line"},
        {"PLOG", "   TROE/0.7 100.0 2000.0/\n", "   TROE/0.7 100.0 2000.0/\n   PLOG/1.0 1.0E13 0.0 0.0/\n",
         "PLOG/", "PLOG is not supported by the linking file"},
        {"CHEB", "   TROE/0.7 100.0 2000.0/\n", "   TROE/0.7 100.0 2000.0/\n   CHEB/7 4/\n", "CHEB/",
         "CHEB is not supported by the linking file"},
        {"efficiency without third body", hi_o, hi_o + "   H2O/5.0/\n", "   H2O/5.0/",
         "efficiency of H2O on a reaction without a third body M"},
        {"fall-off without LOW", "   LOW/6.0E19 -1.2 500.0/\n", "", "H+O2(+M)=HO2(+M)",
         "fall-off reaction without LOW parameters"},
        {"TROE with 2 numbers", "TROE/0.7 100.0 2000.0/", "TROE/0.7 100.0/", "TROE/0.7 100.0/",
         "TROE needs 3 or 4 numbers"},
        {"REV on irreversible", hi_o, "HO2+H=>H2+O2  1.0E13 0.0 500.0\n REV/1.0 0.0 0.0/\n", "REV/",
         "REV on an irreversible reaction"},
        {"M on one side", hi_o, "HO2+H+M=H2+O2  1.0E13 0.0 500.0\n", "HO2+H+M", "third body M on one side only"},
        {"unknown units", "REACTIONS\n", "REACTIONS FURLONGS\n", "REACTIONS FURLONGS", "unknown unit FURLONGS"},
        {"unknown keyword", "   H2O/10.0/ AR/0.5/\n", "   H2O/10.0/ AR/0.5/ FOO/1.0/\n", "FOO/1.0/",
         "unknown keyword or species 'FOO'"},
        {"no arrow", hi_o, "HO2+H H2+O2  1.0E13 0.0 500.0\n", "HO2+H H2+O2", "no '=', '<=>' or '=>'"},
        {"long species name", "N2 AR\nEND", "N2 AR ABCDEFGHIJKLMNOPQ\nEND", "ABCDEFGHIJKLMNOPQ",
         "species name ABCDEFGHIJKLMNOPQ is longer than 16 characters"},
        {"incomplete thermo entry",
         " 1.37500000E+00 1.50000000E+00 1.62500000E+00 1.75000000E+00                   4\n", "",
         "H2                TEST", "thermo entry H2 is incomplete"},
        {"thermo entry cut by END", "   300.000  1000.000  5000.000\n",
         "   300.000  1000.000  5000.000\nQQ4               TEST\n 1.0\nEND\n", "QQ4",
         "thermo entry QQ4 is incomplete"},
        {"missing thermo file", "", "", "", "cannot read the file", "--thermo nowhere.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = error_base();
        // The case of the missing thermo file has nothing to edit; it works through its arguments.
        if (!c.from.empty()) {
            const std::size_t p = text.find(c.from);
            ASSERT_NE(p, std::string::npos) << "case edit does not apply";
            text.replace(p, c.from.size(), c.to);
        }
        mxtest::TempDir dir;
        write_text(dir.path() / "mech.inp", text);
        // A file from an earlier run is put in place first, so the test can see that a failed
        // conversion leaves it as it was, not truncated or removed.
        const std::string sentinel = "earlier output, must survive";
        write_text(dir.path() / "chem.bin", sentinel);
        std::string out, err;
        const int rc = interp(dir.path(), "mech.inp " + c.args, &out, &err);
        EXPECT_NE(rc, 0);
        std::string where;
        // A case with extra arguments expects the message to name the file as a whole, without a
        // line number.
        if (c.args.empty()) {
            const int line = line_of(text, c.marker);
            ASSERT_GT(line, 0) << "marker not in the edited text";
            where = "mech.inp:" + std::to_string(line) + ": ";
        } else {
            where = "nowhere.dat: ";
        }
        // The message may stand anywhere, as one edit can bring on further errors.
        EXPECT_NE(err.find(where + c.message), std::string::npos) << "expected " << where << c.message << "\ngot:\n"
                                                                  << err;
        EXPECT_EQ(mxtest::read_file(dir.path() / "chem.bin"), sentinel);
        std::set<std::string> files;
        for (const auto& e : fs::directory_iterator(dir.path())) files.insert(e.path().filename().string());
        // The exact set of names also rules out a temporary file left beside the target.
        EXPECT_EQ(files, (std::set<std::string>{"chem.bin", "mech.inp"}));
    }
}

using Edits = std::vector<std::pair<std::string, std::string>>;

// The base text with each (from, to) replaced once; a failure names an edit that does not apply.
std::string edited(std::string text, const Edits& edits) {
    // The edits are applied in turn, each to the result of the one before. One that does not apply
    // is reported and left out, as a fatal check cannot be used in a function that returns a
    // string.
    for (const auto& [from, to] : edits) {
        const std::size_t p = text.find(from);
        if (p == std::string::npos) {
            ADD_FAILURE() << "edit does not apply: " << from;
            continue;
        }
        text.replace(p, from.size(), to);
    }
    return text;
}

TEST(Mvinterp, AcceptedFormsGiveTheLinkingFileOfTheirPlainForm) {
    const std::string base = error_base();
    // Cuts out the thermo block from its header up to its END. One case moves the block to the end
    // of the text, where the end of the file has to close it.
    const std::size_t t0 = base.find("THERMO ALL"), t1 = base.find("END\nREACTIONS");
    const std::string thermo = base.substr(t0, t1 - t0);  // without its END
    // The last line of each reaction of the base.
    const std::string ends[4] = {"H+O2=O+OH                1.0E14  0.0  1000.0\n", "   H2O/10.0/ AR/0.5/\n",
                                  "   TROE/0.7 100.0 2000.0/\n", "HO2+H=H2+O2              1.0E13  0.0  500.0\n"};
    // The UNITS line goes after the last line of each reaction, auxiliary data included. The
    // numbers of LOW are thus read before their unit is known and must still be converted for the
    // files to agree.
    Edits units_each;
    for (const auto& e : ends) units_each.push_back({e, e + " UNITS / KCAL/MOLE MOLECULES /\n"});
    // form and plain are two complete texts that must give the same output.
    struct Case {
        const char* what;
        std::string form, plain;
        std::string note = "";  // expected on standard output, after FILE:LINE of the section's first line
    };
    // Agreement is asked for byte by byte, so values must come out the same to the last bit and
    // nothing of the spelling may reach the file. In the last case the E of 5.0E-1H2 belongs to
    // the number, and the coefficient 1.0E0 must count as a plain 1.
    const std::vector<Case> cases = {
        {"thermo block closed by REACTIONS", edited(base, {{"END\nREACTIONS\n", "REACTIONS\n"}}), base},
        {"thermo block closed by the end of the file", edited(base, {{thermo + "END\n", ""}}) + thermo, base},
        {"lower-case third body", edited(base, {{"H+O2+M=HO2+M", "H+O2+m=HO2+m"}}), base},
        {"section words cut or in lower case",
         edited(base, {{"ELEMENTS", "elem"}, {"SPECIES", "Specie"}, {"THERMO ALL", "THERM ALL"}, {"REACTIONS", "reaction"}}),
         base},
        {"TRANSPORT section",
         edited(base, {{"END\nREACTIONS\n", "END\nTRANSPORT\nH2  1  38.000  2.920  0.000  0.790  280.000\nEND\nREACTIONS\n"}}),
         base, "note: TRANSPORT section skipped"},
        {"UNITS of each reaction", edited(base, units_each),
         edited(base, {{"REACTIONS\n", "REACTIONS KCAL/MOLE MOLECULES\n"}})},
        {"UNITS naming the section's own unit", edited(base, {{ends[3], ends[3] + " UNITS / CAL/MOL /\n"}}), base},
        {"UNITS spelled MOL and JOULES/MOL",
         edited(base, {{ends[0], ends[0] + " UNITS /MOL/\n"}, {ends[3], ends[3] + " UNITS /JOULES/MOL/\n"}}),
         edited(base, {{ends[0], ends[0] + " UNITS /MOLES/\n"}, {ends[3], ends[3] + " UNITS /JOULES/MOLE/\n"}})},
        {"coefficients in exponent form",
         edited(base, {{ends[3], ends[3] + "5.0E-1H2+5.0E-1O2=>OH 1.0E10 0 0\n1.0E0H2+5e-1O2=>H2O 1.0E10 0 0\n"}}),
         edited(base, {{ends[3], ends[3] + "0.5H2+0.5O2=>OH 1.0E10 0 0\nH2+0.5O2=>H2O 1.0E10 0 0\n"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mxtest::TempDir a, b;
        write_text(a.path() / "mech.inp", c.form);
        std::string out, err;
        const int rc = interp(a.path(), "mech.inp", &out, &err);
        EXPECT_EQ(rc, 0) << err;
        // Accepted forms give no complaint; a note such as the one on TRANSPORT goes to standard
        // output.
        EXPECT_EQ(err, "");
        if (rc != 0) continue;
        if (!c.note.empty()) {
            const std::string want = "mech.inp:" + std::to_string(line_of(c.form, "TRANSPORT")) + ": " + c.note;
            EXPECT_NE(out.find(want), std::string::npos) << out;
            // The first and the last place of the word are the same only if it occurs once.
            EXPECT_EQ(out.find("note:"), out.rfind("note:")) << "one note:\n" << out;
        }
        // The plain text is converted in a directory of its own, since both runs write to the same
        // default name.
        convert(b, c.plain);
        EXPECT_EQ(mxtest::read_file(a.path() / "chem.bin"), mxtest::read_file(b.path() / "chem.bin"));
    }
}

// Exactly one message, at the line holding the marker, for forms the linking file
// cannot hold and for text that is not what its section expects.
TEST(Mvinterp, RefusedFormsGiveOneMessageAtTheirLine) {
    const std::string base = error_base();
    const std::string hi_o = "HO2+H=H2+O2              1.0E13  0.0  500.0\n";
    const std::string temps = "   300.000  1000.000  5000.000\n";
    // Returns the text from the marker to the end of its line, newline included. The marker used
    // below begins its line, so the result is the whole line.
    auto line_with = [&](const std::string& marker) {
        const std::size_t p = base.find(marker);
        return base.substr(p, base.find('\n', p) + 1 - p);
    };
    const std::string ho2 = line_with("HO2               TEST");
    double hi[7], lo[7];
    // Number 20 lies outside the numbers used by the base text, so the added entry does not repeat
    // any of its coefficient sets.
    coeffs(20, hi, lo);
    const std::string nine =  // one interval of a nine-coefficient fit
        "H2                own fit\n"
        " 1 test   H   2.00    0.00    0.00    0.00    0.00 0    2.0158800          0.000\n"
        "    300.000   5000.0007 -2.0 -1.0  0.0  1.0  2.0  3.0  4.0  0.0            0.000\n"
        " 1.000000000D+00 2.000000000D+00 3.000000000D+00 4.000000000D+00 5.000000000D+00\n"
        " 6.000000000D+00 7.000000000D+00 0.000000000D+00 8.000000000D+00 9.000000000D+00\n";
    // The edits that use this message add text after the original reaction, so its line number in
    // the base still holds.
    const std::string dup_of = "duplicate of the reaction on line " + std::to_string(line_of(base, hi_o));
    struct Case {
        const char* what;
        Edits edits;
        std::string marker, message;
    };
    // Several cases would give a chain of further errors if the reader did not recover: PLOG over
    // three lines, surface text with its own END, an entry one card short. Replacements within a
    // thermo card keep the columns: in "N 1000" the fourth digit falls in column 30, outside the
    // field 25-29. Reactions count as duplicates after removing a common factor, so
    // 2HO2+2H=2H2+2O2 equals the base reaction.
    const std::vector<Case> cases = {
        {"PLOG over three lines", {{hi_o, hi_o + " PLOG/0.1 1.0E13 0 500/\n PLOG/1.0 2.0E13 0 500/\n PLOG/10 3.0E13 0 500/\n"}},
         "PLOG/0.1", "PLOG is not supported"},
        {"CHEB over four lines",
         {{hi_o, hi_o + "H+OH(+M)=H2O(+M) 1.0 0 0\n TCHEB/300 2500/ PCHEB/0.001 100/\n CHEB/2 2/\n CHEB/1 2/\n CHEB/3 4/\n"}},
         "TCHEB/", "TCHEB is not supported"},
        {"HIGH", {{hi_o, hi_o + "H+OH(+M)=H2O(+M) 1.0E12 0 0\n HIGH/1.0E14 0 0/\n TROE/0.5 100 1000/\n"}}, "HIGH/",
         "HIGH is not supported"},
        {"four reactants", {{hi_o, "HO2+H+O+OH=H2+O2+H2O 1.0E13 0 0\n"}}, "HO2+H+O+OH",
         "more than 3 species among the reactants"},
        {"four products", {{hi_o, "H2O+HO2=>H2+O2+OH+O 1.0E13 0 0\n"}}, "H2O+HO2",
         "more than 3 species among the products"},
        {"long species name used in a reaction",
         {{"N2 AR\nEND", "N2 AR ABCDEFGHIJKLMNOPQ\nEND"},
          {temps, temps + thermo_entry("ABCDEFGHIJKLMNOPQ", el("H", 2), "", hi, lo)},
          {hi_o, hi_o + "ABCDEFGHIJKLMNOPQ+H=>H2+H 1 0 0\n"}},
         "N2 AR ABCDEFGHIJKLMNOPQ", "species name ABCDEFGHIJKLMNOPQ is longer than 16 characters"},
        {"SITE section", {{"END\nREACTIONS\n", "END\nSITE/PT_SURF/ SDEN/2.7E-9/\nPT(S) H(S)\nEND\nREACTIONS\n"}},
         "SITE/", "surface (SITE) sections are not supported"},
        {"NASA-9 thermo", {{temps, temps + nine}}, "own fit", "NASA-9 polynomials are not supported"},
        {"'&'-continued entry", {{ho2, ho2.substr(0, 79) + "&\nH 1 O 2\n"}}, "HO2               TEST",
         "thermo entry HO2: element lists continued with '&' are not supported"},
        {"4-digit atom count", {{"TEST  N   2     ", "TEST  N 1000    "}}, "TEST  N 1000",
         "thermo entry N2: atom count of N in columns 25-29 has more than 3 digits"},
        {"entry short of a line, then good entries",
         {{" 1.37500000E+00 1.50000000E+00 1.62500000E+00 1.75000000E+00                   4\n", ""}},
         "H2                TEST", "thermo entry H2 is incomplete"},
        {"reactions inside the thermo block",
         {{temps, temps + "H+O2=O+OH   1.0E14 0 1000\nH+O2+M=HO2+M 3.0E17 0 0\n"}}, "H+O2=O+OH   1.0E14",
         "thermo text that is not a four-line entry"},
        {"TROE number without its exponent letter", {{"TROE/0.7 100.0 2000.0/", "TROE/0.7 100.0 1.00000+100/"}},
         "1.00000+100", "malformed number '1.00000+100' in TROE"},
        {"undeclared duplicate twice over", {{hi_o, hi_o + "2HO2+2H=2H2+2O2 1.0E12 0 0\n"}}, "2HO2+2H",
         dup_of},
        {"undeclared duplicate reversed and twice over", {{hi_o, hi_o + "4H2+4O2=4HO2+4H 1.0E12 0 0\n"}}, "4H2+4O2",
         dup_of},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = edited(base, c.edits);
        mxtest::TempDir dir;
        write_text(dir.path() / "mech.inp", text);
        std::string err;
        EXPECT_EQ(interp(dir.path(), "mech.inp", nullptr, &err), 1);
        const std::string want = "mech.inp:" + std::to_string(line_of(text, c.marker)) + ": " + c.message;
        // Searching backwards from position 0 can match only at the start, so the wanted message
        // must be the first one.
        EXPECT_EQ(err.rfind(want, 0), 0u) << "expected " << want << "\ngot:\n" << err;
        // The count in the closing line is what proves that no second message was given.
        EXPECT_NE(err.find("\nmvinterp: 1 error,"), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(dir.path() / "chem.bin"));
    }
}

// Species named by '+' signs let a long run of them split in very many ways; a side that
// cannot be read is refused at once, with the message of the piece that is no species.
TEST(Mvinterp, RunsOfPlusSignsAreRefusedWithTheirUsualMessage) {
    // The species named + and ++ can cover the signs of the run in many ways, and each sign may
    // also be a separator. There is no time limit in the test, so a search through all splits
    // would show up as a test that does not end.
    const std::string run(200, '+');
    struct Case {
        const char* what;
        std::string species, equation, message;
    };
    // The third case ends in the digit 2 with no species behind it. No piece can be named as an
    // unknown species there, so the message quotes the whole side.
    const std::vector<Case> cases = {
        {"a run closed by an unknown name", "H + ++", "H=" + run + "z", "unknown species z"},
        {"a coefficient inside the run", "H + ++ ++++", "H=" + run + "2++z", "unknown species z"},
        {"a run ending in a bare coefficient", "H + ++", "H+" + run + "2=H",
         "cannot read the reactants 'H+" + run + "2'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mxtest::TempDir dir;
        write_text(dir.path() / "mech.inp",
                   "ELEMENTS H END\nSPECIES " + c.species + " END\nREACTIONS\n" + c.equation + " 1 0 0\nEND\n");
        std::string err;
        EXPECT_EQ(interp(dir.path(), "mech.inp", nullptr, &err), 1);
        // The equation stands on the fourth line. The species have no thermo data here, and those
        // errors belong to an earlier line, so the wanted message is not the first; the leading
        // newline ties it to the start of its own line.
        EXPECT_NE(err.find("\nmech.inp:4: " + c.message + "\n"), std::string::npos) << err;
    }
}

// A reaction line (its comment aside) holds at most 4096 characters.
TEST(Mvinterp, ReactionLineLengthIsBounded) {
    const std::string base = error_base();
    const std::string line = "HO2+H=H2+O2              1.0E13  0.0  500.0";
    // Lengthens the reaction with blanks in front of its first number, which changes nothing in
    // its meaning. The comment of 5000 characters behind it would break the limit by itself if
    // comments counted. The length must not be below that of the plain line, as the difference is
    // unsigned.
    auto padded = [&](std::size_t length) {
        std::string l = line;
        l.insert(l.find("1.0E13"), length - line.size(), ' ');
        return edited(base, {{line + "\n", l + "! " + std::string(5000, 'c') + "\n"}});
    };
    mxtest::TempDir a, b, c;
    convert(b, base);
    // The longest line allowed gives the same bytes as the short one. Comparing inside EXPECT_TRUE
    // keeps two binary files out of the failure text.
    EXPECT_TRUE(mxtest::read_file(convert(a, padded(4096))) == mxtest::read_file(b.path() / "chem.bin"));
    // One character more is refused. The whole error output is compared below, so no other message
    // may come with it.
    const std::string text = padded(4097);
    write_text(c.path() / "mech.inp", text);
    std::string err;
    EXPECT_EQ(interp(c.path(), "mech.inp", nullptr, &err), 1);
    EXPECT_EQ(err, "mech.inp:" + std::to_string(line_of(text, "HO2+H=H2+O2")) +
                       ": reaction line longer than 4096 characters\nmvinterp: 1 error, chem.bin not written\n");
}

// With --species-only the REACTIONS section is not converted: reactions the linking file
// cannot hold, or in error, cost nothing, and the file is that of the mechanism without them.
// Errors in the elements, species or thermo still refuse it.
TEST(Mvinterp, SpeciesOnlyLeavesTheReactionsOut) {
    const std::string base = error_base();
    const std::string hi_o = "HO2+H=H2+O2              1.0E13  0.0  500.0\n";
    // Plants four kinds of trouble in the reactions: an unknown unit, PLOG, four products and an
    // unknown species. The two added reactions and the four of the base make the 6 that the
    // summary must report as left out.
    const std::string text = edited(base, {{"REACTIONS\n", "REACTIONS FURLONGS\n"},
                                           {hi_o, hi_o + " PLOG/0.1 1.0E13 0 500/\nH2O+HO2=>H2+O2+OH+O 1.0E13 0 0\n"
                                                         "H+Q=H 1 0 0\n"}});
    mxtest::TempDir a, b, c;
    write_text(a.path() / "mech.inp", text);
    std::string out, err;
    ASSERT_EQ(interp(a.path(), "mech.inp --species-only", &out, &err), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_NE(out.find("mech.inp -> chem.bin\nmvinterp: species and thermo only (--species-only): 6 reactions of "
                       "the input left out\n"),
              std::string::npos)
        << out;
    // The comparison file comes from the base cut off before its reactions, a text that needs no
    // option to convert.
    const fs::path none = convert(b, base.substr(0, base.find("REACTIONS\n")));
    EXPECT_TRUE(mxtest::read_file(a.path() / "chem.bin") == mxtest::read_file(none));
    EXPECT_EQ(load(a.path() / "chem.bin").S(mx::NREAC), 0);

    // Starts from the text that was just accepted and adds a species without data, so the refusal
    // can only come from that species.
    const std::string no_thermo = edited(text, {{"N2 AR\nEND", "N2 AR CH4\nEND"}});
    write_text(c.path() / "mech.inp", no_thermo);
    EXPECT_EQ(interp(c.path(), "mech.inp --species-only", nullptr, &err), 1);
    EXPECT_EQ(err, "mech.inp:" + std::to_string(line_of(no_thermo, "N2 AR CH4")) +
                       ": no thermo data for species CH4\nmvinterp: 1 error, chem.bin not written\n");
    EXPECT_FALSE(fs::exists(c.path() / "chem.bin"));
}

// eqstate and eqtable take a text mechanism whose reactions cannot all be converted as its
// species and thermo, which is all an equilibrium needs, with one note; a text mechanism with
// an error elsewhere is still refused.
TEST(Mvinterp, EquilibriumToolsFallBackToSpeciesAndThermo) {
    const std::string h2 = mxtest::read_file(mxtest::source_dir() / "data" / "h2_air.inp");
    // The start of the line after the REACTIONS header, where the added reactions go. The search
    // begins one past the newline in front of the header, so it finds the end of the header line
    // itself.
    const std::size_t at = h2.find('\n', h2.find("\nREACTIONS") + 1) + 1;
    ASSERT_NE(at, 0u);
    // Three reactions are added that cannot be converted, each for another reason, so that the
    // note has to count them by kind.
    const std::string text = h2.substr(0, at) +
                             "H+O2=O+OH 1.0E14 0 1000\n PLOG/0.1 1.0E13 0 500/\n PLOG/10 3.0E13 0 500/\n"
                             "H+OH(+M)=H2O(+M) 1.0 0 0\n TCHEB/300 2500/ PCHEB/0.001 100/\n CHEB/2 2/\n"
                             " CHEB/1 2 3 4/\nH2O+HO2=>H2+O2+OH+O 1.0E13 0 0\n" +
                             h2.substr(at);
    struct Bad {
        const char* file;
        std::string text, marker, message;
    };
    // Each of these texts also contains the three reactions that cannot be converted. The error in
    // the species or thermo must win over the fallback.
    const Bad bad[] = {
        {"no-thermo.inp", edited(text, {{"\nSPECIES\n", "\nSPECIES\nCH4 \n"}}), "CH4 \n",
         "no thermo data for species CH4"},
        {"bad-thermo.inp", edited(text, {{"2.91615662E+00", "2.91615662X+00"}}), "2.91615662X+00",
         "thermo entry H2O2: malformed coefficient 7 in columns 16-30"},
    };
    mxtest::TempDir dir;
    write_text(dir.path() / "mech.inp", text);
    for (const Bad& b : bad) write_text(dir.path() / b.file, b.text);
    ASSERT_EQ(interp(dir.path(), "'" + (mxtest::source_dir() / "data" / "h2_air.inp").string() + "' -o full.bin"), 0);
    // The full mechanism loses nothing in conversion, so its loaded count plus the three added
    // gives the number of reactions in the text.
    const int reactions = load(dir.path() / "full.bin").S(mx::NREAC) + 3;
    const std::string note = "note: mech.inp: all " + std::to_string(reactions) +
                             " reactions left out (3 cannot be converted: 1 PLOG, 1 TCHEB, 1 with more than 3 "
                             "products); species and thermo only\n";
    struct Tool {
        const char* name;
        std::string args;
    };
    const Tool tools[] = {
        {"eqstate", "--problem hp --T 300 --P 1 --X H2:2,O2:1,N2:3.76 --csv"},
        {"eqtable", "--fuel H2:1 --points 7 --quiet -j 1"},
    };
    for (const Tool& t : tools) {
        SCOPED_TRACE(t.name);
        const std::string cmd = "'" + (mxtest::bin_dir() / t.name).string() + "' " + t.args + " --mech ";
        std::string out, err, want;
        // The output for the complete linking file serves as the standard. Equilibrium depends on
        // species and thermo alone, so the fallback must print exactly the same.
        ASSERT_EQ(mxtest::run_in(dir.path(), cmd + "full.bin", &want), 0);
        EXPECT_EQ(mxtest::run_in(dir.path(), cmd + "mech.inp", &out, &err), 0) << err;
        EXPECT_EQ(err, std::string(t.name) + ": " + note);
        EXPECT_TRUE(out == want) << out;
        for (const Bad& b : bad) {
            EXPECT_NE(mxtest::run_in(dir.path(), cmd + b.file, &out, &err), 0);
            EXPECT_NE(err.find(std::string(b.file) + ":" + std::to_string(line_of(b.text, b.marker)) + ": " +
                               b.message),
                      std::string::npos)
                << err;
            // A refusal must not look like a fallback: there is no note and nothing on standard
            // output.
            EXPECT_EQ(err.find("note:"), std::string::npos) << err;
            EXPECT_EQ(out, "");
        }
    }
}

TEST(Mvinterp, MoreThanTenEfficienciesIsAnError) {
    // Eleven distinct enhanced species need the feature mechanism's twelve species.
    std::string text = feature_mechanism();
    const std::string from = "   H2O/10.0/ AR/0.5/\n";
    // The first match belongs to H+O2+M. With H2O and AR kept, the nine added names make eleven,
    // one above the ten that an entry can hold.
    text.replace(text.find(from), from.size(),
                 "   H2O/10.0/ AR/0.5/ H2/1/ O2/1/ H/1/ O/1/ OH/1/ HO2/1/ N2/1/ XO/1/ E/1/\n");
    mxtest::TempDir dir;
    write_text(dir.path() / "mech.inp", text);
    std::string err;
    EXPECT_NE(interp(dir.path(), "mech.inp", nullptr, &err), 0);
    // The error is expected at the line of the reaction, not at the line with the list.
    EXPECT_NE(err.find("mech.inp:" + std::to_string(line_of(text, "H+O2+M=HO2+M")) +
                       ": more than 10 third-body efficiencies"),
              std::string::npos)
        << err;
    EXPECT_FALSE(fs::exists(dir.path() / "chem.bin"));
}

TEST(Mvinterp, EveryErrorIsReportedInLineOrder) {
    std::string text = error_base();
    // Replaces one piece of text by another with the same number of line breaks. Line numbers are
    // taken only after all edits.
    auto edit = [&](const std::string& from, const std::string& to) { text.replace(text.find(from), from.size(), to); };
    edit("HO2+H=H2+O2              1.0E13  0.0  500.0\n", "HO2+H=H2+OH  1.0E13 0.0 500.0\n");  // unbalanced
    edit("N2 AR\nEND", "N2 AR CH4\nEND");                                                       // no thermo
    edit("   H2O/10.0/ AR/0.5/\n", "   H2O/10.0/ AR/0.5/ CHEB/1/\n");                           // unsupported
    mxtest::TempDir dir;
    write_text(dir.path() / "mech.inp", text);
    std::string err;
    EXPECT_NE(interp(dir.path(), "mech.inp", nullptr, &err), 0);
    // The positions of the three messages in the output are compared below. The missing thermo
    // data must come first because the species line does, whatever section is checked first.
    const std::size_t a = err.find("mech.inp:" + std::to_string(line_of(text, "N2 AR CH4")) + ": no thermo data");
    const std::size_t b = err.find("mech.inp:" + std::to_string(line_of(text, "CHEB/")) + ": CHEB");
    const std::size_t c = err.find("mech.inp:" + std::to_string(line_of(text, "HO2+H=H2+OH")) + ": unbalanced");
    ASSERT_NE(a, std::string::npos) << err;
    ASSERT_NE(b, std::string::npos) << err;
    ASSERT_NE(c, std::string::npos) << err;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_FALSE(fs::exists(dir.path() / "chem.bin"));
}

TEST(Mvinterp, ThermoFromASeparateFileAndPrecedenceOfTheMechanism) {
    // O2 in both places with different fits: the mechanism's entry wins; H2 only in the file.
    double hi[7], lo[7], hi2[7], lo2[7];
    // Two sets that differ in every coefficient, 1 for the entry in the mechanism and 7 for the
    // file, so the loaded numbers tell where an entry came from.
    coeffs(1, hi, lo);
    coeffs(7, hi2, lo2);
    const std::string mech = "ELEMENTS H O END\nSPECIES H2 O2 END\nTHERMO\n" +
                             thermo_entry("O2", el("O", 2), "", hi, lo) + "END\nREACTIONS\nEND\n";
    const std::string file = "THERMO\n   300.000  1000.000  5000.000\n! comment line\n" +
                             thermo_entry("O2", el("O", 2), "", hi2, lo2) + thermo_entry("H2", el("H", 2), "", hi2, lo2) +
                             "END\n";
    mxtest::TempDir dir;
    write_text(dir.path() / "extra.dat", file);
    // The option follows the input name. The extra file is found by a relative name because the
    // tool runs in the same directory.
    Loaded L = load(convert(dir, mech, "--thermo extra.dat"));
    ASSERT_EQ(L.S(mx::NSPEC), 2);
    // An empty REACTIONS section is valid and gives a mechanism without reactions.
    EXPECT_EQ(L.S(mx::NREAC), 0);
    for (int j = 1; j <= 7; ++j) {
        // Species numbers follow the SPECIES line, so H2 is 1 and O2 is 2 although the file lists
        // O2 first.
        EXPECT_EQ(L.coef(1, 1, j), lo2[j - 1]);  // H2 from the file
        EXPECT_EQ(L.coef(2, 1, j), lo[j - 1]);   // O2 from the mechanism
        EXPECT_EQ(L.coef(2, 2, j), hi[j - 1]);
    }
}

TEST(Mvinterp, HelpAndUsage) {
    mxtest::TempDir dir;
    std::string out, err;
    EXPECT_EQ(interp(dir.path(), "--help", &out, &err), 0);
    EXPECT_NE(out.find("usage: mvinterp INPUT [--thermo FILE] [-o OUTPUT]"), std::string::npos) << out;
    EXPECT_NE(interp(dir.path(), "", &out, &err), 0);
    // An option at the end of the line without its value has to be refused, as has an unknown
    // option in the next check.
    EXPECT_NE(interp(dir.path(), "a.inp -o", &out, &err), 0);
    EXPECT_NE(interp(dir.path(), "a.inp --bogus", &out, &err), 0);
    EXPECT_NE(interp(dir.path(), "missing.inp", &out, &err), 0);
    // err holds the output of the last run only, the one with the missing input.
    EXPECT_NE(err.find("missing.inp: cannot read the file"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir.path() / "chem.bin"));
}

// ---- bundled mechanisms ----

struct Bundled {
    // The name of a file in the data directory of the sources.
    const char* file;
    std::vector<std::string> required;
};

void check_bundled(const Bundled& b) {
    SCOPED_TRACE(b.file);
    mxtest::TempDir dir;
    std::string out, err;
    // A fatal failure leaves this function and so skips the checks that need the loaded file.
    ASSERT_EQ(interp(dir.path(), "'" + (mxtest::source_dir() / "data" / b.file).string() + "' -o chem.bin", &out,
                     &err),
              0)
        << err;
    Loaded L = load(dir.path() / "chem.bin");
    const int ns = L.S(mx::NSPEC), ne = L.S(mx::NELEM), nr = L.S(mx::NREAC);
    // The programs keep 100-entry species arrays and (methane) 10000-entry work arrays.
    EXPECT_LE(ns, 97);
    EXPECT_LE(L.m.leni, 10000);
    EXPECT_LE(L.m.lenr, 10000);
    EXPECT_LE(L.m.lenc, 10000);
    EXPECT_GT(nr, 0);
    EXPECT_GT(L.S(mx::NFORXN), 0);
    EXPECT_GT(L.S(mx::NTBRXN), L.S(mx::NFORXN));  // also plain +M reactions
    for (const auto& name : b.required) {
        int k = 0;
        // The search gets a view that begins at the first species name; the offset counts from 1,
        // so the view is shifted by one less. k starts at 0 and stays there if the name is not
        // found.
        mx::MVCOMP(name, L.m.c().sub(L.S(mx::CPSNAM) - 1), ns, k);
        EXPECT_GT(k, 0) << name;
    }
    // Fits continuous where the ranges meet.
    for (int k = 1; k <= ns; ++k) {
        // The middle temperature belongs to both ranges, so both coefficient sets are evaluated
        // there. A jump in heat capacity, enthalpy or entropy would upset solvers that cross this
        // point.
        const double T = L.temp(k, 2);
        double lo[7], hi[7];
        for (int j = 0; j < 7; ++j) {
            lo[j] = L.coef(k, 1, j + 1);
            hi[j] = L.coef(k, 2, j + 1);
        }
        const double cp = mxtest::nasa_cp_r(lo, T), h = mxtest::nasa_h_rt(lo, T), s = mxtest::nasa_s_r(lo, T);
        EXPECT_NEAR(mxtest::nasa_cp_r(hi, T), cp, 1e-6 * std::fabs(cp)) << L.species(k);
        EXPECT_NEAR(mxtest::nasa_h_rt(hi, T), h, 1e-6 * std::fabs(h)) << L.species(k);
        EXPECT_NEAR(mxtest::nasa_s_r(hi, T), s, 1e-6 * std::fabs(s)) << L.species(k);
        // The common temperature must lie strictly inside the range, or one of the two fits would
        // cover nothing.
        EXPECT_LT(L.temp(k, 1), T);
        EXPECT_LT(T, L.temp(k, 3));
    }
    // Every reaction balanced, read back from the loaded tables.
    for (int i = 1; i <= nr; ++i)
        for (int m = 1; m <= ne; ++m) {
            // Reactant coefficients are stored negative, so a balanced reaction sums to zero: for
            // O in H+O2=O+OH that is -2+1+1. Empty slots have species number 0 and are left out,
            // since number 0 would point in front of the composition table.
            int sum = 0;
            for (int n = 1; n <= 6; ++n)
                if (L.sp(i, n)) sum += L.nu(i, n) * L.comp(L.sp(i, n), m);
            EXPECT_EQ(sum, 0) << "reaction " << i << " element " << m;
        }
    // Needed for the balance check to mean anything: a reaction with real coefficients stores
    // zeros as integers and would pass it unchecked.
    EXPECT_EQ(L.S(mx::NRSRXN), 0);
}

TEST(Mvinterp, BundledHydrogenAir) {
    check_bundled({"h2_air.inp", {"H2", "O2", "N2", "H2O", "H", "O", "OH", "HO2", "H2O2"}});
}

TEST(Mvinterp, BundledMethaneAir) {
    check_bundled({"ch4_air.inp", {"H2", "O2", "N2", "H2O", "CH4", "CO", "CO2", "H", "O", "OH", "HO2", "H2O2", "CH3",
                                   "CH2O", "HCO"}});
}

// ---- public mechanisms against linking files of an independent writer ----

// Whole work arrays equal; mismatches are counted and the first one shown.
void expect_same_arrays(Loaded& a, Loaded& b) {
    // The lengths must agree first, or the loops would run past the shorter arrays. The comparison
    // uses absolute positions throughout and no table offsets, as those describe only the
    // mechanism loaded last.
    ASSERT_EQ(a.m.leni, b.m.leni);
    ASSERT_EQ(a.m.lenr, b.m.lenr);
    ASSERT_EQ(a.m.lenc, b.m.lenc);
    // bad counts the mismatches; the test on its old value records the position of the first one.
    int bad = 0, first = 0;
    for (int i = 1; i <= a.m.leni; ++i)
        if (a.I(i) != b.I(i) && !bad++) first = i;
    // The streamed values are evaluated only when the check fails, so first is then a real
    // position and its initial 0 is not used as an index.
    EXPECT_EQ(bad, 0) << "IMVWRK(" << first << "): " << a.I(first) << " vs " << b.I(first);
    bad = 0;
    // Written as a negated comparison so that a NaN on either side counts as a mismatch. Where the
    // other file has a zero the tolerance is zero too, and the value must be exactly zero.
    for (int i = 1; i <= a.m.lenr; ++i)
        if (!(std::fabs(a.R(i) - b.R(i)) <= 1e-12 * std::fabs(b.R(i))) && !bad++) first = i;
    EXPECT_EQ(bad, 0) << "RMVWRK(" << first << "): " << a.R(first) << " vs " << b.R(first);
    bad = 0;
    for (int i = 1; i <= a.m.lenc; ++i)
        if (a.C(i) != b.C(i) && !bad++) first = i;
    EXPECT_EQ(bad, 0) << "CMVWRK(" << first << "): " << a.C(first) << " vs " << b.C(first);
}

TEST(Mvinterp, GriMech30MatchesTheIndependentLinkingFile) {
    // The reference files are optional, so without them the test is skipped and does not fail.
    if (!mxtest::have_reference()) GTEST_SKIP() << "no reference folder";
    const fs::path ref = mxtest::reference_dir();
    mxtest::TempDir dir;
    std::string out, err;
    ASSERT_EQ(interp(dir.path(), "'" + (ref / "gri30.inp").string() + "' --thermo '" +
                                     (ref / "gri30_thermo.dat").string() + "'",
                     &out, &err),
              0)
        << err;
    Loaded ours = load(dir.path() / "chem.bin");
    EXPECT_EQ(ours.S(mx::NSPEC), 53);
    EXPECT_EQ(ours.S(mx::NREAC), 325);
    // Loaded only after the counts above are read, because loading replaces the library's offsets
    // that those counts come from.
    Loaded theirs = load(ref / "linking" / "gri30.chem.bin");
    expect_same_arrays(ours, theirs);
}

TEST(Mvinterp, HydrogenSubsetWithNitrogenMatchesTheIndependentLinkingFile) {
    if (!mxtest::have_reference()) GTEST_SKIP() << "no reference folder";
    const fs::path ref = mxtest::reference_dir();
    // The subset with N appended to its elements and N2 to its species; N2's fit
    // comes from the GRI thermo file.
    std::string text = mxtest::read_file(ref / "h2o2.inp");
    // Adds a word on a line of its own in front of the first END after the section name. The later
    // insertion searches the text again, so it does not matter that the first one has moved
    // everything behind it.
    auto append_to_section = [&](const std::string& section, const std::string& word) {
        const std::size_t a = text.find(section);
        ASSERT_NE(a, std::string::npos) << section;
        const std::size_t end = text.find("END", a);
        ASSERT_NE(end, std::string::npos) << section;
        text.insert(end, word + "\n");
    };
    append_to_section("ELEMENTS", "N");
    append_to_section("SPECIES", "N2");
    mxtest::TempDir dir;
    write_text(dir.path() / "h2o2n2.inp", text);
    std::string out, err;
    ASSERT_EQ(interp(dir.path(), "h2o2n2.inp --thermo '" + (ref / "gri30_thermo.dat").string() + "'", &out, &err), 0)
        << err;
    Loaded ours = load(dir.path() / "chem.bin");
    // The nine species of the subset and the added N2.
    EXPECT_EQ(ours.S(mx::NSPEC), 10);
    Loaded theirs = load(ref / "linking" / "h2o2n2.chem.bin");
    expect_same_arrays(ours, theirs);
}

TEST(Mvinterp, HydrogenSubsetConvertsAndLoads) {
    if (!mxtest::have_reference()) GTEST_SKIP() << "no reference folder";
    mxtest::TempDir dir;
    std::string out, err;
    // No thermo file is named here, so the subset has to bring the data for its own species.
    ASSERT_EQ(interp(dir.path(), "'" + (mxtest::reference_dir() / "h2o2.inp").string() + "'", &out, &err), 0) << err;
    Loaded L = load(dir.path() / "chem.bin");
    EXPECT_EQ(L.S(mx::NELEM), 3);
    EXPECT_EQ(L.S(mx::NSPEC), 9);
    // The last name shows that the species keep the order of the text up to the end.
    EXPECT_EQ(L.species(9), "AR");
    EXPECT_EQ(L.S(mx::NREAC), 28);
    EXPECT_EQ(L.S(mx::NFORXN), 1);
}

}  // namespace

namespace {

// Gives the bare names without looking at what the entries are, so links and pipes count like
// files. A set makes two listings comparable whatever order the directory returns.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> s;
    for (const auto& e : fs::directory_iterator(dir)) s.insert(e.path().filename().string());
    return s;
}

}  // namespace

// The output goes through a temporary file of its own beside the target:
// nothing planted or already there is followed or replaced, and no
// temporary file is left behind.
TEST(Mvinterp, OutputNeverFollowsOrReplacesWhatIsNotARegularFile) {
    mxtest::TempDir dir;
    const fs::path d = dir.path();
    write_text(d / "mech.inp", feature_mechanism());
    ASSERT_EQ(interp(d, "mech.inp -o reference.bin"), 0);
    // The output of an undisturbed run, which the run among the planted links must reproduce.
    const std::string expected = mxtest::read_file(d / "reference.bin");

    // Links planted at the names a fixed scheme would use.
    write_text(d / "victim", "precious");
    // If the tool opened such a name for writing, the data would pass through the link and
    // overwrite the victim file. That file is read back below to show it did not happen.
    fs::create_symlink(d / "victim", d / "chem.bin.tmp");
    fs::create_symlink(d / "victim", d / ".chem.bin.tmp");
    std::string out, err;
    ASSERT_EQ(interp(d, "mech.inp", &out, &err), 0) << err;
    EXPECT_EQ(mxtest::read_file(d / "victim"), "precious");
    EXPECT_EQ(mxtest::read_file(d / "chem.bin"), expected);
    // The output must be a file in its own right and not one of the links moved into place.
    EXPECT_FALSE(fs::is_symlink(d / "chem.bin"));

    // Targets that exist and are not regular files are refused untouched.
    fs::create_directory(d / "adir");
    // Opening a pipe for writing waits until someone reads it, so the tool has to notice the kind
    // of file before it opens it, or this test would hang.
    ASSERT_EQ(::mkfifo((d / "afifo").c_str(), 0600), 0);
    fs::create_symlink(d / "victim", d / "alink");
    // The listing is taken after all targets are in place and compared at the very end, so it
    // covers every refused run between.
    const auto before = names_in(d);
    for (const char* target : {"adir", "afifo", "alink"}) {
        EXPECT_EQ(interp(d, std::string("mech.inp -o ") + target, &out, &err), 1) << target;
        EXPECT_NE(err.find(std::string("cannot write ") + target + ": it exists and is not a regular file"),
                  std::string::npos)
            << err;
    }
    // The targets must still be what they were; a rename over the pipe, for example, would have
    // turned it into a regular file.
    EXPECT_TRUE(fs::is_fifo(d / "afifo"));
    EXPECT_TRUE(fs::is_directory(d / "adir"));
    EXPECT_EQ(mxtest::read_file(d / "victim"), "precious");

    // A missing directory is not created.
    EXPECT_EQ(interp(d, "mech.inp -o nodir/out.bin", &out, &err), 1);
    EXPECT_NE(err.find("cannot write nodir/out.bin: directory nodir does not exist"), std::string::npos) << err;
    // Two outputs are one too many.
    EXPECT_EQ(interp(d, "mech.inp -o a.bin -o b.bin", &out, &err), 2);
    // A wrong command line gives status 2, unlike the 1 of an output that cannot be written.
    EXPECT_NE(err.find("mvinterp: -o is given more than once"), std::string::npos) << err;
    EXPECT_EQ(names_in(d), before) << "nothing created, nothing left behind";
}

TEST(Mvinterp, TwoRunsAtOnceEachWriteAWholeFile) {
    mxtest::TempDir dir;
    const fs::path d = dir.path();
    write_text(d / "mech.inp", feature_mechanism());
    ASSERT_EQ(interp(d, "mech.inp -o reference.bin"), 0);
    // Each run throws its own messages away, so the captured output holds nothing but the two exit
    // statuses.
    const std::string run = tool() + " mech.inp -o out.bin >/dev/null 2>&1";
    std::string out;
    // Several rounds, so that the runs really overlap.
    for (int round = 0; round < 5; ++round) {
        // Both runs start in the background, and the shell then waits for each by its process
        // number. The status of the first is saved in ra, because the second wait overwrites $?.
        ASSERT_EQ(mxtest::run_in(d, "(" + run + " & a=$!; " + run + " & b=$!; wait $a; ra=$?; wait $b; echo $ra $?)", &out),
                  0);
        EXPECT_EQ(out, "0 0\n");
        // Both runs write the same bytes, so it does not matter which one ends last. Mixed or cut
        // output from two writers in one file would differ from the reference.
        EXPECT_EQ(mxtest::read_file(d / "out.bin"), mxtest::read_file(d / "reference.bin"));
    }
    // After five rounds there must be no temporary file of either run left over.
    EXPECT_EQ(names_in(d), (std::set<std::string>{"mech.inp", "reference.bin", "out.bin"}));
}
