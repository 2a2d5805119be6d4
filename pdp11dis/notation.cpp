// The whole instruction set in both notations: the extra table and its
// decoder, the present notation's lines for the extra instructions, and
// DEC's notation for every instruction.
//
// Like format.cpp, lines are built with the appenders at the end of the
// caller's buffer; no piece is wider than its 16-bit values allow, and the
// longest DEC line (address, three words and two indexed operands) stays
// well inside DIS_LINE_SIZE.

#include <cstdint>

#include "pdp11dis/extra_rows.h"
#include "pdp11dis/format_parts.h"
#include "pdp11dis/opcode_rows.h"
#include "pdp11dis/pdp11dis.h"

constexpr DisExtraEntry dis_extra_table[DIS_EXTRA_COUNT] = {
#define DIS_EXTRA_RECORD(name, kind, base, mask) {#name, kind, base, mask},
    DIS_EXTRA_ROWS(DIS_EXTRA_RECORD)
#undef DIS_EXTRA_RECORD
};

namespace {

// Every base opcode must lie inside its own mask, or the row could never match.
constexpr bool extra_bases_inside_masks() {
    for (const DisExtraEntry& row : dis_extra_table) {
        if ((row.base_opcode & row.mask) != row.base_opcode) return false;
    }
    return true;
}
static_assert(extra_bases_inside_masks(), "an extra base opcode has bits outside its mask");

// The CIS rows by the low seven bits of words 076000-076177, worked out from
// the table once at compile time.
struct CisIndex {
    int16_t row[0200];
    constexpr CisIndex() : row{} {
        for (int16_t& r : row)
            r = DIS_DECODE_NONE;
        for (int16_t i = 0; i < DIS_EXTRA_COUNT; ++i) {
            const DisExtraEntry& e = dis_extra_table[i];
            if ((e.base_opcode & 0177600) != 0076000) continue;
            for (uint16_t low = 0; low < 0200; ++low) {
                if (((0076000 | low) & e.mask) == e.base_opcode) row[low] = i;
            }
        }
    }
};
constexpr CisIndex cis_index;

// FP11 words 170000-177777.  Bits 11-8 choose the group: 0 the operates
// and the status words, 1 the one-operand floating instructions, 2-17 the
// accumulator instructions (in the table's order, MULF first).
int16_t decode_fp11(uint16_t word) {
    const uint16_t group = (word >> 8) & 017;
    const uint16_t sub = (word >> 6) & 3;
    if (group >= 2) return static_cast<int16_t>(DIS_XROW_MULF + group - 2);
    if (group == 1) return static_cast<int16_t>(DIS_XROW_CLRF + sub);
    if (sub != 0) return static_cast<int16_t>(DIS_XROW_LDFPS + sub - 1);
    switch (word) {
        case 0170000:
            return DIS_XROW_CFCC;
        case 0170001:
            return DIS_XROW_SETF;
        case 0170002:
            return DIS_XROW_SETI;
        case 0170011:
            return DIS_XROW_SETD;
        case 0170012:
            return DIS_XROW_SETL;
        default:
            return DIS_DECODE_NONE;
    }
}

// The next word of the run as an extension word, as format.cpp takes it:
// false when it lies beyond the run (it still counts).
struct Cursor {
    const uint16_t* words;
    uint16_t count;
    uint16_t pos;   // the next word not yet taken
    uint16_t addr;  // its address
};

bool take_word(Cursor* run, uint16_t* value) {
    const bool known = run->pos < run->count;
    *value = known ? run->words[run->pos] : 0;
    if (run->pos != 0xFFFF) ++run->pos;
    run->addr = static_cast<uint16_t>(run->addr + 2);
    return known;
}

char* put_char(char* p, char c) {
    p[0] = c;
    p[1] = '\0';
    return p + 1;
}

char* put_accumulator(char* p, uint16_t ac) {
    p = dis_put_str(p, "AC");
    return put_char(p, static_cast<char>('0' + (ac & 7)));
}

// The name of a combined condition-code operate: the single operates of its
// bits, C first, joined by "!" (MACRO-11's inclusive or).
char* put_condition_name(char* p, uint16_t word) {
    static const char* const clear_names[4] = {"CLC", "CLV", "CLZ", "CLN"};
    static const char* const set_names[4] = {"SEC", "SEV", "SEZ", "SEN"};
    const char* const* names = (word & 020) ? set_names : clear_names;
    bool first = true;
    for (int bit = 0; bit < 4; ++bit) {
        if ((word & (1u << bit)) == 0) continue;
        if (!first) p = put_char(p, '!');
        p = dis_put_str(p, names[bit]);
        first = false;
    }
    return p;
}

// ---- DEC notation -----------------------------------------------------------

bool label_bit(const uint8_t* map, uint16_t address) {
    return (map[address >> 3] >> (address & 7)) & 1;
}

// A target address: its label when it has one, else its number.
char* put_target(char* p, bool known, uint16_t target, const DisLabels* labels) {
    if (!known) return put_char(p, '?');
    if (labels != nullptr) {
        if (labels->named != nullptr)
            labels->named[target >> 3] =
                static_cast<uint8_t>(labels->named[target >> 3] | (1u << (target & 7)));
        if (labels->defined != nullptr && label_bit(labels->defined, target)) {
            dis_label_name(p, target);
            return p + 6;
        }
    }
    return dis_put_octal(p, target);
}

char* put_value(char* p, bool known, uint16_t value) {
    return known ? dis_put_octal(p, value) : put_char(p, '?');
}

// One operand in MACRO-11 syntax.  floating: mode 0 names an accumulator.
char* dec_operand(char* p, uint16_t field, Cursor* run, const DisLabels* labels, bool floating) {
    const uint16_t mode = (field >> 3) & 7;
    const uint16_t reg = field & 7;
    const char* name = dis_register_name(reg);
    const bool pc = reg == 7;
    uint16_t x = 0;
    bool known = false;
    // The register modes: the name inside their marks.
    static const char* const opening[6] = {"", "(", "(", "@(", "-(", "@-("};
    static const char* const closing[6] = {"", ")", ")+", ")+", ")", ")"};
    if (mode == 0) return floating ? put_accumulator(p, reg) : dis_put_str(p, name);
    if (mode <= 5 && !(pc && (mode == 2 || mode == 3))) {
        p = dis_put_str(p, opening[mode]);
        p = dis_put_str(p, name);
        return dis_put_str(p, closing[mode]);
    }
    if (mode <= 3) {
        // PC in modes 2 and 3: immediate and absolute.
        known = take_word(run, &x);
        p = dis_put_str(p, mode == 2 ? "#" : "@#");
        return put_value(p, known, x);
    }
    // Modes 6 and 7 take the index word; with PC the operand is the address
    // after the index word plus the index, written as that address.
    known = take_word(run, &x);
    if (mode == 7) p = put_char(p, '@');
    if (pc) return put_target(p, known, static_cast<uint16_t>(run->addr + x), labels);
    p = put_value(p, known, x);
    p = put_char(p, '(');
    p = dis_put_str(p, name);
    return put_char(p, ')');
}

// The mnemonic, padded to eight columns when operands follow.
char* dec_mnemonic(char* p, const char* mnemonic) {
    char* const start = p;
    p = dis_put_str(p, mnemonic);
    do {
        p = put_char(p, ' ');
    } while (p - start < 8);
    return p;
}

char* dec_basic(char* p, uint16_t word, uint16_t address, const OpcodeEntry* row, Cursor* run,
                const DisLabels* labels) {
    const char* reg_name = dis_register_name(word >> 6);
    if (row->operand_class == OC_NONE) return dis_put_str(p, row->mnemonic);
    p = dec_mnemonic(p, row->mnemonic);
    switch (row->operand_class) {
        case OC_SINGLE:
            return dec_operand(p, word & 077, run, labels, false);
        case OC_DOUBLE:
            if (row == &dis_opcode_table[DIS_ROW_XOR]) {
                p = dis_put_str(p, reg_name);
                p = put_char(p, ',');
                return dec_operand(p, word & 077, run, labels, false);
            }
            if ((word & 0170000) == 0070000) {
                // MUL, DIV, ASH, ASHC: the operand, then the register.
                p = dec_operand(p, word & 077, run, labels, false);
                p = put_char(p, ',');
                return dis_put_str(p, reg_name);
            }
            p = dec_operand(p, (word >> 6) & 077, run, labels, false);
            p = put_char(p, ',');
            return dec_operand(p, word & 077, run, labels, false);
        default:
            break;
    }
    // OC_SPECIAL.
    if (row->flags == DIS_FLAG_BRANCH) {
        const int8_t offset = static_cast<int8_t>(word & 0377);
        return put_target(p, true, static_cast<uint16_t>(address + 2 + 2 * offset), labels);
    }
    if (row == &dis_opcode_table[DIS_ROW_EMT] || row == &dis_opcode_table[DIS_ROW_TRAP])
        return dis_put_octal(p, word & 0377);
    if (row == &dis_opcode_table[DIS_ROW_JMP])
        return dec_operand(p, word & 077, run, labels, false);
    if (row == &dis_opcode_table[DIS_ROW_JSR]) {
        p = dis_put_str(p, reg_name);
        p = put_char(p, ',');
        return dec_operand(p, word & 077, run, labels, false);
    }
    if (row == &dis_opcode_table[DIS_ROW_RTS]) return dis_put_str(p, dis_register_name(word));
    // SOB: the register and the target, back from the next word by the offset.
    p = dis_put_str(p, reg_name);
    p = put_char(p, ',');
    return put_target(p, true, static_cast<uint16_t>(address + 2 - 2 * (word & 077)), labels);
}

char* dec_extra(char* p, uint16_t word, const DisExtraEntry* row, Cursor* run,
                const DisLabels* labels) {
    const uint16_t ac = (word >> 6) & 3;
    switch (row->kind) {
        case DIS_XK_NONE:
            return dis_put_str(p, row->mnemonic);
        case DIS_XK_CONDITION:
            return put_condition_name(p, word);
        case DIS_XK_CIS_LOAD:
            p = dis_put_str(p, row->mnemonic);
            return put_char(p, static_cast<char>('0' + (word & 7)));
        default:
            break;
    }
    p = dec_mnemonic(p, row->mnemonic);
    switch (row->kind) {
        case DIS_XK_ONE:
            return dec_operand(p, word & 077, run, labels, false);
        case DIS_XK_MARK:
            return dis_put_octal(p, word & 077);
        case DIS_XK_PRIORITY:
            return dis_put_octal(p, word & 7);
        case DIS_XK_REGISTER:
            return dis_put_str(p, dis_register_name(word));
        case DIS_XK_FLOAT:
            return dec_operand(p, word & 077, run, labels, true);
        case DIS_XK_FSRC_AC:
        case DIS_XK_SRC_AC:
            p = dec_operand(p, word & 077, run, labels, row->kind == DIS_XK_FSRC_AC);
            p = put_char(p, ',');
            return put_accumulator(p, ac);
        default:  // DIS_XK_AC_FDST, DIS_XK_AC_DST
            p = put_accumulator(p, ac);
            p = put_char(p, ',');
            return dec_operand(p, word & 077, run, labels, row->kind == DIS_XK_AC_FDST);
    }
}

// ---- Present notation of the extra instructions -----------------------------

// One operand as format.cpp shows it; floating mode 0 names an accumulator.
char* present_operand(char* p, uint16_t field, bool floating, const Cursor& run, uint16_t* pos,
                      uint16_t* addr, DisForm form) {
    if (floating && (field & 070) == 0) {
        p = put_char(p, ' ');
        return put_accumulator(p, field);
    }
    dis_format_operand(p, field, nullptr, run.words, run.count, pos, addr, form);
    while (*p != '\0')
        ++p;
    return p;
}

int16_t present_extra(char* line, const uint16_t* words, uint16_t count, uint16_t run_addr,
                      uint16_t index, DisForm form, const DisExtraEntry* row) {
    const uint16_t word = words[index];
    const uint16_t address = static_cast<uint16_t>(run_addr + 2u * index);
    char* p = dis_put_octal7(line, address);
    p = dis_put_str(p, "   ");
    p = dis_put_octal7(p, word);
    p = dis_put_str(p, "  ");

    if (row->kind == DIS_XK_CONDITION || row->kind == DIS_XK_CIS_LOAD) {
        // Names that may be longer than the mnemonic column: padded, not cut.
        char* const start = p;
        if (row->kind == DIS_XK_CONDITION) {
            p = put_condition_name(p, word);
        } else {
            p = dis_put_str(p, row->mnemonic);
            p = put_char(p, static_cast<char>('0' + (word & 7)));
        }
        while (p - start < 10)
            p = put_char(p, ' ');
        return 1;
    }
    p = dis_put_mnemonic(p, row->mnemonic);

    const Cursor run{words, count, 0, 0};
    uint16_t pos = static_cast<uint16_t>(index + 1);
    uint16_t addr = static_cast<uint16_t>(address + 2);
    const uint16_t ac = (word >> 6) & 3;
    switch (row->kind) {
        case DIS_XK_ONE:
        case DIS_XK_FLOAT:
            present_operand(p, word & 077, row->kind == DIS_XK_FLOAT, run, &pos, &addr, form);
            break;
        case DIS_XK_MARK:
            p = put_char(p, ' ');
            dis_put_octal(p, word & 077);
            break;
        case DIS_XK_PRIORITY:
            p = put_char(p, ' ');
            dis_put_octal(p, word & 7);
            break;
        case DIS_XK_REGISTER:
            p = put_char(p, ' ');
            dis_put_str(p, dis_register_name(word));
            break;
        case DIS_XK_FSRC_AC:
        case DIS_XK_SRC_AC:
            p = present_operand(p, word & 077, row->kind == DIS_XK_FSRC_AC, run, &pos, &addr, form);
            p = dis_put_str(p, ", ");
            put_accumulator(p, ac);
            break;
        case DIS_XK_AC_FDST:
        case DIS_XK_AC_DST:
            p = put_char(p, ' ');
            p = put_accumulator(p, ac);
            p = put_char(p, ',');
            present_operand(p, word & 077, row->kind == DIS_XK_AC_FDST, run, &pos, &addr, form);
            break;
        default:  // DIS_XK_NONE: the padded mnemonic ends the line
            break;
    }
    return static_cast<int16_t>(static_cast<uint16_t>(addr - address) / 2);
}

// dis_decode_extra for a word the basic table does not decode.
int16_t decode_beyond_basic(uint16_t word) {
    if (word >= 0170000) return decode_fp11(word);
    if ((word & 0177000) == 0076000)
        return (word & 0600) == 0 ? cis_index.row[word & 0177] : DIS_DECODE_NONE;
    if ((word & 0177740) == 0075000) return static_cast<int16_t>(DIS_XROW_FADD + ((word >> 3) & 3));
    switch (word & 0177700) {
        case 0006400:
            return DIS_XROW_MARK;
        case 0006500:
            return DIS_XROW_MFPI;
        case 0006600:
            return DIS_XROW_MTPI;
        case 0106500:
            return DIS_XROW_MFPD;
        case 0106600:
            return DIS_XROW_MTPD;
        case 0007000:
            return DIS_XROW_CSM;
        case 0007200:
            return DIS_XROW_TSTSET;
        case 0007300:
            return DIS_XROW_WRTLCK;
        default:
            break;
    }
    if ((word & 0177770) == 0000230) return DIS_XROW_SPL;
    // The single condition-code operates are the basic table's; 000260 sets
    // nothing and has no name.
    if ((word & 0177740) == 0000240 && word != 0000260) return DIS_XROW_CCOP;
    return DIS_DECODE_NONE;
}

}  // namespace

int16_t dis_decode_extra(uint16_t word) {
    return dis_decode(word) >= 0 ? DIS_DECODE_NONE : decode_beyond_basic(word);
}

bool dis_is_instruction(uint16_t word) {
    return dis_decode(word) >= 0 || decode_beyond_basic(word) >= 0;
}

void dis_label_name(char* out, uint16_t address) {
    out[0] = address < 0100000 ? 'A' : 'B';
    for (int i = 5; i >= 1; --i) {
        out[i] = static_cast<char>('0' + (address & 7));
        address >>= 3;
    }
    out[6] = '\0';
}

int16_t dis_format_dec(char* text, const uint16_t* words, uint16_t count, uint16_t run_addr,
                       uint16_t index, const DisLabels* labels) {
    text[0] = '\0';
    if (index >= count) return 0;
    const uint16_t word = words[index];
    const uint16_t address = static_cast<uint16_t>(run_addr + 2u * index);
    Cursor run{words, count, static_cast<uint16_t>(index + 1), static_cast<uint16_t>(address + 2)};

    const int16_t basic = dis_decode(word);
    if (basic >= 0) {
        dec_basic(text, word, address, &dis_opcode_table[basic], &run, labels);
    } else {
        const int16_t extra = decode_beyond_basic(word);
        if (extra < 0) {
            char* p = dec_mnemonic(text, ".WORD");
            dis_put_octal6(p, word);
            return 1;
        }
        dec_extra(text, word, &dis_extra_table[extra], &run, labels);
    }
    // The words taken, the saturated position aside: 1 plus the extension words.
    return static_cast<int16_t>(static_cast<uint16_t>(run.addr - address) / 2);
}

int16_t dis_format_line(char* line, const uint16_t* words, uint16_t count, uint16_t run_addr,
                        uint16_t index, DisForm form, DisNotation notation) {
    line[0] = '\0';
    if (index >= count) return 0;
    if (notation == DIS_NOTATION_PRESENT) {
        const uint16_t word = words[index];
        const int16_t extra = dis_decode(word) >= 0 ? DIS_DECODE_NONE : decode_beyond_basic(word);
        if (extra < 0) return dis_format_instruction(line, words, count, run_addr, index, form);
        return present_extra(line, words, count, run_addr, index, form, &dis_extra_table[extra]);
    }

    // The text goes behind the columns of the address and the three words,
    // which are filled in when it is known how many words it took.
    constexpr int kColumns = 6 + 2 + 3 * 7 + 1;
    const int16_t taken = dis_format_dec(line + kColumns, words, count, run_addr, index, nullptr);
    const char first = line[kColumns];  // the columns' writers end in a NUL there
    char* p = dis_put_octal6(line, static_cast<uint16_t>(run_addr + 2u * index));
    p = dis_put_str(p, "  ");
    for (int16_t k = 0; k < 3; ++k) {
        if (k < taken && index + k < count) {
            p = dis_put_octal6(p, words[index + k]);
        } else {
            p = dis_put_str(p, "      ");
        }
        p = dis_put_str(p, k < 2 ? " " : "  ");
    }
    line[kColumns] = first;
    return taken;
}
