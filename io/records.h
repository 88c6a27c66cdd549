#pragma once
// Sequential binary record files: each piece is a 4-byte little-endian
// length word, the data, and a trailing length word. A record longer than
// the piece limit is split; a negative leading word means "another piece
// follows", a negative trailing word "a piece preceded this one".
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mx {

constexpr std::int64_t kMaxPiece = 2147483647;

enum class ReadStatus {
    Ok,
    EndOfFile,      // end of file exactly where a record must begin
    EndInsideRecord // the file ends inside a record
};

class RecordReader {
public:
    explicit RecordReader(std::unique_ptr<std::istream> in);
    // Reads the next whole record (all pieces, trailing words skipped unchecked).
    ReadStatus read(std::vector<std::uint8_t>& data);
    void rewind();

private:
    std::unique_ptr<std::istream> in_;
};

// Frames one record, splitting it into pieces of at most piece_limit bytes.
void append_record(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& data,
                   std::int64_t piece_limit = kMaxPiece);

// Field-by-field decoding of one record's data; any read past the end marks
// the record short (ok() false), so a caller checks once after its fields.
class RecordCursor {
public:
    explicit RecordCursor(const std::vector<std::uint8_t>& data) : d_(data) {}
    std::int32_t i4();
    double r8();
    bool logical();               // lowest bit of a 4-byte word
    std::string text(int width);  // raw bytes, blanks kept
    bool ok() const { return ok_; }
    std::size_t remaining() const { return ok_ ? d_.size() - pos_ : 0; }

private:
    bool take(void* dst, std::size_t n);
    const std::vector<std::uint8_t>& d_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// Little-endian field encoding for writers.
class RecordBuilder {
public:
    RecordBuilder& i4(std::int32_t v);
    RecordBuilder& r8(double v);
    RecordBuilder& logical(bool v);
    RecordBuilder& text(std::string_view s, int width);  // blank-padded or cut
    const std::vector<std::uint8_t>& bytes() const { return b_; }
    std::vector<std::uint8_t>& bytes() { return b_; }

private:
    std::vector<std::uint8_t> b_;
};

}  // namespace mx
