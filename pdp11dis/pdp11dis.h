// PDP-11 instruction disassembler: opcode table, bit-field decoder and operand
// formatter.  One library, used by the console program (console form) and by
// the dump disassembler vostix (dump form); the form is an argument of every
// formatting call, so each program fixes it once where it calls in.
//
// Two notations: the present one (dis_format_instruction's lines, which
// existing logs and scripts hold) and DEC's own (dis_format_dec: MACRO-11
// operand syntax, register last for MUL/DIV/ASH/ASHC, absolute targets).
// dis_format_line gives either for the whole instruction set: the basic
// table below and the extra table (memory management, FP11, FIS, CIS and
// the rest).
//
// All words and addresses are 16-bit PDP-11 values; address arithmetic wraps
// modulo 2^16.  Nothing here allocates or keeps state between calls; the
// opcode table is constant data.
#pragma once

#include <cstdint>
#include <cstdio>

// How the operand bits of an instruction word are shown.
enum OperandClass : uint16_t {
    OC_SINGLE = 0,   // bits 5-0: one mode/register field
    OC_DOUBLE = 1,   // bits 11-6 and 5-0 (register in 8-6 for MUL, DIV, ASH, ASHC, XOR)
    OC_SPECIAL = 2,  // branch, trap code, jump, subroutine call, return, loop
    OC_NONE = 3,     // no operand bits
};

// Value of OpcodeEntry::flags on the fifteen branch rows; 0 on every other row.
constexpr uint16_t DIS_FLAG_BRANCH = 5;

// One row of the opcode table.  A word belongs to the row when
// (word & mask) == base_opcode.  The decoder does not read the mask; it is kept
// beside the value so the row documents its own selection rule.
struct OpcodeEntry {
    const char* mnemonic;    // 2 to 5 upper-case letters
    uint16_t operand_class;  // an OperandClass
    uint16_t base_opcode;    // the instruction word with all operand bits zero
    uint16_t flags;          // DIS_FLAG_BRANCH or 0
    uint16_t mask;           // the bits that identify the instruction
};

// The table: 85 rows in alphabetical order of mnemonic.
constexpr int16_t DIS_OPCODE_COUNT = 85;
extern const OpcodeEntry dis_opcode_table[DIS_OPCODE_COUNT];

// Row by position 0..DIS_OPCODE_COUNT-1; nullptr for any other position.
const OpcodeEntry* dis_opcode_row(int16_t pos);

// Register name by register number: "R0".."R5", "SP", "PC".  Only the low
// three bits of reg are used.
const char* dis_register_name(uint16_t reg);

// Results of dis_decode other than a row position.
constexpr int16_t DIS_DECODE_NONE = -1;  // unrecognised: the word selects no row
constexpr int16_t DIS_DECODE_FP11 = -2;  // FP-11 floating point group, 170000-177777
constexpr int16_t DIS_DECODE_CIS = -3;   // CIS commercial group, 076000-076777

// Decodes one instruction word by its bit fields (no table search).  Gives the
// position of the row in dis_opcode_table (0..84), or DIS_DECODE_FP11,
// DIS_DECODE_CIS or DIS_DECODE_NONE.
int16_t dis_decode(uint16_t word);

// Which way PC-relative operands (modes 6 and 7 with register PC) are shown.
enum DisForm : uint8_t {
    DIS_CONSOLE_FORM = 0,  // the offset and a fixed remark ("op adr", "op ptr adr")
    DIS_DUMP_FORM = 1,     // the computed target address, and the pointer's contents
};

// The longest line is 84 characters; line buffers must hold DIS_LINE_SIZE bytes.
constexpr int DIS_LINE_MAX = 84;
constexpr int DIS_LINE_SIZE = DIS_LINE_MAX + 1;

// A run is words[0..count-1] of PDP-11 memory, word k lying at address
// (run_addr + 2 * k) mod 2^16.

// Formats the instruction whose first word is words[index] into line (a buffer
// of at least DIS_LINE_SIZE bytes; NUL-terminated, no line end).  Gives the
// number of words the instruction occupies (1, 2 or 3), or 0 when the word is
// not decoded: then the line ends in "????" or in the FP-11/CIS notice (which
// begins with a line end).  Extension words beyond the end of the run are still
// counted; their value is shown as "?".  With index >= count there is no
// instruction: the line is empty and the result 0.
int16_t dis_format_instruction(char* line, const uint16_t* words, uint16_t count, uint16_t run_addr,
                               uint16_t index, DisForm form);

// Appends the text of one operand at end (the NUL at the current end of a line
// buffer).  field: mode in bits 5-3, register in bits 2-0.  row: the
// instruction's row.  *pos / *addr: position in the run and address of the next
// word not yet taken; both move on past an extension word the operand takes.
// Gives the number of extension words taken (0 or 1).  An extension word with
// *pos >= count is counted but shown as "?"; in the dump form a pointer word
// outside the run or at an odd address is shown as "?".
int16_t dis_format_operand(char* end, uint16_t field, const OpcodeEntry* row, const uint16_t* words,
                           uint16_t count, uint16_t* pos, uint16_t* addr, DisForm form);

// As dis_format_instruction; writes the line (without a line end) to out only
// when the result is not 0.
int16_t dis_print_instruction(FILE* out, const uint16_t* words, uint16_t count, uint16_t run_addr,
                              uint16_t index, DisForm form);

// Family handlers for the two groups that have no rows.  Each receives the run
// and the position of the instruction, sets *text to its notice and gives the
// number of words it decoded.  Neither decodes anything: both give 0, with the
// notices "\nFP-11 instructions not supported" and
// "\nCIS instructions not supported".
int16_t dis_fp11_handler(const uint16_t* words, uint16_t count, uint16_t run_addr, uint16_t index,
                         const char** text);
int16_t dis_cis_handler(const uint16_t* words, uint16_t count, uint16_t run_addr, uint16_t index,
                        const char** text);

// ---- The whole instruction set and the DEC notation -------------------------

// Operand shapes of the instructions of the extra table.
enum DisExtraKind : uint16_t {
    DIS_XK_NONE = 0,       // no operand bits
    DIS_XK_ONE = 1,        // bits 5-0: one general operand
    DIS_XK_MARK = 2,       // MARK: bits 5-0 a count
    DIS_XK_PRIORITY = 3,   // SPL: bits 2-0 a priority
    DIS_XK_REGISTER = 4,   // FIS: bits 2-0 a register
    DIS_XK_CONDITION = 5,  // condition-code operates combined (CLC!CLV ...)
    DIS_XK_FLOAT = 6,      // FP11: bits 5-0 one floating operand (mode 0: an accumulator)
    DIS_XK_FSRC_AC = 7,    // FP11: floating source, accumulator in bits 7-6
    DIS_XK_SRC_AC = 8,     // FP11: general source (integer, exponent), accumulator
    DIS_XK_AC_FDST = 9,    // FP11: accumulator, floating destination
    DIS_XK_AC_DST = 10,    // FP11: accumulator, general destination
    DIS_XK_CIS_LOAD = 11,  // CIS L2Dn / L3Dn: the register digit joins the mnemonic
};

// One row of the extra table; a word belongs to it when (word & mask) ==
// base_opcode and dis_decode gives no row for it.
struct DisExtraEntry {
    const char* mnemonic;  // for DIS_XK_CONDITION and DIS_XK_CIS_LOAD the stem only
    uint16_t kind;         // a DisExtraKind
    uint16_t base_opcode;
    uint16_t mask;
};

constexpr int16_t DIS_EXTRA_COUNT = 92;
extern const DisExtraEntry dis_extra_table[DIS_EXTRA_COUNT];

// Decodes a word that dis_decode gives no row for: the position of its row
// in dis_extra_table, or DIS_DECODE_NONE (also for every word dis_decode
// decodes, and for 000260, the condition-code operate that changes nothing
// and has no name of its own).
int16_t dis_decode_extra(uint16_t word);

// Whether the word starts an instruction of either table.
bool dis_is_instruction(uint16_t word);

// The notation of a line.
enum DisNotation : uint8_t {
    DIS_NOTATION_PRESENT = 0,  // dis_format_instruction's lines (the default)
    DIS_NOTATION_DEC = 1,      // DEC's notation, as MACRO-11 writes it
};

// Labels for the DEC notation.  Each map is 8192 bytes, one bit per byte
// address (bit a & 7 of byte a >> 3).  A target address (branch, SOB,
// PC-relative) whose bit is set in `defined` is shown by its label name
// instead of its number; every target address shown is marked in `named`.
// Either map may be nullptr.
struct DisLabels {
    const uint8_t* defined;
    uint8_t* named;
};
constexpr int DIS_LABEL_MAP_BYTES = 8192;

// The label name of an address: "A" and five octal digits below 100000,
// "B" and the low five digits from there ("A01020", "B77566"); six
// characters, so MACRO-11 keeps them apart.  Writes 7 bytes with the NUL.
void dis_label_name(char* out, uint16_t address);

// The instruction whose first word is words[index], in DEC's notation,
// into text (DIS_LINE_SIZE bytes): the mnemonic padded to eight columns and
// the operands ("MOV     #1000,@#177566", "MUL     #12,R1", "SOB     R1,776",
// "BR      1020", "MOV     2176,R0"), or ".WORD   012345" for a word that is
// no instruction.  Values of extension words beyond the run are "?".  Gives
// the words the instruction occupies (1 to 3; 1 for .WORD; extension words
// beyond the run counted), 0 with index >= count.  labels may be nullptr.
int16_t dis_format_dec(char* text, const uint16_t* words, uint16_t count, uint16_t run_addr,
                       uint16_t index, const DisLabels* labels);

// One listing line for the whole instruction set.
//
// DIS_NOTATION_PRESENT: the line of dis_format_instruction for every word
// the basic table decodes, and for every word that is no instruction (the
// result 0, "????" or the group notice); the instructions of the extra
// table in the same layout ("0001000   0006403  MARK       3").
//
// DIS_NOTATION_DEC (form has no effect): the address and the words of the
// instruction in six octal digits, then dis_format_dec's text:
// "001000  012737 001000 177566  MOV     #1000,@#177566"; never 0 for an
// index inside the run.
int16_t dis_format_line(char* line, const uint16_t* words, uint16_t count, uint16_t run_addr,
                        uint16_t index, DisForm form, DisNotation notation);
