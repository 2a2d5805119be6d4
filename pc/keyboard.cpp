// The keyboard BIOS stand-in: a buffer of 16 BIOS key codes, filled from the
// host terminal (in raw mode, through the key decoder) or by script, read
// with int 16h and with the DOS console calls kbhit/getch.
#include "pc/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <deque>
#include <vector>

#include "host/conio.h"
#include "host/hostterm.h"
#include "host/keydecode.h"
#include "host/restore.h"
#include "pc/machine.h"

namespace {

constexpr int kBufferKeys = 16;
constexpr uint16_t kZeroFlag = 0x40;
constexpr uint64_t kPollGapNs = 500'000;     // the terminal is looked at every 0.5 ms
constexpr uint64_t kWaitStepNs = 1'000'000;  // AH=00h waits in steps of 1 ms

uint16_t keys[kBufferKeys];
int head = 0;
int count = 0;
KeyDecoder decoder;
int pending_scan = -1;  // getch: the scan code still to give after a 0

// ---- the host terminal -------------------------------------------------------

bool attached = false;
bool input_ended = false;
struct termios saved_termios;
int restore_handle = -1;
uint64_t last_poll_ns = 0;

void restore_terminal(void*) {
    hostterm_restore(STDIN_FILENO, &saved_termios);
}

bool push(uint16_t code) {
    if (count == kBufferKeys) return false;  // the BIOS drops a key when full
    keys[(head + count) % kBufferKeys] = code;
    ++count;
    return true;
}

// Keys typed faster than the program takes them (a paste) wait here, in
// order, and move into the BIOS buffer as it makes room: the terminal's
// bytes are not lost the way keys beyond the buffer's 16 are on a PC.
// Past kBacklogKeys the terminal is not read until the program catches up.
constexpr size_t kBacklogKeys = 4096;
std::deque<uint16_t> backlog;

void refill() {
    while (!backlog.empty() && count < kBufferKeys) {
        push(backlog.front());
        backlog.pop_front();
    }
}

uint16_t pop() {
    uint16_t code = keys[head];
    head = (head + 1) % kBufferKeys;
    --count;
    refill();
    return code;
}

void push_all(const std::vector<uint16_t>& codes) {
    for (uint16_t c : codes)
        backlog.push_back(c);
    refill();
    if (!codes.empty()) pc_note_activity();
}

void expire_decoder(uint64_t now_ns) {
    if (!decoder.waiting()) return;
    std::vector<uint16_t> out;
    decoder.expire(now_ns, &out);
    push_all(out);
}

void read_terminal(uint64_t now_ns) {
    if (!attached || input_ended || backlog.size() >= kBacklogKeys) return;
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return;
    if (p.revents & POLLIN) {
        uint8_t buf[64];
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n > 0) {
            std::vector<uint16_t> out;
            for (ssize_t i = 0; i < n; ++i)
                decoder.feed(buf[i], now_ns, &out);
            push_all(out);
            return;
        }
    }
    // Hung up or read error: no more keys will come from there.
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) input_ended = true;
}

void keyboard_step(uint64_t now_ns) {
    if (now_ns - last_poll_ns >= kPollGapNs || now_ns < last_poll_ns) {
        last_poll_ns = now_ns;
        read_terminal(now_ns);
    }
    expire_decoder(now_ns);
}

int keyboard_wait_fd() {
    return attached && !input_ended ? STDIN_FILENO : -1;
}

uint64_t keyboard_next_event_ns() {
    return decoder.deadline();
}

void detach() {
    if (!attached) return;
    attached = false;
    if (restore_handle >= 0) host_restore_run(restore_handle);
    restore_handle = -1;
}

const PcPeripheral keyboard_peripheral = {keyboard_step, keyboard_wait_fd, keyboard_next_event_ns,
                                          detach};

// Whether a key can still arrive while the program waits for one.
bool keys_can_come() {
    return decoder.waiting() || (attached && !input_ended);
}

// Waits (machine time passing) until a key is there; false when none can come.
bool wait_for_key() {
    while (count == 0) {
        if (!keys_can_come()) return false;
        pc_advance_ns(kWaitStepNs);
        keyboard_step(pc_now_ns());
    }
    return true;
}

// ---- int 16h -----------------------------------------------------------------

void keyboard_service(REGS* r, SREGS*) {
    expire_decoder(pc_now_ns());
    switch (r->h.ah) {
        case 0x00:  // read key (waits)
        case 0x10:
            r->x.ax = wait_for_key() ? pop() : 0;
            break;
        case 0x01:  // key available: ZF clear and AX = the key, left in the buffer
        case 0x11:
            if (count > 0) {
                r->x.ax = keys[head];
                r->x.flags &= uint16_t(~kZeroFlag);
            } else {
                r->x.flags |= kZeroFlag;
            }
            break;
        case 0x02:  // shift flags: a terminal does not report them
        case 0x12:
            r->h.al = 0;
            break;
        case 0x05:  // store key CX in the buffer: AL 0 done, 1 full
            r->h.al = push(r->x.cx) ? 0 : 1;
            if (r->h.al == 0) pc_note_activity();
            break;
        default:
            break;
    }
}

// ---- DOS console input -----------------------------------------------------------

int console_kbhit() {
    pc_step();
    return pending_scan >= 0 || count > 0 ? 1 : 0;
}

int console_getch() {
    if (pending_scan >= 0) {
        int scan = pending_scan;
        pending_scan = -1;
        return scan;
    }
    pc_step();
    if (!wait_for_key()) return -1;
    uint16_t code = pop();
    uint8_t ch = code & 0xFF;
    if (ch == 0) {  // a key without a character: 0, then the scan code
        pending_scan = code >> 8;
        return 0;
    }
    return ch;
}

const ConsoleInput console_input = {console_kbhit, console_getch};

void attach() {
    if (attached) return;
    if (!hostterm_enter_raw(STDIN_FILENO, &saved_termios)) return;
    restore_handle = host_restore_add(restore_terminal, nullptr);
    if (restore_handle < 0) {  // it could not be put back at exit: leave it as it was
        hostterm_restore(STDIN_FILENO, &saved_termios);
        return;
    }
    attached = true;
    input_ended = false;
    last_poll_ns = 0;
    pc_add_peripheral(&keyboard_peripheral);
}

}  // namespace

void pc_keyboard_install(bool attach_terminal) {
    head = 0;
    count = 0;
    backlog.clear();
    pending_scan = -1;
    decoder.clear();
    pc_set_service(0x16, keyboard_service);
    host_set_console_input(&console_input);
    if (attach_terminal) attach();
}

bool pc_keyboard_push(uint16_t key_code) {
    bool ok = push(key_code);
    if (ok) pc_note_activity();
    return ok;
}

void pc_keyboard_feed_bytes(const char* bytes, size_t n) {
    std::vector<uint16_t> out;
    uint64_t now = pc_now_ns();
    for (size_t i = 0; i < n; ++i)
        decoder.feed(uint8_t(bytes[i]), now, &out);
    push_all(out);
}

bool pc_keyboard_settle_esc() {
    keyboard_step(pc_now_ns());  // an ESC just typed is read first
    if (!decoder.lone_esc()) return false;
    std::vector<uint16_t> out;
    decoder.flush(&out);
    push_all(out);
    return true;
}

int pc_keyboard_pending() {
    return count;
}
