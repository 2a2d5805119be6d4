// The RT-11 TAB layout of a listing line, read by fixed columns.
//
// A code line has TABs in columns 7, 14 and 22, an octal address from
// column 8 on and an octal code word from column 15 on.  Further code words
// sit in fields of eight columns from column 22 on: a TAB and six octal
// digits each, at most three of them.  What follows is the source text.
// Byte data (.BYTE, .ASCII) shows three blanks and three digits in a field.
#include <cstdint>

#include "listconv/listconv.h"

namespace {

constexpr char kTab = '\t';
constexpr size_t kAddressColumn = 8;
constexpr size_t kWordColumn = 15;
constexpr size_t kFirstFieldColumn = 22;
constexpr size_t kFieldWidth = 8;
constexpr size_t kFieldDigits = 6;
constexpr int kMaxExtraWords = 3;
constexpr size_t kMinCodeLine = 23;  // line end included
constexpr uint16_t kByteMax = 0377;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_octal(char c) {
    return c >= '0' && c <= '7';
}

// Reads an octal number as "%o" does (white space skipped, optional sign),
// from p up to end.  Gives the 16-bit value, or LST_NONE when no digit is
// there or the number does not fit in 16 bits.
int32_t read_octal(const char* p, const char* end) {
    while (p < end && is_space(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p == end || !is_octal(*p)) return LST_NONE;
    uint32_t value = 0;
    for (; p < end && is_octal(*p); ++p) {
        value = value * 8 + uint32_t(*p - '0');
        if (value > 0xFFFF) return LST_NONE;
    }
    if (negative) value = (0x10000 - value) & 0xFFFF;
    return int32_t(value);
}

// Three blanks and three octal digits at p (within avail): the byte, or
// LST_NONE.
int32_t byte_digits(const char* p, size_t avail) {
    if (avail < kFieldDigits || p[0] != ' ' || p[1] != ' ' || p[2] != ' ') return LST_NONE;
    uint16_t value = 0;
    for (size_t i = 3; i < kFieldDigits; ++i) {
        if (!is_octal(p[i])) return LST_NONE;
        value = uint16_t(value * 8 + (p[i] - '0'));
    }
    return value <= kByteMax ? int32_t(value) : LST_NONE;
}

bool six_octal_digits(const char* p, size_t avail) {
    if (avail < kFieldDigits) return false;
    for (size_t i = 0; i < kFieldDigits; ++i) {
        if (!is_octal(p[i])) return false;
    }
    return true;
}

}  // namespace

int32_t lst_extra_word(const char* field, size_t avail) {
    if (avail < 1 + kFieldDigits || field[0] != kTab) return LST_NONE;
    if (!six_octal_digits(field + 1, avail - 1)) return LST_NONE;
    return read_octal(field + 1, field + avail);
}

bool lst_tab_line(const char* line, size_t len, LstFields* f) {
    if (len < kMinCodeLine || line[7] != kTab || line[14] != kTab || line[22] != kTab) {
        return false;
    }
    const char* end = line + len;
    int32_t address = read_octal(line + kAddressColumn, end);
    int32_t word = read_octal(line + kWordColumn, end);
    if (address == LST_NONE || word == LST_NONE) return false;
    if (end[-1] == '\n') --end;
    const size_t content = size_t(end - line);

    // A byte line has its address written out and a byte in the first field.
    const int32_t first_byte = six_octal_digits(line + kAddressColumn, 6)
                                   ? byte_digits(line + kWordColumn, content - kWordColumn)
                                   : LST_NONE;
    const bool bytes = first_byte != LST_NONE;

    f->address = address;
    f->count = 1;
    f->value[0] = uint16_t(bytes ? first_byte : word);
    f->is_byte[0] = bytes;
    f->flag[0] = line[kWordColumn + kFieldDigits];
    size_t pos = kFirstFieldColumn;
    for (int taken = 0; taken < kMaxExtraWords && pos < content; ++taken) {
        int32_t extra = LST_NONE;
        if (bytes) {
            if (line[pos] == kTab) extra = byte_digits(line + pos + 1, content - pos - 1);
        } else {
            extra = lst_extra_word(line + pos, content - pos);
        }
        if (extra == LST_NONE) break;
        f->value[f->count] = uint16_t(extra);
        f->is_byte[f->count] = bytes;
        f->flag[f->count] = pos + 7 < content ? line[pos + 7] : ' ';
        ++f->count;
        pos += kFieldWidth;
    }
    while (pos < content && (line[pos] == ' ' || line[pos] == kTab))
        ++pos;
    f->text = pos < content ? line + pos : nullptr;
    f->text_len = pos < content ? content - pos : 0;
    return true;
}
