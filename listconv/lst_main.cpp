// The framlet program: options, the line loop with its ESC check, and plain
// mode.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "listconv/listconv.h"
#include "pc/conio.h"
#include "pc/textfile.h"

namespace {

constexpr int kEsc = 27;
constexpr int16_t kDefaultSkip = 7;

// Reads a decimal number as "%d" into a 16-bit int does: white space and a
// sign allowed before the digits.  False when no digit is there or the
// number does not fit.
bool read_decimal(const char* p, int16_t* value) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    int32_t n = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        n = n * 10 + (*p - '0');
        if (n > 32768) return false;
    }
    if (negative) n = -n;
    if (n > INT16_MAX) return false;
    *value = int16_t(n);
    return true;
}

// Plain mode: drops the first skip characters of a line, except that a
// comment line (at most skip blanks, then ";") is written from its ";" on.
void copy_plain_line(FILE* out, int16_t skip, const char* line, size_t len) {
    const size_t n = size_t(skip);
    size_t blanks = 0;
    while (blanks < n && blanks < len && line[blanks] == ' ')
        ++blanks;
    if (blanks < len && line[blanks] == ';') {
        std::fwrite(line + blanks, 1, len - blanks, out);
    } else if (len > n) {
        std::fwrite(line + n, 1, len - n, out);
    }
}

// True when ESC was pressed; any other key is read and dropped.
bool esc_pressed() {
    if (!kbhit()) return false;
    int c = getch();
    // A key without a character comes as 0 (or 0xE0) and then its scan code.
    if ((c == 0 || c == 0xE0) && kbhit()) getch();
    return c == kEsc;
}

}  // namespace

int lst_main(int argc, char** argv, FILE* out) {
    if (argc < 2) {
        std::fputs("\nusage: framlet <filename> [-s#  || -l]", out);
        std::fputs("\n-s# skips 1st # chars in output, default is 7", out);
        std::fputs("\n-l (mutually exclusive of above, converst macro list file", out);
        std::fflush(out);
        return LST_EXIT_OK;
    }
    FILE* in = pc_fopen_text(argv[1]);
    if (!in) {
        std::fprintf(out, "\nfailed to open file %s\n", argv[1]);
        std::fflush(out);
        return LST_EXIT_NO_FILE;
    }

    int16_t skip = kDefaultSkip;
    bool macro_list = false;
    bool said_something = false;
    for (int i = 2; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-') continue;
        const int option = std::tolower(static_cast<unsigned char>(arg[1]));
        int16_t n = 0;
        if (option == 's' && read_decimal(arg + 2, &n) && n > 0) {
            skip = n;
            macro_list = false;
            std::fprintf(out, "\nskipping 1st %d chars if not a comment line", int(n));
            said_something = true;
        } else if (option == 'l') {
            macro_list = true;
            std::fputs("\nforcing macro list file conversion", out);
            said_something = true;
        }
    }
    // Converted list lines begin with their own line end; plain lines do
    // not, so end the message line to keep the first load line whole.
    if (said_something && !macro_list) std::fputc('\n', out);

    int status = LST_EXIT_OK;
    int32_t prev = LST_NONE;
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t len;
    while ((len = getline(&line, &capacity, in)) >= 0) {
        if (esc_pressed()) {
            status = LST_EXIT_STOPPED;
            break;
        }
        if (macro_list) {
            int32_t last = lst_convert_line(out, prev, line, size_t(len));
            if (last != LST_NONE) prev = last;
        } else {
            copy_plain_line(out, skip, line, size_t(len));
        }
    }
    if (status == LST_EXIT_OK && std::ferror(in)) {
        std::fprintf(stderr, "framlet: error reading %s: %s\n", argv[1], std::strerror(errno));
        status = LST_EXIT_NO_FILE;
    }
    std::free(line);
    std::fclose(in);
    if (std::fflush(out) != 0 || std::ferror(out)) {
        std::fprintf(stderr, "framlet: error writing the output: %s\n", std::strerror(errno));
        status = LST_EXIT_NO_FILE;
    }
    return status;
}
