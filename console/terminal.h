// Terminal output and the received-line capture.
//
// odt_pump drains what the PDP-11 sends: each character is shown in term_win,
// copied into the log and collected into a line buffer.  The ODT exchange and
// the commands read the target's answers from that capture:
//   - cur_line: the line being received now;
//   - prev_line: the last completed line;
//   - last_addr: the address most recently opened in the terminal.
//
// A line ends with a carriage return and a line feed in either order (the
// 11/03's ODT answers a line feed with LF CR, the 11/23+'s with CR LF); the
// two buffers then change places.  A buffer is not cleared when it becomes cur_line
// again: until the new line ends, its characters are followed by the rest of
// the older line.  The exchange relies on this, and on cur_line changing
// identity exactly once per completed line.  Byte 80 of a buffer is always
// NUL, so both always hold a terminated string.
//
// The four win_ operations here are the text output that every command and
// probe uses on a TextWindow: win_put_char (one character, with the control
// characters a terminal needs), win_print_line (a whole line, also logged),
// win_draw_char and win_place_cursor.
#pragma once

#include <cstdint>

#include "console/dialect.h"
#include "screen/win.h"

constexpr int TERM_LINE_MAX = 80;  // characters a captured line keeps

extern char* cur_line;
extern char* prev_line;
extern uint8_t line_len;    // characters stored in cur_line since the last line end
extern int16_t prev_char;   // last character handled, -1 for none
extern uint32_t last_addr;  // address last opened in the terminal

// Empties both line buffers (their first byte becomes NUL), as start-up does.
// Every character taken from the line into the capture counts here (the
// dropped CR of CR CR LF included), and the last one is kept: the exchange
// watches them for the echo of what it typed.  The last TERM_RECENT of them
// are kept too, character n at term_recent[n % TERM_RECENT], so that an
// echo is still found when more output (a program just started) follows it
// before the exchange looks.
extern uint32_t term_received;
extern uint8_t term_last_received;
constexpr uint32_t TERM_RECENT = 16;
extern uint8_t term_recent[TERM_RECENT];

void term_clear_lines();

// The capture does not show where ODT is: something typed at it was read
// directly from the line (a scan, a block read), not through the capture.
// Set by those readers; cleared when the capture sees a fresh prompt.
extern bool term_line_stale;

// The console ODT the capture has recognised from the dialogue, by the cues
// of the rows of console/dialect.h: the order of the line end after a line
// feed, a carriage return echoed before ODT's CR LF, the power-up line.
// nullptr until one of them was seen.
const OdtRow* term_dialect();

// Another reader of the dialogue told the dialect (the address-space probe:
// an ODT without the status word at the top of the I/O page); nullptr
// forgets it.
void term_dialect_seen(const OdtRow* row);

// The capture no longer shows where ODT is: something typed at it is read
// directly from the line (term_line_stale).
void term_mark_stale();

// The address the next ALT-D or ALT-M starts from, as if the user had
// opened it (ALT-M goes on past what it showed; a command that typed at
// ODT puts back the one the user opened).
void term_set_last_addr(uint32_t addr);

// Everything of the capture back to its start values (tests, console_reset).
void term_reset();

// The most characters one drain takes before it returns as if the line had
// gone quiet.  Far more than any ODT answer, and more than a full receive
// queue holds, so a drain still catches up with everything that piled up;
// but a target that never stops sending cannot keep a drain, and with it a
// command or a probe, from ending.  Whatever is left is taken by the next
// drain.
constexpr int16_t ODT_PUMP_MAX = 2048;

// Drains the receive queue of the console's port into term_win, the log and
// the capture, waiting at most `ticks` clock ticks for each next character,
// and ending after ODT_PUMP_MAX characters.  Returns the read that ended the
// drain: -1 nothing arrived in time (or ODT_PUMP_MAX characters were taken),
// a negative line-error code in polled operation, 0 a NUL byte arrived (it
// is dropped).
int16_t odt_pump(int16_t ticks);

// The key loop's drain: as odt_pump, but it returns (with -1) as soon as a
// key is waiting, so a target that never stops sending cannot lock the
// keyboard out, and, when limit_ticks is not 0, once that many ticks have
// passed.  It keeps looking at the receive queue instead of waiting for the
// next clock tick, so an echo is shown as soon as it arrives.  It also ends
// after ODT_PUMP_MAX characters; the key loop simply drains again.  The
// exchange and the commands, which do not look at the keyboard, use
// odt_pump.
// A wait for something in the capture: drains what arrives into term_win,
// the log and the capture, character by character the moment each is
// there, until goal(arg) holds (1) or ticks clock ticks have passed (0).
// goal is looked at before every read, so it ends the wait at once; what
// was queued by the time the ticks have passed is still read and looked at.
// At most ODT_PUMP_MAX characters are taken; after that the wait only runs
// out its time (what else arrives stays queued), so an endless stream
// cannot hold it.  While a command is armed against ESC and ALT-X
// (console/progress.h), the wait also ends (0) once one of them stopped it;
// odt_pump then waits for no next character either.
using TermGoal = bool (*)(const void* arg);
int16_t odt_pump_until(TermGoal goal, const void* arg, int16_t ticks);

// Whether cur_line holds a blank among the characters received into it at
// positions from .. line_len-1 (not one left from an older, longer line).
bool term_live_blank(uint8_t from);

// The key loop's drain: what arrives is shown at once, a waiting key ends
// it, and so do `ticks` ticks without a character or limit_ticks in all
// (0: no limit).  The screen's cursor follows what was drawn.
int16_t odt_pump_keys(int16_t ticks, uint16_t limit_ticks);

// One character into w: printable characters are drawn at the output
// position, wrapping eagerly at the right edge and scrolling at the bottom;
// BEL sounds the bell, CR starts a new line, backspace and DEL blank the
// previous cell, every other control character (line feed, bytes 128-255)
// does nothing.
void win_put_char(TextWindow* w, uint8_t c);

// s on a fresh line of w, drawn as it is; a line wider than the window goes
// on in the rows below, broken after a blank where there is one (so no word
// is cut).  s and a closing CR LF also go to the log, as one line.
void win_print_line(TextWindow* w, const char* s);

// ---- the scrollback ------------------------------------------------------------

// The rows that scroll out of the top of term_win are kept, the last
// TERM_SCROLLBACK_LINES of them, and the window can show them again.
constexpr uint32_t TERM_SCROLLBACK_LINES = 2000;
uint32_t term_scrollback_rows();  // rows kept so far
// Moves the window's view rows further back (negative: forward) within what
// is kept; gives how many rows back it now shows (0: the live rows, as
// they were before).  Output into term_win brings the live rows back first.
uint32_t term_scroll_view(int32_t rows);
uint32_t term_view_back();
// Moves the window's bottom row to bottom (the screen got more or fewer
// rows).  The live rows are shown first; on fewer rows, those that no
// longer fit above the output row go into the scrollback, on more rows the
// new ones are blank.  False (nothing changed) when that leaves no row or
// the memory for more rows is short.
bool term_set_bottom(TextWindow* w, uint8_t bottom);
// Shows the live rows again; false when they were shown already.
bool term_view_live();
// Forgets what is kept (console_reset, tests).
void term_scrollback_reset();

// Cell (r, c) of w's interior gets character ch in attribute a.
void win_draw_char(TextWindow* w, uint8_t r, uint8_t c, uint8_t ch, uint8_t a);

// Moves the screen cursor to w's output position.
void win_place_cursor(TextWindow* w);

// ---- octal numbers as the console reads them ----------------------------------

// Reads an octal number at s as scanf's "%lo" does: white space skipped, an
// optional sign, digits 0-7; the value wraps at 32 bits.  Returns the number
// of characters taken, 0 when no digit was found (then *value is unchanged).
int16_t odt_scan_octal32(const char* s, uint32_t* value);

// The same for "%o": the value wraps at 16 bits.
int16_t odt_scan_octal16(const char* s, uint16_t* value);
