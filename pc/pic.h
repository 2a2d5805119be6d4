// The 8259A programmable interrupt controllers of the AT: a master at
// ports 0x20/0x21 and a slave at 0xA0/0xA1 whose output is wired to the
// master's line 2.
//
// Modelled: the initialisation sequence (ICW1..ICW4; the vector base of
// ICW2 is used, the rest is accepted), the mask register (OCW1, read and
// written at the odd port), non-specific EOI 0x20 and specific EOI 0x60+n
// (OCW2), the IRR/ISR read select of OCW3, fixed priority (line 0 highest)
// with the in-service register blocking equal and lower lines.
//
// Requests are edge-triggered: a rising edge on an unmasked line sets its
// IRR bit; acknowledging moves it to ISR.  The same line interrupts again
// only after it has fallen and risen.  A line that falls before it is
// acknowledged withdraws its request.  An edge on a masked line is not
// latched, so a request that is already high when its line is unmasked
// gives no interrupt until it falls and rises again; a driver that unmasks
// a line whose device may already be asking serves the device once itself.
// Not modelled: rotation, special mask, poll mode, auto-EOI, spurious IRQ 7.
#pragma once

#include <cstdint>

class Pic8259 {
  public:
    // As the BIOS leaves the chip: vector base, mask, nothing requested or
    // in service, OCW3 selecting IRR.
    void reset(uint8_t vector_base, uint8_t mask);

    // a0 = port address bit 0 (0x20/0xA0 -> 0, 0x21/0xA1 -> 1).
    uint8_t read(unsigned a0) const;
    void write(unsigned a0, uint8_t value);

    // Level of interrupt input n (0..7).
    void set_line(int n, bool level);

    // The line that would be acknowledged now, or -1 (the INT output).
    int pending() const;
    // INTA: moves line n from IRR to ISR and returns its vector.
    uint8_t acknowledge(int n);

    uint8_t irr() const { return irr_; }
    uint8_t imr() const { return imr_; }
    uint8_t isr() const { return isr_; }
    uint8_t lines() const { return lines_; }
    uint8_t vector_base() const { return vector_base_; }

  private:
    void eoi_highest();

    uint8_t irr_ = 0, imr_ = 0xFF, isr_ = 0, lines_ = 0;
    uint8_t vector_base_ = 0;
    bool read_isr_ = false;
    int init_step_ = 0;  // 0 = operating; 2, 3, 4 = waiting for that ICW
    bool need_icw3_ = false, need_icw4_ = false;
};

// The master / slave pair.
class PicPair {
  public:
    static constexpr uint8_t MASTER_MASK = 0xF8;  // timer, keyboard, cascade enabled
    static constexpr uint8_t SLAVE_MASK = 0xFF;   // every slave line masked

    void reset();

    // Ports 0x20, 0x21, 0xA0, 0xA1.
    uint8_t read(uint16_t port) const;
    void write(uint16_t port, uint8_t value);

    // Level of IRQ line 0..15 (8..15 are on the slave).
    void set_irq(int irq, bool level);

    // True when the master's INT output is up.
    bool pending() const { return master.pending() >= 0; }
    // Runs the INTA cycle: the vector to take, or -1 when nothing is pending.
    int acknowledge();

    Pic8259 master, slave;

  private:
    void cascade();
};
