// kelmo end to end, as a person uses it: started from a shell in an 80 x 25
// terminal, keys typed, the screen read back.  Skipped without tmux.
#include "tests/common/tmux.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tests/console/rig.h"

namespace {

using testtmux::Child;
using testtmux::have_program;
using testtmux::programs_dir;
using testtmux::read_file;
using testtmux::spawn_logged;
using testtmux::stop_child;
using testtmux::wait_output;

// Waits until the file holds text (a log is written when kelmo gets to the
// key), at most a few seconds.
std::string wait_file(const std::filesystem::path& p, const std::string& text) {
    std::string s;
    for (int i = 0; i < 100; ++i) {
        s = read_file(p);
        if (s.find(text) != std::string::npos) break;
        usleep(50000);
    }
    return s;
}

class ConsoleTmux : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_program("tmux")) GTEST_SKIP() << "tmux is not installed";
        bin = programs_dir();
        if (!std::filesystem::exists(bin + "/kelmo")) GTEST_SKIP() << "kelmo is not built";
        char tmpl[] = "/tmp/kelmo-tmux-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        tmux = std::make_unique<testtmux::Tmux>(dir);
        ASSERT_TRUE(tmux->ok());
        ASSERT_TRUE(tmux->wait_for("$"));
    }
    void TearDown() override {
        tmux.reset();
        stop_child(&sim);
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }

    // Starts kelmo from the shell with the given environment assignments,
    // keeping the terminal settings before and after for comparison.
    void start_kelmo(const std::string& env = "", const std::string& args = "") {
        tmux->command("stty -g > stty.before; clear");
        tmux->command(env + (env.empty() ? "" : " ") + bin + "/kelmo" +
                      (args.empty() ? "" : " " + args) + "; echo EXIT=$?; stty -g > stty.after");
        ASSERT_TRUE(tmux->wait_for("ALT-eXit")) << tmux->screen();
    }

    // ALT-X: kelmo ends with status 0 and the shell is as it was.
    void leave_and_check_shell() {
        tmux->keys({"M-x"});
        ASSERT_TRUE(tmux->wait_for("EXIT=0")) << tmux->screen();
        ASSERT_TRUE(tmux->wait_for("EXIT=0\n$")) << tmux->screen();
        tmux->command("echo ok-$((40+2))");
        EXPECT_TRUE(tmux->wait_for("ok-42")) << tmux->screen();
        EXPECT_EQ(read_file(dir / "stty.after"), read_file(dir / "stty.before"))
            << "terminal settings put back";
        EXPECT_FALSE(read_file(dir / "stty.before").empty());
    }

    // Presses key until text shows, at most three times: a person presses a
    // command key again when a character got lost on the line and the
    // answer came out short.
    bool press_until(const std::string& key, const std::string& text) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            tmux->keys({key});
            if (tmux->wait_for(text, 8.0)) return true;
        }
        return false;
    }

    // The status row (the row above the key bar) once it reads text; what
    // it reads after the wait otherwise.
    std::string status_row(const std::string& text) {
        tmux->wait_for("\n" + text, 10.0);
        std::istringstream rows(tmux->screen());
        std::string row;
        for (int i = 0; i <= 23 && std::getline(rows, row); ++i) {
        }
        row.erase(row.find_last_not_of(' ') + 1);
        return row;
    }

    // Starts pdp11sim with the arguments; returns what it printed at start.
    std::string start_pdp11sim(const std::vector<std::string>& args) {
        const std::string exe = bin + "/pdp11sim";
        if (!std::filesystem::exists(exe)) return "";
        std::vector<std::string> argv = {exe};
        argv.insert(argv.end(), args.begin(), args.end());
        sim = spawn_logged(argv, (dir / "pdp11sim.out").string());
        return wait_output(sim, " baud");
    }

    std::string bin;
    std::filesystem::path dir;
    std::unique_ptr<testtmux::Tmux> tmux;
    Child sim;
};

TEST_F(ConsoleTmux, PersonAtConsoleOfBuiltInPdp11) {
    start_kelmo();
    ASSERT_TRUE(tmux->wait_for("001000\n@")) << "power-up halt sequence: " << tmux->screen();
    const std::string connected = "COM2 built-in simulated PDP-11 (22-bit, MMU)  2400 8N1";
    EXPECT_EQ(status_row(connected), connected) << tmux->screen();

    tmux->type("1000/");
    ASSERT_TRUE(tmux->wait_for("@1000/012737")) << tmux->screen();
    tmux->keys({"Enter"});
    ASSERT_TRUE(tmux->wait_for("@1000/012737\n@")) << tmux->screen();

    // The carriage return's echo has told the 11/23+'s ODT; with the log's
    // name too the row is full: the fields move closer, and no word is cut.
    const std::string logged =
        "COM2 built-in simulated PDP-11 (22-bit, MMU) 2400 8N1 log kelmo.log ODT 11/23+";
    tmux->keys({"M-l"});
    EXPECT_EQ(status_row(logged), logged);
    tmux->type("2000/");
    ASSERT_TRUE(tmux->wait_for("@2000/000240")) << tmux->screen();
    tmux->keys({"Enter"});
    ASSERT_TRUE(tmux->wait_for("@2000/000240\n@")) << tmux->screen();
    tmux->keys({"M-l"});
    const std::string log = wait_file(dir / "kelmo.log", "@\r\n");
    EXPECT_EQ(status_row(connected + "  ODT 11/23+\n"), connected + "  ODT 11/23+")
        << "the log's name goes with the log";
    EXPECT_EQ(log_body(log), "<open>2000/000240 \r\n@\r\n") << log;

    tmux->type("1056G");
    ASSERT_TRUE(tmux->wait_for("@1056G")) << tmux->screen();
    tmux->keys({"C-b"});
    EXPECT_TRUE(tmux->wait_for("@1056G\n001056\n@")) << "halted back to ODT: " << tmux->screen();

    leave_and_check_shell();
}

// The times a process has gone to sleep so far (voluntary context
// switches), -1 when /proc does not tell.
long sleeps_of(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1;
}

// 80 x 24 shows the whole screen but its blank top row.  A terminal too
// small for it shows a message instead, and takes no key but ALT-X: ALT-D
// pressed then runs neither then nor after the terminal grew.
TEST_F(ConsoleTmux, TerminalSizes) {
    tmux->tmux({"resize-window", "-t", ":0", "-x", "80", "-y", "24"});
    start_kelmo();
    ASSERT_TRUE(tmux->wait_for("001000\n@")) << tmux->screen();
    std::vector<std::string> rows = testtmux::split_lines(tmux->screen());
    ASSERT_GE(rows.size(), 24u) << tmux->screen();
    EXPECT_EQ(rows[23].rfind("ALT-Log", 0), 0u) << tmux->screen();
    EXPECT_EQ(rows[22].rfind("COM2 built-in simulated PDP-11", 0), 0u) << tmux->screen();
    EXPECT_FALSE(tmux->wait_for("make it larger", 0.5));

    tmux->tmux({"resize-window", "-t", ":0", "-x", "60", "-y", "15"});
    ASSERT_TRUE(tmux->wait_for("Please make it larger.")) << tmux->screen();
    tmux->keys({"M-d"});
    tmux->type("1000/");
    ASSERT_TRUE(tmux->settle());
    tmux->tmux({"resize-window", "-t", ":0", "-x", "80", "-y", "25"});
    ASSERT_TRUE(tmux->wait_for("ALT-eXit")) << tmux->screen();
    ASSERT_TRUE(tmux->settle());
    EXPECT_EQ(tmux->screen().find("Memory Dump"), std::string::npos) << tmux->screen();
    EXPECT_EQ(tmux->screen().find("1000/"), std::string::npos) << tmux->screen();
    leave_and_check_shell();
}

// A terminal taller than 25 rows gives the window its extra rows; the
// status row and the key bar are the terminal's last two rows, and a resize
// while kelmo runs moves them.  The window runs from row 3 (row 2 at 24
// rows, whose screen drops its top row) down to the fifth row from the
// bottom.  What the window showed before a resize is still there: the
// output row stays where it was when it still fits, else it ends the
// window, the rows above it gone into the scrollback.
TEST_F(ConsoleTmux, TallerTerminalsGiveTheWindowRows) {
    struct Case {
        const char* name;
        std::vector<int> heights;  // the terminal's rows, one resize after another
    };
    const Case cases[] = {
        {"80x24", {24}},
        {"80x25", {25}},
        {"80x40", {40}},
        {"80x30 to 80x50 and back", {30, 50, 30}},
    };
    const auto blank = [](const std::string& row) {
        return row.find_first_not_of(' ') == std::string::npos;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int marker_row = -1;  // where the last "@1000/012737" was, -1 none yet
        for (size_t step = 0; step < c.heights.size(); ++step) {
            const int h = c.heights[step];
            const int top = h == 24 ? 2 : 3;
            const int bottom = h - 5;
            SCOPED_TRACE("rows " + std::to_string(h));
            tmux->tmux({"resize-window", "-t", ":0", "-x", "80", "-y", std::to_string(h)});
            if (step == 0) {
                start_kelmo();
                ASSERT_TRUE(tmux->wait_for("001000\n@")) << tmux->screen();
            }
            ASSERT_TRUE(tmux->settle());
            std::vector<std::string> rows = testtmux::split_lines(tmux->screen());
            ASSERT_GE(rows.size(), size_t(h)) << tmux->screen();
            EXPECT_EQ(rows[h - 1].rfind("ALT-Log", 0), 0u) << tmux->screen();
            EXPECT_EQ(rows[h - 2].rfind("COM2 built-in simulated PDP-11", 0), 0u) << tmux->screen();
            for (int r = bottom + 1; r < h - 2; ++r)
                EXPECT_TRUE(blank(rows[r])) << "row " << r << ": " << tmux->screen();
            if (marker_row >= 0) {
                const int now = std::min(marker_row, bottom);
                EXPECT_EQ(rows[now].rfind("@1000/012737", 0), 0u)
                    << "row " << now << ": " << tmux->screen();
            }

            // Line ends until every row of the window holds a prompt: the
            // window is as tall as the terminal allows, and no taller.
            bool full = false;
            for (int round = 0; round < 3 && !full; ++round) {
                for (int i = top; i <= bottom + 1; ++i)
                    tmux->keys({"Enter"});
                ASSERT_TRUE(tmux->settle());
                rows = testtmux::split_lines(tmux->screen());
                ASSERT_GE(rows.size(), size_t(h)) << tmux->screen();
                full = true;
                for (int r = top; r <= bottom; ++r)
                    full = full && rows[r].rfind("@", 0) == 0;
            }
            EXPECT_TRUE(full) << tmux->screen();
            EXPECT_TRUE(blank(rows[top - 1])) << tmux->screen();
            EXPECT_TRUE(blank(rows[bottom + 1])) << tmux->screen();
            tmux->type("1000/");
            ASSERT_TRUE(tmux->wait_for("@1000/012737")) << tmux->screen();
            ASSERT_TRUE(tmux->settle());
            marker_row = bottom;
        }
        if (c.heights.size() > 1) {
            // The rows the smaller window could not keep are in the scrollback.
            tmux->keys({"M-PPage"});
            ASSERT_TRUE(tmux->wait_for("scrolled back")) << tmux->screen();
        }
        leave_and_check_shell();
    }
}

// Waiting for a key, at the ODT prompt and at the upload's question for a
// file name, kelmo sleeps until something happens: the clock's tick (18 a
// second) and the odd line event, never on a beat of its own.  (The
// question once looked for the key every millisecond.)  A busy host can
// only make the count smaller.
TEST_F(ConsoleTmux, WaitsForKeysAsleep) {
    start_kelmo();
    ASSERT_TRUE(tmux->wait_for("001000\n@")) << tmux->screen();
    const std::string shell = tmux->display("#{pane_pid}");
    const std::string found = testtmux::run({"pgrep", "-P", shell, "-x", "kelmo"});
    const pid_t pid = pid_t(std::atol(found.c_str()));
    ASSERT_GT(pid, 0) << found;
    tmux->settle();
    for (const char* where : {"at the prompt", "at the question"}) {
        if (std::string(where) == "at the question") {
            tmux->keys({"M-u"});
            ASSERT_TRUE(tmux->wait_for("command file name:")) << tmux->screen();
            tmux->settle();
        }
        const long before = sleeps_of(pid);
        ASSERT_GE(before, 0);
        sleep(2);
        EXPECT_LT(sleeps_of(pid) - before, 150) << "sleeps in 2 s " << where;
    }
    tmux->keys({"Escape"});
    leave_and_check_shell();
}

// The ODT commands from their keys, checked on the screen and in the log.
TEST_F(ConsoleTmux, CommandKeysOnBuiltInPdp11) {
    std::ofstream(dir / "prog.txt") << "; two words\n010000/000123\n000456\n";
    start_kelmo();
    ASSERT_TRUE(tmux->wait_for("001000\n@")) << tmux->screen();
    tmux->keys({"M-l"});

    tmux->type("1000/");
    ASSERT_TRUE(tmux->wait_for("@1000/012737")) << tmux->screen();
    ASSERT_TRUE(press_until("M-d", "00001046  ")) << tmux->screen();
    EXPECT_NE(tmux->screen().find("00001012  012701"), std::string::npos) << tmux->screen();

    tmux->keys({"M-m"});
    ASSERT_TRUE(tmux->wait_for("Macro Disassembly: 00001000")) << tmux->screen();
    tmux->settle();
    tmux->keys({"M-m"});
    ASSERT_TRUE(tmux->wait_for("Macro Disassembly: 000010")) << tmux->screen();
    tmux->settle();

    ASSERT_TRUE(press_until("M-r", "\nR7/")) << tmux->screen();
    ASSERT_TRUE(tmux->wait_for("RS/")) << tmux->screen();
    tmux->settle();

    tmux->keys({"M-u"});
    ASSERT_TRUE(tmux->wait_for("command file name:")) << tmux->screen();
    tmux->type("prog.txt");
    tmux->keys({"Enter"});
    tmux->settle();
    tmux->type("10002/");
    ASSERT_TRUE(tmux->wait_for("@10002/000456")) << "uploaded: " << tmux->screen();
    tmux->keys({"Enter"});
    tmux->settle();
    tmux->keys({"M-l"});

    const std::string log = wait_file(dir / "kelmo.log", "@10002/000456 \r\n@\r\n");
    EXPECT_NE(log.find("Memory Dump: 001000\r\n00001000  012737\r\n"), std::string::npos) << log;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m,
                                  std::regex("Macro Disassembly: 00001000\r\n"
                                             "(.|\r|\n)*Macro Disassembly: ([0-7]{8})")))
        << log;
    EXPECT_GT(std::stoul(m[2].str(), nullptr, 8), 01000ul) << "the second ALT-M continues";
    EXPECT_NE(log.find("Registers:\r\nR0/"), std::string::npos) << log;
    EXPECT_NE(log.find("\r\nR7/"), std::string::npos) << log;
    EXPECT_NE(log.find("10000/010000 123\r\n010002/010002 456\r\n"), std::string::npos)
        << "the upload's dialogue\n"
        << log;
    leave_and_check_shell();
}

TEST_F(ConsoleTmux, WiredToPdp11simOnPseudoTerminal) {
    const std::string out = start_pdp11sim({"--pty"});
    if (out.empty()) GTEST_SKIP() << "pdp11sim is not built";
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("console on (/dev/[^\\s]+)"))) << out;
    // --device and --baud as picocom users type them.
    start_kelmo("", "--device " + m[1].str() + " --baud 9600");
    const std::string connected = "COM2 " + m[1].str() + "  9600 8N1";
    EXPECT_EQ(status_row(connected), connected) << tmux->screen();
    tmux->keys({"Enter"});
    ASSERT_TRUE(tmux->wait_for("@")) << tmux->screen();
    tmux->type("1000/");
    ASSERT_TRUE(tmux->wait_for("@1000/012737")) << tmux->screen();
    tmux->keys({"Enter"});
    ASSERT_TRUE(tmux->wait_for("@1000/012737\n@")) << tmux->screen();
    leave_and_check_shell();
}

// console.ini moves kelmo to COM1, where only the built-in PDP-11 is, while
// the real line is wired to COM2: the status row says so, and so does
// standard error (shown below the screen once kelmo ends).
TEST_F(ConsoleTmux, PortWithNothingRealWhileADeviceIsWiredElsewhere) {
    const std::string out = start_pdp11sim({"--pty"});
    if (out.empty()) GTEST_SKIP() << "pdp11sim is not built";
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("console on (/dev/[^\\s]+)"))) << out;
    std::ofstream(dir / "console.ini") << "port 0\n";
    start_kelmo("KELMO_COM2=" + m[1].str());
    const std::string warning = "talking on COM1 (built-in simulated PDP-11 (22-bit, MMU)), but " +
                                m[1].str() + " is wired to COM2";
    // Too long for the row: cut there after a word, and whole in the window.
    const std::string row = status_row("talking on COM1");
    ASSERT_GE(row.size(), 4u) << tmux->screen();
    EXPECT_EQ(row.substr(row.size() - 4), " ...") << row;
    EXPECT_EQ(warning.rfind(row.substr(0, row.size() - 4) + " ", 0), 0u) << row;
    // Wrapped at a blank: compare without blanks and line ends.
    auto packed = [](std::string text) {
        text.erase(
            std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\n'; }),
            text.end());
        return text;
    };
    EXPECT_NE(packed(tmux->screen()).find(packed(warning)), std::string::npos) << tmux->screen();
    tmux->keys({"M-x"});
    ASSERT_TRUE(tmux->wait_for("EXIT=0")) << tmux->screen();
    // The line is longer than the window is wide: compare it unwrapped.
    std::string shell = tmux->screen();
    shell.erase(std::remove(shell.begin(), shell.end(), '\n'), shell.end());
    EXPECT_NE(shell.find("kelmo: " + warning + "EXIT=0"), std::string::npos) << tmux->screen();
}

// A PDP-11 that does not answer (a pseudo-terminal nobody has opened): the
// status row says so with what to check, and ESC stops a command at once.
TEST_F(ConsoleTmux, SilentPdp11GetsNoAnswerOnTheStatusRow) {
    start_kelmo("KELMO_COM2=pty");
    EXPECT_NE(status_row("COM2 pty /dev/").find("COM2 pty /dev/"), std::string::npos)
        << tmux->screen();
    tmux->keys({"M-r"});
    const std::string no_answer =
        "no answer from the PDP-11: halted at the @ prompt? 2400 8N1 right? cable?";
    EXPECT_EQ(status_row(no_answer), no_answer) << tmux->screen();
    EXPECT_EQ(tmux->screen().find("Registers:"), std::string::npos) << tmux->screen();
    // ESC right after ALT-D: the dump gives up without waiting for ODT.
    tmux->keys({"M-d", "Escape"});
    EXPECT_EQ(status_row("ALT-D stopped with ESC"), "ALT-D stopped with ESC") << tmux->screen();
    leave_and_check_shell();
}

// ESC and then a letter at a person's pace is the ALT command; it does not
// send the letter to the PDP-11.
TEST_F(ConsoleTmux, EscThenLetterIsTheAltCommand) {
    start_kelmo();
    ASSERT_TRUE(tmux->wait_for("001000\n@")) << tmux->screen();
    tmux->keys({"Escape"});
    usleep(400000);
    tmux->type("r");
    EXPECT_TRUE(tmux->wait_for("Registers:")) << tmux->screen();
    ASSERT_TRUE(tmux->wait_for("RS/")) << tmux->screen();
    tmux->settle();
    leave_and_check_shell();
}

// TERM, HUP and QUIT end kelmo with the terminal put back, and what the
// shell prints next comes below the kelmo screen, not over it.
TEST_F(ConsoleTmux, SignalsPutTheTerminalBackBelowTheScreen) {
    for (const int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sig);
        start_kelmo();
        ASSERT_TRUE(tmux->wait_for("001000\n@")) << tmux->screen();
        const std::string shell = tmux->display("#{pane_pid}");
        std::string child;
        testtmux::poll_until(
            [&] {
                child = read_file("/proc/" + shell + "/task/" + shell + "/children");
                return !child.empty();
            },
            10.0);
        ASSERT_FALSE(child.empty());
        ASSERT_EQ(kill(pid_t(std::stol(child)), sig), 0);
        ASSERT_TRUE(tmux->wait_for("EXIT=" + std::to_string(128 + sig))) << tmux->screen();
        ASSERT_TRUE(
            testtmux::poll_until([&] { return !read_file(dir / "stty.after").empty(); }, 10.0));
        EXPECT_EQ(read_file(dir / "stty.after"), read_file(dir / "stty.before"))
            << "terminal settings put back";
        const std::vector<std::string> rows = testtmux::split_lines(tmux->screen());
        int bar = -1, exit_row = -1;
        for (int r = 0; r < int(rows.size()); ++r) {
            if (rows[r].rfind("ALT-Log", 0) == 0) bar = r;
            if (rows[r].rfind("EXIT=", 0) == 0) exit_row = r;
        }
        EXPECT_GE(bar, 0) << tmux->screen();
        EXPECT_GT(exit_row, bar) << "the shell's output below the key bar\n" << tmux->screen();
        std::filesystem::remove(dir / "stty.after");
    }
}

TEST_F(ConsoleTmux, WiredToPdp11simOnTcp) {
    const std::string out = start_pdp11sim({"--tcp", "0", "--baud", "9600"});
    if (out.empty()) GTEST_SKIP() << "pdp11sim is not built";
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("console on 127\\.0\\.0\\.1:([0-9]+)")))
        << out;
    std::ofstream(dir / "console.ini") << "port 1\nbaud 9600\nirq 3\n";
    start_kelmo("KELMO_COM2=tcp:127.0.0.1:" + m[1].str());
    const std::string connected = "COM2 tcp 127.0.0.1:" + m[1].str() + "  9600 8N1";
    EXPECT_EQ(status_row(connected), connected) << tmux->screen();
    tmux->keys({"Enter"});
    ASSERT_TRUE(tmux->wait_for("@")) << tmux->screen();
    tmux->type("1000/");
    ASSERT_TRUE(tmux->wait_for("@1000/012737")) << tmux->screen();
    tmux->keys({"Enter"});
    ASSERT_TRUE(tmux->wait_for("@1000/012737\n@")) << tmux->screen();
    tmux->type("1056G");
    ASSERT_TRUE(tmux->wait_for("@1056G")) << tmux->screen();
    tmux->keys({"C-b"});
    EXPECT_TRUE(tmux->wait_for("@1056G\n001056\n@"))
        << "a break over telnet halts it: " << tmux->screen();
    leave_and_check_shell();
}

}  // namespace
