// A machine with ScriptedLine far ends on the virtual clock, for the device
// model tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "lines/line_script.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/uart.h"

constexpr unsigned COM1 = 0x3F8;
constexpr unsigned COM2 = 0x2F8;

// Nanoseconds of one 10-bit character at 9600 baud (8N1).
constexpr uint64_t CHAR_9600_NS = 10ull * 1000000000ull / 9600;

class PcMachineTest : public ::testing::Test {
  protected:
    // COM1 and COM2 wired to scripted lines (chip chosen per port).
    void build(UartChip chip = UartChip::U16550A, uint32_t start_tick = 0) {
        PcConfig cfg;
        cfg.start_tick = start_tick;
        auto l1 = std::make_unique<ScriptedLine>();
        auto l2 = std::make_unique<ScriptedLine>();
        line1 = l1.get();
        line2 = l2.get();
        cfg.com[0] = std::move(l1);
        cfg.com[1] = std::move(l2);
        cfg.chip[0] = cfg.chip[1] = chip;
        pc_reset(std::move(cfg));
    }
    void SetUp() override { build(); }

    // Lets time pass without the program doing anything.
    static void wait_chars(double n) { pc_advance_ns(uint64_t(n * double(CHAR_9600_NS))); }

    ScriptedLine* line1 = nullptr;
    ScriptedLine* line2 = nullptr;
};
