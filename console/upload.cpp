// Upload from a command file.
#include "console/upload.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "console/odt.h"
#include "console/terminal.h"
#include "pc/conio.h"
#include "pc/textfile.h"
#include "screen/vid.h"

namespace {

constexpr uint32_t NO_ADDRESS = 0xFFFFFFFFu;
constexpr int CH_BS = 8;
constexpr int CH_CR = 13;
constexpr int CH_LF = 10;
constexpr int CH_ESC = 27;
constexpr int CH_DEL = 127;

// odt_command takes a store as answered when the line that was open holds a
// blank, and that line shows the location's old contents with its blank
// before anything is typed: a target that has gone quiet would seem to take
// every value.  ODT takes the value by moving on to the next location on a
// new line, so the store is confirmed only once the line has changed, with
// the same wait a line feed of odt_read_words allows.  A target that answers
// has changed the line within the first poll of odt_command, so this costs
// nothing then.  0 when ODT moved on, -1 when it did not.
int16_t confirm_store(const char* open_line) {
    constexpr int STEP_POLLS = 6;
    for (int i = 0; i < STEP_POLLS && cur_line == open_line; ++i)
        odt_poll(1);
    return cur_line == open_line ? -1 : 0;
}

void echo(const char* s) {
    std::fputs(s, stdout);
    std::fflush(stdout);
}

}  // namespace

int16_t upload_read_line(char* buf, int16_t size) {
    int16_t n = 0;
    for (;;) {
        const int c = getch();
        if (c < 0) break;  // no more input
        if (c == 0) {      // a key without a character: drop its scan code too
            getch();
            continue;
        }
        if (c == CH_CR || c == CH_LF) break;
        if (c == CH_ESC) {
            while (n > 0) {
                echo("\b \b");
                --n;
            }
            break;
        }
        if (c == CH_BS || c == CH_DEL) {
            if (n > 0) {
                --n;
                echo("\b \b");
            }
            continue;
        }
        if (c < 32 || n >= size - 1) {
            echo("\a");  // not text, or no room left
            continue;
        }
        buf[n++] = char(c);
        const char one[2] = {char(c), '\0'};
        echo(one);
    }
    buf[n] = '\0';
    return n;
}

int16_t cmd_upload() {
    uint32_t upload_addr = NO_ADDRESS;
    int16_t error = 0;
    char line[UPLOAD_LINE_SIZE];
    char text[24];

    win_put_char(term_win, '\r');
    win_put_char(term_win, '\r');
    echo("command file name: ");
    upload_read_line(line, UPLOAD_LINE_SIZE);
    win_put_char(term_win, '\r');
    if (line[0] == '\0') return 0;

    FILE* file = pc_fopen_text(line);
    if (file == nullptr) {
        win_print_line(term_win, "failed to open input file");
        return -1;
    }

    while (std::fgets(line, UPLOAD_LINE_SIZE, file) != nullptr) {
        if (error != 0) break;
        if (kbd_peek() != 0 && (kbd_read() & 0xFF) == CH_ESC) break;

        const char* p = line;
        while (*p == ' ' && p < line + UPLOAD_LINE_SIZE)
            ++p;
        if (*p == ';') continue;
        if (*p == '!') {
            if (cur_line[0] != '@') odt_prompt();
            uint32_t go = 0;
            if (odt_scan_octal32(p + 1, &go) == 0) continue;
            upload_addr = go;
            std::snprintf(text, sizeof text, "%" PRIo32 "G", upload_addr);
            odt_send(text, ODT_SEND_DRAIN);
            std::fclose(file);
            return 1;
        }

        uint32_t number = 0;
        if (odt_scan_octal32(line, &number) == 0) continue;
        if (char* comment = std::strchr(line, ';')) *comment = '\0';

        uint16_t value = 0;
        if (const char* slash = std::strchr(line, '/')) {
            // A slash with no number after it names no value; storing the
            // previous line's value there would be wrong.
            if (odt_scan_octal16(slash + 1, &value) == 0) {
                win_print_line(term_win, "Upload error, value required");
                break;
            }
            if (upload_addr == NO_ADDRESS || upload_addr != number) {
                upload_addr = number;
                if (cur_line[0] != '@') odt_prompt();  // closes the open location
                std::snprintf(text, sizeof text, "%" PRIo32 "/", upload_addr);
                error = odt_command(text);
            }
        } else if (cur_line[0] != '@' && std::strchr(cur_line, ' ') != nullptr) {
            value = uint16_t(number);  // into the location ODT shows open
        } else {
            win_print_line(term_win, "Upload error, address required");
            break;
        }

        std::snprintf(text, sizeof text, "%" PRIo16 "%c", value, '\n');
        if (error == 0) {
            const char* open_line = cur_line;
            error = odt_command(text);
            if (error == 0) error = confirm_store(open_line);
            if (error == 0) upload_addr += 2;
        }
        if (error != 0) win_print_line(term_win, "Upload error");
    }
    if (cur_line[0] != '@') odt_prompt();
    std::fclose(file);
    return error;
}
