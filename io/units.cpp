/*
 * Routes numbered units to files, captured strings or the console, separately for each thread. A
 * thread's registry is `live`; text() picks the stream for a unit and write_line() and
 * write_record() check it after each write. Output passes through FdBuf for files and LineBuf for
 * the console, and both keep their first error until somebody asks. Failures found while writing
 * or closing are reported on standard error and then end the run through stop_run(), which throws.
 * flush_all() and close_all() return false instead, so that they can go on to the remaining units.
 */
#include "io/units.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <iostream>
#include <map>
#include <sstream>
#include <streambuf>
#include <utility>

#include "io/stop.h"
#include "io/unit_state.h"

namespace mx::units {

// The buffer has no put area, so single characters arrive here one by one and longer text through
// xsputn(). `sink` must be set before either is called; capture() does that.
StringBuf::int_type StringBuf::overflow(int_type ch) {
    if (ch != traits_type::eof()) sink->push_back(static_cast<char>(ch));
    return ch;
}
std::streamsize StringBuf::xsputn(const char* s, std::streamsize n) {
    sink->append(s, static_cast<std::size_t>(n));
    return n;
}

LineBuf::int_type LineBuf::overflow(int_type ch) {
    if (ch != traits_type::eof()) {
        pending_.push_back(static_cast<char>(ch));
        if (ch == '\n') pass_lines();
    }
    return ch;
}
std::streamsize LineBuf::xsputn(const char* s, std::streamsize n) {
    pending_.append(s, static_cast<std::size_t>(n));
    // Searching the new text is enough: pending_ holds no newline between calls, as pass_lines()
    // removes everything up to the last one.
    if (std::char_traits<char>::find(s, static_cast<std::size_t>(n), '\n') != nullptr) pass_lines();
    return n;
}
// An explicit flush (a prompt before a read) hands on the unfinished line.
int LineBuf::sync() {
    flush_partial();
    return err_ == 0 ? 0 : -1;
}
// One write for each line (a synchronised standard stream keeps one write whole).
void LineBuf::pass_lines() {
    // With "a\nb\nc" pending, "a\n" and "b\n" go out in two writes and "c" stays for later.
    std::size_t begin = 0;
    for (std::size_t nl = pending_.find('\n'); nl != std::string::npos; nl = pending_.find('\n', begin)) {
        console_.write(pending_.data() + begin, static_cast<std::streamsize>(nl + 1 - begin));
        note_failure();
        begin = nl + 1;
    }
    pending_.erase(0, begin);
}
void LineBuf::flush_partial() {
    if (!pending_.empty()) console_.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
    // Cleared even if the write failed, so that the same text is not sent again at the next flush.
    pending_.clear();
    console_.flush();
    note_failure();
}
// A standard stream fails when the system refused a write (a stream whose
// buffer a caller took away to mute it has not failed): keep the reason.
void LineBuf::note_failure() {
    if (err_ != 0) return;
    bool failed = !console_;
    // For the two standard streams the C library's error flag overrides the stream's own state;
    // another console is judged by that state.
    if (&console_ == &std::cout) failed = std::ferror(stdout) != 0;
    if (&console_ == &std::cerr) failed = std::ferror(stderr) != 0;
    // err_ must not stay 0 after a failure, since 0 means none; EIO stands in when errno gives no
    // reason.
    if (failed) err_ = errno != 0 ? errno : EIO;
}

bool FdBuf::flush() {
    if (err_ == 0 && used_ > 0) drain(buf_.data(), used_);
    // Emptied after a failure too: the bytes are given up, and err_ keeps any later write from
    // following the gap.
    used_ = 0;
    return err_ == 0;
}
bool FdBuf::close() {
    bool ok = flush();
    if (fd_ >= 0) {
        // An earlier write error is kept in preference to the one from close().
        if (::close(fd_) != 0 && err_ == 0) err_ = errno;
        // Makes a second call harmless, which matters because the destructor calls close() again.
        fd_ = -1;
        ok = ok && err_ == 0;
    }
    return ok;
}
FdBuf::int_type FdBuf::overflow(int_type ch) {
    // A call with eof is a plain flush. Success must return something other than eof, hence the 0.
    if (ch == traits_type::eof()) return flush() ? 0 : traits_type::eof();
    if (used_ == buf_.size() && !flush()) return traits_type::eof();
    buf_[used_++] = static_cast<char>(ch);
    return err_ == 0 ? ch : traits_type::eof();
}
std::streamsize FdBuf::xsputn(const char* s, std::streamsize n) {
    if (err_ != 0) return 0;
    const auto len = static_cast<std::size_t>(n);
    // With 65000 of the 65536 bytes used, a text of 1000 first empties the buffer and is then
    // stored. One of 65536 or more is written directly, but still after the flush, so the order
    // holds.
    if (used_ + len > buf_.size()) {
        if (!flush()) return 0;
        if (len >= buf_.size()) return drain(s, len) ? n : 0;
    }
    std::memcpy(buf_.data() + used_, s, len);
    used_ += len;
    return n;
}
bool FdBuf::drain(const char* p, std::size_t n) {
    while (n > 0 && err_ == 0) {
        // write() may take only part of the bytes; the loop goes on with the rest until all are
        // out or an error is kept.
        const ssize_t w = ::write(fd_, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            err_ = errno;
        } else if (w == 0) {
            err_ = EIO;
        } else {
            p += w;
            n -= static_cast<std::size_t>(w);
        }
    }
    return err_ == 0;
}

UnitState::UnitState()
    : out(std::make_unique<ConsoleStream>(std::cout)), err(std::make_unique<ConsoleStream>(std::cerr)) {}
UnitState::~UnitState() {
    if (out) out->buf.flush_partial();  // none once moved from
    if (err) err->buf.flush_partial();
}

namespace {

// Each thread gets its own on first use. When the thread ends, its destructors flush and close
// what is still open.
thread_local UnitState live;

UnitState& unit_state() { return live; }
std::map<int, Unit>& table() { return unit_state().table; }
std::map<int, CaptureStream>& captures() { return unit_state().captures; }

// An input file held open by its descriptor, checked to be a regular file.
struct FdIStream : std::istream {
    // The base class is built before buf, so it starts without a buffer and receives it in the
    // body; rdbuf() also clears the bad state left by the null. buf owns the descriptor and closes
    // it.
    explicit FdIStream(int fd) : std::istream(nullptr), buf(fd, std::ios::in | std::ios::binary) { rdbuf(&buf); }
    __gnu_cxx::stdio_filebuf<char> buf;
};

// A relative name is taken from the thread's folder when it has one.
std::string in_folder(const std::string& path) {
    const std::string& folder = unit_state().folder;
    // With the folder run1, a.dat becomes run1/a.dat, while /tmp/a.dat stays as it is.
    if (folder.empty() || path.empty() || path.front() == '/') return path;
    return folder + "/" + path;
}

std::string default_name(int unit) { return "fort." + std::to_string(unit); }

// Opening a unit discards what it had, so at most one of the two is set. A unit open for input
// gives null.
OutStream* out_stream(Unit& u) { return u.text_out ? u.text_out.get() : u.rec_out.get(); }

// Reports on standard error (unless that is what failed).
void report(int unit, const std::string& what) {
    if (unit == kStderr) return;
    // Uses the thread's console stream itself, so a report is not caught by a capture of standard
    // error.
    std::ostream& e = unit_state().err->os;
    e << what << '\n';
    e.flush();
}
void report_write_failure(int unit, const std::string& name, int err) {
    report(unit, "cannot write " + name + ": " + std::strerror(err != 0 ? err : EIO));
}

// Flushes (and, when asked, closes) a file unit's output; false after reporting a failure.
bool finish(int unit, Unit& u, bool close_file) {
    OutStream* s = out_stream(u);
    if (s == nullptr) return true;
    // The buffer remembers its first error, so this also brings out a write that failed long
    // before.
    const bool ok = close_file ? s->buf.close() : s->buf.flush();
    if (!ok) report_write_failure(unit, u.path, s->buf.error());
    return ok;
}

bool finish_console(int unit) {
    LineBuf& b = (unit == kStderr ? unit_state().err : unit_state().out)->buf;
    b.flush_partial();
    if (b.error() == 0) return true;
    report_write_failure(unit, unit == kStderr ? "standard error" : "standard output", b.error());
    return false;
}

[[noreturn]] void write_failed(int unit, Unit& u) {
    OutStream* s = out_stream(u);
    report_write_failure(unit, u.path, s ? s->buf.error() : EIO);
    stop_run(1);
}

int open_output(int unit, const std::string& path, bool append, bool records) {
    // Whatever the unit had is closed first, so after a failed open the unit is left closed, not
    // on its old file.
    discard(unit);
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    const int fd = ::open(in_folder(path).c_str(), flags, 0666);
    if (fd < 0) return errno;
    Unit& u = table()[unit];
    // The name is kept as given, without the folder; messages and file_name() show it that way.
    u.path = path;
    (records ? u.rec_out : u.text_out) = std::make_unique<OutStream>(fd);
    return 0;
}

}  // namespace

std::string open_error(int status) {
    // This status is the module's own and not an errno value, so it is handled before strerror().
    if (status == kNotRegularFile) return "not a regular file";
    return std::strerror(status);
}

int open_text_output(int unit, const std::string& path) { return open_output(unit, path, false, false); }

int open_record_input(int unit, const std::string& path) {
    discard(unit);
    // Non-blocking, so that a FIFO without a writer is refused rather than waited on.
    const int fd = ::open(in_folder(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st {};
    // Checks the opened descriptor and not the name, so the file tested is the one that will be
    // read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kNotRegularFile;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    Unit& u = table()[unit];
    u.path = path;
    // The reader owns the stream and the stream owns the descriptor, so erasing the unit closes
    // the file.
    u.rec_in = std::make_unique<RecordReader>(std::make_unique<FdIStream>(fd));
    return 0;
}

int open_record_input(int unit, std::vector<std::uint8_t> bytes) {
    discard(unit);
    // The bytes are copied into the stream, which reads them just as it would a file.
    auto in = std::make_unique<std::istringstream>(std::string(bytes.begin(), bytes.end()), std::ios::binary);
    Unit& u = table()[unit];
    u.rec_in = std::make_unique<RecordReader>(std::move(in));
    return 0;
}

int open_record_output(int unit, const std::string& path, bool append) {
    return open_output(unit, path, append, true);
}

void close(int unit) {
    auto it = table().find(unit);
    if (it == table().end()) return;
    const bool ok = finish(unit, it->second, true);
    // Erased before the stop, so that close_all() at the end of the run does not meet the unit and
    // report the same failure twice.
    table().erase(it);
    if (!ok) stop_run(1);
}

// Destroying the entry still flushes and closes its output, but a failure there goes unreported,
// unlike in close().
void discard(int unit) { table().erase(unit); }

bool is_open(int unit) { return table().count(unit) != 0; }

std::ostream& text(int unit) {
    // The order decides where text goes: a capture wins over an opened file, and a file over the
    // console, even for the two standard units.
    auto c = captures().find(unit);
    if (c != captures().end()) return c->second.os;
    auto it = table().find(unit);
    if (it != table().end() && it->second.text_out) return it->second.text_out->os;
    if (unit == kStdout) return unit_state().out->os;
    if (unit == kStderr) return unit_state().err->os;
    // An unopened unit goes to fort.N, created by its first write; a file
    // that cannot be created is an error, never a reason to write elsewhere.
    const std::string name = default_name(unit);
    // Unit 7 gets fort.7. Opening it discards a record file the unit may have had.
    if (const int e = open_text_output(unit, name); e != 0) {
        report(unit, "cannot open " + name + " for unit " + std::to_string(unit) + ": " + open_error(e));
        stop_run(1);
    }
    return table()[unit].text_out->os;
}

void write_line(int unit, std::string_view line) {
    std::ostream& os = text(unit);
    os.write(line.data(), static_cast<std::streamsize>(line.size()));
    os.put('\n');
    // A capture appends to a string and has no write error to look for.
    if (captures().count(unit) != 0) return;
    auto it = table().find(unit);
    if (it != table().end() && it->second.text_out) {
        // File text is buffered, so the error seen here may belong to an earlier line whose bytes
        // were written only now.
        if (!os || it->second.text_out->buf.error() != 0) write_failed(unit, it->second);
        return;
    }
    // A failed standard error cannot report itself; the exit status shows it.
    if (unit == kStdout && unit_state().out->buf.error() != 0) {
        finish_console(unit);
        stop_run(1);
    }
}

RecordReader* reader(int unit) {
    auto it = table().find(unit);
    if (it == table().end()) return nullptr;
    // Null as well for a unit that is open for output, so callers must test the result.
    return it->second.rec_in.get();
}

void write_record(int unit, const std::vector<std::uint8_t>& data) {
    auto it = table().find(unit);
    if (it == table().end() || !it->second.rec_out) {
        // Like a text unit, fort.N starts afresh at its first write.
        const std::string name = default_name(unit);
        if (const int e = open_record_output(unit, name, false); e != 0) {
            report_write_failure(unit, name, e);
            stop_run(1);
        }
        // The open made a new table entry, so the old iterator must not be used.
        it = table().find(unit);
    }
    std::vector<std::uint8_t> framed;
    // The length words and data are framed in memory first and handed over in a single write.
    append_record(framed, data);
    std::ostream& os = it->second.rec_out->os;
    os.write(reinterpret_cast<const char*>(framed.data()), static_cast<std::streamsize>(framed.size()));
    if (!os || it->second.rec_out->buf.error() != 0) write_failed(unit, it->second);
}

void rewind(int unit) {
    if (RecordReader* r = reader(unit)) r->rewind();
}

std::string file_name(int unit) {
    auto it = table().find(unit);
    return it == table().end() ? std::string() : it->second.path;
}

bool flush_all() {
    bool ok = true;
    // Goes on after a failure, so that every unit is flushed and each failure gets its own report.
    for (auto& [n, u] : table())
        if (!finish(n, u, false)) ok = false;
    for (int n : {kStdout, kStderr})
        if (!finish_console(n)) ok = false;
    return ok;
}

bool close_all() {
    bool ok = true;
    // Files first, standard error last, so that every failure can still be reported.
    for (auto& [n, u] : table())
        if (!finish(n, u, true)) ok = false;
    // The outputs are closed by now, so destroying the entries has nothing left to write.
    table().clear();
    for (int n : {kStdout, kStderr})
        if (!finish_console(n)) ok = false;
    return ok;
}

void reset() {
    // Closes without reporting or throwing. The folder is not touched and stays in force for the
    // thread.
    for (auto& [n, u] : table())
        if (OutStream* s = out_stream(u)) s->buf.close();
    table().clear();
    captures().clear();
    unit_state().out->buf.flush_partial();
    unit_state().err->buf.flush_partial();
}

// Streams point at the buffers beside them. Moving is sound because the maps keep their nodes and
// the console streams sit behind pointers, so no such object changes its address. Unfinished
// console lines go along with their registry.
void swap_with_thread(UnitState& s) { std::swap(s, live); }

void set_folder(const std::string& folder) { unit_state().folder = folder; }

void capture(int unit, std::string* sink) {
    if (sink == nullptr) {
        captures().erase(unit);
        return;
    }
    // The string stays the caller's and must live until the capture ends. A second call for the
    // same unit just switches to the new string.
    captures()[unit].buf.sink = sink;
}

bool read_terminal_line(std::string& line) {
    // A prompt without a newline would otherwise still sit in the thread's buffer while the read
    // waits.
    flush_all();
    return static_cast<bool>(std::getline(std::cin, line));
}

}  // namespace mx::units
