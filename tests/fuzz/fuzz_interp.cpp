// Any text as a mechanism for the interpreter: a list of errors or a
// linking file, never a crash.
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
    mvinterp::Result r = mvinterp::interpret(path, "");
    if (r.errors.empty()) (void)mx::encode_linking_file(r.link);
    return 0;
}
