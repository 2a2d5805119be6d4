// Disk images through the console measured from outside: the kelmo and
// pdp11sim programs of this build, pdp11sim with disk images attached and
// serving its console on a pseudo-terminal at the line's rate, kelmo on a
// terminal of this program.  The line time of an image is that of its
// bytes (10 bits a character): image_line_s; ratio = wall_s / image_line_s,
// wall_s from kelmo's start until its summary row.
//
//   DiskRead/RX02/38400   kelmo --read-disk DY0 of a whole RX02 image
//   DiskRead/RL02/115200  kelmo --read-disk DL0 of a whole RL02 image
//   DiskRoundTrip/RX02/38400[/noise]
//       read DY0, write the image to DY1 (--yes), read DY1: identical when
//       all three files are the same bytes; with pdp11sim's noise=1000 the
//       retries and resends the summaries counted.
//
// Nothing here fails on a figure: every wait is bounded and the runs stop
// within the time budget (DISK_BENCH_SECONDS, default 3600).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
using benchrig::Scratch;
using benchrig::Wait;

constexpr uint32_t RX02_BYTES = 512512, RL02_BYTES = 10485760;

std::string image(uint32_t bytes) {
    std::string out(bytes, '\0');
    for (uint32_t i = 0; i + 1 < bytes; i += 2) {
        // Mixed words, zero runs, and bytes the binary encoding escapes.
        uint16_t w = uint16_t((i / 2) * 0421 + 0123);
        if ((i / 512) % 5 == 0) w = 0;
        if ((i / 2) % 13 == 0) w = 0176175;
        out[i] = char(w & 0377);
        out[i + 1] = char(w >> 8);
    }
    return out;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One kelmo run with a disk command, until its summary row (a row that
// starts with "read-disk " or "write-disk " and holds " in ").
struct DiskRun {
    bool done = false;
    double wall = 0;
    std::string summary;
    unsigned retries = 0, resends = 0;
};

DiskRun run_kelmo(const fs::path& dir, const std::string& pty, const std::vector<std::string>& args,
                  const char* what, double bound) {
    DiskRun r;
    std::vector<std::string> argv = {KELMO_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    int term = -1;
    const double t0 = now_s();
    const pid_t pid = benchrig::start_on_terminal(dir, argv, benchrig::kelmo_env(pty), &term);
    if (pid < 0) return r;
    Rig rig;
    rig.attach(pid, term);
    const benchscreen::Screen& s = rig.screen();
    const std::string head = std::string(what) + " ";
    const Wait w = rig.pump_until(
        [&] {
            for (int row = 0; row < benchscreen::kRows; ++row) {
                const std::string text = s.row(row);
                if (text.rfind(head, 0) == 0 && (text.find(" retries") != std::string::npos ||
                                                 text.find(" after ") != std::string::npos)) {
                    r.summary = text;
                    return true;
                }
            }
            return false;
        },
        benchrig::budget_bounded(bound), 120.0);
    r.wall = (w == Wait::Done ? rig.done_at() : now_s()) - t0;
    r.done = w == Wait::Done && r.summary.find(" after ") == std::string::npos;
    // "..., 2 retries, 5 resends": the two counts before those words.
    const auto count_before = [&](const char* word) {
        const size_t at = r.summary.find(word);
        if (at == std::string::npos || at == 0) return 0u;
        const size_t b = r.summary.rfind(' ', at - 1);
        return unsigned(std::atoi(r.summary.c_str() + (b == std::string::npos ? 0 : b + 1)));
    };
    r.retries = count_before(" retries");
    r.resends = count_before(" resends");
    rig.quit();
    return r;
}

void DiskRead(benchmark::State& state, const char* kind, uint32_t baud) {
    const bool rl = std::string(kind) == "RL02";
    const uint32_t bytes = rl ? RL02_BYTES : RX02_BYTES;
    const double line_s = double(bytes) * 10.0 / baud;
    for (auto _ : state) {
        if (benchrig::budget_used_up(state, line_s * 1.5, "the disk benchmarks")) break;
        Scratch scratch;
        benchrig::write_console_ini(scratch.dir, baud);
        benchrig::write_file(scratch.dir / "a.dsk", image(bytes));
        std::string pty, error;
        const pid_t sim =
            benchrig::start_pdp11sim(PDP11SIM_PATH, scratch.dir, baud, &pty, &error, 10.0,
                                     (rl ? "rl0=" : "rx0=") + (scratch.dir / "a.dsk").string());
        if (sim < 0) {
            state.SkipWithError(error.c_str());
            break;
        }
        const DiskRun r =
            run_kelmo(scratch.dir, pty, {"--read-disk", rl ? "DL0" : "DY0", "out.dsk"}, "read-disk",
                      10 + 3 * line_s);
        benchrig::stop_process(sim);
        state.SetIterationTime(r.wall);
        state.counters["wall_s"] = r.wall;
        state.counters["image_line_s"] = line_s;
        state.counters["ratio"] = r.wall / line_s;
        state.counters["done"] = r.done ? 1 : 0;
        state.counters["identical"] =
            read_all(scratch.dir / "out.dsk") == read_all(scratch.dir / "a.dsk") ? 1 : 0;
        state.counters["retries"] = r.retries;
        state.SetLabel(r.summary);
    }
}

void DiskRoundTrip(benchmark::State& state, uint32_t baud, uint32_t noise) {
    const double line_s = double(RX02_BYTES) * 10.0 / baud;
    for (auto _ : state) {
        if (benchrig::budget_used_up(state, line_s * 4, "the disk benchmarks")) break;
        Scratch scratch;
        benchrig::write_console_ini(scratch.dir, baud);
        benchrig::write_file(scratch.dir / "a.dsk", image(RX02_BYTES));
        benchrig::write_file(scratch.dir / "b.dsk", std::string(RX02_BYTES, '\0'));
        std::string pty, error;
        std::string options =
            "rx0=" + (scratch.dir / "a.dsk").string() + ",rx1=" + (scratch.dir / "b.dsk").string();
        if (noise > 0) options += ",noise=" + std::to_string(noise);
        const pid_t sim =
            benchrig::start_pdp11sim(PDP11SIM_PATH, scratch.dir, baud, &pty, &error, 10.0, options);
        if (sim < 0) {
            state.SkipWithError(error.c_str());
            break;
        }
        const double bound = 10 + 4 * line_s;
        const DiskRun a =
            run_kelmo(scratch.dir, pty, {"--read-disk", "DY0", "one.dsk"}, "read-disk", bound);
        const DiskRun b = run_kelmo(scratch.dir, pty, {"--yes", "--write-disk", "one.dsk", "DY1"},
                                    "write-disk", bound);
        const DiskRun c =
            run_kelmo(scratch.dir, pty, {"--read-disk", "DY1", "two.dsk"}, "read-disk", bound);
        benchrig::stop_process(sim);
        const std::string original = read_all(scratch.dir / "a.dsk");
        const bool same = original.size() == RX02_BYTES &&
                          read_all(scratch.dir / "one.dsk") == original &&
                          read_all(scratch.dir / "b.dsk") == original &&
                          read_all(scratch.dir / "two.dsk") == original;
        state.SetIterationTime(a.wall + b.wall + c.wall);
        state.counters["read_s"] = a.wall;
        state.counters["write_s"] = b.wall;
        state.counters["read_again_s"] = c.wall;
        state.counters["image_line_s"] = line_s;
        state.counters["done"] = a.done && b.done && c.done ? 1 : 0;
        state.counters["identical"] = same ? 1 : 0;
        state.counters["retries"] = a.retries + b.retries + c.retries;
        state.counters["resends"] = a.resends + b.resends + c.resends;
        state.SetLabel(a.summary + " | " + b.summary + " | " + c.summary);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchrig::budget_start("DISK_BENCH_SECONDS", 3600);
    auto once = [](benchmark::internal::Benchmark* b) {
        b->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
        return b;
    };
    once(benchmark::RegisterBenchmark("DiskRead/RX02/38400", DiskRead, "RX02", 38400u));
    once(benchmark::RegisterBenchmark("DiskRoundTrip/RX02/38400", DiskRoundTrip, 38400u, 0u));
    once(benchmark::RegisterBenchmark("DiskRoundTrip/RX02/38400/noise", DiskRoundTrip, 38400u,
                                      1000u));
    once(benchmark::RegisterBenchmark("DiskRead/RL02/115200", DiskRead, "RL02", 115200u));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
