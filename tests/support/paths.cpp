/*
 * Gives tests scratch directories that delete themselves, whole-file reads, and shell commands
 * whose two output streams are collected through files in such a directory.
 */
#include "tests/support/paths.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace mxtest {

TempDir::TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        path_ = base / ("mxtest-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        // create_directory returns false when the name already exists, so the loop draws another
        // number instead of sharing a directory; other failures throw.
        if (std::filesystem::create_directory(path_)) break;
    }
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing on file system errors.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int run_in(const std::filesystem::path& dir, const std::string& command, std::string* out, std::string* err) {
    // Captured output lives outside `dir`, so the directory shows only what the command made.
    TempDir scratch;
    auto o = scratch.path() / "stdout";
    auto e = scratch.path() / "stderr";
    std::string cmd = "cd '" + dir.string() + "' && " + command + " >'" + o.string() + "' 2>'" + e.string() + "'";
    int rc = std::system(cmd.c_str());
    if (out) *out = read_file(o);
    if (err) *err = read_file(e);
    if (rc == -1) return -1;
    // A child ended by signal 9 is reported as 137.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
}

}  // namespace mxtest
