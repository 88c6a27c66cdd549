/*
 * Reads mechanism texts by name and writes test-made ones into one shared temporary folder.
 */
#include "tests/support/mech_text.h"

#include <fstream>

#include "tests/support/paths.h"

namespace mxtest {

std::string mechanism_text(const std::string& name) {
    return read_file(name == "gri30" ? reference_dir() / "gri30.inp" : source_dir() / "data" / (name + ".inp"));
}

const std::filesystem::path& mechanism_dir() {
    static TempDir d;
    return d.path();
}

std::string written_mechanism(const std::string& name, const std::string& text) {
    const std::filesystem::path p = mechanism_dir() / (name + ".inp");
    // The unnamed stream closes at the end of this statement, so the file is complete when its
    // path is returned.
    std::ofstream(p) << text;
    return p.string();
}

}  // namespace mxtest
