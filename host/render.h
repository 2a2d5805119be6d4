// Drawing a text page into a host terminal: code page 437 to UTF-8, screen
// attributes to SGR colours, and a renderer that sends only what changed
// since the last frame.  Pure functions of their inputs (no file
// descriptors), so the output can be checked byte for byte.
#pragma once

#include <cstdint>
#include <string>

// The text screen has 80 columns and 25 rows at least; a taller terminal
// gets more rows, up to kScreenRowsMax.
constexpr int kScreenRows = 25;
constexpr int kScreenRowsMax = 100;
constexpr int kScreenCols = 80;

// The Unicode character a code page 437 byte shows as (0 shows as a blank,
// 1..31 and 127 as their glyphs).
uint32_t cp437_to_unicode(uint8_t c);
// The code page 437 byte showing that character, or -1.  Control glyphs and
// NUL are not reverse-mapped: only 32..126 and the high half.
int cp437_from_unicode(uint32_t cp);
// Appends the UTF-8 encoding of cp.
void utf8_append(uint32_t cp, std::string* out);

// The SGR sequence ("\033[...m") that shows attribute attr: 7 is the
// terminal's own colours, 0x70 reverse video, others the CGA colours.
std::string sgr_for_attr(uint8_t attr);

// What the screen shows: one page's cells (the first `rows` rows) and the
// cursor.
struct ScreenImage {
    uint16_t cells[kScreenRowsMax][kScreenCols];
    int rows = kScreenRows;
    int cursor_row;
    int cursor_col;
    bool cursor_visible;
};

class TermRenderer {
  public:
    // Forgets what the terminal shows: the next frame clears it and draws
    // everything.
    void reset() { valid_ = false; }
    bool valid() const { return valid_; }

    // Appends to *out the bytes that bring the terminal from the last frame
    // to img.  Nothing is appended when nothing changed.
    void frame(const ScreenImage& img, std::string* out);

    // After a last frame: default colours, the cursor visible at img's
    // cursor, and a line end when text follows the cursor on its row, so
    // that what comes next (the shell's prompt) does not cover it.
    void finish(const ScreenImage& img, std::string* out);

  private:
    bool valid_ = false;
    uint16_t shown_[kScreenRowsMax][kScreenCols] = {};
    int shown_rows_ = 0;       // the rows of the last frame
    int sgr_ = -1;             // attribute last selected, -1 unknown
    int row_ = -1, col_ = -1;  // terminal cursor, -1 unknown
    int cursor_row_ = -1, cursor_col_ = -1;
    bool cursor_visible_ = true;
};
