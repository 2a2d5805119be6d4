// The processor against a reference machine: SIMH's pdp11 set to an
// 11/23+ runs the same programs, and both must leave the same registers,
// PSW, memory-management registers and memory at HALT.  Skipped, with a
// message, where pdp11 is not installed.
//
// Every program has the same frame: trap catchers on the vectors that log
// the vector and the stacked PC and PSW through R5 and return; steps that
// load registers and condition codes, run the instructions under test and
// log R0-R4 and the PSW through R5.  Where this processor keeps to the
// processor handbook and SIMH's 11/23+ does not, the difference is listed in
// kKeptDifferences with the reason, and only that difference is allowed.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/pdp11/pdp11_asm.h"
#include "tests/pdp11/reference_machine.h"

namespace {

using namespace asm11;

constexpr uint16_t CATCHERS = 000400;
constexpr uint16_t STACK = 001000;
constexpr uint16_t SCRATCH = 001000;  // 001000-003776, above the stack
constexpr uint16_t DATA = 004000;     // 004000-004377 data, 004400-004777 pointers into it
constexpr uint16_t PTR = 004400;
constexpr uint16_t CODE = 010000;
constexpr uint16_t LOG = 040000;
constexpr uint16_t PSW_REG = 0177776;
constexpr uint16_t VECTORS[] = {004, 010, 014, 020, 030, 034, 0250};

std::string oct(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06" PRIo32, v);
    return buf;
}

// A program in the common frame.
class Prog {
  public:
    explicit Prog(std::string name) : a(CODE) { p_.name = std::move(name); }

    Asm a;

    void load(int reg, uint16_t v) { a.op(MOV, IMM(v), R(reg)); }
    void cc(uint16_t v) { a.op(MTPS, IMM(v)); }
    // Logs R0-R4 and the PSW.
    void snapshot() {
        for (int r = 0; r < 5; ++r)
            a.op(MOV, R(r), INC(5));
        a.op(MOV, ABS(PSW_REG), INC(5));
        log_words_ += 6;
    }
    void log_words(int n) { log_words_ += n; }
    void compare(uint32_t first, uint32_t last) { p_.compare.push_back({first, last}); }
    void memory(uint32_t addr, uint16_t w) { p_.memory[addr] = w; }
    // Where vector v's catcher is, to point a vector elsewhere and back.
    static uint16_t catcher(uint16_t v);

    RefProgram finish() {
        a.op(HALT);
        Asm c(CATCHERS);
        for (uint16_t v : VECTORS) {
            p_.memory[v] = c.here();
            p_.memory[v + 2u] = 0340;
            c.op(MOV, IMM(v), INC(5));
            c.op(MOV, DEF(SP), INC(5));
            c.op(MOV, IDX(SP, 2), INC(5));
            // RTI would trace again at once when the T bit comes back.
            c.op(v == 014 ? RTT : RTI);
        }
        for (const auto& [addr, w] : c.words())
            p_.memory.emplace(addr, w);
        for (int i = 0; i < 0200; ++i)
            p_.memory.emplace(DATA + 2u * i, uint16_t(i * 0x9E37u + 0x1234u));
        for (int i = 0; i < 0200; ++i)
            p_.memory.emplace(PTR + 2u * i, uint16_t(DATA + 0200 + 2 * i));
        for (const auto& [addr, w] : a.words())
            p_.memory[addr] = w;
        p_.pc = CODE;
        p_.regs[5] = LOG;
        p_.ksp = STACK;
        p_.compare.push_back({0, 03776});
        p_.compare.push_back({DATA, 04776});
        p_.compare.push_back({LOG, LOG + 2u * uint32_t(log_words_ + 0400) - 2});
        return p_;
    }

  private:
    RefProgram p_;
    int log_words_ = 0;
};

uint16_t Prog::catcher(uint16_t v) {
    uint16_t at = CATCHERS;
    for (uint16_t x : VECTORS) {
        if (x == v) return at;
        at = uint16_t(at + 12);  // MOV #v,(R5)+ / MOV (SP),(R5)+ / MOV 2(SP),(R5)+ / RTI
    }
    return 0;
}

// ---- operands in every mode ---------------------------------------------------

// Operand k of the twelve used below (eight modes on register reg, then #,
// @#, relative and relative deferred), with the register loads it needs.
// `area` keeps source and destination operands apart; byte operands use
// odd addresses where the mode allows.
struct ModeOperand {
    Opd opd;
    bool loads;
    uint16_t value;
};

ModeOperand mode_operand(int k, int reg, uint16_t area, bool byte) {
    const uint16_t odd = byte ? 1 : 0;
    switch (k) {
        case 0:
            return {R(reg), true, uint16_t(0123456 + area)};
        case 1:
            return {DEF(reg), true, uint16_t(DATA + area + 010 + odd)};
        case 2:
            return {INC(reg), true, uint16_t(DATA + area + 020 + odd)};
        case 3:
            return {INCDEF(reg), true, uint16_t(PTR + area + 020)};
        case 4:
            return {DEC(reg), true, uint16_t(DATA + area + 032 + odd)};
        case 5:
            return {DECDEF(reg), true, uint16_t(PTR + area + 032)};
        case 6:
            return {IDX(reg, 040), true, uint16_t(DATA + area + odd)};
        case 7:
            return {IDXDEF(reg, 044), true, uint16_t(PTR + area)};
        case 8:
            return {IMM(uint16_t(0107070 + area)), false, 0};
        case 9:
            return {ABS(uint16_t(DATA + area + 060)), false, 0};
        case 10:
            return {REL(uint16_t(DATA + area + 062 + odd)), false, 0};
        default:
            return {RELDEF(uint16_t(PTR + area + 064)), false, 0};
    }
}

constexpr int kModes = 12;

// Two-operand instructions, every source mode with every destination mode.
std::vector<RefProgram> double_operand_programs() {
    struct Op {
        const char* name;
        uint16_t code;
        bool byte;
    };
    const Op ops[] = {{"MOV", MOV, false},  {"MOVB", MOVB, true}, {"CMP", CMP, false},
                      {"CMPB", CMPB, true}, {"BIT", BIT, false},  {"BITB", BITB, true},
                      {"BIC", BIC, false},  {"BICB", BICB, true}, {"BIS", BIS, false},
                      {"BISB", BISB, true}, {"ADD", ADD, false},  {"SUB", SUB, false}};
    std::vector<RefProgram> out;
    for (const Op& op : ops) {
        Prog p(std::string(op.name) + " in every mode");
        int n = 0;
        for (int s = 0; s < kModes; ++s) {
            for (int d = 0; d < kModes; ++d) {
                if (d == 8) continue;  // an immediate destination: below
                ModeOperand src = mode_operand(s, 0, 0, op.byte);
                ModeOperand dst = mode_operand(d, 1, 0100, op.byte);
                if (src.loads) p.load(0, src.value);
                if (dst.loads) p.load(1, dst.value);
                p.cc(n++ % 2 ? 017 : 0);
                p.a.op(op.code, src.opd, dst.opd);
                p.snapshot();
            }
        }
        // The same register as source and destination, and the PC and SP.
        const struct {
            uint16_t r0;
            Opd src, dst;
        } same[] = {
            {DATA + 0300, R(0), INC(0)},    {DATA + 0302, INC(0), R(0)},
            {DATA + 0310, R(0), DEC(0)},    {DATA + 0320, DEC(0), DEC(0)},
            {PTR + 0330, R(0), INCDEF(0)},  {PTR + 0340, R(0), DECDEF(0)},
            {DATA + 0340, R(0), IDX(0, 2)},
        };
        for (const auto& c : same) {
            p.load(0, c.r0);
            p.a.op(op.code, c.src, c.dst);
            p.snapshot();
        }
        p.a.op(op.code, R(PC), R(1));
        p.snapshot();
        p.a.op(op.code, R(PC), ABS(DATA + 0350));
        p.load(1, DATA + 0350);
        p.a.op(op.code, R(PC), IDX(1, 2));
        p.a.op(op.code, R(PC), REL(DATA + 0354));
        p.snapshot();
        p.a.op(op.code, R(SP), R(2));
        p.snapshot();
        p.a.op(op.code, R(SP), DEC(SP));
        p.a.op(op.code, R(SP), INC(SP));
        p.snapshot();
        p.a.op(op.code, IMM(0123), DEC(SP));
        p.a.op(op.code, INC(SP), R(3));
        p.snapshot();
        out.push_back(p.finish());
    }
    return out;
}

// One-operand instructions in every destination mode, with the condition
// codes clear and set.
std::vector<RefProgram> single_operand_programs() {
    struct Op {
        const char* name;
        uint16_t code;
        bool byte;
    };
    const Op ops[] = {
        {"CLR", CLR, false},   {"CLRB", CLRB, true}, {"COM", COM, false},  {"COMB", COMB, true},
        {"INC", INC_, false},  {"INCB", INCB, true}, {"DEC", DEC_, false}, {"DECB", DECB, true},
        {"NEG", NEG, false},   {"NEGB", NEGB, true}, {"ADC", ADC, false},  {"ADCB", ADCB, true},
        {"SBC", SBC, false},   {"SBCB", SBCB, true}, {"TST", TST, false},  {"TSTB", TSTB, true},
        {"ROR", ROR, false},   {"RORB", RORB, true}, {"ROL", ROL, false},  {"ROLB", ROLB, true},
        {"ASR", ASR, false},   {"ASRB", ASRB, true}, {"ASL", ASL, false},  {"ASLB", ASLB, true},
        {"SWAB", SWAB, false}, {"SXT", SXT, false},  {"MFPS", MFPS, true}, {"MTPS", MTPS, true},
    };
    std::vector<RefProgram> out;
    Prog p("one-operand instructions in every mode");
    for (const Op& op : ops) {
        for (int d = 0; d < kModes; ++d) {
            if (d == 8 && op.code != MTPS) continue;
            for (uint16_t cc : {0, 017}) {
                ModeOperand dst = mode_operand(d, 1, 0100, op.byte);
                if (dst.loads) p.load(1, dst.value);
                p.cc(cc);
                p.a.op(op.code, dst.opd);
                p.snapshot();
            }
        }
    }
    out.push_back(p.finish());
    Prog x("XOR in every mode");
    for (int d = 0; d < kModes; ++d) {
        if (d == 8) continue;
        ModeOperand dst = mode_operand(d, 1, 0100, false);
        x.load(0, 0125252);
        if (dst.loads) x.load(1, dst.value);
        x.cc(017);
        x.a.op_reg(XOR, 0, dst.opd);
        x.snapshot();
    }
    out.push_back(x.finish());
    return out;
}

// ---- condition codes at the edges -----------------------------------------------

const uint16_t kEdgeValues[] = {0,       1,       2,       0177,    0200,    0377,    0400,  077777,
                                0100000, 0100001, 0177600, 0177776, 0177777, 0125252, 052525};

std::vector<RefProgram> edge_programs() {
    std::vector<RefProgram> out;
    struct Op2 {
        const char* name;
        uint16_t code;
    };
    for (Op2 op : {Op2{"ADD", ADD}, Op2{"SUB", SUB}, Op2{"CMP", CMP}, Op2{"CMPB", CMPB},
                   Op2{"BIT", BIT}, Op2{"BIC", BIC}, Op2{"BISB", BISB}, Op2{"MOVB", MOVB}}) {
        Prog p(std::string(op.name) + " at the edges");
        for (uint16_t a : kEdgeValues) {
            for (uint16_t b : kEdgeValues) {
                p.load(0, a);
                p.load(1, b);
                p.cc(op.code == ADD || op.code == SUB ? 0 : 017);
                p.a.op(op.code, R(0), R(1));
                p.snapshot();
            }
        }
        out.push_back(p.finish());
    }
    const uint16_t singles[] = {CLR,  COM,  INC_, DEC_, NEG,  ADC,  SBC,  TST,  ROR,
                                ROL,  ASR,  ASL,  SWAB, SXT,  CLRB, COMB, INCB, DECB,
                                NEGB, ADCB, SBCB, TSTB, RORB, ROLB, ASRB, ASLB};
    Prog p("one-operand instructions at the edges");
    for (uint16_t op : singles) {
        for (uint16_t v : kEdgeValues) {
            for (uint16_t cc : {0, 1, 016, 017}) {
                p.load(1, v);
                p.cc(cc);
                p.a.op(op, R(1));
                p.snapshot();
            }
        }
    }
    out.push_back(p.finish());
    return out;
}

// ---- extended arithmetic -------------------------------------------------------

std::vector<RefProgram> eis_programs() {
    std::vector<RefProgram> out;
    Prog mul("MUL");
    for (uint16_t a : kEdgeValues) {
        for (uint16_t b : kEdgeValues) {
            mul.load(0, a);
            mul.load(1, 0);
            mul.load(3, a);
            mul.load(2, b);
            mul.cc(017);
            mul.a.op_reg(MUL, 0, R(2));  // even register: a 32-bit product
            mul.a.op_reg(MUL, 3, R(2));  // odd register: the low half
            mul.snapshot();
        }
    }
    out.push_back(mul.finish());

    Prog div("DIV");
    struct Div {
        uint16_t hi, lo, divisor;
    };
    const Div divs[] = {
        {0, 7, 2},
        {0, 7, 0177776},
        {0177777, 0177771, 2},  // -7 / 2
        {0177777, 0177771, 0177776},
        {0, 0, 5},
        {0, 5, 0},  // by zero
        {0177777, 0177777, 0},
        {0, 0100000, 1},  // 32768 / 1: overflow
        {0177777, 0100000, 1},
        {0177777, 0100000, 0177777},  // -32768 / -1: overflow
        {0100000, 0, 0177777},
        {0100000, 0, 1},
        {077777, 0177777, 077777},
        {0, 077777, 1},
        {1, 0, 2},
        {1, 0, 3},
        {0177776, 0, 2},
        {0177777, 0, 2},
        {037777, 0177777, 040000},
        {040000, 0, 0100000},
        {0140000, 0, 0100000},
        {0, 12345, 100},
        {0177777, 0177777, 0177777},
    };
    for (const Div& d : divs) {
        div.load(0, d.hi);
        div.load(1, d.lo);
        div.load(2, d.divisor);
        div.cc(0);
        div.a.op_reg(DIV, 0, R(2));
        div.snapshot();
        div.load(3, d.lo);
        div.cc(017);
        div.a.op_reg(DIV, 3, R(2));  // odd register
        div.snapshot();
    }
    out.push_back(div.finish());

    for (uint16_t opcode : {ASH, ASHC}) {
        Prog p(opcode == ASH ? "ASH by every count" : "ASHC by every count");
        const uint16_t values[][2] = {
            {0, 1},       {040000, 0},      {0100000, 0}, {0125252, 052525}, {0177777, 0177777},
            {1, 0100000}, {077777, 0177777}};
        for (const auto& v : values) {
            for (int count = -32; count < 32; ++count) {
                p.load(0, v[0]);
                p.load(1, v[1]);
                p.load(2, uint16_t(count & 077));
                p.cc(017);
                p.a.op_reg(opcode, 0, R(2));
                p.snapshot();
            }
        }
        // Odd register, and counts with high bits set (only the low six count).
        p.load(1, 0123456);
        p.load(2, 0177703);
        p.a.op_reg(opcode, 1, R(2));
        p.snapshot();
        p.load(1, 0123456);
        p.load(2, 0100030);
        p.a.op_reg(opcode, 1, R(2));
        p.snapshot();
        out.push_back(p.finish());
    }

    Prog modes("MUL, DIV, ASH, ASHC with a source in every mode");
    for (uint16_t opcode : {MUL, DIV, ASH, ASHC}) {
        for (int s = 0; s < kModes; ++s) {
            ModeOperand src = mode_operand(s, 1, 0, false);
            modes.load(2, 3);
            modes.load(3, 0123);
            if (src.loads) modes.load(1, src.value);
            modes.a.op_reg(opcode, 2, src.opd);
            modes.a.op(MOV, R(2), R(0));
            modes.a.op(MOV, R(3), R(4));
            modes.snapshot();
        }
    }
    out.push_back(modes.finish());
    return out;
}

// ---- branches and flow ------------------------------------------------------------

std::vector<RefProgram> flow_programs() {
    std::vector<RefProgram> out;
    Prog b("branches under every condition code");
    const uint16_t branches[] = {BR,  BNE, BEQ,  BGE, BLT, BGT, BLE, BPL,
                                 BMI, BHI, BLOS, BVC, BVS, BCC, BCS};
    for (uint16_t op : branches) {
        for (uint16_t cc = 0; cc < 16; ++cc) {
            b.load(0, 0);
            b.cc(cc);
            int taken = b.a.label();
            b.a.branch(op, taken);
            b.a.op(INC_, R(0));
            b.a.bind(taken);
            b.snapshot();
        }
    }
    // Backward branches and SOB.
    {
        b.load(1, 5);
        b.load(0, 0);
        int loop = b.a.label();
        b.a.bind(loop);
        b.a.op(ADD, IMM(3), R(0));
        b.a.sob(1, loop);
        b.snapshot();
        b.load(1, 0);  // SOB from 0 runs 65536 times
        b.load(0, 0);
        int loop2 = b.a.label();
        b.a.bind(loop2);
        b.a.op(INC_, R(0));
        b.a.sob(1, loop2);
        b.snapshot();
        b.load(2, 3);
        int back = b.a.label();
        b.a.bind(back);
        b.a.op(DEC_, R(2));
        b.a.branch(BNE, back);
        b.snapshot();
    }
    out.push_back(b.finish());

    Prog j("JMP, JSR, RTS and MARK in every mode");
    // Each jump goes to the instruction after a HALT; the target address is
    // patched in once known.
    for (int d = 1; d < kModes; ++d) {
        if (d == 8) continue;
        for (uint16_t opcode : {JMP, JSR}) {
            const int reg = d < 8 ? 1 : 0;
            // Where a pointer cell or the target goes for this mode.
            uint16_t cell = uint16_t(SCRATCH + 0100 + 4 * d + (opcode == JSR ? 2 : 0));
            uint16_t setup_at = j.a.here();
            switch (d) {
                case 1:
                case 2:
                case 6:
                    j.load(reg, 0);  // the target, patched below
                    break;
                case 4:
                    j.load(reg, 0);  // the target + 2, patched below
                    break;
                case 3:
                case 5:
                case 7:
                    j.load(reg, uint16_t(d == 5 ? cell + 2 : cell));
                    break;
                default:
                    break;
            }
            Opd dst = d == 1    ? DEF(reg)
                      : d == 2  ? INC(reg)
                      : d == 3  ? INCDEF(reg)
                      : d == 4  ? DEC(reg)
                      : d == 5  ? DECDEF(reg)
                      : d == 6  ? IDX(reg, 0)
                      : d == 7  ? IDXDEF(reg, 0)
                      : d == 9  ? ABS(0)
                      : d == 10 ? REL(0)
                                : RELDEF(cell);
            if (opcode == JMP)
                j.a.op(JMP, dst);
            else
                j.a.op_reg(JSR, 4, dst);
            uint16_t ext = uint16_t(j.a.here() - 2);
            j.a.op(HALT);
            uint16_t target = j.a.here();
            if (d == 1 || d == 2 || d == 6) j.a.patch(uint16_t(setup_at + 2), target);
            if (d == 4) j.a.patch(uint16_t(setup_at + 2), uint16_t(target + 2));
            if (d == 3 || d == 5 || d == 7 || d == 11) j.memory(cell, target);
            if (d == 9) j.a.patch(ext, target);
            if (d == 10) j.a.patch(ext, uint16_t(target - (ext + 2)));
            if (opcode == JSR) {
                // Back in the caller's frame: the return address and old R4 are
                // on the stack and in R4.
                j.a.op(MOV, R(4), R(3));
                j.a.op(MOV, INC(SP), R(4));
            }
            j.snapshot();
        }
    }
    {
        // JSR PC and RTS PC; MARK.
        int sub = j.a.label();
        int over = j.a.label();
        j.load(0, 0);
        j.a.op_reg(JSR, PC, REL(0));
        uint16_t call_ext = uint16_t(j.a.here() - 2);
        j.a.op(INC_, R(0));
        j.a.branch(BR, over);
        j.a.bind(sub);
        j.a.patch(call_ext, uint16_t(j.a.at(sub) - (call_ext + 2)));
        j.a.op(ADD, IMM(010), R(0));
        j.a.op(RTS | PC);
        j.a.bind(over);
        j.snapshot();
        // MARK 2: the caller pushed R5, two arguments and the MARK itself.
        j.a.op(MOV, R(5), R(4));  // keep the log pointer
        j.a.op(MOV, R(5), DEC(SP));
        j.a.op(MOV, IMM(0111), DEC(SP));
        j.a.op(MOV, IMM(0222), DEC(SP));
        j.a.op(MOV, IMM(MARK | 2), DEC(SP));
        j.a.op(MOV, R(SP), R(5));
        int ret = j.a.label();
        j.a.op(MOV, IMM(0), R(3));  // patched: where the routine returns
        uint16_t ret_at = uint16_t(j.a.here() - 2);
        j.a.op(MOV, R(3), DEC(SP));  // JSR PC as a push of the return address
        j.a.op(RTS | 5);             // "return" into the MARK on the stack: PC = R5
        j.a.bind(ret);
        j.a.patch(ret_at, j.a.at(ret));
        j.a.op(MOV, R(SP), R(2));
        j.a.op(MOV, R(5), R(1));
        j.a.op(MOV, R(4), R(5));
        j.snapshot();
    }
    out.push_back(j.finish());
    return out;
}

// ---- traps ------------------------------------------------------------------------

std::vector<RefProgram> trap_programs() {
    std::vector<RefProgram> out;
    Prog t("traps: missing words, reserved instructions, EMT TRAP BPT IOT");
    // Words that do not answer on the bus.
    t.a.op(TST, ABS(0160000));
    t.snapshot();
    t.a.op(MOV, R(0), ABS(0160002));
    t.snapshot();
    t.a.op(MOVB, ABS(0160001), R(1));
    t.snapshot();
    t.a.op(CLRB, ABS(0160003));
    t.snapshot();
    t.load(0, 0160000);
    t.a.op(ADD, IMM(5), DEF(0));
    t.snapshot();
    // Reserved and illegal instructions.
    for (uint16_t w :
         {0000007, 0000010, 0000077, 0000210, 0000227, 0000230, 0000237, 0007000, 0007777, 0075000,
          0076000, 0170000, 0177777, 0107000, 0107777, 0000100, 0000107, 0004000, 0004507}) {
        t.load(1, 0);
        t.a.word(w);  // also JMP R0, JMP PC, JSR R0,R0, JSR R5,PC (mode 0)
        t.snapshot();
    }
    for (uint16_t w : {uint16_t(EMT), uint16_t(EMT | 0377), uint16_t(TRAP), uint16_t(TRAP | 0377),
                       uint16_t(BPT), uint16_t(IOT)}) {
        t.cc(013);
        t.a.word(w);
        t.snapshot();
    }
    out.push_back(t.finish());

    // A jump to an odd address or to a missing word: the catcher for 4
    // returns to the next step instead.
    Prog f("a fetch from a missing word");
    {
        Asm h(SCRATCH + 0400);
        h.op(MOV, IMM(4), INC(5));
        h.op(MOV, DEF(SP), INC(5));
        h.op(MOV, IDX(SP, 2), INC(5));
        h.op(MOV, R(3), DEF(SP));
        h.op(RTI);
        for (const auto& [a, w] : h.words())
            f.memory(a, w);
        f.a.op(MOV, IMM(SCRATCH + 0400), ABS(4));
        for (uint16_t target : {uint16_t(0160000), uint16_t(0160200)}) {
            int next = f.a.label();
            f.a.op(MOV, IMM(0), R(3));
            uint16_t at = uint16_t(f.a.here() - 2);
            f.a.op(JMP, ABS(target));
            f.a.bind(next);
            f.a.patch(at, f.a.at(next));
            f.log_words(3);
            f.snapshot();
        }
        f.a.op(MOV, IMM(Prog::catcher(4)), ABS(4));
    }
    out.push_back(f.finish());

    // The T bit: RTI and RTT into traced code, a trap instruction traced,
    // tracing ended by RTI.
    for (uint16_t ret : {uint16_t(RTI), uint16_t(RTT)}) {
        Prog tb(ret == RTI ? "trace trap after RTI" : "trace trap after RTT");
        int traced = tb.a.label(), after = tb.a.label();
        tb.load(0, 0);
        tb.a.op(MOV, IMM(0), DEC(SP));  // PSW for the RTI that ends tracing
        uint16_t after_at = uint16_t(tb.a.here() + 2);
        tb.a.op(MOV, IMM(0), DEC(SP));  // its PC: patched
        tb.a.op(MOV, IMM(020), DEC(SP));
        uint16_t traced_at = uint16_t(tb.a.here() + 2);
        tb.a.op(MOV, IMM(0), DEC(SP));
        tb.a.op(ret);
        tb.a.bind(traced);
        tb.a.patch(traced_at, tb.a.at(traced));
        tb.a.op(INC_, R(0));
        tb.a.op(INC_, R(0));
        tb.a.op(EMT | 7);
        tb.a.op(MOV, ABS(0160000), R(1));  // a bus error while traced
        tb.a.op(INC_, R(0));
        tb.a.op(RTI);
        tb.a.bind(after);
        tb.a.patch(after_at, tb.a.at(after));
        tb.log_words(40);
        tb.snapshot();
        out.push_back(tb.finish());
    }

    // User mode without memory management: privileged instructions, the
    // PSW, the stacks of both modes, MFPI and MTPI.  TRAP ends it.
    Prog u("user mode: HALT, RESET, MTPS, RTI, the two stacks, MFPI and MTPI");
    {
        int user = u.a.label(), resume = u.a.label(), b2 = u.a.label();
        u.a.op(MOV, IMM(0), ABS(034));  // TRAP goes to `resume`: patched
        uint16_t resume_at = uint16_t(u.a.here() - 4);
        u.a.op(MOV, IMM(030000), ABS(PSW_REG));  // previous mode user
        u.a.op(MOV, IMM(SCRATCH + 0600), DEC(SP));
        u.a.op(MTPI, R(SP));  // the user stack pointer
        u.a.op(MFPI, R(SP));
        u.a.op(MOV, INC(SP), R(1));
        u.a.op(MOV, IMM(012345), DEC(SP));
        u.a.op(MTPI, ABS(SCRATCH + 0302));
        u.a.op(MFPI, ABS(SCRATCH + 0302));
        u.a.op(MOV, INC(SP), R(2));
        u.snapshot();
        u.a.op(MOV, IMM(0170000), DEC(SP));
        u.a.op(MOV, IMM(0), DEC(SP));  // the user code: patched
        uint16_t user_at = uint16_t(u.a.here() - 2);
        u.a.op(RTI);
        u.a.bind(user);
        u.a.patch(user_at, u.a.at(user));
        u.a.op(MOV, R(SP), R(3));
        u.a.op(MOV, IMM(0777), DEC(SP));
        u.a.op(HALT);   // trap 4
        u.a.op(RESET);  // no effect
        u.a.op(MTPS, IMM(0357));
        u.snapshot();
        u.a.op(MFPS, R(2));
        u.a.op(MOV, IMM(0357), DEC(SP));  // PSW: kernel mode, priority 7 asked for
        u.a.op(MOV, IMM(0), DEC(SP));     // PC: patched
        uint16_t b2_at = uint16_t(u.a.here() - 2);
        u.a.op(RTI);  // may not leave user mode nor change the priority
        u.a.bind(b2);
        u.a.patch(b2_at, u.a.at(b2));
        u.snapshot();
        u.a.op(MFPI, R(SP));  // previous mode user too: the user stack pointer
        u.a.op(MOV, INC(SP), R(4));
        u.a.op(MOV, IMM(0606), DEC(SP));
        u.a.op(MTPD, ABS(SCRATCH + 0304));  // no D space: as MTPI
        u.a.op(MFPD, ABS(SCRATCH + 0304));
        u.a.op(MOV, INC(SP), R(0));
        u.a.op(EMT | 1);  // to kernel mode: the catcher logs the user PC and PSW
        u.snapshot();
        u.a.op(TRAP | 2);
        u.a.bind(resume);
        u.a.patch(resume_at, u.a.at(resume));
        u.a.op(MOV, INC(SP), R(0));  // the trap's PC and PSW
        u.a.op(MOV, INC(SP), R(1));
        u.snapshot();
    }
    out.push_back(u.finish());
    return out;
}

// Words at odd addresses: read, written and fetched in several modes.  The
// reference machine does not trap these (it uses the even word); this
// processor traps to 4, which the test below checks on its own.
struct OddStep {
    uint16_t pc_after;  // the stacked PC the trap leaves
};

RefProgram odd_address_program(std::vector<OddStep>* steps) {
    Prog t("odd addresses");
    auto step = [&](const std::function<void()>& emit) {
        emit();
        steps->push_back({t.a.here()});
        t.log_words(3);
        t.snapshot();
    };
    t.load(0, DATA + 1);
    step([&] { t.a.op(MOV, DEF(0), R(1)); });
    step([&] { t.a.op(MOV, R(1), DEF(0)); });
    step([&] { t.a.op(TST, INC(0)); });
    step([&] { t.a.op(CLR, DEC(0)); });
    step([&] { t.a.op(MOV, ABS(DATA + 3), R(2)); });
    step([&] { t.a.op(INC_, IDX(0, 2)); });
    t.memory(SCRATCH + 0200, DATA + 5);
    step([&] { t.a.op(MOV, RELDEF(SCRATCH + 0200), R(3)); });
    return t.finish();
}

// ---- memory management ---------------------------------------------------------

// Kernel pages 0-4 and 6 one to one, page 5 on the log, page 7 on the I/O
// page; user pages on memory above 64 KB with a read-only, a non-resident,
// a downward and a short page, page 5 on the log too.  With the mapping on,
// a user program makes every kind of abort; the catcher for 250 logs MMR0
// and MMR2 and clears the abort.  TRAP brings it back to kernel mode, which
// logs the written bits and tries MFPI and MTPI into user space.
std::vector<RefProgram> mmu_programs() {
    std::vector<RefProgram> out;
    for (bool mapping22 : {false, true}) {
        Prog m(mapping22 ? "memory management, 22-bit mapping"
                         : "memory management, 18-bit mapping");
        const uint16_t KIPDR = 0172300, KIPAR = 0172340, UIPDR = 0177600, UIPAR = 0177640;
        const uint16_t MMR0 = 0177572, MMR2 = 0177576, MMR3 = 0172516;
        const uint16_t LOG_PAR = LOG / 64;
        for (int i = 0; i < 8; ++i) {
            m.a.op(MOV, IMM(077406), ABS(uint16_t(KIPDR + 2 * i)));
            uint16_t par = i == 5   ? LOG_PAR
                           : i == 7 ? uint16_t(mapping22 ? 0177600 : 07600)
                                    : uint16_t(0200 * i);
            m.a.op(MOV, IMM(par), ABS(uint16_t(KIPAR + 2 * i)));
        }
        // User pages: 0 code (physical 200000), 1 read only, 2 not resident,
        // 3 downward, its last 16 blocks, 4 upward with 8 blocks, 5 the log,
        // 6 the stack, 7 beyond memory on 22 bits (on 18 bits: address 0).
        const uint16_t updr[8] = {077406, 077402, 077400, 070416, 003406, 077406, 077406, 077406};
        const uint16_t upar[8] = {02000, 02200, 02400, 02600, 03000, LOG_PAR, 06000, 010000};
        for (int i = 0; i < 8; ++i) {
            m.a.op(MOV, IMM(updr[i]), ABS(uint16_t(UIPDR + 2 * i)));
            m.a.op(MOV, IMM(upar[i]), ABS(uint16_t(UIPAR + 2 * i)));
        }
        if (mapping22) m.a.op(MOV, IMM(020), ABS(MMR3));
        // The catcher for 250: vector, PC, PSW, MMR0, MMR2, then MMR0 = 1.
        {
            Asm h(SCRATCH + 0400);
            h.op(MOV, IMM(0250), INC(5));
            h.op(MOV, DEF(SP), INC(5));
            h.op(MOV, IDX(SP, 2), INC(5));
            h.op(MOV, ABS(MMR0), INC(5));
            h.op(MOV, ABS(MMR2), INC(5));
            h.op(MOV, IMM(1), ABS(MMR0));
            h.op(RTI);
            for (const auto& [a, w] : h.words())
                m.memory(a, w);
            m.a.op(MOV, IMM(SCRATCH + 0400), ABS(0250));
        }
        int resume = m.a.label();
        m.a.op(MOV, IMM(0), ABS(034));  // TRAP: to `resume`, patched
        uint16_t resume_at = uint16_t(m.a.here() - 4);

        // The user program at user virtual 0 (physical 200000).
        Asm up(0);
        up.op(MOV, IMM(0157776), R(SP));        // user stack at the top of page 6
        up.op(MOV, IMM(012345), ABS(0020000));  // page 1: read only
        up.op(MOV, ABS(0020000), R(0));
        up.op(MOV, ABS(0040000), R(1));       // page 2: not resident
        up.op(CLR, ABS(0060000));             // page 3 downward: below its first block
        up.op(MOV, IMM(0555), ABS(0077776));  // page 3: inside
        up.op(MOV, ABS(0077776), R(2));
        up.op(MOV, ABS(0101000), R(3));       // page 4: beyond its 8 blocks
        up.op(MOV, IMM(0666), ABS(0100776));  // page 4: inside
        up.op(INC_, ABS(0160000));            // page 7
        up.op(MOV, IMM(0777), DEC(SP));       // the user stack, page 6
        up.op(TST, INC(SP));
        up.op(MOV, R(0), INC(5));
        up.op(MOV, R(1), INC(5));
        up.op(MOV, R(2), INC(5));
        up.op(MOV, R(3), INC(5));
        up.op(MOV, R(SP), INC(5));
        up.op(TRAP | 1);
        for (const auto& [a, w] : up.words())
            m.memory(0200000u + a, w);

        m.a.op(MOV, IMM(1), ABS(MMR0));
        // The log through page 5 from here on, in both modes.
        m.a.op(SUB, IMM(LOG), R(5));
        m.a.op(ADD, IMM(0120000), R(5));
        m.a.op(MOV, IMM(0170000), DEC(SP));
        m.a.op(MOV, IMM(0), DEC(SP));
        m.a.op(RTI);
        m.a.bind(resume);
        m.a.patch(resume_at, m.a.at(resume));
        m.a.op(ADD, IMM(4), R(SP));
        m.a.op(MOV, ABS(UIPDR + 2), INC(5));  // the written bits
        m.a.op(MOV, ABS(UIPDR + 6), INC(5));
        m.a.op(MOV, ABS(UIPDR + 010), INC(5));
        m.a.op(MOV, ABS(UIPDR + 014), INC(5));
        m.a.op(MOV, ABS(MMR0), INC(5));
        m.log_words(80);
        m.snapshot();
        // MFPI and MTPI from kernel mode into user space.
        m.a.op(MOV, IMM(030340), ABS(PSW_REG));
        m.a.op(MFPI, ABS(0100776));
        m.a.op(MOV, INC(SP), R(0));
        m.a.op(MOV, IMM(0444), DEC(SP));
        m.a.op(MTPI, ABS(0020000));  // read-only page: aborts
        m.a.op(MFPI, ABS(0040000));  // not resident: aborts
        m.a.op(MOV, R(SP), R(1));
        m.a.op(MOV, IMM(0321), DEC(SP));
        m.a.op(MTPI, ABS(0100770));
        m.a.op(MFPI, ABS(0100770));
        m.a.op(MOV, INC(SP), R(2));
        m.snapshot();
        m.compare(0200000, 0200776);
        m.compare(0220000, 0220776);
        m.compare(0277000, 0277776);
        m.compare(0300000, 0300776);
        m.compare(0617700, 0617776);
        out.push_back(m.finish());
    }
    return out;
}

// Differences kept on purpose, where this processor follows the processor
// handbook, the project's I/O page table or the 11/23+'s description rather
// than the reference: bits of a register left out of the comparison.
struct KeptDifference {
    const char* reg;
    uint16_t bits;
    const char* why;
};
const KeptDifference kKeptDifferences[] = {
    {"MMR0", 0200,
     "the reference shows bit 7 (instruction completed) set between aborts; this MMR0 has no such "
     "bit, as its register table gives (power-up 000000)"},
};

std::vector<RefProgram> all_programs() {
    std::vector<RefProgram> all;
    for (auto gen : {double_operand_programs, single_operand_programs, edge_programs, eis_programs,
                     flow_programs, trap_programs, mmu_programs}) {
        for (RefProgram& p : gen())
            all.push_back(std::move(p));
    }
    return all;
}

std::string describe(const RefState& model, const RefState& ref, int max_words) {
    std::string s;
    for (const auto& [name, v] : model.regs) {
        auto it = ref.regs.find(name);
        uint16_t ignored = 0;
        for (const KeptDifference& k : kKeptDifferences)
            if (name == k.reg) ignored |= k.bits;
        if (it == ref.regs.end() || ((it->second ^ v) & ~ignored))
            s += "  " + name + ": " + oct(v) + ", reference " +
                 (it == ref.regs.end() ? std::string("none") : oct(it->second)) + "\n";
    }
    int shown = 0;
    for (const auto& [addr, v] : model.memory) {
        auto it = ref.memory.find(addr);
        if (it != ref.memory.end() && it->second == v) continue;
        if (++shown > max_words) {
            s += "  ...\n";
            break;
        }
        s += "  " + oct(addr) + ": " + oct(v) + ", reference " +
             (it == ref.memory.end() ? std::string("none") : oct(it->second)) + "\n";
    }
    if (model.halted != ref.halted)
        s += "  stopped: " + model.stop + ", reference " + ref.stop + "\n";
    return s;
}

TEST(target_reference, ProgramsLeaveWhatSimhLeaves) {
    if (!ref_simh_available())
        GTEST_SKIP() << "SIMH's pdp11 is not installed; skipping the comparison";
    // KELMO_REF_TRACE=text compares only the programs whose names contain
    // text, and lists their first instructions, for finding where a
    // difference starts.
    const char* trace = std::getenv("KELMO_REF_TRACE");
    std::vector<RefProgram> programs;
    for (RefProgram& p : all_programs())
        if (!trace || p.name.find(trace) != std::string::npos) programs.push_back(std::move(p));
    std::string error;
    std::vector<RefState> ref = ref_run_simh(programs, &error);
    ASSERT_EQ(ref.size(), programs.size()) << error;
    for (size_t i = 0; i < programs.size(); ++i) {
        RefState model = ref_run_model(programs[i], trace ? stderr : nullptr);
        EXPECT_TRUE(model.halted) << programs[i].name << ": " << model.stop;
        std::string diff = describe(model, ref[i], trace ? 1000 : 12);
        EXPECT_EQ(diff, "") << programs[i].name << " differs:\n" << diff;
    }
}

TEST(target_reference, WordsAtOddAddressesTrapTo4) {
    std::vector<OddStep> steps;
    RefProgram p = odd_address_program(&steps);
    RefState s = ref_run_model(p);
    ASSERT_TRUE(s.halted) << s.stop;
    // Each step logs the trap (vector, PC, PSW), then its snapshot.
    uint32_t at = LOG;
    for (const OddStep& step : steps) {
        EXPECT_EQ(s.memory[at], 4u) << "step ending at " << oct(step.pc_after);
        EXPECT_EQ(s.memory[at + 2], step.pc_after);
        at += 2 * (3 + 6);
    }
    EXPECT_EQ(s.regs["R5"], at);
}

}  // namespace
