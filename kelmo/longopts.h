// kelmo's long options, read before the stand-in PC is built:
//
//   --help, --version     the GNU help and version texts (status 0)
//   --list-ports          the host's serial devices (status 0)
//   --list-files          the console.ini and device.db kelmo reads (status 0)
//   --config FILE         console.ini is read from FILE (kelmo/files.h)
//   --port COMn           the port kelmo talks on, whatever console.ini says
//                         (a bare number is refused: ambiguous)
//   --device PATH         wires that port (COM2 without --port) to PATH, as
//                         KELMO_COMn=PATH does
//   --baud N[,P[,D[,S]]]  the line settings, over console.ini's baud line
//
// Each takes its value as the next argument or after "=".  The long options
// and their values are taken out of the argument list; what is left is the
// short options of the two passes ("-l FILE" made one "-lFILE").  A short
// option in none of its forms (-mx) and a long one that looks like a
// mistyped known one (--baudrate) end the program with status 1; any other
// argument that is neither gets a warning on standard error and is then
// ignored.
#pragma once

#include <cstdint>

// -1 when start-up goes on (argv holds *argc arguments left); otherwise the
// exit status the program ends with.
int console_long_options(int* argc, char** argv);

// Applies --port before console.ini is read.
void console_force_port();

// Applies --baud to the console's port after console.ini is read; 0 when
// done (or nothing to do), else the exit status, the message written.
int console_force_line();

// What --baud passed over ("--baud 9600,x: parity 'x' is not N, E or O, N
// is used"), said on standard error at once and for the window to show;
// "" when nothing.
const char* console_line_warning();

// The port --port chose (0-based), or -1.
int16_t console_forced_port();

// Forgets the long options (tests).
void console_long_reset();
