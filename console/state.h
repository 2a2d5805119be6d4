// The console's program-wide state, shared by every module of the console
// and by the probes: the option byte, the console's one serial port, the
// terminal window, and the key codes of the console's own keys.
//
// Start-up (kelmo/console.h) fills them in; console_reset puts them back
// to their values at program start.
#pragma once

#include <cstdint>

#include "screen/win.h"
#include "serial/driver.h"

// ---- option bits ------------------------------------------------------------

enum : uint8_t {
    OPT_FAST_READ = 0x01,   // -f: dump and disassembly read through the transfer program
    OPT_16BIT = 0x02,       // 16-bit address space
    OPT_18BIT = 0x04,       // 18-bit address space; neither bit: 22 bits
    OPT_SIZE_FIXED = 0x08,  // -a fixed the size on the command line
    OPT_QUIET_SCAN = 0x10,  // never set: the quiet scan of -td is a mode of probe_scan
    OPT_UNIBUS = 0x20,      // -bu; clear = Q-bus
    OPT_NO_VERIFY = 0x40,   // -nv: uploads are not read back
    OPT_NO_LOADER = 0x80,   // -nl: no transfer program, uploads deposit through ODT
};

// One byte of option bits, 0 at start.  Written only through opt_set and
// opt_reset.
extern uint8_t OptionFlags;

// Sets (on) or clears the option bits `bits`.
void opt_set(uint8_t bits, bool on);

// All option bits cleared, as at start.
void opt_reset();

// The console's serial port (all zero until start-up configures it).
extern SerialPort console_port;

// The terminal window: from row 3 to the fifth row from the bottom (row 20
// of 25), all 80 columns, no frame.  Created once at start-up and never
// closed (a resize moves its bottom); null before that.
extern TextWindow* term_win;

// Key codes of the console's commands (BIOS scan code high, character low).
enum : uint16_t {
    KEY_ALT_R = 0x1300,
    KEY_ALT_D = 0x2000,
    KEY_ALT_M = 0x3200,
    KEY_ALT_U = 0x1600,
    KEY_ALT_L = 0x2600,
    KEY_ALT_C = 0x2E00,
    KEY_CTRL_B = 0x3002,
    KEY_ALT_X = 0x2D00,
    KEY_ALT_T = 0x1400,
    KEY_ALT_PGUP = 0x9900,  // also Shift-PgUp on the host terminal
    KEY_ALT_PGDN = 0xA100,  // also Shift-PgDn
};
