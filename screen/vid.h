// BIOS video and keyboard primitives: one small operation per int 10h video
// service and int 16h keyboard service the console needs.  Everything else
// that draws on the screen or reads keys goes through these.
//
// The video operations share one static input and one static output register
// record: they are not reentrant and are called from the main program only,
// never from an interrupt handler.  Positions (page, row, column) are not
// checked.
#pragma once

#include <cstdint>

// Scroll directions: the key codes of the up-arrow and down-arrow keys.
constexpr uint16_t SCROLL_UP = 0x4800;
constexpr uint16_t SCROLL_DOWN = 0x5000;

// Screen attributes the console uses.
constexpr uint8_t VID_NORMAL = 0x07;     // light grey on black
constexpr uint8_t VID_HIGHLIGHT = 0x70;  // black on light grey

// ---- video (int 10h) ---------------------------------------------------------

void vid_set_mode(uint8_t mode);                                  // AH=00h
void vid_set_cursor_shape(uint8_t start_line, uint8_t end_line);  // AH=01h; bit 5 of start hides
void vid_set_cursor(uint8_t page, uint8_t row, uint8_t col);      // AH=02h
void vid_get_cursor(uint8_t page, uint8_t* row, uint8_t* col);    // AH=03h
void vid_get_cursor_full(uint8_t page, uint8_t* start_line, uint8_t* end_line, uint8_t* row,
                         uint8_t* col);  // AH=03h
void vid_set_page(uint8_t page);         // AH=05h

// Moves the rectangle one line per BIOS call (AH=06h up, AH=07h down, AL=1),
// lines times, filling the freed line with blanks in attr.  Returns 0, or -1
// (and makes no call) when direction is neither SCROLL_UP nor SCROLL_DOWN.
int16_t vid_scroll(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint8_t attr,
                   uint16_t direction, uint8_t lines);

// Both move the page's cursor onto the cell first; it stays there.
uint16_t vid_read_cell(uint8_t page, uint8_t row, uint8_t col);              // attr << 8 | char
void vid_write_cell(uint8_t page, uint8_t row, uint8_t col, uint16_t cell);  // attr << 8 | char

// Writes text to the right from (row, col), one cell per character in attr,
// up to its NUL; no wrapping, no clipping.
void vid_write_string(uint8_t page, uint8_t row, uint8_t col, const char* text, uint8_t attr);

// Non-zero flag hides the cursor of the active page, 0 shows it.  Returns 1
// when the cursor was visible before the call, else 0.  Drawing code keeps
// the result of hiding and shows the cursor again only when it was 1.
int16_t vid_hide_cursor(int16_t flag);

void vid_get_state(uint8_t* mode, uint8_t* page, uint8_t* columns);  // AH=0Fh

// Rows of the text screen (AX=1130h, font information: DL is the rows less
// one); VID_ROWS where the BIOS does not answer the call.
constexpr uint8_t VID_ROWS = 25;
uint8_t vid_get_rows();

// ---- keyboard (int 16h) ------------------------------------------------------

// Gets the address of a key code, may change it; returns non-zero when it
// consumed the key (the peek is then repeated), 0 to let the code through.
using KeyHook = int16_t (*)(uint16_t* key_code);

// The waiting key's code (scan code << 8 | character), left in the buffer; 0
// when no key waits; 0xFFFF for a waiting key whose code is 0.
uint16_t kbd_peek();
// Waits for a key (kbd_peek until non-zero), takes it out of the buffer and
// returns the code kbd_peek gave.
uint16_t kbd_read();
uint8_t kbd_shift_state();           // AH=02h, the shift flags byte
KeyHook kbd_set_hook(KeyHook hook);  // returns the previous hook; nullptr = none
