#include "io/units.h"

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <streambuf>
#include <utility>

#include "io/unit_state.h"

namespace mx::units {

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
    if (std::char_traits<char>::find(s, static_cast<std::size_t>(n), '\n') != nullptr) pass_lines();
    return n;
}
// An explicit flush (a prompt before a read) hands on the unfinished line.
int LineBuf::sync() {
    flush_partial();
    return 0;
}
// One write for each line (a synchronised standard stream keeps one write whole).
void LineBuf::pass_lines() {
    std::size_t begin = 0;
    for (std::size_t nl = pending_.find('\n'); nl != std::string::npos; nl = pending_.find('\n', begin)) {
        console_.write(pending_.data() + begin, static_cast<std::streamsize>(nl + 1 - begin));
        begin = nl + 1;
    }
    pending_.erase(0, begin);
}
void LineBuf::flush_partial() {
    if (!pending_.empty()) console_.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
    pending_.clear();
    console_.flush();
}

UnitState::UnitState()
    : out(std::make_unique<ConsoleStream>(std::cout)), err(std::make_unique<ConsoleStream>(std::cerr)) {}
UnitState::~UnitState() {
    out->buf.flush_partial();
    err->buf.flush_partial();
}

namespace {

thread_local UnitState live;

UnitState& unit_state() { return live; }
std::map<int, Unit>& table() { return unit_state().table; }
std::map<int, CaptureStream>& captures() { return unit_state().captures; }

// A relative name is taken from the thread's folder when it has one.
std::string in_folder(const std::string& path) {
    const std::string& folder = unit_state().folder;
    if (folder.empty() || path.empty() || path.front() == '/') return path;
    return folder + "/" + path;
}

std::string default_name(int unit) { return "fort." + std::to_string(unit); }

}  // namespace

int open_text_output(int unit, const std::string& path) {
    close(unit);
    auto f = std::make_unique<std::ofstream>(in_folder(path), std::ios::out | std::ios::trunc);
    if (!*f) return 1;
    Unit& u = table()[unit];
    u.path = path;
    u.text_out = std::move(f);
    return 0;
}

int open_record_input(int unit, const std::string& path) {
    close(unit);
    auto f = std::make_unique<std::ifstream>(in_folder(path), std::ios::in | std::ios::binary);
    if (!*f) return 1;
    Unit& u = table()[unit];
    u.path = path;
    u.rec_in = std::make_unique<RecordReader>(std::move(f));
    return 0;
}

int open_record_input(int unit, std::vector<std::uint8_t> bytes) {
    close(unit);
    auto in = std::make_unique<std::istringstream>(std::string(bytes.begin(), bytes.end()), std::ios::binary);
    Unit& u = table()[unit];
    u.rec_in = std::make_unique<RecordReader>(std::move(in));
    return 0;
}

int open_record_output(int unit, const std::string& path, bool append) {
    close(unit);
    auto mode = std::ios::out | std::ios::binary | (append ? std::ios::app : std::ios::trunc);
    auto f = std::make_unique<std::ofstream>(in_folder(path), mode);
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
    if (unit == kStdout) return unit_state().out->os;
    if (unit == kStderr) return unit_state().err->os;
    // An unopened unit goes to fort.N, created by its first write.
    if (open_text_output(unit, default_name(unit)) != 0) return unit_state().err->os;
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
    unit_state().out->buf.flush_partial();
    unit_state().err->buf.flush_partial();
}

void reset() {
    flush_all();
    table().clear();
    captures().clear();
}

void swap_with_thread(UnitState& s) {
    std::swap(s.table, live.table);
    std::swap(s.captures, live.captures);
    std::swap(s.folder, live.folder);
    std::swap(s.out, live.out);
    std::swap(s.err, live.err);
}

void set_folder(const std::string& folder) { unit_state().folder = folder; }

void capture(int unit, std::string* sink) {
    if (sink == nullptr) {
        captures().erase(unit);
        return;
    }
    captures()[unit].buf.sink = sink;
}

bool read_terminal_line(std::string& line) { return static_cast<bool>(std::getline(std::cin, line)); }

}  // namespace mx::units
