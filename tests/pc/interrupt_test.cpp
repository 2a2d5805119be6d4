// Interrupt delivery on the machine: entry points behind vectors, DOS set /
// get vector, the interrupt flag, edge triggering seen from a UART, the
// default BIOS handlers and the line 9 -> vector 0x0A chain.
#include <vector>

#include "pc/pic.h"
#include "tests/pc/pc_fixture.h"

namespace {

// What the test handlers saw.
struct Seen {
    int calls = 0;
    std::vector<bool> flag;  // the interrupt flag inside the handler
    std::vector<int> bytes;
};
Seen g_seen;

// A minimal serial handler: drains the receiver, acknowledges the master.
void com1_handler() {
    ++g_seen.calls;
    g_seen.flag.push_back(pc_interrupts_enabled());
    while (inp(COM1 + 5) & 0x01)
        g_seen.bytes.push_back(inp(COM1));
    outp(0x20, 0x20);
}

// Stands in for a program's IRQ 2 stub at vector 0x0A.
void irq2_handler() {
    ++g_seen.calls;
    g_seen.flag.push_back(pc_interrupts_enabled());
    outp(0x20, 0x20);
}

void set_vector(uint8_t vector, FarPtr entry) {
    REGS r{};
    SREGS s{};
    r.h.ah = 0x25;
    r.h.al = vector;
    r.x.dx = entry.off;
    s.ds = entry.seg;
    int86x(0x21, &r, &r, &s);
}

FarPtr get_vector(uint8_t vector) {
    REGS r{};
    SREGS s{};
    r.h.ah = 0x35;
    r.h.al = vector;
    int86x(0x21, &r, &r, &s);
    return FarPtr{s.es, r.x.bx};
}

// ISR of master (high byte) and slave (low byte), read through OCW3.
int in_service() {
    outp(0x20, 0x0B);
    outp(0xA0, 0x0B);
    int v = inp(0x20) << 8 | inp(0xA0);
    outp(0x20, 0x0A);
    outp(0xA0, 0x0A);
    return v;
}

class InterruptTest : public PcMachineTest {
  protected:
    void SetUp() override {
        PcMachineTest::SetUp();
        g_seen = Seen{};
    }
    // COM1 receiving with interrupts on IRQ 4 through com1_handler.
    void open_com1(bool unmask = true) {
        set_vector(0x0C, pc_entry_point(com1_handler));
        outp(COM1 + 1, 0x01);
        outp(COM1 + 4, 0x08);
        if (unmask) outp(0x21, inp(0x21) & ~0x10);
    }
};

TEST_F(InterruptTest, PowerUpVectorsMasksAndFlag) {
    EXPECT_TRUE(pc_interrupts_enabled());
    EXPECT_EQ(inp(0x21), 0xF8);
    EXPECT_EQ(inp(0xA1), 0xFF);
    for (int v : {0x08, 0x0A, 0x0B, 0x0C, 0x0F, 0x70, 0x71, 0x77}) {
        FarPtr p = get_vector(uint8_t(v));
        EXPECT_EQ(p.seg, 0xF000) << v;
        EXPECT_NE(pc_entry_routine(p), nullptr) << v;
    }
}

TEST_F(InterruptTest, EntryPointsAndDosVectorsRoundTrip) {
    FarPtr a = pc_entry_point(com1_handler);
    FarPtr b = pc_entry_point(irq2_handler);
    EXPECT_EQ(pc_entry_point(com1_handler), a);
    EXPECT_FALSE(a == b);
    EXPECT_EQ(a.seg, pc_code_segment());
    EXPECT_EQ(pc_entry_routine(a), com1_handler);
    EXPECT_EQ(pc_entry_routine(FarPtr{0x1234, 0x5678}), nullptr);

    FarPtr old = get_vector(0x0B);
    set_vector(0x0B, b);
    EXPECT_EQ(get_vector(0x0B), b);
    EXPECT_EQ(peek(0, 0x0B * 4), b.off);
    EXPECT_EQ(peek(0, 0x0B * 4 + 2), b.seg);
    set_vector(0x0B, old);
    EXPECT_EQ(get_vector(0x0B), old);

    // int86 without segment registers passes the program's DS.
    REGS r{};
    r.h.ah = 0x25;
    r.h.al = 0x60;
    r.x.dx = 0x0042;
    int86(0x21, &r, &r);
    EXPECT_EQ(get_vector(0x60), (FarPtr{pc_data_segment(), 0x0042}));
}

TEST_F(InterruptTest, HandlerRunsWithTheFlagClearAndTheFlagComesBack) {
    open_com1();
    line1->feed("ab");
    wait_chars(2.5);
    EXPECT_EQ(g_seen.calls, 2);
    EXPECT_EQ(g_seen.bytes, (std::vector<int>{'a', 'b'}));
    for (bool f : g_seen.flag)
        EXPECT_FALSE(f);
    EXPECT_TRUE(pc_interrupts_enabled());
    EXPECT_EQ(in_service(), 0);
}

TEST_F(InterruptTest, DisableHoldsRequestsBackUntilEnable) {
    open_com1();
    disable();
    line1->feed("x");
    wait_chars(1.5);
    for (int i = 0; i < 100; ++i)
        inp(0x300);
    EXPECT_EQ(g_seen.calls, 0);
    enable();  // taken at once
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.bytes, (std::vector<int>{'x'}));
}

TEST_F(InterruptTest, UartAlreadyAskingWhenItsLineIsUnmaskedIsNotHeardUntilServed) {
    open_com1(false);
    line1->feed("1");
    wait_chars(1.5);  // IRQ 4 is up while masked
    outp(0x21, inp(0x21) & ~0x10);
    wait_chars(1.0);
    EXPECT_EQ(g_seen.calls, 0);
    // Serving it once by hand lets the line fall; the next byte is heard.
    disable();
    com1_handler();
    enable();
    line1->feed("2");
    wait_chars(1.5);
    EXPECT_EQ(g_seen.calls, 2);
    EXPECT_EQ(g_seen.bytes, (std::vector<int>{'1', '2'}));
}

TEST_F(InterruptTest, DefaultHandlerOnlyAcknowledges) {
    outp(COM1 + 1, 0x01);
    outp(COM1 + 4, 0x08);
    outp(0x21, inp(0x21) & ~0x10);
    line1->feed("zz");
    wait_chars(2.5);
    // Taken by the BIOS, acknowledged, the UART left asking: the line stays
    // up, so no further interrupt comes and the second byte overruns.
    EXPECT_EQ(in_service(), 0);
    EXPECT_EQ(inp(COM1 + 5) & 0x03, 0x03);
}

TEST_F(InterruptTest, LineNineReachesVectorTenThroughTheDefaultHandler) {
    FarPtr bios = get_vector(0x0A);
    set_vector(0x0A, pc_entry_point(irq2_handler));
    outp(0xA1, inp(0xA1) & ~0x02);
    pc_set_irq_line(9, true);
    inp(0x300);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_FALSE(g_seen.flag.at(0));
    EXPECT_EQ(in_service(), 0);  // slave by the BIOS, master by the stub
    // With the default vector 0x0A the master is acknowledged by the BIOS.
    pc_set_irq_line(9, false);
    set_vector(0x0A, bios);
    pc_set_irq_line(9, true);
    inp(0x300);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(in_service(), 0);
}

TEST(SharedIrqTest, ComOneAndThreeShareIrqFourWhileEitherAsks) {
    PcConfig cfg;
    auto a = std::make_unique<ScriptedLine>();
    auto c = std::make_unique<ScriptedLine>();
    ScriptedLine* line_a = a.get();
    ScriptedLine* line_c = c.get();
    cfg.com[0] = std::move(a);
    cfg.com[2] = std::move(c);
    pc_reset(std::move(cfg));
    for (unsigned base : {0x3F8u, 0x3E8u}) {
        outp(base + 1, 0x01);
        outp(base + 4, 0x08);
    }
    line_a->feed("a");
    line_c->feed("c");
    pc_advance_ns(2 * CHAR_9600_NS);
    EXPECT_TRUE(pc_pic()->master.lines() & 0x10);
    inp(0x3F8);
    EXPECT_TRUE(pc_pic()->master.lines() & 0x10);  // COM3 still asks
    inp(0x3E8);
    EXPECT_FALSE(pc_pic()->master.lines() & 0x10);
}

TEST_F(InterruptTest, SoftwareInterruptWithoutServiceRunsTheVectorOrNothing) {
    REGS in{}, out{};
    in.x.ax = 0x1234;
    in.x.bx = 0x5678;
    EXPECT_EQ(int86(0x60, &in, &out), 0x1234);
    EXPECT_EQ(out.x.bx, 0x5678);
    set_vector(0x61, pc_entry_point(irq2_handler));
    int86(0x61, &in, &out);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_FALSE(g_seen.flag.at(0));
}

TEST_F(InterruptTest, IoTraceRecordsTheProgramsAccessesInOrder) {
    pc_io_trace(true);
    pc_io_clear();
    outp(COM1 + 3, 0x80);
    outp(COM1 + 0, 0x0C);
    int v = inp(COM1 + 3);
    pc_io_trace(false);
    outp(COM1 + 3, 0x03);
    std::vector<IoEvent> want = {
        {COM1 + 3, 0x80, true}, {COM1, 0x0C, true}, {COM1 + 3, uint8_t(v), false}};
    EXPECT_EQ(pc_io_events(), want);
}

}  // namespace
