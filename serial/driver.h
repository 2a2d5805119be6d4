// Interrupt-driven and polled port driver of the console's COM port.
//
// Receiving works in one of two modes, chosen by `irq`:
//   - interrupt-driven (irq 2, 3, 4, 5 or 7): com_open hooks the line and
//     com_isr moves every received character into `rx`; com_read only takes
//     bytes from `rx` and never touches the UART;
//   - polled (irq 0): com_read reads the UART's registers directly.
// Sending is always polled (com_send).  All waiting is busy-waiting on the
// BIOS tick counter (0x40:0x6C, about 18.2 ticks a second, wrapping to 0 at
// midnight after 1573040 ticks); every time limit is a count of ticks.
//
// Shared between com_isr and the main loop while the port is open: `rx`
// (com_isr produces, com_read consumes; lock-free, see serial/queue.h), `tx`
// (com_isr consumes), and `ier`, `lsr`, `msr`, `errors`, `flow`, which only
// com_isr writes and the main loop does not read while the port is open.
#pragma once

#include <cstdint>

#include "pc/dos.h"
#include "serial/queue.h"

constexpr uint32_t COM_TICKS_PER_DAY = 1573040;  // the tick counter starts again here

// Software flow control characters for `flow`.
constexpr uint8_t COM_XON = 0x11;
constexpr uint8_t COM_XOFF = 0x13;

// Bit of `errors`: a received character was dropped because `rx` was full.
constexpr uint8_t COM_ERR_RX_FULL = 0x02;

struct SerialPort {
    uint8_t port_index;        // 0-based serial port index: 0 = first BIOS serial port
    uint8_t ier;               // interrupt enable register as last written by the driver
    uint8_t irq;               // 0 = polled; 2, 3, 4, 5 or 7 = interrupt-driven
    uint16_t base;             // UART base address, always com_port_base(port_index)
    RingQueue rx;              // received characters (interrupt-driven mode)
    RingQueue tx;              // characters com_isr sends on transmitter-empty interrupts
    uint16_t reinit_baud;      // line settings com_close hands to the BIOS when asked to
    uint8_t reinit_data_bits;  //   re-initialise the port; filled by the caller, all 0
    uint8_t reinit_stop_bits;  //   means "none" (the BIOS then is not called)
    char reinit_parity;        //   parity letter N, O or E
    uint8_t msr;               // last modem status read (open, modem-status interrupts)
    uint8_t lsr;               // last line status read (open, line-status interrupts)
    uint8_t errors;            // COM_ERR_RX_FULL; never cleared by the driver
    uint8_t flow;              // 0 = off; COM_XON / COM_XOFF = software flow control state
    uint8_t saved_ier;         // interrupt enable register as com_open found it
    uint8_t saved_mcr;         // modem control register as com_open found it
    uint8_t saved_pic_mask;    // mask register of the line's controller as com_open found it
    FarPtr saved_vector;       // the line's interrupt vector as com_open found it
    uint16_t reserved;         // set to 0 by com_open, read by nothing
    uint16_t rx_tick;          // low word of the tick counter when com_isr last received
};

// Whether no character has been received in this clock tick or the one
// before: nothing is on its way from the far end (a stream at any speed
// puts characters into every tick).  Interrupt-driven ports only; a polled
// port is never taken as quiet.
bool com_rx_quiet(SerialPort* port);

// The routine com_open hooks onto the line (the console passes com_isr).
using ComHandler = void (*)(SerialPort* port);

// Whether com_open can hook irq: 2, 3, 4, 5 or 7.
bool irq_supported(uint8_t irq);

// Records index and its base address in port; for irq 0 that is all (polled).
// For irq 2, 3, 4, 5 or 7: saves IER, MCR, the controller mask and the
// vector, hooks handler onto the line, writes IER = ier and turns OUT2 on,
// enables the line and runs com_isr once with interrupts disabled.
// 0 opened (or polled); 5 when index is not below the port count (nothing
// stored) or irq has no stub.
int16_t com_open(SerialPort* port, uint8_t index, uint8_t irq, uint8_t ier, ComHandler handler);

// Puts the line back as com_open found it: masks the line, restores MCR, IER
// and the vector, re-initialises the port through the BIOS when reinit is
// non-zero (with the reinit_* fields), and enables the line again only when
// it was enabled before com_open.  0 done (or nothing to do when polled); 5
// when irq has no stub (nothing touched).  Frees nothing; the record still
// describes the port.
int16_t com_close(SerialPort* port, int16_t reinit);

// Interrupt service routine: serves the UART until it reports nothing
// pending.  Received characters go into `rx` (bit COM_ERR_RX_FULL of
// `errors` when one is dropped); transmitter-empty sends the next byte of
// `tx` or turns that interrupt off; line and modem status are copied into
// `lsr` and `msr`.
//
// `flow` is 0 in this system and every received character is queued.  When
// a caller turns flow control on (sets `flow` to COM_XON), a received XOFF
// moves it to COM_XOFF and an XON back to COM_XON, and those two characters
// are then not queued; sending does not look at `flow` (com_send knows only
// the base address).
void com_isr(SerialPort* port);

// The next received character (0..255), as soon as it is there; -1 when
// none arrived within ticks ticks (0 = one look).  Polled mode: as com_poll_read, with line errors.
int16_t com_read(SerialPort* port, int16_t ticks);

// Polls the UART at base for up to ticks ticks: the character (0..255); -1
// when none came (at once for a negative limit); -(LSR AND 0x0E) when it came
// with a line error (-2 overrun, -4 parity, -8 framing, or their sums); the
// character is then dropped.
int16_t com_poll_read(uint16_t base, int16_t ticks);

// Writes ch once the transmitter holding register is empty: 0 written; -1
// when it stayed busy for longer than ticks ticks (nothing written).
int16_t com_send(uint16_t base, uint8_t ch, int16_t ticks);

// Holds a break on the line while count NUL characters are shifted out, then
// writes back the line control value it found.  Returns the number of
// characters that could not be sent.
int16_t com_break(uint16_t base, int16_t count);

// Returns after ticks ticks (0 at once; 1 at the next tick).
void com_delay(uint16_t ticks);

// Stores the tick counter in *ticks; returns 0.
int16_t com_ticks(uint32_t* ticks);

// The ticks from one reading of the tick counter to a later one, also when
// midnight passed between them (the counter starts again at
// COM_TICKS_PER_DAY).
int32_t com_ticks_between(uint32_t from, uint32_t to);
