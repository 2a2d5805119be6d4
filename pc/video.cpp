// The video BIOS stand-in: 8 text pages of 80 x 25 cells in colour text
// mode, one cursor position per page, one cursor shape, the int 10h
// services the screen layer uses and teletype output; and, with a terminal
// attached, standard output landing at the cursor and the renderer drawing
// the active page into the terminal.
#include "pc/video.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/hostterm.h"
#include "host/render.h"
#include "host/report.h"
#include "host/restore.h"
#include "pc/machine.h"

namespace {

constexpr int kPages = 8;
constexpr int kCells = kScreenRows * kScreenCols;
constexpr uint16_t kBlank = 0x0720;
constexpr uint8_t kTextMode = 0x03;     // 80 x 25 colour text
constexpr uint8_t kCursorStart = 0x06;  // the BIOS default underline cursor
constexpr uint8_t kCursorEnd = 0x07;
constexpr uint8_t kCursorHidden = 0x20;        // bit 5 of the start line
constexpr uint64_t kFrameGapNs = 1'000'000;    // at most one frame per millisecond ...
constexpr uint64_t kStreamGapNs = 10'000'000;  // ... or per 10 ms while the screen keeps changing:
constexpr uint64_t kStreamNs = 20'000'000;     // frames this close together,
constexpr uint64_t kStreamAfterNs = 300'000'000;  // for this long
constexpr uint64_t kSettleNs = 100'000;           // see frame_due_ns
constexpr int kTabWidth = 8;

struct Page {
    uint16_t cells[kCells];
    uint8_t row;
    uint8_t col;
};

Page pages[kPages];
uint8_t active = 0;
uint8_t mode = kTextMode;
uint8_t cursor_start = kCursorStart;
uint8_t cursor_end = kCursorEnd;

bool tracing = false;
std::vector<VideoCall> calls;

// ---- the attached terminal -------------------------------------------------

bool attached = false;
int term_fd = -1;  // a duplicate of the terminal standard output was
FILE* screen_stdout = nullptr;
FILE* previous_stdout = nullptr;
TermRenderer renderer;
bool dirty = false;
bool dirty_seen = false;     // a step has seen the change (video_step)
uint64_t dirty_seen_ns = 0;  // ... at this machine time
uint64_t last_frame_ns = 0;
uint64_t changing_since_ns = 0;  // the first of the last run of close frames
bool too_small = false;
volatile sig_atomic_t size_changed = 0;
struct sigaction previous_winch;
int restore_handle = -1;
bool atexit_done = false;

void mark_dirty(int page) {
    if (page == active) dirty = true;
}

// ---- cells -------------------------------------------------------------------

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
    dirty = true;
}

// Cells are addressed as the adapter's memory is: row * 80 + column, so a
// column past the right edge runs on into the next row; past the page's end
// nothing is written and blanks are read.
int offset_of(int row, int col) {
    return row * kScreenCols + col;
}

void scroll(Page& p, int top, int left, int bottom, int right, int lines, uint8_t attr, bool up) {
    if (bottom > kScreenRows - 1) bottom = kScreenRows - 1;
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
    for (int i = 0; i < count && at + i < kCells; ++i) {
        uint16_t& cell = p.cells[at + i];
        uint8_t a = keep_attr ? uint8_t(cell >> 8) : attr;
        cell = uint16_t(a << 8 | ch);
    }
    mark_dirty(page);
}

void bell() {
    if (attached) hostterm_write_all(term_fd, "\a", 1);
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
            if (p.row < kScreenRows) write_cells(page, ch, 0, 1, true);
            if (++p.col >= kScreenCols) {
                p.col = 0;
                ++p.row;
            }
            break;
    }
    if (p.row >= kScreenRows) {
        p.row = kScreenRows - 1;
        uint8_t attr = uint8_t(p.cells[offset_of(p.row, p.col)] >> 8);
        scroll(p, 0, 0, kScreenRows - 1, kScreenCols - 1, 1, attr, true);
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
            dirty = true;
            break;
        case 0x01:  // cursor shape
            cursor_start = r->h.ch;
            cursor_end = r->h.cl;
            dirty = true;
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
                dirty = true;
            }
            break;
        case 0x06:  // scroll up
        case 0x07:  // scroll down
            scroll(pages[active], r->h.ch, r->h.cl, r->h.dh, r->h.dl, r->h.al, r->h.bh,
                   r->h.ah == 0x06);
            dirty = true;
            break;
        case 0x08: {  // read character and attribute at the cursor
            const Page& p = pages[page];
            int at = offset_of(p.row, p.col);
            uint16_t cell = at < kCells ? p.cells[at] : kBlank;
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
ssize_t stdout_write(void*, const char* buf, size_t size) {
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
    return ssize_t(size);
}

FILE* open_screen_stdout() {
    cookie_io_functions_t io{};
    io.write = stdout_write;
    FILE* f = fopencookie(nullptr, "w", io);
    if (f != nullptr) setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

void take_stdout() {
    if (screen_stdout != nullptr) return;
    FILE* f = open_screen_stdout();
    if (f == nullptr) return;
    fflush(stdout);
    previous_stdout = stdout;
    screen_stdout = f;
    stdout = f;
}

void give_back_stdout() {
    if (screen_stdout == nullptr) return;
    if (stdout == screen_stdout) stdout = previous_stdout;
    fclose(screen_stdout);
    screen_stdout = nullptr;
    previous_stdout = nullptr;
}

// ---- renderer ------------------------------------------------------------------

void on_winch(int) {
    size_changed = 1;
}

ScreenImage image_of_active() {
    ScreenImage img;
    const Page& p = pages[active];
    std::memcpy(img.cells, p.cells, sizeof img.cells);
    img.cursor_row = p.row;
    img.cursor_col = p.col;
    img.cursor_visible = (cursor_start & kCursorHidden) == 0;
    return img;
}

// Rechecks the terminal's size; a terminal too small for the screen gets a
// message instead, and a full redraw once it is large enough again.
void check_size() {
    int cols = 0, rows = 0;
    bool small = hostterm_size(term_fd, &cols, &rows) && (cols < kScreenCols || rows < kScreenRows);
    if (small) {
        char msg[200];
        std::snprintf(msg, sizeof msg,
                      "\033[0m\033[H\033[2J\033[?25hThe screen needs %d x %d "
                      "characters;\r\nthis terminal has %d x %d.\r\nPlease make it larger.\r\n",
                      kScreenCols, kScreenRows, cols, rows);
        hostterm_write_all(term_fd, msg, std::strlen(msg));
    }
    // Terminals differ in what they keep of their contents when resized:
    // draw everything again.
    renderer.reset();
    too_small = small;
}

void render(uint64_t now_ns) {
    if (size_changed) {
        size_changed = 0;
        check_size();
    }
    if (now_ns - last_frame_ns >= kStreamNs) changing_since_ns = now_ns;
    last_frame_ns = now_ns;
    dirty = false;
    if (too_small) return;
    std::string out;
    renderer.frame(image_of_active(), &out);
    if (!out.empty() && !hostterm_write_all(term_fd, out.data(), out.size())) renderer.reset();
}

// A change is drawn once the program has made the rest of that burst of
// changes (a character and the cursor after it): kSettleNs after the step
// that first saw it, and no sooner than kFrameGapNs after the last frame.
// While the screen keeps changing (a stream of received text: frames close
// together for longer than any answer of ODT takes to arrive) frames come
// kStreamGapNs apart, as often as an eye can follow; the first change after
// a pause, such as the echo of a key, is still drawn at once.
uint64_t frame_due_ns() {
    const bool streaming = last_frame_ns - changing_since_ns >= kStreamAfterNs;
    const uint64_t gap = streaming ? kStreamGapNs : kFrameGapNs;
    return std::max(last_frame_ns + gap, dirty_seen_ns + kSettleNs);
}

void video_step(uint64_t now_ns) {
    if (!attached || !(dirty || size_changed)) return;
    if (!dirty_seen) {
        dirty_seen = true;
        dirty_seen_ns = now_ns;
    }
    if (now_ns >= frame_due_ns()) {
        dirty_seen = false;
        render(now_ns);
    }
}

uint64_t video_next_event_ns() {
    if (!attached || !(dirty || size_changed)) return UINT64_MAX;
    return dirty_seen ? frame_due_ns() : 0;
}

// The last frame, the cursor parked, standard output given back.
void detach() {
    if (!attached) return;
    if (size_changed) check_size();
    std::string out;
    if (!too_small)
        renderer.finish(image_of_active(), &out);
    else
        out = "\033[0m\033[?25h";
    hostterm_write_all(term_fd, out.data(), out.size());
    attached = false;
    give_back_stdout();
    host_error_screen(false);
    sigaction(SIGWINCH, &previous_winch, nullptr);
    if (restore_handle >= 0) host_restore_remove(restore_handle);
    restore_handle = -1;
    close(term_fd);
    term_fd = -1;
}

void video_shutdown() {
    detach();
}

void video_at_exit() {
    detach();
}

// On a signal: colours and cursor back, and the cursor below the screen's
// last row, where the shell's prompt goes (async-signal-safe).
void restore_on_signal(void*) {
    if (term_fd >= 0) {
        static const char kReset[] = "\033[0m\033[25;1H\033[?25h\r\n";
        hostterm_write_all(term_fd, kReset, sizeof kReset - 1);
    }
}

const PcPeripheral video_peripheral = {video_step, nullptr, video_next_event_ns, video_shutdown};

void attach() {
    if (attached || !isatty(STDOUT_FILENO)) return;
    fflush(stdout);
    term_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (term_fd < 0) return;
    attached = true;
    renderer.reset();
    too_small = false;
    size_changed = 1;
    dirty = true;
    last_frame_ns = 0;
    changing_since_ns = 0;
    take_stdout();
    host_error_screen(true);

    struct sigaction sa {};
    sa.sa_handler = on_winch;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, &previous_winch);
    restore_handle = host_restore_add(restore_on_signal, nullptr);
    if (!atexit_done) {
        atexit_done = true;
        std::atexit(video_at_exit);
    }
    pc_add_peripheral(&video_peripheral);
}

}  // namespace

void pc_video_install(bool attach_terminal) {
    clear_memory();
    tracing = false;
    calls.clear();
    pc_set_service(0x10, video_service);
    if (attach_terminal) attach();
}

void pc_video_stdout_to_screen(bool on) {
    if (attached) return;  // standard output is the screen already
    if (on) {
        take_stdout();
    } else {
        give_back_stdout();
    }
}

void pc_video_flush() {
    if (attached) render(pc_now_ns());
}

uint16_t pc_video_cell(int page, int row, int col) {
    if (page < 0 || page >= kPages || row < 0 || row >= kScreenRows || col < 0 ||
        col >= kScreenCols)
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
    for (int r = 0; r < kScreenRows; ++r) {
        s += pc_video_row_text(page, r);
        s.push_back('\n');
    }
    return s;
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
