// The MACRO-11 source of vostix -a, and the stretches a run is formatted
// in.  Internal to vostix.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

// A run of the dump: its words, the first at addr (word k at addr + 2k
// modulo 2^16).
struct DumpRun {
    uint16_t addr;
    std::vector<uint16_t> words;
};

// A run is handed to the formatter in stretches of this many words (one
// 16-bit address space) and the extension words after them.
constexpr uint32_t DUMP_STRETCH_WORDS = 32768;
constexpr uint32_t DUMP_MAX_EXTENSION_WORDS = 2;

// The stretch of a run of count words that holds the instruction at index:
// its first word and its length (at most DUMP_STRETCH_WORDS + 2).
struct DumpStretch {
    uint32_t from;
    uint32_t length;
};
DumpStretch dump_stretch(uint32_t count, uint32_t index);

// Writes the runs as a MACRO-11 source, up to but without its .END: a
// heading, .ASECT, the accumulators AC0-AC7, and for each run ".=addr" and
// one instruction or .WORD a line in DEC's notation.  A target address that
// starts a line (once in the whole dump) gets a label ("A01020:") and is
// named by it.  A word whose instruction would reach beyond its run, or
// past 177777, is a .WORD, so that assembling the source gives exactly the
// words of the dump; so is a combined condition-code operate ("CLC!CLV"
// stands beside it as a comment).
void dump_write_source(FILE* out, const std::vector<DumpRun>& runs);
