// Start-up, key loop and shut-down of the console program.
#include "kelmo/console.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "console/chars.h"
#include "console/logfile.h"
#include "console/odt.h"
#include "console/progress.h"
#include "console/status.h"
#include "console/terminal.h"
#include "console/xfer.h"
#include "host/report.h"
#include "host/screen_out.h"
#include "kelmo/commands.h"
#include "kelmo/disk.h"
#include "kelmo/files.h"
#include "kelmo/longopts.h"
#include "kelmo/options.h"
#include "kelmo/save.h"
#include "kelmo/upload.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "probe/report.h"
#include "screen/vid.h"
#include "screen/win.h"
#include "serial/config.h"
#include "serial/driver.h"
#include "serial/line.h"
#include "serial/queue.h"

namespace {

constexpr uint16_t RX_QUEUE_SIZE = 1024;
constexpr int16_t BREAK_CHARS = 2;
constexpr uint16_t FINAL_DRAIN_TICKS = 18;  // about one second

// The key bar: the commands' key codes and their labels, same order.
const uint16_t main_key_codes[] = {KEY_ALT_L, KEY_ALT_D, KEY_ALT_M, KEY_ALT_R,
                                   KEY_ALT_U, KEY_ALT_X, 0};
const char* const main_key_labels[] = {"ALT-Log",  "ALT-Dump",   "ALT-Macro",
                                       "ALT-Regs", "ALT-Upload", "ALT-eXit"};

// Defaults when console.ini is missing or refused: the second serial port,
// 2400 baud, no parity, 8 data bits, 1 stop bit, interrupt-driven on IRQ 3.
// --port moves the defaults to its port.
void apply_port_defaults() {
    const int16_t index = console_forced_port() >= 0 ? console_forced_port() : 1;
    console_port.port_index = uint8_t(index);
    console_port.base = com_port_base(index);
    console_port.irq = 3;
    com_set_line(index, 2400, 'N', 8, 1);
}

bool port_listed(uint8_t index) {
    int16_t serial = 0, parallel = 0;
    com_port_count(&serial, &parallel);
    return index < serial;
}

// Polled, the UART's receive FIFO is what keeps ODT's echo while the
// console is still sending a text (it reads nothing until the text is out):
// with the FIFO on, sixteen characters wait instead of one.  com_fifo_probe
// says what start-up found: 0 no FIFO, 1 a FIFO that was off (start-up turns
// it on, shut-down off again), 2 one that was already on (left alone).  The
// receive trigger level plays no part when nothing takes interrupts.
int16_t polled_fifo = 0;

void polled_fifo_on() {
    polled_fifo = com_fifo_probe(console_port.base);
    if (polled_fifo == 1) com_fifo_enable(console_port.base, 0);
}

void polled_fifo_back() {
    if (polled_fifo == 1) outp(uint16_t(console_port.base + COM_FCR), 0x00);
    polled_fifo = 0;
}

// What was wrong in console.ini, one message a line, said on standard
// error at once and in the window once it is open.
std::vector<std::string>* ini_problems = nullptr;
bool ini_refused = false;
std::string ini_name = "console.ini";  // the file read, as messages name it
int ini_problem_count = 0;
constexpr int INI_PROBLEMS_SHOWN = 4;

void note_ini_problem(int line, const char* text, const char* why, bool refused) {
    const bool speed = std::strcmp(why, "not a line setting") == 0;
    if (ini_problems == nullptr) ini_problems = new std::vector<std::string>;
    ini_refused = ini_refused || refused;
    // A file that is no console.ini at all (binary, the wrong file) would
    // give a message for every line: the first few say enough.
    if (++ini_problem_count > INI_PROBLEMS_SHOWN) return;
    std::string message = ini_name;
    if (line > 0)
        message += " line " + std::to_string(line) + " '" + text + "': " + why;
    else
        message += std::string(": ") + why + " (" + text + ")";
    // A bad baud line also cancels the ones before it.
    if (speed) message += "; the line settings are left as they are";
    ini_problems->push_back(message);
}

// Reads console.ini; each problem gets one message naming the line and
// saying what is used instead.
void read_console_ini() {
    if (ini_problems != nullptr) ini_problems->clear();
    ini_refused = false;
    ini_problem_count = 0;
    const std::string found = files_console_ini();
    ini_name = found.empty() ? "console.ini" : found;
    cfg_set_problem_handler(note_ini_problem);
    const int16_t result =
        found.empty() ? int16_t(1) : cfg_read(&console_port, found.c_str(), nullptr);
    cfg_set_problem_handler(nullptr);
    if (result != 0) apply_port_defaults();
    if (ini_problems == nullptr) return;
    char fallback[64];
    std::snprintf(fallback, sizeof fallback, "; the defaults are used: COM%d 2400 8N1, irq 3",
                  console_port.port_index + 1);
    for (std::string& m : *ini_problems) {
        // A refused file falls back as a whole; otherwise the line is left.
        if (result != 0 && ini_refused)
            m += fallback;
        else if (m.find("; the line settings") == std::string::npos &&
                 m.find(" is used") == std::string::npos &&
                 m.find(" are ignored") == std::string::npos)
            m += "; the line is ignored";  // fields read in part say what is used
        host_error("kelmo", m.c_str());
    }
    if (ini_problem_count > INI_PROBLEMS_SHOWN) {
        const std::string more = ini_name + ": " +
                                 std::to_string(ini_problem_count - INI_PROBLEMS_SHOWN) +
                                 " more lines like these";
        host_error("kelmo", more.c_str());
        ini_problems->push_back(more);
    }
}

void show_ini_problems() {
    if (console_line_warning()[0] != '\0') win_print_line(term_win, console_line_warning());
    if (ini_problems == nullptr) return;
    for (const std::string& m : *ini_problems)
        win_print_line(term_win, m.c_str());
}

// While the device of the console's port has gone: what to tell the user
// ("device /dev/ttyUSB0 gone; waiting for it to come back"); else "".
std::string line_gone_text() {
    const LineBackend* line = pc_line(console_port.port_index);
    return line != nullptr ? line->gone_text() : std::string();
}

bool line_gone() {
    return !line_gone_text().empty();
}

// Runs a command that waits on the PDP-11 with ESC and ALT-X armed; one
// that ESC stopped says so on the status row, and one that the device
// going away stopped gives that as the cause.
void run_stoppable(void (*command)(), const char* name) {
    progress_arm();
    command();
    const int16_t stopped = progress_disarm();
    if (stopped == PROGRESS_ESC) {
        char text[48];
        std::snprintf(text, sizeof text, "%s stopped with ESC", name);
        status_message(text);
    } else if (stopped == PROGRESS_LOST) {
        status_message(line_gone_text().c_str());
    }
    win_place_cursor(term_win);
}

// The window's scrollback: ALT-PgUp and ALT-PgDn (Shift-PgUp, Shift-PgDn)
// move the view a window's height less one row; the status row says the
// view is scrolled back while it is.  scrolled_back: the row says so now.
bool scrolled_back = false;

void scroll_view(uint16_t key) {
    uint8_t width = 0, height = 0;
    win_inner_size(term_win, &width, &height);
    const int32_t page = height > 1 ? height - 1 : 1;
    const uint32_t back = term_scroll_view(key == KEY_ALT_PGUP ? page : -page);
    if (back == 0) {
        if (scrolled_back) status_show();
        scrolled_back = false;
        if (term_scrollback_rows() == 0)
            status_message("scrollback: nothing has scrolled away yet");
        return;
    }
    char text[96];
    std::snprintf(text, sizeof text,
                  "scrolled back %" PRIu32 " of %" PRIu32
                  " rows: ALT/Shift-PgUp, PgDn; any other key returns",
                  back, term_scrollback_rows());
    status_message(text);
    scrolled_back = true;
}

// The view is live again (a key, or output into the window): the row shows
// the settings once more.
void scroll_view_ended() {
    if (!scrolled_back || term_view_back() != 0) return;
    scrolled_back = false;
    status_show();
}

// The rows of the screen: the terminal window from row 3 down to the fifth
// row from the bottom, the two rows below it blank, then the status row and
// the key bar as the last two.  A screen of more rows gives the window more.
constexpr uint8_t WINDOW_TOP = 3;
constexpr uint8_t ROWS_BELOW_WINDOW = 4;

uint8_t window_bottom() {
    return uint8_t(win_screen_rows() - 1 - ROWS_BELOW_WINDOW);
}

// When the screen got more or fewer rows (the terminal was resized): the
// window ends further down or up, keeping what it shows as far as it fits,
// and the status row and the key bar move with the screen's last rows.
void follow_screen_rows() {
    const uint8_t old_rows = win_screen_rows();
    if (!win_read_rows() || term_win == nullptr) return;
    const uint8_t rows = win_screen_rows();
    const uint8_t page = term_win->page;
    uint16_t status_cells[80], bar_cells[80];
    win_save_row(page, uint8_t(old_rows - 2), 0, 80, status_cells);
    win_save_row(page, uint8_t(old_rows - 1), 0, 80, bar_cells);
    term_set_bottom(term_win, window_bottom());
    if (term_win->bottom + 1 < rows)
        win_fill(page, uint8_t(term_win->bottom + 1), 0, uint8_t(rows - 1), 79, 0x0720);
    win_restore_row(page, win_status_row(), 0, 80, status_cells);
    win_restore_row(page, win_keybar_row(), 0, 80, bar_cells);
    win_place_cursor(term_win);
}

// ALT-D right after ALT-D goes on with the same dump (the scrollback's keys
// in between do not count).
uint16_t previous_key = 0;
bool dump_again = false;

// The row holds an upload's result: the settings line comes back with the
// next key, once the user has had the result in view.
bool row_holds_upload = false;

void send_key_char(uint8_t ch) {
    if (ch == CH_BS) ch = CH_DEL;  // backspace (and Ctrl-H) go out as DEL
    odt_put(ch);
}

}  // namespace

int console_start(int argc, char** argv) {
    // What the console library asks of the machine it runs on.
    progress_set_esc_settle(pc_keyboard_settle_esc);
    progress_set_line_lost(line_gone);
    status_set_far_end(pc_com_far_end);
    win_read_rows();
    vid_scroll(0, 0, uint8_t(win_screen_rows() - 1), 79, 7, SCROLL_DOWN, win_screen_rows());
    term_clear_lines();

    db_set_path(files_device_db().c_str());
    const int first = console_first_pass(argc, argv);
    if (first >= 0) return first;
    console_scan_range_setup();
    // A scan option that cannot be done, or a log that cannot be opened, is
    // refused before anything is sent.
    if (console_check_scans(argc, argv) != 0) return 1;
    if (console_check_logs(argc, argv) != 0) return 1;

    win_set_keys(main_key_codes);
    win_set_labels(main_key_labels);
    cmd_show_log_state();

    // A console.ini without a port line keeps the port of no console.ini.
    console_port.port_index = 1;
    console_force_port();
    read_console_ini();

    if (console_port.irq != 0 && q_alloc(&console_port.rx, RX_QUEUE_SIZE) != 0) {
        console_port.irq = 0;
        std::printf("\nForcing POLLED io, buffer allocation error\n");
        std::fflush(stdout);
    }
    // Polled operation needs no com_open, but it still must not talk to a
    // port the BIOS does not list: its base address would be 0.
    const bool opened = console_port.irq != 0 ? com_open(&console_port, console_port.port_index,
                                                         console_port.irq, 1, com_isr) == 0
                                              : port_listed(console_port.port_index);
    if (!opened) {
        host_error("kelmo", "fatal error initializing com port");
        return 1;
    }
    if (console_force_line() != 0) {
        com_close(&console_port, 0);
        return 1;
    }
    if (console_port.irq == 0) polled_fifo_on();

    char mismatch[160];
    const bool mismatched = status_port_mismatch(mismatch, sizeof mismatch);
    if (mismatched) host_error("kelmo", mismatch);

    term_win = win_open(WINDOW_TOP, 0, window_bottom(), 79, 7, WIN_NO_FRAME);
    if (term_win == nullptr) {
        host_error("kelmo", "abort window allocation failure");
        com_close(&console_port, 0);
        polled_fifo_back();
        return 2;
    }
    win_keybar(main_key_codes);
    show_ini_problems();
    if (mismatched)
        status_message(mismatch);
    else
        status_show();
    win_place_cursor(term_win);

    console_second_pass(argc, argv);
    save_run();
    disk_run();
    return -1;
}

void console_handle_key(uint16_t key) {
    // Moving the scrollback's view is all these keys do.
    if (key == KEY_ALT_PGUP || key == KEY_ALT_PGDN) {
        scroll_view(key);
        return;
    }
    // Any other key shows the live rows again first.
    term_view_live();
    scroll_view_ended();
    // With the device gone nothing would answer: every command and every
    // typed key gets that cause at once.  The log keys work as ever (and
    // ALT-X, which the key loop takes).
    if (key != KEY_ALT_L && key != KEY_ALT_C) {
        const std::string gone = line_gone_text();
        if (!gone.empty()) {
            status_message(gone.c_str());
            win_place_cursor(term_win);
            return;
        }
    }
    // The transfer program kept running for -f answers ALT-D and ALT-M; every
    // other key wants ODT back, so the program is taken out first.
    const bool fast_key = (key == KEY_ALT_D || key == KEY_ALT_M) && (OptionFlags & OPT_FAST_READ);
    if (xfer_running() && !fast_key && key != KEY_ALT_T && key != KEY_ALT_L && key != KEY_ALT_C) {
        xfer_end();
        status_message("transfer program ended; ODT is back");
    }
    dump_again = key == KEY_ALT_D && previous_key == KEY_ALT_D;
    previous_key = key;
    if (row_holds_upload) {
        row_holds_upload = false;
        status_show();
    }
    switch (key) {
        case KEY_ALT_T:
            cmd_transfer_toggle();
            win_place_cursor(term_win);
            break;
        case KEY_ALT_R:
            run_stoppable(cmd_registers, "ALT-R");
            break;
        case KEY_ALT_D:
            run_stoppable([] { cmd_dump(dump_again); }, "ALT-D");
            break;
        case KEY_ALT_M:
            run_stoppable([] { cmd_macro(); }, "ALT-M");
            break;
        case KEY_ALT_U:
            // The upload looks at the keys itself, between words, so that
            // a word ODT is storing is still counted.
            cmd_upload();
            row_holds_upload = true;
            break;
        case KEY_ALT_L:
            // The status row names the log while it is open; a log that
            // could not be opened or written has said why there instead.
            if (log_is_open()) {
                if (log_close() == 0) status_show();
            } else {
                log_open(log_name);
                if (log_is_open()) status_show();
            }
            win_place_cursor(term_win);
            break;
        case KEY_ALT_C:
            // Without a log the comment would have nowhere to go; the key
            // is not sent to the PDP-11 either.
            if (log_is_open())
                log_comment();
            else
                status_message("ALT-C: no log open, no comment written (ALT-L opens one)");
            win_place_cursor(term_win);
            break;
        case KEY_CTRL_B:
            com_break(console_port.base, BREAK_CHARS);
            break;
        default:
            // kbd_peek reports a waiting key whose code is 0 as 0xFFFF; it
            // has no character either.
            send_key_char(key == 0xFFFF ? 0 : uint8_t(key & 0xFF));
            break;
    }
}

int16_t console_key_loop() {
    uint16_t key = 0;
    int16_t why = CONSOLE_END_ALT_X;
    while (key != KEY_ALT_X) {
        // ALT-X that stopped a command ends the program as ALT-X here does.
        if (progress_leave_wanted) {
            key = KEY_ALT_X;
            why = CONSOLE_END_STOPPED;
        }
        while (key != KEY_ALT_X && kbd_peek() != 0) {
            key = kbd_read();
            if (key == KEY_ALT_X) break;
            // While the terminal is too small to show the screen nothing
            // may run unseen: only ALT-X and a resize count.
            if (host_screen_too_small()) continue;
            follow_screen_rows();
            console_handle_key(key);
            if (progress_leave_wanted) {
                key = KEY_ALT_X;
                why = CONSOLE_END_STOPPED;
            }
        }
        // Drain what the target sent.  A key typed meanwhile ends the drain,
        // so a target that never stops sending cannot lock out Ctrl-B or
        // ALT-X.  After ALT-X this shows what is still arriving, for about a
        // second at most, so the program can be left during such a stream.
        odt_pump_keys(1, key == KEY_ALT_X ? FINAL_DRAIN_TICKS : 0);
        follow_screen_rows();
        scroll_view_ended();
        status_follow_dialect();
        status_show_notices();
    }
    return why;
}

int console_stop() {
    // A transfer program left running is taken out before the line closes.
    if (xfer_running()) xfer_end();
    com_close(&console_port, 0);
    polled_fifo_back();
    if (log_is_open()) log_close();
    vid_set_cursor(0, win_keybar_row(), 0);
    return 0;
}

int console_run(int argc, char** argv) {
    const int status = console_start(argc, argv);
    if (status >= 0) return status;
    // ALT-X during a scan of the options ends the program there.
    const int16_t why = progress_leave_wanted ? int16_t(CONSOLE_END_STOPPED) : console_key_loop();
    const int stopped = console_stop();
    switch (why) {
        case CONSOLE_END_ALT_X:
        case CONSOLE_END_STOPPED:
            // A normal end, however ALT-X came; a disk command says how it went.
            return stopped != 0 ? stopped : disk_exit_status();
        default:
            return 1;
    }
}

void console_reset() {
    // The program never frees what start-up allocated; keep it reachable
    // (the list itself is never destroyed either).
    static std::vector<const void*>* kept = new std::vector<const void*>;
    if (console_port.rx.data != nullptr) kept->push_back(console_port.rx.data);
    if (console_port.tx.data != nullptr) kept->push_back(console_port.tx.data);
    if (term_win != nullptr) kept->push_back(term_win);

    opt_reset();
    polled_fifo = 0;
    scrolled_back = false;
    previous_key = 0;
    term_scrollback_reset();
    win_rows_reset();
    row_holds_upload = false;
    console_port.~SerialPort();
    new (&console_port) SerialPort{};
    term_win = nullptr;
    term_reset();
    log_reset();
    progress_reset();
    console_long_reset();
    console_options_reset();
    status_reset();
    xfer_reset();
    save_reset();
    disk_reset();
}
