// UART line setup and port discovery: register write orders, refused
// arguments, the equipment word, the BIOS serial service and the FIFO probe.
#include "serial/line.h"

#include <string>
#include <vector>

#include "tests/serial/machine_fixture.h"

namespace {

using serial_line = SerialMachine;

// The exact bus traffic expected for one line setup: 0x80 in the line control register switches
// the divisor latch in, the low and high divisor bytes go to base and base + 1, and the last write
// sets the format and switches the latch out again. In any other order the divisor bytes would
// land in the data and interrupt enable registers.
std::vector<IoEvent> line_writes(uint16_t base, uint16_t divisor, uint8_t lcr) {
    return {{uint16_t(base + 3), 0x80, true},
            {uint16_t(base + 0), uint8_t(divisor & 0xFF), true},
            {uint16_t(base + 1), uint8_t(divisor >> 8), true},
            {uint16_t(base + 3), lcr, true}};
}

// Arguments for one call and the register values they should lead to. Refused cases leave the last
// two fields 0, since nothing is compared with them.
struct LineCase {
    int16_t port;
    uint16_t baud;
    char parity;
    int16_t data_bits;
    int16_t stop_bits;
    // 115200 / baud, rounded down: 2400 gives 48 (0x30), 110 gives 1047 (0x417).
    uint16_t divisor;
    // Data bits - 5 in bits 0-1, 0x04 for two stop bits, 0x08 for parity, 0x10 for even. 7E1 is 2
    // + 8 + 16 = 0x1A.
    uint8_t lcr;
};

TEST_F(serial_line, set_line_writes_divisor_then_format) {
    const LineCase cases[] = {
        {0, 2400, 'N', 8, 1, 0x0030, 0x03},  {0, 9600, 'e', 7, 1, 0x000C, 0x1A},
        {0, 300, 'O', 8, 2, 0x0180, 0x0F},   {0, 110, 'N', 5, 2, 0x0417, 0x04},
        {1, 150, 'n', 6, 1, 0x0300, 0x01},   {1, 600, 'o', 7, 2, 0x00C0, 0x0E},
        {0, 1200, 'E', 8, 2, 0x0060, 0x1F},  {0, 4800, 'N', 7, 1, 0x0018, 0x02},
        {1, 19200, 'N', 8, 1, 0x0006, 0x03},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.baud) + c.parity + std::to_string(c.data_bits) +
                     std::to_string(c.stop_bits));
        uint16_t base = bios_base(c.port);
        trace();
        EXPECT_EQ(com_set_line(c.port, c.baud, c.parity, c.data_bits, c.stop_bits), 1);
        // Compares the whole log, reads included, so even a harmless extra status read fails here.
        EXPECT_EQ(pc_io_events(), line_writes(base, c.divisor, c.lcr));
        Uart* u = pc_uart(c.port);
        EXPECT_EQ(u->divisor(), c.divisor);
        EXPECT_EQ(u->lcr(), c.lcr);
        // The far end's rate follows from the divisor, not from the argument; for 110 baud it is
        // 115200 / 1047, which integer division brings back to 110.
        EXPECT_EQ(line[c.port]->settings().baud, 115200u / c.divisor);
    }
}

TEST_F(serial_line, refused_line_settings_touch_no_register) {
    const LineCase cases[] = {
        {0, 14400, 'N', 8, 1, 0, 0}, {0, 0, 'N', 8, 1, 0, 0},    {0, 38400, 'N', 8, 1, 0, 0},
        {0, 9600, 'M', 8, 1, 0, 0},  {0, 9600, 'S', 8, 1, 0, 0}, {0, 9600, 'x', 8, 1, 0, 0},
        {0, 9600, 'N', 4, 1, 0, 0},  {0, 9600, 'N', 9, 1, 0, 0}, {0, 9600, 'N', 8, 0, 0, 0},
        {0, 9600, 'N', 8, 3, 0, 0},  {2, 9600, 'N', 8, 1, 0, 0}, {-1, 9600, 'N', 8, 1, 0, 0},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.port) + " " + std::to_string(c.baud) + c.parity +
                     std::to_string(c.data_bits) + std::to_string(c.stop_bits));
        trace();
        EXPECT_EQ(com_set_line(c.port, c.baud, c.parity, c.data_bits, c.stop_bits), 0);
        // 38400 is refused by com_set_line but valid for the fast variant, so 28800 takes its
        // place there. It divides 115200 evenly (by 4) and must still be refused.
        EXPECT_EQ(com_set_line_fast(c.port, c.baud == 38400 ? 28800 : c.baud, c.parity, c.data_bits,
                                    c.stop_bits),
                  0);
        EXPECT_TRUE(pc_io_events().empty()) << pc_io_events().size() << " accesses";
    }
    // After all the refusals COM1 still has its settings from boot: divisor 12 (9600 baud) and
    // 8N1.
    EXPECT_EQ(pc_uart(0)->divisor(), 12);
    EXPECT_EQ(pc_uart(0)->lcr(), 0x03);
}

// Above 19200 the work is done in two passes: a full setup at divisor 6, then a second one with
// the real divisor, which reuses the format read back from the chip.
TEST_F(serial_line, set_line_fast_sets_19200_then_rewrites_the_divisor) {
    struct FastCase {
        // 32 bits wide because 115200 does not fit in the uint16_t that LineCase uses.
        uint32_t baud;
        uint8_t divisor;
    };
    for (FastCase c : {FastCase{38400, 3}, FastCase{57600, 2}, FastCase{115200, 1}}) {
        SCOPED_TRACE(c.baud);
        uint16_t base = bios_base(0);
        trace();
        EXPECT_EQ(com_set_line_fast(0, c.baud, 'e', 7, 2), 1);
        std::vector<IoEvent> want = line_writes(base, 6, 0x1E);
        // The false marks a read: the line control register is read between the passes and returns
        // the 0x1E just written.
        want.push_back({uint16_t(base + 3), 0x1E, false});
        for (const IoEvent& e : line_writes(base, c.divisor, 0x1E))
            want.push_back(e);
        EXPECT_EQ(pc_io_events(), want);
        EXPECT_EQ(pc_uart(0)->divisor(), c.divisor);
        EXPECT_EQ(pc_uart(0)->lcr(), 0x1E);
        EXPECT_EQ(line[0]->settings().baud, c.baud);
    }

    // Up to 19200 it is com_set_line itself.
    trace();
    EXPECT_EQ(com_set_line_fast(1, 9600, 'N', 8, 1), 1);
    EXPECT_EQ(pc_io_events(), line_writes(bios_base(1), 12, 0x03));
}

// Bits 9-11 hold the serial count, limited to 4, and bits 14-15 the parallel count. 0x4400 gives 2
// and 1; 0x0A00 encodes 5 and yields 4. 0x81FF and 0x3000 show that the other bits are ignored.
TEST_F(serial_line, equipment_word_gives_the_port_counts) {
    struct Case {
        uint16_t equipment;
        int16_t serial, parallel;
    };
    const Case cases[] = {
        {0x0000, 0, 0}, {0x0200, 1, 0}, {0x0400, 2, 0}, {0x0600, 3, 0}, {0x0800, 4, 0},
        {0x0A00, 4, 0}, {0x0C00, 4, 0}, {0x0E00, 4, 0}, {0x4400, 2, 1}, {0xC000, 0, 3},
        {0x81FF, 0, 2}, {0x3000, 0, 0}, {0xFFFF, 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.equipment);
        poke(0x40, 0x10, c.equipment);
        // Start at -1, because 0 is a valid count and would hide an output that was never written.
        int16_t serial = -1, parallel = -1;
        EXPECT_EQ(com_port_count(&serial, &parallel), c.serial + c.parallel);
        EXPECT_EQ(serial, c.serial);
        EXPECT_EQ(parallel, c.parallel);
    }
}

TEST_F(serial_line, port_bases_come_from_the_bios_tables) {
    boot(3);
    int16_t serial, parallel;
    com_port_count(&serial, &parallel);
    EXPECT_EQ(serial, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(com_port_base(int16_t(i)), pc_uart(i)->base());
    EXPECT_EQ(com_port_base(3), 0);
    // The parallel table starts at offset 8, right behind the four serial words at offsets 0 to 6.
    poke(0x40, 0x08, 0x378);
    poke(0x40, 0x0A, 0x278);
    EXPECT_EQ(lpt_port_base(0), 0x378);
    EXPECT_EQ(lpt_port_base(1), 0x278);
}

// ---- BIOS serial service ------------------------------------------------------

// Stands in for int 14h and records what it was asked.
struct BiosCall {
    int calls = 0;
    REGS in{};
    uint16_t answer_ax = 0;
};
// Global because the service routine is a plain function with no argument to carry a context;
// SetUp clears it for each test.
BiosCall bios;

void fake_int14(REGS* r, SREGS*) {
    ++bios.calls;
    // Copied before the answer goes into AX, which would overwrite the function number and AL.
    bios.in = *r;
    r->x.ax = bios.answer_ax;
}

class serial_bios : public SerialMachine {
  protected:
    void SetUp() override {
        boot();
        bios = BiosCall{};
        pc_set_service(0x14, fake_int14);
    }
};

// AL holds the baud code in bits 5-7 (110 is 0, 9600 is 7), parity in bits 3-4 (odd 01, even 11),
// two stop bits in bit 2 and data bits - 5 in bits 0-1. 9600 7E1 is 111 11 0 10, or 0xFA.
TEST_F(serial_bios, init_packs_the_line_settings_into_al) {
    struct Case {
        int16_t port;
        uint16_t baud;
        char parity;
        int16_t data_bits, stop_bits;
        uint8_t al;
    };
    const Case cases[] = {
        {0, 9600, 'E', 7, 1, 0xFA}, {0, 110, 'N', 8, 1, 0x03},  {1, 300, 'o', 7, 2, 0x4E},
        {0, 2400, 'n', 8, 2, 0xA7}, {1, 1200, 'e', 8, 1, 0x9B}, {0, 150, 'N', 7, 1, 0x22},
        {0, 600, 'O', 8, 1, 0x6B},  {0, 4800, 'N', 8, 1, 0xC3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.al);
        bios.calls = 0;
        bios.answer_ax = 0x6130;
        EXPECT_EQ(com_bios_init(c.port, c.baud, c.parity, c.data_bits, c.stop_bits), 0x6130);
        EXPECT_EQ(bios.calls, 1);
        EXPECT_EQ(bios.in.h.ah, 0);
        EXPECT_EQ(bios.in.h.al, c.al);
        EXPECT_EQ(bios.in.x.dx, uint16_t(c.port));
    }
}

TEST_F(serial_bios, init_refuses_what_the_bios_cannot_set_without_calling_it) {
    struct Case {
        uint16_t baud;
        char parity;
        int16_t data_bits, stop_bits;
    };
    const Case cases[] = {{19200, 'N', 8, 1}, {38400, 'N', 8, 1}, {14400, 'N', 8, 1},
                          {0, 'N', 8, 1},     {9600, 'N', 5, 1},  {9600, 'N', 6, 1},
                          {9600, 'M', 8, 1},  {9600, 'N', 8, 3},  {9600, 'N', 9, 1}};
    for (const Case& c : cases) {
        // A nonzero answer, so that a result of 0 can only come from the refusal and not from the
        // BIOS.
        bios.answer_ax = 0x6130;
        EXPECT_EQ(com_bios_init(0, c.baud, c.parity, c.data_bits, c.stop_bits), 0);
    }
    EXPECT_EQ(bios.calls, 0);
}

TEST_F(serial_bios, send_receive_and_status_pass_the_bios_answer_on) {
    // AH is 0x60 here, transmitter status without the time-out bit, and send reports 0. Only bit 7
    // of AH comes through as a failure.
    bios.answer_ax = 0x6041;
    EXPECT_EQ(com_bios_send(1, 'A'), 0);
    EXPECT_EQ(bios.in.h.ah, 1);
    EXPECT_EQ(bios.in.h.al, 'A');
    EXPECT_EQ(bios.in.x.dx, 1);
    bios.answer_ax = 0x8041;  // time-out
    EXPECT_EQ(com_bios_send(1, 'A'), 0x80);

    char ch = '?';
    bios.answer_ax = 0x0058;
    EXPECT_EQ(com_bios_receive(0, &ch), 0);
    EXPECT_EQ(bios.in.h.ah, 2);
    EXPECT_EQ(ch, 'X');
    // AL holds 0x59, 'Y', so a receive that stored it despite the time-out would change ch from
    // 'X'.
    bios.answer_ax = 0x8059;  // nothing arrived: the character is left alone
    EXPECT_EQ(com_bios_receive(0, &ch), 0x80);
    EXPECT_EQ(ch, 'X');

    bios.answer_ax = 0x60B0;
    EXPECT_EQ(com_bios_status(1), 0x60B0);
    EXPECT_EQ(bios.in.h.ah, 3);
}

// ---- registers --------------------------------------------------------------------

TEST_F(serial_line, fifo_probe_finds_fifos_and_leaves_them_as_found) {
    boot(1, UartChip::U8250);
    uint16_t base = bios_base(0);
    EXPECT_EQ(com_fifo_probe(base), 0);
    EXPECT_FALSE(pc_uart(0)->fifo_enabled());
    EXPECT_EQ(com_fifo_enable(base, 0xC1), 0);

    boot(1, UartChip::U16550A);
    trace();
    // 1 means FIFOs were found switched off. The probe has to enable them to find out, hence the
    // write of 0x01 and the 0x00 that undoes it.
    EXPECT_EQ(com_fifo_probe(base), 1);
    EXPECT_FALSE(pc_uart(0)->fifo_enabled());
    EXPECT_EQ(writes(), (std::vector<IoEvent>{{uint16_t(base + 2), 0x01, true},
                                              {uint16_t(base + 2), 0x00, true}}));

    // 0xFF: the DMA-mode bit and bits 4-5 are cleared, enable stays on.
    trace();
    EXPECT_EQ(com_fifo_enable(base, 0xFF), 1);
    EXPECT_EQ(writes(), (std::vector<IoEvent>{{uint16_t(base + 2), 0xC7, true}}));
    EXPECT_TRUE(pc_uart(0)->fifo_enabled());

    trace();
    // 2 means they were already on. This is learned without a write, so the trigger level set
    // above is not disturbed.
    EXPECT_EQ(com_fifo_probe(base), 2);
    EXPECT_TRUE(writes().empty());
    EXPECT_TRUE(pc_uart(0)->fifo_enabled());
}

TEST_F(serial_line, modem_control_bits) {
    uint16_t base = bios_base(0);
    // Set beforehand to show that the calls below keep the bits they do not own.
    outp(base + 4, 0x0C);  // OUT1, OUT2
    // Only bits 0 and 1 of the argument count: 0x0C becomes 0x0F, not 0xFF.
    com_set_dtr_rts(base, 0xFF);
    EXPECT_EQ(pc_uart(0)->mcr(), 0x0F);
    EXPECT_TRUE(line[0]->dtr());
    EXPECT_TRUE(line[0]->rts());
    com_set_dtr_rts(base, 0x02);
    EXPECT_EQ(pc_uart(0)->mcr(), 0x0E);
    EXPECT_FALSE(line[0]->dtr());
    EXPECT_TRUE(line[0]->rts());

    com_loopback_on(base);
    EXPECT_EQ(pc_uart(0)->mcr(), 0x1E);
    com_loopback_off(base);
    EXPECT_EQ(pc_uart(0)->mcr(), 0x0E);
}

TEST_F(serial_line, break_detected_reads_and_clears_the_break_bit) {
    uint16_t base = bios_base(0);
    // A break reaches the receiver as a NUL with the break bit, 0x10, in its line status.
    line[0]->feed_char(0x00, 0x10);
    run_ns(5'000'000);  // several character times at 9600 baud
    EXPECT_EQ(com_break_detected(base), 1);
    // Reading the line status clears the break bit, so one break is reported once; other code that
    // reads this register first would consume it.
    EXPECT_EQ(com_break_detected(base), 0);
}

}  // namespace
