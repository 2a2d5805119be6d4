// The DLV11 console serial line of the simulated PDP-11 (I/O page offset
// 17560): four registers whose storage is the console's block in the I/O
// page table.
//
//   RCSR (17560)  bit 7  receiver done: a character is in RBUF (read only;
//                        cleared by reading RBUF and by bus init)
//                 bit 6  receiver interrupt enable
//   RBUF (17562)  bits 7-0 the character received, bit 15 error, bit 14
//                 overrun (a character arrived while done was still set and
//                 replaced the one before); read only
//   XCSR (17564)  bit 7  transmitter ready: XBUF takes a character (read only)
//                 bit 6  transmitter interrupt enable
//                 bits 2, 0  maintenance and break: stored, no function
//   XBUF (17566)  a character written to bits 7-0 goes out on the line;
//                 reads 0
//
// The transmitter is double buffered as on the real card: ready clears when
// a character is written and sets again when the line has taken it, that
// is when the character starts on the wire.  So a program that waits for
// ready sends at exactly the line's rate.  A character written while ready
// is clear is lost, as the one in the holding buffer would be.  Without a
// line the transmitter is ready again at once.
//
// Interrupts (level 4): the receiver requests when done sets with its
// enable set, or when its enable is set while done is set; the transmitter
// likewise with ready.  A request is dropped when the enable or the
// condition clears and when the processor acknowledges it.
#pragma once

#include <cstdint>

#include "pdp11/qbus_irq.h"

// What the transmitter is wired to: the console line.
class ConsoleLine {
  public:
    virtual ~ConsoleLine() = default;
    // A character leaves the transmitter at machine time at_ns.  The line
    // calls Dlv11::line_took when it has taken it.
    virtual void console_send(uint8_t c, uint64_t at_ns) = 0;
};

class Dlv11 {
  public:
    enum : int { RCSR = 0, RBUF = 1, XCSR = 2, XBUF = 3 };
    static constexpr uint16_t CSR_DONE = 0200;  // receiver done / transmitter ready
    static constexpr uint16_t CSR_IE = 0100;
    static constexpr uint16_t RBUF_ERROR = 0100000;
    static constexpr uint16_t RBUF_OVERRUN = 040000;

    // regs: the four words of register storage; line may be null.
    Dlv11(uint16_t* regs, QbusInterrupts* irq, int rx_source, int tx_source, ConsoleLine* line)
        : regs_(regs), irq_(irq), rx_source_(rx_source), tx_source_(tx_source), line_(line) {}

    // Bus init: the power-up values, requests dropped.  A character already
    // on its way to the line still goes.
    void reset(const uint16_t* power_up);

    // A character from the line.
    void receive(uint8_t c);
    // The line has taken the transmitter's character.
    void line_took();
    bool transmitting() const { return in_flight_ > 0; }

    // After the processor read register `reg` (the value is already taken).
    void after_read(int reg);
    // After a write of `data` to register `reg` whose writable bits are
    // already stored (old_value: the register before); low_byte says whether
    // bits 7-0 were written.
    void after_write(int reg, uint16_t old_value, uint16_t data, bool low_byte, uint64_t now_ns);

  private:
    void update_requests(uint16_t old_rcsr, uint16_t old_xcsr);

    uint16_t* regs_;
    QbusInterrupts* irq_;
    int rx_source_;
    int tx_source_;
    ConsoleLine* line_;
    int in_flight_ = 0;  // characters handed to the line and not yet taken
};
