// What a scan of the whole I/O page of the simulated PDP-11 lists: one
// "address/contents " line per answering word; by default of the default
// machine (22 bits, MMU).  The 11/03's ODT has no address for the status
// word (status_word false).  The benchmarks that scan it compare what the
// console captured with this.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <set>
#include <string>

#include "pdp11/pdp11_machine.h"

inline std::set<std::string> iopage_listing(int bits = 22, bool mmu = true,
                                            bool status_word = true) {
    Pdp11Machine m(bits, mmu);
    std::set<std::string> out;
    for (uint32_t off = 0; off <= (status_word ? 017776u : 017774u); off += 2) {
        uint16_t v;
        if (!m.read(m.iopage_base() + off, &v)) continue;
        char line[32];
        std::snprintf(line, sizeof line, "%" PRIo32 "/%06o ", m.iopage_base() + off, unsigned(v));
        out.insert(line);
    }
    return out;
}
