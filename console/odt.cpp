// The ODT command exchange.
#include "console/odt.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "console/terminal.h"
#include "serial/driver.h"

namespace {

constexpr int16_t SEND_TICKS = 4;

uint32_t ticks_now() {
    uint32_t t = 0;
    com_ticks(&t);
    return t;
}

int32_t ticks_between(uint32_t from, uint32_t to) {
    int32_t elapsed = int32_t(to - from);
    if (elapsed < 0) elapsed += int32_t(COM_TICKS_PER_DAY);  // midnight passed
    return elapsed;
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

}  // namespace

void odt_put(uint8_t c) {
    com_send(console_port.base, c, SEND_TICKS);
}

// Polled, nothing takes received characters off the UART while com_delay
// spins: it holds one character (sixteen with its FIFO on), and the rest of
// ODT's answer, which comes at the line's full rate while the console waits,
// overruns and is lost.  So the polled wait keeps draining into the capture
// until its time is up.  The capture sees the same characters the drain
// after the wait would have shown, only taken as they come.  (What arrives
// while a text is being sent is not read until the text is out; an 8250,
// which has no FIFO, loses all but the last character of such an echo.)
void odt_wait(uint16_t ticks) {
    if (console_port.irq != 0) {
        com_delay(ticks);
        return;
    }
    const uint32_t start = ticks_now();
    while (ticks_between(start, ticks_now()) < int32_t(ticks))
        odt_pump(0);
}

void odt_poll(uint16_t ticks) {
    odt_wait(ticks);
    odt_pump(1);
}

void odt_send(const char* text, uint8_t flags) {
    for (const char* p = text; *p != '\0'; ++p)
        odt_put(uint8_t(*p));
    if (flags & ODT_SEND_CR) odt_put('\r');
    if (flags & ODT_SEND_DRAIN) odt_pump(4);
}

int16_t odt_prompt() {
    const char* saved = cur_line;
    odt_put('\r');
    for (int i = 0; i < 10 && cur_line == saved; ++i)
        odt_poll(2);
    if (cur_line == saved) return 1;
    for (int i = 0; i < 3 && cur_line[0] != '@'; ++i)
        odt_pump(1);
    return 0;
}

int16_t odt_command(const char* text) {
    int16_t result = -1;
    const char* saved = cur_line;
    const size_t len = std::strlen(text);
    const char last = len > 0 ? text[len - 1] : '\0';
    const bool steps = last == '\n';  // a line feed moves ODT to a new line anyway
    odt_send(text, 0);
    for (int i = 0; i < 10; ++i) {
        odt_poll(2);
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
    const bool at_fresh_prompt = line_len == 1 && cur_line[0] == '@';
    if (!at_fresh_prompt && odt_prompt() != 0) return -2;

    char text[16];
    std::snprintf(text, sizeof text, "%" PRIo32 "/", addr);
    if (odt_command(text) != 0 || cur_line[0] != '@') return -2;
    if (dest != nullptr) read_after_slash(cur_line, &dest[0]);

    int16_t i = 1;
    bool refused = false;
    while (i < count) {
        const char* saved = cur_line;
        odt_put('\n');
        for (int k = 0; k < 6 && cur_line == saved; ++k)
            odt_poll(1);
        bool blank = false;
        for (int k = 0; k < 10; ++k) {
            if (cur_line == saved) break;
            odt_poll(2);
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
