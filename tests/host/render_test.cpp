// Code page 437 to Unicode and the terminal renderer's output.
#include "host/render.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// utf8_append adds to the end of what the string holds, so a fresh string gives the bytes of cp
// alone.
std::string utf8(uint32_t cp) {
    std::string s;
    utf8_append(cp, &s);
    return s;
}

TEST(pc_screen_cp437, BoxDrawingAndHighHalf) {
    struct {
        uint8_t c;
        const char* text;
    } const cases[] = {
        {0xC9, "╔"}, {0xBB, "╗"}, {0xC8, "╚"}, {0xBC, "╝"}, {0xCD, "═"}, {0xBA, "║"},
        {0xDA, "┌"}, {0xC4, "─"}, {0xB3, "│"}, {0xC5, "┼"}, {0xB0, "░"}, {0xDB, "█"},
        {0x80, "Ç"}, {0x82, "é"}, {0x9C, "£"}, {0xE1, "ß"}, {0xE3, "π"}, {0xF8, "°"},
        {0xFB, "√"}, {0xFE, "■"}, {0x01, "☺"}, {0x7F, "⌂"}, {'A', "A"},  {0x00, " "},
    };
    // The expected texts are UTF-8 literals, so this goes through table and encoder together: 0xC9
    // becomes U+2554, then e2 95 94. Bytes 0x00 and 0x01 must give a space and a face, not control
    // characters a terminal would act on.
    for (const auto& c : cases)
        EXPECT_EQ(utf8(cp437_to_unicode(c.c)), c.text) << int(c.c);
}

TEST(pc_screen_cp437, HighHalfIsDistinctNonAsciiAndMapsBack) {
    std::set<uint32_t> seen;
    for (int c = 0x80; c < 0x100; ++c) {
        uint32_t u = cp437_to_unicode(uint8_t(c));
        EXPECT_GE(u, 0x80u) << c;
        // insert reports false for a code point already seen. Two bytes sharing one could not both
        // map back.
        EXPECT_TRUE(seen.insert(u).second) << c;
        EXPECT_EQ(cp437_from_unicode(u), c);
    }
    // 0x7F stays out of this loop because it shows as a house, not as itself.
    for (int c = 0x20; c < 0x7F; ++c)
        EXPECT_EQ(cp437_from_unicode(uint32_t(c)), c);
    EXPECT_EQ(cp437_from_unicode(0x20AC), -1);  // the euro sign is not in the code page
}

TEST(pc_screen_cp437, Utf8Encoding) {
    // One code point for each encoded length, from one byte to four.
    EXPECT_EQ(utf8(0x41), "A");
    EXPECT_EQ(utf8(0xE9), "\xc3\xa9");
    EXPECT_EQ(utf8(0x2554), "\xe2\x95\x94");
    EXPECT_EQ(utf8(0x1F600), "\xf0\x9f\x98\x80");
}

TEST(pc_screen_sgr, AttributesToColours) {
    EXPECT_EQ(sgr_for_attr(0x07), "\033[0m");
    EXPECT_EQ(sgr_for_attr(0x70), "\033[0;7m");
    // The low four bits are the foreground, the next three the background, the top bit blink. 0x1F
    // is foreground 15 (97) on background 1; PC blue is 1 but the terminal's is 4, hence 44. The
    // leading 0 drops whatever attribute was set before.
    EXPECT_EQ(sgr_for_attr(0x1F), "\033[0;97;44m");  // bright white on blue
    EXPECT_EQ(sgr_for_attr(0x04), "\033[0;31;40m");  // red on black
    EXPECT_EQ(sgr_for_attr(0xF0), "\033[0;7;5m");    // blinking reverse
}

class pc_screen_renderer : public ::testing::Test {
  protected:
    void SetUp() override {
        // Attribute 7 in the high byte, a space in the low one. Rows beyond the image's height are
        // blanked too; img.rows keeps its default.
        for (auto& row : img.cells) {
            for (auto& c : row)
                c = 0x0720;
        }
        img.cursor_row = 0;
        img.cursor_col = 0;
        img.cursor_visible = true;
    }
    // The same renderer serves the whole test, so each call gives only the difference from the
    // call before. Tests of small changes call it once first to get the full draw out of the way.
    std::string frame() {
        std::string out;
        r.frame(img, &out);
        return out;
    }
    ScreenImage img;
    TermRenderer r;
};

TEST_F(pc_screen_renderer, FirstFrameClearsAndDrawsOnlyWhatDiffersFromBlank) {
    img.cells[2][5] = 0x0741;
    std::string out = frame();
    EXPECT_EQ(out.rfind("\033[0m\033[H\033[2J", 0), 0u);
    // Cells count from 0 and the terminal from 1: row 2, column 5 is addressed as 3;6.
    EXPECT_NE(out.find("\033[3;6HA"), std::string::npos);
    EXPECT_EQ(frame(), "");  // nothing changed, nothing sent
}

TEST_F(pc_screen_renderer, OnlyChangedCellsAreSent) {
    frame();
    img.cells[24][0] = 0x7041;  // highlighted A
    img.cells[24][1] = 0x7042;
    std::string out = frame();
    // Neighbours with the same attribute share one move and one colour change. The cursor is
    // hidden while cells are drawn, then returned to its place and shown.
    EXPECT_EQ(out, "\033[?25l\033[25;1H\033[0;7mAB\033[1;1H\033[?25h");
}

// A screen of more rows draws them all; a change of its height clears the
// terminal and draws it again whole, and rows past the image's are never
// sent (nor the cursor put there).
TEST_F(pc_screen_renderer, ScreenHeightFollowsTheImage) {
    img.rows = 40;
    img.cells[39][0] = 0x0741;
    img.cells[45][0] = 0x0742;  // beyond the screen's rows
    std::string out = frame();
    EXPECT_NE(out.find("\033[40;1HA"), std::string::npos) << out;
    EXPECT_EQ(out.find('B'), std::string::npos) << out;

    img.rows = 30;
    img.cursor_row = 35;
    out = frame();
    EXPECT_EQ(out.rfind("\033[0m\033[H\033[2J", 0), 0u) << out;
    EXPECT_EQ(out.find('A'), std::string::npos) << out;
    // Row 35 does not exist on a 30-row screen, so the cursor is held at the last row.
    EXPECT_NE(out.find("\033[30;1H"), std::string::npos) << "cursor on the last row: " << out;
    EXPECT_EQ(frame(), "");
}

TEST_F(pc_screen_renderer, FrameCharactersAsUtf8) {
    frame();
    img.cells[5][10] = 0x07C9;
    img.cells[5][11] = 0x07CD;
    img.cells[5][12] = 0x07BB;
    std::string out = frame();
    // Each character takes three bytes but one column, so the run needs no further moves.
    EXPECT_NE(out.find("\033[6;11H╔═╗"), std::string::npos);
}

TEST_F(pc_screen_renderer, CursorMovesAndHides) {
    frame();
    img.cursor_row = 24;
    img.cursor_col = 79;
    // No cell changed, so the move goes out without hiding the cursor.
    EXPECT_EQ(frame(), "\033[25;80H");
    img.cursor_visible = false;
    EXPECT_EQ(frame(), "\033[?25l");
    img.cursor_visible = true;
    EXPECT_EQ(frame(), "\033[?25h");
}

TEST_F(pc_screen_renderer, FinishParksCursorAndEndsLineUnderText) {
    frame();
    for (int c = 0; c < 7; ++c)
        img.cells[24][c] = uint16_t(0x0700 | "ALT-Log"[c]);
    img.cursor_row = 24;
    std::string out;
    r.finish(img, &out);
    EXPECT_NE(out.find("ALT-Log"), std::string::npos);
    // The 19 characters are 4 for the reset, 7 for the move, 6 for showing the cursor and 2 for
    // the line end.
    EXPECT_EQ(out.substr(out.size() - 19), "\033[0m\033[25;1H\033[?25h\r\n");

    // Cursor after the text: no line end.
    img.cursor_col = 7;
    out.clear();
    r.finish(img, &out);
    EXPECT_EQ(out.substr(out.size() - 6), "\033[?25h");
}

}  // namespace
