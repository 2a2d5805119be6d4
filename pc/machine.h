// Control of the stand-in PC: building the machine, its clock, the wiring of
// the COM ports, and the hooks the pc/ modules use to plug into each other.
//
// Subsystem code never includes this header (it uses pc/dos.h only); the
// programs' main functions and the tests do.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lines/line_backend.h"
#include "pc/dos.h"
#include "pc/uart.h"

// ---- the machine -----------------------------------------------------------

enum class ClockMode {
    Real,     // tick counter follows the host's local time since midnight
    Virtual,  // time advances by a fixed step at every stand-in call
};

struct PcConfig {
    ClockMode clock = ClockMode::Virtual;
    uint32_t start_tick = 0;   // virtual clock: BIOS tick count at power-up
    uint64_t step_ns = 10000;  // virtual clock: machine time per stand-in call
    // COM1..COM4: the far end of each port, nullptr = no port at that index.
    // Wired ports are listed in the BIOS table in order, without gaps, as a
    // PC BIOS lists the UARTs it finds.
    std::unique_ptr<LineBackend> com[4];
    UartChip chip[4] = {UartChip::U16550A, UartChip::U16550A, UartChip::U16550A, UartChip::U16550A};
    int lpt_count = 0;  // parallel ports listed in the BIOS (0..3)
};

// Builds a fresh machine from cfg: vector table with the BIOS defaults in
// segment F000, BIOS data area from the wiring, both 8259s initialised as the
// BIOS leaves them, UARTs reset, interrupt flag set.  Any earlier machine is
// shut down first.  Used by tests and by pc_boot.
void pc_reset(PcConfig cfg);

// Builds the machine a program runs on: real clock, COM ports wired from
// KELMO_COM1..KELMO_COM4 (unset COM1/COM2 and "sim[:OPTIONS]" = the simulated
// PDP-11, a path = host serial device, "tcp:HOST:PORT", "pty", "none").
// On a value that cannot be used it writes "PROGRAM: KELMO_COMn: reason" to
// standard error and exits with status 1.
void pc_boot(const char* program);

// Puts every host device and the host terminal back as found.  Runs at exit
// and on SIGINT, SIGTERM and SIGHUP as well (see host/restore.h).
void pc_shutdown();

// The simulated PDP-11 is in pdp11/, which pc/ does not link.  The program
// registers its factory before pc_boot; "sim" wiring calls it.  On a bad
// option string it returns nullptr and sets *error.
using SimFactory = std::unique_ptr<LineBackend> (*)(const std::string& options, std::string* error);
void pc_set_sim_factory(SimFactory factory);

// ---- time ------------------------------------------------------------------

constexpr uint32_t PC_TICKS_PER_DAY = 1573040;  // the counter wraps here
constexpr double PC_TICK_HZ = 1193182.0 / 65536.0;

uint64_t pc_now_ns();  // machine time since power-up
uint32_t pc_ticks();   // the BIOS tick counter (0x40:0x6C)

// One stand-in call's worth of progress: clock, lines, peripherals, then a
// pending interrupt when the flag is set.  Every dos.h call starts with it.
// key says what the call looks at (a port, an address, a service); the
// idle detection of the real clock takes calls whose keys repeat for a
// polling loop.  Calls that look at nothing in particular leave it 0.
void pc_step(uint32_t key = 0);

// Lets machine time pass (virtual clock) as if that many ns went by with no
// program activity; lines and peripherals are moved along.  With the real
// clock it sleeps.
void pc_advance_ns(uint64_t ns);

// A wait for something to happen (the program waits for a key): with the
// real clock the machine sleeps until its next event (a key, a character
// on a line, a tick, a device's own time), however far off, and moves its
// devices along; with the virtual clock virtual_step_ns pass.
void pc_await_event(uint64_t virtual_step_ns);

// ---- test access to the devices ----------------------------------------------

Uart* pc_uart(int com_index);  // nullptr when that port is not wired
class PicPair;
PicPair* pc_pic();                    // the 8259 pair (pc/pic.h), for looking at IRR/ISR/IMR
LineBackend* pc_line(int com_index);  // the backend of a wired port
// What a port is wired to, for messages: far_end() of its backend, "" when
// the port is not wired.
std::string pc_com_far_end(int com_index);

// I/O bus trace: every inp/outp with its value, for checking register orders.
struct IoEvent {
    uint16_t port;
    uint8_t value;
    bool write;
    friend bool operator==(const IoEvent&, const IoEvent&) = default;
};
void pc_io_trace(bool on);
const std::vector<IoEvent>& pc_io_events();
void pc_io_clear();

bool pc_interrupts_enabled();  // the processor interrupt flag

// Level of a hardware interrupt line (0..15) driven by something other than
// the UARTs (a test, a device model).  It is ORed with the UARTs' outputs
// on IRQ 3 and 4; the PIC pair sees the edges.
void pc_set_irq_line(int irq, bool level);

// ---- hooks for the pc/ modules ---------------------------------------------

// Software-interrupt services (int 10h video, 14h serial, 16h keyboard,
// 21h DOS) register here.  The service reads and writes *r and *s.
using SoftIntService = void (*)(REGS* r, SREGS* s);
void pc_set_service(uint8_t intno, SoftIntService service);

// A peripheral that wants machine time: the screen renderer, the keyboard
// reader.  All members may be null.
struct PcPeripheral {
    void (*step)(uint64_t now_ns);  // on every pc_step
    int (*wait_fd)();               // fd that wakes an idle machine, or -1
    uint64_t (*next_event_ns)();    // when it next wants to run, or UINT64_MAX
    void (*shutdown)();             // at pc_shutdown / pc_reset
};
void pc_add_peripheral(const PcPeripheral* peripheral);

// Anything that changes what the program would see (a key arrived, a tick
// went by) calls this, so the idle detector of the real clock does not put
// the machine to sleep while there is work.  The UARTs count into the same
// counter through what they were handed when they were made.
void pc_note_activity();
