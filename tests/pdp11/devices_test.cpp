// The simulated PDP-11 running programs: the console DLV11 and the KW11-L
// line clock with their interrupts, WAIT, the time budget of the processor
// (full speed, throttled, slices, lag), and what ODT's G, P, a BREAK and a
// deposit do to the devices.  On the virtual clock of SimWire.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/pdp11/pdp11_asm.h"
#include "tests/pdp11/sim_wire.h"

namespace {

using namespace asm11;

constexpr uint16_t RCSR = 0177560, RBUF = 0177562, XCSR = 0177564, XBUF = 0177566;
constexpr uint16_t LKS = 0177546;
constexpr uint32_t IO22 = 017600000;  // 16-bit I/O page addresses plus this: 22-bit ones

void deposit(SimWire& wire, const Asm& a) {
    for (const auto& [addr, w] : a.words())
        wire.sim.machine().write(addr, w);
}

uint16_t peek(SimWire& wire, uint32_t addr) {
    uint16_t v = 0;
    wire.sim.machine().read(addr, &v);
    return v;
}

// Waits for the transmitter, then sends R0: TSTB @#XCSR / BPL .-4 / MOVB R0,@#XBUF.
void put_r0(Asm& a) {
    int wait = a.label();
    a.bind(wait);
    a.op(TSTB, ABS(XCSR));
    a.branch(BPL, wait);
    a.op(MOVB, R(0), ABS(XBUF));
}

// Sets the vector at vec to a handler bound later and its PSW to psw;
// returns where the handler's address is to be patched in.
uint16_t set_vector(Asm& a, uint16_t vec, uint16_t psw) {
    a.op(MOV, IMM(0), ABS(vec));
    const uint16_t at = uint16_t(a.here() - 4);
    a.op(MOV, IMM(psw), ABS(uint16_t(vec + 2)));
    return at;
}

// At 2000: characters typed interrupt through 60 and are echoed; the main
// program waits.  R1 counts the interrupts.
Asm echo_by_interrupt() {
    Asm a(02000);
    int handler = a.label(), loop = a.label();
    a.op(MOV, IMM(02000), R(SP));
    const uint16_t at = set_vector(a, 060, 0200);
    a.op(CLR, R(1));
    a.op(MOV, IMM(0100), ABS(RCSR));
    a.bind(loop);
    a.op(WAIT);
    a.branch(BR, loop);
    a.bind(handler);
    a.patch(at, a.at(handler));
    a.op(MOVB, ABS(RBUF), R(0));
    a.op(INC_, R(1));
    put_r0(a);
    a.op(RTI);
    return a;
}

TEST(target_devices, ReceiverInterruptsEchoTypedCharactersAndWaitCostsNothing) {
    SimWire wire("clock=60");
    deposit(wire, echo_by_interrupt());
    EXPECT_EQ(wire.type("2000G"), "2000G");
    EXPECT_EQ(wire.type("Hello"), "Hello");
    EXPECT_EQ(wire.sim.machine().reg(1), 5);
    // Waiting with nothing due (the clock's interrupt is off): no slice is
    // asked for and no instruction runs, however long the line is idle.
    EXPECT_EQ(wire.sim.machine().cpu().state(), Pdp11Cpu::State::Waiting);
    EXPECT_EQ(wire.sim.next_event_ns(), UINT64_MAX);
    const uint64_t executed = wire.sim.machine().cpu().instructions();
    wire.now += 10000000000ull;
    wire.sim.advance(wire.now);
    EXPECT_EQ(wire.sim.machine().cpu().instructions(), executed);
    EXPECT_EQ(wire.type("!"), "!");
}

// A host that ran the machine late hands it what the line carried
// meanwhile in one go: the program still gets every character, one
// character time of machine time apart, and echoes them all.
TEST(target_devices, CharactersHandedOverAtOnceAllReachTheProgram) {
    SimWire wire("");
    deposit(wire, echo_by_interrupt());
    EXPECT_EQ(wire.type("2000G"), "2000G");
    for (char c : std::string("HI THERE"))
        wire.sim.transmit(uint8_t(c), wire.now);  // all at one instant
    EXPECT_EQ(wire.drain(), "HI THERE");
    EXPECT_EQ(wire.sim.machine().reg(1), 8);
}

TEST(target_devices, TransmitterInterruptsSendAStringAtTheLinesRate) {
    SimWire wire("", 9600);
    Asm a(02000);
    int handler = a.label(), loop = a.label(), done = a.label(), text = a.label();
    a.op(MOV, IMM(02000), R(SP));
    const uint16_t at = set_vector(a, 064, 0200);
    a.op(MOV, IMM(0), R(2));
    uint16_t text_at = uint16_t(a.here() - 2);
    a.op(MOV, IMM(0100), ABS(XCSR));  // ready is set: the first interrupt comes at once
    a.bind(loop);
    a.op(WAIT);
    a.op(TST, R(2));
    a.branch(BNE, loop);
    const uint16_t halt_at = a.here();
    a.op(HALT);
    a.bind(handler);
    a.patch(at, a.at(handler));
    a.op(MOVB, INC(2), R(0));
    a.branch(BEQ, done);
    a.op(MOVB, R(0), ABS(XBUF));
    a.op(RTI);
    a.bind(done);
    a.op(CLR, ABS(XCSR));
    a.op(CLR, R(2));
    a.op(RTI);
    a.bind(text);
    a.patch(text_at, a.at(text));
    for (uint16_t w : {uint16_t('I' << 8 | 'H'), uint16_t('!'), uint16_t(0)})
        a.word(w);
    deposit(wire, a);
    wire.type("2000");
    wire.sim.transmit('G', wire.now);
    // Each character starts one character time after the one before.
    std::vector<uint64_t> starts;
    std::string got;
    RxChar c;
    for (uint64_t t = wire.now; got.size() < 4 && t < wire.now + 50 * wire.char_time();
         t += wire.char_time() / 16) {
        wire.sim.advance(t);
        while (wire.sim.receive(&c, t)) {
            got += char(c.value);
            starts.push_back(t);
        }
    }
    ASSERT_EQ(got, "GHI!");
    starts.erase(starts.begin());
    const uint64_t step = wire.char_time() / 16;  // how finely the line was looked at
    for (size_t i = 1; i < starts.size(); ++i) {
        EXPECT_GE(starts[i] - starts[i - 1] + step, wire.char_time());
        EXPECT_LE(starts[i] - starts[i - 1], wire.char_time() + step);
    }
    char pc[8];
    std::snprintf(pc, sizeof pc, "%06o", unsigned(halt_at + 2));
    EXPECT_EQ(wire.drain(), std::string("\r\n") + pc + "\r\n@");
}

TEST(target_devices, ConsoleReadyIsClearWhileACharacterWaitsForTheLine) {
    SimWire wire("");
    // MOVB #101,@#XBUF / MOV @#XCSR,R1 / HALT
    Asm a(02000);
    a.op(MOVB, IMM('A'), ABS(XBUF));
    a.op(MOV, ABS(XCSR), R(1));
    a.op(HALT);
    deposit(wire, a);
    EXPECT_EQ(wire.type("2000G"), "2000GA\r\n002014\r\n@");
    EXPECT_EQ(wire.sim.machine().reg(1), 0);
    EXPECT_EQ(peek(wire, IO22 + XCSR), 0200);
}

// At 2000: the clock's interrupt through 100 counts ticks in R2 while the
// program waits; the priority comes from the word after LKS IE is set.
Asm count_ticks(uint16_t priority) {
    Asm a(02000);
    int handler = a.label(), loop = a.label();
    a.op(MOV, IMM(02000), R(SP));
    const uint16_t at = set_vector(a, 0100, 0340);
    const uint16_t at60 = set_vector(a, 060, 0340);
    a.op(CLR, R(2));
    a.op(CLR, R(3));
    a.op(MOV, IMM(0100), ABS(LKS));
    a.op(MOV, IMM(0100), ABS(RCSR));
    a.op(MTPS, IMM(priority));
    a.bind(loop);
    a.op(WAIT);
    a.branch(BR, loop);
    a.bind(handler);
    a.patch(at, a.at(handler));
    a.op(INC_, R(2));
    a.op(RTI);
    int rx = a.label();
    a.bind(rx);
    a.patch(at60, a.at(rx));
    a.op(TST, ABS(RBUF));
    a.op(INC_, R(3));
    a.op(RTI);
    return a;
}

TEST(target_devices, LineClockTicksAtItsFrequencyAndOutranksTheConsole) {
    struct Case {
        const char* options;
        uint16_t priority;
        int ticks, keys;  // interrupts in one second, and of the three keys typed
        bool monitor;     // the monitor bit at the end
    };
    for (Case c : {Case{"", 0, 60, 3, true}, Case{"clock=50", 0, 50, 3, true},
                   Case{"clock=0", 0, 0, 3, false}, Case{"", 0240, 60, 0, true},
                   Case{"", 0300, 0, 0, true}}) {
        SimWire wire(c.options);
        deposit(wire, count_ticks(c.priority));
        wire.type("2000G");
        const uint64_t from = wire.now;
        const int before = wire.sim.machine().reg(2);
        wire.type("abc");
        // Waiting: the next slice is asked for at the next tick whose
        // interrupt can be taken, else never.
        EXPECT_EQ(wire.sim.next_event_ns(),
                  c.ticks ? wire.sim.machine().line_clock().next_tick_ns() : UINT64_MAX)
            << c.options << " priority " << c.priority;
        for (uint64_t t = wire.now; t <= from + 1000000000ull; t += 1000000)
            wire.sim.advance(t);
        // The ticks of one second, give or take the one at its edge.
        EXPECT_NEAR(wire.sim.machine().reg(2) - before, c.ticks, 1)
            << c.options << " priority " << c.priority;
        EXPECT_EQ(wire.sim.machine().reg(3), c.keys) << c.options << " priority " << c.priority;
        // The ticks set the monitor bit whether or not they interrupt.
        EXPECT_EQ(peek(wire, IO22 + LKS) & 0200, c.monitor ? 0200 : 0) << c.options;
    }
}

TEST(target_devices, MonitorBitIsClearedByTheProgramAndSetByTheNextTick) {
    SimWire wire("");
    Pdp11Machine& m = wire.sim.machine();
    m.write(IO22 + LKS, 0);  // as an ODT deposit
    EXPECT_EQ(peek(wire, IO22 + LKS), 0);
    m.write(IO22 + LKS, 0200);  // a 1 does not set it
    EXPECT_EQ(peek(wire, IO22 + LKS), 0);
    wire.now += 17000000;  // past a tick at 60 Hz
    wire.sim.advance(wire.now);
    EXPECT_EQ(peek(wire, IO22 + LKS), 0200);
}

TEST(target_devices, ThrottledRunsAtTheRealMachinesRate) {
    for (const char* options : {"", "throttle=1"}) {
        SimWire wire(options);
        wire.type("1056G");  // BR .
        Pdp11Machine& m = wire.sim.machine();
        const uint64_t n0 = m.cpu().instructions(), t0 = m.time_ns();
        // 10 ms flat out (10 million instructions), 100 ms throttled.
        const uint64_t span = std::string(options).empty() ? 10000000 : 100000000;
        for (uint64_t t = wire.now; t <= wire.now + span; t += 50000)
            wire.sim.advance(t);
        const double per_second =
            double(m.cpu().instructions() - n0) * 1e9 / double(m.time_ns() - t0);
        if (std::string(options).empty())
            EXPECT_NEAR(per_second, 1e9 / Pdp11Machine::FULL_SPEED_NS, 1e6) << "full speed";
        else
            EXPECT_NEAR(per_second, 303030, 300) << "throttled";
    }
}

TEST(target_devices, RunsInSlicesAndDropsTimeItFellBehind) {
    SimOptions o;
    Pdp11Machine m(o, nullptr);
    m.start(01056);  // BR .
    const uint32_t cost = m.ns_per_instruction();
    // One call far ahead runs one slice; the processor, still behind, asks
    // to be run again a slice after that time.
    m.run_until(1000000000ull);
    EXPECT_EQ(m.cpu().instructions(), Pdp11Machine::SLICE_INSTRUCTIONS);
    EXPECT_EQ(m.slice_ns(), Pdp11Machine::SLICE_INSTRUCTIONS * cost);
    EXPECT_LT(m.time_ns(), 1000000000ull);
    EXPECT_EQ(m.next_run_ns(), 1000000000ull + m.slice_ns());
    // Catching up covers at most the lag; the rest of the second is gone.
    while (m.time_ns() < 1000000000ull)
        m.run_until(1000000000ull);
    EXPECT_LE(m.cpu().instructions(), (m.slice_ns() + Pdp11Machine::MAX_LAG_NS) / cost + 2);
    // Caught up: the next slice is due half a slice on.
    EXPECT_EQ(m.next_run_ns(), m.time_ns() + m.wake_ns());
}

TEST(target_devices, SameInputOnTheVirtualClockGivesTheSameRun) {
    auto run = [] {
        SimWire wire("");
        deposit(wire, echo_by_interrupt());
        std::string got = wire.type("2000G") + wire.type("xyz");
        got += wire.send_break();
        return got + std::to_string(wire.sim.machine().cpu().instructions()) + " " +
               std::to_string(wire.now);
    };
    EXPECT_EQ(run(), run());
}

TEST(target_devices, BreakHaltsALoopingProgramAtOnce) {
    SimWire wire("");
    EXPECT_EQ(wire.type("1056G"), "1056G");
    wire.sim.set_break(true);
    const uint64_t executed = wire.sim.machine().cpu().instructions();
    EXPECT_FALSE(wire.sim.odt().running());
    wire.sim.set_break(false);
    EXPECT_EQ(wire.drain(), "\r\n001056\r\n@");
    EXPECT_EQ(wire.sim.machine().cpu().instructions(), executed);
}

TEST(target_devices, GoInitialisesTheBusAndResetDoesToo) {
    SimWire wire("");
    // Interrupt enables and memory management on, PSW at priority 7; then
    // G of a HALT: all of it cleared, as bus init and G do.
    wire.type("17777546/100\r17777560/100\r17777564/100\r17777572/1\rRS/340\r");
    EXPECT_EQ(peek(wire, IO22 + RCSR), 0100);
    EXPECT_EQ(peek(wire, IO22 + 0177572), 1);
    EXPECT_EQ(wire.type("2100/0\r2100G"), "2100/002100 0\r\n@2100G\r\n002102\r\n@");
    EXPECT_EQ(peek(wire, IO22 + LKS), 0200);
    EXPECT_EQ(peek(wire, IO22 + RCSR), 0);
    EXPECT_EQ(peek(wire, IO22 + XCSR), 0200);
    EXPECT_EQ(peek(wire, IO22 + 0177572), 0);
    EXPECT_EQ(wire.type("RS/"), "RS/000000 ");
    // RESET from a program (PSW kept, unlike G).
    Asm a(02200);
    a.op(MOV, IMM(0100), ABS(LKS));
    a.op(MOV, IMM(0100), ABS(RCSR));
    a.op(MTPS, IMM(0341));
    a.op(RESET);
    a.op(HALT);
    deposit(wire, a);
    EXPECT_EQ(wire.type("\r2200G"), "\r\n@2200G\r\n002224\r\n@");
    EXPECT_EQ(peek(wire, IO22 + LKS), 0200);
    EXPECT_EQ(peek(wire, IO22 + RCSR), 0);
    EXPECT_EQ(wire.type("RS/"), "RS/000341 ");
}

TEST(target_devices, ProceedGoesOnWithTheRegistersAsTheyAre) {
    SimWire wire("");
    // INC R0 / HALT / BR .-4
    Asm a(02300);
    a.op(INC_, R(0));
    a.op(HALT);
    a.word(0000775);
    deposit(wire, a);
    EXPECT_EQ(wire.type("2300G"), "2300G\r\n002304\r\n@");
    EXPECT_EQ(wire.type("RS/4\r"), "RS/000000 4\r\n@");
    EXPECT_EQ(wire.type("P"), "P\r\n002304\r\n@");
    EXPECT_EQ(wire.type("R0/"), "R0/000002 ");
    EXPECT_EQ(wire.type("\rRS/"), "\r\n@RS/000000 ");  // INC set the codes again
}

TEST(target_devices, DepositIntoTheTransmitBufferSendsTheCharacter) {
    SimWire wire("");
    EXPECT_EQ(wire.type("17777566/101\r"), "17777566/000000 101A\r\n@");
}

TEST(target_devices, ResponderShortcutTakesItsRequestsWhileAProgramRuns) {
    SimWire wire("fast=1");
    deposit(wire, echo_by_interrupt());
    wire.type("2000G");
    EXPECT_EQ(wire.type(std::string("a\x13\x10\x00", 4) + "b").substr(0, 1), "a");
    EXPECT_EQ(wire.sim.machine().reg(1), 2);  // a and b reached the program
}

}  // namespace
