// The fixture of the end-to-end cases: a scratch directory laid out like the
// repository, a tmux terminal of 80 x 25 with a shell in it, the built
// programs on PATH (by the guide's own command), and kelmo wired either to
// its built-in simulated PDP-11 or to pdp11sim on a pseudo-terminal, as a
// real serial device is.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"
#include "tests/e2e/guide_commands.h"

namespace e2e {

enum class Wiring { Builtin, Pty };
std::string wiring_name(const ::testing::TestParamInfo<Wiring>& info);
void PrintTo(Wiring wiring, std::ostream* os);

class Session : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts pdp11sim on a pseudo-terminal in a second window (another
    // terminal, as the guide says) with the guide's command, and returns its
    // slave path; "" on failure.
    std::string start_pdp11sim_pty(const char* command = kGuideSimPty);
    // Stops it with Ctrl-C in its window and checks that it ended.
    void stop_pdp11sim();

    // The command that starts kelmo with args, wired as this run is.
    std::string kelmo(const std::string& args = "") const;

    // Runs command (a kelmo command line) from the shell after keeping the
    // terminal settings; with interactive, waits for the key bar.
    void start(const std::string& command, bool interactive = true);
    // Waits for the command started last to end with status; then checks
    // that the shell echoes what is typed and the terminal settings are as
    // they were before it.
    void finish(int status = 0, double seconds = 15.0);
    // ALT-X, then finish.
    void leave();

    // Runs a shell command line to its end; the text it printed is on the
    // screen afterwards.  Returns its exit status (-1 on time-out).
    int shell(const std::string& line, double seconds = 10.0);

    // The target answers the first prompt: after the power-up message on
    // the built-in machine, after a carriage return on a pdp11sim that has
    // been running in its window.
    void reach_prompt();
    // Halts a running target: Ctrl-B, or the guide's stand-in on a pty.
    void halt();

    Wiring wiring = Wiring::Builtin;
    std::unique_ptr<Scratch> scratch;
    std::unique_ptr<Tmux> tmux;
    std::string pty_path;
    int sim_window = -1;
    int runs = 0;
};

// The same cases on both wirings.
class WiredSession : public Session, public ::testing::WithParamInterface<Wiring> {
  protected:
    void SetUp() override {
        wiring = GetParam();
        Session::SetUp();
    }
};

}  // namespace e2e
