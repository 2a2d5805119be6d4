// The DOS compiler API: every call first lets the machine make one step of
// progress (and take a pending interrupt), then does its work.
#include "pc/dos.h"

#include "pc/pc_internal.h"

namespace {

// Calls that only look at something (the keyboard status, the line status,
// a vector, the cursor) are what a polling loop is made of; every other
// software interrupt counts as the program doing work, which keeps an idle
// machine awake.
bool is_poll(int intno, uint8_t ah) {
    switch (intno) {
        case 0x10:
            return ah == 0x03 || ah == 0x08 || ah == 0x0F;
        case 0x14:
            return ah == 0x03;
        case 0x16:
            return ah == 0x01 || ah == 0x02 || ah == 0x11 || ah == 0x12;
        case 0x21:
            return ah == 0x35;
        default:
            return false;
    }
}

}  // namespace

namespace {

// Keys of the calls for the idle detection (see pc_step).
uint32_t key_of(uint32_t kind, uint32_t what) {
    return kind << 24 | (what & 0xFFFFFF);
}
constexpr uint32_t KEY_INP = 1, KEY_INT = 2, KEY_PEEK = 3, KEY_FLAG = 4;

// Whether the keyboard status said a key was there the last time it was
// asked.  The answer turning to "a key is there" is a change the program
// acts on (it reads the key next), not an idle poll: a machine that slept
// there would leave the key waiting until the next clock tick.
bool g_key_seen = false;

void note_key_status(uint8_t ah, const REGS& r) {
    if (ah == 0x00 || ah == 0x10) g_key_seen = false;  // a key taken: the next one is news
    if (ah != 0x01 && ah != 0x11) return;
    const bool there = !(r.x.flags & 0x40);  // ZF clear: a key is waiting
    if (there && !g_key_seen) pc_note_activity();
    g_key_seen = there;
}

}  // namespace

int inp(unsigned port) {
    pc_step(key_of(KEY_INP, port));
    uint8_t v = pc_bus_read(uint16_t(port));
    pc_io_record(uint16_t(port), v, false);
    return v;
}

int outp(unsigned port, int value) {
    pc_step();
    pc_bus_write(uint16_t(port), uint8_t(value));
    pc_io_record(uint16_t(port), uint8_t(value), true);
    pc_note_activity();
    return value;
}

int int86x(int intno, union REGS* in, union REGS* out, struct SREGS* segs) {
    pc_step(key_of(KEY_INT, uint32_t(intno & 0xFF) << 8 | in->h.ah));
    uint8_t n = uint8_t(intno);
    const uint8_t ah = in->h.ah;
    REGS r = *in;
    SREGS s = *segs;
    if (!is_poll(n, r.h.ah)) pc_note_activity();
    if (SoftIntService service = pc_service(n)) {
        service(&r, &s);
    } else if (pc_entry_routine(pc_vector(n))) {
        // No service: the routine the vector points at runs, as INT n
        // would run it (interrupt flag clear while it runs).
        pc_call_vector(n);
    }
    if (n == 0x16) note_key_status(ah, r);
    *out = r;
    *segs = s;
    return r.x.ax;
}

int int86(int intno, union REGS* in, union REGS* out) {
    SREGS s{PC_DATA_SEGMENT, PC_CODE_SEGMENT, PC_DATA_SEGMENT, PC_DATA_SEGMENT};
    return int86x(intno, in, out, &s);
}

namespace {

// The tick counter's high word (0x40:0x6E) is read without the counter
// moving at that call; see pc_clock_update.
bool reads_tick_high(uint32_t linear, unsigned width) {
    return linear + width > 0x46E && linear < 0x470;
}

}  // namespace

uint16_t peek(unsigned segment, unsigned offset) {
    uint32_t a = pc_linear(segment, offset);
    if (reads_tick_high(a, 2) && a != 0x46C)
        pc_step_holding_tick(key_of(KEY_PEEK, a));
    else
        pc_step(key_of(KEY_PEEK, a));
    return pc_mem_read16(a);
}

uint8_t peekb(unsigned segment, unsigned offset) {
    uint32_t a = pc_linear(segment, offset);
    if (reads_tick_high(a, 1))
        pc_step_holding_tick(key_of(KEY_PEEK, a));
    else
        pc_step(key_of(KEY_PEEK, a));
    return pc_mem_read8(a);
}

void poke(unsigned segment, unsigned offset, uint16_t value) {
    pc_step();
    pc_mem_write16(pc_linear(segment, offset), value);
    pc_note_activity();
}

void pokeb(unsigned segment, unsigned offset, uint8_t value) {
    pc_step();
    pc_mem_write8(pc_linear(segment, offset), value);
    pc_note_activity();
}

void disable() {
    pc_step(key_of(KEY_FLAG, 0));
    pc_machine().iflag = false;
}

void enable() {
    pc_step(key_of(KEY_FLAG, 1));
    pc_machine().iflag = true;
    pc_deliver_interrupts();
}
