// The I/O bus: UARTs at their base addresses, the 8259 pair at 0x20/0x21
// and 0xA0/0xA1.  An address nothing answers reads 0xFF and ignores writes.
#include "pc/pc_internal.h"

namespace {

Uart* uart_at(PcMachine& m, uint16_t port) {
    for (auto& u : m.uart)
        if (u && port >= u->base() && port < u->base() + 8) return u.get();
    return nullptr;
}

bool is_pic(uint16_t port) {
    return (port & 0xFFFE) == 0x20 || (port & 0xFFFE) == 0xA0;
}

}  // namespace

uint8_t pc_bus_read(uint16_t port) {
    PcMachine& m = pc_machine();
    if (is_pic(port)) return m.pic.read(port);
    if (Uart* u = uart_at(m, port)) {
        uint8_t v = u->read(port - u->base(), m.now_ns);
        pc_update_irq_lines();
        return v;
    }
    return 0xFF;
}

void pc_bus_write(uint16_t port, uint8_t value) {
    PcMachine& m = pc_machine();
    if (is_pic(port)) {
        m.pic.write(port, value);
        return;
    }
    if (Uart* u = uart_at(m, port)) {
        u->write(port - u->base(), value, m.now_ns);
        pc_update_irq_lines();
    }
}

namespace {

bool line_level(PcMachine& m, int irq, bool* used) {
    bool level = m.irq_level[irq];
    *used = level;
    for (auto& u : m.uart) {
        if (!u || u->irq() != irq) continue;
        *used = true;
        if (u->irq_output()) level = true;
    }
    return level;
}

}  // namespace

// COM1 and COM3 share IRQ 4, COM2 and COM4 IRQ 3: the line is up while
// either UART drives it (or pc_set_irq_line holds it up).
void pc_update_irq_lines() {
    PcMachine& m = pc_machine();
    for (int irq : {3, 4}) {
        bool used;
        bool level = line_level(m, irq, &used);
        if (used) m.pic.set_irq(irq, level);
    }
}

void pc_set_irq_line(int irq, bool level) {
    if (irq < 0 || irq > 15) return;
    PcMachine& m = pc_machine();
    m.irq_level[irq] = level;
    bool used;
    m.pic.set_irq(irq, line_level(m, irq, &used));
}
