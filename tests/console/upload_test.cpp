// ALT-U: command files uploaded into the simulated PDP-11 through ODT.
#include "console/upload.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/odt.h"
#include "console/terminal.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "target/sim_line.h"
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

class ConsoleUpload : public ConsoleRig {
  protected:
    void start_sim(const std::string& options = "") {
        start(RigOptions().pdp11(options));
        drain_ticks(3);
        ASSERT_EQ(cur_line[0], '@');
        tap->take_sent();
    }
    // Writes the command file and runs ALT-U with its name typed.
    int16_t upload(const std::string& text, const std::string& name = "cmd.txt") {
        write_file(name, text);
        type(name + "\r");
        return cmd_upload();
    }
    uint16_t word_at(uint32_t addr) {
        uint16_t w = 0;
        sim->machine().read(addr, &w);
        return w;
    }
    bool window_has(const std::string& text) { return term_text().find(text) != std::string::npos; }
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
     "10000/1\n!1000\n10002/7\n",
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
    {"EmptyLinesAndWordsIgnored",
     "\n\nHELLO 10002/3\n10000/4\n",
     0,
     "10000/4\n\r",
     {{010000, 4}, {010002, 010002}},
     ""},
    {"LeadingBlanksBeforeCommentAndGo", "   ;x\n   !1000\n", 1, "1000G", {}, ""},
    {"TabBeforeGoIsNotAGoLine", "\t!1000\n", 0, "", {}, ""},
    {"TabIndentedDepositIsStored", "\t10000/6\n", 0, "10000/6\n\r", {{010000, 6}}, ""},
    {"LongAddressAndValueWrap", "000000010000/1000006\n", 0, "10000/6\n\r", {{010000, 6}}, ""},
    {"SlashWithoutValueStoresNothing",
     "10000/1\n10002/\n10004/4\n",
     0,
     "10000/1\n\r",
     {{010000, 1}, {010002, 010002}, {010004, 010004}},
     "Upload error, value required"},
    {"SlashFollowedByTextStoresNothing",
     "10002/x1\n",
     0,
     "",
     {{010002, 010002}},
     "Upload error, value required"},
};

void PrintTo(const UploadCase& c, std::ostream* os) {
    *os << c.name;
}

class ConsoleUploadCases : public ConsoleUpload,
                           public ::testing::WithParamInterface<UploadCase> {};

TEST_P(ConsoleUploadCases, StoresThroughOdt) {
    const UploadCase& c = GetParam();
    start_sim();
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
    EXPECT_EQ(upload("17777776/1\n1000/2\n"), 1);
    EXPECT_TRUE(window_has("Upload error")) << term_text();
    EXPECT_EQ(word_at(01000), 012737);
    EXPECT_EQ(tap->sent(), "17777776/") << "the next line is read but not used";
    EXPECT_EQ(cur_line[0], '@');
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

TEST_F(ConsoleUpload, FileThatCannotBeOpened) {
    start_sim();
    type("missing.txt\r");
    EXPECT_EQ(cmd_upload(), -1);
    EXPECT_TRUE(window_has("failed to open input file"));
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
    std::string text;
    for (int i = 0; i < 8; ++i) {
        char line[24];
        std::snprintf(line, sizeof line, "%06o/%06o\n", unsigned(010000 + 2 * i), unsigned(i + 1));
        text += line;
    }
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
    EXPECT_TRUE(sim->odt().running());
    EXPECT_EQ(sim->machine().reg(7), 010000) << "the PC";
}

}  // namespace
