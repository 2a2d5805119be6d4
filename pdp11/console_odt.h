// Console ODT of the simulated PDP-11: the dialogue a person has with the
// halted processor over the console line.
//
// Conventions (all numbers octal):
//   - every typed printable character is echoed; the prompt is CR LF "@";
//   - "addr/" opens a location (also while another one is open, which is
//     then closed unchanged) and answers the contents as six digits and a
//     blank; "R0/".."R7/" and "RS/" open the registers ("$" may stand for
//     "R", lower case is accepted); "/" alone opens the location opened last;
//   - digits typed while a location is open are a new value: LF stores it,
//     closes the location and opens the next one (CR LF, its address in six
//     digits, eight above 777777, or its register name, "/", contents,
//     blank); registers step R0..R7, RS, R0; CR stores it and answers CR LF
//     "@"; a location closed with nothing typed keeps its contents;
//   - "addrG" starts the program at addr as the hardware does (bus init,
//     PSW 0, PC = addr) and the processor runs; "P" proceeds from where it
//     stopped.  While it runs, the console belongs to the program; a HALT,
//     a double error or a BREAK halts it with CR LF, the PC in six digits,
//     CR LF "@";
//   - anything refused (an unknown character, a digit 8 or 9, a location
//     that does not answer, an odd address or one beyond the machine's
//     address bits, a value above 177777, LF or CR after digits at the
//     prompt, G without an address, P after digits) answers "?" and CR LF
//     "@", and the
//     open location is closed unchanged;
//   - rubout (DEL) or backspace removes the last typed character of the
//     current number or name and answers BS blank BS; with nothing typed it
//     is ignored;
//   - other control characters are ignored and not echoed;
//   - a BREAK while halted abandons what was typed, closes the open
//     location unchanged and answers the halt sequence again.
// At power-up the halt sequence is printed: CR LF, the PC, CR LF "@".
//
// That is the lenient dialect (odt=lenient).  The microcode ODTs of real
// processors differ from it (odt=kdf11, the default, and odt=kd11); each
// difference is a field of the dialect's row (pdp11/odt_dialects.h):
//   - both: a command that opens ("addr/", "Rn/", "RS/") while a location
//     is open is refused ("R" at once, an address at its "/"), and the open
//     location is closed unchanged;
//   - 11/23+ (kdf11): CR is echoed before its answer ("\r\r\n@"); an
//     address keeps only its low 18 bits, 760000-777776 being the I/O page
//     (so 17777776/ opens the status word), and a line feed shows the next
//     one in six digits;
//   - 11/73 (kdj11b): power-up shows the boot ROM's menu, which keeps the
//     console until a BREAK halts into ODT (as the 11/23+'s, 22-bit
//     addresses);
//   - 11/03 (kd11): power-up prints CR LF "173000" CR LF "@"; a line feed
//     answers LF CR (in that order) and the next location; CR with nothing
//     typed at the prompt is refused; an address where nothing answers gets
//     no reply until the next character, which is answered "?" CR LF "@";
//     an odd address opens the even word; addresses have 16 bits and the
//     status word has none (only "RS/" opens it); a line feed after RS
//     closes it with LF CR "@", one after R7 steps to R0.
#pragma once

#include <cstdint>
#include <string>

#include "pdp11/odt_dialects.h"
#include "pdp11/pdp11_machine.h"

class ConsoleOdt {
  public:
    // missing: 0 as the dialect does at an address where nothing answers,
    // 1 silent until the next character, 2 "?" at once.
    explicit ConsoleOdt(Pdp11Machine* machine, OdtDialect dialect = OdtDialect::Kdf11,
                        int missing = 0)
        : machine_(machine),
          row_(&odt_dialect_row(dialect)),
          menu_(row_->menu),
          silent_on_missing_(missing == 0 ? row_->silent_on_missing : missing == 1) {}

    OdtDialect dialect() const { return row_->id; }

    // Appends the halt sequence: CR LF, the PC in six digits, CR LF "@".
    void halt_sequence(std::string* out) const;
    // Appends what ODT prints at power-up.
    void power_up(std::string* out) const;
    // One character typed on the console; the answer is appended to *out.
    void input(uint8_t c, std::string* out);
    // A BREAK on the console line: a running processor halts.
    void on_break(std::string* out);
    // The processor halted by itself: ODT takes over with the halt sequence.
    void on_halt(std::string* out);

    bool running() const { return machine_->running(); }

  private:
    enum class Open { None, Memory, Register };

    void refuse(std::string* out);
    void open_memory(uint32_t addr, std::string* out);
    void open_register(int n, std::string* out);
    void close_to_prompt(std::string* out);
    // Stores the typed value into the open location; false when it is not
    // a value (then the caller refuses).
    bool store_typed();
    void on_slash(std::string* out);
    void on_go(std::string* out);
    void on_proceed(std::string* out);
    void on_line_feed(std::string* out);
    void on_return(std::string* out);
    // The address ODT works with for a typed or stepped-to address, and the
    // physical address it reaches (false: nothing answers there).
    uint32_t odt_address(uint32_t typed) const;
    bool physical(uint32_t addr, uint32_t* phys) const;

    Pdp11Machine* machine_;
    const OdtDialectRow* row_;
    // A boot ROM's menu holds the console (until a BREAK): what is typed is
    // echoed, a RETURN shows its prompt again.  A model of the wait only:
    // the menu's commands are not.
    bool menu_;
    bool silent_on_missing_;
    bool no_answer_ = false;  // 11/03: an address did not answer, nothing said yet
    Open open_ = Open::None;
    uint32_t open_addr_ = 0;  // memory address or register number
    Open last_kind_ = Open::None;
    uint32_t last_addr_ = 0;
    std::string typed_;  // characters typed since the last answer
};
