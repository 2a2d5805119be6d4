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

// The value into the open location addr, then the line end.
OdtResult store_open(uint32_t addr, uint16_t value, OdtDepositEnd end) {
    char text[16];
    std::snprintf(text, sizeof text, "%" PRIo16 "%c", value, end == ODT_DEPOSIT_STEP ? '\n' : '\r');
    const char* open_line = cur_line;
    // A value typed with a carriage return is answered on a new line (1);
    // with a line feed on the next location's line (0).
    const int16_t answered = end == ODT_DEPOSIT_STEP ? 0 : 1;
    int16_t r = odt_command(text);
    if (r != answered && cur_line[0] == '@') {
        // The value was given up (its echo did not come) and ODT closed the
        // location unchanged: open it once more and type the value again.
        if (open_location(addr) != ODT_DONE) return ODT_NO_ANSWER;
        open_line = cur_line;
        r = odt_command(text);
    }
    if (r != answered || !moved_on(open_line)) return ODT_NO_ANSWER;
    stepped_to = end == ODT_DEPOSIT_STEP ? addr + 2 : NO_LOCATION;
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
