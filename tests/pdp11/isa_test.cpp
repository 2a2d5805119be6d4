// The instruction set option: isa=1120 leaves only what an 11/20 has, and
// every instruction the 11/23+ adds traps to 010 as a reserved instruction,
// while the 11/20's own instructions run as they do with the whole set.
#include <gtest/gtest.h>

#include <string>

#include "pdp11/pdp11_machine.h"
#include "tests/pdp11/pdp11_asm.h"

namespace {

using namespace asm11;

constexpr uint16_t kReservedHandler = 0600;  // HALT: a halt at 0602 means a trap to 010
constexpr uint16_t kLanding = 01100;         // HALT where RTT and MARK go

SimOptions options_with(const std::string& text) {
    SimOptions o;
    std::string error;
    EXPECT_TRUE(target_parse_options(text, &o, &error)) << error;
    return o;
}

// Runs the machine until it halts (bounded); returns whether it did.
bool run_to_halt(Pdp11Machine& m) {
    uint64_t t = m.time_ns();
    for (int i = 0; i < 100000 && m.running(); ++i) {
        t += Pdp11Machine::SLICE_NS;
        m.run_until(t);
    }
    return !m.running();
}

// Executes the one-word instruction at 01000 (HALTs after it), with R5 and
// a stack that send RTT and MARK to kLanding; returns the PC of the halt.
uint16_t run_one(const std::string& isa, uint16_t instruction) {
    Pdp11Machine m(options_with(isa), nullptr);
    m.write(010, kReservedHandler);
    m.write(012, 0340);
    m.write(kReservedHandler, HALT);
    m.write(kLanding, HALT);
    m.write(01000, instruction);
    for (uint32_t a = 01002; a < 01040; a += 2)
        m.write(a, HALT);
    m.write(02000, kLanding);  // RTT pops the PC, then the PS
    m.write(02002, 0);
    m.start(01000);
    const uint16_t regs[8] = {1, 3, 5, 0, 0, kLanding, 02000, 01000};
    for (int r = 0; r < 8; ++r)
        m.set_reg(r, regs[r]);
    EXPECT_TRUE(run_to_halt(m)) << isa << " " << std::oct << instruction;
    return m.reg(7);
}

TEST(target_isa, WhatThe1120LacksTrapsToTen) {
    struct Case {
        const char* name;
        uint16_t word;
        bool reserved_on_kdf11;  // SPL, FIS and floating point trap on the 11/23+ too
    };
    const Case cases[] = {
        {"SOB R0", 077001, false},    {"SXT R1", 006701, false},       {"XOR R1,R2", 074102, false},
        {"MARK 0", 006400, false},    {"RTT", 000006, false},          {"SPL 0", 000230, true},
        {"MTPS R1", 0106401, false},  {"MFPS R1", 0106701, false},     {"MFPI R1", 006501, false},
        {"MTPI R1", 006601, false},   {"MFPD R1", 0106501, false},     {"MTPD R1", 0106601, false},
        {"MFPT", 000007, false},      {"MUL R1,R0", 070001, false},    {"DIV R2,R0", 071002, false},
        {"ASH R1,R0", 072001, false}, {"ASHC R1,R0", 073001, false},   {"FADD R0", 075000, true},
        {"CFCC", 0170000, true},      {"LDF (R1),AC0", 0172411, true},
    };
    const uint16_t trapped = kReservedHandler + 2;
    for (const Case& c : cases) {
        EXPECT_EQ(run_one("isa=1120", c.word), trapped) << c.name << " on the 11/20";
        if (c.reserved_on_kdf11)
            EXPECT_EQ(run_one("", c.word), trapped) << c.name << " on the 11/23+";
        else
            EXPECT_NE(run_one("", c.word), trapped) << c.name << " on the 11/23+";
    }
}

// A program of 11/20 instructions only: byte and word arithmetic, shifts,
// a subroutine, EMT and TRAP handlers returning with RTI, IOT, a JMP
// through a table, and a DEC/BNE loop.  It halts with its results in
// R0-R5 and memory.
Asm program_of_the_1120() {
    Asm a(02000);
    int loop = a.label(), sub = a.label(), emt = a.label(), trap = a.label(), iot = a.label();
    int after = a.label(), done = a.label();
    a.op(MOV, IMM(01000), R(SP));
    a.op(MOV, IMM(0), ABS(030));
    const uint16_t emt_at = uint16_t(a.here() - 4);
    a.op(MOV, IMM(0340), ABS(032));
    a.op(MOV, IMM(0), ABS(034));
    const uint16_t trap_at = uint16_t(a.here() - 4);
    a.op(MOV, IMM(0340), ABS(036));
    a.op(MOV, IMM(0), ABS(020));
    const uint16_t iot_at = uint16_t(a.here() - 4);
    a.op(MOV, IMM(0340), ABS(022));
    a.op(CLR, R(0));
    a.op(MOV, IMM(10), R(1));
    a.op(MOV, IMM(0123456), R(2));
    a.op(CLR, R(3));
    a.op(CLR, R(4));
    a.bind(loop);  // R0 = 10 + 9 + ... + 1, R3 gets R2 rotated through carry
    a.op(ADD, R(1), R(0));
    a.op(ROR, R(2));
    a.op(ADC, R(3));
    a.op(DEC_, R(1));
    a.branch(BNE, loop);
    a.op(JSR, R(PC), REL(0));
    const uint16_t sub_at = uint16_t(a.here() - 2);
    a.op(EMT | 7);
    a.op(TRAP | 3);
    a.op(IOT);
    a.op(MOV, IMM(0), R(5));
    const uint16_t after_at = uint16_t(a.here() - 2);
    a.op(JMP, DEF(5));
    a.op(HALT);  // skipped by the JMP
    a.bind(after);
    a.patch(after_at, a.at(after));
    a.op(MOVB, IMM(0200), R(5));  // sign extended into R5
    a.op(SWAB, R(5));
    a.op(BIC, IMM(0377), R(5));
    a.op(BIS, IMM(7), R(5));
    a.op(NEG, R(5));
    a.op(CMPB, R(5), IMM(0371));
    a.branch(BEQ, done);
    a.op(HALT);
    a.bind(done);
    a.op(MOV, R(0), ABS(03000));
    a.op(HALT);
    a.bind(sub);  // ASL R4 twice, ASR once: R4 = 2 * (R4 + 1)
    a.op(INC_, R(4));
    a.op(ASL, R(4));
    a.op(ASL, R(4));
    a.op(ASR, R(4));
    a.op(RTS, R(PC));
    a.bind(emt);  // R4 += 0100
    a.op(ADD, IMM(0100), R(4));
    a.op(RTI);
    a.bind(trap);  // R4 += 01000
    a.op(ADD, IMM(01000), R(4));
    a.op(RTI);
    a.bind(iot);  // R4 += 010000
    a.op(ADD, IMM(010000), R(4));
    a.op(RTI);
    a.patch(emt_at, a.at(emt));
    a.patch(trap_at, a.at(trap));
    a.patch(iot_at, a.at(iot));
    a.patch(sub_at, uint16_t(a.at(sub) - (sub_at + 2)));
    return a;
}

TEST(target_isa, ProgramsOfThe1120RunTheSameOnBoth) {
    const Asm program = program_of_the_1120();
    uint16_t regs[2][7] = {};
    const char* isas[2] = {"isa=1120", "isa=kdf11"};
    for (int i = 0; i < 2; ++i) {
        Pdp11Machine m(options_with(isas[i]), nullptr);
        for (const auto& [addr, w] : program.words())
            m.write(addr, w);
        m.write(010, kReservedHandler);  // a reserved instruction would halt at 0602
        m.write(012, 0340);
        m.write(kReservedHandler, HALT);
        m.start(02000);
        ASSERT_TRUE(run_to_halt(m)) << isas[i];
        for (int r = 0; r < 6; ++r)
            regs[i][r] = m.reg(r);
        m.read(03000, &regs[i][6]);
    }
    EXPECT_EQ(regs[0][0], 55u);
    EXPECT_EQ(regs[0][4], 011102u);  // the subroutine's 2, then EMT, TRAP and IOT
    EXPECT_EQ(regs[0][5], 077771u);
    EXPECT_EQ(regs[0][6], 55u);
    for (int r = 0; r < 7; ++r)
        EXPECT_EQ(regs[0][r], regs[1][r]) << "R" << r << " (index 6: the stored sum)";
}

}  // namespace
