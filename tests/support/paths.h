#pragma once
// Locations the tests read from, and a scratch directory per test.
#include <filesystem>
#include <string>

namespace mxtest {

inline std::filesystem::path source_dir() { return MX_SOURCE_DIR; }
inline std::filesystem::path reference_dir() { return MX_REFERENCE_DIR; }
inline std::filesystem::path bin_dir() { return MX_BIN_DIR; }
inline bool have_reference() { return std::filesystem::is_directory(reference_dir()); }

// A fresh empty directory under the system temp dir, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Runs a command line with the working directory `dir`; returns the exit
// status, with standard output and error captured into the strings.
int run_in(const std::filesystem::path& dir, const std::string& command, std::string* out = nullptr,
           std::string* err = nullptr);

std::string read_file(const std::filesystem::path& p);

}  // namespace mxtest
