// kelmo on the console emulator of the M9312 and M9301 machines, against
// the simulated PDP-11 on the virtual clock: detection and the status row,
// ALT-D, ALT-U with its go line, ALT-R, the scan with the trap catcher and
// the address-space probe, each on both rows.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "console/emu_ops.h"
#include "console/j11_menu.h"
#include "console/logfile.h"
#include "console/odt.h"
#include "console/state.h"
#include "console/status.h"
#include "console/terminal.h"
#include "console/xfer.h"
#include "kelmo/commands.h"
#include "kelmo/console.h"
#include "kelmo/options.h"
#include "kelmo/save.h"
#include "pdp11/console_emu.h"
#include "pdp11/sim_line.h"
#include "probe/probe.h"
#include "screen/win.h"
#include "tests/console/rig.h"

namespace {

struct EmuRow {
    const char* options;
    const char* name;
    char prompt;
};
const EmuRow kRows[] = {{"odt=m9312", "M9312 console", '@'}, {"odt=m9301", "M9301 console", '$'}};

class EmuConsole : public ConsoleRig, public ::testing::WithParamInterface<EmuRow> {
  protected:
    void start_emu() {
        start(RigOptions().pdp11(GetParam().options));
        drain_ticks(3);
        ASSERT_EQ(cur_line[0], GetParam().prompt);
        tap->take_sent();
    }
    // Every row of the screen, the status row's progress line among them.
    static std::string whole_screen() {
        std::string text;
        for (int r = 0; r < 25; ++r)
            text += row(r) + "\n";
        return text;
    }
    void user_types(const std::string& text) {
        for (char c : text)
            console_handle_key(uint16_t(uint8_t(c)));
        drain_ticks(2);
    }
};

TEST_P(EmuConsole, DetectedFromItsLineEndAndNamedOnTheStatusRow) {
    start_emu();
    ASSERT_NE(term_dialect(), nullptr);
    EXPECT_STREQ(term_dialect()->name, GetParam().name);
    EXPECT_TRUE(emu_active());
    char status[96];
    status_text(status, sizeof status);
    EXPECT_NE(std::string(status).find(GetParam().name), std::string::npos) << status;
    EmuEntry e{1, 1, 1, 1};
    EXPECT_EQ(emu_entries(&e), 1u) << "the power-up line is an entry line";
    EXPECT_EQ(e.sp, 0);
}

// ALT-D reads with L and repeated E, also after the user left a pair half
// typed (one carriage return gets the prompt back).
TEST_P(EmuConsole, DumpReadsThroughLoadAndRepeatedExamine) {
    start_emu();
    user_types("L 1000\rE");
    EXPECT_EQ(last_addr, 01000u) << "the typed load names the address";
    tap->take_sent();
    EXPECT_EQ(cmd_dump(), 40);
    std::string expected = "\rL 1000\r";
    for (int i = 0; i < 20; ++i)
        expected += "E ";
    EXPECT_EQ(tap->sent(), expected);
    EXPECT_TRUE(window_has("00001006  012706")) << term_text();
    EXPECT_TRUE(window_has("00001046  001000")) << term_text();
}

// ALT-U deposits with L and repeated D, verifies with L and repeated E, and
// the go line loads and starts with L and S; the program's jump back to the
// console brings its entry line.
TEST_P(EmuConsole, UploadDepositsVerifiesAndStarts) {
    start_emu();
    const int16_t r = upload_file("2000/12700\n2002/123\n2004/137\n2006/165144\n!2000\n");
    EXPECT_EQ(r, 1) << term_text();
    drain_ticks(3);
    const std::string sent = tap->sent();
    EXPECT_NE(sent.find("L 2000\rD 12700\rD 123\rD 137\rD 165144\r"), std::string::npos) << sent;
    EXPECT_NE(sent.find("L 2000\rE E E E "), std::string::npos) << sent;
    EXPECT_EQ(sent.substr(sent.size() - 9), "L 2000\rS\r") << sent;
    EXPECT_EQ(sim_word(02006), 0165144);
    EmuEntry e{};
    EXPECT_EQ(emu_entries(&e), 2u);
    EXPECT_EQ(e.r0, 0123);
}

// ALT-R shows the four registers of the entry line and says why no more.
TEST_P(EmuConsole, RegistersAreTheEntryLinesFour) {
    start_emu();
    console_handle_key(KEY_ALT_R);
    EXPECT_TRUE(window_has("R0 000000  R4 000000  SP 000000  R5 000000")) << term_text();
    EXPECT_TRUE(window_has("cannot be read from this console")) << term_text();
    EXPECT_TRUE(tap->sent().find("R0/") == std::string::npos) << tap->sent();
}

// The scan puts the trap catcher in, lists the words that answer (the
// last of memory), counts the ones that trapped as absent, and puts the
// vectors, the catcher's words and the stack pointer back.
TEST_P(EmuConsole, ScanWithTheTrapCatcherPutsEverythingBack) {
    start_emu();
    Pdp11Machine& m = sim->machine();
    m.write(4, 012345);
    m.write(6, 0340);
    uint16_t before[EMU_CATCHER_WORDS];
    for (int i = 0; i < EMU_CATCHER_WORDS; ++i)
        before[i] = sim_word(EMU_CATCHER_SAVED + 2u * uint32_t(i));
    ASSERT_EQ(log_open("scan.log"), 0);
    term_set_last_addr(01000);
    probe_scan(0157774, 0160002, SCAN_LIST);
    EXPECT_EQ(last_addr, 01000u) << "the scan's own loads do not move ALT-D";
    log_close();
    const std::string log = file("scan.log");
    // Each listing line starts a line of the log, as -tm reads it.
    EXPECT_NE(log.find("\r\n157774/157774 \r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\r\n157776/157776 \r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("160000/"), std::string::npos) << log;
    const std::string screen = whole_screen();
    EXPECT_NE(screen.find("4 addresses"), std::string::npos) << screen;
    EXPECT_NE(screen.find("2 answered, complete"), std::string::npos) << screen;
    EXPECT_EQ(sim_word(4), 012345);
    EXPECT_EQ(sim_word(6), 0340);
    for (int i = 0; i < EMU_CATCHER_WORDS; ++i)
        EXPECT_EQ(sim_word(EMU_CATCHER_SAVED + 2u * uint32_t(i)), before[i]) << i;
    EXPECT_EQ(m.reg(6), 0) << "the stack pointer as it was";
    EXPECT_FALSE(m.running());
    EXPECT_EQ(emu_ready(), ODT_DONE);
}

// ALT-M disassembles what L and repeated E read.
TEST_P(EmuConsole, MacroReadsThroughTheConsole) {
    start_emu();
    term_set_last_addr(01000);
    EXPECT_GT(cmd_macro(), 0);
    EXPECT_TRUE(window_has("MOV        #101, @#177566")) << term_text();
}

// --save reads the words the same way and writes them in the upload format.
TEST_P(EmuConsole, SaveReadsThroughTheConsole) {
    start_emu();
    EXPECT_EQ(cmd_save(01000, 01006, "four.cmd"), 0) << term_text();
    EXPECT_EQ(file("four.cmd"), "001000/012737\n000101\n177566\n012706\n");
}

// The quiet scan of -td: the console's registers answer, the words around
// them trap into the catcher, and the vectors are put back.
TEST_P(EmuConsole, QuietScanOfTheConsoleRegisters) {
    start_emu();
    sim->machine().write(4, 0);
    probe_scan(0177556, 0177570, SCAN_QUIET);
    const std::string screen = whole_screen();
    EXPECT_NE(screen.find("6 addresses"), std::string::npos) << screen;
    EXPECT_NE(screen.find("4 answered, complete"), std::string::npos) << screen;
    EXPECT_EQ(sim_word(4), 0);
}

// The transfer program is not loaded here: its HALT would lose the console.
TEST_P(EmuConsole, TransferProgramIsNotUsed) {
    start_emu();
    EXPECT_EQ(xfer_begin(0100000), XFER_REFUSED);
    EXPECT_TRUE(window_has("not used on a console emulator")) << term_text();
    EXPECT_EQ(tap->sent(), "");
}

// -ta cannot tell the size here, says so and keeps -a/-b as given.
TEST_P(EmuConsole, AddressSpaceProbeKeepsTheSizeAsGiven) {
    start_emu();
    const auto flags = OptionFlags;
    EXPECT_EQ(probe_address_space(), 1);
    EXPECT_TRUE(window_has("cannot tell the address space")) << term_text();
    EXPECT_EQ(OptionFlags, flags);
}

// The J-11 boot menus: each recognised by its line of commands, with the
// message on the status row and in the window; kelmo types nothing at it.
class J11Menus : public ConsoleRig {};

TEST_F(J11Menus, EachMenuIsNamedAndNothingIsTyped) {
    struct Case {
        std::string shown;
        const char* board;
    };
    const Case cases[] = {
        {"\r\n\r\nCommands are Help, Boot, List, Setup, Map and Test.\r\n"
         "Type a command then press the RETURN key: ",
         "KDJ11-B"},
        {"9 8 7 6 5 4 3 2 1\r\n\r\nCommands are Help, Boot, List, Map, Test and Wrap.\r\n"
         "Type a command then press the RETURN key: ",
         "KDJ11-D/S"},
    };
    for (const Case& c : cases) {
        start();
        receive(c.shown);
        ASSERT_NE(j11_menu_seen(), nullptr) << c.board;
        EXPECT_STREQ(j11_menu_seen()->board, c.board);
        EXPECT_TRUE(
            window_has(std::string("the ") + c.board + " boot menu; to reach ODT use the HALT"))
            << term_text();
        EXPECT_NE(row(win_status_row()).find("ODT by the HALT switch, or Ctrl-B"),
                  std::string::npos)
            << row(win_status_row());
        EXPECT_EQ(peer->sent(), "") << "no menu command typed";
        TearDown();
        SetUp();
    }
}

// On the simulated 11/73 the menu comes at power-up; after the user's BREAK
// ODT answers as the 11/23+'s.
TEST_F(J11Menus, SimulatedElevenSeventyThreeShowsItsMenu) {
    start(RigOptions().pdp11("odt=kdj11b"));
    drain_ticks(3);
    ASSERT_NE(j11_menu_seen(), nullptr);
    EXPECT_STREQ(j11_menu_seen()->board, "KDJ11-B");
    EXPECT_EQ(tap->sent(), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, EmuConsole, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.options + 4); });

}  // namespace
