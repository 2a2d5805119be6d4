// The commands that show the target's state: ALT-R registers, ALT-D memory
// dump, ALT-M disassembly; and the log as the console shows it: ALT-C's
// comment line, the key bar's "ALT-Log" while a log is open, the log's
// problems on the status row.
//
// ALT-D and ALT-M start at last_addr, the location the user last opened in
// the terminal (typing an address and a slash), or the start of the range
// a -m scan went over.  ALT-M moves last_addr on past what it showed, so
// pressing it again continues; ALT-D again goes on after the words the last
// one showed, and leaves last_addr where it was.  The words are read
// quietly through ODT (odt_read_block, console/odt_ops.h), or, with
// OPT_FAST_READ while the transfer program runs (ALT-T), through it,
// checked (console/xfer.h).
#pragma once

#include <cstdint>

constexpr int CMD_BLOCK_WORDS = 20;
constexpr int CMD_BLOCK_BYTES = 2 * CMD_BLOCK_WORDS;

// 20 words filled by the block reads; PC byte order (low byte first).
extern uint16_t block_buf[CMD_BLOCK_WORDS];

// ALT-R: lets ODT show R0 to R7 and RS in the window; ends at the prompt.
// Shows nothing when the PDP-11 does not answer.
void cmd_registers();

// ALT-D: "Memory Dump: %06lo" and one "%08lo  %06o" line per word read from
// last_addr; with go_on (ALT-D pressed again) from the word after the last
// one the previous dump showed, without a second title, so that the log
// holds one dump (when that dump ended early, from last_addr).  last_addr
// stays.  A location ODT refuses is named on the status row.  Returns the
// bytes read (0 or less: nothing shown).
int16_t cmd_dump(bool go_on = false);

// ALT-M's notation: DEC's (kelmo -d) or the present one (false, the
// default).  Written through cmd_set_dec_notation.
extern bool cmd_dec_notation;
void cmd_set_dec_notation(bool on);

// ALT-M: "Macro Disassembly: %08lo" and one line per instruction; last_addr
// ends after the last instruction shown.  Returns the bytes read.  In the
// present notation a word that is no instruction ends the listing with
// "abort I don't get this one" (last_addr stays at it).  In DEC's notation
// such a word is a .WORD line, and the last instruction is shown whole:
// its operand words beyond the 20 are read after them, and last_addr ends
// after it.
int16_t cmd_macro();

// ALT-T: starts the transfer program (console/xfer.h) and keeps it running
// for the fast reads of -f, or ends it and puts memory back.  The status
// row says which.
void cmd_transfer_toggle();

// ALT-C with a log open: reads a comment line from the keyboard into the
// window and the log, up to a carriage return or ESC.  Keys without a
// character are not taken.
void log_comment();

// Gives the log the hooks that show its state: while a log is open the
// first nine cells of the key bar ("ALT-Log") are in reverse video, and a
// log that cannot be opened or written says why on the status row.
void cmd_show_log_state();
