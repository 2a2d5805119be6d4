// CPU time of a program that waits on an idle line with the real clock.
//
// The waits are the serial driver's: busy loops on the BIOS tick counter
// (interrupt-driven: a look at the receive queue, then one tick of delay)
// or on the UART's line status register (polled).  The stand-in puts such a
// loop to sleep until something can change, so the process should use next
// to no CPU.  The far end is a pseudo-terminal nobody writes to; when none
// can be opened, a pipe.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "lines/lines.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "tests/common/pipe_line.h"

namespace {

constexpr unsigned kCom1 = 0x3F8;
constexpr uint32_t kWaitTicks = 182;  // about 10 seconds

double cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}
double wall_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

uint32_t ticks() {
    return uint32_t(peek(0x40, 0x6C)) | uint32_t(peek(0x40, 0x6E)) << 16;
}

int g_received = 0;
void com1_isr() {
    while (inp(kCom1 + 5) & 0x01) {
        inp(kCom1);
        ++g_received;
    }
    outp(0x20, 0x20);
}

void boot_real_line() {
    PcConfig cfg;
    cfg.clock = ClockMode::Real;
    std::string error;
    cfg.com[0] = line_open("pty", &error);
    if (!cfg.com[0]) cfg.com[0] = std::make_unique<PipeLine>();
    pc_reset(std::move(cfg));
    // 9600 8N1, DTR and RTS up.
    outp(kCom1 + 3, 0x80);
    outp(kCom1 + 0, 12);
    outp(kCom1 + 1, 0);
    outp(kCom1 + 3, 0x03);
    outp(kCom1 + 4, 0x03);
}

void report(benchmark::State& state, double cpu, double wall) {
    state.counters["wall_s"] = wall;
    state.counters["cpu_s"] = cpu;
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
}

// Interrupt-driven receiving: the console's idle key loop.
void BM_IdleInterruptDriven(benchmark::State& state) {
    boot_real_line();
    REGS r{};
    SREGS s{};
    r.h.ah = 0x25;
    r.h.al = 0x0C;
    FarPtr isr = pc_entry_point(com1_isr);
    r.x.dx = isr.off;
    s.ds = isr.seg;
    int86x(0x21, &r, &r, &s);
    outp(kCom1 + 1, 0x01);
    outp(kCom1 + 4, 0x0B);
    outp(0x21, inp(0x21) & ~0x10);
    for (auto _ : state) {
        double c0 = cpu_seconds(), w0 = wall_seconds();
        uint32_t start = ticks();
        while (ticks() - start < kWaitTicks && g_received == 0) {
            REGS k{};
            k.h.ah = 0x01;
            int86(0x16, &k, &k);   // a key waiting?
            uint32_t t = ticks();  // one tick of delay
            while (ticks() == t) {
            }
        }
        report(state, cpu_seconds() - c0, wall_seconds() - w0);
    }
    pc_reset(PcConfig{});
}
BENCHMARK(BM_IdleInterruptDriven)->Iterations(1)->Unit(benchmark::kSecond);

// Polled receiving: the line status register read in a loop.
void BM_IdlePolled(benchmark::State& state) {
    boot_real_line();
    for (auto _ : state) {
        double c0 = cpu_seconds(), w0 = wall_seconds();
        uint32_t start = ticks();
        while (ticks() - start < kWaitTicks) {
            if (inp(kCom1 + 5) & 0x01) inp(kCom1);
        }
        report(state, cpu_seconds() - c0, wall_seconds() - w0);
    }
    pc_reset(PcConfig{});
}
BENCHMARK(BM_IdlePolled)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
