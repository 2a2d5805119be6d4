// The host terminal: raw mode for the keyboard, its size for the renderer.
// Every function is safe to call on a descriptor that is not a terminal
// (it then fails and changes nothing).
#pragma once

#include <termios.h>

// Saves the settings of terminal fd in *saved and puts it into raw mode for
// key input: no echo, no line editing, no signal characters (Ctrl-C, Ctrl-Z
// and Ctrl-\ arrive as keys), no CR/LF translation, no flow control; reads
// return at once with what is there (VMIN 0, VTIME 0).  Output processing
// is left alone.  Returns false, changing nothing, when fd is no terminal
// or the process is not in the terminal's foreground.
bool hostterm_enter_raw(int fd, struct termios* saved);

// Puts the settings saved by hostterm_enter_raw back.  Async-signal-safe.
void hostterm_restore(int fd, const struct termios* saved);

// Columns and rows of terminal fd; false when unknown.
bool hostterm_size(int fd, int* cols, int* rows);

// Writes all n bytes to fd, retrying after interruptions; false on error.
// Async-signal-safe.
bool hostterm_write_all(int fd, const char* data, unsigned long n);
