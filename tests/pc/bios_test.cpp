// The BIOS data area from the wiring and the int 14h serial services.
#include "tests/pc/pc_fixture.h"

namespace {

// Uses one register block for input and output, so the caller sees AH and AL as the service left
// them. The port number in DX counts from zero: 0 is COM1.
REGS call14(uint8_t ah, uint8_t al, uint16_t port = 0) {
    REGS r{};
    r.h.ah = ah;
    r.h.al = al;
    r.x.dx = port;
    int86(0x14, &r, &r);
    return r;
}

// The table packs the wired ports together. With only COM2 and COM4 wired it starts 0x2F8, 0x2E8
// and the unused entries are zero.
TEST(BiosDataAreaTest, PortTablesAndEquipmentWordFollowTheWiring) {
    const struct {
        bool wired[4];
        int lpt;
        uint16_t table[4];
        int count;
    } cases[] = {
        {{true, true, false, false}, 0, {0x3F8, 0x2F8, 0, 0}, 2},
        {{false, true, false, true}, 1, {0x2F8, 0x2E8, 0, 0}, 2},
        {{true, true, true, true}, 3, {0x3F8, 0x2F8, 0x3E8, 0x2E8}, 4},
        {{false, false, false, false}, 2, {0, 0, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        PcConfig cfg;
        for (int i = 0; i < 4; ++i)
            if (c.wired[i]) cfg.com[i] = std::make_unique<ScriptedLine>();
        cfg.lpt_count = c.lpt;
        pc_reset(std::move(cfg));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(peek(0x40, 2 * i), c.table[i]);
        // Bits 9 to 11 hold the number of serial ports and bits 14 and 15 the number of printer
        // ports.
        uint16_t eq = peek(0x40, 0x10);
        EXPECT_EQ((eq >> 9) & 7, c.count);
        EXPECT_EQ(eq >> 14, c.lpt);
        EXPECT_EQ(peek(0x40, 0x08), c.lpt ? 0x378 : 0);
        // A port that is not wired answers nothing.
        const unsigned bases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
        for (int i = 0; i < 4; ++i) {
            if (c.wired[i]) continue;
            EXPECT_EQ(inp(bases[i] + 5), 0xFF);
        }
    }
}

class Int14Test : public PcMachineTest {};

TEST_F(Int14Test, InitProgramsDivisorAndFormat) {
    // The top three bits of AL pick the speed and the low five go to the line control register.
    // 0xFA has speed code 7, 9600 baud, so the divisor is 115200 / 9600 = 12, and 0xFA & 0x1F
    // gives 0x1A.
    const struct {
        uint8_t al;
        uint16_t divisor;
        uint8_t lcr;
    } cases[] = {{0xFA, 12, 0x1A},
                 {0x03, 1047, 0x03},
                 {0xA3, 48, 0x03},
                 {0x4F, 384, 0x0F},
                 {0xE3, 12, 0x03}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.al));
        // Turns the interrupt enables on first, so that the zero read back below can only come
        // from the call.
        outp(COM1 + 1, 0x0F);
        REGS r = call14(0, c.al);
        EXPECT_EQ(pc_uart(0)->divisor(), c.divisor);
        EXPECT_EQ(inp(COM1 + 3), c.lcr);
        EXPECT_EQ(inp(COM1 + 1), 0);  // the BIOS leaves its interrupts off
        EXPECT_EQ(r.h.ah, 0x60);
        EXPECT_EQ(r.h.al, MODEM_CTS | MODEM_DSR | MODEM_DCD);
        EXPECT_EQ(line1->settings().divisor, c.divisor);
    }
}

TEST_F(Int14Test, SendWaitsForTheTransmitterAndRaisesDtrRts) {
    // Only OUT2 is set beforehand. The call has to add DTR and RTS (0x03) to it, giving 0x0B.
    outp(COM1 + 4, 0x08);
    REGS r = call14(1, 'S');
    EXPECT_EQ(r.h.ah & 0x80, 0);
    EXPECT_EQ(r.h.al, 'S');
    EXPECT_EQ(inp(COM1 + 4), 0x0B);  // OUT2 left on
    r = call14(1, 'T');              // waits for THR, not for the line
    EXPECT_EQ(r.h.ah & 0x80, 0);
    wait_chars(2.1);
    EXPECT_EQ(line1->sent(), "ST");
}

TEST_F(Int14Test, SendTimesOutWithoutDsrAndCts) {
    // Carrier alone is not enough to send: DSR and CTS are both low here.
    line1->set_modem_status(MODEM_DCD);
    uint64_t t0 = pc_now_ns();
    REGS r = call14(1, 'x');
    EXPECT_EQ(r.h.ah & 0x80, 0x80);
    EXPECT_GE(pc_now_ns() - t0, 1000000000u);
    wait_chars(2);
    EXPECT_EQ(line1->sent(), "");
}

TEST_F(Int14Test, ReceiveReturnsTheCharacterAndItsErrors) {
    line1->feed("r");
    // 0x04 is the parity error bit of the line status, and it comes back in AH with its own
    // character, not with the one before.
    line1->feed_char('p', 0x04);
    REGS r = call14(2, 0);
    EXPECT_EQ(r.h.ah, 0);
    EXPECT_EQ(r.h.al, 'r');
    r = call14(2, 0);
    EXPECT_EQ(r.h.ah, 0x04);
    EXPECT_EQ(r.h.al, 'p');
    r = call14(2, 0);  // nothing more: time-out
    EXPECT_EQ(r.h.ah & 0x80, 0x80);
}

TEST_F(Int14Test, StatusAndPortsTheBiosDoesNotList) {
    line1->feed("s");
    // Lets the character arrive, so that data ready (0x01) joins the two transmitter-empty bits
    // (0x60).
    wait_chars(1.2);
    REGS r = call14(3, 0);
    EXPECT_EQ(r.h.ah, 0x61);
    EXPECT_EQ(r.h.al, MODEM_CTS | MODEM_DSR | MODEM_DCD);
    r = call14(3, 0, 1);  // COM2 is wired in the fixture
    EXPECT_EQ(r.h.ah, 0x60);
    // Ports 2 and 3 are not wired and the others lie past the four-entry table. AH is exactly
    // 0x80, with no line status bits mixed in.
    for (uint16_t port : {2, 3, 4, 0xFFFF}) {
        r = call14(3, 0, port);
        EXPECT_EQ(r.h.ah, 0x80) << port;
    }
}

}  // namespace
