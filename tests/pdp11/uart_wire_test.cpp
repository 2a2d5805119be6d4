// The simulated PDP-11 behind a COM port of the stand-in PC: the UART
// programmed and polled as a DOS program does, on the virtual clock.
#include <gtest/gtest.h>

#include <string>

#include "pc/dos.h"
#include "pc/machine.h"
#include "pdp11/sim_backend.h"

namespace {

constexpr unsigned COM1 = 0x3F8;
constexpr int LSR = 5, LCR = 3, FCR = 2, IER = 1;
constexpr int LSR_DATA = 0x01, LSR_THRE = 0x20;

// The suite name keeps these cases among the target tests.
class target_uart : public ::testing::Test {
  protected:
    void start(const std::string& options, unsigned divisor) {
        PcConfig cfg;
        std::string error;
        cfg.com[0] = target_make_sim(options, &error);
        ASSERT_NE(cfg.com[0], nullptr) << error;
        pc_reset(std::move(cfg));
        outp(COM1 + IER, 0);
        outp(COM1 + LCR, 0x80);
        outp(COM1 + 0, int(divisor & 0xFF));
        outp(COM1 + 1, int(divisor >> 8));
        outp(COM1 + LCR, 0x03);  // 8N1
        outp(COM1 + FCR, 0x07);  // FIFOs on and cleared
        char_ns = 10ull * 1000000000ull / (115200 / divisor);
        read_for(40 * char_ns);  // the power-up text
    }

    void send(char c) {
        while (!(inp(COM1 + LSR) & LSR_THRE)) {
        }
        outp(COM1, c);
    }

    // Reads until `ns` of machine time pass without a character.
    std::string read_for(uint64_t ns) {
        std::string got;
        uint64_t quiet_from = pc_now_ns();
        while (pc_now_ns() - quiet_from < ns) {
            if (inp(COM1 + LSR) & LSR_DATA) {
                got += char(inp(COM1));
                last_rx_ns = pc_now_ns();
                quiet_from = last_rx_ns;
            }
        }
        return got;
    }

    uint64_t char_ns = 0;
    uint64_t last_rx_ns = 0;
};

TEST_F(target_uart, AnswerTo1000ArrivesAtTheLinesRate) {
    for (unsigned divisor : {48u, 12u, 1u}) {  // 2400, 9600, 115200 baud
        start("", divisor);
        for (char c : std::string("1000"))
            send(c);
        send('/');
        // The slash leaves the UART one character time after it went into
        // the shift register; the transmitter is empty then.
        while (!(inp(COM1 + LSR) & 0x40)) {
        }
        uint64_t slash_left = pc_now_ns();
        std::string got = read_for(20 * char_ns);
        EXPECT_EQ(got.substr(got.size() - 8), "/012737 ") << divisor;
        // Echo of the slash and seven answer characters, one character time
        // each; the polling loops see each event up to a few stand-in steps
        // (10 us of machine time each) late.
        uint64_t took = last_rx_ns - slash_left;
        const uint64_t slack = char_ns / 10 + 30000;
        EXPECT_GE(took + slack, 8 * char_ns) << divisor;
        EXPECT_LE(took, 8 * char_ns + slack) << divisor;
    }
}

TEST_F(target_uart, FastReadThroughTheUart) {
    start("fast=1", 12);
    std::string got;
    for (int i = 0; i < 4; ++i) {
        send(0x13);
        send(002);
        send(000);
        got += read_for(20 * char_ns);
    }
    ASSERT_EQ(got.size(), 40u);
    EXPECT_EQ(got.substr(0, 6), std::string("\xdf\x15\x41\x00\x76\xff", 6));
    EXPECT_EQ(got.substr(38, 2), std::string("\x00\x02", 2));  // 001046 holds 001000
}

}  // namespace
