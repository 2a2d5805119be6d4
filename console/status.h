// The status row: the free row above the key bar says where kelmo is
// connected and how, and carries the messages and the progress of the long
// commands (console/progress.h draws there too).
//
//   COM2 /dev/ttyUSB0  9600 8N1  log kelmo.log  ODT 11/23+
//
// The port and what it is wired to, the line settings as the UART has
// them, the log's name while one is open, the ODT dialect when known.
#pragma once

#include <string>

// What a port is wired to, for the settings line and the port warning
// ("/dev/ttyUSB0", "built-in simulated PDP-11"; "" not wired).  The program
// gives the function that tells, as only it knows the machine; without
// one every port counts as not wired.
using StatusFarEnd = std::string (*)(int com_index);
void status_set_far_end(StatusFarEnd far_end);

// Draws the settings line on the row (the window must exist).
void status_show();

// Shows a message on the row in place of the settings line; the next
// status_show brings the settings back.  A message longer than the row is
// cut there after its last word that fits, with " ...", and shown whole in
// the window on a line of its own (once while it stays the same), so that
// no word of it is lost; so is a settings line whose far end had to give
// way.
void status_message(const char* text);

// What a line backend or a device reported while the screen is drawn
// (host_notice: a device lost or back) onto the row, the newest last, and
// each on a line of the window; the key loop calls this after each drain.
void status_show_notices();

// The ODT dialect to show ("ODT 11/23+") in place of the one the exchange
// has found (odt_dialect_name); null or "" shows the one found.  The text
// is copied.
void status_set_dialect(const char* name);

// Once the exchange has told the dialect (or a new one), the settings line
// is drawn again with its name, unless a message or a progress line is on
// the row; the key loop calls this after each drain.
void status_follow_dialect();

// The settings line as status_show draws it, into text (81 bytes at least).
void status_text(char* text, int size);

// When the port kelmo talks on has nothing real wired to it (the built-in
// simulated PDP-11, or nothing) while a serial device, a TCP connection or a
// pty is wired to another port, the warning to give, into text; false when
// there is nothing to warn about.
bool status_port_mismatch(char* text, int size);

// The PDP-11 did not answer a command: "no answer from the PDP-11" on the
// row with what to look at (is it halted at the ODT prompt, the line
// settings, the cable).  It stays until status_answered or status_show.
void status_no_answer();

// A command got ODT's answer: a no-answer message still on the row gives
// way to the settings line.
void status_answered();

// Forgets the dialect (tests).
void status_reset();
