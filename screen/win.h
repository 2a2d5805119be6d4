// Text windows, status line and key bar on the text screen of 80 columns
// and 25 rows or more (the last two rows hold the status line and the key
// bar), drawn
// cell by cell through the BIOS primitives (screen/vid.h).  The key bar and
// the error line are printed on standard output at a cursor placed first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "screen/vid.h"

// frame value of a window without frame.
constexpr uint16_t WIN_NO_FRAME = 256;

// A rectangle of the screen with the cells it covered when it was opened.
// The interior is one cell inside the frame when framed, else the whole
// rectangle; row and col are the output position inside the interior.
struct TextWindow {
    uint8_t top;      // first screen row, frame included
    uint8_t left;     // first screen column, frame included
    uint8_t bottom;   // last screen row
    uint8_t right;    // last screen column
    uint16_t* saved;  // (bottom-top+1) x (right-left+1) cells, row by row
    uint16_t attr;    // attribute of the interior (low byte used)
    uint16_t frame;   // WIN_NO_FRAME, or framed with the low byte as frame/title attribute
    uint8_t page;     // video page
    uint8_t row;      // output row in the interior, 0 first
    uint8_t col;      // output column in the interior, 0 first
};

// Five 16-bit values: page, cursor start line, end line, row, column.
struct CursorState {
    uint16_t page;
    uint16_t start_line;
    uint16_t end_line;
    uint16_t row;
    uint16_t col;
};

// What win_push_bars keeps so win_pop_bars can put the bottom rows back.
struct BarSave {
    uint16_t page;
    const uint16_t* keys;       // key-code table installed before, or nullptr
    const char* const* labels;  // label table installed before, or nullptr
    uint16_t row24[80];
    uint16_t row23[80];
};

// ---- windows -----------------------------------------------------------------

// Opens a window on the active page: saves the cells under it, draws the
// frame when framed, blanks the interior with attr and puts the cursor on
// its first cell.  nullptr (nothing drawn) when memory is short.
// Test hook: where win_open takes the memory of a window (its record and
// its saved cells) from.  fn(bytes) returns memory that std::free releases,
// or null, which makes win_open fail as when the heap is exhausted.  A null
// fn puts back std::malloc.
using WinAllocFn = void* (*)(size_t bytes);
void win_set_alloc(WinAllocFn fn);

TextWindow* win_open(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint16_t attr,
                     uint16_t frame);
// Moves the window's bottom row to bottom (not above its top), keeping the
// cells saved under the rows it still covers and saving those under the
// rows it now covers; nothing is drawn.  -1 (nothing changed) when memory
// for more rows is short or bottom is above the top; fewer rows need none.
int16_t win_set_bottom(TextWindow* w, uint8_t bottom);
// Puts the saved cells back and frees the window; the cursor is not moved back.
void win_close(TextWindow* w);
// Blanks the interior with the window's attribute and puts the cursor on its
// first cell; row and col are the caller's to reset.
void win_clear(TextWindow* w);
void win_draw_frame(uint8_t page, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right,
                    uint8_t attr);
// Code page 437 characters: top-left, top-right, bottom-left, bottom-right,
// horizontal, vertical (default the double-line box C9 BB C8 BC CD BA).
void win_set_frame_chars(uint8_t top_left, uint8_t top_right, uint8_t bottom_left,
                         uint8_t bottom_right, uint8_t horizontal, uint8_t vertical);
// Text at interior (row, col), no wrapping or clipping.
void win_put_text(TextWindow* w, uint8_t row, uint8_t col, const char* text, uint8_t attr);
// Centred on the top frame line in the frame's attribute; nothing without frame.
void win_title(TextWindow* w, const char* text);
void win_goto(TextWindow* w, uint8_t row, uint8_t col);     // cursor to interior (row, col)
void win_where(TextWindow* w, uint8_t* row, uint8_t* col);  // cursor as interior row, col
int16_t win_is_framed(const TextWindow* w);                 // 1 framed, 0 not
// Turns interior (*row, *col) into screen coordinates in place, gives the
// page and the low byte of attr; returns m (1 framed, 0 not).
int16_t win_to_screen(const TextWindow* w, uint8_t* row, uint8_t* col, uint8_t* page,
                      uint8_t* attr);
void win_inner_size(const TextWindow* w, uint8_t* width, uint8_t* height);

// ---- rows and cells ----------------------------------------------------------

// count cells from (row, col) get attr, keeping their characters.
void win_set_attr(uint8_t page, uint8_t row, uint8_t col, uint8_t count, uint8_t attr);
// buf is indexed by the column itself: cells col .. col+count-1 are buf[col] ..
void win_save_row(uint8_t page, uint8_t row, uint8_t col, uint8_t count, uint16_t* buf);
void win_restore_row(uint8_t page, uint8_t row, uint8_t col, uint8_t count, const uint16_t* buf);
void win_fill(uint8_t page, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right,
              uint16_t cell);

// ---- bottom rows -------------------------------------------------------------

// The rows of the text screen as win_read_rows last found them (25 until
// then); the error and status line is the last row but one, the key bar the
// last.
uint8_t win_screen_rows();
uint8_t win_status_row();
uint8_t win_keybar_row();
// Asks the BIOS for the screen's rows; true when they changed since.
bool win_read_rows();
void win_rows_reset();  // 25 rows again, as at start (tests)

// Draws the key bar on the last row from up to 10 key codes (ended by 0) looked up
// in the installed tables; nullptr gives a blank bar.
void win_keybar(const uint16_t* keys);
// Install a key-code table (ended by 0) or a label table (same index) and
// return the one installed before.
const uint16_t* win_set_keys(const uint16_t* keys);
const char* const* win_set_labels(const char* const* labels);
// Index of key in keys, -1 when absent or keys is nullptr.
int16_t win_key_index(uint16_t key, const uint16_t* keys);
// Shows "Error: " and msg on the status row until a key is pressed (the key stays in
// the buffer), then restores the row and the cursor.
void win_error(const char* msg);
// Writes text into the status row keeping the row's attributes.
void win_status(const char* text);
// Saves the status row and the key bar and the tables; installs keys / labels when given.
void win_push_bars(BarSave* save, const uint16_t* keys, const char* const* labels);
void win_pop_bars(const BarSave* save);

// ---- other -------------------------------------------------------------------

void win_get_cursor_state(CursorState* state);        // of the active page
void win_set_cursor_state(const CursorState* state);  // position, then shape
// Mode bit 0 removes leading spaces, a mode above 1 trailing ones; the
// result is moved to the start of s.  Returns s.
char* text_trim(char* s, int16_t mode);
void win_beep();  // the bell character on standard output
