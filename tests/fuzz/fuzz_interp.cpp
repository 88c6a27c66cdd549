// Any text as a mechanism for the interpreter: a list of errors or a
// linking file (of species and thermo alone when only reactions are in error),
// never a crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "tools/mvinterp/interp.h"

namespace {
// The interpreter reads files by name: one scratch file per process, removed at exit.
struct Scratch {
    std::string path = "/tmp/mxfuzz-interp-" + std::to_string(::getpid()) + ".inp";
    ~Scratch() { ::unlink(path.c_str()); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Scratch scratch;
    const std::string& path = scratch.path;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // The full conversion first, then, when only reactions are in error, species and thermo.
    mvinterp::Result r = mvinterp::interpret_for_equilibrium(path, "");
    if (!r.errors.empty()) return 0;
    if (!r.unconverted.empty() && !r.link.reactions.empty()) __builtin_trap();  // a reaction kept after all
    (void)mx::encode_linking_file(r.link);
    return 0;
}
