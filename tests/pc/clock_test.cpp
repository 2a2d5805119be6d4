// The BIOS tick counter on the virtual and the real clock.
#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <thread>

#include "tests/common/pipe_line.h"
#include "tests/pc/pc_fixture.h"

namespace {

constexpr double TICK_NS = 1e9 / PC_TICK_HZ;

// The counter read as a DOS program reads it: two 16-bit words.
uint32_t ticks_now() {
    return uint32_t(peek(0x40, 0x6C)) | uint32_t(peek(0x40, 0x6E)) << 16;
}

// The busy-wait of the serial driver: until N ticks have passed.
void wait_ticks(uint32_t n) {
    uint32_t start = ticks_now();
    for (;;) {
        int32_t elapsed = int32_t(ticks_now() - start);
        if (elapsed < 0) elapsed += int32_t(PC_TICKS_PER_DAY);
        if (uint32_t(elapsed) >= n) return;
    }
}

class ClockTest : public PcMachineTest {};

TEST_F(ClockTest, BusyWaitsEndAfterTheirTicksAlsoAcrossMidnight) {
    const struct {
        uint32_t start;
        uint32_t n;
    } cases[] = {
        {0, 1}, {1000, 5}, {0xFFFE, 3}, {PC_TICKS_PER_DAY - 2, 4}, {PC_TICKS_PER_DAY - 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        build(UartChip::U16550A, c.start);
        EXPECT_EQ(pc_ticks(), c.start);
        wait_ticks(c.n);
        // Power-up is at the start of a tick: N ticks are N tick periods.
        double t = double(pc_now_ns());
        EXPECT_GE(t, c.n * TICK_NS);
        EXPECT_LT(t, c.n * TICK_NS + 100000.0);
        EXPECT_EQ(pc_ticks(), (c.start + c.n) % PC_TICKS_PER_DAY);
        bool crossed = c.start + c.n >= PC_TICKS_PER_DAY;
        EXPECT_EQ(peekb(0x40, 0x70) != 0, crossed);
    }
}

TEST_F(ClockTest, StartTickBeyondADayWraps) {
    build(UartChip::U16550A, PC_TICKS_PER_DAY + 7);
    EXPECT_EQ(pc_ticks(), 7u);
}

TEST_F(ClockTest, LowThenHighWordReadsNeverTearAtTheCarry) {
    build(UartChip::U16550A, 0xFFFF);
    uint32_t last = ticks_now();
    while (last < 0x10002) {
        uint32_t v = ticks_now();
        ASSERT_GE(v, last);
        ASSERT_LE(v - last, 1u);
        last = v;
    }
}

TEST_F(ClockTest, ALoopOnTheHighWordAloneStillSeesItMove) {
    build(UartChip::U16550A, 0xFFFE);
    while (peek(0x40, 0x6E) == 0) {
    }
    EXPECT_EQ(pc_ticks(), 0x10000u);
}

TEST_F(ClockTest, FixedStepPerCallAndAdvance) {
    PcConfig cfg;
    cfg.step_ns = 1000;
    pc_reset(std::move(cfg));
    for (int i = 0; i < 500; ++i)
        inp(0x300);
    EXPECT_EQ(pc_now_ns(), 500000u);
    pc_advance_ns(uint64_t(10 * TICK_NS) + 1);
    EXPECT_EQ(pc_ticks(), 10u);
}

TEST_F(ClockTest, PokedCounterRunsOnFromTheNewValue) {
    poke(0x40, 0x6C, 0x1234);
    poke(0x40, 0x6E, 0);
    wait_ticks(2);
    EXPECT_EQ(pc_ticks(), 0x1236u);
}

uint32_t host_tick_of_day() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local;
    localtime_r(&ts.tv_sec, &local);
    double secs = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + ts.tv_nsec / 1e9;
    return uint32_t(secs * PC_TICK_HZ);
}

TEST(RealClockTest, FollowsTheHostsTimeOfDay) {
    PcConfig cfg;
    cfg.clock = ClockMode::Real;
    pc_reset(std::move(cfg));
    uint32_t before = host_tick_of_day();
    uint32_t ticks = ticks_now();
    uint32_t after = host_tick_of_day();
    // Equal to the host's tick, allowing for a tick change between the
    // readings and for midnight.
    bool ok = (ticks >= before && ticks <= after) || before > after;
    EXPECT_TRUE(ok) << before << " " << ticks << " " << after;
    // A busy-wait of two ticks ends once host time has moved on by more
    // than one tick (the upper bound only catches a wait that hangs; a
    // loaded host may be late to wake the sleeping loop).
    uint64_t t0 = pc_now_ns();
    wait_ticks(2);
    double waited = double(pc_now_ns() - t0);
    EXPECT_GT(waited, 1 * TICK_NS);
    EXPECT_LT(waited, 2e9);
    pc_reset(PcConfig{});
}

TEST(RealClockTest, AnIdlePollingLoopWakesForAByteOnTheLine) {
    PcConfig cfg;
    cfg.clock = ClockMode::Real;
    auto line = std::make_unique<PipeLine>();
    int write_fd = line->fds[1];
    cfg.com[0] = std::move(line);
    pc_reset(std::move(cfg));
    // The byte comes while the program is asleep in its polling loop.
    std::thread peer([write_fd] {
        usleep(30000);
        ASSERT_EQ(write(write_fd, "w", 1), 1);
    });
    uint32_t start = ticks_now();
    int got = -1;
    while (ticks_now() - start < 40) {  // about two seconds at most
        if (inp(COM1 + 5) & 0x01) {
            got = inp(COM1);
            break;
        }
    }
    peer.join();
    EXPECT_EQ(got, 'w');
    pc_reset(PcConfig{});
}

// The host may run the machine late (here: the program sleeps between
// reads, as a descheduled process would).  With the real clock the receiver
// waits for room instead of overrunning, so every byte arrives in order.
TEST(RealClockTest, AMachineRunningLateLosesNoReceivedCharacter) {
    PcConfig cfg;
    cfg.clock = ClockMode::Real;
    auto line = std::make_unique<ScriptedLine>();
    ScriptedLine* far = line.get();
    cfg.com[0] = std::move(line);
    pc_reset(std::move(cfg));
    outp(COM1 + 3, 0x80);  // 115200 baud, 8N1: 87 us a character
    outp(COM1 + 0, 1);
    outp(COM1 + 1, 0);
    outp(COM1 + 3, 0x03);
    std::string sent;
    for (int i = 0; i < 200; ++i)
        sent += char(' ' + i % 90);
    far->feed(sent);

    std::string got;
    uint8_t errors = 0;
    uint32_t start = ticks_now();
    while (got.size() < sent.size() && ticks_now() - start < 40) {
        uint8_t lsr = uint8_t(inp(COM1 + 5));
        errors |= lsr & 0x0E;
        if (lsr & 0x01) {
            got += char(inp(COM1));
            if (got.size() % 20 == 0) usleep(3000);  // late by some 30 characters
        }
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(errors, 0);
    pc_reset(PcConfig{});
}

}  // namespace
