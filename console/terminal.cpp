// Terminal output and the received-line capture.
#include "console/terminal.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "console/chars.h"
#include "console/emu_ops.h"
#include "console/j11_menu.h"
#include "console/logfile.h"
#include "console/progress.h"
#include "console/state.h"
#include "screen/vid.h"
#include "serial/driver.h"

namespace {

// The two line buffers: 80 characters and the NUL that never moves.
char line_buf[2][TERM_LINE_MAX + 1];

}  // namespace

char* cur_line = line_buf[0];
char* prev_line = line_buf[1];
uint8_t line_len = 0;
int16_t prev_char = -1;
uint32_t last_addr = 0;
uint32_t term_received = 0;
uint8_t term_last_received = 0;
uint8_t term_recent[TERM_RECENT] = {};
bool term_line_stale = false;

namespace {
bool pair_ended = false;          // the last character completed a line end
const OdtRow* dialect = nullptr;  // what the dialogue showed
// The dialect a line end looked like (LF CR, or CR CR LF), until the line
// after it shows whether ODT sent it: ODT's answers go on with its prompt
// or, after a line feed, the address or register stepped to and its "/".
// A running program may print the same line ends before any text.
const OdtRow* dialect_candidate = nullptr;
// The candidate came from the line end after a line feed: the address or
// register stepped to, with its "/", confirms it too.
bool candidate_by_step = false;

// Carriage returns since the last line feed, other characters ending the
// run: a console emulator's fill after its LF, which no ODT sends.
int16_t crs_after_lf = -1;
constexpr int16_t FILL_CUE = 3;

bool is_emulator(const OdtRow& row) {
    return row.emulator_prompt != 0;
}

bool lf_cr_order(const OdtRow& row) {
    return row.lf_answered_lf_cr;
}
bool echoes_cr(const OdtRow& row) {
    return row.cr_echoed;
}
}  // namespace

const OdtRow* term_dialect() {
    return dialect;
}

void term_dialect_seen(const OdtRow* row) {
    dialect = row;
}

void term_mark_stale() {
    term_line_stale = true;
}

void term_set_last_addr(uint32_t addr) {
    last_addr = addr;
}

void term_clear_lines() {
    line_buf[0][0] = '\0';
    line_buf[1][0] = '\0';
}

void term_reset() {
    for (auto& b : line_buf)
        for (char& c : b)
            c = '\0';
    cur_line = line_buf[0];
    prev_line = line_buf[1];
    line_len = 0;
    prev_char = -1;
    last_addr = 0;
    term_received = 0;
    term_last_received = 0;
    for (uint8_t& c : term_recent)
        c = 0;
    term_line_stale = false;
    dialect = nullptr;
    pair_ended = false;
    dialect_candidate = nullptr;
    candidate_by_step = false;
    crs_after_lf = -1;
    emu_note_reset();
    j11_reset();
}

// ---- octal numbers --------------------------------------------------------------

int16_t odt_scan_octal32(const char* s, uint32_t* value) {
    const char* p = s;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (*p < '0' || *p > '7') return 0;
    uint32_t v = 0;
    while (*p >= '0' && *p <= '7') {
        v = (v << 3) | uint32_t(*p - '0');
        ++p;
    }
    *value = negative ? uint32_t(0u - v) : v;
    return int16_t(p - s);
}

int16_t odt_scan_octal16(const char* s, uint16_t* value) {
    uint32_t v = 0;
    int16_t n = odt_scan_octal32(s, &v);
    if (n > 0) *value = uint16_t(v);
    return n;
}

// ---- the capture ------------------------------------------------------------------

namespace {

// The candidate's dialect is ODT's.  A row the address-space probe told
// apart from it (the 11/24 from the 11/23+) speaks the same dialogue and
// stays.
void take_candidate() {
    if (dialect == nullptr || !odt_dialect_same_dialogue(*dialect, *dialect_candidate))
        dialect = dialect_candidate;
    dialect_candidate = nullptr;
}

// The line after a line end that looked like a dialect's, with c the
// character just added to it: the dialect is ODT's when the line is its
// prompt, or (after LF CR) an address or register name and its "/"; any
// other line is not ODT's answer.
void follow_candidate(uint8_t c) {
    if (dialect_candidate == nullptr || c == CH_CR || c == CH_LF) return;
    if (dialect_candidate->emulator_prompt != 0) {
        // After the fill: the prompt names the console emulator.
        if (line_len == 1) dialect = odt_dialect_by_emulator_prompt(char(c));
        dialect_candidate = nullptr;
        return;
    }
    if (c == '@' && line_len == 1) {
        take_candidate();
        return;
    }
    bool octal = line_len > 0;
    for (uint8_t i = 0; i + 1 < line_len && octal; ++i)
        octal = cur_line[i] >= '0' && cur_line[i] <= '7';
    const bool reg = line_len == 3 && cur_line[0] == 'R' &&
                     ((cur_line[1] >= '0' && cur_line[1] <= '7') || cur_line[1] == 'S');
    if (c == '/' && candidate_by_step && (reg || (octal && line_len > 1)) && line_len <= 9) {
        take_candidate();
        return;
    }
    const bool on_the_way =
        line_len <= 8 && ((c >= '0' && c <= '7' && cur_line[0] != 'R') ||
                          (line_len == 1 && c == 'R') || (line_len == 2 && cur_line[0] == 'R'));
    if (!on_the_way) dialect_candidate = nullptr;
}

// One received character through the terminal, the log and the capture.  A
// carriage return right after a carriage return is dropped before anything
// sees it.
void pump_char(uint8_t c) {
    term_recent[term_received % TERM_RECENT] = c;
    ++term_received;
    term_last_received = c;
    if (c == CH_LF)
        crs_after_lf = 0;
    else if (c == CH_CR && crs_after_lf >= 0)
        ++crs_after_lf;
    else
        crs_after_lf = -1;
    if (c == CH_CR && prev_char == CH_CR) {
        // CR CR LF gives one line end: the 11/23+ echoes a typed CR and
        // then answers CR LF.  A real 11/03 has been seen giving it too, so
        // it tells the dialect only while none is known; the LF CR order
        // below, which no 11/23+ gives, is evidence against a known one.
        if (!pair_ended && dialect == nullptr) {
            dialect_candidate = odt_dialect_find(echoes_cr);
            candidate_by_step = false;
        }
        // A line feed and a fill of carriage returns: a console emulator.
        if (crs_after_lf >= FILL_CUE) {
            dialect_candidate = odt_dialect_find(is_emulator);
            candidate_by_step = false;
        }
        return;
    }
    // A console emulator echoes a typed CR and then ends the line with LF
    // and its fill: the fill's first CR, after the line has ended, would
    // show as an empty line.
    if (c == CH_CR && prev_char == CH_LF && pair_ended && dialect != nullptr &&
        dialect->emulator_prompt != 0) {
        prev_char = c;
        return;
    }
    win_put_char(term_win, c);
    if (c != CH_BEL) log_put(c);  // log_put does nothing without a log
    if (line_len < TERM_LINE_MAX && c != CH_CR && c != CH_LF) cur_line[line_len++] = char(c);
    if (c == '/') {
        // "1000/" typed at the prompt, or ODT's own "001002/" after a line
        // feed, names the location just opened; "R0/" and "RS/" do not.
        const char* s = cur_line[0] == '@' ? cur_line + 1 : cur_line;
        if (*s >= '0' && *s <= '7') odt_scan_octal32(s, &last_addr);
    }
    const bool ends =
        !pair_ended && ((c == CH_LF && prev_char == CH_CR) || (c == CH_CR && prev_char == CH_LF));
    pair_ended = ends;
    if (ends && c == CH_CR) {  // LF CR
        dialect_candidate = odt_dialect_find(lf_cr_order);
        candidate_by_step = true;
    }
    follow_candidate(c);
    const char prompt =
        dialect != nullptr && dialect->emulator_prompt != 0 ? dialect->emulator_prompt : '@';
    if (c == uint8_t(prompt) && line_len == 1) {
        term_line_stale = false;
        // A dialect's power-up line, when nothing else told the dialect.
        if (dialect == nullptr) dialect = odt_dialect_by_power_up(prev_line);
    }
    if (ends) {
        cur_line[line_len] = '\0';
        emu_note_line(cur_line);
        j11_note_line(cur_line);
        line_len = 0;
        char* done = cur_line;
        cur_line = prev_line;
        prev_line = done;
    }
    prev_char = c;
}

}  // namespace

int16_t odt_pump(int16_t ticks) {
    // A stopped command waits for nothing more.
    if (ticks > 0 && progress_stopped()) ticks = 0;
    for (int16_t taken = 0; taken < ODT_PUMP_MAX; ++taken) {
        const int16_t c = com_read(&console_port, ticks);
        if (c <= 0) return c;  // a received NUL ends the drain and is dropped
        pump_char(uint8_t(c & 0xFF));
    }
    return -1;  // an endless stream: the caller goes on as after a quiet line
}

namespace {

// Drawing leaves the screen's cursor on the last cell drawn (the "@" of a
// prompt): once something was drawn since *placed, it goes where the next
// character will appear.
void place_cursor_after_drawing(uint32_t* placed) {
    if (term_received == *placed) return;
    win_place_cursor(term_win);
    *placed = term_received;
}

int16_t drain_keys(int16_t ticks, uint16_t limit_ticks, uint32_t* placed) {
    uint32_t start = 0;
    com_ticks(&start);
    uint32_t last = start;  // when the last character came
    for (int16_t taken = 0; taken < ODT_PUMP_MAX;) {
        if (kbd_peek() != 0) return -1;
        uint32_t now = 0;
        com_ticks(&now);
        if (limit_ticks > 0 && com_ticks_between(start, now) >= limit_ticks) return -1;
        const int16_t c = com_read(&console_port, 0);
        if (c > 0) {
            pump_char(uint8_t(c & 0xFF));
            last = now;
            ++taken;
            continue;
        }
        if (c != -1) return c;  // a NUL, or a line error in polled operation
        place_cursor_after_drawing(placed);
        if (com_ticks_between(last, now) >= ticks) return -1;
    }
    return -1;  // ODT_PUMP_MAX characters: the key loop looks at the keys and drains again
}

}  // namespace

// The same drain, but it looks at the receive queue and the keyboard all
// the time instead of sleeping to the next clock tick inside com_read: a
// character is shown as soon as it is there, a key ends the drain at once,
// and the drain still ends after `ticks` ticks without a character.  The
// cursor follows what was drawn whenever the queue is empty and when the
// drain ends, not only after the tick of silence.
int16_t odt_pump_keys(int16_t ticks, uint16_t limit_ticks) {
    uint32_t placed = term_received;
    const int16_t result = drain_keys(ticks, limit_ticks, &placed);
    place_cursor_after_drawing(&placed);
    return result;
}

int16_t odt_pump_until(TermGoal goal, const void* arg, int16_t ticks) {
    uint32_t start = 0;
    com_ticks(&start);
    bool late = false;
    for (int16_t taken = 0;;) {
        if (goal(arg)) return 1;
        // Reads that do not wait: the clock bounds the whole call, and a
        // character is taken the moment it is there.  Once the time is up,
        // what is queued is still read: a host that ran the console late
        // (a long interrupt routine, a busy machine) may have queued the
        // answer while the clock passed the bound, and that is no time-out.
        if (taken < ODT_PUMP_MAX) {
            const int16_t c = com_read(&console_port, 0);
            if (c >= 0) {
                if (c > 0) pump_char(uint8_t(c & 0xFF));
                ++taken;
                continue;
            }
        }
        // ESC or ALT-X stops the command that waits (when one is armed).
        if (late || progress_stopped()) return 0;
        uint32_t now = 0;
        com_ticks(&now);
        late = com_ticks_between(start, now) >= ticks;
    }
}

bool term_live_blank(uint8_t from) {
    for (uint8_t i = from; i < line_len; ++i)
        if (cur_line[i] == ' ') return true;
    return false;
}

// ---- window output -----------------------------------------------------------------

namespace {

struct Interior {
    uint8_t width, height, offset;
};

Interior interior_of(const TextWindow* w) {
    const bool framed = w->frame != WIN_NO_FRAME;
    const uint8_t shrink = framed ? 2 : 0;
    return Interior{uint8_t(w->right - w->left + 1 - shrink),
                    uint8_t(w->bottom - w->top + 1 - shrink), uint8_t(framed ? 1 : 0)};
}

// ---- the scrollback ------------------------------------------------------------

// The rows that scrolled out of the top of term_win, oldest first, in a
// ring of TERM_SCROLLBACK_LINES rows of TERM_LINE_MAX cells.
std::vector<uint16_t>* history = nullptr;
uint32_t history_rows = 0;   // rows kept (at most TERM_SCROLLBACK_LINES)
uint32_t history_first = 0;  // ring index of the oldest
// While the view is scrolled back: how many rows back, and the window's
// live rows, put back when the view comes back.
uint32_t view_back = 0;
std::vector<uint16_t>* live_rows = nullptr;

uint16_t* history_row(uint32_t index) {
    return history->data() +
           size_t((history_first + index) % TERM_SCROLLBACK_LINES) * TERM_LINE_MAX;
}

// Keeps interior row r of term_win before it goes out of view.
void keep_row(const TextWindow* w, const Interior& in, uint8_t r) {
    if (w != term_win) return;
    if (history == nullptr)
        history = new std::vector<uint16_t>(size_t(TERM_SCROLLBACK_LINES) * TERM_LINE_MAX);
    uint16_t* row = nullptr;
    if (history_rows < TERM_SCROLLBACK_LINES) {
        row = history_row(history_rows++);
    } else {
        row = history_row(0);  // the oldest gives way
        history_first = (history_first + 1) % TERM_SCROLLBACK_LINES;
    }
    for (int c = 0; c < TERM_LINE_MAX; ++c)
        row[c] = c < in.width ? vid_read_cell(w->page, uint8_t(w->top + in.offset + r),
                                              uint8_t(w->left + in.offset + c))
                              : uint16_t(0x0720);
}

void scroll_interior(const TextWindow* w, const Interior& in) {
    keep_row(w, in, 0);
    vid_scroll(uint8_t(w->top + in.offset), uint8_t(w->left + in.offset),
               uint8_t(w->bottom - in.offset), uint8_t(w->right - in.offset), uint8_t(w->attr),
               SCROLL_UP, 1);
}

// Column 0 of the next row, scrolling when the output is on the last one.
void new_line(TextWindow* w, const Interior& in) {
    w->col = 0;
    if (w->row + 1 < in.height)
        ++w->row;
    else
        scroll_interior(w, in);
}

}  // namespace

void win_put_char(TextWindow* w, uint8_t c) {
    if (w == term_win) term_view_live();
    const Interior in = interior_of(w);
    if (int8_t(c) < 32 || c == CH_DEL) {
        switch (c) {
            case CH_BEL:
                std::fputc(CH_BEL, stdout);
                std::fflush(stdout);
                break;
            case CH_CR:
                w->col = uint8_t(w->col + in.width);
                break;
            case CH_BS:
            case CH_DEL:
                if (w->col > 0) {
                    --w->col;
                    win_draw_char(w, w->row, w->col, ' ', uint8_t(w->attr));
                }
                break;
            default:
                break;
        }
    } else {
        if (w->col >= in.width) new_line(w, in);  // a printed line filled the row
        win_draw_char(w, w->row, w->col, c, uint8_t(w->attr));
        ++w->col;
    }
    if (w->col >= in.width) new_line(w, in);
}

void win_print_line(TextWindow* w, const char* s) {
    if (w == term_win) term_view_live();
    const Interior in = interior_of(w);
    for (const char* p = s; *p != '\0'; ++p)
        log_put(uint8_t(*p));
    log_put(CH_CR);
    log_put(CH_LF);
    // A line wider than the window goes on in the rows below it, broken
    // after a blank where there is one, so that no word is cut.
    const size_t total = std::strlen(s);
    size_t at = 0;
    do {
        w->col = 0;
        if (w->row + 1 < in.height)
            ++w->row;
        else
            scroll_interior(w, in);
        size_t n = total - at;
        if (n > in.width) {
            n = in.width;
            size_t blank = n;
            while (blank > 0 && s[at + blank] != ' ' && s[at + blank - 1] != ' ')
                --blank;
            if (blank > 0) n = blank;
        }
        for (size_t i = 0; i < n; ++i) {
            win_draw_char(w, w->row, w->col, uint8_t(s[at + i]), uint8_t(w->attr));
            ++w->col;
        }
        at += n;
        while (at > 0 && at < total && s[at] == ' ')
            ++at;  // the blanks at the break are not carried to the next row
    } while (at < total);
}

void win_draw_char(TextWindow* w, uint8_t r, uint8_t c, uint8_t ch, uint8_t a) {
    const Interior in = interior_of(w);
    vid_write_cell(w->page, uint8_t(w->top + in.offset + r), uint8_t(w->left + in.offset + c),
                   uint16_t(a * 256 + ch));
}

void win_place_cursor(TextWindow* w) {
    const Interior in = interior_of(w);
    // A printed line that filled its row leaves the column just past it
    // (the next character starts a row); the cursor stays in the window.
    const uint8_t col = w->col < in.width ? w->col : uint8_t(in.width - 1);
    vid_set_cursor(w->page, uint8_t(w->top + in.offset + w->row),
                   uint8_t(w->left + in.offset + col));
}

// ---- the scrollback's view ---------------------------------------------------------

namespace {

// Draws the rows view_back rows above the live ones into the window.
void draw_view(TextWindow* w, const Interior& in) {
    for (int r = 0; r < in.height; ++r) {
        const uint32_t index = history_rows - view_back + uint32_t(r);
        const uint16_t* cells = index < history_rows
                                    ? history_row(index)
                                    : live_rows->data() + size_t(index - history_rows) * in.width;
        for (int c = 0; c < in.width; ++c)
            vid_write_cell(w->page, uint8_t(w->top + in.offset + r),
                           uint8_t(w->left + in.offset + c), cells[c]);
    }
}

}  // namespace

uint32_t term_scrollback_rows() {
    return history_rows;
}

uint32_t term_view_back() {
    return view_back;
}

uint32_t term_scroll_view(int32_t rows) {
    TextWindow* w = term_win;
    if (w == nullptr || history_rows == 0) return view_back;
    const Interior in = interior_of(w);
    int64_t back = int64_t(view_back) + rows;
    if (back < 0) back = 0;
    if (back > int64_t(history_rows)) back = history_rows;
    if (uint32_t(back) == view_back) return view_back;
    if (view_back == 0) {
        // Leaving the live view: its rows are kept as they are.
        if (live_rows == nullptr) live_rows = new std::vector<uint16_t>;
        live_rows->assign(size_t(in.width) * in.height, 0);
        for (int r = 0; r < in.height; ++r)
            for (int c = 0; c < in.width; ++c)
                (*live_rows)[size_t(r) * in.width + c] = vid_read_cell(
                    w->page, uint8_t(w->top + in.offset + r), uint8_t(w->left + in.offset + c));
    }
    view_back = uint32_t(back);
    draw_view(w, in);
    win_place_cursor(w);
    return view_back;
}

bool term_view_live() {
    if (view_back == 0) return false;
    view_back = 0;
    TextWindow* w = term_win;
    const Interior in = interior_of(w);
    for (int r = 0; r < in.height; ++r)
        for (int c = 0; c < in.width; ++c)
            vid_write_cell(w->page, uint8_t(w->top + in.offset + r),
                           uint8_t(w->left + in.offset + c),
                           (*live_rows)[size_t(r) * in.width + c]);
    win_place_cursor(w);
    return true;
}

bool term_set_bottom(TextWindow* w, uint8_t bottom) {
    if (w == term_win) term_view_live();
    const Interior in = interior_of(w);
    const int height = int(bottom) - w->top + 1 - 2 * in.offset;
    if (height < 1) return false;
    const uint8_t old_bottom = w->bottom;
    if (bottom > old_bottom) {
        if (win_set_bottom(w, bottom) != 0) return false;
        // The rows it gains start blank.
        win_fill(w->page, uint8_t(old_bottom + 1 - in.offset), uint8_t(w->left + in.offset),
                 uint8_t(bottom - in.offset), uint8_t(w->right - in.offset),
                 uint16_t(uint8_t(w->attr) << 8 | ' '));
        return true;
    }
    // Rows that no longer fit above the output row go into the scrollback,
    // so the output row and the rows above it stay in view.  The screen may
    // have fewer rows already: the rows are moved cell by cell, as a scroll
    // would stop at the screen's last row.
    const int shift = w->row >= height ? w->row - (height - 1) : 0;
    for (int r = 0; r < shift; ++r)
        keep_row(w, in, uint8_t(r));
    if (shift > 0) {
        for (int r = 0; r < height; ++r) {
            for (int c = 0; c < in.width; ++c) {
                const uint8_t col = uint8_t(w->left + in.offset + c);
                vid_write_cell(
                    w->page, uint8_t(w->top + in.offset + r), col,
                    vid_read_cell(w->page, uint8_t(w->top + in.offset + r + shift), col));
            }
        }
        w->row = uint8_t(w->row - shift);
    }
    win_set_bottom(w, bottom);
    return true;
}

void term_scrollback_reset() {
    history_rows = 0;
    history_first = 0;
    view_back = 0;
}
