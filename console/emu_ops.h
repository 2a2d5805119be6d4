// The console emulator of the Unibus machines without microcode ODT (the
// M9312 ROM of an 11/04 or 11/34, the M9301 of an 11/05 or 11/40): what
// the commands, the upload, the save and the probes do there instead of
// ODT's dialogue.  The dialect row (console/dialect.h) says when: one with
// an emulator prompt.
//
// The console emulator's conventions relied on: its prompt at the start of
// a line; commands of two characters, each echoed; "L addr" CR loads the
// address; "E " shows "addr value " and a repeated one steps to the next
// word; "D value" CR deposits, a repeated one at the next word; "S" CR
// resets the bus and starts at the loaded address; every answer ends with
// the line end (LF and a fill of CR) and the prompt.  A mistyped pair drifts
// by one character, so typing is paced by the echo (odt_type), and a
// missing or wrong echo is given up and a fresh prompt got with a carriage
// return.
// On entry (power-up, a program that jumps to 165144 or 165020, a trap that
// a catcher sends there) it prints R0, R4, SP and R5: the capture keeps the
// last such line.  A location that does not answer traps through vector 4:
// whatever the vector names runs, so a scan puts a trap catcher there
// first.
#pragma once

#include <cstdint>

#include "console/odt.h"

// The four numbers of an entry line, in the order shown.
struct EmuEntry {
    uint16_t r0, r4, sp, r5;
};

// ---- the capture's part (console/terminal.cpp) ------------------------------------

// A line the capture completed: an entry line is kept, and a load typed at
// the prompt ("L addr") sets last_addr.
void emu_note_line(const char* line);
// Forgets the entry line (term_reset).
void emu_note_reset();
// Entry lines seen so far; the last one into *e when given.
uint32_t emu_entries(EmuEntry* e = nullptr);
// Whether line ends in an entry line's four numbers (a line typed into
// before the entry, as "@E " or "@D 7", may come first).
bool emu_is_entry_line(const char* line, EmuEntry* e);

// ---- the operations -------------------------------------------------------------

// Whether the dialogue showed a console emulator (its row has a prompt).
bool emu_active();
// Its prompt; '@' when none is active.
char emu_prompt();

// Gets the console emulator to a fresh prompt: nothing typed when the
// capture shows one, else a carriage return (twice at most, for a pair left
// half typed).  ODT_DONE, or why not.
OdtResult emu_ready();

// "L addr" (the low 16 bits).  ODT_DONE once the prompt came back.
OdtResult emu_load(uint32_t addr);

// "E ": the next word (the loaded one after L or D, the next after E).
// ODT_DONE with *addr and *value as shown; ODT_REFUSED when the console
// was entered again instead (a trap sent it there: nothing answered);
// ODT_NO_ANSWER when neither came (contact is lost, or the line failed).
OdtResult emu_examine(uint16_t* addr, uint16_t* value);

// Reads nbytes (even) from addr with L and repeated E, each shown address
// checked; as odt_read_block (console/odt_ops.h) says of its results.
int16_t emu_read_block(uint16_t* dest, int16_t nbytes, uint32_t addr, OdtResult* why);

// Deposits value at addr: "D value" straight after a deposit at addr - 2,
// else "L addr" first.  ODT_DONE once the prompt came back; ODT_REFUSED the
// console was entered again (a trap); ODT_NO_ANSWER otherwise.
OdtResult emu_deposit(uint32_t addr, uint16_t value);
// Forgets where the last deposit was: the next one loads its address.
void emu_forget();

// Starts the program at addr: "L addr", then "S" CR.  What the program
// prints follows in the capture.
OdtResult emu_start(uint32_t addr);

// The trap catcher: vectors 4 and 6 are pointed at three words that pop the
// trap's PC and PSW and jump to 165144, and the stack pointer is set below
// them (by starting four more words that load it and jump there too), so
// that a location that does not answer brings the console back with its
// entry line.  What the words held is kept and put back by
// emu_catcher_remove.  ODT_DONE when the catcher is in and the console came
// back with the stack pointer set.
constexpr uint16_t EMU_CATCHER = 0500;        // the three words; the stack below them
constexpr uint16_t EMU_CATCHER_SAVED = 0474;  // first word changed (the stack's two)
constexpr int EMU_CATCHER_WORDS = 12;         // 474..522
OdtResult emu_catcher_install();
OdtResult emu_catcher_remove();

// ALT-R on the console emulator: the four registers of the last entry line
// into the window, and that the others cannot be read from this console.
void emu_show_registers();
