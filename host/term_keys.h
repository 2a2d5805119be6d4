// Key bytes from the host terminal: standard input in raw mode
// (host/hostterm.h), read without waiting, and put back as found when
// detached, at exit and on SIGINT, SIGTERM, SIGHUP and SIGQUIT
// (host/restore.h).  Turning the bytes into keys is host/keydecode.h's job.
#pragma once

#include <cstddef>
#include <cstdint>

// Puts standard input into raw mode and registers its restore routine.
// Returns false, changing nothing, when standard input is no terminal, the
// process is not in its foreground, the restore table is full (the
// terminal could not be put back at exit), or it is attached already.
bool host_keys_attach();

// Puts the terminal back as found and forgets it (nothing when not
// attached).
void host_keys_detach();

// Attached and the terminal has not hung up: more bytes can come.
bool host_keys_open();

// The descriptor an idle program waits on for keys, -1 when no more can come.
int host_keys_wait_fd();

// Reads what the terminal has now, at most cap bytes into buf, without
// waiting.  Returns the count; 0 when nothing is there, when not open, and
// when the terminal hung up or failed (host_keys_open is false from then on).
size_t host_keys_read(uint8_t* buf, size_t cap);
