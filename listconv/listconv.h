// framlet: turns a PDP-11 MACRO listing, or a file that already holds load
// lines behind a fixed margin, into the octal address/value lines that the
// console program uploads through ODT.
//
// Lines are read whole, whatever their length; a file is read as DOS text
// mode reads it (CR LF as LF, Ctrl-Z ends it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Outcome of lst_convert_line for a line that carries no code, and the
// "previous address" before the first code line.
constexpr int32_t LST_NONE = -1;

// Exit statuses of the program.
constexpr int LST_EXIT_OK = 0;       // converted to the end (also the usage text)
constexpr int LST_EXIT_NO_FILE = 1;  // input not opened or not read, output not written
constexpr int LST_EXIT_STOPPED = 2;  // ESC pressed: the rest of the file was left

// Converts one listing line of len bytes (its line end included, when it
// has one) in macro list mode and writes its output lines to out.  prev is
// the address of the last word written for the previous code line, or
// LST_NONE.  Gives the address of the last word written, or LST_NONE when
// the line is not a code line (then nothing is written).
int32_t lst_convert_line(FILE* out, int32_t prev, const char* line, size_t len);

// Reads a further code word field: a TAB followed by six octal digits,
// within the avail bytes at field.  Gives the word (the octal number read
// from the first digit on), or LST_NONE when the field holds none or the
// number does not fit in 16 bits.
int32_t lst_extra_word(const char* field, size_t avail);

// The whole program: argv as main receives it, output to out.  Gives the
// exit status.
int lst_main(int argc, char** argv, FILE* out);
