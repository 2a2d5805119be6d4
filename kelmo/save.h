// --save START:END FILE: writes the PDP-11's memory from START to END
// (octal, even, both included) into FILE in the upload format ("addr/value"
// for the first word, a value a line after it), so that ALT-U can put it
// back and vostix can read it.  The words come through the transfer
// program when they are many and below 160000 (not with -nl), otherwise
// through ODT's block read.  The file is written as FILE.part and renamed
// to FILE only when every word has arrived; a save that fails or is stopped
// leaves FILE.part (and no FILE) and says so.  Progress shows on the status
// row; ESC stops it, with the PDP-11 back at ODT.
#pragma once

#include <cstdint>

// From this many words on a save goes through the transfer program (ODT's
// block read takes about 21 ms a word at 9600 baud, loading and taking out
// the program about 14 s).
constexpr uint32_t SAVE_PROGRAM_MIN_WORDS = 700;

// Takes the option's range and file: 0, or 1 after a message on standard
// error (a range that does not read, odd, from above to, beyond 22 bits).
int save_option(const char* range, const char* file);

// Runs the save the command line asked for, if any (after the probes).
void save_run();

// Saves [first, last] into file.  0 saved; 1 not (the window says why).
int16_t cmd_save(uint32_t first, uint32_t last, const char* file);

// Forgets the option (tests, console_reset).
void save_reset();
