// The console program kelmo: start-up, key loop and shut-down.
//
// kelmo makes the PC the PDP-11's console terminal.  Keys typed on the PC go
// to the serial line, characters received from the line go to the terminal
// window term_win, and a few ALT keys start the console's own commands
// (registers, memory dump, disassembly, upload, log file).
//
// This module owns the key-bar table and decides the order in which
// everything starts and stops; the state it sets up (the option byte, the
// console's one serial port, the terminal window) is in console/state.h.
#pragma once

#include <cstdint>

#include "console/state.h"

// The whole program after the machine is up: start-up, key loop, shut-down.
// Returns the exit status (0 normal end, 1 port cannot be opened or a bad
// option, 2 no memory for the terminal window).
int console_run(int argc, char** argv);

// The three stages of console_run, for callers that drive the loop
// themselves.  console_start returns -1 when the key loop is to run, else
// the exit status (everything already put back).  console_key_loop returns
// why it ended (below); the key loop's ALT-X and its last drain have run,
// the port is still open.  console_stop shuts down and returns the exit
// status.
int console_start(int argc, char** argv);
int16_t console_key_loop();
int console_stop();

// Why the program leaves the key loop.  Both end the program normally
// (status 0).
enum : int16_t {
    CONSOLE_END_ALT_X = 1,    // ALT-X typed at the terminal
    CONSOLE_END_STOPPED = 2,  // ALT-X typed while a command or a probe of the command
                              // line ran: it stopped that, then the program ends
};

// Acts on one key as the key loop does (ALT-X excepted, which only the loop
// itself handles).
void console_handle_key(uint16_t key);

// Puts every module of the console back to its state at program start: the
// option byte, the port record, the window pointer, the line capture, the
// log (closed, its name "kelmo.log", no hooks), the progress watch and
// ALT-X's request to leave, the long options, the status row's memory, the
// scan range of the -m options, and the probes' state (probe_reset: the
// device table empty, the MMU snapshot all zero).  For running the console
// more than once in one process (tests).
// Storage that start-up took from the heap stays allocated and reachable, as
// the program never releases it.
void console_reset();
