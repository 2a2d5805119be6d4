/*
 * Runs programs from outside for the benchmarks: starts them on pseudo-terminals, reads what they
 * print into a screen model, and samples their CPU time and I/O from the kernel. A Rig takes over
 * the pid and terminal master that start_on_terminal returns, through attach; after that its
 * typing, waiting and quitting go through pump_once, the one place where terminal output is read.
 * Waits measure against now_s, so wall clock changes do not disturb them. The run budget is one
 * deadline for the whole process, and budget_start has to set it before the other budget functions
 * mean anything.
 */
#include "bench/console/outside.h"

#include <benchmark/benchmark.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/common/tmux.h"

namespace benchrig {

double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double cpu_s(pid_t pid) {
    clockid_t clock;
    timespec ts;
    // A process without a readable CPU clock falls back to the coarser tick counts, so two samples
    // of one pid may differ in resolution.
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0)
        return stat_cpu_s(pid);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double stat_cpu_s(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold blanks; the fields after it
    // start with the state (field 3); utime and stime are fields 14 and 15.
    const size_t close = s.rfind(')');
    // The last ')' is searched for because the name may hold one too. Skipping it and one blank
    // lands on field 3: "42 (a b) S 1 ..." leaves "S 1 ...".
    if (close == std::string::npos || close + 2 > s.size()) return -1;
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    // Ticks become seconds: utime 150 and stime 50 at 100 ticks per second give 2.0.
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

namespace {

// Picks the highest listed speed not above baud, which relies on the table being in ascending
// order: 14400 gives B9600. Anything below 1200 keeps the starting value, B9600.
speed_t speed_code(uint32_t baud) {
    struct Speed {
        uint32_t baud;
        speed_t code;
    };
    static const Speed speeds[] = {{1200, B1200},   {2400, B2400},    {4800, B4800},
                                   {9600, B9600},   {19200, B19200},  {38400, B38400},
                                   {57600, B57600}, {115200, B115200}};
    speed_t code = B9600;
    for (const Speed& s : speeds)
        if (s.baud <= baud) code = s.code;
    return code;
}

void set_nonblocking(int fd) {
    // The present flags are read first so that adding O_NONBLOCK keeps the others.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

void set_raw(int fd, uint32_t baud) {
    termios t;
    if (tcgetattr(fd, &t) != 0) return;
    cfmakeraw(&t);
    // CLOCAL ignores the modem control lines and CREAD enables the receiver; cfmakeraw does not
    // promise either.
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, speed_code(baud));
    cfsetospeed(&t, speed_code(baud));
    tcsetattr(fd, TCSANOW, &t);
}

bool open_pty_line(PtyLine* line, uint32_t baud, std::string* error) {
    *line = PtyLine{};
    const int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The slave can be opened only after grantpt and unlockpt; a failure anywhere in the chain
    // leaves path null and ends in the single error branch below.
    const char* path = m >= 0 && grantpt(m) == 0 && unlockpt(m) == 0 ? ptsname(m) : nullptr;
    const int s = path ? open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (s < 0) {
        *error = std::string("no pseudo-terminal: ") + std::strerror(errno);
        // Closed after the message is built, since close may change errno.
        if (m >= 0) close(m);
        return false;
    }
    set_raw(s, baud);
    set_nonblocking(m);
    line->master = m;
    line->slave = s;
    // Copies the name out of ptsname's static buffer, which a later call may overwrite.
    line->path = path;
    return true;
}

void close_pty_line(PtyLine* line) {
    if (line->slave >= 0) close(line->slave);
    if (line->master >= 0) close(line->master);
    *line = PtyLine{};
}

bool io_bytes(pid_t pid, uint64_t* read_bytes, uint64_t* written_bytes) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    std::string name;
    uint64_t value = 0;
    bool have_read = false, have_written = false;
    while (in >> name >> value) {
        // The two counters may come in either order; both must be seen for the result to be true.
        if (name == "rchar:") *read_bytes = value, have_read = true;
        if (name == "wchar:") *written_bytes = value, have_written = true;
    }
    return have_read && have_written;
}

pid_t start_on_terminal(const std::string& dir, const std::vector<std::string>& argv,
                        const std::vector<std::string>& env, int* term) {
    winsize ws{};
    ws.ws_row = benchscreen::kRows;
    ws.ws_col = benchscreen::kCols;
    int master = -1;
    // The window size is set at the fork, so the program sees the screen model's dimensions from
    // its first query.
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) return -1;
    if (pid == 0) {
        // The child leaves with _exit, so it neither runs the parent's exit handlers nor flushes
        // its copied stdio buffers. As in a shell, 126 and 127 tell a failed start from the
        // program's own status.
        if (chdir(dir.c_str()) != 0) _exit(126);
        for (const std::string& e : env) {
            if (!e.empty() && e[0] == '-') {
                unsetenv(e.c_str() + 1);
            } else if (const size_t eq = e.find('='); eq != std::string::npos) {
                // Splits at the first '=', so a value may itself hold one. An entry with neither a
                // leading '-' nor an '=' is ignored.
                setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
            }
        }
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    // Keeps programs started later from inheriting this master, which would hold the terminal open
    // after the rig closes it.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    set_nonblocking(master);
    *term = master;
    return pid;
}

pid_t start_pdp11sim(const std::string& exe, const std::string& dir, uint32_t baud,
                     std::string* path, std::string* error, double seconds,
                     const std::string& options) {
    const std::string out = dir + "/pdp11sim.out";
    std::vector<std::string> argv = {exe, "--pty", "--baud", std::to_string(baud)};
    if (!options.empty()) argv.push_back(options);
    testtmux::Child sim = testtmux::spawn_logged(argv, out);
    if (sim.pid <= 0) {
        *error = "pdp11sim did not start";
        return -1;
    }
    const std::string marker = "console on ";
    const std::string text = testtmux::wait_output(sim, marker, seconds);
    const size_t at = text.find(marker);
    // end is npos both when the marker is missing and when its line has no newline. From "console
    // on /dev/pts/4\n" the path becomes "/dev/pts/4".
    const size_t end = at == std::string::npos ? at : text.find('\n', at);
    if (end == std::string::npos) {
        *error = "pdp11sim printed no pseudo-terminal: " + text;
        testtmux::stop_child(&sim);
        return -1;
    }
    *path = text.substr(at + marker.size(), end - at - marker.size());
    return sim.pid;
}

void stop_process(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // 100 tries of 10 ms give the child about a second to end by itself; the last waitpid may
    // block because SIGKILL cannot be ignored.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

const char* wait_name(Wait w) {
    switch (w) {
        case Wait::Done:
            return "done";
        case Wait::Timeout:
            return "timed out";
        case Wait::Stalled:
            return "stalled (nothing moved)";
        case Wait::Exited:
            return "kelmo ended";
    }
    return "?";
}

// ---- the rig ------------------------------------------------------------------------

Rig::~Rig() {
    // The process is stopped before its terminal is closed; after quit, pid_ is -1 and only the
    // terminal is left to close.
    if (pid_ > 0) stop_process(pid_);
    if (term_ >= 0) close(term_);
}

void Rig::attach(pid_t pid, int term) {
    pid_ = pid;
    term_ = term;
    term_open_ = true;
}

// Writes may be partial, so at tracks what has been taken. Keys still unsent after 2 seconds, or
// once the terminal has closed, are dropped without notice.
void Rig::type(const std::string& keys) {
    size_t at = 0;
    const double give_up = now_s() + 2.0;
    while (at < keys.size() && term_open_ && now_s() < give_up) {
        const ssize_t n = write(term_, keys.data() + at, keys.size() - at);
        if (n > 0) {
            at += size_t(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            pump_once(1);  // kelmo's output has to be read for it to take keys
        }
    }
}

void Rig::pump_once(int timeout_ms) {
    if (!term_open_) {
        // Sleeping out the timeout keeps callers that loop, such as quit, from spinning on a
        // closed terminal.
        usleep(useconds_t(timeout_ms) * 1000);
        return;
    }
    pollfd fd{term_, POLLIN, 0};
    // Does at most one read per call, so pump_until can ask done() after each chunk.
    if (poll(&fd, 1, timeout_ms) <= 0) return;
    char buf[8192];
    const ssize_t got = read(term_, buf, sizeof buf);
    if (got > 0) {
        screen_.feed(buf, size_t(got));
        ++screen_changes_;
        last_activity_ = now_s();
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        term_open_ = false;  // kelmo has ended
    }
}

Wait Rig::pump_until(const std::function<bool()>& done, double seconds, double stall_seconds) {
    const double start = now_s();
    last_activity_ = start;
    double t = start;
    // One less than the counter forces done() to be asked on the first pass. At 0 the unsigned
    // value wraps to the maximum, which still differs.
    uint64_t looked_at = screen_changes_ - 1;
    for (;;) {
        if (looked_at != screen_changes_) {
            looked_at = screen_changes_;
            if (done()) {
                done_at_ = t;
                return Wait::Done;
            }
        }
        // Tested after done(), so a condition that already holds counts as Done even when the
        // terminal has closed.
        if (!term_open_) return Wait::Exited;
        t = now_s();
        if (t - start >= seconds) return Wait::Timeout;
        if (t - last_activity_ >= stall_seconds) return Wait::Stalled;
        const double left = seconds - (t - start);
        // Waits are cut into 50 ms slices so the limits are rechecked. Near the end the rest is
        // used: 0.0304 s left gives 31 ms, and the added 1 avoids a zero timeout that would spin.
        pump_once(left < 0.05 ? int(left * 1000) + 1 : 50);
        // The time the bytes just read were there: what made done() hold, if
        // it holds now, arrived by this moment.
        t = now_s();
    }
}

void Rig::pump_for(double seconds) {
    pump_until([] { return false; }, seconds);
}

int Rig::quit(double seconds) {
    if (pid_ <= 0) return -1;
    type("\033x");
    int status = -1;
    const double give_up = now_s() + seconds;
    while (now_s() < give_up) {
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Once reaped, the pid may be reused by the system; clearing it keeps the destructor
            // from signalling a stranger.
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        // Output must still be drained here, or kelmo could block on a full terminal and never
        // end.
        pump_once(20);
    }
    stop_process(pid_);
    pid_ = -1;
    return -1;
}

namespace {
double g_end_by = 0;  // when the time budget of this program's runs is used up
}  // namespace

void budget_start(const char* env, double default_s) {
    double seconds = default_s;
    if (const char* s = std::getenv(env)) seconds = std::atof(s);
    g_end_by = now_s() + seconds;
}

double budget_left() {
    return g_end_by - now_s();
}

double budget_bounded(double seconds) {
    // With 0.2 s left, a wish for 30 s becomes 1 s, while a wish for 0.5 s stays 0.5 s.
    return std::min(seconds, std::max(budget_left(), 1.0));
}

bool budget_used_up(benchmark::State& state, double needs_s, const char* what) {
    if (budget_left() >= needs_s) return false;
    // SkipWithError does not leave the benchmark function, so the caller has to return when this
    // gives true.
    state.SkipWithError(
        (std::string("skipped: the time budget of ") + what + " is used up").c_str());
    return true;
}

Scratch::Scratch() {
    // A writable array, because mkdtemp puts the chosen name in place of the X's.
    char tmpl[] = "/tmp/kelmo-bench-XXXXXX";
    const char* made = mkdtemp(tmpl);
    dir = made != nullptr ? made : "";
}

Scratch::~Scratch() {
    std::error_code ec;
    // An empty dir means creation failed and there is nothing to remove. The error_code overload
    // keeps a file system error from throwing out of the destructor.
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

void write_file(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

void write_console_ini(const std::filesystem::path& dir, uint32_t baud) {
    write_file(dir / "console.ini", "port 1\nbaud " + std::to_string(baud) + "\nirq 3\n");
}

std::vector<std::string> kelmo_env(const std::string& com2) {
    // Entries follow start_on_terminal's form: a leading '-' unsets the variable, so settings
    // inherited from the caller's shell do not reach kelmo.
    return {"-KELMO_COM1", "-KELMO_COM3", "-KELMO_COM4", "TERM=xterm", "KELMO_COM2=" + com2};
}

}  // namespace benchrig
