// Ring queue under real concurrency: one producer thread and one consumer
// thread share a small queue without a lock.  Run under ThreadSanitizer as
// well (label tsan), which reports any access the index protocol leaves
// unordered.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "serial/queue.h"

namespace {

constexpr uint32_t TOTAL = 10'000'000;

// The byte sent as number i.  The period of 251 does not divide the queue
// sizes, so a byte read from a stale slot shows up as a wrong value.
uint8_t pattern(uint32_t i) {
    return uint8_t(i % 251);
}

// Single-byte put and get; the queue size is not a power of two, so every
// wrap goes through the true remainder.
TEST(serial_queue_threads, ten_million_bytes_arrive_in_order) {
    RingQueue q{};
    ASSERT_EQ(q_alloc(&q, 13), 0);

    std::thread producer([&q] {
        for (uint32_t i = 0; i < TOTAL;) {
            if (q_put(&q, pattern(i))) {
                ++i;
            } else {
                std::this_thread::yield();
            }
        }
    });

    uint32_t received = 0;
    uint32_t wrong = 0;
    while (received < TOTAL) {
        int16_t c = q_get(&q);
        if (c < 0) {
            std::this_thread::yield();
            continue;
        }
        if (c != pattern(received) && wrong++ == 0) {
            ADD_FAILURE() << "byte " << received << " is " << c << ", expected "
                          << int(pattern(received));
        }
        ++received;
    }
    producer.join();
    EXPECT_EQ(wrong, 0u);
    // Nothing invented: once the producer is done, the queue is empty.
    EXPECT_EQ(q_get(&q), -1);
    EXPECT_EQ(q_count(&q), 0);
}

// The string operations publish an index once for many bytes; the consumer
// peeks, searches and then takes what it saw.
TEST(serial_queue_threads, string_operations_keep_order) {
    RingQueue q{};
    ASSERT_EQ(q_alloc(&q, 37), 0);
    constexpr uint32_t BYTES = 2'000'000;

    std::thread producer([&q] {
        char chunk[8];
        uint32_t sent = 0;
        while (sent < BYTES) {
            // Bytes 1..250 only: a string cannot carry a NUL.
            int16_t n = int16_t(1 + sent % 7);
            for (int16_t k = 0; k < n; ++k)
                chunk[k] = char(1 + (sent + uint32_t(k)) % 250);
            chunk[n] = '\0';
            int16_t stored = q_put_string(&q, chunk, int16_t(BYTES - sent < 7 ? BYTES - sent : 7));
            sent += uint32_t(stored);
            if (stored == 0) std::this_thread::yield();
        }
    });

    uint32_t received = 0;
    uint32_t wrong = 0;
    char peeked[17], got[17];
    while (received < BYTES) {
        int16_t n = q_peek_string(peeked, &q, 16);
        if (n == 0) {
            std::this_thread::yield();
            continue;
        }
        if (q_find_byte(uint8_t(peeked[0]), &q) != 1) ++wrong;
        int16_t m = q_get_string(got, &q, n);
        if (m != n || std::memcmp(peeked, got, size_t(n)) != 0) ++wrong;
        for (int16_t k = 0; k < m; ++k, ++received)
            if (uint8_t(got[k]) != uint8_t(1 + received % 250)) ++wrong;
    }
    producer.join();
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(received, BYTES);
    EXPECT_EQ(q_count(&q), 0);
}

}  // namespace
