#pragma once
// Writing a whole file so that readers see either the old or the new
// contents: a temporary file of a unique name beside the target, created
// exclusively, then renamed over it.
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace mx {

// Refuses a target that exists and is not a regular file, and a directory
// that does not exist; the temporary file is removed on every failure. An
// interrupt or termination signal that arrives meanwhile is held until
// the temporary file is gone, and then acts as usual (the target is left
// as it was). False with "cannot write PATH: reason" in *error.
bool replace_file(const std::string& path, std::span<const std::uint8_t> bytes, std::string* error = nullptr);

// The same with the contents given in pieces: `fill` hands each to `put`,
// which is false (errno set) when it cannot be written, and `fill` returns
// false when it could not give them all. Each piece is sent on to the disk
// as it is put.
using ByteSink = std::function<bool(std::span<const std::uint8_t>)>;
bool replace_file_with(const std::string& path, const std::function<bool(const ByteSink& put)>& fill,
                       std::string* error = nullptr);

// The same for a writer that opens the file itself: `fill` writes the
// temporary file, created exclusively and empty, by its name.
bool replace_file_by_name(const std::string& path, const std::function<bool(const std::string& temporary)>& fill,
                          std::string* error = nullptr);

// Starts the writeback of `bytes` from `offset` (0: to the end) without
// waiting for it, so that the disk works now rather than when the system's
// dirty pages reach their limit, and a final fsync has little left. A hint:
// the contents are the same either way, and a failure is no error.
void start_writeback(int fd, std::size_t offset = 0, std::size_t bytes = 0);

// Whether the process ignores `sig`: one held back and pending is dropped
// when it is let through, so it stops nothing.
bool signal_ignored(int sig);

// The signals the files' writing holds back: interrupt, termination, hangup.
sigset_t termination_signals();

// One of them pending and not ignored; with `before`, not one held back
// there already (its holder's to take).
bool termination_pending(const sigset_t* before = nullptr);

}  // namespace mx
