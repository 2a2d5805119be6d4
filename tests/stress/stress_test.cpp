// Nothing is lost under load: kelmo scans the top of the I/O page of a
// pdp11sim on a pseudo-terminal, first alone on an idle machine, then as
// several pairs at once beside two CPU hogs per processor; every log of the
// loaded run equals the idle one.
//
// Every process is a child of the test with a death signal, so that none
// outlives it, also when the test is killed; the test kills and reaps them
// by pid when it ends.  kelmo runs on a terminal of its own (a pty of
// 80 x 25 whose output the test drains).  Before kelmo starts, the test
// takes pdp11sim's power-up message off its line, so each scan starts at a
// quiet prompt, as on a PDP-11 that sits in ODT.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/common/tmux.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char kFirst[] = "17777500";
const char kLastLine[] = "17777776/";  // the scan's last address answers
constexpr int kPairs = 4;
// Bounds of the idle and the loaded run, 60 s in all; the idle scan takes
// about 8 s at kelmo's 2400 baud.
constexpr double kIdleSeconds = 25;
constexpr double kLoadedSeconds = 35;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Processors this test may run on (what nproc prints).
int processors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 2;
    return std::max(1, CPU_COUNT(&set));
}

// The children of one run: killed and reaped when it ends, however it ends.
class Children {
  public:
    ~Children() {
        for (pid_t pid : pids_)
            kill(pid, SIGKILL);
        for (pid_t pid : pids_)
            waitpid(pid, nullptr, 0);
        for (int fd : fds_)
            close(fd);
    }

    // Forks a child that dies with the test and runs in_child there (which
    // executes a program or never returns).
    pid_t start(const std::function<void()>& in_child) {
        const pid_t parent = getpid();
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(1);
            in_child();
            _exit(127);
        }
        if (pid > 0) pids_.push_back(pid);
        return pid;
    }
    void keep_fd(int fd) { fds_.push_back(fd); }
    // True once pid has ended (reaped here).
    bool ended(pid_t pid) {
        for (size_t i = 0; i < pids_.size(); ++i) {
            if (pids_[i] != pid) continue;
            if (waitpid(pid, nullptr, WNOHANG) != pid) return false;
            pids_.erase(pids_.begin() + long(i));
            return true;
        }
        return true;
    }

  private:
    std::vector<pid_t> pids_;
    std::vector<int> fds_;
};

void exec(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
}

// Reads fd into *got until it holds text or the deadline passes.
bool read_until(int fd, const std::string& text, std::string* got, Clock::time_point deadline) {
    while (got->find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(std::min<long>(left.count(), 100))) <= 0) continue;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) got->append(buf, size_t(n));
        if (n == 0) return false;
    }
    return true;
}

// Starts pdp11sim on a new pseudo-terminal and takes its power-up message
// off the line; returns the slave path ("" on failure, with *why).
std::string start_pdp11sim(Children* children, Clock::time_point deadline, std::string* why) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return "";
    const std::string prog = testtmux::programs_dir() + "/pdp11sim";
    children->start([&] {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        exec({prog, "--pty"});
    });
    close(out[1]);
    children->keep_fd(out[0]);
    std::string banner;
    if (!read_until(out[0], "baud", &banner, deadline)) {
        *why = "pdp11sim did not start: " + banner;
        return "";
    }
    const size_t at = banner.find("console on ");
    const std::string path = banner.substr(at + 11, banner.find('\n', at) - at - 11);
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = "cannot open " + path;
        return "";
    }
    std::string power_up;
    const bool prompt = read_until(fd, "@", &power_up, deadline);
    close(fd);
    if (!prompt) {
        *why = "no power-up message on " + path + ": " + power_up;
        return "";
    }
    return path;
}

struct Scan {
    pid_t pid = -1;
    int terminal = -1;  // master of kelmo's terminal
    fs::path log;
    std::string output;  // the end of what kelmo wrote to its terminal
    bool leaving = false;
    bool ended = false;
};

// kelmo scanning the range, its COM2 wired to path, on a terminal of
// 80 x 25, its log at log.
Scan start_kelmo(Children* children, const std::string& path, const fs::path& log) {
    Scan s;
    s.log = log;
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return s;
    const std::string prog = testtmux::programs_dir() + "/kelmo";
    const std::string log_arg = "-l" + log.string();
    const std::string range = std::string("-mr") + kFirst + ":17777776";
    s.pid = children->start([&] {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close(master);
        close(slave);
        if (chdir(log.parent_path().c_str()) != 0) _exit(126);
        setenv("KELMO_COM2", path.c_str(), 1);
        setenv("TERM", "xterm", 1);
        exec({prog, log_arg, range});
    });
    close(slave);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);  // the other children do not hold it
    children->keep_fd(master);
    s.terminal = master;
    return s;
}

// The scan's part of a log: from "Scanning" on (the lines before it carry
// the date the log was opened).
std::string scan_part(const std::string& log) {
    const size_t at = log.find("Scanning");
    return at == std::string::npos ? "" : log.substr(at);
}

struct Result {
    std::string scan;    // the scan part of the log, "" when kelmo did not end in time
    std::string output;  // the end of kelmo's terminal output, for a failure message
};

// Runs `pairs` scans at once beside `hogs` busy processes.
std::vector<Result> run_scans(int pairs, int hogs, double seconds, const fs::path& dir) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    std::error_code ec;
    fs::create_directories(dir, ec);
    Children children;
    for (int i = 0; i < hogs; ++i)
        children.start([] {
            volatile unsigned long n = 0;
            for (;;) {
                const unsigned long next = n + 1;
                n = next;
            }
        });
    std::vector<Scan> scans;
    for (int i = 0; i < pairs; ++i) {
        std::string why;
        const std::string path = start_pdp11sim(&children, deadline, &why);
        EXPECT_FALSE(path.empty()) << why;
        if (path.empty()) return {};
        scans.push_back(start_kelmo(&children, path, dir / ("scan" + std::to_string(i) + ".log")));
        EXPECT_GT(scans.back().pid, 0);
        if (scans.back().pid <= 0) return {};
    }

    // Drains every terminal; a scan whose log has its last line is left
    // with ALT-X (ESC x), one that does not end in time is killed with the
    // others.
    auto all_ended = [&] {
        for (const Scan& s : scans)
            if (!s.ended) return false;
        return true;
    };
    while (!all_ended() && Clock::now() < deadline) {
        std::vector<pollfd> fds;
        for (const Scan& s : scans)
            fds.push_back(pollfd{s.terminal, POLLIN, 0});
        poll(fds.data(), fds.size(), 100);
        for (Scan& s : scans) {
            char buf[4096];
            for (ssize_t n; (n = read(s.terminal, buf, sizeof buf)) > 0;) {
                s.output.append(buf, size_t(n));
                if (s.output.size() > 8192) s.output.erase(0, s.output.size() - 4096);
            }
            if (!s.leaving && testtmux::read_file(s.log).find(kLastLine) != std::string::npos) {
                s.leaving = write(s.terminal, "\033x", 2) == 2;
            }
            if (!s.ended) s.ended = children.ended(s.pid);
        }
    }
    std::vector<Result> results;
    for (const Scan& s : scans)
        results.push_back({s.ended ? scan_part(testtmux::read_file(s.log)) : "", s.output});
    return results;
}

TEST(stress, ScansUnderLoadEqualTheIdleScan) {
    for (const char* prog : {"kelmo", "pdp11sim"})
        if (access((testtmux::programs_dir() + "/" + prog).c_str(), X_OK) != 0)
            GTEST_SKIP() << prog << " not built";
    char tmpl[] = "/tmp/kelmo-stress-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    struct Remove {
        fs::path dir;
        ~Remove() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } remove{dir};

    const auto t0 = Clock::now();
    const std::vector<Result> idle = run_scans(1, 0, kIdleSeconds, dir / "idle");
    ASSERT_EQ(idle.size(), 1u);
    const std::string& want = idle[0].scan;
    ASSERT_NE(want.find(std::string(kLastLine) + "000340"), std::string::npos)
        << "the idle scan did not end:\n"
        << want << "\nkelmo's terminal:\n"
        << idle[0].output;
    const double idle_took = seconds_since(t0);

    const int hogs = 2 * processors();
    const std::vector<Result> loaded = run_scans(kPairs, hogs, kLoadedSeconds, dir / "loaded");
    ASSERT_EQ(loaded.size(), size_t(kPairs));
    for (int i = 0; i < kPairs; ++i) {
        EXPECT_EQ(loaded[i].scan, want)
            << "scan " << i << " beside " << hogs << " CPU hogs ("
            << (loaded[i].scan.empty() ? "did not end" : "differs") << "); kelmo's terminal:\n"
            << loaded[i].output;
    }
    RecordProperty("idle_seconds", std::to_string(idle_took));
    RecordProperty("loaded_seconds", std::to_string(seconds_since(t0) - idle_took));
}

}  // namespace
