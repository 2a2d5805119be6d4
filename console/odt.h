// The ODT command exchange: how the console types at the PDP-11's console
// ODT and reads its answers, as a person at a terminal would.
//
// The operations send with com_send (4 ticks per character) and never parse
// ODT's output beyond a few single characters: they watch the line capture
// (cur_line, prev_line, line_len) that odt_pump fills while they wait, so
// everything ODT answers is also shown in term_win and logged.  The end of a
// line is seen as cur_line changing buffers; a blank is looked for with a
// plain search of a whole buffer, older characters still in it included.
//
// The ODT conventions relied on: "@" prompt at the start of a line; "addr/"
// opens a location and ODT prints its contents and a blank; a line feed
// steps to the next location on a new line; a carriage return closes it and
// brings the prompt; "?" answers a refused command; "addrG" starts a program.
//
// One poll is a wait for the stated ticks (odt_wait), then odt_pump (1).
// Every wait is bounded by fixed poll counts even when the target is silent,
// and, since a drain ends after ODT_PUMP_MAX characters, even when it never
// stops sending.
#pragma once

#include <cstdint>

enum : uint8_t {
    ODT_SEND_DRAIN = 0x01,  // drain with odt_pump (4) after sending
    ODT_SEND_CR = 0x02,     // send a carriage return after the text
};

// Sends text; flags as above.
void odt_send(const char* text, uint8_t flags);

// Sends a carriage return and waits for ODT's new line with the prompt.
// 0 when a line ended (up to 10 polls of 2 ticks), 1 when none did.
int16_t odt_prompt();

// Sends text and judges the answer: 0 answered on the same line (a blank
// appeared); 1 a new line started instead (only for a text that does not end
// in a line feed, for which the line change is expected); -1 no answer of
// either kind (odt_prompt has then been called).  Does not get the prompt
// first.
int16_t odt_command(const char* text);

// Opens addr and steps through count locations with line feeds, storing each
// contents into dest[i] when dest is given.  Returns the number of locations
// that answered (1 to count), -2 when no prompt could be had or addr did not
// open.  Ends at the prompt when more than one location answered and ODT
// refused none.
int16_t odt_read_words(uint32_t addr, int16_t count, uint16_t* dest);

// Sends one character with the console's limit of 4 ticks.
void odt_put(uint8_t c);

// Waits `ticks` clock ticks for ODT's answer.  Interrupt-driven this is
// com_delay: the receive queue keeps what arrives meanwhile.  Polled it
// drains the UART into the capture (odt_pump with reads that do not wait)
// until the ticks have passed, so nothing overruns while the console waits.
void odt_wait(uint16_t ticks);

// One poll: odt_wait (ticks), then odt_pump (1).
void odt_poll(uint16_t ticks);
