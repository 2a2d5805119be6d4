#include "host/conio.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "host/restore.h"

namespace {

const ConsoleInput* g_input = nullptr;

enum class TermState { Unknown, NotTerminal, Ready };
TermState g_state = TermState::Unknown;
struct termios g_saved;

// The terminal is set and put back only by the foreground process group: a
// background job that touched it would be stopped with SIGTTOU (and one
// that read it with SIGTTIN), so in the background there are no keys.
bool in_foreground() {
    return tcgetpgrp(STDIN_FILENO) == getpgrp();
}

void restore_terminal(void*) {
    // At exit the program may have been moved to the background; putting
    // the terminal back must not stop it there.  (Async-signal-safe.)
    struct sigaction ignore = {};
    struct sigaction old = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGTTOU, &ignore, &old);
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    sigaction(SIGTTOU, &old, nullptr);
}

// Puts standard input into the mode kbhit needs, once, and says whether
// keys can be read now.
bool prepare_terminal() {
    if (g_state == TermState::Unknown) {
        if (!isatty(STDIN_FILENO)) {
            g_state = TermState::NotTerminal;
        } else if (!in_foreground()) {
            return false;  // ask again on the next call
        } else if (tcgetattr(STDIN_FILENO, &g_saved) != 0) {
            g_state = TermState::NotTerminal;
        } else {
            struct termios t = g_saved;
            t.c_lflag &= ~(ICANON | ECHO);
            t.c_cc[VMIN] = 1;
            t.c_cc[VTIME] = 0;
            if (tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0) {
                host_restore_add(restore_terminal, nullptr);
                g_state = TermState::Ready;
            } else {
                g_state = TermState::NotTerminal;
            }
        }
    }
    return g_state == TermState::Ready && in_foreground();
}

// How long the rest of an escape sequence may take to follow its ESC.
constexpr int kSequenceGapMs = 30;

int read_byte(int timeout_ms) {
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    if (timeout_ms >= 0 && poll(&p, 1, timeout_ms) <= 0) return -1;
    unsigned char c;
    return read(STDIN_FILENO, &c, 1) == 1 ? c : -1;
}

// The scan code DOS gives for a key that a terminal sends as an escape
// sequence (ESC [ or ESC O, then parameters, then the final byte), 0 when
// the key is not known.
int sequence_scan_code(int intro, const char* params, int final) {
    struct Key {
        char intro;
        const char* params;
        char final;
        int scan;
    };
    static const Key keys[] = {
        {'[', "", 'A', 0x48},   {'[', "", 'B', 0x50},   {'[', "", 'C', 0x4D},
        {'[', "", 'D', 0x4B},   {'[', "", 'H', 0x47},   {'[', "", 'F', 0x4F},
        {'O', "", 'A', 0x48},   {'O', "", 'B', 0x50},   {'O', "", 'C', 0x4D},
        {'O', "", 'D', 0x4B},   {'O', "", 'H', 0x47},   {'O', "", 'F', 0x4F},
        {'O', "", 'P', 0x3B},   {'O', "", 'Q', 0x3C},   {'O', "", 'R', 0x3D},
        {'O', "", 'S', 0x3E},   {'[', "1", '~', 0x47},  {'[', "7", '~', 0x47},
        {'[', "4", '~', 0x4F},  {'[', "8", '~', 0x4F},  {'[', "2", '~', 0x52},
        {'[', "3", '~', 0x53},  {'[', "5", '~', 0x49},  {'[', "6", '~', 0x51},
        {'[', "11", '~', 0x3B}, {'[', "12", '~', 0x3C}, {'[', "13", '~', 0x3D},
        {'[', "14", '~', 0x3E}, {'[', "15", '~', 0x3F}, {'[', "17", '~', 0x40},
        {'[', "18", '~', 0x41}, {'[', "19", '~', 0x42}, {'[', "20", '~', 0x43},
        {'[', "21", '~', 0x44}, {'[', "23", '~', 0x85}, {'[', "24", '~', 0x86},
    };
    for (const Key& k : keys) {
        if (k.intro == intro && k.final == final && std::strcmp(k.params, params) == 0)
            return k.scan;
    }
    return 0;
}

// The scan code of ALT with a letter or digit (ESC before the key, as
// terminals send Meta), 0 for other keys.
int alt_scan_code(int c) {
    static const char rows[] = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0zxcvbnm";
    if (c == 0) return 0;
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    for (int i = 0; i < int(sizeof rows) - 1; ++i) {
        if (rows[i] == c) return 0x10 + i;
    }
    if (c >= '1' && c <= '9') return 0x78 + (c - '1');
    if (c == '0') return 0x81;
    return 0;
}

// Scan code still to be given by getch after the 0 of a key without a
// character, or -1.
int g_pending_scan = -1;

// Reads one key from the terminal as DOS getch gives it.
int read_key() {
    if (g_pending_scan >= 0) {
        int scan = g_pending_scan;
        g_pending_scan = -1;
        return scan;
    }
    int c = read_byte(-1);
    if (c != 27) return c;
    int next = read_byte(kSequenceGapMs);
    if (next < 0) return 27;  // ESC by itself
    if (next == '[' || next == 'O') {
        char params[8] = {};
        size_t n = 0;
        int b;
        // Parameter and intermediate bytes, then the final byte.
        while ((b = read_byte(kSequenceGapMs)) >= 0x20 && b < 0x40) {
            if (n + 1 < sizeof params) params[n++] = char(b);
        }
        if (b < 0 && n == 0) {
            g_pending_scan = alt_scan_code(next);  // ALT-O or ALT-[ by itself
        } else {
            g_pending_scan = b >= 0x40 && b <= 0x7E ? sequence_scan_code(next, params, b) : 0;
        }
    } else {
        g_pending_scan = alt_scan_code(next);
    }
    return 0;
}

}  // namespace

void host_set_console_input(const ConsoleInput* input) {
    g_input = input;
}

int kbhit() {
    if (g_input && g_input->kbhit) return g_input->kbhit();
    if (!prepare_terminal()) return 0;
    if (g_pending_scan >= 0) return 1;
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) ? 1 : 0;
}

int getch() {
    if (g_input && g_input->getch) return g_input->getch();
    if (!prepare_terminal()) return -1;
    return read_key();
}

int getche() {
    int c = getch();
    if (c >= 0) {
        std::putchar(c);
        std::fflush(stdout);
    }
    return c;
}
