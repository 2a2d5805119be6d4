// The screen and keyboard on a real terminal: the demo program runs in a
// tmux pane of 80 x 25, keys go in with send-keys, and the pane's contents
// are read back with capture-pane.  Afterwards the shell in the pane must
// work as before (same terminal settings, echo).
#include "tests/common/tmux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using testtmux::read_file;

// One pane line as characters, so that columns count characters, not bytes.
std::u32string decode(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? b : b & (0x7F >> n);
        for (int k = 1; k < n && i + k < s.size(); ++k)
            cp = cp << 6 | (s[i + k] & 0x3F);
        out.push_back(cp);
        i += size_t(n);
    }
    return out;
}

std::u32string u32(const char* utf8) {
    return decode(utf8);
}

class screen_tmux : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testtmux::have_program("tmux")) GTEST_SKIP() << "tmux is not installed";
        const char* bin = std::getenv("KELMO_BIN");
        ASSERT_NE(bin, nullptr) << "KELMO_BIN not set";
        demo_ = std::string(bin) + "/screen_demo";
        ASSERT_EQ(access(demo_.c_str(), X_OK), 0) << demo_;
        char dir[] = "/tmp/kelmo-screen-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        testtmux::TmuxOptions options;
        options.width = cols_;
        options.height = rows_;
        options.command = {"sh"};
        tmux_ = std::make_unique<testtmux::Tmux>(dir_, options);
        ASSERT_TRUE(tmux_->ok());
    }
    void TearDown() override {
        tmux_.reset();
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

    void type_line(const std::string& text) { tmux_->command(text); }
    void keys(const std::vector<std::string>& names) { tmux_->keys(names); }

    std::vector<std::u32string> pane() {
        std::vector<std::u32string> rows;
        std::stringstream ss(tmux_->screen());
        std::string line;
        while (std::getline(ss, line))
            rows.push_back(decode(line));
        rows.resize(25);
        return rows;
    }
    bool pane_has(const std::u32string& s) {
        for (const auto& r : pane()) {
            if (r.find(s) != std::u32string::npos) return true;
        }
        return false;
    }
    // Waits (up to 10 s) until the pane shows s.
    bool wait_for(const char* s) {
        for (int i = 0; i < 200; ++i) {
            if (pane_has(u32(s))) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Waits until the pane's foreground program is the shell again, so that
    // what is typed next reaches it.
    bool wait_for_shell() {
        for (int i = 0; i < 200; ++i) {
            std::string cmd = tmux_->display("#{pane_current_command}");
            if (cmd.find("screen_demo") == std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool wait_for_file(const std::string& path) {
        for (int i = 0; i < 200; ++i) {
            struct stat st;
            if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::string demo_, dir_;
    std::unique_ptr<testtmux::Tmux> tmux_;
    int cols_ = 80, rows_ = 25;
};

char32_t at(const std::vector<std::u32string>& rows, int r, int c) {
    return size_t(c) < rows[size_t(r)].size() ? rows[size_t(r)][size_t(c)] : U' ';
}

std::u32string span(const std::vector<std::u32string>& rows, int r, int c, int n) {
    std::u32string s;
    for (int i = 0; i < n; ++i)
        s.push_back(at(rows, r, c + i));
    return s;
}

TEST_F(screen_tmux, FrameTitleKeyBarKeysAndTheShellAfterwards) {
    type_line("stty -g > " + dir_ + "/before; clear");
    ASSERT_TRUE(wait_for_file(dir_ + "/before"));

    type_line(demo_);
    ASSERT_TRUE(wait_for("Screen test")) << "the demo did not draw";
    std::vector<std::u32string> rows = pane();

    // Frame from (5, 10) to (15, 69), double lines.
    EXPECT_EQ(at(rows, 5, 10), U'╔');
    EXPECT_EQ(at(rows, 5, 11), U'═');
    EXPECT_EQ(at(rows, 5, 69), U'╗');
    EXPECT_EQ(at(rows, 15, 10), U'╚');
    EXPECT_EQ(at(rows, 15, 69), U'╝');
    for (int r = 6; r <= 14; ++r) {
        EXPECT_EQ(at(rows, r, 10), U'║') << r;
        EXPECT_EQ(at(rows, r, 69), U'║') << r;
    }
    // Title centred: width 60, 13 characters, from column 10 + 23.
    EXPECT_EQ(span(rows, 5, 33, 13), u32(" Screen test "));
    EXPECT_EQ(at(rows, 5, 32), U'═');
    EXPECT_EQ(span(rows, 7, 13, 14), u32("Keys show here"));
    // The console's key bar on the bottom row.
    const char* labels[] = {"ALT-Log",  "ALT-Dump",   "ALT-Macro",
                            "ALT-Regs", "ALT-Upload", "ALT-eXit"};
    const int cols[] = {0, 11, 23, 36, 48, 62};
    for (int i = 0; i < 6; ++i) {
        std::u32string l = u32(labels[i]);
        EXPECT_EQ(span(rows, 24, cols[i], int(l.size())), l) << labels[i];
    }
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ(span(rows, r, 0, 80), std::u32string(80, U' ')) << r;

    // Keys through tmux arrive as BIOS key codes; Ctrl-C is a key too.
    keys({"F1", "M-l", "C-c", "Up"});
    ASSERT_TRUE(wait_for("key 4800"));
    rows = pane();
    EXPECT_EQ(span(rows, 9, 13, 8), u32("key 3B00"));
    EXPECT_EQ(span(rows, 10, 13, 8), u32("key 2600"));
    EXPECT_EQ(span(rows, 11, 13, 8), u32("key 2E03"));
    EXPECT_EQ(span(rows, 12, 13, 8), u32("key 4800"));

    // ALT-X ends it; the shell then runs commands, echoes what is typed
    // and has the terminal settings it had before.
    keys({"M-x"});
    ASSERT_TRUE(wait_for_shell()) << "the demo did not end";
    type_line("stty -g > " + dir_ + "/after; echo done-$((6*7))");
    ASSERT_TRUE(wait_for("done-42")) << "the shell did not come back";
    EXPECT_TRUE(pane_has(u32("echo done-$((6*7))")));  // typed text echoed
    ASSERT_TRUE(wait_for_file(dir_ + "/after"));
    EXPECT_EQ(read_file(dir_ + "/after"), read_file(dir_ + "/before"));
    // What the program left on the screen stays (no alternate screen).
    EXPECT_TRUE(pane_has(u32("ALT-Log    ALT-Dump")));
    EXPECT_TRUE(pane_has(u32("╚═════")));
}

TEST_F(screen_tmux, TerminationSignalPutsTheTerminalBack) {
    type_line("stty -g > " + dir_ + "/before; clear");
    ASSERT_TRUE(wait_for_file(dir_ + "/before"));
    type_line(demo_ + "; stty -g > " + dir_ + "/after");
    ASSERT_TRUE(wait_for("Screen test"));
    // The demo is the shell's child in the pane.
    const std::string shell = tmux_->display("#{pane_pid}");
    std::string child = read_file("/proc/" + shell + "/task/" + shell + "/children");
    ASSERT_FALSE(child.empty());
    ASSERT_EQ(kill(pid_t(std::stol(child)), SIGTERM), 0);
    ASSERT_TRUE(wait_for_file(dir_ + "/after"));
    EXPECT_EQ(read_file(dir_ + "/after"), read_file(dir_ + "/before"));
}

class screen_tmux_small : public screen_tmux {
  protected:
    void SetUp() override {
        cols_ = 60;
        rows_ = 20;
        screen_tmux::SetUp();
    }
};

TEST_F(screen_tmux_small, TooSmallTerminalGetsAMessageThenTheScreen) {
    type_line(demo_);
    ASSERT_TRUE(wait_for("The screen needs 80 x 24 characters;"));
    EXPECT_TRUE(pane_has(u32("this terminal has 60 x 20.")));
    tmux_->tmux({"resize-window", "-t", ":0", "-x", "80", "-y", "25"});
    ASSERT_TRUE(wait_for("Screen test"));
    std::vector<std::u32string> rows = pane();
    EXPECT_EQ(span(rows, 24, 0, 7), u32("ALT-Log"));
    EXPECT_EQ(at(rows, 5, 10), U'╔');
    EXPECT_FALSE(pane_has(u32("The screen needs")));
    keys({"M-x"});
    EXPECT_TRUE(wait_for_shell());
}

}  // namespace
