// The opcode table and the register names.

#include <cstdint>

#include "pdp11dis/opcode_rows.h"
#include "pdp11dis/pdp11dis.h"

constexpr OpcodeEntry dis_opcode_table[DIS_OPCODE_COUNT] = {
#define DIS_ROW_RECORD(name, cls, base, mask, flags) {#name, cls, base, flags, mask},
    DIS_OPCODE_ROWS(DIS_ROW_RECORD)
#undef DIS_ROW_RECORD
};

namespace {

const char* const register_names[8] = {"R0", "R1", "R2", "R3", "R4", "R5", "SP", "PC"};

// Every base opcode must lie inside its own mask, or the row could never match.
constexpr bool bases_inside_masks() {
    for (const OpcodeEntry& row : dis_opcode_table) {
        if ((row.base_opcode & row.mask) != row.base_opcode) return false;
    }
    return true;
}
static_assert(bases_inside_masks(), "a base opcode has bits outside its mask");

}  // namespace

const OpcodeEntry* dis_opcode_row(int16_t pos) {
    if (pos < 0 || pos >= DIS_OPCODE_COUNT) return nullptr;
    return &dis_opcode_table[pos];
}

const char* dis_register_name(uint16_t reg) {
    return register_names[reg & 7];
}
