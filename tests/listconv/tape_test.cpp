// framlet on absolute-loader (paper-tape) images: by content or with -b,
// every data block into deposit lines, the start address into the go line,
// and a broken tape refused with the offset of the block at fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "listconv/listconv.h"
#include "tests/host/tool_harness.h"
#include "tests/listconv/upload_image.h"

using tool_harness::Result;
using upload_image::fixture;

namespace {

Result framlet(const std::vector<std::string>& args) {
    return tool_harness::run(tool_harness::program("framlet"), args);
}

// One block: 001 000, count, address, data, checksum.
std::string block(uint16_t address, const std::string& data) {
    // The count covers the six header bytes and the data but not the checksum. Four data bytes
    // give a count of 10 and a block of 11 bytes.
    const size_t count = 6 + data.size();
    std::string b = {
        1, 0, char(count & 0xFF), char(count >> 8), char(address & 0xFF), char(address >> 8)};
    b += data;
    uint8_t sum = 0;
    // The sum is kept to eight bits, and each char is made unsigned first, since char may be
    // signed.
    for (char c : b)
        sum = uint8_t(sum + uint8_t(c));
    // The checksum brings the sum of all the block's bytes to 0 modulo 256. For address 01000 with
    // the data 1, 2, 3, 4 the sum is 23, so the checksum is 233.
    b += char(uint8_t(-sum));
    return b;
}
// A block without data has a count of exactly 6, which marks the end of the tape; its address
// field is then the start address.
std::string end_block(uint16_t start) {
    return block(start, "");
}
// Built by count, because a string literal would end at its first zero byte.
const std::string kLeader(8, '\0');

}  // namespace

// framlet's output leaves in memory exactly the bytes of the tape.
TEST(framlet_tape, FixtureTapesByContentAndByOption) {
    for (const char* name : {"hello", "echo"}) {
        const std::string raw = upload_image::read_bytes(fixture(std::string(name) + ".bin"));
        // read_bytes returns an empty string for a file it cannot open, so a missing fixture is
        // caught here and not as a puzzling mismatch later.
        ASSERT_FALSE(raw.empty()) << name;
        const upload_image::Tape tape = upload_image::tape(raw);
        // By content under any name; with -b also in list mode's company.
        const std::string lda = tool_harness::write_file(std::string(name) + ".lda", raw);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{fixture(std::string(name) + ".bin")},
              std::vector<std::string>{lda, "-b"}}) {
            Result r = framlet(args);
            ASSERT_EQ(r.status, 0) << name << r.err;
            EXPECT_EQ(r.err, "") << name;
            // Fifteen characters take in the first deposit line and both newlines around it, which
            // also shows that no message comes before it.
            EXPECT_EQ(r.out.substr(0, 15),
                      name[0] == 'h' ? "\n001000/012706\n" : "\n002000/012706\n");
            const upload_image::Image image = upload_image::upload(r.out);
            // Here the maps must be equal in both directions: no word of the tape may be missing
            // and none added.
            EXPECT_EQ(image.words, upload_image::tape_words(tape)) << name;
            EXPECT_EQ(image.deposits, int(image.words.size())) << name;
            EXPECT_TRUE(image.other.empty()) << name;
            EXPECT_EQ(image.go, tape.start) << name;
        }
    }
}

TEST(framlet_tape, BlocksAndStartAddresses) {
    // Here out is the complete standard output, while note is a part of standard error, or empty
    // if that must be silent.
    struct Case {
        const char* what;
        std::string tape;
        std::vector<std::string> options;
        std::string out;
        std::string note;
    } cases[] = {
        {"two blocks that follow on",
         kLeader + block(01000, "\x01\x02\x03\x04") + block(01004, "\x05\x06") + end_block(01000) +
             kLeader,
         {},
         "\n001000/001001\n002003\n003005\n!001000",
         ""},
        {"an odd-length block pairs with the next",
         block(01000, "\x01\x02\x03") + block(01003, std::string("\x04", 1)) + end_block(01002),
         {},
         "\n001000/001001\n002003\n!001002",
         ""},
        {"an odd start address does not start",
         block(0, std::string("\0\0", 2)) + end_block(1),
         {},
         "\n000000/000000",
         ""},
        {"-n leaves the go line out",
         block(02000, "\x10\x20") + end_block(02000),
         {"-n"},
         "\n002000/020020",
         ""},
        {"a lone byte at the end is completed with 0",
         block(01000, "\x01\x02\x03") + end_block(01000),
         {},
         "\n001000/001001\n000003\n!001000",
         "the byte 003 at 001002 has no partner"},
        {"a block at an odd address",
         block(01001, "\x07") + end_block(01000),
         {},
         "\n001000/003400\n!001000",
         "the byte 007 at 001001 has no partner at 001000"},
    };
    // Blocks are joined by address, not one by one: 003 at 001002 pairs with 004 from the next
    // block to make 002003, and a block that follows on needs no new address. The lone 007 at
    // 001001 becomes the high half of 003400 at 001000. An odd start address gives neither go line
    // nor note.
    for (const auto& c : cases) {
        std::vector<std::string> args = {tool_harness::write_file("t.bin", c.tape)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Result r = framlet(args);
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.status, 0) << c.what << r.err;
        if (c.note.empty()) {
            EXPECT_EQ(r.err, "") << c.what;
        } else {
            EXPECT_NE(r.err.find(c.note), std::string::npos) << c.what << ": " << r.err;
        }
    }
}

// Each broken tape gives nothing on standard output, a message naming the
// block's byte offset (decimal and octal), and status 1.
TEST(framlet_tape, BrokenTapesAreRefused) {
    const std::string good = block(01000, "\x01\x02\x03\x04");  // 11 bytes
    std::string bad_sum = good;
    // Changes the second data byte from 2 to 3 and leaves the checksum as it was.
    bad_sum[7] ^= 1;
    std::string bad_start = good;
    // This upsets the checksum too, yet the expected message is about the block's beginning, so
    // that has to be tested first.
    bad_start[1] = 5;
    std::string small_count = block(01000, "");
    small_count[2] = 5;
    // The count went down by one, so the checksum goes up by one. The sum still comes out right,
    // and the count is the only thing wrong with the block.
    small_count[6] = char(uint8_t(small_count[6]) + 1);
    struct Case {
        const char* what;
        std::string tape;
        std::string message;
    } cases[] = {
        {"bad checksum", kLeader + bad_sum + end_block(01000),
         "the block at byte offset 8 (octal 10) has a bad checksum"},
        {"bad checksum in the second block", good + bad_sum + end_block(01000),
         "the block at byte offset 11 (octal 13) has a bad checksum"},
        {"data cut short", good + good.substr(0, 9),
         "the block at byte offset 11 (octal 13) is cut short"},
        {"header cut short", good + std::string("\x01\x00\x0a", 3),
         "the block at byte offset 11 (octal 13) is cut short"},
        {"checksum missing", good.substr(0, 10),
         "the block at byte offset 0 (octal 0) is cut short"},
        {"no 001 000 at a block", bad_start + end_block(01000),
         "the block at byte offset 0 (octal 0) does not begin with 001 000"},
        {"text is no tape", std::string("\x01hello\n"),
         "the block at byte offset 0 (octal 0) does not begin with 001 000"},
        {"byte count below 6", good + small_count,
         "the block at byte offset 11 (octal 13) has a byte count below 6"},
        {"no end block", kLeader + good + kLeader, "the tape ends without an end block"},
        {"leader only", kLeader, "the tape ends without an end block"},
        {"an end block only", end_block(01000), "the tape holds no data block"},
    };
    // The offsets count from the start of the file, leader included: 8 behind the leader, 11
    // behind one good block. No -b is given, so these files must be taken for tapes by their
    // content, even the one of zeros only.
    for (const auto& c : cases) {
        Result r = framlet({tool_harness::write_file("bad.bin", c.tape)});
        EXPECT_EQ(r.status, LST_EXIT_BAD_INPUT) << c.what;
        // Several cases begin with a good block, so the output must wait until the whole tape has
        // been checked.
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    }
    // -b on a listing: read as a tape, refused.
    Result r = framlet({fixture("hello.lst"), "-b"});
    EXPECT_EQ(r.status, LST_EXIT_BAD_INPUT);
    EXPECT_NE(r.err.find("does not begin with 001 000"), std::string::npos) << r.err;
}
