// A text screen drawn into the host terminal that standard output is, and
// standard output redirected into a function.
//
// The screen's contents come from the caller: a function that fills a
// ScreenImage (host/render.h) whenever a frame is drawn, and a call of
// host_screen_changed whenever they change.  Frames are paced: a burst of
// changes (a character and the cursor after it) is drawn once, at most one
// frame a millisecond, and every 10 ms while the screen keeps changing
// (a stream of text), as often as an eye can follow.  No alternate screen:
// what is on the terminal at the end stays there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/render.h"

// Fills *img with what the screen shows now.
using HostScreenSource = void (*)(ScreenImage* img);
// Takes n bytes written to standard output.
using HostStdoutWriter = void (*)(const char* data, size_t n);

// When standard output is a terminal and no screen is attached: keeps a
// duplicate of it to draw into (the first frame clears it), takes standard
// output over with writer (host_stdout_take), holds error messages back
// until the end of the screen (host_error_screen), follows the terminal's
// size (SIGWINCH; a terminal too small for the screen gets a message
// instead, see host_screen_too_small), registers a restore routine that puts colours and cursor
// back on a signal, and an exit routine that detaches.  Returns false, changing nothing, when
// standard output is no terminal, cannot be duplicated, or a screen is attached already.
bool host_screen_attach(HostScreenSource source, HostStdoutWriter writer);
bool host_screen_attached();
// Whether the attached terminal is too small to show the screen (then it
// shows a message instead): narrower than 80 columns or shorter than 24
// rows.  A terminal of 24 rows shows the screen without its top row.  A
// size change is looked at now.  False when no screen is attached.
bool host_screen_too_small();
// The rows the screen should have to fill the attached terminal: its height
// when taller than 25 rows (at most kScreenRowsMax), else 25.  A size change
// is looked at now.  25 when no screen is attached.
int host_screen_rows();

// The screen's contents changed: a frame is drawn when the pacing allows.
void host_screen_changed();
// Draws the frame that is due at now_ns (machine time of the caller's
// clock), if any.  Nothing when no screen is attached.
void host_screen_step(uint64_t now_ns);
// When the next frame is due: 0 for "look at it on the next step" (a change
// not yet seen by a step), UINT64_MAX when nothing waits or no screen is
// attached.
uint64_t host_screen_next_event_ns();
// Draws whatever changed now, whatever the pacing.
void host_screen_flush(uint64_t now_ns);
// Rings the terminal's bell (when attached).
void host_screen_bell();

// The last frame, default colours and the cursor visible at the screen's
// cursor; then standard output given back, held messages written, signal
// and restore routines removed, the duplicate closed.  Nothing when no
// screen is attached.
void host_screen_detach();

// Standard output into writer, unbuffered, until host_stdout_give_back:
// what was written before is flushed first, and the earlier stdout is
// kept.  Returns false, changing nothing, when stdout is taken already or
// the stream cannot be made.
bool host_stdout_take(HostStdoutWriter writer);
// Puts the earlier standard output back (nothing when it is not taken).
void host_stdout_give_back();
