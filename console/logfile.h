// The log file: an append-only record of everything term_win shows.
//
// What the target sends (except BEL), every line printed with win_print_line
// and the user's comment lines reach the log through log_put, which gathers
// them into a line buffer and writes whole lines (or pieces of 128
// characters), so that a backspace or DEL can still take back a character
// that has not been written yet.
//
// File format, all line ends CR LF (also where the target sends LF CR; an
// LF alone stays as it is), opened for appending in binary mode:
//   CR LF CR LF "pdp11.log opened <24-character local date>" CR LF CR LF
// at every open, then the dialogue as shown; comments as CR LF "!" text CR LF;
// a line left unfinished at close is ended with CR LF.
#pragma once

#include <cstdint>

constexpr int LOG_NAME_MAX = 127;  // longest log file name kept
constexpr int LOG_PIECE = 128;     // characters gathered before a write

// Name ALT-L opens; "kelmo.log" at start, replaced by a successful -l.
extern char log_name[LOG_NAME_MAX + 1];

// 1 when a log is open, else 0.
int16_t log_is_open();

// Opens name for appending and writes the header; the key bar's "ALT-Log"
// shows in reverse video while the log is open.  1 when a log is already
// open (nothing changes); 0 otherwise, also when the file cannot be opened
// (log_is_open tells; the status row then says why, naming the file).
int16_t log_open(const char* name);

// Writes out an unfinished line, closes the file, restores the key bar.
// 1 when no log is open; 0 after closing; 2 when what was left could not be
// written (the status row says why).
//
// A log that cannot be written (a full disk) is closed at the first write
// that fails, with that message; logging stops there.
int16_t log_close();

// Gathers one character.  Backspace and DEL take back the last gathered
// character.  1 when no log is open, or for a backspace with nothing to take
// back; 0 otherwise.
int16_t log_put(uint8_t c);

// ALT-C with a log open: reads a comment line from the keyboard into the
// window and the log, up to a carriage return or ESC.
void log_comment();

// Replaces the name ALT-L opens (cut to LOG_NAME_MAX characters).
void log_set_name(const char* name);

// Closes an open log without writing anything more, and puts the name and
// the buffer back to their start values (tests, console_reset).
void log_reset();
