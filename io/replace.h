#pragma once
// Writing a whole file so that readers see either the old or the new
// contents: a temporary file of a unique name beside the target, created
// exclusively, then renamed over it.
#include <cstdint>
#include <span>
#include <string>

namespace mx {

// Refuses a target that exists and is not a regular file, and a directory
// that does not exist; the temporary file is removed on every failure. An
// interrupt or termination signal that arrives meanwhile is held until
// the temporary file is gone, and then acts as usual (the target is left
// as it was). False with "cannot write PATH: reason" in *error.
bool replace_file(const std::string& path, std::span<const std::uint8_t> bytes, std::string* error = nullptr);

}  // namespace mx
