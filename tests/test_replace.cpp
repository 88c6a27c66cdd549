// Replacing a file from a writer: in pieces, by name, and what is refused;
// the target is whole or untouched and no temporary file is left.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "io/replace.h"
#include "tests/support/paths.h"

namespace {

namespace fs = std::filesystem;

// The span only borrows the string's storage, so the string must outlive every use of it. A
// temporary such as large_piece(i) lasts to the end of the full expression, which covers the put
// call it is passed to.
std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// 700 KiB of one letter.
std::string large_piece(int i) { return std::string(700 << 10, static_cast<char>('a' + i)); }

// Temporaries are recognised by a leading dot in the name. Other leftovers, such as the "moved"
// file of the swapped-name case, do not count, and subdirectories are not searched.
bool no_temporary(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string()[0] == '.') return false;
    return true;
}

TEST(ReplaceFile, WritersInPiecesAndByNameAndWhatIsRefused) {
    struct Case {
        const char* what;
        bool target_is_link;
        // The directory is passed as well as the path so that a case can put other entries beside
        // the target.
        std::function<bool(const fs::path& dir, const std::string& path, std::string* error)> write;
        bool ok;
        std::string contents;  // of the target afterwards
        std::string error;     // part of the message when refused
    };
    const Case cases[] = {
        {"pieces", false,
         [](const fs::path&, const std::string& path, std::string* error) {
             return mx::replace_file_with(
                 path, [](const mx::ByteSink& put) { return put(bytes("new ")) && put(bytes("text\n")); }, error);
         },
         true, "new text\n", ""},
        {"large pieces, each sent to the disk as it comes", false,
         [](const fs::path&, const std::string& path, std::string* error) {
             return mx::replace_file_with(
                 path,
                 [](const mx::ByteSink& put) {
                     // Five pieces of 700 KiB make 3500 KiB; each piece has its own letter, so a
                     // lost, repeated or reordered one shows in the comparison.
                     for (int i = 0; i < 5; ++i)
                         if (!put(bytes(large_piece(i)))) return false;
                     return true;
                 },
                 error);
         },
         true, large_piece(0) + large_piece(1) + large_piece(2) + large_piece(3) + large_piece(4), ""},
        {"a writer that fails", false,
         [](const fs::path&, const std::string& path, std::string* error) {
             // The piece is handed over first and only then does the writer report failure, so the
             // refusal comes after data has been written and "old" must still survive.
             return mx::replace_file_with(path, [](const mx::ByteSink& put) { return put(bytes("half")) && false; },
                                          error);
         },
         false, "old\n", "cannot write"},
        {"by name", false,
         [](const fs::path&, const std::string& path, std::string* error) {
             return mx::replace_file_by_name(
                 path, [](const std::string& tmp) { return static_cast<bool>(std::ofstream(tmp) << "named\n"); },
                 error);
         },
         true, "named\n", ""},
        {"a temporary name swapped for a link", false,
         [](const fs::path& dir, const std::string& path, std::string* error) {
             return mx::replace_file_by_name(
                 path,
                 [&dir](const std::string& tmp) {
                     // The rename throws unless the temporary file already exists when the
                     // callback is called.
                     fs::rename(tmp, dir / "moved");
                     fs::create_symlink(dir / "victim", tmp);
                     // Writing through the link creates "victim" and succeeds, so the callback
                     // returns true and the refusal has to come from replace_file_by_name itself.
                     return static_cast<bool>(std::ofstream(tmp) << "through the link\n");
                 },
                 error);
         },
         false, "old\n", "was replaced while it was written"},
        {"a link under the target's name", true,
         [](const fs::path&, const std::string& path, std::string* error) {
             return mx::replace_file(path, bytes("new\n"), error);
         },
         false, "old\n", "not a regular file"},
    };
    for (const Case& c : cases) {
        mxtest::TempDir dir;
        const fs::path target = dir.path() / "t.txt", held = dir.path() / "held.txt";
        // In the link case the old text goes into held.txt, and reading the target follows the
        // link to it.
        std::ofstream(c.target_is_link ? held : target) << "old\n";
        if (c.target_is_link) fs::create_symlink(held, target);
        std::string error;
        EXPECT_EQ(c.write(dir.path(), target.string(), &error), c.ok) << c.what;
        EXPECT_EQ(mxtest::read_file(target), c.contents) << c.what;
        if (!c.ok) {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        }
        // The contents would read the same from a regular file holding the old text, so that the
        // link itself survived is checked separately.
        if (c.target_is_link) {
            EXPECT_TRUE(fs::is_symlink(target)) << c.what;
        }
        EXPECT_TRUE(no_temporary(dir.path())) << c.what;
    }
}

}  // namespace
