// Drives a simulated PDP-11 as the UART would: each typed character leaves
// one character time after the previous one, and every answer character is
// taken as soon as its start time has come, on the virtual clock.
#pragma once

#include <stdexcept>
#include <string>

#include "target/sim_line.h"

struct SimWire {
    explicit SimWire(const std::string& options, uint32_t baud = 9600) : sim(parse(options)) {
        LineSettings s;
        s.baud = baud;
        s.divisor = uint16_t(115200 / baud);
        sim.set_line(s);
        power_up = drain();
    }

    static SimOptions parse(const std::string& options) {
        SimOptions o;
        std::string error;
        if (!target_parse_options(options, &o, &error)) throw std::runtime_error(error);
        return o;
    }

    uint64_t char_time() const { return sim.settings().char_time_ns(); }

    // Everything the machine sends until it is quiet.
    std::string drain() {
        std::string got;
        RxChar c;
        while (sim.next_event_ns() != UINT64_MAX) {
            if (sim.next_event_ns() > now) now = sim.next_event_ns();
            while (sim.receive(&c, now))
                got += char(c.value);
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
            while (sim.receive(&c, now))
                got += char(c.value);
        }
        return got + drain();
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
