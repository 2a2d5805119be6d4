// What a scan of the whole I/O page of the default simulated PDP-11 (22
// bits, MMU) lists: one "address/contents " line per answering word.  The
// benchmarks that scan it compare what the console captured with this.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <set>
#include <string>

#include "target/pdp11_machine.h"

inline std::set<std::string> iopage_listing() {
    Pdp11Machine m(22, true);
    std::set<std::string> out;
    for (uint32_t off = 0; off <= 017776; off += 2) {
        uint16_t v;
        if (!m.read(m.iopage_base() + off, &v)) continue;
        char line[32];
        std::snprintf(line, sizeof line, "%" PRIo32 "/%06o ", m.iopage_base() + off, unsigned(v));
        out.insert(line);
    }
    return out;
}
