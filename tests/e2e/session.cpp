#include "tests/e2e/session.h"

#include <chrono>
#include <regex>
#include <thread>

namespace e2e {

namespace {

// Polls the screen of window for pattern; the first group of the match, or
// "" when it did not appear within seconds.
std::string wait_match(Tmux& tmux, const std::string& pattern, double seconds, int window = 0) {
    const std::regex re(pattern);
    const auto t0 = std::chrono::steady_clock::now();
    for (;;) {
        const std::string s = tmux.screen(window);
        std::smatch m;
        if (std::regex_search(s, m, re)) return m.size() > 1 ? m[1].str() : m[0].str();
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() > seconds)
            return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

std::string wiring_name(const ::testing::TestParamInfo<Wiring>& info) {
    return info.param == Wiring::Builtin ? "BuiltinSim" : "Pdp11simOnPty";
}

void PrintTo(Wiring wiring, std::ostream* os) {
    *os << (wiring == Wiring::Builtin ? "built-in simulated PDP-11" : "pdp11sim on a pty");
}

void Session::SetUp() {
    if (!have_program("tmux")) GTEST_SKIP() << "tmux is not installed";
    const std::string bin = programs_dir();
    for (const char* prog : {"kelmo", "pdp11sim", "framlet", "vostix"})
        ASSERT_TRUE(std::filesystem::exists(bin + "/" + prog))
            << prog << " is not built in " << bin;
    scratch = std::make_unique<Scratch>();
    ASSERT_FALSE(scratch->path().empty());
    tmux = std::make_unique<Tmux>(scratch->path());
    ASSERT_TRUE(tmux->ok()) << "tmux could not give an 80 x 25 terminal";
    ASSERT_TRUE(tmux->wait_for("$")) << tmux->screen();
    ASSERT_EQ(shell(kGuidePath), 0) << tmux->screen();
    if (wiring == Wiring::Pty) {
        pty_path = start_pdp11sim_pty();
        ASSERT_FALSE(pty_path.empty()) << "pdp11sim printed no pseudo-terminal:\n"
                                       << tmux->screen(sim_window);
    }
}

void Session::TearDown() {
    if (tmux && sim_window >= 0) stop_pdp11sim();
    tmux.reset();
    scratch.reset();
}

std::string Session::start_pdp11sim_pty(const char* command) {
    sim_window = tmux->new_window();
    tmux->command(kGuidePath, sim_window);
    tmux->command(command, sim_window);
    return wait_match(*tmux, "console on (/dev/pts/[0-9]+)", 10, sim_window);
}

void Session::stop_pdp11sim() {
    const int w = sim_window;
    sim_window = -1;
    tmux->keys({"C-c"}, w);
    // The shell abandons the rest of the line with pdp11sim; its prompt
    // after the ^C shows that pdp11sim has ended.
    const std::string ended = wait_match(*tmux, "\\^C\\s*(\\n\\$)", 5, w);
    EXPECT_FALSE(ended.empty()) << "pdp11sim did not end on Ctrl-C:\n" << tmux->screen(w);
}

std::string Session::kelmo(const std::string& args) const {
    std::string cmd = wiring == Wiring::Pty ? replace_all(kGuideKelmoPty, "/dev/pts/N", pty_path)
                                            : std::string(kGuideKelmo);
    return args.empty() ? cmd : cmd + " " + args;
}

void Session::start(const std::string& command, bool interactive) {
    ++runs;
    tmux->command("stty -a > stty.before; clear; " + command + "; echo EXIT-" +
                  std::to_string(runs) + "=$?");
    if (interactive) {
        ASSERT_TRUE(tmux->wait_for("ALT-eXit", 15)) << tmux->screen();
    }
}

void Session::finish(int status, double seconds) {
    const std::string tag = "EXIT-" + std::to_string(runs) + "=";
    const std::string got = wait_match(*tmux, tag + "([0-9]+)", seconds);
    ASSERT_FALSE(got.empty()) << "kelmo did not end:\n" << tmux->screen();
    EXPECT_EQ(got, std::to_string(status)) << "exit status\n" << tmux->screen();

    // The same pane, at once: what is typed is echoed and runs, and the
    // settings are those from before kelmo.
    const std::string typed = "stty -a > stty.after; echo back-$((6*7))";
    tmux->command(typed);
    EXPECT_TRUE(tmux->wait_for("$ " + typed, 5)) << "the shell does not echo:\n" << tmux->screen();
    EXPECT_TRUE(tmux->wait_for("\nback-42\n", 5)) << tmux->screen();
    const std::string before = read_file(scratch->path() / "stty.before");
    const std::string after = wait_file(scratch->path() / "stty.after", "\n", 5);
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(after, before) << "terminal settings not put back";
}

void Session::leave() {
    tmux->keys({"M-x"});
    finish(0);
}

int Session::shell(const std::string& line, double seconds) {
    ++runs;
    const std::string tag = "DONE-" + std::to_string(runs) + "=";
    tmux->command(line + "; echo " + tag + "$?");
    const std::string got = wait_match(*tmux, tag + "([0-9]+)", seconds);
    return got.empty() ? -1 : std::stoi(got);
}

void Session::reach_prompt() {
    if (sim_window < 0) {
        ASSERT_TRUE(tmux->wait_lines({"001000", "@"})) << "power-up message:\n" << tmux->screen();
    } else {
        // What pdp11sim said before kelmo came (its power-up message) may
        // still be on its way: the prompt that answers this carriage return
        // is the last line once the screen is still.
        tmux->keys({"Enter"});
        ASSERT_TRUE(tmux->wait_for("\n@")) << tmux->screen();
        ASSERT_TRUE(tmux->settle(300, 5)) << tmux->screen();
        ASSERT_TRUE(last_line_is(tmux->screen(), "@")) << tmux->screen();
    }
}

void Session::halt() {
    // A pseudo-terminal carries no break: there pdp11sim takes a NUL
    // (--break-char 0) for one, and kelmo sends F1 as a NUL.
    tmux->keys({sim_window >= 0 && wiring == Wiring::Pty ? "F1" : "C-b"});
}

}  // namespace e2e
