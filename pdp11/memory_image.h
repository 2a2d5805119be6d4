// Power-up contents of the simulated PDP-11's memory.
//
// Every word holds the low 16 bits of its own address (so 2000/ shows
// 002000 and 200000/ shows 000000), except the fixed regions below, which
// give the console's dump, disassembly and upload commands something known
// to read:
//
//   001000-001057  a small program: one, two and three-word instructions
//                  (001000 holds 012737 000101 177566, MOV #101,@#177566)
//   001100-001117  the text "HELLO, PDP-11" CR LF NUL, low byte first
//   002000-002004  000240 (NOP), 005000 (CLR R0), 000010 (not an instruction)
//   003000-003046  twenty one-word instructions
//   004000-004076  an addressing-mode sampler: all eight modes, PC modes,
//                  branches back and forward, SOB, EMT, TRAP, MARK, ... and
//                  000010 at 004076 as an end marker
//   005000-005016  data patterns 000000 177777 125252 052525 100000 000001
//                  077777 123456
#pragma once

#include <cstdint>
#include <span>

struct MemoryRegion {
    uint32_t address;  // first word's byte address
    std::span<const uint16_t> words;
};

// The fixed regions, in ascending address order.
std::span<const MemoryRegion> target_memory_regions();

// The power-up contents of the word at byte address addr (even).
uint16_t target_memory_word(uint32_t addr);
