// The BIOS video and keyboard primitives on the stand-in PC.
#include "screen/vid.h"

#include "screen_fixture.h"

// Characters run from '!' to 'z' and attributes from 0x10 to 0x6F, so the pattern holds no blank
// and no attribute 7, and a cleared cell such as 0x0720 stands out. One row down the character
// moves on by 80 modulo 90, so a scrolled row differs from its neighbour. Writing the cells also
// moves the cursor, which ends at (24, 79).
void ScreenTest::fill_pattern() {
    for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < 80; ++c) {
            uint8_t ch = uint8_t('!' + (r * 80 + c) % 90);
            uint8_t a = uint8_t(0x10 + (r + c) % 0x60);
            vid_write_cell(0, uint8_t(r), uint8_t(c), uint16_t(a << 8 | ch));
        }
    }
}

namespace {

using screen_vid = ScreenTest;

TEST_F(screen_vid, ScrollWithOtherDirectionIsRefusedWithoutBiosCall) {
    fill_pattern();
    std::vector<uint16_t> before = cells();
    // Tracing starts after the fill, so the pattern's own BIOS calls are not in the list.
    pc_video_trace(true);
    EXPECT_EQ(vid_scroll(0, 0, 24, 79, 7, 0x4900, 3), -1);
    EXPECT_TRUE(pc_video_calls().empty());
    EXPECT_EQ(cells(), before);
}

// CX and DX hold the corners as row and column bytes: 0x020A is (2, 10) and 0x0A14 is (10, 20).
TEST_F(screen_vid, ScrollMakesOneCallOfOneLinePerLine) {
    fill_pattern();
    uint16_t row5 = pc_video_cell(0, 5, 10);
    uint16_t row10 = pc_video_cell(0, 10, 10);
    pc_video_trace(true);
    EXPECT_EQ(vid_scroll(2, 10, 10, 20, 0x1E, SCROLL_UP, 3), 0);
    ASSERT_EQ(pc_video_calls().size(), 3u);
    for (const VideoCall& c : pc_video_calls()) {
        EXPECT_EQ(c.ax, 0x0601);  // AH=06h, AL=1
        EXPECT_EQ(c.bx >> 8, 0x1E);
        EXPECT_EQ(c.cx, 0x020A);
        EXPECT_EQ(c.dx, 0x0A14);
    }
    EXPECT_EQ(pc_video_cell(0, 2, 10), row5);    // moved up three lines
    // Three lines up in rows 2 to 10 free rows 8 to 10.
    EXPECT_EQ(pc_video_cell(0, 8, 10), 0x1E20);  // freed lines blank in the attribute
    EXPECT_EQ(pc_video_cell(0, 10, 20), 0x1E20);
    EXPECT_NE(pc_video_cell(0, 10, 21), 0x1E20);  // outside the rectangle untouched
    EXPECT_NE(pc_video_cell(0, 11, 10), 0x1E20);

    pc_video_clear_calls();
    EXPECT_EQ(vid_scroll(2, 10, 10, 20, 0x07, SCROLL_DOWN, 1), 0);
    ASSERT_EQ(pc_video_calls().size(), 1u);
    EXPECT_EQ(pc_video_calls()[0].ax, 0x0701);
    // Scrolling down frees the top row instead, and the cell that had come from row 5 moves on to
    // row 3.
    EXPECT_EQ(pc_video_cell(0, 2, 10), 0x0720);
    EXPECT_EQ(pc_video_cell(0, 3, 10), row5);
    (void)row10;

    // To the BIOS a count of 0 means blanking the whole rectangle, so no lines must mean no call.
    pc_video_clear_calls();
    EXPECT_EQ(vid_scroll(0, 0, 24, 79, 7, SCROLL_UP, 0), 0);
    EXPECT_TRUE(pc_video_calls().empty());
}

TEST_F(screen_vid, ClearingTheScreenAsTheConsoleDoes) {
    fill_pattern();
    // Each of the 25 steps pushes one row out, so none of the 25 rows is left.
    EXPECT_EQ(vid_scroll(0, 0, 24, 79, 7, SCROLL_DOWN, 25), 0);
    EXPECT_EQ(cells(), std::vector<uint16_t>(2000, 0x0720));
}

// The result tells whether the cursor was visible before the call. Hiding is a state and not a
// count: one show undoes two hides.
TEST_F(screen_vid, HideCursorTwiceThenShowOnce) {
    EXPECT_TRUE(pc_video_cursor_visible());
    EXPECT_EQ(vid_hide_cursor(1), 1);
    EXPECT_FALSE(pc_video_cursor_visible());
    EXPECT_EQ(vid_hide_cursor(1), 0);
    EXPECT_FALSE(pc_video_cursor_visible());
    EXPECT_EQ(vid_hide_cursor(0), 0);
    EXPECT_TRUE(pc_video_cursor_visible());
    EXPECT_EQ(vid_hide_cursor(0), 1);
    EXPECT_TRUE(pc_video_cursor_visible());

    // Only bit 5 changes; the lines of the shape stay.
    uint8_t start, end, row, col;
    vid_set_cursor_shape(0x0B, 0x0C);
    vid_hide_cursor(1);
    vid_get_cursor_full(0, &start, &end, &row, &col);
    // 0x0B with bit 5 (0x20) set is 0x2B.
    EXPECT_EQ(start, 0x2B);
    EXPECT_EQ(end, 0x0C);
}

TEST_F(screen_vid, HideCursorLooksAtTheActivePage) {
    vid_set_page(3);
    uint8_t mode, page, columns;
    vid_get_state(&mode, &page, &columns);
    EXPECT_EQ(page, 3);
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(columns, 80);
    pc_video_trace(true);
    vid_hide_cursor(1);
    // The three calls are: get the state to learn the page, read that page's cursor shape, set the
    // new shape.
    ASSERT_EQ(pc_video_calls().size(), 3u);
    EXPECT_EQ(pc_video_calls()[0].ax, 0x0F80);  // AH=0Fh with AL=80h
    EXPECT_EQ(pc_video_calls()[1].ax >> 8, 0x03);
    EXPECT_EQ(pc_video_calls()[1].bx >> 8, 3);  // BH = the active page
    EXPECT_EQ(pc_video_calls()[2].ax >> 8, 0x01);
}

TEST_F(screen_vid, WriteThenReadCellAndTheCursorStaysThere) {
    vid_write_cell(0, 12, 34, 0x741);
    EXPECT_EQ(vid_read_cell(0, 12, 34), 0x741);
    EXPECT_EQ(pc_video_cell(0, 12, 34), 0x741);
    int row, col;
    pc_video_cursor(0, &row, &col);
    EXPECT_EQ(row, 12);
    EXPECT_EQ(col, 34);
    // Reading moves the cursor too, because the BIOS reads the cell under it.
    vid_read_cell(0, 1, 2);
    pc_video_cursor(0, &row, &col);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(col, 2);
}

TEST_F(screen_vid, PagesAreSeparate) {
    vid_write_cell(2, 0, 0, 0x1F41);
    vid_set_cursor(2, 7, 8);
    EXPECT_EQ(pc_video_cell(2, 0, 0), 0x1F41);
    EXPECT_EQ(pc_video_cell(0, 0, 0), 0x0720);
    uint8_t row, col;
    vid_get_cursor(2, &row, &col);
    EXPECT_EQ(row, 7);
    EXPECT_EQ(col, 8);
    vid_get_cursor(0, &row, &col);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(col, 0);
}

TEST_F(screen_vid, WriteStringHighlightedWithHighCharacter) {
    vid_write_string(0, 24, 3, "A\xC9z", 0x70);
    EXPECT_EQ(pc_video_cell(0, 24, 3), 0x7041);
    // The byte must be widened as unsigned; sign extension would give 0xFFC9 and spoil the
    // attribute.
    EXPECT_EQ(pc_video_cell(0, 24, 4), 0x70C9);
    EXPECT_EQ(pc_video_cell(0, 24, 5), 0x707A);
    EXPECT_EQ(pc_video_cell(0, 24, 6), 0x0720);
}

TEST_F(screen_vid, SetModeClearsAndResets) {
    fill_pattern();
    vid_set_cursor(0, 5, 5);
    vid_set_page(1);
    vid_set_mode(3);
    EXPECT_EQ(cells(), std::vector<uint16_t>(2000, 0x0720));
    EXPECT_EQ(pc_video_active_page(), 0);
    int row, col;
    pc_video_cursor(0, &row, &col);
    // With both values non-negative, the sum is 0 only for row 0 and column 0.
    EXPECT_EQ(row * 100 + col, 0);
}

TEST_F(screen_vid, PeekLeavesKeyReadTakesIt) {
    pc_keyboard_push(0x2D00);
    EXPECT_EQ(kbd_peek(), 0x2D00);
    EXPECT_EQ(kbd_peek(), 0x2D00);
    EXPECT_EQ(pc_keyboard_pending(), 1);
    EXPECT_EQ(kbd_read(), 0x2D00);
    EXPECT_EQ(pc_keyboard_pending(), 0);
    EXPECT_EQ(kbd_peek(), 0);
}

// A peek returns 0 for "no key", so a real key with code 0 needs another value.
TEST_F(screen_vid, KeysComeInOrderAndZeroCodeIsReportedAsFFFF) {
    pc_keyboard_push(0x1E61);
    pc_keyboard_push(0x0000);  // Ctrl-Break's code
    pc_keyboard_push(0x3002);
    EXPECT_EQ(kbd_read(), 0x1E61);
    EXPECT_EQ(kbd_peek(), 0xFFFF);
    EXPECT_EQ(kbd_read(), 0xFFFF);
    EXPECT_EQ(kbd_read(), 0x3002);
    EXPECT_EQ(kbd_shift_state(), 0);
}

int16_t hook_calls = 0;
// Returning 1 means the key is used up; returning 0 lets it through with whatever code is now in
// *code.
int16_t swallow_first(uint16_t* code) {
    ++hook_calls;
    if (*code == 0x1E61) {
        REGS r{};
        r.h.ah = 0x00;  // a hook that consumes a key takes it out itself
        int86(0x16, &r, &r);
        return 1;
    }
    if (*code == 0x3002) *code = 0x3062;
    return 0;
}

TEST_F(screen_vid, KeyHookConsumesOrChangesKeys) {
    hook_calls = 0;
    EXPECT_EQ(kbd_set_hook(swallow_first), nullptr);
    pc_keyboard_push(0x1E61);
    pc_keyboard_push(0x3002);
    EXPECT_EQ(kbd_peek(), 0x3062);  // the first was consumed, the peek repeated
    EXPECT_EQ(hook_calls, 2);
    // The buffer still holds 0x3002, so the read runs the hook again to change it; that is the
    // third call.
    EXPECT_EQ(kbd_read(), 0x3062);
    EXPECT_EQ(kbd_peek(), 0);  // no key: the hook is not called
    EXPECT_EQ(hook_calls, 3);
    EXPECT_EQ(kbd_set_hook(nullptr), swallow_first);
}

TEST_F(screen_vid, TerminalBytesBecomeKeys) {
    const char bytes[] = "\x1bx\x02\x7f";
    // The size leaves out the string's closing zero, which would otherwise be fed as one more
    // byte.
    pc_keyboard_feed_bytes(bytes, sizeof bytes - 1);
    EXPECT_EQ(kbd_read(), 0x2D00);
    EXPECT_EQ(kbd_read(), 0x3002);
    EXPECT_EQ(kbd_read(), 0x0E08);
}

}  // namespace
