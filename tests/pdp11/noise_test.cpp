// The noisy line (noise=N): about one byte in N changed or lost each way,
// repeatable for a start value, nothing damaged with N = 0; through SimLine with a
// program sending and one counting what it receives, on the virtual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdp11/line_noise.h"
#include "tests/pdp11/pdp11_asm.h"
#include "tests/pdp11/sim_wire.h"

namespace {

using namespace asm11;

constexpr uint16_t RCSR = 0177560, RBUF = 0177562, XCSR = 0177564, XBUF = 0177566;

// Passes count bytes 0, 1, 2, ... through noise; returns what arrived, a lost
// byte as -1.
std::vector<int> pass_bytes(LineNoise& noise, int count, uint8_t mask = 0377) {
    std::vector<int> got;
    for (int i = 0; i < count; ++i) {
        uint8_t b = uint8_t(i & mask);
        got.push_back(noise.pass(&b, mask) ? b : -1);
    }
    return got;
}

TEST(target_noise, AboutOneByteInNIsChangedOrLost) {
    constexpr int kBytes = 100000;
    for (uint32_t n : {2u, 10u, 100u, 1000u}) {
        LineNoise noise(n, 1, 1);
        const std::vector<int> got = pass_bytes(noise, kBytes, 0177);  // 7 data bits
        int changed = 0, lost = 0;
        for (int i = 0; i < kBytes; ++i) {
            if (got[size_t(i)] < 0)
                ++lost;
            else if (got[size_t(i)] != (i & 0177))
                ++changed;
            if (got[size_t(i)] > 0177) ADD_FAILURE() << "a change outside the data bits";
        }
        const double expected = double(kBytes) / n;
        EXPECT_NEAR(changed + lost, expected, expected * 0.15 + 10) << "one in " << n;
        EXPECT_GT(changed, 0) << n;
        EXPECT_GT(lost, 0) << n;
        EXPECT_EQ(uint64_t(changed), noise.changed()) << n;
        EXPECT_EQ(uint64_t(lost), noise.lost()) << n;
    }
}

TEST(target_noise, OffPassesEverythingAndAStartGivesTheSameDamage) {
    LineNoise off(0, 1, 1);
    const std::vector<int> clean = pass_bytes(off, 100000);
    for (int i = 0; i < 100000; ++i)
        ASSERT_EQ(clean[size_t(i)], i & 0377);

    LineNoise a(20, 7, 1), b(20, 7, 1), other_start(20, 8, 1), other_way(20, 7, 2);
    const std::vector<int> damage = pass_bytes(a, 20000);
    EXPECT_EQ(pass_bytes(b, 20000), damage);
    EXPECT_NE(pass_bytes(other_start, 20000), damage);
    EXPECT_NE(pass_bytes(other_way, 20000), damage);
}

// At 2000: sends 'U' whenever the transmitter is ready, for ever.
Asm sender() {
    Asm a(02000);
    int loop = a.label();
    a.bind(loop);
    a.op(TSTB, ABS(XCSR));
    a.branch(BPL, loop);
    a.op(MOVB, IMM('U'), ABS(XBUF));
    a.branch(BR, loop);
    return a;
}

// At 2000: counts the characters received in R1 and those that are not
// 'U' in R2.
Asm counter() {
    Asm a(02000);
    int loop = a.label(), good = a.label();
    a.op(CLR, R(1));
    a.op(CLR, R(2));
    a.bind(loop);
    a.op(TSTB, ABS(RCSR));
    a.branch(BPL, loop);
    a.op(MOVB, ABS(RBUF), R(0));
    a.op(INC_, R(1));
    a.op(CMPB, R(0), IMM('U'));
    a.branch(BEQ, good);
    a.op(INC_, R(2));
    a.bind(good);
    a.branch(BR, loop);
    return a;
}

TEST(target_noise, WhatTheMachineSendsIsDamagedOnTheWayOut) {
    constexpr int kChars = 20000;
    SimWire wire("noise=50", 115200);
    wire.run_program(sender().words(), 02000);
    int got = 0, changed = 0;
    RxChar c;
    const uint64_t end = wire.now + kChars * wire.char_time();
    while (wire.now < end) {
        wire.now = std::min(end, std::max(wire.now + 1, wire.sim.next_event_ns()));
        wire.sim.advance(wire.now);
        while (wire.sim.receive(&c, wire.now)) {
            ++got;
            if (c.value != 'U') ++changed;
        }
    }
    const LineNoise& noise = wire.sim.noise_from_machine();
    EXPECT_EQ(uint64_t(changed), noise.changed());
    // The line was busy all the time: every character time carried one
    // character, arrived or lost.
    EXPECT_NEAR(got + int(noise.lost()), kChars, 2);
    EXPECT_NEAR(double(noise.changed() + noise.lost()), kChars / 50.0, kChars / 50.0 * 0.25);
    EXPECT_EQ(wire.sim.noise_to_machine().changed() + wire.sim.noise_to_machine().lost(), 0u);
}

TEST(target_noise, WhatTheMachineReceivesIsDamagedOnTheWayIn) {
    constexpr int kChars = 20000;
    SimWire wire("noise=50", 115200);
    wire.run_program(counter().words(), 02000);
    wire.type(std::string(kChars, 'U'));
    const LineNoise& noise = wire.sim.noise_to_machine();
    EXPECT_EQ(wire.sim.machine().reg(1), kChars - noise.lost());
    EXPECT_EQ(wire.sim.machine().reg(2), noise.changed());
    EXPECT_NEAR(double(noise.changed() + noise.lost()), kChars / 50.0, kChars / 50.0 * 0.25);
}

}  // namespace
