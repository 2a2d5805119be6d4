// Register, memory-dump and macro-disassembly commands.
#include "kelmo/commands.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "console/chars.h"
#include "console/emu_ops.h"
#include "console/logfile.h"
#include "console/odt.h"
#include "console/odt_ops.h"
#include "console/progress.h"
#include "console/state.h"
#include "console/status.h"
#include "console/terminal.h"
#include "console/xfer.h"
#include "pdp11dis/pdp11dis.h"
#include "screen/vid.h"
#include "screen/win.h"
#include "serial/driver.h"

uint16_t block_buf[CMD_BLOCK_WORDS];
bool cmd_dec_notation = false;

void cmd_set_dec_notation(bool on) {
    cmd_dec_notation = on;
}

namespace {

constexpr int CMD_LINE_SIZE = 128;  // holds the disassembler's longest line
static_assert(CMD_LINE_SIZE >= DIS_LINE_SIZE);

// Where "ALT-Log" stands at the left end of the key bar.
constexpr int16_t BAR_LOG_CELLS = 9;
constexpr uint8_t ATTR_NORMAL = 7;
constexpr uint8_t ATTR_HIGHLIGHT = 0x70;

void bar_log_highlight() {
    win_set_attr(0, win_keybar_row(), 0, BAR_LOG_CELLS, ATTR_HIGHLIGHT);
}

void bar_log_normal() {
    win_set_attr(0, win_keybar_row(), 0, BAR_LOG_CELLS, ATTR_NORMAL);
}

// Both commands read the same way.  With -f the words come through the
// transfer program when it runs and answers (a hello first: nothing else
// is sent to a line where ODT might be listening), checked frame by frame;
// otherwise through ODT.
int16_t read_block(OdtResult* why) {
    *why = ODT_DONE;
    const uint32_t addr = last_addr;  // what taking the program out types moves it
    if (OptionFlags & OPT_FAST_READ) {
        if (!xfer_running()) {
            status_message(
                "-f: the transfer program is not running (ALT-T starts it); read through ODT");
        } else if (last_addr >= XFER_REACH || (last_addr & 1)) {
            status_message("-f: the transfer program reads below 160000 only; read through ODT");
        } else if (!xfer_ping()) {
            status_message("-f: the transfer program does not answer; read through ODT");
        } else {
            const uint32_t n = last_addr + CMD_BLOCK_BYTES > XFER_REACH
                                   ? (XFER_REACH - last_addr) / 2
                                   : uint32_t(CMD_BLOCK_WORDS);
            const int16_t r = xfer_read(uint16_t(last_addr), block_buf, n, nullptr);
            if (r == XFER_OK) return int16_t(2 * n);
            // Nothing unchecked is shown.
            char text[96];
            std::snprintf(text, sizeof text, "-f: %s; nothing shown", xfer_result_text(r));
            status_message(text);
            return 0;
        }
        // ODT's turn: the program has to give the line back first.
        if (xfer_running()) xfer_end();
        term_set_last_addr(addr);
    }
    return odt_read_block(block_buf, CMD_BLOCK_BYTES, addr, why);
}

// Where the last dump ended, when it showed all its words: ALT-D again goes
// on there, and the log holds one dump, its title once.
bool dump_whole = false;
uint32_t dump_next = 0;

// The operand words of the block's last instruction that lie beyond the
// block, for ALT-M in DEC's notation: read after the block's words into
// run[words...], the same way the block was read.  Gives how many were
// read (0 when the last instruction lies inside the block, or the words
// cannot be read: they are then shown as "?").
uint16_t read_last_operands(uint16_t* run, uint16_t words, uint16_t pc0) {
    char text[DIS_LINE_SIZE];
    for (uint16_t index = 0; index < words;) {
        const int16_t r = dis_format_dec(text, run, words, pc0, index, nullptr);
        if (index + r <= words) {
            index = uint16_t(index + r);
            continue;
        }
        const uint16_t missing = uint16_t(index + r - words);
        const uint32_t addr = last_addr + 2u * words;
        if ((OptionFlags & OPT_FAST_READ) && xfer_running()) {
            if (addr + 2u * missing > 0160000) return 0;
            return xfer_read(uint16_t(addr), run + words, missing, nullptr) == XFER_OK ? missing
                                                                                       : 0;
        }
        return uint16_t(odt_read_block(run + words, int16_t(2 * missing), addr) / 2);
    }
    return 0;
}

}  // namespace

void cmd_registers() {
    if (emu_active()) {
        if (odt_reach_prompt() == ODT_DONE) emu_show_registers();
        return;
    }
    // Without ODT's prompt nothing below would be answered either.
    if (odt_reach_prompt() != ODT_DONE) return;
    win_print_line(term_win, "Registers:");
    win_put_char(term_win, '\r');
    if (odt_command("R0/") == 0) {
        char step[2];
        std::snprintf(step, sizeof step, "%c", '\n');
        for (int i = 0; i < 7 && !progress_stopped(); ++i)
            if (odt_command(step) != 0) break;
    }
    // Stopped: a carriage return closes whatever register is open, and the
    // key loop shows ODT's prompt.
    if (progress_stopped()) {
        odt_put('\r');
        return;
    }
    // The last register is closed before RS is opened by name: the 11/03
    // steps from R7 to R0, and no ODT opens a register while one is open.
    if (!(line_len == 1 && cur_line[0] == '@')) odt_prompt();
    odt_command("RS/");
    odt_prompt();
}

int16_t cmd_dump(bool go_on) {
    char line[CMD_LINE_SIZE];
    // Going on, the dump starts after the words the last one showed;
    // otherwise at the location opened last.
    const bool continues = go_on && dump_whole;
    const uint32_t opened = last_addr;
    const uint32_t from = continues ? dump_next : opened;
    term_set_last_addr(from);  // what the block read reads from
    std::snprintf(line, sizeof line, "Memory Dump: %06" PRIo32, from);
    OdtResult why = ODT_DONE;
    const int16_t n = read_block(&why);
    // ODT refused a location: the dump says where memory ends or where
    // nothing answers.  (No prompt has said so on the row already.)
    if (why == ODT_REFUSED || (why == ODT_NO_ANSWER && n > 0)) {
        char text[80];
        std::snprintf(text, sizeof text, "ALT-D: %s at %06" PRIo32 "%s",
                      why == ODT_REFUSED ? "nothing answers" : "no answer",
                      uint32_t(from + (n > 0 ? uint32_t(n) : 0u)),
                      n > 0 ? "; the dump ends before it" : "; nothing shown");
        status_message(text);
    }
    dump_whole = false;
    if (n <= 0) {
        term_set_last_addr(opened);
        return n;
    }
    if (!continues) win_print_line(term_win, line);
    for (int16_t i = 0; i < n; i += 2) {
        std::snprintf(line, sizeof line, "%08" PRIo32 "  %06" PRIo16, uint32_t(last_addr + i),
                      block_buf[i / 2]);
        win_print_line(term_win, line);
    }
    win_put_char(term_win, '\r');
    // The next ALT-D goes on after the words shown; ALT-M still starts at
    // the location opened.
    dump_next = from + uint32_t(n);
    dump_whole = why == ODT_DONE;
    term_set_last_addr(opened);
    return n;
}

int16_t cmd_macro() {
    char line[CMD_LINE_SIZE];
    const uint16_t pc0 = uint16_t(last_addr);
    std::snprintf(line, sizeof line, "Macro Disassembly: %08" PRIo32, last_addr);
    OdtResult why = ODT_DONE;
    const int16_t n = read_block(&why);
    if (n <= 0) return n;
    // The block, and in DEC's notation the last instruction's operand words
    // beyond it, read before anything is shown.
    uint16_t run[CMD_BLOCK_WORDS + 2] = {};
    uint16_t words = uint16_t(n / 2);
    std::memcpy(run, block_buf, sizeof run[0] * words);
    const DisNotation notation = cmd_dec_notation ? DIS_NOTATION_DEC : DIS_NOTATION_PRESENT;
    if (cmd_dec_notation) words = uint16_t(words + read_last_operands(run, words, pc0));
    win_print_line(term_win, line);
    for (uint16_t index = 0; 2 * index < n;) {
        const int16_t r = dis_format_line(line, run, words, pc0, index, DIS_CONSOLE_FORM, notation);
        if (r == 0) {
            win_print_line(term_win, "abort I don't get this one");
            break;
        }
        index = uint16_t(index + r);
        term_set_last_addr(last_addr + uint32_t(2 * r));
        win_print_line(term_win, line);
    }
    win_put_char(term_win, '\r');
    return n;
}

void cmd_transfer_toggle() {
    char text[96];
    // The address the user opened stays what ALT-D and ALT-M read, whatever
    // kelmo types at ODT to put the program in or take it out.
    const uint32_t addr = last_addr;
    if (xfer_running()) {
        const int16_t r = xfer_end();
        status_message(r == XFER_OK ? "transfer program ended; memory put back, ODT is back"
                                    : "transfer program ended; not all words put back");
        term_set_last_addr(addr);
        return;
    }
    const uint16_t base = xfer_place();
    const int16_t r = base != 0 ? xfer_begin(base) : int16_t(XFER_REFUSED);
    term_set_last_addr(addr);
    if (r == XFER_OK) {
        std::snprintf(text, sizeof text,
                      "transfer program at %06" PRIo16 " (%s): -f reads through it; ALT-T ends it",
                      base, xfer_encoding_name());
    } else {
        std::snprintf(text, sizeof text, "transfer program: %s", xfer_result_text(r));
    }
    status_message(text);
}

void log_comment() {
    win_put_char(term_win, CH_CR);
    if (log_is_open()) {
        log_put(CH_CR);
        log_put(CH_LF);
        log_put('!');
    }
    win_put_char(term_win, '!');
    for (;;) {
        const uint8_t ch = uint8_t(kbd_read() & 0xFF);
        // Keys without a character (function keys, ALT combinations) are
        // not text: taking them would put a NUL into the log line.
        if (ch == 0) continue;
        win_put_char(term_win, ch);
        if (log_is_open()) {
            log_put(ch);
            if (ch == CH_CR) log_put(CH_LF);
        }
        if (ch == CH_CR || ch == CH_ESC) break;
    }
    win_place_cursor(term_win);
}

void cmd_show_log_state() {
    const LogHooks hooks = {bar_log_highlight, bar_log_normal, status_message};
    log_set_hooks(&hooks);
}
