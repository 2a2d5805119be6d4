/*
 * Plays a ROM monitor's console dialogue as a state machine fed one character at a time. input()
 * echoes each character and uses phase_ to collect a pair and, for L and D, an octal argument;
 * answers go to the caller's string. addr_ and last_ carry over between commands and decide which
 * word E or D touches. After a failed access trap() hands control to the processor, and the
 * dialogue resumes only through enter().
 */
#include "pdp11/console_emu.h"

#include <cinttypes>
#include <cstdio>

namespace {

constexpr uint8_t CH_CR = 015;
constexpr uint16_t VEC_BUS = 04;

void append_word(std::string* out, uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%06" PRIo16 " ", v);
    *out += buf;
}

}  // namespace

ConsoleEmu::ConsoleEmu(Pdp11Machine* machine, const OdtDialectRow& row)
    : machine_(machine), prompt_(row.emulator_prompt) {
    if (prompt_ != 0) machine_->cpu().set_rom_entries(ENTRY, ENTRY_AFTER_DIAGNOSTICS);
}

void ConsoleEmu::line_end_prompt(std::string* out) {
    *out += '\n';
    out->append(FILL_CRS, '\r');
    *out += prompt_;
    phase_ = Phase::First;
}

void ConsoleEmu::power_up(std::string* out) {
    for (int n = 0; n < 8; ++n)
        machine_->set_reg(n, 0);
    enter(out);
}

void ConsoleEmu::enter(std::string* out) {
    alive_ = true;
    last_ = 0;
    for (int n : {0, 4, 6, 5})
        append_word(out, machine_->reg(n));
    line_end_prompt(out);
}

void ConsoleEmu::trap() {
    // No prompt is printed here, so the phase is reset directly. If rom_trap() fails, input()
    // ignores typing until enter() sets alive_ again.
    phase_ = Phase::First;
    last_ = 0;
    if (!machine_->rom_trap(VEC_BUS, ENTRY)) alive_ = false;
}

void ConsoleEmu::examine(std::string* out) {
    // After L 1000, the first E reads 1000 and the second 1002. addr_ moves only once the read has
    // succeeded, so a trap leaves it unchanged.
    const uint16_t a = last_ == 'E' ? uint16_t(addr_ + 2) : addr_;
    uint16_t v = 0;
    if (!machine_->read(machine_->unmapped(a), &v)) {
        trap();
        return;
    }
    addr_ = a;
    last_ = 'E';
    append_word(out, a);
    append_word(out, v);
    line_end_prompt(out);
}

void ConsoleEmu::end_argument(std::string* out) {
    if (command_ == 'L') {
        addr_ = value_;
        last_ = 'L';
        line_end_prompt(out);
        return;
    }
    const uint16_t a = last_ == 'D' ? uint16_t(addr_ + 2) : addr_;
    if (!machine_->write(machine_->unmapped(a), value_)) {
        trap();
        return;
    }
    addr_ = a;
    last_ = 'D';
    line_end_prompt(out);
}

void ConsoleEmu::input(uint8_t byte, std::string* out) {
    if (!alive_ || machine_->running()) return;
    const char c = char(byte & 0177);
    *out += c;
    switch (phase_) {
        case Phase::First:
            if (c == CH_CR) {
                line_end_prompt(out);
                return;
            }
            first_ = c;
            phase_ = Phase::Second;
            return;
        case Phase::Second:
            if ((first_ == 'L' || first_ == 'D') && c == ' ') {
                command_ = first_;
                value_ = 0;
                phase_ = Phase::Argument;
            } else if (first_ == 'E' && c == ' ') {
                examine(out);
            } else if (first_ == 'S' && c == CH_CR) {
                phase_ = Phase::First;
                last_ = 0;
                machine_->start(addr_);
            } else {
                line_end_prompt(out);
            }
            return;
        case Phase::Argument:
            if (c >= '0' && c <= '7') {
                // Only the low 16 bits survive the shift: 1234567 ends as 034567. With no digits
                // typed the value stays 0.
                value_ = uint16_t(value_ << 3 | (c - '0'));
            } else if (c == CH_CR) {
                end_argument(out);
            } else {
                line_end_prompt(out);
            }
            return;
    }
}
