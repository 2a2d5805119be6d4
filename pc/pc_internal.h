// What the pc/ machine modules share among themselves: the machine record,
// memory, the I/O bus, the BIOS and the clock.  Not for subsystem code.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/uart.h"

// UART base addresses and IRQ lines of COM1..COM4.
constexpr uint16_t PC_COM_BASE[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr uint8_t PC_COM_IRQ[4] = {4, 3, 4, 3};
constexpr uint16_t PC_LPT_BASE[3] = {0x378, 0x278, 0x3BC};

// Segments the program sees for its code and data, and the BIOS ROM.
constexpr uint16_t PC_CODE_SEGMENT = 0x1000;
constexpr uint16_t PC_DATA_SEGMENT = 0x2000;
constexpr uint16_t PC_BIOS_SEGMENT = 0xF000;

struct PcMachine {
    bool built = false;
    ClockMode clock = ClockMode::Virtual;
    uint64_t step_ns = 10000;
    uint64_t now_ns = 0;

    // Tick counter bookkeeping: virtual clock ticks since power-up already
    // added into the BIOS data area; a pending tick change held back for
    // one call (see pc_clock_update).
    uint32_t start_tick = 0;
    uint64_t ticks_applied = 0;

    bool iflag = true;
    int irq_depth = 0;  // interrupt routines running (nested)

    std::unique_ptr<LineBackend> line[4];
    std::unique_ptr<Uart> uart[4];
    PicPair pic;

    std::vector<uint8_t> memory;  // the first megabyte
    bool irq_level[16] = {};      // lines driven by pc_set_irq_line

    // Idle detection (real clock).  The UARTs are handed activity and
    // taken when they are made.
    uint64_t activity = 0;  // bumped by everything the program could notice
    uint64_t seen_activity = 0;
    int quiet_calls = 0;
    uint64_t taken = 0;           // received characters the program took off a UART
    uint64_t taken_at_sleep = 0;  // ... when the machine last slept
};

PcMachine& pc_machine();  // the machine, built with defaults on first use

// Memory of the first megabyte by linear address (wraps at 1 MB).
uint8_t pc_mem_read8(uint32_t linear);
void pc_mem_write8(uint32_t linear, uint8_t value);
uint16_t pc_mem_read16(uint32_t linear);
void pc_mem_write16(uint32_t linear, uint16_t value);
inline uint32_t pc_linear(unsigned seg, unsigned off) {
    return ((uint32_t(seg & 0xFFFF) << 4) + (off & 0xFFFF)) & 0xFFFFF;
}

// The I/O bus without tracing or stepping (BIOS code and the machine).
uint8_t pc_bus_read(uint16_t port);
void pc_bus_write(uint16_t port, uint8_t value);
// Recomputes the IRQ lines from the UARTs into the PIC pair.
void pc_update_irq_lines();

// BIOS: vector table, data area, default handlers, services.
void pc_bios_reset(const PcConfig& cfg);
FarPtr pc_vector(uint8_t vector);
void pc_set_vector(uint8_t vector, FarPtr value);
// Runs the routine behind a vector as the processor does for an interrupt:
// interrupt flag clear while it runs, restored after.
void pc_call_vector(uint8_t vector);
EntryRoutine pc_bios_routine(FarPtr entry);

// Clock: machine time and the tick counter in the data area.
void pc_clock_reset(const PcConfig& cfg);
void pc_clock_update(bool hold_tick_change);  // advances now_ns and the tick counter
void pc_clock_apply_ticks();                  // tick counter from now_ns only
uint64_t pc_host_monotonic_ns();
uint64_t pc_next_tick_ns();      // machine time of the next tick change
uint32_t pc_host_tick_of_day();  // the real clock's tick from local time

// Idle sleep (real clock): waits until the next event, at most max_ns.
void pc_idle_wait(uint64_t max_ns);

// Work of one step at machine time now_ns: lines, UARTs, peripherals, IRQs.
void pc_machine_work();
// Takes pending hardware interrupts while the flag is set.
void pc_deliver_interrupts();
// pc_step for a call that reads the tick counter's high word.
void pc_step_holding_tick(uint32_t key);

SoftIntService pc_service(uint8_t intno);
SimFactory pc_sim_factory();
void pc_io_record(uint16_t port, uint8_t value, bool write);
