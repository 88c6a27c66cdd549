// Outputs that cannot be written: every program and tool fails with
// "cannot write FILE: reason" (or its open error) and a non-zero status, and
// claims no success. /dev/full stands for a full disk; a directory in place
// of a file, or a read-only file, for one that cannot be opened.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/paths.h"

namespace {

namespace fs = std::filesystem;

std::string bin(const char* name) { return "'" + (mxtest::bin_dir() / name).string() + "'"; }

// The bundled methane/air mechanism, which both programs and the tools accept.
void ch4_mechanism(const fs::path& dir) {
    const std::string cmd = bin("mvinterp") + " '" + (mxtest::source_dir() / "data/ch4_air.inp").string() +
                            "' -o chem.bin >/dev/null";
    ASSERT_EQ(mxtest::run_in(dir, cmd), 0);
}

void to_full(const fs::path& dir, const char* name) { fs::create_symlink("/dev/full", dir / name); }

struct Case {
    const char* what;
    std::function<void(const fs::path&)> setup;
    std::string command;  // run in the directory, its streams captured unless it redirects them
    std::string message;  // on standard error
    const char* absent = nullptr;  // a file the failed run must not leave
};

const std::string kMix = " --X CH4:1,O2:2,N2:7.52";
const std::string kTable = " --mech chem.bin --fuel CH4:1 --quiet -j 1";

TEST(WriteFailures, EveryProgramAndToolStopsNonZeroAndSaysWhy) {
    const std::vector<Case> cases = {
        {"dilmar standard output", {}, "(" + bin("dilmar") + " >/dev/full)",
         "cannot write standard output: No space left on device"},
        {"dilmar table", [](const fs::path& d) { to_full(d, "dilcom.out"); }, bin("dilmar"),
         "cannot write dilcom.out: No space left on device"},
        {"dilmar log", [](const fs::path& d) { to_full(d, "eqvq.out"); }, bin("dilmar"),
         "cannot write eqvq.out: No space left on device"},
        {"dilmar past a file-size limit", {}, "(ulimit -f 8; " + bin("dilmar") + ")",
         "cannot write dilcom.out: File too large"},
        {"ostrel table", [](const fs::path& d) { to_full(d, "ostrel.out"); }, bin("ostrel"),
         "cannot write ostrel.out: No space left on device"},
        {"ostrel default log unit", [](const fs::path& d) { to_full(d, "fort.14"); }, bin("ostrel"),
         "cannot write fort.14: No space left on device"},
        {"ostrel log that cannot be created", [](const fs::path& d) { fs::create_directory(d / "fort.14"); },
         bin("ostrel"), "cannot open fort.14 for unit 14: Is a directory"},
        {"eqstate standard output", {}, "(" + bin("eqstate") + " --T 1500 --P 1" + kMix + " >/dev/full)",
         "cannot write standard output: No space left on device"},
        {"eqstate csv", {}, "(" + bin("eqstate") + " --T 1500,2000 --P 1 --csv" + kMix + " >/dev/full)",
         "cannot write standard output: No space left on device"},
        {"eqstate save file", [](const fs::path& d) { to_full(d, "s.sav"); },
         bin("eqstate") + " --T 1500 --P 1 --csv --save s.sav" + kMix,
         "eqstate: cannot write save file 's.sav': No space left on device"},
        {"mvrates standard output", {}, "(" + bin("mvrates") + " --T 1500 --P 1" + kMix + " >/dev/full)",
         "cannot write standard output: No space left on device"},
        {"mvinterp standard output", {},
         "(" + bin("mvinterp") + " '" + (mxtest::source_dir() / "data/h2_air.inp").string() +
             "' -o out.bin >/dev/full)",
         "mvinterp: cannot write standard output: No space left on device"},
        {"mvinterp past a file-size limit", {},
         "(ulimit -f 2; " + bin("mvinterp") + " '" + (mxtest::source_dir() / "data/ch4_air.inp").string() +
             "' -o out.bin)",
         "mvinterp: cannot write out.bin: File too large", "out.bin"},
        {"eqtable standard output", {}, "(" + bin("eqtable") + kTable + " >/dev/full)",
         "eqtable: cannot write standard output"},
        {"eqtable table past a file-size limit", {}, "(ulimit -f 8; " + bin("eqtable") + kTable + " -o t.csv)",
         "eqtable: cannot write t.csv: File too large", "t.csv"},
        {"eqtable HDF5 past a file-size limit", {},
         "(ulimit -f 8; " + bin("eqtable") + kTable + " -o t.csv --hdf5 t.h5)",
         "eqtable: cannot write t.h5: File too large", "t.h5"},
        // A device (here behind a link) is refused before the sweep, never
        // replaced by a regular file.
        {"eqtable plot over a device", [](const fs::path& d) { to_full(d, "T.svg"); },
         bin("eqtable") + kTable + " -o t.csv --plot T.svg",
         "eqtable: option --plot: 'T.svg' exists and is not a regular file", "t.csv"},
    };
    for (const Case& c : cases) {
        mxtest::TempDir dir;
        ch4_mechanism(dir.path());
        if (c.setup) c.setup(dir.path());
        std::string out, err;
        const int rc = mxtest::run_in(dir.path(), c.command, &out, &err);
        EXPECT_NE(rc, 0) << c.what;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.what << "\n" << err;
        EXPECT_EQ(out.find("max. temp."), std::string::npos) << c.what << ": a summary claims success";
        if (c.absent) {
            EXPECT_FALSE(fs::exists(dir.path() / c.absent)) << c.what;
        }
        EXPECT_TRUE(fs::is_character_file("/dev/full")) << c.what << ": the device was replaced";
        // Temporary files end in a dot and six random characters.
        for (const auto& e : fs::directory_iterator(dir.path()))
            EXPECT_FALSE(std::regex_match(e.path().filename().string(), std::regex(".*\\.[A-Za-z0-9]{6}")))
                << c.what << ": temporary file " << e.path() << " left";
    }
}

// Root writes read-only files, so as root the program runs as nobody.
TEST(WriteFailures, ReadOnlyTableStopsTheRun) {
    std::string as_user;
    if (::geteuid() == 0) {
        if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "running as root without setpriv";
        as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    mxtest::TempDir dir;
    ch4_mechanism(dir.path());
    fs::permissions(dir.path(), fs::perms::all);
    if (!as_user.empty() && mxtest::run_in(dir.path(), as_user + "test -x " + bin("dilmar") + " -a -r chem.bin") != 0)
        GTEST_SKIP() << "the build is out of an unprivileged user's reach";
    ASSERT_EQ(mxtest::run_in(dir.path(), "touch dilmar.out && chmod a-w dilmar.out"), 0);
    std::string out, err;
    EXPECT_EQ(mxtest::run_in(dir.path(), as_user + bin("dilmar"), &out, &err), 1) << err;
    EXPECT_NE(out.find(" dilmar: error opening dilmar.out\n dilmar: dilmar.out: Permission denied\n"),
              std::string::npos)
        << out << err;
    EXPECT_EQ(out.find("max. temp."), std::string::npos);
}

}  // namespace
