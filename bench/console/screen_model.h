// A small terminal that reads what kelmo writes to its terminal and keeps
// the screen it would show: 25 rows of 80 cells and the cursor.  It knows the
// control characters and the ANSI/VT100 sequences a full-screen program uses
// (cursor moves, erases, scrolling, attributes, modes); attributes and modes
// are read and ignored.  Text arrives as UTF-8; a cell keeps its code point.
#pragma once

#include <cstddef>
#include <string>

namespace benchscreen {

constexpr int kRows = 25;
constexpr int kCols = 80;

class Screen {
  public:
    Screen();

    // Takes the next bytes of the program's output; a sequence or a UTF-8
    // character split between two calls is completed by the next one.
    void feed(const char* bytes, size_t n);

    char32_t cell(int row, int col) const;
    // Row text with trailing blanks removed; a character outside ASCII shows
    // as '?'.  Rows outside the screen are "".
    std::string row(int row) const;
    // The whole screen, rows ended by '\n'.
    std::string text() const;
    // The first row whose text starts with prefix at or after row from, or
    // -1.
    int find_row(const std::string& prefix, int from = 0) const;
    int cursor_row() const { return row_; }
    int cursor_col() const { return col_; }

  private:
    void put(char32_t c);
    void line_feed();
    void scroll_up(int top, int bottom, int lines);
    void scroll_down(int top, int bottom, int lines);
    void erase(int row, int from_col, int to_col);
    void csi(char final);
    int param(size_t i, int fallback) const;

    char32_t cells_[kRows][kCols];
    int row_ = 0, col_ = 0;
    bool wrap_pending_ = false;
    int top_ = 0, bottom_ = kRows - 1;  // the scrolling region

    enum class State { Text, Escape, Charset, Csi, Osc, OscEscape } state_ = State::Text;
    std::string params_;  // the parameter bytes of a CSI sequence
    char32_t utf8_ = 0;   // a UTF-8 character being gathered
    int utf8_left_ = 0;
};

}  // namespace benchscreen
