// Instruction and operand formatter.  Each line is built piece by piece at the
// end of the caller's buffer with small appenders (no printf, no allocation):
// the longest line is 84 characters, and every piece's width is bounded by the
// 16-bit values it shows, so the buffer of DIS_LINE_SIZE bytes always holds it.

#include <cstdint>
#include <cstdio>

#include "pdp11dis/format_parts.h"
#include "pdp11dis/opcode_rows.h"
#include "pdp11dis/pdp11dis.h"

namespace {

const OpcodeEntry* const row_jmp = &dis_opcode_table[DIS_ROW_JMP];
const OpcodeEntry* const row_jsr = &dis_opcode_table[DIS_ROW_JSR];
const OpcodeEntry* const row_rts = &dis_opcode_table[DIS_ROW_RTS];
const OpcodeEntry* const row_sob = &dis_opcode_table[DIS_ROW_SOB];
const OpcodeEntry* const row_emt = &dis_opcode_table[DIS_ROW_EMT];
const OpcodeEntry* const row_trap = &dis_opcode_table[DIS_ROW_TRAP];

// Shown in place of a value the run does not hold (an extension word past its
// end, or a pointer word outside it).
const char unknown_value[] = "?";

// The appenders write at p, keep the line NUL-terminated and return the new end.
char* put_str(char* p, const char* s) {
    while (*s != '\0')
        *p++ = *s++;
    *p = '\0';
    return p;
}

// "%o" of a 16-bit value: octal without leading zeros.
char* put_octal(char* p, uint16_t value) {
    char digits[6];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + (value & 7));
        value >>= 3;
    } while (value != 0);
    while (n > 0)
        *p++ = digits[--n];
    *p = '\0';
    return p;
}

// "%07o" of a 16-bit value: seven octal digits with leading zeros.
char* put_octal7(char* p, uint16_t value) {
    p[0] = '0';
    for (int i = 6; i >= 1; --i) {
        p[i] = static_cast<char>('0' + (value & 7));
        value >>= 3;
    }
    p[7] = '\0';
    return p + 7;
}

// A value that may be missing from the run.
char* put_value(char* p, bool known, uint16_t value) {
    return known ? put_octal(p, value) : put_str(p, unknown_value);
}

// "%-10.10s": the mnemonic padded with blanks to ten columns.
char* put_mnemonic(char* p, const char* mnemonic) {
    int n = 0;
    while (n < 10 && mnemonic[n] != '\0') {
        p[n] = mnemonic[n];
        ++n;
    }
    while (n < 10)
        p[n++] = ' ';
    p[10] = '\0';
    return p + 10;
}

// The run's cursor: the next word not yet taken and its address.
struct RunCursor {
    const uint16_t* words;
    uint16_t count;
    uint16_t* pos;
    uint16_t* addr;
};

// Takes the next word of the run as an extension word.  Gives false when it
// lies beyond the end of the run (it still counts as taken).  The position
// saturates at 65535 so that it can never wrap back into the run.
bool take_word(const RunCursor& run, uint16_t* value) {
    const bool known = *run.pos < run.count;
    *value = known ? run.words[*run.pos] : 0;
    if (*run.pos != 0xFFFF) ++*run.pos;
    *run.addr = static_cast<uint16_t>(*run.addr + 2);
    return known;
}

// The word of the run at a 16-bit address, for the dump form's pointer value.
bool word_at(const RunCursor& run, uint16_t address, uint16_t* value) {
    if ((address & 1) != 0) return false;
    const uint16_t run_addr = static_cast<uint16_t>(*run.addr - 2u * *run.pos);
    const uint16_t k = static_cast<uint16_t>(address - run_addr) >> 1;
    if (k >= run.count) return false;
    *value = run.words[k];
    return true;
}

char* format_operand(char* p, uint16_t field, const OpcodeEntry* row, const RunCursor& run,
                     DisForm form, int16_t* extension_words) {
    const uint16_t mode = (field >> 3) & 7;
    const uint16_t reg = field & 7;
    const char* name = dis_register_name(reg);
    const bool pc = reg == 7;
    uint16_t x = 0;
    bool known = false;
    *extension_words = 0;

    switch (mode) {
        case 0:
            p = put_str(p, " ");
            return put_str(p, name);
        case 1:
            p = put_str(p, " (");
            p = put_str(p, name);
            return put_str(p, ")");
        case 2:
            if (!pc) {
                p = put_str(p, " (");
                p = put_str(p, name);
                return put_str(p, ")+");
            }
            *extension_words = 1;
            known = take_word(run, &x);
            p = put_str(p, " #");
            return put_value(p, known, x);
        case 3:
            if (!pc) {
                p = put_str(p, " @(");
                p = put_str(p, name);
                return put_str(p, ")+");
            }
            *extension_words = 1;
            known = take_word(run, &x);
            p = put_str(p, " @#");
            return put_value(p, known, x);
        case 4:
            p = put_str(p, " -(");
            p = put_str(p, name);
            return put_str(p, ")");
        case 5:
            p = put_str(p, " @-(");
            p = put_str(p, name);
            return put_str(p, ")");
        default:
            break;
    }

    // Modes 6 and 7 always take the index word.
    *extension_words = 1;
    known = take_word(run, &x);
    const bool jump_target = row == row_jmp || row == row_jsr;

    if (mode == 6) {
        if (!pc) {
            p = put_str(p, " ");
            p = put_value(p, known, x);
            p = put_str(p, "(");
            p = put_str(p, name);
            return put_str(p, ")");
        }
        p = put_str(p, " ");
        p = put_value(p, known, x);
        if (form == DIS_CONSOLE_FORM) return put_str(p, "+pc+2=>op adr");
        // Effective address: the address after the index word plus the index.
        const uint16_t target = static_cast<uint16_t>(*run.addr + x);
        if (jump_target) {
            p = put_str(p, "+pc+2=>");
            return put_value(p, known, target);
        }
        p = put_str(p, "+pc+2=>(");
        p = put_value(p, known, target);
        return put_str(p, ")");
    }

    // Mode 7.
    if (!pc) {
        p = put_str(p, " @");
        p = put_value(p, known, x);
        p = put_str(p, "(");
        p = put_str(p, name);
        return put_str(p, ")");
    }
    if (form == DIS_CONSOLE_FORM) {
        p = put_str(p, " @(");
        p = put_value(p, known, x);
        return put_str(p, "+pc+2)=>op ptr adr");
    }
    // The pointer word lies at the address after the index word plus the index.
    uint16_t pointer = 0;
    const bool pointer_known =
        known && word_at(run, static_cast<uint16_t>(*run.addr + x), &pointer);
    p = put_str(p, jump_target ? "(" : " @(");
    p = put_value(p, known, x);
    if (jump_target) {
        p = put_str(p, "+pc+2)=>");
        return put_value(p, pointer_known, pointer);
    }
    p = put_str(p, "+pc+2) =>(");
    p = put_value(p, pointer_known, pointer);
    return put_str(p, ")");
}

const char fp11_notice[] = "\nFP-11 instructions not supported";
const char cis_notice[] = "\nCIS instructions not supported";

}  // namespace

int16_t dis_fp11_handler(const uint16_t* /*words*/, uint16_t /*count*/, uint16_t /*run_addr*/,
                         uint16_t /*index*/, const char** text) {
    *text = fp11_notice;
    return 0;
}

int16_t dis_cis_handler(const uint16_t* /*words*/, uint16_t /*count*/, uint16_t /*run_addr*/,
                        uint16_t /*index*/, const char** text) {
    *text = cis_notice;
    return 0;
}

int16_t dis_format_operand(char* end, uint16_t field, const OpcodeEntry* row, const uint16_t* words,
                           uint16_t count, uint16_t* pos, uint16_t* addr, DisForm form) {
    const RunCursor run{words, count, pos, addr};
    int16_t extension_words = 0;
    format_operand(end, field, row, run, form, &extension_words);
    return extension_words;
}

int16_t dis_format_instruction(char* line, const uint16_t* words, uint16_t count, uint16_t run_addr,
                               uint16_t index, DisForm form) {
    line[0] = '\0';
    if (index >= count) return 0;

    const uint16_t word = words[index];
    const uint16_t address = static_cast<uint16_t>(run_addr + 2u * index);
    const int16_t decoded = dis_decode(word);

    char* p = put_octal7(line, address);
    p = put_str(p, "   ");
    p = put_octal7(p, word);
    p = put_str(p, "  ");

    if (decoded < 0) {
        const char* text = "????";
        int16_t result = 0;
        if (decoded == DIS_DECODE_FP11) {
            result = dis_fp11_handler(words, count, run_addr, index, &text);
        } else if (decoded == DIS_DECODE_CIS) {
            result = dis_cis_handler(words, count, run_addr, index, &text);
        }
        put_str(p, text);
        return result;
    }

    const OpcodeEntry* row = &dis_opcode_table[decoded];
    p = put_mnemonic(p, row->mnemonic);

    uint16_t next_pos = static_cast<uint16_t>(index + 1);
    uint16_t next_addr = static_cast<uint16_t>(address + 2);
    const RunCursor run{words, count, &next_pos, &next_addr};
    int16_t taken = 0;
    int16_t extension_words = 0;

    switch (row->operand_class) {
        case OC_SINGLE:
            format_operand(p, word & 077, row, run, form, &taken);
            extension_words = taken;
            break;
        case OC_DOUBLE:
            if ((word & 0170000) == 0070000) {
                // MUL, DIV, ASH, ASHC, XOR: register first, then the operand.
                p = put_str(p, " ");
                p = put_str(p, dis_register_name(word >> 6));
                p = put_str(p, ",");
            } else {
                p = format_operand(p, (word >> 6) & 077, row, run, form, &taken);
                extension_words = taken;
                p = put_str(p, ",");
            }
            format_operand(p, word & 077, row, run, form, &taken);
            extension_words = static_cast<int16_t>(extension_words + taken);
            break;
        case OC_SPECIAL:
            if (row->flags == DIS_FLAG_BRANCH) {
                const int8_t offset = static_cast<int8_t>(word & 0377);
                p = put_str(p, " ");
                p = put_octal(p, static_cast<uint16_t>(offset));
                p = put_str(p, "  => ");
                put_octal(p, static_cast<uint16_t>(address + 2 + 2 * offset));
            } else if (row == row_emt || row == row_trap) {
                p = put_str(p, " ");
                put_octal(p, word & 0377);
            } else if (row == row_jmp) {
                format_operand(p, word & 077, row, run, form, &taken);
                extension_words = taken;
            } else if (row == row_jsr) {
                p = put_str(p, " ");
                p = put_str(p, dis_register_name(word >> 6));
                p = put_str(p, ",");
                format_operand(p, word & 077, row, run, form, &taken);
                extension_words = taken;
            } else if (row == row_rts) {
                p = put_str(p, " ");
                put_str(p, dis_register_name(word));
            } else if (row == row_sob) {
                p = put_str(p, " ");
                put_octal(p, word & 0777);
            }
            break;
        default:  // OC_NONE: the line ends with the padded mnemonic
            break;
    }
    return static_cast<int16_t>(1 + extension_words);
}

int16_t dis_print_instruction(FILE* out, const uint16_t* words, uint16_t count, uint16_t run_addr,
                              uint16_t index, DisForm form) {
    char line[DIS_LINE_SIZE];
    const int16_t result = dis_format_instruction(line, words, count, run_addr, index, form);
    if (result != 0) fputs(line, out);
    return result;
}

char* dis_put_str(char* p, const char* s) {
    return put_str(p, s);
}

char* dis_put_octal(char* p, uint16_t value) {
    return put_octal(p, value);
}

char* dis_put_octal6(char* p, uint16_t value) {
    put_octal7(p, value);
    for (int i = 0; i < 7; ++i)
        p[i] = p[i + 1];
    return p + 6;
}

char* dis_put_octal7(char* p, uint16_t value) {
    return put_octal7(p, value);
}

char* dis_put_mnemonic(char* p, const char* m) {
    return put_mnemonic(p, m);
}
