// ODT operations that kelmo's commands, the upload, the save, the transfer
// program and the probes share: getting ODT to its prompt for a command,
// the quiet block read, and one deposit.
//
// Each says what happened with an OdtResult (console/odt.h).
#pragma once

#include <cstdint>

#include "console/odt.h"

// Gets ODT to its prompt for a command (odt_ready).  ODT_DONE there, and
// the status row shows the port again; ODT_STOPPED when ESC or ALT-X
// stopped the wait (console/progress.h); ODT_NO_ANSWER or ODT_LINE_GONE
// when no prompt came: the status row then says the PDP-11 does not
// answer.
OdtResult odt_reach_prompt();

// Reads nbytes (even) from addr through ODT with com_send and com_read
// directly, so nothing of the dialogue reaches the window, the log or the
// capture.  Returns the bytes read, a multiple of 2; ends at the prompt.
// *why (when given) says why it ended: ODT_DONE when every word came,
// ODT_NO_ANSWER no prompt to start from or a location that did not
// answer, ODT_REFUSED ODT refused the address, ODT_STOPPED ESC or ALT-X.
int16_t odt_read_block(uint16_t* dest, int16_t nbytes, uint32_t addr, OdtResult* why = nullptr);

// Reads n words from addr with odt_read_block, ODT_RUN_BLOCK_WORDS a block:
// a block that breaks off (the line changed or lost a character) goes on
// from where it stopped, and six blocks in a row without a word give up.
// Returns the words read (n when all came); *breaks, when given, counts up
// by the blocks that broke off.
constexpr uint32_t ODT_RUN_BLOCK_WORDS = 32;
uint32_t odt_read_run(uint32_t addr, uint16_t* words, uint32_t n, uint32_t* breaks = nullptr);

// How a deposit ends: a carriage return closes the location (ODT back at
// its prompt), a line feed stores and opens the next one, which a deposit
// at the next address then uses as it is.
enum OdtDepositEnd : uint8_t { ODT_DEPOSIT_CLOSE, ODT_DEPOSIT_STEP };

// Stores value at addr as a person types it at ODT: addr opened (after the
// prompt) unless the deposit before stepped to it, the value typed, the
// line end of `end`.  A value whose echo went wrong is typed once more
// into the location opened again.  The store counts only once ODT has
// moved on to a new line.  ODT_DONE stored; ODT_NO_ANSWER no prompt, addr
// did not open or ODT did not move on (the PDP-11 has gone quiet);
// ODT_REFUSED ODT refused the address.  After anything but ODT_DONE no
// location is taken as open.
OdtResult odt_deposit(uint32_t addr, uint16_t value, OdtDepositEnd end);

// As odt_deposit, into the location ODT has open now (the user opened it
// at the terminal), taken to be addr.
OdtResult odt_deposit_open(uint32_t addr, uint16_t value, OdtDepositEnd end);

// Forgets the location a stepping deposit left open: the next deposit
// opens its address.  Callers that typed at ODT otherwise since call it.
void odt_deposit_forget();

// The address space in force, in bits (16, 18 or 22): the size -a fixed;
// else 16 when the dialogue showed an ODT of 16 address bits (the 11/03's:
// such a processor has no more); else the size in OptionFlags (22 until
// -ta found another).
int16_t odt_space_bits();

// The last word of that space: 177776, 777776 or 17777776.
uint32_t odt_space_last();

// The top 8 KB of a space of 16, 18 or 22 bits is the I/O page: the offset
// of addr in one, or -1 when addr is in none.  An ODT of fewer address bits
// than the machine reaches the same I/O page word at the top of its own.
int32_t odt_iopage_offset(uint32_t addr);

// Whether the address ODT printed for a location (after a line feed) is the
// one meant: the same number, or the same word of the I/O page, which an
// ODT of fewer address bits than the machine shows at the top of its own
// (the 11/23+ shows 777520 for 17777520).
bool odt_shows(uint32_t shown, uint32_t meant);

// Whether shown is meant cut to fewer bits (15 to 21): what an ODT that
// keeps fewer address bits shows, and what a digit the line changed is
// not.
bool odt_shows_cut(uint32_t shown, uint32_t meant);

// The address at the start of line, up to its "/" (ODT's line after a line
// feed: "001002/000000 "); false when the line holds none.
bool odt_line_address(const char* line, uint32_t* addr);

// Notes that ODT showed `shown` where `meant` was intended, for
// odt_elsewhere_text.
void odt_note_elsewhere(uint32_t shown, uint32_t meant);

// "ODT shows 001000 for 01001000: beyond what this ODT reaches", for the
// last odt_note_elsewhere, into text.
void odt_elsewhere_text(char* text, int size);

// Opens addr (above 16 bits and below the I/O page: every ODT reaches the
// 16 bits below, and the I/O page at the top of its own space) and steps
// once to see where ODT went: the address it shows after the line feed must
// be addr + 2.  Nothing is stored.  Ends at the prompt.  ODT_DONE when it
// is (or addr is the last word of the space in force, past which there is
// nothing to compare); ODT_ELSEWHERE after odt_note_elsewhere (with the
// address ODT opened for addr); otherwise why no answer came.
OdtResult odt_check_reach(uint32_t addr);
