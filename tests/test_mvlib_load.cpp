/*
 * Builds small mechanism files in memory or on disk, loads them and checks the work arrays, the
 * printed messages and the exit status. Most tests start from an H2/air fixture, turn it into
 * records, damage or reshape those records and then run either MVINIT alone or the full load, in
 * which MVLEN reads the header and sizes before MVINIT fills the arrays. Table positions come from
 * MVSTRT, which is shared by successive loads and describes the latest one, so a test must finish
 * with one mechanism or copy it before loading the next. Work array positions are 1-based, which
 * is why lookups add an index and subtract one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/table_text.h"
#include "io/format.h"
#include "io/stop.h"
#include "io/units.h"
#include "mvlib/blocks.h"
#include "mvlib/linkfile.h"
#include "mvlib/mvlib.h"
#include "tests/support/mechfixtures.h"
#include "tests/support/paths.h"

using namespace mx;
using Records = std::vector<std::vector<std::uint8_t>>;

namespace {

using mxtest::lines_of;

constexpr std::size_t kBannerLines = 4;

// The lines after the banner, checking that the banner came first.
std::vector<std::string> after_banner(const std::string& out) {
    // The size check does not stop the test, so the early return is what keeps the indexing below
    // within bounds when the output is too short. An empty result then looks like "no messages",
    // but the failed expectation has already been recorded.
    auto v = lines_of(out);
    EXPECT_GE(v.size(), kBannerLines) << out;
    if (v.size() < kBannerLines) return {};
    EXPECT_EQ(v[0], "");
    EXPECT_EQ(v[1], "  MVLIB:  Chemical Kinetics Library");
    // The third banner line is checked loosely: ten leading blanks, then the version text
    // anywhere. The other three lines must match exactly.
    EXPECT_EQ(v[2].substr(0, 10), std::string(10, ' '));
    EXPECT_NE(v[2].find("Version 4.9"), std::string::npos);
    EXPECT_EQ(v[3], "          DOUBLE PRECISION");
    v.erase(v.begin(), v.begin() + kBannerLines);
    return v;
}

// MVINIT alone (it writes the banner, then checks the file itself), with
// arrays of the given lengths and name width.
mxtest::LoadRun init_only(const std::filesystem::path& file, long long li, long long lr, long long lc, int width = 16) {
    mxtest::LoadRun r;
    std::string out;
    // The reset has to come before the capture, so that a unit 10 or a capture left by an earlier
    // run in the same test does not carry over.
    units::reset();
    units::capture(units::kStdout, &out);
    r.status = run_program([&] {
        if (units::open_record_input(10, file.string()) != 0) throw std::runtime_error("cannot open");
        // The arrays get exactly the requested lengths, so the lengths passed to MVINIT are true
        // and a deliberately short array really is short.
        std::vector<int> iw(static_cast<std::size_t>(li));
        std::vector<double> rw(static_cast<std::size_t>(lr));
        NameArray cw(lc, width);
        MVINIT(static_cast<int>(li), static_cast<int>(lr), static_cast<int>(lc), 10, units::kStdout, IView(iw),
               RView(rw), NameView(cw));
    });
    r.out = out;
    return r;
}

// The fixture with every optional record present.
LinkingFile full_fixture() {
    // Each optional table gets one entry, with values that differ from table to table, so a value
    // landing in the wrong table shows up. Reaction 4 has a fall-off entry here as well as the
    // third-body entry it already has in the base fixture. The result writes 13 records: header,
    // sizes, elements, species, reactions and eight optional ones.
    LinkingFile f = mxtest::h2_air_fixture();
    f.reverse = {{2, {1.1e5, 2.5, 3000.0}}};
    LinkFallOff fo;
    fo.reaction = 4;
    fo.form = 3;
    fo.partner = 0;
    fo.params = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};
    f.falloff = {fo};
    f.landau = {{1, {10.0, 20.0}}};
    f.rlandau = {{3, {30.0, 40.0}}};
    f.wavelength = {{2, {1.5e-5}}};
    f.realcoef = {{1, {-1.5, -0.5, 0.0, 1.25, 0.75, 0.0}}};
    LinkOrder o;
    o.reaction = 3;
    // Signed species numbers are deliberate: the loader has to store -7 and -1 unchanged, and the
    // order values pair with them by position.
    o.species = {-7, -1, 4};
    o.order = {1.5, 0.5, 2.0};
    f.orders = {o};
    return f;
}

// Holds copies of the three work arrays and the offset table, because the offsets are shared and
// the next load overwrites them.
struct Snapshot {
    std::vector<int> i;
    std::vector<double> r;
    std::string c;
    std::array<int, 72> strt;
};
Snapshot snap(mxtest::LoadedMechanism& m) {
    // Names are taken as one flat run of characters, 16 per name, so padding blanks are compared
    // too. This relies on the array having been loaded with 16-character names.
    return {m.iwork, m.rwork, std::string(m.cwork.data(), static_cast<std::size_t>(m.cwork.size() * 16)), MVSTRT->slot};
}

class LoadFile : public ::testing::Test {
protected:
    // Runs even when a fatal assertion leaves the test early, so open units and captured output do
    // not leak into the next test.
    void TearDown() override { units::reset(); }
    std::filesystem::path path() const { return dir.path() / "chem.bin"; }
    // The default piece size is the largest 32-bit integer, so test records stay whole unless a
    // smaller piece is asked for.
    void write(const Records& recs, std::int64_t piece = 2147483647) {
        mxtest::write_bytes(path(), mxtest::frame_records(recs, piece));
    }
    mxtest::TempDir dir;
};

}  // namespace

// Compares the loaded tables with the fixture entry by entry, using strides written out as
// numbers: 3 elements per species, 14 coefficients per species, 4 rate slots and 6 participants
// per reaction. Changing a limit in the fixture means changing these strides as well.
TEST(MechanismLoad, FixtureTablesLandWhereTheLayoutSays) {
    LinkingFile f = mxtest::h2_air_fixture();
    auto m = mxtest::load_mechanism(f);
    const WorkLengths d = derived_lengths(f);
    EXPECT_EQ(m.leni, d.ints);
    EXPECT_EQ(m.lenr, d.reals);
    EXPECT_EQ(m.lenc, d.names);
    EXPECT_EQ(m.iwork[0], 1);

    const int ne = 3, ns = 7, nr = 4;
    EXPECT_EQ(MVSTRT[NELEM], ne);
    EXPECT_EQ(MVSTRT[NSPEC], ns);
    EXPECT_EQ(MVSTRT[NREAC], nr);
    EXPECT_EQ(MVSTRT[NCOFRG], 7);
    EXPECT_EQ(MVSTRT[NCOFSP], 14);
    EXPECT_EQ(MVSTRT[NHCAP1], 6);
    // Integer word 1 is already taken by the value checked above, so the composition table starts
    // at 2. Element names fill positions 1 to 3 of the name array, which puts the first species
    // name at 4.
    EXPECT_EQ(MVSTRT[IPCOMP], 2);
    EXPECT_EQ(MVSTRT[CPSNAM], ne + 1);
    // The last tables end exactly at the lengths the file records.
    EXPECT_EQ(MVSTRT[IPORSP] + MVSTRT[LIMORD] * MVSTRT[NORRXN] - 1, m.leni);
    EXPECT_EQ(MVSTRT[RPRXW6] + nr - 1, m.lenr);

    auto I = m.i();
    auto R = m.r();
    auto C = m.c();
    for (int k = 1; k <= ns; ++k) {
        const LinkSpecies& s = f.species[static_cast<std::size_t>(k - 1)];
        EXPECT_EQ(trimmed(C(MVSTRT[CPSNAM] + k - 1)), s.name);
        // Composition is stored species by species, with the element index running fastest. For
        // species 2 and element 1 the position is IPCOMP + 3.
        for (int mm = 1; mm <= ne; ++mm)
            EXPECT_EQ(I(MVSTRT[IPCOMP] + (k - 1) * ne + mm - 1), s.composition[static_cast<std::size_t>(mm - 1)]);
        EXPECT_EQ(I(MVSTRT[IPNTMP] + k - 1), 3);
        EXPECT_EQ(R(MVSTRT[RPWT] + k - 1), s.weight);
        for (int n = 1; n <= 3; ++n)
            EXPECT_EQ(R(MVSTRT[RPTMP] + (k - 1) * 3 + n - 1), s.temps[static_cast<std::size_t>(n - 1)]);
        // The 14 values are two temperature ranges of seven coefficients, lower range first.
        for (int j = 1; j <= 14; ++j)
            EXPECT_EQ(R(MVSTRT[RPTHCO] + (k - 1) * 14 + j - 1), s.coeffs[static_cast<std::size_t>(j - 1)]);
    }
    for (int mm = 1; mm <= ne; ++mm) {
        EXPECT_EQ(trimmed(C(MVSTRT[CPENAM] + mm - 1)), f.elements[static_cast<std::size_t>(mm - 1)].name);
        EXPECT_EQ(R(MVSTRT[RPAWT] + mm - 1), f.elements[static_cast<std::size_t>(mm - 1)].weight);
    }
    for (int i = 1; i <= nr; ++i) {
        const LinkReaction& r = f.reactions[static_cast<std::size_t>(i - 1)];
        EXPECT_EQ(I(MVSTRT[IPRREV] + i - 1), r.reversibility);
        for (int j = 1; j <= 3; ++j)
            EXPECT_EQ(R(MVSTRT[RPRATE] + (i - 1) * 4 + j - 1), r.rate[static_cast<std::size_t>(j - 1)]);
        // Rows of the rate table are four wide although only three values are compared with the
        // record. The fourth slot must hold 1.0 after loading.
        EXPECT_EQ(R(MVSTRT[RPRATE] + (i - 1) * 4 + 3), 1.0);
        for (int n = 1; n <= 6; ++n) {
            EXPECT_EQ(I(MVSTRT[IPRCOF] + (i - 1) * 6 + n - 1), r.coef[static_cast<std::size_t>(n - 1)]);
            EXPECT_EQ(I(MVSTRT[IPRSPC] + (i - 1) * 6 + n - 1), r.species[static_cast<std::size_t>(n - 1)]);
        }
    }
    EXPECT_EQ(I(MVSTRT[IPTBRX]), 4);
    EXPECT_EQ(I(MVSTRT[IPTBNE]), 2);
    // The second enhanced species of the single third-body entry is number 4, H2O, and its factor
    // 12.0 sits at the same offset in the parallel table of reals.
    EXPECT_EQ(I(MVSTRT[IPTBSP] + 1), 4);
    EXPECT_EQ(R(MVSTRT[RPTBEF] + 1), 12.0);
    EXPECT_EQ(R(MVSTRT[RPRGAS]), 83140000.0);
    // This is 1.987 rounded to single precision and then widened, so comparing with a plain 1.987
    // would fail.
    EXPECT_EQ(R(MVSTRT[RPRCAL]), 1.9869999885559082);
    EXPECT_EQ(R(MVSTRT[RPPATM]), 1013250.0);
    // Exact comparison is intended: these limits differ from 1e-300 and 1e300 in their last
    // digits. The logarithm below only needs to be close, as 300 * ln 10 is about 690.7755.
    EXPECT_EQ(MACH->VSMALL, 1.0000000000000324e-300);
    EXPECT_EQ(MACH->VLARGE, 1.0000000000000006e+300);
    EXPECT_NEAR(MACH->VLNMAX, 690.7755, 1e-4);
    EXPECT_EQ(CMIN->MINCOF, f.mincof);
    EXPECT_EQ(trimmed(MVCONS->FVERS), "3.6");
    EXPECT_EQ(MVCONS->NEEDI, m.leni);
}

// Checks the fixture rather than the loader, since other tests lean on its thermodynamic data
// being sensible. Enthalpy and entropy must join at 1000 K to 1e-9, while heat capacity is allowed
// a step of 0.02.
TEST(MechanismLoad, FixtureFitsAreContinuousAndPhysical) {
    LinkingFile f = mxtest::h2_air_fixture();
    for (const auto& s : f.species) {
        const double* lo = s.coeffs.data();
        // The upper range starts seven coefficients after the lower one, matching the order in
        // which the species record stores them.
        const double* hi = lo + 7;
        EXPECT_NEAR(mxtest::nasa_cp_r(lo, 1000.0), mxtest::nasa_cp_r(hi, 1000.0), 0.02) << s.name;
        EXPECT_NEAR(mxtest::nasa_h_rt(lo, 1000.0), mxtest::nasa_h_rt(hi, 1000.0), 1e-9) << s.name;
        EXPECT_NEAR(mxtest::nasa_s_r(lo, 1000.0), mxtest::nasa_s_r(hi, 1000.0), 1e-9) << s.name;
        // Heat capacity over R cannot fall below 5/2 for an ideal gas, the value for pure
        // translation at constant pressure. The small slack absorbs rounding for a species that
        // sits exactly on that bound.
        EXPECT_GE(mxtest::nasa_cp_r(lo, 300.0), 2.5 - 1e-9) << s.name;
        EXPECT_LE(mxtest::nasa_cp_r(hi, 5000.0), 12.0) << s.name;
    }
    // Water's formation enthalpy at 298.15 K survives the fit: -241.826 kJ/mol.
    const double* w = f.species[3].coeffs.data();
    // The helper returns H/(RT), so multiplying by R and T gives J/mol, hence -241826 and not
    // -241.826.
    EXPECT_NEAR(mxtest::nasa_h_rt(w, 298.15) * 8.314462618 * 298.15, -241826.0, 1e-6);
}

// Reads first, middle or last entries of the optional tables, so a wrong start or a short copy is
// noticed. For example, offset 7 is the last of eight fall-off parameters and offset 2 the last of
// three reverse parameters.
TEST(MechanismLoad, OptionalRecordsFillTheirTables) {
    auto m = mxtest::load_mechanism(full_fixture());
    auto I = m.i();
    auto R = m.r();
    EXPECT_EQ(MVSTRT[NRVRXN], 1);
    EXPECT_EQ(I(MVSTRT[IPRVRX]), 2);
    EXPECT_EQ(R(MVSTRT[RPRVPA] + 2), 3000.0);
    EXPECT_EQ(I(MVSTRT[IPFORX]), 4);
    EXPECT_EQ(I(MVSTRT[IPFOTY]), 3);
    EXPECT_EQ(I(MVSTRT[IPFOSP]), 0);
    EXPECT_EQ(R(MVSTRT[RPFOPA] + 7), 0.8);
    // Reaction 4 must appear in both the fall-off and third-body tables; having the one does not
    // replace the other.
    EXPECT_EQ(I(MVSTRT[IPTBRX]), 4);
    EXPECT_EQ(R(MVSTRT[RPTBEF]), 2.5);
    EXPECT_EQ(I(MVSTRT[IPLTRX]), 1);
    EXPECT_EQ(R(MVSTRT[RPLTPA] + 1), 20.0);
    EXPECT_EQ(I(MVSTRT[IPRLRX]), 3);
    EXPECT_EQ(R(MVSTRT[RPRLPA]), 30.0);
    EXPECT_EQ(I(MVSTRT[IPWLRX]), 2);
    EXPECT_EQ(R(MVSTRT[RPWAVL]), 1.5e-5);
    EXPECT_EQ(I(MVSTRT[IPRSRX]), 1);
    EXPECT_EQ(R(MVSTRT[RPRSCO] + 3), 1.25);
    EXPECT_EQ(I(MVSTRT[IPORRX]), 3);
    EXPECT_EQ(I(MVSTRT[IPORSP]), -7);
    EXPECT_EQ(I(MVSTRT[IPORSP] + 2), 4);
    EXPECT_EQ(R(MVSTRT[RPORDV] + 1), 0.5);
    // The constants sit after the order table.
    EXPECT_EQ(MVSTRT[RPRGAS], MVSTRT[RPORDV] + MVSTRT[LIMORD]);
    EXPECT_EQ(R(MVSTRT[RPRGAS]), 83140000.0);
    // The integer array is sized from the lengths in the file, which for this fixture equal the
    // derived ones.
    EXPECT_EQ(static_cast<long long>(m.iwork.size()), derived_lengths(full_fixture()).ints);
}

TEST(MechanismLoad, AbsentRecordsAreSkippedNotReadAsEmpty) {
    // No fall-off record: the third-body record follows the reverse record.
    LinkingFile f = mxtest::h2_air_fixture();
    f.reverse = {{3, {7.0, 8.0, 9.0}}};
    f.thirdbody.clear();
    // Leaving out reaction 3 makes table row and reaction number differ, so code that confuses the
    // two fails on the third entry.
    for (int r : {1, 2, 4}) {
        LinkThirdBody tb;
        tb.reaction = r;
        tb.count = 1;
        tb.species = {r + 1};
        tb.eff = {0.5 * r};
        f.thirdbody.push_back(tb);
    }
    auto m = mxtest::load_mechanism(f);
    EXPECT_EQ(MVSTRT[NFORXN], 0);
    EXPECT_EQ(MVSTRT[NTBRXN], 3);
    EXPECT_EQ(m.i()(MVSTRT[IPRVRX]), 3);
    EXPECT_EQ(m.r()(MVSTRT[RPRVPA] + 1), 8.0);
    for (int n = 1; n <= 3; ++n) {
        // Row 3 belongs to reaction 4, so it must hold species 5 and factor 2.0. Rows are ten
        // slots apart even though each entry here uses just one.
        const int r = n == 3 ? 4 : n;
        EXPECT_EQ(m.i()(MVSTRT[IPTBRX] + n - 1), r);
        EXPECT_EQ(m.i()(MVSTRT[IPTBSP] + (n - 1) * 10), r + 1);
        EXPECT_EQ(m.r()(MVSTRT[RPTBEF] + (n - 1) * 10), 0.5 * r);
    }
}

// How a record is split and what trails its expected data must not affect the result. The unsplit
// file gives the reference snapshot, and the variants are compared with it word for word.
TEST_F(LoadFile, PiecesAndExtraBytesReadLikeThePlainFile) {
    const LinkingFile f = full_fixture();
    Records recs = linking_records(f);
    write(recs);
    auto first = mxtest::load_file(path());
    const Snapshot plain = snap(first);
    // Stops here if the reference load did not produce the fixture, as two equally empty snapshots
    // would compare equal.
    ASSERT_EQ(plain.strt[NSPEC], 7);

    // One byte per piece splits inside every number and name, 7 cuts across the 4- and 8-byte
    // values, and 100 leaves short records whole while splitting longer ones.
    for (std::int64_t piece : {1, 7, 100}) {
        write(recs, piece);
        auto m = mxtest::load_file(path());
        Snapshot s = snap(m);
        EXPECT_EQ(s.i, plain.i) << piece;
        EXPECT_EQ(s.r, plain.r) << piece;
        EXPECT_EQ(s.c, plain.c) << piece;
        EXPECT_EQ(s.strt, plain.strt) << piece;
    }
    Records longer = recs;
    // Five additional bytes follow the data of each record, so the reader must take what it needs
    // and move on to the next record instead of continuing from where it stopped.
    for (auto& r : longer) r.insert(r.end(), {0xde, 0xad, 0xbe, 0xef, 0x01});
    longer.push_back(std::vector<std::uint8_t>(9, 0x55));  // a record nobody asks for
    write(longer, 5);
    auto m = mxtest::load_file(path());
    Snapshot s = snap(m);
    EXPECT_EQ(s.i, plain.i);
    EXPECT_EQ(s.r, plain.r);
    EXPECT_EQ(s.c, plain.c);
}

TEST_F(LoadFile, NoReactionsMeansCompleteAfterTheSpecies) {
    LinkingFile f = mxtest::h2_air_fixture();
    f.reactions.clear();
    // The third-body entry has to go too, because a size record that announces one without any
    // reactions is refused.
    f.thirdbody.clear();
    Records recs = linking_records(f);
    // Header, sizes, elements and species are the four records left. This confirms that the junk
    // added next stands where the reaction record would be.
    ASSERT_EQ(recs.size(), 4u);
    recs.push_back({1, 2, 3});  // junk that must be ignored
    auto bytes = mxtest::frame_records(recs);
    // Three stray bytes are too few even for a 4-byte length marker, so trying to read another
    // record here would fail.
    bytes.insert(bytes.end(), {9, 9, 9});
    mxtest::write_bytes(path(), bytes);
    auto m = mxtest::load_file(path());
    EXPECT_EQ(MVSTRT[NREAC], 0);
    EXPECT_EQ(trimmed(m.c()(MVSTRT[CPSNAM] + 6)), "OH");
}

// Covers the three independent header checks: error word, version and precision. A failed check
// does not hide the later ones, and each group of messages starts with an empty line.
TEST_F(LoadFile, AcceptanceChecksWriteTheirGroupsInOrder) {
    const std::string e0 = "", fe1 = " There is an error in the Molvane binary file...",
                      fe2 = " Check MOLVANE INTERPRETER output for error conditions.",
                      ve = " Molvane binary file is incompatible with Molvane Library Version 4.9",
                      pe = " Precision of Molvane binary file does not agree with precision of Molvane library";
    struct Case {
        std::string version, precision;
        int errword;
        std::vector<std::string> lines;  // after the banner; empty: accepted
    };
    // Accepted versions here are 3.4, 3.5 and 3.6, matched from the first character, so a leading
    // blank or an additional digit fails. Precision needs the capitals DOUB anywhere in the field.
    // Error word 2 passes and 3 fails, since only an odd value signals an error.
    const std::vector<Case> cases = {
        {"3.5" + std::string(13, ' '), "DOUBLE PRECISION", 0, {}},
        {"3.4", "xxDOUBxx", 0, {}},
        {"3.6", "DOUB", 2, {}},  // only the lowest bit counts
        {"3.7", "SINGLE", 1, {e0, fe1, fe2, e0, ve, e0, pe}},
        {" 3.5", "DOUBLE PRECISION", 0, {e0, ve}},
        {"3.40", "DOUBLE PRECISION", 0, {e0, ve}},
        {"3.6", "double", 0, {e0, pe}},
        {"3.6", "DOUBLE PRECISION", 3, {e0, fe1, fe2}},
        {"3.5", "DOU", 1, {e0, fe1, fe2, e0, pe}},
    };
    const LinkingFile f = mxtest::h2_air_fixture();
    const WorkLengths d = derived_lengths(f);
    for (const Case& c : cases) {
        Records recs = linking_records(f);
        // The header is rebuilt as two 16-character fields and one integer, 36 bytes in all. The
        // other records stay valid, so any message must come from the header.
        RecordBuilder h;
        h.text(c.version, 16).text(c.precision, 16).i4(c.errword);
        recs[0] = h.bytes();
        write(recs);
        auto r = init_only(path(), d.ints, d.reals, d.names);
        EXPECT_EQ(after_banner(r.out), c.lines) << c.version << "|" << c.precision;
        EXPECT_EQ(r.status != 0, !c.lines.empty()) << c.version << "|" << c.precision;
        // MVLEN, called first, writes the same groups without a banner.
        auto q = mxtest::run_load(path());
        // An accepted file gets past MVLEN, and the banner then comes from MVINIT. A rejected file
        // stops in MVLEN, so its output is compared without removing a banner.
        if (c.lines.empty())
            EXPECT_TRUE(after_banner(q.out).empty()) << q.out;
        else
            EXPECT_EQ(lines_of(q.out), c.lines);
        EXPECT_EQ(q.status, r.status);
    }
}

TEST_F(LoadFile, UnreadableHeaderOrSizeRecord) {
    const LinkingFile f = mxtest::h2_air_fixture();
    const WorkLengths d = derived_lengths(f);
    // Records 0 and 1 are the header and the sizes, counted from zero. Both give the same general
    // message, unlike later records, which have messages of their own.
    for (int rec : {0, 1}) {
        Records recs = linking_records(f);
        recs[static_cast<std::size_t>(rec)].pop_back();  // one byte short
        write(recs);
        auto r = init_only(path(), d.ints, d.reals, d.names);
        EXPECT_EQ(after_banner(r.out), std::vector<std::string>{" Error reading Molvane binary file."}) << rec;
        EXPECT_NE(r.status, 0);
        // The file ends inside the record.
        auto bytes = mxtest::frame_records(linking_records(f));
        // Twenty bytes are the 4-byte marker and 16 of the header's 36 bytes. The other cut keeps
        // the whole header record (4 + 36 + 4), then the next marker and 50 bytes of sizes, 98
        // bytes in total.
        std::size_t cut = rec == 0 ? 20 : 4 + 36 + 4 + 4 + 50;
        bytes.resize(cut);
        mxtest::write_bytes(path(), bytes);
        auto q = mxtest::run_load(path());
        EXPECT_EQ(lines_of(q.out), std::vector<std::string>{" Error reading Molvane binary file."}) << rec;
        EXPECT_NE(q.status, 0);
    }
}

TEST_F(LoadFile, ShortOrTruncatedRecordsGiveThatRecordsMessage) {
    // Indexed by 1-based record number, so the first three slots are unused: records 1 and 2 are
    // covered by the test above.
    const char* msg[14] = {"", "", "",
                           " Error reading element data...",
                           " Error reading species data...",
                           " Error reading reaction data...",
                           " Error reading reverse Arrhenius parameters...",
                           " Error reading Fall-off data...",
                           " Error reading third-body data...",
                           " Error reading Landau-Teller data...",
                           " Error reading reverse Landau-Teller data...",
                           " Error reading Wavelength data...",
                           " Error reading real stoichometric data...",
                           " Error reading order data..."};
    const LinkingFile f = full_fixture();
    const Records recs = linking_records(f);
    ASSERT_EQ(recs.size(), 13u);
    // The message number counts from 1 and the vector from 0, hence the rec - 1 below. These
    // failures appear after the banner because MVLEN needs only the first two records.
    for (int rec = 3; rec <= 13; ++rec) {
        const std::vector<std::string> want = {msg[rec]};
        Records shorter = recs;
        shorter[static_cast<std::size_t>(rec - 1)].pop_back();
        write(shorter);
        auto r = mxtest::run_load(path());
        EXPECT_EQ(after_banner(r.out), want) << "short record " << rec;
        EXPECT_NE(r.status, 0);

        // The file ends halfway through the record's data.
        Records head(recs.begin(), recs.begin() + rec - 1);
        auto bytes = mxtest::frame_records(head);
        std::vector<std::uint8_t> tail;
        append_record(tail, recs[static_cast<std::size_t>(rec - 1)]);
        // The 4 skips the leading length marker, so the file keeps that marker and half of the
        // data it promises. Earlier records remain complete, which pins the failure to this one.
        bytes.insert(bytes.end(), tail.begin(), tail.begin() + 4 + static_cast<long>(recs[rec - 1].size() / 2));
        mxtest::write_bytes(path(), bytes);
        r = mxtest::run_load(path());
        EXPECT_EQ(after_banner(r.out), want) << "truncated record " << rec;
        EXPECT_NE(r.status, 0);
    }
}

// Cuts the file at each record boundary, which is reported differently from a cut inside a record:
// the message names the file and the record that was expected.
TEST_F(LoadFile, EndOfFileWhereARecordMustBegin) {
    const LinkingFile f = full_fixture();
    const Records recs = linking_records(f);
    const WorkLengths d = derived_lengths(f);
    for (int kept = 0; kept <= 13; ++kept) {
        write(Records(recs.begin(), recs.begin() + kept));
        auto r = init_only(path(), d.ints, d.reals, d.names);
        auto lines = after_banner(r.out);
        // Four records are enough even though the sizes announce reactions, and thirteen is the
        // full file. A file ending after record 5 or later, but before the last one, is still an
        // error.
        if (kept == 4 || kept == 13) {
            // Before the reaction record the file may end: loading is complete.
            EXPECT_TRUE(lines.empty()) << kept << r.out;
            EXPECT_EQ(r.status, 0) << kept;
            continue;
        }
        // Fatal on purpose, since the checks below index the first line.
        ASSERT_EQ(lines.size(), 1u) << kept << r.out;
        EXPECT_NE(lines[0].find(path().string()), std::string::npos) << lines[0];
        // The blank after the number matters: without it, "record 1" would also match "record 10".
        EXPECT_NE(lines[0].find("record " + std::to_string(kept + 1) + " "), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0][0], ' ');
        EXPECT_NE(r.status, 0) << kept;
    }
}

TEST_F(LoadFile, CallerLengthsAndNameWidth) {
    LinkingFile f = mxtest::h2_air_fixture();
    const WorkLengths d = derived_lengths(f);
    write(linking_records(f));
    // The number is printed right-aligned in five columns, the same width that overflows to
    // asterisks at the end of this test.
    auto line = [](const char* a, long long n) {
        return std::string(10, ' ') + a + " MUST BE DIMENSIONED AT LEAST " + fmt::integer(n, 5);
    };
    const std::string ci = line("IMVWRK", d.ints), cr = line("RMVWRK", d.reals), cc = line("CMVWRK", d.names);
    const std::string width = std::string(10, ' ') + "CHARACTER LENGTH OF CMVWRK MUST BE AT LEAST 16 ";
    struct Case {
        int di, dr, dc, width;
        std::vector<std::string> lines;
    };
    // The first three numbers are added to the exact lengths, so 0 must pass and -1 must fail.
    // Each short array gets its own line, in the order integer, real, name. Name width is reported
    // only when the lengths are sufficient: a short integer array with width 15 gives the length
    // message alone.
    const std::vector<Case> cases = {
        {0, 0, 0, 16, {}},        {1, 5, 2, 20, {}},         {-1, 0, 0, 16, {ci}},
        {0, -1, 0, 16, {cr}},     {0, 0, -1, 16, {cc}},      {-1, -1, -1, 16, {ci, cr, cc}},
        {0, -3, -1, 16, {cr, cc}}, {0, 0, 0, 15, {width}},   {-1, 0, 0, 15, {ci}},
    };
    for (const Case& c : cases) {
        auto r = init_only(path(), d.ints + c.di, d.reals + c.dr, d.names + c.dc, c.width);
        EXPECT_EQ(after_banner(r.out), c.lines) << c.di << c.dr << c.dc << " w" << c.width;
        EXPECT_EQ(r.status != 0, !c.lines.empty());
    }
    // A recorded length beyond five digits prints as asterisks.
    f.needr = 123456;
    write(linking_records(f));
    // The other two arrays keep their exact lengths, so only the real array, at 1000 against a
    // recorded 123456, is reported.
    auto r = init_only(path(), d.ints, 1000, d.names);
    EXPECT_EQ(after_banner(r.out),
              std::vector<std::string>{std::string(10, ' ') + "RMVWRK MUST BE DIMENSIONED AT LEAST *****"});
}

TEST_F(LoadFile, InconsistentOrAbsurdSizesAreRejectedBeforeReading) {
    const LinkingFile f = full_fixture();
    const WorkLengths d = derived_lengths(f);
    // Offsets of size-record fields: position p at 4 * (p - 1).
    struct Case {
        int pos;
        std::int32_t value;
        const char* names;  // the field the message must name
    };
    // One field at a time is changed: lengths one below what the tables need, zero or negative
    // values, and counts so large that the array sizes computed from them exceed a 32-bit integer.
    // Such products must be caught before anything is allocated or read.
    const std::vector<Case> cases = {
        {1, static_cast<std::int32_t>(d.ints - 1), "NEEDI"},
        {2, static_cast<std::int32_t>(d.reals - 1), "NEEDR"},
        {3, static_cast<std::int32_t>(d.names - 1), "NEEDC"},
        {2, 0, "NEEDR"},
        {1, -5, "NEEDI"},
        {5, -1, "NSPEC"},
        {7, -6, "LIMSPR"},
        {10, -3, "NHCAP"},
        {16, -1, "NTBRXN"},
        {23, -10, "LIMORD"},
        {9, 0, "LIMTMP"},
        {2, 2000000000, "NEEDR"},
        {5, 2000000000, "NSPEC"},  // counts that need an absurd array
        {6, 2147483647, "NREAC"},
        {5, 10000000, "limit"},
        {11, 2147483647, "NRATEP"},
        {10, 10000000, "NHCAP"},
    };
    for (const Case& c : cases) {
        Records recs = linking_records(f);
        // Fields are four bytes each and numbered from 1, so position 5 is at byte 16.
        mxtest::poke_i4(recs[1], static_cast<std::size_t>(4 * (c.pos - 1)), c.value);
        write(recs);
        auto r = mxtest::run_load(path());
        auto lines = lines_of(r.out);
        ASSERT_FALSE(lines.empty()) << c.pos;
        EXPECT_EQ(lines[0].rfind(" Error in Molvane binary file sizes:", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.names), std::string::npos) << lines[0];
        EXPECT_NE(r.status, 0);
        // In MVINIT the banner comes first, then the same rejection.
        auto q = init_only(path(), 10, 10, 10);
        EXPECT_EQ(after_banner(q.out), lines) << c.pos;
        EXPECT_NE(q.status, 0);
    }
    // Larger recorded lengths are fine.
    LinkingFile g = f;
    // Recorded lengths above the minimum are kept, and the loaded arrays take the recorded lengths
    // rather than the derived ones.
    g.needi = static_cast<int>(d.ints) + 50;
    g.needr = static_cast<int>(d.reals) + 7;
    g.needc = static_cast<int>(d.names) + 1;
    write(linking_records(g));
    auto m = mxtest::load_file(path());
    EXPECT_EQ(m.leni, g.needi);
    EXPECT_EQ(m.lenr, g.needr);
    EXPECT_EQ(m.lenc, g.needc);
}

TEST_F(LoadFile, CountsAndIndicesOutOfBoundsNameFileRecordAndField) {
    // Each case supplies its own file and the exact rest of the message. The sizes pass in MVLEN,
    // so the complaint follows the banner, unlike the last case in this test.
    for (const auto& c : mxtest::damaged_files()) {
        write(linking_records(c.file));
        auto r = mxtest::run_load(path());
        const auto lines = after_banner(r.out);
        EXPECT_EQ(lines, std::vector<std::string>{" Error in Molvane binary file " + path().string() + ", " + c.message})
            << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
    }
    // Per-reaction records without any reaction are refused with the sizes.
    LinkingFile f = mxtest::h2_air_fixture();
    f.reactions.clear();
    write(linking_records(f));
    auto r = mxtest::run_load(path());
    // The fixture's third-body entry is still there, giving NTBRXN = 1 with no reactions. MVLEN
    // refuses this, so no banner is expected.
    EXPECT_EQ(lines_of(r.out),
              std::vector<std::string>{" Error in Molvane binary file sizes: NTBRXN = 1 but the mechanism has no reactions."});
}

TEST(MechanismQueries, NamesCountsConstantsAndTables) {
    LinkingFile f = mxtest::h2_air_fixture();
    // The fixture is given one charged species and one with another phase, so the charge and phase
    // queries have something other than a constant to return.
    f.species[6].charge = -1;
    f.species[4].phase = 2;
    auto m = mxtest::load_mechanism(f);
    int mm = 0, kk = 0, ii = 0, nfit = 0;
    MVINDX(m.i(), m.r(), mm, kk, ii, nfit);
    EXPECT_EQ(mm, 3);
    EXPECT_EQ(kk, 7);
    EXPECT_EQ(ii, 4);
    EXPECT_EQ(nfit, 7);

    double ru = 0, ruc = 0, pa = 0;
    MVRP(m.i(), m.r(), ru, ruc, pa);
    EXPECT_EQ(ru, 83140000.0);
    EXPECT_EQ(ruc, 1.9869999885559082);
    EXPECT_EQ(pa, 1013250.0);

    NameArray sp(7), el(3);
    // Starts as true so that the test proves the call clears the flag on success.
    bool kerr = true;
    MVSYMS(m.c(), 6, NameView(sp), kerr);
    EXPECT_FALSE(kerr);
    for (int k = 1; k <= 7; ++k) EXPECT_EQ(trimmed(NameView(sp)(k)), mxtest::h2_air_species()[k - 1]);
    kerr = true;
    MVSYME(m.c(), 6, NameView(el), kerr);
    EXPECT_FALSE(kerr);
    // Elements are compared with their padding and species are trimmed first, so this line also
    // checks that a returned name is filled with blanks to its full width.
    for (int e = 1; e <= 3; ++e) EXPECT_EQ(NameView(el)(e), fmt::padded(mxtest::h2_air_elements()[e - 1], 16));

    std::vector<double> wt(7), awt(3);
    MVWT(m.i(), m.r(), RView(wt));
    MVAWT(m.i(), m.r(), RView(awt));
    EXPECT_EQ(awt, (std::vector<double>{1.008, 15.999, 14.007}));
    EXPECT_DOUBLE_EQ(wt[3], 2 * 1.008 + 15.999);  // H2O
    EXPECT_DOUBLE_EQ(wt[2], 2 * 14.007);          // N2

    // Prefilled with 9, a value not expected in either result, so an entry the query skips is
    // noticed.
    std::vector<int> chg(7, 9), ph(7, 9);
    MVCHRG(m.i(), m.r(), IView(chg));
    MVPHAZ(m.i(), m.r(), IView(ph));
    EXPECT_EQ(chg, (std::vector<int>{0, 0, 0, 0, 0, 0, -1}));
    EXPECT_EQ(ph, (std::vector<int>{0, 0, 0, 0, 2, 0, 0}));

    int mx = 0;
    MVMXTP(m.i(), mx);
    EXPECT_EQ(mx, 3);

    // Leading dimension larger than NELEM: the padding is left alone.
    const int ld = 5;
    std::vector<int> ncf(static_cast<std::size_t>(ld * 7), -99);
    MVNCF(ld, m.i(), m.r(), IView(ncf));
    for (int k = 1; k <= 7; ++k)
        for (int e = 1; e <= ld; ++e) {
            // Columns are five apart but only three rows are written. Species 2 starts at index 5,
            // and indices 3 and 4 must still hold -99.
            int want = e <= 3 ? f.species[k - 1].composition[e - 1] : -99;
            EXPECT_EQ(ncf[(e - 1) + (k - 1) * ld], want) << k << "," << e;
        }

    // All three dimensions are one or two larger than needed (7 coefficients, 2 ranges, 3
    // temperatures), so a query that uses its own sizes as strides instead of the caller's puts
    // values in the wrong place.
    const int nd1 = 9, nd2 = 3, ntd = 4;
    std::vector<int> nt(7, 0);
    std::vector<double> tmp(static_cast<std::size_t>(ntd * 7), -1.0), thm(static_cast<std::size_t>(nd1 * nd2 * 7), -1.0);
    MVATHM(nd1, nd2, m.i(), m.r(), ntd, IView(nt), RView(tmp), RView(thm));
    for (int k = 1; k <= 7; ++k) {
        const LinkSpecies& s = f.species[k - 1];
        EXPECT_EQ(nt[k - 1], 3);
        for (int n = 1; n <= ntd; ++n) EXPECT_EQ(tmp[(n - 1) + (k - 1) * ntd], n <= 3 ? s.temps[n - 1] : -1.0);
        for (int r = 1; r <= nd2; ++r)
            for (int j = 1; j <= nd1; ++j) {
                // Species 2, upper range, first coefficient is at 0 + 9 + 27 = 36 and must equal
                // coefficient 7 of the species, counted from zero. Slots outside the 7 by 2 block
                // keep -1.
                double want = (r <= 2 && j <= 7) ? s.coeffs[(r - 1) * 7 + (j - 1)] : -1.0;
                EXPECT_EQ(thm[(j - 1) + (r - 1) * nd1 + (k - 1) * nd1 * nd2], want) << k << " " << r << " " << j;
            }
    }
}

TEST(MechanismQueries, CoefficientsPerSetFollowTheSizeRecord) {
    LinkingFile f = mxtest::h2_air_fixture();
    // Seven heat capacity terms plus two further coefficients give 9 per range and 18 for two
    // ranges; the fixture's usual 5 gives 7 and 14.
    f.nhcap = 7;
    auto m = mxtest::load_mechanism(f);
    int mm = 0, kk = 0, ii = 0, nfit = 0;
    MVINDX(m.i(), m.r(), mm, kk, ii, nfit);
    EXPECT_EQ(nfit, 9);
    EXPECT_EQ(MVSTRT[NHCAP1], 8);
    EXPECT_EQ(MVSTRT[NCOFSP], 18);
}

TEST(MechanismQueries, NamesThatDoNotFitAreLeftBlank) {
    LinkingFile f = mxtest::h2_air_fixture();
    // H2 and O2 fit in two characters and H2O does not, so one call shows both outcomes. An
    // oversized name is blanked, not cut short, and the names that fit are still delivered.
    f.species = {f.species[0], f.species[1], f.species[3]};  // H2, O2, H2O
    f.reactions.clear();
    f.thirdbody.clear();
    f.elements.push_back({"AR", 39.948});
    auto m = mxtest::load_mechanism(f);
    std::string out;
    units::capture(6, &out);
    NameArray two(3, 2);
    bool kerr = false;
    MVSYMS(m.c(), 6, NameView(two), kerr);
    EXPECT_TRUE(kerr);
    EXPECT_EQ(NameView(two)(1), "H2");
    EXPECT_EQ(NameView(two)(2), "O2");
    EXPECT_EQ(NameView(two)(3), "  ");
    EXPECT_EQ(out, " Error in MVSYM...character string length too small \n");

    out.clear();
    NameArray one(4, 1);
    MVSYME(m.c(), 6, NameView(one), kerr);
    EXPECT_TRUE(kerr);
    // With one character per name, H, O and N fit and AR becomes a blank in the fourth place.
    EXPECT_EQ(std::string(one.data(), 4), "HON ");
    EXPECT_EQ(out, " Error in MVSYME...character string length too small \n");
    units::reset();
}

TEST(MechanismQueries, CompareIgnoresSurroundingBlanksOnly) {
    NameArray list(5, 16);
    NameView v(list);
    v.set(1, " H2");
    v.set(2, "H2O");
    v.set(3, "H2");
    v.set(4, "");
    v.set(5, "O 2");
    struct Case {
        const char* name;
        int n, want;
    };
    // The wanted value is the 1-based position of the first match, or 0 for none. "H2" finds entry
    // 1 despite its leading blank, a blank name does not match the blank entry 4, and case and
    // inner blanks count. The length limits the search: H2O is entry 2, so it is not found when n
    // is 1.
    const Case cases[] = {
        {"H2", 5, 1},  {"h2", 5, 0},  {"", 5, 0},   {"    ", 5, 0}, {"H2O", 5, 2},  {"  H2O  ", 5, 2},
        {"O", 5, 0},   {"H2", 0, 0},  {"H2", -1, 0}, {"H2O", 1, 0},  {"O 2", 5, 5}, {"O2", 5, 0},
    };
    for (const Case& c : cases) {
        // Starts at -7 so that a miss, or a length of zero or less, must actively write 0.
        int i = -7;
        MVCOMP(c.name, v, c.n, i);
        EXPECT_EQ(i, c.want) << "'" << c.name << "' n=" << c.n;
    }
    NameArray dup(3, 16);
    NameView d(dup);
    d.set(1, "O2");
    d.set(2, "H2");
    d.set(3, "  H2");
    int i = 0;
    MVCOMP("H2", d, 3, i);
    EXPECT_EQ(i, 2);
}

TEST(MechanismQueries, FirstAndLastNonBlank) {
    struct Case {
        const char* s;
        int first, last;
    };
    // Positions count from 1, and 0 means that the string is empty or blank. Only the space
    // character is blank here, so a tab counts as text.
    const Case cases[] = {{"", 0, 0}, {"    ", 0, 0}, {"a", 1, 1}, {" ab ", 2, 3}, {"  x y  ", 3, 5}, {"\t", 1, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(IFIRCH(c.s), c.first) << "'" << c.s << "'";
        EXPECT_EQ(ILASCH(c.s), c.last) << "'" << c.s << "'";
    }
}

TEST(ReferenceLinkingFiles, BothFilesLoad) {
    // A missing folder skips the test, but a folder that is present without one of the files fails
    // below.
    if (!mxtest::have_reference()) GTEST_SKIP() << "reference folder absent";
    struct Case {
        const char* file;
        int ne, ns, nr;
        std::vector<std::pair<std::string, int>> species;  // name and position
        std::vector<std::string> elements;
    };
    // A reaction count of -1 means the count is not checked for that file.
    const Case cases[] = {
        {"gri30.chem.bin", 5, 53, 325, {{"H2", 1}, {"O2", 4}, {"H2O", 6}, {"CH4", 14}, {"N2", 48}, {"AR", 49}},
         {"O", "H", "C", "N", "AR"}},
        {"h2o2n2.chem.bin", 4, 10, -1, {{"H2", 1}, {"O2", 4}, {"H2O", 6}, {"AR", 9}, {"N2", 10}},
         {"O", "H", "AR", "N"}},
    };
    const std::map<std::string, double> awt = {{"H", 1.008}, {"C", 12.011}, {"N", 14.007}, {"O", 15.999}, {"AR", 39.948}};
    for (const Case& c : cases) {
        auto p = mxtest::reference_dir() / "linking" / c.file;
        ASSERT_TRUE(std::filesystem::exists(p)) << "the reference folder lacks " << p;
        auto m = mxtest::load_file(p);
        int mm = 0, kk = 0, ii = 0, nfit = 0;
        MVINDX(m.i(), m.r(), mm, kk, ii, nfit);
        EXPECT_EQ(mm, c.ne) << c.file;
        EXPECT_EQ(kk, c.ns) << c.file;
        if (c.nr >= 0) {
            EXPECT_EQ(ii, c.nr) << c.file;
        }
        EXPECT_EQ(nfit, MVSTRT[NHCAP] + 2);
        EXPECT_EQ(trimmed(MVCONS->FVERS), "3.6");

        NameArray sp(kk), el(mm);
        bool kerr = true;
        MVSYMS(m.c(), 6, NameView(sp), kerr);
        EXPECT_FALSE(kerr);
        MVSYME(m.c(), 6, NameView(el), kerr);
        EXPECT_FALSE(kerr);
        std::vector<double> wt(static_cast<std::size_t>(kk)), aw(static_cast<std::size_t>(mm));
        MVWT(m.i(), m.r(), RView(wt));
        MVAWT(m.i(), m.r(), RView(aw));
        for (int e = 1; e <= mm; ++e) {
            EXPECT_EQ(trimmed(NameView(el)(e)), c.elements[e - 1]) << c.file;
            EXPECT_NEAR(aw[e - 1], awt.at(c.elements[e - 1]), 1e-6) << c.file;
        }
        std::vector<int> ncf(static_cast<std::size_t>(mm * kk));
        // The leading dimension equals the element count, so the columns are packed without
        // padding and the index below uses mm as its stride.
        MVNCF(mm, m.i(), m.r(), IView(ncf));
        for (const auto& [name, pos] : c.species) {
            int k = 0;
            MVCOMP(name, NameView(sp), kk, k);
            EXPECT_EQ(k, pos) << c.file << " " << name;
            // A name that was not found gives 0, which would index before the start of the
            // weights. The mismatch has already been recorded above.
            if (k < 1) continue;
            // Weight from the composition and the atomic weights.
            double w = 0;
            // For H2O this adds 2 * 1.008 and 15.999 to get 18.015, tying the stored weights to
            // the composition and atomic weight tables.
            for (int e = 1; e <= mm; ++e) w += ncf[(e - 1) + (k - 1) * mm] * aw[e - 1];
            EXPECT_NEAR(wt[k - 1], w, 1e-9) << c.file << " " << name;
        }
        // Every species' fit temperatures ascend within the ones in use.
        for (int k = 1; k <= kk; ++k) {
            int nt = m.i()(MVSTRT[IPNTMP] + k - 1);
            // At least two temperatures are needed to bound one range, and more than LIMTMP would
            // run into the next species' row. Both checks are fatal because the loop below indexes
            // with this count.
            ASSERT_GE(nt, 2);
            ASSERT_LE(nt, MVSTRT[LIMTMP]);
            for (int n = 2; n <= nt; ++n)
                EXPECT_LT(m.r()(MVSTRT[RPTMP] + (k - 1) * MVSTRT[LIMTMP] + n - 2),
                          m.r()(MVSTRT[RPTMP] + (k - 1) * MVSTRT[LIMTMP] + n - 1));
        }
    }
}
