// ALT-U: upload octal address/value lines from a command file into the
// target's memory through ODT, location by location, as a person would type
// them.
//
// Command file, read as text, at most 79 characters per read:
//   - leading spaces skipped; the first other character decides the kind;
//   - ";..."          comment, ignored;
//   - "!addr"         go line: starts the program at addr (addrG) and ends the
//                     upload, the rest of the file is not read;
//   - "addr/value"    stores value (16-bit) at addr (up to 32 bits);
//   - "value"         stores value into the location ODT has open, the one
//                     after the location stored last;
//   - everything from the first ";" of a deposit line is a comment; any
//     other line is ignored.
// The whole dialogue goes through the line capture, so it is shown in
// term_win and logged.  ESC stops the upload after the current line.
#pragma once

#include <cstdint>

constexpr int UPLOAD_LINE_SIZE = 80;  // the name and each line of the file

// Asks for the file name at the screen cursor and uploads the file.
// 0 complete (also for an empty name, and after "Upload error, address
// required" or "Upload error, value required"); -1 the file cannot be
// opened; 1 after a go line; 1 or -1 (the failing odt_command result) after
// "Upload error".  A store counts as done only when ODT moves on to the next
// location within the wait of a line feed; otherwise it is an "Upload error"
// with -1.
int16_t cmd_upload();

// Reads one line of keys at the screen cursor into buf (size bytes, NUL
// included), echoing it on standard output: Enter ends it, backspace takes
// back a character, ESC (or the end of the input) cancels and the line
// comes back empty, keys beyond the room are refused with the bell.
// Returns the length.
int16_t upload_read_line(char* buf, int16_t size);
