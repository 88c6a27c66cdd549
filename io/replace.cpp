/*
 * Replaces a whole file through a temporary one that is renamed over it. The three public forms
 * differ only in how the contents arrive, and all end in replace(), which checks the target,
 * creates the temporary file, runs the fill, syncs it and renames it. A SignalHold spans the time
 * from before the creation until after the rename or the removal. Failures on the way leave their
 * reason in errno, which replace() turns into the message.
 */
#include "io/replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace mx {

namespace {

// Holds SIGINT, SIGTERM and SIGHUP back while a temporary file exists.
class SignalHold {
public:
    SignalHold() : held_(termination_signals()) { sigprocmask(SIG_BLOCK, &held_, &old_); }
    // Restoring the old mask lets a held signal act; by then replace() has renamed or unlinked its
    // temporary file.
    ~SignalHold() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;
    // Passing old_ leaves out signals that the caller had blocked before this hold.
    bool pending() const { return termination_pending(&old_); }

private:
    sigset_t held_{}, old_{};
};

bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        // A call interrupted before it wrote a byte is repeated; a short write goes on from where
        // it stopped.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // write() sets no errno when it returns zero, so a reason is supplied for the message.
            if (w == 0) errno = EIO;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// A regular file or nothing at all may be replaced.
bool replaceable(const std::string& path, std::string& why, mode_t& mode) {
    struct stat st {};
    // lstat() looks at a symbolic link itself, so a link is refused rather than followed.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            why = "it exists and is not a regular file";
            return false;
        }
        mode = st.st_mode & 07777;
        return true;
    }
    if (errno != ENOENT) {
        why = std::strerror(errno);
        return false;
    }
    // The mask can only be read by setting it, so it is put back at once. A new file then gets the
    // usual mode: a mask of 022 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
    return true;
}

// The temporary file's contents: written to its descriptor, or by its name.
using Fill = std::function<bool(int fd, const std::string& temporary)>;
bool replace(const std::string& path, const Fill& fill, std::string* error);

}  // namespace

void start_writeback(int fd, std::size_t offset, std::size_t bytes) {
#if defined(__linux__)
    ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(bytes), SYNC_FILE_RANGE_WRITE);
#else
    (void)fd, (void)offset, (void)bytes;
#endif
}

bool signal_ignored(int sig) {
    struct sigaction a {};
    // A null new action only asks for the present one and changes nothing.
    return ::sigaction(sig, nullptr, &a) == 0 && a.sa_handler == SIG_IGN;
}

sigset_t termination_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
    return set;
}

bool termination_pending(const sigset_t* before) {
    sigset_t p;
    sigpending(&p);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        if (sigismember(&p, s) == 1 && !(before && sigismember(before, s) == 1) && !signal_ignored(s)) return true;
    return false;
}

bool replace_file_by_name(const std::string& path, const std::function<bool(const std::string& temporary)>& fill,
                          std::string* error) {
    return replace(path, [&fill](int, const std::string& tmp) { return fill(tmp); }, error);
}

bool replace_file(const std::string& path, std::span<const std::uint8_t> bytes, std::string* error) {
    return replace_file_with(path, [bytes](const ByteSink& put) { return put(bytes); }, error);
}

bool replace_file_with(const std::string& path, const std::function<bool(const ByteSink& put)>& fill,
                       std::string* error) {
    return replace(
        path,
        [&fill](int fd, const std::string&) {
            std::size_t written = 0;
            return fill([&](std::span<const std::uint8_t> b) {
                if (!write_all(fd, b.data(), b.size())) return false;
                // `written` is the offset of this piece, so only the new range is sent on, not the
                // whole file again.
                start_writeback(fd, written, b.size());
                written += b.size();
                return true;
            });
        },
        error);
}

namespace {

bool replace(const std::string& path, const Fill& fill, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = "cannot write " + path + ": " + why;
        return false;
    };
    namespace fs = std::filesystem;
    const fs::path target(path);
    if (target.filename().empty()) return fail("not a file name");
    // The temporary file goes into the target's own directory because rename() cannot cross file
    // systems. The target out.txt gives ./.out.txt.XXXXXX.
    const std::string dir = target.parent_path().empty() ? std::string(".") : target.parent_path().string();
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail("directory " + dir + " does not exist");
    std::string why;
    mode_t mode = 0;
    if (!replaceable(path, why, mode)) return fail(why);

    // Must stand before the file is created; a signal in between would end the process and leave
    // the file behind.
    SignalHold hold;
    std::string tmp = dir + "/." + target.filename().string() + ".XXXXXX";
    // mkostemp creates with O_EXCL: an existing name, a planted link included, is never opened.
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return fail(std::string("cannot create a temporary file in ") + dir + ": " + std::strerror(errno));
    // The reason is built before the call, so the unlink() inside cannot change the errno it was
    // taken from.
    auto discard = [&](const std::string& reason) {
        ::unlink(tmp.c_str());
        return fail(reason);
    };
    // Cleared so that a fill which fails without setting errno is noticed and reported as EIO.
    errno = 0;
    // mkostemp() gives the file mode 0600, hence the fchmod(). The fsync() comes before the
    // rename, so that the target's name does not come to stand for data not yet on disk.
    bool ok = ::fchmod(fd, mode) == 0 && fill(fd, tmp) && ::fsync(fd) == 0;
    if (!ok && errno == 0) errno = EIO;
    // Kept now, since the fstat(), lstat() and close() calls below may overwrite errno.
    const int err = errno;
    // A writer that opened the file by name wrote what the name held; it
    // must still be the file created here.
    struct stat made {}, named {};
    const bool same = ::fstat(fd, &made) == 0 && ::lstat(tmp.c_str(), &named) == 0 && made.st_dev == named.st_dev &&
                      made.st_ino == named.st_ino;
    if (ok && !same) {
        ::close(fd);
        return discard("the temporary file " + tmp + " was replaced while it was written");
    }
    if (::close(fd) != 0 && ok) return discard(std::strerror(errno));
    if (!ok) return discard(std::strerror(err));
    // The fill may have taken long, so the target is checked again just before it is replaced.
    if (!replaceable(path, why, mode)) return discard(why);
    // Last chance to give up: a signal that comes after this test acts once the rename is done.
    if (hold.pending()) return discard("interrupted");
    if (::rename(tmp.c_str(), path.c_str()) != 0) return discard(std::strerror(errno));
    return true;
}

}  // namespace

}  // namespace mx
