// Drives a simulated PDP-11 as the UART would: each typed character leaves
// one character time after the previous one, and every answer character is
// taken as soon as its start time has come, on the virtual clock.  The
// machine is given time as the host loop would: up to its next event.
#pragma once

#include <map>
#include <stdexcept>
#include <string>

#include "pdp11/sim_line.h"

struct SimWire {
    explicit SimWire(const std::string& options, uint32_t baud = 9600) : sim(parse(options)) {
        LineSettings s;
        s.baud = baud;
        s.divisor = uint16_t(115200 / baud);
        sim.set_line(s);
        power_up = drain();
    }

    // The model's tests were written against the lenient ODT (an address
    // taken while a location is open, CR not echoed): it is their default
    // unless the options name a dialect.
    static SimOptions parse(const std::string& options) {
        SimOptions o;
        std::string error;
        const std::string text =
            options.find("odt=") == std::string::npos ? "odt=lenient," + options : options;
        if (!target_parse_options(text, &o, &error)) throw std::runtime_error(error);
        return o;
    }

    uint64_t char_time() const { return sim.settings().char_time_ns(); }

    // Everything the machine sends until it is quiet: it has nothing more to
    // do, or, while a program runs, sends nothing for `quiet_ns` (default
    // twenty character times, 2 ms without a speed).
    std::string drain(uint64_t quiet_ns = 0) {
        if (quiet_ns == 0) quiet_ns = char_time() ? 20 * char_time() : 2000000;
        std::string got;
        RxChar c;
        uint64_t last = now;
        for (;;) {
            uint64_t next = sim.next_event_ns();
            if (next == UINT64_MAX) break;
            if (next > now) now = next;
            if (now - last > quiet_ns) break;
            sim.advance(now);
            while (sim.receive(&c, now)) {
                got += char(c.value);
                last = now;
            }
        }
        return got;
    }

    // Types the text and returns every byte answered.
    std::string type(const std::string& text) {
        std::string got;
        RxChar c;
        for (char ch : text) {
            sim.transmit(uint8_t(ch), now);
            now += char_time();
            sim.advance(now);
            while (sim.receive(&c, now))
                got += char(c.value);
        }
        return got + drain();
    }

    // Puts a program's words into memory and starts it at start.
    void run_program(const std::map<uint16_t, uint16_t>& words, uint16_t start) {
        for (const auto& [addr, w] : words)
            sim.machine().write(addr, w);
        sim.machine().start(start);
    }

    std::string send_break() {
        sim.set_break(true);
        sim.set_break(false);
        return drain();
    }

    SimLine sim;
    uint64_t now = 0;
    std::string power_up;
};
