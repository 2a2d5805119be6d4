// Text windows, status line and key bar.
#include "screen/win.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Draws windows and the two bottom rows by reading and writing single screen cells, and keeps what
// they cover so that it can be put back. A window lives from win_open to win_close; in between,
// interior coordinates are shifted by margin to reach the screen. The key bar finds a key's
// position in key_table and prints the label at the same position in label_table, so the two
// tables must match. Cell access moves the hardware cursor, so drawing code hides it, and the bar
// and message functions also put it back. The bottom rows follow screen_rows, which win_read_rows
// refreshes.
constexpr int kScreenCols = 80;
constexpr uint8_t kBlank = ' ';
constexpr size_t kBarRoom = 128;  // the key bar line, NUL included
constexpr int kBarMaxKeys = 10;

enum FrameIndex { kTopLeft, kTopRight, kBottomLeft, kBottomRight, kHorizontal, kVertical };
// Indexed by FrameIndex and shared by all windows; a change shows only in frames drawn afterwards.
uint8_t frame_chars[6] = {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA};

// Position links a code to its label: 0x011B is entry 4, as is "ESC: Cancel". Only this table has
// an end mark, so a label index must come from a search here.
const uint16_t default_keys[] = {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x011B, 0x4200, 0};
const char* const default_labels[] = {"F1: Help", "F2: Rec #",   "F3: Prev",
                                      "F4: Next", "ESC: Cancel", "F8: Quit"};

uint8_t screen_rows = VID_ROWS;  // as win_read_rows last found

const uint16_t* key_table = default_keys;
const char* const* label_table = default_labels;

uint8_t active_page() {
    uint8_t mode, page, columns;
    vid_get_state(&mode, &page, &columns);
    return page;
}

WinAllocFn alloc_hook = nullptr;

void* win_alloc(size_t bytes) {
    return alloc_hook ? alloc_hook(bytes) : std::malloc(bytes);
}

uint16_t cell_of(uint8_t ch, uint8_t attr) {
    return uint16_t(attr << 8 | ch);
}

// m: how far the interior lies inside the window's edge.
uint8_t margin(const TextWindow* w) {
    return w->frame == WIN_NO_FRAME ? 0 : 1;
}

}  // namespace

// ---- windows -----------------------------------------------------------------

void win_set_alloc(WinAllocFn fn) {
    alloc_hook = fn;
}

// Both allocations come before any drawing, so a failure leaves the screen untouched. The covered
// cells must then be read before the frame and the blanking overwrite them.
TextWindow* win_open(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint16_t attr,
                     uint16_t frame) {
    TextWindow* w = static_cast<TextWindow*>(win_alloc(sizeof(TextWindow)));
    if (w == nullptr) return nullptr;
    uint8_t page = active_page();
    // Both edges are included: rows 5 to 7 and columns 10 to 19 make 3 x 10 = 30 cells.
    size_t rows = size_t(bottom - top + 1);
    size_t cols = size_t(right - left + 1);
    // A rectangle given upside down covers no cells; it still gets a record.
    size_t cells = (bottom >= top && right >= left) ? rows * cols : 0;
    // At least one cell is requested, since malloc(0) may return null and would look like a
    // shortage of memory.
    w->saved = static_cast<uint16_t*>(win_alloc((cells > 0 ? cells : 1) * sizeof(uint16_t)));
    if (w->saved == nullptr) {
        std::free(w);
        return nullptr;
    }

    int16_t was_visible = vid_hide_cursor(1);
    size_t i = 0;
    if (cells > 0) {
        for (int r = top; r <= bottom; ++r) {
            for (int c = left; c <= right; ++c)
                w->saved[i++] = vid_read_cell(page, r, c);
        }
    }
    w->top = top;
    w->left = left;
    w->bottom = bottom;
    w->right = right;
    w->attr = attr;
    w->frame = frame;
    w->page = page;
    if (frame != WIN_NO_FRAME) win_draw_frame(page, top, left, bottom, right, frame & 0xFF);
    // win_clear takes the page, edges, frame and attribute from the record, so those fields must
    // be filled in by now.
    win_clear(w);
    win_goto(w, 0, 0);
    // The nested hide in win_draw_frame returned 0, so the cursor has stayed hidden until this
    // point.
    if (was_visible) vid_hide_cursor(0);
    w->row = 0;
    w->col = 0;
    return w;
}

// Changes how many rows win_close will put back. Rows given up are no longer restored by it, and
// rows gained are saved as they look now, so call this before drawing on them. For a window on
// rows 5 to 10, a new bottom of 8 keeps the first four saved rows; growing to 12 copies six rows
// and reads 11 and 12 from the screen.
int16_t win_set_bottom(TextWindow* w, uint8_t bottom) {
    if (bottom < w->top || w->right < w->left || w->bottom < w->top) return -1;
    if (bottom <= w->bottom) {
        // The saved cells of the rows it keeps come first: nothing to move.
        w->bottom = bottom;
        return 0;
    }
    const size_t cols = size_t(w->right - w->left + 1);
    const size_t kept = size_t(w->bottom - w->top + 1) * cols;
    uint16_t* saved =
        static_cast<uint16_t*>(win_alloc(size_t(bottom - w->top + 1) * cols * sizeof(uint16_t)));
    // The old buffer is released only after the new one is filled, so a failure here leaves the
    // window usable.
    if (saved == nullptr) return -1;
    std::memcpy(saved, w->saved, kept * sizeof(uint16_t));
    size_t i = kept;
    for (int r = w->bottom + 1; r <= bottom; ++r) {
        for (int c = w->left; c <= w->right; ++c)
            saved[i++] = vid_read_cell(w->page, uint8_t(r), uint8_t(c));
    }
    std::free(w->saved);
    w->saved = saved;
    w->bottom = bottom;
    return 0;
}

// Writes the cells back in the order win_open read them, row by row. Overlapping windows must be
// closed in the reverse order of opening, because each one saved what the earlier ones had drawn.
// The pointer is invalid afterwards.
void win_close(TextWindow* w) {
    int16_t was_visible = vid_hide_cursor(1);
    if (w->bottom >= w->top && w->right >= w->left) {
        size_t i = 0;
        for (int r = w->top; r <= w->bottom; ++r) {
            for (int c = w->left; c <= w->right; ++c)
                vid_write_cell(w->page, r, c, w->saved[i++]);
        }
    }
    if (was_visible) vid_hide_cursor(0);
    std::free(w->saved);
    std::free(w);
}

void win_clear(TextWindow* w) {
    uint8_t m = margin(w);
    uint8_t width, height;
    win_inner_size(w, &width, &height);
    // Scrolling the interior by its own height pushes every line out and leaves blanks in the
    // window's attribute: a framed window on rows 2 to 10 takes seven one-line scrolls.
    vid_scroll(w->top + m, w->left + m, w->bottom - m, w->right - m, w->attr & 0xFF, SCROLL_DOWN,
               height);
    win_goto(w, 0, 0);
}

void win_draw_frame(uint8_t page, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right,
                    uint8_t attr) {
    int16_t was_visible = vid_hide_cursor(1);
    vid_write_cell(page, top, left, cell_of(frame_chars[kTopLeft], attr));
    // The runs stop short of both corners, which are written separately.
    for (int c = left + 1; c < right; ++c)
        vid_write_cell(page, top, c, cell_of(frame_chars[kHorizontal], attr));
    vid_write_cell(page, top, right, cell_of(frame_chars[kTopRight], attr));
    for (int r = top + 1; r < bottom; ++r) {
        vid_write_cell(page, r, left, cell_of(frame_chars[kVertical], attr));
        vid_write_cell(page, r, right, cell_of(frame_chars[kVertical], attr));
    }
    vid_write_cell(page, bottom, left, cell_of(frame_chars[kBottomLeft], attr));
    for (int c = left + 1; c < right; ++c)
        vid_write_cell(page, bottom, c, cell_of(frame_chars[kHorizontal], attr));
    vid_write_cell(page, bottom, right, cell_of(frame_chars[kBottomRight], attr));
    if (was_visible) vid_hide_cursor(0);
}

void win_set_frame_chars(uint8_t top_left, uint8_t top_right, uint8_t bottom_left,
                         uint8_t bottom_right, uint8_t horizontal, uint8_t vertical) {
    frame_chars[kTopLeft] = top_left;
    frame_chars[kTopRight] = top_right;
    frame_chars[kBottomLeft] = bottom_left;
    frame_chars[kBottomRight] = bottom_right;
    frame_chars[kHorizontal] = horizontal;
    frame_chars[kVertical] = vertical;
}

void win_put_text(TextWindow* w, uint8_t row, uint8_t col, const char* text, uint8_t attr) {
    uint8_t m = margin(w);
    vid_write_string(w->page, w->top + m + row, w->left + m + col, text, attr);
}

void win_title(TextWindow* w, const char* text) {
    if (w->frame == WIN_NO_FRAME) return;
    int width = w->right - w->left + 1;
    // The width includes the frame: a 6-character title on a 20-column window starts 7 columns in.
    // A title wider than the window starts at its left edge and is not cut.
    int x = (width - int(std::strlen(text))) / 2;
    if (x < 0) x = 0;
    vid_write_string(w->page, w->top, uint8_t(w->left + x), text, w->frame & 0xFF);
}

// Moves only the hardware cursor; the row and col fields of the window stay as they are.
void win_goto(TextWindow* w, uint8_t row, uint8_t col) {
    uint8_t m = margin(w);
    vid_set_cursor(w->page, w->top + m + row, w->left + m + col);
}

void win_where(TextWindow* w, uint8_t* row, uint8_t* col) {
    uint8_t m = margin(w);
    uint8_t r, c;
    // The results are unsigned, so a cursor outside the interior wraps: screen row 4 in a framed
    // window with top 5 gives 254.
    vid_get_cursor(w->page, &r, &c);
    *row = uint8_t(r - w->top - m);
    *col = uint8_t(c - w->left - m);
}

int16_t win_is_framed(const TextWindow* w) {
    return w->frame == WIN_NO_FRAME ? 0 : 1;
}

int16_t win_to_screen(const TextWindow* w, uint8_t* row, uint8_t* col, uint8_t* page,
                      uint8_t* attr) {
    uint8_t m = margin(w);
    *row = uint8_t(*row + w->top + m);
    *col = uint8_t(*col + w->left + m);
    *page = w->page;
    *attr = uint8_t(w->attr & 0xFF);
    return m;
}

void win_inner_size(const TextWindow* w, uint8_t* width, uint8_t* height) {
    // The frame takes one cell on each side, so rows 2 to 10 leave 9 - 2 = 7. The results are
    // unsigned bytes, so a framed window must span at least two rows and two columns.
    uint8_t m2 = uint8_t(2 * margin(w));
    *width = uint8_t(w->right - w->left + 1 - m2);
    *height = uint8_t(w->bottom - w->top + 1 - m2);
}

// ---- rows and cells ----------------------------------------------------------

void win_set_attr(uint8_t page, uint8_t row, uint8_t col, uint8_t count, uint8_t attr) {
    int16_t was_visible = vid_hide_cursor(1);
    // The int counter lets col + count pass 255 without the loop wrapping round.
    for (int c = col; c < col + count; ++c) {
        uint16_t cell = vid_read_cell(page, row, c);
        vid_write_cell(page, row, c, cell_of(cell & 0xFF, attr));
    }
    if (was_visible) vid_hide_cursor(0);
}

void win_save_row(uint8_t page, uint8_t row, uint8_t col, uint8_t count, uint16_t* buf) {
    // buf needs col + count entries, not count: col 10 and count 5 use buf[10] to buf[14]. The
    // cursor is left on the last cell read, so callers that need its position fetch it first.
    for (int c = col; c < col + count; ++c)
        buf[c] = vid_read_cell(page, row, c);
}

void win_restore_row(uint8_t page, uint8_t row, uint8_t col, uint8_t count, const uint16_t* buf) {
    for (int c = col; c < col + count; ++c)
        vid_write_cell(page, row, c, buf[c]);
}

void win_fill(uint8_t page, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right,
              uint16_t cell) {
    int16_t was_visible = vid_hide_cursor(1);
    for (int r = top; r <= bottom; ++r) {
        for (int c = left; c <= right; ++c)
            vid_write_cell(page, r, c, cell);
    }
    if (was_visible) vid_hide_cursor(0);
}

// ---- bottom rows -------------------------------------------------------------

const uint16_t* win_set_keys(const uint16_t* keys) {
    // Only the pointer is kept, so the table must outlive its use here. Replacing keys without
    // matching labels pairs codes with the wrong text.
    const uint16_t* previous = key_table;
    key_table = keys;
    return previous;
}

const char* const* win_set_labels(const char* const* labels) {
    const char* const* previous = label_table;
    label_table = labels;
    return previous;
}

int16_t win_key_index(uint16_t key, const uint16_t* keys) {
    if (keys == nullptr) return -1;
    // The first match wins, and key 0 is never found because 0 ends the table.
    for (int16_t i = 0; keys[i] != 0; ++i) {
        if (keys[i] == key) return i;
    }
    return -1;
}

// Works in two passes: the first adds up the label lengths to find the gap, the second builds the
// line. Both skip codes missing from key_table, so the gap fits what is really printed. The six
// default keys have 52 characters of labels, leaving 78 - 52 = 26, and 26 / 7 gives 3 blanks after
// each label.
void win_keybar(const uint16_t* keys) {
    uint8_t page = active_page();
    char line[kBarRoom];
    line[0] = '\0';
    if (keys != nullptr && label_table != nullptr) {
        int16_t free_space = 78;
        int16_t count = 0;
        for (int i = 0; i < kBarMaxKeys && keys[i] != 0; ++i) {
            int16_t k = win_key_index(keys[i], key_table);
            if (k >= 0) {
                ++count;
                free_space = int16_t(free_space - std::strlen(label_table[k]));
            }
        }
        // Dividing by count + 1 also avoids a division by zero when no key was found.
        int16_t gap = free_space > 0 ? int16_t(free_space / (count + 1)) : 0;

        // The line is kept inside its room: what lies beyond it would not
        // be shown anyway (the bar prints 79 characters).
        size_t pos = 0;
        for (int i = 0; i < kBarMaxKeys && keys[i] != 0 && pos < size_t(kScreenCols); ++i) {
            int16_t k = win_key_index(keys[i], key_table);
            if (k < 0) continue;
            // The last place in the buffer is kept for the NUL.
            for (const char* s = label_table[k]; *s != '\0' && pos < kBarRoom - 1; ++s)
                line[pos++] = *s;
            for (int16_t g = 0; g < gap && pos < kBarRoom - 1; ++g)
                line[pos++] = ' ';
        }
        line[pos] = '\0';
    }

    uint8_t row, col;
    vid_get_cursor(page, &row, &col);
    vid_set_cursor(page, win_keybar_row(), 0);
    // Padding to 79 wipes the previous bar; the 80th column stays unwritten because printing in
    // the last cell of the screen would scroll it.
    std::printf("%-79.79s", line);
    // Output still buffered when the cursor moves back would appear at the restored position.
    std::fflush(stdout);
    vid_set_cursor(page, row, col);
}

void win_error(const char* msg) {
    uint8_t page = active_page();
    uint8_t row, col;
    vid_get_cursor(page, &row, &col);
    uint16_t saved[kScreenCols];
    // The row must be saved before the message is printed over it.
    win_save_row(page, win_status_row(), 0, kScreenCols, saved);
    vid_set_cursor(page, win_status_row(), 0);
    std::putchar(7);
    // 7 + 72 characters make 79, one short of the full row.
    std::printf("Error: %-72.72s", msg);
    std::fflush(stdout);

    int16_t was_visible = vid_hide_cursor(1);
    // Peeking leaves the key for the next kbd_read. A key already waiting ends the message at
    // once, while one consumed by the hook does not.
    while (kbd_peek() == 0) {
    }
    win_restore_row(page, win_status_row(), 0, kScreenCols, saved);
    vid_set_cursor(page, row, col);
    if (was_visible) vid_hide_cursor(0);
}

// Rewrites all 80 cells: each keeps its high byte and gets a new character, so 0x7041 becomes
// 0x7042 for a "B". Blanks after a short text erase the previous message, and text beyond 80
// characters is dropped.
void win_status(const char* text) {
    uint8_t page = active_page();
    uint8_t row, col;
    vid_get_cursor(page, &row, &col);
    uint16_t cells[kScreenCols];
    win_save_row(page, win_status_row(), 0, kScreenCols, cells);
    size_t i = 0;
    for (; i < size_t(kScreenCols) && text[i] != '\0'; ++i)
        cells[i] = uint16_t((cells[i] & 0xFF00) | uint8_t(text[i]));
    for (; i < size_t(kScreenCols); ++i)
        cells[i] = uint16_t((cells[i] & 0xFF00) | kBlank);
    win_restore_row(page, win_status_row(), 0, kScreenCols, cells);
    vid_set_cursor(page, row, col);
}

void win_push_bars(BarSave* save, const uint16_t* keys, const char* const* labels) {
    save->page = active_page();
    // nullptr records that no table was replaced, which tells win_pop_bars to leave the current
    // one installed.
    save->keys = keys != nullptr ? win_set_keys(keys) : nullptr;
    save->labels = labels != nullptr ? win_set_labels(labels) : nullptr;
    win_save_row(uint8_t(save->page), win_status_row(), 0, kScreenCols, save->row23);
    // row23 and row24 hold the status row and the key bar whatever the screen height; with 50 rows
    // they come from rows 48 and 49.
    win_save_row(uint8_t(save->page), win_keybar_row(), 0, kScreenCols, save->row24);
}

// The row numbers are worked out again here, so the screen must have as many rows as at the push.
// Nested saves are popped last first.
void win_pop_bars(const BarSave* save) {
    if (save->keys != nullptr) win_set_keys(save->keys);
    if (save->labels != nullptr) win_set_labels(save->labels);
    win_restore_row(uint8_t(save->page), win_status_row(), 0, kScreenCols, save->row23);
    win_restore_row(uint8_t(save->page), win_keybar_row(), 0, kScreenCols, save->row24);
}

uint8_t win_screen_rows() {
    return screen_rows;
}

bool win_read_rows() {
    const uint8_t rows = vid_get_rows();
    if (rows == screen_rows) return false;
    // Nothing is redrawn; true tells the caller that the status row and key bar have moved.
    screen_rows = rows;
    return true;
}

uint8_t win_status_row() {
    // Rows count from 0, so a screen of 25 has its status line on row 23 and its key bar on row
    // 24.
    return uint8_t(screen_rows - 2);
}

uint8_t win_keybar_row() {
    return uint8_t(screen_rows - 1);
}

void win_rows_reset() {
    screen_rows = VID_ROWS;
}

// ---- other -------------------------------------------------------------------

void win_get_cursor_state(CursorState* state) {
    uint8_t page = active_page();
    uint8_t start_line, end_line, row, col;
    // The start line carries the hidden bit, so restoring the shape also restores whether the
    // cursor was visible.
    vid_get_cursor_full(page, &start_line, &end_line, &row, &col);
    state->page = page;
    state->start_line = start_line;
    state->end_line = end_line;
    state->row = row;
    state->col = col;
}

void win_set_cursor_state(const CursorState* state) {
    vid_set_cursor(uint8_t(state->page), uint8_t(state->row), uint8_t(state->col));
    vid_set_cursor_shape(uint8_t(state->start_line), uint8_t(state->end_line));
}

// Works in place and removes spaces only, not tabs. For "  ab  ", mode 1 gives "ab  ", mode 2
// gives "  ab" and mode 3 gives "ab"; a string of spaces becomes empty in any of them.
char* text_trim(char* s, int16_t mode) {
    char* start = s;
    if (mode & 1) {
        while (*start == ' ')
            ++start;
    }
    size_t len = std::strlen(start);
    if (mode > 1) {
        while (len > 0 && start[len - 1] == ' ')
            --len;
    }
    // Source and target overlap when leading spaces were skipped, which memcpy does not allow.
    std::memmove(s, start, len);
    s[len] = '\0';
    return s;
}

void win_beep() {
    std::putchar(7);
    // Without the flush the bell could wait in the buffer until later output.
    std::fflush(stdout);
}
