// ALT-R, ALT-D, ALT-M and the two block reads on the simulated PDP-11, with
// scripted far ends for the fast read's odd cases.
#include "kelmo/commands.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "console/logfile.h"
#include "console/odt.h"
#include "console/odt_ops.h"
#include "console/terminal.h"
#include "kelmo/console.h"
#include "kelmo/options.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "pdp11/sim_line.h"
#include "screen/win.h"
#include "tests/console/rig.h"

namespace {

class ConsoleCommands : public ConsoleRig {
  protected:
    // The simulated PDP-11 at its power-up prompt, with a log open that
    // records what the commands show.
    void start_sim(const std::string& options = "") {
        start(RigOptions().pdp11(options));
        drain_ticks(3);
        ASSERT_EQ(cur_line[0], '@');
        ASSERT_EQ(log_open("cmd.log"), 0);
        tap->take_sent();
    }
    // Types text at the terminal as the user does, and shows the answer.
    void user_types(const std::string& text) {
        for (char c : text)
            console_handle_key(uint16_t(uint8_t(c)));
        drain_ticks(2);
    }
    // What the log holds so far; the log then starts again empty.
    std::string log_text() {
        log_close();
        std::string body = log_body(file("cmd.log"));
        std::filesystem::remove(dir / "cmd.log");
        log_open("cmd.log");
        return body;
    }
    uint16_t word_at(uint32_t addr) {
        uint16_t w = 0;
        sim->machine().read(addr, &w);
        return w;
    }
    // The dump's lines for count words from addr, as the sim holds them.
    std::string dump_lines(uint32_t addr, int count) {
        char title[32];
        std::snprintf(title, sizeof title, "Memory Dump: %06" PRIo32 "\r\n", addr);
        std::string s = title;
        for (int i = 0; i < count; ++i) {
            char line[32];
            std::snprintf(line, sizeof line, "%08" PRIo32 "  %06o\r\n", addr + 2 * i,
                          unsigned(word_at(addr + 2 * i)));
            s += line;
        }
        return s;
    }
};

TEST_F(ConsoleCommands, DumpAfterTyped1000ShowsTitleAndTwentyWords) {
    start_sim();
    user_types("1000/");
    ASSERT_EQ(last_addr, 01000u);
    log_text();  // only what the command shows from here on
    console_handle_key(KEY_ALT_D);
    const std::string log = log_text();
    // The location the user opened is closed before the dump reads.
    EXPECT_EQ(log, "<open>\r\n@\r\n@" + dump_lines(01000, 20)) << log;
    EXPECT_NE(log.find("00001000  012737\r\n"), std::string::npos);
    EXPECT_EQ(last_addr, 01000u) << "ALT-M still starts at the location opened";
    // The window: title and twenty lines after ODT's prompt; the output
    // position has moved to a fresh line.
    char last[32];
    std::snprintf(last, sizeof last, "00001046  %06o", unsigned(word_at(01046)));
    EXPECT_EQ(term_row(16), last);
    EXPECT_EQ(term_row(17), "");
    EXPECT_EQ(term_win->row, 17);
    EXPECT_EQ(term_win->col, 0);
}

// ALT-D again goes on with the next twenty words: the log holds one dump,
// its title once.  Anything else in between starts a dump of its own.
TEST_F(ConsoleCommands, DumpAgainGoesOnWithTheNextTwentyWords) {
    start_sim();
    user_types("1000/");
    console_handle_key(KEY_ALT_D);
    log_text();
    console_handle_key(KEY_ALT_D);
    console_handle_key(KEY_ALT_D);
    std::string log = log_text();
    // ODT's prompt comes between them; the dump's lines go on, untitled.
    std::string dumped;
    for (size_t at = 0; (at = log.find("0000", at)) != std::string::npos;) {
        const size_t end = log.find('\n', at) + 1;
        dumped += log.substr(at, end - at);
        at = end;
    }
    const std::string forty = dump_lines(01050, 40);
    EXPECT_EQ(dumped, forty.substr(forty.find('\n') + 1)) << log;
    EXPECT_EQ(log.find("Memory Dump"), std::string::npos) << log;
    EXPECT_EQ(last_addr, 01000u);

    console_handle_key(KEY_ALT_R);
    drain_ticks(2);
    log_text();
    console_handle_key(KEY_ALT_D);
    log = log_text();
    EXPECT_NE(log.find(dump_lines(01000, 20)), std::string::npos) << log;
}

TEST_F(ConsoleCommands, DumpWithNothingOpenedStartsAtZero) {
    start_sim();
    EXPECT_EQ(cmd_dump(), 40);
    const std::string log = log_text();
    EXPECT_NE(log.find(dump_lines(0, 20)), std::string::npos) << log;
    EXPECT_NE(log.find("00000002  000002\r\n"), std::string::npos);
}

// Memory ends at 760000 on the 18-bit machine: five words from 757766.
TEST_F(ConsoleCommands, DumpWhereOnlyFiveWordsExist) {
    start_sim("bits=18");
    last_addr = 0757766;
    log_text();
    EXPECT_EQ(cmd_dump(), 10);
    const std::string window = term_text();
    EXPECT_NE(window.find("\n@\n"), std::string::npos) << "the refused step's prompt\n" << window;
    EXPECT_NE(window.find("@\nMemory Dump: 757766\n"), std::string::npos)
        << "ODT's prompt, then the title\n"
        << window;
    EXPECT_NE(log_text().find(dump_lines(0757766, 5)), std::string::npos);
}

// Where nothing answers the dump shows nothing, and the status row says
// where; where memory ends within the block, the row says that too.
TEST_F(ConsoleCommands, DumpWhereNothingAnswersSaysSo) {
    const struct {
        uint32_t addr;
        int16_t bytes;
        const char* row;
    } cases[] = {
        {017777700, 0, "ALT-D: nothing answers at 17777700; nothing shown"},
        {0757766, 10, "ALT-D: nothing answers at 760000; the dump ends before it"},
    };
    for (const auto& c : cases) {
        console_reset();
        start_sim("bits=18");
        last_addr = c.addr;
        log_text();
        EXPECT_EQ(cmd_dump(), c.bytes);
        EXPECT_EQ(row(23).substr(0, std::string(c.row).size()), c.row) << c.addr;
        if (c.bytes == 0) {
            EXPECT_EQ(log_text().find("Memory Dump"), std::string::npos);
        }
        log_close();
    }
}

TEST_F(ConsoleCommands, BlockReadKeepsDialogueOutOfWindowAndCapture) {
    start_sim();
    const std::string before = term_text();
    uint16_t w[3] = {};
    EXPECT_EQ(odt_read_block(w, 6, 01000), 6);
    EXPECT_EQ(w[0], 012737);
    EXPECT_EQ(w[1], 0101);
    EXPECT_EQ(w[2], 0177566);
    EXPECT_EQ(tap->sent(), "1000/\n\n\r");
    // Only the closing prompt of odt_prompt is shown.
    EXPECT_EQ(term_text(), before + "\n@");
    EXPECT_EQ(last_addr, 0u) << "the quiet dialogue opens nothing in the terminal";
}

TEST_F(ConsoleCommands, MacroStopsAtWordItCannotDecode) {
    start_sim();
    last_addr = 02000;  // NOP, CLR R0, 000010
    log_text();
    EXPECT_EQ(cmd_macro(), 40);
    std::string log = log_text();
    EXPECT_NE(log.find("Macro Disassembly: 00002000\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("NOP"), std::string::npos) << log;
    EXPECT_NE(log.find("CLR"), std::string::npos) << log;
    EXPECT_NE(log.find("abort I don't get this one\r\n"), std::string::npos) << log;
    EXPECT_EQ(last_addr, 02004u);

    EXPECT_EQ(cmd_macro(), 40);
    log = log_text();
    EXPECT_NE(log.find("Macro Disassembly: 00002004\r\nabort I don't get this one\r\n"),
              std::string::npos)
        << "title and the abort line at once\n"
        << log;
    EXPECT_EQ(last_addr, 02004u);
}

TEST_F(ConsoleCommands, MacroOverTwentyOneWordInstructionsAdvancesFiftyOctal) {
    start_sim();
    last_addr = 03000;
    log_text();
    EXPECT_EQ(cmd_macro(), 40);
    EXPECT_EQ(last_addr, 03050u);
    const std::string log = log_text();
    EXPECT_EQ(log.find("abort"), std::string::npos) << log;
    int lines = 0;
    for (size_t p = 0; (p = log.find("\r\n", p)) != std::string::npos; p += 2)
        ++lines;
    EXPECT_EQ(lines, 1 + 1 + 20) << "ODT's prompt line, the title, twenty instructions\n" << log;
    // ALT-M again continues where the last one stopped.
    console_handle_key(KEY_ALT_M);
    EXPECT_NE(log_text().find("Macro Disassembly: 00003050"), std::string::npos);
}

// An instruction starting in the block's last word counts its extension
// words beyond the block: the next ALT-M starts after it.
TEST_F(ConsoleCommands, MacroCountsExtensionWordsPastTheBlock) {
    start_sim();
    for (uint32_t a = 06000; a < 06046; a += 2)
        sim->machine().write(a, 0240);    // NOP
    sim->machine().write(06046, 012737);  // MOV #x,@#y: two extension words
    last_addr = 06000;
    EXPECT_EQ(cmd_macro(), 40);
    EXPECT_EQ(last_addr, 06054u);
    EXPECT_NE(log_text().find("MOV"), std::string::npos);
}

// kelmo -d: ALT-M in DEC's notation.  A word that is no instruction is a
// .WORD line, not an abort, and the listing goes on.
TEST_F(ConsoleCommands, MacroInDecNotationShowsEveryWord) {
    start_sim();
    cmd_dec_notation = true;
    sim->machine().write(02000, 0240);     // NOP
    sim->machine().write(02002, 0005000);  // CLR R0
    sim->machine().write(02004, 0000010);  // no instruction
    sim->machine().write(02006, 0070127);  // MUL #12,R1
    sim->machine().write(02010, 0000012);
    sim->machine().write(02012, 0077102);  // SOB R1,2010
    for (uint32_t a = 02014; a < 02050; a += 2)
        sim->machine().write(a, 0006403);  // MARK 3
    last_addr = 02000;
    log_text();
    EXPECT_EQ(cmd_macro(), 40);
    const std::string log = log_text();
    EXPECT_NE(log.find("Macro Disassembly: 00002000\r\n"
                       "002000  000240                NOP\r\n"
                       "002002  005000                CLR     R0\r\n"
                       "002004  000010                .WORD   000010\r\n"
                       "002006  070127 000012         MUL     #12,R1\r\n"
                       "002012  077102                SOB     R1,2010\r\n"
                       "002014  006403                MARK    3\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("abort"), std::string::npos) << log;
    EXPECT_EQ(last_addr, 02050u);

    // The present notation decodes them too, in its own layout.
    cmd_dec_notation = false;
    last_addr = 02006;
    EXPECT_EQ(cmd_macro(), 40);
    EXPECT_NE(log_text().find("0002006   0070127  MUL        R1, #12\r\n"
                              "0002012   0077102  SOB        102\r\n"
                              "0002014   0006403  MARK       3\r\n"),
              std::string::npos);
}

// The last instruction of the 20 words is shown whole: its operand words
// beyond them are read, and the next ALT-M starts after it.
TEST_F(ConsoleCommands, MacroInDecNotationShowsTheLastInstructionWhole) {
    start_sim();
    cmd_dec_notation = true;
    for (uint32_t a = 06000; a < 06046; a += 2)
        sim->machine().write(a, 0240);    // NOP
    sim->machine().write(06046, 012737);  // MOV #1234,@#5670
    sim->machine().write(06050, 01234);
    sim->machine().write(06052, 05670);
    sim->machine().write(06054, 0016700);  // MOV 6104,R0, its index word at 06056
    sim->machine().write(06056, 0000024);
    last_addr = 06000;
    log_text();
    EXPECT_EQ(cmd_macro(), 40);
    std::string log = log_text();
    EXPECT_NE(log.find("006044  000240                NOP\r\n"
                       "006046  012737 001234 005670  MOV     #1234,@#5670\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(last_addr, 06054u);

    EXPECT_EQ(cmd_macro(), 40);
    log = log_text();
    EXPECT_NE(log.find("Macro Disassembly: 00006054\r\n"
                       "006054  016700 000024         MOV     6104,R0\r\n"),
              std::string::npos)
        << "the second ALT-M goes on after the whole instruction\n"
        << log;
}

// kelmo -d sets the notation; a start without it puts the present one back.
TEST_F(ConsoleCommands, DecNotationOption) {
    char prog[] = "kelmo", d[] = "-d", dx[] = "-dx";
    char* with[] = {prog, d};
    char* other[] = {prog, dx};
    EXPECT_EQ(console_first_pass(2, with), -1);
    EXPECT_TRUE(cmd_dec_notation);
    EXPECT_EQ(console_first_pass(2, other), -1);
    EXPECT_FALSE(cmd_dec_notation);
}

TEST_F(ConsoleCommands, RegistersFromThePrompt) {
    start_sim();
    for (int r = 0; r < 8; ++r)
        sim->machine().set_reg(r, uint16_t(0100 + r));
    sim->machine().set_reg(8, 0340);
    log_text();
    cmd_registers();
    const std::string log = log_text();
    std::string expected = "Registers:\r\nR0/000100 ";
    for (int r = 1; r < 8; ++r)
        expected += "\r\nR" + std::to_string(r) + "/00010" + std::to_string(r) + " ";
    expected += "\r\n@RS/000340 \r\n@";
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    EXPECT_EQ(cur_line[0], '@');
    EXPECT_EQ(line_len, 1) << "ends at the prompt";
    EXPECT_EQ(tap->sent(), "R0/\n\n\n\n\n\n\n\rRS/\r");
}

// On a line that does not start with the prompt (ODT stepped to the next
// location), ALT-R first gets the prompt.
TEST_F(ConsoleCommands, RegistersAwayFromPrompt) {
    start_sim();
    user_types("1000/\n");
    ASSERT_EQ(std::string(cur_line), "001002/000101 ");
    tap->take_sent();
    console_handle_key(KEY_ALT_R);
    EXPECT_EQ(tap->sent().substr(0, 4), "\rR0/");
    EXPECT_EQ(cur_line[0], '@');
}

// ---- the fast block read --------------------------------------------------------

// -f without the transfer program running: said on the status row, and
// the words come through ODT, right, never as made-up ones.
TEST_F(ConsoleCommands, FastDumpWithoutTheProgramReadsThroughOdt) {
    start_sim();
    OptionFlags |= OPT_FAST_READ;
    last_addr = 01000;
    log_text();
    EXPECT_EQ(cmd_dump(), 40);
    // ODT's block read, as without -f: its prompt, then the dump.
    EXPECT_EQ(log_text(), "<open>\r\n@" + dump_lines(01000, 20));
    const std::string status = pc_video_row_text(0, win_status_row());
    EXPECT_EQ(status.rfind("-f: the transfer program is not running", 0), 0u) << status;
    EXPECT_EQ(tap->sent().find('\x13'), std::string::npos) << "no request of the old responder";
}

TEST_F(ConsoleCommands, FastDumpOfSilentTargetShowsNothing) {
    start();
    OptionFlags |= OPT_FAST_READ;
    ASSERT_EQ(log_open("cmd.log"), 0);
    last_addr = 01000;
    EXPECT_LE(cmd_dump(), 0);
    EXPECT_EQ(log_text().find("177777"), std::string::npos) << "no word that did not come";
}

}  // namespace
