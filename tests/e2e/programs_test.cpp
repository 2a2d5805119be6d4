// Programs running on the simulated PDP-11 under kelmo, as a person runs
// them: the hello and echo programs of the MACRO-11 fixtures, uploaded with
// ALT-U from command files typed in from their listings (tests/e2e/programs,
// until framlet reads that listing layout).  hello prints and halts to the
// prompt with the PC shown; echo echoes typed lines until Ctrl-B halts it,
// and P lets it go on.  On the built-in machine and on pdp11sim over a
// pseudo-terminal.
#include <gtest/gtest.h>

#include "tests/e2e/session.h"

namespace e2e {
namespace {

class Programs : public WiredSession {
  protected:
    // Uploads tests/e2e/programs/<name> with ALT-U from the scratch folder.
    void upload(const std::string& name) {
        write_file(*scratch / name, read_file(source_dir() / "tests/e2e/programs" / name));
        tmux->keys({"M-u"});
        ASSERT_TRUE(tmux->wait_for("command file name:")) << tmux->screen();
        tmux->type(name);
        tmux->keys({"Enter"});
    }
};

TEST_P(Programs, HelloPrintsAndHaltsWithThePcShown) {
    start(kelmo());
    reach_prompt();
    upload("hello.cmd");
    // The HALT at 1030 leaves the PC at 1032.
    ASSERT_TRUE(tmux->wait_for("1000GHELLO, WORLD\n001032\n@", 40)) << tmux->screen();
    EXPECT_EQ(tmux->screen().find("Upload error"), std::string::npos) << tmux->screen();
    leave();
}

TEST_P(Programs, EchoEchoesLinesUntilHaltedAndGoesOnWithP) {
    start(kelmo());
    reach_prompt();
    upload("echo.cmd");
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
