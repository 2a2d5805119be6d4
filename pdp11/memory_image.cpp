#include "pdp11/memory_image.h"

namespace {

// MOV #101,@#177566 / MOV #1000,SP / MOV #1100,R1 / 1016: TSTB @#177564 /
// BPL 1016 / MOVB (R1)+,@#177566 / TSTB (R1) / BNE 1016 / CLR R1 /
// JSR PC,1052 / HALT / JMP @#1000 / NOP / 1052: INC R1 / RTS PC / BR .
const uint16_t kProgram[] = {
    012737,  000101,  0177566, 012706,  001000,  012701, 001100, 0105737,
    0177564, 0100375, 0112137, 0177566, 0105711, 001371, 005001, 004767,
    000010,  000000,  000137,  001000,  000240,  005201, 000207, 000777,
};

// "HELLO, PDP-11" CR LF NUL, two characters per word, the first in the low byte.
const uint16_t kMessage[] = {
    'E' << 8 | 'H', 'L' << 8 | 'L', ',' << 8 | 'O',  'P' << 8 | ' ',
    'P' << 8 | 'D', '1' << 8 | '-', '\r' << 8 | '1', 0 << 8 | '\n',
};

// NOP, CLR R0, then a word that is no instruction.
const uint16_t kDecodeStop[] = {000240, 005000, 000010};

// NOP CLR INC DEC MOV ADD SUB CMP BIT CLC SEC TST ROL ASR SWAB CLRB XOR ASH RTS RTI
const uint16_t kOneWord[] = {
    000240, 005000, 005200, 005300, 010001, 060102,  0160203, 020304, 030405, 000241,
    000261, 005700, 006100, 006200, 000300, 0105000, 074001,  072102, 000207, 000002,
};

// MOV R2,R3 / MOV (R2),R3 / MOV (R2)+,R3 / MOV @(R2)+,R3 / MOV -(R2),R3 /
// MOV @-(R2),R3 / MOV 4(R2),R3 / MOV @6(R2),R3 / MOV #123,R0 /
// MOV @#1000,R0 / MOV 4140,R0 / MOV @4144,R0 / MOV 4060,4072 / BR 4062 /
// BNE 4052 / SOB R1,4054 / EMT 0 / TRAP 377 / MARK 2 / MUL R2,R1 / IOT /
// RESET / BPT / 000010 (end marker)
const uint16_t kSampler[] = {
    010203, 011203, 012203,  013203,  014203, 015203, 016203, 000004, 017203, 000006, 012700,
    000123, 013700, 001000,  016700,  000100, 017700, 000100, 016767, 000010, 000020, 000403,
    001376, 077102, 0104400, 0104777, 006402, 070102, 000004, 000005, 000003, 000010,
};

const uint16_t kPatterns[] = {000000, 0177777, 0125252, 052525, 0100000, 000001, 077777, 0123456};

const MemoryRegion kRegions[] = {
    {001000, kProgram}, {001100, kMessage}, {002000, kDecodeStop},
    {003000, kOneWord}, {004000, kSampler}, {005000, kPatterns},
};

}  // namespace

std::span<const MemoryRegion> target_memory_regions() {
    return kRegions;
}

uint16_t target_memory_word(uint32_t addr) {
    for (const MemoryRegion& r : kRegions) {
        if (addr >= r.address && addr < r.address + 2 * r.words.size())
            return r.words[(addr - r.address) / 2];
    }
    return uint16_t(addr & 0177777);
}
