// The whole instruction set in both notations: the extra table's decoder
// against its rows over all 65536 words, a table of cases per instruction
// class (DEC text and present line side by side), the DEC listing line and
// the labels.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pdp11dis/pdp11dis.h"

namespace {

// Six digits hold the largest word, 177777, and with the terminating null take seven of the eight
// bytes.
std::string octal(uint16_t word) {
    char buf[8];
    snprintf(buf, sizeof buf, "%06o", word);
    return buf;
}

// What the two formatters give for one instruction; each result is the count of words the
// formatter returned.
struct Both {
    std::string dec;
    int16_t dec_result;
    std::string present;
    int16_t present_result;
};

// The instruction at 001000 (or run_addr) in both notations: DEC's text
// without labels, and the present notation's whole line in the dump form.
Both format_both(const std::vector<uint16_t>& words, uint16_t run_addr = 01000) {
    char text[DIS_LINE_SIZE];
    Both b;
    const uint16_t n = static_cast<uint16_t>(words.size());
    b.dec_result = dis_format_dec(text, words.data(), n, run_addr, 0, nullptr);
    // Copied at once, because the next call writes into the same buffer.
    b.dec = text;
    b.present_result =
        dis_format_line(text, words.data(), n, run_addr, 0, DIS_DUMP_FORM, DIS_NOTATION_PRESENT);
    b.present = text;
    return b;
}

// The extra table's rows, read as data: the first row a word matches, for
// a word the basic table does not decode.  000260 is the one word of a row
// (the condition-code operates) that the decoder leaves out by name.
int16_t row_by_table(uint16_t word) {
    // The basic table has precedence, so a word it decodes must not be reported as extra.
    if (dis_decode(word) >= 0 || word == 0000260) return DIS_DECODE_NONE;
    for (int16_t i = 0; i < DIS_EXTRA_COUNT; ++i) {
        // A row matches when the bits its mask keeps equal its base opcode; the other bits are
        // operand fields.
        if ((word & dis_extra_table[i].mask) == dis_extra_table[i].base_opcode) return i;
    }
    return DIS_DECODE_NONE;
}

// Goes through all words, comparing the decoder with a plain search of the rows and counting how
// many instructions there are.
TEST(pdp11dis_extra, decoder_agrees_with_the_rows_for_every_word) {
    int instructions = 0, extra = 0, matches_two = 0;
    // The counter is wider than a word, since a 16-bit one would wrap from 0xFFFF to 0 and the
    // loop would not end.
    for (uint32_t w = 0; w <= 0xFFFF; ++w) {
        const uint16_t word = static_cast<uint16_t>(w);
        ASSERT_EQ(dis_decode_extra(word), row_by_table(word)) << octal(word);
        int rows = 0;
        // Counts every matching row, not just the first. With no word matching two, the order of
        // the rows cannot change what row_by_table finds.
        for (const DisExtraEntry& e : dis_extra_table)
            rows += (word & e.mask) == e.base_opcode;
        matches_two += rows > 1;
        extra += dis_decode_extra(word) >= 0;
        instructions += dis_is_instruction(word);
    }
    EXPECT_EQ(matches_two, 0) << "extra rows overlap";
    // 58971 words of the basic table, and the extra ones: MARK, MFPI, MTPI,
    // MFPD, MTPD, CSM, TSTSET, WRTLCK (64 each), SPL 8, 20 combined
    // condition codes, FIS 32, FP11 4037, CIS 66.
    EXPECT_EQ(extra, 8 * 64 + 8 + 20 + 32 + 4037 + 66);
    // Makes 63646 instructions in all. The sum holds only if no word is counted in both tables.
    EXPECT_EQ(instructions, 58971 + extra);
}

TEST(pdp11dis_extra, rows_are_named_and_shaped) {
    for (const DisExtraEntry& e : dis_extra_table) {
        SCOPED_TRACE(e.mnemonic);
        const size_t len = strlen(e.mnemonic);
        EXPECT_GE(len, 3u);
        EXPECT_LE(len, 6u);
        // A base bit outside the mask would make the row unreachable, because the masked word
        // could not equal the base.
        EXPECT_EQ(e.base_opcode & e.mask, e.base_opcode);
        EXPECT_LE(e.kind, DIS_XK_CIS_LOAD);
    }
}

// One instruction and its expected text in both notations. The words may stop short of what the
// instruction needs; result still counts all the words it takes.
struct Case {
    std::vector<uint16_t> words;  // at 001000
    const char* dec;
    const char* present;  // the present line after "0001000   0wwwwww  "
    int16_t result;       // both notations
};

// Uses EXPECT, so one wrong case does not hide the rest, and the trace names the first word of the
// case that failed.
void check(const Case* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(octal(c.words[0]));
        const Both b = format_both(c.words);
        EXPECT_EQ(b.dec, c.dec);
        EXPECT_EQ(b.dec_result, c.result);
        char prefix[32];
        // Address and word are shown with seven digits in the dump form: 012737 gives "0001000
        // 0012737  " before the mnemonic.
        snprintf(prefix, sizeof prefix, "0001000   0%06o  ", c.words[0]);
        EXPECT_EQ(b.present, std::string(prefix) + c.present);
        EXPECT_EQ(b.present_result, c.result);
    }
}
// The size is worked out where the array is declared; inside check it would be only a pointer.
#define CHECK_CASES(cases) check(cases, sizeof(cases) / sizeof(cases[0]))

// The operand fields are six bits each, three of mode and three of register. In 012737 the source
// 27 is an immediate and the destination 37 an absolute address, each taking one more word, so the
// count is 3. An index such as 177776 is printed unsigned.
TEST(pdp11dis_notation, two_operand_and_register_instructions) {
    const Case cases[] = {
        {{0012737, 0001000, 0177566}, "MOV     #1000,@#177566", "MOV        #1000, @#177566", 3},
        {{0010001}, "MOV     R0,R1", "MOV        R0, R1", 1},
        {{0116162, 0000002, 0177776},
         "MOVB    2(R1),177776(R2)",
         "MOVB       2(R1), 177776(R2)",
         3},
        {{0060203}, "ADD     R2,R3", "ADD        R2, R3", 1},
        {{0160027, 0000005}, "SUB     R0,#5", "SUB        R0, #5", 2},
        {{0022324}, "CMP     (R3)+,(R4)+", "CMP        (R3)+, (R4)+", 1},
        {{0153546}, "BISB    @(R5)+,-(SP)", "BISB       @(R5)+, -(SP)", 1},
        // MUL, DIV, ASH, ASHC: the register last in DEC's notation.
        {{0070127, 0000012}, "MUL     #12,R1", "MUL        R1, #12", 2},
        {{0071203}, "DIV     R3,R2", "DIV        R2, R3", 1},
        {{0072605}, "ASH     R5,SP", "ASH        SP, R5", 1},
        {{0073427, 0000017}, "ASHC    #17,R4", "ASHC       R4, #17", 2},
        {{0070010}, "MUL     (R0),R0", "MUL        R0, (R0)", 1},
        // XOR keeps its register first.
        {{0074727, 0000000}, "XOR     PC,#0", "XOR        PC, #0", 2},
        {{0074155}, "XOR     R1,@-(R5)", "XOR        R1, @-(R5)", 1},
    };
    CHECK_CASES(cases);
}

// A relative operand is added to the address after its own extension word. For 016700 001172 at
// 001000 that is 1004 + 1172 = 2176. In 016767 the second operand starts from 1006, so 177776
// (minus 2) reaches 1004. For the deferred 017700 the present notation also looks up the word at
// 1006 in the run, 4444, where DEC's text gives the address alone.
TEST(pdp11dis_notation, one_operand_and_pc_relative) {
    const Case cases[] = {
        {{0005000}, "CLR     R0", "CLR        R0", 1},
        {{0105737, 0177560}, "TSTB    @#177560", "TSTB       @#177560", 2},
        {{0006700}, "SXT     R0", "SXT        R0", 1},
        {{0000301}, "SWAB    R1", "SWAB       R1", 1},
        {{0106427, 0000340}, "MTPS    #340", "MTPS       #340", 2},
        {{0005066, 0000012}, "CLR     12(SP)", "CLR        12(SP)", 2},
        {{0005076, 0000012}, "CLR     @12(SP)", "CLR        @12(SP)", 2},
        // PC-relative operands name the address they reach.
        {{0016700, 0001172}, "MOV     2176,R0", "MOV        1172+pc+2=>(2176), R0", 2},
        {{0005067, 0177772}, "CLR     776", "CLR        177772+pc+2=>(776)", 2},
        {{0017700, 0000002, 0000000, 0004444},
         "MOV     @1006,R0",
         "MOV        @(2+pc+2) =>(4444), R0",
         2},
        {{0016767, 0000004, 0177776},
         "MOV     1010,1004",
         "MOV        4+pc+2=>(1010), 177776+pc+2=>(1004)",
         3},
        // Extension words beyond the run are counted and shown as "?".
        {{0012737}, "MOV     #?,@#?", "MOV        #?, @#?", 3},
        {{0016700}, "MOV     ?,R0", "MOV        ?+pc+2=>(?), R0", 2},
    };
    CHECK_CASES(cases);
}

// A branch offset is the low byte, signed and counted in words from the next instruction: 000407
// goes to 1002 + 16 = 1020, and 000600, the farthest back, to 1002 - 400 = 402. SOB has six
// unsigned bits and only goes back: 077102 reaches 1002 - 4 = 776. The present notation prints
// SOB's low nine bits, register included, and no target.
TEST(pdp11dis_notation, branches_jumps_and_traps) {
    const Case cases[] = {
        {{0000407}, "BR      1020", "BR         7  => 1020", 1},
        {{0001376}, "BNE     776", "BNE        177776  => 776", 1},
        {{0000600}, "BR      402", "BR         177600  => 402", 1},
        {{0103001}, "BCC     1004", "BCC        1  => 1004", 1},
        {{0103401}, "BCS     1004", "BCS        1  => 1004", 1},
        // SOB: the register and the target, back from the next word.
        {{0077102}, "SOB     R1,776", "SOB        102", 1},
        {{0077001}, "SOB     R0,1000", "SOB        1", 1},
        {{0077777}, "SOB     PC,604", "SOB        777", 1},
        {{0004737, 0001234}, "JSR     PC,@#1234", "JSR        PC, @#1234", 2},
        {{0004767, 0000100}, "JSR     PC,1104", "JSR        PC, 100+pc+2=>1104", 2},
        {{0004777, 0000002, 0000000, 0002000},
         "JSR     PC,@1006",
         "JSR        PC,(2+pc+2)=>2000",
         2},
        {{0000167, 0000100}, "JMP     1104", "JMP        100+pc+2=>1104", 2},
        {{0000137, 0002000}, "JMP     @#2000", "JMP        @#2000", 2},
        {{0000207}, "RTS     PC", "RTS        PC", 1},
        {{0000205}, "RTS     R5", "RTS        R5", 1},
        {{0104377}, "EMT     377", "EMT        377", 1},
        {{0104400}, "TRAP    0", "TRAP       0", 1},
    };
    CHECK_CASES(cases);
}

// Bit 4 chooses set or clear, and bits 0 to 3 name C, V, Z and N in that order. 000275 has bit 4
// set and the low bits 1101, hence SEC!SEZ!SEN. The present notation fills a bare mnemonic to ten
// columns with blanks and lets a longer one run over; DEC's text has no trailing blanks.
TEST(pdp11dis_notation, operates_and_condition_codes) {
    const Case cases[] = {
        {{0000000}, "HALT", "HALT      ", 1},         {{0000007}, "MFPT", "MFPT      ", 1},
        {{0000240}, "NOP", "NOP       ", 1},          {{0000257}, "CCC", "CCC       ", 1},
        {{0000243}, "CLC!CLV", "CLC!CLV   ", 1},      {{0000275}, "SEC!SEZ!SEN", "SEC!SEZ!SEN", 1},
        {{0000256}, "CLV!CLZ!CLN", "CLV!CLZ!CLN", 1}, {{0000253}, "CLC!CLV!CLN", "CLC!CLV!CLN", 1},
    };
    CHECK_CASES(cases);
}

// MARK's number is the low six bits of the word and SPL's the low three. The others take an
// ordinary operand, so 106667 with 000004 is relative and reaches 1004 + 4 = 1010.
TEST(pdp11dis_notation, memory_management_and_model_specific) {
    const Case cases[] = {
        {{0006403}, "MARK    3", "MARK       3", 1},
        {{0006477}, "MARK    77", "MARK       77", 1},
        {{0000234}, "SPL     4", "SPL        4", 1},
        {{0006537, 0177640}, "MFPI    @#177640", "MFPI       @#177640", 2},
        {{0006616}, "MTPI    (SP)", "MTPI       (SP)", 1},
        {{0106527, 0000100}, "MFPD    #100", "MFPD       #100", 2},
        {{0106667, 0000004}, "MTPD    1010", "MTPD       4+pc+2=>(1010)", 2},
        {{0007001}, "CSM     R1", "CSM        R1", 1},
        {{0007212}, "TSTSET  (R2)", "TSTSET     (R2)", 1},
        {{0007322}, "WRTLCK  (R2)+", "WRTLCK     (R2)+", 1},
    };
    CHECK_CASES(cases);
}

// In 172127 bits 7-6 are 01, which gives AC1, and the operand field 27 is an immediate of a single
// word, so the count is 2. Mode 0 means an accumulator only for floating operands: LDEXP and STEXP
// take an integer there and show R1. The F and D forms share their opcodes and differ by a
// processor status bit, so the text uses one name for both.
TEST(pdp11dis_notation, floating_point_and_fis) {
    const Case cases[] = {
        {{0075001}, "FADD    R1", "FADD       R1", 1},
        {{0075016}, "FSUB    SP", "FSUB       SP", 1},
        {{0075025}, "FMUL    R5", "FMUL       R5", 1},
        {{0075030}, "FDIV    R0", "FDIV       R0", 1},
        {{0170000}, "CFCC", "CFCC      ", 1},
        {{0170011}, "SETD", "SETD      ", 1},
        {{0170012}, "SETL", "SETL      ", 1},
        {{0170127, 0000200}, "LDFPS   #200", "LDFPS      #200", 2},
        {{0170201}, "STFPS   R1", "STFPS      R1", 1},
        {{0170310}, "STST    (R0)", "STST       (R0)", 1},
        // The floating operand's mode 0 is an accumulator.
        {{0170401}, "CLRF    AC1", "CLRF       AC1", 1},
        {{0170512}, "TSTF    (R2)", "TSTF       (R2)", 1},
        {{0170625}, "ABSF    (R5)+", "ABSF       (R5)+", 1},
        {{0170746}, "NEGF    -(SP)", "NEGF       -(SP)", 1},
        // Source first, the accumulator (bits 7-6) last.
        {{0171003}, "MULF    AC3,AC0", "MULF       AC3, AC0", 1},
        {{0171401}, "MODF    AC1,AC0", "MODF       AC1, AC0", 1},
        {{0172127, 0040200}, "ADDF    #40200,AC1", "ADDF       #40200, AC1", 2},
        {{0172467, 0001234}, "LDF     2240,AC0", "LDF        1234+pc+2=>(2240), AC0", 2},
        {{0173312}, "SUBF    (R2),AC3", "SUBF       (R2), AC3", 1},
        {{0173600}, "CMPF    AC0,AC2", "CMPF       AC0, AC2", 1},
        {{0174465, 0000010}, "DIVF    10(R5),AC0", "DIVF       10(R5), AC0", 2},
        {{0176401}, "LDEXP   R1,AC0", "LDEXP      R1, AC0", 1},
        {{0177127, 0000012}, "LDCIF   #12,AC1", "LDCIF      #12, AC1", 2},
        {{0177701}, "LDCFD   AC1,AC3", "LDCFD      AC1, AC3", 1},
        // The accumulator first, then the destination.
        {{0174137, 0002000}, "STF     AC1,@#2000", "STF        AC1, @#2000", 2},
        {{0174203}, "STF     AC2,AC3", "STF        AC2, AC3", 1},
        {{0175001}, "STEXP   AC0,R1", "STEXP      AC0, R1", 1},
        {{0175721}, "STCFI   AC3,(R1)+", "STCFI      AC3, (R1)+", 1},
        {{0176002}, "STCFD   AC0,AC2", "STCFD      AC0, AC2", 1},
        {{0176067, 0000004}, "STCFD   AC0,1010", "STCFD      AC0, 4+pc+2=>(1010)", 2},
    };
    CHECK_CASES(cases);
}

TEST(pdp11dis_notation, commercial_instructions) {
    const Case cases[] = {
        {{0076020}, "L2D0", "L2D0      ", 1},   {{0076067}, "L3D7", "L3D7      ", 1},
        {{0076030}, "MOVC", "MOVC      ", 1},   {{0076045}, "MATC", "MATC      ", 1},
        {{0076057}, "CVTLN", "CVTLN     ", 1},  {{0076077}, "CVTLP", "CVTLP     ", 1},
        {{0076132}, "MOVTCI", "MOVTCI    ", 1}, {{0076150}, "ADDNI", "ADDNI     ", 1},
        {{0076177}, "CVTLPI", "CVTLPI    ", 1},
    };
    CHECK_CASES(cases);
}

// Words that are no instruction: ".WORD" in DEC's notation (one word), the
// present handling in the present notation (result 0).
TEST(pdp11dis_notation, words_that_are_no_instruction) {
    // A word and what the present line shows after its address and octal value. Some of these
    // messages begin with a line break, which is part of the expected text.
    struct Word {
        uint16_t word;
        const char* present;
    };
    const Word words[] = {
        {0000010, "????"},
        {0000260, "????"},  // sets no condition code; no name of its own
        {0000227, "????"},
        {0007100, "????"},
        {0075040, "????"},
        {0107000, "????"},
        {0076000, "\nCIS instructions not supported"},
        {0076033, "\nCIS instructions not supported"},
        {0076120, "\nCIS instructions not supported"},
        {0076200, "\nCIS instructions not supported"},
        {0170003, "\nFP-11 instructions not supported"},
        {0170077, "\nFP-11 instructions not supported"},
    };
    for (const Word& w : words) {
        SCOPED_TRACE(octal(w.word));
        // Two more words are supplied, so a result of 1 shows that none of them was taken as an
        // operand.
        const Both b = format_both({w.word, 0, 0});
        EXPECT_EQ(b.dec, ".WORD   " + octal(w.word));
        EXPECT_EQ(b.dec_result, 1);
        EXPECT_EQ(b.present, "0001000   0" + octal(w.word) + "  " + w.present);
        // The present notation returns 0 although it has written a line, so the result and not the
        // text tells a caller that there was no instruction.
        EXPECT_EQ(b.present_result, 0);
        EXPECT_FALSE(dis_is_instruction(w.word));
    }
}

// The present notation is dis_format_instruction's line for every word the
// basic table decodes and every word that is no instruction, in both forms.
TEST(pdp11dis_notation, present_notation_keeps_the_basic_lines) {
    char a[DIS_LINE_SIZE], b[DIS_LINE_SIZE];
    for (DisForm form : {DIS_CONSOLE_FORM, DIS_DUMP_FORM}) {
        for (uint32_t w = 0; w <= 0xFFFF; ++w) {
            // Starts at 177776, so the operand words lie at 000000 and 000002 and the address
            // arithmetic has to wrap.
            const uint16_t run[4] = {static_cast<uint16_t>(w), 0000002, 0177776, 0001234};
            // Words of the extra table are outside this comparison; their present lines are
            // covered by the case tables above.
            if (dis_decode_extra(run[0]) >= 0) continue;
            const int16_t ra = dis_format_instruction(a, run, 4, 0177776, 0, form);
            const int16_t rb = dis_format_line(b, run, 4, 0177776, 0, form, DIS_NOTATION_PRESENT);
            // ASSERT stops at the first difference, where EXPECT could report up to 131072 of
            // them.
            ASSERT_STREQ(a, b) << octal(run[0]);
            ASSERT_EQ(ra, rb) << octal(run[0]);
        }
    }
}

// Checks for every first word that the lines keep to the length limit and that the word counts
// agree between the notations and between DEC's bare text and its full line.
TEST(pdp11dis_notation, every_first_word_fits_and_counts_alike) {
    char dec[DIS_LINE_SIZE], present[DIS_LINE_SIZE], line[DIS_LINE_SIZE];
    for (uint32_t w = 0; w <= 0xFFFF; ++w) {
        const uint16_t word = static_cast<uint16_t>(w);
        // Operands this large print with all six digits, as does the run address, which pushes the
        // lines towards their greatest length.
        const uint16_t run[3] = {word, 0177777, 0177776};
        const int16_t d = dis_format_dec(dec, run, 3, 0177776, 0, nullptr);
        const int16_t p =
            dis_format_line(present, run, 3, 0177776, 0, DIS_CONSOLE_FORM, DIS_NOTATION_PRESENT);
        const int16_t l =
            dis_format_line(line, run, 3, 0177776, 0, DIS_DUMP_FORM, DIS_NOTATION_DEC);
        ASSERT_LE(strlen(present), static_cast<size_t>(DIS_LINE_MAX)) << octal(word);
        ASSERT_LE(strlen(line), static_cast<size_t>(DIS_LINE_MAX)) << octal(word);
        ASSERT_EQ(d, l) << octal(word);
        // DEC's count is at least 1 even for a word that is no instruction, and at most 3: the
        // instruction and two operand words.
        ASSERT_GE(d, 1) << octal(word);
        ASSERT_LE(d, 3) << octal(word);
        // Both notations count an instruction's words alike.
        if (dis_is_instruction(word)) {
            ASSERT_EQ(p, d) << octal(word);
        } else {
            ASSERT_EQ(p, 0) << octal(word);
            ASSERT_EQ(d, 1) << octal(word);
        }
    }
}

// The line has the address, three columns for the words and then the text. Unused word columns
// stay blank, so the mnemonic starts at the same place whatever the length of the instruction.
TEST(pdp11dis_notation, dec_line_shows_the_words_of_the_instruction) {
    struct Line {
        std::vector<uint16_t> words;
        uint16_t run_addr;
        const char* line;
        int16_t result;
    };
    // In the second line the target is 1004 + 10 = 1014. In the last one the operand word lies at
    // 000000, so the offset 0 counts from 000002 and the text shows 2.
    const Line lines[] = {
        {{0012737, 0001000, 0177566},
         01000,
         "001000  012737 001000 177566  MOV     #1000,@#177566",
         3},
        {{0016700, 0000010}, 01000, "001000  016700 000010         MOV     1014,R0", 2},
        {{0000240}, 0177776, "177776  000240                NOP", 1},
        {{0000010}, 01000, "001000  000010                .WORD   000010", 1},
        // Words beyond the run are left out; the count still holds them.
        {{0012737, 0000005}, 01000, "001000  012737 000005         MOV     #5,@#?", 3},
        // The target wraps past 177776.
        {{0016700, 0000000}, 0177776, "177776  016700 000000         MOV     2,R0", 2},
    };
    for (const Line& l : lines) {
        char line[DIS_LINE_SIZE];
        const int16_t r =
            dis_format_line(line, l.words.data(), static_cast<uint16_t>(l.words.size()), l.run_addr,
                            0, DIS_CONSOLE_FORM, DIS_NOTATION_DEC);
        EXPECT_STREQ(line, l.line);
        EXPECT_EQ(r, l.result) << l.line;
    }
    char line[DIS_LINE_SIZE];
    const uint16_t one[1] = {0240};
    // Index 1 is past the end of a run of one word: the result is 0 and the line is made empty,
    // not left with its former text.
    EXPECT_EQ(dis_format_line(line, one, 1, 01000, 1, DIS_DUMP_FORM, DIS_NOTATION_DEC), 0);
    EXPECT_STREQ(line, "");
}

// Labels take two maps: defined says which addresses print as a name, and named collects the
// addresses that the text refers to, whether or not they have a label.
TEST(pdp11dis_labels, targets_are_named_and_marked) {
    std::vector<uint8_t> defined(DIS_LABEL_MAP_BYTES, 0), named(DIS_LABEL_MAP_BYTES, 0);
    // One bit per address, eight addresses to a byte: 01020 is bit 0 of byte 0102.
    auto set = [](std::vector<uint8_t>& map, uint16_t a) { map[a >> 3] |= uint8_t(1u << (a & 7)); };
    auto has = [](const std::vector<uint8_t>& map, uint16_t a) {
        return (map[a >> 3] >> (a & 7)) & 1;
    };
    set(defined, 01020);
    set(defined, 0177566);
    // Holds pointers into the two vectors, so neither may be resized while it is in use.
    const DisLabels labels{defined.data(), named.data()};
    // target is an address that must be marked after formatting; 0 means that nothing may be
    // marked.
    struct Labelled {
        std::vector<uint16_t> words;
        const char* text;
        uint16_t target;
    };
    // 000407 reaches 1020, which is defined, so the name is printed. 000406 reaches 1016, which is
    // not, so the number stays, yet the address is still marked. In 016767 the source is 1004 +
    // 176562 = 177566, printed as B77566, and the destination 1006 + 14 = 1022.
    const Labelled cases[] = {
        {{0000407}, "BR      A01020", 01020},
        {{0000406}, "BR      1016", 01016},
        {{0077104}, "SOB     R1,772", 0772},
        {{0016700, 0000014}, "MOV     A01020,R0", 01020},
        {{0004777, 0000014}, "JSR     PC,@A01020", 01020},
        {{0016767, 0176562, 0000014}, "MOV     B77566,1022", 01022},
        // Immediate and absolute values are numbers, never labels.
        {{0012737, 0001020, 0177566}, "MOV     #1020,@#177566", 0},
    };
    char text[DIS_LINE_SIZE];
    for (const Labelled& c : cases) {
        // Cleared for each case, since the marks add up from call to call; filling in place keeps
        // the pointer in labels valid.
        std::fill(named.begin(), named.end(), 0);
        dis_format_dec(text, c.words.data(), static_cast<uint16_t>(c.words.size()), 01000, 0,
                       &labels);
        EXPECT_STREQ(text, c.text);
        int marked = 0;
        for (uint8_t b : named)
            marked += __builtin_popcount(b);
        if (c.target != 0) {
            EXPECT_TRUE(has(named, c.target)) << c.text;
        }
        // Counting the bits catches marks that should not be there. The 016767 case marks both its
        // operands, 177566 and 1022; the last case marks none, though 177566 is a defined address.
        EXPECT_EQ(marked, c.target != 0 ? (c.words[0] == 0016767 ? 2 : 1) : 0) << c.text;
    }
    // The letter stands for the top bit of the address and the five digits for the other 15 bits,
    // so the names go from A77777 to B00000 at 0100000. With the null a name takes seven bytes.
    char name[8];
    dis_label_name(name, 0);
    EXPECT_STREQ(name, "A00000");
    dis_label_name(name, 077777);
    EXPECT_STREQ(name, "A77777");
    dis_label_name(name, 0100000);
    EXPECT_STREQ(name, "B00000");
    dis_label_name(name, 0177777);
    EXPECT_STREQ(name, "B77777");
}

}  // namespace
