/*
 * Drives a terminal program under tmux and runs helper processes for console tests. Each session
 * operation is a separate tmux client run through run_program and aimed at one server by the
 * socket name kept in the session, so the constructor must succeed before keys or screens mean
 * anything. Waiting is done by polling, either the captured screen or a child's output file,
 * against a steady clock. Long-running children go through spawn_logged, wait_output and
 * stop_child instead, because run_program returns only after output ends.
 */
#include "tests/console/tmux_session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

// The pointers refer into argv's own strings, so argv must outlive the result and stay unchanged.
// The closing null marks the end of the list for posix_spawnp.
std::vector<char*> c_args(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const std::string& a : argv)
        out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

std::string run_program(const std::vector<std::string>& argv, int* status) {
    int fds[2];
    if (pipe(fds) != 0) return "";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    pid_t pid = -1;
    std::vector<char*> args = c_args(argv);
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's copy of the write end must go before reading, or read would never report end of
    // file.
    close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
            out.append(buf, size_t(n));
    }
    close(fds[0]);
    int st = -1;
    // Waiting comes after the pipe is drained; a child blocked on a full pipe could otherwise
    // never exit.
    if (rc == 0) waitpid(pid, &st, 0);
    // A child ended by a signal gives -1, the same as one that could not be started.
    if (status) *status = rc == 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

bool have_program(const std::string& name) {
    int status = -1;
    run_program({"sh", "-c", "command -v " + name}, &status);
    return status == 0;
}

std::string programs_dir() {
    if (const char* bin = std::getenv("KELMO_BIN")) return bin;
    std::error_code ec;
    // Two parents up, then bin: /b/tests/t gives /b/bin.
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path() / "bin").string();
}

TmuxSession::TmuxSession(const std::string& dir) {
    socket_ = "kelmo-console-" + std::to_string(getpid()) + "-" +
              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    int status = -1;
    run_program({"tmux", "-L", socket_, "-f", "/dev/null", "new-session", "-d", "-x", "80", "-y",
                 "25", "-c", dir, "env", "PS1=$ ", "TERM=xterm", "sh"},
                &status);
    ok_ = status == 0;
    // Without the status line the shell gets all 25 rows.
    if (ok_) run_program({"tmux", "-L", socket_, "set-option", "-g", "status", "off"});
}

TmuxSession::~TmuxSession() {
    if (ok_) run_program({"tmux", "-L", socket_, "kill-server"});
}

void TmuxSession::type(const std::string& text) {
    // With -l, text such as "Enter" is typed letter by letter rather than taken as a key name.
    run_program({"tmux", "-L", socket_, "send-keys", "-l", text});
}

void TmuxSession::keys(const std::vector<std::string>& names) {
    std::vector<std::string> argv = {"tmux", "-L", socket_, "send-keys"};
    argv.insert(argv.end(), names.begin(), names.end());
    run_program(argv);
}

std::string TmuxSession::screen() {
    return run_program({"tmux", "-L", socket_, "capture-pane", "-p"});
}

bool TmuxSession::wait_for(const std::string& text, double seconds) {
    const auto t0 = std::chrono::steady_clock::now();
    for (;;) {
        if (screen().find(text) != std::string::npos) return true;
        // The limit is tested after the look, so even a limit of 0 reads the screen once.
        if (seconds_since(t0) > seconds) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void TmuxSession::settle(int quiet_ms, double seconds) {
    const auto t0 = std::chrono::steady_clock::now();
    std::string last = screen();
    auto since = std::chrono::steady_clock::now();
    while (seconds_since(t0) < seconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::string now = screen();
        if (now != last) {
            last = now;
            // Any change restarts the quiet period; with quiet_ms 300, a change at 250 ms means
            // waiting 300 ms more from there.
            since = std::chrono::steady_clock::now();
        } else if (seconds_since(since) * 1000 >= quiet_ms) {
            return;
        }
    }
}

Child spawn_logged(const std::vector<std::string>& argv, const std::string& output_file) {
    Child c;
    c.output_file = output_file;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // Descriptor 1 must already be the file here; sharing one open file keeps output and errors
    // from overwriting each other.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args = c_args(argv);
    if (posix_spawnp(&c.pid, args[0], &fa, nullptr, args.data(), environ) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return c;
}

std::string wait_output(const Child& child, const std::string& text, double seconds) {
    const auto t0 = std::chrono::steady_clock::now();
    for (;;) {
        std::ifstream in(child.output_file);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string out = ss.str();
        // Returns the text on timeout too, so callers must check whether it holds what they
        // wanted.
        if (out.find(text) != std::string::npos || seconds_since(t0) > seconds) return out;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void stop_child(Child* child) {
    // kill treats 0 and negative pids as groups of processes, so a child that never started is
    // skipped. Resetting pid below makes a second call do nothing.
    if (child->pid <= 0) return;
    kill(child->pid, SIGTERM);
    int st = 0;
    waitpid(child->pid, &st, 0);
    child->pid = -1;
}
