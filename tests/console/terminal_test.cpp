// Terminal output and line capture: bytes from the far end go through the
// real UART, the interrupt-driven driver and odt_pump into the window, the
// log and the two line buffers.
#include "console/terminal.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "console/logfile.h"
#include "console/odt.h"
#include "kelmo/console.h"
#include "pc/video.h"
#include "tests/console/rig.h"

namespace {

struct CaptureCase {
    const char* name;
    std::string input;   // what the target sends
    std::string window;  // term_win afterwards, rows joined by '\n'
    int row, col;        // term_win's output position
    std::string cur;     // cur_line as a string
    int len;             // line_len
    std::string prev;    // prev_line as a string
    bool swapped;        // cur_line is the other buffer than at start (odd number of lines)
    uint32_t addr;       // last_addr (0777 before the input)
    int16_t prev_char;
    std::string log;  // log body, the log closed right after the input
    bool bell;        // a BEL reached standard output
};

std::string rep(char c, int n) {
    return std::string(size_t(n), c);
}

std::string lines_1_to(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i)
        s.append("L").append(std::to_string(i)).append("\r\n");
    return s;
}

std::string rows_from(int first, int last) {
    std::string s;
    for (int i = first; i <= last; ++i)
        s.append(i > first ? "\nL" : "L").append(std::to_string(i));
    return s;
}

const CaptureCase capture_cases[] = {
    {"AddressOpenedAtPrompt", "@1000/123456 ", "@1000/123456", 0, 13, "@1000/123456 ", 13, "",
     false, 01000, ' ', "@1000/123456 \r\n", false},
    {"RegisterLeavesAddress", "@R0/000000 ", "@R0/000000", 0, 11, "@R0/000000 ", 11, "", false,
     0777, ' ', "@R0/000000 \r\n", false},
    {"LineFeedStepsToNextAddress", "@1000/123456 \r\n001002/000000 ", "@1000/123456\n001002/000000",
     1, 14, "001002/000000 ", 14, "@1000/123456 ", true, 01002, ' ',
     "@1000/123456 \r\n001002/000000 \r\n", false},
    {"CrCrLfIsOneLineEnd", "AB\r\r\n", "AB", 1, 0, "", 0, "AB", true, 0777, '\n', "AB\r\n", false},
    {"LineFeedAloneEndsNothing", "AB\nCD", "ABCD", 0, 4, "ABCD", 4, "", false, 0777, 'D',
     "AB\nCD\r\n", false},
    {"HighBitBytesStoredAndLoggedNotShown",
     "A\x80\xfe"
     "B\r\n",
     "AB", 1, 0, "", 0,
     "A\x80\xfe"
     "B",
     true, 0777, '\n',
     "A\x80\xfe"
     "B\r\n",
     false},
    {"BelSoundsIsStoredNeverLogged", "A\aB\r\n", "AB", 1, 0, "", 0, "A\aB", true, 0777, '\n',
     "AB\r\n", true},
    {"EightyOneCharactersWrapAndCaptureEighty", rep('x', 80) + "Y\r\n", rep('x', 80) + "\nY", 2, 0,
     "", 0, rep('x', 80), true, 0777, '\n', rep('x', 80) + "Y\r\n", false},
    {"ExactlyEightyThenCrGivesEmptyLine", rep('x', 80) + "\r\nZ", rep('x', 80) + "\n\nZ", 2, 1, "Z",
     1, rep('x', 80), true, 0777, 'Z', rep('x', 80) + "\r\nZ\r\n", false},
    {"BackspaceBlanksPreviousCellNotAtColumnZero", "AB\bC\r\n\bX", "AC\nX", 1, 1, "\bX", 2, "AB\bC",
     true, 0777, 'X', "AC\r\nX\r\n", false},
    {"DelFromTargetActsAsBackspace",
     "AB\x7f"
     "C",
     "AC", 0, 2,
     "AB\x7f"
     "C",
     4, "", false, 0777, 'C', "AC\r\n", false},
    {"BottomRowScrollsWindowUp", lines_1_to(19), rows_from(3, 19), 17, 0, "L18", 0, "L19", true,
     0777, '\n', lines_1_to(19), false},
};

void PrintTo(const CaptureCase& c, std::ostream* os) {
    *os << c.name;
}

class ConsoleCapture : public ConsoleRig, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(ConsoleCapture, ThroughPortAndPump) {
    const CaptureCase& c = GetParam();
    start();
    const char* first_buffer = cur_line;
    last_addr = 0777;
    ASSERT_EQ(log_open("capture.log"), 0);
    ASSERT_TRUE(log_is_open());

    testing::internal::CaptureStdout();
    receive(c.input);
    const std::string out = testing::internal::GetCapturedStdout();
    log_close();

    EXPECT_EQ(term_text(), c.window);
    EXPECT_EQ(term_win->row, c.row);
    EXPECT_EQ(term_win->col, c.col);
    EXPECT_EQ(std::string(cur_line), c.cur);
    EXPECT_EQ(line_len, c.len);
    EXPECT_EQ(std::string(prev_line), c.prev);
    EXPECT_EQ(cur_line != first_buffer, c.swapped);
    EXPECT_EQ(last_addr, c.addr);
    EXPECT_EQ(prev_char, c.prev_char);
    EXPECT_EQ(log_body(file("capture.log")), "<open>" + c.log);
    EXPECT_EQ(out.find('\a') != std::string::npos, c.bell) << out;
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleCapture, ::testing::ValuesIn(capture_cases),
                         [](const auto& info) { return std::string(info.param.name); });

using ConsoleTerminal = ConsoleRig;

// The buffer that becomes cur_line again is not cleared: the new line's
// characters are followed by what is left of the older line, and byte 80 is
// always the terminating NUL, even after a line longer than 80.
TEST_F(ConsoleTerminal, ReusedBufferKeepsOlderTailAndStaysTerminated) {
    start();
    receive("@1000/123456 \r\nX\r\nab");
    EXPECT_EQ(std::string(cur_line), "ab000/123456 ");
    EXPECT_EQ(std::string(prev_line), "X");
    receive(rep('q', 100) + "\r\n" + rep('r', 100) + "\r\n");
    EXPECT_EQ(std::strlen(cur_line), 80u);
    EXPECT_EQ(std::strlen(prev_line), 80u);
}

// A slash arriving when the line is full is not stored; the address is read
// from what the buffer holds.
TEST_F(ConsoleTerminal, SlashOnFullLineReadsBufferAsItIs) {
    start();
    receive("777" + rep('7', 77) + "/");
    EXPECT_EQ(line_len, 80);
    EXPECT_EQ(last_addr, 0xFFFFFFFFu) << "eighty octal sevens wrap to 32 bits";
}

// A line ends with CR LF or LF CR (the 11/03's answer to a line feed);
// CR CR LF is one line end (the 11/23+ echoes CR), and the pairs tell the
// console ODT, as does the 11/03's power-up text.
TEST_F(ConsoleTerminal, BothLineEndOrdersAndTheDialectTheyShow) {
    struct Case {
        std::string input;
        std::string prev, cur;
        const char* dialect;
    };
    for (const Case& c : {
             Case{"@1000/012737 \n\r001002/000101 ", "@1000/012737 ", "001002/000101 ",
                  "ODT 11/03"},
             Case{"@RS/000340 \n\r@", "@RS/000340 ", "@", "ODT 11/03"},
             Case{"\r\n173000\r\n@", "173000", "@", "ODT 11/03"},
             Case{"@1000/012737 \r\r\n@", "@1000/012737 ", "@", "ODT 11/23+"},
             Case{"@1000/012737 \r\n001002/000101 ", "@1000/012737 ", "001002/000101 ", ""},
             Case{"A\r\n\r\nB", "", "B", ""},
             Case{"\r\n001000\r\n@", "001000", "@", ""},
             Case{"@R7/001234 \n\rR0/000000 ", "@R7/001234 ", "R0/000000 ", "ODT 11/03"},
             // A running program's line ends are not ODT's answers.
             Case{"\n\rHELLO\n\rWORLD", "HELLO", "WORLD", ""},
             Case{"\n\r001234\n\r177", "001234", "177", ""},
             Case{"\n\rR2D2/", "", "R2D2/", ""},
             Case{"HI\r\r\nREADY\r\r\n", "READY", "", ""},
             Case{"A\n\r B\r\r\n C", " B", " C", ""},
             // A known dialect changes only on an answer it cannot give:
             // CR CR LF (also seen from a real 11/03) leaves the 11/03 as
             // it is; LF CR after a line feed, which no 11/23+ gives, does not.
             Case{"\r\n173000\r\n@\r\r\n@", "@", "@", "ODT 11/03"},
             Case{"@1000/012737 \n\r001002/000101 \r\r\n@", "001002/000101 ", "@", "ODT 11/03"},
             Case{"@\r\r\n@1000/012737 \n\r001002/000101 ", "@1000/012737 ", "001002/000101 ",
                  "ODT 11/03"},
         }) {
        console_reset();
        start();
        receive(c.input);
        EXPECT_EQ(std::string(prev_line), c.prev) << testing::PrintToString(c.input);
        EXPECT_EQ(std::string(cur_line, line_len), c.cur) << testing::PrintToString(c.input);
        EXPECT_STREQ(odt_dialect_name(), c.dialect) << testing::PrintToString(c.input);
    }
}

TEST_F(ConsoleTerminal, NulByteEndsDrainAndIsDropped) {
    start();
    peer->feed(std::string("AB\0CD", 5));
    EXPECT_EQ(odt_pump(1), 0);
    EXPECT_EQ(term_text(), "AB");
    EXPECT_EQ(odt_pump(1), -1);
    EXPECT_EQ(term_text(), "ABCD");
    EXPECT_EQ(std::string(cur_line), "ABCD");
}

// A line wider than the window goes on in the rows below, broken after a
// blank where there is one; the log gets it as one line.
TEST_F(ConsoleTerminal, PrintedLineIsWrappedAtWidthAndLoggedWithLineEnd) {
    std::string digits;
    for (int i = 0; i < 84; ++i)
        digits += char('0' + i % 10);
    std::string words;
    for (int i = 0; i < 7; ++i)
        words += "word" + std::to_string(i) + "xxxx ";  // ten characters a word
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> rows;
    } cases[] = {
        {"no blank: broken at the width", digits, {digits.substr(0, 80), digits.substr(80)}},
        {"a word that does not fit goes to the next row whole",
         words + "abcdefghijklmnop tail",
         {words, "abcdefghijklmnop tail"}},
        {"a line of the width is one row", digits.substr(0, 80), {digits.substr(0, 80)}},
    };
    for (const auto& c : cases) {
        console_reset();
        start();
        ASSERT_EQ(log_open("print.log"), 0);
        win_print_line(term_win, c.text.c_str());
        EXPECT_EQ(term_row(0), "") << "a fresh window prints on interior row 1";
        for (size_t r = 0; r < c.rows.size(); ++r) {
            std::string row = term_row(int(r + 1));
            EXPECT_EQ(row, c.rows[r].substr(0, c.rows[r].find_last_not_of(' ') + 1))
                << c.what << " row " << r;
        }
        EXPECT_EQ(term_row(int(c.rows.size()) + 1), "") << c.what;
        log_close();
        EXPECT_EQ(log_body(file("print.log")), "<open>" + c.text + "\r\n")
            << "win_put_char draws only; the log gets what odt_pump and win_print_line give it";
        std::filesystem::remove(dir / "print.log");
    }
}

// The rows that scroll out of the window are kept, the last 2000 of them:
// ALT-PgUp and ALT-PgDn (Shift-PgUp, Shift-PgDn on the terminal) move the
// view, the status row says it is scrolled back, and any other key or new
// output shows the live rows again.
TEST_F(ConsoleTerminal, ScrollbackShowsTheRowsThatScrolledAway) {
    start();
    // The window's first row stays blank; then lines 1 to 2100, of which
    // the window shows 2083 to 2100 and 2000 rows before it are kept.
    for (int i = 1; i <= 2100; ++i)
        win_print_line(term_win, ("line " + std::to_string(i)).c_str());
    ASSERT_EQ(term_row(0), "line 2083");
    EXPECT_EQ(term_scrollback_rows(), TERM_SCROLLBACK_LINES);

    const struct {
        uint16_t key;
        int presses;
        const char* top;  // the window's first row then
        const char* row;  // the start of the status row then
    } steps[] = {
        {KEY_ALT_PGUP, 1, "line 2066", "scrolled back 17 of 2000 rows"},
        {KEY_ALT_PGUP, 200, "line 83", "scrolled back 2000 of 2000 rows"},
        {KEY_ALT_PGDN, 1, "line 100", "scrolled back 1983 of 2000 rows"},
        {KEY_ALT_PGDN, 200, "line 2083", "COM2 "},
    };
    for (const auto& s : steps) {
        for (int i = 0; i < s.presses; ++i)
            console_handle_key(s.key);
        EXPECT_EQ(term_row(0), s.top) << s.row;
        EXPECT_EQ(row(23).rfind(s.row, 0), 0u) << row(23);
    }

    // Output while scrolled back: the live rows come back before it.
    console_handle_key(KEY_ALT_PGUP);
    ASSERT_EQ(term_row(0), "line 2066");
    win_print_line(term_win, "new");
    EXPECT_EQ(term_view_back(), 0u);
    EXPECT_EQ(term_row(0), "line 2084");
    EXPECT_EQ(term_row(17), "new");
    // Another key, too, and the status row shows the settings again.
    console_handle_key(KEY_ALT_PGUP);
    console_handle_key('x');
    EXPECT_EQ(term_view_back(), 0u);
    EXPECT_EQ(term_row(0), "line 2084");
    EXPECT_EQ(row(23).rfind("COM2 ", 0), 0u) << row(23);
}

// The window's bottom moved (the screen got fewer or more rows): shorter,
// the output row and the rows above it stay in view and the ones that no
// longer fit go into the scrollback, also while the view was scrolled back;
// taller, the rows keep their place and the new ones are blank.
TEST_F(ConsoleTerminal, WindowBottomMovesKeepingItsRows) {
    start();
    for (int i = 1; i <= 30; ++i)
        win_print_line(term_win, ("line " + std::to_string(i)).c_str());
    ASSERT_EQ(term_row(17), "line 30");
    const uint32_t kept = term_scrollback_rows();
    console_handle_key(KEY_ALT_PGUP);
    ASSERT_NE(term_view_back(), 0u);

    const struct {
        uint8_t bottom;
        const char* top;  // the window's first row then
        int output_row;   // where "line 30" is then
        uint32_t more;    // rows the scrollback gained
    } steps[] = {
        {12, "line 21", 9, 8},  // 10 rows: 8 went away
        {20, "line 21", 9, 8},  // 18 rows again: the new ones blank
        {20, "line 21", 9, 8},  // nothing to do
    };
    for (const auto& st : steps) {
        ASSERT_TRUE(term_set_bottom(term_win, st.bottom));
        EXPECT_EQ(term_view_back(), 0u);
        EXPECT_EQ(term_win->bottom, st.bottom);
        EXPECT_EQ(term_row(0), st.top) << int(st.bottom);
        EXPECT_EQ(term_row(st.output_row), "line 30") << int(st.bottom);
        EXPECT_EQ(term_win->row, st.output_row);
        EXPECT_EQ(term_scrollback_rows(), kept + st.more);
        for (int r = st.output_row + 1; r <= st.bottom - 3; ++r)
            EXPECT_EQ(term_row(r), "") << r;
    }
    EXPECT_FALSE(term_set_bottom(term_win, 2)) << "above the window's top";
    win_print_line(term_win, "next");
    EXPECT_EQ(term_row(10), "next");
}

TEST_F(ConsoleTerminal, PrintedCharactersKeepWindowAttributeAboveAscii) {
    start();
    win_print_line(term_win,
                   "\xc9\x07"
                   "A");
    EXPECT_EQ(pc_video_cell(0, 4, 0), 0x07c9);
    EXPECT_EQ(pc_video_cell(0, 4, 1), 0x0707) << "drawn as it is, not interpreted";
    EXPECT_EQ(pc_video_cell(0, 4, 2), 0x0741);
}

TEST_F(ConsoleTerminal, PlaceCursorFollowsOutputPosition) {
    start();
    receive("abc");
    win_place_cursor(term_win);
    int r = 0, c = 0;
    pc_video_cursor(0, &r, &c);
    EXPECT_EQ(r, 3);
    EXPECT_EQ(c, 3);
}

// The key loop's drain waits a tick of silence before it returns; the
// cursor must not sit on the last character drawn all that while (a typed
// key's echo would show with the cursor under it).  Every machine step
// records where the cursor stood and whether "AB" had been drawn yet.
struct CursorSample {
    uint64_t ns;
    bool drawn;
    int col;
};
std::vector<CursorSample> cursor_samples;

void sample_cursor(uint64_t now_ns) {
    int r = 0, c = 0;
    pc_video_cursor(0, &r, &c);
    cursor_samples.push_back({now_ns, (pc_video_cell(0, 3, 1) & 0xFF) == 'B', c});
}

TEST_F(ConsoleTerminal, KeyLoopDrainPlacesTheCursorOnceTheQueueIsEmpty) {
    start();
    static const PcPeripheral recorder = {sample_cursor, nullptr, nullptr, nullptr};
    pc_add_peripheral(&recorder);
    cursor_samples.clear();
    peer->feed("AB");
    EXPECT_EQ(odt_pump_keys(1, 0), -1);
    EXPECT_EQ(term_row(0), "AB");
    const auto drawn = std::find_if(cursor_samples.begin(), cursor_samples.end(),
                                    [](const CursorSample& s) { return s.drawn; });
    ASSERT_NE(drawn, cursor_samples.end());
    const auto placed =
        std::find_if(drawn, cursor_samples.end(), [](const CursorSample& s) { return s.col == 2; });
    ASSERT_NE(placed, cursor_samples.end()) << "the cursor never went past the B";
    EXPECT_LE(placed->ns - drawn->ns, 1'000'000u)
        << "placed " << (placed->ns - drawn->ns) / 1000 << " us after the B was drawn";
    cursor_samples.clear();
}

TEST(ConsoleOctal, ReadsAsScanfOctalWithWrap) {
    struct {
        const char* text;
        int16_t taken;
        uint32_t value32;
        uint16_t value16;
    } cases[] = {
        {"1000/", 4, 01000, 01000},
        {" \t17777776x", 10, 017777776, 0177776},
        {"-1", 2, 0xFFFFFFFFu, 0xFFFF},
        {"8", 0, 42, 42},
        {"", 0, 42, 42},
        {"/5", 0, 42, 42},
        {"377777777777", 12, 0xFFFFFFFFu, 0xFFFF},
    };
    for (const auto& c : cases) {
        uint32_t v32 = 42;
        uint16_t v16 = 42;
        EXPECT_EQ(odt_scan_octal32(c.text, &v32), c.taken) << c.text;
        EXPECT_EQ(odt_scan_octal16(c.text, &v16), c.taken) << c.text;
        EXPECT_EQ(v32, c.value32) << c.text;
        EXPECT_EQ(v16, c.value16) << c.text;
    }
}

}  // namespace
