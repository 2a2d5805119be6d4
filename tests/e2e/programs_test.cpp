// Programs running on the simulated PDP-11 under kelmo, as a person runs
// them: the hello and echo programs of the MACRO-11 fixtures
// (tests/fixtures/macro11), converted by framlet and uploaded and started
// with ALT-U.  hello prints and halts to the prompt with the PC shown; echo
// echoes typed lines until Ctrl-B halts it, and P lets it go on; the guide's
// fast read and a save through the transfer program.  On the built-in
// machine and on pdp11sim over a pseudo-terminal.
#include <gtest/gtest.h>

#include "tests/e2e/session.h"

namespace e2e {
namespace {

class Programs : public WiredSession {
  protected:
    // Converts the fixture <name>.lst with framlet (its .END gives the go
    // line, unless `flags` has -n), then starts kelmo and uploads the
    // command file with ALT-U.
    void convert_start_and_upload(const std::string& name, const std::string& flags = "") {
        write_file(*scratch / (name + ".lst"),
                   read_file(source_dir() / "tests/fixtures/macro11" / (name + ".lst")));
        ASSERT_EQ(shell("framlet " + name + ".lst -l " + flags + "> " + name + ".cmd"), 0)
            << tmux->screen();
        start(kelmo());
        reach_prompt();
        tmux->keys({"M-u"});
        ASSERT_TRUE(tmux->wait_for("command file name:")) << tmux->screen();
        tmux->type(name + ".cmd");
        tmux->keys({"Enter"});
    }
};

TEST_P(Programs, HelloPrintsAndHaltsWithThePcShown) {
    convert_start_and_upload("hello");
    // The HALT at 1030 leaves the PC at 1032.
    ASSERT_TRUE(tmux->wait_for("1000GHELLO, WORLD\n001032\n@", 200)) << tmux->screen();
    EXPECT_EQ(tmux->screen().find("Upload error"), std::string::npos) << tmux->screen();
    leave();
}

TEST_P(Programs, EchoEchoesLinesUntilHaltedAndGoesOnWithP) {
    // Uploaded without its go line and started by hand: 2000G typed as a
    // person types it.
    convert_start_and_upload("echo", "-n ");
    ASSERT_TRUE(tmux->wait_for(" words stored and verified\n@", 200)) << tmux->screen();
    tmux->type("2000G");
    ASSERT_TRUE(tmux->wait_for("2000GECHO READY")) << tmux->screen();
    tmux->type("HI THERE");
    tmux->keys({"Enter"});
    ASSERT_TRUE(tmux->wait_lines({"HI THERE", "HI THERE"})) << tmux->screen();
    halt();
    // It halts in its loop waiting for a key: at 2022 or 2026.
    ASSERT_TRUE(tmux->wait_for("\n00202", 10)) << tmux->screen();
    ASSERT_TRUE(tmux->wait_for("\n@")) << tmux->screen();
    tmux->type("P");
    tmux->type("AGAIN");
    tmux->keys({"Enter"});
    ASSERT_TRUE(tmux->wait_lines({"@PAGAIN", "AGAIN"})) << tmux->screen();
    halt();
    ASSERT_TRUE(tmux->wait_for("\nAGAIN\n\n00202", 10)) << tmux->screen();
    ASSERT_TRUE(tmux->wait_for("\n@")) << tmux->screen();
    leave();
}

// -f with the transfer program kept running by ALT-T: ALT-D reads through
// it; ALT-T again takes it out and ODT is back.
TEST_P(Programs, FastReadThroughTheTransferProgram) {
    // At 38400 baud: at the session's 2400 the bootstrap alone takes half a
    // minute to type.
    start(kelmo("--baud 38400 -f"));
    reach_prompt();
    tmux->type("1000/");
    tmux->keys({"Enter"});
    ASSERT_TRUE(tmux->wait_for("1000/012737\n@")) << tmux->screen();
    tmux->keys({"M-t"});
    ASSERT_TRUE(tmux->wait_for("-f reads through it; ALT-T ends it", 120)) << tmux->screen();
    tmux->keys({"M-d"});
    // The window's 18 rows show the dump from its fourth word on.
    ASSERT_TRUE(tmux->wait_lines({"00001006  012706", "00001010  001000", "00001012  012701"}))
        << tmux->screen();
    ASSERT_TRUE(tmux->wait_lines({"00001044  000137", "00001046  001000"})) << tmux->screen();
    tmux->keys({"M-t"});
    ASSERT_TRUE(tmux->wait_for("transfer program ended; memory put back", 120)) << tmux->screen();
    leave();
}

// A memory save from the command line, as the guide shows it.
TEST_P(Programs, SaveMemoryThroughTheTransferProgram) {
    start(kelmo("--baud 38400 --save 0:17776 memory.cmd"));
    ASSERT_TRUE(tmux->wait_for("to memory.cmd, transfer program", 200)) << tmux->screen();
    leave();
    const std::string text = read_file(*scratch / "memory.cmd");
    EXPECT_EQ(text.rfind("000000/000000\n000002\n000004\n", 0), 0u) << text.substr(0, 80);
    EXPECT_NE(text.find("\n001000\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(*scratch / "memory.cmd.part"));
}

INSTANTIATE_TEST_SUITE_P(Wired, Programs, ::testing::Values(Wiring::Builtin, Wiring::Pty),
                         wiring_name);

}  // namespace
}  // namespace e2e
