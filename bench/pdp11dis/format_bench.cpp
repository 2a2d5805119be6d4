// Formatting speed: dis_format_instruction over all 65536 first words, each
// followed by two extension words, in both forms.  Reports ns per instruction.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "pdp11dis/pdp11dis.h"

namespace {

// Every word w at index 3w, followed by two extension words, so that each
// instruction finds its operands inside the run.
std::vector<uint16_t> make_run() {
    std::vector<uint16_t> run;
    run.reserve(3 * 65536);
    for (uint32_t w = 0; w <= 0xFFFF; ++w) {
        run.push_back(static_cast<uint16_t>(w));
        run.push_back(static_cast<uint16_t>(w * 7 + 2));
        run.push_back(static_cast<uint16_t>(0177776 - w));
    }
    return run;
}

void format_every_first_word(benchmark::State& state, DisForm form) {
    const std::vector<uint16_t> run = make_run();
    char line[DIS_LINE_SIZE];
    for (auto _ : state) {
        for (uint32_t w = 0; w <= 0xFFFF; ++w) {
            // Each word's own three-word run, as a caller would hand it over.
            const uint16_t* words = run.data() + 3 * w;
            const int16_t n = dis_format_instruction(line, words, 3, 01000, 0, form);
            benchmark::DoNotOptimize(n);
            benchmark::DoNotOptimize(line);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 65536);
    state.counters["ns_per_instruction"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 65536,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_format_console_form(benchmark::State& state) {
    format_every_first_word(state, DIS_CONSOLE_FORM);
}
void BM_format_dump_form(benchmark::State& state) {
    format_every_first_word(state, DIS_DUMP_FORM);
}

BENCHMARK(BM_format_console_form)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_format_dump_form)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
