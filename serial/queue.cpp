#include "serial/queue.h"

#include <cstdlib>
#include <cstring>

namespace {

// The DOS far heap refuses blocks of 65513 bytes and more (a segment less the
// allocator's own header); the queue keeps that limit so it behaves the same.
constexpr uint32_t HEAP_BLOCK_LIMIT = 65513;

// Queue storage lives until the program ends.  Every block is kept on this
// chain so that it stays reachable even after the record that pointed at it
// is gone (a leak checker then sees it as program-lifetime storage).
struct QueueBlock {
    QueueBlock* next;
};
QueueBlock* queue_blocks = nullptr;

QueueStorageFn storage_hook = nullptr;

uint16_t advance(uint16_t i, uint16_t size) {
    return uint16_t(uint16_t(i + 1) % size);
}

}  // namespace

void q_set_storage(QueueStorageFn fn) {
    storage_hook = fn;
}

int16_t q_alloc(RingQueue* q, uint16_t size) {
    uint8_t* data = nullptr;
    if (size > 0 && size < HEAP_BLOCK_LIMIT) {
        if (storage_hook) {
            data = static_cast<uint8_t*>(storage_hook(size));
        } else if (void* block = std::malloc(sizeof(QueueBlock) + size)) {
            QueueBlock* b = static_cast<QueueBlock*>(block);
            b->next = queue_blocks;
            queue_blocks = b;
            data = reinterpret_cast<uint8_t*>(b + 1);
        }
    }
    if (!data) {
        q->data = nullptr;
        q->size = 0;
        q->head.store(0, std::memory_order_relaxed);
        q->tail.store(0, std::memory_order_relaxed);
        return 4;
    }
    q->data = data;
    q->size = size;
    q->head.store(0, std::memory_order_relaxed);
    q->tail.store(0, std::memory_order_relaxed);
    return 0;
}

int16_t q_put(RingQueue* q, uint8_t b) {
    uint16_t size = q->size;
    if (size <= 1) return 0;
    uint16_t t = q->tail.load(std::memory_order_relaxed);
    uint16_t next = advance(t, size);
    // Pairs with the release store of `head` in q_get/q_get_string: once the
    // consumer has moved past a slot, its read of that slot is complete.
    if (next == q->head.load(std::memory_order_acquire)) return 0;
    q->data[t] = b;
    // Pairs with the acquire load of `tail` in q_get (and the other consumer
    // operations): the byte is visible before the index that covers it.
    q->tail.store(next, std::memory_order_release);
    return 1;
}

int16_t q_get(RingQueue* q) {
    uint16_t h = q->head.load(std::memory_order_relaxed);
    // Pairs with the release store of `tail` in q_put/q_put_string.
    if (h == q->tail.load(std::memory_order_acquire)) return -1;
    uint8_t b = q->data[h];
    // Pairs with the acquire load of `head` in q_put's full test: the slot
    // may be overwritten only after this read.
    q->head.store(advance(h, q->size), std::memory_order_release);
    return b;
}

int16_t q_put_string(RingQueue* q, const char* s, int16_t max) {
    uint16_t size = q->size;
    if (size <= 1) return 0;
    uint16_t t = q->tail.load(std::memory_order_relaxed);
    int16_t count = 0;
    while (count < max && s[count] != '\0') {
        uint16_t next = advance(t, size);
        // Pairs with the release store of `head` in q_get/q_get_string.
        if (next == q->head.load(std::memory_order_acquire)) break;
        q->data[t] = uint8_t(s[count]);
        ++count;
        t = next;
    }
    // Pairs with the acquire load of `tail` in the consumer operations: every
    // byte stored above is published by this one store.
    q->tail.store(t, std::memory_order_release);
    return count;
}

namespace {

// Copies up to max bytes from the head; returns the count and leaves the
// index after the last copied byte in *end.
int16_t copy_out(char* buf, RingQueue* q, int16_t max, uint16_t* end) {
    uint16_t r = q->head.load(std::memory_order_relaxed);
    // Pairs with the release store of `tail` in q_put/q_put_string.
    uint16_t t = q->tail.load(std::memory_order_acquire);
    int16_t count = 0;
    while (r != t && count < max) {
        buf[count++] = char(q->data[r]);
        r = advance(r, q->size);
    }
    buf[count] = '\0';
    *end = r;
    return count;
}

}  // namespace

int16_t q_peek_string(char* buf, RingQueue* q, int16_t max) {
    uint16_t end;
    return copy_out(buf, q, max, &end);
}

int16_t q_get_string(char* buf, RingQueue* q, int16_t max) {
    uint16_t end;
    int16_t count = copy_out(buf, q, max, &end);
    // Pairs with the acquire load of `head` in the producer's full test.
    if (count > 0) q->head.store(end, std::memory_order_release);
    return count;
}

int16_t q_peek(RingQueue* q, int16_t pos) {
    if (pos < 0) return -1;
    uint16_t r = q->head.load(std::memory_order_relaxed);
    // Pairs with the release store of `tail` in q_put/q_put_string.
    uint16_t t = q->tail.load(std::memory_order_acquire);
    for (int16_t n = 0; r != t; ++n) {
        if (n == pos) return q->data[r];
        r = advance(r, q->size);
    }
    return -1;
}

int16_t q_find_byte(int16_t b, RingQueue* q) {
    uint8_t want = uint8_t(b);
    uint16_t r = q->head.load(std::memory_order_relaxed);
    // Pairs with the release store of `tail` in q_put/q_put_string.
    uint16_t t = q->tail.load(std::memory_order_acquire);
    for (int16_t n = 1; r != t; ++n) {
        if (q->data[r] == want) return n;
        r = advance(r, q->size);
    }
    return 0;
}

int16_t q_find_string(RingQueue* q, const char* s) {
    size_t len = std::strlen(s);
    if (len == 0) return -1;
    uint16_t h = q->head.load(std::memory_order_relaxed);
    // Pairs with the release store of `tail` in q_put/q_put_string.
    uint16_t t = q->tail.load(std::memory_order_acquire);
    uint16_t size = q->size;
    uint32_t queued = t >= h ? uint32_t(t - h) : uint32_t(t) + size - h;
    for (uint32_t start = 0; start + len <= queued; ++start) {
        size_t i = 0;
        while (i < len && q->data[(h + start + i) % size] == uint8_t(s[i]))
            ++i;
        if (i == len) return int16_t(start);
    }
    return -1;
}

int16_t q_count(RingQueue* q) {
    uint16_t h = q->head.load(std::memory_order_acquire);
    uint16_t t = q->tail.load(std::memory_order_acquire);
    if (t >= h) return int16_t(uint16_t(t - h));
    return int16_t(uint16_t(t - h + q->size));
}

int16_t q_free_space(RingQueue* q) {
    if (q->size == 0) return 0;
    uint16_t h = q->head.load(std::memory_order_acquire);
    uint16_t t = q->tail.load(std::memory_order_acquire);
    if (h > t) return int16_t(uint16_t(h - t - 1));
    return int16_t(uint16_t(q->size + h - t - 1));
}
