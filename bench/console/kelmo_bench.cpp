// kelmo measured from outside: the kelmo and pdp11sim programs of this
// build, run as a user runs them, on the real clock.
//
//   KelmoIdle/sim, KelmoIdle/pty, KelmoIdle/loop, KelmoIdle/wait
//       kelmo in an 80 x 25 tmux, idle 10 s at the "@" prompt of the
//       built-in PDP-11 (sim), with COM2 on a new pseudo-terminal that
//       nothing is attached to (pty), and with a program running on the
//       built-in PDP-11: the BR . of its power-up memory (loop), a WAIT that
//       nothing ends (wait).  cpu_pct: utime + stime of /proc/PID/stat over
//       the wall time, in % of one core.
//   KelmoStream/115200
//       kelmo in tmux with COM2 on a pseudo-terminal that this program
//       writes lines of text into at 115200 baud (11520 characters a second,
//       in small pieces on a timer) for 10 s, logging with -l.  cpu_pct from
//       the first character written until the last line is on the screen
//       (wall_s); logged_all (the log holds exactly what was sent),
//       lines_lost, shown (the window shows the last lines sent), catch_up_s
//       (from the last character written until it was on the screen),
//       sender_behind_s (the most the writes fell behind the line because
//       kelmo did not read), kept_pace (neither happened noticeably).
//   KelmoKeyEcho/<baud>
//       kelmo on a terminal of this program, the built-in PDP-11 at <baud>:
//       from the key written into kelmo's terminal until its echo is drawn
//       in kelmo's output (mean/p50/max_ms); line_ms is the time of the key
//       and its echo on the line, over_*_ms what is left after it.
//   KelmoOdt/<op>/<baud>
//       kelmo on a terminal of this program, wired straight to the
//       pseudo-terminal pdp11sim serves (the kernel's read and write counts
//       of pdp11sim count the line's characters):
//       AltD, AltM (20 words from 1000 and 3000), AltR, AltU256 (a 256-word
//       command file: past the transfer program's threshold, so through it
//       unless it does not load), Scan (-m, the whole I/O page, timed from
//       kelmo's start),
//       Scan1103 (-a16 -m against pdp11sim odt=kd11, an 11/03 whose ODT
//       says nothing to an address where nothing answers, timed the same).
//       wall_s from the key until the result is on the screen; chars_in the
//       characters kelmo received meanwhile, line_s their time on the line
//       (10 bits each), ratio = wall_s / line_s; cpu_pct of kelmo meanwhile
//       (its process CPU clock); done 0 when the operation did not finish
//       within its bound.  The scans also hold the log's listing against
//       the machine's I/O page: listed, missing, wrong.
//
// Nothing here fails on a figure: every wait is bounded, a run that does not
// finish reports what it got, and all of it stops within the time budget
// (KELMO_BENCH_SECONDS, default 600).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/iopage_listing.h"
#include "bench/console/outside.h"
#include "tests/common/tmux.h"

#ifndef KELMO_PATH
#define KELMO_PATH "kelmo"
#endif
#ifndef PDP11SIM_PATH
#define PDP11SIM_PATH "pdp11sim"
#endif

namespace {

namespace fs = std::filesystem;
using benchrig::now_s;
using benchrig::Rig;
using benchrig::Wait;

using benchrig::budget_left;

bool out_of_budget(benchmark::State& state, double needs_s) {
    return benchrig::budget_used_up(state, needs_s, "the kelmo benchmarks");
}

using benchrig::kelmo_env;
using benchrig::Scratch;
using benchrig::write_console_ini;
using benchrig::write_file;

// The same as a command line for tmux.
std::vector<std::string> kelmo_command(const std::string& com2,
                                       const std::vector<std::string>& args) {
    std::vector<std::string> c = {
        "env",        "-u",         "KELMO_COM1",         "-u",      "KELMO_COM3", "-u",
        "KELMO_COM4", "TERM=xterm", "KELMO_COM2=" + com2, KELMO_PATH};
    c.insert(c.end(), args.begin(), args.end());
    return c;
}

bool process_alive(pid_t pid) {
    return pid > 0 && kill(pid, 0) == 0;
}

void wait_gone(pid_t pid, double seconds) {
    const double give_up = now_s() + seconds;
    while (process_alive(pid) && now_s() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

double line_seconds(uint64_t chars, uint32_t baud) {
    return double(chars) * 10.0 / double(baud);
}

// ---- idle -------------------------------------------------------------------------

constexpr double kIdleSeconds = 10.0;

void KelmoIdle(benchmark::State& state, const std::string& com2, const std::string& typed) {
    for (auto _ : state) {
        if (out_of_budget(state, kIdleSeconds + 20)) break;
        Scratch scratch;
        testtmux::TmuxOptions options;
        options.command = kelmo_command(com2, {});
        testtmux::Tmux tmux(scratch.dir, options);
        if (!tmux.ok()) {
            state.SkipWithError("tmux did not start (is it installed?)");
            break;
        }
        if (!tmux.wait_for("ALT-eXit", 10.0) || (com2 == "sim" && !tmux.wait_for("@", 5.0))) {
            state.SkipWithError(("kelmo did not come up:\n" + tmux.screen()).c_str());
            break;
        }
        tmux.settle(300, 3.0);
        if (!typed.empty()) {
            tmux.type(typed);  // what starts the program; ODT echoes it
            tmux.settle(300, 3.0);
        }
        const pid_t pid = pid_t(std::atoi(tmux.display("#{pane_pid}").c_str()));
        const double c0 = benchrig::stat_cpu_s(pid), w0 = now_s();
        std::this_thread::sleep_for(std::chrono::duration<double>(kIdleSeconds));
        const double c1 = benchrig::stat_cpu_s(pid), w1 = now_s();
        tmux.keys({"M-x"});
        wait_gone(pid, 5.0);
        if (c0 < 0 || c1 < 0) {
            state.SkipWithError("kelmo ended during the measurement");
            break;
        }
        state.SetIterationTime(w1 - w0);
        state.counters["cpu_pct"] = 100.0 * (c1 - c0) / (w1 - w0);
        state.counters["wall_s"] = w1 - w0;
    }
}

// ---- a 115200-baud stream ----------------------------------------------------------

constexpr uint32_t kStreamBaud = 115200;
constexpr double kStreamSeconds = 10.0;
// Keeping pace: the writes fall behind the line by at most this much, and
// the last line is on the screen this soon after the last write (the screen
// is looked at every 100 ms, each look a tmux command).
constexpr double kKeptPaceBehind = 0.05;
constexpr double kKeptPaceCatchUp = 0.5;

// Numbered lines of printable text ended by CR LF, about seconds of the
// line at baud.
std::vector<std::string> stream_lines(uint32_t baud, double seconds) {
    const size_t total = size_t(double(baud) / 10.0 * seconds);
    std::vector<std::string> lines;
    size_t bytes = 0;
    for (unsigned n = 0; bytes < total; ++n) {
        char line[80];
        int len = std::snprintf(line, sizeof line, "%06u ", n);
        for (int i = 0; i < 57; ++i)
            line[len++] = char(0x21 + (n + unsigned(i)) % 94);
        line[len] = '\0';
        lines.push_back(line);
        bytes += size_t(len) + 2;
    }
    return lines;
}

void KelmoStream(benchmark::State& state) {
    for (auto _ : state) {
        if (out_of_budget(state, kStreamSeconds + 40)) break;
        Scratch scratch;
        write_console_ini(scratch.dir, kStreamBaud);
        benchrig::PtyLine line;
        std::string error;
        if (!benchrig::open_pty_line(&line, kStreamBaud, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        testtmux::TmuxOptions options;
        options.command = kelmo_command(line.path, {"-lstream.log"});
        testtmux::Tmux tmux(scratch.dir, options);
        if (!tmux.ok() || !tmux.wait_for("ALT-eXit", 10.0)) {
            state.SkipWithError(tmux.ok() ? ("kelmo did not come up:\n" + tmux.screen()).c_str()
                                          : "tmux did not start (is it installed?)");
            benchrig::close_pty_line(&line);
            break;
        }
        tmux.settle(300, 3.0);
        const pid_t pid = pid_t(std::atoi(tmux.display("#{pane_pid}").c_str()));

        const std::vector<std::string> lines = stream_lines(kStreamBaud, kStreamSeconds);
        std::string sent;
        for (const std::string& l : lines)
            sent += l + "\r\n";
        // The line's pace: what is due by now goes every 2 ms, about 23
        // characters at a time.
        const double rate = double(kStreamBaud) / 10.0;
        const double c0 = benchrig::stat_cpu_s(pid), t0 = now_s();
        size_t written = 0;
        double behind_s = 0;  // the most the writes fell behind the line
        while (written < sent.size() && now_s() - t0 < 3 * kStreamSeconds) {
            const double t = now_s();
            const size_t due = std::min(sent.size(), size_t((t - t0) * rate));
            if (due > written) {
                const ssize_t n = write(line.master, sent.data() + written, due - written);
                if (n > 0) written += size_t(n);
            }
            behind_s = std::max(behind_s, double(due - written) / rate);
            char discard[256];
            while (read(line.master, discard, sizeof discard) > 0) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const double t1 = now_s();

        // The window's last rows: the last lines sent, then the cursor's
        // empty row.  kelmo's CPU counts until they are there: a kelmo that
        // fell behind is still at work on the stream after the last write.
        const std::vector<std::string> tail(lines.end() - 16, lines.end());
        const bool shown = tmux.wait_lines(tail, 15.0);
        const double t2 = now_s(), c1 = benchrig::stat_cpu_s(pid);
        const double catch_up = t2 - t1;
        tmux.keys({"M-x"});
        wait_gone(pid, 6.0);
        benchrig::close_pty_line(&line);

        const std::string log = testtmux::read_file(scratch.dir / "stream.log");
        const size_t body = log.find(lines.front());
        const bool logged_all =
            body != std::string::npos && log.compare(body, std::string::npos, sent) == 0;
        std::set<std::string> logged;
        for (const std::string& l : testtmux::split_lines(log))
            logged.insert(l);
        size_t lost = 0;
        for (const std::string& l : lines)
            lost += logged.count(l) == 0 ? 1 : 0;

        if (c0 < 0 || c1 < 0) {
            state.SkipWithError("kelmo ended during the stream");
            break;
        }
        state.SetIterationTime(t2 - t0);
        state.counters["cpu_pct"] = 100.0 * (c1 - c0) / (t2 - t0);
        state.counters["wall_s"] = t2 - t0;
        state.counters["send_s"] = t1 - t0;
        state.counters["bytes_sent"] = double(written);
        state.counters["sender_behind_s"] = behind_s;
        // The pseudo-terminal holds the writer back when kelmo reads too
        // slowly, where a real line would overrun: keeping pace means the
        // writes never waited and the screen was up to date right after.
        state.counters["kept_pace"] = behind_s <= kKeptPaceBehind && catch_up <= kKeptPaceCatchUp;
        state.counters["lines_sent"] = double(lines.size());
        state.counters["lines_lost"] = double(lost);
        state.counters["logged_all"] = logged_all ? 1 : 0;
        state.counters["shown"] = shown ? 1 : 0;
        state.counters["catch_up_s"] = catch_up;
    }
}

// ---- key to echo ----------------------------------------------------------------------

bool at_prompt(const benchscreen::Screen& s) {
    return s.row(s.cursor_row()) == "@";
}

bool key_bar_shown(const benchscreen::Screen& s) {
    return s.text().find("ALT-eXit") != std::string::npos;
}

void KelmoKeyEcho(benchmark::State& state) {
    const uint32_t baud = uint32_t(state.range(0));
    constexpr int kSamples = 40;
    for (auto _ : state) {
        if (out_of_budget(state, 30)) break;
        Scratch scratch;
        write_console_ini(scratch.dir, baud);
        Rig rig;
        int term = -1;
        const pid_t pid =
            benchrig::start_on_terminal(scratch.dir, {KELMO_PATH}, kelmo_env("sim"), &term);
        if (pid < 0) {
            state.SkipWithError("kelmo did not start");
            break;
        }
        rig.attach(pid, term);
        const benchscreen::Screen& screen = rig.screen();
        if (rig.pump_until([&] { return key_bar_shown(screen) && at_prompt(screen); }, 10.0) !=
            Wait::Done) {
            state.SkipWithError(("kelmo showed no prompt:\n" + screen.text()).c_str());
            break;
        }
        rig.pump_for(0.3);

        std::vector<double> samples;
        int lost = 0;
        unsigned jitter = 12345;
        while (int(samples.size()) < kSamples && lost < 10 && budget_left() > 5) {
            // The next key at a time unrelated to the clock tick.
            jitter = jitter * 1103515245u + 12345u;
            rig.pump_for(0.030 + double((jitter >> 8) % 60) / 1000.0);
            // The prompt's row; the echo goes right after the "@" (kelmo
            // may leave the terminal's cursor behind the text until it next
            // places it, so the cursor's column says nothing).
            const int r = screen.cursor_row();
            const double t0 = now_s();
            rig.type("1");
            if (rig.pump_until([&] { return screen.cell(r, 1) == U'1'; }, 2.0) == Wait::Done)
                samples.push_back((rig.done_at() - t0) * 1000.0);
            else
                ++lost;
            rig.type("\x7f");  // Backspace: ODT takes the digit back
            if (rig.pump_until([&] { return screen.row(r) == "@"; }, 2.0) != Wait::Done ||
                !at_prompt(screen)) {
                rig.type("\r");  // back to a prompt of its own
                rig.pump_until([&] { return at_prompt(screen); }, 3.0);
            }
        }
        rig.quit();

        std::sort(samples.begin(), samples.end());
        double sum = 0;
        for (double v : samples)
            sum += v;
        const double mean = samples.empty() ? 0 : sum / double(samples.size());
        const double line_ms = line_seconds(2, baud) * 1000.0;  // the key out, its echo back
        state.SetIterationTime(mean / 1000.0);
        state.counters["mean_ms"] = mean;
        state.counters["p50_ms"] = samples.empty() ? 0 : samples[samples.size() / 2];
        state.counters["max_ms"] = samples.empty() ? 0 : samples.back();
        state.counters["line_ms"] = line_ms;
        state.counters["over_mean_ms"] = mean - line_ms;
        state.counters["over_max_ms"] = samples.empty() ? 0 : samples.back() - line_ms;
        state.counters["samples"] = double(samples.size());
        state.counters["lost"] = double(lost);
    }
}

// ---- ODT operations against pdp11sim ------------------------------------------------

enum class Op { AltD, AltM, AltR, AltU256, Scan, Scan1103 };

const char* op_name(Op op) {
    switch (op) {
        case Op::AltD:
            return "AltD";
        case Op::AltM:
            return "AltM";
        case Op::AltR:
            return "AltR";
        case Op::AltU256:
            return "AltU256";
        case Op::Scan:
            return "Scan";
        case Op::Scan1103:
            return "Scan1103";
    }
    return "?";
}

// How long an operation may take before it is reported unfinished: several
// times what it takes on today's tick-bound waits.
double op_bound_s(Op op, uint32_t baud) {
    switch (op) {
        case Op::AltU256:
            return 180;
        case Op::Scan:
        case Op::Scan1103:
            return baud <= 9600 ? 240 : baud <= 38400 ? 120 : 90;
        default:
            return 60;
    }
}
constexpr double kStallSeconds = 20;  // nothing on the line or the screen

constexpr int kUploadWords = 256;
constexpr uint32_t kUploadFirst = 010000;

// address/value, then values alone, ending without a line end as framlet
// writes it.
std::string upload_file() {
    std::string text = "\n010000/000001";
    for (int i = 1; i < kUploadWords; ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "\n%06o", unsigned(i * 3 + 1));
        text += line;
    }
    return text;
}

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// The row above the cursor starts with prefix and the cursor stands on a
// fresh prompt.
bool prompt_after(const benchscreen::Screen& s, const std::string& prefix) {
    return at_prompt(s) && starts_with(s.row(s.cursor_row() - 1), prefix);
}

// What the screen shows when the operation is over.
bool op_finished(Op op, const benchscreen::Screen& s) {
    switch (op) {
        case Op::AltD:
            return s.find_row("00001046  ") >= 0;  // the 20th word
        case Op::AltM:
            return s.find_row("0003046 ") >= 0;  // the 20th instruction
        case Op::AltR:
            return prompt_after(s, "@RS/") || prompt_after(s, "RS/");
        case Op::AltU256: {
            char last[16];  // ODT opens the word after the last one stored
            std::snprintf(last, sizeof last, "%06o/", unsigned(kUploadFirst + 2 * kUploadWords));
            const std::string text = s.text();
            // Through ODT it ends at the word after the last one; through
            // the transfer program (from its threshold on) with the summary.
            return prompt_after(s, last) || text.find("Upload error") != std::string::npos ||
                   text.find("failed to open") != std::string::npos ||
                   s.find_row("upload: 256 words in ") >= 0;
        }
        case Op::Scan:
            return s.find_row("17777776/") >= 0;  // the last address of the page
        case Op::Scan1103:
            // No status word to end the listing: the scan's summary line.
            return s.text().find("scan 160000-177776: 4096 addresses in ") != std::string::npos;
    }
    return false;
}

// Gets kelmo to a fresh prompt with the address of ALT-D or ALT-M opened and
// closed, or to ALT-U's question.  False when it does not get there.
bool prepare(Rig& rig, Op op) {
    const benchscreen::Screen& s = rig.screen();
    if (rig.pump_until([&] { return key_bar_shown(s); }, 10.0) != Wait::Done) return false;
    rig.type("\r");
    if (rig.pump_until([&] { return at_prompt(s); }, 10.0) != Wait::Done) return false;
    if (op == Op::AltD || op == Op::AltM) {
        const std::string open = op == Op::AltD ? "1000/" : "3000/";
        rig.type(open);
        if (rig.pump_until([&] { return s.row(s.cursor_row()).size() >= open.size() + 7; }, 10.0) !=
            Wait::Done)
            return false;
        rig.type("\r");
        if (rig.pump_until([&] { return prompt_after(s, "@" + open); }, 10.0) != Wait::Done)
            return false;
    }
    rig.pump_for(0.2);
    if (op == Op::AltU256) {
        rig.type("\033u");
        if (rig.pump_until([&] { return s.text().find("command file name:") != std::string::npos; },
                           10.0) != Wait::Done)
            return false;
        rig.pump_for(0.1);
    }
    return true;
}

// The keys that start the operation once prepared.
std::string op_keys(Op op) {
    switch (op) {
        case Op::AltD:
            return "\033d";
        case Op::AltM:
            return "\033m";
        case Op::AltR:
            return "\033r";
        case Op::AltU256:
            return "up.cmd\r";
        case Op::Scan:
        case Op::Scan1103:
            return "";
    }
    return "";
}

void KelmoOdt(benchmark::State& state, Op op, uint32_t baud) {
    for (auto _ : state) {
        if (out_of_budget(state, 20)) break;
        Scratch scratch;
        write_console_ini(scratch.dir, baud);
        if (op == Op::AltU256) write_file(scratch.dir / "up.cmd", upload_file());

        std::string sim_path, error;
        const bool lsi = op == Op::Scan1103;
        const bool scan = op == Op::Scan || lsi;
        const pid_t sim = benchrig::start_pdp11sim(PDP11SIM_PATH, scratch.dir, baud, &sim_path,
                                                   &error, 10.0, lsi ? "odt=kd11" : "");
        if (sim < 0) {
            state.SkipWithError(error.c_str());
            break;
        }
        {
            Rig rig;
            std::vector<std::string> argv = {KELMO_PATH};
            if (lsi) argv.push_back("-a16");
            if (scan) argv.insert(argv.end(), {"-lscan.log", "-m"});
            const double started = now_s();
            int term = -1;
            const pid_t pid =
                benchrig::start_on_terminal(scratch.dir, argv, kelmo_env(sim_path), &term);
            if (pid >= 0) rig.attach(pid, term);

            double t0 = started, cpu0 = 0;
            // What pdp11sim wrote is what kelmo received, what it read what
            // kelmo sent: counted by the kernel, with kelmo on pdp11sim's
            // pty as a user wires it and no relay to slow the line down.
            uint64_t out0 = 0, in0 = 0;
            bool ready = pid >= 0 && benchrig::io_bytes(sim, &out0, &in0);
            if (ready && !scan) {
                ready = prepare(rig, op);
                t0 = now_s();
                cpu0 = benchrig::cpu_s(pid);
                ready = ready && benchrig::io_bytes(sim, &out0, &in0);
                if (ready) rig.type(op_keys(op));
            }
            Wait w = Wait::Exited;
            if (ready)
                w = rig.pump_until([&] { return op_finished(op, rig.screen()); },
                                   benchrig::budget_bounded(op_bound_s(op, baud)), kStallSeconds);
            const double t1 = w == Wait::Done ? rig.done_at() : now_s();
            const double cpu1 = pid >= 0 ? benchrig::cpu_s(pid) : -1;
            uint64_t out1 = out0, in1 = in0;
            benchrig::io_bytes(sim, &out1, &in1);
            const uint64_t chars_in = in1 - in0, chars_out = out1 - out0;
            if (!ready) {
                state.SkipWithError(("kelmo did not get ready:\n" + rig.screen().text()).c_str());
            } else {
                const double wall = t1 - t0, line_s = line_seconds(chars_in, baud);
                state.SetIterationTime(wall);
                state.counters["wall_s"] = wall;
                state.counters["line_s"] = line_s;
                state.counters["ratio"] = line_s > 0 ? wall / line_s : 0;
                state.counters["chars_in"] = double(chars_in);
                state.counters["chars_out"] = double(chars_out);
                state.counters["cpu_pct"] =
                    cpu1 >= 0 && wall > 0 ? 100.0 * (cpu1 - cpu0) / wall : -1;
                state.counters["done"] = w == Wait::Done ? 1 : 0;
                if (w != Wait::Done) state.SetLabel(benchrig::wait_name(w));
            }
            rig.quit();
        }
        benchrig::stop_process(sim);

        if (scan) {
            const std::set<std::string> want =
                lsi ? iopage_listing(16, false, false) : iopage_listing();
            size_t listed = 0, wrong = 0;
            std::set<std::string> seen;
            for (const std::string& l :
                 testtmux::split_lines(testtmux::read_file(scratch.dir / "scan.log"))) {
                if (l.find('/') == std::string::npos) continue;
                ++listed;
                if (want.count(l))
                    seen.insert(l);
                else
                    ++wrong;
            }
            state.counters["listed"] = double(listed);
            state.counters["missing"] = double(want.size() - seen.size());
            state.counters["wrong"] = double(wrong);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchrig::budget_start("KELMO_BENCH_SECONDS", 600);

    // One run each, timed by the wall time they measure.
    auto once = [](benchmark::internal::Benchmark* b, benchmark::TimeUnit unit) {
        b->Iterations(1)->UseManualTime()->Unit(unit);
        return b;
    };
    const std::string none;
    once(benchmark::RegisterBenchmark("KelmoIdle/sim", KelmoIdle, std::string("sim"), none),
         benchmark::kSecond);
    once(benchmark::RegisterBenchmark("KelmoIdle/pty", KelmoIdle, std::string("pty"), none),
         benchmark::kSecond);
    // 1056 holds BR .; 2000 gets a WAIT (000001) with no interrupt enabled.
    once(benchmark::RegisterBenchmark("KelmoIdle/loop", KelmoIdle, std::string("sim"),
                                      std::string("1056G")),
         benchmark::kSecond);
    once(benchmark::RegisterBenchmark("KelmoIdle/wait", KelmoIdle, std::string("sim"),
                                      std::string("2000/1\r2000G")),
         benchmark::kSecond);
    once(benchmark::RegisterBenchmark("KelmoStream/115200", KelmoStream), benchmark::kSecond);
    once(benchmark::RegisterBenchmark("KelmoKeyEcho", KelmoKeyEcho), benchmark::kMillisecond)
        ->Arg(9600)
        ->Arg(115200);
    // The fast line first: when the budget runs out, the slow runs are the
    // ones left out.
    for (uint32_t baud : {115200u, 38400u, 9600u})
        for (Op op : {Op::AltD, Op::AltM, Op::AltR, Op::AltU256, Op::Scan, Op::Scan1103}) {
            if (op == Op::Scan1103 && baud > 38400) continue;  // an 11/03 console is slower
            once(benchmark::RegisterBenchmark(
                     ("KelmoOdt/" + std::string(op_name(op)) + "/" + std::to_string(baud)).c_str(),
                     KelmoOdt, op, baud),
                 benchmark::kSecond);
        }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
