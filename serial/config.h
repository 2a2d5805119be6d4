// Port configuration file (console.ini).
//
// A text file read line by line, at most 79 characters per read (the rest of
// a longer line is read as a line of its own).  A line holds a key word and
// a value separated by blanks or tabs; key words are matched without regard
// to case and may be shortened to 3 characters or more.  Anything else (a
// short or unknown word, "key=value", an empty value) makes the line be
// ignored, which is how remarks are written.
//
//   port    n          0-based serial port index, below the port count
//   baud    setting    baud[,parity[,data bits[,stop bits]]], programmed into
//                      the UART at the end of the file
//   irq     n          0 = polled, or 2, 3, 4, 5 or 7
//   buffer  n          rx and tx queues of n bytes each (n >= 1)
//   ibuffer n          rx queue of n bytes
//   obuffer n          tx queue of n bytes
//   cmd, delay, echo, output, wait   any text, given to the key handler
//
// A line with binary characters (control characters, a NUL) is reported
// and ignored.  A baud line whose rate reads but some field does not
// (9600,x or 9600 extra words) is used with the defaults for those fields,
// and reported naming each field and the value used.
//
// Result codes: 0 read and applied; 1 file not opened (record untouched)
// or not readable to its end (a folder);
// 4 queue allocation failed; 5 bad value (port out of range, buffer size
// below 1, a number missing, or line settings the UART setup refuses).  The
// last error recorded is returned; reading goes on after an error, and the
// line settings are not programmed when any error was recorded.
#pragma once

#include <cstdint>
#include <string>

#include "serial/driver.h"

// Receives the key word (as written in the file, possibly shortened) and
// the value text (up to and including the line end) of every cmd, delay,
// echo, output or wait line with a non-empty value, in file order.
using ConfigKeyHandler = void (*)(const char* key, const char* value);

// Reads the configuration file name into port.  handler may be null.
int16_t cfg_read(SerialPort* port, const char* name, ConfigKeyHandler handler);

// Receives each problem cfg_read finds: the line's number (1 up; 0 for the
// file as a whole) and text, what is wrong, and whether it makes cfg_read
// fail (then the caller's defaults apply) rather than only ignore the line.
// Remarks (";" or "#" first) are no problem.
using ConfigProblemHandler = void (*)(int line, const char* text, const char* why, bool refused);
void cfg_set_problem_handler(ConfigProblemHandler handler);

// From now on cfg_read uses port index (0-based) whatever the file's port
// line says (the line is still checked); -1 lets the file choose again.
void cfg_force_port(int16_t index);

// Reads a line setting as the file's baud line does and programs it into
// port's UART; 1 when programmed, 0 when the text or the UART refused it.
int16_t cfg_apply_line(int16_t port, const char* text);

// Cuts line in place: skips leading blanks, NUL-terminates the key word over
// the first blank after it, and points *value past the blanks that follow.
// Non-zero when the line holds a key word; 0 for a blank line (both
// pointers then point at the line's terminating NUL).
int16_t cfg_split_line(char* line, char** key, char** value);

// Index of the first key of table (ended by a null pointer) that begins with
// word, compared without regard to case over word's length; -1 when word is
// shorter than min_len or matches nothing.
int16_t cfg_find_key(const char* word, const char* const* table, int16_t min_len);

// Reads a line setting baud[,parity[,data bits[,stop bits]]].  The rate
// is read as a 16-bit unsigned number, so 115200 arrives as 49664.  Returns
// the number of fields accepted; 0 when the rate is missing or 0.  When not 0,
// every output has been set, defaults included (parity N, 8 data bits, 2 stop
// bits below 1200 baud and 1 from there on).
int16_t cfg_parse_line(const char* text, uint16_t* baud, char* parity, int16_t* data_bits,
                       int16_t* stop_bits);

// What cfg_parse_line passed over in a line setting whose rate reads: each
// field that is not what it should be, with the value used instead
// ("parity 'x' is not N, E or O, N is used"), and words or fields after the
// setting; "" when every field was read as written (or the rate does not
// read: then the setting is refused as a whole).
std::string cfg_line_problems(const char* text);
