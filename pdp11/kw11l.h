// The KW11-L line clock of the simulated PDP-11 (I/O page offset 17546):
// one register, LKS, whose storage is the clock's block in the I/O page
// table.
//
//   LKS  bit 7  monitor: set at every tick of the line frequency; a
//               program clears it by writing 0 (and may not set it)
//        bit 6  interrupt enable: each tick then requests an interrupt
//               (level 6, vector 100)
//
// Ticks come at the line frequency (50 or 60 Hz, or never with 0) on machine
// time, tick k at k / frequency seconds after power-up, whether or not the
// processor runs.  A request is made by the tick itself; setting the enable
// between ticks makes none, clearing it drops a pending one.  Bus init sets
// the monitor bit and clears the enable.
#pragma once

#include <cstdint>

#include "pdp11/qbus_irq.h"

class Kw11l {
  public:
    static constexpr uint16_t LKS_MONITOR = 0200;
    static constexpr uint16_t LKS_IE = 0100;

    // lks: the register's storage; hz: 50, 60 or 0 (no ticks).
    Kw11l(uint16_t* lks, QbusInterrupts* irq, int source, int hz)
        : lks_(lks), irq_(irq), source_(source), hz_(hz) {}

    int hz() const { return hz_; }
    // Machine time of the next tick, UINT64_MAX without a line frequency.
    uint64_t next_tick_ns() const;
    // The next tick that would request an interrupt (the enable is set),
    // else UINT64_MAX.
    uint64_t next_request_ns() const { return (*lks_ & LKS_IE) ? next_tick_ns() : UINT64_MAX; }
    // Lets the ticks due by now_ns happen.
    void catch_up(uint64_t now_ns);

    // After the program wrote LKS (the writable bits are stored; old_value
    // is the register before).
    void after_write(uint16_t old_value);
    // Bus init.
    void reset();

  private:
    uint64_t tick_time(uint64_t k) const;

    uint16_t* lks_;
    QbusInterrupts* irq_;
    int source_;
    int hz_;
    uint64_t next_tick_ = 1;  // number of the next tick
};
