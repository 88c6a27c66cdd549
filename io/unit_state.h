#pragma once
// The unit registry of a thread: its files, its captured units, its folder
// and its partial console lines. Each thread has one; UnitState is one held
// apart from a thread (a context's, while another is in use). Standard
// output and standard error themselves are shared by all threads; each
// thread hands them whole lines only.
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "io/records.h"

namespace mx::units {

// Output on a file descriptor that keeps the first error, so that a failed
// write is reported with its reason however late it is noticed (a full
// disk usually shows only when a buffer is flushed or the file is closed).
class FdBuf : public std::streambuf {
public:
    explicit FdBuf(int fd) : fd_(fd), buf_(65536) {}
    ~FdBuf() override { close(); }
    FdBuf(const FdBuf&) = delete;
    FdBuf& operator=(const FdBuf&) = delete;
    int error() const { return err_; }
    bool flush();  // false once any write has failed
    bool close();  // flushes and closes the descriptor

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override { return flush() ? 0 : -1; }

private:
    bool drain(const char* p, std::size_t n);
    int fd_;
    std::vector<char> buf_;
    std::size_t used_ = 0;
    int err_ = 0;
};
struct OutStream {
    explicit OutStream(int fd) : buf(fd), os(&buf) {}
    FdBuf buf;
    std::ostream os;
};

struct Unit {
    std::string path;
    std::unique_ptr<OutStream> text_out;
    std::unique_ptr<RecordReader> rec_in;
    std::unique_ptr<OutStream> rec_out;
};

// Text that a test asked to see instead of the console or file.
class StringBuf : public std::streambuf {
public:
    std::string* sink = nullptr;

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
};
struct CaptureStream {
    StringBuf buf;
    std::ostream os{&buf};
};

// Gathers a thread's text for a shared console stream and passes it on a
// whole line at a time, so lines of different threads never mix; only a
// flush hands on an unfinished line.
class LineBuf : public std::streambuf {
public:
    explicit LineBuf(std::ostream& console) : console_(console) {}
    void flush_partial();  // hands on an unfinished last line too
    // The reason of the first write to the console that failed (0: none).
    int error() const { return err_; }

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    void pass_lines();
    void note_failure();
    std::ostream& console_;
    std::string pending_;
    int err_ = 0;
};
struct ConsoleStream {
    explicit ConsoleStream(std::ostream& console) : buf(console) {}
    LineBuf buf;
    std::ostream os{&buf};
};

struct UnitState {
    UnitState();
    ~UnitState();
    UnitState(UnitState&&) = default;  // a context's registry swaps with the thread's whole
    UnitState& operator=(UnitState&&) = default;

    std::map<int, Unit> table;
    std::map<int, CaptureStream> captures;
    // Relative file names are taken from here ("" = the working directory).
    std::string folder;
    std::unique_ptr<ConsoleStream> out, err;
};

// Exchanges `s` with the registry of this thread.
void swap_with_thread(UnitState& s);

}  // namespace mx::units
