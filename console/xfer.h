// The transfer program's host side: puts the program into the PDP-11,
// moves words and checksums through it at the line's byte rate, and takes
// it out again leaving memory as it was found (data/transfer.md).
//
// The program occupies an area of xfer_image()->length bytes at an even
// 16-bit address below the I/O page.  xfer_begin types the bootstrap part
// through ODT with safe typing (reading each word's old contents as ODT
// shows them), reads it back, starts it, lets it send the old contents of
// the rest of the area and load the frame part there, starts that, and runs
// the link test.  xfer_end hands back to the bootstrap, which loads the old
// contents back and halts; ODT then gets the bootstrap's old words.  When
// the program stops answering, xfer_end sends a BREAK and puts everything
// back through ODT.
//
// While the program runs, the console's line belongs to it: nothing but
// these calls may send on it.  Every call checks the keyboard between
// frames: ESC (or ALT-X) stops the operation with XFER_STOPPED and leaves
// the program running, so that the caller can end it with xfer_end.
#pragma once

#include <cstdint>

#include "console/progress.h"
#include "console/xfer_codec.h"

// The transfer program's addresses are 16-bit program addresses with the
// memory management off: it reaches memory below this one (the I/O page
// begins here).
constexpr uint32_t XFER_REACH = 0160000;

// What an operation came to.
enum XferResult : int16_t {
    XFER_OK = 0,
    XFER_NO_ODT = 1,      // ODT did not take or give back the words typed at it
    XFER_NO_PROGRAM = 2,  // the program did not answer, also after the resends
    XFER_STOPPED = 3,     // ESC or ALT-X stopped it
    XFER_REFUSED = 4,     // not possible: no image, an address the program cannot reach
};

// A short text for a result ("no answer from the transfer program").
const char* xfer_result_text(int16_t result);

// Whether the frame part is running (between a good xfer_begin and xfer_end).
bool xfer_running();

// The address the program occupies from, and its length in bytes.
uint16_t xfer_base();
uint16_t xfer_length();

// The encoding the link test chose: "binary" or "7-bit".
const char* xfer_encoding_name();

// The encoding and the resends as the status row shows them: "binary",
// "7-bit, 3 resends".
const char* xfer_how();

// Requests sent again (a wrong check, no reply, a NAK) since xfer_begin.
uint32_t xfer_resends();

// The highest address + 2 of the memory that answers through ODT below
// the I/O page (a 16-bit program address: at most 160000), found by opening
// words at kilobyte boundaries.  0 when ODT did not answer at all.
uint32_t xfer_memory_top();

// Where the program goes by default: the end of its area at the end of
// memory below the I/O page.  0 when no memory answered.
uint16_t xfer_default_base();

// Whether [first, last] (physical byte addresses) and the area meet.
bool xfer_overlaps(uint16_t base, uint32_t first, uint32_t last);

// Loads and starts the program at base (even, its area below 160000).
// The progress row shows each step.  XFER_OK: running, xfer_running().
// Otherwise nothing is left running and the words it changed are put back
// where that was still possible (xfer_end's way).
int16_t xfer_begin(uint16_t base);

// Stores n words from addr (even, below 160000, outside the area).
// progress, when given, is counted on by n words as they go, labelled
// what and the encoding and resends ("upload (binary, 2 resends)").
struct XferProgress {
    const Progress* progress;
    const char* what;
    uint32_t done;   // words done before this call
    uint32_t total;  // words of the whole operation
    // When the words began to move (set by the first call): the rate shown
    // is that of the transfer, not of loading the program.
    bool moving = false;
    Progress since{};
    uint32_t done_then = 0;
};
int16_t xfer_write(uint16_t addr, const uint16_t* words, uint32_t n, XferProgress* progress);

// Reads n words from addr into words.  Words of the program's own area
// come from the old contents kept for it, so the whole of memory can be
// read as it was found.
int16_t xfer_read(uint16_t addr, uint16_t* words, uint32_t n, XferProgress* progress);

// The check (console/xfer_codec.h, over words) of n words from addr as the
// PDP-11 computes it.
int16_t xfer_sum(uint16_t addr, uint32_t n, uint16_t* sum);

// Calls the routine at addr (even, below 160000) with arg in R3 (a go
// request) and gives what it left in R0.  wait_ms: the longest the routine
// may take before the answer comes.
int16_t xfer_call(uint16_t addr, uint16_t arg, uint32_t wait_ms, uint16_t* result);

// Whether the program answers a hello now; built of characters that ODT
// refuses, so that it does no harm when ODT is listening instead.
bool xfer_ping();

// Ends the program and puts the area back as it was found, the PDP-11 at
// ODT's prompt.  XFER_OK; XFER_NO_ODT when some words could not be put
// back (the window says which).  Does nothing when nothing is loaded.
int16_t xfer_end();

// Where the program goes: base (even, below 160000), or 0 for the default
// (xfer_default_base, found when it is needed).  --loader-at sets it.
void xfer_set_place(uint16_t base);
// The place set, or the default one (ODT is asked for the top of memory);
// 0 when there is none.
uint16_t xfer_place();

// Everything back to its start values (tests, console_reset).
void xfer_reset();
