#include "io/units.h"

#include <fstream>
#include <iostream>
#include <map>
#include <streambuf>

namespace mx::units {

namespace {

struct Unit {
    std::string path;
    std::unique_ptr<std::ofstream> text_out;
    std::unique_ptr<RecordReader> rec_in;
    std::unique_ptr<std::ofstream> rec_out;
};

// Text that a test asked to see instead of the console or file.
class StringBuf : public std::streambuf {
public:
    std::string* sink = nullptr;

protected:
    int_type overflow(int_type ch) override {
        if (ch != traits_type::eof()) sink->push_back(static_cast<char>(ch));
        return ch;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        sink->append(s, static_cast<std::size_t>(n));
        return n;
    }
};
struct CaptureStream {
    StringBuf buf;
    std::ostream os{&buf};
};

std::map<int, Unit>& table() {
    static std::map<int, Unit> t;
    return t;
}
std::map<int, CaptureStream>& captures() {
    static std::map<int, CaptureStream> c;
    return c;
}

std::string default_name(int unit) { return "fort." + std::to_string(unit); }

}  // namespace

int open_text_output(int unit, const std::string& path) {
    close(unit);
    auto f = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::trunc);
    if (!*f) return 1;
    Unit& u = table()[unit];
    u.path = path;
    u.text_out = std::move(f);
    return 0;
}

int open_record_input(int unit, const std::string& path) {
    close(unit);
    auto f = std::make_unique<std::ifstream>(path, std::ios::in | std::ios::binary);
    if (!*f) return 1;
    Unit& u = table()[unit];
    u.path = path;
    u.rec_in = std::make_unique<RecordReader>(std::move(f));
    return 0;
}

int open_record_output(int unit, const std::string& path, bool append) {
    close(unit);
    auto mode = std::ios::out | std::ios::binary | (append ? std::ios::app : std::ios::trunc);
    auto f = std::make_unique<std::ofstream>(path, mode);
    if (!*f) return 1;
    Unit& u = table()[unit];
    u.path = path;
    u.rec_out = std::move(f);
    return 0;
}

void close(int unit) {
    auto it = table().find(unit);
    if (it == table().end()) return;
    if (it->second.text_out) it->second.text_out->flush();
    if (it->second.rec_out) it->second.rec_out->flush();
    table().erase(it);
}

bool is_open(int unit) { return table().count(unit) != 0; }

std::ostream& text(int unit) {
    auto c = captures().find(unit);
    if (c != captures().end()) return c->second.os;
    auto it = table().find(unit);
    if (it != table().end() && it->second.text_out) return *it->second.text_out;
    if (unit == kStdout) return std::cout;
    if (unit == kStderr) return std::cerr;
    // An unopened unit goes to fort.N, created by its first write.
    if (open_text_output(unit, default_name(unit)) != 0) return std::cerr;
    return *table()[unit].text_out;
}

void write_line(int unit, std::string_view line) {
    std::ostream& os = text(unit);
    os.write(line.data(), static_cast<std::streamsize>(line.size()));
    os.put('\n');
}

RecordReader* reader(int unit) {
    auto it = table().find(unit);
    if (it == table().end()) return nullptr;
    return it->second.rec_in.get();
}

void write_record(int unit, const std::vector<std::uint8_t>& data) {
    auto it = table().find(unit);
    if (it == table().end() || !it->second.rec_out) {
        // Like a text unit, fort.N starts afresh at its first write.
        if (open_record_output(unit, default_name(unit), false) != 0) return;
        it = table().find(unit);
    }
    std::vector<std::uint8_t> framed;
    append_record(framed, data);
    it->second.rec_out->write(reinterpret_cast<const char*>(framed.data()),
                              static_cast<std::streamsize>(framed.size()));
}

void rewind(int unit) {
    if (RecordReader* r = reader(unit)) r->rewind();
}

std::string file_name(int unit) {
    auto it = table().find(unit);
    return it == table().end() ? std::string() : it->second.path;
}

void flush_all() {
    for (auto& [n, u] : table()) {
        if (u.text_out) u.text_out->flush();
        if (u.rec_out) u.rec_out->flush();
    }
    std::cout.flush();
    std::cerr.flush();
}

void reset() {
    flush_all();
    table().clear();
    captures().clear();
}

void capture(int unit, std::string* sink) {
    if (sink == nullptr) {
        captures().erase(unit);
        return;
    }
    captures()[unit].buf.sink = sink;
}

bool read_terminal_line(std::string& line) { return static_cast<bool>(std::getline(std::cin, line)); }

}  // namespace mx::units
