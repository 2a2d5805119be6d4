// The processor of the simulated PDP-11: the instruction set of the
// 11/23+ (KDF11): the basic set with the byte forms, the extended
// arithmetic (MUL, DIV, ASH, ASHC), XOR, SOB, MARK, SXT, MTPS/MFPS,
// MFPI/MTPI/MFPD/MTPD, RTT, MFPT (type 3); no floating point.
//
// With only the 11/20's set (Pdp11Cpu's pdp1120), everything the 11/20
// lacks traps to 010 as a reserved instruction: SOB, SXT, XOR, MARK, RTT,
// SPL, MTPS, MFPS, MFPI, MTPI, MFPD, MTPD, MFPT, MUL, DIV, ASH, ASHC, FIS
// and floating point.
//
// Modes: kernel (PSW bits 15-14 = 00) and user (11); the two stack pointers
// are banked.  The processor status word:
//   bits 15-14 current mode, 13-12 previous mode, 7-5 priority, 4 trace
//   (T), 3-0 N Z V C.  Bits 11-8 read 0.
//
// Traps (vector: cause):
//   004  odd address of a word, a word that does not answer on the bus,
//        JMP and JSR to a register
//   010  reserved instructions (also HALT outside kernel mode, the
//        floating-point, FIS and SPL codes)
//   014  BPT, and the trace trap after an instruction begun with T set
//   020  IOT       030  EMT       034  TRAP
//   250  memory-management abort
// A trap pushes the PSW and the PC onto the kernel stack and loads both
// from the vector (kernel D space); the new PSW's previous mode is the old
// current mode.  A fault while doing so (a double error) halts.
//
// Interrupts are taken between instructions, the highest request above the
// priority first (see pdp11/qbus_irq.h).  WAIT waits for one.
//
// Condition codes of each instruction are those of the processor handbook.
// An instruction sets its condition codes before it stores its result, so
// an instruction that stores into the PSW (177776) leaves what it stored.
//
// The processor reaches memory and the I/O page through the machine
// (pdp11/pdp11_machine.h) and maps through the MMU when there is one.
#pragma once

#include <cstdint>

class Pdp11Machine;
class Mmu;
class QbusInterrupts;

class Pdp11Cpu {
  public:
    enum class State : uint8_t { Halted, Running, Waiting };

    static constexpr uint16_t PSW_T = 020;
    static constexpr uint16_t PSW_PRIORITY = 0340;
    static constexpr uint16_t PSW_IMPLEMENTED = 0170377;

    // machine: the bus; mmu: null without memory management; pdp1120: only
    // the instructions of an 11/20.
    Pdp11Cpu(Pdp11Machine* machine, Mmu* mmu, QbusInterrupts* irq, bool pdp1120 = false);

    // R0-R7 (R6: the stack pointer of the current mode).
    uint16_t reg(int n) const { return r_[n & 7]; }
    void set_reg(int n, uint16_t v) { r_[n & 7] = v; }
    // The stack pointer of a mode (0 kernel, 3 user), current or not.
    uint16_t stack_pointer(int mode) const {
        return bank(mode) == bank(this->mode()) ? r_[6] : sp_[bank(mode)];
    }
    void set_stack_pointer(int mode, uint16_t v) {
        (bank(mode) == bank(this->mode()) ? r_[6] : sp_[bank(mode)]) = v;
    }
    uint16_t psw() const { return psw_; }
    // Sets the whole PSW (bits 11-8 dropped), switching stack pointers when
    // the current mode changes.
    void set_psw(uint16_t v);

    // The processor priority, PSW bits 7-5.
    int priority() const { return (psw_ >> 5) & 7; }
    State state() const { return state_; }
    bool running() const { return state_ != State::Halted; }
    void set_state(State s) { state_ = s; }
    // Ends a WAIT when an interrupt above the priority is requested.
    bool interrupt_due() const;
    void end_wait_if_due() {
        if (state_ == State::Waiting && interrupt_due()) state_ = State::Running;
    }

    // Executes up to n instructions (interrupts and traps taken between
    // them).  Stops early when the processor halts or waits, when
    // stop_batch() is called, and when it finds itself polling a device
    // (spinning()).  Returns the number executed; instructions() counts
    // them all.
    uint64_t execute(uint64_t n);
    uint64_t instructions() const { return instructions_; }

    // A console ROM's entry points (0: none): an instruction fetched from
    // one of them, with the memory management off, halts the processor
    // before it runs and notes the entry, so that the console modelled in
    // the machine can take over as the code in the ROM would.
    void set_rom_entries(uint16_t a, uint16_t b) {
        rom_entry_a_ = a;
        rom_entry_b_ = b;
    }
    // Whether the last halt was a fetch from an entry point; cleared by
    // asking.
    bool take_rom_entry() {
        const bool e = rom_entered_;
        rom_entered_ = false;
        return e;
    }
    // A trap caused by the ROM's own access at pc (a location that did not
    // answer): the PSW and pc pushed, the vector's PC and PSW loaded, and
    // the processor runs from there.  False after a double error (the
    // processor stays halted).
    bool trap_at(uint16_t vector, uint16_t pc);
    // Brings MMR2 up to date: the address of the instruction last fetched
    // (unless an abort froze it).  The processor notes that address itself
    // and writes MMR2 only when it is looked at or may freeze.
    void note_instruction_address();
    // The memory management's registers were written or reset: whether it
    // maps is looked at again.
    void mapping_changed();
    // Ends the batch of execute after the instruction under way (a device
    // event has been scheduled that the batch must not run past).
    void stop_batch() { batch_end_ = instructions_ + 1; }
    // After execute: the program is in a poll loop, TST or TSTB of a
    // console, clock or disk status register and a branch back to it, which
    // changes nothing until a device does.  skip(n) (n even) counts n more
    // instructions of it as executed: every pass of the loop leaves the
    // processor as it found it, so this is the same as running them.
    bool spinning() const { return spinning_; }
    void skip(uint64_t n) { instructions_ += n; }

  private:
    // Current mode as the MMU sees it: 0 kernel, 3 user.
    int mode() const { return psw_ >> 14; }
    int previous_mode() const { return (psw_ >> 12) & 3; }
    static int bank(int mode) { return mode == 0 ? 0 : 1; }

    // Program addresses below it reach memory directly: 0 while the memory
    // management maps.
    uint32_t direct_limit() const { return direct_limit_; }
    // Virtual accesses; false after a fault, with the trap noted.
    bool map(uint16_t va, int mode, bool data, bool write, uint32_t* pa);
    bool read_word(uint16_t va, int mode, bool data, uint16_t* v);
    bool read_byte(uint16_t va, int mode, bool data, uint16_t* v);
    bool write_word(uint16_t va, int mode, bool data, uint16_t v);
    bool write_byte(uint16_t va, int mode, bool data, uint16_t v);
    bool fetch(uint16_t* v);
    bool push(uint16_t v);
    bool pop(uint16_t* v);

    // Operands: opr is the six-bit mode and register field.
    bool address(int opr, bool byte, uint16_t* ea);
    bool read_operand(int opr, bool byte, uint16_t* v, uint16_t* ea);
    // The operand at an address already worked out for opr.
    bool read_at(int opr, bool byte, uint16_t ea, uint16_t* v);
    bool write_operand(int opr, bool byte, uint16_t ea, uint16_t v);

    // HALT and WAIT: the processor stops executing after this instruction.
    void halt_here(State s) {
        state_ = s;
        stop_batch();
    }
    void fault(uint16_t vector) {
        if (!trap_) trap_ = vector;
    }
    void take_trap(uint16_t vector);
    void step();
    // After an instruction that trapped or was traced: takes the trap.
    void after_traps(bool traced);
    void op_misc(uint16_t ir);
    void op_single(uint16_t ir, bool byte);
    void op_double(uint16_t ir);
    // Word MOV, CMP, BIT, BIC, BIS, ADD, SUB with both operands registers.
    void op_double_registers(int op, bool sub, int ss, int dd);
    void op_eis(uint16_t ir);
    void op_branch_high(uint16_t ir);
    void branch(uint16_t ir);
    // After a branch back three words (four_words: four): is it the end of a
    // device poll loop?
    void check_spin(bool four_words);
    void op_prev_space(uint16_t ir, bool data, bool to_previous);
    void op_return_from_interrupt(bool trace_after);
    void set_nz(uint16_t v, bool byte);

    Pdp11Machine* machine_;
    Mmu* mmu_;
    QbusInterrupts* irq_;
    uint16_t* memory_;
    uint32_t memory_bytes_;
    uint32_t iopage_base_;
    uint32_t memory_limit_;  // program addresses below it are memory, unmapped
    uint32_t direct_limit_;  // memory_limit_, or 0 while the memory management maps
    bool pdp1120_;           // the 11/20's instruction set: the KDF11's additions are reserved

    uint16_t r_[8] = {};
    uint16_t sp_[2] = {};  // kernel, user stack pointers while not current
    uint16_t psw_ = 0;
    uint16_t instruction_pc_ = 0;  // where the instruction under way was fetched
    State state_ = State::Halted;
    uint16_t trap_ = 0;            // vector of a trap the instruction caused
    bool suppress_trace_ = false;  // RTT: no trace trap after it
    bool trace_now_ = false;       // RTI loaded T: the trace trap follows at once
    uint64_t instructions_ = 0;
    uint64_t batch_end_ = 0;  // execute stops when instructions_ reaches it
    bool spinning_ = false;
    uint16_t rom_entry_a_ = 0, rom_entry_b_ = 0;
    bool rom_entered_ = false;
};
