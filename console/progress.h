// Progress of the long commands (uploads and their read-back, scans) on the
// free row above the key bar, and the keys that stop them.
//
// While a command runs, the row shows how far it got ("upload 120/256
// words, 0:14 left"); at its end one line with the count, the time and the
// outcome stays there.  ESC stops the command; ALT-X stops it and ends the
// program, as ALT-X does at the terminal.
//
// The short commands (ALT-R, ALT-D, ALT-M, ALT-U) wait on the PDP-11 in
// many places rather than in one loop.  While one runs (progress_arm to
// progress_disarm) the exchange's waits look at the keyboard through
// progress_stopped: ESC or ALT-X as the next key is taken and stops the
// command, and every wait after it ends at once, so the command gives up
// within a tick.  Other keys wait for the terminal as before.
//
// A lone ESC from the host terminal is held for a second in case a letter
// follows (ESC then a letter is an ALT combination there); the stop checks
// do not wait for that: they take such an ESC as the ESC key at once.
#pragma once

#include <cstdint>

struct Progress {
    uint32_t start;  // tick count when the command began
};

// What progress_key found.
enum : int16_t {
    PROGRESS_GO_ON = 0,  // no key, or a key that means nothing here (dropped)
    PROGRESS_ESC = 1,    // stop the command
    PROGRESS_LEAVE = 2,  // ALT-X: stop the command and end the program
    PROGRESS_LOST = 3,   // the line's device has gone: nothing would answer
};

// Whether the device the console talks through has gone away (unplugged,
// hung up).  The program gives the function that tells, as only it knows
// the machine; without one the line never counts as gone.  While it is
// gone, progress_key and progress_stopped stop every command at once.
using ProgressLineLost = bool (*)();
void progress_set_line_lost(ProgressLineLost lost);

// Whether the line counts as gone now (see progress_set_line_lost).
bool progress_line_gone();

// What stopped a command, for its result line: "stopped with ESC",
// "stopped with ALT-X", "stopped, the device is gone"; "" for
// PROGRESS_GO_ON.
const char* progress_stop_text(int16_t by);

// Set when ALT-X stopped a command: the program ends once the command has
// put ODT back at its prompt.  Cleared by progress_reset.
extern bool progress_leave_wanted;

// The user asked to leave the program (ALT-X where a command reads keys
// itself): sets progress_leave_wanted.
void progress_want_leave();

// A stop check wants a lone ESC as the ESC key at once, while a keyboard
// that also makes ALT combinations of ESC and a letter may still be
// waiting for that letter.  The program gives the function that makes
// such an ESC the key now (true when there was one); without one, ESC
// counts once the keyboard has made it a key.
using ProgressEscSettle = bool (*)();
void progress_set_esc_settle(ProgressEscSettle settle);

// Starts timing a command.
void progress_begin(Progress* p);

// Ticks since progress_begin (across midnight too).
uint32_t progress_ticks(const Progress* p);

// "m:ss" (or "h:mm:ss") for a number of ticks, into text (at least 12 bytes).
void progress_time(uint32_t ticks, char* text);

// Shows "<what> <done>/<total> <unit>, m:ss left" on the row (the time
// left worked out from the pace so far).  Drawing the row takes a few
// hundred BIOS calls: callers draw it once a word or a block, not more.
void progress_count(const Progress* p, const char* what, uint32_t done, uint32_t total,
                    const char* unit);

// Shows text on the row as it stands.
void progress_line(const char* text);

// Looks at the keyboard once: ESC and ALT-X as above (ALT-X also sets
// progress_leave_wanted); any other key is taken and dropped.  A lost line
// gives PROGRESS_LOST.
int16_t progress_key();

// Starts watching for the keys that stop a short command.
void progress_arm();

// While armed: whether ESC, ALT-X or a lost line has stopped the command,
// looking at the keyboard first (the key is taken only when it is one of them; ALT-X also
// sets progress_leave_wanted).  Not armed: false, the keyboard untouched.
bool progress_stopped();

// Ends the watch; returns what stopped the command: PROGRESS_GO_ON (nothing),
// PROGRESS_ESC, PROGRESS_LEAVE or PROGRESS_LOST.
int16_t progress_disarm();

// Clears progress_leave_wanted and the watch (a new run of the console, in
// tests).
void progress_reset();
