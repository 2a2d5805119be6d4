// Putting host state back as found.
//
// Whatever changes a host device or the host terminal registers a restore
// routine here.  The routines run at normal exit (atexit) and
// when SIGINT, SIGTERM, SIGHUP or SIGQUIT arrives; after a signal the default action
// of the signal follows, so the program still ends with that signal.
// Restore routines must be async-signal-safe (tcsetattr, write, ioctl).
#pragma once

using RestoreFn = void (*)(void* arg);

// Registers fn(arg).  Returns a handle for host_restore_remove, or -1 when the
// table (32 entries) is full.
int host_restore_add(RestoreFn fn, void* arg);

// Runs the routine of handle now and removes it (used when a device is
// closed normally before the program ends).
void host_restore_run(int handle);

// Removes the routine of handle without running it.
void host_restore_remove(int handle);

// Runs every registered routine (highest slot first) and empties the table.
void host_restore_all();
