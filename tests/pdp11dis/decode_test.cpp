// Walks all 65536 instruction words and checks the decoder against the
// instruction patterns written down here as data: each row's base opcode and
// mask, the two family groups, and the words that select nothing.  The check
// uses only (word & mask) == base, never the decoder's own bit logic.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "pdp11dis/pdp11dis.h"

namespace {

// Sets three hand-written lists (rows, groups and unrecognised ranges) against the decoder and its
// opcode table. expected_for turns a word into an expected answer from the rows or, when none
// matches, from the groups; the full walk compares that answer with dis_decode and counts the
// words by outcome. Those counts must then agree with the sizes of the listed ranges. The table
// test ties patterns[i] to row i of the opcode table, so the order of the rows matters as well as
// their content.
enum Kind {
    kOne,
    kSourceDest,
    kRegisterOperand,
    kBranch,
    kNone,
    kCode,
    kJump,
    kCall,
    kReturn,
    kLoop
};

// A word belongs to the row when (word & mask) == base, so base must have no bit outside mask or
// the row could never match. ADC, with base 0005500 and mask 0177700, takes the 64 words 0005500
// to 0005577; a mask of 0177777 takes one word.
struct Pattern {
    const char* mnemonic;
    uint16_t base;
    uint16_t mask;
    OperandClass operand_class;
    // Decides the flags expected in the opcode table: 5 for kBranch, 0 for the other kinds.
    Kind kind;
};

// The instruction set, alphabetical as the table holds it.
const Pattern patterns[] = {
    {"ADC", 0005500, 0177700, OC_SINGLE, kOne},
    {"ADCB", 0105500, 0177700, OC_SINGLE, kOne},
    {"ADD", 0060000, 0170000, OC_DOUBLE, kSourceDest},
    {"ASH", 0072000, 0177000, OC_DOUBLE, kRegisterOperand},
    {"ASHC", 0073000, 0177000, OC_DOUBLE, kRegisterOperand},
    {"ASL", 0006300, 0177700, OC_SINGLE, kOne},
    {"ASLB", 0106300, 0177700, OC_SINGLE, kOne},
    {"ASR", 0006200, 0177700, OC_SINGLE, kOne},
    {"ASRB", 0106200, 0177700, OC_SINGLE, kOne},
    {"BCC", 0103000, 0177400, OC_SPECIAL, kBranch},
    {"BCS", 0103400, 0177400, OC_SPECIAL, kBranch},
    {"BEQ", 0001400, 0177400, OC_SPECIAL, kBranch},
    {"BGE", 0002000, 0177400, OC_SPECIAL, kBranch},
    {"BGT", 0003000, 0177400, OC_SPECIAL, kBranch},
    {"BHI", 0101000, 0177400, OC_SPECIAL, kBranch},
    {"BIC", 0040000, 0170000, OC_DOUBLE, kSourceDest},
    {"BICB", 0140000, 0170000, OC_DOUBLE, kSourceDest},
    {"BIS", 0050000, 0170000, OC_DOUBLE, kSourceDest},
    {"BISB", 0150000, 0170000, OC_DOUBLE, kSourceDest},
    {"BIT", 0030000, 0170000, OC_DOUBLE, kSourceDest},
    {"BITB", 0130000, 0170000, OC_DOUBLE, kSourceDest},
    {"BLE", 0003400, 0177400, OC_SPECIAL, kBranch},
    {"BLOS", 0101400, 0177400, OC_SPECIAL, kBranch},
    {"BLT", 0002400, 0177400, OC_SPECIAL, kBranch},
    {"BMI", 0100400, 0177400, OC_SPECIAL, kBranch},
    {"BNE", 0001000, 0177400, OC_SPECIAL, kBranch},
    {"BPL", 0100000, 0177400, OC_SPECIAL, kBranch},
    {"BPT", 0000003, 0177777, OC_NONE, kNone},
    {"BR", 0000400, 0177400, OC_SPECIAL, kBranch},
    {"BVC", 0102000, 0177400, OC_SPECIAL, kBranch},
    {"BVS", 0102400, 0177400, OC_SPECIAL, kBranch},
    {"CCC", 0000257, 0177777, OC_NONE, kNone},
    {"CLC", 0000241, 0177777, OC_NONE, kNone},
    {"CLN", 0000250, 0177777, OC_NONE, kNone},
    {"CLR", 0005000, 0177700, OC_SINGLE, kOne},
    {"CLRB", 0105000, 0177700, OC_SINGLE, kOne},
    {"CLV", 0000242, 0177777, OC_NONE, kNone},
    {"CLZ", 0000244, 0177777, OC_NONE, kNone},
    {"CMP", 0020000, 0170000, OC_DOUBLE, kSourceDest},
    {"CMPB", 0120000, 0170000, OC_DOUBLE, kSourceDest},
    {"COM", 0005100, 0177700, OC_SINGLE, kOne},
    {"COMB", 0105100, 0177700, OC_SINGLE, kOne},
    {"DEC", 0005300, 0177700, OC_SINGLE, kOne},
    {"DECB", 0105300, 0177700, OC_SINGLE, kOne},
    {"DIV", 0071000, 0177000, OC_DOUBLE, kRegisterOperand},
    {"EMT", 0104000, 0177400, OC_SPECIAL, kCode},
    {"HALT", 0000000, 0177777, OC_NONE, kNone},
    {"INC", 0005200, 0177700, OC_SINGLE, kOne},
    {"INCB", 0105200, 0177700, OC_SINGLE, kOne},
    {"IOT", 0000004, 0177777, OC_NONE, kNone},
    {"JMP", 0000100, 0177700, OC_SPECIAL, kJump},
    {"JSR", 0004000, 0177000, OC_SPECIAL, kCall},
    {"MFPS", 0106700, 0177700, OC_SINGLE, kOne},
    {"MFPT", 0000007, 0177777, OC_NONE, kNone},
    {"MOV", 0010000, 0170000, OC_DOUBLE, kSourceDest},
    {"MOVB", 0110000, 0170000, OC_DOUBLE, kSourceDest},
    {"MTPS", 0106400, 0177700, OC_SINGLE, kOne},
    {"MUL", 0070000, 0177000, OC_DOUBLE, kRegisterOperand},
    {"NEG", 0005400, 0177700, OC_SINGLE, kOne},
    {"NEGB", 0105400, 0177700, OC_SINGLE, kOne},
    {"NOP", 0000240, 0177777, OC_NONE, kNone},
    {"RESET", 0000005, 0177777, OC_NONE, kNone},
    {"ROL", 0006100, 0177700, OC_SINGLE, kOne},
    {"ROLB", 0106100, 0177700, OC_SINGLE, kOne},
    {"ROR", 0006000, 0177700, OC_SINGLE, kOne},
    {"RORB", 0106000, 0177700, OC_SINGLE, kOne},
    {"RTI", 0000002, 0177777, OC_NONE, kNone},
    {"RTS", 0000200, 0177770, OC_SPECIAL, kReturn},
    {"RTT", 0000006, 0177777, OC_NONE, kNone},
    {"SBC", 0005600, 0177700, OC_SINGLE, kOne},
    {"SBCB", 0105600, 0177700, OC_SINGLE, kOne},
    {"SCC", 0000277, 0177777, OC_NONE, kNone},
    {"SEC", 0000261, 0177777, OC_NONE, kNone},
    {"SEN", 0000270, 0177777, OC_NONE, kNone},
    {"SEV", 0000262, 0177777, OC_NONE, kNone},
    {"SEZ", 0000264, 0177777, OC_NONE, kNone},
    {"SOB", 0077000, 0177000, OC_SPECIAL, kLoop},
    {"SUB", 0160000, 0170000, OC_DOUBLE, kSourceDest},
    {"SWAB", 0000300, 0177700, OC_SINGLE, kOne},
    {"SXT", 0006700, 0177700, OC_SINGLE, kOne},
    {"TRAP", 0104400, 0177400, OC_SPECIAL, kCode},
    {"TST", 0005700, 0177700, OC_SINGLE, kOne},
    {"TSTB", 0105700, 0177700, OC_SINGLE, kOne},
    {"WAIT", 0000001, 0177777, OC_NONE, kNone},
    {"XOR", 0074000, 0177000, OC_DOUBLE, kRegisterOperand},
};
// Taken from the array itself, so a new row changes it at once; the table test then requires the
// same number of rows in the decoder's table.
constexpr int pattern_count = sizeof(patterns) / sizeof(patterns[0]);

// Works like a Pattern without a mnemonic: outcome is the negative code dis_decode must return
// when (word & mask) == value. The mask sets the size of the group: 0170000 leaves twelve free
// bits, or 4096 words, and 0177000 leaves nine, or 512.
struct Group {
    int16_t outcome;
    uint16_t value;
    uint16_t mask;
};

// Recognised without a row, tested after the rows.
const Group groups[] = {
    {DIS_DECODE_FP11, 0170000, 0170000},
    {DIS_DECODE_CIS, 0076000, 0177000},
};

// Both ends belong to the range, so 0000243 to 0000243 is one word. Ranges must not overlap,
// because the full walk adds up their sizes and compares the sum with a count in which each word
// occurs once.
struct WordRange {
    uint16_t first;
    uint16_t last;
};

// Words that belong to no row and to no group.
const WordRange unrecognised_words[] = {
    {0000010, 0000077}, {0000210, 0000237}, {0000243, 0000243}, {0000245, 0000247},
    {0000251, 0000256}, {0000260, 0000260}, {0000263, 0000263}, {0000265, 0000267},
    {0000271, 0000276}, {0006400, 0006677}, {0007000, 0007777}, {0075000, 0075777},
    {0106500, 0106677}, {0107000, 0107777},
};

// Six digits hold any 16-bit word, the largest being 177777, so with the terminator the text takes
// 7 of the 8 bytes.
std::string octal(uint16_t word) {
    char buf[8];
    snprintf(buf, sizeof buf, "%06o", word);
    return buf;
}

// What the patterns say a word decodes to: a mnemonic, or a group outcome.
struct Expected {
    const Pattern* pattern;  // nullptr when no row matches
    int16_t outcome;         // DIS_DECODE_FP11 / _CIS / _NONE when pattern is nullptr
    int matches;             // rows the word matches (must be 0 or 1)
};

// The loop over the rows goes on after a match, so matches counts every row that fits and an
// overlap shows as 2 or more; pattern is then the last of them.
Expected expected_for(uint16_t word) {
    Expected e{nullptr, DIS_DECODE_NONE, 0};
    for (const Pattern& p : patterns) {
        // 0005512 & 0177700 is 0005500, which picks ADC; 0105512 keeps its top bit through the
        // same mask and picks ADCB.
        if ((word & p.mask) == p.base) {
            e.pattern = &p;
            ++e.matches;
        }
    }
    // 0076020 fits no row, so the CIS group sets the outcome; 0075000 fits neither list and keeps
    // DIS_DECODE_NONE.
    if (e.pattern == nullptr) {
        for (const Group& g : groups) {
            if ((word & g.mask) == g.value) {
                e.outcome = g.outcome;
                break;
            }
        }
    }
    return e;
}

// The count is asserted before the loop because patterns is indexed with the other table's row
// number.
TEST(pdp11dis_table, rows_match_the_instruction_set) {
    ASSERT_EQ(pattern_count, DIS_OPCODE_COUNT);
    int branches = 0;
    for (int i = 0; i < DIS_OPCODE_COUNT; ++i) {
        const OpcodeEntry* row = dis_opcode_row(static_cast<int16_t>(i));
        ASSERT_NE(row, nullptr);
        const Pattern& p = patterns[i];
        SCOPED_TRACE(p.mnemonic);
        EXPECT_STREQ(row->mnemonic, p.mnemonic);
        EXPECT_EQ(row->base_opcode, p.base);
        EXPECT_EQ(row->mask, p.mask);
        EXPECT_EQ(row->operand_class, p.operand_class);
        EXPECT_EQ(row->flags, p.kind == kBranch ? 5 : 0);
        // Counts from the table's own flags rather than from kind. BR and the 14 conditional
        // branches make the 15 expected below; SOB, with flags 0, stays out.
        if (row->flags == 5) ++branches;
        if (i > 0) {
            // Strictly less, so the order must ascend and no mnemonic may occur twice.
            EXPECT_LT(strcmp(patterns[i - 1].mnemonic, p.mnemonic), 0);
        }
    }
    EXPECT_EQ(branches, 15);
    // Rows run from 0 to DIS_OPCODE_COUNT - 1; one step outside at either end must give nullptr.
    EXPECT_EQ(dis_opcode_row(-1), nullptr);
    EXPECT_EQ(dis_opcode_row(DIS_OPCODE_COUNT), nullptr);
}

// Registers 6 and 7 must come out as SP and PC, not as R6 and R7.
TEST(pdp11dis_table, register_names) {
    const char* names[8] = {"R0", "R1", "R2", "R3", "R4", "R5", "SP", "PC"};
    for (uint16_t r = 0; r < 8; ++r)
        EXPECT_STREQ(dis_register_name(r), names[r]);
}

TEST(pdp11dis_decode, every_word_matches_the_patterns) {
    int per_outcome[3] = {0, 0, 0};  // none, FP-11, CIS
    int decoded_rows = 0;
    // The counter is 32 bits wide because a uint16_t would wrap from 0xFFFF to 0 and the loop
    // would never end.
    for (uint32_t w = 0; w <= 0xFFFF; ++w) {
        const uint16_t word = static_cast<uint16_t>(w);
        const Expected e = expected_for(word);
        // Checked before the decoder is asked: with two matching rows the expected mnemonic would
        // depend on the order of the table.
        ASSERT_LE(e.matches, 1) << "patterns overlap at " << octal(word);
        const int16_t got = dis_decode(word);
        if (e.pattern != nullptr) {
            // A negative result is an outcome, not a row number, so it has to be ruled out before
            // the row is read through below.
            ASSERT_GE(got, 0) << octal(word) << " should be " << e.pattern->mnemonic;
            ASSERT_STREQ(dis_opcode_row(got)->mnemonic, e.pattern->mnemonic) << octal(word);
            ++decoded_rows;
        } else {
            ASSERT_EQ(got, e.outcome) << octal(word);
            // Turns the negative outcomes into indexes, which needs the codes to be -1, -2 and -3
            // in the order none, FP-11, CIS: -1 - (-3) is 2, the CIS count.
            ++per_outcome[-1 - e.outcome];
        }
    }
    // 4096 FP-11 words, 512 CIS words; the rest of the undecoded words are the
    // unrecognised ranges listed above.
    EXPECT_EQ(per_outcome[1], 4096);
    EXPECT_EQ(per_outcome[2], 512);
    int listed = 0;
    for (const WordRange& r : unrecognised_words)
        listed += r.last - r.first + 1;
    // The ranges add up to 1957 words. Equality here, together with the next test, means that no
    // word outside the list selects nothing.
    EXPECT_EQ(per_outcome[0], listed);
    // Each pass raises one of the four counts, which leaves 65536 - 1957 - 4096 - 512 = 58971
    // words for the rows.
    EXPECT_EQ(decoded_rows + per_outcome[0] + per_outcome[1] + per_outcome[2], 65536);
}

// Asks the decoder directly, without expected_for, so a range that clashes with a row is reported
// here by the word concerned.
TEST(pdp11dis_decode, listed_words_select_nothing) {
    for (const WordRange& r : unrecognised_words) {
        for (uint32_t w = r.first; w <= r.last; ++w) {
            ASSERT_EQ(dis_decode(static_cast<uint16_t>(w)), DIS_DECODE_NONE)
                << octal(static_cast<uint16_t>(w));
        }
    }
}

// States the answers by hand, independent of the masks above, for words at the borders of patterns
// and words with a second common name. RTS, for example, covers 0000200 to 0000207, and 0000210 is
// the first word past it.
TEST(pdp11dis_decode, edge_words) {
    // One expectation applies to each case: the mnemonic, or the outcome when mnemonic is nullptr.
    // The 0 beside a mnemonic is filler and is not compared with the row number.
    struct Case {
        uint16_t word;
        const char* mnemonic;  // nullptr: outcome below
        int16_t outcome;
    };
    const Case cases[] = {
        {0000000, "HALT", 0},
        {0000240, "NOP", 0},
        {0000257, "CCC", 0},
        {0000243, nullptr, DIS_DECODE_NONE},  // CLC and CLV together
        {0077777, "SOB", 0},
        {0077000, "SOB", 0},
        {0070527, "MUL", 0},
        {0074327, "XOR", 0},
        {0000003, "BPT", 0},
        {0000004, "IOT", 0},
        {0076020, nullptr, DIS_DECODE_CIS},
        {0076000, nullptr, DIS_DECODE_CIS},
        {0076777, nullptr, DIS_DECODE_CIS},
        {0170000, nullptr, DIS_DECODE_FP11},
        {0177777, nullptr, DIS_DECODE_FP11},
        {0075000, nullptr, DIS_DECODE_NONE},  // FADD
        {0106427, "MTPS", 0},
        {0106527, nullptr, DIS_DECODE_NONE},  // MFPD
        {0103000, "BCC", 0},                  // never BHIS
        {0103777, "BCS", 0},                  // never BLO
        {0004767, "JSR", 0},                  // never CALL
        {0000207, "RTS", 0},                  // never RETURN
        {0000200, "RTS", 0},
        {0000210, nullptr, DIS_DECODE_NONE},
        {0000277, "SCC", 0},
        {0006400, nullptr, DIS_DECODE_NONE},  // MARK
        {0006700, "SXT", 0},
        {0106700, "MFPS", 0},
        {0104377, "EMT", 0},
        {0104400, "TRAP", 0},
        {0100000, "BPL", 0},
        {0000377, "SWAB", 0},
        {0000100, "JMP", 0},
    };
    for (const Case& c : cases) {
        const int16_t got = dis_decode(c.word);
        if (c.mnemonic != nullptr) {
            // A wrong name lets the remaining cases run, but a negative row number has to stop the
            // test before its mnemonic is read.
            ASSERT_GE(got, 0) << octal(c.word);
            EXPECT_STREQ(dis_opcode_row(got)->mnemonic, c.mnemonic) << octal(c.word);
        } else {
            EXPECT_EQ(got, c.outcome) << octal(c.word);
        }
    }
}

}  // namespace
