// Text windows, the key bar, the error and status lines.
#include "screen/win.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "screen_fixture.h"

namespace {

using screen_win = ScreenTest;

// Scan code in the high byte, character in the low one (0 for ALT keys). The 0 at the end closes
// the table, and entry i belongs to label i in kConsoleLabels.
const uint16_t kConsoleKeys[] = {0x2600, 0x2000, 0x3200, 0x1300, 0x1600, 0x2D00, 0};
// There is no end mark here; the key table sets the length, so both must keep the same order and
// count.
const char* const kConsoleLabels[] = {"ALT-Log",  "ALT-Dump",   "ALT-Macro",
                                      "ALT-Regs", "ALT-Upload", "ALT-eXit"};
// F1 to F4, ESC and F8. ESC has a character of its own, hence 0x011B and not 0x0100.
const uint16_t kDefaultBar[] = {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x011B, 0x4200, 0};

// Installs the console's tables for one test and puts the defaults back.
struct ConsoleTables {
    // Each setter returns the table it replaces, which is what the destructor needs to put back.
    ConsoleTables() {
        keys = win_set_keys(kConsoleKeys);
        labels = win_set_labels(kConsoleLabels);
    }
    // Being a destructor, this also runs when a failed ASSERT leaves the test early, so later
    // tests find the default tables.
    ~ConsoleTables() {
        win_set_keys(keys);
        win_set_labels(labels);
    }
    // Borrowed pointers to the earlier tables; nothing here frees them.
    const uint16_t* keys;
    const char* const* labels;
};

// Column of each label on the key bar, -1 when absent.
std::vector<int> label_columns(const char* const* labels, int n) {
    std::string row = pc_video_row_text(0, 24);
    std::vector<int> cols;
    for (int i = 0; i < n; ++i) {
        // This finds the first place where the text occurs, so a label must not also be part of an
        // earlier one.
        size_t at = row.find(labels[i]);
        cols.push_back(at == std::string::npos ? -1 : int(at));
    }
    return cols;
}

TEST_F(screen_win, TerminalWindowSavesBlanksAndPlacesCursor) {
    fill_pattern();
    std::vector<uint16_t> before = cells();
    // The corners are inclusive: rows 3 to 20 make 18 rows. Without a frame the interior is the
    // whole rectangle.
    TextWindow* w = win_open(3, 0, 20, 79, 7, WIN_NO_FRAME);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->page, 0);
    // The window's own position counts from its interior, so it is (0, 0) while the screen cursor
    // stands at (3, 0).
    EXPECT_EQ(w->row, 0);
    EXPECT_EQ(w->col, 0);
    EXPECT_EQ(win_is_framed(w), 0);
    // The saved cells lie row after row without gaps: 18 * 80 cells, starting at screen cell 3 *
    // 80 = 240.
    EXPECT_TRUE(std::equal(w->saved, w->saved + 18 * 80, before.begin() + 3 * 80));
    std::vector<uint16_t> after = cells();
    for (int i = 0; i < 2000; ++i) {
        int r = i / 80;
        if (r >= 3 && r <= 20) {
            EXPECT_EQ(after[i], 0x0720) << i;
        } else {
            EXPECT_EQ(after[i], before[i]) << i;
        }
    }
    int row, col;
    pc_video_cursor(0, &row, &col);
    EXPECT_EQ(row, 3);
    EXPECT_EQ(col, 0);
    EXPECT_TRUE(pc_video_cursor_visible());
    uint8_t width, height;
    win_inner_size(w, &width, &height);
    EXPECT_EQ(width, 80);
    EXPECT_EQ(height, 18);
    win_close(w);
}

// The inner window covers part of the outer one and some of the pattern beside it. Each window
// saves what lay under it when it was opened, so windows that overlap must be closed in reverse
// order.
TEST_F(screen_win, CloseLeavesTheScreenExactlyAsBefore) {
    fill_pattern();
    std::vector<uint16_t> before = cells();
    TextWindow* outer = win_open(2, 5, 15, 60, 0x1F, 0x1E);
    ASSERT_NE(outer, nullptr);
    win_title(outer, "Outer");
    win_put_text(outer, 1, 1, "some text", 0x1F);
    // Taken with the outer window's title and text in place, since the inner window has to give
    // those back too.
    std::vector<uint16_t> with_outer = cells();
    TextWindow* inner = win_open(6, 20, 20, 79, 0x70, WIN_NO_FRAME);
    ASSERT_NE(inner, nullptr);
    win_put_text(inner, 0, 0, "over the edge", 0x70);
    win_close(inner);
    EXPECT_EQ(cells(), with_outer);
    win_close(outer);
    EXPECT_EQ(cells(), before);
}

// Opening a window places the cursor, but that must not turn a hidden one on. The second half
// checks that a visible one stays visible.
TEST_F(screen_win, OpenAndCloseKeepAHiddenCursorHidden) {
    vid_hide_cursor(1);
    TextWindow* w = win_open(5, 5, 10, 10, 7, 7);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(pc_video_cursor_visible());
    win_close(w);
    EXPECT_FALSE(pc_video_cursor_visible());
    vid_hide_cursor(0);
    w = win_open(5, 5, 10, 10, 7, 7);
    EXPECT_TRUE(pc_video_cursor_visible());
    win_close(w);
    EXPECT_TRUE(pc_video_cursor_visible());
}

// Three by three is a frame around a single cell, so each of the nine cells can be checked by
// itself. The high byte is the attribute, the low byte the line character.
TEST_F(screen_win, SmallFramedWindowAndTitles) {
    fill_pattern();
    TextWindow* w = win_open(5, 10, 7, 12, 0x17, 0x1E);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(win_is_framed(w), 1);
    // The frame in its attribute, the one interior cell blank in the window's.
    EXPECT_EQ(pc_video_cell(0, 5, 10), 0x1EC9);
    EXPECT_EQ(pc_video_cell(0, 5, 11), 0x1ECD);
    EXPECT_EQ(pc_video_cell(0, 5, 12), 0x1EBB);
    EXPECT_EQ(pc_video_cell(0, 6, 10), 0x1EBA);
    EXPECT_EQ(pc_video_cell(0, 6, 11), 0x1720);
    EXPECT_EQ(pc_video_cell(0, 6, 12), 0x1EBA);
    EXPECT_EQ(pc_video_cell(0, 7, 10), 0x1EC8);
    EXPECT_EQ(pc_video_cell(0, 7, 11), 0x1ECD);
    EXPECT_EQ(pc_video_cell(0, 7, 12), 0x1EBC);
    int row, col;
    pc_video_cursor(0, &row, &col);
    EXPECT_EQ(row, 6);
    EXPECT_EQ(col, 11);

    uint8_t width, height;
    win_inner_size(w, &width, &height);
    EXPECT_EQ(width, 1);
    EXPECT_EQ(height, 1);
    uint8_t r = 0, c = 0, page, a;
    // The row and column go in as interior coordinates and are changed in place: (0, 0) becomes (5
    // + 1, 10 + 1). The page and the window's attribute come back as well.
    EXPECT_EQ(win_to_screen(w, &r, &c, &page, &a), 1);
    EXPECT_EQ(r, 6);
    EXPECT_EQ(c, 11);
    EXPECT_EQ(page, 0);
    EXPECT_EQ(a, 0x17);

    // The start is half of the width less the title's length: (3 - 3) / 2 = 0, then (3 - 1) / 2 =
    // 1 for the single letter.
    win_title(w, "abc");  // width 3: x = 0
    EXPECT_EQ(text(5, 10, 3), "abc");
    EXPECT_EQ(attr(5, 10), 0x1E);
    win_title(w, "Z");  // x = 1
    EXPECT_EQ(text(5, 10, 3), "aZc");
    win_title(w, "longer");  // x negative: 0, not clipped
    // Six characters from column 10 run to column 15, three past the window's right edge at column
    // 12.
    EXPECT_EQ(text(5, 10, 6), "longer");
    win_close(w);
}

TEST_F(screen_win, TitleCentredAndNothingWithoutFrame) {
    TextWindow* w = win_open(2, 0, 12, 39, 7, 0x0F);  // width 40
    win_title(w, " Term ");                           // x = 17
    EXPECT_EQ(text(2, 17, 6), " Term ");
    // The title takes columns 17 to 22, since (40 - 6) / 2 = 17, and column 16 still shows the
    // frame's line.
    EXPECT_EQ(pc_video_cell(0, 2, 16), 0x0FCD);
    win_close(w);

    TextWindow* plain = win_open(2, 0, 12, 39, 7, WIN_NO_FRAME);
    std::vector<uint16_t> before = cells();
    // A title is written over the top frame line; with no such line the call must change no cell.
    win_title(plain, "Title");
    EXPECT_EQ(cells(), before);
    win_close(plain);
}

TEST_F(screen_win, InteriorCoordinatesGotoWhereAndClear) {
    TextWindow* w = win_open(4, 20, 14, 59, 0x1F, 0x1E);
    win_goto(w, 3, 7);
    int row, col;
    pc_video_cursor(0, &row, &col);
    EXPECT_EQ(row, 4 + 1 + 3);
    EXPECT_EQ(col, 20 + 1 + 7);
    uint8_t r, c;
    // The inverse of win_goto: the frame and the window's corner are taken off again.
    win_where(w, &r, &c);
    EXPECT_EQ(r, 3);
    EXPECT_EQ(c, 7);

    win_put_text(w, 0, 0, "hello", 0x1E);
    EXPECT_EQ(text(5, 21, 5), "hello");
    EXPECT_EQ(attr(5, 21), 0x1E);
    win_clear(w);
    // The cleared cell gets the window's attribute 0x1F, not the 0x1E that the text was written
    // with.
    EXPECT_EQ(pc_video_cell(0, 5, 21), 0x1F20);
    EXPECT_EQ(pc_video_cell(0, 4, 20), 0x1EC9);  // the frame stays
    pc_video_cursor(0, &row, &col);
    EXPECT_EQ(row, 5);
    EXPECT_EQ(col, 21);
    win_close(w);
}

TEST_F(screen_win, OtherFrameCharacters) {
    // The order is top left, top right, bottom left, bottom right, horizontal, vertical.
    win_set_frame_chars(0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3);
    win_draw_frame(0, 0, 0, 2, 3, 7);
    // The characters stay set after the call, so the double lines must be put back for the other
    // tests, which expect 0xC9 and its companions.
    win_set_frame_chars(0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA);
    EXPECT_EQ(text(0, 0, 4), "\xDA\xC4\xC4\xBF");
    EXPECT_EQ(text(1, 0, 4), "\xB3  \xB3");
    EXPECT_EQ(text(2, 0, 4), "\xC0\xC4\xC4\xD9");
}

TEST_F(screen_win, SetAttrFillAndRowsByColumn) {
    vid_write_string(0, 24, 0, "ALT-Log  x", 7);
    // Nine cells from column 0 means columns 0 to 8; column 9 keeps attribute 7.
    win_set_attr(0, 24, 0, 9, 0x70);
    EXPECT_EQ(text(24, 0, 10), "ALT-Log  x");
    for (int c = 0; c < 9; ++c)
        EXPECT_EQ(attr(24, c), 0x70) << c;
    EXPECT_EQ(attr(24, 9), 0x07);

    win_fill(0, 1, 1, 2, 3, 0x4E2A);
    EXPECT_EQ(pc_video_cell(0, 1, 1), 0x4E2A);
    EXPECT_EQ(pc_video_cell(0, 2, 3), 0x4E2A);
    EXPECT_EQ(pc_video_cell(0, 2, 4), 0x0720);

    // The buffer must reach as far as the highest column saved, because the cell of column 8 goes
    // to buf[8] and not to buf[0].
    uint16_t buf[80] = {};
    win_save_row(0, 24, 8, 3, buf);  // indexed by the column itself
    EXPECT_EQ(buf[7], 0);
    EXPECT_EQ(buf[8], 0x7020);
    EXPECT_EQ(buf[9], 0x0700 | 'x');
    EXPECT_EQ(buf[10], 0x0720);
    EXPECT_EQ(buf[11], 0);
    // One saved cell is changed so that the restored row shows it came from the buffer. The row
    // restored need not be the row saved.
    buf[10] = 0x1F21;
    win_restore_row(0, 10, 8, 3, buf);
    EXPECT_EQ(pc_video_cell(0, 10, 8), 0x7020);
    EXPECT_EQ(pc_video_cell(0, 10, 9), 0x0700 | 'x');
    EXPECT_EQ(pc_video_cell(0, 10, 10), 0x1F21);
    EXPECT_EQ(pc_video_cell(0, 10, 11), 0x0720);
}

TEST_F(screen_win, ConsoleKeyBarColumns) {
    ConsoleTables tables;
    vid_set_cursor(0, 8, 9);
    {
        StdoutToScreen out;
        win_keybar(kConsoleKeys);
    }
    // The six labels have 50 characters and are set four blanks apart: 0 + 7 + 4 = 11, 11 + 8 + 4
    // = 23, and so on to 62.
    EXPECT_EQ(label_columns(kConsoleLabels, 6), (std::vector<int>{0, 11, 23, 36, 48, 62}));
    EXPECT_EQ(text(24, 62, 18), "ALT-eXit          ");
    int row, col;
    pc_video_cursor(0, &row, &col);
    EXPECT_EQ(row, 8);  // the cursor is put back
    EXPECT_EQ(col, 9);
}

// ConsoleTables is not used here, so the codes are looked up in the default tables. These labels
// have 52 characters and get gaps of three: 0 + 8 + 3 = 11, 11 + 9 + 3 = 23.
TEST_F(screen_win, DefaultKeyBarColumns) {
    const char* const labels[] = {"F1: Help", "F2: Rec #",   "F3: Prev",
                                  "F4: Next", "ESC: Cancel", "F8: Quit"};
    {
        StdoutToScreen out;
        win_keybar(kDefaultBar);
    }
    EXPECT_EQ(label_columns(labels, 6), (std::vector<int>{0, 11, 23, 34, 45, 59}));
}

TEST_F(screen_win, KeyBarKeepsAttributesAndNeverWritesTheLastCell) {
    ConsoleTables tables;
    // A marked cell in the bottom right corner. Printing there would move the cursor past the last
    // column of the last row and scroll the screen, so the bar has to end at column 78.
    vid_write_cell(0, 24, 79, 0x1F23);
    win_set_attr(0, 24, 0, 9, 0x70);  // the log's highlight
    {
        StdoutToScreen out;
        win_keybar(kConsoleKeys);
    }
    // The characters are replaced but the highlight under them stays, so 'A' appears in 0x70.
    EXPECT_EQ(pc_video_cell(0, 24, 0), 0x7000 | 'A');
    EXPECT_EQ(attr(24, 9), 0x07);
    EXPECT_EQ(pc_video_cell(0, 24, 79), 0x1F23);

    {
        StdoutToScreen out;
        win_keybar(nullptr);  // 79 blanks
    }
    EXPECT_EQ(pc_video_row_text(0, 24), std::string(79, ' ') + "#");
    EXPECT_EQ(attr(24, 0), 0x70);
    EXPECT_EQ(pc_video_cell(0, 24, 79), 0x1F23);
    // Nothing scrolled.
    EXPECT_EQ(pc_video_row_text(0, 23), std::string(80, ' '));
}

// Labels too long for the row are set without gaps: 31 + 30 = 61, which leaves 18 columns up to
// column 78 for the third.
TEST_F(screen_win, KeyBarTooLongAndUnknownCodes) {
    static const uint16_t keys[] = {0x1000, 0x1100, 0x1200, 0x1300, 0};
    static const char* const labels[] = {
        "0123456789012345678901234567890",  // 31
        "abcdefghijabcdefghijabcdefghij",   // 30
        "ABCDEFGHIJABCDEFGHIJ",             // 20: starts at 61, cut after column 78
        "never",                            // would start at 81
    };
    const uint16_t* old_keys = win_set_keys(keys);
    const char* const* old_labels = win_set_labels(labels);
    // 0x4400 is not in the key table, so it adds neither a label nor a gap between its neighbours.
    static const uint16_t bar[] = {0x1000, 0x4400, 0x1100, 0x1200, 0x1300, 0};
    {
        StdoutToScreen out;
        win_keybar(bar);
    }
    win_set_keys(old_keys);
    win_set_labels(old_labels);
    std::string row = pc_video_row_text(0, 24);
    EXPECT_EQ(row.substr(0, 79), std::string(labels[0]) + labels[1] + "ABCDEFGHIJABCDEFGH");
    EXPECT_EQ(row[79], ' ');  // untouched blank
    EXPECT_EQ(row.find("never"), std::string::npos);
}

TEST_F(screen_win, KeyIndexAndTables) {
    EXPECT_EQ(win_key_index(0x2D00, kConsoleKeys), 5);
    EXPECT_EQ(win_key_index(0x2600, kConsoleKeys), 0);
    EXPECT_EQ(win_key_index(0x2E00, kConsoleKeys), -1);
    // A null table is treated as one without the key.
    EXPECT_EQ(win_key_index(0x2600, nullptr), -1);
    const uint16_t* before = win_set_keys(kConsoleKeys);
    EXPECT_EQ(win_key_index(0x011B, before), 4);  // the default table holds ESC
    EXPECT_EQ(win_set_keys(before), kConsoleKeys);
}

uint16_t error_row_seen[80];
// Starts as true, so the check for a hidden cursor fails if the hook was not called.
bool error_cursor_visible = true;
// Returns 0 and leaves the code alone, so the waiting key stays in the buffer for the test to
// read.
int16_t snapshot_row_23(uint16_t*) {
    for (int c = 0; c < 80; ++c)
        error_row_seen[c] = pc_video_cell(0, 23, c);
    error_cursor_visible = pc_video_cursor_visible();
    return 0;
}

TEST_F(screen_win, ErrorShowsUntilAKeyAndLeavesTheKey) {
    vid_write_string(0, 23, 0, "status line text", 0x1E);
    std::vector<uint16_t> before = cells();
    vid_set_cursor(0, 10, 20);
    // The key is pushed beforehand, because win_error waits for one and nothing else here would
    // supply it.
    pc_keyboard_push(0x1C0D);
    kbd_set_hook(snapshot_row_23);  // sees the screen while the error waits
    {
        StdoutToScreen out;
        win_error("port not found");
    }
    kbd_set_hook(nullptr);
    std::string shown;
    for (uint16_t c : error_row_seen)
        shown.push_back(char(c & 0xFF));
    // 7 + 14 + 58 characters fill columns 0 to 78; the last blank is the cell in column 79.
    EXPECT_EQ(shown, "Error: " + std::string("port not found") + std::string(58, ' ') + " ");
    EXPECT_EQ(error_row_seen[0] >> 8, 0x1E);  // printed text keeps the row's attributes
    EXPECT_FALSE(error_cursor_visible);
    EXPECT_EQ(cells(), before);  // the row is back
    int row, col;
    pc_video_cursor(0, &row, &col);
    EXPECT_EQ(row, 10);
    EXPECT_EQ(col, 20);
    EXPECT_TRUE(pc_video_cursor_visible());
    EXPECT_EQ(kbd_read(), 0x1C0D);  // the key is still there
}

// Even columns get 0x1F and odd ones 0x70, so an attribute lost or shifted by one column shows.
TEST_F(screen_win, StatusReplacesCharactersKeepsAttributes) {
    for (int c = 0; c < 80; ++c)
        vid_write_cell(0, 23, uint8_t(c), uint16_t((c % 2 ? 0x70 : 0x1F) << 8 | '#'));
    vid_set_cursor(0, 4, 4);
    win_status("Uploading");
    EXPECT_EQ(pc_video_row_text(0, 23), "Uploading" + std::string(71, ' '));
    for (int c = 0; c < 80; ++c)
        EXPECT_EQ(attr(23, c), c % 2 ? 0x70 : 0x1F) << c;
    int row, col;
    pc_video_cursor(0, &row, &col);
    EXPECT_EQ(row * 100 + col, 404);

    // Of 100 characters 80 fit; the other 20 must not run on into row 24.
    std::string longer(100, 'x');
    win_status(longer.c_str());
    EXPECT_EQ(pc_video_row_text(0, 23), std::string(80, 'x'));
    EXPECT_EQ(pc_video_row_text(0, 24), std::string(80, ' '));
}

TEST_F(screen_win, PushAndPopBars) {
    vid_write_string(0, 23, 0, "row 23", 7);
    vid_write_string(0, 24, 0, "row 24", 0x70);
    std::vector<uint16_t> before = cells();
    BarSave save;
    // Saves rows 23 and 24 and the tables in use, then installs the given tables. The save record
    // belongs to the caller and must last until win_pop_bars.
    win_push_bars(&save, kConsoleKeys, kConsoleLabels);
    EXPECT_EQ(win_key_index(0x2D00, kConsoleKeys), 5);
    EXPECT_EQ(save.page, 0);
    EXPECT_EQ(save.row24[0], 0x7000 | 'r');
    EXPECT_EQ(save.row23[5], 0x0700 | '3');
    {
        StdoutToScreen out;
        win_keybar(kConsoleKeys);
    }
    // Both saved rows are now overwritten, one by the key bar and one by the status, so the pop
    // has real work to do.
    win_status("busy");
    win_pop_bars(&save);
    EXPECT_EQ(cells(), before);
    // The default tables are back.
    const uint16_t* now = win_set_keys(kConsoleKeys);
    EXPECT_EQ(win_key_index(0x4200, now), 5);
    win_set_keys(now);
}

TEST_F(screen_win, CursorStateRoundTrip) {
    vid_set_cursor(0, 12, 40);
    vid_set_cursor_shape(0x26, 0x07);  // hidden
    CursorState s;
    win_get_cursor_state(&s);
    EXPECT_EQ(s.page, 0);
    EXPECT_EQ(s.start_line, 0x26);
    EXPECT_EQ(s.end_line, 0x07);
    EXPECT_EQ(s.row, 12);
    EXPECT_EQ(s.col, 40);
    vid_set_cursor(0, 1, 1);
    vid_set_cursor_shape(0x06, 0x07);
    win_set_cursor_state(&s);
    int row, col;
    pc_video_cursor(0, &row, &col);
    EXPECT_EQ(row * 100 + col, 1240);
    // Visibility travels in the start line: 0x26 is back, so the cursor is hidden again.
    EXPECT_FALSE(pc_video_cursor_visible());
}

// Bit 0 of the mode trims the front and bit 1 the end, so 3 does both and 0 neither.
TEST(screen_text_trim, Modes) {
    struct {
        int16_t mode;
        const char* result;
    } const cases[] = {
        {0, "  a b  "},
        {1, "a b  "},
        {2, "  a b"},
        {3, "a b"},
    };
    for (const auto& c : cases) {
        char s[16] = "  a b  ";
        EXPECT_STREQ(text_trim(s, c.mode), c.result) << c.mode;
        // The array itself is compared too: front trimming has to move the text to the start of s,
        // not just return a pointer further in.
        EXPECT_STREQ(s, c.result) << c.mode;
    }
    char blanks[8] = "   ";
    EXPECT_STREQ(text_trim(blanks, 3), "");
    char empty[4] = "";
    EXPECT_STREQ(text_trim(empty, 3), "");
}

TEST(screen_win_beep, WritesTheBellToStandardOutput) {
    char* buf = nullptr;
    size_t n = 0;
    FILE* saved = stdout;
    stdout = open_memstream(&buf, &n);
    win_beep();
    // Closing the stream is what makes buf and n final, so both are read only after this.
    std::fclose(stdout);
    stdout = saved;
    EXPECT_EQ(std::string(buf, n), "\a");
    // open_memstream allocates the buffer and leaves freeing it to the caller.
    std::free(buf);
}

}  // namespace
