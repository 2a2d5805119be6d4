// The console emulator of the simulated M9312 and M9301 machines: what is
// typed and the exact bytes answered, the steps of E and D, mistakes, the
// start with S, the entry points and the trap through vector 4.
#include "pdp11/console_emu.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/pdp11/sim_wire.h"

namespace {

// In an expected answer this stands for the line end (LF and the CR fill)
// and the prompt of the row.
constexpr char END = '~';

struct Row {
    const char* options;
    char prompt;
};
const Row kRows[] = {{"odt=m9312", '@'}, {"odt=m9301", '$'}};

std::string expand(const std::string& text, char prompt) {
    std::string out;
    for (char c : text) {
        if (c == END)
            out += "\n" + std::string(ConsoleEmu::FILL_CRS, '\r') + prompt;
        else
            out += c;
    }
    return out;
}

struct Case {
    const char* input;
    const char* answer;
};
const Case kCases[] = {
    // Load, examine, repeated examine steps.
    {"L 1000\r", "L 1000\r~"},
    {"L 1000\rE ", "L 1000\r~E 001000 012737 ~"},
    {"L 1000\rE E E ", "L 1000\r~E 001000 012737 ~E 001002 000101 ~E 001004 177566 ~"},
    // Addresses keep 16 bits.
    {"L 777560\rE ", "L 777560\r~E 177560 000000 ~"},
    // Repeated deposits step; an E right after a D shows the same address,
    // and an L ends a run of either.
    {"L 2000\rD 5200\rD 5201\rE ", "L 2000\r~D 5200\r~D 5201\r~E 002002 005201 ~"},
    {"L 2000\rD 5200\rD 5201\rL 2000\rE E ",
     "L 2000\r~D 5200\r~D 5201\r~L 2000\r~E 002000 005200 ~E 002002 005201 ~"},
    {"L 2000\rE D 7\rE ", "L 2000\r~E 002000 000240 ~D 7\r~E 002000 000007 ~"},
    // Mistakes: a non-octal digit abandons the command (nothing stored), an
    // unknown pair or lower case brings the prompt, a carriage return at
    // the pair's start too, and a command out of step drifts by one.
    {"L 2000\rD 58E ", "L 2000\r~D 58~E 002000 000240 ~"},
    {"L 10X", "L 10X~"},
    {"XY", "XY~"},
    {"e ", "e ~"},
    {"\r", "\r~"},
    {"E\r", "E\r~"},
    {" E \r", " E~ \r~"},
};

TEST(target_console_emu, PowerUpShowsTheRegisterLineAndPrompt) {
    for (const Row& row : kRows)
        EXPECT_EQ(SimWire(row.options).power_up,
                  expand("000000 000000 000000 000000 ~", row.prompt))
            << row.options;
}

TEST(target_console_emu, CommandsAnswerAsTheRom) {
    for (const Row& row : kRows) {
        for (const Case& c : kCases) {
            SimWire wire(row.options);
            EXPECT_EQ(wire.type(c.input), expand(c.answer, row.prompt))
                << row.options << " typed " << testing::PrintToString(std::string(c.input));
        }
    }
}

// S starts at the loaded address; a jump to either entry point re-enters
// the console with the register line; a HALT leaves the console silent and
// a BREAK does not bring it back.
TEST(target_console_emu, StartAndReentry) {
    struct Program {
        uint16_t entry;
        const char* answer;
    };
    for (const Row& row : kRows) {
        for (Program p : {Program{ConsoleEmu::ENTRY, "L 2000\r~S\r000123 000000 000000 000000 ~"},
                          Program{ConsoleEmu::ENTRY_AFTER_DIAGNOSTICS,
                                  "L 2000\r~S\r000123 000000 000000 000000 ~"},
                          Program{0, "L 2000\r~S\r"}}) {
            SimWire wire(row.options);
            // MOV #123,R0; JMP @#entry (or HALT).
            const std::map<uint16_t, uint16_t> words =
                p.entry != 0
                    ? std::map<uint16_t, uint16_t>{{02000, 012700},
                                                   {02002, 0123},
                                                   {02004, 0137},
                                                   {02006, p.entry}}
                    : std::map<uint16_t, uint16_t>{{02000, 012700}, {02002, 0123}, {02004, 0}};
            for (const auto& [a, w] : words)
                wire.sim.machine().write(a, w);
            EXPECT_EQ(wire.type("L 2000\rS\r"), expand(p.answer, row.prompt)) << row.options;
            if (p.entry == 0) {
                EXPECT_EQ(wire.send_break(), "");
                EXPECT_EQ(wire.type("\rL 1000\r"), "") << row.options;
            }
        }
    }
}

// An address where nothing answers traps through vector 4: with a catcher
// that pops the trap's two words and jumps to the entry the console comes
// back with its register line; with no usable stack the processor halts
// and the console is gone.
TEST(target_console_emu, AbsentAddressTrapsThroughVectorFour) {
    struct Trap {
        uint16_t sp;
        const char* typed;
        const char* answer;
    };
    const Trap traps[] = {
        {01000, "L 170000\rE ", "L 170000\r~E 000000 000000 001000 000000 ~"},
        {01000, "L 170000\rD 1\r", "L 170000\r~D 1\r000000 000000 001000 000000 ~"},
        // The 56 KB machine ends at 157776: a repeated E steps off its end.
        {01000, "L 157776\rE E ", "L 157776\r~E 157776 000000 ~E 000000 000000 001000 000000 ~"},
        {0, "L 170000\rE ", "L 170000\r~E "},
    };
    for (const Row& row : kRows) {
        for (const Trap& t : traps) {
            SimWire wire(row.options);
            Pdp11Machine& m = wire.sim.machine();
            for (auto [a, w] : std::map<uint16_t, uint16_t>{
                     {4, 0700}, {6, 0340}, {0700, 022626}, {0702, 0137}, {0704, ConsoleEmu::ENTRY}})
                m.write(a, w);
            m.write(0157776, 0);
            m.set_reg(6, t.sp);
            EXPECT_EQ(wire.type(t.typed), expand(t.answer, row.prompt))
                << row.options << " " << t.typed;
            if (t.sp == 0) {
                EXPECT_FALSE(m.running());
                EXPECT_EQ(wire.type("\r"), "");
            }
        }
    }
}

}  // namespace

namespace {

// The 11/73's boot menu holds the console: what is typed is echoed, a
// RETURN shows the prompt again; a BREAK halts into ODT, which then takes
// 22-bit addresses.
TEST(target_j11_menu, MenuUntilBreakThenOdt) {
    SimWire wire("odt=kdj11b");
    const std::string prompt = "Type a command then press the RETURN key: ";
    EXPECT_EQ(wire.power_up,
              "\r\n\r\nCommands are Help, Boot, List, Setup, Map and Test.\r\n" + prompt);
    EXPECT_EQ(wire.type("B\r"), "B\r\n" + prompt);
    EXPECT_EQ(wire.send_break(), "\r\n001000\r\n@");
    EXPECT_EQ(wire.type("17777776/"), "17777776/000340 ");
}

}  // namespace
