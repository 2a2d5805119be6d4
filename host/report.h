// Messages of the programs that must not get lost.
//
// The programs write their messages to standard output, where the user sees
// them on the terminal.  When standard output goes to a file or a pipe, the
// message would end up in the output file unseen, so it is written to
// standard error as well; what standard output gets stays as it is.
#pragma once

#include <cstdio>

// Whether out is a terminal.  stdout counts as a terminal while file
// descriptor 1 is one, also when stdout was taken over by the screen.
bool host_is_terminal(FILE* out);

// Writes text to out and flushes it; when out is not a terminal, also
// writes "program: " and the text, without its leading and trailing line
// ends, and one line end to standard error.
void host_report(FILE* out, const char* program, const char* text);

// As host_report, for a message already written to out.
void host_report_also(FILE* out, const char* program, const char* text);

// An error message: "program: " and the text, without its leading and
// trailing line ends, and one line end, on standard error only.  While the
// screen is drawn into the terminal that standard error also shows, the
// message waits for the screen to end, so it is not drawn over.
void host_error(const char* program, const char* text);

// A message a line backend, a device or a subsystem has while the program
// runs (a device lost or back, output dropped), as "program: text" with the
// running program's name.  While the screen is drawn it is kept for the
// program to show in its window (host_take_notice) and, as host_error does,
// written below the screen when it ends; otherwise it goes to standard
// error at once.  Never written over the drawn screen.
void host_notice(const char* text);

// The oldest notice not yet taken, without the program's name, into text
// (size bytes, cut to fit); false when there is none.  At most
// HOST_NOTICES_KEPT wait: a newer one then takes the oldest one's place.
constexpr int HOST_NOTICES_KEPT = 8;
bool host_take_notice(char* text, int size);

// The screen starts (true) or ends (false) drawing into the terminal.  At
// its end, every message written to a terminal since the program started
// is written (again) below the screen: what came before the screen was
// cleared by its first frame.
void host_error_screen(bool on);

// The first line of --version, as GNU programs print it:
// "program (Tamsery PDP11 tools) Beta 2".
void host_print_version(FILE* out, const char* program);
