/*
 * Turns a page of attribute and character cells into the escape sequences and UTF-8 text that make
 * a terminal show it. The renderer keeps a model of the terminal: the cells drawn, the selected
 * attribute, the cursor's place and whether it is visible. A frame compares the image with that
 * model, sends the differences and updates the model as it goes, so the output must reach the
 * terminal whole and in order. When the model no longer holds, valid_ is false and the next frame
 * clears the terminal and starts from a known state.
 */
#include "host/render.h"

#include <cstdio>

namespace {

// Code page 437 as Unicode.
constexpr uint16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// A cell holds the attribute in its high byte and the character in its low byte: 0x07 is the
// normal attribute, 0x20 a space.
constexpr uint16_t kBlankCell = 0x0720;

// CGA colour number (blue = 1, red = 4) to ANSI colour number (red = 1, blue = 4).
constexpr int kCgaToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Cells that look the same compare the same: NUL shows as a blank.
uint16_t shown_form(uint16_t cell) {
    // The attribute stays, so 0x0700 equals 0x0720 but 0x7000 becomes 0x7020, a blank on another
    // background that still has to be drawn.
    return (cell & 0xFF) == 0 ? uint16_t((cell & 0xFF00) | ' ') : cell;
}

void move_to(int row, int col, std::string* out) {
    // Rows and columns count from 0 here and from 1 in the sequence: row 0, column 5 gives
    // "\033[1;6H".
    char buf[32];
    std::snprintf(buf, sizeof buf, "\033[%d;%dH", row + 1, col + 1);
    *out += buf;
}

int clamp(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

}  // namespace

uint32_t cp437_to_unicode(uint8_t c) {
    return kCp437[c];
}

int cp437_from_unicode(uint32_t cp) {
    // ASCII maps to itself. 0x7F is left out because the table shows that byte as U+2302.
    if (cp >= 0x20 && cp < 0x7F) return int(cp);
    // The search starts at 0x80, so a glyph found only in the low part of the table, such as
    // U+263A, gives -1. U+00E9 is found at 0x82.
    for (int c = 0x80; c < 0x100; ++c) {
        if (kCp437[c] == cp) return c;
    }
    return -1;
}

void utf8_append(uint32_t cp, std::string* out) {
    if (cp < 0x80) {
        out->push_back(char(cp));
    } else if (cp < 0x800) {
        out->push_back(char(0xC0 | (cp >> 6)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: U+2500 becomes E2 94 80. The box-drawing characters
        // of the table take this branch.
        out->push_back(char(0xE0 | (cp >> 12)));
        out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(char(0xF0 | (cp >> 18)));
        out->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    }
}

std::string sgr_for_attr(uint8_t attr) {
    int fg = attr & 0x07;
    bool bright = (attr & 0x08) != 0;
    int bg = (attr >> 4) & 0x07;
    bool blink = (attr & 0x80) != 0;
    // Starting with 0 resets everything, so blink or reverse video from the previous attribute
    // cannot carry over and each sequence stands on its own.
    std::string s = "\033[0";
    if (fg == 7 && bg == 0 && !bright) {
        // the terminal's own colours
    } else if (fg == 0 && bg == 7 && !bright) {
        s += ";7";  // highlighted text: reverse video whatever the theme
    } else {
        char buf[32];
        // Example: 0x1F is bright 7 on 1, which gives 90 + 7 and 40 + 4, so "\033[0;97;44m".
        std::snprintf(buf, sizeof buf, ";%d;%d", (bright ? 90 : 30) + kCgaToAnsi[fg],
                      40 + kCgaToAnsi[bg]);
        s += buf;
    }
    if (blink) s += ";5";
    s += "m";
    return s;
}

void TermRenderer::frame(const ScreenImage& img, std::string* out) {
    // The clamp keeps the row loops inside the cells arrays, whatever the image says.
    const int rows = clamp(img.rows, 1, kScreenRowsMax);
    // A screen of another height is laid out anew: drawn again whole.
    if (rows != shown_rows_) valid_ = false;
    if (!valid_) {
        // Clearing makes the terminal agree with a known state: every cell a
        // blank in the normal attribute.
        *out += "\033[0m\033[H\033[2J";
        for (auto& row : shown_) {
            for (auto& cell : row)
                cell = kBlankCell;
        }
        // These values match the sequence just sent: attribute reset, cursor at the top left. The
        // wanted cursor is set to -1, which no clamped position equals, so it is placed again even
        // if no cell differs from a blank.
        sgr_ = 0x07;
        row_ = col_ = 0;
        cursor_row_ = cursor_col_ = -1;
        valid_ = true;
        shown_rows_ = rows;
    }

    bool drawn = false;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < kScreenCols; ++c) {
            uint16_t cell = shown_form(img.cells[r][c]);
            // A skipped cell does not move the terminal's cursor. row_ and col_ stay behind, and
            // the next changed cell therefore gets an explicit move.
            if (cell == shown_[r][c]) continue;
            if (!drawn && cursor_visible_) *out += "\033[?25l";  // no flicker while drawing
            drawn = true;
            // Neighbouring changed cells need no move, as printing one leaves the cursor on the
            // next.
            if (row_ != r || col_ != c) move_to(r, c, out);
            int attr = cell >> 8;
            if (attr != sgr_) {
                *out += sgr_for_attr(uint8_t(attr));
                sgr_ = attr;
            }
            // The table has no control characters, so a cell byte such as 0x1B arrives as a glyph
            // (U+2190) and cannot start a sequence.
            utf8_append(cp437_to_unicode(uint8_t(cell & 0xFF)), out);
            shown_[r][c] = cell;
            // After the last column the terminal's cursor position depends on
            // its width and its wrap rules: move explicitly next time.
            row_ = r;
            // -1 equals no column, so the next cell or the final cursor placement sends a move.
            col_ = c + 1 < kScreenCols ? c + 1 : -1;
        }
    }

    int cr = clamp(img.cursor_row, 0, rows - 1);
    int cc = clamp(img.cursor_col, 0, kScreenCols - 1);
    // Drawing moves the terminal's cursor, so its place is checked again even when the wanted one
    // is unchanged. After a letter typed at column 5 with the cursor now at 6, col_ is already 6
    // and no move is sent.
    if (drawn || cr != cursor_row_ || cc != cursor_col_) {
        if (row_ != cr || col_ != cc) move_to(cr, cc, out);
        row_ = cr;
        col_ = cc;
        cursor_row_ = cr;
        cursor_col_ = cc;
    }
    // Once a cell was drawn the cursor is hidden, either by this frame or from before, so a
    // visible cursor has to be switched on again.
    bool visible_now = drawn ? false : cursor_visible_;
    if (img.cursor_visible != visible_now) *out += img.cursor_visible ? "\033[?25h" : "\033[?25l";
    cursor_visible_ = img.cursor_visible;
}

// The frame call comes first: it brings the cells up to date and sets shown_rows_, which bounds
// the cursor row below.
void TermRenderer::finish(const ScreenImage& img, std::string* out) {
    frame(img, out);
    int cr = clamp(img.cursor_row, 0, shown_rows_ - 1);
    int cc = clamp(img.cursor_col, 0, kScreenCols - 1);
    *out += "\033[0m";
    sgr_ = 0x07;
    move_to(cr, cc, out);
    *out += "\033[?25h";
    bool text_follows = false;
    // The scan includes the cursor's own column, since a prompt would start there. NUL counts as
    // blank, as in drawing.
    for (int c = cc; c < kScreenCols; ++c) {
        uint8_t ch = img.cells[cr][c] & 0xFF;
        if (ch != 0 && ch != ' ') text_follows = true;
    }
    if (text_follows) *out += "\r\n";
    // Whatever is written next is unknown to the model, so a later frame has to clear and redraw.
    valid_ = false;
}
