// The console ODTs the simulated PDP-11 can speak, one row each: everything
// in which they differ is named here, and ConsoleOdt (pdp11/console_odt.h)
// reads the row of its dialect instead of asking which one it is.  Adding a
// dialect is adding a row (and its tests).
//
// The console side keeps rows of the same kind (console/dialect.h), which
// its detection and the probes read; a test holds the two tables to each
// other.
#pragma once

#include <cstdint>
#include <string>

// The console ODT the machine speaks: the KDF11 microcode of an 11/23+
// (the default), the KD11-F microcode of an 11/03, a lenient one that
// also takes an address while a location is open, or no microcode ODT at
// all but the console emulator of an M9312 or M9301 ROM
// (pdp11/console_emu.h), or the J-11 of an 11/73 whose boot ROM shows its
// menu at power-up, or the KDF11-U of an 11/24: the 11/23+'s ODT on a
// Unibus machine whose ROMs answer at fixed windows.
enum class OdtDialect { Kdf11, Kd11, Lenient, M9312, M9301, Kdj11b, Kdf11u };

struct OdtDialectRow {
    OdtDialect id;
    const char* option;     // its name in the option odt=NAME
    const char* processor;  // for messages: "an 11/03"
    // What ODT prints at power-up; nullptr: the halt sequence (CR LF, the
    // PC, CR LF "@").
    const char* power_up;
    // What a line feed answers before the next location: "\r\n", or the
    // 11/03's "\n\r".
    const char* line_feed_end;
    bool cr_echoed;            // a carriage return is echoed before its answer
    bool empty_cr_refused;     // a carriage return at an empty prompt answers "?"
    bool silent_on_missing;    // an address where nothing answers gets no reply
                               // until the next character (which gets "?")
    bool reopens_while_open;   // "addr/", "Rn/" while a location is open open
                               // it; false: refused, the open one closed
    uint32_t address_mask;     // the bits of a typed or stepped address ODT keeps
                               // (bit 0 clear: an odd address opens the even word)
    bool top_is_iopage;        // ODT addresses 760000-777776 reach the I/O page
    bool has_status_word;      // the status word answers at the top of the I/O page
    bool r7_steps_to_rs;       // a line feed after R7 opens RS; false: R0
    bool rs_line_feed_closes;  // a line feed after RS closes it (prompt); false: R0
    int address_bits;          // the machine's address bits it needs, 0 any
    // The prompt of a ROM's console emulator, which then speaks instead of
    // ODT (the fields above are not read); 0: microcode ODT.
    char emulator_prompt;
    // The power-up text is a boot ROM's menu, which holds the console until
    // a BREAK halts the processor into ODT.
    bool menu;
    // The ROMs answer at two fixed windows of the I/O page, 765000 (the
    // diagnostics) and 773000 (the boot ROMs), with no page control
    // register (the 11/24's); false: the boot ROM window through the PCR.
    bool fixed_rom_windows;
};

constexpr int ODT_DIALECT_ROWS = 7;
extern const OdtDialectRow kOdtDialects[ODT_DIALECT_ROWS];

// The row of a dialect.
const OdtDialectRow& odt_dialect_row(OdtDialect id);

// The row named name in odt=NAME; nullptr when none is.
const OdtDialectRow* odt_dialect_by_option(const std::string& name);

// "kdf11, kd11, lenient, m9312, m9301, kdj11b or kdf11u": the names odt= takes, for messages.
std::string odt_dialect_options();
