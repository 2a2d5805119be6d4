// kelmo on pdp11sim as an 11/04 with the M9312 console emulator, on a
// pseudo-terminal as a real serial device is: a scan with the trap catcher
// from the command line, an upload whose go line starts the program with L
// and S, and ALT-D after a load typed by hand, with the guide's commands.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/session.h"

namespace e2e {
namespace {

class ConsoleEmulator : public Session {};

TEST_F(ConsoleEmulator, ScanUploadAndDumpThroughTheM9312) {
    pty_path = start_pdp11sim_pty(kGuideSimM9312);
    ASSERT_FALSE(pty_path.empty()) << tmux->screen(sim_window);
    // MOV #123,R0; JMP @#165144: the program comes back to the console.
    write_file(*scratch / "back.cmd", "2000/12700\n2002/123\n2004/137\n2006/165144\n!2000\n");

    start(replace_all(kGuideKelmoM9312, "/dev/pts/N", pty_path));
    // The scan: 157770-157776 answer, 160000-160006 trap into the catcher.
    ASSERT_TRUE(tmux->wait_for("8 addresses", 60)) << tmux->screen();
    EXPECT_TRUE(tmux->wait_for("4 answered, complete", 60)) << tmux->screen();

    tmux->keys({"M-u"});
    ASSERT_TRUE(tmux->wait_for("command file name:", 60)) << tmux->screen();
    tmux->type("back.cmd");
    tmux->keys({"Enter"});
    // The go line as L and S; the program's R0 in the entry line, and the
    // stack pointer as the scan found it.
    ASSERT_TRUE(tmux->wait_lines({"@L 2000", "@S", "000123 000000 000000 000000", "@"}, 60))
        << tmux->screen();
    EXPECT_EQ(tmux->screen().find("Upload error"), std::string::npos) << tmux->screen();

    tmux->type("L 2000");
    tmux->keys({"Enter"});
    ASSERT_TRUE(tmux->wait_for("@L 2000", 60)) << tmux->screen();
    tmux->keys({"M-d"});
    // The window holds the dump's last 18 lines.
    ASSERT_TRUE(tmux->wait_lines({"00002006  165144", "00002010  002010", "00002012  002012"}, 60))
        << tmux->screen();
    leave();
}

}  // namespace
}  // namespace e2e
