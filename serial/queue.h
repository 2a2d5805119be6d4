// Fixed-capacity circular byte queue of the serial line.
//
// A queue of `size` bytes holds at most size - 1 bytes: one slot always stays
// free, so "full" and "empty" can be told apart from the two indices alone.
// Indices advance with a true remainder, so any size works.
//
// One producer and one consumer may use the same queue at the same time
// without a lock:
//   - the producer (the interrupt service routine for `rx`) owns `tail`:
//     only q_put and q_put_string store it;
//   - the consumer (the main loop for `rx`) owns `head`: only q_get and
//     q_get_string store it;
//   - each side loads its own index relaxed and the other side's index with
//     acquire, and publishes its own index with one release store after the
//     byte has been stored or read.
// q_peek, q_peek_string, q_find_byte and q_find_string belong to the
// consumer side.  q_count and q_free_space may be called from either side;
// their answer is a snapshot.
//
// A record that is all zero (null `data`, `size` 0) is an unallocated queue:
// it reads as empty, holds nothing and takes nothing.  Storage comes from
// q_alloc and is never released (there is no release operation).
//
// Counts and positions are 16-bit signed, as the rest of the serial line's
// interface; they are exact for queues of up to 32768 bytes.
#pragma once

#include <atomic>
#include <cstdint>

struct RingQueue {
    uint8_t* data;               // storage of `size` bytes; null while unallocated
    std::atomic<uint16_t> head;  // oldest queued byte; written by the consumer only
    std::atomic<uint16_t> tail;  // where the next byte goes; written by the producer only
    uint16_t size;               // bytes of storage; set by q_alloc before the queue is shared
};

// Gets `size` bytes of storage and empties the queue.  0 on success; 4 when
// the heap cannot supply the block (requests of 0 bytes or of 65513 bytes and
// more are refused, as the DOS far heap refuses them); the record is then
// unallocated.  Calling it again on an allocated queue replaces the storage;
// the earlier block is not released.  Call it before the queue is shared.
int16_t q_alloc(RingQueue* q, uint16_t size);

// Test hook: where q_alloc takes its blocks from.  fn(size) returns a block
// of exactly size bytes that stays valid while the queue is used, or null
// to refuse it (q_alloc then answers 4, as when the heap is exhausted).
// Sizes q_alloc refuses itself never reach fn.  A null fn puts back the
// heap, whose blocks live until the program ends.  Set it before the
// queues are allocated.
using QueueStorageFn = void* (*)(uint16_t size);
void q_set_storage(QueueStorageFn fn);

// Producer: stores b.  1 when stored; 0 when the queue is full or its size
// is below 2 (unallocated or a size of 1).
int16_t q_put(RingQueue* q, uint8_t b);

// Consumer: removes and returns the oldest byte (0..255); -1 when empty.
int16_t q_get(RingQueue* q);

// Producer: stores the characters of s (without its NUL) until the queue is
// full or max characters are stored; a max of 0 or less stores nothing.
// Returns the number stored.
int16_t q_put_string(RingQueue* q, const char* s, int16_t max);

// Consumer: copies up to max queued bytes, oldest first, into buf and writes
// a NUL after them; buf must hold max + 1 bytes.  The queue is unchanged.
// Returns the number copied.
int16_t q_peek_string(char* buf, RingQueue* q, int16_t max);

// Consumer: as q_peek_string, and removes the copied bytes.
int16_t q_get_string(char* buf, RingQueue* q, int16_t max);

// Consumer: the byte at position pos from the head (0 = oldest) without
// removing it; -1 when fewer than pos + 1 bytes are queued.
int16_t q_peek(RingQueue* q, int16_t pos);

// Consumer: 1-based position of the first queued byte equal to the low 8
// bits of b (1 = oldest); 0 when there is none.
int16_t q_find_byte(int16_t b, RingQueue* q);

// Consumer: looks for s among the queued bytes, oldest first, without
// removing anything.  Returns the 0-based position of the first byte of the
// first match, counted as q_peek counts (so q_peek(q, result) is that byte
// and the result is also the number of bytes queued ahead of the match);
// -1 when s is not there or is empty.
int16_t q_find_string(RingQueue* q, const char* s);

// Number of bytes queued.
int16_t q_count(RingQueue* q);

// Number of bytes that can still be put; 0 for an unallocated queue.
int16_t q_free_space(RingQueue* q);
