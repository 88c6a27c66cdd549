// Seed corpora for the fuzz targets: the test fixture's linking file, its
// damaged variants and cut copies (loader), the bundled text mechanisms
// (interpreter), and typical argument vectors (command-line parsers).
//   make_seeds OUTDIR   -> OUTDIR/loader, OUTDIR/interp, OUTDIR/cli
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "mvlib/linkfile.h"
#include "tests/support/mechfixtures.h"
#include "tests/support/paths.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds OUTDIR\n");
        return 2;
    }
    const fs::path out = argv[1];
    for (const char* d : {"loader", "interp", "cli"}) fs::create_directories(out / d);

    int n = 0;
    auto put = [&](const char* dir, const std::vector<std::uint8_t>& bytes) {
        mxtest::write_bytes(out / dir / ("seed-" + std::to_string(++n)), bytes);
    };
    const mx::LinkingFile f = mxtest::h2_air_fixture();
    const std::vector<std::uint8_t> whole = mx::encode_linking_file(f);
    put("loader", whole);
    const auto recs = mx::linking_records(f);
    std::vector<std::uint8_t> four = mxtest::frame_records({recs.begin(), recs.begin() + 4});
    put("loader", four);                                              // ends after the species
    put("loader", std::vector<std::uint8_t>(whole.begin(), whole.begin() + whole.size() / 2));  // ends inside a record
    put("loader", mxtest::frame_records(recs, 64));                   // records in pieces
    for (const auto& c : mxtest::damaged_files()) put("loader", mx::encode_linking_file(c.file));

    for (const char* m : {"h2_air.inp", "ch4_air.inp"}) fs::copy_file(mxtest::source_dir() / "data" / m, out / "interp" / m,
                                                                     fs::copy_options::overwrite_existing);

    const std::vector<std::vector<std::string>> args = {
        {"--T", "1000", "--P", "1", "--X", "H2:2,O2:1,N2:3.76"},
        {"--T=300,2000", "--P=1e-3", "--X=H2:1e308,O2:1e308", "--csv"},
        {"--T", "1e6", "--T", "20", "--Y", "H2:0,O2:-1", "--mech", "7"},
    };
    for (const auto& a : args) {
        std::vector<std::uint8_t> bytes;  // NUL between arguments
        for (const auto& w : a) {
            if (!bytes.empty()) bytes.push_back(0);
            bytes.insert(bytes.end(), w.begin(), w.end());
        }
        put("cli", bytes);
    }
    return 0;
}
