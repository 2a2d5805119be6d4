// The screen in the host terminal: frames paced and drawn by the renderer,
// the terminal's size followed, standard output taken over, everything put
// back at the end.
#include "host/screen_out.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/hostterm.h"
#include "host/report.h"
#include "host/restore.h"

namespace {

constexpr uint64_t kFrameGapNs = 1'000'000;    // at most one frame per millisecond ...
constexpr uint64_t kStreamGapNs = 10'000'000;  // ... or per 10 ms while the screen keeps changing:
constexpr uint64_t kStreamNs = 20'000'000;     // frames this close together,
constexpr uint64_t kStreamAfterNs = 300'000'000;  // for this long
constexpr uint64_t kSettleNs = 100'000;           // see frame_due_ns

// ---- standard output -----------------------------------------------------------

HostStdoutWriter stdout_writer = nullptr;
FILE* taken_stdout = nullptr;
FILE* previous_stdout = nullptr;

ssize_t cookie_write(void*, const char* buf, size_t size) {
    stdout_writer(buf, size);
    return ssize_t(size);
}

// ---- the attached terminal -------------------------------------------------

bool attached = false;
HostScreenSource source = nullptr;
int term_fd = -1;  // a duplicate of the terminal standard output was
TermRenderer renderer;
bool dirty = false;
bool dirty_seen = false;     // a step has seen the change (host_screen_step)
uint64_t dirty_seen_ns = 0;  // ... at this machine time
uint64_t last_frame_ns = 0;
uint64_t changing_since_ns = 0;  // the first of the last run of close frames
bool too_small = false;
// A terminal one row short of the screen (80 x 24, the default of most
// terminal windows) shows all but the screen's top row, which the programs
// keep blank.
bool drop_top_row = false;
// The rows of the screen the terminal is given: its own height from 25 rows
// up to kScreenRowsMax, else 25.
int screen_rows = kScreenRows;
// What restore_on_signal writes: colours and cursor back, the cursor below
// the screen's last row (made ahead, as a signal handler cannot).
char signal_reset[40] = "\033[0m\033[25;1H\033[?25h\r\n";
volatile sig_atomic_t size_changed = 0;
struct sigaction previous_winch;
int restore_handle = -1;
bool atexit_done = false;

void on_winch(int) {
    size_changed = 1;
}

ScreenImage current_image() {
    ScreenImage img;
    source(&img);
    if (drop_top_row) {
        // Everything one row up; the last row stays blank and is never drawn.
        std::memmove(img.cells[0], img.cells[1], sizeof img.cells[0] * (img.rows - 1));
        for (uint16_t& cell : img.cells[img.rows - 1])
            cell = 0x0720;
        img.cursor_row = img.cursor_row > 0 ? img.cursor_row - 1 : 0;
    }
    return img;
}

// Rechecks the terminal's size; a terminal too small for the screen gets a
// message instead, and a full redraw once it is large enough again.
void check_size() {
    int cols = 0, rows = 0;
    const bool known = hostterm_size(term_fd, &cols, &rows);
    const bool small = known && (cols < kScreenCols || rows < kScreenRows - 1);
    drop_top_row = known && rows == kScreenRows - 1;
    screen_rows = known && rows > kScreenRows ? std::min(rows, kScreenRowsMax) : kScreenRows;
    std::snprintf(signal_reset, sizeof signal_reset, "\033[0m\033[%d;1H\033[?25h\r\n",
                  drop_top_row ? screen_rows - 1 : screen_rows);
    if (small) {
        char msg[240];
        std::snprintf(msg, sizeof msg,
                      "\033[0m\033[H\033[2J\033[?25hThe screen needs %d x %d "
                      "characters;\r\nthis terminal has %d x %d.\r\nPlease make it larger.\r\n"
                      "Until then only ALT-X (leave) is taken.\r\n",
                      kScreenCols, kScreenRows - 1, cols, rows);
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
    renderer.frame(current_image(), &out);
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

void at_exit() {
    host_screen_detach();
}

// On a signal: colours and cursor back, and the cursor below the screen's
// last row, where the shell's prompt goes (async-signal-safe).
void restore_on_signal(void*) {
    if (term_fd >= 0) hostterm_write_all(term_fd, signal_reset, std::strlen(signal_reset));
}

}  // namespace

bool host_stdout_take(HostStdoutWriter writer) {
    if (taken_stdout != nullptr || writer == nullptr) return false;
    cookie_io_functions_t io{};
    io.write = cookie_write;
    FILE* f = fopencookie(nullptr, "w", io);
    if (f == nullptr) return false;
    setvbuf(f, nullptr, _IONBF, 0);
    fflush(stdout);
    stdout_writer = writer;
    previous_stdout = stdout;
    taken_stdout = f;
    stdout = f;
    return true;
}

void host_stdout_give_back() {
    if (taken_stdout == nullptr) return;
    if (stdout == taken_stdout) stdout = previous_stdout;
    fclose(taken_stdout);
    taken_stdout = nullptr;
    previous_stdout = nullptr;
}

bool host_screen_attach(HostScreenSource screen_source, HostStdoutWriter writer) {
    if (attached || screen_source == nullptr || !isatty(STDOUT_FILENO)) return false;
    fflush(stdout);
    term_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (term_fd < 0) return false;
    attached = true;
    source = screen_source;
    renderer.reset();
    too_small = false;
    size_changed = 1;
    dirty = true;
    last_frame_ns = 0;
    changing_since_ns = 0;
    host_stdout_take(writer);
    host_error_screen(true);

    struct sigaction sa {};
    sa.sa_handler = on_winch;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, &previous_winch);
    restore_handle = host_restore_add(restore_on_signal, nullptr);
    if (!atexit_done) {
        atexit_done = true;
        std::atexit(at_exit);
    }
    return true;
}

bool host_screen_attached() {
    return attached;
}

bool host_screen_too_small() {
    if (!attached) return false;
    if (size_changed) {
        size_changed = 0;
        check_size();
        dirty = true;  // drawn again whole once it fits
    }
    return too_small;
}

int host_screen_rows() {
    if (!attached) return kScreenRows;
    if (size_changed) {
        size_changed = 0;
        check_size();
        dirty = true;
    }
    return screen_rows;
}

void host_screen_changed() {
    dirty = true;
}

void host_screen_step(uint64_t now_ns) {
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

uint64_t host_screen_next_event_ns() {
    if (!attached || !(dirty || size_changed)) return UINT64_MAX;
    return dirty_seen ? frame_due_ns() : 0;
}

void host_screen_flush(uint64_t now_ns) {
    if (attached) render(now_ns);
}

void host_screen_bell() {
    if (attached) hostterm_write_all(term_fd, "\a", 1);
}

void host_screen_detach() {
    if (!attached) return;
    if (size_changed) check_size();
    std::string out;
    if (!too_small)
        renderer.finish(current_image(), &out);
    else
        out = "\033[0m\033[?25h";
    hostterm_write_all(term_fd, out.data(), out.size());
    attached = false;
    host_stdout_give_back();
    host_error_screen(false);
    sigaction(SIGWINCH, &previous_winch, nullptr);
    if (restore_handle >= 0) host_restore_remove(restore_handle);
    restore_handle = -1;
    close(term_fd);
    term_fd = -1;
}
