// Speed of the simulated PDP-11's processor: a loop of everyday
// instructions (moves, arithmetic, byte compares, branches, SOB, a
// subroutine call), run through Pdp11Machine::run_until as the line backend
// runs it, one slice per call.  Reports instructions per
// second of host time and that rate as a multiple of a real 11/23+ (about
// 300,000 instructions per second).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "pdp11/pdp11_machine.h"

namespace {

constexpr double kReal1123PerSecond = 300000.0;

// At 002000:
//   START: MOV #3000,R0 / MOV #100,R1 / CLR R2
//   L1:    MOV (R0)+,R3 / ADD R3,R2 / BIC #177400,R3 / CMPB R3,#40 / BCS L2 / INC R4
//   L2:    SOB R1,L1 / JSR PC,SUB / BR START
//   SUB:   MOV R2,-(SP) / ASL R2 / MOV (SP)+,R2 / RTS PC
const uint16_t kLoop[] = {
    012700,  003000, 012701, 000100, 005002, 012003, 060302, 042703, 0177400, 0120327, 000040,
    0103401, 005204, 077111, 004767, 000002, 000757, 010246, 006302, 012602,  000207,
};

// Kernel pages one to one (page 7 on the I/O page), then the mapping on.
void map_kernel(Pdp11Machine& m) {
    const uint32_t io = m.iopage_base();
    for (int i = 0; i < 8; ++i) {
        m.write(io + 012300 + 2u * i, 077406);
        m.write(io + 012340 + 2u * i, i < 7 ? uint16_t(0200 * i) : uint16_t(0177600));
    }
    m.write(io + 012516, 020);  // 22-bit mapping
    m.write(io + 017572, 1);
}

void run_loop(benchmark::State& state, bool mapped) {
    SimOptions o;
    Pdp11Machine m(o, nullptr);
    for (size_t i = 0; i < sizeof kLoop / sizeof kLoop[0]; ++i)
        m.write(002000 + 2 * uint32_t(i), kLoop[i]);
    m.start(002000);
    if (mapped) map_kernel(m);
    uint64_t t = 0;
    const uint64_t first = m.cpu().instructions();
    for (auto _ : state) {
        t += m.slice_ns();
        m.run_until(t);
    }
    const double executed = double(m.cpu().instructions() - first);
    state.counters["instructions_per_second"] =
        benchmark::Counter(executed, benchmark::Counter::kIsRate);
    state.counters["times_a_real_11_23"] =
        benchmark::Counter(executed / kReal1123PerSecond, benchmark::Counter::kIsRate);
}

void BM_processor_loop(benchmark::State& state) {
    run_loop(state, false);
}
void BM_processor_loop_mapped(benchmark::State& state) {
    run_loop(state, true);
}

BENCHMARK(BM_processor_loop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_processor_loop_mapped)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
