/*
 * Routes messages to standard error without spoiling a screen drawn in the same terminal. The
 * report functions pass on to host_error what did not go to a terminal. host_error remembers lines
 * meant for a terminal and holds them back while screen_on is set; host_error_screen(false) then
 * writes them out. Notices take that path too, and are also queued for the program to fetch.
 */
#include "host/report.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

// The messages written to a terminal, and whether the screen draws there.
// Never freed: messages may come from exit handlers.
std::vector<std::string>* shown_on_terminal = nullptr;
bool screen_on = false;

// The notices that came while the screen was drawn, for the window.
std::deque<std::string>* notices = nullptr;

}  // namespace

bool host_is_terminal(FILE* out) {
    if (out == stdout) return isatty(STDOUT_FILENO) != 0;
    // A stream with no descriptor behind it gives -1 and counts as no terminal.
    const int fd = fileno(out);
    return fd >= 0 && isatty(fd) != 0;
}

void host_report(FILE* out, const char* program, const char* text) {
    std::fputs(text, out);
    std::fflush(out);
    host_report_also(out, program, text);
}

void host_report_also(FILE* out, const char* program, const char* text) {
    if (!host_is_terminal(out)) host_error(program, text);
}

void host_error(const char* program, const char* text) {
    // Only the ends are trimmed: "\r\nlost\n" from program x becomes "x: lost\n", while line ends
    // inside the text stay.
    size_t len = std::strlen(text);
    while (len > 0 && (*text == '\n' || *text == '\r')) {
        ++text;
        --len;
    }
    while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r'))
        --len;
    std::string line = std::string(program) + ": " + std::string(text, len) + "\n";
    if (isatty(STDERR_FILENO)) {
        // The line is remembered even when it is also printed now, because the screen's first
        // frame may clear it away. When standard error is not a terminal nothing is kept and the
        // line is written at once, screen or not.
        if (shown_on_terminal == nullptr) shown_on_terminal = new std::vector<std::string>;
        shown_on_terminal->push_back(line);
        if (screen_on) return;
    }
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void host_notice(const char* text) {
    if (screen_on) {
        if (notices == nullptr) notices = new std::deque<std::string>;
        // Making room before adding keeps the queue at 8 or fewer: the ninth notice pushes out the
        // first.
        if (notices->size() >= size_t(HOST_NOTICES_KEPT)) notices->pop_front();
        notices->push_back(text);
    }
    host_error(program_invocation_short_name, text);
}

bool host_take_notice(char* text, int size) {
    // With no room for even the terminator the notice stays queued. Otherwise it is removed whole,
    // and what was cut off is lost.
    if (notices == nullptr || notices->empty() || size <= 0) return false;
    std::snprintf(text, size_t(size), "%s", notices->front().c_str());
    notices->pop_front();
    return true;
}

void host_error_screen(bool on) {
    screen_on = on;
    if (on || shown_on_terminal == nullptr) return;
    for (const std::string& line : *shown_on_terminal)
        std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    // Emptied so that a later end of the screen does not repeat these lines.
    shown_on_terminal->clear();
}

void host_print_version(FILE* out, const char* program) {
    std::fprintf(out, "%s (Tamsery PDP11 tools) Beta 2\n", program);
    std::fflush(out);
}
