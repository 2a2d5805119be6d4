// Ring queue throughput: one put and one get on the same thread, and bytes
// per second through a small queue shared by two threads.
#include <benchmark/benchmark.h>

#include <thread>

#include "serial/queue.h"

namespace {

void BM_serial_queue_put_get(benchmark::State& state) {
    RingQueue q{};
    q_alloc(&q, uint16_t(state.range(0)));
    uint8_t b = 0;
    for (auto _ : state) {
        q_put(&q, b++);
        benchmark::DoNotOptimize(q_get(&q));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_serial_queue_put_get)->Arg(1024)->Arg(1000);

void BM_serial_queue_two_threads(benchmark::State& state) {
    constexpr uint32_t BYTES = 1'000'000;
    for (auto _ : state) {
        RingQueue q{};
        q_alloc(&q, uint16_t(state.range(0)));
        std::thread producer([&q] {
            for (uint32_t i = 0; i < BYTES;) {
                if (q_put(&q, uint8_t(i)))
                    ++i;
                else
                    std::this_thread::yield();
            }
        });
        for (uint32_t got = 0; got < BYTES;) {
            if (q_get(&q) >= 0)
                ++got;
            else
                std::this_thread::yield();
        }
        producer.join();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * BYTES);
}
BENCHMARK(BM_serial_queue_two_threads)->Arg(16)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
