// Running the built programs from outside, as a user does, for the
// benchmarks: kelmo on a pseudo-terminal of its own whose output this
// process reads into a screen, pseudo-terminals that stand for serial lines,
// and the CPU time and I/O bytes of a process.  Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/console/screen_model.h"

namespace benchmark {
class State;
}

namespace benchrig {

// Seconds on the monotonic clock.
double now_s();

// CPU time (user + system, every thread) of a running process, from its
// process CPU clock (nanoseconds); -1 when it cannot be read.
double cpu_s(pid_t pid);
// The same from utime and stime of /proc/PID/stat (clock ticks, usually
// 10 ms); -1 when it cannot be read.
double stat_cpu_s(pid_t pid);

// Bytes the process has read and written with read/write calls so far, from
// /proc/PID/io (rchar, wchar).  pdp11sim reads and writes only its line
// once it has printed where it serves, so their growth is what it took
// from and sent to the line, counted without a relay in between.  False
// when they cannot be read.
bool io_bytes(pid_t pid, uint64_t* read_bytes, uint64_t* written_bytes);

// A pseudo-terminal standing for a serial line: the master is this
// process's end, the slave (path) the program's device.  The slave is held
// open raw at the given speed, so nothing written before the program has set
// the line is echoed back, and the line stays up between programs.
struct PtyLine {
    int master = -1;
    int slave = -1;
    std::string path;
};
// False (and *error says why) when no pair could be made; nothing is left
// open then.
bool open_pty_line(PtyLine* line, uint32_t baud, std::string* error);
void close_pty_line(PtyLine* line);
// Sets a terminal device raw (8 bits, no echo, no translation) at baud.
void set_raw(int fd, uint32_t baud);

// Starts program (argv[0] is its path) in dir on a new pseudo-terminal of
// 80 x 25 that becomes its controlling terminal; env holds "NAME=value" to
// set and "-NAME" to unset.  Returns the pid and *term the master, or -1.
pid_t start_on_terminal(const std::string& dir, const std::vector<std::string>& argv,
                        const std::vector<std::string>& env, int* term);

// Starts pdp11sim --pty --baud baud in dir (with its machine options, ""
// for the default machine) and returns its pid; *path gets the
// pseudo-terminal it prints.  -1 (and *error) when it did not come up
// within seconds; nothing is left running then.
pid_t start_pdp11sim(const std::string& exe, const std::string& dir, uint32_t baud,
                     std::string* path, std::string* error, double seconds = 10.0,
                     const std::string& options = "");

// Ends a child: SIGTERM, then SIGKILL after a second; reaps it.
void stop_process(pid_t pid);

// Why a wait of the rig ended.
enum class Wait { Done, Timeout, Stalled, Exited };
const char* wait_name(Wait w);

// kelmo's terminal, pumped by a poll loop: its output goes into screen.
class Rig {
  public:
    Rig() = default;
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // kelmo as started by start_on_terminal; the rig closes term and reaps
    // the process at the end.
    void attach(pid_t pid, int term);

    // Keys as a terminal sends them ("\033d" is ALT-D).
    void type(const std::string& keys);

    // Pumps until done(), asked at the start and whenever kelmo's output
    // has changed the screen, holds (Done), seconds have passed (Timeout),
    // nothing moved on the terminal for stall_seconds (Stalled),
    // or kelmo's terminal closed (Exited).  done_at() is the time of the
    // read after which done() first held.
    Wait pump_until(const std::function<bool()>& done, double seconds, double stall_seconds = 1e9);
    void pump_for(double seconds);
    double done_at() const { return done_at_; }

    // ALT-X, then waits up to seconds for kelmo to end (pumping meanwhile);
    // one that does not is stopped.  Returns its exit status, or -1.
    int quit(double seconds = 6.0);

    pid_t pid() const { return pid_; }
    const benchscreen::Screen& screen() const { return screen_; }

  private:
    void pump_once(int timeout_ms);

    pid_t pid_ = -1;
    int term_ = -1;
    bool term_open_ = false;
    benchscreen::Screen screen_;
    uint64_t screen_changes_ = 0;
    double last_activity_ = 0;
    double done_at_ = 0;
};

// The time budget of all the runs of one benchmark program: set once from
// the environment variable env (seconds, default_s when unset) at the start.
void budget_start(const char* env, double default_s);
// Seconds left of it.
double budget_left();
// A bound no longer than what is left (but at least a second).
double budget_bounded(double seconds);
// Skips the run (what: whose budget, "the transfer benchmarks") when less
// than it needs is left.
bool budget_used_up(benchmark::State& state, double needs_s, const char* what);

// A scratch directory under /tmp (the current directory of the programs
// started), removed with everything in it at the end.
struct Scratch {
    std::filesystem::path dir;
    Scratch();
    ~Scratch();
};

void write_file(const std::filesystem::path& p, const std::string& text);

// kelmo's console.ini for COM1 at baud with its interrupt.
void write_console_ini(const std::filesystem::path& dir, uint32_t baud);

// kelmo's environment: COM2 wired to com2, the other ports as by default,
// whatever the environment of the benchmark says.
std::vector<std::string> kelmo_env(const std::string& com2);

}  // namespace benchrig
