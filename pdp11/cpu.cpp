#include "pdp11/cpu.h"

#include <algorithm>

#include "pdp11/mmu.h"
#include "pdp11/pdp11_machine.h"
#include "pdp11/qbus_irq.h"

namespace {

constexpr uint16_t VEC_BUS = 04;
constexpr uint16_t VEC_RESERVED = 010;
constexpr uint16_t VEC_TRACE = 014;
constexpr uint16_t VEC_IOT = 020;
constexpr uint16_t VEC_EMT = 030;
constexpr uint16_t VEC_TRAP = 034;
constexpr uint16_t VEC_MMU = 0250;

constexpr uint16_t CC_C = 1, CC_V = 2, CC_Z = 4, CC_N = 010;
constexpr uint16_t CC_ALL = 017;
constexpr uint16_t PSW_MODES = 0170000;
constexpr uint16_t PSW_PREVIOUS_MODE = 030000;

constexpr int IMMEDIATE = 027;  // (PC)+: the operand is in the instruction stream

// Operand width: the sign bit and the value mask of a word or a byte.
struct Width {
    uint16_t sign, mask;
};
constexpr Width WORD{0100000, 0177777};
constexpr Width BYTE{0200, 0377};

// The operand of a data reference is in D space, except an immediate one.
bool data_space(int opr) {
    return opr != IMMEDIATE;
}

}  // namespace

// The memory and operand helpers of the instructions, inlined into them: the
// interpreter spends most of its time there.
#define HOT_INLINE [[gnu::always_inline]] inline

void Pdp11Cpu::note_instruction_address() {
    if (mmu_) mmu_->instruction_fetched(instruction_pc_);
}

void Pdp11Cpu::mapping_changed() {
    direct_limit_ = (mmu_ && mmu_->enabled()) ? 0 : memory_limit_;
}

Pdp11Cpu::Pdp11Cpu(Pdp11Machine* machine, Mmu* mmu, QbusInterrupts* irq, bool pdp1120)
    : machine_(machine),
      mmu_(mmu),
      irq_(irq),
      memory_(machine->memory_words()),
      memory_bytes_(machine->memory_bytes()),
      iopage_base_(machine->iopage_base()),
      memory_limit_(std::min<uint32_t>(memory_bytes_, 0160000)),
      direct_limit_(memory_limit_),
      pdp1120_(pdp1120) {}

void Pdp11Cpu::set_psw(uint16_t v) {
    v &= PSW_IMPLEMENTED;
    int old_bank = bank(mode()), new_bank = bank(v >> 14);
    if (old_bank != new_bank) {
        sp_[old_bank] = r_[6];
        r_[6] = sp_[new_bank];
    }
    psw_ = v;
}

bool Pdp11Cpu::interrupt_due() const {
    return irq_->max_level() > priority();
}

// ---- memory ----------------------------------------------------------------

HOT_INLINE bool Pdp11Cpu::map(uint16_t va, int mode, bool data, bool write, uint32_t* pa) {
    if (mmu_ && mmu_->enabled()) {
        note_instruction_address();  // an abort freezes MMR2 with it
        if (mmu_->map(va, mode, data, write, iopage_base_, pa)) return true;
        fault(VEC_MMU);
        return false;
    }
    *pa = va < 0160000 ? va : iopage_base_ + (va - 0160000u);
    return true;
}

HOT_INLINE bool Pdp11Cpu::read_word(uint16_t va, int mode, bool data, uint16_t* v) {
    if (va & 1) {
        fault(VEC_BUS);
        return false;
    }
    if (va < direct_limit()) {  // memory without the memory management
        *v = memory_[va >> 1];
        return true;
    }
    uint32_t pa;
    if (!map(va, mode, data, false, &pa)) return false;
    if (pa < memory_bytes_) {
        *v = memory_[pa >> 1];
        return true;
    }
    if (pa >= iopage_base_ && machine_->io_read(pa - iopage_base_, v)) return true;
    fault(VEC_BUS);
    return false;
}

HOT_INLINE bool Pdp11Cpu::read_byte(uint16_t va, int mode, bool data, uint16_t* v) {
    if (va < direct_limit()) {
        const uint16_t w = memory_[va >> 1];
        *v = (va & 1) ? (w >> 8) : (w & 0377);
        return true;
    }
    uint32_t pa;
    if (!map(va, mode, data, false, &pa)) return false;
    uint16_t w;
    if (pa < memory_bytes_) {
        w = memory_[pa >> 1];
    } else if (!(pa >= iopage_base_ && machine_->io_read((pa & ~1u) - iopage_base_, &w))) {
        fault(VEC_BUS);
        return false;
    }
    *v = (pa & 1) ? (w >> 8) : (w & 0377);
    return true;
}

HOT_INLINE bool Pdp11Cpu::write_word(uint16_t va, int mode, bool data, uint16_t v) {
    if (va & 1) {
        fault(VEC_BUS);
        return false;
    }
    if (va < direct_limit()) {
        memory_[va >> 1] = v;
        return true;
    }
    uint32_t pa;
    if (!map(va, mode, data, true, &pa)) return false;
    if (pa < memory_bytes_) {
        memory_[pa >> 1] = v;
        return true;
    }
    if (pa >= iopage_base_ && machine_->io_write(pa - iopage_base_, v, Pdp11Machine::BOTH_BYTES))
        return true;
    fault(VEC_BUS);
    return false;
}

HOT_INLINE bool Pdp11Cpu::write_byte(uint16_t va, int mode, bool data, uint16_t v) {
    if (va < direct_limit()) {
        uint16_t& w = memory_[va >> 1];
        w = (va & 1) ? uint16_t((w & 0377) | (v & 0377) << 8)
                     : uint16_t((w & 0177400) | (v & 0377));
        return true;
    }
    uint32_t pa;
    if (!map(va, mode, data, true, &pa)) return false;
    v &= 0377;
    if (pa < memory_bytes_) {
        uint16_t& w = memory_[pa >> 1];
        w = (pa & 1) ? uint16_t((w & 0377) | v << 8) : uint16_t((w & 0177400) | v);
        return true;
    }
    bool high = pa & 1;
    if (pa >= iopage_base_ &&
        machine_->io_write((pa & ~1u) - iopage_base_, high ? uint16_t(v << 8) : v,
                           high ? Pdp11Machine::HIGH_BYTE : Pdp11Machine::LOW_BYTE))
        return true;
    fault(VEC_BUS);
    return false;
}

HOT_INLINE bool Pdp11Cpu::fetch(uint16_t* v) {
    if (!read_word(r_[7], mode(), false, v)) return false;
    r_[7] += 2;
    return true;
}

HOT_INLINE bool Pdp11Cpu::push(uint16_t v) {
    r_[6] -= 2;
    return write_word(r_[6], mode(), true, v);
}

HOT_INLINE bool Pdp11Cpu::pop(uint16_t* v) {
    if (!read_word(r_[6], mode(), true, v)) return false;
    r_[6] += 2;
    return true;
}

// ---- operands --------------------------------------------------------------

HOT_INLINE bool Pdp11Cpu::address(int opr, bool byte, uint16_t* ea) {
    const int reg = opr & 7;
    const uint16_t step = (byte && reg < 6) ? 1 : 2;
    uint16_t x;
    switch (opr >> 3) {
        case 1:
            *ea = r_[reg];
            return true;
        case 2:
            *ea = r_[reg];
            r_[reg] += step;
            return true;
        case 3: {
            uint16_t p = r_[reg];
            r_[reg] += 2;
            // @#a: the address word is in the instruction stream.
            return read_word(p, mode(), reg != 7, ea);
        }
        case 4:
            r_[reg] -= step;
            *ea = r_[reg];
            return true;
        case 5:
            r_[reg] -= 2;
            return read_word(r_[reg], mode(), true, ea);
        case 6:
            if (!fetch(&x)) return false;
            *ea = uint16_t(x + r_[reg]);
            return true;
        case 7:
            if (!fetch(&x)) return false;
            return read_word(uint16_t(x + r_[reg]), mode(), true, ea);
        default:
            return false;
    }
}

HOT_INLINE bool Pdp11Cpu::read_at(int opr, bool byte, uint16_t ea, uint16_t* v) {
    return byte ? read_byte(ea, mode(), data_space(opr), v)
                : read_word(ea, mode(), data_space(opr), v);
}

HOT_INLINE bool Pdp11Cpu::read_operand(int opr, bool byte, uint16_t* v, uint16_t* ea) {
    if (opr < 8) {
        *v = byte ? (r_[opr] & 0377) : r_[opr];
        return true;
    }
    return address(opr, byte, ea) && read_at(opr, byte, *ea, v);
}

HOT_INLINE bool Pdp11Cpu::write_operand(int opr, bool byte, uint16_t ea, uint16_t v) {
    if (opr < 8) {
        r_[opr] = byte ? uint16_t((r_[opr] & 0177400) | (v & 0377)) : v;
        return true;
    }
    return byte ? write_byte(ea, mode(), data_space(opr), v)
                : write_word(ea, mode(), data_space(opr), v);
}

HOT_INLINE void Pdp11Cpu::set_nz(uint16_t v, bool byte) {
    Width w = byte ? BYTE : WORD;
    uint16_t cc = (v & w.sign) ? CC_N : 0;
    if (!(v & w.mask)) cc |= CC_Z;
    psw_ = uint16_t((psw_ & ~(CC_N | CC_Z)) | cc);
}

// ---- traps -----------------------------------------------------------------

void Pdp11Cpu::take_trap(uint16_t vector) {
    const uint16_t old_psw = psw_, old_pc = r_[7];
    uint16_t new_pc, new_psw;
    trap_ = 0;
    // The vector is in kernel D space; the old state goes on the stack of
    // the new mode.  A fault on the way is a double error: the processor
    // halts.
    bool ok = read_word(vector, 0, true, &new_pc) && read_word(vector + 2, 0, true, &new_psw);
    if (ok) {
        set_psw(uint16_t((new_psw & ~PSW_PREVIOUS_MODE) | ((old_psw >> 2) & PSW_PREVIOUS_MODE)));
        ok = push(old_psw) && push(old_pc);
    }
    trap_ = 0;
    if (!ok) {
        state_ = State::Halted;
        stop_batch();
        return;
    }
    r_[7] = new_pc;
}

bool Pdp11Cpu::trap_at(uint16_t vector, uint16_t pc) {
    r_[7] = pc;
    state_ = State::Running;
    take_trap(vector);
    return state_ == State::Running;
}

uint64_t Pdp11Cpu::execute(uint64_t n) {
    const uint64_t first = instructions_;
    batch_end_ = first + n;
    spinning_ = false;
    // Every change of state_ from Running ends the batch (stop_batch), so
    // the loop needs to look at the count only.
    if (state_ != State::Running) return 0;
    while (instructions_ < batch_end_) {
        if (irq_->max_level() > priority()) {
            int source = irq_->pick(priority());
            if (source >= 0) {
                take_trap(irq_->acknowledge(source));
                if (state_ != State::Running) break;
            }
        }
        step();
    }
    return instructions_ - first;
}

void Pdp11Cpu::branch(uint16_t ir) {
    r_[7] = uint16_t(r_[7] + int8_t(ir & 0377) * 2);
    if ((ir & 0377) == 0375 || (ir & 0377) == 0374) check_spin((ir & 0377) == 0374);
}

void Pdp11Cpu::check_spin(bool four_words) {
    // TSTB @#a or TST @#a (or BIT #m,@#a, a word longer) at the branch's
    // target, a being a status register that reading leaves alone, with the
    // memory management off and no trace: the loop reads the same value each
    // pass until a device event, and every event ends the batch.
    constexpr uint16_t TSTB_ABSOLUTE = 0105737, TST_ABSOLUTE = 0005737, BIT_ABSOLUTE = 0032737;
    constexpr uint16_t RCSR = 0177560, XCSR = 0177564, LKS = 0177546;
    // The disk controllers' status registers change only at their events.
    constexpr uint16_t RX2CS = 0177170, RLCS = 0174400;
    const uint16_t pc = r_[7];
    if ((psw_ & PSW_T) || (mmu_ && mmu_->enabled()) || pc >= 0160000 ||
        uint32_t(pc) + 6 > memory_bytes_)
        return;
    const uint16_t op = memory_[pc >> 1];
    // The loop is the test and the branch back over it: a BIT is a word
    // longer, and its branch goes back a word further.
    const bool bit = op == BIT_ABSOLUTE;
    if (bit != four_words || (bit && uint32_t(pc) + 8 > memory_bytes_)) return;
    const uint16_t a = memory_[(pc >> 1) + (bit ? 2 : 1)];
    const uint16_t mask = bit ? memory_[(pc >> 1) + 1] : 0177777;
    if ((op != TSTB_ABSOLUTE && op != TST_ABSOLUTE && !bit) ||
        (a != RCSR && a != XCSR && a != LKS && a != RX2CS && a != RLCS))
        return;
    // The codes the branch went by must be those of the register as it is
    // now: a device event between the test and the branch changes it, and
    // the next pass then goes another way.
    uint16_t v = 0;
    if (!machine_->read(iopage_base_ + (a - 0160000u), &v)) return;
    const Width w = op == TSTB_ABSOLUTE ? BYTE : WORD;
    v &= mask;
    // BIT leaves C as it was.
    const uint16_t cc =
        uint16_t(((v & w.sign) ? CC_N : 0) | ((v & w.mask) ? 0 : CC_Z) | (bit ? (psw_ & CC_C) : 0));
    if ((psw_ & CC_ALL) != cc) return;
    spinning_ = true;
    batch_end_ = instructions_ + 1;
}

HOT_INLINE void Pdp11Cpu::step() {
    const bool traced = psw_ & PSW_T;
    const uint16_t pc = r_[7];
    instruction_pc_ = pc;  // MMR2, brought up to date when looked at
    uint16_t ir = 0;
    bool fetched = true;
    if (!(pc & 1) && pc < direct_limit()) {
        ir = memory_[pc >> 1];
        r_[7] = uint16_t(pc + 2);
    } else {
        if (rom_entry_a_ != 0 && (pc == rom_entry_a_ || pc == rom_entry_b_) && direct_limit_ != 0)
            [[unlikely]] {
            rom_entered_ = true;
            halt_here(State::Halted);
            ++instructions_;
            return;
        }
        fetched = fetch(&ir);
    }
    if (fetched) {
        switch (ir >> 12) {
            case 000:
                op_misc(ir);
                break;
            case 006:  // ADD
            case 016:  // SUB
                if ((ir & 07070) == 0)
                    op_double_registers(6, ir & 0100000, (ir >> 6) & 7, ir & 7);
                else
                    op_double(ir);
                break;
            case 001:
            case 002:
            case 003:
            case 004:
            case 005:
                if ((ir & 07070) == 0)
                    op_double_registers(ir >> 12, false, (ir >> 6) & 7, ir & 7);
                else
                    op_double(ir);
                break;
            case 011:
            case 012:
            case 013:
            case 014:
            case 015:
                op_double(ir);
                break;
            case 007:
                if ((ir & 07000) == 07000 && !pdp1120_) {  // SOB
                    const int reg = (ir >> 6) & 7;
                    if (--r_[reg] != 0) r_[7] = uint16_t(r_[7] - 2 * (ir & 077));
                } else {
                    op_eis(ir);
                }
                break;
            case 010:
                op_branch_high(ir);
                break;
            default:  // 17xxxx: floating point, not fitted
                fault(VEC_RESERVED);
                break;
        }
    }
    ++instructions_;
    if (trap_ || traced || trace_now_ || suppress_trace_) [[unlikely]]
        after_traps(traced);
}

void Pdp11Cpu::after_traps(bool traced) {
    // An instruction that trapped is not traced as well: the handler's RTI
    // brings the T bit back and traces at once.
    if (trap_)
        take_trap(trap_);
    else if ((traced || trace_now_) && !suppress_trace_ && state_ == State::Running)
        take_trap(VEC_TRACE);
    trace_now_ = false;
    suppress_trace_ = false;
}

// ---- instruction groups ------------------------------------------------------

namespace {

bool branch_taken(uint16_t ir, uint16_t psw) {
    const bool n = psw & CC_N, z = psw & CC_Z, v = psw & CC_V, c = psw & CC_C;
    // Bits 15 and 10-8 select the condition (000400 steps).
    switch (((ir >> 12) & 010) | ((ir >> 8) & 7)) {
        case 001:
            return true;  // BR
        case 002:
            return !z;  // BNE
        case 003:
            return z;  // BEQ
        case 004:
            return n == v;  // BGE
        case 005:
            return n != v;  // BLT
        case 006:
            return !z && n == v;  // BGT
        case 007:
            return z || n != v;  // BLE
        case 010:
            return !n;  // BPL
        case 011:
            return n;  // BMI
        case 012:
            return !c && !z;  // BHI
        case 013:
            return c || z;  // BLOS
        case 014:
            return !v;  // BVC
        case 015:
            return v;  // BVS
        case 016:
            return !c;  // BCC
        case 017:
            return c;  // BCS
        default:
            return false;
    }
}

}  // namespace

void Pdp11Cpu::op_misc(uint16_t ir) {
    if (ir >= 0000400 && ir < 0004000) {  // BR .. BLE
        if (branch_taken(ir, psw_)) branch(ir);
        return;
    }
    if (ir >= 0005000 && ir < 0007000) {
        op_single(ir, false);
        return;
    }
    const int dd = ir & 077;
    uint16_t ea, v;
    switch (ir) {
        case 0000000:  // HALT: outside kernel mode an illegal instruction
            if (mode() != 0)
                fault(VEC_RESERVED);
            else
                halt_here(State::Halted);
            return;
        case 0000001:  // WAIT
            halt_here(State::Waiting);
            return;
        case 0000002:  // RTI
            op_return_from_interrupt(false);
            return;
        case 0000003:  // BPT
            fault(VEC_TRACE);
            return;
        case 0000004:  // IOT
            fault(VEC_IOT);
            return;
        case 0000005:  // RESET
            if (mode() == 0) machine_->bus_init();
            return;
        case 0000006:  // RTT
            if (pdp1120_)
                fault(VEC_RESERVED);
            else
                op_return_from_interrupt(true);
            return;
        case 0000007:  // MFPT: the KDF11's type code
            if (pdp1120_)
                fault(VEC_RESERVED);
            else
                r_[0] = 3;
            return;
        default:
            break;
    }
    if (ir >= 0000100 && ir < 0000200) {  // JMP
        if (dd < 8) {                     // to a register: illegal
            fault(VEC_BUS);
            return;
        }
        if (address(dd, false, &ea)) r_[7] = ea;
        return;
    }
    if (ir >= 0000200 && ir < 0000210) {  // RTS
        const int reg = ir & 7;
        r_[7] = r_[reg];
        if (pop(&v)) r_[reg] = v;
        return;
    }
    if (ir >= 0000240 && ir < 0000300) {  // condition code operators
        if (ir & 020)
            psw_ = uint16_t(psw_ | (ir & CC_ALL));
        else
            psw_ = uint16_t(psw_ & ~(ir & CC_ALL));
        return;
    }
    if (ir >= 0000300 && ir < 0000400) {  // SWAB
        if (!read_operand(dd, false, &v, &ea)) return;
        v = uint16_t(v << 8 | v >> 8);
        set_nz(v, true);
        psw_ &= uint16_t(~(CC_V | CC_C));
        write_operand(dd, false, ea, v);
        return;
    }
    if (ir >= 0004000 && ir < 0005000) {  // JSR
        const int reg = (ir >> 6) & 7;
        if (dd < 8) {  // to a register: illegal
            fault(VEC_BUS);
            return;
        }
        if (!address(dd, false, &ea) || !push(r_[reg])) return;
        r_[reg] = r_[7];
        r_[7] = ea;
        return;
    }
    // 000010-000077, 000210-000237 (SPL is not in this processor), 007000-007777.
    fault(VEC_RESERVED);
}

void Pdp11Cpu::op_return_from_interrupt(bool rtt) {
    uint16_t pc, ps;
    if (!pop(&pc) || !pop(&ps)) return;
    // Outside kernel mode the mode bits can only be added to and the
    // priority stays.
    if (mode() != 0)
        ps = uint16_t((ps & (PSW_MODES | PSW_T | CC_ALL)) | (psw_ & (PSW_MODES | PSW_PRIORITY)));
    r_[7] = pc;
    set_psw(ps);
    // RTI with T set traces at once; RTT only after the next instruction.
    if (rtt)
        suppress_trace_ = true;
    else if (ps & PSW_T)
        trace_now_ = true;
}

void Pdp11Cpu::op_single(uint16_t ir, bool byte) {
    const int dd = ir & 077;
    const int op = (ir >> 6) & 077;  // 050 CLR .. 067 SXT / MFPS
    const Width w = byte ? BYTE : WORD;
    uint16_t ea = 0, d = 0, r = 0;
    uint16_t cc = psw_ & CC_ALL;
    const bool c_in = cc & CC_C;

    // MARK, MTPS, MFPI, MFPD, MTPI, MTPD, SXT, MFPS: none of them on an 11/20.
    if (op >= 064 && pdp1120_) {
        fault(VEC_RESERVED);
        return;
    }
    switch (op) {
        case 064:
            if (byte) {  // MTPS
                if (!read_operand(dd, true, &d, &ea)) return;
                // The T bit is left alone; outside kernel mode the priority too.
                uint16_t keep = mode() == 0 ? PSW_T : uint16_t(PSW_T | PSW_PRIORITY);
                psw_ = uint16_t((psw_ & (~0377 | keep)) | (d & 0377 & ~keep));
                return;
            }
            {  // MARK: SP = PC + 2 * nn; PC = R5; R5 = (SP)+
                uint16_t v;
                r_[6] = uint16_t(r_[7] + 2 * (ir & 077));
                r_[7] = r_[5];
                if (pop(&v)) r_[5] = v;
            }
            return;
        case 065:  // MFPI, MFPD
            op_prev_space(ir, byte, false);
            return;
        case 066:  // MTPI, MTPD
            op_prev_space(ir, byte, true);
            return;
        case 067:
            if (byte) {  // MFPS
                uint16_t v = psw_ & 0377;
                if (dd < 8) {
                    set_nz(v, true);
                    psw_ &= uint16_t(~CC_V);
                    r_[dd] = (v & 0200) ? uint16_t(v | 0177400) : v;
                    return;
                }
                if (!address(dd, true, &ea)) return;
                set_nz(v, true);
                psw_ &= uint16_t(~CC_V);
                write_operand(dd, true, ea, v);
                return;
            }
            // SXT
            if (dd >= 8 && !address(dd, false, &ea)) return;
            r = (cc & CC_N) ? 0177777 : 0;
            psw_ = uint16_t((psw_ & ~(CC_Z | CC_V)) | (r ? 0 : CC_Z));
            write_operand(dd, false, ea, r);
            return;
        default:
            break;
    }
    if (op == 050) {  // CLR: written, not read
        if (dd >= 8 && !address(dd, byte, &ea)) return;
        psw_ = uint16_t((psw_ & ~CC_ALL) | CC_Z);
        write_operand(dd, byte, ea, 0);
        return;
    }
    if (op < 050 || op > 063) {
        fault(VEC_RESERVED);
        return;
    }
    if (!read_operand(dd, byte, &d, &ea)) return;
    bool v = false, c = c_in;
    switch (op) {
        case 051:  // COM
            r = uint16_t(~d & w.mask);
            c = true;
            break;
        case 052:  // INC
            r = uint16_t((d + 1) & w.mask);
            v = d == (w.sign - 1);
            break;
        case 053:  // DEC
            r = uint16_t((d - 1) & w.mask);
            v = d == w.sign;
            break;
        case 054:  // NEG
            r = uint16_t(-d & w.mask);
            v = r == w.sign;
            c = r != 0;
            break;
        case 055:  // ADC
            r = uint16_t((d + (c_in ? 1 : 0)) & w.mask);
            v = c_in && d == (w.sign - 1);
            c = c_in && d == w.mask;
            break;
        case 056:  // SBC
            r = uint16_t((d - (c_in ? 1 : 0)) & w.mask);
            v = d == w.sign;
            c = c_in && d == 0;
            break;
        case 057:  // TST
            r = d;
            c = false;
            break;
        case 060:  // ROR
            r = uint16_t((d >> 1) | (c_in ? w.sign : 0));
            c = d & 1;
            break;
        case 061:  // ROL
            r = uint16_t(((d << 1) | (c_in ? 1 : 0)) & w.mask);
            c = d & w.sign;
            break;
        case 062:  // ASR
            r = uint16_t((d >> 1) | (d & w.sign));
            c = d & 1;
            break;
        case 063:  // ASL
            r = uint16_t((d << 1) & w.mask);
            c = d & w.sign;
            break;
        default:
            break;
    }
    const bool n = r & w.sign;
    if (op >= 060) v = n != c;  // shifts and rotates: N xor C
    cc = uint16_t((n ? CC_N : 0) | (r == 0 ? CC_Z : 0) | (v ? CC_V : 0) | (c ? CC_C : 0));
    psw_ = uint16_t((psw_ & ~CC_ALL) | cc);
    if (op != 057) write_operand(dd, byte, ea, r);
}

void Pdp11Cpu::op_prev_space(uint16_t ir, bool data, bool to_previous) {
    const int dd = ir & 077;
    const int pm = previous_mode();
    // R6 names the previous mode's stack pointer when the modes differ.
    const bool other_sp = dd == 6 && bank(pm) != bank(mode());
    uint16_t v, ea;
    if (!to_previous) {  // MFPI, MFPD: push a word of the previous mode
        if (dd < 8) {
            v = other_sp ? sp_[bank(pm)] : r_[dd];
        } else if (!address(dd, false, &ea) || !read_word(ea, pm, data, &v)) {
            return;
        }
        set_nz(v, false);
        psw_ &= uint16_t(~CC_V);
        push(v);
        return;
    }
    // MTPI, MTPD: pop a word into the previous mode
    if (!pop(&v)) return;
    if (dd >= 8 && !address(dd, false, &ea)) return;
    set_nz(v, false);
    psw_ &= uint16_t(~CC_V);
    if (dd >= 8)
        write_word(ea, pm, data, v);
    else if (other_sp)
        sp_[bank(pm)] = v;
    else
        r_[dd] = v;
}

void Pdp11Cpu::op_double(uint16_t ir) {
    const int op = (ir >> 12) & 7;  // 1 MOV, 2 CMP, 3 BIT, 4 BIC, 5 BIS, 6 ADD (SUB with bit 15)
    const bool byte = (ir & 0100000) && op != 6;
    const bool sub = (ir & 0100000) && op == 6;
    const Width w = byte ? BYTE : WORD;
    const int ss = (ir >> 6) & 077, dd = ir & 077;
    uint16_t src, dst = 0, ea_s = 0, ea = 0, r = 0;
    if (!byte && ((ss | dd) & 070) == 0) {  // the word forms between registers, at once
        op_double_registers(op, sub, ss, dd);
        return;
    }
    // A register source is read after the destination's address is worked
    // out, so MOV R0,(R0)+ stores the incremented R0 and MOV PC,@#a the
    // address after the instruction, as the 11/23 does.
    const bool register_source = ss < 8;
    if (register_source) {
        if (dd >= 8 && !address(dd, byte, &ea)) return;
        src = byte ? (r_[ss] & 0377) : r_[ss];
    } else if (!read_operand(ss, byte, &src, &ea_s)) {
        return;
    }

    if (op == 1) {  // MOV, MOVB
        if (!register_source && dd >= 8 && !address(dd, byte, &ea)) return;
        set_nz(src, byte);
        psw_ &= uint16_t(~CC_V);
        if (byte && dd < 8) {  // MOVB to a register extends the sign
            r_[dd] = (src & 0200) ? uint16_t(src | 0177400) : uint16_t(src & 0377);
            return;
        }
        write_operand(dd, byte, ea, src);
        return;
    }
    if (register_source && dd >= 8) {
        if (!read_at(dd, byte, ea, &dst)) return;
    } else if (!read_operand(dd, byte, &dst, &ea)) {
        return;
    }
    uint16_t cc = psw_ & CC_ALL;
    bool v = false, c = cc & CC_C;
    switch (op) {
        case 2: {  // CMP: src - dst
            uint32_t diff = uint32_t(src) - uint32_t(dst);
            r = uint16_t(diff & w.mask);
            v = ((src ^ dst) & (src ^ r)) & w.sign;
            c = src < dst;
            break;
        }
        case 3:  // BIT
            r = src & dst;
            break;
        case 4:  // BIC
            r = uint16_t(~src & dst & w.mask);
            break;
        case 5:  // BIS
            r = src | dst;
            break;
        case 6:
            if (sub) {  // SUB: dst - src
                r = uint16_t((dst - src) & w.mask);
                v = ((src ^ dst) & (dst ^ r)) & w.sign;
                c = dst < src;
            } else {  // ADD
                uint32_t sum = uint32_t(src) + uint32_t(dst);
                r = uint16_t(sum & w.mask);
                v = (~(src ^ dst) & (src ^ r)) & w.sign;
                c = sum > w.mask;
            }
            break;
        default:
            break;
    }
    cc = uint16_t((r & w.sign ? CC_N : 0) | (r == 0 ? CC_Z : 0) | (v ? CC_V : 0) | (c ? CC_C : 0));
    psw_ = uint16_t((psw_ & ~CC_ALL) | cc);
    if (op == 2 || op == 3) return;
    write_operand(dd, byte, ea, r);
}

HOT_INLINE void Pdp11Cpu::op_double_registers(int op, bool sub, int ss, int dd) {
    const uint16_t src = r_[ss], dst = r_[dd];
    uint16_t r, cc = psw_ & CC_C;
    switch (op) {
        case 1:  // MOV: C kept, V cleared
            r = src;
            break;
        case 2: {  // CMP
            r = uint16_t(src - dst);
            cc =
                uint16_t((((src ^ dst) & (src ^ r)) & 0100000 ? CC_V : 0) | (src < dst ? CC_C : 0));
            break;
        }
        case 3:  // BIT
            r = src & dst;
            break;
        case 4:  // BIC
            r = uint16_t(~src & dst);
            break;
        case 5:  // BIS
            r = src | dst;
            break;
        default:
            if (sub) {
                r = uint16_t(dst - src);
                cc = uint16_t((((src ^ dst) & (dst ^ r)) & 0100000 ? CC_V : 0) |
                              (dst < src ? CC_C : 0));
            } else {
                const uint32_t sum = uint32_t(src) + dst;
                r = uint16_t(sum);
                cc = uint16_t(((~(src ^ dst) & (src ^ r)) & 0100000 ? CC_V : 0) |
                              (sum > 0177777 ? CC_C : 0));
            }
            break;
    }
    cc |= uint16_t(((r & 0100000) ? CC_N : 0) | (r == 0 ? CC_Z : 0));
    psw_ = uint16_t((psw_ & ~CC_ALL) | cc);
    if (op != 2 && op != 3) r_[dd] = r;
}

void Pdp11Cpu::op_eis(uint16_t ir) {
    const int reg = (ir >> 6) & 7;
    const int ss = ir & 077;
    uint16_t src, ea = 0;
    uint16_t cc = 0;
    if (pdp1120_) {  // the 11/20 has none of 07xxxx
        fault(VEC_RESERVED);
        return;
    }
    switch ((ir >> 9) & 7) {
        case 0: {  // MUL
            if (!read_operand(ss, false, &src, &ea)) return;
            int32_t p = int32_t(int16_t(r_[reg])) * int32_t(int16_t(src));
            cc = uint16_t((p < 0 ? CC_N : 0) | (p == 0 ? CC_Z : 0) |
                          (p < -32768 || p > 32767 ? CC_C : 0));
            psw_ = uint16_t((psw_ & ~CC_ALL) | cc);
            if (reg & 1) {
                r_[reg] = uint16_t(p);
            } else {
                r_[reg] = uint16_t(uint32_t(p) >> 16);
                r_[reg | 1] = uint16_t(p);
            }
            return;
        }
        case 1: {  // DIV
            if (!read_operand(ss, false, &src, &ea)) return;
            int64_t dividend = int32_t(uint32_t(r_[reg]) << 16 | r_[reg | 1]);
            int64_t divisor = int16_t(src);
            if (divisor == 0) {
                psw_ = uint16_t((psw_ & ~CC_ALL) | CC_V | CC_C);
                return;
            }
            int64_t q = dividend / divisor, rem = dividend % divisor;
            if (q > 32767 || q < -32768) {  // the quotient does not fit: registers kept
                psw_ = uint16_t((psw_ & ~CC_ALL) | CC_V);
                return;
            }
            cc = uint16_t((q < 0 ? CC_N : 0) | (q == 0 ? CC_Z : 0));
            psw_ = uint16_t((psw_ & ~CC_ALL) | cc);
            r_[reg] = uint16_t(q);
            r_[reg | 1] = uint16_t(rem);
            return;
        }
        case 2: {  // ASH
            if (!read_operand(ss, false, &src, &ea)) return;
            int count = src & 077;
            if (count & 040) count -= 0100;
            uint16_t v = r_[reg];
            bool c = false, ov = false;
            for (int i = 0; i < count; ++i) {
                uint16_t next = uint16_t(v << 1);
                c = v & 0100000;
                ov = ov || ((next ^ v) & 0100000);
                v = next;
            }
            for (int i = 0; i > count; --i) {
                c = v & 1;
                v = uint16_t((v >> 1) | (v & 0100000));
            }
            cc = uint16_t((v & 0100000 ? CC_N : 0) | (v == 0 ? CC_Z : 0) | (ov ? CC_V : 0) |
                          (c ? CC_C : 0));
            psw_ = uint16_t((psw_ & ~CC_ALL) | cc);
            r_[reg] = v;
            return;
        }
        case 3: {  // ASHC
            if (!read_operand(ss, false, &src, &ea)) return;
            int count = src & 077;
            if (count & 040) count -= 0100;
            uint32_t v = uint32_t(r_[reg]) << 16 | r_[reg | 1];
            bool c = false, ov = false;
            for (int i = 0; i < count; ++i) {
                uint32_t next = v << 1;
                c = v & 0x80000000u;
                ov = ov || ((next ^ v) & 0x80000000u);
                v = next;
            }
            for (int i = 0; i > count; --i) {
                c = v & 1;
                v = (v >> 1) | (v & 0x80000000u);
            }
            cc = uint16_t((v & 0x80000000u ? CC_N : 0) | (v == 0 ? CC_Z : 0) | (ov ? CC_V : 0) |
                          (c ? CC_C : 0));
            psw_ = uint16_t((psw_ & ~CC_ALL) | cc);
            // With an odd register the low half is what is kept.
            r_[reg] = uint16_t(v >> 16);
            r_[reg | 1] = uint16_t(v);
            return;
        }
        case 4: {  // XOR
            uint16_t d;
            if (!read_operand(ss, false, &d, &ea)) return;
            uint16_t r = r_[reg] ^ d;
            set_nz(r, false);
            psw_ &= uint16_t(~CC_V);
            write_operand(ss, false, ea, r);
            return;
        }
        case 7:  // SOB
            if (--r_[reg] != 0) r_[7] = uint16_t(r_[7] - 2 * (ir & 077));
            return;
        default:  // 075xxx, 076xxx: floating-point and commercial sets, not fitted
            fault(VEC_RESERVED);
            return;
    }
}

void Pdp11Cpu::op_branch_high(uint16_t ir) {
    if (ir < 0104000) {  // BPL .. BCS
        if (branch_taken(ir, psw_)) branch(ir);
        return;
    }
    if (ir < 0104400) {
        fault(VEC_EMT);
        return;
    }
    if (ir < 0105000) {
        fault(VEC_TRAP);
        return;
    }
    op_single(ir, true);
}
