// The ODT command exchange.
#include "console/odt.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "console/chars.h"
#include "console/emu_ops.h"
#include "console/progress.h"
#include "console/state.h"
#include "console/terminal.h"
#include "serial/driver.h"

namespace {

// Set when a character could not be sent: the transmitter stayed busy for
// the whole ODT_SEND_TICKS.  Cleared by the next one that goes out.
bool send_failed = false;
// How long the echo of one typed character may take: four clock ticks,
// many character times at any speed a console runs at, and room for a host
// that runs kelmo or the far end late.  The wait ends at the echo, so it
// costs nothing when the target answers.
constexpr int16_t ECHO_TICKS = 4;
// ODT refuses a character it does not know with "?" and its prompt, and
// closes an open location unchanged: typed in place of the rest of a
// command whose echo went wrong, nothing of that command is opened or
// stored.
constexpr uint8_t CH_ABANDON = '?';

// One poll of the exchange was a wait of whole ticks and then a drain that
// ended after a quiet tick.  The waits below end as soon as the answer they
// wait for has arrived; the poll's ticks plus that quiet tick stay as the
// upper bound, so a silent or slow target times out as before.
int16_t poll_bound(int16_t ticks) {
    return int16_t(ticks + 1);
}

bool has_blank(const char* line) {
    return std::strchr(line, ' ') != nullptr;
}

// The octal number after the first slash of line into *word; *word is left
// as it was when there is no slash (or no number after it).
void read_after_slash(const char* line, uint16_t* word) {
    const char* slash = std::strchr(line, '/');
    if (slash != nullptr) odt_scan_octal16(slash + 1, word);
}

// ---- what a wait waits for ---------------------------------------------------

bool received_since(const void* arg) {
    return term_received != *static_cast<const uint32_t*>(arg);
}

// ODT has finished answering what was sent when the count was taken: the
// last character since is the blank after a location's contents or the
// "@" of its prompt.  (ODT sends nothing more until it is typed at.)
bool answer_settled(const void* arg) {
    return received_since(arg) && (term_last_received == ' ' || term_last_received == '@');
}

// The echo of a typed character: what arrives before it (the rest of an
// earlier answer still on its way) is shown and captured as usual.  Each
// character waits for its own echo, so one the target lost is an echo that
// never comes.
struct EchoWait {
    uint32_t before;
    uint8_t c;
};
// The echo is among the characters received since the character was sent
// (the last TERM_RECENT of them): it may be followed at once by more output,
// as when G starts a program that prints.
bool echo_back(const void* arg) {
    const EchoWait* w = static_cast<const EchoWait*>(arg);
    const uint32_t since = term_received - w->before;
    for (uint32_t k = 1; k <= since && k <= TERM_RECENT; ++k)
        if ((term_recent[(term_received - k) % TERM_RECENT] & 0x7F) == w->c) return true;
    return false;
}

bool line_changed(const void* arg) {
    return cur_line != *static_cast<char* const*>(arg);
}

bool at_fresh_prompt(const void*) {
    return line_len > 0 && cur_line[0] == '@';
}

// The capture shows ODT at a prompt it sent last, nothing typed since.
bool at_prompt_now() {
    return !term_line_stale && line_len == 1 && cur_line[0] == '@' && term_last_received == '@';
}

bool prompt_arrived(const void* arg) {
    return received_since(arg) && at_prompt_now();
}

// The capture shows a location ODT opened, its contents' blank the last
// thing received: nothing was typed into it.
bool at_open_location() {
    return !term_line_stale && term_last_received == ' ' && line_len > 0 &&
           cur_line[line_len - 1] == ' ' && std::memchr(cur_line, '/', line_len) != nullptr;
}

// ---- typing --------------------------------------------------------------------

// Back to the prompt after a command was given up: the refused character,
// then ODT's new line and its prompt.
// ODT answers at once; a poll's bound is ample, and a silent line costs no
// more than that.
void abandon() {
    char* const saved = cur_line;
    odt_put(CH_ABANDON);
    if (odt_pump_until(line_changed, &saved, poll_bound(2)))
        odt_pump_until(at_fresh_prompt, nullptr, poll_bound(2));
}

// Why a wait for ODT's answer ended without it: the user stopped the
// command, the line could not take a character, or the PDP-11 was silent.
OdtResult why_unanswered() {
    if (progress_stopped()) return ODT_STOPPED;
    if (send_failed) return ODT_LINE_GONE;
    return ODT_NO_ANSWER;
}

}  // namespace

int16_t odt_put(uint8_t c) {
    const int16_t r = com_send(console_port.base, c, ODT_SEND_TICKS);
    send_failed = r != 0;
    return r;
}

bool odt_line_gone() {
    return send_failed;
}

const char* odt_result_text(OdtResult r) {
    switch (r) {
        case ODT_DONE:
            return "done";
        case ODT_NO_ANSWER:
            return "no answer from the PDP-11";
        case ODT_STOPPED:
            return "stopped";
        case ODT_REFUSED:
            return "refused by ODT";
        case ODT_LINE_GONE:
            return "the line is gone";
        case ODT_ELSEWHERE:
            return "ODT opened another address";
    }
    return "";
}

OdtResult odt_type(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        const uint8_t c = uint8_t(*p);
        // A line end is answered, not echoed as typed: the caller waits for
        // what ODT makes of it.
        if (c == CH_LF || c == CH_CR) {
            odt_put(c);
            continue;
        }
        const EchoWait w{term_received, uint8_t(c & 0x7F)};
        odt_put(c);
        if (!odt_pump_until(echo_back, &w, ECHO_TICKS)) {
            const OdtResult why = why_unanswered();
            abandon();
            return why;
        }
    }
    return ODT_DONE;
}

OdtResult odt_type_direct(const char* text, char* echo, int16_t size) {
    term_mark_stale();  // what ODT answers now bypasses the capture
    int16_t n = 0;
    bool ok = true;
    for (const char* p = text; *p != '\0' && ok; ++p) {
        const uint8_t c = uint8_t(*p);
        odt_put(c);
        // What arrives before a later echo is the rest of an earlier
        // answer.  Before the first one it means the far end was still
        // sending when the text began: given up, so that what it sent is
        // not taken for the answer.
        const bool first = p == text;
        ok = false;
        for (int k = 0; k < ODT_ANSWER_READS && !ok; ++k) {
            const int16_t e = com_read(&console_port, ECHO_TICKS);
            if (e < 0) break;
            ok = (e & 0x7F) == (c & 0x7F);
            if (!ok && first) break;
        }
        if (ok && n < size - 1) echo[n++] = char(c);
    }
    if (size > 0) echo[n] = '\0';
    if (ok) return ODT_DONE;
    const OdtResult why = why_unanswered();
    // Given up: the refused character, and ODT's answer to it and whatever
    // else was coming read and dropped up to a quiet tick (ODT answers at
    // once), at most as many characters as one drain takes.
    odt_put(CH_ABANDON);
    for (int k = 0; k < ODT_PUMP_MAX; ++k)
        if (com_read(&console_port, 1) == -1) break;
    return why;
}

// Polled, nothing takes received characters off the UART while com_delay
// spins: it holds one character (sixteen with its FIFO on), and the rest of
// ODT's answer, which comes at the line's full rate while the console waits,
// overruns and is lost.  So the polled wait keeps draining into the capture
// until its time is up.  The capture sees the same characters the drain
// after the wait would have shown, only taken as they come.
void odt_wait(uint16_t ticks) {
    if (console_port.irq != 0) {
        com_delay(ticks);
        return;
    }
    uint32_t start = 0, now = 0;
    com_ticks(&start);
    for (;;) {
        com_ticks(&now);
        if (com_ticks_between(start, now) >= int32_t(ticks)) break;
        odt_pump(0);
    }
}

void odt_poll(uint16_t ticks) {
    odt_wait(ticks);
    odt_pump(1);
}

void odt_send(const char* text, uint8_t flags) {
    if (odt_type(text) != 0) return;  // given up: nothing more of it goes out
    if (flags & ODT_SEND_CR) odt_put('\r');
    if (flags & ODT_SEND_DRAIN) odt_pump(4);
}

OdtResult odt_prompt() {
    char* const saved = cur_line;
    odt_put('\r');
    if (!odt_pump_until(line_changed, &saved, 10 * poll_bound(2))) return why_unanswered();
    odt_pump_until(at_fresh_prompt, nullptr, 3);
    return ODT_DONE;
}

OdtResult odt_ready() {
    if (emu_active()) return emu_ready();
    odt_pump(0);  // what has arrived is looked at first
    if (at_prompt_now()) return ODT_DONE;
    const uint32_t before = term_received;
    // Nothing on the line yet (a line just ended), a location open with
    // nothing typed, or what kelmo's own direct reads left (a location
    // open, a prompt, an 11/03 waiting on a silent address; never a value
    // half typed): a carriage return is all it takes.
    const bool plain = term_line_stale || line_len == 0 || at_open_location();
    odt_put(plain ? CH_CR : CH_ABANDON);
    return odt_pump_until(prompt_arrived, &before, 10 * poll_bound(2)) ? ODT_DONE
                                                                       : why_unanswered();
}

const char* odt_dialect_name() {
    const OdtRow* row = term_dialect();
    return row != nullptr ? row->name : "";
}

int16_t odt_command(const char* text) {
    int16_t result = -1;
    const size_t len = std::strlen(text);
    const char last = len > 0 ? text[len - 1] : '\0';
    const bool steps = last == '\n';  // a line feed moves ODT to a new line anyway
    // A command that opens a location can be typed again from the prompt
    // the abandoned one left; a value typed into an open location cannot
    // (that location was closed unchanged).
    const bool opens = last == '/';
    const uint32_t before = term_received;
    int16_t typed = odt_type(text);
    // Typed once more only when the target answered at all: a silent line
    // gets the prompt's carriage return and no second try.
    if (typed != 0 && opens && term_received != before) typed = odt_type(text);
    if (typed != 0) {
        odt_prompt();
        return -1;
    }
    // The line the echo went into; the rest of an earlier answer still on
    // its way may have ended the line that was current before.
    char* const saved = cur_line;
    const uint32_t sent = term_received;
    for (int i = 0; i < 10; ++i) {
        odt_pump_until(answer_settled, &sent, poll_bound(2));
        if (!steps && cur_line != saved) break;
        if (has_blank(saved)) {
            result = 0;
            break;
        }
    }
    if (!steps && cur_line != saved) result = 1;
    if (result == -1) odt_prompt();
    return result;
}

int16_t odt_read_words(uint32_t addr, int16_t count, uint16_t* dest) {
    if (emu_active()) {
        uint16_t words[64];
        const int16_t n = count < 64 ? count : 64;
        const int16_t got = int16_t(emu_read_block(words, int16_t(2 * n), addr, nullptr) / 2);
        if (dest != nullptr)
            for (int16_t i = 0; i < got; ++i)
                dest[i] = words[i];
        return got > 0 ? got : -2;
    }
    if (odt_ready() != 0) return -2;

    char text[16];
    std::snprintf(text, sizeof text, "%" PRIo32 "/", addr);
    if (odt_command(text) != 0 || cur_line[0] != '@') return -2;
    if (dest != nullptr) read_after_slash(cur_line, &dest[0]);

    int16_t i = 1;
    bool refused = false;
    while (i < count) {
        char* const saved = cur_line;
        const uint32_t sent = term_received;
        odt_put('\n');
        odt_pump_until(line_changed, &saved, int16_t(6 * poll_bound(1)));
        bool blank = false;
        for (int k = 0; k < 10; ++k) {
            if (cur_line == saved) break;
            odt_pump_until(answer_settled, &sent, poll_bound(2));
            if (has_blank(saved)) {
                blank = true;
                break;
            }
        }
        if (cur_line == saved || !blank) break;  // the location did not answer
        if (std::strchr(prev_line, '?') != nullptr) {
            refused = true;
            break;
        }
        if (dest != nullptr) read_after_slash(cur_line, &dest[i]);
        ++i;
    }
    if (i > 1 && !refused) odt_prompt();  // closes the last open location
    return i;
}
