// A stand-in PC with scripted far ends on its COM ports, for the serial line
// tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <vector>

#include "lines/line_script.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/uart.h"

// Makes *p a fresh record, all zero, as the console's static one starts.
// (SerialPort holds atomics and cannot be assigned.)
template <typename Record>
void fresh_record(Record* p) {
    p->~Record();
    new (p) Record{};
}

class SerialMachine : public ::testing::Test {
  protected:
    ScriptedLine* line[4] = {};

    // A fresh machine with `ports` COM ports wired to scripted lines, on the
    // virtual clock starting at start_tick.
    void boot(int ports = 2, UartChip chip = UartChip::U16550A, uint32_t start_tick = 1000) {
        PcConfig cfg;
        cfg.clock = ClockMode::Virtual;
        cfg.start_tick = start_tick;
        for (int i = 0; i < 4; ++i)
            line[i] = nullptr;
        for (int i = 0; i < ports; ++i) {
            auto l = std::make_unique<ScriptedLine>();
            line[i] = l.get();
            cfg.com[i] = std::move(l);
            cfg.chip[i] = chip;
        }
        pc_reset(std::move(cfg));
    }

    void SetUp() override { boot(); }
    void TearDown() override { pc_io_trace(false); }

  public:
    static uint16_t bios_base(int index) { return peek(0x40, 2 * unsigned(index)); }

    // Starts recording I/O from here on.
    static void trace() {
        pc_io_trace(true);
        pc_io_clear();
    }

    static std::vector<IoEvent> writes() {
        std::vector<IoEvent> w;
        for (const IoEvent& e : pc_io_events())
            if (e.write) w.push_back(e);
        return w;
    }

    static int count_reads(uint16_t port) {
        int n = 0;
        for (const IoEvent& e : pc_io_events())
            if (!e.write && e.port == port) ++n;
        return n;
    }

    // Ticks since t0, across midnight.
    static uint32_t ticks_since(uint32_t t0) {
        return (pc_ticks() + PC_TICKS_PER_DAY - t0) % PC_TICKS_PER_DAY;
    }

    // Lets the machine run (stand-in calls) for about ns of machine time.
    static void run_ns(uint64_t ns) {
        uint64_t end = pc_now_ns() + ns;
        while (pc_now_ns() < end)
            pc_step();
    }

    static FarPtr vector_of(uint8_t v) {
        REGS r{};
        SREGS s{};
        r.h.ah = 0x35;
        r.h.al = v;
        int86x(0x21, &r, &r, &s);
        return FarPtr{s.es, r.x.bx};
    }

    static void set_vector(uint8_t v, FarPtr p) {
        REGS r{};
        SREGS s{};
        r.h.ah = 0x25;
        r.h.al = v;
        r.x.dx = p.off;
        s.ds = p.seg;
        int86x(0x21, &r, &r, &s);
    }
};

inline std::ostream& operator<<(std::ostream& os, const IoEvent& e) {
    return os << (e.write ? "out(" : "in(") << std::hex << "0x" << e.port << ", 0x" << int(e.value)
              << ")" << std::dec;
}

inline std::ostream& operator<<(std::ostream& os, const FarPtr& p) {
    return os << std::hex << p.seg << ":" << p.off << std::dec;
}
