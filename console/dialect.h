// The console ODTs kelmo tells apart, one row each: what differs between
// them in the dialogue.  The capture's detection (console/terminal.h), the
// status row, the address-space probe and the scans read the row of the
// dialect the dialogue showed; none of them asks which dialect it is.
// Adding a dialect is adding a row (and its tests).
//
// The simulated PDP-11 speaks its dialects from rows of the same kind
// (pdp11/odt_dialects.h); a test holds the two tables to each other.
#pragma once

#include <cstdint>

struct OdtRow {
    const char* name;  // for the status row: "ODT 11/23+"
    // Line-end order after a line feed: LF CR (the 11/03) instead of CR LF.
    bool lf_answered_lf_cr;
    // A carriage return is echoed before ODT's CR LF "@" (seen as CR CR LF).
    bool cr_echoed;
    // An address where nothing answers: silence until the next character,
    // which gets "?"; false: "?" at once.
    bool silent_on_missing;
    // "addr/" or "Rn/" while a location is open opens it; false: refused.
    bool reopens_while_open;
    // The address bits ODT takes: an address of more bits is cut to them.
    uint8_t address_bits;
    // The status word answers at the top of the I/O page; false: only as RS.
    bool status_word_at_top;
    // A line feed after R7 opens RS; false: R0.
    bool r7_steps_to_rs;
    // What ODT shows on the line before its first prompt at power-up;
    // nullptr: the PC, as at any halt.
    const char* power_up_line;
    // The prompt of a ROM's console emulator (console/emu_ops.h), which the
    // machine has instead of ODT: seen after a line end of LF and a fill of
    // carriage returns.  0: microcode ODT, prompt "@".
    char emulator_prompt;
    // The address space that tells this row from another of the same
    // dialogue once the address-space probe has found it (the 11/23 and
    // 11/24 from the 11/23+): 0 when the dialogue alone tells the row.
    uint8_t space_bits;
    // The I/O-page offset of a word that answers on this machine only (the
    // 11/24's diagnostic ROM); 0: none, the row taken when no other's does.
    uint16_t marker;
    // The I/O-page offsets of the ROM windows -mrom reads, 0 ending the
    // list early; the first of them is the range a later -m keeps.
    uint16_t rom_windows[2];
    // The window's pages are chosen with the page control register.
    bool rom_pcr;
};

constexpr int ODT_DIALECT_COUNT = 6;
extern const OdtRow odt_dialects[ODT_DIALECT_COUNT];

// The dialect taken where the dialogue has not told one: the 11/23+.
const OdtRow* odt_dialect_default();

// The first row for which has(row) holds; nullptr when none does.
const OdtRow* odt_dialect_find(bool (*has)(const OdtRow& row));

// The row whose power-up line is line; nullptr when none is.
const OdtRow* odt_dialect_by_power_up(const char* line);

// The console-emulator row whose prompt is c; nullptr when none is.
const OdtRow* odt_dialect_by_emulator_prompt(char c);

// Whether a and b speak the same dialogue (they differ at most in what the
// address-space probe tells apart), so that a line end of one does not
// undo what that probe found.
bool odt_dialect_same_dialogue(const OdtRow& a, const OdtRow& b);

// The row of row's dialogue for an address space of bits: the one whose
// marker answers (answers(offset) true), else the one without a marker;
// when no row of that dialogue is told by bits, the one its dialogue alone
// tells (row, or the 11/23+ for an 11/24 probed again at 22 bits).
const OdtRow* odt_dialect_by_space(const OdtRow* row, int bits, bool (*answers)(uint16_t offset));
