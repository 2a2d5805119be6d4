// The keyboard BIOS stand-in: a buffer of 16 BIOS key codes, filled from the
// host terminal (its bytes read by host/term_keys, through the key decoder)
// or by script, read with int 16h and with the DOS console calls
// kbhit/getch.
#include "pc/keyboard.h"

#include <deque>
#include <vector>

#include "host/conio.h"
#include "host/keydecode.h"
#include "host/term_keys.h"
#include "pc/machine.h"

namespace {

constexpr int kBufferKeys = 16;
constexpr uint16_t kZeroFlag = 0x40;
constexpr uint64_t kPollGapNs = 500'000;     // the terminal is looked at every 0.5 ms
constexpr uint64_t kWaitStepNs = 1'000'000;  // AH=00h waits in steps of 1 ms (virtual clock)

uint16_t keys[kBufferKeys];
int head = 0;
int count = 0;
KeyDecoder decoder;
int pending_scan = -1;  // getch: the scan code still to give after a 0

uint64_t last_poll_ns = 0;  // when the host terminal was last looked at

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
    if (backlog.size() >= kBacklogKeys) return;
    uint8_t buf[64];
    size_t n = host_keys_read(buf, sizeof buf);
    if (n == 0) return;
    std::vector<uint16_t> out;
    for (size_t i = 0; i < n; ++i)
        decoder.feed(buf[i], now_ns, &out);
    push_all(out);
}

void keyboard_step(uint64_t now_ns) {
    if (now_ns - last_poll_ns >= kPollGapNs || now_ns < last_poll_ns) {
        last_poll_ns = now_ns;
        read_terminal(now_ns);
    }
    expire_decoder(now_ns);
}

uint64_t keyboard_next_event_ns() {
    return decoder.deadline();
}

// The host terminal reaches the machine through the peripheral hook: it is
// looked at on the machine's steps, and an idle machine wakes on its bytes.
const PcPeripheral keyboard_peripheral = {keyboard_step, host_keys_wait_fd, keyboard_next_event_ns,
                                          host_keys_detach};

// Whether a key can still arrive while the program waits for one.
bool keys_can_come() {
    return decoder.waiting() || host_keys_open();
}

// Waits (machine time passing) until a key is there; false when none can come.
bool wait_for_key() {
    while (count == 0) {
        if (!keys_can_come()) return false;
        // Asleep until the key (or anything else) comes, not on a beat.
        pc_await_event(kWaitStepNs);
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
    if (!host_keys_attach()) return;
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
