// BIOS video and keyboard primitives over int 10h and int 16h.
#include "screen/vid.h"

#include "pc/dos.h"

namespace {

// Requests BIOS services by loading registers, raising an interrupt and copying the answer out.
// Video calls pass through vid_in and vid_out, so an answer lasts only until the next video call.
// Cells are read and written at the page's cursor, so drawing a string drags the cursor along.
// Keyboard calls use register records on the stack instead; kbd_read waits in kbd_peek, where the
// installed hook sees a key first, and only then takes the key out of the buffer.
constexpr int kVideoInt = 0x10;
constexpr int kKeyboardInt = 0x16;

// Bit 5 of the cursor start line makes the cursor invisible.
constexpr uint8_t kCursorHidden = 0x20;
// Zero flag in the flags word: set by AH=01h when no key waits.
constexpr uint16_t kZeroFlag = 0x40;

// Shared by every video operation (not reentrant, main program only).
REGS vid_in;
REGS vid_out;

KeyHook key_hook = nullptr;

}  // namespace

void vid_set_mode(uint8_t mode) {
    vid_in.h.ah = 0x00;
    vid_in.h.al = mode;
    int86(kVideoInt, &vid_in, &vid_out);
}

void vid_set_cursor_shape(uint8_t start_line, uint8_t end_line) {
    vid_in.h.ah = 0x01;
    vid_in.h.ch = start_line;
    vid_in.h.cl = end_line;
    int86(kVideoInt, &vid_in, &vid_out);
}

void vid_set_cursor(uint8_t page, uint8_t row, uint8_t col) {
    vid_in.h.ah = 0x02;
    vid_in.h.bh = page;
    vid_in.h.dh = row;
    vid_in.h.dl = col;
    int86(kVideoInt, &vid_in, &vid_out);
}

void vid_get_cursor(uint8_t page, uint8_t* row, uint8_t* col) {
    vid_in.h.ah = 0x03;
    vid_in.h.bh = page;
    int86(kVideoInt, &vid_in, &vid_out);
    *row = vid_out.h.dh;
    *col = vid_out.h.dl;
}

void vid_get_cursor_full(uint8_t page, uint8_t* start_line, uint8_t* end_line, uint8_t* row,
                         uint8_t* col) {
    vid_in.h.ah = 0x03;
    vid_in.h.bh = page;
    int86(kVideoInt, &vid_in, &vid_out);
    *start_line = vid_out.h.ch;
    *end_line = vid_out.h.cl;
    *row = vid_out.h.dh;
    *col = vid_out.h.dl;
}

void vid_set_page(uint8_t page) {
    vid_in.h.ah = 0x05;
    vid_in.h.al = page;
    int86(kVideoInt, &vid_in, &vid_out);
}

int16_t vid_scroll(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint8_t attr,
                   uint16_t direction, uint8_t lines) {
    uint8_t service;
    if (direction == SCROLL_UP) {
        service = 0x06;
    } else if (direction == SCROLL_DOWN) {
        service = 0x07;
    } else {
        return -1;
    }
    // A count of 0 in AL would blank the whole rectangle, so the lines are counted here instead;
    // lines = 0 makes no call and still returns 0.
    for (uint8_t i = 0; i < lines; ++i) {
        vid_in.h.ah = service;
        vid_in.h.al = 1;
        vid_in.h.ch = top;
        vid_in.h.cl = left;
        vid_in.h.dh = bottom;
        vid_in.h.dl = right;
        vid_in.h.bh = attr;
        int86(kVideoInt, &vid_in, &vid_out);
    }
    return 0;
}

uint16_t vid_read_cell(uint8_t page, uint8_t row, uint8_t col) {
    vid_set_cursor(page, row, col);
    vid_in.h.ah = 0x08;
    vid_in.h.bh = page;
    int86(kVideoInt, &vid_in, &vid_out);
    return uint16_t(vid_out.h.ah << 8 | vid_out.h.al);
}

void vid_write_cell(uint8_t page, uint8_t row, uint8_t col, uint16_t cell) {
    vid_set_cursor(page, row, col);
    vid_in.h.ah = 0x09;
    vid_in.h.al = uint8_t(cell & 0xFF);
    vid_in.h.bl = uint8_t(cell >> 8);
    vid_in.h.bh = page;
    // CX is the repeat count: one cell is written, and the service does not advance the cursor.
    vid_in.x.cx = 1;
    int86(kVideoInt, &vid_in, &vid_out);
}

void vid_write_string(uint8_t page, uint8_t row, uint8_t col, const char* text, uint8_t attr) {
    for (; *text != '\0'; ++text, ++col) {
        // The cast keeps characters above 0x7F from being sign-extended over the attribute: 0xC9
        // in attribute 0x07 must give 0x07C9, not 0xFFC9.
        vid_write_cell(page, row, col, uint16_t(attr << 8 | uint8_t(*text)));
    }
}

int16_t vid_hide_cursor(int16_t flag) {
    uint8_t mode, page, columns;
    vid_in.h.al = 0x80;  // ignored by the service
    vid_get_state(&mode, &page, &columns);

    uint8_t start_line, end_line, row, col;
    vid_get_cursor_full(page, &start_line, &end_line, &row, &col);
    int16_t was_visible = (start_line & kCursorHidden) == 0 ? 1 : 0;
    if (flag != 0 && was_visible) {
        start_line |= kCursorHidden;
    } else if (flag == 0 && !was_visible) {
        start_line &= uint8_t(~kCursorHidden);
    }
    vid_set_cursor_shape(start_line, end_line);
    return was_visible;
}

void vid_get_state(uint8_t* mode, uint8_t* page, uint8_t* columns) {
    vid_in.h.ah = 0x0F;
    int86(kVideoInt, &vid_in, &vid_out);
    *mode = vid_out.h.al;
    *page = vid_out.h.bh;
    *columns = vid_out.h.ah;
}

uint8_t vid_get_rows() {
    vid_in.x.ax = 0x1130;
    vid_in.h.bh = 0;
    vid_in.h.dl = 0;
    int86(kVideoInt, &vid_in, &vid_out);
    // A BIOS without the call leaves DL as it was; 255 would not fit.
    const uint8_t dl = vid_out.h.dl;
    // DL = 49 gives 50 rows and 24 gives 25; the 0 loaded before the call, or anything else below
    // 24, falls back to 25.
    return dl >= VID_ROWS - 1 && dl < 255 ? uint8_t(dl + 1) : uint8_t(VID_ROWS);
}

uint16_t kbd_peek() {
    for (;;) {
        REGS r{};
        r.h.ah = 0x01;
        int86(kKeyboardInt, &r, &r);
        if (r.x.flags & kZeroFlag) return 0;
        uint16_t code = r.x.ax;
        // 0 is reserved for "no key", so a waiting key with code 0 needs another value.
        if (code == 0) code = 0xFFFF;
        if (key_hook == nullptr) return code;
        // The peek leaves the key in the buffer, so a hook that returns non-zero must have removed
        // it, or the loop meets the same key again.
        if (key_hook(&code) == 0) return code;
    }
}

uint16_t kbd_read() {
    uint16_t code;
    while ((code = kbd_peek()) == 0) {
    }
    REGS r{};
    r.h.ah = 0x00;
    int86(kKeyboardInt, &r, &r);
    // The peeked code is returned, not the one just read, because the hook may have changed it.
    return code;
}

uint8_t kbd_shift_state() {
    REGS r{};
    r.h.ah = 0x02;
    int86(kKeyboardInt, &r, &r);
    return r.h.al;
}

KeyHook kbd_set_hook(KeyHook hook) {
    KeyHook previous = key_hook;
    key_hook = hook;
    return previous;
}
