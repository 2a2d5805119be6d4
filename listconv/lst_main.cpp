// The framlet program: options, the line loop with its ESC check, plain
// mode, and the choice between a listing and a tape.
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/conio.h"
#include "host/report.h"
#include "host/textfile.h"
#include "listconv/listconv.h"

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

// Whether the file starts as a tape does.  False when it cannot be read
// (the text reading says why).
bool file_is_tape(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    uint8_t first[1];
    const bool tape = std::fread(first, 1, 1, f) == 1 && lst_is_tape(first, 1);
    std::fclose(f);
    return tape;
}

// Plain mode takes text: a byte that no text holds (NUL, a control
// character other than the blanks and line ends) means the file is neither
// a listing, a tape nor a file of load lines.  Reading stops at a DOS end of
// file (Ctrl-Z), as the text reading does.  Gives the offset of the first
// such byte, or -1.
long first_binary_byte(const char* path, uint8_t* byte) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return -1;
    long offset = 0, found = -1;
    int c;
    while (found < 0 && (c = std::fgetc(f)) != EOF && c != 0x1A) {
        const bool blank = c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
        if ((c < 0x20 && !blank) || c == 0x7F) {
            found = offset;
            *byte = uint8_t(c);
        }
        ++offset;
    }
    std::fclose(f);
    return found;
}

bool read_binary(const char* path, std::vector<uint8_t>* data) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        data->insert(data->end(), chunk, chunk + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// Macro list mode over the open listing; the output goes to out.
int convert_listing(FILE* in, const char* name, FILE* out, bool go_line) {
    LstListing listing;
    lst_listing_begin(&listing, out, name);
    int status = LST_EXIT_OK;
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t len;
    while ((len = getline(&line, &capacity, in)) >= 0) {
        if (lst_esc_pressed()) {
            status = LST_EXIT_STOPPED;
            break;
        }
        if (lst_convert_line(&listing, line, size_t(len)) == LST_LINE_REFUSED) {
            if (listing.refused_flag == 'G') {
                std::fprintf(stderr,
                             "framlet: %s: line %" PRId32
                             " refers to a global symbol (flag G) whose value the linker "
                             "fills in: the listing does not hold the words to load\n",
                             name, listing.refused_line);
            } else {
                std::fprintf(stderr,
                             "framlet: %s: line %" PRId32
                             " is relocatable (flag '): its addresses are not load "
                             "addresses; convert the linked program's absolute image (.LDA) "
                             "or assemble the code in an absolute section (.ASECT)\n",
                             name, listing.refused_line);
            }
            status = LST_EXIT_BAD_INPUT;
            break;
        }
    }
    std::free(line);
    if (status == LST_EXIT_OK && std::ferror(in)) {
        std::fprintf(stderr, "framlet: error reading %s: %s\n", name, std::strerror(errno));
        return LST_EXIT_NO_FILE;
    }
    // Stopped, the listing ends where it was left: no byte completed, no go
    // line.
    if (status != LST_EXIT_OK) return status;
    lst_listing_finish(&listing, go_line);
    if (listing.code_lines == 0) {
        std::fprintf(stderr, "framlet: %s: no code line found: not a MACRO-11 listing?\n", name);
        status = LST_EXIT_BAD_INPUT;
    }
    return status;
}

int convert_tape(const char* name, FILE* out, bool go_line) {
    std::vector<uint8_t> data;
    if (!read_binary(name, &data)) {
        std::fprintf(stderr, "framlet: error reading %s: %s\n", name, std::strerror(errno));
        return LST_EXIT_NO_FILE;
    }
    LstWriter writer;
    lst_writer_begin(&writer, out, name);
    return lst_convert_tape(&writer, data.data(), data.size(), go_line);
}

}  // namespace

bool lst_esc_pressed() {
    if (!kbhit()) return false;
    int c = getch();
    // A key without a character comes as 0 (or 0xE0) and then its scan code.
    if ((c == 0 || c == 0xE0) && kbhit()) getch();
    return c == kEsc;
}

int lst_main(int argc, char** argv, FILE* out) {
    // -h or --help anywhere: the usage, whatever else is given.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") != 0 && std::strcmp(argv[i], "-h") != 0) continue;
        std::fputs(
            "Usage: framlet FILE [-s# | -l] [-b] [-n]\n"
            "Turns a MACRO-11 listing, an absolute loader tape or a file of load\n"
            "lines into the command file kelmo's ALT-U uploads, on standard output.\n"
            "\n"
            "  -s#        skip the first # characters of each line (default 7)\n"
            "  -l         FILE is a MACRO-11 listing\n"
            "  -b         FILE is an absolute loader (paper tape) image\n"
            "  -n         no go line\n"
            "  -h, --help this text\n"
            "  --version  the version\n",
            out);
        std::fflush(out);
        return LST_EXIT_OK;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        host_print_version(out, "framlet");
        return LST_EXIT_OK;
    }
    if (argc < 2) {
        std::fputs("\nusage: framlet <filename> [-s#  || -l]", out);
        std::fputs("\n-s# skips 1st # chars in output, default is 7", out);
        std::fputs("\n-l (mutually exclusive of above, converst macro list file", out);
        std::fputs("\n-b absolute loader (paper tape) image, also found by its content", out);
        std::fputs("\n-n no go line from the listing's .END or the tape's start address", out);
        std::fflush(out);
        return LST_EXIT_OK;
    }
    FILE* in = host_fopen_text(argv[1]);
    if (!in) {
        const std::string message =
            std::string("failed to open file ") + argv[1] + ": " + std::strerror(errno);
        host_error("framlet", message.c_str());
        return LST_EXIT_NO_FILE;
    }

    int16_t skip = kDefaultSkip;
    bool macro_list = false;
    bool tape = false;
    bool go_line = true;
    bool said_something = false;
    for (int i = 2; i < argc; ++i) {
        const char* arg = argv[i];
        const int option = arg[0] == '-' ? std::tolower(static_cast<unsigned char>(arg[1])) : 0;
        int16_t n = 0;
        if (option == 's' && read_decimal(arg + 2, &n) && n > 0) {
            skip = n;
            macro_list = false;
            std::fprintf(out, "\nskipping 1st %d chars if not a comment line", int(n));
            said_something = true;
        } else if (option == 's') {
            std::fprintf(stderr,
                         "framlet: %s: not a number of characters from 1 to 32767; %d kept\n", arg,
                         int(skip));
        } else if (option == 'l') {
            macro_list = true;
            std::fputs("\nforcing macro list file conversion", out);
            said_something = true;
        } else if (option == 'b') {
            tape = true;
        } else if (option == 'n') {
            go_line = false;
        } else {
            std::fprintf(stderr, "framlet: unknown option '%s' ignored (framlet -h lists them)\n",
                         arg);
        }
    }
    if (!tape) tape = file_is_tape(argv[1]);
    uint8_t byte = 0;
    const long binary = tape || macro_list ? -1 : first_binary_byte(argv[1], &byte);
    if (binary >= 0) {
        std::fprintf(stderr,
                     "framlet: %s: byte 0x%02X at offset %ld is no text: not a MACRO-11 "
                     "listing, a paper tape or a file of load lines\n",
                     argv[1], unsigned(byte), binary);
        std::fclose(in);
        return LST_EXIT_BAD_INPUT;
    }
    // Converted lines begin with their own line end; plain lines do not, so
    // end the message line to keep the first load line whole.
    if (said_something && !macro_list && !tape) std::fputc('\n', out);

    int status = LST_EXIT_OK;
    if (tape || macro_list) {
        // The conversion is kept until it is complete, so that a refused
        // listing or a broken tape leaves nothing to upload by mistake.
        char* converted = nullptr;
        size_t size = 0;
        FILE* buffer = open_memstream(&converted, &size);
        if (!buffer) {
            std::fprintf(stderr, "framlet: %s\n", std::strerror(errno));
            std::fclose(in);
            return LST_EXIT_NO_FILE;
        }
        status = tape ? convert_tape(argv[1], buffer, go_line)
                      : convert_listing(in, argv[1], buffer, go_line);
        std::fclose(buffer);
        if (status == LST_EXIT_OK || status == LST_EXIT_STOPPED) {
            std::fwrite(converted, 1, size, out);
        }
        std::free(converted);
    } else {
        char* line = nullptr;
        size_t capacity = 0;
        ssize_t len;
        while ((len = getline(&line, &capacity, in)) >= 0) {
            if (lst_esc_pressed()) {
                status = LST_EXIT_STOPPED;
                break;
            }
            copy_plain_line(out, skip, line, size_t(len));
        }
        std::free(line);
        if (status == LST_EXIT_OK && std::ferror(in)) {
            std::fprintf(stderr, "framlet: error reading %s: %s\n", argv[1], std::strerror(errno));
            status = LST_EXIT_NO_FILE;
        }
    }
    std::fclose(in);
    if (std::fflush(out) != 0 || std::ferror(out)) {
        std::fprintf(stderr, "framlet: error writing the output: %s\n", std::strerror(errno));
        status = LST_EXIT_NO_FILE;
    }
    return status;
}
