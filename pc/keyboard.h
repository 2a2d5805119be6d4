// The keyboard BIOS stand-in (int 16h): a 16-key buffer of BIOS key codes
// (scan code << 8 | character), fed from the host terminal or by script.
#pragma once

#include <cstddef>
#include <cstdint>

// Registers the int 16h service, empties the buffer and routes kbhit/getch
// (host/conio.h) through it.  With attach_terminal and standard input a
// terminal, the terminal goes into raw mode (put back as found at exit and
// on SIGINT, SIGTERM, SIGHUP, SIGQUIT) and its bytes are decoded into key codes.
void pc_keyboard_install(bool attach_terminal);

// Scripted input for tests: a key code, or raw terminal bytes that go
// through the same decoder as the host terminal's.  A full buffer drops a
// pushed key, as the BIOS does (returns false); keys from terminal bytes
// (fed or typed) that do not fit wait in order until the buffer has room.
bool pc_keyboard_push(uint16_t key_code);
void pc_keyboard_feed_bytes(const char* bytes, size_t n);
int pc_keyboard_pending();  // keys in the buffer

// A lone ESC from the terminal waits up to a second for a letter that makes
// it an ALT combination.  A command that ESC stops cannot wait that long:
// this makes such an ESC the ESC key now, behind the keys already waiting.
// True when it did; false (nothing changed) when no lone ESC waits.
bool pc_keyboard_settle_esc();
