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
//
// The log is an output sink only: it draws nothing and knows nothing of the
// window or the screen.  The program shows its state (the key bar's
// "ALT-Log" while a log is open, the reason a log failed) through the hooks
// it gives the log (log_set_hooks); the comment lines of ALT-C are read by
// the console's commands and handed in with log_put.
#pragma once

#include <cstdint>

constexpr int LOG_NAME_MAX = 127;  // longest log file name kept
constexpr int LOG_PIECE = 128;     // characters gathered before a write

// Name ALT-L opens; "kelmo.log" at start, replaced by a successful -l.
extern char log_name[LOG_NAME_MAX + 1];

// 1 when a log is open, else 0.
int16_t log_is_open();

// Opens name for appending and writes the header, then tells the opened
// hook.  1 when a log is already open (nothing changes); 0 otherwise, also
// when the file cannot be opened (log_is_open tells; the problem hook is
// then given the reason, naming the file).
int16_t log_open(const char* name);

// Writes out an unfinished line, closes the file, tells the closed hook.
// 1 when no log is open; 0 after closing; 2 when what was left could not be
// written (the problem hook is given the reason).
//
// A log that cannot be written (a full disk) is closed at the first write
// that fails (the closed hook, then the problem hook with the reason);
// logging stops there.
int16_t log_close();

// Gathers one character.  Backspace and DEL take back the last gathered
// character.  1 when no log is open, or for a backspace with nothing to take
// back; 0 otherwise.
int16_t log_put(uint8_t c);

// What the log tells the program that shows it: a log was opened; the
// open log was closed (by log_close, or by a write that failed); why the
// log could not be opened or written, as one line of text.  A member left
// null is not called.
struct LogHooks {
    void (*opened)();
    void (*closed)();
    void (*problem)(const char* text);
};

// Replaces the hooks with a copy of *hooks (null: none).  No hooks at
// program start; log_reset removes them.
void log_set_hooks(const LogHooks* hooks);

// Replaces the name ALT-L opens (cut to LOG_NAME_MAX characters).
void log_set_name(const char* name);

// Closes an open log without writing anything more or telling the hooks,
// and puts the name, the buffer and the hooks back to their start values
// (tests, console_reset).
void log_reset();
