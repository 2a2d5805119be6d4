// The programs together, as the guide chains them: MACRO-11 listings (of
// the cross-assembler and of RT-11) and paper tapes converted by framlet and
// uploaded with ALT-U, every word read back by kelmo itself and once more by
// hand; and 20 words dumped with ALT-D into a log, turned into a dump file
// and disassembled by vostix.  On the built-in machine and on pdp11sim over
// a pseudo-terminal.
#include <gtest/gtest.h>

#include <set>
#include <string>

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

class Chain : public WiredSession {
  protected:
    void upload_fixture(const std::string& convert, const std::string& cmd_file,
                        const std::string& go);
};

TEST_P(Chain, FramletListingUploadedAndReadBack) {
    const Guide g = read_guide(source_dir() / "docs" / "guide.md");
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
    // The go line starts the program: it clears five words and halts,
    // and ODT shows the PC after its HALT.
    ASSERT_TRUE(tmux->wait_for("2000G\n002016\n@", 30))
        << "upload did not reach its go line or the program did not halt:\n"
        << tmux->screen();
    EXPECT_EQ(tmux->screen().find("Upload error"), std::string::npos) << tmux->screen();
    tmux->type("2100/");  // 002100 at power-up
    ASSERT_TRUE(tmux->wait_for("@2100/000000")) << tmux->screen();
    tmux->keys({"Enter"});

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

// Converts a fixture with the command given, uploads the result with ALT-U
// and waits for kelmo's read-back to find every word, for the go line and
// for the program to run (the hello or the echo fixture).
// The words come from framlet's output; the unit tests of framlet hold it
// against the tapes byte for byte.
void Chain::upload_fixture(const std::string& convert, const std::string& cmd_file,
                           const std::string& go) {
    ASSERT_EQ(shell(convert), 0) << tmux->screen();
    const std::string cmd = read_file(*scratch / cmd_file);
    std::set<std::string> addresses;
    uint32_t next = 0;
    for (const std::string& line : split_lines(cmd)) {
        if (line.empty() || line[0] < '0' || line[0] > '7') continue;
        const size_t slash = line.find('/');
        if (slash != std::string::npos && slash < line.find(';'))
            next = uint32_t(std::stoul(line.substr(0, slash), nullptr, 8));
        addresses.insert(std::to_string(next));
        next += 2;
    }
    ASSERT_GT(addresses.size(), 10u) << cmd;
    const std::string verified = std::to_string(addresses.size()) + " words stored and verified";

    // At 9600 baud, as the guide's console.ini sets it: a tape of a hundred
    // words and more is stored and read back in seconds, also on a busy
    // machine.
    const Guide g = read_guide(source_dir() / "docs" / "guide.md");
    ASSERT_TRUE(g.files.count("console.ini"));
    write_file(*scratch / "console.ini", g.files.at("console.ini"));
    start(kelmo());
    reach_prompt();
    tmux->keys({"M-u"});
    ASSERT_TRUE(tmux->wait_for("command file name:")) << tmux->screen();
    tmux->type(cmd_file);
    tmux->keys({"Enter"});
    // The program runs: hello prints and halts, echo greets and waits for
    // keys until a break halts it in its loop (at 2022 or 2026).
    const bool hello = go == "1000";
    const std::string greeting = hello ? "HELLO, WORLD" : "ECHO READY";
    ASSERT_TRUE(tmux->wait_lines({verified, "@" + go + "G" + greeting}, 80))
        << "upload of " << cmd_file << ":\n"
        << tmux->screen();
    EXPECT_EQ(tmux->screen().find("Upload error"), std::string::npos) << tmux->screen();
    EXPECT_EQ(tmux->screen().find("verify error"), std::string::npos) << tmux->screen();
    EXPECT_TRUE(tmux->wait_for("stored and verified, started at " + go)) << tmux->screen();
    if (hello) {
        ASSERT_TRUE(tmux->wait_for(greeting + "\n001032\n@")) << tmux->screen();
        return;
    }
    halt();
    ASSERT_TRUE(tmux->wait_for("\n00202")) << tmux->screen();
    ASSERT_TRUE(tmux->wait_for("\n@")) << tmux->screen();
}

// The guide's cross-assembler chain: framlet's output as the guide prints
// it, and the screen after ALT-U.
TEST_P(Chain, CrossAssemblerListingUploadedAndVerified) {
    const Guide g = read_guide(source_dir() / "docs" / "guide.md");
    ASSERT_TRUE(g.files.count("hello.cmd")) << "the guide shows no hello.cmd";
    ASSERT_TRUE(g.screens.count("hello-upload")) << "the guide shows no upload screen";
    upload_fixture(kGuideConvertCross, "hello.cmd", "1000");
    EXPECT_EQ(read_file(*scratch / "hello.cmd") + "\n", g.files.at("hello.cmd"));
    EXPECT_TRUE(tmux->wait_lines(g.screens.at("hello-upload"))) << tmux->screen();
    leave();
}

TEST_P(Chain, SecondCrossAssemblerListingUploadedAndVerified) {
    upload_fixture("framlet tests/fixtures/macro11/echo.lst -l > echo-lst.cmd", "echo-lst.cmd",
                   "2000");
    leave();
}

// The guide's tape chain.
TEST_P(Chain, PaperTapeUploadedAndVerified) {
    const Guide g = read_guide(source_dir() / "docs" / "guide.md");
    ASSERT_TRUE(g.screens.count("echo-upload")) << "the guide shows no tape upload screen";
    upload_fixture(kGuideConvertTape, "echo.cmd", "2000");
    EXPECT_TRUE(tmux->wait_lines(g.screens.at("echo-upload"))) << tmux->screen();
    leave();
}

TEST_P(Chain, SecondPaperTapeUploadedAndVerified) {
    upload_fixture("framlet tests/fixtures/macro11/hello.bin > hello-bin.cmd", "hello-bin.cmd",
                   "1000");
    leave();
}

// The relocatable fixture is refused: nothing to upload.
TEST_F(Session, RelocatableListingIsRefused) {
    EXPECT_EQ(shell("framlet tests/fixtures/macro11/reloc.lst -l > reloc.cmd"), 1);
    EXPECT_TRUE(tmux->wait_for("line 3 is relocatable (flag ')")) << tmux->screen();
    EXPECT_EQ(read_file(*scratch / "reloc.cmd"), "\nforcing macro list file conversion");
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
