// Programs running on the simulated PDP-11 under kelmo, as a person runs
// them: the hello and echo programs of the MACRO-11 fixtures
// (tests/fixtures/macro11), converted by framlet and uploaded and started
// with ALT-U.  hello prints and halts to the prompt with the PC shown; echo
// echoes typed lines until Ctrl-B halts it, and P lets it go on.  On the
// built-in machine and on pdp11sim over a pseudo-terminal.
#include <gtest/gtest.h>

#include "tests/e2e/session.h"

namespace e2e {
namespace {

class Programs : public WiredSession {
  protected:
    // Converts the fixture <name>.lst with framlet (its .END gives the go
    // line), then starts kelmo and uploads the command file with ALT-U.
    void convert_start_and_upload(const std::string& name) {
        write_file(*scratch / (name + ".lst"),
                   read_file(source_dir() / "tests/fixtures/macro11" / (name + ".lst")));
        ASSERT_EQ(shell("framlet " + name + ".lst -l > " + name + ".cmd"), 0) << tmux->screen();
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
    ASSERT_TRUE(tmux->wait_for("1000GHELLO, WORLD\n001032\n@", 40)) << tmux->screen();
    EXPECT_EQ(tmux->screen().find("Upload error"), std::string::npos) << tmux->screen();
    leave();
}

TEST_P(Programs, EchoEchoesLinesUntilHaltedAndGoesOnWithP) {
    convert_start_and_upload("echo");
    ASSERT_TRUE(tmux->wait_for("2000GECHO READY", 60)) << tmux->screen();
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

INSTANTIATE_TEST_SUITE_P(Wired, Programs, ::testing::Values(Wiring::Builtin, Wiring::Pty),
                         wiring_name);

}  // namespace
}  // namespace e2e
