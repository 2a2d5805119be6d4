// The processor measured from outside, beside SIMH's pdp11: the same loop
// of MOV, ADD and SOB (983,055,002 instructions, ending in HALT) run
//
//   FlatOut/pdp11sim  on pdp11sim of this build, deposited and started
//       through ODT on its pty (115200 baud), timed from the G until the
//       halt's "002024" and "@" have come back; cpu_pct from utime + stime
//       of /proc/PID/stat over that time, in % of one core.
//   FlatOut/simh      on SIMH's pdp11 (set cpu 11/23+, the words deposited
//       and run by its script), the whole process timed from fork to exit;
//       cpu_pct from its user + system time (wait4) over that time.
//
// instructions_per_second: the loop's instructions over the wall time.
// Skipped without SIMH (the Debian package simh) on the PATH; nothing here
// fails on a figure, and every wait is bounded.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/console/outside.h"

#ifndef PDP11SIM_PATH
#define PDP11SIM_PATH "pdp11sim"
#endif

namespace {

namespace fs = std::filesystem;

// At 2000: MOV #5000,R2 / 1$: MOV #0,R1 / 2$: MOV R0,R3 / ADD R3,R4 /
// SOB R1,2$ / DEC R2 / BNE 1$ / HALT.  The inner loop runs 65536 times.
const uint16_t kLoop[] = {012702, 5000, 012701, 0, 010003, 060304, 077103, 005302, 001371, 0};
constexpr double kInstructions = 1 + 5000.0 * (1 + 65536.0 * 3 + 2) + 1;
constexpr double kBoundSeconds = 120;

std::string scratch_dir() {
    std::string d = (fs::temp_directory_path() / "outside_bench.XXXXXX").string();
    if (!mkdtemp(d.data())) return "/tmp";
    return d;
}

// Reads fd until what was read contains want or seconds pass.
bool read_until(int fd, const std::string& want, double seconds, std::string* got = nullptr) {
    std::string text;
    const double end = benchrig::now_s() + seconds;
    while (text.find(want) == std::string::npos && benchrig::now_s() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[512];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, size_t(n));
    }
    if (got) *got = text;
    return text.find(want) != std::string::npos;
}

bool say(int fd, const std::string& text) {
    return write(fd, text.data(), text.size()) == ssize_t(text.size());
}

void report(benchmark::State& state, double wall, double cpu) {
    state.SetIterationTime(wall);
    state.counters["wall_s"] = wall;
    state.counters["instructions_per_second"] = kInstructions / wall;
    state.counters["cpu_pct"] = 100.0 * cpu / wall;
}

void BM_flat_out_pdp11sim(benchmark::State& state) {
    for (auto _ : state) {
        const std::string dir = scratch_dir();
        std::string path, error;
        const pid_t sim = benchrig::start_pdp11sim(PDP11SIM_PATH, dir, 115200, &path, &error);
        if (sim < 0) {
            state.SkipWithError(error.c_str());
            return;
        }
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
        bool ok = fd >= 0;
        if (ok) benchrig::set_raw(fd, 115200);
        ok = ok && read_until(fd, "@", 10);
        for (size_t i = 0; ok && i < sizeof kLoop / sizeof kLoop[0]; ++i) {
            char item[32];
            std::snprintf(item, sizeof item, "%o/", unsigned(02000 + 2 * i));
            ok = say(fd, item) && read_until(fd, " ", 10);
            std::snprintf(item, sizeof item, "%o\r", unsigned(kLoop[i]));
            ok = ok && say(fd, item) && read_until(fd, "@", 10);
        }
        const double cpu0 = benchrig::stat_cpu_s(sim), t0 = benchrig::now_s();
        ok = ok && say(fd, "2000G") && read_until(fd, "002024\r\n@", kBoundSeconds);
        const double t1 = benchrig::now_s(), cpu1 = benchrig::stat_cpu_s(sim);
        if (fd >= 0) close(fd);
        benchrig::stop_process(sim);
        fs::remove_all(dir);
        if (!ok || cpu0 < 0 || cpu1 < 0) {
            state.SkipWithError("the loop did not run to its HALT on pdp11sim");
            return;
        }
        report(state, t1 - t0, cpu1 - cpu0);
    }
}
BENCHMARK(BM_flat_out_pdp11sim)
    ->Name("FlatOut/pdp11sim")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

bool have_simh() {
    return std::system("command -v pdp11 >/dev/null 2>&1") == 0;
}

void BM_flat_out_simh(benchmark::State& state) {
    if (!have_simh()) {
        state.SkipWithError("pdp11 (SIMH) is not installed");
        return;
    }
    for (auto _ : state) {
        const std::string dir = scratch_dir();
        const std::string script = dir + "/loop.ini";
        {
            std::ofstream f(script);
            f << "set cpu 11/23+\n";
            for (size_t i = 0; i < sizeof kLoop / sizeof kLoop[0]; ++i) {
                char line[64];
                std::snprintf(line, sizeof line, "deposit %o %o\n", unsigned(02000 + 2 * i),
                              unsigned(kLoop[i]));
                f << line;
            }
            f << "go 2000\nquit\n";
        }
        const double t0 = benchrig::now_s();
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execlp("pdp11", "pdp11", script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage use{};
        bool done = false;
        while (pid > 0 && benchrig::now_s() < t0 + kBoundSeconds) {
            const pid_t r = wait4(pid, &status, WNOHANG, &use);
            if (r == pid) {
                done = true;
                break;
            }
            usleep(1000);
        }
        const double t1 = benchrig::now_s();
        if (!done && pid > 0) benchrig::stop_process(pid);
        fs::remove_all(dir);
        if (!done || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("SIMH's pdp11 did not run the loop");
            return;
        }
        const double cpu = double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                           double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) * 1e-6;
        report(state, t1 - t0, cpu);
    }
}
BENCHMARK(BM_flat_out_simh)
    ->Name("FlatOut/simh")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
