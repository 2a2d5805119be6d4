// The port driver on the stand-in PC: interrupt-driven receiving into rx,
// polled reading with line errors, tick limits (also across midnight),
// break, and putting the hardware back as found on close.
#include "serial/driver.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "serial/irq.h"
#include "serial/line.h"
#include "tests/serial/machine_fixture.h"

namespace {

constexpr uint32_t NEAR_MIDNIGHT = PC_TICKS_PER_DAY - 2;

class serial_driver : public SerialMachine {
  protected:
    SerialPort port{};

    // Opens COM index interrupt-driven on its wired IRQ with an rx queue of
    // rx_size bytes, at 9600 baud 8N1.
    void open_port(uint8_t index, uint16_t rx_size = 1024) {
        ASSERT_EQ(q_alloc(&port.rx, rx_size), 0);
        ASSERT_EQ(com_set_line(index, 9600, 'N', 8, 1), 1);
        ASSERT_EQ(com_open(&port, index, pc_uart(index)->irq(), 1, com_isr), 0);
    }

    // Reads everything rx holds.
    std::string take_rx() {
        std::string s;
        for (int16_t c; (c = com_read(&port, 0)) >= 0;)
            s.push_back(char(c));
        return s;
    }

    // A transmitter that never frees: the baud clock stopped (divisor 0)
    // with one character shifting and one waiting in the holding register.
    static void jam_transmitter(uint16_t base) {
        int lcr = inp(base + 3);
        outp(base + 3, 0x80 | lcr);
        outp(base + 0, 0);
        outp(base + 1, 0);
        outp(base + 3, lcr);
        outp(base + 0, 'a');
        outp(base + 0, 'b');
        ASSERT_EQ(inp(base + 5) & 0x20, 0) << "transmitter still free";
    }
};

std::string pattern(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s.push_back(char((i * 7 + 1) & 0xFF));
    return s;
}

TEST_F(serial_driver, full_rx_keeps_1023_bytes_in_order_and_flags_the_loss) {
    open_port(0);
    std::string sent = pattern(1024);
    line[0]->feed(sent);
    com_delay(30);  // 1024 characters at 9600 baud take about 20 ticks
    EXPECT_EQ(line[0]->pending(), 0u);
    EXPECT_EQ(q_count(&port.rx), 1023);
    EXPECT_EQ(port.errors & COM_ERR_RX_FULL, COM_ERR_RX_FULL);
    EXPECT_EQ(take_rx(), sent.substr(0, 1023));
}

TEST_F(serial_driver, interrupt_mode_returns_0xff_as_255) {
    open_port(1);
    line[1]->feed("\xff");
    EXPECT_EQ(com_read(&port, 4), 255);
    EXPECT_EQ(port.errors, 0);
}

TEST_F(serial_driver, isr_drains_the_fifo_before_looking_at_iir_again) {
    open_port(0);
    outp(port.base + 2, 0x81);  // FIFOs on, interrupt at 8 characters
    trace();
    line[0]->feed("01234567");
    com_delay(1);
    EXPECT_EQ(take_rx(), "01234567");
    EXPECT_EQ(count_reads(port.base + 0), 8);
    EXPECT_EQ(count_reads(port.base + 2), 2);  // received data, then none pending
}

TEST_F(serial_driver, open_serves_a_character_that_was_already_waiting) {
    // The character arrives before the port is opened, while the UART's
    // interrupts are off: the open serves it.
    line[0]->feed("Z");
    run_ns(5'000'000);
    ASSERT_EQ(pc_uart(0)->rx_count(), 1);
    open_port(0);
    EXPECT_EQ(q_count(&port.rx), 1);
    line[0]->feed("Y");
    EXPECT_EQ(com_read(&port, 4), 'Z');
    EXPECT_EQ(com_read(&port, 4), 'Y');
    EXPECT_TRUE(pc_interrupts_enabled());
}

// com_read's limit in interrupt mode counts waits for the next tick.
TEST_F(serial_driver, interrupt_read_waits_its_limit_also_across_midnight) {
    for (uint32_t start : {1000u, NEAR_MIDNIGHT}) {
        SCOPED_TRACE(start);
        boot(2, UartChip::U16550A, start);
        fresh_record(&port);
        open_port(0);
        uint32_t t0 = pc_ticks();
        EXPECT_EQ(com_read(&port, 0), -1);
        EXPECT_EQ(ticks_since(t0), 0u);
        t0 = pc_ticks();
        EXPECT_EQ(com_read(&port, 2), -1);
        EXPECT_GE(ticks_since(t0), 1u);
        EXPECT_LE(ticks_since(t0), 2u);
    }
}

TEST_F(serial_driver, polled_read_returns_line_errors_and_drops_the_character) {
    struct Case {
        uint8_t errors;  // as the far end delivers them: parity 4, framing 8
        int16_t result;
    };
    // A break alone is no line error: its NUL comes through.
    const Case cases[] = {{0x04, -4}, {0x08, -8}, {0x0C, -12}, {0x10, 'q'}, {0x18, -8}};
    uint16_t base = bios_base(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        line[0]->feed_char('q', c.errors);
        line[0]->feed("k");
        EXPECT_EQ(com_poll_read(base, 4), c.result);
        EXPECT_EQ(com_poll_read(base, 4), 'k');  // 'q' is gone
    }
}

TEST_F(serial_driver, polled_read_reports_overrun_alone_and_summed) {
    struct Case {
        uint8_t second_errors;
        int16_t result;
    };
    // On an 8250 a second character arriving before the first is read
    // overruns the receive buffer.
    for (Case c : {Case{0x00, -2}, Case{0x04, -6}, Case{0x08, -10}, Case{0x0C, -14}}) {
        SCOPED_TRACE(c.result);
        boot(1, UartChip::U8250);
        uint16_t base = bios_base(0);
        line[0]->feed("1");
        line[0]->feed_char('2', c.second_errors);
        run_ns(5'000'000);
        EXPECT_EQ(com_poll_read(base, 0), c.result);
        EXPECT_EQ(com_poll_read(base, 0), -1) << "the character came with the error";
    }
}

TEST_F(serial_driver, polled_read_with_limit_0_reads_the_status_once) {
    uint16_t base = bios_base(0);
    trace();
    EXPECT_EQ(com_poll_read(base, 0), -1);
    EXPECT_EQ(count_reads(base + 5), 1);
    EXPECT_EQ(com_poll_read(base, -3), -1);
    EXPECT_EQ(count_reads(base + 5), 1);
}

TEST_F(serial_driver, polled_port_reads_through_com_read) {
    port.irq = 0;
    port.base = bios_base(1);
    line[1]->feed("p");
    EXPECT_EQ(com_read(&port, 4), 'p');
    EXPECT_EQ(com_read(&port, 0), -1);
}

TEST_F(serial_driver, polled_read_waits_its_limit_also_across_midnight) {
    for (uint32_t start : {1000u, NEAR_MIDNIGHT}) {
        SCOPED_TRACE(start);
        boot(1, UartChip::U16550A, start);
        uint32_t t0 = pc_ticks();
        EXPECT_EQ(com_poll_read(bios_base(0), 3), -1);
        EXPECT_EQ(ticks_since(t0), 4u);
    }
}

TEST_F(serial_driver, send_writes_at_once_when_the_transmitter_is_free) {
    uint16_t base = bios_base(0);
    trace();
    EXPECT_EQ(com_send(base, 'S', 4), 0);
    EXPECT_EQ(writes(), (std::vector<IoEvent>{{base, 'S', true}}));
    com_delay(1);
    EXPECT_EQ(line[0]->sent(), "S");
}

TEST_F(serial_driver, send_gives_up_after_its_limit_also_across_midnight) {
    for (uint32_t start : {1000u, NEAR_MIDNIGHT}) {
        SCOPED_TRACE(start);
        boot(1, UartChip::U16550A, start);
        uint16_t base = bios_base(0);
        jam_transmitter(base);
        uint32_t t0 = pc_ticks();
        trace();
        EXPECT_EQ(com_send(base, 'x', 4), -1);
        EXPECT_EQ(ticks_since(t0), 5u);
        EXPECT_TRUE(writes().empty());
        trace();
        EXPECT_EQ(com_send(base, 'x', 0), -1);  // limit 0: one look
        EXPECT_EQ(count_reads(base + 5), 1);
        EXPECT_TRUE(writes().empty());
    }
}

TEST_F(serial_driver, delay_waits_whole_ticks_also_across_midnight) {
    for (uint32_t start : {1000u, NEAR_MIDNIGHT}) {
        SCOPED_TRACE(start);
        boot(1, UartChip::U16550A, start);
        uint32_t t0 = pc_ticks();
        com_delay(0);
        EXPECT_EQ(ticks_since(t0), 0u);
        com_delay(1);
        EXPECT_EQ(ticks_since(t0), 1u);
        t0 = pc_ticks();
        com_delay(5);
        EXPECT_EQ(ticks_since(t0), 5u);
        uint32_t now;
        EXPECT_EQ(com_ticks(&now), 0);
        EXPECT_EQ(now, pc_ticks());
    }
}

TEST_F(serial_driver, break_sets_and_restores_the_line_control_exactly) {
    uint16_t base = bios_base(0);
    // 8N1, 7E2, and a break already on when the call comes: written back as found.
    for (uint8_t lcr : {uint8_t(0x03), uint8_t(0x1E), uint8_t(0x5B)}) {
        SCOPED_TRACE(int(lcr));
        boot();
        outp(base + 3, lcr);
        int breaks_before = line[0]->breaks();
        trace();
        EXPECT_EQ(com_break(base, 2), 0);
        std::vector<IoEvent> w = writes();
        ASSERT_EQ(w.size(), 4u);
        EXPECT_EQ(w[0], (IoEvent{uint16_t(base + 3), uint8_t(lcr | 0x40), true}));
        EXPECT_EQ(w[1], (IoEvent{base, 0, true}));
        EXPECT_EQ(w[2], (IoEvent{base, 0, true}));
        EXPECT_EQ(w[3], (IoEvent{uint16_t(base + 3), lcr, true}));
        EXPECT_EQ(pc_uart(0)->lcr(), lcr);
        EXPECT_EQ(line[0]->break_on(), (lcr & 0x40) != 0);
        if (!(lcr & 0x40)) {
            EXPECT_EQ(line[0]->breaks(), breaks_before + 1);
        }
    }
}

TEST_F(serial_driver, break_counts_characters_not_sent_and_still_restores) {
    uint16_t base = bios_base(0);
    jam_transmitter(base);
    uint8_t lcr = uint8_t(inp(base + 3));
    EXPECT_EQ(com_break(base, 2), 2);
    EXPECT_EQ(pc_uart(0)->lcr(), lcr);
}

// ---- open and close -------------------------------------------------------------

TEST_F(serial_driver, open_refuses_unusable_lines_and_ports) {
    trace();
    EXPECT_EQ(com_open(&port, 0, 6, 1, com_isr), 5);
    EXPECT_EQ(com_open(&port, 0, 9, 1, com_isr), 5);
    EXPECT_EQ(com_close(&port, 0), 5);  // irq 9 was stored; close touches nothing
    EXPECT_TRUE(pc_io_events().empty());

    SerialPort fresh{};
    fresh.port_index = 1;
    fresh.base = 0x1234;
    EXPECT_EQ(com_open(&fresh, 2, 4, 1, com_isr), 5);
    EXPECT_EQ(fresh.port_index, 1);
    EXPECT_EQ(fresh.base, 0x1234);
    EXPECT_EQ(fresh.irq, 0);
    EXPECT_TRUE(pc_io_events().empty());
}

TEST_F(serial_driver, open_for_polling_touches_no_register) {
    trace();
    port.reserved = 77;
    EXPECT_EQ(com_open(&port, 1, 0, 1, com_isr), 0);
    EXPECT_EQ(port.port_index, 1);
    EXPECT_EQ(port.base, bios_base(1));
    EXPECT_EQ(port.irq, 0);
    EXPECT_EQ(port.reserved, 0);
    EXPECT_EQ(com_close(&port, 1), 0);
    EXPECT_TRUE(pc_io_events().empty());
}

// Hardware state the open changes: vector, IER, MCR and the mask bit.
struct Found {
    FarPtr vector;
    uint8_t ier, mcr, master_mask, slave_mask;
};

Found look(int com, uint8_t vector) {
    Uart* u = pc_uart(com);
    return Found{SerialMachine::vector_of(vector), u->ier(), u->mcr(), uint8_t(inp(0x21)),
                 uint8_t(inp(0xA1))};
}

TEST_F(serial_driver, close_puts_everything_back_as_found) {
    struct Case {
        uint8_t com;
        uint8_t irq, vector, mask_port, mask_bit;
        bool masked_before;
    };
    const Case cases[] = {
        {0, 4, 0x0C, 0x21, 0x10, false}, {0, 4, 0x0C, 0x21, 0x10, true},
        {1, 3, 0x0B, 0x21, 0x08, false}, {1, 3, 0x0B, 0x21, 0x08, true},
        {0, 5, 0x0D, 0x21, 0x20, true},  {1, 7, 0x0F, 0x21, 0x80, false},
        {0, 2, 0x0A, 0xA1, 0x02, false}, {1, 2, 0x0A, 0xA1, 0x02, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.irq) + (c.masked_before ? " masked" : " enabled"));
        boot();
        fresh_record(&port);
        ASSERT_EQ(q_alloc(&port.rx, 64), 0);
        uint16_t base = bios_base(c.com);
        // Something other than the BIOS defaults, to see that it comes back.
        set_vector(c.vector, FarPtr{0x1234, 0x5678});
        outp(base + 1, 0x08);
        outp(base + 4, 0x03);  // DTR, RTS
        int m = inp(c.mask_port);
        outp(c.mask_port, c.masked_before ? (m | c.mask_bit) : (m & ~c.mask_bit));
        Found before = look(c.com, c.vector);

        ASSERT_EQ(com_open(&port, c.com, c.irq, 1, com_isr), 0);
        EXPECT_EQ(vector_of(c.vector), irq_stub_entry(c.irq));
        EXPECT_EQ(pc_uart(c.com)->ier(), 1);
        EXPECT_EQ(pc_uart(c.com)->mcr(), 0x0B);
        EXPECT_EQ(inp(c.mask_port) & c.mask_bit, 0);
        EXPECT_EQ(port.saved_vector, (FarPtr{0x1234, 0x5678}));
        EXPECT_EQ(port.saved_ier, 0x08);
        EXPECT_EQ(port.saved_mcr, 0x03);

        EXPECT_EQ(com_close(&port, 0), 0);
        Found after = look(c.com, c.vector);
        EXPECT_EQ(after.vector, before.vector);
        EXPECT_EQ(after.ier, before.ier);
        EXPECT_EQ(after.mcr, before.mcr);
        EXPECT_EQ(after.master_mask, before.master_mask);
        EXPECT_EQ(after.slave_mask, before.slave_mask);
        EXPECT_TRUE(pc_interrupts_enabled());
    }
}

TEST_F(serial_driver, irq2_masks_line_9_and_hooks_vector_0x0a) {
    FarPtr bios_0a = vector_of(0x0A);
    uint8_t master = uint8_t(inp(0x21));
    trace();
    ASSERT_EQ(com_open(&port, 1, 2, 1, com_isr), 0);
    std::vector<IoEvent> mask_writes;
    for (const IoEvent& e : writes())
        if (e.port == 0x21 || e.port == 0xA1) mask_writes.push_back(e);
    ASSERT_EQ(mask_writes.size(), 2u);
    EXPECT_EQ(mask_writes[0].port, 0xA1);
    EXPECT_EQ(mask_writes[0].value & 0x02, 0x02);  // masked while the UART is programmed
    EXPECT_EQ(mask_writes[1].port, 0xA1);
    EXPECT_EQ(mask_writes[1].value & 0x02, 0x00);  // enabled last
    EXPECT_EQ(inp(0x21), master);
    EXPECT_EQ(vector_of(0x0A), irq_stub_entry(2));
    EXPECT_EQ(port.saved_vector, bios_0a);

    EXPECT_EQ(com_close(&port, 0), 0);
    EXPECT_EQ(vector_of(0x0A), bios_0a);
}

TEST_F(serial_driver, close_reinitialises_through_the_bios_when_asked) {
    open_port(1);
    port.reinit_baud = 1200;
    port.reinit_parity = 'E';
    port.reinit_data_bits = 7;
    port.reinit_stop_bits = 1;
    EXPECT_EQ(com_close(&port, 1), 0);
    EXPECT_EQ(pc_uart(1)->divisor(), 96);
    EXPECT_EQ(pc_uart(1)->lcr(), 0x1A);

    // Fields left 0: the BIOS is not asked, the line stays as it was.
    SerialPort other{};
    ASSERT_EQ(com_open(&other, 1, 3, 1, com_isr), 0);
    EXPECT_EQ(com_close(&other, 1), 0);
    EXPECT_EQ(pc_uart(1)->divisor(), 96);
    EXPECT_EQ(pc_uart(1)->lcr(), 0x1A);
}

// ---- the service routine's other branches ------------------------------------------

TEST_F(serial_driver, isr_sends_tx_on_transmitter_empty_and_then_turns_it_off) {
    open_port(0);
    ASSERT_EQ(q_alloc(&port.tx, 16), 0);
    q_put_string(&port.tx, "hello", 5);
    disable();
    port.ier = 0x03;
    outp(port.base + 1, port.ier);
    enable();
    com_delay(2);
    EXPECT_EQ(line[0]->sent(), "hello");
    EXPECT_EQ(port.ier, 0x01);
    EXPECT_EQ(pc_uart(0)->ier(), 0x01);
}

TEST_F(serial_driver, isr_copies_line_and_modem_status) {
    open_port(0);
    disable();
    outp(port.base + 1, 0x0D);  // received data, line status, modem status
    enable();
    line[0]->feed_char('e', 0x08);
    com_delay(1);
    EXPECT_EQ(port.lsr & 0x08, 0x08);
    line[0]->set_modem_status(MODEM_CTS | MODEM_DSR);  // carrier lost
    com_delay(1);
    EXPECT_EQ(port.msr & 0xF0, MODEM_CTS | MODEM_DSR);
    EXPECT_EQ(port.msr & 0x08, 0x08);
}

TEST_F(serial_driver, flow_control_tracks_xon_xoff_when_turned_on) {
    open_port(0);
    line[0]->feed(
        "a\x13"
        "b\x11"
        "c");
    com_delay(2);
    EXPECT_EQ(take_rx(),
              "a\x13"
              "b\x11"
              "c");  // off: every character is queued
    EXPECT_EQ(port.flow, 0);

    port.flow = COM_XON;
    line[0]->feed(
        "a\x13"
        "b");
    com_delay(2);
    EXPECT_EQ(port.flow, COM_XOFF);
    line[0]->feed(
        "\x11"
        "c");
    com_delay(2);
    EXPECT_EQ(port.flow, COM_XON);
    EXPECT_EQ(take_rx(), "abc");
}

// ---- hooking and masking ------------------------------------------------------------

struct HandlerLog {
    int calls = 0;
    void* arg = nullptr;
    uint16_t ds = 0;
    size_t eoi_before = 0;
};
HandlerLog handler_log;

size_t eoi_count() {
    size_t n = 0;
    for (const IoEvent& e : pc_io_events())
        if (e.write && e.port == 0x20 && e.value == 0x20) ++n;
    return n;
}

void test_handler(void* arg) {
    ++handler_log.calls;
    handler_log.arg = arg;
    handler_log.ds = irq_data_segment();
    handler_log.eoi_before = eoi_count();
    // Serve the UART of COM1 so that its request goes away.
    uint16_t base = peek(0x40, 0);
    while (inp(base + 5) & 1)
        inp(base);
}

TEST_F(serial_driver, hook_returns_the_old_vector_and_the_stub_calls_the_handler) {
    handler_log = HandlerLog{};
    set_vector(0x0C, FarPtr{0xC800, 0x0123});
    int cookie = 0;
    FarPtr old = irq_hook(4, test_handler, &cookie);
    EXPECT_EQ(old, (FarPtr{0xC800, 0x0123}));
    EXPECT_EQ(vector_of(0x0C), irq_stub_entry(4));
    EXPECT_NE(irq_stub_entry(4), irq_stub_entry(3));

    uint16_t base = bios_base(0);
    outp(base + 1, 0x01);
    outp(base + 4, 0x08);
    pic_mask(4, 0);
    trace();
    line[0]->feed("1");
    com_delay(1);
    line[0]->feed("2");
    com_delay(1);
    EXPECT_EQ(handler_log.calls, 2);
    EXPECT_EQ(handler_log.arg, &cookie);
    EXPECT_EQ(handler_log.ds, pc_data_segment());
    EXPECT_EQ(handler_log.eoi_before, 1u);  // the first call's EOI, sent after it returned
    EXPECT_EQ(eoi_count(), 2u);

    irq_unhook(4, old);
    EXPECT_EQ(vector_of(0x0C), (FarPtr{0xC800, 0x0123}));

    // No stub for other lines: nothing changes.
    FarPtr v6 = vector_of(0x0E);
    EXPECT_EQ(irq_hook(6, test_handler, nullptr), (FarPtr{0, 0}));
    irq_unhook(6, FarPtr{1, 2});
    EXPECT_EQ(vector_of(0x0E), v6);
}

TEST_F(serial_driver, pic_mask_changes_one_bit_and_returns_the_old_register) {
    outp(0x21, 0xB0);
    outp(0xA1, 0x0F);
    disable();
    EXPECT_EQ(pic_mask(3, 1), 0xB0);
    EXPECT_TRUE(pc_interrupts_enabled());
    EXPECT_EQ(inp(0x21), 0xB8);
    EXPECT_EQ(pic_mask(3, 0x100), 0xB8);  // only the low byte counts: enable
    EXPECT_EQ(inp(0x21), 0xB0);
    EXPECT_EQ(pic_mask(9, 0), 0x0F);
    EXPECT_EQ(inp(0xA1), 0x0D);
    EXPECT_EQ(pic_mask(15, 1), 0x0D);
    EXPECT_EQ(inp(0xA1), 0x8D);
}

// The line settings are read (the status row) and written while characters
// arrive.  An interrupt taken while the divisor latch is switched in would
// read the latch as a character and then wait for ever on a receiver whose
// character nobody takes; run in a child with an alarm, so that such a hang
// is a failure and not a stuck test.
TEST_F(serial_driver, line_settings_read_and_written_while_characters_arrive) {
    EXPECT_EXIT(
        {
            alarm(20);
            open_port(0);
            const std::string sent = pattern(300);
            line[0]->feed(sent);
            const uint16_t base = bios_base(0);
            bool texts_right = true;
            for (int i = 0; i < 20000 && line[0]->pending() > 0; ++i) {
                char text[32] = "";
                com_line_text(base, text, sizeof text);
                if (std::string(text) != "9600 8N1") texts_right = false;
                if (i % 1000 == 999) com_set_line(0, 9600, 'N', 8, 1);
            }
            com_delay(2);
            _exit(texts_right && line[0]->pending() == 0 && take_rx() == sent ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
