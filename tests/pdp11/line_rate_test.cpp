// A running program on the line at its full rate, on the virtual clock: a
// polled echo gets every character of a stream sent without a pause (each
// reaches the receiver one character time after the one before, inside the
// run, never several in one slice), and a program that writes whenever the
// transmitter is ready sends at exactly the line's rate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/pdp11/pdp11_asm.h"
#include "tests/pdp11/sim_wire.h"

namespace {

using namespace asm11;

constexpr uint16_t RCSR = 0177560, RBUF = 0177562, XCSR = 0177564, XBUF = 0177566;

// At 2000: TSTB @#RCSR / BPL .-4 / MOVB @#RBUF,R0 / TSTB @#XCSR / BPL .-4 /
// MOVB R0,@#XBUF / BR 2000.
Asm polled_echo() {
    Asm a(02000);
    int in = a.label(), out = a.label();
    a.bind(in);
    a.op(TSTB, ABS(RCSR));
    a.branch(BPL, in);
    a.op(MOVB, ABS(RBUF), R(0));
    a.bind(out);
    a.op(TSTB, ABS(XCSR));
    a.branch(BPL, out);
    a.op(MOVB, R(0), ABS(XBUF));
    a.branch(BR, in);
    return a;
}

// Sends text with character k leaving at k character times from now (the
// full rate of the line), running the machine as a host loop does, up to
// its next event or the next character; returns what came back within
// `after` character times of the last one, and the times characters came.
// With host_step_ns, the host wakes only that often and hands over at once
// what the line brought meanwhile, as a busy host does.
std::string stream(SimWire& wire, const std::string& text, std::vector<uint64_t>* times = nullptr,
                   uint64_t after = 50, uint64_t host_step_ns = 0) {
    const uint64_t ct = wire.char_time(), t0 = wire.now;
    const uint64_t end = t0 + (text.size() + after) * ct;
    std::string got;
    RxChar c;
    size_t sent = 0;
    while (wire.now < end) {
        while (sent < text.size() && wire.now >= t0 + sent * ct) {
            wire.sim.transmit(uint8_t(text[sent++]), wire.now);
            if (host_step_ns == 0) break;
        }
        wire.sim.advance(wire.now);
        while (wire.sim.receive(&c, wire.now)) {
            got += char(c.value);
            if (times) times->push_back(wire.now);
        }
        uint64_t next = std::min(end, wire.sim.next_event_ns());
        if (sent < text.size()) next = std::min(next, t0 + sent * ct);
        if (host_step_ns) next = std::min(end, wire.now + host_step_ns);
        wire.now = std::max(wire.now + 1, next);
    }
    return got;
}

std::string every_byte(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += char((i * 37 + 11) & 0377);
    return s;
}

TEST(target_line_rate, PolledEchoKeepsUpWithAFullRateStream) {
    const std::string text = every_byte(4000);
    struct Case {
        uint32_t baud;
        uint64_t host_step_ns;  // 0: the host runs it at every event
    };
    for (Case c : {Case{115200, 0}, Case{9600, 0}, Case{115200, 1000000}, Case{9600, 5000000}}) {
        SimWire wire("", c.baud);
        wire.run_program(polled_echo().words(), 02000);
        const std::string got = stream(wire, text, nullptr, 200, c.host_step_ns);
        EXPECT_EQ(got.size(), text.size()) << c.baud << " host step " << c.host_step_ns;
        EXPECT_TRUE(got == text) << c.baud << " host step " << c.host_step_ns
                                 << ": the echo differs";
        // Nothing overran: the receiver's error bit never came up.
        EXPECT_EQ(wire.sim.machine().reg(0) & 0100000, 0) << c.baud;
    }
}

TEST(target_line_rate, PolledTransmitterSendsAtExactlyTheLineRate) {
    Asm a(02000);
    int loop = a.label();
    a.bind(loop);
    a.op(TSTB, ABS(XCSR));
    a.branch(BPL, loop);
    a.op(MOVB, IMM('U'), ABS(XBUF));
    a.branch(BR, loop);
    for (uint32_t baud : {115200u, 9600u}) {
        SimWire wire("", baud);
        wire.run_program(a.words(), 02000);
        std::vector<uint64_t> times;
        const std::string got = stream(wire, "", &times, 1000);
        ASSERT_GE(times.size(), 999u) << baud;
        EXPECT_LE(times.size(), 1001u) << baud;
        for (size_t i = 1; i < times.size(); ++i)
            ASSERT_EQ(times[i] - times[i - 1], wire.char_time()) << baud << " at " << i;
        EXPECT_EQ(got, std::string(got.size(), 'U'));
    }
}

}  // namespace
