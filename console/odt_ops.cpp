// ODT operations shared by the commands, the upload, the save, the transfer
// program and the probes.
#include "console/odt_ops.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "console/emu_ops.h"
#include "console/progress.h"
#include "console/state.h"
#include "console/status.h"
#include "console/terminal.h"
#include "screen/win.h"
#include "serial/driver.h"

namespace {

constexpr uint32_t NO_LOCATION = 0xFFFFFFFF;

// The location a stepping deposit left open, NO_LOCATION when none is.
uint32_t stepped_to = NO_LOCATION;

// What ODT showed, and what was meant, at the last address that differed.
uint32_t elsewhere_shown = 0;
uint32_t elsewhere_meant = 0;

// ODT refused the location a line feed stepped to (no memory there): "?"
// and its prompt.
bool step_refused() {
    return std::memchr(cur_line, '?', line_len) != nullptr ||
           std::strchr(prev_line, '?') != nullptr || (line_len > 0 && cur_line[0] == '@');
}

// The address ODT shows on the line it opened after a line feed, once its
// "/" is there (a poll's worth of waiting at most): false when none came.
bool shown_address(uint32_t* addr) {
    for (int i = 0; i < 6 && !step_refused(); ++i) {
        if (std::memchr(cur_line, '/', line_len) != nullptr) break;
        odt_poll(1);
    }
    if (step_refused()) return false;
    // The line so far: the buffer holds older characters beyond it.
    char line[TERM_LINE_MAX + 1];
    std::memcpy(line, cur_line, line_len);
    line[line_len] = '\0';
    return odt_line_address(line, addr);
}

// odt_command takes a store as answered when the line that was open holds a
// blank, and that line shows the location's old contents with its blank
// before anything is typed: a target that has gone quiet would seem to take
// every value.  ODT takes the value by moving on to a new line, so the store
// is confirmed only once the line has changed, with the same wait a line
// feed of odt_read_words allows.  A target that answers has changed the line
// within the first poll of odt_command, so this costs nothing then.
bool moved_on(const char* open_line) {
    constexpr int STEP_POLLS = 6;
    for (int i = 0; i < STEP_POLLS && cur_line == open_line; ++i)
        odt_poll(1);
    return cur_line != open_line;
}

// Opens addr from the prompt: "addr/" answered on its line.
OdtResult open_location(uint32_t addr) {
    char text[16];
    std::snprintf(text, sizeof text, "%" PRIo32 "/", addr);
    if (odt_command(text) == 0) return ODT_DONE;
    return std::strchr(prev_line, '?') != nullptr || std::strchr(cur_line, '?') != nullptr
               ? ODT_REFUSED
               : ODT_NO_ANSWER;
}

// ODT has answered a line feed: the next location's blank, or a prompt
// (after its "?" when nothing answers there).
bool step_settled(const void* arg) {
    return term_received != *static_cast<const uint32_t*>(arg) &&
           (term_last_received == ' ' || term_last_received == '@');
}

// The value into the open location addr, then a line feed: ODT stores it
// and opens the next location, or refuses that one when nothing answers
// there (the value is stored all the same).  The line it steps to must
// name addr + 2.
OdtResult store_step(uint32_t addr, uint16_t value) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%" PRIo16, value);
    const char* open_line = cur_line;
    OdtResult typed = odt_type(digits);
    if (typed != ODT_DONE && cur_line[0] == '@') {
        // The value was given up (its echo did not come) and ODT closed the
        // location unchanged: open it once more and type the value again.
        if (open_location(addr) != ODT_DONE) return ODT_NO_ANSWER;
        open_line = cur_line;
        typed = odt_type(digits);
    }
    if (typed != ODT_DONE) return typed == ODT_STOPPED ? ODT_STOPPED : ODT_NO_ANSWER;
    const uint32_t sent = term_received;
    odt_put('\n');
    odt_pump_until(step_settled, &sent, 6);
    // A refused step ends two lines (the address's and the "?"), which
    // brings the capture back to the buffer the open line was in.
    if (!(term_received != sent && step_refused()) && !moved_on(open_line)) return ODT_NO_ANSWER;
    // The line ODT stepped to names the next location: one that is not
    // addr + 2 means ODT cut or wrapped the address, and nothing more goes
    // where it points (past the last word of the space nothing counts).
    uint32_t shown = 0;
    if (addr != odt_space_last() && shown_address(&shown) && !odt_shows(shown, addr + 2)) {
        odt_note_elsewhere(shown, addr + 2);
        return ODT_ELSEWHERE;
    }
    // A step that ODT refused left nothing open: the next deposit opens its
    // address, and hears the refusal itself.
    if (!step_refused()) stepped_to = addr + 2;
    return ODT_DONE;
}

// The value into the open location addr, then the line end.
OdtResult store_open(uint32_t addr, uint16_t value, OdtDepositEnd end) {
    stepped_to = NO_LOCATION;
    if (end == ODT_DEPOSIT_STEP) return store_step(addr, value);
    char text[16];
    std::snprintf(text, sizeof text, "%" PRIo16 "\r", value);
    const char* open_line = cur_line;
    // A value typed with a carriage return is answered on a new line.
    int16_t r = odt_command(text);
    if (r != 1 && cur_line[0] == '@') {
        // Given up as above: typed once more into the location opened again.
        if (open_location(addr) != ODT_DONE) return ODT_NO_ANSWER;
        open_line = cur_line;
        r = odt_command(text);
    }
    if (r != 1 || !moved_on(open_line)) return ODT_NO_ANSWER;
    return ODT_DONE;
}

}  // namespace

OdtResult odt_reach_prompt() {
    const OdtResult r = odt_ready();
    if (r == ODT_DONE) {
        status_answered();
    } else if (r != ODT_STOPPED) {
        status_no_answer();
    }
    return r;
}

OdtResult odt_deposit(uint32_t addr, uint16_t value, OdtDepositEnd end) {
    if (emu_active()) return emu_deposit(addr, value);
    if (stepped_to != addr) {
        stepped_to = NO_LOCATION;
        // Above 16 bits ODT may keep fewer address bits than the address
        // has: where it goes is seen before anything is stored there.  An
        // ODT of fewer bits reaches the same word of the I/O page at the
        // top of its own space, so those addresses need no look.
        if (addr > 0177777 && odt_iopage_offset(addr) < 0) {
            const OdtResult reach = odt_check_reach(addr);
            if (reach != ODT_DONE) return reach;
        }
        const OdtResult ready = odt_ready();  // closes an open location
        if (ready != ODT_DONE) return ready;
        const OdtResult r = open_location(addr);
        if (r != ODT_DONE) return r;
    }
    stepped_to = NO_LOCATION;
    return store_open(addr, value, end);
}

OdtResult odt_deposit_open(uint32_t addr, uint16_t value, OdtDepositEnd end) {
    stepped_to = NO_LOCATION;
    return store_open(addr, value, end);
}

void odt_deposit_forget() {
    stepped_to = NO_LOCATION;
    emu_forget();
}

int16_t odt_read_block(uint16_t* dest, int16_t nbytes, uint32_t addr, OdtResult* why) {
    enum Mode { OPEN, STEP, STOP };
    constexpr int ANSWER_MAX = ODT_ANSWER_READS;
    int16_t done = 0;
    Mode mode = OPEN;
    OdtResult result = ODT_DONE;
    int16_t last = -1;  // the last character read
    const uint32_t before = term_received;
    odt_deposit_forget();
    if (emu_active()) return emu_read_block(dest, nbytes, addr, why);
    const OdtResult reached = odt_reach_prompt();
    if (reached != ODT_DONE) {
        // Something came but no prompt: one more carriage return may bring
        // it for the next command.  A silent line gets none.
        if (term_received != before && reached == ODT_NO_ANSWER) odt_prompt();
        if (why != nullptr) *why = reached;
        return 0;
    }
    while (done <= nbytes - 2) {
        if (progress_stopped()) {
            result = ODT_STOPPED;
            break;
        }
        // Whatever is still on its way belongs to nothing we asked.  Before
        // the first address that may be a message of the target's, so the
        // drain waits a tick for it, unless the line has been quiet for a
        // whole tick already; after a location's blank ODT sends
        // nothing until typed at, so what is there is taken without
        // waiting.  A target that never stops sending ends this too, after
        // as many characters as one drain takes.
        const int16_t drain_ticks = mode == OPEN && !com_rx_quiet(&console_port) ? 1 : 0;
        for (int16_t n = 0, c; n < ODT_PUMP_MAX && (c = com_read(&console_port, drain_ticks)) > 0;
             ++n)
            last = c;

        char answer[ANSWER_MAX + 1];
        int len = 0;
        const bool step = mode == STEP;
        if (mode == OPEN) {
            // The address is typed echo by echo; its echo starts the answer.
            char text[16];
            std::snprintf(text, sizeof text, "%" PRIo32 "/", addr);
            if (odt_type_direct(text, answer, sizeof answer) != 0 &&
                odt_type_direct(text, answer, sizeof answer) != 0) {
                result = ODT_NO_ANSWER;
                break;  // given up twice: ODT is back at its prompt, or silent
            }
            len = int(std::strlen(answer));
        } else {
            odt_put('\n');
            // ODT's CR LF before the next location.
            for (int k = 0; k < 5 && !progress_stopped(); ++k) {
                const int16_t c = com_read(&console_port, 1);
                if (c <= 0) continue;
                last = c;
                if (c == '\n') break;
            }
        }

        mode = STOP;
        for (int k = 0; k < ANSWER_MAX && len < ANSWER_MAX && !progress_stopped(); ++k) {
            const int16_t c = com_read(&console_port, 1);
            if (c <= 0) continue;
            last = c;
            if (c == '@') break;  // ODT refused and is back at its prompt
            if (c == '\n' || c == '\r') continue;
            answer[len++] = char(c);
            if (c == ' ') {
                mode = STEP;
                break;
            }
        }
        answer[len] = '\0';
        if (mode == STOP) {
            result = progress_stopped()                    ? ODT_STOPPED
                     : std::strchr(answer, '?') != nullptr ? ODT_REFUSED
                                                           : ODT_NO_ANSWER;
            break;
        }

        const char* slash = std::strchr(answer, '/');
        if (slash == nullptr) {
            result = ODT_NO_ANSWER;
            break;
        }
        // After a line feed ODT names the location it opened.  Only an
        // address cut to fewer bits counts here: a digit the line changed
        // spoils no more than before (the callers read twice or compare).
        uint32_t shown = 0;
        if (step && odt_line_address(answer, &shown) && odt_shows_cut(shown, addr)) {
            odt_note_elsewhere(shown, addr);
            result = ODT_ELSEWHERE;
            break;
        }
        odt_scan_octal16(slash + 1, &dest[done / 2]);
        addr += 2;
        done = int16_t(done + 2);
    }
    if (last == '@') {
        win_put_char(term_win, '\r');
        win_put_char(term_win, '@');
    }
    odt_prompt();
    if (why != nullptr) *why = result;
    return done;
}

uint32_t odt_read_run(uint32_t addr, uint16_t* words, uint32_t n, uint32_t* breaks) {
    int failures = 0;
    uint32_t i = 0;
    while (i < n && failures <= 6) {
        const uint32_t k = n - i < ODT_RUN_BLOCK_WORDS ? n - i : ODT_RUN_BLOCK_WORDS;
        const uint32_t got = uint32_t(odt_read_block(words + i, int16_t(2 * k), addr + 2 * i)) / 2;
        i += got;
        if (got < k && breaks != nullptr) ++*breaks;
        failures = got > 0 ? 0 : failures + 1;
    }
    return i;
}

int16_t odt_space_bits() {
    if ((OptionFlags & OPT_SIZE_FIXED) == 0) {
        const OdtRow* row = term_dialect();
        if (row != nullptr && row->address_bits <= 16) return 16;
    }
    if (OptionFlags & OPT_16BIT) return 16;
    if (OptionFlags & OPT_18BIT) return 18;
    return 22;
}

uint32_t odt_space_last() {
    return (1u << odt_space_bits()) - 2;
}

bool odt_shows(uint32_t shown, uint32_t meant) {
    if (shown == meant) return true;
    const int32_t a = odt_iopage_offset(shown), b = odt_iopage_offset(meant);
    return a >= 0 && a == b && shown < meant;
}

bool odt_shows_cut(uint32_t shown, uint32_t meant) {
    if (odt_shows(shown, meant)) return false;
    for (int bits = 15; bits < 22; ++bits) {
        const uint32_t mask = (1u << bits) - 1;
        if (meant > mask && (meant & mask) == shown) return true;
    }
    return false;
}

bool odt_line_address(const char* line, uint32_t* addr) {
    const char* p = line;
    if (*p == '@') ++p;
    uint32_t v = 0;
    const int16_t n = odt_scan_octal32(p, &v);
    if (n <= 0 || p[n] != '/') return false;
    *addr = v;
    return true;
}

void odt_note_elsewhere(uint32_t shown, uint32_t meant) {
    elsewhere_shown = shown;
    elsewhere_meant = meant;
}

void odt_elsewhere_text(char* text, int size) {
    std::snprintf(text, size_t(size),
                  "ODT shows %06" PRIo32 " for %08" PRIo32 ": beyond what this ODT reaches",
                  elsewhere_shown, elsewhere_meant);
}

OdtResult odt_check_reach(uint32_t addr) {
    stepped_to = NO_LOCATION;
    const OdtResult ready = odt_ready();
    if (ready != ODT_DONE) return ready;
    const OdtResult r = open_location(addr);
    if (r != ODT_DONE) return r;
    OdtResult result = ODT_DONE;
    if (addr != odt_space_last()) {
        char* const open_line = cur_line;
        odt_put('\n');
        uint32_t shown = 0;
        if (moved_on(open_line) && shown_address(&shown) && !odt_shows(shown, addr + 2)) {
            odt_note_elsewhere(shown - 2, addr);
            result = ODT_ELSEWHERE;
        }
    }
    odt_ready();  // closes what is open, nothing typed into it
    return result;
}

int32_t odt_iopage_offset(uint32_t addr) {
    for (uint32_t base : {0160000u, 0760000u, 017760000u})
        if (addr >= base && addr <= base + 017777) return int32_t(addr - base);
    return -1;
}
