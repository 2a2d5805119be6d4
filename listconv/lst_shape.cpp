// The blank-aligned layout of a listing line, read by its shape: the
// cross-assembler's listings and RT-11 listings whose TABs were expanded.
//
//        4 001000 012706  001000          START:  MOV     #1000,SP
//       14 001034    110     105     114  MSG:    .ASCIZ  /HELLO, WORLD/
//          001037    114     117     054
//        3        001000                          .=1000
//
// A line number (blank on continuation lines), the address, up to three
// code fields of 8 columns from column 16 (a word: six digits and a flag
// column; a byte: three digits right-aligned), then the source text.  A
// value in the first field under a blank address is an assignment or a
// location-counter setting.
#include <cstdint>

#include "listconv/listconv.h"

namespace {

constexpr size_t kLineNumberEnd = 9;  // a line number ends before this column
constexpr size_t kCodeColumn = 16;    // the first code field
constexpr size_t kFieldWidth = 8;
constexpr int kFields = 3;
constexpr size_t kDigits = 6;
constexpr uint16_t kByteMax = 0377;
constexpr size_t kTabStop = 8;

bool is_octal(char c) {
    return c >= '0' && c <= '7';
}
bool is_decimal(char c) {
    return c >= '0' && c <= '9';
}
bool blank_at(const char* line, size_t len, size_t pos) {
    return pos >= len || line[pos] == ' ';
}

// Six octal digits at pos: their value, or LST_NONE.
int32_t six_digits(const char* line, size_t len, size_t pos) {
    if (pos + kDigits > len) return LST_NONE;
    uint32_t value = 0;
    for (size_t i = pos; i < pos + kDigits; ++i) {
        if (!is_octal(line[i])) return LST_NONE;
        value = value * 8 + uint32_t(line[i] - '0');
    }
    return value <= 0xFFFF ? int32_t(value) : LST_NONE;
}

// The flag column after a field's digits: blank, or a mark the assembler
// puts there (' relocatable, G global, C complex relocation, ^ ...).
bool flag_column(char c) {
    return c == ' ' || c == '\'' || c == 'G' || c == 'C' || c == '^' || c == 'R';
}

// The code field at column col: 1 for a word, 2 for a byte, 0 for none.
int field_at(const char* line, size_t len, size_t col, uint16_t* value, char* flag) {
    if (col + kDigits > len) return 0;
    const size_t flag_col = col + kDigits;
    const char f = flag_col < len ? line[flag_col] : ' ';
    if (!flag_column(f) || !blank_at(line, len, flag_col + 1)) return 0;
    int32_t word = six_digits(line, len, col);
    if (word != LST_NONE) {
        *value = uint16_t(word);
        *flag = f;
        return 1;
    }
    if (line[col] != ' ' || line[col + 1] != ' ' || line[col + 2] != ' ') return 0;
    uint16_t byte = 0;
    for (size_t i = col + 3; i < col + kDigits; ++i) {
        if (!is_octal(line[i])) return 0;
        byte = uint16_t(byte * 8 + (line[i] - '0'));
    }
    if (byte > kByteMax) return 0;
    *value = byte;
    *flag = f;
    return 2;
}

}  // namespace

void lst_expand_tabs(const char* line, size_t len, std::string* expanded) {
    expanded->clear();
    if (len > 0 && line[len - 1] == '\n') --len;
    for (size_t i = 0; i < len; ++i) {
        if (line[i] == '\t') {
            expanded->append(kTabStop - expanded->size() % kTabStop, ' ');
        } else {
            expanded->push_back(line[i]);
        }
    }
}

bool lst_shape_line(const char* line, size_t len, LstFields* f) {
    if (len > 0 && line[len - 1] == '\n') --len;
    size_t pos = 0;
    while (pos < len && line[pos] == ' ')
        ++pos;
    // A line number ends before column 9; digits running on from there are
    // the address of a continuation line.
    size_t digits = pos;
    while (digits < len && is_decimal(line[digits]))
        ++digits;
    if (digits > pos && digits < kLineNumberEnd) {
        if (!blank_at(line, len, digits)) return false;
        pos = digits;
    }
    size_t next = pos;
    while (next < len && line[next] == ' ')
        ++next;
    if (next == len) return false;  // blank, or a line number alone

    int32_t address = LST_NONE;
    if (next < kCodeColumn) {
        address = six_digits(line, len, next);
        if (address != LST_NONE && blank_at(line, len, next + kDigits)) {
            pos = next + kDigits;
        } else {
            address = LST_NONE;
        }
    }

    LstFields got{};
    got.address = address;
    for (int k = 0; k < kFields; ++k) {
        const size_t col = kCodeColumn + kFieldWidth * size_t(k);
        bool clear = true;
        for (size_t i = pos; i < col && i < len; ++i) {
            if (line[i] != ' ') clear = false;
        }
        if (!clear) break;
        uint16_t value = 0;
        char flag = ' ';
        const int kind = field_at(line, len, col, &value, &flag);
        if (kind == 0) break;
        got.value[got.count] = value;
        got.is_byte[got.count] = kind == 2;
        got.flag[got.count] = flag;
        ++got.count;
        pos = col + kDigits + 1;
    }
    // A line that is neither code, nor an assignment, nor a line with an
    // address (a label, .BLKW) has no shape of a listing line unless it is a
    // source line of its own: a line number, then text beyond column 16.
    while (pos < len && line[pos] == ' ')
        ++pos;
    size_t text_end = len;
    while (text_end > pos && line[text_end - 1] == ' ')
        --text_end;
    if (address == LST_NONE && got.count == 0 && pos < kCodeColumn) return false;
    got.text = pos < text_end ? line + pos : nullptr;
    got.text_len = pos < text_end ? text_end - pos : 0;
    *f = got;
    return true;
}
