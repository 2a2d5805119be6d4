// Upper bounds, in BIOS clock ticks, of the console's waits once the target
// says nothing more.  Each is added up from the fixed counts of polls and
// reads the operations make, so a test can check that an operation facing a
// silent line ends "within N ticks" of machine time.
//
// A read with a limit of n ticks ends after at most n ticks when it
// interrupt-driven (it looks at the queue once per tick), and after at most
// n + 1 when polled (it polls while the elapsed time is not above n).  A
// delay of n ticks ends after at most n.  Sending a character takes a
// character time on a line whose transmitter works; the bounds add one tick
// for all the sending an operation does.
//
// On a line that never stops sending, nothing is ever quiet: every drain
// then runs until it has taken its most characters (ODT_PUMP_MAX), which
// takes `drain` ticks at the line's speed; each drain of the bounds below
// costs that much more.
#pragma once

#include <cstdint>

struct Bounds {
    uint32_t read1;  // one read with a limit of 1 tick
    uint32_t drain;  // ticks one drain may take beyond its last read's wait

    explicit Bounds(bool polled, uint32_t drain_ticks = 0)
        : read1(polled ? 2 : 1), drain(drain_ticks) {}

    // One poll: a delay of n ticks, then odt_pump (1), whose last read waits.
    uint32_t poll(uint32_t n) const { return n + read1 + drain; }
    // odt_prompt with no line end coming: 10 polls of 2 ticks (on a stream
    // a line end may come, and three more drains wait for the prompt).
    uint32_t prompt() const { return 10 * poll(2) + 1 + 3 * drain; }
    // odt_command with no answer: 10 polls of 2 ticks, then odt_prompt.
    uint32_t command() const { return 10 * poll(2) + prompt() + 1; }
    // One line feed of odt_read_words: 6 polls of 1 tick, 10 of 2 ticks.
    uint32_t read_word_step() const { return 6 * poll(1) + 10 * poll(2) + 1; }
    // One word of odt_read_block or probe_scan: the drain before it, the up
    // to 5 reads of ODT's line end and the up to 25 reads of its answer.
    uint32_t block_word() const { return (1 + 5 + 25) * read1 + 1 + drain; }
    // odt_read_block when the target goes quiet: the word in progress (or
    // the next one) and the closing odt_prompt.
    uint32_t block_read_after_silence() const { return 2 * block_word() + prompt(); }
    // One byte of the fast block read that does not come.
    uint32_t fast_byte() const { return 10 + (read1 - 1); }
    // probe_address_space when the target goes quiet at any point: every
    // exchange it can still make on that path, each running to its limit.
    uint32_t address_space_after_silence() const {
        return prompt() + 3 * (prompt() + command()) + command() + prompt() +
               (prompt() + command() + 15 * read_word_step()) + 2;
    }
};
