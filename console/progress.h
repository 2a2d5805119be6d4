// Progress of the long commands (uploads and their read-back, scans) on the
// free row above the key bar, and the keys that stop them.
//
// While a command runs, the row shows how far it got ("upload 120/256
// words, 0:14 left"); at its end one line with the count, the time and the
// outcome stays there.  ESC stops the command; ALT-X stops it and ends the
// program, as ALT-X does at the terminal.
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
};

// Set when ALT-X stopped a command: the program ends once the command has
// put ODT back at its prompt.  Cleared by progress_reset.
extern bool progress_leave_wanted;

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
// progress_leave_wanted); any other key is taken and dropped.
int16_t progress_key();

// Clears progress_leave_wanted (a new run of the console, in tests).
void progress_reset();
