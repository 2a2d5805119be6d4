#include "serial/irq.h"

namespace {

constexpr int DOS_INT = 0x21;
constexpr uint8_t DOS_SET_VECTOR = 0x25;
constexpr uint8_t DOS_GET_VECTOR = 0x35;

constexpr unsigned PIC_MASTER_COMMAND = 0x20;
constexpr unsigned PIC_MASTER_MASK = 0x21;
constexpr unsigned PIC_SLAVE_MASK = 0xA1;
constexpr uint8_t PIC_EOI = 0x20;  // non-specific end of interrupt

// What a stub calls.  On a DOS machine this table and the data segment word
// sit in the stubs' code segment so that a stub can reach them whatever DS
// the interrupted code had; here they are this file's own data, next to the
// stubs.
struct IrqSlot {
    IrqHandler handler;
    void* argument;
};
IrqSlot irq_slots[5];
uint16_t stub_data_segment;

// Supported lines: IRQ, vector, slot.
struct IrqLine {
    int16_t irq;
    uint8_t vector;
};
constexpr IrqLine IRQ_LINES[5] = {{2, 0x0A}, {3, 0x0B}, {4, 0x0C}, {5, 0x0D}, {7, 0x0F}};

int slot_of(int16_t irq) {
    for (int s = 0; s < 5; ++s)
        if (IRQ_LINES[s].irq == irq) return s;
    return -1;
}

// The interrupt entry of a line.  On DOS the stub saves AX, BX, CX, DX, SI,
// DI, BP, DS and ES, loads DS with the recorded data segment, makes a far
// call with the argument on the stack and restores the registers.  On the
// host an interrupt entry is an ordinary call: registers and DS need no
// saving or loading, so the stub only calls the handler and acknowledges the
// master controller.  It never enables processor interrupts, so the handler
// runs to its end without being interrupted.
template <int Slot>
void irq_stub() {
    const IrqSlot& slot = irq_slots[Slot];
    if (slot.handler) slot.handler(slot.argument);
    outp(PIC_MASTER_COMMAND, PIC_EOI);
}

constexpr EntryRoutine STUB_ROUTINES[5] = {irq_stub<0>, irq_stub<1>, irq_stub<2>, irq_stub<3>,
                                           irq_stub<4>};

FarPtr get_vector(uint8_t vector) {
    REGS r{};
    SREGS s{};
    r.h.ah = DOS_GET_VECTOR;
    r.h.al = vector;
    int86x(DOS_INT, &r, &r, &s);
    return FarPtr{s.es, r.x.bx};
}

void set_vector(uint8_t vector, FarPtr entry) {
    REGS r{};
    SREGS s{};
    r.h.ah = DOS_SET_VECTOR;
    r.h.al = vector;
    r.x.dx = entry.off;
    s.ds = entry.seg;
    int86x(DOS_INT, &r, &r, &s);
}

// One hook and one unhook entry per line, the line fixed.  The slot is
// complete before the vector points at the stub, so a stub never runs with
// an empty slot.
template <int Slot>
FarPtr irq_line_hook(IrqHandler handler, void* arg) {
    stub_data_segment = pc_data_segment();
    irq_slots[Slot].handler = handler;
    irq_slots[Slot].argument = arg;
    FarPtr previous = get_vector(IRQ_LINES[Slot].vector);
    set_vector(IRQ_LINES[Slot].vector, pc_entry_point(STUB_ROUTINES[Slot]));
    return previous;
}

template <int Slot>
void irq_line_unhook(FarPtr vector) {
    set_vector(IRQ_LINES[Slot].vector, vector);
}

using HookEntry = FarPtr (*)(IrqHandler, void*);
using UnhookEntry = void (*)(FarPtr);
constexpr HookEntry HOOK_ENTRIES[5] = {irq_line_hook<0>, irq_line_hook<1>, irq_line_hook<2>,
                                       irq_line_hook<3>, irq_line_hook<4>};
constexpr UnhookEntry UNHOOK_ENTRIES[5] = {irq_line_unhook<0>, irq_line_unhook<1>,
                                           irq_line_unhook<2>, irq_line_unhook<3>,
                                           irq_line_unhook<4>};

}  // namespace

FarPtr irq_hook(int16_t irq, IrqHandler handler, void* arg) {
    int s = slot_of(irq);
    if (s < 0) return FarPtr{0, 0};
    return HOOK_ENTRIES[s](handler, arg);
}

void irq_unhook(int16_t irq, FarPtr vector) {
    int s = slot_of(irq);
    if (s >= 0) UNHOOK_ENTRIES[s](vector);
}

uint16_t pic_mask(int16_t line, int16_t masked) {
    unsigned port = line < 8 ? PIC_MASTER_MASK : PIC_SLAVE_MASK;
    uint8_t bit = uint8_t(1u << (line & 7));
    disable();
    int before = inp(port);
    outp(port, (masked & 0xFF) ? (before | bit) : (before & ~bit));
    enable();
    return uint16_t(before & 0xFF);
}

FarPtr irq_stub_entry(int16_t irq) {
    int s = slot_of(irq);
    if (s < 0) return FarPtr{0, 0};
    return pc_entry_point(STUB_ROUTINES[s]);
}

uint16_t irq_data_segment() {
    return stub_data_segment;
}
