// The host terminal's two halves on a pseudo-terminal: the screen drawn
// from plain cells into the terminal that standard output is, with
// standard output taken over and given back; and key bytes read raw from
// standard input, the terminal put back as found.  Each check runs in a
// child whose controlling terminal is the pseudo-terminal's slave.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/screen_out.h"
#include "host/term_keys.h"

namespace {

// Runs body in a child on a new pseudo-terminal; every byte the child
// writes to it is kept in *shown.  send, when set, is written to the
// terminal once the child has written 'R'.  The child's exit status, or
// -1 when it did not exit.
int run_on_pty(int (*body)(), std::string* shown, const char* send = nullptr) {
    int master = -1;
    struct winsize ws {};
    ws.ws_col = 80;
    ws.ws_row = 25;
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) _exit(body());
    if (pid < 0) return -3;
    // Until the child has closed the slave (read gives EIO), bounded.
    for (int i = 0; i < 1000; ++i) {
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        shown->append(buf, size_t(n));
        if (send != nullptr && shown->find('R') != std::string::npos) {
            if (write(master, send, std::strlen(send)) != ssize_t(std::strlen(send))) break;
            send = nullptr;
        }
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(master);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- the screen ----------------------------------------------------------

std::string written;  // what standard output got while it was taken

void keep_written(const char* data, size_t n) {
    written.append(data, n);
}

// Row 0 says "PAGE" in attribute 7, everything else blank; the cursor at
// row 1, column 2.
void page_source(ScreenImage* img) {
    for (auto& row : img->cells)
        for (uint16_t& cell : row)
            cell = 0x0720;
    const char* text = "PAGE";
    for (int c = 0; text[c] != 0; ++c)
        img->cells[0][c] = uint16_t(0x0700 | uint8_t(text[c]));
    img->cursor_row = 1;
    img->cursor_col = 2;
    img->cursor_visible = true;
}

int screen_child() {
    if (!host_screen_attach(page_source, keep_written)) return 10;
    if (!host_screen_attached()) return 11;
    if (host_screen_attach(page_source, keep_written)) return 12;  // attached already
    std::printf("to the writer");
    if (written != "to the writer") return 13;
    // The first step sees the change; the frame is drawn when it is due.
    if (host_screen_next_event_ns() != 0) return 14;
    host_screen_step(0);
    const uint64_t due = host_screen_next_event_ns();
    if (due == 0 || due == UINT64_MAX) return 15;
    host_screen_step(due);
    if (host_screen_next_event_ns() != UINT64_MAX) return 16;  // nothing more to draw
    host_screen_detach();
    if (host_screen_attached()) return 17;
    written.clear();
    std::printf("X");
    std::fflush(stdout);
    if (!written.empty()) return 18;  // standard output is its own again
    return 0;
}

int not_a_terminal_child() {
    int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) return 20;
    if (host_screen_attach(page_source, keep_written)) return 21;
    std::printf("to the file");
    return written.empty() ? 0 : 22;
}

}  // namespace

TEST(host_screen, DrawsTheCellsItIsGivenAndGivesStandardOutputBack) {
    std::string shown;
    ASSERT_EQ(run_on_pty(screen_child, &shown), 0) << shown;
    // The first frame clears the terminal and draws the cells; the last one
    // leaves default colours and the cursor visible at the screen's cursor,
    // and standard output goes on from there.
    const size_t page_at = shown.find("PAGE");
    ASSERT_NE(page_at, std::string::npos) << shown;
    EXPECT_LT(shown.find("\033[2J"), page_at);
    EXPECT_EQ(shown.find("to the writer"), std::string::npos)
        << "taken stdout reached the terminal";
    const std::string end = "\033[0m\033[2;3H\033[?25hX";
    ASSERT_GE(shown.size(), end.size());
    EXPECT_EQ(shown.substr(shown.size() - end.size()), end) << shown;
}

TEST(host_screen, NothingAttachedWhenStandardOutputIsNoTerminal) {
    std::string shown;
    EXPECT_EQ(run_on_pty(not_a_terminal_child, &shown), 0);
}

TEST(host_screen, StandardOutputIntoAWriterAndBack) {
    written.clear();
    std::fflush(stdout);
    FILE* before = stdout;
    ASSERT_TRUE(host_stdout_take(keep_written));
    EXPECT_FALSE(host_stdout_take(keep_written)) << "taken already";
    std::printf("line %d\n", 1);
    std::puts("two");
    host_stdout_give_back();
    EXPECT_EQ(stdout, before);
    EXPECT_EQ(written, "line 1\ntwo\n");
    host_stdout_give_back();  // nothing taken: nothing happens
    EXPECT_EQ(stdout, before);
}

namespace {

// ---- the keys --------------------------------------------------------------

int keys_child() {
    struct termios before;
    if (tcgetattr(STDIN_FILENO, &before) != 0) return 30;
    if (host_keys_open() || host_keys_wait_fd() != -1) return 31;
    if (!host_keys_attach()) return 32;
    if (host_keys_attach()) return 33;  // attached already
    struct termios during;
    tcgetattr(STDIN_FILENO, &during);
    if (during.c_lflag & (ICANON | ECHO | ISIG)) return 34;
    if (host_keys_wait_fd() != STDIN_FILENO) return 35;
    uint8_t buf[16];
    if (host_keys_read(buf, sizeof buf) != 0) return 36;  // nothing typed: no wait
    if (write(STDOUT_FILENO, "R", 1) != 1) return 37;
    std::string got;
    for (int i = 0; i < 5000 && got.size() < 3; ++i) {
        size_t n = host_keys_read(buf, sizeof buf);
        got.append(reinterpret_cast<const char*>(buf), n);
        if (n == 0) usleep(1000);
    }
    // Ctrl-C and CR arrive as bytes, untranslated.
    if (got != std::string("\x03\rk")) return 38;
    host_keys_detach();
    struct termios after;
    tcgetattr(STDIN_FILENO, &after);
    if (after.c_lflag != before.c_lflag || after.c_iflag != before.c_iflag) return 39;
    if (host_keys_open() || host_keys_wait_fd() != -1) return 40;
    return host_keys_read(buf, sizeof buf) == 0 ? 0 : 41;
}

int keys_not_a_terminal_child() {
    int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, STDIN_FILENO) < 0) return 50;
    if (host_keys_attach()) return 51;
    return host_keys_wait_fd() == -1 ? 0 : 52;
}

}  // namespace

TEST(host_keys, RawBytesFromTheTerminalAndTheTerminalPutBack) {
    std::string shown;
    EXPECT_EQ(run_on_pty(keys_child, &shown, "\x03\rk"), 0) << shown;
}

TEST(host_keys, NothingAttachedWhenStandardInputIsNoTerminal) {
    std::string shown;
    EXPECT_EQ(run_on_pty(keys_not_a_terminal_child, &shown), 0);
}
