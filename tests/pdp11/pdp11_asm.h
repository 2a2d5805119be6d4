// A small builder of PDP-11 programs for the processor tests: operands in
// the eight addressing modes, the instruction formats, labels for branches.
// It writes words into a map of address -> word; nothing is checked beyond
// what the formats need.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <vector>

namespace asm11 {

// An operand: the six-bit mode and register field and, for the modes that
// have one, the extension word.  PC-relative operands carry their target
// and get their word when placed.
struct Opd {
    int opr;
    bool has_word = false;
    uint16_t word = 0;
    bool relative = false;  // word = target - address after the word
};

constexpr int PC = 7, SP = 6;

inline Opd R(int n) {
    return {n};
}
inline Opd DEF(int n) {
    return {010 | n};
}  // (Rn)
inline Opd INC(int n) {
    return {020 | n};
}  // (Rn)+
inline Opd INCDEF(int n) {
    return {030 | n};
}  // @(Rn)+
inline Opd DEC(int n) {
    return {040 | n};
}  // -(Rn)
inline Opd DECDEF(int n) {
    return {050 | n};
}  // @-(Rn)
inline Opd IDX(int n, uint16_t x) {
    return {060 | n, true, x};
}  // x(Rn)
inline Opd IDXDEF(int n, uint16_t x) {
    return {070 | n, true, x};
}  // @x(Rn)
inline Opd IMM(uint16_t v) {
    return {027, true, v};
}  // #v
inline Opd ABS(uint16_t a) {
    return {037, true, a};
}  // @#a
inline Opd REL(uint16_t a) {
    return {067, true, a, true};
}  // a
inline Opd RELDEF(uint16_t a) {
    return {077, true, a, true};
}  // @a

// Opcodes.
enum : uint16_t {
    HALT = 0,
    WAIT = 1,
    RTI = 2,
    BPT = 3,
    IOT = 4,
    RESET = 5,
    RTT = 6,
    JMP = 0100,
    RTS = 0200,
    NOP = 0240,
    CLC = 0241,
    CLV = 0242,
    CLZ = 0244,
    CLN = 0250,
    CCC = 0257,
    SEC = 0261,
    SEV = 0262,
    SEZ = 0264,
    SEN = 0270,
    SCC = 0277,
    SWAB = 0300,
    BR = 0400,
    BNE = 01000,
    BEQ = 01400,
    BGE = 02000,
    BLT = 02400,
    BGT = 03000,
    BLE = 03400,
    JSR = 04000,
    CLR = 05000,
    COM = 05100,
    INC_ = 05200,
    DEC_ = 05300,
    NEG = 05400,
    ADC = 05500,
    SBC = 05600,
    TST = 05700,
    ROR = 06000,
    ROL = 06100,
    ASR = 06200,
    ASL = 06300,
    MARK = 06400,
    MFPI = 06500,
    MTPI = 06600,
    SXT = 06700,
    MOV = 010000,
    CMP = 020000,
    BIT = 030000,
    BIC = 040000,
    BIS = 050000,
    ADD = 060000,
    MUL = 070000,
    DIV = 071000,
    ASH = 072000,
    ASHC = 073000,
    XOR = 074000,
    SOB = 077000,
    BPL = 0100000,
    BMI = 0100400,
    BHI = 0101000,
    BLOS = 0101400,
    BVC = 0102000,
    BVS = 0102400,
    BCC = 0103000,
    BCS = 0103400,
    EMT = 0104000,
    TRAP = 0104400,
    CLRB = 0105000,
    COMB = 0105100,
    INCB = 0105200,
    DECB = 0105300,
    NEGB = 0105400,
    ADCB = 0105500,
    SBCB = 0105600,
    TSTB = 0105700,
    RORB = 0106000,
    ROLB = 0106100,
    ASRB = 0106200,
    ASLB = 0106300,
    MTPS = 0106400,
    MFPD = 0106500,
    MTPD = 0106600,
    MFPS = 0106700,
    MOVB = 0110000,
    CMPB = 0120000,
    BITB = 0130000,
    BICB = 0140000,
    BISB = 0150000,
    SUB = 0160000,
};

class Asm {
  public:
    explicit Asm(uint16_t origin) : pc_(origin) {}

    uint16_t here() const { return pc_; }
    void org(uint16_t a) { pc_ = a; }
    const std::map<uint16_t, uint16_t>& words() const { return words_; }

    void word(uint16_t w) {
        words_[pc_] = w;
        pc_ = uint16_t(pc_ + 2);
    }
    // Overwrites a word already placed (a value known only later).
    void patch(uint16_t at, uint16_t w) { words_[at] = w; }
    void words(const std::vector<uint16_t>& ws) {
        for (uint16_t w : ws)
            word(w);
    }

    // Double operand: MOV src,dst.
    void op(uint16_t opcode, Opd src, Opd dst) {
        word(uint16_t(opcode | src.opr << 6 | dst.opr));
        extension(src);
        extension(dst);
    }
    // Single operand: CLR dst (also JMP, SWAB, MTPS, MFPI, SXT ...).
    void op(uint16_t opcode, Opd dst) {
        word(uint16_t(opcode | dst.opr));
        extension(dst);
    }
    // Register and operand: MUL src,r; XOR r,dst; JSR r,dst; ASH src,r.
    void op_reg(uint16_t opcode, int reg, Opd o) {
        word(uint16_t(opcode | reg << 6 | o.opr));
        extension(o);
    }
    void op(uint16_t opcode) { word(opcode); }

    // Labels: make one, bind it where code goes, branch to it.
    int label() {
        labels_.push_back(-1);
        return int(labels_.size() - 1);
    }
    void bind(int l) {
        labels_[size_t(l)] = pc_;
        for (auto it = fixups_.begin(); it != fixups_.end();) {
            if (it->label == l) {
                patch(*it);
                it = fixups_.erase(it);
            } else {
                ++it;
            }
        }
    }
    uint16_t at(int l) const {
        if (labels_[size_t(l)] < 0) throw std::logic_error("label not bound");
        return uint16_t(labels_[size_t(l)]);
    }
    // Branch (BR .. BCS) or SOB to a label; backward or forward.
    void branch(uint16_t opcode, int l) {
        Fixup f{pc_, opcode, l};
        word(opcode);
        if (labels_[size_t(l)] >= 0)
            patch(f);
        else
            fixups_.push_back(f);
    }
    void sob(int reg, int l) {
        int off = (int(pc_) + 2 - int(at(l))) / 2;
        word(uint16_t(SOB | reg << 6 | (off & 077)));
    }

  private:
    struct Fixup {
        uint16_t where;
        uint16_t opcode;
        int label;
    };
    void patch(const Fixup& f) {
        int off = (int(at(f.label)) - (int(f.where) + 2)) / 2;
        if (off < -128 || off > 127) throw std::logic_error("branch out of range");
        words_[f.where] = uint16_t(f.opcode | (off & 0377));
    }
    void extension(const Opd& o) {
        if (!o.has_word) return;
        word(o.relative ? uint16_t(o.word - (pc_ + 2)) : o.word);
    }

    uint16_t pc_;
    std::map<uint16_t, uint16_t> words_;
    std::vector<int> labels_;
    std::vector<Fixup> fixups_;
};

}  // namespace asm11
