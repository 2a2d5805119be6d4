// The UART model against the 8250 / 16550A register behaviour, driven
// through the I/O bus as a program drives it.
#include <algorithm>
#include <string>

#include "tests/pc/pc_fixture.h"

namespace {

enum : unsigned {
    DATA = 0,
    IER = 1,
    IIR = 2,
    FCR = 2,
    LCR = 3,
    MCR = 4,
    LSR = 5,
    MSR = 6,
    SCR = 7
};

class UartTest : public PcMachineTest {
  protected:
    static int rd(unsigned reg) { return inp(COM1 + reg); }
    static void wr(unsigned reg, int v) { outp(COM1 + reg, v); }
    Uart& uart() { return *pc_uart(0); }
};

TEST_F(UartTest, PowerUpStateAndUnansweredPorts) {
    EXPECT_EQ(rd(IER), 0);
    EXPECT_EQ(rd(IIR), 0x01);
    EXPECT_EQ(rd(LCR), 0x03);
    EXPECT_EQ(rd(MCR), 0);
    EXPECT_EQ(rd(LSR), 0x60);
    EXPECT_EQ(uart().divisor(), 12);
    EXPECT_EQ(line1->settings().baud, 9600u);
    EXPECT_EQ(line1->line_changes(), 1);  // told once at power-up
    // Nothing at COM3 or a random port.
    EXPECT_EQ(inp(0x3E8 + 5), 0xFF);
    EXPECT_EQ(inp(0x300), 0xFF);
    wr(SCR, 0x5A);
    EXPECT_EQ(rd(SCR), 0x5A);
}

struct LineCase {
    uint16_t divisor;
    uint8_t lcr;
    uint32_t baud;
    uint8_t data_bits;
    char parity;
    uint8_t stop_bits;
};

TEST_F(UartTest, DivisorLatchAndFormatReachTheBackendWhenTheLatchCloses) {
    const LineCase cases[] = {
        {0x0030, 0x03, 2400, 8, 'N', 1},   {0x000C, 0x1A, 9600, 7, 'E', 1},
        {0x0180, 0x0F, 300, 8, 'O', 2},    {0x0417, 0x04, 110, 5, 'N', 2},
        {0x0001, 0x3B, 115200, 8, 'S', 1}, {0x0003, 0x2A, 38400, 7, 'M', 1},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.divisor);
        int before = line1->line_changes();
        wr(LCR, 0x80);
        wr(DATA, c.divisor & 0xFF);
        wr(IER, c.divisor >> 8);
        // While the latch is open offsets 0 and 1 read the divisor, and the
        // backend has not been told about a half-written value.
        EXPECT_EQ(rd(DATA), c.divisor & 0xFF);
        EXPECT_EQ(rd(IER), c.divisor >> 8);
        EXPECT_EQ(line1->line_changes(), before);
        wr(LCR, c.lcr);
        EXPECT_EQ(line1->line_changes(), before + 1);
        const LineSettings& s = line1->settings();
        EXPECT_EQ(s.divisor, c.divisor);
        EXPECT_EQ(s.baud, c.baud);
        EXPECT_EQ(s.data_bits, c.data_bits);
        EXPECT_EQ(s.parity, c.parity);
        EXPECT_EQ(s.stop_bits, c.stop_bits);
        // The latch closed: offset 1 is IER again.
        EXPECT_EQ(rd(IER), 0);
    }
    // Writing the same format again tells the backend nothing new.
    int before = line1->line_changes();
    wr(LCR, 0x2A);
    EXPECT_EQ(line1->line_changes(), before);
}

TEST_F(UartTest, TransmitTakesOneCharacterTimeAndDoubleBuffers) {
    wr(DATA, 'A');
    // THR moved on into the shift register at once; the line is busy.
    EXPECT_EQ(rd(LSR) & 0x60, 0x20);
    wr(DATA, 'B');
    EXPECT_EQ(rd(LSR) & 0x60, 0x00);  // THR full, shift register busy
    wait_chars(0.9);
    EXPECT_EQ(line1->sent(), "");
    wait_chars(0.2);
    EXPECT_EQ(line1->sent(), "A");
    EXPECT_EQ(rd(LSR) & 0x60, 0x20);  // B shifting, THR free
    wait_chars(1.0);
    EXPECT_EQ(line1->sent(), "AB");
    EXPECT_EQ(rd(LSR) & 0x60, 0x60);
}

// A host device puts the character on its own wire at the line's rate: it
// gets each one as it starts to shift out, while the registers keep the
// chip's timing.  The end of such a character is no event to wake for
// unless the program looks at the line status.  A break and loopback keep
// theirs from the far end.
TEST_F(UartTest, BackendWithItsOwnLineGetsEachCharacterAsItStarts) {
    line1->set_own_line(true);
    wr(DATA, 'z');
    EXPECT_EQ(line1->take_sent(), "z");
    EXPECT_EQ(uart().next_event_ns(), UINT64_MAX);
    EXPECT_EQ(rd(LSR) & 0x60, 0x20);
    EXPECT_LT(uart().next_event_ns(), UINT64_MAX);
    wait_chars(1.1);
    EXPECT_EQ(rd(LSR) & 0x60, 0x60);

    wr(DATA, 'A');
    wr(DATA, 'B');
    EXPECT_EQ(line1->sent(), "A");
    EXPECT_EQ(rd(LSR) & 0x60, 0x00);
    wait_chars(0.9);
    EXPECT_EQ(line1->sent(), "A");
    wait_chars(0.2);
    EXPECT_EQ(line1->sent(), "AB");  // one character time after A
    EXPECT_EQ(rd(LSR) & 0x60, 0x20);
    wait_chars(1.0);
    EXPECT_EQ(rd(LSR) & 0x60, 0x60);
    EXPECT_EQ(line1->sent(), "AB");

    wr(LCR, 0x43);
    wr(DATA, 0);
    wait_chars(1.1);
    wr(LCR, 0x03);
    wr(MCR, 0x10);
    wr(DATA, 'x');
    wait_chars(1.1);
    EXPECT_EQ(line1->sent(), "AB");
    EXPECT_EQ(rd(DATA), 'x');
}

// What such a device hands over has been received on its own wire: the
// first character of a run is there at once, the next ones a character
// time apart, as the wire carried them; after a pause the next one is
// there at once again, in both of the receiver's modes.
TEST_F(UartTest, BackendWithItsOwnLineHandsOverCompleteCharacters) {
    line1->set_own_line(true);
    for (bool holding : {false, true}) {
        SCOPED_TRACE(holding ? "holding" : "not holding");
        uart().set_hold_when_full(holding);
        wait_chars(6.0);  // longer than a run's catch-up: the line has been idle
        line1->feed("xy");
        wait_chars(0.1);
        EXPECT_EQ(rd(LSR) & 0x01, 0x01);
        EXPECT_EQ(rd(DATA), 'x');
        wait_chars(0.8);
        EXPECT_EQ(rd(LSR) & 0x01, 0) << "y ends a character time after x";
        wait_chars(0.2);
        EXPECT_EQ(rd(DATA), 'y');
        wait_chars(3.0);
        line1->feed("z");
        wait_chars(0.1);
        EXPECT_EQ(rd(LSR) & 0x03, 0x01);
        EXPECT_EQ(rd(DATA), 'z');
    }
}

TEST_F(UartTest, ReceiveTakesOneCharacterTimeAndOverrunsWhenRbrIsNotRead) {
    line1->feed("xy");
    wait_chars(0.9);
    EXPECT_EQ(rd(LSR) & 0x01, 0);
    wait_chars(0.2);
    EXPECT_EQ(rd(LSR) & 0x03, 0x01);
    wait_chars(1.0);
    // y arrived while x was unread: x is lost, overrun is flagged once.
    EXPECT_EQ(rd(LSR) & 0x03, 0x03);
    EXPECT_EQ(rd(LSR) & 0x03, 0x01);
    EXPECT_EQ(rd(DATA), 'y');
    EXPECT_EQ(rd(LSR) & 0x01, 0);
    // An empty receiver reads the last character again.
    EXPECT_EQ(rd(DATA), 'y');
}

// Holding (the real clock's mode): a character shifted in while RBR is full
// waits in the shift register instead of overrunning, and goes in the
// moment RBR is read; the next one has meanwhile come in at the line's
// rate, so a program that reads late still gets every character, in order.
TEST_F(UartTest, HoldingKeepsWhatArrivesWhileRbrIsFull) {
    uart().set_hold_when_full(true);
    line1->feed("xyz");
    wait_chars(2.5);  // x in RBR, y shifted in behind it, nothing read
    EXPECT_EQ(rd(LSR) & 0x03, 0x01) << "no overrun";
    EXPECT_TRUE(uart().rx_held());
    EXPECT_EQ(rd(DATA), 'x');
    EXPECT_EQ(rd(LSR) & 0x03, 0x01) << "y went in when x was read";
    EXPECT_EQ(rd(DATA), 'y');
    wait_chars(0.7);  // z ends at 3 character times, as it did on the line
    EXPECT_EQ(rd(LSR) & 0x01, 0x01) << "z followed y on the line, already there";
    EXPECT_EQ(rd(DATA), 'z');
    EXPECT_EQ(line1->pending(), 0u);
}

// Holding, a long run of characters is looked for a few at a time: after
// the fourth in a row the idle machine does not wait on the line for up to
// four character times (at most 0.4 ms, 0.38 of one at 9600 baud); a
// character sent starts the next answer afresh.
TEST_F(UartTest, HoldingLooksForALongRunAFewCharactersAtATime) {
    uart().set_hold_when_full(true);
    wr(FCR, 0x01);
    line1->feed("abcdef");
    wait_chars(6.1);  // the sixth came in at 6
    EXPECT_EQ(uart().rx_count(), 6);
    EXPECT_TRUE(uart().wants_rx());
    EXPECT_FALSE(uart().waits_for_rx());
    EXPECT_LE(uart().next_event_ns(), pc_now_ns() + CHAR_9600_NS / 2);
    wait_chars(0.4);
    EXPECT_TRUE(uart().waits_for_rx());

    line1->feed("ghijkl");  // on the line right after the first six
    wait_chars(5.6);
    EXPECT_EQ(uart().rx_count(), 12);
    EXPECT_FALSE(uart().waits_for_rx());
    wr(DATA, 'q');
    EXPECT_TRUE(uart().waits_for_rx());
}

TEST_F(UartTest, SevenBitCharactersLoseTheirTopBit) {
    wr(LCR, 0x1A);  // 7E1
    line1->feed("\xC1");
    wait_chars(1.2);
    EXPECT_EQ(rd(DATA), 0x41);
    wr(DATA, 0xC2);
    wait_chars(1.2);
    EXPECT_EQ(line1->sent(), "\x42");
}

TEST_F(UartTest, LineErrorsComeWithTheirCharacterAndClearOnLsrRead) {
    line1->feed_char('p', Uart::LSR_PARITY);
    line1->feed_char('f', Uart::LSR_FRAMING);
    wait_chars(1.1);
    EXPECT_EQ(rd(LSR) & 0x1F, 0x05);
    EXPECT_EQ(rd(LSR) & 0x1F, 0x01);
    EXPECT_EQ(rd(DATA), 'p');
    wait_chars(1.0);
    EXPECT_EQ(rd(LSR) & 0x1F, 0x09);
    EXPECT_EQ(rd(DATA), 'f');
}

TEST_F(UartTest, IirReportsSourcesInPriorityOrderAndEachClearsAsTheDataSheetSays) {
    wr(IER, 0x0F);  // THR is empty: that source is armed at once
    line1->feed_char('e', Uart::LSR_FRAMING);
    line1->set_modem_status(MODEM_DSR | MODEM_DCD);  // CTS dropped
    wait_chars(1.5);
    EXPECT_EQ(rd(IIR), 0x06);  // line status first
    EXPECT_EQ(rd(IIR), 0x06);  // stays until LSR is read
    rd(LSR);
    EXPECT_EQ(rd(IIR), 0x04);  // received data
    EXPECT_EQ(rd(DATA), 'e');
    EXPECT_EQ(rd(IIR), 0x02);  // THR empty; reading IIR reporting it clears it
    EXPECT_EQ(rd(IIR), 0x00);  // modem status
    EXPECT_EQ(rd(MSR), 0x01 | MODEM_DSR | MODEM_DCD);  // delta CTS
    EXPECT_EQ(rd(IIR), 0x01);
    EXPECT_EQ(rd(MSR), MODEM_DSR | MODEM_DCD);
}

TEST_F(UartTest, ThrEmptyInterruptRearmsWhenThrEmptiesAgain) {
    wr(IER, 0x02);
    EXPECT_EQ(rd(IIR), 0x02);
    EXPECT_EQ(rd(IIR), 0x01);
    wr(DATA, 'a');  // clears, then THR moves to the shift register: set again
    EXPECT_EQ(rd(IIR), 0x02);
    wr(DATA, 'b');  // held in THR behind 'a'
    EXPECT_EQ(rd(IIR), 0x01);
    wait_chars(1.1);
    EXPECT_EQ(rd(IIR), 0x02);  // 'b' moved on
    // Writing IER again with the bit still set does not re-raise it.
    EXPECT_EQ(rd(IIR), 0x01);
    wr(IER, 0x02);
    EXPECT_EQ(rd(IIR), 0x01);
    // Turning it off and on with THR empty does.
    wr(IER, 0x00);
    wr(IER, 0x02);
    EXPECT_EQ(rd(IIR), 0x02);
}

TEST_F(UartTest, FifoTriggerLevelsAndCharacterTimeout) {
    const struct {
        uint8_t fcr;
        int trigger;
    } cases[] = {{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trigger);
        wr(FCR, c.fcr | 0x06);
        wr(IER, 0x01);
        EXPECT_EQ(rd(IIR) & 0xC0, 0xC0);
        line1->feed(std::string(size_t(c.trigger), 'z'));
        wait_chars(c.trigger - 0.5);
        EXPECT_EQ(rd(IIR), 0xC1) << "below the trigger level";
        wait_chars(0.6);
        EXPECT_EQ(rd(IIR), 0xC4);
        EXPECT_EQ(uart().rx_count(), c.trigger);
        // Read one: below the trigger again; four quiet character times
        // later the time-out indication appears (unless nothing is left).
        rd(DATA);
        if (c.trigger > 1) {
            EXPECT_EQ(rd(IIR), 0xC1);
            wait_chars(4.1);
            EXPECT_EQ(rd(IIR), 0xCC);
            rd(DATA);  // reading RBR clears it
            EXPECT_EQ(rd(IIR), 0xC1);
        }
        wr(FCR, 0x07);  // empty the FIFO for the next case
        EXPECT_EQ(rd(LSR) & 0x01, 0);
    }
}

TEST_F(UartTest, FullFifoKeepsItsSixteenAndFlagsOverrun) {
    wr(FCR, 0x07);
    std::string in;
    for (int i = 0; i < 17; ++i)
        in.push_back(char('a' + i));
    line1->feed(in);
    wait_chars(17.5);
    EXPECT_EQ(uart().rx_count(), 16);
    EXPECT_EQ(rd(LSR) & 0x03, 0x03);
    std::string got;
    while (rd(LSR) & 0x01)
        got.push_back(char(rd(DATA)));
    EXPECT_EQ(got, in.substr(0, 16));
}

TEST_F(UartTest, FifoErrorBitAndPerCharacterErrors) {
    wr(FCR, 0x07);
    line1->feed("ok");
    line1->feed_char('!', Uart::LSR_PARITY);
    wait_chars(3.5);
    EXPECT_EQ(rd(LSR) & 0x85, 0x81);  // an error waits in the FIFO, not at the top
    rd(DATA);
    rd(DATA);
    EXPECT_EQ(rd(LSR) & 0x85, 0x85);  // now at the top
    EXPECT_EQ(rd(LSR) & 0x85, 0x01);  // reported once
}

TEST_F(UartTest, TransmitFifoSendsSixteenBackToBack) {
    wr(FCR, 0x07);
    std::string out = "0123456789ABCDEF";
    for (char c : out)
        wr(DATA, c);
    EXPECT_EQ(uart().tx_count(), 15);
    wait_chars(16.1);
    EXPECT_EQ(line1->sent(), out);
    EXPECT_EQ(rd(LSR) & 0x60, 0x60);
}

TEST_F(UartTest, The8250HasNoFifos) {
    build(UartChip::U8250);
    wr(FCR, 0xC7);
    EXPECT_EQ(rd(IIR), 0x01);
    EXPECT_FALSE(uart().fifo_enabled());
    line1->feed("ab");
    wait_chars(2.5);
    EXPECT_EQ(rd(LSR) & 0x03, 0x03);  // one-byte RBR overruns
}

TEST_F(UartTest, LoopbackWiresTransmitterToReceiverAndModemOutputsToInputs) {
    wr(IER, 0x01);
    wr(MCR, 0x08 | 0x10);  // OUT2 + loopback
    EXPECT_FALSE(line1->dtr());
    wr(DATA, 'L');
    wait_chars(1.1);
    EXPECT_EQ(line1->sent(), "");       // nothing reaches the wire
    EXPECT_EQ(rd(IIR), 0x04);           // the interrupt source is there ...
    EXPECT_FALSE(uart().irq_output());  // ... but OUT2 is forced inactive
    EXPECT_EQ(rd(DATA), 'L');
    // DTR -> DSR, RTS -> CTS, OUT1 -> RI, OUT2 -> DCD.
    rd(MSR);
    wr(MCR, 0x10 | 0x01);
    EXPECT_EQ(rd(MSR) & 0xF0, MODEM_DSR);
    wr(MCR, 0x10 | 0x02 | 0x04);
    EXPECT_EQ(rd(MSR) & 0xF0, MODEM_CTS | MODEM_RI);
    // Modem outputs stay inactive on the wire while in loopback; leaving
    // it puts them out.
    EXPECT_FALSE(line1->rts());
    wr(MCR, 0x03);
    EXPECT_TRUE(line1->dtr());
    EXPECT_TRUE(line1->rts());
    // Bytes the far end sent during loopback are received afterwards.
    line1->feed("R");
    wait_chars(1.1);
    EXPECT_EQ(rd(DATA), 'R');
}

TEST_F(UartTest, BreakHoldsTheLineAndSwallowsTheCharactersThatTimeIt) {
    wr(LCR, 0x43);
    EXPECT_TRUE(line1->break_on());
    EXPECT_EQ(line1->breaks(), 1);
    wr(DATA, 0);
    wr(DATA, 0);
    wait_chars(2.1);
    EXPECT_EQ(rd(LSR) & 0x40, 0x40);
    EXPECT_EQ(line1->sent(), "");
    wr(LCR, 0x03);
    EXPECT_FALSE(line1->break_on());
    wr(DATA, 'k');
    wait_chars(1.1);
    EXPECT_EQ(line1->sent(), "k");
}

TEST_F(UartTest, ReceivedBreakRaisesLineStatus) {
    wr(IER, 0x05);
    line1->feed_char(0, Uart::LSR_BREAK | Uart::LSR_FRAMING);
    wait_chars(1.1);
    EXPECT_EQ(rd(IIR), 0x06);
    EXPECT_EQ(rd(LSR) & 0x19, 0x19);
    EXPECT_EQ(rd(IIR), 0x04);
    EXPECT_EQ(rd(DATA), 0);
}

TEST_F(UartTest, ModemControlAndStatusLines) {
    wr(MCR, 0x01);
    EXPECT_TRUE(line1->dtr());
    EXPECT_FALSE(line1->rts());
    wr(MCR, 0x03);
    EXPECT_TRUE(line1->rts());
    EXPECT_EQ(rd(MSR), MODEM_CTS | MODEM_DSR | MODEM_DCD);
    line1->set_modem_status(MODEM_CTS | MODEM_DSR | MODEM_DCD | MODEM_RI);
    EXPECT_EQ(rd(MSR), MODEM_CTS | MODEM_DSR | MODEM_DCD | MODEM_RI);  // RI rising: no delta
    line1->set_modem_status(MODEM_CTS);
    EXPECT_EQ(rd(MSR), MODEM_CTS | 0x02 | 0x04 | 0x08);  // delta DSR, RI trailing edge, delta DCD
    EXPECT_EQ(rd(MSR), MODEM_CTS);
}

TEST_F(UartTest, InterruptLineNeedsOut2) {
    wr(IER, 0x01);
    line1->feed("i");
    wait_chars(1.1);
    EXPECT_TRUE(uart().interrupt_pending());
    EXPECT_FALSE(uart().irq_output());
    wr(MCR, 0x08);
    EXPECT_TRUE(uart().irq_output());
    rd(DATA);
    EXPECT_FALSE(uart().irq_output());
}

TEST_F(UartTest, StoppedBaudClockHoldsCharactersUntilADivisorIsSet) {
    wr(LCR, 0x80);
    wr(DATA, 0);
    wr(IER, 0);
    wr(LCR, 0x03);
    EXPECT_EQ(line1->settings().baud, 0u);
    wr(DATA, 'w');
    wait_chars(5);
    EXPECT_EQ(line1->sent(), "");
    wr(LCR, 0x80);
    wr(DATA, 12);
    wr(LCR, 0x03);
    wait_chars(1.1);
    EXPECT_EQ(line1->sent(), "w");
}

// A UART made on its own, outside any machine, reports to the counters it
// was handed: every change the program could notice, and each received
// character the program takes; register reads that change nothing count
// nothing.  Without counters it works the same.
TEST(UartCountersTest, ActivityAndTakenCharactersGoToTheCountersHandedIn) {
    ScriptedLine line;
    uint64_t activity = 0, taken = 0;
    Uart uart(0x3F8, 4, UartChip::U16550A, &line, UartCounters{&activity, &taken});
    uart.reset(0);
    uint64_t t = 0;
    // Machine time passes in small steps, as the machine advances its UARTs.
    auto at_chars = [&](double n) {
        const uint64_t end = t + uint64_t(n * double(CHAR_9600_NS));
        while (t < end) {
            t = std::min(end, t + CHAR_9600_NS / 16);
            uart.advance(t);
        }
    };
    for (unsigned reg : {LCR, LSR, MSR, SCR, IIR})
        uart.read(reg, t);
    EXPECT_EQ(activity, 0u);

    line.feed("a");
    at_chars(1.1);
    EXPECT_EQ(activity, 1u) << "a character arrived";
    EXPECT_EQ(taken, 0u);
    EXPECT_EQ(uart.read(DATA, t), 'a');
    EXPECT_EQ(activity, 2u);
    EXPECT_EQ(taken, 1u);
    EXPECT_EQ(uart.read(DATA, t), 'a');  // the empty receiver reads it again
    EXPECT_EQ(taken, 1u);

    uart.write(DATA, 'x', t);
    EXPECT_EQ(activity, 3u) << "the character started";
    at_chars(1.1);
    EXPECT_EQ(line.sent(), "x");
    EXPECT_EQ(activity, 4u) << "the character left";

    line.set_modem_status(MODEM_CTS);  // DSR and DCD drop
    at_chars(1.0);
    EXPECT_EQ(activity, 5u);
    uart.read(MSR, t);  // reading the deltas clears them
    EXPECT_EQ(activity, 6u);
    EXPECT_EQ(taken, 1u);

    ScriptedLine bare_line;
    Uart bare(0x2F8, 3, UartChip::U8250, &bare_line);
    bare.reset(0);
    bare_line.feed("b");
    bare.advance(0);
    bare.advance(2 * CHAR_9600_NS);
    EXPECT_EQ(bare.read(DATA, 2 * CHAR_9600_NS), 'b');
}

}  // namespace
