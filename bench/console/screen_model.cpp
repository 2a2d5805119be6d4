/*
 * Keeps the text a terminal would show, as a grid of characters without colours or attributes.
 * feed takes raw output bytes through a small state machine: printable characters reach put,
 * control sequences reach csi, and both work on the same cursor, scroll region and cells. State,
 * parameters and partly read characters are members, so a sequence may be split between two calls
 * at any byte. The readers cell, row, text and find_row change nothing and can be called between
 * feeds.
 */
#include "bench/console/screen_model.h"

#include <cstdlib>

namespace benchscreen {

namespace {

constexpr char32_t kBlank = U' ';

int clamp(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

}  // namespace

Screen::Screen() {
    for (auto& r : cells_)
        for (auto& c : r)
            c = kBlank;
}

char32_t Screen::cell(int row, int col) const {
    if (row < 0 || row >= kRows || col < 0 || col >= kCols) return kBlank;
    return cells_[row][col];
}

// Keeps one char per column, with '?' for anything outside printable ASCII, so positions in the
// string equal columns. Trailing blanks are dropped.
std::string Screen::row(int row) const {
    if (row < 0 || row >= kRows) return "";
    std::string s;
    for (int c = 0; c < kCols; ++c) {
        const char32_t ch = cells_[row][c];
        s += ch >= 0x20 && ch < 0x7F ? char(ch) : '?';
    }
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

std::string Screen::text() const {
    std::string s;
    for (int r = 0; r < kRows; ++r)
        s += row(r) + "\n";
    return s;
}

// Since rows come without trailing blanks, a prefix "OK " does not match a row holding just "OK".
// An empty prefix matches the first row looked at.
int Screen::find_row(const std::string& prefix, int from) const {
    for (int r = from < 0 ? 0 : from; r < kRows; ++r)
        if (row(r).compare(0, prefix.size(), prefix) == 0) return r;
    return -1;
}

// Blanks from_col up to but not including to_col, both clamped to the row. row itself is not
// checked, so callers pass a valid one.
void Screen::erase(int row, int from_col, int to_col) {
    for (int c = clamp(from_col, 0, kCols); c < clamp(to_col, 0, kCols); ++c)
        cells_[row][c] = kBlank;
}

// top and bottom are both included. Rows are copied from the top down, so each is read before it
// is overwritten; scroll_down goes the other way for the same reason.
void Screen::scroll_up(int top, int bottom, int lines) {
    for (int n = 0; n < lines; ++n) {
        for (int r = top; r < bottom; ++r)
            for (int c = 0; c < kCols; ++c)
                cells_[r][c] = cells_[r + 1][c];
        erase(bottom, 0, kCols);
    }
}

void Screen::scroll_down(int top, int bottom, int lines) {
    for (int n = 0; n < lines; ++n) {
        for (int r = bottom; r > top; --r)
            for (int c = 0; c < kCols; ++c)
                cells_[r][c] = cells_[r - 1][c];
        erase(top, 0, kCols);
    }
}

// Scrolls only when the cursor is on the region's last row. Below the region it moves down and
// stops at the last screen row. The column stays as it is.
void Screen::line_feed() {
    if (row_ == bottom_)
        scroll_up(top_, bottom_, 1);
    else if (row_ < kRows - 1)
        ++row_;
}

void Screen::put(char32_t c) {
    // Filling the last column leaves the cursor there, and the wrap happens only when another
    // character comes. A full bottom row therefore does not scroll by itself.
    if (wrap_pending_) {
        wrap_pending_ = false;
        col_ = 0;
        line_feed();
    }
    cells_[row_][col_] = c;
    if (col_ == kCols - 1)
        wrap_pending_ = true;
    else
        ++col_;
}

// Returns the i-th number, counted from 0, of a list split by ';'. In "5;12" param(1, 1) skips
// past the ';' and gives 12. A missing, empty or zero entry gives fallback.
int Screen::param(size_t i, int fallback) const {
    size_t at = 0;
    for (size_t n = 0; n < i; ++n) {
        at = params_.find(';', at);
        if (at == std::string::npos) return fallback;
        ++at;
    }
    if (at >= params_.size() || params_[at] < '0' || params_[at] > '9') return fallback;
    const int v = std::atoi(params_.c_str() + at);
    return v == 0 ? fallback : v;
}

void Screen::csi(char final) {
    // "?25l" and the like set modes; none of them moves text.
    if (!params_.empty() && (params_[0] == '?' || params_[0] == '>' || params_[0] == '=')) return;
    wrap_pending_ = false;
    const int n = param(0, 1);
    switch (final) {
        case 'H':
        case 'f':
            // Positions arrive counted from 1, row first: "5;10" puts the cursor at row_ 4, col_
            // 9, and no parameters mean the top left corner.
            row_ = clamp(param(0, 1) - 1, 0, kRows - 1);
            col_ = clamp(param(1, 1) - 1, 0, kCols - 1);
            break;
        case 'A':
            row_ = clamp(row_ - n, 0, kRows - 1);
            break;
        case 'B':
            row_ = clamp(row_ + n, 0, kRows - 1);
            break;
        case 'C':
            col_ = clamp(col_ + n, 0, kCols - 1);
            break;
        case 'D':
            col_ = clamp(col_ - n, 0, kCols - 1);
            break;
        case 'G':
        case '`':
            col_ = clamp(n - 1, 0, kCols - 1);
            break;
        case 'd':
            row_ = clamp(n - 1, 0, kRows - 1);
            break;
        case 'J': {
            // Here the fallback is 0, because 0 is a mode of its own: erase from the cursor to the
            // end. Mode 1 erases up to and including the cursor, hence col_ + 1 below.
            const int mode = param(0, 0);
            if (mode == 0) {
                erase(row_, col_, kCols);
                for (int r = row_ + 1; r < kRows; ++r)
                    erase(r, 0, kCols);
            } else if (mode == 1) {
                for (int r = 0; r < row_; ++r)
                    erase(r, 0, kCols);
                erase(row_, 0, col_ + 1);
            } else {
                for (int r = 0; r < kRows; ++r)
                    erase(r, 0, kCols);
            }
            break;
        }
        case 'K': {
            const int mode = param(0, 0);
            if (mode == 0)
                erase(row_, col_, kCols);
            else if (mode == 1)
                erase(row_, 0, col_ + 1);
            else
                erase(row_, 0, kCols);
            break;
        }
        case 'X':
            erase(row_, col_, col_ + n);
            break;
        case 'P':
            // Going left to right reads each source cell before it is overwritten. With n = 2 and
            // the cursor at 10, cell 10 takes cell 12 and the last two become blank.
            for (int c = col_; c < kCols; ++c)
                cells_[row_][c] = c + n < kCols ? cells_[row_][c + n] : kBlank;
            break;
        case '@':
            // The reverse of 'P': the text moves right, so the copy starts at the right edge.
            // Cells pushed past the edge are lost, and the n cells from the cursor on become
            // blank.
            for (int c = kCols - 1; c >= col_; --c)
                cells_[row_][c] = c - n >= col_ ? cells_[row_][c - n] : kBlank;
            break;
        case 'S':
            scroll_up(top_, bottom_, n);
            break;
        case 'T':
            scroll_down(top_, bottom_, n);
            break;
        case 'L':
            // Inserting lines is a scroll of the part from the cursor row to the bottom margin, so
            // rows above the cursor stay. Outside the region nothing happens.
            if (row_ >= top_ && row_ <= bottom_) scroll_down(row_, bottom_, n);
            break;
        case 'M':
            if (row_ >= top_ && row_ <= bottom_) scroll_up(row_, bottom_, n);
            break;
        case 'r': {
            const int t = clamp(param(0, 1) - 1, 0, kRows - 1);
            const int b = clamp(param(1, kRows) - 1, 0, kRows - 1);
            // A region needs at least two rows; otherwise the old margins stay. The cursor goes to
            // the top left corner either way.
            if (t < b) top_ = t, bottom_ = b;
            row_ = col_ = 0;
            break;
        }
        default:  // attributes ('m') and anything else that moves no text
            break;
    }
}

void Screen::feed(const char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        switch (state_) {
            case State::Escape:
                if (b == '[') {
                    // Drops the parameters of the previous sequence, which csi leaves in place.
                    params_.clear();
                    state_ = State::Csi;
                } else if (b == ']') {
                    state_ = State::Osc;
                } else if (b == '(' || b == ')' || b == '#' || b == '%') {
                    state_ = State::Charset;  // a character-set choice: one more byte
                } else {
                    if (b == 'M') {  // reverse index
                        // Mirrors line_feed: at the top margin the region scrolls down, elsewhere
                        // the cursor moves up until row 0.
                        if (row_ == top_)
                            scroll_down(top_, bottom_, 1);
                        else if (row_ > 0)
                            --row_;
                    } else if (b == 'D') {
                        line_feed();
                    } else if (b == 'E') {
                        col_ = 0;
                        line_feed();
                    }
                    state_ = State::Text;
                }
                continue;
            case State::Csi:
                // A byte in this range ends the sequence and names its action; anything else is
                // collected as a parameter.
                if (b >= 0x40 && b <= 0x7E) {
                    csi(char(b));
                    state_ = State::Text;
                } else {
                    params_ += char(b);
                }
                continue;
            case State::Charset:
                state_ = State::Text;
                continue;
            case State::Osc:
                // The string is swallowed until BEL or ESC and a backslash, so a window title
                // never reaches the cells.
                if (b == 0x07) state_ = State::Text;
                if (b == 0x1B) state_ = State::OscEscape;
                continue;
            case State::OscEscape:
                state_ = b == '\\' ? State::Text : State::Osc;
                continue;
            case State::Text:
                break;
        }
        // Each continuation byte adds six bits, and the character is put once the last has come,
        // so it takes one cell. E2 94 80 goes 0x2, 0x94, 0x2500.
        if (utf8_left_ > 0 && (b & 0xC0) == 0x80) {
            utf8_ = (utf8_ << 6) | (b & 0x3F);
            if (--utf8_left_ == 0) put(utf8_);
            continue;
        }
        // Any other byte abandons an unfinished character and is then handled for itself.
        utf8_left_ = 0;
        if (b >= 0xC0) {
            utf8_left_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
            // The mask keeps the value bits of the lead byte: 0x1F with one byte to follow, 0x0F
            // with two, 0x07 with three.
            utf8_ = b & (0x3F >> utf8_left_);
            continue;
        }
        if (b >= 0x80) continue;  // a stray continuation byte
        switch (b) {
            case 0x1B:
                state_ = State::Escape;
                break;
            case '\r':
                col_ = 0;
                wrap_pending_ = false;
                break;
            case '\n':
            case 0x0B:
            case 0x0C:
                wrap_pending_ = false;
                line_feed();
                break;
            case '\b':
                wrap_pending_ = false;
                if (col_ > 0) --col_;
                break;
            case '\t':
                // Moves to the next multiple of 8, so column 3 goes to 8 and 8 to 16, but not past
                // the last column. No cells are written.
                col_ = clamp((col_ / 8 + 1) * 8, 0, kCols - 1);
                break;
            default:
                if (b >= 0x20 && b < 0x7F) put(b);
                break;  // other control characters: nothing to show
        }
    }
}

}  // namespace benchscreen
