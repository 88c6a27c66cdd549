/*
 * Reads and writes length-framed binary records and the fields inside them. RecordReader joins the
 * pieces of one record into a byte vector, which a RecordCursor then decodes field by field. In
 * the other direction a RecordBuilder collects encoded fields and append_record() puts the length
 * words around them. Words and reals are built from single bytes by shifts, so the file layout
 * does not depend on the byte order of the machine.
 */
#include "io/records.h"

#include <cstdlib>
#include <cstring>

namespace mx {

namespace {
// `partial` tells an end after one to three bytes from an end with none, which read() needs to
// tell a damaged file from a finished one.
bool read_word(std::istream& in, std::int32_t& w, bool& partial) {
    unsigned char b[4];
    in.read(reinterpret_cast<char*>(b), 4);
    std::streamsize got = in.gcount();
    partial = got > 0 && got < 4;
    if (got != 4) return false;
    // Each byte is widened to unsigned before its shift, so that the top byte never moves into the
    // sign bit of an int.
    w = static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                                  (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24));
    return true;
}
void put_word(std::vector<std::uint8_t>& out, std::int32_t w) {
    auto u = static_cast<std::uint32_t>(w);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((u >> (8 * i)) & 0xffu));
}
}  // namespace

RecordReader::RecordReader(std::unique_ptr<std::istream> in) : in_(std::move(in)) {}

ReadStatus RecordReader::read(std::vector<std::uint8_t>& data) {
    data.clear();
    bool first = true;
    for (;;) {
        std::int32_t lead = 0;
        bool partial = false;
        if (!read_word(*in_, lead, partial)) {
            // The failed read set the stream's fail state; clearing it lets the reader be used
            // again.
            in_->clear();
            return (first && !partial) ? ReadStatus::EndOfFile : ReadStatus::EndInsideRecord;
        }
        first = false;
        // Widened before the negation, because the lowest 32-bit value has no positive counterpart
        // in 32 bits.
        std::int64_t n = lead < 0 ? -static_cast<std::int64_t>(lead) : lead;
        std::size_t old = data.size();
        // Grow in steps so that a damaged length word cannot exhaust memory
        // before the file itself runs out.
        std::int64_t left = n;
        while (left > 0) {
            // At most one mebibyte is added at a time: a length word of 2000000000 in a ten-byte
            // file costs one such step before the read fails.
            std::size_t chunk = static_cast<std::size_t>(left < (1 << 20) ? left : (1 << 20));
            data.resize(old + chunk);
            in_->read(reinterpret_cast<char*>(data.data() + old), static_cast<std::streamsize>(chunk));
            if (in_->gcount() != static_cast<std::streamsize>(chunk)) {
                in_->clear();
                return ReadStatus::EndInsideRecord;
            }
            old += chunk;
            left -= static_cast<std::int64_t>(chunk);
        }
        std::int32_t trail = 0;
        if (!read_word(*in_, trail, partial)) {
            in_->clear();
            return ReadStatus::EndInsideRecord;
        }
        // A negative leading word sends the loop round for the next piece, which is appended to
        // the same data.
        if (lead >= 0) return ReadStatus::Ok;
    }
}

void RecordReader::rewind() {
    // seekg() does nothing on a stream in a failed state, so the state is cleared first.
    in_->clear();
    in_->seekg(0);
}

void append_record(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& data,
                   std::int64_t piece_limit) {
    // A piece length must fit a signed 32-bit word, so a limit outside that range falls back to
    // the largest.
    if (piece_limit < 1 || piece_limit > kMaxPiece) piece_limit = kMaxPiece;
    const std::int64_t total = static_cast<std::int64_t>(data.size());
    std::int64_t pos = 0;
    bool first = true;
    // The body runs once even for empty data, which gives a record of two zero words.
    do {
        std::int64_t n = total - pos < piece_limit ? total - pos : piece_limit;
        bool more = pos + n < total;
        // Ten bytes with a limit of 4 give leading words -4, -4, 2 and trailing words 4, -4, -2.
        put_word(out, static_cast<std::int32_t>(more ? -n : n));
        out.insert(out.end(), data.begin() + pos, data.begin() + pos + n);
        put_word(out, static_cast<std::int32_t>(first ? n : -n));
        pos += n;
        first = false;
    } while (pos < total);
}

bool RecordCursor::take(void* dst, std::size_t n) {
    // Compares with the bytes left, as pos_ + n could wrap. After one short read ok_ stays false,
    // so later fields come out as zero even if they would fit.
    if (!ok_ || d_.size() - pos_ < n) {
        ok_ = false;
        std::memset(dst, 0, n);
        return false;
    }
    std::memcpy(dst, d_.data() + pos_, n);
    pos_ += n;
    return true;
}

std::int32_t RecordCursor::i4() {
    unsigned char b[4];
    take(b, 4);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                                     (static_cast<std::uint32_t>(b[2]) << 16) |
                                     (static_cast<std::uint32_t>(b[3]) << 24));
}

double RecordCursor::r8() {
    unsigned char b[8];
    take(b, 8);
    std::uint64_t u = 0;
    // The last byte is the highest, so it goes in first and is shifted up by the seven that
    // follow.
    for (int i = 7; i >= 0; --i) u = (u << 8) | b[i];
    double v;
    std::memcpy(&v, &u, 8);
    return v;
}

// Any odd word is true, -1 as well as 1.
bool RecordCursor::logical() { return (i4() & 1) != 0; }

std::string RecordCursor::text(int width) {
    std::string s(static_cast<std::size_t>(width), ' ');
    // take() has filled s with zero bytes on a short read; the caller gets blanks instead.
    if (!take(s.data(), s.size())) return std::string(static_cast<std::size_t>(width), ' ');
    return s;
}

RecordBuilder& RecordBuilder::i4(std::int32_t v) {
    put_word(b_, v);
    return *this;
}
RecordBuilder& RecordBuilder::r8(double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i) b_.push_back(static_cast<std::uint8_t>((u >> (8 * i)) & 0xffu));
    return *this;
}
RecordBuilder& RecordBuilder::logical(bool v) { return i4(v ? 1 : 0); }
RecordBuilder& RecordBuilder::text(std::string_view s, int width) {
    for (int i = 0; i < width; ++i) b_.push_back(static_cast<std::uint8_t>(i < static_cast<int>(s.size()) ? s[i] : ' '));
    return *this;
}

}  // namespace mx
