// Interrupt hooking and PIC masking.
//
// Lets an ordinary routine serve a hardware interrupt line: a stub per
// supported line (IRQ 2, 3, 4, 5, 7 at vectors 0x0A, 0x0B, 0x0C, 0x0D, 0x0F)
// calls the handler of its slot with the slot's argument and then sends a
// non-specific EOI to the master controller.  Vectors are read and set
// through DOS (int 21h, functions 35h and 25h); single lines are masked at
// the 8259 mask registers (0x21 master, 0xA1 slave).
//
// IRQ 2 on an AT arrives on the slave's line 9; the BIOS handler of line 9
// acknowledges the slave and passes on through vector 0x0A, so the IRQ 2 stub
// acknowledges the master only.  Whoever masks the line for IRQ 2 masks
// line 9, not line 2.
#pragma once

#include <cstdint>

#include "pc/dos.h"

// An interrupt handler: called at interrupt level with processor interrupts
// disabled, with the argument given to irq_hook.  It must be short and must
// not call DOS or the BIOS.
using IrqHandler = void (*)(void* arg);

// Installs the stub of irq (2, 3, 4, 5 or 7) after filling its slot with
// handler and arg, and returns the vector that was in place before, exactly
// as DOS reported it.  For a line without a stub nothing is changed and
// FarPtr{0, 0} is returned.
FarPtr irq_hook(int16_t irq, IrqHandler handler, void* arg);

// Writes vector back into irq's interrupt vector.  Nothing for a line
// without a stub.
void irq_unhook(int16_t irq, FarPtr vector);

// Masks (masked's low byte non-zero) or enables line 0..15 at its
// controller and returns that controller's mask register as it was before.
// Leaves processor interrupts enabled.
uint16_t pic_mask(int16_t line, int16_t masked);

// Where irq_hook points the vector of irq: the entry point of that line's
// irq_stub, or FarPtr{0, 0} for a line without a stub.
FarPtr irq_stub_entry(int16_t irq);

// The program's data segment as the last irq_hook recorded it for the stubs.
uint16_t irq_data_segment();
