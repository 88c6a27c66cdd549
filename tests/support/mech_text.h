#pragma once
// Mechanism text files for tests: the bundled and reference texts, and
// files written to a scratch folder.
#include <filesystem>
#include <string>

namespace mxtest {

// The text of a bundled mechanism (data/NAME.inp), or of "gri30" from the
// reference folder.
std::string mechanism_text(const std::string& name);

// A scratch folder that lasts as long as the test binary, and `text`
// written there as NAME.inp (the path returned).
const std::filesystem::path& mechanism_dir();
std::string written_mechanism(const std::string& name, const std::string& text);

}  // namespace mxtest
