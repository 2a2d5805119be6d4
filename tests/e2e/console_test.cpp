// kelmo as the PDP-11's console terminal, driven through its keys as a
// person drives it: ODT typed by hand, ALT-L, ALT-D, ALT-M (twice), ALT-R,
// ALT-C, Ctrl-B after 1056G, ALT-X; each on the built-in simulated PDP-11
// and on pdp11sim over a pseudo-terminal.  The expected words are the
// simulated machine's power-up memory (pdp11/README.md).
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/e2e/session.h"

namespace e2e {
namespace {

// 001000-001046: the program of the power-up memory.
const std::vector<std::string> kDumpLines = {
    "00001000  012737", "00001002  000101", "00001004  177566", "00001006  012706",
    "00001010  001000", "00001012  012701", "00001014  001100", "00001016  105737",
    "00001020  177564", "00001022  100375", "00001024  112137", "00001026  177566",
    "00001030  105711", "00001032  001371", "00001034  005001", "00001036  004767",
    "00001040  000010", "00001042  000000", "00001044  000137", "00001046  001000",
};

// ALT-M from 001000: the instructions whose words lie in the 20 words read.
const std::vector<std::string> kMacroLines = {
    "Macro Disassembly: 00001000",
    "0001000   0012737  MOV        #101, @#177566",
    "0001006   0012706  MOV        #1000, SP",
    "0001012   0012701  MOV        #1100, R1",
    "0001016   0105737  TSTB       @#177564",
    "0001022   0100375  BPL        177775  => 1016",
    "0001024   0112137  MOVB       (R1)+, @#177566",
    "0001030   0105711  TSTB       (R1)",
    "0001032   0001371  BNE        177771  => 1016",
    "0001034   0005001  CLR        R1",
    "0001036   0004767  JSR        PC, 10+pc+2=>op adr",
    "0001042   0000000  HALT",
    "0001044   0000137  JMP        @#1000",
};

// The log as lines, CR LF ends and trailing blanks dropped.
std::vector<std::string> log_lines(const std::string& log) {
    std::vector<std::string> out;
    for (std::string line : split_lines(log)) {
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out.push_back(line);
    }
    return out;
}

// Whether lines stand in the log one after the other; the first may follow
// text on its line (the "@" of the prompt the command started at).
bool log_has_block(const std::string& log, std::vector<std::string> lines) {
    const std::vector<std::string> have = log_lines(log);
    for (size_t r = 0; r + lines.size() <= have.size(); ++r) {
        const std::string& first = have[r];
        if (first.size() < lines[0].size() ||
            first.compare(first.size() - lines[0].size(), lines[0].size(), lines[0]) != 0)
            continue;
        size_t i = 1;
        while (i < lines.size() && have[r + i] == lines[i])
            ++i;
        if (i == lines.size()) return true;
    }
    return false;
}

class Console : public WiredSession {};

TEST_P(Console, DumpDisassemblyAndRegistersFromTheKeys) {
    start(kelmo());
    reach_prompt();
    tmux->keys({"M-l"});  // log on: kelmo.log
    ASSERT_TRUE(wait_file(*scratch / "kelmo.log", "pdp11.log opened").find("opened") !=
                std::string::npos)
        << "ALT-L opened no log";
    // While the log is open "ALT-Log" and the blank after it show reversed.
    const std::string reversed = "\x1b[7mALT-Log  \x1b[0m";
    EXPECT_TRUE(tmux->wait_escaped(reversed, true)) << tmux->screen_escaped();

    tmux->type("1000/");
    ASSERT_TRUE(tmux->wait_for("@1000/012737")) << tmux->screen();
    tmux->keys({"Enter"});
    ASSERT_TRUE(tmux->wait_lines({"@1000/012737", "@"})) << tmux->screen();

    // ALT-D: a title and 20 words from last_addr; the window holds the last 18.
    tmux->keys({"M-d"});
    ASSERT_TRUE(tmux->wait_lines(std::vector<std::string>(kDumpLines.end() - 17, kDumpLines.end())))
        << "ALT-D:\n"
        << tmux->screen();

    // ALT-M twice: the second goes on where the first stopped.
    tmux->keys({"M-m"});
    ASSERT_TRUE(
        tmux->wait_lines(std::vector<std::string>(kMacroLines.begin() + 1, kMacroLines.end())))
        << "ALT-M:\n"
        << tmux->screen();
    tmux->keys({"M-m"});
    // The message's text reads as instructions (MARK among them) up to a
    // word that is none.
    ASSERT_TRUE(tmux->wait_lines(
        {"0001110   0050104  BIS        R1, R4", "0001112   0030455  BIT        R4, @-(R5)",
         "0001114   0006461  MARK       61", "abort I don't get this one"}))
        << "second ALT-M:\n"
        << tmux->screen();

    // ALT-R, as the guide shows it.
    tmux->keys({"M-r"});
    const Guide g = read_guide(source_dir() / "docs" / "guide.md");
    ASSERT_TRUE(g.screens.count("registers")) << "the guide shows no registers screen";
    ASSERT_TRUE(tmux->wait_lines(g.screens.at("registers"))) << "ALT-R:\n" << tmux->screen();

    tmux->keys({"M-l"});  // log off: the whole dialogue is in it
    EXPECT_TRUE(tmux->wait_escaped("\x1b[7m", false)) << tmux->screen_escaped();
    const std::string log = wait_file(*scratch / "kelmo.log", "@RS/000340 \r\n@\r\n");
    std::vector<std::string> dump = {"Memory Dump: 001000"};
    dump.insert(dump.end(), kDumpLines.begin(), kDumpLines.end());
    EXPECT_TRUE(log_has_block(log, dump)) << log;
    EXPECT_TRUE(log_has_block(log, kMacroLines)) << log;
    EXPECT_TRUE(log_has_block(log, g.screens.at("registers"))) << log;
    EXPECT_TRUE(log_has_block(log, {"Macro Disassembly: 00001050", "0001050   0000240  NOP"}))
        << "the second ALT-M starts after the first one's last instruction:\n"
        << log;
    leave();
}

TEST_P(Console, OdtByHandCommentAndBreak) {
    start(kelmo());
    reach_prompt();
    // Opening, stepping with line feeds and closing, as the guide shows it.
    const Guide g = read_guide(source_dir() / "docs" / "guide.md");
    ASSERT_TRUE(g.screens.count("odt")) << "the guide shows no ODT screen";
    tmux->keys({"M-l"});
    tmux->type("1000/");
    ASSERT_TRUE(tmux->wait_for("@1000/012737")) << tmux->screen();
    tmux->keys({"C-j"});
    ASSERT_TRUE(tmux->wait_for("001002/000101")) << tmux->screen();
    tmux->keys({"C-j"});
    ASSERT_TRUE(tmux->wait_for("001004/177566")) << tmux->screen();
    tmux->keys({"Enter"});
    const std::vector<std::string>& odt = g.screens.at("odt");
    ASSERT_TRUE(tmux->wait_lines(std::vector<std::string>(odt.end() - 4, odt.end())))
        << tmux->screen();
    // ALT-R right after, as the guide goes on.
    tmux->keys({"M-r"});
    ASSERT_TRUE(g.screens.count("registers"));
    ASSERT_TRUE(tmux->wait_lines(g.screens.at("registers"))) << "ALT-R:\n" << tmux->screen();

    // ALT-C: a comment line in the window and the log, nothing to the target.
    tmux->keys({"M-c"});
    tmux->type("checked by e2e");
    tmux->keys({"Enter"});
    ASSERT_TRUE(tmux->wait_for("\n!checked by e2e")) << tmux->screen();

    // A typing mistake taken back: BS goes out as DEL, ODT rubs it out.
    tmux->type("20");
    tmux->keys({"BSpace"});
    tmux->type("000/");
    ASSERT_TRUE(tmux->wait_for("000240")) << tmux->screen();
    tmux->keys({"Enter"});

    // 1056G starts the machine on its BR .; Ctrl-B (a break) halts it back to ODT.
    tmux->type("1056G");
    ASSERT_TRUE(tmux->wait_for("@1056G")) << tmux->screen();
    halt();
    ASSERT_TRUE(tmux->wait_lines({"@1056G", "001056", "@"})) << "Ctrl-B:\n" << tmux->screen();

    tmux->keys({"M-l"});
    const std::string log = wait_file(*scratch / "kelmo.log", "001056\r\n@\r\n");
    EXPECT_NE(log.find("1000/012737 \r\n001002/000101 \r\n001004/177566 \r\n@"), std::string::npos)
        << log;
    EXPECT_NE(log.find("\r\n!checked by e2e\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("2000/000240 \r\n@"), std::string::npos) << "BS taken back:\n" << log;
    EXPECT_EQ(log.find('\x7f'), std::string::npos);
    EXPECT_NE(log.find("@1056G\r\n001056\r\n@\r\n"), std::string::npos) << log;
    leave();
}

INSTANTIATE_TEST_SUITE_P(Wired, Console, ::testing::Values(Wiring::Builtin, Wiring::Pty),
                         wiring_name);

// The wirings of the guide other than pdp11sim's pseudo-terminal: TCP (a
// terminal server or an emulator's console) and a serial adapter named by
// /dev/serial/by-id, stood in for by a pseudo-terminal of pdp11sim.
class Wirings : public Session {
  protected:
    // Opens 1000 and closes it again on whatever kelmo is wired to; with
    // go_and_break, starts the BR . at 1056 and halts it with Ctrl-B too.
    void open_1000_and_leave(bool go_and_break = false) {
        reach_prompt();
        tmux->type("1000/");
        ASSERT_TRUE(tmux->wait_for("@1000/012737")) << tmux->screen();
        tmux->keys({"Enter"});
        ASSERT_TRUE(tmux->wait_lines({"@1000/012737", "@"})) << tmux->screen();
        if (go_and_break) {
            tmux->type("1056G");
            ASSERT_TRUE(tmux->wait_for("@1056G")) << tmux->screen();
            tmux->keys({"C-b"});  // a telnet BREAK on TCP
            ASSERT_TRUE(tmux->wait_lines({"@1056G", "001056", "@"})) << tmux->screen();
        }
        leave();
    }
};

TEST_F(Wirings, TcpConsoleWithConsoleIni) {
    const Guide g = read_guide(source_dir() / "docs" / "guide.md");
    ASSERT_TRUE(g.files.count("console.ini"));
    write_file(*scratch / "console.ini", g.files.at("console.ini"));

    // In place of the guide's 2311, a port pdp11sim picks itself and names:
    // a free port looked up first could be taken by another test meanwhile.
    sim_window = tmux->new_window();
    tmux->command(kGuidePath, sim_window);
    tmux->command(replace_all(kGuideSimTcp, "2311", "0") + "; echo SIM-END=$?", sim_window);
    ASSERT_TRUE(tmux->wait_for(" baud", 20, sim_window)) << tmux->screen(sim_window);
    std::smatch m;
    const std::string out = tmux->screen(sim_window);
    ASSERT_TRUE(std::regex_search(out, m, std::regex("console on 127\\.0\\.0\\.1:([0-9]+)")))
        << out;
    const std::string p = m[1].str();

    start(replace_all(kGuideKelmoTcp, "2311", p));
    open_1000_and_leave(true);
}

TEST_F(Wirings, SerialAdapterById) {
    const Guide g = read_guide(source_dir() / "docs" / "guide.md");
    ASSERT_TRUE(g.files.count("console.ini"));
    write_file(*scratch / "console.ini", g.files.at("console.ini"));
    pty_path = start_pdp11sim_pty();
    ASSERT_FALSE(pty_path.empty()) << tmux->screen(sim_window);
    start(replace_all(kGuideKelmoUsb, kGuideSerialById, pty_path));
    open_1000_and_leave();
}

// The same adapter given on the command line, with the speed: the status
// row shows both.
TEST_F(Wirings, SerialAdapterOnTheCommandLine) {
    pty_path = start_pdp11sim_pty();
    ASSERT_FALSE(pty_path.empty()) << tmux->screen(sim_window);
    start(replace_all(kGuideKelmoDevice, kGuideUsbDevice, pty_path));
    const std::string connected = "COM2 " + pty_path + "  9600 8N1";
    EXPECT_TRUE(tmux->wait_for("\n" + connected)) << tmux->screen();
    open_1000_and_leave();
}

// --list-ports ends at once, status 0, with a line for each device or one
// saying there is none.
TEST_F(Wirings, ListPorts) {
    EXPECT_EQ(shell(kGuideListPorts), 0) << tmux->screen();
    const std::string screen = tmux->screen();
    EXPECT_TRUE(screen.find("no serial devices found") != std::string::npos ||
                screen.find("/dev/tty") != std::string::npos)
        << screen;
}

}  // namespace
}  // namespace e2e
