// Text files read as DOS text mode reads them: CR LF as LF, a lone CR kept,
// Ctrl-Z ends the file, every other byte passes; read errors stay errors.
#include "host/textfile.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/host/tool_harness.h"

namespace {

// Reads a whole text stream with reads of chunk bytes.
std::string read_all(FILE* f, size_t chunk) {
    std::string s;
    std::string buf(chunk, '\0');
    size_t n;
    while ((n = std::fread(buf.data(), 1, chunk, f)) > 0)
        s.append(buf, 0, n);
    return s;
}

std::string read_text(const std::string& bytes, size_t chunk = 4096) {
    std::string path = tool_harness::write_file("text.txt", bytes);
    FILE* f = host_fopen_text(path.c_str());
    EXPECT_NE(f, nullptr);
    if (!f) return "";
    std::string s = read_all(f, chunk);
    EXPECT_FALSE(std::ferror(f));
    std::fclose(f);
    return s;
}

}  // namespace

TEST(pc_base_textfile, LineEndsAndCtrlZ) {
    const struct {
        const char* what;
        std::string in;
        std::string out;
    } cases[] = {
        {"CR LF reads as LF", "a\r\nb\r\n", "a\nb\n"},
        {"LF alone stays", "a\nb", "a\nb"},
        {"a lone CR is kept", "a\rb\r", "a\rb\r"},
        {"CR CR LF keeps the first CR", "a\r\r\nb", "a\r\nb"},
        {"LF CR is no pair", "a\n\rb", "a\n\rb"},
        {"Ctrl-Z ends the file",
         "ab\x1a"
         "cd\r\n",
         "ab"},
        {"Ctrl-Z right after a CR",
         "ab\r\x1a"
         "cd",
         "ab\r"},
        {"Ctrl-Z first: an empty file",
         "\x1a"
         "abc",
         ""},
        {"empty file", "", ""},
    };
    for (auto& c : cases) {
        EXPECT_EQ(read_text(c.in), c.out) << c.what;
        EXPECT_EQ(read_text(c.in, 1), c.out) << c.what << " (byte by byte)";
    }
}

TEST(pc_base_textfile, BinaryBytesPass) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        if (b != '\r' && b != 0x1a) all += char(b);
    }
    EXPECT_EQ(read_text(all + all), all + all);
}

TEST(pc_base_textfile, PairsAcrossReadBoundaries) {
    // CR LF pairs at every offset of the stream's own buffer.
    std::string in, out;
    for (int i = 0; i < 20000; ++i) {
        std::string line(size_t(i % 37), char('a' + i % 26));
        in += line + "\r\n";
        out += line + "\n";
    }
    EXPECT_EQ(read_text(in), out);
    EXPECT_EQ(read_text(in, 8191), out);
}

// The reader takes the file in blocks of 64 KiB: a pair, a lone CR and a
// Ctrl-Z each right at a block's end.
TEST(pc_base_textfile, ByteAtTheEndOfABlock) {
    const size_t block = 65536;
    const std::string fill(block - 1, 'x');
    EXPECT_EQ(read_text(fill + "\r\nz"), fill + "\nz");
    EXPECT_EQ(read_text(fill + "\rz"), fill + "\rz");
    EXPECT_EQ(read_text(fill + "\r"), fill + "\r");
    EXPECT_EQ(read_text(fill + "a\x1a" + "more"), fill + "a");
    EXPECT_EQ(read_text(fill + "a" + fill + "\r\x1a" + "b"), fill + "a" + fill + "\r");
}

TEST(pc_base_textfile, LinesWithFgetsAndGetline) {
    std::string path = tool_harness::write_file("lines.txt",
                                                "one\r\ntwo\rstill two\r\n\x1a"
                                                "three\r\n");
    FILE* f = host_fopen_text(path.c_str());
    ASSERT_NE(f, nullptr);
    char* line = nullptr;
    size_t cap = 0;
    ASSERT_GT(getline(&line, &cap, f), 0);
    EXPECT_STREQ(line, "one\n");
    ASSERT_GT(getline(&line, &cap, f), 0);
    EXPECT_STREQ(line, "two\rstill two\n");
    EXPECT_EQ(getline(&line, &cap, f), -1);
    EXPECT_TRUE(std::feof(f));
    EXPECT_FALSE(std::ferror(f));
    std::free(line);
    std::fclose(f);
}

TEST(pc_base_textfile, MissingFileAndReadError) {
    EXPECT_EQ(host_fopen_text(tool_harness::missing_file("nothing.txt").c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);

    // A folder opens on this host but cannot be read: that is an error,
    // not an empty file.
    FILE* f = host_fopen_text(tool_harness::scratch_dir().c_str());
    if (f) {
        char buf[16];
        EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 0u);
        EXPECT_TRUE(std::ferror(f));
        std::fclose(f);
    }
}

TEST(pc_base_textfile, WrappedStreamStaysOpen) {
    std::string path = tool_harness::write_file("wrapped.txt", "x\r\ny");
    FILE* raw = std::fopen(path.c_str(), "rb");
    ASSERT_NE(raw, nullptr);
    FILE* f = host_text_stream(raw);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_all(f, 64), "x\ny");
    std::fclose(f);
    // The wrapped stream is still usable.
    std::rewind(raw);
    EXPECT_EQ(std::fgetc(raw), 'x');
    std::fclose(raw);
}
