#include "probe/devicedb.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "probe/report.h"
#include "probe_fixture.h"

namespace {

struct ParseCase {
    const char* line;
    int result;
    uint16_t bus, address, size, span;
    const char* description;
};

class DbParseLine : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DbParseLine, GivesEntryCommentOrError) {
    const ParseCase& c = GetParam();
    DeviceEntry e{};
    ASSERT_EQ(db_parse_line(&e, c.line), c.result) << c.line;
    if (c.result == 1) {
        EXPECT_EQ(e.bus, c.bus);
        EXPECT_EQ(e.address, c.address);
        EXPECT_EQ(e.size, c.size);
        EXPECT_EQ(e.span, c.span);
        EXPECT_STREQ(e.description, c.description);
    }
    std::free(e.description);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DbParseLine,
    ::testing::Values(
        ParseCase{"; console lines\n", 0, 0, 0, 0, 0, nullptr},
        ParseCase{"Q,17560,10,DLV11 console\n", 1, 0, 017560, 010, 0, "DLV11 console"},
        ParseCase{"U,17546,2, KW11-L clock ; line clock\n", 1, DB_UNIBUS, 017546, 2, 0,
                  " KW11-L clock "},
        ParseCase{"B,17776,2,PSW\n", 1, DB_BOTH, 017776, 2, 0, "PSW"},
        ParseCase{"QR,16500,10,40,DLV11-J line, any of four\n", 1, DB_REPEAT, 016500, 010, 040,
                  "DLV11-J line, any of four"},
        ParseCase{"UR x,  100 junk, 10 ,40,serial\n", 1, DB_UNIBUS | DB_REPEAT, 0100, 010, 040,
                  "serial"},
        // The description may be empty; the comma before it may not be missing.
        ParseCase{"Q,17560,10,\n", 1, 0, 017560, 010, 0, ""},
        ParseCase{"Q,17560,10 console\n", -1, 0, 0, 0, 0, nullptr},
        // A repeated device needs three numbers; the third may come from an
        // octal description that holds a comma.
        ParseCase{"UR,100,10,serial\n", -1, 0, 0, 0, 0, nullptr},
        ParseCase{"UR,100,10,7 lines,x\n", 1, DB_UNIBUS | DB_REPEAT, 0100, 010, 7, "x"},
        // Bus letters are upper case only; blank or empty lines are errors.
        ParseCase{"u,100,2,x\n", -1, 0, 0, 0, 0, nullptr},
        ParseCase{" Q,100,2,x\n", -1, 0, 0, 0, 0, nullptr},
        ParseCase{"\n", -1, 0, 0, 0, 0, nullptr}, ParseCase{"Q,,2,x\n", -1, 0, 0, 0, 0, nullptr},
        // A number of 30 digits keeps its low 16 bits.
        ParseCase{"Q,777777777777777777777777777777,2,x\n", 1, 0, 0177777, 2, 0, "x"}));

class DbLoad : public ScratchDirTest {};

TEST_F(DbLoad, MissingFileIsReported) {
    int16_t n = 0;
    EXPECT_EQ(capture_stdout([&] { n = db_load(); }),
              "\nerror opening file: device.db: No such file or directory");
    EXPECT_EQ(n, -1);
}

TEST_F(DbLoad, ErrorLineIsNumberedCountingCommentsAndEntriesBeforeItStay) {
    write_file("device.db",
               "; header\r\nQ,17560,10,console\r\n;\r\nq,17546,2,clock\r\nQ,0,2,x\r\n");
    int16_t n = 0;
    EXPECT_EQ(capture_stdout([&] { n = db_load(); }), "\nerror parsing database file on line 4");
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(db_entries[0].description, "console");  // CR LF read as LF
}

TEST_F(DbLoad, CommentsOnlyGiveNoEntries) {
    write_file("device.db", "; a\n; b\n");
    int16_t n = -5;
    EXPECT_EQ(capture_stdout([&] { n = db_load(); }), "");
    EXPECT_EQ(n, 0);
}

TEST_F(DbLoad, FullTableIsReportedAfterTheHundredthEntryEvenAtTheEnd) {
    std::string text;
    for (int i = 0; i < 100; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "B,%o,2,dev\n", unsigned(2 * i));  // octal offsets
        text += line;
    }
    write_file("device.db", text);
    int16_t n = 0;
    EXPECT_EQ(capture_stdout([&] { n = db_load(); }),
              "\nmax allocated db space used before end of file");
    EXPECT_EQ(n, 100);

    write_file("device.db", text + "B,1000,2,one too many\n");
    EXPECT_EQ(capture_stdout([&] { n = db_load(); }),
              "\nmax allocated db space used before end of file");
    EXPECT_EQ(n, 100);
}

TEST_F(DbLoad, LongLineIsParsedInPieces) {
    // 300 characters of description: the first 255 form the entry, the rest
    // is read as the next line and does not start with a bus letter.
    write_file("device.db", "Q,100,2," + std::string(300, 'd') + "\n");
    int16_t n = 0;
    EXPECT_EQ(capture_stdout([&] { n = db_load(); }), "\nerror parsing database file on line 2");
    ASSERT_EQ(n, 1);
    EXPECT_EQ(std::string(db_entries[0].description).size(), 255u - 8u);
}

// The parser itself prints nothing and leaves the device table alone: it
// hands back the entries and the messages.
TEST_F(DbLoad, ParserHandsBackEntriesAndMessagesAndPrintsNothing) {
    db_reset();
    write_file("device.db", "Q,17560,10,console\nq,17546,2,clock\n");
    DeviceEntry entries[DB_MAX_ENTRIES] = {};
    DbMessages messages;
    int16_t n = 0;
    EXPECT_EQ(capture_stdout([&] { n = db_read_file("device.db", entries, &messages); }), "");
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(entries[0].description, "console");
    ASSERT_EQ(messages.count, 1);
    EXPECT_STREQ(messages.text[0], "error parsing database file on line 2");
    EXPECT_EQ(db_count, 0);
    EXPECT_EQ(db_entries[0].description, nullptr);
    db_free_entries(entries, n);
    EXPECT_EQ(entries[0].description, nullptr);

    EXPECT_EQ(capture_stdout([&] { n = db_read_file("absent.db", entries, &messages); }), "");
    EXPECT_EQ(n, -1);
    ASSERT_EQ(messages.count, 1);
    EXPECT_STREQ(messages.text[0], "error opening file: absent.db: No such file or directory");
}

}  // namespace
