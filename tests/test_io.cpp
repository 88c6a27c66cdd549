/*
 * Checks number formatting, length-framed binary records and numbered input/output units against
 * literal strings and hand-built bytes. The framing tests build files in memory from small byte
 * helpers and read them back through a reader over a string stream, so they touch no disk. The
 * unit tests work on real files with relative names, which is why they run in a fixture that moves
 * the process into a fresh directory. The units are state shared by the whole process, so the
 * fixture resets them before and after each test. Data written to a unit is flushed, closed or
 * ended by a stop before the test reads the file back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/format.h"
#include "io/records.h"
#include "io/stop.h"
#include "io/units.h"
#include "tests/support/paths.h"

namespace fs = std::filesystem;
using namespace mx;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Lays a signed length out as four bytes, lowest first. The cast to unsigned comes before the
// shifts, so a negative length gives its two's complement pattern: -4 becomes FC FF FF FF.
Bytes word(std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u >> 16),
            static_cast<std::uint8_t>(u >> 24)};
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}
// Consecutive byte values from start, so a piece taken from the wrong place in a record shows up
// in the comparison: iota(4, 5) is 5, 6, 7, 8.
Bytes iota(int n, int start = 1) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(start + i));
    return b;
}
// The string is built from an iterator range, not from a C string, because record bytes contain
// zeros that would otherwise cut it short. The reader takes over the stream, so the byte vector
// need not outlive this call.
RecordReader reader_on(const Bytes& b) {
    return RecordReader(std::make_unique<std::istringstream>(std::string(b.begin(), b.end())));
}

// Runs with the working directory set to a fresh directory.
class InTempDir : public ::testing::Test {
protected:
    // The old directory is stored before the move, as TearDown has no other way to find it again.
    void SetUp() override {
        here_ = fs::current_path();
        fs::current_path(dir_.path());
        units::reset();
    }
    // Units are reset while the process is still in the temporary directory, where their relative
    // names belong. The process then leaves it before dir_ is destroyed, since members outlive
    // TearDown.
    void TearDown() override {
        units::reset();
        fs::current_path(here_);
    }
    mxtest::TempDir dir_;
    fs::path here_;
};

}  // namespace

TEST(FixedForms, ScientificField) {
    struct Case {
        double x;
        int width;
        const char* want;
    };
    // With four mantissa digits a positive value takes ten characters and a negative one eleven,
    // which is why 1.5 just fits a width of 10 and -1.5 turns into asterisks. A three-digit
    // exponent drops the letter E and so keeps the same length: 1.2345-105.
    const Case cases[] = {
        {2.85e-2, 13, "   2.8500E-02"},
        {0.0, 13, "   0.0000E+00"},
        {-1.5, 13, "  -1.5000E+00"},
        {1.0e5, 13, "   1.0000E+05"},
        {1.2345e-105, 13, "   1.2345-105"},
        {-1.2345e-105, 13, "  -1.2345-105"},
        {6.02214e+123, 13, "   6.0221+123"},
        {9.99996e-3, 13, "   1.0000E-02"},   // rounding carries into the exponent
        {9.99996e99, 13, "   1.0000+100"},   // ... and into three digits
        {-9.99996e-100, 13, "  -1.0000E-99"}, // ... and back to two
        {-1.2345e-105, 10, "**********"},
        {-1.5, 10, "**********"},
        {1.5, 10, "1.5000E+00"},
    };
    for (const Case& c : cases) EXPECT_EQ(fmt::sci(c.x, c.width, 4), c.want) << c.x;
}

TEST(FixedForms, FractionMantissaField) {
    struct Case {
        double x;
        int width, digits;
        const char* want;
    };
    // Here the mantissa lies between 0.1 and 1, so the exponent is one higher than in the
    // scientific form: 1.2345e-105 becomes 0.12345-104. With its sign that text has twelve
    // characters and overflows a width of 11. NaN and infinity are set flush right like numbers.
    const Case cases[] = {
        {2.85e-2, 12, 5, " 0.28500E-01"},
        {0.0, 12, 5, " 0.00000E+00"},
        {-0.0, 12, 5, " 0.00000E+00"},       // no sign on a negative zero
        {0.1, 12, 5, " 0.10000E+00"},        // the exponent changes sign at 0.1
        {-1.5, 12, 5, "-0.15000E+01"},
        {9.999996, 12, 5, " 0.10000E+02"},   // rounding carries into the exponent
        {1.2345e-105, 12, 5, " 0.12345-104"},
        {9.9999996e98, 12, 5, " 0.10000+100"},
        {3.0e-5, 16, 8, "  0.30000000E-04"},
        {-1.2345e-105, 11, 5, "***********"},
        {std::nan(""), 12, 5, "         NaN"},
        {-HUGE_VAL, 12, 5, "   -Infinity"},
    };
    for (const Case& c : cases) EXPECT_EQ(fmt::sci_fraction(c.x, c.width, c.digits), c.want) << c.x;
}

TEST(FixedForms, FixedAndIntegerFieldsOverflowToAsterisks) {
    struct F {
        double x;
        int w, d;
        const char* want;
    };
    // The width is judged after rounding. 99999.94 rounds to 99999.9, seven characters, and fits;
    // 99999.96 rounds to 100000.0, eight characters, and does not. A minus sign takes a place too,
    // so -9999.96 overflows as -10000.0.
    const F fixed[] = {
        {2345.67, 7, 1, " 2345.7"}, {0.0, 7, 1, "    0.0"},    {-123.46, 7, 1, " -123.5"},
        {99999.94, 7, 1, "99999.9"}, {99999.96, 7, 1, "*******"}, {-9999.96, 7, 1, "*******"},
        {1.0e20, 7, 1, "*******"},   {0.125, 6, 3, " 0.125"},
    };
    for (const F& c : fixed) EXPECT_EQ(fmt::fixed(c.x, c.w, c.d), c.want) << c.x;
    struct I {
        long long v;
        int w;
        const char* want;
    };
    // The sign uses up a column: -1234 fills a width of 5 exactly, while -12345 needs six and
    // overflows.
    const I ints[] = {{42, 5, "   42"},     {-7, 3, " -7"},   {99999, 5, "99999"}, {100000, 5, "*****"},
                      {-1234, 5, "-1234"}, {-12345, 5, "*****"}, {0, 1, "0"},       {123456, 5, "*****"}};
    for (const I& c : ints) EXPECT_EQ(fmt::integer(c.v, c.w), c.want) << c.v;
}

TEST(FixedForms, FreeFormatLines) {
    EXPECT_EQ(fmt::FreeLine().text("dilmar: error opening chem.bin").str(), " dilmar: error opening chem.bin");
    // One blank stands before a number whether or not the text already ends in one: "k = " here
    // and "x" in the next check both give a single blank. The line itself begins with a blank even
    // when nothing is added.
    EXPECT_EQ(fmt::FreeLine().text("k = ").num(1).num(0).num(-3).str(), " k = 1 0 -3");
    EXPECT_EQ(fmt::FreeLine().text("x").num(2.5).str(), " x 2.5");
    EXPECT_EQ(fmt::FreeLine().str(), " ");
}

TEST(RecordFraming, PiecesCarryNegatedLengthWords) {
    Bytes out;
    append_record(out, iota(10), 4);
    Bytes no_limit;
    append_record(no_limit, iota(10), 0);  // a limit below one byte means no limit
    EXPECT_EQ(no_limit, cat({word(10), iota(10), word(10)}));
    // Ten bytes with a limit of 4 split into 4, 4 and 2. A negative leading word says another
    // piece follows, a negative trailing word says one came before, so the middle piece has both
    // negative.
    const Bytes want = cat({word(-4), iota(4, 1), word(4),    // more follows
                            word(-4), iota(4, 5), word(-4),   // preceded and followed
                            word(2), iota(2, 9), word(-2)});  // last piece, preceded
    EXPECT_EQ(out, want);

    Bytes single;
    append_record(single, iota(3));
    EXPECT_EQ(single, cat({word(3), iota(3), word(3)}));
    // An empty record still takes two zero words, so it keeps its place in the file and can be
    // told from the end of the file.
    Bytes empty;
    append_record(empty, {});
    EXPECT_EQ(empty, cat({word(0), word(0)}));
}

TEST(RecordFraming, ReaderJoinsPiecesAndStopsAtTheRightPlaces) {
    // The limits force different splits of the seven-byte record: seven pieces at 1, then 2+2+2+1,
    // 3+3+1, and one whole piece at 1000. The empty record in the middle must come back as Ok with
    // no data, not as the end, and must clear what the vector held before.
    for (std::int64_t piece : {1, 2, 3, 1000}) {
        Bytes file;
        append_record(file, iota(7), piece);
        append_record(file, {}, piece);
        append_record(file, iota(5, 50), piece);
        RecordReader r = reader_on(file);
        Bytes d;
        ASSERT_EQ(r.read(d), ReadStatus::Ok);
        EXPECT_EQ(d, iota(7)) << piece;
        ASSERT_EQ(r.read(d), ReadStatus::Ok);
        EXPECT_TRUE(d.empty());
        ASSERT_EQ(r.read(d), ReadStatus::Ok);
        EXPECT_EQ(d, iota(5, 50));
        EXPECT_EQ(r.read(d), ReadStatus::EndOfFile) << piece;
        // Rewinding must also undo the end-of-file state reached just above, or the next read
        // would fail at once.
        r.rewind();
        ASSERT_EQ(r.read(d), ReadStatus::Ok);
        EXPECT_EQ(d, iota(7)) << "after rewind";
    }
    // The trailing word is never checked.
    Bytes damaged = cat({word(2), iota(2), word(12345), word(1), iota(1, 9), word(-77)});
    RecordReader r = reader_on(damaged);
    Bytes d;
    EXPECT_EQ(r.read(d), ReadStatus::Ok);
    EXPECT_EQ(r.read(d), ReadStatus::Ok);
    EXPECT_EQ(d, iota(1, 9));
    EXPECT_EQ(r.read(d), ReadStatus::EndOfFile);
}

TEST(RecordFraming, FileEndingInsideARecord) {
    Bytes two_pieces;
    append_record(two_pieces, iota(6), 3);
    const Bytes whole = cat({word(8), iota(8), word(8)});
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // The cuts follow from the layout. The whole record is 4+8+4 bytes, so seven bytes stop three
    // bytes into the data. Each piece of the split record is 4+3+4 = 11 bytes, so eleven bytes end
    // cleanly after a first piece whose word -3 promised a second.
    const Case cases[] = {
        {"inside the leading word", Bytes{8, 0}},
        {"inside the data", Bytes(whole.begin(), whole.begin() + 7)},
        {"inside the trailing word", Bytes(whole.begin(), whole.end() - 1)},
        {"after a piece that announced another", Bytes(two_pieces.begin(), two_pieces.begin() + 11)},
        {"damaged huge length word", cat({word(2147483647), iota(16)})},
    };
    for (const Case& c : cases) {
        RecordReader r = reader_on(c.bytes);
        Bytes d;
        EXPECT_EQ(r.read(d), ReadStatus::EndInsideRecord) << c.what;
    }
    // With no bytes at all the stream ends between records, which is the ordinary end and not a
    // broken record.
    RecordReader r = reader_on({});
    Bytes d;
    EXPECT_EQ(r.read(d), ReadStatus::EndOfFile);
}

TEST(RecordFraming, CursorMarksShortRecords) {
    RecordBuilder b;
    b.i4(-5).r8(2.5).logical(true).text("AB", 4).i4(2).i4(3);
    const Bytes data = b.bytes();
    ASSERT_EQ(data.size(), 4u + 8 + 4 + 4 + 4 + 4);
    // The fields are read back in the order they were built, as the bytes carry no type marks. The
    // text was padded from "AB" to its width of 4, and after 28 bytes nothing remains.
    RecordCursor c(data);
    EXPECT_EQ(c.i4(), -5);
    EXPECT_EQ(c.r8(), 2.5);
    EXPECT_TRUE(c.logical());
    EXPECT_EQ(c.text(4), "AB  ");
    EXPECT_FALSE(c.logical());  // 2: lowest bit clear
    EXPECT_TRUE(c.logical());   // 3
    EXPECT_TRUE(c.ok());
    EXPECT_EQ(c.remaining(), 0u);
    // The record is used up, so this read only serves to clear ok(); its value is not looked at.
    c.i4();
    EXPECT_FALSE(c.ok());

    // Seven bytes hold the four-byte integer and three bytes of the real, so the first read
    // succeeds and the second fails.
    const Bytes seven(data.begin(), data.begin() + 7);
    RecordCursor s(seven);
    EXPECT_EQ(s.i4(), -5);
    EXPECT_TRUE(s.ok());
    s.r8();  // needs 8, 3 left
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.i4(), 0);  // stays failed
    EXPECT_FALSE(s.ok());
}

TEST_F(InTempDir, UnopenedUnitsGoToFortFilesCreatedOnFirstWrite) {
    EXPECT_FALSE(fs::exists("fort.33"));
    EXPECT_FALSE(units::is_open(33));
    EXPECT_TRUE(fs::is_empty(fs::current_path()));
    units::write_line(33, " first");
    units::write_line(33, " second");
    EXPECT_TRUE(fs::exists("fort.33"));
    // The temporary stream is closed at the end of this statement, so the old text is in the file
    // before the unit is first written. The exact comparison below shows that the first write
    // replaces it and does not append.
    std::ofstream("fort.34") << "left over from an earlier run";
    units::write_record(34, iota(3));
    units::flush_all();
    EXPECT_EQ(mxtest::read_file("fort.33"), " first\n second\n");
    // The explicit length of 11 (4+3+4) is needed because the literal contains zero bytes.
    EXPECT_EQ(mxtest::read_file("fort.34"), std::string("\x03\0\0\0\x01\x02\x03\x03\0\0\0", 11));
    // Only the units written to exist.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::current_path())) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"fort.33", "fort.34"}));
}

TEST_F(InTempDir, OpeningForInputNeverCreatesTheFile) {
    // A missing file gives a positive status and leaves the unit without a reader.
    EXPECT_GT(units::open_record_input(10, "chem.bin"), 0);
    EXPECT_FALSE(fs::exists("chem.bin"));
    EXPECT_EQ(units::reader(10), nullptr);

    Bytes file;
    append_record(file, iota(4));
    append_record(file, iota(2, 7));
    std::ofstream("chem.bin", std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                      static_cast<std::streamsize>(file.size()));
    ASSERT_EQ(units::open_record_input(10, "chem.bin"), 0);
    EXPECT_EQ(units::file_name(10), "chem.bin");
    Bytes d;
    ASSERT_NE(units::reader(10), nullptr);
    EXPECT_EQ(units::reader(10)->read(d), ReadStatus::Ok);
    EXPECT_EQ(units::reader(10)->read(d), ReadStatus::Ok);
    EXPECT_EQ(d, iota(2, 7));
    units::rewind(10);
    EXPECT_EQ(units::reader(10)->read(d), ReadStatus::Ok);
    EXPECT_EQ(d, iota(4));
}

TEST_F(InTempDir, TextOutputReplacesAnExistingFile) {
    std::ofstream("dilcom.out") << "old line one\nold line two\n";
    ASSERT_EQ(units::open_text_output(11, "dilcom.out"), 0);
    units::write_line(11, "new");
    // Closing comes before the read, so the buffered line has reached the file.
    units::close(11);
    EXPECT_EQ(mxtest::read_file("dilcom.out"), "new\n");
}

TEST_F(InTempDir, StopsUnwindToMainWithTheirStatus) {
    std::string out;
    units::capture(6, &out);
    // stop_run leaves the lambda with status 3, which run_program returns. Unit 6 goes to the
    // captured string, unit 12 to its default file.
    int rc = run_program([] {
        units::write_line(6, " message");
        units::write_line(12, " table line");
        stop_run(3);
    });
    EXPECT_EQ(rc, 3);
    EXPECT_EQ(out, " message\n");
    // The stop flushed the file unit.
    EXPECT_EQ(mxtest::read_file("fort.12"), " table line\n");
    EXPECT_EQ(run_program([] {}), 0);
    // An exception that is not a stop also has to end in a nonzero status instead of escaping.
    EXPECT_NE(run_program([] { throw std::runtime_error("boom"); }), 0);
}
