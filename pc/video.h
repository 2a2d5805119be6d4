// The video BIOS stand-in (int 10h) and standard output at its cursor;
// the attached host terminal shows its active page (host/screen_out.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Registers the int 10h service and clears video memory (8 pages of 80 x 25
// cells, blanks in attribute 7, cursor 0,0 on every page, page 0 active).
// With attach_terminal and standard output a terminal, the active page is
// drawn into the host terminal, the pages having as many rows as a terminal
// taller than 25 rows has (followed when it is resized and the program asks
// for the font information, int 10h AX=1130h), and standard output is taken
// over so that printf/puts land at the BIOS cursor; otherwise the cells are
// only kept and standard output is left alone.  Safe to call again (tests):
// video memory is cleared each time.
void pc_video_install(bool attach_terminal);

// Test access.
uint16_t pc_video_cell(int page, int row, int col);  // attribute << 8 | character
std::string pc_video_row_text(int page, int row);    // the 80 characters of a row, CP437 bytes
std::string pc_video_dump_text(int page);            // every row, each ended by '\n'
int pc_video_rows();                                 // rows of the text screen now
void pc_video_cursor(int page, int* row, int* col);
bool pc_video_cursor_visible();
int pc_video_active_page();

// Routes standard output through the teletype of the active page even when
// no terminal is attached (tests of code that prints at the cursor); false
// puts the previous standard output back.
void pc_video_stdout_to_screen(bool on);

// Draws whatever changed into the attached terminal now (otherwise done
// from the machine's step at most every few milliseconds).
void pc_video_flush();

// Log of int 10h calls as they arrive (registers on entry), for tests that
// count BIOS calls.  Off at install.
struct VideoCall {
    uint16_t ax, bx, cx, dx;
};
void pc_video_trace(bool on);
const std::vector<VideoCall>& pc_video_calls();
void pc_video_clear_calls();
