// The console program kelmo: start-up, key loop and shut-down.
//
// kelmo makes the PC the PDP-11's console terminal.  Keys typed on the PC go
// to the serial line, characters received from the line go to the terminal
// window term_win, and a few ALT keys start the console's own commands
// (registers, memory dump, disassembly, upload, log file).
//
// This module owns the program-wide option byte, the console's one serial
// port, the terminal window and the key-bar table, and decides the order in
// which everything starts and stops.
#pragma once

#include <cstdint>

#include "screen/win.h"
#include "serial/driver.h"

// ---- option bits ------------------------------------------------------------

enum : uint8_t {
    OPT_FAST_READ = 0x01,   // -f: dump and disassembly read with the fast responder
    OPT_16BIT = 0x02,       // 16-bit address space
    OPT_18BIT = 0x04,       // 18-bit address space; neither bit: 22 bits
    OPT_SIZE_FIXED = 0x08,  // -a fixed the size on the command line
    OPT_QUIET_SCAN = 0x10,  // set around the scan of -td
    OPT_UNIBUS = 0x20,      // -bu; clear = Q-bus
    OPT_NO_VERIFY = 0x40,   // -nv: uploads are not read back
};

// One byte of option bits, 0 at start.
extern uint8_t OptionFlags;

// The console's serial port (all zero until start-up configures it).
extern SerialPort console_port;

// The terminal window: rows 3 to 20, all 80 columns, no frame.  Created once
// at start-up and never closed; null before that.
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
};

// The whole program after the machine is up: start-up, key loop, shut-down.
// Returns the exit status (0 normal end, 1 port cannot be opened or a bad
// option, 2 no memory for the terminal window).
int console_run(int argc, char** argv);

// The three stages of console_run, for callers that drive the loop
// themselves.  console_start returns -1 when the key loop is to run, else
// the exit status (everything already put back).  console_stop shuts down
// and returns the exit status.
int console_start(int argc, char** argv);
void console_key_loop();
int console_stop();

// Acts on one key as the key loop does (ALT-X excepted, which only the loop
// itself handles).
void console_handle_key(uint16_t key);

// Puts every module of the console back to its state at program start:
// options, port record, window pointer, line capture, log (closed), upload
// name.  For running the console more than once in one process (tests).
// Storage that start-up took from the heap stays allocated and reachable, as
// the program never releases it.
void console_reset();
