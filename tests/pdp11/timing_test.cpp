// Line timing on the virtual clock: every character the machine sends takes
// one character time of the line settings, and it answers at once.
#include <gtest/gtest.h>

#include <vector>

#include "tests/pdp11/sim_wire.h"

namespace {

struct Arrival {
    char value;
    uint64_t at_ns;  // first moment receive() hands it over
};

// Types "1000/" one character time apart and polls receive() in steps of
// 1/16 character time, recording when each answer character becomes
// available.  The times the typed characters left the PC go to *sent.
std::vector<Arrival> answer_to_1000(SimWire& wire, std::vector<uint64_t>* sent) {
    const uint64_t ct = wire.char_time();
    const uint64_t step = ct / 16;
    std::vector<Arrival> got;
    std::string text = "1000/";
    uint64_t t = wire.now;
    RxChar c;
    for (char ch : text) {
        wire.sim.transmit(uint8_t(ch), t);
        sent->push_back(t);
        for (uint64_t end = t + ct; t < end; t += step) {
            while (wire.sim.receive(&c, t))
                got.push_back({char(c.value), t});
        }
    }
    for (uint64_t end = t + 20 * ct; t < end; t += step) {
        while (wire.sim.receive(&c, t))
            got.push_back({char(c.value), t});
    }
    return got;
}

TEST(target_timing, AnswerTo1000TakesTheCharacterTimesOfTheLine) {
    for (uint32_t baud : {2400u, 9600u, 115200u}) {
        SimWire wire("", baud);
        const uint64_t ct = 10ull * 1000000000ull / baud;  // 8N1: ten bits a character
        ASSERT_EQ(wire.char_time(), ct);
        wire.now += 5 * ct;  // the line is idle after the power-up text
        std::vector<uint64_t> sent;
        std::vector<Arrival> got = answer_to_1000(wire, &sent);
        const uint64_t slash = sent.back();
        std::string text;
        for (const Arrival& a : got)
            text += a.value;
        ASSERT_EQ(text, "1000/012737 ") << baud;
        // The echo of each typed character is there as the character arrives;
        // the contents and the blank follow one character time apart, the
        // last starting seven character times after the slash.
        const uint64_t step = ct / 16;
        for (size_t i = 0; i < got.size(); ++i) {
            uint64_t expect = i < 5 ? sent[i] : slash + (i - 4) * ct;
            EXPECT_GE(got[i].at_ns, expect) << baud << " character " << i;
            EXPECT_LT(got[i].at_ns, expect + step) << baud << " character " << i;
        }
        EXPECT_LT(got[4].at_ns - slash, step);
        // Received completely by the PC eight character times after the slash.
        EXPECT_LT(got.back().at_ns + ct - slash, 8 * ct + step) << baud;
        EXPECT_GE(got.back().at_ns + ct - slash, 8 * ct) << baud;
    }
}

TEST(target_timing, FormatChangesTheCharacterTime) {
    SimWire wire("", 9600);
    LineSettings s = wire.sim.settings();
    s.data_bits = 7;
    s.parity = 'E';
    s.stop_bits = 2;  // 1 + 7 + 1 + 2 = 11 bits
    wire.sim.set_line(s);
    wire.now += 10 * s.char_time_ns();  // past the end of the power-up text
    wire.sim.transmit('2', wire.now);
    wire.sim.transmit('/', wire.now);
    RxChar c;
    std::vector<uint64_t> starts;
    for (uint64_t t = wire.now; starts.size() < 9 && t < wire.now + 100 * s.char_time_ns();
         t += 1000) {
        while (wire.sim.receive(&c, t))
            starts.push_back(t);
    }
    ASSERT_EQ(starts.size(), 9u);  // "2/000002 ": echo, slash, six digits, blank
    EXPECT_EQ(s.char_time_ns(), 11ull * 1000000000ull / 9600);
    for (size_t i = 1; i < starts.size(); ++i) {
        EXPECT_GE(starts[i] - starts[0], i * s.char_time_ns());
        EXPECT_LT(starts[i] - starts[0], i * s.char_time_ns() + 1000);
    }
}

TEST(target_timing, NextEventTellsWhenTheNextCharacterIsDue) {
    SimWire wire("", 9600);
    const uint64_t ct = wire.char_time();
    EXPECT_EQ(wire.sim.next_event_ns(), UINT64_MAX);
    uint64_t t = wire.now + 3 * ct;
    wire.sim.transmit('1', t);
    wire.sim.transmit('/', t);
    EXPECT_EQ(wire.sim.next_event_ns(), t);
    RxChar c;
    ASSERT_TRUE(wire.sim.receive(&c, t));
    EXPECT_EQ(wire.sim.next_event_ns(), t + ct);
    EXPECT_FALSE(wire.sim.receive(&c, t + ct - 1));
    EXPECT_TRUE(wire.sim.receive(&c, t + ct));
}

}  // namespace
