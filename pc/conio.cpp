/*
 * Answers kbhit, getch and getche from the installed ConsoleInput where it supplies the function,
 * otherwise from standard input, which the first such call switches out of line mode.
 */
#include "pc/conio.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "pc/restore.h"

namespace {

const ConsoleInput* g_input = nullptr;

enum class TermState { Unknown, NotTerminal, Ready };
TermState g_state = TermState::Unknown;
struct termios g_saved;

void restore_terminal(void*) { tcsetattr(STDIN_FILENO, TCSANOW, &g_saved); }

// Puts standard input into the mode kbhit needs, once.
bool prepare_terminal() {
    if (g_state == TermState::Unknown) {
        // Set before the attempt, so a failure in any step below is final and later calls do not
        // retry.
        g_state = TermState::NotTerminal;
        if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &g_saved) == 0) {
            struct termios t = g_saved;
            // Without ICANON a key can be read before Enter is pressed.
            t.c_lflag &= ~(ICANON | ECHO);
            t.c_cc[VMIN] = 1;
            t.c_cc[VTIME] = 0;
            if (tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0) {
                pc_restore_add(restore_terminal, nullptr);
                g_state = TermState::Ready;
            }
        }
    }
    return g_state == TermState::Ready;
}

}  // namespace

void pc_set_console_input(const ConsoleInput* input) { g_input = input; }

int kbhit() {
    if (g_input && g_input->kbhit) return g_input->kbhit();
    if (!prepare_terminal()) return 0;
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    // The zero timeout makes poll return at once instead of waiting for a key.
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) ? 1 : 0;
}

int getch() {
    if (g_input && g_input->getch) return g_input->getch();
    if (!prepare_terminal()) return -1;
    // Unsigned, so byte 0xFF returns 255 and not the -1 of end of input or error.
    unsigned char c;
    return read(STDIN_FILENO, &c, 1) == 1 ? c : -1;
}

int getche() {
    int c = getch();
    if (c >= 0) {
        std::putchar(c);
        std::fflush(stdout);
    }
    return c;
}
