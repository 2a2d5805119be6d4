#include "serial/driver.h"

#include "serial/irq.h"
#include "serial/line.h"

namespace {

constexpr unsigned BIOS_SEG = 0x40;
constexpr unsigned BIOS_TICKS_LOW = 0x6C;
constexpr unsigned BIOS_TICKS_HIGH = 0x6E;

// Interrupt identification codes (IIR bits 0-5).
constexpr uint8_t IIR_MODEM_STATUS = 0;
constexpr uint8_t IIR_NONE = 1;
constexpr uint8_t IIR_THR_EMPTY = 2;
constexpr uint8_t IIR_RX_DATA = 4;  // and every code above it but 6
constexpr uint8_t IIR_LINE_STATUS = 6;

constexpr uint8_t PIC_SLAVE_LINE_OF_IRQ2 = 9;

// The controller line that masks irq: IRQ 2 arrives on the slave's line 9.
int16_t pic_line_of(uint8_t irq) {
    return irq == 2 ? PIC_SLAVE_LINE_OF_IRQ2 : irq;
}

// Bit of the saved mask register that belongs to irq.
uint8_t pic_bit_of(uint8_t irq) {
    return uint8_t(1u << (irq == 2 ? 1 : irq));
}

// The routine com_open hooked for each line.  The interrupt stubs call
// handlers that take an untyped argument; com_irq_entry turns it back into
// the SerialPort it is and calls that line's routine.
ComHandler line_handlers[8];

// Whether the last com_read returned a character, and the tick at which
// com_read last began to wait (see com_read).
bool rx_recent = false;
uint32_t rx_wait_tick = 0;

void com_irq_entry(void* arg) {
    SerialPort* port = static_cast<SerialPort*>(arg);
    ComHandler handler = line_handlers[port->irq & 7];
    if (handler) handler(port);
}

// The tick counter as one 32-bit value.  It is two words in the BIOS data
// area that the timer interrupt updates; the high word is read again after
// the low word, and the pair read once more when it changed, so a carry
// between the two reads never gives a value 65536 ticks off.
uint32_t read_ticks() {
    for (;;) {
        uint16_t high = peek(BIOS_SEG, BIOS_TICKS_HIGH);
        uint16_t low = peek(BIOS_SEG, BIOS_TICKS_LOW);
        if (peek(BIOS_SEG, BIOS_TICKS_HIGH) == high) return (uint32_t(high) << 16) | low;
    }
}

// Ticks since start, corrected for midnight.
int32_t ticks_since(uint32_t start) {
    return com_ticks_between(start, read_ticks());
}

// A character com_isr has read from the receive buffer.
void receive_char(SerialPort* port, uint8_t c) {
    if (port->flow != 0 && (c == COM_XON || c == COM_XOFF)) {
        if (c == COM_XOFF && port->flow == COM_XON) port->flow = COM_XOFF;
        if (c == COM_XON && port->flow == COM_XOFF) port->flow = COM_XON;
        return;
    }
    if (!q_put(&port->rx, c)) port->errors |= COM_ERR_RX_FULL;
    port->rx_tick = peek(BIOS_SEG, BIOS_TICKS_LOW);
}

}  // namespace

bool irq_supported(uint8_t irq) {
    return irq == 2 || irq == 3 || irq == 4 || irq == 5 || irq == 7;
}

int16_t com_open(SerialPort* port, uint8_t index, uint8_t irq, uint8_t ier, ComHandler handler) {
    int16_t serial, parallel;
    com_port_count(&serial, &parallel);
    if (index >= serial) return 5;

    port->port_index = index;
    port->base = com_port_base(index);
    port->reserved = 0;
    port->irq = irq;
    if (irq == 0) return 0;
    if (!irq_supported(irq)) return 5;
    // A port just opened has no stream of characters going yet.
    rx_recent = false;

    uint16_t base = port->base;
    port->ier = ier;
    port->saved_ier = uint8_t(inp(base + COM_IER));
    port->saved_mcr = uint8_t(inp(base + COM_MCR));
    port->msr = uint8_t(inp(base + COM_MSR));
    port->lsr = uint8_t(inp(base + COM_LSR));

    // The UART is programmed with its line masked; the line is enabled last.
    int16_t line = pic_line_of(irq);
    port->saved_pic_mask = uint8_t(pic_mask(line, 1));
    line_handlers[irq] = handler;
    port->saved_vector = irq_hook(irq, com_irq_entry, port);

    outp(base + COM_IER, ier);
    outp(base + COM_MCR, port->saved_mcr | COM_MCR_OUT2);
    pic_mask(line, 0);

    // The controller is edge-triggered: a condition already pending in the
    // UART raised its request before the line was enabled and raises no new
    // one.  Serving it once here releases the UART's interrupt output.
    // Interrupts are off so that this run cannot overlap one started by the
    // hardware.
    disable();
    com_isr(port);
    enable();
    return 0;
}

int16_t com_close(SerialPort* port, int16_t reinit) {
    uint8_t irq = port->irq;
    if (irq == 0) return 0;
    if (!irq_supported(irq)) return 5;

    uint16_t base = port->base;
    int16_t line = pic_line_of(irq);
    pic_mask(line, 1);
    outp(base + COM_MCR, port->saved_mcr);
    outp(base + COM_IER, port->saved_ier);
    irq_unhook(irq, port->saved_vector);
    if (reinit != 0) {
        com_bios_init(port->port_index, port->reinit_baud, port->reinit_parity,
                      port->reinit_data_bits, port->reinit_stop_bits);
    }
    if (!(port->saved_pic_mask & pic_bit_of(irq))) pic_mask(line, 0);
    return 0;
}

void com_isr(SerialPort* port) {
    uint16_t base = port->base;
    for (;;) {
        uint8_t code = uint8_t(inp(base + COM_IIR) & COM_IIR_CODE_MASK);
        if (code == IIR_NONE) return;
        if (code == IIR_LINE_STATUS) {
            port->lsr = uint8_t(inp(base + COM_LSR));
        } else if (code >= IIR_RX_DATA) {
            // Drain everything the receiver holds before looking at IIR again.
            do {
                receive_char(port, uint8_t(inp(base + COM_RBR)));
            } while (inp(base + COM_LSR) & COM_LSR_DATA_READY);
        } else if (code == IIR_THR_EMPTY) {
            int16_t b = q_get(&port->tx);
            if (b >= 0) {
                outp(base + COM_THR, b);
            } else {
                port->ier = uint8_t(inp(base + COM_IER) & ~COM_IER_THR_EMPTY);
                outp(base + COM_IER, port->ier);
            }
        } else if (code == IIR_MODEM_STATUS) {
            port->msr = uint8_t(inp(base + COM_MSR));
        } else {
            return;  // 3: not produced by the UART
        }
    }
}

int16_t com_read(SerialPort* port, int16_t ticks) {
    if (port->irq == 0) return com_poll_read(port->base, ticks);
    // The queue is looked at all the time, so a character is returned the
    // moment com_isr has queued it; the ticks bound the wait.  While
    // characters are coming (the last read had one, and the last wait began
    // within the last tick), a read starts anywhere within a tick, and the
    // next tick change may come a moment later in the gap between two
    // characters: such a read waits for one tick change more, so that a
    // whole tick without a character ends a stream, as it does when the
    // waiting is done in whole ticks.
    int16_t c = q_get(&port->rx);
    if (c >= 0) {
        rx_recent = true;
        return c;
    }
    if (ticks <= 0) return -1;
    const uint32_t start = read_ticks();
    const int32_t since_wait = com_ticks_between(rx_wait_tick, start);
    const bool flowing = rx_recent && since_wait <= 1;
    rx_wait_tick = start;
    const int32_t limit = int32_t(ticks) + (flowing ? 1 : 0);
    for (;;) {
        c = q_get(&port->rx);
        if (c >= 0) {
            rx_recent = true;
            return c;
        }
        if (ticks_since(start) >= limit) {
            rx_recent = false;
            return -1;
        }
    }
}

bool com_rx_quiet(SerialPort* port) {
    if (port->irq == 0) return false;
    const uint16_t now = peek(BIOS_SEG, BIOS_TICKS_LOW);
    return uint16_t(now - port->rx_tick) >= 2 && q_count(&port->rx) == 0;
}

int16_t com_poll_read(uint16_t base, int16_t ticks) {
    uint32_t start = read_ticks();
    int32_t limit = ticks;
    int32_t elapsed = 0;
    while (elapsed <= limit) {
        uint8_t lsr = uint8_t(inp(base + COM_LSR));
        int16_t c = -1;
        if (lsr & COM_LSR_DATA_READY) c = int16_t(inp(base + COM_RBR));
        if (lsr & COM_LSR_ERRORS) return int16_t(-(lsr & COM_LSR_ERRORS));
        if (c >= 0) return c;
        if (ticks == 0) return -1;
        elapsed = ticks_since(start);
    }
    return -1;
}

int16_t com_send(uint16_t base, uint8_t ch, int16_t ticks) {
    uint32_t start = read_ticks();
    int32_t limit = ticks;
    int32_t elapsed = 0;
    while (elapsed <= limit) {
        if (inp(base + COM_LSR) & COM_LSR_THR_EMPTY) {
            outp(base + COM_THR, ch);
            return 0;
        }
        if (ticks == 0) return -1;
        elapsed = ticks_since(start);
    }
    return -1;
}

int16_t com_break(uint16_t base, int16_t count) {
    int lcr = inp(base + COM_LCR);
    outp(base + COM_LCR, lcr | COM_LCR_BREAK);
    int16_t failures = 0;
    for (int16_t i = 0; i < count; ++i) {
        if (com_send(base, 0, 1) == -1) {
            ++failures;
        } else {
            while (!(inp(base + COM_LSR) & COM_LSR_TX_EMPTY)) {
            }
        }
    }
    outp(base + COM_LCR, lcr);
    return failures;
}

void com_delay(uint16_t ticks) {
    uint32_t start = read_ticks();
    while (ticks_since(start) < int32_t(ticks)) {
    }
}

int16_t com_ticks(uint32_t* ticks) {
    *ticks = read_ticks();
    return 0;
}

int32_t com_ticks_between(uint32_t from, uint32_t to) {
    int32_t elapsed = int32_t(to - from);
    if (elapsed < 0) elapsed += int32_t(COM_TICKS_PER_DAY);  // midnight passed
    return elapsed;
}
