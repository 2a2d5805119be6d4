// Bit-field decoder: picks the opcode table row for a word by a fixed decision
// on its octal digits, without searching the table.
//
// The word is read as six octal digits: the first is bit 15, the second bits
// 14-12, the third bits 11-9.

#include <cstdint>

#include "pdp11dis/opcode_rows.h"
#include "pdp11dis/pdp11dis.h"

namespace {

// Two-operand instructions by the first two digits (bits 15-12); 07 and 17
// are decided elsewhere, 00 and 10 hold no two-operand instruction.
constexpr int16_t two_operand_rows[16] = {
    DIS_DECODE_NONE, DIS_ROW_MOV,     DIS_ROW_CMP,     DIS_ROW_BIT,     DIS_ROW_BIC,  DIS_ROW_BIS,
    DIS_ROW_ADD,     DIS_DECODE_NONE, DIS_DECODE_NONE, DIS_ROW_MOVB,    DIS_ROW_CMPB, DIS_ROW_BITB,
    DIS_ROW_BICB,    DIS_ROW_BISB,    DIS_ROW_SUB,     DIS_DECODE_FP11,
};

// Words 070000-077777 by the third digit (bits 11-9).
constexpr int16_t group07_rows[8] = {
    DIS_ROW_MUL, DIS_ROW_DIV,     DIS_ROW_ASH,    DIS_ROW_ASHC,
    DIS_ROW_XOR, DIS_DECODE_NONE, DIS_DECODE_CIS, DIS_ROW_SOB,
};

// Branches, EMT and TRAP by the high byte (bits 15-8) with bit 15 clear
// (index = high byte) and set (index = 8 + high byte - 0200).
constexpr int16_t branch_rows[18] = {
    DIS_DECODE_NONE, DIS_ROW_BR,  DIS_ROW_BNE, DIS_ROW_BEQ, DIS_ROW_BGE, DIS_ROW_BLT,
    DIS_ROW_BGT,     DIS_ROW_BLE, DIS_ROW_BPL, DIS_ROW_BMI, DIS_ROW_BHI, DIS_ROW_BLOS,
    DIS_ROW_BVC,     DIS_ROW_BVS, DIS_ROW_BCC, DIS_ROW_BCS, DIS_ROW_EMT, DIS_ROW_TRAP,
};

// Words 000000-000377 that are not branches: the operates, JMP, RTS, SWAB and
// the condition-code instructions.
int16_t decode_low_page(uint16_t word) {
    switch (word >> 6) {
        case 00:  // 000000-000077: operates without operands
            switch (word) {
                case 0:
                    return DIS_ROW_HALT;
                case 1:
                    return DIS_ROW_WAIT;
                case 2:
                    return DIS_ROW_RTI;
                case 3:
                    return DIS_ROW_BPT;
                case 4:
                    return DIS_ROW_IOT;
                case 5:
                    return DIS_ROW_RESET;
                case 6:
                    return DIS_ROW_RTT;
                case 7:
                    return DIS_ROW_MFPT;
                default:
                    return DIS_DECODE_NONE;
            }
        case 01:
            return DIS_ROW_JMP;
        case 02:  // 000200-000277: RTS, then the condition-code operates
            if ((word >> 3) == 020) return DIS_ROW_RTS;
            switch (word) {
                case 0240:
                    return DIS_ROW_NOP;
                case 0241:
                    return DIS_ROW_CLC;
                case 0242:
                    return DIS_ROW_CLV;
                case 0244:
                    return DIS_ROW_CLZ;
                case 0250:
                    return DIS_ROW_CLN;
                case 0257:
                    return DIS_ROW_CCC;
                case 0261:
                    return DIS_ROW_SEC;
                case 0262:
                    return DIS_ROW_SEV;
                case 0264:
                    return DIS_ROW_SEZ;
                case 0270:
                    return DIS_ROW_SEN;
                case 0277:
                    return DIS_ROW_SCC;
                default:
                    return DIS_DECODE_NONE;
            }
        default:
            return DIS_ROW_SWAB;  // 000300-000377
    }
}

// One-operand instructions by bits 15-6, for words 005000-006777 (bit 15
// clear) and 105000-106777 (bit 15 set); index = bits 11-6 minus 050.
constexpr int16_t one_operand_rows[2][16] = {
    {DIS_ROW_CLR, DIS_ROW_COM, DIS_ROW_INC, DIS_ROW_DEC, DIS_ROW_NEG, DIS_ROW_ADC, DIS_ROW_SBC,
     DIS_ROW_TST, DIS_ROW_ROR, DIS_ROW_ROL, DIS_ROW_ASR, DIS_ROW_ASL, DIS_DECODE_NONE,
     DIS_DECODE_NONE, DIS_DECODE_NONE, DIS_ROW_SXT},
    {DIS_ROW_CLRB, DIS_ROW_COMB, DIS_ROW_INCB, DIS_ROW_DECB, DIS_ROW_NEGB, DIS_ROW_ADCB,
     DIS_ROW_SBCB, DIS_ROW_TSTB, DIS_ROW_RORB, DIS_ROW_ROLB, DIS_ROW_ASRB, DIS_ROW_ASLB,
     DIS_ROW_MTPS, DIS_DECODE_NONE, DIS_DECODE_NONE, DIS_ROW_MFPS},
};

}  // namespace

int16_t dis_decode(uint16_t word) {
    const uint16_t top = word >> 12;  // first two octal digits
    if ((top & 07) != 0) {
        // Second digit not 0: two-operand instructions, the 07 group, FP-11.
        if (top == 07) return group07_rows[(word >> 9) & 07];
        return two_operand_rows[top];
    }

    // Second digit 0: words 000000-007777 and 100000-107777.
    const int byte_half = (word & 0100000) != 0;
    if (!byte_half) {
        if (word < 0000400) return decode_low_page(word);
        if (word < 0004000) return branch_rows[word >> 8];  // high byte 001-007
        if (word < 0005000) return DIS_ROW_JSR;             // bits 15-9 = 004
    } else if (word < 0105000) {
        return branch_rows[8 + ((word >> 8) & 017)];  // high byte 200-211
    }

    // 005000-007777 and 105000-107777: one-operand instructions by bits 11-6.
    const uint16_t op = (word >> 6) & 077;
    if (op >= 050 && op < 070) return one_operand_rows[byte_half][op - 050];
    return DIS_DECODE_NONE;
}
