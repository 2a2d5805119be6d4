// The programs together, as the guide chains them: a MACRO-11 listing
// converted by framlet and uploaded with ALT-U, every word read back through
// ODT; and 20 words dumped with ALT-D into a log, turned into a dump file and
// disassembled by vostix.  On the built-in machine and on pdp11sim over a
// pseudo-terminal.
#include <gtest/gtest.h>

#include "tests/e2e/session.h"

namespace e2e {
namespace {

// What framlet -l makes of the guide's clear.lst, and the go line after it.
const char kClearCmd[] =
    "\nforcing macro list file conversion\n"
    "002000/012700\n"
    "002100 ;MOV\t#2100,R0\t; five words at 2100\n"
    "012701\n"
    "000005 ;MOV\t#5,R1\n"
    "005020 ;CLR\t(R0)+\n"
    "077102 ;SOB\tR1,.-2\n"
    "000000 ;HALT\n"
    "!2000\n";

// The program as ODT shows it afterwards: 002000-002014.
const std::vector<std::string> kClearWords = {"012700", "002100", "012701", "000005",
                                              "005020", "077102", "000000"};

class Chain : public WiredSession {};

TEST_P(Chain, FramletListingUploadedAndReadBack) {
    const Guide g = read_guide(source_dir() / "README.md");
    ASSERT_TRUE(g.files.count("clear.lst")) << "the guide shows no clear.lst";
    write_file(*scratch / "clear.lst", g.files.at("clear.lst"));
    ASSERT_EQ(shell(kGuideConvert), 0) << tmux->screen();
    ASSERT_EQ(shell(kGuideGoLine), 0) << tmux->screen();
    ASSERT_EQ(read_file(*scratch / "clear.cmd"), kClearCmd);

    start(kelmo());
    reach_prompt();
    tmux->keys({"M-u"});
    ASSERT_TRUE(tmux->wait_for("command file name:")) << tmux->screen();
    tmux->type("clear.cmd");
    tmux->keys({"Enter"});
    // The go line starts the program; a break halts it where it stands
    // (the simulated machine runs no instructions).
    ASSERT_TRUE(tmux->wait_for("2000G", 30)) << "upload did not reach its go line:\n"
                                             << tmux->screen();
    EXPECT_EQ(tmux->screen().find("Upload error"), std::string::npos) << tmux->screen();
    halt();
    ASSERT_TRUE(tmux->wait_lines({"002000", "@"})) << tmux->screen();

    // Every word read back by hand: open 2000, line feeds, carriage return.
    tmux->type("2000/");
    ASSERT_TRUE(tmux->wait_for("@2000/" + kClearWords[0])) << tmux->screen();
    for (size_t i = 1; i < kClearWords.size(); ++i) {
        char addr[8];
        std::snprintf(addr, sizeof addr, "%06o", unsigned(02000 + 2 * i));
        tmux->keys({"C-j"});
        ASSERT_TRUE(tmux->wait_for(std::string(addr) + "/" + kClearWords[i]))
            << "word at " << addr << ":\n"
            << tmux->screen();
    }
    tmux->keys({"Enter"});
    ASSERT_TRUE(tmux->wait_lines({"002014/000000", "@"})) << tmux->screen();
    leave();
}

TEST_P(Chain, DumpFromTheLogDisassembledByVostix) {
    std::string session = kGuideSessionLog;
    if (wiring == Wiring::Pty) session = kelmo(session.substr(std::string("kelmo ").size()));
    start(session);
    reach_prompt();
    tmux->type("1000/");
    ASSERT_TRUE(tmux->wait_for("@1000/012737")) << tmux->screen();
    tmux->keys({"Enter"});
    ASSERT_TRUE(tmux->wait_lines({"@1000/012737", "@"})) << tmux->screen();
    tmux->keys({"M-d"});
    ASSERT_TRUE(tmux->wait_lines({"00001044  000137", "00001046  001000"})) << tmux->screen();
    leave();

    ASSERT_EQ(shell(kGuideDumpFile), 0) << tmux->screen();
    const std::vector<std::string> dump = split_lines(read_file(*scratch / "dump.txt"));
    ASSERT_EQ(dump.size(), 20u) << read_file(*scratch / "dump.txt");
    EXPECT_EQ(dump.front(), "00001000/012737");
    EXPECT_EQ(dump.back(), "00001046/001000");

    ASSERT_EQ(shell("clear"), 0);
    ASSERT_EQ(shell(kGuideVostix), 0) << tmux->screen();
    ASSERT_TRUE(tmux->wait_lines({
        "0001000   0012737  MOV        #101, @#177566",
        "0001006   0012706  MOV        #1000, SP",
        "0001012   0012701  MOV        #1100, R1",
        "0001016   0105737  TSTB       @#177564",
        "0001022   0100375  BPL        177775  => 1016",
        "0001024   0112137  MOVB       (R1)+, @#177566",
        "0001030   0105711  TSTB       (R1)",
        "0001032   0001371  BNE        177771  => 1016",
        "0001034   0005001  CLR        R1",
    })) << tmux->screen();
    EXPECT_TRUE(tmux->wait_for("20 words processed in file")) << tmux->screen();
}

INSTANTIATE_TEST_SUITE_P(Wired, Chain, ::testing::Values(Wiring::Builtin, Wiring::Pty),
                         wiring_name);

}  // namespace
}  // namespace e2e
