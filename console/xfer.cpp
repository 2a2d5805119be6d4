// The transfer program's host side (see console/xfer.h).
#include "console/xfer.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "console/chars.h"
#include "console/emu_ops.h"
#include "console/odt.h"
#include "console/odt_ops.h"
#include "console/state.h"
#include "console/terminal.h"
#include "console/xfer_image.h"
#include "serial/driver.h"
#include "serial/line.h"

namespace {

constexpr int16_t BREAK_CHARS = 2;
constexpr int TRIES = 8;  // sends of one request before giving up
// Of one bootstrap command: its dump and load are checked only as a whole,
// and on a line that damages one character in a thousand most of them fail.
constexpr int BOOT_TRIES = 24;
constexpr uint16_t XFER_VERSION = 1;  // what the program's hello reports
constexpr uint32_t TICK_US = 54925;

enum Stage : uint8_t {
    STAGE_IDLE,  // nothing of ours in the PDP-11
    STAGE_ODT,   // the bootstrap typed in (or partly), not running
    STAGE_BOOT,  // the bootstrap runs
    STAGE_MAIN,  // the frame part runs
};

Stage stage = STAGE_IDLE;
uint16_t area_base = 0;
XferEncoding encoding = XFER_SEVEN_BIT;
uint8_t next_seq = 1;
uint32_t resends = 0;
uint32_t char_us = 1042;  // one character time, from the UART
// The area's old contents: the bootstrap's words as ODT showed them, the
// region below it as the bootstrap sent it.
uint16_t old_words[512];
bool boot_old_known = false;    // old_words of the bootstrap's words
bool region_old_known = false;  // old_words of the region
bool region_changed = false;    // the bootstrap has stored into the region
int boot_typed = 0;             // bootstrap words typed through ODT so far
uint16_t placed_at = 0;         // --loader-at, 0 for the default place
bool program_silent = false;    // the frame part stopped answering (not even a hello)
bool boot_parts_back = false;   // the frame part put back the bootstrap's unused parts
bool boot_ran = false;          // the bootstrap was started (it may have stored in the region)
// Signs that the line changes or loses characters, seen in this session:
// typing that had to be done again, resent frames, words that read back
// wrong.  From the first one on, old contents are read twice.
uint32_t line_trouble = 0;
XferEncoding encoding_of_seq = XFER_SEVEN_BIT;  // the encoding the hello's SEQ was chosen for

const XferImage* img() {
    return xfer_image();
}

int boot_words() {
    return (img()->length - img()->boot) / 2;
}
int boot_code_words() {
    return img()->boot_code / 2;
}

// The progress row: "upload (binary, 2 resends) 120/4096 words at 455/s,
// 0:14 left".
void start_moving(XferProgress* p) {
    if (p == nullptr || p->moving) return;
    p->moving = true;
    progress_begin(&p->since);
    p->done_then = p->done;
}

void show_progress(XferProgress* p, uint32_t more) {
    if (p == nullptr) return;
    start_moving(p);
    p->done += more;
    char what[64];
    std::snprintf(what, sizeof what, "%s (%s)", p->what, xfer_how());
    const uint32_t ticks = progress_ticks(&p->since);
    char unit[40];
    if (ticks > 0)
        std::snprintf(unit, sizeof unit, "words at %" PRIu32 "/s",
                      uint32_t(uint64_t(p->done - p->done_then) * 1193182 / 65536 / ticks));
    else
        std::snprintf(unit, sizeof unit, "words");
    // The time left from the pace of the transfer itself (the words all
    // move after the program is in: done_then is 0).
    progress_count(&p->since, what, p->done, p->total, unit);
}

// ---- the line, raw ---------------------------------------------------------

int16_t ticks_for_chars(uint32_t chars) {
    const uint64_t us = uint64_t(chars) * char_us;
    return int16_t(2 + (us + TICK_US - 1) / TICK_US);
}

bool send_raw(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (com_send(console_port.base, p[i], ODT_SEND_TICKS) != 0) return false;
    return true;
}

bool send_char(uint8_t c) {
    return send_raw(&c, 1);
}

// Drops what is waiting and whatever comes within a tick; with quiet, when
// nothing more is on its way (the far end has answered in full), only what
// is waiting.
void drain(bool quiet = false) {
    for (int i = 0; i < ODT_PUMP_MAX; ++i)
        if (com_read(&console_port, quiet ? 0 : 1) < 0) break;
}

// ---- the bootstrap's text ---------------------------------------------------------

bool boot_command(uint8_t nibble) {
    const uint8_t text[2] = {XFER_SYNC, xfer_nibble_char(nibble)};
    return send_raw(text, 2);
}

// Waits for marker, skipping anything before it, for at most ticks.
bool boot_marker(uint8_t marker, int16_t ticks) {
    uint32_t start = 0, now = 0;
    com_ticks(&start);
    for (;;) {
        const int16_t c = com_read(&console_port, 1);
        if (c >= 0 && (c & 0177) == marker) return true;
        if (c >= 0 && (c & 0177) == '?') return false;  // a count it did not take
        com_ticks(&now);
        if (com_ticks_between(start, now) > ticks) return false;
    }
}

// n bytes as the bootstrap sends them (two characters, 0100 + nibble),
// each marked valid when both of its characters are nibble characters.
// False only when the characters stop coming.
bool boot_reading(uint8_t* out, bool* valid, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = 0;
        valid[i] = true;
        for (int half = 0; half < 2; ++half) {
            const int16_t c = com_read(&console_port, ticks_for_chars(8));
            if (c < 0) return false;
            if ((c & 0160) != 0100) valid[i] = false;
            b = uint8_t(b << 4 | (c & 017));
        }
        out[i] = b;
    }
    return true;
}

bool boot_check(uint16_t want) {
    uint8_t got[2];
    bool valid[2];
    if (!boot_marker('=', ticks_for_chars(16)) || !boot_reading(got, valid, 2) || !valid[0] ||
        !valid[1])
        return false;
    return xfer_word(got) == want;
}

// Whether the bootstrap is there: a load of nothing, which it answers with
// "=" and a check of 0; an ODT that came back instead refuses each of the
// few characters with "?".
bool boot_alive() {
    const uint8_t none[4] = {xfer_nibble_char(0), xfer_nibble_char(0), xfer_nibble_char(0),
                             xfer_nibble_char(0)};
    for (int t = 0; t < 3; ++t) {
        if (t > 0) ++line_trouble;
        drain(t == 0);
        if (!boot_command(XFER_BOOT_LOAD) || !send_raw(none, 4)) return false;
        if (boot_check(0)) return true;
    }
    return false;
}

// Before a bootstrap command is sent again: counted, and the bootstrap
// asked whether it is still there.
bool boot_again() {
    ++resends;
    ++line_trouble;
    return boot_alive();
}

// Byte by byte the value most of m readings agree on (where they are
// valid); false while some byte has no such value (no valid reading, only
// one of several, or a tie).
bool vote(const uint8_t (*seen)[1026], const bool (*valid)[1026], int m, size_t n, uint8_t* out) {
    for (size_t p = 0; p < n; ++p) {
        int best = 0;
        bool tie = false;
        for (int i = 0; i < m; ++i) {
            if (!valid[i][p]) continue;
            int count = 0;
            for (int j = 0; j < m; ++j)
                count += valid[j][p] && seen[j][p] == seen[i][p];
            if (count > best) {
                best = count;
                out[p] = seen[i][p];
                tie = false;
            } else if (count == best && seen[i][p] != out[p]) {
                tie = true;
            }
        }
        // One reading alone stands only while it is the only one (its check
        // then decides); among several, a value needs two that show it, or a
        // byte one reading spoiled (not a nibble character) would be taken
        // from another reading that the line changed within the nibbles.
        if (best < (m > 1 ? 2 : 1) || tie) return false;
    }
    return true;
}

// The old contents of the region, sent by the bootstrap.  A long dump on a
// noisy line seldom comes whole, so the readings that came in step (every
// character there, the check after them) are kept, and each byte is taken
// as most of them show it; what they agree on must match its check.
bool boot_dump() {
    const size_t n = img()->region;
    constexpr int KEEP = 5;
    static uint8_t seen[KEEP][1026];
    static bool valid[KEEP][1026];
    static uint8_t bytes[1026];
    int kept = 0;
    for (int t = 0; t < BOOT_TRIES; ++t) {
        if (t > 0 && !boot_again()) return false;
        drain(true);
        if (!boot_command(XFER_BOOT_DUMP)) return false;
        uint8_t* r = seen[kept % KEEP];
        bool* v = valid[kept % KEEP];
        // A character lost puts the check out of step: that reading goes.
        if (!boot_marker('!', ticks_for_chars(8)) || !boot_reading(r, v, n) ||
            !boot_marker('=', ticks_for_chars(16)) || !boot_reading(r + n, v + n, 2))
            continue;
        ++kept;
        if (!vote(seen, valid, kept < KEEP ? kept : KEEP, n + 2, bytes)) continue;
        if (xfer_word(bytes + n) != xfer_check_bytes(0, bytes, n)) continue;
        for (size_t w = 0; w < n / 2; ++w)
            old_words[w] = xfer_word(bytes + 2 * w);
        region_old_known = true;
        return true;
    }
    return false;
}

// Stores words (from the area's start) through the bootstrap.
bool boot_load(const uint16_t* words, size_t n_words) {
    static uint8_t text[4 + 4 * 1024];
    static uint8_t bytes[1024];
    for (size_t w = 0; w < n_words; ++w)
        xfer_put_word(bytes + 2 * w, words[w]);
    const size_t n = 2 * n_words;
    uint8_t count[2];
    xfer_put_word(count, uint16_t(n));
    size_t len = 0;
    len += xfer_put_nibbles(count[0], text + len);
    len += xfer_put_nibbles(count[1], text + len);
    for (size_t i = 0; i < n; ++i)
        len += xfer_put_nibbles(bytes[i], text + len);
    for (int t = 0; t < BOOT_TRIES; ++t) {
        if (t > 0 ? !boot_again() : !boot_alive()) return false;
        drain(true);
        region_changed = true;
        if (!boot_command(XFER_BOOT_LOAD) || !send_raw(text, len)) return false;
        if (boot_check(xfer_check_bytes(0, bytes, n))) return true;
    }
    return false;
}

// ---- frames -------------------------------------------------------------------

bool hello();
bool hello_ok(const XferFrame& f);
uint8_t inert_seq();

// The bootstrap's jump to the frame part, which greets in the 7-bit
// encoding.  The jump goes again while the bootstrap still answers (the
// jump or its key lost on the way); when it no longer does, the frame part
// may run with its greeting lost, and a hello asks it.  Afterwards the
// stage is the frame part's unless the bootstrap is known to wait still.
bool jump() {
    XferDecoder d;
    for (int t = 0; t < BOOT_TRIES; ++t) {
        if (t > 0) {
            ++resends;
            ++line_trouble;
            if (!boot_alive()) {
                stage = STAGE_MAIN;
                return hello();
            }
        }
        drain(true);
        xfer_decoder_reset(&d, XFER_SEVEN_BIT);
        // The jump with its key, high nibble first.
        boot_command(XFER_BOOT_JUMP);
        for (int shift = 12; shift >= 0; shift -= 4)
            send_char(xfer_nibble_char(uint8_t(img()->jump_key >> shift)));
        for (int16_t c; (c = com_read(&console_port, ticks_for_chars(32))) >= 0;) {
            if (xfer_decoder_feed(&d, uint8_t(c)) == XFER_DECODE_FRAME && hello_ok(d.frame)) {
                stage = STAGE_MAIN;
                return true;
            }
        }
    }
    return false;
}

// The hello, built of characters ODT refuses (its SEQ chosen for that):
// whether the program answers it now.  Sent before a request goes again,
// so that a frame is never typed at an ODT that has come back.
bool hello() {
    static uint8_t seq = 0;
    if (seq == 0 || encoding_of_seq != encoding) {
        seq = inert_seq();
        encoding_of_seq = encoding;
    }
    if (seq == 0) return false;
    uint8_t text[XFER_MAX_FRAME_CHARS];
    const size_t n = xfer_encode_inert_frame(XFER_HELLO, seq, nullptr, 0, encoding, text);
    XferDecoder d;
    xfer_decoder_reset(&d, encoding);
    drain();
    if (!send_raw(text, n)) return false;
    for (int16_t c; (c = com_read(&console_port, ticks_for_chars(24))) >= 0;) {
        if (xfer_decoder_feed(&d, uint8_t(c)) == XFER_DECODE_FRAME)
            return d.frame.seq == seq && hello_ok(d.frame);
    }
    return false;
}

// The SEQ of the next request: 1 to 0377 in turn (0 is the greeting's).
uint8_t take_seq() {
    const uint8_t seq = next_seq;
    next_seq = uint8_t(next_seq % 0377 + 1);
    return seq;
}

// Sends a request and waits for its reply of type want.  wait_extra:
// ticks the PDP-11 may take before it answers (a checksum of a long
// range).  After a reply that did not come right, the hello comes first,
// then the request again.
int16_t request(uint8_t type, const uint8_t* payload, uint8_t len, uint8_t want, XferFrame* reply,
                int16_t wait_extra = 0) {
    static uint8_t text[XFER_MAX_FRAME_CHARS];
    const uint8_t seq = take_seq();
    const size_t n = xfer_encode_frame(type, seq, payload, len, encoding, text);
    XferDecoder d;
    for (int t = 0; t < TRIES; ++t) {
        if (t > 0) {
            ++resends;
            ++line_trouble;
            if (!hello()) continue;
        }
        xfer_decoder_reset(&d, encoding);
        if (!send_raw(text, n)) return XFER_NO_PROGRAM;
        int16_t wait = int16_t(ticks_for_chars(16) + wait_extra);
        for (;;) {
            const int16_t c = com_read(&console_port, wait);
            if (c < 0) break;  // time-out: send again
            wait = ticks_for_chars(16);
            const XferDecodeResult r = xfer_decoder_feed(&d, uint8_t(c));
            if (r == XFER_DECODE_MORE) continue;
            if (r == XFER_DECODE_BAD) break;
            if (d.frame.type == XFER_NAK) break;
            if (d.frame.seq != seq || d.frame.type != want) continue;  // an older reply
            *reply = d.frame;
            return XFER_OK;
        }
        drain();
    }
    program_silent = true;
    return XFER_NO_PROGRAM;
}

// A write's payload: the address, room for the header check (the encoder
// fills it in), the n words.  Returns its length.
uint8_t write_payload(uint16_t addr, const uint16_t* words, uint32_t n, uint8_t* payload) {
    xfer_put_word(payload, addr);
    xfer_put_word(payload + 2, 0);
    for (uint32_t w = 0; w < n; ++w)
        xfer_put_word(payload + 4 + 2 * w, words[w]);
    return uint8_t(4 + 2 * n);
}

// A read of n words from at as the program streams it: one request, then
// D frames of up to XFER_FRAME_WORDS words one after the other.  A frame
// that does not come right (a wrong check, a gap, a time-out) ends the
// stream (a character between two frames stops the program's sending),
// and the read goes on from the first word missing, after a hello.
// XFER_NO_PROGRAM when no frame gets through in TRIES tries in a row,
// XFER_STOPPED when the user stops it.
int16_t stream_read(uint16_t at, uint16_t* out, uint32_t n, XferProgress* progress) {
    static uint8_t text[XFER_MAX_FRAME_CHARS];
    uint32_t done = 0;
    XferDecoder d;
    for (int failures = 0; done < n;) {
        if (failures > 0) {
            ++resends;
            ++line_trouble;
            // The rest of the stream is stopped by a character between two
            // frames; the hello drains what still comes.
            send_char(XFER_SYNC);
            if (failures > TRIES) break;
            if (!hello()) {
                ++failures;
                continue;
            }
        }
        const uint16_t from = uint16_t(at + 2 * done);
        uint8_t payload[4];
        xfer_put_word(payload, from);
        xfer_put_word(payload + 2, uint16_t(n - done));
        const uint8_t seq = take_seq();
        const size_t chars = xfer_encode_frame(XFER_READ, seq, payload, 4, encoding, text);
        xfer_decoder_reset(&d, encoding);
        if (!send_raw(text, chars)) return XFER_NO_PROGRAM;
        ++failures;
        int16_t wait = ticks_for_chars(16);
        for (;;) {
            const int16_t c = com_read(&console_port, wait);
            if (c < 0) break;  // time-out: what is missing is asked for again
            wait = ticks_for_chars(16);
            const XferDecodeResult r = xfer_decoder_feed(&d, uint8_t(c));
            if (r == XFER_DECODE_MORE) continue;
            if (r == XFER_DECODE_BAD || d.frame.type != XFER_DATA || d.frame.seq != seq) break;
            const uint32_t left = n - done;
            const uint32_t k = left < XFER_FRAME_WORDS ? left : XFER_FRAME_WORDS;
            if (d.frame.len != 2 + 2 * k || xfer_word(d.frame.payload) != uint16_t(at + 2 * done))
                break;
            for (uint32_t w = 0; w < k; ++w)
                out[done + w] = xfer_word(d.frame.payload + 2 + 2 * w);
            done += k;
            failures = 0;
            show_progress(progress, k);
            if (done == n) break;
            if (progress_key() != PROGRESS_GO_ON) {
                send_char(XFER_SYNC);
                drain();
                return XFER_STOPPED;
            }
        }
    }
    if (done == n) return XFER_OK;
    program_silent = true;
    return XFER_NO_PROGRAM;
}

// ---- the link test ------------------------------------------------------------------

// The byte values the test sends: all that the binary encoding sends as
// they are, 0376 last (a line that drops bit 7 makes it a SYNC, which ends
// the test).
int test_values(uint8_t* out) {
    int n = 0;
    for (int v = 1; v < 0400; ++v)
        if (!xfer_escaped(uint8_t(v)) && v != 0376) out[n++] = uint8_t(v);
    out[n++] = 0376;
    return n;
}

bool enter_echo() {
    XferFrame reply;
    return request(XFER_LINK_TEST, nullptr, 0, XFER_ACK, &reply) == XFER_OK;
}

// One value at a time, each sent again (up to three times) when its echo
// does not come or differs: noise does not pass for a 7-bit line.  False
// at the first value that never comes back right.
bool echo_each(const uint8_t* values, int n) {
    bool echoing = true;
    for (int i = 0; i < n; ++i) {
        bool good = false;
        for (int t = 0; t < 3 && !good; ++t) {
            if (!echoing && !(echoing = enter_echo())) return false;
            // After a value that did not come back right, what is still on
            // its way is waited for; otherwise the line is quiet.
            drain(t == 0);
            send_char(values[i]);
            const int16_t c = com_read(&console_port, ticks_for_chars(4));
            good = c == values[i];
            // No echo: the byte was lost, or it ended the test (it became
            // a SYNC on the way).
            if (c < 0) echoing = false;
        }
        if (!good) return false;
    }
    return true;
}

// Every value at the line's rate, the echoes compared at the end; when
// they are not all right, once more one at a time.
bool link_test() {
    uint8_t values[256];
    const int n = test_values(values);
    if (!enter_echo()) return false;
    drain(true);
    int got = 0;
    bool same = true;
    for (int i = 0; i < n; ++i) {
        send_char(values[i]);
        for (int16_t c; (c = com_read(&console_port, 0)) >= 0; ++got)
            same = same && got < n && c == values[got];
    }
    for (int16_t c; got < n && (c = com_read(&console_port, ticks_for_chars(4))) >= 0; ++got)
        same = same && c == values[got];
    same = same && got == n;
    if (!same) {
        ++line_trouble;
        same = echo_each(values, n);
    }
    send_char(XFER_SYNC);  // ends the test
    return same;
}

// The program answers the request in the old encoding and takes the new
// one from the next frame on: when its answer is lost on the way, the
// program may have switched, and then it answers a hello in the new one.
bool set_encoding(XferEncoding e) {
    XferFrame reply;
    const uint8_t b = uint8_t(e);
    if (request(XFER_SET_ENCODING, &b, 1, XFER_ACK, &reply) == XFER_OK) {
        encoding = e;
        return true;
    }
    const XferEncoding old = encoding;
    encoding = e;
    if (hello()) {
        program_silent = false;
        return true;
    }
    encoding = old;
    return false;
}

// ---- ODT ---------------------------------------------------------------------------

bool line_changed(const void* arg) {
    return cur_line != *static_cast<char* const*>(arg);
}

// The location ODT has opened on the current line has shown its contents
// (a blank after the slash, the last thing received).
bool opened(const void*) {
    const char* slash = std::strchr(cur_line, '/');
    return slash != nullptr && std::strchr(slash, ' ') != nullptr && term_last_received == ' ';
}

// What ODT shows for the location at addr: "addr/" and six octal digits
// and a blank, nothing else on the line (a prompt before it aside).  A line
// the line changed on the way seldom passes: false then, and the word is
// opened again.
bool read_opened(uint32_t addr, uint16_t* old) {
    if (!odt_pump_until(opened, nullptr, 6)) return false;
    const char* p = cur_line;
    while (*p == '@' || *p == ' ')
        ++p;
    uint32_t shown_addr = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '7'; ++p, ++digits)
        shown_addr = shown_addr * 8 + uint32_t(*p - '0');
    if (digits == 0 || shown_addr != addr || *p++ != '/') return false;
    uint16_t v = 0;
    for (digits = 0; *p >= '0' && *p <= '7'; ++p, ++digits)
        v = uint16_t(v * 8 + (*p - '0'));
    if (digits != 6 || *p != ' ') return false;
    *old = v;
    return true;
}

// Opens addr at ODT's prompt and reads what it shows.
bool odt_open(uint32_t addr, uint16_t* shown) {
    if (odt_ready() != 0) return false;
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIo32 "/", addr);
    return odt_command(text) == 0 && read_opened(addr, shown);
}

// Deposits values[0..typed) from addr, stepping with line feeds, and
// reads the old contents of count words (typed <= count) as ODT shows them
// before anything is typed into them; the last is closed with a carriage
// return.  With old, check[] holds a reading of the same words taken
// before (a block read): where the two differ, the word is opened once
// more and the reading that two agree on is kept, so that a character the
// line changed does not become an "old contents" put back at the end.  A
// word whose typing fails (an echo that does not come back, a line end
// ODT refused) is opened and typed again, a few times.  *done: the words
// ODT has moved past.
bool odt_deposit_run(uint32_t addr, const uint16_t* values, int typed, int count, uint16_t* old,
                     const uint16_t* check, int* done) {
    constexpr int RETRIES = 6;
    bool known[512] = {};
    *done = 0;
    int i = 0;
    // RETRIES times in a row at most on one word; any word that goes through
    // starts the count again.
    for (int failures = 0, at = 0; failures <= RETRIES; ++failures) {
        if (i != at) {
            at = i;
            failures = 0;
        }
        if (failures > 0) ++line_trouble;
        uint16_t shown = 0;
        if (!odt_open(addr + uint32_t(2 * i), &shown)) continue;
        for (;;) {
            if (old != nullptr && !known[i]) {
                if (check != nullptr && shown != check[i]) {
                    // Two readings differ: a third decides.
                    uint16_t again = 0;
                    odt_put(CH_CR);
                    if (!odt_open(addr + uint32_t(2 * i), &again)) break;
                    if (again != shown && again != check[i]) break;
                    shown = again;
                }
                old[i] = shown;
                known[i] = true;
            }
            char text[24];
            if (i < typed) {
                std::snprintf(text, sizeof text, "%" PRIo16, values[i]);
                if (odt_type(text) != 0) break;  // given up: closed unchanged
            }
            char* const saved = cur_line;
            const bool last = i + 1 == count;
            odt_put(last ? CH_CR : CH_LF);
            if (!odt_pump_until(line_changed, &saved, 6)) break;
            // A line end the line changed on the way is refused: nothing stored.
            if (std::strchr(prev_line, '?') != nullptr) break;
            *done = i + 1;
            if (last) {
                odt_pump_until([](const void*) { return term_last_received == '@'; }, nullptr, 4);
                return true;
            }
            ++i;
            if (!read_opened(addr + uint32_t(2 * i), &shown)) break;
        }
    }
    return false;
}

// Reads n words from addr through ODT into got; a read that breaks off
// goes on from where it stopped.  False when not all came.
bool odt_read(uint32_t addr, uint16_t* got, int n) {
    return odt_read_run(addr, got, uint32_t(n), &line_trouble) == uint32_t(n);
}

// Reads n words back and compares them with want: a word counts as right
// once a reading shows it (a character the line changed spoils a reading,
// not the word), three readings at most.  right[i] says which are.
bool odt_verify(uint32_t addr, const uint16_t* want, int n, bool* right) {
    uint16_t got[512];
    for (int i = 0; i < n; ++i)
        right[i] = false;
    for (int pass = 0; pass < 3; ++pass) {
        if (!odt_read(addr, got, n)) continue;
        bool all = true;
        for (int i = 0; i < n; ++i) {
            right[i] = right[i] || got[i] == want[i];
            all = all && right[i];
        }
        if (all) return true;
    }
    return false;
}

// Types the bootstrap and reads it back; words that do not read back
// right are typed again, twice at most.
bool type_bootstrap(uint32_t at, int* done) {
    const int first = img()->boot / 2;
    const int code = boot_code_words();
    // The old contents are read twice: by a block read first, and as ODT
    // shows each word before its new value is typed.  A line may change its
    // first character during the very first reading, and a digit it changed
    // would otherwise become the "old contents" put back at the end.
    uint16_t first_reading[512];
    if (!odt_read(at, first_reading, boot_words())) return false;
    const bool typed = odt_deposit_run(at, img()->words + first, code, boot_words(),
                                       old_words + first, first_reading, done);
    boot_typed = *done < code ? *done : code;
    boot_old_known = true;  // for every word typed, ODT showed the old one first
    if (!typed) return false;
    bool right[512];
    for (int round = 0; round < 3; ++round) {
        if (odt_verify(at, img()->words + first, code, right)) return true;
        ++line_trouble;
        for (int i = 0; i < code; ++i) {
            int one = 0;
            if (!right[i] && !odt_deposit_run(at + uint32_t(2 * i), img()->words + first + i, 1, 1,
                                              nullptr, nullptr, &one))
                return false;
        }
    }
    return false;
}

// Starts the bootstrap at boot_at with G: the address typed echo by echo,
// then the G, after which the bootstrap's "!" (or, when the line lost it,
// its answer to a load of nothing) says it runs.  A line that loses an
// echo of the address abandons the command, and it is typed again; so is
// a G that did not start it.  From the G on the bootstrap may run: the
// stage says so, so that taking the program out asks it first.
bool start_bootstrap(uint32_t boot_at) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%" PRIo32, boot_at);
    for (int t = 0; t < 4; ++t) {
        if (t > 0) ++line_trouble;
        if (stage == STAGE_BOOT && boot_alive()) return true;
        if (odt_ready() != 0 || odt_type(digits) != 0) continue;
        odt_put('G');
        term_mark_stale();
        stage = STAGE_BOOT;
        boot_ran = true;
        boot_typed = boot_words();  // running, it uses its stack words too
        if (boot_marker('!', ticks_for_chars(16)) || boot_alive()) return true;
    }
    return false;
}

// After a HALT: ODT's halt sequence is drained into the window, and the
// prompt reached.
bool back_at_odt() {
    term_mark_stale();
    odt_pump(2);
    return odt_ready() == 0;
}

// Puts the area's old words back through ODT: the bootstrap's (always),
// the region's when it was changed and could not be put back otherwise.
bool odt_restore(bool region) {
    bool ok = true;
    int done = 0;
    if (region && region_changed && region_old_known) {
        ok = odt_deposit_run(area_base, old_words, img()->region / 2, img()->region / 2, nullptr,
                             nullptr, &done);
        if (ok) region_changed = false;
    }
    if (boot_typed > 0 && boot_old_known) {
        // The bootstrap's words from..to (offsets), those typed in.
        const uint32_t end = uint32_t(img()->boot + 2 * boot_typed);
        auto put_back = [&](uint32_t from, uint32_t to) {
            if (to > end) to = end;
            if (from >= to) return true;
            const int n = int(to - from) / 2;
            return odt_deposit_run(uint32_t(area_base + from), old_words + from / 2, n, n, nullptr,
                                   nullptr, &done);
        };
        if (boot_parts_back) {
            // The transfer program put back the parts its last load and halt
            // do not run.
            ok = put_back(img()->boot_wait, img()->dump_from) && ok;
            ok = put_back(img()->dump_to, img()->length) && ok;
        } else {
            ok = put_back(img()->boot, img()->length) && ok;
        }
    }
    if (ok) boot_typed = 0;
    return ok;
}

// The transfer program puts back the bootstrap's entry and its dump,
// which the last load and the halt do not run: ODT then has fewer words to
// type.  False when it did not (ODT puts them back with the rest).
bool parts_back_through_program() {
    if (!boot_old_known || boot_typed < boot_words()) return false;
    const uint16_t parts[2][2] = {{img()->boot, img()->boot_wait},
                                  {img()->dump_from, img()->dump_to}};
    for (const auto& part : parts) {
        uint8_t payload[XFER_MAX_PAYLOAD];
        const int n = (part[1] - part[0]) / 2;
        if (n > img()->buffer_words) return false;
        const uint8_t len = write_payload(uint16_t(area_base + part[0]), old_words + part[0] / 2,
                                          uint32_t(n), payload);
        XferFrame reply;
        if (request(XFER_WRITE, payload, len, XFER_ACK, &reply) != XFER_OK) return false;
    }
    return true;
}

void report(const char* text) {
    win_print_line(term_win, text);
}

// Reads the area back through ODT and compares each word whose old
// contents are known (known[]) with them; a word that differs is deposited
// again and the whole area read once more, since a character the line
// changed while ODT was typed at may have become a command that changed
// more than the word typed.  A word counts as right once a reading of the
// last round shows it.  The words that still differ are marked in left[];
// returns how many.
constexpr int CONFIRM_MOST = 16;  // words deposited again at most in one round
int confirm_words(const bool* known, bool* left) {
    const int n = img()->length / 2;
    static uint16_t got[512];
    int count = 0;
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < n; ++i)
            left[i] = known[i];
        bool read = false;
        for (int pass = 0; pass < 3; ++pass) {
            if (!odt_read(area_base, got, n)) continue;
            read = true;
            for (int i = 0; i < n; ++i)
                left[i] = left[i] && got[i] != old_words[i];
        }
        count = 0;
        for (int i = 0; i < n; ++i)
            count += left[i];
        // ODT no longer answers, or far more is changed than typing could
        // have spoilt: nothing more is typed at it.
        if (count == 0 || !read || count > CONFIRM_MOST) return count;
        for (int i = 0; i < n; ++i) {
            int one = 0;
            if (left[i])
                odt_deposit_run(uint32_t(area_base + 2 * i), old_words + i, 1, 1, nullptr, nullptr,
                                &one);
        }
        ++line_trouble;
    }
    return count;
}

// Says which words of the area are left changed: their addresses, a line
// of them at a time.
void report_left(const bool* left, int count) {
    char text[96];
    std::snprintf(text, sizeof text,
                  "transfer program: memory left changed, %d word%s not as found:", count,
                  count == 1 ? "" : "s");
    report(text);
    size_t len = 0;
    text[0] = '\0';
    // Two lines of addresses at most, so that the heading stays in view.
    constexpr int SHOWN = 22;
    int shown = 0;
    for (int w = 0; w < img()->length / 2 && shown < SHOWN; ++w) {
        if (!left[w]) continue;
        ++shown;
        len += size_t(std::snprintf(text + len, sizeof text - len, " %06" PRIo32,
                                    uint32_t(area_base + 2 * w)));
        if (len > 70) {
            report(text);
            len = 0;
            text[0] = '\0';
        }
    }
    if (count > shown)
        len += size_t(std::snprintf(text + len, sizeof text - len, " and %d more", count - shown));
    if (len > 0) report(text);
}

// After the area was put back: on a line that has changed or lost
// characters, a deposit typed at ODT may have gone wrong (a digit changed
// on its way, or a character that became an ODT command), so every word
// whose old contents are known is read back through ODT and put right.
// True when the area is confirmed as it was found; otherwise the words
// left changed are reported.
bool confirm_area(int typed) {
    if (line_trouble == 0) return true;  // every deposit echoed as typed
    static bool known[512], left[512];
    const int n = img()->length / 2, boot = img()->boot / 2;
    for (int i = 0; i < n; ++i)
        known[i] = i < boot ? region_old_known : boot_old_known && i < boot + typed;
    const int count = confirm_words(known, left);
    if (count > 0) report_left(left, count);
    if (boot_ran && !region_old_known) {
        // The bootstrap ran, but its dump never came whole: what the line
        // turned into its commands cannot be checked against anything.
        char text[96];
        std::snprintf(text, sizeof text,
                      "transfer program: %06" PRIo16 "-%06" PRIo32
                      " not confirmed as found (its old contents never came)",
                      area_base, uint32_t(area_base + img()->region - 2));
        report(text);
        return false;
    }
    return count == 0;
}

// Back to ODT however far things got, putting back what was changed.
int16_t take_out() {
    bool at_odt = stage == STAGE_ODT || stage == STAGE_IDLE;
    // The bootstrap's words typed in (all of them once it ran), whose old
    // contents go back through ODT.
    const int typed = boot_typed;
    if (stage == STAGE_MAIN && (!program_silent || hello())) {
        boot_parts_back = parts_back_through_program();
        XferFrame reply;
        if (request(XFER_QUIT, nullptr, 0, XFER_ACK, &reply) == XFER_OK) stage = STAGE_BOOT;
    }
    // The quit may have gone through with its answer lost on the way: the
    // bootstrap then waits for its commands.
    if (stage == STAGE_MAIN && boot_alive()) stage = STAGE_BOOT;
    if (stage == STAGE_BOOT) {
        // The region's old contents through the bootstrap; when that fails,
        // through ODT below.
        if (region_changed && region_old_known && boot_load(old_words, img()->region / 2))
            region_changed = false;
        // The halt again while the bootstrap still answers (the command lost
        // on the way).
        for (int t = 0; t < 3 && !at_odt; ++t) {
            if (t > 0 && !boot_alive()) break;
            drain();
            boot_command(XFER_BOOT_HALT);
            at_odt = back_at_odt();
        }
    }
    if (!at_odt) {
        // The program does not answer: a BREAK halts a PDP-11 whose console
        // is set to halt on one.
        com_break(console_port.base, BREAK_CHARS);
        at_odt = back_at_odt();
    }
    stage = STAGE_IDLE;
    if (!at_odt) {
        report("transfer program: no answer, and ODT does not answer a BREAK");
        return XFER_NO_ODT;
    }
    if (!odt_restore(true)) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "transfer program: could not put back all of %06" PRIo16 "-%06" PRIo32,
                      area_base, uint32_t(area_base + img()->length - 2));
        report(text);
        confirm_area(typed);
        return XFER_NO_ODT;
    }
    if (!confirm_area(typed)) return XFER_NO_ODT;
    return XFER_OK;
}

// The hello's SEQ: one whose frame, in the encoding in force, consists of
// characters ODT refuses only.  0 when there is none.
uint8_t inert_seq() {
    uint8_t text[XFER_MAX_FRAME_CHARS];
    for (int s = 1; s < 0400; ++s) {
        if (xfer_encode_inert_frame(XFER_HELLO, uint8_t(s), nullptr, 0, encoding, text) > 0)
            return uint8_t(s);
    }
    return 0;
}

bool hello_ok(const XferFrame& f) {
    return f.type == XFER_HELLO_REPLY && f.len >= 8 && xfer_word(f.payload) == XFER_VERSION &&
           xfer_word(f.payload + 2) == area_base;
}

}  // namespace

const char* xfer_result_text(int16_t result) {
    switch (result) {
        case XFER_OK:
            return "done";
        case XFER_NO_ODT:
            return "ODT did not take the transfer program";
        case XFER_NO_PROGRAM:
            return "no answer from the transfer program";
        case XFER_STOPPED:
            return "stopped";
        default:
            return "not possible through the transfer program";
    }
}

bool xfer_running() {
    return stage == STAGE_MAIN;
}
uint16_t xfer_base() {
    return area_base;
}
uint16_t xfer_length() {
    return img() ? img()->length : 0;
}
const char* xfer_encoding_name() {
    return encoding == XFER_BINARY ? "binary" : "7-bit";
}

const char* xfer_how() {
    static char text[48];
    if (resends == 0)
        std::snprintf(text, sizeof text, "%s", xfer_encoding_name());
    else
        std::snprintf(text, sizeof text, "%s, %" PRIu32 " resend%s", xfer_encoding_name(), resends,
                      resends == 1 ? "" : "s");
    return text;
}
uint32_t xfer_resends() {
    return resends;
}

uint32_t xfer_memory_top() {
    uint16_t w = 0;
    if (odt_read_words(XFER_REACH - 2, 1, &w) == 1) return XFER_REACH;
    // Memory from 0 up: the highest kilobyte whose last word answers.
    uint32_t lo = 0, hi = XFER_REACH / 1024;  // kilobytes: lo answers (or none), hi does not
    if (odt_read_words(1024 - 2, 1, &w) != 1) return 0;
    lo = 1;
    while (hi - lo > 1) {
        const uint32_t mid = (lo + hi) / 2;
        if (odt_read_words(mid * 1024 - 2, 1, &w) == 1)
            lo = mid;
        else
            hi = mid;
    }
    return lo * 1024;
}

uint16_t xfer_default_base() {
    if (img() == nullptr) return 0;
    const uint32_t top = xfer_memory_top();
    if (top < img()->length) return 0;
    return uint16_t(top - img()->length);
}

bool xfer_overlaps(uint16_t base, uint32_t first, uint32_t last) {
    const uint32_t end = uint32_t(base) + xfer_length();
    return first < end && last >= base;
}

int16_t xfer_begin(uint16_t base) {
    // The program ends with a HALT, and behind a console emulator there is
    // no ODT to come back to: everything goes through the console instead.
    if (emu_active()) {
        win_print_line(term_win, "transfer program: not used on a console emulator (its HALT");
        win_print_line(term_win, "at the end would leave no console to come back to)");
        return XFER_REFUSED;
    }
    if (img() == nullptr || (base & 1) || uint32_t(base) + img()->length > XFER_REACH)
        return XFER_REFUSED;
    if (stage != STAGE_IDLE) return XFER_REFUSED;
    area_base = base;
    encoding = XFER_SEVEN_BIT;
    resends = 0;
    boot_old_known = region_old_known = region_changed = false;
    boot_typed = 0;
    program_silent = false;
    boot_parts_back = false;
    boot_ran = false;
    char_us = com_char_time_us(console_port.base);
    if (char_us == 0) char_us = 1;

    // The bootstrap through ODT.
    stage = STAGE_ODT;
    const uint32_t boot_at = uint32_t(base + img()->boot);
    int done = 0;
    progress_line("transfer program: typing the bootstrap through ODT");
    if (!type_bootstrap(boot_at, &done)) {
        take_out();
        return XFER_NO_ODT;
    }
    if (!start_bootstrap(boot_at)) {
        take_out();
        return XFER_NO_PROGRAM;
    }
    progress_line("transfer program: saving the words it goes over");
    if (!boot_dump()) {
        take_out();
        return XFER_NO_PROGRAM;
    }
    progress_line("transfer program: loading");
    if (!boot_load(img()->words, img()->main_code / 2)) {
        take_out();
        return XFER_NO_PROGRAM;
    }
    if (!jump()) {
        take_out();
        return XFER_NO_PROGRAM;
    }
    progress_line("transfer program: testing the line");
    const bool clean = link_test();
    if (clean && !set_encoding(XFER_BINARY)) {
        take_out();
        return XFER_NO_PROGRAM;
    }
    return XFER_OK;
}

int16_t xfer_write(uint16_t addr, const uint16_t* words, uint32_t n, XferProgress* progress) {
    if (stage != STAGE_MAIN) return XFER_REFUSED;
    if ((addr & 1) || uint32_t(addr) + 2 * n > XFER_REACH ||
        (n > 0 && xfer_overlaps(area_base, addr, addr + 2 * n - 2)))
        return XFER_REFUSED;
    const uint32_t per_frame = img()->buffer_words;
    start_moving(progress);
    uint8_t payload[XFER_MAX_PAYLOAD];
    for (uint32_t i = 0; i < n; i += per_frame) {
        const int16_t key = progress_key();
        if (key != PROGRESS_GO_ON) return XFER_STOPPED;
        const uint32_t k = n - i < per_frame ? n - i : per_frame;
        const uint8_t len = write_payload(uint16_t(addr + 2 * i), words + i, k, payload);
        XferFrame reply;
        const int16_t r = request(XFER_WRITE, payload, len, XFER_ACK, &reply);
        if (r != XFER_OK) return r;
        show_progress(progress, k);
    }
    return XFER_OK;
}

int16_t xfer_read(uint16_t addr, uint16_t* words, uint32_t n, XferProgress* progress) {
    if (stage != STAGE_MAIN) return XFER_REFUSED;
    if ((addr & 1) || uint32_t(addr) + 2 * n > XFER_REACH) return XFER_REFUSED;
    start_moving(progress);
    for (uint32_t i = 0; i < n;) {
        const int16_t key = progress_key();
        if (key != PROGRESS_GO_ON) return XFER_STOPPED;
        const uint32_t at = addr + 2 * i;
        if (xfer_overlaps(area_base, at, at)) {  // the area: as it was found
            words[i] = old_words[(at - area_base) / 2];
            ++i;
            show_progress(progress, 1);
            continue;
        }
        // Up to the area, or to the end.
        uint32_t k = n - i;
        if (at < area_base && at + 2 * k > area_base) k = (area_base - at) / 2;
        const int16_t r = stream_read(uint16_t(at), words + i, k, progress);
        if (r != XFER_OK) return r;
        i += k;
    }
    return XFER_OK;
}

int16_t xfer_sum(uint16_t addr, uint32_t n, uint16_t* sum) {
    if (stage != STAGE_MAIN) return XFER_REFUSED;
    if ((addr & 1) || n > 0177777 || uint32_t(addr) + 2 * n > XFER_REACH) return XFER_REFUSED;
    uint8_t payload[4];
    xfer_put_word(payload, addr);
    xfer_put_word(payload + 2, uint16_t(n));
    XferFrame reply;
    // About ten instructions a word, an 11/03's 3 us each.
    const int16_t extra = int16_t(n * 30 / TICK_US + 1);
    const int16_t r = request(XFER_CHECKSUM, payload, 4, XFER_SUM, &reply, extra);
    if (r != XFER_OK) return r;
    if (reply.len != 2) return XFER_NO_PROGRAM;
    *sum = xfer_word(reply.payload);
    return XFER_OK;
}

int16_t xfer_call(uint16_t addr, uint16_t arg, uint32_t wait_ms, uint16_t* result) {
    if (stage != STAGE_MAIN) return XFER_REFUSED;
    if ((addr & 1) || addr >= XFER_REACH) return XFER_REFUSED;
    uint8_t payload[4];
    xfer_put_word(payload, addr);
    xfer_put_word(payload + 2, arg);
    XferFrame reply;
    const uint32_t ticks = wait_ms * 1000 / TICK_US + 1;
    const int16_t extra = int16_t(ticks > 30000 ? 30000 : ticks);
    const int16_t r = request(XFER_GO, payload, 4, XFER_SUM, &reply, extra);
    if (r != XFER_OK) return r;
    if (reply.len != 2) return XFER_NO_PROGRAM;
    *result = xfer_word(reply.payload);
    return XFER_OK;
}

bool xfer_ping() {
    if (stage != STAGE_MAIN) return false;
    char_us = com_char_time_us(console_port.base);
    if (char_us == 0) char_us = 1;
    const bool there = hello();
    program_silent = !there;
    return there;
}

int16_t xfer_end() {
    if (stage == STAGE_IDLE && boot_typed == 0) return XFER_OK;
    return take_out();
}

void xfer_set_place(uint16_t base) {
    placed_at = base;
}

uint16_t xfer_place() {
    return placed_at != 0 ? placed_at : xfer_default_base();
}

void xfer_reset() {
    placed_at = 0;
    line_trouble = 0;
    stage = STAGE_IDLE;
    area_base = 0;
    encoding = XFER_SEVEN_BIT;
    next_seq = 1;
    resends = 0;
    boot_old_known = region_old_known = region_changed = false;
    boot_typed = 0;
    program_silent = false;
    boot_parts_back = false;
    boot_ran = false;
}
