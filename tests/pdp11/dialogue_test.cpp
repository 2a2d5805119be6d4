// Console ODT dialogues: what is typed and the exact bytes the simulated
// PDP-11 answers, on every kind of machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/pdp11/sim_wire.h"

namespace {

// In an input text this byte stands for a BREAK on the line, and this one
// for waiting until the machine is quiet before typing on.
constexpr char BRK = '\xff';
constexpr char QUIET = '\xfe';

const char* const kMachines[] = {"bits=16", "bits=18", "bits=22", "bits=18,mmu=0", "bits=22,mmu=0"};

struct Dialogue {
    const char* machine;  // sim options, or nullptr for every machine
    std::string input;
    std::string answer;
};

// Answers that do not depend on the machine.
const Dialogue kCommon[] = {
    // Opening, closing and stepping.
    {nullptr, "1000/", "1000/012737 "},
    {nullptr, "1000/\r", "1000/012737 \r\n@"},
    {nullptr, "\r", "\r\n@"},
    {nullptr, "1000/\n\n\r", "1000/012737 \r\n001002/000101 \r\n001004/177566 \r\n@"},
    {nullptr, "1000/2000/\r1000/", "1000/012737 2000/000240 \r\n@1000/012737 "},
    {nullptr, "1000/\r/", "1000/012737 \r\n@/012737 "},
    // Storing with CR and with LF, as an upload does.
    {nullptr, "2000/123\r2000/", "2000/000240 123\r\n@2000/000123 "},
    {nullptr, "3000/7\n\r3000/", "3000/000240 7\r\n003002/005000 \r\n@3000/000007 "},
    {nullptr, "1000/5\n6\n7\r1000/\n\n",
     "1000/012737 5\r\n001002/000101 6\r\n001004/177566 7\r\n@1000/000005 \r\n001002/000006 "
     "\r\n001004/000007 "},
    {nullptr, "1000/177777\r1000/", "1000/012737 177777\r\n@1000/177777 "},
    // Registers.
    {nullptr, "R0/\n\n\n\n\n\n\n\n\n",
     "R0/000000 \r\nR1/011111 \r\nR2/022222 \r\nR3/033333 \r\nR4/044444 \r\nR5/055555 "
     "\r\nR6/001000 \r\nR7/001000 \r\nRS/000340 \r\nR0/000000 "},
    {nullptr, "R3/4567\rR3/", "R3/033333 4567\r\n@R3/004567 "},
    {nullptr, "R1/7\n\rR1/\n", "R1/011111 7\r\nR2/022222 \r\n@R1/000007 \r\nR2/022222 "},
    {nullptr, "$3/", "$3/033333 "},
    {nullptr, "r5/", "r5/055555 "},
    {nullptr, "rs/", "rs/000340 "},
    {nullptr, "1000/R2/", "1000/012737 R2/022222 "},
    // Refusals: "?" then CR LF "@", the open location unchanged.
    {nullptr, "1001/", "1001/?\r\n@"},
    {nullptr, "X", "X?\r\n@"},
    {nullptr, "8", "8?\r\n@"},
    {nullptr, " ", " ?\r\n@"},
    {nullptr, "1000\r", "1000?\r\n@"},
    {nullptr, "1000\n", "1000?\r\n@"},
    {nullptr, "\n", "?\r\n@"},
    {nullptr, "/", "/?\r\n@"},
    {nullptr, "G", "G?\r\n@"},
    {nullptr, "1001G", "1001G?\r\n@"},
    {nullptr, "200000G", "200000G?\r\n@"},
    {nullptr, "160000G", "160000G?\r\n@"},
    {nullptr, "R8", "R8?\r\n@"},
    {nullptr, "R/", "R/?\r\n@"},
    {nullptr, "R01", "R01?\r\n@"},
    {nullptr, "RR", "RR?\r\n@"},
    {nullptr, "1S", "1S?\r\n@"},
    {nullptr, "123456701234", "123456701234?\r\n@"},
    {nullptr, "77777777777/", "77777777777/?\r\n@"},
    {nullptr, "1000/200000\r1000/", "1000/012737 200000?\r\n@1000/012737 "},
    {nullptr, "1000/12X1000/", "1000/012737 12X?\r\n@1000/012737 "},
    {nullptr, "1000/12R\r1000/", "1000/012737 12R?\r\n@\r\n@1000/012737 "},
    // Rubout and backspace take back the last typed character.
    {nullptr,
     "1001\x7f"
     "0/",
     "1001\b \b0/012737 "},
    {nullptr,
     "10\b"
     "000/",
     "10\b \b000/012737 "},
    {nullptr,
     "R\x7f"
     "1000/",
     "R\b \b1000/012737 "},
    {nullptr, "\x7f\b", ""},
    {nullptr, "1000/77\x7f\x7f\x7f\r1000/", "1000/012737 77\b \b\b \b\r\n@1000/012737 "},
    // Other control characters are ignored; the parity bit is dropped.
    {nullptr,
     "\x01\x07\x13\x1b"
     "1000/",
     "1000/012737 "},
    {nullptr, "\xb1\xb0\xb0\xb0\xaf", "1000/012737 "},
    // Running and halting: 1056 holds BR . (what is typed meanwhile goes to
    // the program, which does not read it); the program at 1000 prints and
    // halts after the HALT at 1042; P goes on from there.
    {nullptr, "1056G1000/\r" + std::string(1, BRK) + "R7/", "1056G\r\n001056\r\n@R7/001056 "},
    {nullptr, "1000/1056G" + std::string(1, BRK) + "1000/",
     "1000/012737 1056G\r\n001056\r\n@1000/012737 "},
    {nullptr, "1000G", "1000GAHELLO, PDP-11\r\n\r\n001044\r\n@"},
    {nullptr, "1000G" + std::string(1, QUIET) + "P",
     "1000GAHELLO, PDP-11\r\n\r\n001044\r\n@PAHELLO, PDP-11\r\n\r\n001044\r\n@"},
    {nullptr, "1056G" + std::string(1, BRK) + "P" + std::string(1, BRK),
     "1056G\r\n001056\r\n@P\r\n001056\r\n@"},
    {nullptr, "1P", "1P?\r\n@"},
    // A BREAK while halted abandons what was typed and shows the halt sequence.
    {nullptr, "1000/" + std::string(1, BRK) + "\r", "1000/012737 \r\n001000\r\n@\r\n@"},
    {nullptr, "1000/777" + std::string(1, BRK) + "1000/",
     "1000/012737 777\r\n001000\r\n@1000/012737 "},
    // The halt sequence shows the PC.
    {nullptr, "R7/1234\r" + std::string(1, BRK), "R7/001000 1234\r\n@\r\n001234\r\n@"},
};

// Answers particular to one machine.
const Dialogue kByMachine[] = {
    // 16 bits: memory to 157776, I/O page at 160000, no memory management.
    {"bits=16", "177776/", "177776/000340 "},
    {"bits=16", "777776/", "777776/?\r\n@"},
    {"bits=16", "17777776/", "17777776/?\r\n@"},
    {"bits=16", "RS/4\r177776/", "RS/000340 4\r\n@177776/000004 "},
    {"bits=16", "177776/177777\rRS/", "177776/000340 177777\r\n@RS/170357 "},
    {"bits=16", "157776/\n", "157776/157776 \r\n160000/?\r\n@"},
    {"bits=16", "176476/", "176476/?\r\n@"},
    {"bits=16", "177572/", "177572/?\r\n@"},
    {"bits=16", "177600/", "177600/?\r\n@"},
    {"bits=16", "172300/", "172300/?\r\n@"},
    {"bits=16", "172340/", "172340/?\r\n@"},
    {"bits=16", "172516/", "172516/?\r\n@"},
    {"bits=16", "177520/", "177520/000400 "},
    {"bits=16", "173000/", "173000/000000 "},
    {"bits=16", "173376/\n", "173376/000177 \r\n173400/001000 "},
    {"bits=16", "173776/", "173776/001177 "},
    {"bits=16", "177520/1402\r173000/\n",
     "177520/000400 1402\r\n@173000/002000 \r\n173002/002001 "},
    {"bits=16", "177520/7416\r173000/173776/",
     "177520/000400 7416\r\n@173000/016000 173776/017177 "},
    {"bits=16", "177520/177777\r177520/", "177520/000400 177777\r\n@177520/007417 "},
    {"bits=16", "173000/5\r173000/", "173000/000000 5\r\n@173000/000000 "},
    {"bits=16", "177560/\n\n\n",
     "177560/000000 \r\n177562/000000 \r\n177564/000200 \r\n177566/000000 "},
    {"bits=16", "177564/177777\r177564/", "177564/000200 177777\r\n@177564/000305 "},
    {"bits=16", "177546/", "177546/000200 "},
    {"bits=16", "174400/", "174400/000200 "},
    {"bits=16", "177170/", "177170/004040 "},
    {"bits=16", "172150/\n", "172150/000000 \r\n172152/004000 "},
    {"bits=16", "172520/\n", "172520/000000 \r\n172522/000200 "},
    {"bits=16", "174440/", "174440/177410 "},
    {"bits=16", "172100/", "172100/000000 "},
    {"bits=16", "176520/", "176520/000000 "},
    // 18 bits with memory management: I space registers only.
    {"bits=18", "17777776/", "17777776/?\r\n@"},
    {"bits=18", "777776/", "777776/000340 "},
    {"bits=18", "177776/", "177776/177776 "},
    {"bits=18", "RS/", "RS/000340 "},
    {"bits=18", "757776/\n", "757776/157776 \r\n760000/?\r\n@"},
    {"bits=18", "777572/\n\n", "777572/000000 \r\n777574/000000 \r\n777576/000000 "},
    {"bits=18", "777572/177777\r777572/", "777572/000000 177777\r\n@777572/160001 "},
    {"bits=18", "772516/", "772516/000000 "},
    {"bits=18", "772300/", "772300/077406 "},
    {"bits=18", "772316/\n", "772316/077406 \r\n772320/?\r\n@"},
    {"bits=18", "772356/", "772356/007600 "},
    {"bits=18", "772340/177777\r772340/", "772340/000000 177777\r\n@772340/007777 "},
    {"bits=18", "777600/", "777600/077406 "},
    {"bits=18", "777614/", "777614/000416 "},
    {"bits=18", "777616/\n", "777616/000000 \r\n777620/?\r\n@"},
    {"bits=18", "777640/", "777640/002000 "},
    {"bits=18", "777654/", "777654/001000 "},
    {"bits=18", "777656/\n", "777656/000000 \r\n777660/?\r\n@"},
    {"bits=18", "777520/", "777520/000400 "},
    {"bits=18", "773000/", "773000/000000 "},
    {"bits=18", "777520/2404\r773400/", "777520/000400 2404\r\n@773400/005000 "},
    {"bits=18", "777560/", "777560/000000 "},
    // 22 bits with memory management: I and D space registers.
    {"bits=22", "17777776/", "17777776/000340 "},
    {"bits=22", "17777776/\rRS/", "17777776/000340 \r\n@RS/000340 "},
    {"bits=22", "777776/", "777776/177776 "},
    {"bits=22", "177776/", "177776/177776 "},
    {"bits=22", "777776/\n", "777776/177776 \r\n01000000/?\r\n@"},
    {"bits=22", "1000000/", "1000000/?\r\n@"},
    {"bits=22", "17757776/", "17757776/?\r\n@"},
    {"bits=22", "20000000/", "20000000/?\r\n@"},
    {"bits=22", "17772300/", "17772300/077406 "},
    {"bits=22", "17772336/\n", "17772336/077406 \r\n17772340/000000 "},
    {"bits=22", "17772356/", "17772356/177600 "},
    {"bits=22", "17772376/\n", "17772376/177600 \r\n17772400/?\r\n@"},
    {"bits=22", "17772516/", "17772516/000000 "},
    {"bits=22", "17777572/", "17777572/000000 "},
    {"bits=22", "17777600/", "17777600/077406 "},
    {"bits=22", "17777636/\n", "17777636/000000 \r\n17777640/002000 "},
    {"bits=22", "17777676/\n", "17777676/000000 \r\n17777700/?\r\n@"},
    {"bits=22", "17777640/177777\r17777640/", "17777640/002000 177777\r\n@17777640/177777 "},
    {"bits=22", "17777520/\n\n\n",
     "17777520/000400 \r\n17777522/000000 \r\n17777524/000000 \r\n17777526/?\r\n@"},
    {"bits=22", "17777520/1402\r17773000/", "17777520/000400 1402\r\n@17773000/002000 "},
    {"bits=22", "17777520/3406\r17773776/", "17777520/000400 3406\r\n@17773776/007177 "},
    {"bits=22", "17777560/", "17777560/000000 "},
    {"bits=22", "17776500/", "17776500/000000 "},
    // Without memory management nothing answers at its registers.
    {"bits=18,mmu=0", "777776/", "777776/000340 "},
    {"bits=18,mmu=0", "777572/", "777572/?\r\n@"},
    {"bits=18,mmu=0", "777600/", "777600/?\r\n@"},
    {"bits=18,mmu=0", "772300/", "772300/?\r\n@"},
    {"bits=18,mmu=0", "772516/", "772516/?\r\n@"},
    {"bits=18,mmu=0", "777520/", "777520/000400 "},
    {"bits=22,mmu=0", "17777776/", "17777776/000340 "},
    {"bits=22,mmu=0", "17777572/", "17777572/?\r\n@"},
    {"bits=22,mmu=0", "17777600/", "17777600/?\r\n@"},
    {"bits=22,mmu=0", "17772340/", "17772340/?\r\n@"},
    {"bits=22,mmu=0", "17772516/", "17772516/?\r\n@"},
    {"bits=22,mmu=0", "17773000/", "17773000/000000 "},
};

// The microcode ODTs of real processors: the 11/23+ (KDF11) and the 11/03
// (KD11).  Each case holds on the dialect's machine as named.
const Dialogue kDialects[] = {
    // 11/23+: CR echoed before its answer; no open command while a
    // location is open; LF answers CR LF and six digits.
    {"odt=kdf11", "\r", "\r\r\n@"},
    {"odt=kdf11", "1000/\r", "1000/012737 \r\r\n@"},
    {"odt=kdf11", "1000/\n\r", "1000/012737 \r\n001002/000101 \r\r\n@"},
    {"odt=kdf11", "1000/2000/", "1000/012737 2000/?\r\n@"},
    {"odt=kdf11", "1000/R", "1000/012737 R?\r\n@"},
    {"odt=kdf11", "1000/RS/", "1000/012737 R?\r\n@S?\r\n@/012737 "},
    {"odt=kdf11", "R3/4567\rR3/", "R3/033333 4567\r\r\n@R3/004567 "},
    {"odt=kdf11", "R7/\n\n", "R7/001000 \r\nRS/000340 \r\nR0/000000 "},
    {"odt=kdf11", "1000/5\r1000/", "1000/012737 5\r\r\n@1000/000005 "},
    {"odt=kdf11", "1234\r", "1234\r?\r\n@"},
    {"odt=kdf11", "17777776/", "17777776/000340 "},
    {"odt=kdf11", "777776/", "777776/000340 "},
    {"odt=kdf11", "17777572/\n", "17777572/000000 \r\n777574/000000 "},
    {"odt=kdf11", "777520/", "777520/000400 "},
    {"odt=kdf11", "1001/", "1001/?\r\n@"},
    {"odt=kdf11", "777700/", "777700/?\r\n@"},
    {"odt=kdf11,bits=18", "17777776/", "17777776/000340 "},
    // 11/03: LF answers LF CR; CR with nothing typed refused; a location
    // that does not answer is silent until the next character; odd
    // addresses open the even word; no status word in the I/O page; RS
    // closes on LF, R7 steps to R0; 16-bit addresses.
    {"odt=kd11", "1000/\n\r", "1000/012737 \n\r001002/000101 \r\n@"},
    {"odt=kd11", "\r", "?\r\n@"},
    {"odt=kd11", "1000/\r\r", "1000/012737 \r\n@?\r\n@"},
    {"odt=kd11", "1000/2000/", "1000/012737 2000/?\r\n@"},
    {"odt=kd11", "1000/R", "1000/012737 R?\r\n@"},
    {"odt=kd11", "1001/", "1001/012737 "},
    {"odt=kd11", "172000/", "172000/"},
    {"odt=kd11", "172000/\r", "172000/?\r\n@"},
    {"odt=kd11", "172000/1000/", "172000/?\r\n@000/000000 "},
    {"odt=kd11", "177776/", "177776/"},
    // The 11/24: typed addresses cut to 18 bits, its ROMs at 765000 and
    // 773000 (each word its own 16-bit address, deposits kept out), no
    // BDV11 page control register, nothing between and beyond the windows.
    {"odt=kdf11u", "17777776/", "17777776/000340 "},
    {"odt=kdf11u", "17765000/", "17765000/165000 "},
    {"odt=kdf11u", "765000/\n", "765000/165000 \r\n765002/165002 "},
    {"odt=kdf11u", "765776/\n", "765776/165776 \r\n766000/?\r\n@"},
    {"odt=kdf11u", "764776/", "764776/?\r\n@"},
    {"odt=kdf11u", "773000/5\r773000/", "773000/173000 5\r\r\n@773000/173000 "},
    {"odt=kdf11u", "773776/\n", "773776/173776 \r\n774000/?\r\n@"},
    {"odt=kdf11u", "777520/", "777520/?\r\n@"},
    {"odt=kdf11u", "774440/", "774440/?\r\n@"},
    {"odt=kdf11u", "777560/", "777560/000000 "},
    {"odt=kd11", "17777776/\r", "17777776/?\r\n@"},
    {"odt=kd11", "RS/", "RS/000340 "},
    {"odt=kd11", "RS/\n", "RS/000340 \n\r@"},
    {"odt=kd11", "RS/4\rRS/", "RS/000340 4\r\n@RS/000004 "},
    {"odt=kd11", "R6/\n\n", "R6/001000 \n\rR7/001000 \n\rR0/000000 "},
    {"odt=kd11", "157776/\n\r", "157776/157776 \n\r160000/?\r\n@"},
    {"odt=kd11", "\\", "\\?\r\n@"},
    {"odt=kd11", "1000/5\n\r1000/", "1000/012737 5\n\r001002/000101 \r\n@1000/000005 "},
    {"odt=kd11", "177560/", "177560/000000 "},
    {"odt=kd11", "173000/", "173000/000000 "},
    // What a scan types at an address's "/" on the 11/03: a line feed or
    // the refused character ends the silence, stores nothing and leaves
    // nothing open; where the address answered, the line feed steps and
    // the refused character closes it unchanged.
    {"odt=kd11", "172000/\n", "172000/?\r\n@"},
    {"odt=kd11", "172000/?", "172000/?\r\n@"},
    {"odt=kd11", "172000/\n1000/", "172000/?\r\n@1000/012737 "},
    {"odt=kd11", "177546/\n\n", "177546/000200 \n\r177550/?\r\n@"},
    {"odt=kd11", "1000/?1000/", "1000/012737 ??\r\n@1000/012737 "},
    // The page address registers keep 12 bits on 18, 16 on 22.
    {"odt=kdf11,bits=18", "772340/177777\r772340/", "772340/000000 177777\r\r\n@772340/007777 "},
    {"odt=kdf11,bits=22", "17772340/177777\r17772340/",
     "17772340/000000 177777\r\r\n@17772340/177777 "},
};

std::string run(const std::string& machine, const std::string& input) {
    SimWire wire(machine);
    std::string got;
    size_t from = 0;
    for (size_t i = 0; i <= input.size(); ++i) {
        if (i == input.size() || input[i] == BRK || input[i] == QUIET) {
            got += wire.type(input.substr(from, i - from));
            if (i < input.size() && input[i] == BRK) got += wire.send_break();
            from = i + 1;
        }
    }
    return got;
}

TEST(target_dialogue, AnswersThatHoldOnEveryMachine) {
    for (const char* machine : kMachines) {
        for (const Dialogue& d : kCommon)
            EXPECT_EQ(run(machine, d.input), d.answer)
                << machine << " typed " << testing::PrintToString(d.input);
    }
}

TEST(target_dialogue, AnswersOfEachMachine) {
    for (const Dialogue& d : kByMachine)
        EXPECT_EQ(run(d.machine, d.input), d.answer)
            << d.machine << " typed " << testing::PrintToString(d.input);
}

TEST(target_dialogue, RealDialectsAnswerAsTheirMicrocode) {
    for (const Dialogue& d : kDialects)
        EXPECT_EQ(run(d.machine, d.input), d.answer)
            << d.machine << " typed " << testing::PrintToString(d.input);
}

TEST(target_dialogue, PowerUpOfEachDialect) {
    EXPECT_EQ(SimWire("odt=kdf11").power_up, "\r\n001000\r\n@");
    EXPECT_EQ(SimWire("odt=kd11").power_up, "\r\n173000\r\n@");
}

TEST(target_dialogue, PowerUpPrintsTheHaltSequence) {
    for (const char* machine : kMachines)
        EXPECT_EQ(SimWire(machine).power_up, "\r\n001000\r\n@") << machine;
}

// The address-space probe: the status word of each size, in the order the
// console tries them, and RS to verify.
TEST(target_dialogue, StatusWordProbeFindsTheSize) {
    struct Case {
        const char* machine;
        int opens;  // index of the first address that opens, -1 for none
    };
    const char* const probes[] = {"17777776/", "777776/", "177776/"};
    for (Case c : {Case{"bits=22", 0}, Case{"bits=18", 1}, Case{"bits=16", 2}}) {
        SimWire wire(c.machine);
        for (int i = 0; i < 3; ++i) {
            std::string answer = wire.type(probes[i]);
            if (i < c.opens) {
                EXPECT_EQ(answer, std::string(probes[i]) + "?\r\n@") << c.machine;
            }
            if (i == c.opens) {
                EXPECT_EQ(answer, std::string(probes[i]) + "000340 ") << c.machine;
            }
            wire.type("\r");
            if (i == c.opens) break;
        }
        EXPECT_EQ(wire.type("RS/"), "RS/000340 ") << c.machine;
    }
}

// The MMU count: sixteen words from I/O page offset 17600 stepped with LF
// answer 16 times on 22 bits, 8 on 18 bits, never without memory management.
TEST(target_dialogue, UserDescriptorsAnswerAsManyWordsAsTheMachineHas) {
    struct Case {
        const char* machine;
        const char* first;
        int answering;
    };
    for (Case c : {Case{"bits=22", "17777600/", 16}, Case{"bits=18", "777600/", 8},
                   Case{"bits=22,mmu=0", "17777600/", 0}, Case{"bits=18,mmu=0", "777600/", 0},
                   Case{"bits=16", "177600/", 0}}) {
        SimWire wire(c.machine);
        std::string answer = wire.type(c.first);
        int opened = answer.back() == ' ' ? 1 : 0;
        while (opened > 0 && opened < 16) {
            answer = wire.type("\n");
            if (answer.back() != ' ') break;
            ++opened;
        }
        EXPECT_EQ(opened, c.answering) << c.machine;
        if (opened > 0 && opened < 16) {
            EXPECT_EQ(answer.substr(answer.size() - 4), "?\r\n@");
        }
    }
}

// Typed-ahead input: a whole command sent without waiting gets the same
// answers in the same order.
TEST(target_dialogue, TypedAheadInputIsAnsweredInOrder) {
    SimWire wire("");
    std::string text = "1000/\n\n\r2000/\r";
    for (char c : text)
        wire.sim.transmit(uint8_t(c), wire.now);  // all at one instant
    EXPECT_EQ(wire.drain(),
              "1000/012737 \r\n001002/000101 \r\n001004/177566 \r\n@2000/000240 \r\n@");
}

// While the processor runs, typed characters go to the program, not to
// ODT; characters sent during a break condition are not taken.
TEST(target_dialogue, RunningProgramOwnsTheConsoleUntilBreak) {
    SimWire wire("");
    EXPECT_EQ(wire.type("1056G"), "1056G");
    EXPECT_TRUE(wire.sim.odt().running());
    EXPECT_EQ(wire.type("1000/\r\n2000G\r"), "");
    // The last character typed waits in the console's receiver.
    uint16_t rcsr = 0, rbuf = 0;
    wire.sim.machine().read(017777560, &rcsr);
    wire.sim.machine().read(017777562, &rbuf);
    EXPECT_EQ(rcsr, 0200);
    EXPECT_EQ(rbuf, 0100000 | 040000 | '\r');  // and the ones before it overran
    wire.sim.set_break(true);
    EXPECT_EQ(wire.drain(), "\r\n001056\r\n@");
    EXPECT_EQ(wire.type("R0/"), "");
    wire.sim.set_break(false);
    EXPECT_FALSE(wire.sim.odt().running());
    EXPECT_EQ(wire.type("R0/"), "R0/000000 ");
}

}  // namespace
