// Ring queue: capacity, byte values, index wrap, degenerate queues and the
// string and search operations, single-threaded.
#include "serial/queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <string>

namespace {

// A queue record on the heap, zeroed as a static record would be.
struct Queue {
    // Value-initialised, so an instance that skips q_alloc has a null data pointer, size 0 and
    // both indices at 0.
    RingQueue q{};
    // EXPECT rather than ASSERT, since a fatal assertion returns from the function and cannot be
    // used in a constructor.
    explicit Queue(uint16_t size) { EXPECT_EQ(q_alloc(&q, size), 0); }
    // Leaves the queue without storage, for the tests of the unallocated state.
    Queue() = default;
};

// Takes bytes until q_get gives -1. Queued bytes come back as 0 to 255, so neither 0x00 nor 0xFF
// ends the loop early. The indices are not reset: head ends up where tail stands, which later
// tests use to choose a starting slot.
std::string drain(RingQueue* q) {
    std::string out;
    for (int16_t c; (c = q_get(q)) >= 0;)
        out.push_back(char(c));
    return out;
}

TEST(serial_queue, holds_size_minus_one_then_refuses_without_change) {
    // One slot always stays free, so that equal indices can only mean an empty queue; size 2
    // therefore holds a single byte. Most of these sizes are not powers of two, so wrapping by a
    // bit mask would fail here.
    for (uint16_t size : {2, 3, 5, 7, 1000, 1024}) {
        SCOPED_TRACE(size);
        Queue t(size);
        std::string in;
        for (int i = 0; i < size - 1; ++i) {
            // The value is cut to its low byte, so i = 20 stores 260 - 256 = 4; the expected
            // string gets the same cut.
            ASSERT_EQ(q_put(&t.q, uint8_t(i * 13)), 1) << "byte " << i;
            in.push_back(char(i * 13));
        }
        EXPECT_EQ(q_count(&t.q), size - 1);
        EXPECT_EQ(q_free_space(&t.q), 0);
        // Snapshot of both indices: a refused put, single or string, must move neither.
        uint16_t head = t.q.head.load(), tail = t.q.tail.load();
        EXPECT_EQ(q_put(&t.q, 0x55), 0);
        EXPECT_EQ(q_put_string(&t.q, "xyz", 3), 0);
        EXPECT_EQ(t.q.head.load(), head);
        EXPECT_EQ(t.q.tail.load(), tail);
        EXPECT_EQ(drain(&t.q), in);
        EXPECT_EQ(q_count(&t.q), 0);
        EXPECT_EQ(q_free_space(&t.q), size - 1);
    }
}

TEST(serial_queue, bytes_come_back_zero_extended_and_empty_is_minus_one) {
    Queue t(8);
    EXPECT_EQ(q_get(&t.q), -1);
    // 0xFF and 0x80 would turn negative if sign-extended, and 0xFF would then look like the -1 of
    // an empty queue.
    for (uint8_t b : {0xFF, 0x00, 0x80, 0x7F})
        q_put(&t.q, b);
    EXPECT_EQ(q_get(&t.q), 255);
    EXPECT_EQ(q_get(&t.q), 0);
    EXPECT_EQ(q_get(&t.q), 128);
    EXPECT_EQ(q_get(&t.q), 127);
    EXPECT_EQ(q_get(&t.q), -1);
}

TEST(serial_queue, indices_wrap_at_the_end_of_storage) {
    Queue t(1024);
    for (int i = 0; i < 1023; ++i)
        ASSERT_EQ(q_put(&t.q, uint8_t(i)), 1);
    for (int i = 0; i < 1023; ++i)
        ASSERT_EQ(q_get(&t.q), i & 0xFF);
    // 1023 puts and gets bring both indices to the last slot without wrapping, so the next put has
    // to fill data[1023] and move tail to 0.
    EXPECT_EQ(t.q.head.load(), 1023);
    EXPECT_EQ(t.q.tail.load(), 1023);

    EXPECT_EQ(q_put(&t.q, 0xA5), 1);
    EXPECT_EQ(t.q.data[1023], 0xA5);
    EXPECT_EQ(t.q.tail.load(), 0);
    // Tail is now below head: 0 - 1023 + 1024 gives a count of 1, where a plain difference would
    // be negative.
    EXPECT_EQ(q_count(&t.q), 1);
    EXPECT_EQ(q_free_space(&t.q), 1022);
    EXPECT_EQ(q_get(&t.q), 0xA5);
    EXPECT_EQ(t.q.head.load(), 0);
}

// Every operation on a queue that cannot hold anything: never stores, never
// reports a byte, never divides by its size of 0.
TEST(serial_queue, unallocated_and_size_one_queues_hold_nothing) {
    Queue unallocated;
    // The single slot is the one kept free, so the capacity is 0 although storage exists.
    Queue size_one(1);
    for (Queue* t : {&unallocated, &size_one}) {
        SCOPED_TRACE(t->q.size);
        RingQueue* q = &t->q;
        EXPECT_EQ(q_put(q, 'a'), 0);
        EXPECT_EQ(q_put_string(q, "abc", 3), 0);
        EXPECT_EQ(q_get(q), -1);
        EXPECT_EQ(q_count(q), 0);
        EXPECT_EQ(q_free_space(q), 0);
        EXPECT_EQ(q_peek(q, 0), -1);
        EXPECT_EQ(q_find_byte('a', q), 0);
        EXPECT_EQ(q_find_string(q, "a"), -1);
        // Filled beforehand so that the check on buf[0] proves a terminator is written even when
        // no byte is copied.
        char buf[4] = "zzz";
        EXPECT_EQ(q_peek_string(buf, q, 3), 0);
        EXPECT_EQ(buf[0], '\0');
        std::strcpy(buf, "zzz");
        EXPECT_EQ(q_get_string(buf, q, 3), 0);
        EXPECT_EQ(buf[0], '\0');
        EXPECT_EQ(q->head.load(), 0);
        EXPECT_EQ(q->tail.load(), 0);
    }
}

TEST(serial_queue, refused_allocation_leaves_an_unallocated_queue) {
    // 65513 is the smallest size above the accepted limit of 65512, which is checked after the
    // loop.
    for (uint16_t size : {uint16_t(0), uint16_t(65513), uint16_t(65535)}) {
        SCOPED_TRACE(size);
        Queue t(16);
        // A byte is queued first, so a failed q_alloc that kept the old contents or indices would
        // show up in the reads below.
        q_put(&t.q, 'x');
        EXPECT_EQ(q_alloc(&t.q, size), 4);
        EXPECT_EQ(t.q.data, nullptr);
        EXPECT_EQ(t.q.size, 0);
        EXPECT_EQ(q_get(&t.q), -1);
        EXPECT_EQ(q_count(&t.q), 0);
        EXPECT_EQ(q_put(&t.q, 'y'), 0);
    }
    Queue largest(65512);
    EXPECT_EQ(largest.q.size, 65512);
    EXPECT_EQ(q_put(&largest.q, 1), 1);
}

TEST(serial_queue, alloc_again_replaces_the_storage_and_empties_the_queue) {
    Queue t(4);
    q_put(&t.q, 'a');
    uint8_t* first = t.q.data;
    ASSERT_EQ(q_alloc(&t.q, 8), 0);
    EXPECT_NE(t.q.data, first);
    EXPECT_EQ(t.q.size, 8);
    EXPECT_EQ(q_count(&t.q), 0);
    // The queued byte is gone and the new size counts: 8 - 1 = 7.
    EXPECT_EQ(q_free_space(&t.q), 7);
}

TEST(serial_queue, peek_does_not_remove) {
    Queue t(4);
    q_put(&t.q, 'k');
    EXPECT_EQ(q_peek(&t.q, 0), 'k');
    EXPECT_EQ(q_peek(&t.q, 1), -1);
    EXPECT_EQ(q_peek(&t.q, -1), -1);
    EXPECT_EQ(q_count(&t.q), 1);
    EXPECT_EQ(q_get(&t.q), 'k');
}

TEST(serial_queue, put_string_stores_what_fits) {
    struct Case {
        uint16_t size;
        int16_t queued_before;
        const char* s;
        int16_t max;
        int16_t stored;
    };
    // Size 8 holds 7 bytes, so with 3 already queued only "abcd" of the long string fits. A string
    // that does not fit is cut, not refused as a whole.
    const Case cases[] = {
        {8, 0, "abcdefghij", 100, 7},  // longer than the free space
        {8, 3, "abcdefghij", 100, 4},
        {8, 0, "abc", 0, 0},  // max 0 stores nothing
        {8, 0, "abc", -5, 0},
        {8, 0, "abcdef", 2, 2},  // max limits
        {8, 0, "ab", 10, 2},     // NUL ends, never queued
        {8, 0, "", 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.s) + " max " + std::to_string(c.max));
        Queue t(c.size);
        for (int i = 0; i < c.queued_before; ++i)
            q_put(&t.q, '.');
        EXPECT_EQ(q_put_string(&t.q, c.s, c.max), c.stored);
        EXPECT_EQ(q_count(&t.q), c.queued_before + c.stored);
        // The earlier bytes come out first, followed by the front part of the string, so a cut
        // drops the end and not the start.
        EXPECT_EQ(drain(&t.q),
                  std::string(size_t(c.queued_before), '.') + std::string(c.s, size_t(c.stored)));
    }
}

TEST(serial_queue, peek_and_get_string_across_the_wrap) {
    Queue t(5);
    q_put_string(&t.q, "abc", 10);
    drain(&t.q);  // head = tail = 3
    // The bytes land in slots 3, 4, 0 and 1, which fills the queue and leaves tail at 2.
    EXPECT_EQ(q_put_string(&t.q, "wxyz", 10), 4);

    char buf[8];
    EXPECT_EQ(q_peek_string(buf, &t.q, 0), 0);
    EXPECT_STREQ(buf, "");
    // The limit does not count the terminator, so 7 is the most that an 8-byte buffer can take.
    EXPECT_EQ(q_peek_string(buf, &t.q, 7), 4);
    EXPECT_STREQ(buf, "wxyz");
    EXPECT_EQ(q_count(&t.q), 4);

    EXPECT_EQ(q_get_string(buf, &t.q, 3), 3);
    EXPECT_STREQ(buf, "wxy");
    EXPECT_EQ(q_count(&t.q), 1);
    EXPECT_EQ(q_get(&t.q), 'z');
}

TEST(serial_queue, find_byte_gives_one_based_positions_for_every_value) {
    // Size 257 holds 256 bytes, just enough for every byte value once, with value v at position v
    // + 1.
    Queue t(257);
    for (int v = 0; v < 256; ++v)
        ASSERT_EQ(q_put(&t.q, uint8_t(v)), 1);
    for (int v = 0; v < 256; ++v)
        EXPECT_EQ(q_find_byte(int16_t(v), &t.q), v + 1) << v;
    // A char 0xFF that arrives sign-extended still means byte 0xFF.
    EXPECT_EQ(q_find_byte(int16_t(char(0xFF)), &t.q), 256);
    EXPECT_EQ(q_count(&t.q), 256);

    Queue small(4);
    q_put_string(&small.q, "ab", 2);
    // Positions start at 1 here, which leaves 0 free to mean not found; q_find_string counts from
    // 0 and uses -1 instead.
    EXPECT_EQ(q_find_byte('c', &small.q), 0);
    EXPECT_EQ(q_find_byte('a', &small.q), 1);
}

TEST(serial_queue, find_string_gives_the_zero_based_start_of_the_first_match) {
    struct Case {
        const char* queued;
        const char* s;
        int16_t found;
    };
    // "abcabc" has two matches and the first must win; an empty search string counts as not found.
    const Case cases[] = {
        {"@123/000000 ", "@", 0}, {"abc@", "@", 3}, {"aab", "ab", 1}, {"abcabc", "bc", 1},
        {"abc", "abcd", -1},      {"abc", "x", -1}, {"abc", "", -1},  {"", "a", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.queued) + " / " + c.s);
        Queue t(16);
        // Start near the end of the storage so that matches cross the wrap.
        q_put_string(&t.q, "-------------", 13);
        // Head and tail are now both 13. With "abc@" queued next, '@' lands in slot 0 yet is found
        // at 3, because positions count from head and not from the start of storage.
        drain(&t.q);
        q_put_string(&t.q, c.queued, 15);
        EXPECT_EQ(q_find_string(&t.q, c.s), c.found);
        if (c.found >= 0) {
            // Both functions count from 0 at the head, so a found position can be passed straight
            // to q_peek.
            EXPECT_EQ(q_peek(&t.q, c.found), c.s[0]);
        }
        EXPECT_EQ(q_count(&t.q), int16_t(std::strlen(c.queued)));
    }
}

// Random operations against a reference deque, over small sizes where the
// indices wrap often and the size is rarely a power of two.
TEST(serial_queue, matches_a_reference_model) {
    // A fixed seed makes a failing step repeatable.
    std::mt19937 rng(12345);
    for (uint16_t size = 2; size <= 9; ++size) {
        SCOPED_TRACE(size);
        Queue t(size);
        std::deque<uint8_t> model;
        for (int step = 0; step < 4000; ++step) {
            // Puts and gets are equally likely, two chances in six each, so the fill level drifts
            // between empty and full.
            int op = int(rng() % 6);
            if (op <= 1) {
                uint8_t b = uint8_t(rng());
                int16_t stored = q_put(&t.q, b);
                ASSERT_EQ(stored, model.size() < size_t(size - 1) ? 1 : 0);
                if (stored) model.push_back(b);
            } else if (op <= 3) {
                int16_t got = q_get(&t.q);
                if (model.empty()) {
                    ASSERT_EQ(got, -1);
                } else {
                    ASSERT_EQ(got, model.front());
                    model.pop_front();
                }
            } else if (op == 4) {
                int16_t pos = int16_t(rng() % size);
                // The position runs up to size - 1, which is past the last byte even in a full
                // queue, so the -1 result is exercised too.
                ASSERT_EQ(q_peek(&t.q, pos), size_t(pos) < model.size() ? model[pos] : -1);
            } else {
                uint8_t b = uint8_t(rng() % 4);
                // Stays 0 when the model lacks the byte, matching the not-found result of
                // q_find_byte.
                int16_t want = 0;
                for (size_t i = 0; i < model.size(); ++i)
                    if (model[i] == b) {
                        want = int16_t(i + 1);
                        break;
                    }
                ASSERT_EQ(q_find_byte(b, &t.q), want);
            }
            ASSERT_EQ(q_count(&t.q), int16_t(model.size()));
            ASSERT_EQ(q_free_space(&t.q), int16_t(size - 1 - model.size()));
            // Checked after each step, since an index equal to size would address a slot beyond
            // the storage.
            ASSERT_LT(t.q.head.load(), size);
            ASSERT_LT(t.q.tail.load(), size);
        }
    }
}

}  // namespace
