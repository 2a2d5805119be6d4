#include "host/hostterm.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

bool hostterm_enter_raw(int fd, struct termios* saved) {
    if (!isatty(fd) || tcgetattr(fd, saved) != 0) return false;
    // A program started in the background would be stopped by the change;
    // it does not get keys from this terminal instead.
    if (tcgetpgrp(fd) != getpgrp()) return false;
    struct termios t = *saved;
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

void hostterm_restore(int fd, const struct termios* saved) {
    int saved_errno = errno;
    while (tcsetattr(fd, TCSANOW, saved) != 0 && errno == EINTR) {
    }
    errno = saved_errno;
}

bool hostterm_size(int fd, int* cols, int* rows) {
    struct winsize ws {};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
    *cols = ws.ws_col;
    *rows = ws.ws_row;
    return true;
}

bool hostterm_write_all(int fd, const char* data, unsigned long n) {
    int saved_errno = errno;
    bool ok = true;
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A descriptor someone made non-blocking: wait until it
                // takes more, but not for ever.
                struct pollfd p = {fd, POLLOUT, 0};
                if (poll(&p, 1, 1000) > 0) continue;
            }
            ok = false;
            break;
        }
        data += w;
        n -= static_cast<unsigned long>(w);
    }
    errno = saved_errno;
    return ok;
}
