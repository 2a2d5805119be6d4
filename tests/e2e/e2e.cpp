#include "tests/e2e/e2e.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace e2e {

namespace {

// The interval of every poll: each look at the screen runs a tmux client, so
// a shorter one would load the machine the programs under test run on.
constexpr int kPollMs = 100;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void pause_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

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
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
            out.append(buf, size_t(n));
    }
    close(fds[0]);
    if (rc == 0) {
        int st = 0;
        waitpid(pid, &st, 0);
        if (status && WIFEXITED(st)) *status = WEXITSTATUS(st);
    }
    return out;
}

bool have_program(const std::string& name) {
    int status = -1;
    run({"sh", "-c", "command -v " + name}, &status);
    return status == 0;
}

std::string programs_dir() {
    if (const char* bin = std::getenv("KELMO_BIN")) return bin;
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path() / "bin").string();
}

std::filesystem::path source_dir() {
    if (const char* src = std::getenv("KELMO_SRC")) return src;
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

std::string wait_file(const std::filesystem::path& p, const std::string& text, double seconds) {
    const auto t0 = std::chrono::steady_clock::now();
    for (;;) {
        std::string s = read_file(p);
        if (s.find(text) != std::string::npos || seconds_since(t0) > seconds) return s;
        pause_ms(kPollMs);
    }
}

// ---- scratch directory ---------------------------------------------------------------

Scratch::Scratch() {
    char tmpl[] = "/tmp/kelmo-e2e-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    std::error_code ec;
    std::filesystem::create_directories(dir_ / "build", ec);
    std::filesystem::create_directory_symlink(programs_dir(), dir_ / "build" / "bin", ec);
    std::filesystem::create_directories(dir_ / "data", ec);
    std::filesystem::copy_file(source_dir() / "data" / "device.db", dir_ / "data" / "device.db",
                               ec);
}

Scratch::~Scratch() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

// ---- tmux ---------------------------------------------------------------------------

Tmux::Tmux(const std::filesystem::path& dir) : dir_(dir) {
    socket_ = "kelmo-e2e-" + std::to_string(getpid()) + "-" +
              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    int status = -1;
    run({"tmux", "-L", socket_,      "-f", "/dev/null",  "new-session", "-d",     "-x",
         "80",   "-y", "25",         "-c", dir.string(), "env",         "PS1=$ ", "TERM=xterm",
         "sh",   ";",  "set-option", "-g", "status",     "off"},
        &status);
    if (status != 0) return;
    ok_ = true;
    // The pane must be the whole 80 x 25 (no status line).
    for (int i = 0; i < 40; ++i) {
        if (run({"tmux", "-L", socket_, "display-message", "-p", "-t", target(0),
                 "#{pane_width}x#{pane_height}"}) == "80x25\n")
            return;
        pause_ms(kPollMs);
    }
    ok_ = false;
}

Tmux::~Tmux() {
    run({"tmux", "-L", socket_, "kill-server"});
}

std::vector<std::string> Tmux::base() const {
    return {"tmux", "-L", socket_};
}

std::string Tmux::target(int window) const {
    return ":" + std::to_string(window);
}

int Tmux::new_window() {
    const int w = windows_++;
    std::vector<std::string> a = base();
    a.insert(a.end(), {"new-window", "-d", "-t", target(w), "-c", dir_.string(), "env", "PS1=$ ",
                       "TERM=xterm", "sh"});
    run(a);
    return w;
}

void Tmux::type(const std::string& text, int window) {
    std::vector<std::string> a = base();
    a.insert(a.end(), {"send-keys", "-t", target(window), "-l", text});
    run(a);
}

void Tmux::keys(const std::vector<std::string>& names, int window) {
    std::vector<std::string> a = base();
    a.insert(a.end(), {"send-keys", "-t", target(window)});
    a.insert(a.end(), names.begin(), names.end());
    run(a);
}

void Tmux::command(const std::string& line, int window) {
    type(line, window);
    keys({"Enter"}, window);
}

std::string Tmux::screen(int window) {
    std::vector<std::string> a = base();
    a.insert(a.end(), {"capture-pane", "-p", "-t", target(window)});
    return run(a);
}

std::string Tmux::screen_escaped(int window) {
    std::vector<std::string> a = base();
    a.insert(a.end(), {"capture-pane", "-p", "-e", "-t", target(window)});
    return run(a);
}

bool Tmux::wait_escaped(const std::string& text, bool present, double seconds, int window) {
    const auto t0 = std::chrono::steady_clock::now();
    for (;;) {
        if ((screen_escaped(window).find(text) != std::string::npos) == present) return true;
        if (seconds_since(t0) > seconds) return false;
        pause_ms(kPollMs);
    }
}

bool Tmux::wait_for(const std::string& text, double seconds, int window) {
    const auto t0 = std::chrono::steady_clock::now();
    for (;;) {
        if (screen(window).find(text) != std::string::npos) return true;
        if (seconds_since(t0) > seconds) return false;
        pause_ms(kPollMs);
    }
}

bool Tmux::wait_gone(const std::string& text, double seconds, int window) {
    const auto t0 = std::chrono::steady_clock::now();
    for (;;) {
        if (screen(window).find(text) == std::string::npos) return true;
        if (seconds_since(t0) > seconds) return false;
        pause_ms(kPollMs);
    }
}

bool Tmux::wait_lines(const std::vector<std::string>& lines, double seconds, int window) {
    const auto t0 = std::chrono::steady_clock::now();
    for (;;) {
        if (screen_has_lines(screen(window), lines)) return true;
        if (seconds_since(t0) > seconds) return false;
        pause_ms(kPollMs);
    }
}

bool Tmux::settle(int quiet_ms, double seconds, int window) {
    const auto t0 = std::chrono::steady_clock::now();
    std::string last = screen(window);
    auto since = std::chrono::steady_clock::now();
    while (seconds_since(t0) < seconds) {
        pause_ms(kPollMs);
        std::string now = screen(window);
        if (now != last) {
            last = now;
            since = std::chrono::steady_clock::now();
        } else if (seconds_since(since) * 1000 >= quiet_ms) {
            return true;
        }
    }
    return false;
}

bool last_line_is(const std::string& screen, const std::string& line) {
    std::vector<std::string> rows = split_lines(screen);
    while (!rows.empty() &&
           (rstrip(rows.back()).empty() || rows.back().find("ALT-eXit") != std::string::npos))
        rows.pop_back();
    return !rows.empty() && rstrip(rows.back()) == rstrip(line);
}

bool screen_has_lines(const std::string& screen, const std::vector<std::string>& lines) {
    if (lines.empty()) return true;
    const std::vector<std::string> rows = split_lines(screen);
    for (size_t r = 0; r + lines.size() <= rows.size(); ++r) {
        size_t i = 0;
        while (i < lines.size() && rstrip(rows[r + i]) == rstrip(lines[i]))
            ++i;
        if (i == lines.size()) return true;
    }
    return false;
}

std::string list_diff(const std::vector<std::string>& want, const std::vector<std::string>& got) {
    if (want == got) return "";
    const std::set<std::string> w(want.begin(), want.end()), g(got.begin(), got.end());
    std::string missing, extra;
    int n_missing = 0, n_extra = 0;
    for (const std::string& s : want)
        if (!g.count(s) && ++n_missing <= 16) missing += " " + s;
    for (const std::string& s : got)
        if (!w.count(s) && ++n_extra <= 16) extra += " " + s;
    return std::to_string(want.size()) + " lines wanted, " + std::to_string(got.size()) + " got; " +
           std::to_string(n_missing) + " missing:" + missing + "; " + std::to_string(n_extra) +
           " not wanted:" + extra + (n_missing == 0 && n_extra == 0 ? " (the order differs)" : "");
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

// ---- the guide ------------------------------------------------------------------------

Guide read_guide(const std::filesystem::path& readme) {
    Guide g;
    const std::vector<std::string> lines = split_lines(read_file(readme));
    bool inside = false;
    bool fenced = false;
    std::string tag_kind, tag_name;  // the e2e tag in force for the next block
    std::string block;
    std::vector<std::string> block_lines;
    for (const std::string& line : lines) {
        if (!inside) {
            if (line == "<!-- guide:begin -->") inside = g.found = true;
            continue;
        }
        if (!fenced && line == "<!-- guide:end -->") break;
        if (line.rfind("```", 0) == 0) {
            if (!fenced) {
                fenced = true;
                block.clear();
                block_lines.clear();
                continue;
            }
            fenced = false;
            if (tag_kind == "file") g.files[tag_name] = block;
            if (tag_kind == "excerpt") g.excerpts[tag_name] = block_lines;
            if (tag_kind == "screen") g.screens[tag_name] = block_lines;
            tag_kind.clear();
            continue;
        }
        if (fenced) {
            block += line + "\n";
            block_lines.push_back(line);
            if (tag_kind.empty() && line.rfind("$ ", 0) == 0) g.commands.push_back(line.substr(2));
            continue;
        }
        const std::string open = "<!-- e2e:";
        if (line.rfind(open, 0) == 0) {
            std::istringstream tag(line.substr(open.size()));
            tag >> tag_kind >> tag_name;
        }
    }
    return g;
}

int free_tcp_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    if (from.empty()) return s;
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

}  // namespace e2e
