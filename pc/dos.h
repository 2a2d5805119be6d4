// The DOS compiler API of the stand-in PC.
//
// This is everything the subsystems (serial/, screen/, console/, probe/) may
// use of the machine: port I/O on the I/O bus, software interrupts, the BIOS
// data area, the processor interrupt flag and far pointers for interrupt
// vectors.  Every call here is a "stand-in call": on entry it advances the
// machine's clock, moves characters along the lines and delivers a pending
// hardware interrupt when the interrupt flag is set (see machine.h).
#pragma once

#include <cstdint>

// ---- far pointers and entry points ---------------------------------------

// A real-mode segment:offset value.  Interrupt vectors hold them.
struct FarPtr {
    uint16_t seg = 0;
    uint16_t off = 0;

    constexpr uint32_t linear32() const { return (uint32_t(seg) << 16) | off; }
    static constexpr FarPtr from32(uint32_t v) { return FarPtr{uint16_t(v >> 16), uint16_t(v)}; }
    friend constexpr bool operator==(FarPtr a, FarPtr b) { return a.seg == b.seg && a.off == b.off; }
};

// A routine that an interrupt vector can point at.  On the host an
// interrupt entry is an ordinary function without arguments.
using EntryRoutine = void (*)();

// Turns a routine of the program into an entry point in the program's code
// segment.  Registering the same routine twice returns the same FarPtr.
FarPtr pc_entry_point(EntryRoutine routine);

// The routine behind an entry point, or nullptr when none is registered.
EntryRoutine pc_entry_routine(FarPtr entry);

// Segment values the program sees for its own code and data (the value a DOS
// program would find in CS and DS).
uint16_t pc_code_segment();
uint16_t pc_data_segment();

// ---- port I/O --------------------------------------------------------------

int inp(unsigned port);                  // byte read, 0..255 (0xFF where nothing answers)
int outp(unsigned port, int value);      // byte write; returns the value written

// ---- software interrupts ---------------------------------------------------

struct WORDREGS {
    uint16_t ax, bx, cx, dx, si, di, cflag, flags;
};
struct BYTEREGS {
    uint8_t al, ah, bl, bh, cl, ch, dl, dh;
};
union REGS {
    WORDREGS x;
    BYTEREGS h;
};
struct SREGS {
    uint16_t es, cs, ss, ds;
};

// Software interrupt intno with the registers in *in; the registers after
// the service are stored in *out (in and out may be the same record).
// Returns AX after the service.  Services offered: 10h video, 14h serial
// (AH 0-3), 16h keyboard, 21h (AH 25h set vector, 35h get vector).  An
// interrupt without a service returns with the registers unchanged.
int int86(int intno, union REGS* in, union REGS* out);
int int86x(int intno, union REGS* in, union REGS* out, struct SREGS* segs);

// ---- memory: the BIOS data area (segment 0x40) and the vector table ------

uint16_t peek(unsigned segment, unsigned offset);   // 16-bit word
uint8_t peekb(unsigned segment, unsigned offset);   // byte
void poke(unsigned segment, unsigned offset, uint16_t value);
void pokeb(unsigned segment, unsigned offset, uint8_t value);

// ---- processor interrupt flag ----------------------------------------------

void disable();   // CLI
void enable();    // STI (a pending interrupt is taken at once)
