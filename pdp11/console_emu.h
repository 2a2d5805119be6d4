// The console emulator of the simulated Unibus PDP-11s without microcode
// ODT: the dialogue the M9312 (11/04, 11/34) or M9301 (11/05, 11/40) ROM
// has with a person at the console.  On a real machine it is a program in
// the ROM; here it takes over when the processor fetches from one of its
// entry points (165144 without diagnostics, 165020 after them), and what
// it shows on the line is the ROM's:
//   - on entry it prints R0, R4, SP and R5 as six octal digits and a blank
//     each, the line end (LF and 13 CR of fill) and its prompt ("@" of the
//     M9312, "$" of the M9301).  Power-up enters it with every register 0;
//   - commands are a pair of characters, every character typed is echoed:
//     "L " addr CR loads the address (16 bits: the high digits fall off);
//     "E " shows the address and its contents, six digits and a blank each;
//     "D " value CR deposits; "S" CR resets the bus and starts the program
//     at the loaded address.  A repeated E or D steps to the next word
//     first: only when the command before it was the same one;
//   - a non-octal character in an address or value abandons the command,
//     and an unknown pair (lower case too) is answered, with the line end
//     and the prompt.  A carriage return ends a pair at once, so one CR
//     always brings a fresh prompt at a pair's start;
//   - a location that does not answer traps through vector 4 as the ROM's
//     own access would: the PSW and a ROM address are pushed on the stack
//     SP names and the processor runs whatever the vector names.  Code
//     that jumps back to an entry point re-enters it (the register line
//     and the prompt); a double error halts the processor;
//   - after a HALT the console is silent (there is no ODT), and a BREAK
//     does nothing: only a new power-up brings the console back.
#pragma once

#include <cstdint>
#include <string>

#include "pdp11/odt_dialects.h"
#include "pdp11/pdp11_machine.h"

class ConsoleEmu {
  public:
    // The two entry points of the ROM.
    static constexpr uint16_t ENTRY = 0165144;
    static constexpr uint16_t ENTRY_AFTER_DIAGNOSTICS = 0165020;
    // Fill characters after the line feed of a line end.
    static constexpr int FILL_CRS = 13;

    ConsoleEmu(Pdp11Machine* machine, const OdtDialectRow& row);

    // Power-up: every register 0, then the entry.
    void power_up(std::string* out);
    // The processor reached an entry point: the register line and the prompt.
    void enter(std::string* out);
    // The processor halted (not at an entry point): the console is gone.
    void on_halt() { alive_ = false; }
    // One character typed on the console while the processor is halted.
    void input(uint8_t c, std::string* out);
    uint16_t loaded_address() const { return addr_; }

  private:
    enum class Phase { First, Second, Argument };
    void line_end_prompt(std::string* out);
    void examine(std::string* out);
    void end_argument(std::string* out);
    // The ROM's access at addr did not answer: the trap through vector 4.
    void trap();

    Pdp11Machine* machine_;
    char prompt_;
    bool alive_ = true;
    Phase phase_ = Phase::First;
    char first_ = 0;    // the first character of the pair
    char command_ = 0;  // 'L' or 'D' while its argument is typed
    uint16_t value_ = 0;
    char last_ = 0;  // the command done last: 'L', 'E', 'D', or 0
    uint16_t addr_ = 0;
};
