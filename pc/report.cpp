/*
 * Writes a message to a stream and, when that stream is not a terminal, repeats it on stderr
 * behind the program name.
 */
#include "pc/report.h"

#include <unistd.h>

#include <cstring>

bool pc_is_terminal(FILE* out) {
    if (out == stdout) return isatty(STDOUT_FILENO) != 0;
    const int fd = fileno(out);
    return fd >= 0 && isatty(fd) != 0;
}

void pc_report(FILE* out, const char* program, const char* text) {
    std::fputs(text, out);
    std::fflush(out);
    pc_report_also(out, program, text);
}

void pc_report_also(FILE* out, const char* program, const char* text) {
    if (pc_is_terminal(out)) return;
    size_t len = std::strlen(text);
    // Only the outer line breaks go: "\nDisk full\n\n" is repeated as "Disk full", while inner
    // ones stay.
    while (len > 0 && (*text == '\n' || *text == '\r')) {
        ++text;
        --len;
    }
    while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r'))
        --len;
    std::fprintf(stderr, "%s: %.*s\n", program, int(len), text);
    std::fflush(stderr);
}
