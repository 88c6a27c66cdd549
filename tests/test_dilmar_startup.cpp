/*
 * Checks how dilmar starts up from the chem.bin in its working folder, with good linking files and
 * with broken ones. Good files go through start_in, which runs the start-up inside the test
 * process so that the filled DilmarState can be inspected. Broken ones are given to the built
 * program, and its exit status, its standard output and the folder's contents are checked. Most
 * inputs are the h2_air fixture, altered in memory and then written out. Both routes use
 * banner_length to tell the library's banner from the lines that follow it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "io/records.h"
#include "io/stop.h"
#include "io/units.h"
#include "programs/dilmar.h"
#include "mvlib/linkfile.h"
#include "tests/support/mechfixtures.h"
#include "tests/support/paths.h"

namespace fs = std::filesystem;

namespace {

// Only names are collected, so comparing two listings shows files added or removed but not a
// change inside one.
std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> s;
    for (const auto& e : fs::directory_iterator(dir)) s.insert(e.path().filename().string());
    return s;
}

std::string dilmar_bin() { return (mxtest::bin_dir() / "dilmar").string(); }

void write_fixture(const fs::path& dir, const mx::LinkingFile& f) {
    std::string err;
    // A failed ASSERT leaves only this function, so the caller carries on and its own checks fail
    // as well.
    ASSERT_TRUE(mx::write_linking_file((dir / "chem.bin").string(), f, &err)) << err;
}

// The fixture without its reactions, so that species can be removed freely.
mx::LinkingFile species_only() {
    mx::LinkingFile f = mxtest::h2_air_fixture();
    f.reactions.clear();
    f.thirdbody.clear();
    return f;
}

// Length of the library banner at the start of `out` (four lines), 0 if absent.
std::size_t banner_length(const std::string& out) {
    // `p` moves past one line at a time, so after four lines it is the length of the banner,
    // newlines included. Fewer than four complete lines count as no banner.
    std::vector<std::string> l;
    std::size_t p = 0;
    for (int i = 0; i < 4; ++i) {
        std::size_t e = out.find('\n', p);
        if (e == std::string::npos) return 0;
        l.push_back(out.substr(p, e - p));
        p = e + 1;
    }
    // Searching backwards from position 0 tests for a prefix, so the third line needs ten leading
    // spaces and the version somewhere after that. The other three must match in full.
    const bool ok = l[0].empty() && l[1] == "  MVLIB:  Chemical Kinetics Library" &&
                    l[2].rfind(std::string(10, ' '), 0) == 0 && l[2].find("Version 4.9") != std::string::npos &&
                    l[3] == "          DOUBLE PRECISION";
    return ok ? p : 0;
}

// Start-up in this process, in `dir`, as the program runs it.
struct InProcess {
    int status = 0;
    std::string out;
    dilmar::DilmarState st;
};
std::unique_ptr<InProcess> start_in(const fs::path& dir) {
    // The capture keeps the address of `out`, so the result lives on the heap, where that address
    // does not change when the pointer is returned.
    auto r = std::make_unique<InProcess>();
    const fs::path here = fs::current_path();
    // chem.bin is looked for in the current folder, which belongs to the whole process. It is
    // therefore changed only around the run and put back before returning.
    fs::current_path(dir);
    mx::units::reset();
    mx::units::capture(6, &r->out);
    r->status = mx::run_program([&] { dilmar::dilmar_startup(r->st); });
    fs::current_path(here);
    return r;
}

}  // namespace

class DilmarStartup : public ::testing::Test {
protected:
    void SetUp() override {
        // A missing program is a failure and not a skip. The in-process tests do not use this
        // fixture and run without it.
        if (!fs::exists(dilmar_bin())) FAIL() << "dilmar not built: " << dilmar_bin();
    }
    mxtest::TempDir dir;
};

TEST(DilmarStartupState, ValidMechanismFillsTheState) {
    mxtest::TempDir dir;
    const mx::LinkingFile f = mxtest::h2_air_fixture();
    write_fixture(dir.path(), f);
    auto r = start_in(dir.path());
    EXPECT_EQ(r->status, 0) << r->out;
    EXPECT_EQ(banner_length(r->out), r->out.size()) << r->out;  // the banner and nothing else
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{"chem.bin"});
    // The expected lengths are worked out from the fixture itself, and the work arrays must have
    // exactly these sizes, with nothing to spare.
    const mx::WorkLengths d = mx::derived_lengths(f);
    const dilmar::DilmarState& st = r->st;
    EXPECT_EQ(st.leni, d.ints);
    EXPECT_EQ(st.lenr, d.reals);
    EXPECT_EQ(st.lenc, d.names);
    EXPECT_EQ(static_cast<long long>(st.IMVWRK.size()), d.ints);
    EXPECT_EQ(static_cast<long long>(st.RMVWRK.size()), d.reals);
    EXPECT_EQ(static_cast<long long>(st.CMVWRK.size()), d.names);
    EXPECT_EQ(st.NSPEC, 7);
    EXPECT_EQ(st.NELEM, 3);
    EXPECT_EQ(st.NFIT, 7);
    EXPECT_EQ(st.PATM, 1013250.0);
    EXPECT_EQ(st.RU, 83140000.0);
    for (const auto* v : {&st.y_air, &st.y_fuel, &st.y_mix, &st.y_cc, &st.y_eq, &st.x_air, &st.x_fuel, &st.x_mix,
                          &st.x_cc})
        EXPECT_EQ(v->size(), 7u);
    ASSERT_EQ(st.KSYM.size(), 7);
    mx::NameArray names = st.KSYM;
    // The view counts species from 1 and the vector from 0, hence the k - 1.
    for (int k = 1; k <= 7; ++k) EXPECT_EQ(mx::trimmed(mx::NameView(names)(k)), mxtest::h2_air_species()[k - 1]);
    // The indexes count from 1 in the order of the species list, and 0 stands for a species that
    // was not found.
    EXPECT_EQ(st.kh2, 1);
    EXPECT_EQ(st.ko2, 2);
    EXPECT_EQ(st.kn2, 3);
    EXPECT_EQ(st.kh2o, 4);
}

TEST(DilmarStartupState, ReferenceMechanisms) {
    if (!mxtest::have_reference()) GTEST_SKIP() << "reference folder absent";
    struct Case {
        const char* file;
        int ns, kh2, ko2, kn2, kh2o;
    };
    // In both files O2 is fourth and H2O comes before N2, unlike in the fixture, so fixed
    // positions would not pass here.
    for (const Case& c : {Case{"gri30.chem.bin", 53, 1, 4, 48, 6}, Case{"h2o2n2.chem.bin", 10, 1, 4, 10, 6}}) {
        fs::path src = mxtest::reference_dir() / "linking" / c.file;
        // Once the reference folder is present, a file lacking from it is an error and no longer a
        // reason to skip.
        ASSERT_TRUE(fs::exists(src)) << "the reference folder lacks " << src;
        mxtest::TempDir d;
        fs::copy_file(src, d.path() / "chem.bin");
        auto r = start_in(d.path());
        EXPECT_EQ(r->status, 0) << c.file << "\n" << r->out;
        EXPECT_EQ(banner_length(r->out), r->out.size()) << r->out;
        EXPECT_EQ(r->st.NSPEC, c.ns) << c.file;
        EXPECT_EQ(r->st.kh2, c.kh2) << c.file;
        EXPECT_EQ(r->st.ko2, c.ko2) << c.file;
        EXPECT_EQ(r->st.kn2, c.kn2) << c.file;
        EXPECT_EQ(r->st.kh2o, c.kh2o) << c.file;
    }
}

TEST_F(DilmarStartup, FailuresWriteTheirLinesStopNonZeroAndCreateNothing) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> setup;  // writes chem.bin, or not
        bool banner;                                  // MVINIT reached
        std::vector<std::string> lines;               // after the banner, exact
        std::vector<std::string> contains;            // or: one line holding these texts
    };
    auto without_n2 = [](const fs::path& d) {
        mx::LinkingFile f = species_only();
        // Erasing element 2 takes out N2 and moves H2O from fourth to third place, which gives the
        // expected indexes 1 2 0 3.
        f.species.erase(f.species.begin() + 2);  // H2 O2 H2O H O OH
        write_fixture(d, f);
    };
    auto lower_case = [](const fs::path& d) {
        mx::LinkingFile f = species_only();
        // The lookup is sensitive to case, so h2 is not taken for H2 and all four indexes stay 0.
        for (auto& s : f.species)
            for (auto& ch : s.name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        write_fixture(d, f);
    };
    auto bad_header = [](const fs::path& d) {
        mx::LinkingFile f = mxtest::h2_air_fixture();
        // Three faults at once: each must be reported, and the first does not hide the others. The
        // expected lines give the file error first, then the version, then the precision.
        f.version = "3.7";
        f.precision = "SINGLE";
        f.file_error = true;
        write_fixture(d, f);
    };
    auto short_species = [](const fs::path& d) {
        auto recs = mx::linking_records(mxtest::h2_air_fixture());
        // The record is cut by one byte before framing, so the file is still well framed and only
        // the species data come up short. The header is intact, which is why the banner is
        // expected first.
        recs[3].pop_back();
        mxtest::write_bytes(d / "chem.bin", mxtest::frame_records(recs));
    };
    auto small_needi = [](const fs::path& d) {
        mx::LinkingFile f = mxtest::h2_air_fixture();
        // One less than the length derived from the same fixture is the smallest shortfall there
        // can be.
        f.needi = static_cast<int>(mx::derived_lengths(f).ints) - 1;
        write_fixture(d, f);
    };
    const std::vector<Case> cases = {
        {"missing file", [](const fs::path&) {}, false, {" dilmar: error opening chem.bin"}, {}},
        {"no N2", without_n2, true,
         {" dilmar: error obtaining indexes", " dilmar: kh2, ko2, kn2, kh2o = 1 2 0 3"}, {}},
        {"lower case", lower_case, true,
         {" dilmar: error obtaining indexes", " dilmar: kh2, ko2, kn2, kh2o = 0 0 0 0"}, {}},
        {"bad header", bad_header, false,
         {"", " There is an error in the Molvane binary file...",
          " Check MOLVANE INTERPRETER output for error conditions.", "",
          " Molvane binary file is incompatible with Molvane Library Version 4.9", "",
          " Precision of Molvane binary file does not agree with precision of Molvane library"},
         {}},
        {"short species record", short_species, true, {" Error reading species data..."}, {}},
        {"empty file", [](const fs::path& d) { mxtest::write_bytes(d / "chem.bin", {}); }, false, {},
         {"chem.bin", "record 1"}},
        {"NEEDI too small", small_needi, false, {}, {"NEEDI"}},
        // Refused at once, never read or waited on.
        {"FIFO", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "chem.bin").c_str(), 0600), 0); }, false,
         {" dilmar: error opening chem.bin", " dilmar: chem.bin: not a regular file"}, {}},
        {"directory", [](const fs::path& d) { fs::create_directory(d / "chem.bin"); }, false,
         {" dilmar: error opening chem.bin", " dilmar: chem.bin: not a regular file"}, {}},
        {"count beyond its bound", [](const fs::path& d) { write_fixture(d, mxtest::damaged_files()[0].file); }, true,
         {" Error in Molvane binary file chem.bin, " + mxtest::damaged_files()[0].message}, {}},
    };
    for (const Case& c : cases) {
        mxtest::TempDir d;
        c.setup(d.path());
        // Taken after the setup, so the listing already holds whatever chem.bin the case made, and
        // any difference later comes from the program.
        const auto before = listing(d.path());
        std::string out, err;
        int rc = mxtest::run_in(d.path(), dilmar_bin(), &out, &err);
        EXPECT_NE(rc, 0) << c.what;
        EXPECT_EQ(listing(d.path()), before) << c.what;
        std::string rest = out;
        if (c.banner) {
            const std::size_t n = banner_length(out);
            EXPECT_GT(n, 0u) << c.what << "\n" << out;
            rest = out.substr(n);
        } else {
            EXPECT_EQ(out.find("MVLIB"), std::string::npos) << c.what << "\n" << out;
        }
        // A case with no `contains` texts is compared whole, so one extra or missing line fails
        // it. The others must print exactly one line that holds every text given, with its
        // remaining wording left open.
        if (c.contains.empty()) {
            std::string want;
            for (const auto& l : c.lines) want += l + "\n";
            EXPECT_EQ(rest, want) << c.what;
        } else {
            EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << c.what << "\n" << rest;
            for (const auto& t : c.contains) EXPECT_NE(rest.find(t), std::string::npos) << c.what << "\n" << rest;
        }
    }
}
