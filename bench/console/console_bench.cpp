// kelmo on the real clock: what an idle console costs, how soon a typed key
// comes back as its echo, and how long the ODT commands take on the line.
//
//   KelmoIdleCpu          kelmo on a pseudo-terminal, idle 10 s at the prompt:
//                         cpu_pct = CPU time / wall time
//   KeyToEcho/9600        a key pushed into the keyboard buffer until its echo
//                         from the simulated PDP-11 is drawn in term_win
//   Dump, Macro/<baud>    ALT-D and ALT-M (20 words) from 001000
//   Upload256/<baud>      ALT-U of a 256-word command file
// Each command also reports clock ticks per word, and line_ms, the time the
// characters of the dialogue need on the line at that speed.
#include <benchmark/benchmark.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/commands.h"
#include "console/console.h"
#include "console/terminal.h"
#include "console/upload.h"
#include "pc/keyboard.h"
#include "pc/line_script.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "target/sim_backend.h"

#ifndef KELMO_PATH
#define KELMO_PATH "kelmo"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A scratch directory that is the current directory while it lives.
struct Scratch {
    fs::path old = fs::current_path();
    fs::path dir;
    Scratch() {
        char tmpl[] = "/tmp/kelmo-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        fs::current_path(dir);
    }
    ~Scratch() {
        fs::current_path(old);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// ---- kelmo idle --------------------------------------------------------------

double process_cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoul(field);
        if (i == 15) stime = std::stoul(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Reads what the child wrote to the terminal for up to ms milliseconds.
std::string drain_pty(int fd, int ms, const std::string& until = "") {
    std::string out;
    const auto t0 = Clock::now();
    while (ms_since(t0) < ms) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        timeval tv{0, 50000};
        if (select(fd + 1, &set, nullptr, nullptr, &tv) > 0) {
            char buf[4096];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, size_t(n));
            if (!until.empty() && out.find(until) != std::string::npos) break;
        }
    }
    return out;
}

void KelmoIdleCpu(benchmark::State& state) {
    Scratch scratch;
    for (auto _ : state) {
        int fd = -1;
        winsize ws{25, 80, 0, 0};
        const pid_t pid = forkpty(&fd, nullptr, nullptr, &ws);
        if (pid == 0) {
            execl(KELMO_PATH, "kelmo", static_cast<char*>(nullptr));
            _exit(127);
        }
        const std::string start = drain_pty(fd, 5000, "ALT-eXit");
        if (start.find("ALT-eXit") == std::string::npos) {
            state.SkipWithError("kelmo did not start");
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            close(fd);
            return;
        }
        drain_pty(fd, 500);
        const double cpu0 = process_cpu_seconds(pid);
        const auto t0 = Clock::now();
        drain_pty(fd, 10000);
        const double wall = ms_since(t0) / 1000.0;
        const double cpu = process_cpu_seconds(pid) - cpu0;
        (void)!write(fd, "\x1bx", 2);  // ALT-X
        drain_pty(fd, 2000);
        int status = 0;
        waitpid(pid, &status, 0);
        close(fd);
        state.SetIterationTime(wall);
        state.counters["cpu_pct"] = 100.0 * cpu / wall;
        state.counters["exit"] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
}
BENCHMARK(KelmoIdleCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// ---- the console in this process, real clock, simulated PDP-11 on COM2 ----------

void boot_console(uint32_t baud, const std::string& sim_options = "") {
    console_reset();
    std::ofstream("console.ini") << "port 1\nbaud " << baud << "\nirq 3\n";
    PcConfig cfg;
    cfg.clock = ClockMode::Real;
    cfg.com[0] = std::make_unique<ScriptedLine>();
    std::string error;
    cfg.com[1] = target_make_sim(sim_options, &error);
    pc_reset(std::move(cfg));
    pc_video_install(false);
    pc_video_stdout_to_screen(true);  // key bar and prompts stay off the report
    pc_keyboard_install(false);
    char name[] = "kelmo";
    char* argv[] = {name, nullptr};
    console_start(1, argv);
    // The power-up prompt.
    const uint32_t t0 = pc_ticks();
    while (pc_ticks() - t0 < 3)
        odt_pump(1);
}

void stop_console() {
    console_stop();
    pc_video_stdout_to_screen(false);
}

// Characters' time on the line: 10 bits each (8N1).
double line_ms(size_t chars, uint32_t baud) {
    return double(chars) * 10.0 * 1000.0 / baud;
}

// ---- key to echo ------------------------------------------------------------------

struct EchoProbe {
    enum Phase { WAIT_PUSH, WAIT_ECHO, WAIT_ERASE, DONE } phase = WAIT_PUSH;
    uint64_t due_ns = 0;
    int row = 0, col = 0;
    Clock::time_point pushed;
    std::vector<double> samples;
    int wanted = 0;
    int lost = 0;  // echoes that never came (a character lost on the line)
    unsigned jitter = 12345;
};
EchoProbe probe;

void echo_step(uint64_t now_ns) {
    if ((probe.phase == EchoProbe::WAIT_ECHO || probe.phase == EchoProbe::WAIT_ERASE) &&
        ms_since(probe.pushed) > 2000) {
        ++probe.lost;
        pc_keyboard_push(0x0E08);  // take back whatever ODT got
        probe.due_ns = now_ns + 200000000ull;
        probe.phase = probe.lost > 10 ? EchoProbe::DONE : EchoProbe::WAIT_PUSH;
        if (probe.phase == EchoProbe::DONE) pc_keyboard_push(0x2D00);
        return;
    }
    switch (probe.phase) {
        case EchoProbe::WAIT_PUSH:
            if (now_ns < probe.due_ns || term_win == nullptr) return;
            probe.row = 3 + term_win->row;
            probe.col = term_win->col;
            probe.pushed = Clock::now();
            pc_keyboard_push(0x0231);  // "1"
            probe.phase = EchoProbe::WAIT_ECHO;
            return;
        case EchoProbe::WAIT_ECHO:
            if ((pc_video_cell(0, probe.row, probe.col) & 0xFF) != '1') return;
            probe.samples.push_back(ms_since(probe.pushed));
            pc_keyboard_push(0x0E08);  // backspace: ODT takes the digit back
            probe.phase = EchoProbe::WAIT_ERASE;
            return;
        case EchoProbe::WAIT_ERASE:
            if ((pc_video_cell(0, probe.row, probe.col) & 0xFF) != ' ') return;
            if (int(probe.samples.size()) >= probe.wanted) {
                pc_keyboard_push(0x2D00);  // ALT-X
                probe.phase = EchoProbe::DONE;
                return;
            }
            // The next key at a time unrelated to the clock tick.
            probe.jitter = probe.jitter * 1103515245u + 12345u;
            probe.due_ns = now_ns + 30000000ull + (probe.jitter >> 8) % 60000000ull;
            probe.phase = EchoProbe::WAIT_PUSH;
            return;
        case EchoProbe::DONE:
            return;
    }
}

uint64_t echo_next_event() {
    return probe.phase == EchoProbe::WAIT_PUSH ? probe.due_ns : UINT64_MAX;
}

const PcPeripheral echo_peripheral = {echo_step, nullptr, echo_next_event, nullptr};

void KeyToEcho(benchmark::State& state) {
    Scratch scratch;
    const uint32_t baud = uint32_t(state.range(0));
    for (auto _ : state) {
        boot_console(baud);
        probe = EchoProbe{};
        probe.wanted = 40;
        probe.due_ns = pc_now_ns() + 50000000ull;
        pc_add_peripheral(&echo_peripheral);
        console_key_loop();
        stop_console();
        std::vector<double> s = probe.samples;
        std::sort(s.begin(), s.end());
        double sum = 0;
        for (double v : s)
            sum += v;
        const double mean = s.empty() ? 0 : sum / double(s.size());
        state.SetIterationTime(mean / 1000.0);
        state.counters["mean_ms"] = mean;
        state.counters["p50_ms"] = s.empty() ? 0 : s[s.size() / 2];
        state.counters["max_ms"] = s.empty() ? 0 : s.back();
        state.counters["line_ms"] = line_ms(2, baud);  // the key out, its echo back
    }
}
BENCHMARK(KeyToEcho)->Arg(9600)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- ALT-D, ALT-M -------------------------------------------------------------------

void report(benchmark::State& state, double ms, uint32_t ticks, int words, double line) {
    state.SetIterationTime(ms / 1000.0);
    state.counters["ms_per_word"] = ms / words;
    state.counters["ticks_per_word"] = double(ticks) / words;
    state.counters["line_ms"] = line;
}

void Dump(benchmark::State& state) {
    Scratch scratch;
    const uint32_t baud = uint32_t(state.range(0));
    for (auto _ : state) {
        boot_console(baud);
        last_addr = 01000;
        const uint32_t t0 = pc_ticks();
        const auto c0 = Clock::now();
        const int16_t n = cmd_dump();
        report(state, ms_since(c0), pc_ticks() - t0, 20,
               // "1000/" and 19 line feeds out; "1000/123456 " and 19 times
               // CR LF "001002/123456 " back; the closing CR and CR LF "@".
               line_ms(5 + 19 + 1 + 12 + 19 * 16 + 3, baud));
        if (n != 40) state.SkipWithError("dump read fewer words (characters lost on the line)");
        stop_console();
    }
}
BENCHMARK(Dump)->Arg(9600)->Arg(38400)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

void Macro(benchmark::State& state) {
    Scratch scratch;
    const uint32_t baud = uint32_t(state.range(0));
    for (auto _ : state) {
        boot_console(baud);
        last_addr = 03000;  // twenty one-word instructions
        const uint32_t t0 = pc_ticks();
        const auto c0 = Clock::now();
        const int16_t n = cmd_macro();
        report(state, ms_since(c0), pc_ticks() - t0, 20,
               line_ms(5 + 19 + 1 + 12 + 19 * 16 + 3, baud));
        if (n != 40) state.SkipWithError("macro read fewer words (characters lost on the line)");
        stop_console();
    }
}
BENCHMARK(Macro)->Arg(9600)->Arg(38400)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

// ---- ALT-U --------------------------------------------------------------------------

void Upload256(benchmark::State& state) {
    Scratch scratch;
    const uint32_t baud = uint32_t(state.range(0));
    constexpr int kWords = 256;
    {
        std::ofstream f("up.txt");
        f << "\n010000/000001";
        for (int i = 1; i < kWords; ++i) {
            char line[16];
            std::snprintf(line, sizeof line, "\n%06o", unsigned(i * 3 + 1));
            f << line;
        }
    }
    for (auto _ : state) {
        boot_console(baud);
        for (char c : std::string("up.txt\r"))
            pc_keyboard_push(uint16_t(uint8_t(c)));
        const uint32_t t0 = pc_ticks();
        const auto c0 = Clock::now();
        const int16_t r = cmd_upload();
        const double ms = ms_since(c0);
        const uint32_t ticks = pc_ticks() - t0;
        // Out: "10000/" once, then "1234" LF per word (about 5 characters),
        // the closing CR; back: the echo, "000001 " and CR LF "010002/000000 "
        // per word, and CR LF "@".
        report(state, ms, ticks, kWords, line_ms(6 + 12 + kWords * (5 + 5 + 17) + 4, baud));
        if (r != 0) state.SkipWithError("upload failed");
        stop_console();
    }
}
BENCHMARK(Upload256)->Arg(9600)->Arg(38400)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
