// Output pacing for the far ends that take bytes as fast as they are
// written (a pseudo-terminal, a TCP connection).  A host serial device needs
// none: its own UART sends at the line rate.
//
// The UART hands a character over when it has left its shift register.
// When the host ran the machine late, several characters leave in one step,
// each stamped with the machine time it should have left at.  Written as
// they come, they would reach the far end back to back, and a receiver that
// keeps a single character (a PDP-11 console) would lose all but the last.
// The pacer holds them and lets each go no earlier than one character time
// after the one before, and no earlier than its own time: after a stall the
// line goes on at its rate, never in a burst.
//
// A held character is one unit of 1 to 3 bytes on the wire (a TCP line
// doubles 0xFF and sends a break as a telnet command); the unit goes out in
// one write.  A command unit (a break) needs no gap before it and starts
// none after it.  All times are machine times; a clock that starts again
// (a new machine) is seen by note_time and ends the gap to the old times.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>

class LinePacer {
  public:
    struct Unit {
        uint8_t bytes[3] = {};
        uint8_t size = 0;
        bool command = false;
        uint64_t time_ns = 0;  // when it left the UART
    };

    // One character time of the line's settings (0: no pacing).
    void set_char_time(uint64_t ns) { char_time_ns_ = ns; }
    uint64_t char_time() const { return char_time_ns_; }

    // The backend's latest machine time (advance).  An earlier time than
    // the last one means the clock started again.
    void note_time(uint64_t now_ns) {
        if (now_ns < now_ns_) {
            // A new machine: its times have nothing to do with the old ones.
            have_sent_ = false;
            for (Unit& u : units_)
                u.time_ns = std::min(u.time_ns, now_ns);
        }
        now_ns_ = now_ns;
    }
    uint64_t now() const { return now_ns_; }

    // Holds a unit that left the UART at time_ns.
    void push(const uint8_t* bytes, size_t size, uint64_t time_ns, bool command = false) {
        Unit u;
        u.size = uint8_t(std::min(size, sizeof u.bytes));
        std::copy(bytes, bytes + u.size, u.bytes);
        u.command = command;
        u.time_ns = time_ns;
        units_.push_back(u);
        bytes_ += u.size;
    }

    bool empty() const { return units_.empty(); }
    size_t size() const { return units_.size(); }
    size_t bytes() const { return bytes_; }
    const Unit& front() const { return units_.front(); }

    // When the first held unit may go (UINT64_MAX when none is held).
    uint64_t next_due_ns() const {
        if (units_.empty()) return UINT64_MAX;
        const Unit& u = units_.front();
        if (u.command || !have_sent_) return u.time_ns;
        return std::max(u.time_ns, last_sent_ns_ + char_time_ns_);
    }
    bool due(uint64_t now_ns) const { return next_due_ns() <= now_ns; }
    // The first unit was written at now_ns.
    void sent(uint64_t now_ns) {
        if (units_.empty()) return;
        const Unit& u = units_.front();
        if (!u.command) {
            have_sent_ = true;
            last_sent_ns_ = now_ns;
            ++chars_sent_;
        }
        bytes_ -= u.size;
        units_.pop_front();
    }
    // Drops every held unit (the far end has gone or takes nothing).
    void clear() {
        units_.clear();
        bytes_ = 0;
    }

    // For tests: characters written and the machine time of the last one.
    uint64_t chars_sent() const { return chars_sent_; }
    uint64_t last_sent_ns() const { return last_sent_ns_; }

  private:
    std::deque<Unit> units_;
    size_t bytes_ = 0;
    uint64_t char_time_ns_ = 0;
    uint64_t now_ns_ = 0;
    bool have_sent_ = false;
    uint64_t last_sent_ns_ = 0;
    uint64_t chars_sent_ = 0;
};
