// kbhit/getch on the host terminal: nothing when standard input is not a
// terminal; on a terminal, keys are seen without blocking, the terminal is
// put back as found, and a program in the background is never stopped.
#include "host/conio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <string>

#include "host/restore.h"

namespace {

// Runs body in a child process and gives its exit status (-1 when it did
// not exit; -2 when it was stopped, which is then ended).
int in_child(int (*body)(), int stdin_fd = -1) {
    pid_t pid = fork();
    if (pid == 0) {
        if (stdin_fd >= 0) dup2(stdin_fd, 0);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -2;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int no_keys() {
    // Several looks, and getch must not wait either.
    for (int i = 0; i < 3; ++i) {
        if (kbhit() != 0) return 1;
    }
    return getch() == -1 ? 0 : 2;
}

}  // namespace

TEST(pc_base_conio, NoKeysWhenStdinIsNoTerminal) {
    int null = open("/dev/null", O_RDONLY);
    EXPECT_EQ(in_child(no_keys, null), 0);
    close(null);

    // A pipe with bytes waiting in it holds no keys either.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "\x1b\x1b", 2), 2);
    EXPECT_EQ(in_child(no_keys, p[0]), 0);
    close(p[0]);
    close(p[1]);
}

namespace {

// Child side of the terminal test: runs on the slave of a pseudo-terminal
// as its controlling terminal.  Exit 0 when every check holds.
int terminal_child() {
    struct termios before;
    if (tcgetattr(0, &before) != 0) return 10;
    if (kbhit() != 0) return 11;  // nothing typed yet
    struct termios during;
    tcgetattr(0, &during);
    if (during.c_lflag & (ICANON | ECHO)) return 12;
    if (!(during.c_lflag & ISIG)) return 13;  // Ctrl-C still works
    if (write(1, "R", 1) != 1) return 14;     // ready for the key
    for (int i = 0; i < 5000 && !kbhit(); ++i)
        usleep(1000);
    if (getch() != 'k') return 15;
    if (kbhit() != 0) return 16;
    host_restore_all();  // what the exit path runs
    struct termios after;
    tcgetattr(0, &after);
    if (after.c_lflag != before.c_lflag) return 17;
    return 0;
}

// A process of the same session that is not in the foreground.
int background_child() {
    setpgid(0, 0);
    int hit = kbhit();
    return hit == 0 && getch() == -1 ? 0 : 20;
}

// Keys as the terminal sends them and what getch gives for them.
struct KeyCase {
    const char* bytes;
    int first;
    int second;  // -1: a key with a character, one getch
};
const KeyCase kKeys[] = {
    {"\x1b", 27, -1},       // ESC by itself
    {"\x1b[A", 0, 0x48},    // up
    {"\x1bOB", 0, 0x50},    // down, application mode
    {"\x1b[3~", 0, 0x53},   // Del
    {"\x1b[24~", 0, 0x86},  // F12
    {"\x1bOP", 0, 0x3B},    // F1
    {"\x1bx", 0, 0x2D},     // ALT-X (Meta)
    {"\x1b[1;5A", 0, 0},    // ctrl-up: not known, still one key
    {"k", 'k', -1},
};

int keys_child() {
    if (kbhit() != 0) return 40;
    int index = 0;
    for (const KeyCase& k : kKeys) {
        if (write(1, "R", 1) != 1) return 41;
        for (int i = 0; i < 5000 && !kbhit(); ++i)
            usleep(1000);
        if (getch() != k.first) return 100 + index;  // which key went wrong
        ++index;
        if (k.second >= 0) {
            if (!kbhit()) return 43;  // the scan code is waiting
            if (getch() != k.second) return 44;
        }
        if (kbhit()) return 45;  // nothing left of the sequence
    }
    return 0;
}

int run_on_pty(int (*body)(), int keys_to_send) {
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) _exit(body());
    if (pid < 0) return -3;
    for (int i = 0; i < keys_to_send; ++i) {
        char c = 0;
        if (read(master, &c, 1) != 1 || c != 'R') return -4;
        const char* bytes = keys_to_send == 1 ? "k" : kKeys[i].bytes;
        if (write(master, bytes, std::strlen(bytes)) != ssize_t(std::strlen(bytes))) return -5;
    }
    int status = 0;
    waitpid(pid, &status, WUNTRACED);
    close(master);
    if (WIFSTOPPED(status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -2;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int background_in_session() {
    // Inside the pseudo-terminal's session: a background member must not
    // be stopped (SIGTTOU) by kbhit or getch.
    pid_t pid = fork();
    if (pid == 0) _exit(background_child());
    int status = 0;
    waitpid(pid, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return 30;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 31;
}

}  // namespace

TEST(pc_base_conio, KeysOnATerminalAndTerminalPutBack) {
    EXPECT_EQ(run_on_pty(terminal_child, 1), 0);
}

TEST(pc_base_conio, KeysWithoutCharacterComeAsDosGivesThem) {
    EXPECT_EQ(run_on_pty(keys_child, int(std::size(kKeys))), 0);
}

TEST(pc_base_conio, BackgroundProcessIsNotStopped) {
    EXPECT_EQ(run_on_pty(background_in_session, 0), 0);
}
