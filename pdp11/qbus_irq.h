// Interrupt requests on the simulated PDP-11's Q-bus, as the processor
// sees them.
//
// Each source is one request line of one device: its bus level (4 to 7)
// and the vector the device hands the processor when the request is
// acknowledged.  A device is given the bus and its source numbers when it is
// made; it raises its request when the device's condition arises with its
// interrupt enable set (or the enable is set while the condition holds),
// and drops it when the enable or the condition goes away.  The processor
// takes the request of the highest level above its priority; among requests
// of one level the source added first (nearest the processor on the bus)
// wins.  Acknowledging a request clears it, as the device's request
// flip-flop is cleared by the bus's interrupt acknowledge.
#pragma once

#include <cstdint>

class QbusInterrupts {
  public:
    static constexpr int MAX_SOURCES = 8;

    // Adds a request line; returns its number (-1 when the table is full).
    int add_source(uint8_t level, uint16_t vector) {
        if (count_ >= MAX_SOURCES) return -1;
        sources_[count_] = Source{level, vector};
        return count_++;
    }

    void set(int source, bool requesting) {
        if (source < 0 || source >= count_) return;
        uint32_t bit = 1u << source;
        pending_ = requesting ? (pending_ | bit) : (pending_ & ~bit);
        update();
    }
    void raise(int source) { set(source, true); }
    void clear(int source) { set(source, false); }
    bool requesting(int source) const {
        return source >= 0 && source < count_ && (pending_ >> source & 1u);
    }

    // The highest level requesting, 0 when nothing requests.
    int max_level() const { return max_level_; }

    // The source the processor serves at that priority (0-7), or -1.
    int pick(int priority) const {
        int best = -1;
        for (int s = 0; s < count_; ++s) {
            if (!(pending_ >> s & 1u) || sources_[s].level <= priority) continue;
            if (best < 0 || sources_[s].level > sources_[best].level) best = s;
        }
        return best;
    }
    uint16_t vector(int source) const { return sources_[source].vector; }

    // Interrupt acknowledge: the request is served and cleared.
    uint16_t acknowledge(int source) {
        clear(source);
        return sources_[source].vector;
    }

  private:
    struct Source {
        uint8_t level;
        uint16_t vector;
    };
    void update() {
        max_level_ = 0;
        for (int s = 0; s < count_; ++s)
            if ((pending_ >> s & 1u) && sources_[s].level > max_level_)
                max_level_ = sources_[s].level;
    }

    Source sources_[MAX_SOURCES] = {};
    int count_ = 0;
    uint32_t pending_ = 0;
    int max_level_ = 0;
};
