// The video BIOS stand-in: 8 text pages of 80 columns in colour text mode,
// of 25 rows or as many as an attached terminal taller than that has (as a
// BIOS offers 43- and 50-row text modes; the row count is kept in the BIOS
// data area and given by the font information call), one cursor position
// per page, one cursor shape, the int 10h services the screen layer uses and
// teletype output; and standard output as DOS writes it to the console,
// landing at the cursor.  With a terminal attached, host/screen_out draws
// the active page into it.
#include "pc/video.h"

#include <cstring>

#include "host/render.h"
#include "host/screen_out.h"
#include "pc/machine.h"
#include "pc/pc_internal.h"

namespace {

constexpr int kPages = 8;
constexpr int kCellsMax = kScreenRowsMax * kScreenCols;
constexpr uint32_t kRowsByte = 0x484;  // 0x40:0x84, the rows less one
constexpr uint16_t kCharHeight = 16;   // scan lines of a character, for 1130h
constexpr uint16_t kBlank = 0x0720;
constexpr uint8_t kTextMode = 0x03;     // 80 x 25 colour text
constexpr uint8_t kCursorStart = 0x06;  // the BIOS default underline cursor
constexpr uint8_t kCursorEnd = 0x07;
constexpr uint8_t kCursorHidden = 0x20;  // bit 5 of the start line
constexpr int kTabWidth = 8;

struct Page {
    uint16_t cells[kCellsMax];
    uint8_t row;
    uint8_t col;
};

Page pages[kPages];
uint8_t active = 0;
uint8_t mode = kTextMode;
uint8_t cursor_start = kCursorStart;
uint8_t cursor_end = kCursorEnd;
int rows = kScreenRows;  // rows of every page

bool tracing = false;
std::vector<VideoCall> calls;

// What an attached terminal shows is the active page: a change there is
// drawn.
void mark_dirty(int page) {
    if (page == active) host_screen_changed();
}

// ---- cells -------------------------------------------------------------------

int cells_of_page() {
    return rows * kScreenCols;
}

// The screen takes the attached terminal's height.  Cells keep their place
// in memory: rows below a shorter screen come back when it grows again, and
// a cursor left below the last row is put on it.
void follow_terminal() {
    const int wanted = host_screen_rows();
    if (!pc_machine().memory.empty()) pc_mem_write8(kRowsByte, uint8_t(wanted - 1));
    if (wanted == rows) return;
    rows = wanted;
    for (Page& p : pages) {
        if (p.row >= rows) p.row = uint8_t(rows - 1);
    }
    host_screen_changed();
}

void clear_memory() {
    for (Page& p : pages) {
        for (uint16_t& c : p.cells)
            c = kBlank;
        p.row = 0;
        p.col = 0;
    }
    active = 0;
    mode = kTextMode;
    cursor_start = kCursorStart;
    cursor_end = kCursorEnd;
    host_screen_changed();
}

// Cells are addressed as the adapter's memory is: row * 80 + column, so a
// column past the right edge runs on into the next row; past the page's end
// nothing is written, and blanks are read past the page's memory.
int offset_of(int row, int col) {
    return row * kScreenCols + col;
}

void scroll(Page& p, int top, int left, int bottom, int right, int lines, uint8_t attr, bool up) {
    if (bottom > rows - 1) bottom = rows - 1;
    if (right > kScreenCols - 1) right = kScreenCols - 1;
    if (top > bottom || left > right) return;
    int height = bottom - top + 1;
    if (lines == 0 || lines > height) lines = height;
    uint16_t fill = uint16_t(attr << 8 | ' ');
    for (int i = 0; i < height; ++i) {
        int dst = up ? top + i : bottom - i;
        int src = up ? dst + lines : dst - lines;
        bool from_inside = up ? src <= bottom : src >= top;
        for (int c = left; c <= right; ++c) {
            p.cells[offset_of(dst, c)] = from_inside ? p.cells[offset_of(src, c)] : fill;
        }
    }
}

void write_cells(int page, uint8_t ch, uint8_t attr, int count, bool keep_attr) {
    Page& p = pages[page];
    int at = offset_of(p.row, p.col);
    for (int i = 0; i < count && at + i < cells_of_page(); ++i) {
        uint16_t& cell = p.cells[at + i];
        uint8_t a = keep_attr ? uint8_t(cell >> 8) : attr;
        cell = uint16_t(a << 8 | ch);
    }
    mark_dirty(page);
}

void bell() {
    host_screen_bell();
}

// Teletype output as the BIOS does it: BEL, BS, LF and CR act, everything
// else is written at the cursor keeping the cell's attribute, wrapping at
// the right edge and scrolling the page up at the bottom.
void teletype(int page, uint8_t ch) {
    Page& p = pages[page];
    if (p.col >= kScreenCols) {
        p.col = 0;
        ++p.row;
    }
    switch (ch) {
        case 7:
            bell();
            return;
        case 8:
            if (p.col > 0) --p.col;
            break;
        case 10:
            ++p.row;
            break;
        case 13:
            p.col = 0;
            break;
        default:
            if (p.row < rows) write_cells(page, ch, 0, 1, true);
            if (++p.col >= kScreenCols) {
                p.col = 0;
                ++p.row;
            }
            break;
    }
    if (p.row >= rows) {
        p.row = uint8_t(rows - 1);
        uint8_t attr = uint8_t(p.cells[offset_of(p.row, p.col)] >> 8);
        scroll(p, 0, 0, rows - 1, kScreenCols - 1, 1, attr, true);
    }
    mark_dirty(page);
}

// ---- int 10h -----------------------------------------------------------------

void video_service(REGS* r, SREGS*) {
    if (tracing) calls.push_back(VideoCall{r->x.ax, r->x.bx, r->x.cx, r->x.dx});
    int page = r->h.bh & (kPages - 1);
    switch (r->h.ah) {
        case 0x00:  // set mode; bit 7 of AL keeps video memory
            if (!(r->h.al & 0x80)) clear_memory();
            for (Page& p : pages)
                p.row = p.col = 0;
            mode = r->h.al & 0x7F;
            active = 0;
            cursor_start = kCursorStart;
            cursor_end = kCursorEnd;
            host_screen_changed();
            break;
        case 0x01:  // cursor shape
            cursor_start = r->h.ch;
            cursor_end = r->h.cl;
            host_screen_changed();
            break;
        case 0x02:  // set cursor position
            pages[page].row = r->h.dh;
            pages[page].col = r->h.dl;
            mark_dirty(page);
            break;
        case 0x03:  // get cursor position and shape
            r->h.ch = cursor_start;
            r->h.cl = cursor_end;
            r->h.dh = pages[page].row;
            r->h.dl = pages[page].col;
            break;
        case 0x05:  // active page
            if (r->h.al < kPages) {
                active = r->h.al;
                host_screen_changed();
            }
            break;
        case 0x06:  // scroll up
        case 0x07:  // scroll down
            scroll(pages[active], r->h.ch, r->h.cl, r->h.dh, r->h.dl, r->h.al, r->h.bh,
                   r->h.ah == 0x06);
            host_screen_changed();
            break;
        case 0x08: {  // read character and attribute at the cursor
            const Page& p = pages[page];
            int at = offset_of(p.row, p.col);
            // Rows below a screen made shorter are still in memory.
            uint16_t cell = at < kCellsMax ? p.cells[at] : kBlank;
            r->x.ax = cell;
            break;
        }
        case 0x09:  // write character and attribute at the cursor, CX times
            write_cells(page, r->h.al, r->h.bl, r->x.cx, false);
            break;
        case 0x0A:  // write character only, CX times
            write_cells(page, r->h.al, 0, r->x.cx, true);
            break;
        case 0x0E:  // teletype output on page BH
            teletype(page, r->h.al);
            break;
        case 0x11:  // character generator; AL=30h: font information
            if (r->h.al == 0x30) {
                follow_terminal();
                r->x.cx = kCharHeight;
                r->h.dl = uint8_t(rows - 1);
            }
            break;
        case 0x0F:  // video state
            r->h.al = mode;
            r->h.ah = kScreenCols;
            r->h.bh = active;
            break;
        default:
            break;
    }
}

// ---- standard output at the cursor --------------------------------------------

// Standard output as DOS writes it to the console: a line feed is preceded
// by a carriage return (text mode) and tabs advance to the next stop.
void stdout_write(const char* buf, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        uint8_t ch = uint8_t(buf[i]);
        if (ch == '\n') {
            teletype(active, '\r');
            teletype(active, '\n');
        } else if (ch == '\t') {
            do {
                teletype(active, ' ');
            } while (pages[active].col % kTabWidth != 0);
        } else {
            teletype(active, ch);
        }
    }
}

// ---- the host terminal -----------------------------------------------------------

void image_of_active(ScreenImage* img) {
    const Page& p = pages[active];
    std::memcpy(img->cells, p.cells, sizeof(uint16_t) * size_t(cells_of_page()));
    img->rows = rows;
    img->cursor_row = p.row;
    img->cursor_col = p.col;
    img->cursor_visible = (cursor_start & kCursorHidden) == 0;
}

const PcPeripheral video_peripheral = {host_screen_step, nullptr, host_screen_next_event_ns,
                                       host_screen_detach};

void attach() {
    if (host_screen_attach(image_of_active, stdout_write)) pc_add_peripheral(&video_peripheral);
}

}  // namespace

void pc_video_install(bool attach_terminal) {
    clear_memory();
    tracing = false;
    calls.clear();
    rows = kScreenRows;
    pc_set_service(0x10, video_service);
    if (attach_terminal) attach();
    follow_terminal();
}

void pc_video_stdout_to_screen(bool on) {
    if (host_screen_attached()) return;  // standard output is the screen already
    if (on) {
        host_stdout_take(stdout_write);
    } else {
        host_stdout_give_back();
    }
}

void pc_video_flush() {
    host_screen_flush(pc_now_ns());
}

uint16_t pc_video_cell(int page, int row, int col) {
    if (page < 0 || page >= kPages || row < 0 || row >= rows || col < 0 || col >= kScreenCols)
        return 0;
    return pages[page].cells[offset_of(row, col)];
}

std::string pc_video_row_text(int page, int row) {
    std::string s;
    for (int c = 0; c < kScreenCols; ++c)
        s.push_back(char(pc_video_cell(page, row, c) & 0xFF));
    return s;
}

std::string pc_video_dump_text(int page) {
    std::string s;
    for (int r = 0; r < rows; ++r) {
        s += pc_video_row_text(page, r);
        s.push_back('\n');
    }
    return s;
}

int pc_video_rows() {
    return rows;
}

void pc_video_cursor(int page, int* row, int* col) {
    const Page& p = pages[page & (kPages - 1)];
    *row = p.row;
    *col = p.col;
}

bool pc_video_cursor_visible() {
    return (cursor_start & kCursorHidden) == 0;
}

int pc_video_active_page() {
    return active;
}

void pc_video_trace(bool on) {
    tracing = on;
}

const std::vector<VideoCall>& pc_video_calls() {
    return calls;
}

void pc_video_clear_calls() {
    calls.clear();
}
