#include "pc/pic.h"

void Pic8259::reset(uint8_t vector_base, uint8_t mask) {
    irr_ = isr_ = 0;
    imr_ = mask;
    vector_base_ = vector_base;
    read_isr_ = false;
    init_step_ = 0;
    // lines_ keeps the input levels: they belong to the devices.
}

uint8_t Pic8259::read(unsigned a0) const {
    if (a0 & 1) return imr_;
    return read_isr_ ? isr_ : irr_;
}

void Pic8259::write(unsigned a0, uint8_t value) {
    if (!(a0 & 1)) {
        if (value & 0x10) {
            // ICW1: start of initialisation.
            need_icw3_ = !(value & 0x02);  // not single: cascade
            need_icw4_ = value & 0x01;
            irr_ = isr_ = 0;
            imr_ = 0;
            read_isr_ = false;
            init_step_ = 2;
            return;
        }
        if (value & 0x08) {
            // OCW3: bits 0-1 = 10 read IRR, 11 read ISR.
            if (value & 0x02) read_isr_ = value & 0x01;
            return;
        }
        // OCW2: bits 5-7 command, bits 0-2 level.
        switch (value & 0xE0) {
            case 0x20:  // non-specific EOI
            case 0xA0:  // rotate on non-specific EOI: taken as plain EOI
                eoi_highest();
                break;
            case 0x60:  // specific EOI
            case 0xE0:
                isr_ &= uint8_t(~(1u << (value & 7)));
                break;
            default:
                break;
        }
        return;
    }
    switch (init_step_) {
        case 2:
            vector_base_ = value & 0xF8;
            init_step_ = need_icw3_ ? 3 : (need_icw4_ ? 4 : 0);
            return;
        case 3:
            init_step_ = need_icw4_ ? 4 : 0;
            return;
        case 4:
            init_step_ = 0;
            return;
        default:
            imr_ = value;  // OCW1
            return;
    }
}

void Pic8259::eoi_highest() {
    for (int n = 0; n < 8; ++n) {
        if (isr_ & (1u << n)) {
            isr_ &= uint8_t(~(1u << n));
            return;
        }
    }
}

void Pic8259::set_line(int n, bool level) {
    uint8_t bit = uint8_t(1u << n);
    bool was = lines_ & bit;
    if (level) {
        lines_ |= bit;
        if (!was && !(imr_ & bit)) irr_ |= bit;  // rising edge of an unmasked line
    } else {
        lines_ &= uint8_t(~bit);
        irr_ &= uint8_t(~bit);  // the request is withdrawn
    }
}

int Pic8259::pending() const {
    for (int n = 0; n < 8; ++n) {
        uint8_t bit = uint8_t(1u << n);
        if (isr_ & bit) return -1;  // this or a higher line is in service
        if ((irr_ & bit) && !(imr_ & bit)) return n;
    }
    return -1;
}

uint8_t Pic8259::acknowledge(int n) {
    uint8_t bit = uint8_t(1u << n);
    irr_ &= uint8_t(~bit);
    isr_ |= bit;
    return uint8_t(vector_base_ + n);
}

// ---- the pair ----------------------------------------------------------------

void PicPair::reset() {
    master.reset(0x08, MASTER_MASK);
    slave.reset(0x70, SLAVE_MASK);
    cascade();
}

uint8_t PicPair::read(uint16_t port) const {
    return (port & 0x80) ? slave.read(port & 1) : master.read(port & 1);
}

void PicPair::write(uint16_t port, uint8_t value) {
    if (port & 0x80)
        slave.write(port & 1, value);
    else
        master.write(port & 1, value);
    cascade();
}

void PicPair::set_irq(int irq, bool level) {
    if (irq >= 8)
        slave.set_line(irq - 8, level);
    else
        master.set_line(irq, level);
    cascade();
}

// The slave's INT output drives the master's line 2.
void PicPair::cascade() {
    master.set_line(2, slave.pending() >= 0);
}

int PicPair::acknowledge() {
    int m = master.pending();
    if (m < 0) return -1;
    int vector;
    if (m == 2) {
        master.acknowledge(2);
        int s = slave.pending();
        // The slave withdrew between the two INTA pulses: it answers with
        // its lowest-priority vector, as the chip does.
        vector = s >= 0 ? slave.acknowledge(s) : slave.vector_base() + 7;
    } else {
        vector = master.acknowledge(m);
    }
    cascade();
    return vector;
}
