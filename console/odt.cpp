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

// One poll: wait, then show and capture whatever arrived.
void poll(uint16_t ticks) {
    com_delay(ticks);
    odt_pump(1);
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
        poll(2);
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
        poll(2);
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
            poll(1);
        bool blank = false;
        for (int k = 0; k < 10; ++k) {
            if (cur_line == saved) break;
            poll(2);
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
