// The log file.
#include "console/logfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "console/chars.h"

char log_name[LOG_NAME_MAX + 1] = "kelmo.log";

namespace {

LogHooks hooks{};  // what the program is told; none until it sets them

FILE* log_file = nullptr;
char log_buf[LOG_PIECE + 1];
int16_t log_count = 0;
// Line ends go into the log as CR LF also when the target sends LF CR (the
// 11/03 does): an LF that came without a CR before it is kept back until
// the next character shows whether a CR follows, which then goes before it.
uint8_t log_last = 0;                   // the last character gathered
bool log_lf_held = false;               // log_buf ends in such an LF, not yet written
char open_name[LOG_NAME_MAX + 1] = "";  // the name the open log was opened with

// Tells the program why the log cannot go on, with the C library's reason.
void log_failed(const char* what, int error) {
    char text[LOG_NAME_MAX + 96];
    std::snprintf(text, sizeof text, "%s %s: %s", what, open_name, std::strerror(error));
    if (hooks.problem != nullptr) hooks.problem(text);
}

// Closes the file; false (errno set) when what it still held could not be
// written.
bool close_file() {
    const bool ok = std::fclose(log_file) == 0;
    log_file = nullptr;
    log_count = 0;
    log_lf_held = false;
    if (hooks.closed != nullptr) hooks.closed();
    return ok;
}

// Writes the gathered characters as they are.  The count, not a NUL, says
// where they end, so nothing gathered is lost.  A log that cannot be
// written (a full disk, a lost device) is closed with one message: from
// then on nothing would reach it.
void write_piece() {
    if (log_file == nullptr) {  // closed by a write that failed
        log_count = 0;
        return;
    }
    log_buf[log_count] = '\0';
    const bool written = std::fwrite(log_buf, 1, size_t(log_count), log_file) == size_t(log_count);
    if (!written || std::fflush(log_file) != 0) {
        const int error = errno;
        close_file();
        log_failed("log closed, cannot write", error);
        return;
    }
    log_count = 0;
}

void gather(uint8_t c) {
    log_buf[log_count++] = char(c);
    log_last = c;
    if (c == CH_LF || log_count >= LOG_PIECE) write_piece();
}

// Writes the LF kept back, as it came.
void write_held_lf() {
    if (!log_lf_held) return;
    log_lf_held = false;
    write_piece();
}

}  // namespace

int16_t log_is_open() {
    return log_file != nullptr ? 1 : 0;
}

int16_t log_open(const char* name) {
    if (log_file != nullptr) return 1;
    std::snprintf(open_name, sizeof open_name, "%s", name);
    log_file = std::fopen(name, "ab");
    if (log_file == nullptr) {
        log_failed("cannot open log file", errno);
        return 0;
    }
    log_count = 0;
    log_last = 0;
    log_lf_held = false;
    std::time_t now = std::time(nullptr);
    const char* date = std::ctime(&now);
    std::fprintf(log_file, "\r\n\r\npdp11.log opened %-.24s\r\n\r\n", date != nullptr ? date : "");
    if (std::fflush(log_file) != 0) {
        const int error = errno;
        close_file();
        log_failed("cannot write log file", error);
        return 0;
    }
    if (hooks.opened != nullptr) hooks.opened();
    return 0;
}

int16_t log_close() {
    if (log_file == nullptr) return 1;
    write_held_lf();
    if (log_count > 0) {
        log_put(CH_CR);
        log_put(CH_LF);
    }
    // log_put may have found the file unwritable and closed it already.
    if (log_file == nullptr) return 2;  // closed by a write that failed
    if (!close_file()) {
        log_failed("log closed, cannot write", errno);
        return 2;
    }
    return 0;
}

int16_t log_put(uint8_t c) {
    if (log_file == nullptr) return 1;
    if (log_lf_held && c == CH_CR) {
        log_lf_held = false;
        log_buf[log_count - 1] = char(CH_CR);
        gather(CH_LF);
        return 0;
    }
    write_held_lf();
    if (log_file == nullptr) return 1;  // that write failed: the log is closed
    if (c == CH_BS || c == CH_DEL) {
        if (log_count == 0) return 1;  // what is written stays written
        --log_count;
        log_last = log_count > 0 ? uint8_t(log_buf[log_count - 1]) : 0;
        return 0;
    }
    if (c == CH_LF && log_last != CH_CR) {
        // Room for the CR that may go before it.
        if (log_count >= LOG_PIECE - 1) write_piece();
        log_buf[log_count++] = char(c);
        log_last = c;
        log_lf_held = true;
        return 0;
    }
    gather(c);
    return 0;
}

void log_set_name(const char* name) {
    std::snprintf(log_name, sizeof log_name, "%s", name);
}

void log_reset() {
    if (log_file != nullptr) std::fclose(log_file);
    log_file = nullptr;
    log_count = 0;
    log_buf[0] = '\0';
    log_last = 0;
    log_lf_held = false;
    open_name[0] = '\0';
    std::snprintf(log_name, sizeof log_name, "%s", "kelmo.log");
    hooks = LogHooks{};
}

void log_set_hooks(const LogHooks* h) {
    hooks = h != nullptr ? *h : LogHooks{};
}
