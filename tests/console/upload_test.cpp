// ALT-U: command files uploaded into the simulated PDP-11 through ODT.
#include "kelmo/upload.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/odt.h"
#include "console/progress.h"
#include "console/status.h"
#include "console/terminal.h"
#include "kelmo/console.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "pdp11/sim_line.h"
#include "tests/common/tmux.h"
#include "tests/console/rig.h"

namespace {

// Feeds a long run of keys into the 16-key BIOS buffer as room appears.
struct KeyFeeder {
    std::vector<uint16_t> keys;
    size_t next = 0;
};
KeyFeeder feeder;
void feed_step(uint64_t) {
    while (feeder.next < feeder.keys.size() && pc_keyboard_pending() < 8)
        pc_keyboard_push(feeder.keys[feeder.next++]);
}
const PcPeripheral feeder_peripheral = {feed_step, nullptr, nullptr, nullptr};

// What the row above the key bar shows.
std::string status_row() {
    std::string row = pc_video_row_text(0, win_status_row());
    while (!row.empty() && row.back() == ' ')
        row.pop_back();
    return row;
}

// Eight deposit lines: 1 to 8 into 10000-10016.
std::string eight_deposits() {
    std::string text;
    for (int i = 0; i < 8; ++i) {
        char line[24];
        std::snprintf(line, sizeof line, "%06o/%06o\n", unsigned(010000 + 2 * i), unsigned(i + 1));
        text += line;
    }
    return text;
}

class ConsoleUpload : public ConsoleRig {
  protected:
    void start_sim(const std::string& options = "") { start_at_odt(RigOptions().pdp11(options)); }
    int16_t upload(const std::string& text, const std::string& name = "cmd.txt") {
        return upload_file(text, name);
    }
    uint16_t word_at(uint32_t addr) const { return sim_word(addr); }
};

struct UploadCase {
    const char* name;
    std::string file;
    int16_t result;
    std::string sent;                                  // everything sent to ODT
    std::vector<std::pair<uint32_t, uint16_t>> words;  // memory afterwards
    const char* message;                               // in the window, or ""
};

// Memory at 010000 and up holds each word's own address at power-up.
const UploadCase upload_cases[] = {
    {"ConsecutiveAddressesOpenOnceStoreTwice",
     "1000/1\n1002/2\n",
     0,
     "1000/1\n2\n\r",
     {{01000, 1}, {01002, 2}, {01004, 0177566}},
     ""},
    {"OtherAddressClosesAndReopens",
     "10000/1\n20000/2\n",
     0,
     "10000/1\n\r20000/2\n\r",
     {{010000, 1}, {010002, 010002}, {020000, 2}},
     ""},
    {"RepeatedAddressReopens",
     "10000/1\n10000/5\n",
     0,
     "10000/1\n\r10000/5\n\r",
     {{010000, 5}, {010002, 010002}},
     ""},
    {"ValueAloneGoesToNextLocation",
     "10000/1\n7\n177777\n",
     0,
     "10000/1\n7\n177777\n\r",
     {{010000, 1}, {010002, 7}, {010004, 0177777}},
     ""},
    {"ValueAloneFirstNeedsAddress",
     "5\n10000/1\n",
     0,
     "",
     {{010000, 010000}},
     "Upload error, address required"},
    {"GoLineStartsProgramAndEndsUpload",
     "10000/1\n!1000\n",
     1,
     "10000/1\n\r1000G",
     {{010000, 1}, {010002, 010002}},
     ""},
    {"CommentsAfterValueAndWholeLine",
     "10000/1 ;comment\n;10002/2\n",
     0,
     "10000/1\n\r",
     {{010000, 1}, {010002, 010002}},
     ""},
    {"EmptyAndBlankLinesIgnored",
     "\n\n   \n\t\n10000/4\n",
     0,
     "10000/4\n\r",
     {{010000, 4}, {010002, 010002}},
     ""},
    {"LeadingBlanksBeforeCommentAndGo", "   ;x\n   !1000\n", 1, "1000G", {}, ""},
    {"TabIndentedDepositIsStored", "\t10000/6\n", 0, "10000/6\n\r", {{010000, 6}}, ""},
    {"LongNumbersWithLeadingZeros", "000000010000/0000006\n", 0, "10000/6\n\r", {{010000, 6}}, ""},
    {"BlanksAroundTheSlash", "10000 / 6 ; x\n", 0, "10000/6\n\r", {{010000, 6}}, ""},
    {"FramletsOptionMessagesAreNoLines",
     "\nforcing macro list file conversion\n010000/000001\n"
     "skipping 1st 3 chars if not a comment line\n000002\n",
     0,
     "10000/1\n2\n\r",
     {{010000, 1}, {010002, 2}},
     ""},
    {"LongCommentIsOneLine",
     "10000/1 ;" + std::string(300, 'c') + "\n2\n",
     0,
     "10000/1\n2\n\r",
     {{010000, 1}, {010002, 2}},
     ""},
};

void PrintTo(const UploadCase& c, std::ostream* os) {
    *os << c.name;
}

class ConsoleUploadCases : public ConsoleUpload,
                           public ::testing::WithParamInterface<UploadCase> {};

// The store dialogue alone: the read-back is off (-nv) here.
TEST_P(ConsoleUploadCases, StoresThroughOdt) {
    const UploadCase& c = GetParam();
    start_sim();
    OptionFlags |= OPT_NO_VERIFY;
    EXPECT_EQ(upload(c.file), c.result);
    EXPECT_EQ(tap->sent(), c.sent);
    for (const auto& [addr, value] : c.words)
        EXPECT_EQ(word_at(addr), value) << std::oct << addr;
    if (*c.message) {
        EXPECT_TRUE(window_has(c.message)) << term_text();
    } else {
        EXPECT_FALSE(window_has("Upload error")) << term_text();
    }
    if (c.result != 1) {
        EXPECT_EQ(cur_line[0], '@') << "ends at the prompt";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleUploadCases, ::testing::ValuesIn(upload_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleUpload, RefusedAddressIsUploadErrorAndEnds) {
    start_sim("bits=18");
    EXPECT_EQ(upload("777660/1\n1000/2\n"), UPLOAD_NOT_STORED);
    EXPECT_TRUE(window_has("Upload error, line 1: 777660/000001")) << term_text();
    EXPECT_EQ(word_at(01000), 012737);
    EXPECT_EQ(tap->sent(), "777660/") << "the next line is read but not used";
    EXPECT_EQ(cur_line[0], '@');
}

// What each ODT does with addresses it cannot take as typed, and with a
// start it refuses: nothing lands where the file did not say.
struct OdtFaultCase {
    const char* name;
    const char* sim;   // options of the simulated PDP-11
    std::string file;  // uploaded with the read-back on
    int16_t result;
    std::string message;                               // in the window
    std::string sent;                                  // what went out, "*" unchecked
    std::vector<std::pair<uint32_t, uint16_t>> words;  // memory afterwards
};

const OdtFaultCase odt_fault_cases[] = {
    // The 11/03 rounds an odd address down.
    {"OddAddressOn1103",
     "odt=kd11",
     "1001/012737\n000240\n",
     UPLOAD_LINE_REFUSED,
     "Upload error, line 1: 1001/012737 (an odd address: ODT would round it down)",
     "",
     {{01000, 012737}, {01002, 0101}}},
    // Its ODT drops the high bits: its dialect means a 16-bit machine.
    {"BeyondSixteenBitsOn1103",
     "odt=kd11",
     "201000/100000\n100000\n",
     UPLOAD_LINE_REFUSED,
     "Upload error, line 1: 201000/100000 (beyond 16 bits (ODT 11/03))",
     "",
     {{01000, 012737}, {01002, 0101}}},
    // The 11/23+ keeps 18 address bits: 1001000 would be 1000.  Seen by a
    // step before anything is stored.
    {"CutAddressOn1123",
     "bits=22",
     "1001000/1\n2\n",
     UPLOAD_NOT_STORED,
     "ODT shows 001000 for 01001000: beyond what this ODT reaches",
     "1001000/\n\r",
     {{01000, 012737}, {01002, 0101}, {01001000, 0}}},
    // A start address ODT refuses ("?" after the G) starts nothing.
    {"GoRefused",
     "",
     "10000/1\n!170000\n",
     UPLOAD_NOT_STARTED,
     "Upload error: ODT refused to start at 170000",
     "*",
     {{010000, 1}}},
    // An address ODT refuses is named with what that means.
    {"AddressRefused",
     "bits=16,mmu=0",
     "10000/1\n170000/240\n",
     UPLOAD_NOT_STORED,
     "Upload error, line 2: 170000/000240 (ODT refused 170000: no memory there?)",
     "*",
     {{010000, 1}}},
    // Values alone that run past the end of memory: the word that is not
    // there is named, not an address called missing.
    {"ValuesPastTheEndOfMemory",
     "bits=16,mmu=0",
     "157776/1\n2\n",
     UPLOAD_NOT_STORED,
     "Upload error, line 2: 000002 (ODT refused 160000: no memory there?)",
     "*",
     {{0157776, 1}}},
};

void PrintTo(const OdtFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class ConsoleUploadOdtFaults : public ConsoleUpload,
                               public ::testing::WithParamInterface<OdtFaultCase> {};

TEST_P(ConsoleUploadOdtFaults, NothingLandsElsewhere) {
    const OdtFaultCase& c = GetParam();
    start_sim(c.sim);
    EXPECT_EQ(upload(c.file), c.result);
    EXPECT_TRUE(window_has(c.message)) << term_text();
    if (c.sent != "*") {
        EXPECT_EQ(tap->sent().substr(0, c.sent.size()), c.sent) << tap->sent();
    }
    for (const auto& [addr, value] : c.words)
        EXPECT_EQ(word_at(addr), value) << std::oct << addr;
    EXPECT_EQ(status_row().find(", started at"), std::string::npos) << status_row();
    EXPECT_FALSE(sim->odt().running());
    drain_ticks(3);
    EXPECT_EQ(cur_line[0], '@');
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleUploadOdtFaults, ::testing::ValuesIn(odt_fault_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A paper tape made by today's cross tools goes straight to ALT-U: its
// words are stored and read back, and its start address runs the program.
TEST_F(ConsoleUpload, CrossAssembledTapeUploadsAndStarts) {
    start_sim();
    std::ifstream in(std::string(KELMO_SOURCE_DIR) + "/tests/fixtures/macro11/hello.bin",
                     std::ios::binary);
    const std::string tape((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(tape.empty());
    EXPECT_EQ(upload(tape, "hello.bin"), UPLOAD_STARTED) << term_text();
    EXPECT_FALSE(window_has("Upload error")) << term_text();
    EXPECT_TRUE(window_has("stored and verified")) << term_text();
    drain_ticks(20);
    EXPECT_TRUE(window_has("HELLO, WORLD")) << term_text();
}

// The row shows the upload's result until the next key; then the
// connection line is back.
TEST_F(ConsoleUpload, ConnectionLineComesBackAfterTheResult) {
    start_sim();
    write_file("cmd.txt", "10000/1\n");
    type("cmd.txt\r");
    console_handle_key(KEY_ALT_U);
    ASSERT_NE(status_row().find("stored and verified"), std::string::npos) << status_row();
    console_handle_key('\r');
    char settings[96];
    status_text(settings, sizeof settings);
    EXPECT_EQ(status_row(), settings);
}

TEST_F(ConsoleUpload, EmptyNameReturnsAtOnce) {
    start_sim();
    type("\r");
    EXPECT_EQ(cmd_upload(), 0);
    EXPECT_EQ(tap->sent(), "");
}

TEST_F(ConsoleUpload, EscWhileTypingNameCancels) {
    start_sim();
    write_file("cmd.txt", "10000/1\n");
    type("cmd.txt");
    keys({0x011B});
    EXPECT_EQ(cmd_upload(), 0);
    EXPECT_EQ(tap->sent(), "");
}

// ---- files and lines refused before anything is sent ----------------------------

struct RefusedCase {
    const char* what;
    std::string file;
    int16_t result;
    std::string message;  // in the window
};

// Every case leaves the line untouched and the memory as it was.
TEST_F(ConsoleUpload, FilesAndLinesRefusedBeforeAnythingIsSent) {
    const RefusedCase cases[] = {
        {"a letter O among the digits", "10000/1\n2\nO12345\n4\n", UPLOAD_LINE_REFUSED,
         "Upload error, line 3: O12345"},
        {"a value above 177777", "10000/200000\n", UPLOAD_LINE_REFUSED,
         "Upload error, line 1: 10000/200000 (a value above 177777)"},
        {"a value alone above 177777", "10000/1\n200000\n", UPLOAD_LINE_REFUSED,
         "Upload error, line 2: 200000 (a value above 177777)"},
        {"an address above 22 bits", "20000000/1\n", UPLOAD_LINE_REFUSED,
         "Upload error, line 1: 20000000/1 (an address beyond 22 bits)"},
        {"the all-ones address", "17777777/0\n", UPLOAD_LINE_REFUSED,
         "Upload error, line 1: 17777777/000000 (an odd address"},
        {"a go address above 22 bits", "10000/1\n!20000000\n", UPLOAD_LINE_REFUSED,
         "Upload error, line 2: !20000000 (a start address beyond 22 bits)"},
        {"an odd address", "1001/12737\n240\n", UPLOAD_LINE_REFUSED,
         "Upload error, line 1: 1001/012737 (an odd address: ODT would round it down)"},
        {"an odd address reached by values alone", "10000/1\n2\n11111/3\n", UPLOAD_LINE_REFUSED,
         "Upload error, line 3: 11111/000003 (an odd address"},
        {"an odd go line", "10000/1\n!1001\n", UPLOAD_LINE_REFUSED,
         "Upload error, line 2: !1001 (an odd start address)"},
        {"a go line the PC cannot hold", "10000/1\n!200000\n", UPLOAD_LINE_REFUSED,
         "Upload error, line 2: !200000 (a start address above 177776)"},
        {"a line after the go line", "1300/12345\n!1300\n1302/5\n", UPLOAD_LINE_REFUSED,
         "Upload error, line 3: 1302/000005 (after the go line, which must be the last)"},
        {"text before a deposit", "\nHELLO 10002/3\n", UPLOAD_LINE_REFUSED,
         "Upload error, line 2: HELLO 10002/3"},
        {"text after the value", "10000/1 junk\n", UPLOAD_LINE_REFUSED,
         "Upload error, line 1: 10000/1 junk"},
        {"two slashes", "10000/1/2\n", UPLOAD_LINE_REFUSED, "Upload error, line 1: 10000/1/2"},
        {"a slash without a value", "10000/1\n10002/\n", UPLOAD_LINE_REFUSED,
         "Upload error, line 2: 10002/"},
        {"a slash and text", "10002/x1\n", UPLOAD_LINE_REFUSED, "Upload error, line 1: 10002/x1"},
        {"a go line without an address", "10000/1\n!\n", UPLOAD_LINE_REFUSED,
         "Upload error, line 2: !"},
        {"a TAB before the go line", "10000/1\n\t!1000\n", UPLOAD_LINE_REFUSED,
         "Upload error, line 2: \t!1000"},
        {"a sign", "10000/-1\n", UPLOAD_LINE_REFUSED, "Upload error, line 1: 10000/-1"},
        {"a long line is shown cut", "10000/1\n" + std::string(100, 'x') + "\n",
         UPLOAD_LINE_REFUSED, "Upload error, line 2: " + std::string(40, 'x') + "... (not an"},
        {"an empty file", "", UPLOAD_FILE_REFUSED, "input file is empty: cmd.txt"},
        {"comments only", "; nothing\n\n", UPLOAD_FILE_REFUSED,
         "input file holds no deposit line: cmd.txt"},
        {"binary data",
         std::string("\x7f"
                     "ELF\x02\x01\x01\x00\n",
                     9),
         UPLOAD_FILE_REFUSED,
         "neither a command file nor a paper tape (byte 177 at offset 0): cmd.txt"},
        {"a control character after good lines", "10000/1\n\x02\n", UPLOAD_FILE_REFUSED,
         "neither a command file nor a paper tape (byte 002 at offset 8): cmd.txt"},
    };
    start_sim();
    for (const RefusedCase& c : cases) {
        tap->take_sent();
        EXPECT_EQ(upload(c.file), c.result) << c.what;
        EXPECT_EQ(tap->sent(), "") << c.what;
        EXPECT_TRUE(window_has(c.message)) << c.what << "\n" << term_text();
        EXPECT_EQ(word_at(010000), 010000) << c.what;
        EXPECT_EQ(cur_line[0], '@') << c.what;
        // The row says nothing went out, whatever an earlier upload left there.
        EXPECT_EQ(status_row().rfind("upload: nothing sent, ", 0), 0u) << c.what << status_row();
    }

    tap->take_sent();
    type("missing.txt\r");
    EXPECT_EQ(cmd_upload(), UPLOAD_FILE_REFUSED);
    EXPECT_TRUE(window_has("failed to open input file (No such file or directory): missing.txt"))
        << term_text();
    std::filesystem::create_directory(dir / "folder");
    type("folder\r");
    EXPECT_EQ(cmd_upload(), UPLOAD_FILE_REFUSED);
    EXPECT_TRUE(window_has("cannot read input file (Is a directory): folder")) << term_text();
    EXPECT_EQ(tap->sent(), "");
}

// A paper tape (absolute-loader image) given to ALT-U is taken as it is,
// with its leader or without: its words are stored and read back.
TEST_F(ConsoleUpload, PaperTapeIsTakenDirectly) {
    auto block = [](uint16_t addr, const std::string& data) {
        std::string b = {1, 0, char(data.size() + 6), 0, char(addr & 0377), char(addr >> 8)};
        b += data;
        uint8_t sum = 0;
        for (char x : b)
            sum = uint8_t(sum + uint8_t(x));
        return b + char(uint8_t(-sum));
    };
    const std::string body = block(010000, std::string("\x05\x00\x07\x01", 4)) + block(1, "");
    start_sim();
    for (const std::string& tape : {body, std::string(8, '\0') + body}) {
        EXPECT_EQ(upload(tape, "prog.bin"), 0) << term_text();
        EXPECT_FALSE(window_has("Upload error")) << term_text();
        EXPECT_EQ(word_at(010000), 5);
        EXPECT_EQ(word_at(010002), 0407);
        sim->machine().write(010000, 0);
    }
}

// ---- reading back -------------------------------------------------------------

TEST_F(ConsoleUpload, StoredWordsAreReadBackQuietly) {
    start_sim();
    EXPECT_EQ(upload("10000/1\n2\n20000/3\n10000/5\n"), 0);
    // The last store of each address counts: 010000 holds 5.
    EXPECT_TRUE(window_has("3 words stored and verified")) << term_text();
    const std::string sent = tap->sent();
    const std::string stores = "10000/1\n2\n\r20000/3\n\r10000/5\n\r";
    ASSERT_EQ(sent.substr(0, stores.size()), stores);
    // Then the block reads: 010000-010002 in one, 020000 in another, and a
    // fresh prompt.
    EXPECT_EQ(sent.substr(stores.size()), "10000/\n\r20000/\r\r") << sent;
    EXPECT_EQ(term_text().find("020000/000003 "), term_text().rfind("020000/000003 "))
        << "the read-back is not shown";
    EXPECT_EQ(status_row().substr(0, 17), "upload: 4 words i") << status_row();
    EXPECT_NE(status_row().find(", stored and verified"), std::string::npos) << status_row();
    EXPECT_EQ(cur_line[0], '@');
}

// Values alone go into the location opened at the terminal, and are read
// back from there.
TEST_F(ConsoleUpload, ValuesIntoTheLocationOpenedByHand) {
    start_sim();
    // 10000/ and a line feed: 010002 is open on a line of its own.
    for (char c : std::string("10000/\n"))
        console_handle_key(uint8_t(c));
    drain_ticks(3);
    ASSERT_EQ(last_addr, 010002u);
    EXPECT_EQ(upload("5\n6\n"), 0);
    EXPECT_EQ(word_at(010002), 5);
    EXPECT_EQ(word_at(010004), 6);
    EXPECT_TRUE(window_has("2 words stored and verified")) << term_text();
}

// A value whose echo never came was given up, its location closed
// unchanged: it is opened once more and the value typed again.
TEST_F(ConsoleUpload, ValueGivenUpIsTypedOnceMore) {
    start_sim();
    int twos = 0;
    tap->set_lose([&twos](uint8_t b) { return b == '2' && ++twos == 1; });
    EXPECT_EQ(upload("10000/1\n2\n3\n"), 0);
    EXPECT_EQ(word_at(010002), 2);
    EXPECT_EQ(word_at(010004), 3);
    EXPECT_TRUE(window_has("3 words stored and verified")) << term_text();
    const std::string sent = tap->sent();
    EXPECT_EQ(sent.substr(0, 21), "10000/1\n2?10002/2\n3\n\r") << sent;
}

TEST_F(ConsoleUpload, WordsThatDoNotStickAreNamed) {
    start_sim();
    // The boot ROM window takes a deposit without change; 010000 is RAM.
    EXPECT_EQ(upload("10000/7\n17773000/1\n2\n!10000\n"), UPLOAD_NOT_VERIFIED);
    EXPECT_TRUE(window_has("verify error at 17773000: stored 000001, read 000000")) << term_text();
    EXPECT_TRUE(window_has("verify error at 17773002: stored 000002, read 000001")) << term_text();
    EXPECT_TRUE(window_has("2 of 3 words differ")) << term_text();
    EXPECT_FALSE(window_has("stored and verified"));
    // The program is not started.
    EXPECT_EQ(tap->sent().find('G'), std::string::npos) << tap->sent();
    EXPECT_NE(status_row().find("words differ on reading back"), std::string::npos) << status_row();
    EXPECT_EQ(cur_line[0], '@');
}

TEST_F(ConsoleUpload, GoLineStartsOnlyAfterTheReadBack) {
    start_sim();
    EXPECT_EQ(upload("10000/1\n!10000\n"), 1);
    EXPECT_EQ(tap->sent(), "10000/1\n\r10000/\r\r10000G");
    EXPECT_TRUE(window_has("1 word stored and verified")) << term_text();
    EXPECT_NE(status_row().find("stored and verified, started at 10000"), std::string::npos)
        << status_row();
    EXPECT_TRUE(sim->odt().running());
}

TEST_F(ConsoleUpload, NoVerifyOptionLeavesTheReadBackOut) {
    boot(RigOptions().pdp11());
    RigArgs args;
    ASSERT_EQ(args.start({"-nv"}), -1);
    drain_ticks(3);
    ASSERT_NE(OptionFlags & OPT_NO_VERIFY, 0);
    tap->take_sent();
    EXPECT_EQ(upload("10000/1\n2\n"), 0);
    EXPECT_EQ(tap->sent(), "10000/1\n2\n\r");
    EXPECT_FALSE(window_has("verified")) << term_text();
    EXPECT_NE(status_row().find("stored, not verified"), std::string::npos) << status_row();
}

TEST_F(ConsoleUpload, ProgressDuringTheUpload) {
    start_sim();
    std::string text = "10000/1\n";
    for (int i = 2; i <= 8; ++i) {
        char value[8];
        std::snprintf(value, sizeof value, "%o\n", unsigned(i));
        text += value;
    }
    std::vector<std::string> rows;
    tap->set_hook([&](uint8_t b) {
        if (b == '\n') rows.push_back(status_row());
    });
    EXPECT_EQ(upload(text), 0);
    // Each row is drawn when a word has been stored; the first shows none.
    ASSERT_GE(rows.size(), 8u);
    EXPECT_EQ(rows[0], "upload 0/8 words");
    EXPECT_EQ(rows[4].substr(0, 17), "upload 4/8 words,") << rows[4];
    EXPECT_NE(rows[4].find(" left"), std::string::npos) << rows[4];
    EXPECT_NE(status_row().find("upload: 8 words in 0:0"), std::string::npos) << status_row();
}

TEST_F(ConsoleUpload, AltXStopsTheUploadAndEndsTheProgram) {
    start_sim();
    const std::string text = eight_deposits();
    int line_feeds = 0;
    tap->set_hook([&](uint8_t b) {
        if (b == '\n' && ++line_feeds == 2) pc_keyboard_push(KEY_ALT_X);
    });
    write_file("cmd.txt", text);
    type("cmd.txt\r");
    console_handle_key(KEY_ALT_U);
    EXPECT_EQ(word_at(010002), 2);
    EXPECT_EQ(word_at(010004), 010004) << "stopped after the line being stored";
    EXPECT_TRUE(progress_leave_wanted);
    EXPECT_NE(status_row().find("upload: 2 of 8 words in"), std::string::npos) << status_row();
    EXPECT_NE(status_row().find("stopped with ALT-X"), std::string::npos) << status_row();
    EXPECT_EQ(cur_line[0], '@');
    // The key loop ends at once.
    console_key_loop();
}

TEST_F(ConsoleUpload, NameIsTypedAtScreenCursorWithPromptAndBackspace) {
    start(RigOptions().pdp11().screen_stdout());
    drain_ticks(3);
    write_file("ab.txt", "10000/3\n");
    type("ax");
    keys({0x0E08});
    type("b.txt\r");
    EXPECT_EQ(cmd_upload(), 0);
    EXPECT_EQ(word_at(010000), 3);
    EXPECT_NE(pc_video_dump_text(0).find("command file name: ab.txt"), std::string::npos)
        << pc_video_dump_text(0);
}

// A name longer than the buffer is cut at 79 characters; the keys beyond
// are refused and nothing is overrun.
TEST_F(ConsoleUpload, LongNameCannotOverrunBuffer) {
    start_sim();
    std::string name(79, 'n');
    write_file(name, "10000/5\n");
    feeder = KeyFeeder{};
    for (int i = 0; i < 200; ++i)
        feeder.keys.push_back('n');
    feeder.keys.push_back('\r');
    pc_add_peripheral(&feeder_peripheral);
    testing::internal::CaptureStdout();
    const int16_t r = cmd_upload();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, 0);
    EXPECT_EQ(word_at(010000), 5) << "the file named by the first 79 characters";
    EXPECT_EQ(out, "command file name: " + name + std::string(121, '\a'));
}

TEST_F(ConsoleUpload, EscStopsAfterCurrentLine) {
    start_sim();
    const std::string text = eight_deposits();
    int line_feeds = 0;
    tap->set_hook([&](uint8_t b) {
        if (b == '\n' && ++line_feeds == 3) pc_keyboard_push(0x011B);  // during the third store
    });
    EXPECT_EQ(upload(text), 0);
    EXPECT_EQ(word_at(010004), 3) << "the line being stored is finished";
    EXPECT_EQ(word_at(010006), 010006) << "no line after it";
    EXPECT_EQ(cur_line[0], '@');
    EXPECT_EQ(pc_keyboard_pending(), 0);
}

// ESC during the read-back ends it within a tick or two, in the middle of
// its block read, and no word is called unanswered for it.
TEST_F(ConsoleUpload, EscStopsTheReadBackAtOnce) {
    start_sim();
    int line_feeds = 0;
    uint32_t pressed = 0;
    tap->set_hook([&](uint8_t b) {
        // Eight stores, then the read-back steps through the words.
        if (b == '\n' && ++line_feeds == 10) {
            pressed = pc_ticks();
            pc_keyboard_feed_bytes("\x1b", 1);
        }
    });
    EXPECT_EQ(upload(eight_deposits()), UPLOAD_NOT_VERIFIED);
    ASSERT_NE(pressed, 0u);
    EXPECT_NE(status_row().find("upload: 8 words in"), std::string::npos) << status_row();
    EXPECT_NE(status_row().find("verify stopped with ESC"), std::string::npos) << status_row();
    EXPECT_FALSE(window_has("no answer")) << term_text();
    EXPECT_LE(line_feeds, 11) << "the block read went no further";
    drain_ticks(3);
    EXPECT_EQ(cur_line[0], '@');
}

// Each store is confirmed by ODT moving on to the next location.  A target
// that answers has done so by the end of the store's first poll, so the
// confirmation adds no wait: a word costs that one poll, 2 ticks and the
// drain after it, on the virtual clock.  Polled, the drain's last read
// waits one tick more (a polled read with a limit of 1 runs until the
// second tick change).
TEST_F(ConsoleUpload, ConfirmingStoresCostsNoTime) {
    struct Line {
        const char* baud;
        const char* irq;
    };
    for (const Line& line : {Line{"2400", "3"}, Line{"9600", "3"}, Line{"9600", "0"}}) {
        const std::string baud = line.baud;
        SCOPED_TRACE(baud + " baud, irq " + line.irq);
        start(RigOptions().pdp11().ini(std::string("port 1\nirq ") + line.irq + "\nbaud " + baud +
                                       ",N,8,1\n"));
        drain_ticks(3);
        OptionFlags |= OPT_NO_VERIFY;  // the stores alone
        constexpr int WORDS = 64;
        std::string text = "010000/000001\n";
        for (int i = 1; i < WORDS; ++i) {
            char line[16];
            std::snprintf(line, sizeof line, "%06o\n", unsigned(i + 1));
            text += line;
        }
        const uint32_t t0 = pc_ticks();
        EXPECT_EQ(upload(text), 0);
        const uint32_t ticks = pc_ticks() - t0;
        EXPECT_EQ(word_at(010000 + 2 * (WORDS - 1)), WORDS);
        EXPECT_FALSE(window_has("Upload error")) << term_text();
        std::fprintf(stderr,
                     "[ ticks ] upload of %d words at %s baud, irq %s: %u ticks, %.2f per word\n",
                     WORDS, line.baud, line.irq, ticks, double(ticks) / WORDS);
        // The open and the closing prompt take a few ticks more.
        const uint32_t per_word = std::string(line.irq) == "0" ? 4 : 3;
        EXPECT_LE(ticks, per_word * WORDS + 12);
        console_stop();
        console_reset();
    }
}

TEST_F(ConsoleUpload, OtherKeysDuringUploadAreDiscarded) {
    start_sim();
    int line_feeds = 0;
    tap->set_hook([&](uint8_t b) {
        if (b == '\n' && ++line_feeds == 1) pc_keyboard_push('q');
    });
    EXPECT_EQ(upload("10000/1\n2\n3\n"), 0);
    EXPECT_EQ(word_at(010004), 3);
    EXPECT_EQ(pc_keyboard_pending(), 0);
    EXPECT_EQ(tap->sent().find('q'), std::string::npos);
}

// ---- the whole chain: assembler listing, framlet, ALT-U, read back --------------

struct ListingLine {
    uint32_t addr;
    std::vector<uint16_t> words;
    const char* source;
};

const ListingLine listing[] = {
    {010000, {012737, 000101, 0177566}, "START:\tMOV\t#101,@#177566"},
    {010006, {0105737, 0177564}, "WAIT:\tTSTB\t@#177564"},
    {010012, {0100375}, "\tBPL\tWAIT"},
    {010014, {0005200}, "\tINC\tR0"},
    {010016, {0022700, 000010}, "\tCMP\t#10,R0"},
    {010022, {0001366}, "\tBNE\tSTART"},
    {010024, {0000000}, "\tHALT"},
    {011000, {000001, 000002, 000003, 000004}, "TABLE:\t.WORD\t1,2,3,4"},
    {011010, {0177777}, "\t.WORD\t-1"},
};

// One MACRO-11 listing line: line number, TAB, address, TAB, code words in
// their fields, source.
std::string listing_line(int n, const ListingLine& l) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%7d\t%06o\t%06o ", n, unsigned(l.addr), unsigned(l.words[0]));
    std::string s = buf;
    for (size_t k = 1; k < l.words.size() && k < 4; ++k) {
        std::snprintf(buf, sizeof buf, "\t%06o ", unsigned(l.words[k]));
        s += buf;
    }
    return s + "\t" + l.source + "\n";
}

TEST_F(ConsoleUpload, ListingThroughFramletUploadsAndReadsBack) {
    const std::string framlet = testtmux::programs_dir() + "/framlet";
    if (!std::filesystem::exists(framlet)) GTEST_SKIP() << "framlet is not built";
    std::string lst = "\fTEST\tMACRO V05.06\n\n      1\t\t\t\t\t.TITLE\tTEST\n";
    int n = 2;
    for (const ListingLine& l : listing)
        lst += listing_line(n++, l);
    lst += "     12\t\t\t\t\t.END\tSTART\n";
    start_sim();
    write_file("test.lst", lst);
    // First without the go line its .END gives, to read the words back.
    int status = -1;
    const std::string out =
        testtmux::run({framlet, (dir / "test.lst").string(), "-l", "-n"}, &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_EQ(out.rfind("\nforcing macro list file conversion\n010000/012737\n", 0), 0u) << out;

    write_file("test.txt", out);
    type("test.txt\r");
    console_handle_key(KEY_ALT_U);
    EXPECT_FALSE(window_has("Upload error")) << term_text();
    ASSERT_EQ(cur_line[0], '@');

    for (const ListingLine& l : listing) {
        uint16_t got[4] = {};
        const int16_t count = int16_t(l.words.size());
        ASSERT_EQ(odt_read_words(l.addr, count, got), count) << std::oct << l.addr;
        for (int16_t k = 0; k < count; ++k)
            EXPECT_EQ(got[k], l.words[size_t(k)]) << std::oct << l.addr + 2 * k;
        if (count == 1) odt_prompt();  // a single word stays open
    }

    // With it, the upload ends by starting the program at START.
    const std::string go = testtmux::run({framlet, (dir / "test.lst").string(), "-l"}, &status);
    ASSERT_EQ(status, 0) << go;
    ASSERT_EQ(go, out + "\n!010000");
    write_file("go.txt", go);
    type("go.txt\r");
    tap->take_sent();
    EXPECT_EQ(cmd_upload(), 1);
    const std::string sent = tap->sent();
    EXPECT_EQ(sent.substr(sent.size() - 7), "\r10000G") << sent;
    // The program prints eight A's (R0 counts from 0 to 8) and halts.
    drain_ticks(10);
    EXPECT_FALSE(sim->odt().running());
    EXPECT_EQ(sim->machine().reg(7), 010026) << "the PC after the HALT";
    EXPECT_TRUE(window_has("@10000GAAAAAAAA\n010026\n@")) << term_text();
}

}  // namespace
