// The ODT command exchange: how the console types at the PDP-11's console
// ODT and reads its answers, as a person at a terminal would.
//
// The operations send with com_send (ODT_SEND_TICKS per character) and never parse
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
// Every wait ends as soon as what it waits for has arrived (the echo of a
// typed character, ODT's answer ending in the blank after a location's
// contents or in its prompt); the ticks of the fixed poll counts are the
// upper bounds, so a silent or slow target times out as before, and, since
// a drain ends after ODT_PUMP_MAX characters, so does one that never stops
// sending.
//
// Typing is paced by the echo: a character goes out only once the echo of
// the one before has come back (or ECHO_TICKS have passed), so a console
// that keeps a single received character loses none.  When an echo is
// missing or differs, the rest of the text is not sent: the command is
// given up with a character ODT refuses, which closes whatever is open
// unchanged, and ODT is back at its prompt.
#pragma once

#include <cstdint>

// What an ODT operation came to; the callers act on it.
enum OdtResult : uint8_t {
    ODT_DONE,       // done as asked
    ODT_NO_ANSWER,  // no prompt, no echo, or a location that did not answer
    ODT_STOPPED,    // ESC or ALT-X stopped it (console/progress.h)
    ODT_REFUSED,    // ODT answered "?"
    ODT_LINE_GONE,  // nothing could be sent: the line itself failed
    ODT_ELSEWHERE,  // ODT showed another address than the one meant (odt_elsewhere_text)
};

// A few words for each, for messages: "done", "no answer from the PDP-11",
// "stopped", "refused by ODT", "the line is gone", "ODT opened another address".
const char* odt_result_text(OdtResult r);

enum : uint8_t {
    ODT_SEND_DRAIN = 0x01,  // drain with odt_pump (4) after sending
    ODT_SEND_CR = 0x02,     // send a carriage return after the text
};

// Types text (odt_type); flags as above.  A text given up sends neither
// the carriage return nor drains.
void odt_send(const char* text, uint8_t flags);

// Gets ODT to a fresh prompt, whatever state the user or an earlier
// command left it in (a location open, a number half typed, a scan's last
// location, an 11/03 waiting on an address that did not answer), and
// checks that the prompt is there.  At a fresh prompt the capture saw, it
// types nothing; at a location open with nothing typed into it, a carriage
// return closes it; in every other state the refused character does (a
// half-typed value is not stored).  ODT_DONE at the prompt; when none came
// ODT_STOPPED (ESC or ALT-X), ODT_LINE_GONE (nothing could be sent) or
// ODT_NO_ANSWER.
OdtResult odt_ready();

// The ODT the dialogue showed: "ODT 11/23+", "ODT 11/03", or "" while it
// is not known.
const char* odt_dialect_name();

// Sends a carriage return and waits for ODT's new line with the prompt.
// ODT_DONE when a line ended (up to 10 polls of 2 ticks); otherwise why
// not, as odt_ready says it.
OdtResult odt_prompt();

// Sends text and judges the answer: 0 answered on the same line (a blank
// appeared); 1 a new line started instead (only for a text that does not end
// in a line feed, for which the line change is expected); -1 no answer of
// either kind (odt_prompt has then been called), also when its typing was
// given up (a text ending in "/" is typed once more from the prompt first).
// Does not get the prompt first.
int16_t odt_command(const char* text);

// Opens addr and steps through count locations with line feeds, storing each
// contents into dest[i] when dest is given.  Returns the number of locations
// that answered (1 to count), -2 when no prompt could be had or addr did not
// open.  Ends at the prompt when more than one location answered and ODT
// refused none.
int16_t odt_read_words(uint32_t addr, int16_t count, uint16_t* dest);

// How long the console waits for its transmitter to take a character.
constexpr int16_t ODT_SEND_TICKS = 4;

// Sends one character, waiting at most ODT_SEND_TICKS for the transmitter:
// 0 sent, -1 not (com_send).
int16_t odt_put(uint8_t c);

// Whether the last character could not be sent: the line itself has failed.
bool odt_line_gone();

// Types text through the capture, each character once the previous one's
// echo is back; line ends are sent without waiting.  ODT_DONE when every
// echo came back as typed; otherwise (ODT_NO_ANSWER, or ODT_STOPPED,
// ODT_LINE_GONE) the rest of the text was not sent and ODT was given the
// refused character and has answered with its prompt.
OdtResult odt_type(const char* text);

// Reads allowed for one location's answer when the line is read directly
// (the block read, the scan), one tick each at most.
constexpr int ODT_ANSWER_READS = 25;

// Types text straight on the line for the callers that read ODT's answers
// with com_read themselves: each character once its echo has been read
// (ECHO_TICKS at most).  The echoes go into echo (NUL-terminated, at most
// size - 1 characters); they are not shown or captured.  ODT_DONE when
// every echo came back as typed; otherwise why not (ODT_NO_ANSWER also when
// something else came before the first echo: the far end was still
// sending): the rest was not sent, the refused character was, and
// everything up to a quiet tick was read and dropped.
OdtResult odt_type_direct(const char* text, char* echo, int16_t size);

// Waits `ticks` clock ticks for ODT's answer.  Interrupt-driven this is
// com_delay: the receive queue keeps what arrives meanwhile.  Polled it
// drains the UART into the capture (odt_pump with reads that do not wait)
// until the ticks have passed, so nothing overruns while the console waits.
void odt_wait(uint16_t ticks);

// One poll: odt_wait (ticks), then odt_pump (1).
void odt_poll(uint16_t ticks);
