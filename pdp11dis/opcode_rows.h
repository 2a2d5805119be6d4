// The rows of the opcode table, written once.  The table (opcode_table.cpp)
// and the row positions the decoder returns (DisRow) are both generated from
// this one list, so a position can never name a different row than the table
// holds.  Internal to the library.
//
// ROW(mnemonic, operand class, base opcode, mask, flags), alphabetical order.
#pragma once

#include <cstdint>

#include "pdp11dis/pdp11dis.h"

// Holds the whole instruction list as a macro that takes another macro's name and applies it once
// to each row. There are no separators between rows, so the macro passed in must supply its own
// comma. A word fits a row when word & mask equals the base: 0012701 & 0170000 gives 0010000, the
// MOV row. No two rows accept the same word, and rows with mask 0177777 match one exact word, so
// the combined code 0000243 fits neither CLC nor CLV. Keep // comments out of the list, because
// the trailing backslash would pull the following rows into them.
#define DIS_OPCODE_ROWS(ROW)                                 \
    ROW(ADC, OC_SINGLE, 0005500, 0177700, 0)                 \
    ROW(ADCB, OC_SINGLE, 0105500, 0177700, 0)                \
    ROW(ADD, OC_DOUBLE, 0060000, 0170000, 0)                 \
    ROW(ASH, OC_DOUBLE, 0072000, 0177000, 0)                 \
    ROW(ASHC, OC_DOUBLE, 0073000, 0177000, 0)                \
    ROW(ASL, OC_SINGLE, 0006300, 0177700, 0)                 \
    ROW(ASLB, OC_SINGLE, 0106300, 0177700, 0)                \
    ROW(ASR, OC_SINGLE, 0006200, 0177700, 0)                 \
    ROW(ASRB, OC_SINGLE, 0106200, 0177700, 0)                \
    ROW(BCC, OC_SPECIAL, 0103000, 0177400, DIS_FLAG_BRANCH)  \
    ROW(BCS, OC_SPECIAL, 0103400, 0177400, DIS_FLAG_BRANCH)  \
    ROW(BEQ, OC_SPECIAL, 0001400, 0177400, DIS_FLAG_BRANCH)  \
    ROW(BGE, OC_SPECIAL, 0002000, 0177400, DIS_FLAG_BRANCH)  \
    ROW(BGT, OC_SPECIAL, 0003000, 0177400, DIS_FLAG_BRANCH)  \
    ROW(BHI, OC_SPECIAL, 0101000, 0177400, DIS_FLAG_BRANCH)  \
    ROW(BIC, OC_DOUBLE, 0040000, 0170000, 0)                 \
    ROW(BICB, OC_DOUBLE, 0140000, 0170000, 0)                \
    ROW(BIS, OC_DOUBLE, 0050000, 0170000, 0)                 \
    ROW(BISB, OC_DOUBLE, 0150000, 0170000, 0)                \
    ROW(BIT, OC_DOUBLE, 0030000, 0170000, 0)                 \
    ROW(BITB, OC_DOUBLE, 0130000, 0170000, 0)                \
    ROW(BLE, OC_SPECIAL, 0003400, 0177400, DIS_FLAG_BRANCH)  \
    ROW(BLOS, OC_SPECIAL, 0101400, 0177400, DIS_FLAG_BRANCH) \
    ROW(BLT, OC_SPECIAL, 0002400, 0177400, DIS_FLAG_BRANCH)  \
    ROW(BMI, OC_SPECIAL, 0100400, 0177400, DIS_FLAG_BRANCH)  \
    ROW(BNE, OC_SPECIAL, 0001000, 0177400, DIS_FLAG_BRANCH)  \
    ROW(BPL, OC_SPECIAL, 0100000, 0177400, DIS_FLAG_BRANCH)  \
    ROW(BPT, OC_NONE, 0000003, 0177777, 0)                   \
    ROW(BR, OC_SPECIAL, 0000400, 0177400, DIS_FLAG_BRANCH)   \
    ROW(BVC, OC_SPECIAL, 0102000, 0177400, DIS_FLAG_BRANCH)  \
    ROW(BVS, OC_SPECIAL, 0102400, 0177400, DIS_FLAG_BRANCH)  \
    ROW(CCC, OC_NONE, 0000257, 0177777, 0)                   \
    ROW(CLC, OC_NONE, 0000241, 0177777, 0)                   \
    ROW(CLN, OC_NONE, 0000250, 0177777, 0)                   \
    ROW(CLR, OC_SINGLE, 0005000, 0177700, 0)                 \
    ROW(CLRB, OC_SINGLE, 0105000, 0177700, 0)                \
    ROW(CLV, OC_NONE, 0000242, 0177777, 0)                   \
    ROW(CLZ, OC_NONE, 0000244, 0177777, 0)                   \
    ROW(CMP, OC_DOUBLE, 0020000, 0170000, 0)                 \
    ROW(CMPB, OC_DOUBLE, 0120000, 0170000, 0)                \
    ROW(COM, OC_SINGLE, 0005100, 0177700, 0)                 \
    ROW(COMB, OC_SINGLE, 0105100, 0177700, 0)                \
    ROW(DEC, OC_SINGLE, 0005300, 0177700, 0)                 \
    ROW(DECB, OC_SINGLE, 0105300, 0177700, 0)                \
    ROW(DIV, OC_DOUBLE, 0071000, 0177000, 0)                 \
    ROW(EMT, OC_SPECIAL, 0104000, 0177400, 0)                \
    ROW(HALT, OC_NONE, 0000000, 0177777, 0)                  \
    ROW(INC, OC_SINGLE, 0005200, 0177700, 0)                 \
    ROW(INCB, OC_SINGLE, 0105200, 0177700, 0)                \
    ROW(IOT, OC_NONE, 0000004, 0177777, 0)                   \
    ROW(JMP, OC_SPECIAL, 0000100, 0177700, 0)                \
    ROW(JSR, OC_SPECIAL, 0004000, 0177000, 0)                \
    ROW(MFPS, OC_SINGLE, 0106700, 0177700, 0)                \
    ROW(MFPT, OC_NONE, 0000007, 0177777, 0)                  \
    ROW(MOV, OC_DOUBLE, 0010000, 0170000, 0)                 \
    ROW(MOVB, OC_DOUBLE, 0110000, 0170000, 0)                \
    ROW(MTPS, OC_SINGLE, 0106400, 0177700, 0)                \
    ROW(MUL, OC_DOUBLE, 0070000, 0177000, 0)                 \
    ROW(NEG, OC_SINGLE, 0005400, 0177700, 0)                 \
    ROW(NEGB, OC_SINGLE, 0105400, 0177700, 0)                \
    ROW(NOP, OC_NONE, 0000240, 0177777, 0)                   \
    ROW(RESET, OC_NONE, 0000005, 0177777, 0)                 \
    ROW(ROL, OC_SINGLE, 0006100, 0177700, 0)                 \
    ROW(ROLB, OC_SINGLE, 0106100, 0177700, 0)                \
    ROW(ROR, OC_SINGLE, 0006000, 0177700, 0)                 \
    ROW(RORB, OC_SINGLE, 0106000, 0177700, 0)                \
    ROW(RTI, OC_NONE, 0000002, 0177777, 0)                   \
    ROW(RTS, OC_SPECIAL, 0000200, 0177770, 0)                \
    ROW(RTT, OC_NONE, 0000006, 0177777, 0)                   \
    ROW(SBC, OC_SINGLE, 0005600, 0177700, 0)                 \
    ROW(SBCB, OC_SINGLE, 0105600, 0177700, 0)                \
    ROW(SCC, OC_NONE, 0000277, 0177777, 0)                   \
    ROW(SEC, OC_NONE, 0000261, 0177777, 0)                   \
    ROW(SEN, OC_NONE, 0000270, 0177777, 0)                   \
    ROW(SEV, OC_NONE, 0000262, 0177777, 0)                   \
    ROW(SEZ, OC_NONE, 0000264, 0177777, 0)                   \
    ROW(SOB, OC_SPECIAL, 0077000, 0177000, 0)                \
    ROW(SUB, OC_DOUBLE, 0160000, 0170000, 0)                 \
    ROW(SWAB, OC_SINGLE, 0000300, 0177700, 0)                \
    ROW(SXT, OC_SINGLE, 0006700, 0177700, 0)                 \
    ROW(TRAP, OC_SPECIAL, 0104400, 0177400, 0)               \
    ROW(TST, OC_SINGLE, 0005700, 0177700, 0)                 \
    ROW(TSTB, OC_SINGLE, 0105700, 0177700, 0)                \
    ROW(WAIT, OC_NONE, 0000001, 0177777, 0)                  \
    ROW(XOR, OC_DOUBLE, 0074000, 0177000, 0)

// Position of each row in dis_opcode_table.
enum DisRow : int16_t {
// Uses only the first column: ## joins it to the prefix, so the row ADC becomes the enumerator
// DIS_ROW_ADC, and the other four arguments are dropped. The comma at the end separates the
// enumerators and also lets DIS_ROW_COUNT follow the last row directly. An operand of ## is not
// macro-expanded first, so a macro that happened to share a mnemonic's name would not change the
// enumerator made here.
#define DIS_ROW_POSITION(name, cls, base, mask, flags) DIS_ROW_##name,
    // No enumerator is given a value, so they count up from 0 in list order: DIS_ROW_ADC is 0,
    // DIS_ROW_ADCB is 1, DIS_ROW_MOV is 54 and DIS_ROW_XOR is 84. DIS_ROW_COUNT comes after the
    // last row and so equals the number of rows. Inserting a row moves every later position up by
    // one, so refer to rows by enumerator and not by a written number. The negative DIS_DECODE
    // results lie outside this range and cannot be mistaken for a row.
    DIS_OPCODE_ROWS(DIS_ROW_POSITION)
#undef DIS_ROW_POSITION
        DIS_ROW_COUNT
};

// Adding or removing a row means changing DIS_OPCODE_COUNT as well. With too few rows the array in
// opcode_table.cpp would still compile, its tail filled with zero entries whose mnemonic is null,
// and bases_inside_masks would accept those because 0 & 0 equals 0. Only the number of rows is
// checked here, not their order.
static_assert(DIS_ROW_COUNT == DIS_OPCODE_COUNT, "the table holds 85 rows");
