/*
 * Runs programs for tests and drives a private tmux server through its command line client. Each
 * tmux request becomes an argument list that goes through run, which blocks until the client has
 * ended and hands back its output. The waiting methods build on that: poll_until repeats a look at
 * the captured screen until a condition holds or time is up. The constructor has to bring the
 * server up first, since later calls find it by socket name, and the destructor kills it.
 */
#include "tests/common/tmux.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

// POSIX leaves the declaration of environ to the program; both spawns pass it on so children
// inherit the test's environment.
extern char** environ;

namespace testtmux {

namespace {

// The interval of every poll of the screen: each look runs a tmux client, so
// a shorter one would load the machine the programs under test run on.
constexpr int kPollMs = 100;

// The pointers lead into argv's own strings, so argv must outlive the result unchanged. The
// closing null is what exec uses to find the end.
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

// Removes blanks and carriage returns only; a trailing tab stays and counts as text.
std::string rstrip(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r'))
        s.pop_back();
    return s;
}

}  // namespace

std::string run(const std::vector<std::string>& argv, int* status) {
    int fds[2];
    if (status) *status = -1;
    if (argv.empty() || pipe(fds) != 0) return "";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // Output and error share one pipe, so an error message appears in the returned text in the
    // order it was written.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    std::vector<char*> args = c_args(argv);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent has to drop its write end before reading, or read would never see end of file and
    // the loop would hang.
    close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[4096];
        // Reads to end of file before waitpid: a child with more output than the pipe holds would
        // otherwise block on its write while the parent waited for its exit.
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
            out.append(buf, size_t(n));
    }
    close(fds[0]);
    if (rc == 0) {
        int st = 0;
        waitpid(pid, &st, 0);
        // A child killed by a signal leaves *status at the -1 set on entry.
        if (status && WIFEXITED(st)) *status = WEXITSTATUS(st);
    }
    return out;
}

bool have_program(const std::string& name) {
    int status = -1;
    // "command -v" is built into the shell, hence sh; its exit status is 0 only when the name is
    // found.
    run({"sh", "-c", "command -v " + name}, &status);
    return status == 0;
}

std::string programs_dir() {
    if (const char* bin = std::getenv("KELMO_BIN")) return bin;
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Goes up twice, past the executable's name and its directory: /b/tests/t gives /b/bin.
    return (self.parent_path().parent_path() / "bin").string();
}

// Reads to end of file without asking for the size, which matters for /proc files, as they report
// size 0. A file that can't be opened gives "".
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool poll_until(const std::function<bool()>& done, double seconds, int poll_ms) {
    const auto t0 = std::chrono::steady_clock::now();
    for (;;) {
        // The condition is tested before the clock, so the last look comes after the final sleep;
        // the call can outlast seconds by about one interval plus the time done takes.
        if (done()) return true;
        if (seconds_since(t0) > seconds) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    }
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(text);
    // A final '\n' adds no empty line: "a\r\nb\n" gives "a" and "b".
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

bool screen_has_lines(const std::string& screen, const std::vector<std::string>& lines) {
    if (lines.empty()) return true;
    const std::vector<std::string> rows = split_lines(screen);
    // Adding on the left avoids the unsigned wrap of rows.size() - lines.size() when there are
    // fewer rows than lines. With 25 rows and 3 lines the last start is row 22.
    for (size_t r = 0; r + lines.size() <= rows.size(); ++r) {
        size_t i = 0;
        while (i < lines.size() && rstrip(rows[r + i]) == rstrip(lines[i]))
            ++i;
        if (i == lines.size()) return true;
    }
    return false;
}

// ---- child processes ----------------------------------------------------------------

Child spawn_logged(const std::vector<std::string>& argv, const std::string& output_file) {
    Child c;
    c.output_file = output_file;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // Descriptor 2 duplicates 1 instead of opening the file again, so both share one file offset
    // and don't overwrite each other.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args = c_args(argv);
    if (posix_spawnp(&c.pid, args[0], &fa, nullptr, args.data(), environ) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return c;
}

std::string wait_output(const Child& child, const std::string& text, double seconds) {
    std::string out;
    poll_until(
        [&] {
            // The whole file is read anew each time, so text that arrived in several writes is
            // still found; out keeps the last reading even on timeout.
            out = read_file(child.output_file);
            return out.find(text) != std::string::npos;
        },
        seconds, 50);
    return out;
}

void stop_child(Child* child) {
    // The guard matters because kill with pid -1 signals every process it may. Setting pid to -1
    // below also makes a second call do nothing.
    if (child->pid <= 0) return;
    kill(child->pid, SIGTERM);
    int st = 0;
    waitpid(child->pid, &st, 0);
    child->pid = -1;
}

// ---- tmux ---------------------------------------------------------------------------

Tmux::Tmux(const std::filesystem::path& dir, const TmuxOptions& options) : dir_(dir) {
    // Process id plus clock reading keeps apart the servers of tests running in parallel and those
    // made one after another in a process.
    socket_ = "kelmo-test-" + std::to_string(getpid()) + "-" +
              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    // The status line goes off before the window exists, so the command
    // starts in a terminal of its final size, never in one a row short that
    // grows while the program starts.
    std::vector<std::string> a = {"tmux",        "-L",
                                  socket_,       "-f",
                                  "/dev/null",   "start-server",
                                  ";",           "set-option",
                                  "-g",          "status",
                                  "off",         ";",
                                  "new-session", "-d",
                                  "-x",          std::to_string(options.width),
                                  "-y",          std::to_string(options.height),
                                  "-c",          dir.string()};
    a.insert(a.end(), options.command.begin(), options.command.end());
    int status = -1;
    run(a, &status);
    if (status != 0) return;
    ok_ = true;
    // The pane must be the whole window (no status line).
    const std::string size = std::to_string(options.width) + "x" + std::to_string(options.height);
    if (poll_until([&] { return display("#{pane_width}x#{pane_height}") == size; }, 4.0, kPollMs))
        return;
    ok_ = false;
}

Tmux::~Tmux() {
    run({"tmux", "-L", socket_, "kill-server"});
}

std::vector<std::string> Tmux::base() const {
    return {"tmux", "-L", socket_};
}

std::string Tmux::target(int window) const {
    // ":2" means window 2 of the current session; the constructor creates just one session.
    return std::string(":").append(std::to_string(window));
}

std::string Tmux::tmux(const std::vector<std::string>& args) {
    std::vector<std::string> a = base();
    a.insert(a.end(), args.begin(), args.end());
    return run(a);
}

std::string Tmux::display(const std::string& format, int window) {
    std::string out = tmux({"display-message", "-p", "-t", target(window), format});
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

int Tmux::new_window() {
    // The index is chosen here and given to tmux as the target, so windows_ must stay in step with
    // the server. It starts at 1 because the constructor made window 0.
    const int w = windows_++;
    tmux({"new-window", "-d", "-t", target(w), "-c", dir_.string(), "env", "PS1=$ ", "TERM=xterm",
          "sh"});
    return w;
}

void Tmux::type(const std::string& text, int window) {
    // With -l tmux sends the characters themselves, so the text "Enter" is typed as five letters
    // and not pressed as a key.
    tmux({"send-keys", "-t", target(window), "-l", text});
}

void Tmux::keys(const std::vector<std::string>& names, int window) {
    std::vector<std::string> a = {"send-keys", "-t", target(window)};
    a.insert(a.end(), names.begin(), names.end());
    tmux(a);
}

void Tmux::command(const std::string& line, int window) {
    type(line, window);
    keys({"Enter"}, window);
}

std::string Tmux::processes(int window) {
    // The pane's first process leads its own session, so its pid is the session id to look for in
    // each stat file.
    const std::string leader = display("#{pane_pid}", window);
    std::string out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // Fields after the command's name, which is in parentheses: state,
        // parent, process group, session.
        const std::string stat = read_file(entry.path() / "stat");
        // The name may itself contain ')', so the last one ends it: in "42 (a) b) S 1 42 42" the
        // fields start at S. A process that ended meanwhile reads as "" and is skipped.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state, parent, group, session;
        rest >> state >> parent >> group >> session;
        if (session != leader) continue;
        std::string wchan = read_file(entry.path() / "wchan");
        std::string call = read_file(entry.path() / "syscall");
        if (!call.empty() && call.back() == '\n') call.pop_back();
        out += pid + " " + stat.substr(0, close + 1) + " " + state + " wchan " + wchan +
               " syscall " + call + "\n";
    }
    return out;
}

std::string Tmux::screen(int window) {
    return tmux({"capture-pane", "-p", "-t", target(window)});
}

std::string Tmux::screen_escaped(int window) {
    return tmux({"capture-pane", "-p", "-e", "-t", target(window)});
}

bool Tmux::wait_escaped(const std::string& text, bool present, double seconds, int window) {
    return poll_until(
        [&] { return (screen_escaped(window).find(text) != std::string::npos) == present; },
        seconds, kPollMs);
}

bool Tmux::wait_for(const std::string& text, double seconds, int window) {
    return poll_until([&] { return screen(window).find(text) != std::string::npos; }, seconds,
                      kPollMs);
}

bool Tmux::wait_gone(const std::string& text, double seconds, int window) {
    return poll_until([&] { return screen(window).find(text) == std::string::npos; }, seconds,
                      kPollMs);
}

bool Tmux::wait_lines(const std::vector<std::string>& lines, double seconds, int window) {
    return poll_until([&] { return screen_has_lines(screen(window), lines); }, seconds, kPollMs);
}

bool Tmux::settle(int quiet_ms, double seconds, int window) {
    const auto t0 = std::chrono::steady_clock::now();
    std::string last = screen(window);
    auto since = std::chrono::steady_clock::now();
    while (seconds_since(t0) < seconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        std::string now = screen(window);
        if (now != last) {
            last = now;
            // Any change restarts the quiet period. With quiet_ms 300 and looks 100 ms apart,
            // about three equal captures in a row are needed; a limit well below quiet_ms can only
            // give false.
            since = std::chrono::steady_clock::now();
        } else if (seconds_since(since) * 1000 >= quiet_ms) {
            return true;
        }
    }
    return false;
}

}  // namespace testtmux
