// Standard input as the keyboard: raw mode, bytes read as they come, the
// terminal's settings put back.
#include "host/term_keys.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "host/hostterm.h"
#include "host/restore.h"

namespace {

bool attached = false;
bool input_ended = false;
struct termios saved_termios;
int restore_handle = -1;

void restore_terminal(void*) {
    hostterm_restore(STDIN_FILENO, &saved_termios);
}

}  // namespace

bool host_keys_attach() {
    if (attached) return false;
    if (!hostterm_enter_raw(STDIN_FILENO, &saved_termios)) return false;
    restore_handle = host_restore_add(restore_terminal, nullptr);
    if (restore_handle < 0) {  // it could not be put back at exit: leave it as it was
        hostterm_restore(STDIN_FILENO, &saved_termios);
        return false;
    }
    attached = true;
    input_ended = false;
    return true;
}

void host_keys_detach() {
    if (!attached) return;
    attached = false;
    if (restore_handle >= 0) host_restore_run(restore_handle);
    restore_handle = -1;
}

bool host_keys_open() {
    return attached && !input_ended;
}

int host_keys_wait_fd() {
    return host_keys_open() ? STDIN_FILENO : -1;
}

size_t host_keys_read(uint8_t* buf, size_t cap) {
    if (!host_keys_open() || cap == 0) return 0;
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return 0;
    if (p.revents & POLLIN) {
        ssize_t n = read(STDIN_FILENO, buf, cap);
        if (n > 0) return size_t(n);
    }
    // Hung up or read error: no more keys will come from there.
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) input_ended = true;
    return 0;
}
